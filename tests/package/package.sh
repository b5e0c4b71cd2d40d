#!/usr/bin/env bash
# The Debian packages, as a desk gets them (made by package_debs.sh), installed with dpkg into a
# throw-away root. The installed program runs as an ordinary user (nobody) under a virtual
# display with the simulated devices: its first start makes the database in the user's data
# folder, a card is read and its photo saved. A rebuilt package of a higher version installed
# over it leaves every file of the data folder as it was; the upgraded program still has the
# read and reads the next card. A second user brings a database of the program's earliest
# versions (SQLCipher 3, the first schema): the installed program converts and upgrades it, with
# its backup copies, and keeps its rows. A third user's data folder cannot be made: a box says so
# and the program runs on.
set -euo pipefail
src=$1   # the source tree
debs=$2  # the packages package_debs.sh made (v1 and, of a higher version, v2)
sql=$3   # runs statements on the program's database (tessaro-sql)

if [ "$(id -u)" != 0 ]; then echo "skipped: installing into a root with dpkg needs root"; exit 77; fi
if ! command -v dpkg-deb >/dev/null; then echo "skipped: no dpkg-deb here"; exit 77; fi
for tool in Xvfb xdotool sqlcipher setpriv; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup-deps installs it)"; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -z "${PACKAGE_SHOT:-}" ] || [ -z "${DISPLAY:-}" ] || import -window root "$PACKAGE_SHOT"
  for f in "$work"/*.log; do [ -s "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }; done; exit 1; }
source "$src/tests/e2e/oldfile.sh"

# ---- the packages package_debs.sh made ----
program_deb=$(ls "$debs"/v1/tessaro_*_amd64.deb)
sim_deb=$(ls "$debs"/v1/tessaro-simdevices_*_amd64.deb)
version=$(dpkg-deb -f "$program_deb" Version)

root="$work/root"
mkdir -p "$root"/var/lib/dpkg/{info,updates,triggers}
touch "$root"/var/lib/dpkg/{status,available}
# The throw-away root's dpkg database lists none of the system's libraries; the program runs
# on this system's.
install_debs() { dpkg --root="$root" --force-depends -i "$@" >>"$work/dpkg.log" 2>&1 || fail "dpkg -i $*"; }
install_debs "$program_deb" "$sim_deb"
prog="$root/opt/tessaro"
# Started as from the menu, through a link like /usr/bin/tessaro (whose target is outside this root).
[ "$(readlink "$root/usr/bin/tessaro")" = /opt/tessaro/Tessaro ] || fail "/usr/bin/tessaro: $(readlink "$root/usr/bin/tessaro")"
grep -qx "Exec=tessaro" "$root/usr/share/applications/tessaro.desktop" || fail "the menu entry does not start tessaro"
mkdir "$work/bin"
ln -s "$prog/Tessaro" "$work/bin/tessaro"
[ "$(stat -c %U "$prog")" = root ] || fail "the program folder is not root's"

# ---- the desk: a virtual display, an ordinary user ----
exec 3>"$work/display"
Xvfb -displayfd 3 -ac -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
pids+=($!)
for ((i = 0; i < 50; i++)); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
[ "$DISPLAY" != ":" ] || fail "Xvfb did not start"
if command -v openbox >/dev/null; then openbox >/dev/null 2>&1 & pids+=($!); sleep 0.5; fi

user_home() { mkdir -p "$1/run"; chmod 700 "$1/run"; chown -R nobody:nogroup "$1"; }
# The command that runs what follows it as nobody with a HOME (an array, so that a program put in
# the background is the process whose PID $! gives).
user_command() { # HOME
  user=(setpriv --reuid=nobody --regid=nogroup --clear-groups
    env -u TESSARO_DATA_DIR -u TESSARO_SIMDEVICE_DIR -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u TESSARO_KEY_FILE -u QT_QPA_PLATFORM
    HOME="$1" XDG_RUNTIME_DIR="$1/run" DISPLAY="$DISPLAY")
}
as_user() { # HOME, command...
  user_command "$1"
  shift
  "${user[@]}" "$@"
}
main_title="澄岳二代身份证阅读器系统软件"
program=
start_program() { # HOME
  user_command "$1"
  "${user[@]}" "$work/bin/tessaro" >>"$work/program.log" 2>&1 &
  program=$!
  pids+=($program)
  local i
  for ((i = 0; i < 200; i++)); do
    xdotool search --all --onlyvisible --pid "$program" --name "^$main_title\$" >/dev/null 2>&1 && return 0
    kill -0 "$program" 2>/dev/null || fail "the installed program ended at its start"
    sleep 0.1
  done
  fail "the installed program's main window never appeared"
}
stop_program() {
  kill -0 "$program" 2>/dev/null || fail "the installed program ended before its time"
  kill -TERM "$program"
  local i
  for ((i = 0; i < 100; i++)); do kill -0 "$program" 2>/dev/null || return 0; sleep 0.1; done
  fail "the installed program did not end on SIGTERM"
}
db() { as_user "$home" "$sql" "$data/database/AdosRrhsbmFk.db" "$1" | tail -n 1; }
wait_reads() { # count
  local i
  for ((i = 0; i < 50; i++)); do [ "$(db 'select count(*) from idcardwater;')" = "$1" ] && return 0; sleep 0.1; done
  fail "$1 reads expected, $(db 'select count(*) from idcardwater;') stored"
}

# ---- first start on an empty data folder ----
home="$work/home"
data="$home/.local/share/tessaro"
user_home "$home"
as_user "$home" "$prog/simdevice" plug >/dev/null || fail "simdevice plug"
start_program "$home"
[ -f "$data/database/AdosRrhsbmFk.db" ] || fail "the first start made no database in $data"
[ "$(stat -c %a "$data")" = 700 ] || fail "the data folder is open to others: $(stat -c %a "$data")"
[ -z "$(find "$prog" -newer "$program_deb" -not -type d)" ] || fail "files written in the program folder: $(find "$prog" -newer "$program_deb")"
echo "ok: the first start made the database in the user's data folder"

db "update syspara set is_PhotoSave=1, is_Bmp=0, is_idandname=1;" >/dev/null
stop_program
start_program "$home"
as_user "$home" "$prog/simdevice" place "$prog/simcards/zhangwei.ini" >/dev/null
wait_reads 1
as_user "$home" "$prog/simdevice" remove >/dev/null
for ((i = 0; i < 50; i++)); do ls "$data"/photo/*.jpg >/dev/null 2>&1 && break; sleep 0.1; done
ls "$data"/photo/*.jpg >/dev/null 2>&1 || fail "no photo saved in $data/photo"
[ -f "$data/Config.ini" ] || fail "no Config.ini in the data folder"
stop_program
echo "ok: the installed program read a card and saved its photo"

snapshot() { (cd "$data" && find . -path ./database -prune -o -type f -print0 | sort -z | xargs -0 sha256sum); }
snapshot >"$work/before.sums"
rows="select idcardno||' '||name from idcardinfo; select idcardno||' '||readtime from idcardwater;
      select is_PhotoSave||is_Bmp||is_idandname from syspara;"
before_rows=$(as_user "$home" "$sql" "$data/database/AdosRrhsbmFk.db" "$rows")

# ---- a rebuilt package of a higher version over it ----
install_debs "$debs"/v2/tessaro_*_amd64.deb "$debs"/v2/tessaro-simdevices_*_amd64.deb
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' tessaro)" = "$version.1" ] || fail "not upgraded"
snapshot | diff "$work/before.sums" - >/dev/null || fail "the upgrade changed the data folder"
[ "$(as_user "$home" "$sql" "$data/database/AdosRrhsbmFk.db" "$rows")" = "$before_rows" ] ||
  fail "the upgrade changed the database"
start_program "$home"
as_user "$home" "$prog/simdevice" place "$prog/simcards/lixiulan.ini" >/dev/null
wait_reads 2
[ "$(db "select count(*) from idcardwater where idcardno='110101198503120017';")" = 1 ] || fail "the first read is gone"
stop_program
echo "ok: upgraded to $version.1 with the data folder untouched; the read kept, the next one stored"

# ---- a database of the earliest versions ----
home="$work/home-old"
data="$home/.local/share/tessaro"
old_database "$prog/tessaro-dbinit" "$sql" "$data/database/AdosRrhsbmFk.db" || fail "old database"
user_home "$home"
as_user "$home" "$prog/simdevice" plug >/dev/null || fail "simdevice plug"
start_program "$home"
stop_program
ls "$data/database/AdosRrhsbmFk.db.bak-sqlcipher3" "$data/database/AdosRrhsbmFk.db.bak-1" >/dev/null 2>&1 ||
  fail "no backup copies: $(ls "$data/database")"
old_rows="select name||blackflag from idcardinfo; select idcardno||' '||readtime from idcardwater; select Name from blackIdcardInfo;"
[ "$(as_user "$home" "$sql" "$data/database/AdosRrhsbmFk.db" "$old_rows")" = \
  $'张伟否\n110101198503120017 2023-11-02 08:15:00\n王建国' ] || fail "rows after the upgrade"
echo "ok: an earliest-version database converted and upgraded by the installed program, with its backups"
# ---- a data folder that cannot be made ----
home="$work/home-locked"
user_home "$home"
mkdir -p "$home/.local/share"
chown root:root "$home/.local/share"
user_command "$home"
"${user[@]}" "$work/bin/tessaro" >>"$work/program.log" 2>&1 &
program=$!
pids+=($program)
window_width() { # the width of the program's visible window of the main title, if one is up
  local w
  w=$(xdotool search --all --onlyvisible --pid "$program" --name "^$main_title\$" 2>/dev/null | head -n 1) || return 1
  [ -n "$w" ] && xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p'
}
for ((i = 0; i < 100; i++)); do width=$(window_width) && break; sleep 0.1; done
[ -n "${width:-}" ] && [ "$width" -lt 700 ] || fail "no box about the data folder (window width ${width:-none})"
[ ! -e "$home/.local/share/tessaro" ] || fail "something was made in the locked folder"
# Every box of a program without its database (this one, then the card service's) answered with
# Return, as an operator would, until the main window is up.
for ((i = 0; i < 100; i++)); do
  width=$(window_width) && [ "${width:-0}" -ge 700 ] && break
  box=$(xdotool search --all --onlyvisible --pid "$program" --name . 2>/dev/null | head -n 1) &&
    xdotool windowactivate --sync "$box" key Return 2>/dev/null || true
  sleep 0.2
done
[ "${width:-0}" -ge 700 ] || fail "no main window after the boxes"
stop_program
echo "ok: a data folder that cannot be made is said in a box; the program runs on"
echo "package: 4 passed, 0 failed"
