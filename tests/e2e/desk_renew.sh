#!/usr/bin/env bash
# End-to-end, a blacklist entry past its end date: a read of its card no longer alarms; listed
# again from the read-log window (every box answered as a user would), the next read alarms, the
# renewal is in the audit trail and the program runs on.
set -euo pipefail
dist=$1
sql=$2 # runs statements on the program's database (tessaro-sql)

source "$(dirname "$0")/common.sh"

program_folder "$dist" app "$sql"
log_title="二代证刷卡流水数据查询分析"

alive() { kill -0 "$prog" 2>/dev/null || fail "the program ended by itself ($1)"; }
listed=41010219700101003X # on the sample blacklist (blacklisted.ini)

sim plug
db "update blackIdcardInfo set endDate='2020-01-01' where IdCardNo='$listed';" >/dev/null
"$app/Tessaro" >"$work/prog.log" 2>&1 & pids+=($!); prog=$!
wait_window "$main_title" 15 || fail "main window never appeared"
sleep 0.5

# An entry past its end date no longer alarms; blacklisted again from the read log (both boxes
# answered), the next read of the card alarms.
sim place "$app/simcards/blacklisted.ini"
wait_reads 1 10 || fail "the card with the expired entry was not read"
[ "$(db "select count(*) from read_alerts where serialno=(select max(serialno) from idcardwater);")" = 0 ] ||
  fail "an expired entry alarmed"
sleep 1
focus "$main_title"; xdotool key --clearmodifiers alt+c
wait_window "$log_title" 10 || fail "read-log window did not open for blacklisting"
focus "$log_title"; sleep 0.5
click_in "$log_title" 620 138 # 选择全部记录
focus "$log_title"; xdotool key --clearmodifiers alt+b
wait_window "提示" 10 || fail "no confirmation for blacklisting"
focus "提示"; xdotool key Return; sleep 0.5
wait_window "提示" 10 || fail "no question about the expired entry"
shot renew_question
focus "提示"; xdotool key Return; sleep 0.5
# The other holders on the list are told about, not listed again.
if wait_window "提示" 3; then focus "提示"; xdotool key Return; sleep 0.5; fi
alive "blacklisting answered"
[ "$(db "select coalesce(endDate,'none') from blackIdcardInfo where IdCardNo='$listed';")" = none ] ||
  fail "the expired entry was not renewed"
[ "$(db "select count(*) from auditlog where action='黑名单续期';")" = 1 ] || fail "the renewal is not in the trail"
focus "$log_title"; xdotool key --clearmodifiers Escape; sleep 0.5
sim remove; sleep 0.5; sim place "$app/simcards/blacklisted.ini"
wait_reads 2 10 || fail "the card was not read after the renewal"
[ "$(db "select alerts&1 from read_alerts where serialno=(select max(serialno) from idcardwater);")" = 1 ] ||
  fail "the renewed entry did not alarm at the next read"
alive "renewed entry read"
echo "ok: an expired entry blacklisted again from the read log alarms at the next read"

kill -TERM "$prog"
code=0; wait "$prog" || code=$?
[ "$code" = 0 ] || { cat "$work/prog.log"; fail "exit code $code after SIGTERM"; }
echo "e2e desk renewal: 1 passed, 0 failed"
