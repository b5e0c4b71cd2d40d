#!/usr/bin/env bash
# End-to-end, the fingerprint windows through their real boxes: with "采集时与证内指纹比对" on,
# another person's finger enrolled for a finger the card holds is refused in a box and nothing is
# kept, the holder's own is kept; with the enrolled file removed, the verification window says
# so in a box instead of comparing with nothing. The program runs on after every box.
set -euo pipefail
dist=$1
sql=$2 # runs statements on the program's database (tessaro-sql)

source "$(dirname "$0")/common.sh"

program_folder "$dist" app "$sql"
db "update alert_settings set enrol_card_check=1;" >/dev/null
holder=$(sed -n 's/^IDCardNo=//p' "$app/simcards/twofingers.ini" | tr -d '\r')
finger1() { db "select coalesce(finger1,'') from idcardinfo where idcardno='$holder';"; }
sim plug
"$app/Tessaro" >"$work/prog.log" 2>&1 & pids+=($!); first=$!
wait_window "$main_title" 15 || fail "main window never appeared"
sim place "$app/simcards/twofingers.ini"
for ((i = 0; i < 50; i++)); do [ "$(db 'select count(*) from idcardwater;')" = 1 ] && break; sleep 0.1; done
[ "$(db 'select count(*) from idcardwater;')" = 1 ] || fail "the card was not read"
sleep 0.5

# Enrolment of the right thumb (a finger the card holds), first with somebody else's thumb.
enrol="指纹信息采集"
focus "$main_title"; xdotool key --clearmodifiers alt+w; sleep 0.4; xdotool key i
wait_window "$enrol" 10 || fail "the enrolment window did not open"
sleep 1 # the scanner is set up on the first tick
sim finger 11 --other >/dev/null
focus "$enrol"; xdotool key --clearmodifiers alt+q; sleep 0.3; xdotool key --clearmodifiers alt+s
wait_window "警告信息" 15 || fail "no box about the finger that is not the card's"
shot enrol_refused
focus "警告信息"; xdotool key Return; sleep 0.5
alive "the refusal's box closed"
[ -z "$(finger1)" ] || fail "another person's thumb was kept: $(finger1)"
[ -z "$(find "$app" -name '*Raw.dat')" ] || fail "a feature file was kept"
echo "ok: another person's finger for a card finger is refused and nothing is kept"

sim finger 11 >/dev/null
focus "$enrol"; xdotool key --clearmodifiers alt+q; sleep 0.3; xdotool key --clearmodifiers alt+s
for ((i = 0; i < 200; i++)); do [ -n "$(finger1)" ] && break; sleep 0.1; done
stored=$(finger1)
[ -n "$stored" ] && [ -f "$stored" ] || fail "the holder's own thumb was not kept"
focus "$enrol"; xdotool key --clearmodifiers Escape; sleep 0.5
wait_gone "$enrol" 10 || fail "Esc did not close the enrolment window"
alive "enrolment window closed"
echo "ok: the holder's own thumb is kept"

# The enrolled file gone: verification says so in its box and compares with nothing.
rm -f "$stored"
sim remove; sleep 0.5; sim place "$app/simcards/twofingers.ini"
for ((i = 0; i < 50; i++)); do [ "$(db 'select count(*) from idcardwater;')" = 2 ] && break; sleep 0.1; done
sleep 0.5
check="库内指纹信息比对"
focus "$main_title"; xdotool key --clearmodifiers alt+w; sleep 0.4; xdotool key p
wait_window "$check" 10 || fail "the verification window did not open"
sleep 1.5 # the scanner is set up on the first tick (one a second here)
focus "$check"; xdotool key --clearmodifiers alt+q; sleep 0.3; xdotool key --clearmodifiers alt+s
# Three captures, one a second; the registered capture is then written to the private folder.
for ((i = 0; i < 200; i++)); do [ -n "$(find "$work/run" "$work/tmp" -name 'ls*Raw.tmp' 2>/dev/null)" ] && break; sleep 0.1; done
[ -n "$(find "$work/run" "$work/tmp" -name 'ls*Raw.tmp' 2>/dev/null)" ] || fail "the verification's capture was not registered"
focus "$check"; xdotool key --clearmodifiers alt+d
wait_window "警告信息" 10 || fail "no box about the missing enrolled file"
shot verify_missing
focus "警告信息"; xdotool key Return; sleep 0.5
alive "the missing file's box closed"
focus "$check"; xdotool key --clearmodifiers Escape; sleep 0.5
wait_gone "$check" 10 || fail "Esc did not close the verification window"
window_up "$main_title" || fail "main window not back"
echo "ok: a missing enrolled file is said in the verification window's box"

kill -TERM "$first"
code=0; wait "$first" || code=$?
[ "$code" = 0 ] || { cat "$work/prog.log"; fail "exit code $code after SIGTERM"; }
echo "e2e fingers: 3 passed, 0 failed"
