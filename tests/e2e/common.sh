# The end-to-end scripts' common part, sourced after they took their arguments: a virtual X
# display with a window manager (openbox gives the boxes focus as on a desk), a work folder
# removed at the end with every process started into `pids`, and the helpers that find, focus and
# click windows by their titles.
if [ -z "${DISPLAY:-}" ] || [ -z "${E2E_UNDER_XVFB:-}" ]; then
  exec env E2E_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi

work=$(mktemp -d)
pids=()
if command -v openbox >/dev/null; then openbox >/dev/null 2>&1 & pids+=($!); sleep 0.5; fi
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; [ -z "${E2E_SHOT:-}" ] || import -window root "$E2E_SHOT"; exit 1; }
# A screenshot for a person to look at, when E2E_SHOTS names a folder.
shot() {
  [ -n "${E2E_SHOTS:-}" ] || return 0
  mkdir -p "$E2E_SHOTS" && import -window root "$E2E_SHOTS/$1.png" && echo "screenshot: $E2E_SHOTS/$1.png"
}
window_up() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
wait_window() { # title, seconds
  local i
  for ((i = 0; i < $2 * 10; i++)); do window_up "$1" && return 0; sleep 0.1; done
  return 1
}
wait_gone() { # title, seconds: the window has gone (however slow the machine)
  local i
  for ((i = 0; i < $2 * 10; i++)); do window_up "$1" || return 0; sleep 0.1; done
  return 1
}
focus() { xdotool search --onlyvisible --name "^$1\$" windowactivate --sync 2>/dev/null || true; }
click_in() { # window title, x, y in its client area
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$(xdotool search --onlyvisible --name "^$1\$" | head -1)")"
  xdotool mousemove $((X + $2)) $((Y + $3)) click 1; sleep 0.3
}
main_title="澄岳二代身份证阅读器系统软件"

# A copy of the program folder `$1` named `$2` under the work folder, with a fresh database and
# the sample blacklist; `sim` drives its simulated devices and `db` runs statements on its
# database through `$3` (tessaro-sql), printing the last line.
program_folder() {
  app="$work/$2"
  cp -a "$1" "$app"
  mkdir -m 700 "$work/run" "$work/tmp"
  # A system locale that is not Chinese: the program's widgets are Chinese all the same.
  export XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/config" LANG=C.UTF-8
  unset LC_ALL LANGUAGE
  export TESSARO_SIMDEVICE_NOISE_SEED=1 # the simulated scanner's captures the same at every run
  unset TESSARO_SIMDEVICE_DIR QT_QPA_PLATFORM
  sql_tool=$3
  rm -rf "$app/database" # a database the program folder was tried out with
  "$app/tessaro-dbinit" --demo-blacklist >/dev/null
}
sim() { "$app/simdevice" "$@"; }
db() { "$sql_tool" "$app/database/AdosRrhsbmFk.db" "$1" | tail -n 1; }

# The program started last (`first`) still runs; the records windows' export through the real save
# dialog and count box.
alive() { kill -0 "$first" 2>/dev/null || fail "the program ended by itself ($1)"; }
export_through_dialog() { # window title, export key, file
  focus "$1"; xdotool key --clearmodifiers "$2"
  wait_window "导出" 10 || fail "no save dialog in $1"
  focus "导出"; sleep 0.3
  xdotool type --delay 10 "$3"; xdotool key Return
  for ((i = 0; i < 50; i++)); do [ -s "$3" ] && break; sleep 0.1; done
  [ -s "$3" ] || fail "$3 not written from $1"
  wait_window "提示" 10 || fail "no count box in $1"
  focus "提示"; xdotool key Return; sleep 0.5
  alive "count box of $1 closed"
  window_up "$1" || fail "$1 went away with its box"
}

# The desk's reads in its database, and the program started last (`prog`) started and ended.
alive_prog() { kill -0 "$prog" 2>/dev/null || fail "the program ended by itself ($1)"; }
reads() { db 'select count(*) from idcardwater;'; }
listed_reads() { db 'select count(*) from read_alerts where alerts&1;'; }
wait_reads() { # count, seconds
  local i
  for ((i = 0; i < $2 * 20; i++)); do [ "$(reads)" -ge "$1" ] && return 0; sleep 0.05; done
  return 1
}
now_ms() { date +%s%3N; }
start_program() { # log name
  sim remove
  "$app/Tessaro" >"$work/$1.log" 2>&1 & pids+=($!); prog=$!
  wait_window "$main_title" 15 || fail "main window never appeared ($1)"
}
stop_program() { # log name
  kill -TERM "$prog"
  local code=0; wait "$prog" || code=$?
  [ "$code" = 0 ] || { cat "$work/$1.log"; fail "exit code $code after SIGTERM ($1)"; }
}
