#!/usr/bin/env bash
# End-to-end, the program ended from outside: SIGTERM with a records window and a box open (an
# export it was about to replace left as it was), a copy killed with SIGKILL that does not block the
# next start, SIGTERM with the print preview open, and a folder without its database: SIGTERM at its
# start-up box, then a card read without a box.
set -euo pipefail
dist=$1
sql=$2 # runs statements on the program's database (tessaro-sql)

source "$(dirname "$0")/common.sh"

program_folder "$dist" "程序 目录" "$sql"
sim plug
"$app/Tessaro" >"$work/first.log" 2>&1 & pids+=($!); first=$!
wait_window "$main_title" 15 || fail "main window never appeared"
sim place "$app/simcards/zhangwei.ini"
for ((i = 0; i < 30; i++)); do [ "$(db 'select count(*) from idcardwater;')" = 1 ] && break; sleep 0.1; done
reads=$(db 'select count(*) from idcardwater;')
[ "$reads" = 1 ] || fail "the first card was not read"
# An export of the blacklist made before, which the SIGTERM below must leave as it was.
printf '身份证号,姓名\r\n33010219800915004X,周立新\r\n' | iconv -f UTF-8 -t GBK >"$work/blacklist.txt"


# SIGTERM while a records window asks a question: the program ends cleanly all the same.
focus "$main_title"; xdotool key --clearmodifiers alt+b
wait_window "黑名单设置管理" 10 || fail "blacklist window did not open again"
focus "黑名单设置管理"; xdotool key --clearmodifiers alt+t
wait_window "导出" 10 || fail "no save dialog"
focus "导出"; sleep 0.3; xdotool type --delay 10 "$work/blacklist.txt"; xdotool key Return
wait_window "提示" 10 || fail "no overwrite question"
kill -TERM "$first"
code=0; wait "$first" || code=$?
[ "$code" = 0 ] || { cat "$work/first.log"; fail "exit code $code after SIGTERM with a box open"; }
grep -q 33010219800915004X "$work/blacklist.txt" || fail "the old export was lost"
echo "ok: SIGTERM with a records window and a box open"

"$app/Tessaro" >"$work/again.log" 2>&1 & pids+=($!); first=$!
wait_window "$main_title" 15 || fail "start after SIGTERM failed"

# A copy killed hard leaves no lock behind.
kill -9 "$first"; wait "$first" 2>/dev/null || true
"$app/Tessaro" >"$work/third.log" 2>&1 & pids+=($!); third=$!
wait_window "$main_title" 15 || fail "start after SIGKILL failed"
window_up "系统警告" && fail "start after SIGKILL warned"
echo "ok: start after SIGKILL"

# Shut down from outside while the print preview of a card is open: the program closes the
# preview and its window and ends cleanly.
sim place "$app/simcards/lixiulan.ini"
for ((i = 0; i < 30; i++)); do [ "$(db 'select count(*) from idcardwater;')" = $((reads + 1)) ] && break; sleep 0.1; done
focus "$main_title"; xdotool key --clearmodifiers alt+y; sleep 0.5; xdotool key p
wait_window "打印预览" 15 || fail "no print preview"
kill -TERM "$third"
code=0; wait "$third" || code=$?
[ "$code" = 0 ] || { cat "$work/third.log"; fail "exit code $code after SIGTERM"; }
[ "$(db 'PRAGMA integrity_check;')" = ok ] || fail "database not intact"
echo "ok: clean shutdown with the print preview open"

# A program folder copied elsewhere without its database: the box says what is missing and how
# to make it; SIGTERM while it is open ends the start-up at once, with no window left.
bare="$work/copy"
cp -a "$app" "$bare"; rm -rf "$bare/database"
"$bare/Tessaro" >"$work/bare.log" 2>&1 & pids+=($!); bare_pid=$!
wait_window "$main_title" 15 || fail "no box about the missing database"
shot missing_database_box
kill -TERM "$bare_pid"
for ((i = 0; i < 50; i++)); do kill -0 "$bare_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$bare_pid" 2>/dev/null && fail "SIGTERM did not end the program while its start-up box was open"
code=0; wait "$bare_pid" || code=$?
[ "$code" = 0 ] || { cat "$work/bare.log"; fail "exit code $code after SIGTERM at a start-up box"; }
echo "ok: SIGTERM with a start-up box open"

# Started again and its boxes answered, the desk reads without a box: the card shows with the
# yellow light and the notices say how to mend it.
"$bare/Tessaro" >"$work/bare2.log" 2>&1 & pids+=($!); bare_pid=$!
for box in "$main_title" "错误信息"; do
  wait_window "$box" 15 || fail "no start-up box $box"
  focus "$box"; xdotool key Return; sleep 0.5
done
wait_window "$main_title" 15 || fail "no main window without a database"
"$bare/simdevice" place "$bare/simcards/zhangwei.ini"
sleep 2.5
window_up "提示" && fail "a box holds the desk without a database"
shot missing_database_read
kill -0 "$bare_pid" 2>/dev/null || fail "the program without a database ended"
kill -TERM "$bare_pid"
code=0; wait "$bare_pid" || code=$?
[ "$code" = 0 ] || { cat "$work/bare2.log"; fail "exit code $code without a database"; }
echo "ok: without a database a card is read without a box"
echo "e2e program ends: 5 passed, 0 failed"
