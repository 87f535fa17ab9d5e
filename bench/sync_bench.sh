#!/usr/bin/env bash
# Times whole sync runs against the local gateway:
#   1. a first sync of a mixed corpus with --workers 1, 2 and 4 (files/s, MB/s,
#      peak memory);
#   2. a re-run over an unchanged tree of many small text files, against
#      `find DIR -type f -printf '%s %T@\n'` plus one manifest request.
# Usage: bench/sync_bench.sh [BUILD_DIR] [WORK_DIR]
# Needs the programs built (tolvo-kb, tolvo-gateway) and python3 for the corpus.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
work=${2:-/tmp/tkb-sync-bench}
tool=$build/src/cli/tolvo-kb
gateway=$build/tools/gateway/tolvo-gateway
gen=${TKB_CORPUS_GEN:-$top/../shared/bench/make_corpus.py}
mkdir -p "$work"

[[ -d $work/mixed ]] || python3 "$gen" "$work/mixed" --scale medium >/dev/null
[[ -d $work/small ]] || python3 "$gen" "$work/small" --files 10000 >/dev/null

start_gateway() {
  rm -f "$work/gw.db" "$work/gw.db-wal" "$work/gw.db-shm"
  "$gateway" serve --listen 127.0.0.1:0 --db "$work/gw.db" --demo >"$work/gw.log" 2>&1 &
  gw_pid=$!
  for _ in $(seq 100); do grep -q '^listening on ' "$work/gw.log" && break; sleep 0.1; done
  export TOLVO_URL=http://$(sed -n 's/^listening on //p' "$work/gw.log")
  export TOLVO_API_KEY=$(sed -n 's/^key: //p' "$work/gw.log")
  export XDG_CONFIG_HOME=$work/config
}
stop_gateway() { kill "$gw_pid" 2>/dev/null || true; wait "$gw_pid" 2>/dev/null || true; }
trap stop_gateway EXIT

mb=$(du -sbL "$work/mixed" | awk '{printf "%.1f", $1/1e6}')
files=$(find "$work/mixed" -type f | wc -l)
largest=$(find "$work/mixed" -type f -printf '%s\n' | sort -n | tail -1)
echo "mixed corpus: $files files, $mb MB, largest file $((largest / 1024)) KiB"
for w in 1 2 4; do
  start_gateway
  rm -f "$work/ledger.db"*
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$tool" sync demo "$work/mixed" --workers "$w" \
    --ledger "$work/ledger.db" >"$work/sync-$w.log" 2>&1 || true
  read -r secs kib <"$work/time.txt"
  summary=$(grep '^demo: ' "$work/sync-$w.log" || true)
  awk -v w="$w" -v s="$secs" -v f="$files" -v mb="$mb" -v k="$kib" -v sum="$summary" 'BEGIN {
    printf "first sync --workers %d: %.2f s, %.0f files/s, %.1f MB/s, peak RSS %.0f MiB\n   %s\n", w, s, f / s, mb / s, k / 1024, sum }'
  stop_gateway
done

start_gateway
rm -f "$work/ledger.db"*
"$tool" sync demo "$work/small" --ledger "$work/ledger.db" >/dev/null 2>&1 || true
best_rerun=999999
best_find=999999
for _ in 1 2 3 4 5; do
  t0=$(date +%s.%N)
  "$tool" sync demo "$work/small" --ledger "$work/ledger.db" >"$work/rerun.log" 2>&1 || true
  t1=$(date +%s.%N)
  find "$work/small" -type f -printf '%s %T@\n' >/dev/null
  curl -s -H "Authorization: Bearer $TOLVO_API_KEY" "$TOLVO_URL/v1/kb/collections/demo/manifest" >/dev/null
  t2=$(date +%s.%N)
  best_rerun=$(echo "$t0 $t1 $best_rerun" | awk '{d=$2-$1; print (d<$3)?d:$3}')
  best_find=$(echo "$t1 $t2 $best_find" | awk '{d=$2-$1; print (d<$3)?d:$3}')
done
echo "re-run over $(find "$work/small" -type f | wc -l) unchanged files: $(grep '^demo: ' "$work/rerun.log")"
awk -v a="$best_rerun" -v b="$best_find" 'BEGIN {
  printf "re-run %.3f s; find + manifest %.3f s; ratio %.2f (best of 5 each)\n", a, b, a / b }'
