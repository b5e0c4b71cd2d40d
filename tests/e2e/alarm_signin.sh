#!/usr/bin/env bash
# End-to-end, the sign-in box at start stands beside the desk, not between a card and its alarm: a
# listed card laid before anybody signed in is read and alarms, and Space pressed in the box
# acknowledges it (audited as "未登录"); SIGTERM with that box, and with the approval box, open ends
# the program cleanly. Screenshots when E2E_SHOTS names a folder.
set -euo pipefail
dist=$1
sql=$2 # runs statements on the program's database (tessaro-sql)

source "$(dirname "$0")/common.sh"

program_folder "$dist" app "$sql"
signin="操作员登录"
sim plug
echo "admin-pass" | "$app/tessaro-dbinit" --add-operator admin --admin >/dev/null || fail "add-operator"
db "update privacy_settings set operator_login=1, idle_lock_seconds=0;" >/dev/null
db "update alert_settings set need_ack=1;" >/dev/null

start_program signin
wait_window "$signin" 10 || fail "no sign-in box at start"
before=$(reads)
sim place "$app/simcards/blacklisted.ini"
wait_reads $((before + 1)) 5 || fail "the card laid before sign-in was not read"
[ "$(listed_reads)" = 1 ] || fail "the listed card before sign-in did not alarm"
sleep 3 # past the blinks
shot alarm_before_sign_in
window_up "$signin" || fail "the sign-in box went away"
focus "$signin"; xdotool key space
for ((i = 0; i < 40; i++)); do
  [ "$(db 'select count(*) from read_alerts where acknowledged is not null;')" = 1 ] && break; sleep 0.05
done
[ "$(db 'select count(*) from read_alerts where acknowledged is not null;')" = 1 ] || fail "Space did not acknowledge"
[ "$(db "select operator from auditlog where action='报警确认' order by id desc limit 1;")" = "未登录" ] ||
  fail "the acknowledgement is not audited as 未登录"
sleep 0.3
shot acknowledged_before_sign_in
alive_prog "acknowledged"
stop_program signin
echo "ok: with the sign-in box open a listed card alarmed and Space acknowledged it"

# SIGTERM with the approval box open (an operator asked for the settings) ends the program cleanly.
echo "op-pass-1" | "$app/tessaro-dbinit" --add-operator op >/dev/null || fail "add-operator op"
start_program approval
wait_window "$signin" 10 || fail "no sign-in box at start"
focus "$signin"
xdotool type --delay 20 op; xdotool key Tab; xdotool type --delay 20 op-pass-1; xdotool key Return
wait_gone "$signin" 10 || fail "the operator was not signed in"
focus "$main_title"; xdotool key --clearmodifiers alt+w; sleep 0.4; xdotool key s
wait_window "管理员批准" 10 || fail "no approval box for an operator's settings"
stop_program approval
echo "ok: SIGTERM with the sign-in box and with the approval box open ends the program cleanly"
echo "e2e alarm before sign-in: 2 passed, 0 failed"
