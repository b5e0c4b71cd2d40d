#!/usr/bin/env bash
# End-to-end, printing on a print queue of the test's own (a CUPS server with the PDF printer):
# with automatic printing on, a card read arrives as a one-page PDF job named after its holder;
# a queue that refuses jobs (cupsreject) is told above the card, without a box, while a blacklisted
# holder's main window and alarm stay in front; with no printer left the note says there is no
# default printer. The program runs on.
set -euo pipefail
dist=$1
sql=$2 # runs statements on the program's database (tessaro-sql)
queue_script="$(dirname "$0")/../support/printqueue.sh"

source "$(dirname "$0")/common.sh"

code=0; bash "$queue_script" start "$work/cups" || code=$?
[ "$code" = 3 ] && { echo "skipped: no CUPS server with the PDF printer can run here"; exit 77; }
[ "$code" = 0 ] || fail "the print queue did not start"
stop_queue() { bash "$queue_script" stop "$work/cups"; cleanup; }
trap stop_queue EXIT
export CUPS_SERVER="$work/cups/cups.sock"
pdf_out="$(getent passwd "$(id -un)" | cut -d: -f6)/PDF" # where the PDF printer writes a job owner's files
jobs_done() { grep -c . "$work/cups/log/page_log" 2>/dev/null || true; }
wait_jobs() { # count
  local i
  for ((i = 0; i < 200; i++)); do [ "$(jobs_done)" -ge "$1" ] && return 0; sleep 0.1; done
  return 1
}

program_folder "$dist" app "$sql"
db "update syspara set is_autoPrint=1;" >/dev/null
sim plug
"$app/Tessaro" >"$work/prog.log" 2>&1 & pids+=($!); first=$!
wait_window "$main_title" 15 || fail "main window never appeared"

# A card read is printed at once: one page, named after the holder, in the PDF printer's folder.
sim place "$app/simcards/zhangwei.ini"
wait_jobs 1 || fail "no job arrived at the queue"
job=$(head -n 1 "$work/cups/log/page_log")
[[ $job == '"PDF '*' Tessaro 证件信息 张伟"' ]] || fail "the job: $job"
id=$(cut -d' ' -f2 <<<"$job")
# The page the queue took is the card's; the PDF printer makes a one-page file of it (it finishes
# the file a few seconds after the queue reports the job done).
doc=$(printf '%s/cups/spool/d%05d-001' "$work" "$id")
[ "$(pdfinfo "$doc" | sed -n 's/^Pages: *//p')" = 1 ] || fail "the job is not one page"
pdftoppm -r 20 -png -singlefile "$doc" "$work/printed"
[ "$(convert "$work/printed.png" -format '%[fx:mean<0.995]' info:)" = 1 ] || fail "the job's page is blank"
[ -z "${E2E_SHOTS:-}" ] || cp "$work/printed.png" "$E2E_SHOTS/printed_card.png"
pdf=
for ((i = 0; i < 100; i++)); do
  [ -n "$pdf" ] || pdf=$(find "$pdf_out" -name "*job_$id.pdf" -newer "$work/cups/cupsd.pid" 2>/dev/null | head -n 1)
  if [ -n "$pdf" ]; then
    size=$(stat -c %s "$pdf")
    [ "$size" = "${last_size:-}" ] && break
    last_size=$size
  fi
  sleep 0.5
done
[ -n "$pdf" ] || fail "the PDF printer wrote no file for job $id"
[ "$(pdfinfo "$pdf" | sed -n 's/^Pages: *//p')" = 1 ] || fail "the PDF printer's file is not one page"
rm -f "$pdf"
alive "the card printed"
echo "ok: an automatic print arrives as a one-page PDF job named after the holder"

# The queue refuses jobs: no box comes; the failure is told above the card while the main window
# with the blacklist alarm stays in front, and the next card is read.
told() { # text: the failed print's texts reached the log (the note shows them)
  local i
  for ((i = 0; i < 100; i++)); do grep -q "$1" "$work/prog.log" && return 0; sleep 0.1; done
  return 1
}
no_boxes() { for box in "操作警告" "错误信息"; do window_up "$box" && fail "a box holds the desk: $box"; done; true; }
lpadmin_out=$(cupsreject PDF 2>&1) || fail "cupsreject: $lpadmin_out"
sim remove; sleep 0.5; sim place "$app/simcards/blacklisted.ini"
told "打印机拒绝接收打印任务：PDF" || fail "the refusal was not told: $(tail -n 3 "$work/prog.log")"
grep -q "调用打印函数失败" "$work/prog.log" || fail "the failed call was not told"
[ "$(db "select alerts&1 from read_alerts order by serialno desc limit 1;")" = 1 ] || fail "the listed card did not alarm"
sleep 0.5
no_boxes
window_up "$main_title" || fail "the main window is hidden"
shot print_refused
alive "the refusal told"
[ "$(jobs_done)" = 1 ] || fail "a refused job was printed"
echo "ok: a refusing queue is told above the card while the main window with its alarm stays in front"

# No printer at all: the note names it.
lpadmin -x PDF || fail "lpadmin -x"
sim remove; sleep 0.5; sim place "$app/simcards/lixiulan.ini"
told "没有默认打印机" || fail "the missing printer was not told"
sleep 0.5
no_boxes
shot print_no_printer
window_up "$main_title" || fail "the main window went away"
alive "the missing printer told"
echo "ok: no default printer is told"

kill -TERM "$first"
code=0; wait "$first" || code=$?
[ "$code" = 0 ] || { cat "$work/prog.log"; fail "exit code $code after SIGTERM"; }
echo "e2e printing: 3 passed, 0 failed"
