#!/usr/bin/env bash
# End-to-end, nothing the desk raises holds back a card and its alarm: with automatic printing on
# and no printer, a listed card laid right after another is read and alarms at once (the failed
# prints told above the card, no box); with the desk locked while the settings window was open, the
# window closes and a listed card alarms. Each read is checked in the database; screenshots of
# both when E2E_SHOTS names a folder. (The sign-in box at start: alarm_signin.sh.)
set -euo pipefail
dist=$1
sql=$2 # runs statements on the program's database (tessaro-sql)

source "$(dirname "$0")/common.sh"

program_folder "$dist" app "$sql"
signin="操作员登录"
settings="系统运行参数设置"
sim plug

# 1. Automatic printing without any printer (the print system's socket leads nowhere).
export CUPS_SERVER="$work/no-such-cups.sock"
db "update syspara set is_autoPrint=1;" >/dev/null
start_program printing
sim place "$app/simcards/lixiulan.ini"
wait_reads 1 10 || fail "the first card was not read"
for ((i = 0; i < 100; i++)); do grep -q "调用打印函数失败" "$work/printing.log" && break; sleep 0.1; done
grep -q "调用打印函数失败" "$work/printing.log" || fail "the failed print was not told"
for box in "操作警告" "错误信息"; do window_up "$box" && fail "a box holds the desk: $box"; done
grep -q "没有默认打印机" "$work/printing.log" || fail "the print's failure is not about the missing printer"
sleep 1.2 # the reader's pause after a read
t0=$(now_ms)
sim place "$app/simcards/blacklisted.ini"
for ((i = 0; i < 100; i++)); do [ "$(listed_reads)" = 1 ] && break; sleep 0.02; done
t1=$(now_ms)
[ "$(listed_reads)" = 1 ] || fail "the listed card laid after a failed print was not read"
[ "$(reads)" = 2 ] || fail "reads stored: $(reads)"
echo "a listed card after a failed print: stored with its alarm $((t1 - t0)) ms after it was laid"
[ $((t1 - t0)) -lt 1000 ] || fail "the alarm took $((t1 - t0)) ms"
sleep 0.6 # the blinks under way
shot alarm_after_failed_print
window_up "$main_title" || fail "the main window is not up"
for box in "操作警告" "错误信息"; do window_up "$box" && fail "a box holds the desk: $box"; done
[ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "$main_title" ] || fail "the main window lost the focus"
alive_prog "printing"
stop_program printing
unset CUPS_SERVER
db "update syspara set is_autoPrint=0;" >/dev/null
echo "ok: with automatic printing and no printer, a listed card is read at once"

# 2. Operators on; the desk locks while the settings window is open.
echo "admin-pass" | "$app/tessaro-dbinit" --add-operator admin --admin >/dev/null || fail "add-operator"
db "update privacy_settings set operator_login=1, idle_lock_seconds=3;" >/dev/null
db "update alert_settings set need_ack=1;" >/dev/null
start_program locked
wait_window "$signin" 10 || fail "no sign-in box at start"
focus "$signin"
xdotool type --delay 20 admin; xdotool key Tab; xdotool type --delay 20 admin-pass; xdotool key Return
wait_gone "$signin" 10 || fail "the administrator was not signed in"
focus "$main_title"; xdotool key --clearmodifiers alt+w; sleep 0.4; xdotool key s
wait_window "$settings" 10 || fail "the settings window did not open"
wait_window "$signin" 15 || fail "the desk did not lock"
wait_gone "$settings" 10 || fail "the settings window stayed open under the lock"
before=$(reads)
sim place "$app/simcards/wanted.ini"
wait_reads $((before + 1)) 5 || fail "the card laid under the lock was not read"
[ "$(listed_reads)" = 2 ] || fail "the listed card under the lock did not alarm"
sleep 0.6
shot alarm_under_lock
alive_prog "locked"
stop_program locked
echo "ok: locked with the settings window open, the window closed and a listed card alarmed"

echo "e2e alarm first: 2 passed, 0 failed"
