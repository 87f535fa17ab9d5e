#!/usr/bin/env bash
# A watch over a tree of one-line files against a local gateway: the time
# from the last write of a file to its "sent" line (printed once the
# gateway took the document), ROUNDS times; then the CPU the idle watch
# uses over a minute, and its memory (resident now, and its peak).
#
#   bench/watch_latency.sh BUILD [FILES]
#
# FILES defaults to 100,000 (1,000 to a folder). WORK (default
# /tmp/tkb-watch-latency) keeps the tree for the next call, the gateway's
# database and the logs. ROUNDS (default 5) changes are timed, IDLE
# (default 60) seconds of idle CPU measured.
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: watch_latency.sh BUILD [FILES]" >&2; exit 2; }
build=$(realpath "$1")
files=${2:-100000}
work=${WORK:-/tmp/tkb-watch-latency}
rounds=${ROUNDS:-5}
idle=${IDLE:-60}
tool=$build/src/cli/tolvo-kb
gateway=$build/tools/gateway/tolvo-gateway
for p in "$tool" "$gateway"; do [[ -x $p ]] || { echo "watch_latency.sh: no $p" >&2; exit 1; }; done
mkdir -p "$work"
export XDG_CONFIG_HOME=$work/config
unset TOLVO_PROJECT

tree=$work/files-$files
if [[ ! -d $tree ]]; then
  python3 - "$tree.tmp" "$files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, str(i // 1000))
    if i % 1000 == 0:
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"n{i}.txt"), "w") as f:
        f.write(f"note {i}: one line of text about item {i}\n")
PY
  mv "$tree.tmp" "$tree"
fi

gw_pid= watch_pid=
cleanup() {
  [[ -n $watch_pid ]] && kill -INT "$watch_pid" 2>/dev/null || true
  [[ -n $gw_pid ]] && kill "$gw_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$tree/latency.txt"
}
trap cleanup EXIT

rm -f "$work"/gw.db* "$work/ledger.db"* "$tree/latency.txt"
"$gateway" init --db "$work/gw.db" --key benchkey >/dev/null
"$gateway" serve --listen 127.0.0.1:0 --db "$work/gw.db" --threads 64 >"$work/gw.log" 2>&1 &
gw_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/gw.log" && break; sleep 0.1; done
export TOLVO_URL=http://$(sed -n 's/^listening on //p' "$work/gw.log")
export TOLVO_API_KEY=benchkey

# The wait for a line of the watch's output, polled every 10 ms.
wait_for() {
  local pattern=$1 limit=$2
  for ((i = 0; i < limit * 100; i++)); do
    grep -q -- "$pattern" "$work/watch.log" && return 0
    sleep 0.01
  done
  echo "watch_latency.sh: no line $pattern after $limit s" >&2
  tail -n 5 "$work/watch.log" >&2
  exit 1
}

start=$(date +%s.%N)
"$tool" --ledger "$work/ledger.db" watch demo "$tree" >"$work/watch.log" 2>&1 &
watch_pid=$!
wait_for "(first sync)" 3600
echo "first sync of $files files: $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.1f", e - s}') s"
sleep 3

for ((r = 1; r <= rounds; r++)); do
  # Two writes half a second apart, as an editor's save and a copy do: the
  # time counts from the last.
  echo "first part, round $r" >"$tree/latency.txt"
  sleep 0.5
  echo "first part, round $r; and the end of round $r" >"$tree/latency.txt"
  written=$(date +%s.%N)
  before=$(grep -c -- '  sent     latency.txt' "$work/watch.log" || true)
  for ((i = 0; i < 6000; i++)); do
    now=$(grep -c -- '  sent     latency.txt' "$work/watch.log" || true)
    ((now > before)) && break
    sleep 0.01
  done
  echo "round $r: on the gateway $(awk -v s="$written" -v e="$(date +%s.%N)" 'BEGIN {printf "%.2f", e - s}') s after the last write"
  sleep 1
done

sleep 5
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$watch_pid/stat"; }
c0=$(cpu)
t0=$(date +%s.%N)
sleep "$idle"
c1=$(cpu)
t1=$(date +%s.%N)
awk -v c="$((c1 - c0))" -v hz="$ticks" -v s="$t0" -v e="$t1" \
  'BEGIN {printf "idle: %.2f s of CPU in %.0f s: %.3f %%\n", c / hz, e - s, 100 * c / hz / (e - s)}'
grep -E '^(VmRSS|VmHWM)' "/proc/$watch_pid/status" | tr -s ' \t' ' '
echo "folders watched: $(sed -n 's/^watching .*(\([0-9,]*\) folders).*/\1/p' "$work/watch.log")"
