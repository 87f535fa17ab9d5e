#!/usr/bin/env bash
# First syncs of one-line files to a local gateway whose every exchange is
# delayed (its delay-ms fault), as a gateway across a network would be:
# files per second with the default options, and with a collection whose
# vectors the gateway makes itself.
#
#   bench/send_latency.sh BUILD [FILES] [DELAY_MS]
#
# FILES defaults to 10,000 and DELAY_MS to 50. WORK (default
# /tmp/tkb-send-latency) holds the files, the gateway's database and logs.
# TREE, when set, is synced instead of the one-line files (FILES is then
# ignored), e.g. the text files of make_corpus.py --scale small --only text.
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: send_latency.sh BUILD [FILES] [DELAY_MS]" >&2; exit 2; }
build=$(realpath "$1")
files=${2:-10000}
delay=${3:-50}
work=${WORK:-/tmp/tkb-send-latency}
tool=$build/src/cli/tolvo-kb
gateway=$build/tools/gateway/tolvo-gateway
mkdir -p "$work"
export XDG_CONFIG_HOME=$work/config
unset TOLVO_PROJECT

tree=${TREE:-$work/files-$files}
if [[ -n ${TREE:-} ]]; then
  files=$(find "$tree" -type f | wc -l)
elif [[ ! -d $tree ]]; then
  mkdir -p "$tree.tmp"
  for ((i = 0; i < files; i++)); do
    d=$tree.tmp/$((i / 1000))
    [[ -d $d ]] || mkdir -p "$d"
    echo "note $i: one line of text about item $i" >"$d/n$i.txt"
  done
  mv "$tree.tmp" "$tree"
fi

run() {
  local label=$1 init=$2
  rm -f "$work"/gw.db* "$work/ledger.db"*
  "$gateway" init --db "$work/gw.db" $init --key benchkey >/dev/null
  "$gateway" serve --listen 127.0.0.1:0 --db "$work/gw.db" --threads 256 \
    --fault "endpoint=*,count=-1,delay-ms=$delay" >"$work/gw.log" 2>&1 &
  local pid=$!
  for _ in $(seq 100); do grep -q '^listening on ' "$work/gw.log" && break; sleep 0.1; done
  export TOLVO_URL=http://$(sed -n 's/^listening on //p' "$work/gw.log")
  export TOLVO_API_KEY=benchkey
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%e s wall, %U s user, %S s sys, %M KiB peak" -o "$work/time.txt" \
    "$tool" sync demo "$tree" --ledger "$work/ledger.db" >"$work/sync.log" 2>&1 || true
  end=$(date +%s.%N)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  tail -n 1 "$work/sync.log"
  awk -v n="$files" -v s="$start" -v e="$end" -v l="$label" \
    'BEGIN {printf "%s: %d files in %.1f s: %.0f files/s\n", l, n, e - s, n / (e - s)}'
  cat "$work/time.txt"
}

run "vectors from this machine, ${delay} ms per exchange" ""
run "the gateway embeds, ${delay} ms per exchange" "--server-embeds"
