#!/usr/bin/env bash
# A print queue of the tests' own: a CUPS server with a private configuration and the PDF printer.
#   printqueue.sh start DIR   starts cupsd on the socket DIR/cups.sock (its files, spool and logs
#                             in DIR) with the queue PDF as the default; the PDF printer writes its
#                             files to the job owner's ~/PDF. Every job is logged in DIR/log/page_log
#                             as "queue job-id user job-name".
#                             The queue keeps each job's document as DIR/spool/d<5-digit id>-001.
#   printqueue.sh stop DIR    stops it.
# Exits 3 where it cannot run: no cupsd or PDF printer installed, or not root (the PDF printer's
# backend runs only as root).
set -euo pipefail
cmd=$1
dir=$2
ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd

case $cmd in
start)
  command -v cupsd >/dev/null && command -v lpadmin >/dev/null && [ -f "$ppd" ] &&
    [ -x /usr/lib/cups/backend/cups-pdf ] && [ "$(id -u)" = 0 ] || exit 3
  mkdir -p "$dir"/{etc/ppd,spool/tmp,cache,state,log}
  chmod 755 "$dir"
  cat >"$dir/etc/cups-files.conf" <<CONF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
Sandboxing Relaxed
CONF
  cat >"$dir/etc/cupsd.conf" <<CONF
Listen $dir/cups.sock
LogLevel info
PreserveJobFiles Yes
PageLogFormat "%p %j %u %{job-name}"
Browsing No
WebInterface No
JobRetryLimit 0
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
CONF
  cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" >"$dir/log/cupsd.out" 2>&1 &
  echo $! >"$dir/cupsd.pid"
  export CUPS_SERVER=$dir/cups.sock
  for ((i = 0; i < 100; i++)); do lpstat -r >/dev/null 2>&1 && break; sleep 0.1; done
  lpstat -r >/dev/null 2>&1 || { cat "$dir/log/cupsd.out" >&2; exit 1; }
  # A scheduler that has just started may still turn the first request away.
  for ((i = 0; i < 20; i++)); do
    lpadmin -p PDF -E -v cups-pdf:/ -P "$ppd" >"$dir/log/lpadmin.out" 2>&1 && lpadmin -d PDF >>"$dir/log/lpadmin.out" 2>&1 && break
    sleep 0.2
  done
  lpstat -d 2>/dev/null | grep -q 'destination: PDF' || { echo "lpadmin failed: $(cat "$dir/log/lpadmin.out")" >&2; exit 1; }
  ;;
stop)
  [ -f "$dir/cupsd.pid" ] || exit 0
  pid=$(cat "$dir/cupsd.pid")
  kill "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$dir/cupsd.pid"
  ;;
*)
  echo "usage: printqueue.sh start|stop DIR" >&2
  exit 2
  ;;
esac
