#!/usr/bin/env bash
# End-to-end: start a copy of the built program folder under a virtual X display, check the
# splash pause, the single-instance warning, a card read through the simulated reader, both
# records windows driven through their real dialogs and boxes (the program must run on after
# each box), and the other windows opened from their menus and closed. The rest of the program's
# windows and its ends are in program_more.sh.
set -euo pipefail
dist=$1
sql=$2 # runs statements on the program's database (tessaro-sql)

source "$(dirname "$0")/common.sh"

program_folder "$dist" "程序 目录" "$sql" # a folder with a blank and Chinese characters
db "update syspara set is_PhotoSave=1, is_Bmp=0, is_idandname=1;" >/dev/null
sim plug
start=$(date +%s%N)
"$app/Tessaro" >"$work/first.log" 2>&1 & pids+=($!); first=$!
sleep 1
window_up "$main_title" && fail "main window shown during the splash"
# The splash is drawn during its pause, not a hole showing the desktop (black here): its middle
# carries the picture's blue.
import -window root "$work/splash.png"
shot splash
centre=$(convert "$work/splash.png" -crop 40x40+620+380 -format '%[fx:mean]' info:)
[ "$(awk -v m="$centre" 'BEGIN { print (m > 0.15) }')" = 1 ] || fail "the splash is not painted (mean $centre)"
wait_window "$main_title" 15 || fail "main window never appeared"
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$elapsed" -ge 2000 ] || fail "main window after ${elapsed} ms, before the 2 s splash ended"
echo "ok: main window after ${elapsed} ms"

# The reader was found at 1001 and kept in Config.ini.
grep -q '^PortType=USB' "$app/Config.ini" || fail "Config.ini without PortType=USB"
grep -q '^Port=1001' "$app/Config.ini" || fail "Config.ini without Port=1001"

# A second copy warns and ends; the first keeps running.
"$app/Tessaro" >"$work/second.log" 2>&1 & pids+=($!); second=$!
wait_window "系统警告" 10 || fail "second copy showed no warning"
window_up "$main_title" || fail "first copy's window went away"
kill -0 "$first" || fail "first copy ended"
echo "ok: second copy warned"
kill "$second"; wait "$second" 2>/dev/null || true

# A card laid on the reader is read once.
sim place "$app/simcards/zhangwei.ini"
for ((i = 0; i < 50; i++)); do grep -q '^sound 37$' "$app/simdevice-state/events.log" 2>/dev/null && break; sleep 0.1; done
[ "$(grep -c '^sound 37$' "$app/simdevice-state/events.log")" = 1 ] || fail "card not read exactly once"
for ((i = 0; i < 30; i++)); do [ "$(db 'select count(*) from idcardwater;')" = 1 ] && break; sleep 0.1; done
[ "$(db 'select count(*) from idcardwater;')" = 1 ] || fail "read not stored"
[ "$(db "select name||blackflag from idcardinfo;")" = "张伟否" ] || fail "holder not stored"
photo="$app/photo/张伟(110101198503120017).jpg"
[ "$(head -c 2 "$photo" | od -An -tx1 | tr -d ' ')" = "ffd8" ] || fail "photo file $photo missing or not a JPEG"
# Personal data for the desk's user only: the photo in its folder, the configuration.
[ "$(stat -c %a "$photo")" = 600 ] || fail "the photo file is $(stat -c %a "$photo")"
[ "$(stat -c %a "$(dirname "$photo")")" = 700 ] || fail "the photo folder is $(stat -c %a "$(dirname "$photo")")"
[ "$(stat -c %a "$app/finger")" = 700 ] || fail "the finger folder is $(stat -c %a "$app/finger")"
[ "$(stat -c %a "$app/Config.ini")" = 600 ] || fail "Config.ini is $(stat -c %a "$app/Config.ini")"
sim place "$app/simcards/blacklisted.ini"
for ((i = 0; i < 30; i++)); do [ "$(db 'select count(*) from idcardwater;')" = 2 ] && break; sleep 0.1; done
[ "$(db "select blackflag from idcardinfo where idcardno='41010219700101003X';")" = "是" ] || fail "blacklisted holder not flagged"
echo "ok: cards read and stored"

# The records windows through their real dialogs and boxes: after each box the program runs on.
focus "$main_title"; xdotool key --clearmodifiers alt+b
wait_window "黑名单设置管理" 10 || fail "blacklist window did not open"
# Both sample entries chosen with the mouse in the grid: a click on the first row, Shift+click on
# the second (rows of 20 pixels under the grid's title row), then exported.
focus "黑名单设置管理"; sleep 0.5 # laid out and taking input
click_in "黑名单设置管理" 300 39
xdotool keydown shift; click_in "黑名单设置管理" 300 59; xdotool keyup shift
export_through_dialog "黑名单设置管理" alt+t "$work/blacklist.txt"
iconv -f GBK -t UTF-8 "$work/blacklist.txt" | tr -d '\r' | grep -qx "33010219800915004X,周立新,涉嫌诈骗，请联系辖区派出所," ||
  fail "blacklist export without the first sample entry and its reason"
[ "$(iconv -f GBK -t UTF-8 "$work/blacklist.txt" | grep -c '^41010219700101003X,王建国,')" = 1 ] ||
  fail "the second entry chosen with Shift+click is not in the export"
focus "黑名单设置管理"; xdotool key --clearmodifiers Escape; sleep 0.5
wait_gone "黑名单设置管理" 10 || fail "Esc did not close the blacklist window"
alive "blacklist window closed"
focus "$main_title"; xdotool key --clearmodifiers alt+c
wait_window "二代证刷卡流水数据查询分析" 10 || fail "read-log window did not open"
export_through_dialog "二代证刷卡流水数据查询分析" alt+w "$work/reads.xlsx"
# The start date's calendar (under LANG=C.UTF-8) opened with the mouse, looked at, closed.
click_in "二代证刷卡流水数据查询分析" 222 66; sleep 0.5
shot calendar
xdotool key Escape; sleep 0.3
alive "calendar closed"
focus "二代证刷卡流水数据查询分析"; xdotool key --clearmodifiers alt+r; sleep 0.5
alive "read-log window closed"
window_up "$main_title" || fail "main window not back after the records windows"
echo "ok: records windows through their boxes"

# The other windows open from the menus and close with Esc; the program runs on after each.
# (A child window empties the display, and the fingerprint windows need a card on screen.)
reads=2
for w in "alt+w s|系统运行参数设置" "alt+h a|关于" "alt+w i|指纹信息采集" "alt+w p|库内指纹信息比对"; do
  keys=${w%%|*}; title=${w#*|}
  if [[ $title == *指纹* ]]; then
    sim remove; sim place "$app/simcards/twofingers.ini"; reads=$((reads + 1))
    for ((i = 0; i < 30; i++)); do [ "$(db 'select count(*) from idcardwater;')" = $reads ] && break; sleep 0.1; done
    sleep 0.5
  fi
  focus "$main_title"; xdotool key --clearmodifiers "${keys%% *}"; sleep 0.4; xdotool key "${keys##* }"
  wait_window "$title" 10 || fail "$title did not open"
  focus "$title"; xdotool key --clearmodifiers Escape; sleep 0.5
  wait_gone "$title" 10 || fail "$title did not close with Esc"
  alive "$title closed"
done
echo "ok: settings, About and fingerprint windows"
echo "e2e program: 4 passed, 0 failed"
