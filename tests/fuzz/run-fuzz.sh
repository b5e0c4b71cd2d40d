#!/usr/bin/env bash
# Runs one fuzz target for TESSARO_FUZZ_SECONDS (default 12) from its seeds, with a dictionary of
# tokens when one is given. Inputs it finds go to WORK/corpus, a crash, hang or sanitizer report
# to WORK/ (and fails the run).
# Usage: run-fuzz.sh TARGET SEEDS WORK [DICT]
set -euo pipefail
target=$1 seeds=$2 work=$3 dict=${4:-}
mkdir -p "$work/corpus" "$work/tmp" "$work/sim"
export TMPDIR=$work/tmp TESSARO_SIMDEVICE_DIR=$work/sim QT_QPA_PLATFORM=offscreen
exec "$target" -max_total_time="${TESSARO_FUZZ_SECONDS:-12}" -timeout=10 -rss_limit_mb=2560 -max_len=65536 \
    ${dict:+"-dict=$dict"} -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds"
