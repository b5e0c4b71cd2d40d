#!/usr/bin/env bash
# End-to-end, several desks: two program folders with their own simulated readers on one central
# server of the test's own. A holder read at desk A is blacklisted there through the read-log
# window and its box; desk B has the entry within a second and alarms at its next read; the reads
# of both desks are in the central log once each. Then the server stops while desk B reads on
# (the alarm from its own copy), starts again, and every read arrives once; both programs still run.
set -euo pipefail
dist=$1
sql=$2      # runs statements on a program's database (tessaro-sql)
cluster=$3  # pgcluster.sh

if [ -z "${DISPLAY:-}" ] || [ -z "${E2E_UNDER_XVFB:-}" ]; then
  exec env E2E_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  bash "$cluster" stop "$work/pg" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR # a command that ends the script says which
if command -v openbox >/dev/null; then openbox >/dev/null 2>&1 & pids+=($!); sleep 0.5; fi

fail() {
  echo "FAIL: $*"
  [ -z "${E2E_SHOT:-}" ] || import -window root "$E2E_SHOT"
  [ -z "${admin:-}" ] || "$dist/tessaro-central" --db "$admin" status || true
  tail -n 5 "$work"/*.log 2>/dev/null || true
  exit 1
}
rc=0
bash "$cluster" start "$work/pg" || rc=$?
if [ "$rc" = 3 ]; then echo "no PostgreSQL server binaries: skipped"; exit 77; fi
[ "$rc" = 0 ] || fail "the test server did not start"
admin=$(cat "$work/pg/conninfo")
central() { psql "$admin" -tAqc "$1"; }
# Its usage, and a wrong command, are told without a server (none where PGHOST points).
PGHOST=/nonexistent "$dist/tessaro-central" --help | grep -q "tls-setup DIR HOST" || fail "--help without its usage"
code=0; PGHOST=/nonexistent "$dist/tessaro-central" frobnicate 2>/dev/null || code=$?
[ "$code" = 2 ] || fail "a wrong command was not told before connecting ($code)"
"$dist/tessaro-central" --db "$admin" init >/dev/null
"$dist/tessaro-central" --db "$admin" upgrade | grep -q "of version 4 already" || fail "upgrade of a current database"
line=$("$dist/tessaro-central" --db "$admin" add-desk desk_c --password-stdin --host central.example --out "$work" \
  <<<"pass c" | grep '^Connection=')
[[ $line == *"host=central.example "*"sslmode=verify-full sslrootcert=central-ca.crt" ]] ||
  fail "add-desk's line does not verify the server: $line"
"$dist/tessaro-central" --db "$admin" add-desk desk_a --blacklist-editor --password-stdin <<<"pass a" >/dev/null
"$dist/tessaro-central" --db "$admin" add-desk desk_b --password-stdin <<<"pass b" >/dev/null
# A login that is not a desk keeps its password and rights: add-desk refuses it.
central "CREATE ROLE supervisor_x LOGIN PASSWORD 'sup-pass'" >/dev/null || fail "the test's own role"
out=$("$dist/tessaro-central" --db "$admin" add-desk supervisor_x --password-stdin <<<"taken over" 2>&1) &&
  fail "add-desk took over a role that is not a desk: $out"
[[ $out == *"is not a desk"* ]] || fail "add-desk on another role: $out"

main_title="澄岳二代身份证阅读器系统软件"
declare -A pid
desk() { # a, b
  local d=$1 app="$work/desk $1"
  cp -a "$dist" "$app"
  rm -rf "$app/database"
  "$app/tessaro-dbinit" >/dev/null
  # The reader's port as the program keeps it (a file without it is refused at start), and the server.
  printf '[ReadCardConfig]\nPortType=USB\nPort=1001\n[Central]\nConnection=%s dbname=postgres user=desk_%s password=\x27pass %s\x27\n' \
    "$(cat "$work/pg/hostinfo")" "$d" "$d" >"$app/Config.ini"
  mkdir -m 700 "$work/run-$d" "$work/tmp-$d"
  "$app/simdevice" plug
  XDG_RUNTIME_DIR="$work/run-$d" TMPDIR="$work/tmp-$d" QT_QPA_PLATFORM=xcb "$app/Tessaro" >"$work/$d.log" 2>&1 &
  pids+=($!)
  pid[$d]=$!
}
unset TESSARO_SIMDEVICE_DIR QT_QPA_PLATFORM
export XDG_CONFIG_HOME="$work/config" # the desks' database keys
desk a
desk b
window_of() { { xdotool search --all --onlyvisible --pid "${pid[$1]}" --name "^$2\$" 2>/dev/null || true; } | head -n 1; }
wait_window() { # desk, title, seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do [ -n "$(window_of "$1" "$2")" ] && return 0; sleep 0.1; done
  return 1
}
alive() { for d in a b; do kill -0 "${pid[$d]}" 2>/dev/null || fail "desk $d ended by itself ($1)"; done; }
db() { "$sql" "$work/desk $1/database/AdosRrhsbmFk.db" "$2" | tail -n 1; }
until_eq() { # seconds, expected output, command...
  local i n=$(($1 * 20)) want=$2; shift 2
  for ((i = 0; i < n; i++)); do [ "$("$@")" = "$want" ] && return 0; sleep 0.05; done
  return 1
}
for d in a b; do wait_window $d "$main_title" 20 || fail "desk $d's window never appeared"; done
until_eq 15 2 central "select count(*) from desks where last_contact is not null" ||
  fail "the desks never made contact"
echo "ok: both desks connected"

read_card() { # desk, card, reads expected in its database afterwards
  "$work/desk $1/simdevice" remove
  "$work/desk $1/simdevice" place "$work/desk $1/simcards/$2.ini"
  until_eq 10 "$3" db "$1" 'select count(*) from idcardwater;' || fail "desk $1 did not store its read of $2"
}
read_card a zhangwei 1
read_card b lixiulan 1
until_eq 10 2 central "select count(*) from reads" || fail "the reads never reached the central log"

# Blacklisted at desk A through its read-log window and the box that asks.
xdotool windowactivate --sync "$(window_of a "$main_title")"
xdotool key --clearmodifiers alt+c
wait_window a "二代证刷卡流水数据查询分析" 10 || fail "desk A's read-log window did not open"
xdotool windowactivate --sync "$(window_of a "二代证刷卡流水数据查询分析")"
xdotool key --clearmodifiers alt+b
wait_window a "提示" 10 || fail "no question before blacklisting"
for ((i = 0; i < 20; i++)); do # a key that comes before the box takes input is lost: again until it goes
  box=$(window_of a "提示")
  [ -n "$box" ] || break
  xdotool windowactivate "$box" 2>/dev/null || true
  sleep 0.2
  xdotool key Return
  sleep 0.3
done
# From the moment the central list has the entry to the moment desk B's copy has it.
listed_at="" arrived_at=""
give_up=$(($(date +%s) + 20))
while [ -z "$arrived_at" ] && [ "$(date +%s)" -lt "$give_up" ]; do
  now=$(date +%s%N)
  [ -n "$listed_at" ] || [ "$(central "select count(*) from blacklist where idcardno='110101198503120017'")" != 1 ] ||
    listed_at=$now
  [ -z "$listed_at" ] || [ "$(db b "select count(*) from blackIdcardInfo where IdCardNo='110101198503120017';")" != 1 ] ||
    arrived_at=$(date +%s%N)
  [ -n "$arrived_at" ] || sleep 0.02
done
[ -n "$listed_at" ] || fail "the entry never reached the central list"
[ -n "$arrived_at" ] || fail "the entry never reached desk B"
took=$(((arrived_at - listed_at) / 1000000))
# The time itself is the central benchmark's figure; here it only has to be well under the desks'
# 30-s pull, which shows that the notice brought it (a loaded machine or a sanitizer build is slow).
[ "$took" -lt 10000 ] || fail "the entry reached desk B $took ms after the central list, not through the notice"
echo "central: the entry blacklisted at desk A was at desk B $took ms after it was in the central list"
[ "$(central "select count(*) from blacklist where idcardno='110101198503120017' and not deleted")" = 1 ] ||
  fail "the central list lacks the entry"
xdotool windowactivate --sync "$(window_of a "二代证刷卡流水数据查询分析")"
xdotool key --clearmodifiers alt+r
sleep 0.5
alive "read-log window closed"

read_card b zhangwei 2
[ "$(db b "select blackflag from idcardinfo where idcardno='110101198503120017';")" = "是" ] || fail "desk B did not flag the holder"
[ "$(db b "select alerts&1 from read_alerts order by serialno desc limit 1;")" = 1 ] || fail "desk B's read did not alarm"
until_eq 10 3 central "select count(*) from reads" || fail "desk B's read never reached the central log"
until_eq 10 1 central "select count(*) from audit where desk='desk_a' and source<>'central' and action='黑名单增加'" ||
  fail "desk A's audit entry never reached the central trail"
[ "$(central "select count(*) from audit where desk='desk_a' and source='central' and action='黑名单增加'")" = 1 ] ||
  fail "the central list's own audit line of the change is missing"
echo "ok: blacklisted at desk A, alarmed at desk B"

# The server goes away; desk B reads on and alarms from its own copy; back, everything arrives once.
bash "$cluster" stop "$work/pg"
read_card b lixiulan 3
read_card b zhangwei 4
[ "$(db b "select alerts&1 from read_alerts order by serialno desc limit 1;")" = 1 ] || fail "no alarm without the server"
read_card a lixiulan 2
alive "server stopped"
bash "$cluster" start "$work/pg" || fail "the test server did not start again"
until_eq 20 6 central "select count(*) from reads" || fail "the reads made while the server was away never arrived"
[ "$(central "select count(distinct (desk, source, local_id)) from reads")" = 6 ] || fail "a read arrived twice"
[ "$(central "select string_agg(desk || ':' || n, ' ' order by desk) from (select desk, count(*) n from reads group by desk) c")" = "desk_a:2 desk_b:4" ] ||
  fail "the reads are not each desk's own"
[ -z "${E2E_SHOT_OK:-}" ] || import -window root "$E2E_SHOT_OK"
alive "server back"
echo "ok: the desks caught up after the server came back"
