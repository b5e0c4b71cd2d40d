#!/usr/bin/env bash
# End-to-end, the rest of the program's windows as program.sh leaves them: desk alerts turned on in
# the settings window and acknowledged with Space, the blacklist's question about a check
# character, the audit and statistics windows through their boxes. (program_ends.sh: the program
# ended from outside.)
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

# Desk alerts turned on in the settings window's own boxes; a forged card's alert waits for Space.
focus "$main_title"; xdotool key --clearmodifiers alt+w; sleep 0.4; xdotool key s
wait_window "系统运行参数设置" 10 || fail "settings window did not open for the alerts"
focus "系统运行参数设置"
click_in "系统运行参数设置" 28 172    # 校验身份证号码
click_in "系统运行参数设置" 348 172   # 报警需确认
click_in "系统运行参数设置" 360 376   # 确 定
wait_gone "系统运行参数设置" 10 || fail "the settings window stayed open"
[ "$(db 'select check_number||check_validity||need_ack from alert_settings;')" = 101 ] ||
  fail "alert options not stored: $(db 'select * from alert_settings;')"
sim remove; sim place "$app/simcards/forged.ini"; reads=$((reads + 1))
for ((i = 0; i < 30; i++)); do [ "$(db 'select count(*) from idcardwater;')" = $reads ] && break; sleep 0.1; done
alerts="select alerts||'/'||coalesce(acknowledged,'') from read_alerts order by serialno desc limit 1;"
[ "$(db "$alerts")" = "2/" ] || fail "the forged number's alert not stored: $(db "$alerts")"
sleep 5 # past the four seconds: the alert still waits
[ "$(db "$alerts")" = "2/" ] || fail "acknowledged by itself"
focus "$main_title"; xdotool key space; sleep 0.5
[[ $(db "$alerts") == 2/20* ]] || fail "Space did not acknowledge: $(db "$alerts")"
alive "alert acknowledged"

# The blacklist window asks before listing a number whose check character is wrong.
focus "$main_title"; xdotool key --clearmodifiers alt+b
wait_window "黑名单设置管理" 10 || fail "blacklist window did not open for the check character"
focus "黑名单设置管理"; xdotool key --clearmodifiers alt+a; sleep 0.3
xdotool type --delay 10 "110105199003070028"; xdotool key Tab; xdotool type --delay 10 "Sun Ming"
xdotool key --clearmodifiers alt+o
wait_window "提示" 10 || fail "no question about the check character"
focus "提示"; xdotool key Return; sleep 0.5
[ "$(db "select Name from blackIdcardInfo where IdCardNo='110105199003070028';")" = "Sun Ming" ] ||
  fail "the number was not listed after the question"
alive "check-character question answered"
focus "黑名单设置管理"; xdotool key --clearmodifiers Escape; sleep 0.5
window_up "$main_title" || fail "main window not back after the blacklist window"
echo "ok: desk alerts through the settings window, Space and the blacklist's question"

# The audit window from its menu, its export through the real save dialog and count box.
focus "$main_title"; xdotool key --clearmodifiers alt+y; sleep 0.5; xdotool key u
wait_window "操作审计" 10 || fail "audit window did not open"
export_through_dialog "操作审计" alt+t "$work/audit.txt"
iconv -f GBK -t UTF-8 "$work/audit.txt" | grep -q "黑名单增加" || fail "the audit export lacks the blacklist's addition"
focus "操作审计"; xdotool key --clearmodifiers Escape; sleep 0.5
wait_gone "操作审计" 10 || fail "Esc did not close the audit window"
alive "audit window closed"
window_up "$main_title" || fail "main window not back after the audit window"
[ "$(db "select count(*) from auditlog where action='导出' and detail like '操作审计%';")" = 1 ] ||
  fail "the audit export is not in the trail"
echo "ok: audit window through its boxes"

# The statistics window from its menu: its workbook and a chart through the real save dialog and
# their boxes, the summary's print command, and closed; the program runs on.
focus "$main_title"; xdotool key --clearmodifiers alt+y; sleep 0.5; xdotool key t
wait_window "刷卡统计分析" 10 || fail "statistics window did not open"
export_through_dialog "刷卡统计分析" alt+e "$work/stats.xlsx"
unzip_names=$(/usr/bin/python3 -c 'import sys,zipfile; print(" ".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$work/stats.xlsx")
[[ $unzip_names == *xl/charts/chart1.xml* ]] || fail "the statistics workbook has no chart"
export_through_dialog "刷卡统计分析" alt+g "$work/chart.png"
[ "$(head -c 4 "$work/chart.png" | tail -c 3)" = PNG ] || fail "the chart export is not a PNG"
# No default printer here: the summary's print command still shows its preview (which would
# write a PDF file).
focus "刷卡统计分析"; xdotool key --clearmodifiers alt+p
wait_window "打印预览" 15 || fail "no preview from the statistics summary's print command"
focus "打印预览"; xdotool key Escape; sleep 0.5
wait_gone "打印预览" 10 || fail "the summary's preview stayed open"
alive "summary preview closed"
window_up "刷卡统计分析" || fail "the statistics window went away with its box"
focus "刷卡统计分析"; xdotool key --clearmodifiers Escape; sleep 0.5
wait_gone "刷卡统计分析" 10 || fail "Esc did not close the statistics window"
alive "statistics window closed"
window_up "$main_title" || fail "main window not back after the statistics window"
echo "ok: statistics window through its boxes"

kill -TERM "$first"
code=0; wait "$first" || code=$?
[ "$code" = 0 ] || { cat "$work/first.log"; fail "exit code $code after SIGTERM"; }
echo "e2e program, more: 3 passed, 0 failed"
