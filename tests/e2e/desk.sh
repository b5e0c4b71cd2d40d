#!/usr/bin/env bash
# End-to-end, the desk as an operator meets it: Space with nothing to acknowledge opens nothing;
# with the read-log window open a listed card is not read (the default), then, with
# "查询窗口打开时继续读卡" turned on in the settings window, it is read, stored and brings the main
# window to the front with its alarm. Every window and box is driven as a user would, and the
# program runs on. (desk_renew.sh: an expired entry listed again from the read log.)
set -euo pipefail
dist=$1
sql=$2 # runs statements on the program's database (tessaro-sql)

source "$(dirname "$0")/common.sh"

program_folder "$dist" app "$sql"
active_title() { xdotool getactivewindow getwindowname 2>/dev/null || true; }
log_title="二代证刷卡流水数据查询分析"

alive() { kill -0 "$prog" 2>/dev/null || fail "the program ended by itself ($1)"; }
listed=41010219700101003X # on the sample blacklist (blacklisted.ini)

sim plug
"$app/Tessaro" >"$work/prog.log" 2>&1 & pids+=($!); prog=$!
wait_window "$main_title" 15 || fail "main window never appeared"
sleep 0.5

# Space with nothing to acknowledge: no window opens (the first tool-bar button was the settings).
focus "$main_title"
for k in space space Tab space; do xdotool key --clearmodifiers "$k"; sleep 0.3; done
sleep 0.5
window_up "系统运行参数设置" && fail "Space opened the settings window"
[ "$(active_title)" = "$main_title" ] || fail "something else took the focus: $(active_title)"
alive "Space pressed"
echo "ok: Space with nothing to acknowledge opens nothing"

# The default: reading pauses while the read-log window is open.
focus "$main_title"; xdotool key --clearmodifiers alt+c
wait_window "$log_title" 10 || fail "read-log window did not open"
sim place "$app/simcards/blacklisted.ini"
sleep 2.5
[ "$(reads)" = 0 ] || fail "a card was read while the read-log window paused reading"
focus "$log_title"; xdotool key --clearmodifiers Escape; sleep 0.5
wait_gone "$log_title" 10 || fail "Esc did not close the read-log window"
wait_reads 1 10 || fail "the card waiting on the reader was not read after the window closed"
echo "ok: reading pauses for the read-log window by default"

# The setting turned on in the settings window's own check box.
sleep 3 # past the blinks
focus "$main_title"; xdotool key --clearmodifiers alt+w; sleep 0.4; xdotool key s
wait_window "系统运行参数设置" 10 || fail "settings window did not open"
focus "系统运行参数设置"
click_in "系统运行参数设置" 268 228   # 查询窗口打开时继续读卡
click_in "系统运行参数设置" 348 172   # 报警需确认
shot settings
click_in "系统运行参数设置" 360 376   # 确 定
wait_gone "系统运行参数设置" 10 || fail "the settings window stayed open"
[ "$(db 'select read_on||need_ack from alert_settings;')" = 11 ] || fail "the settings were not stored"
alive "settings closed"

# With it on, a listed card laid while the read-log window is open is read and stored, and the
# main window comes to the front with the alarm; the read-log window stays open.
focus "$main_title"; xdotool key --clearmodifiers alt+c
wait_window "$log_title" 10 || fail "read-log window did not open with reading on"
wait_gone "$main_title" 10 || fail "the main window stayed shown over the read-log window"
sim remove; sleep 0.5; sim place "$app/simcards/blacklisted.ini"
wait_reads 2 10 || fail "the listed card was not read while the read-log window was open"
for ((i = 0; i < 20; i++)); do [ "$(active_title)" = "$main_title" ] && break; sleep 0.1; done
window_up "$main_title" || fail "the main window did not come up for the alarm"
shot alarm_over_log
[ "$(active_title)" = "$main_title" ] || fail "the main window is not in front: $(active_title)"
window_up "$log_title" || fail "the read-log window went away"
# The alarm is acknowledged there and then, with the read-log window still open.
alerts="select (alerts&1)||'/'||coalesce(acknowledged,'') from read_alerts order by serialno desc limit 1;"
[ "$(db "$alerts")" = "1/" ] || fail "the alarm did not wait for acknowledgement: $(db "$alerts")"
sleep 3 # the blinks
xdotool key space; sleep 0.5
[[ $(db "$alerts") == 1/20* ]] || fail "Space over the read-log window did not acknowledge: $(db "$alerts")"
window_up "$log_title" || fail "the read-log window went away on acknowledgement"
focus "$log_title"; xdotool key --clearmodifiers Escape; sleep 0.5
wait_gone "$log_title" 10 || fail "Esc did not close the read-log window"
alive "read-log window closed with reading on"
window_up "$main_title" || fail "main window not back after the read-log window"
echo "ok: with the setting on, the alarm comes over the read-log window, is stored and acknowledged there"

kill -TERM "$prog"
code=0; wait "$prog" || code=$?
[ "$code" = 0 ] || { cat "$work/prog.log"; fail "exit code $code after SIGTERM"; }
echo "e2e desk: 4 passed, 0 failed"
