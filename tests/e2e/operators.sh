#!/usr/bin/env bash
# End-to-end, a desk whose operators sign in: the sign-in box after the splash tells a wrong
# password and takes the right one; idle, the desk locks, and a listed card laid meanwhile is read
# and its alarm shown; signing in again unlocks it; the audit window opens on a whole trail, which
# the tool confirms. Driven through the real boxes; the program runs on.
set -euo pipefail
dist=$1
sql=$2 # runs statements on the program's database (tessaro-sql)

source "$(dirname "$0")/common.sh"

program_folder "$dist" app "$sql"
signin="操作员登录"
audit_title="操作审计"
alive() { kill -0 "$prog" 2>/dev/null || fail "the program ended by itself ($1)"; }
sign_in() { # password
  focus "$signin"
  xdotool type --delay 20 "$1"; xdotool key Return; sleep 0.8
}

echo "admin-pass" | "$app/tessaro-dbinit" --add-operator admin --admin >/dev/null || fail "add-operator"
db "update privacy_settings set operator_login=1, idle_lock_seconds=4;" >/dev/null

sim plug
"$app/Tessaro" >"$work/prog.log" 2>&1 & pids+=($!); prog=$!
wait_window "$signin" 15 || fail "no sign-in box after the splash"
window_up "$main_title" || fail "the main window is not up behind the sign-in box"
focus "$signin"
xdotool type --delay 20 admin; xdotool key Tab
sign_in wrong-pass
window_up "$signin" || fail "a wrong password was taken"
sign_in admin-pass # the box kept the name and put the cursor in the cleared password
wait_gone "$signin" 10 || fail "the right password was refused"
alive "signed in"
echo "ok: a wrong password is told in the box, the right one signs in"

# Idle for the set seconds: the desk locks, and a listed card is read and alarms all the same.
wait_window "$signin" 10 || fail "the desk did not lock when idle"
shot locked
sim place "$app/simcards/blacklisted.ini"
for ((i = 0; i < 50; i++)); do [ "$(reads)" = 1 ] && break; sleep 0.1; done
[ "$(reads)" = 1 ] || fail "the card was not read while the desk was locked"
[ "$(db 'select alerts&1 from read_alerts;')" = 1 ] || fail "no blacklist alarm while locked"
shot locked_alarm
alive "locked"
sleep 3.5 # past the alarm's blinks, which bring the main window to the front
focus "$signin"
click_in "$signin" 150 55; xdotool type --delay 20 admin # the lock's box starts empty
xdotool key Tab; xdotool type --delay 20 admin-pass; xdotool key Return; sleep 0.8
wait_gone "$signin" 10 || fail "signing in did not unlock the desk"
alive "unlocked"
echo "ok: idle, the desk locked but read the listed card and alarmed; signing in unlocked it"

# The audit window (a 管理员 opens it at once) on a whole trail.
focus "$main_title"; xdotool key --clearmodifiers alt+y; sleep 0.4; xdotool key u
wait_window "$audit_title" 10 || fail "the audit window did not open"
shot audit
focus "$audit_title"; xdotool key --clearmodifiers Escape; sleep 0.5
wait_gone "$audit_title" 10 || fail "Esc did not close the audit window"
alive "audit window closed"
out=$("$app/tessaro-dbinit" --verify-audit "$app") || fail "verify-audit: $out"
[[ $out == "审计记录完整 ("* ]] || fail "verify-audit: $out"
echo "ok: the audit window opens and the trail is whole"
echo "operators: 3 passed, 0 failed"
