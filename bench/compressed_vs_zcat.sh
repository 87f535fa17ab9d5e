#!/usr/bin/env bash
# Compressed single files against their floor: a whole-process
# `sync --dry-run --workers 1` over the text corpus gzipped file by file,
# against zcat writing those files out plus the same dry run over them
# uncompressed (the text path alone, with decompression by the fastest
# tool at hand). Ratios come from farm-bench, the two commands in turns.
#
#   bench/compressed_vs_zcat.sh BUILD
#
# BUILD   a build folder holding src/cli/tolvo-kb and tools/gateway/tolvo-gateway
# WORK    scratch folder (default /tmp/tkb-compressed): the corpus, its gzipped
#         copy (kept for the next call), the ledgers
# SHARED  folder holding make_corpus.py (default /work/shared/bench)
# RUNS    timed runs of each (default 5)
set -euo pipefail
export LC_ALL=C

[[ $# -eq 1 ]] || { echo "usage: compressed_vs_zcat.sh BUILD" >&2; exit 2; }
build=$(realpath "$1")
work=${WORK:-/tmp/tkb-compressed}
shared=${SHARED:-/work/shared/bench}
runs=${RUNS:-5}
tool=$build/src/cli/tolvo-kb
gateway=$build/tools/gateway/tolvo-gateway
for p in "$tool" "$gateway"; do [[ -x $p ]] || { echo "compressed_vs_zcat.sh: no $p" >&2; exit 1; }; done
command -v farm-bench >/dev/null || { echo "compressed_vs_zcat.sh: farm-bench is needed" >&2; exit 1; }
mkdir -p "$work"
export XDG_CONFIG_HOME=$work/config
unset TOLVO_PROJECT

plain=$work/plain
packed=$work/gz
if [[ ! -f $work/ready ]]; then
  rm -rf "$plain" "$packed"
  python3 "$shared/make_corpus.py" "$plain" --only text --bytes 20e6 >&2
  rm -f "$plain/MANIFEST.tsv"
  cp -r "$plain" "$packed"
  find "$packed" -type f -exec gzip -6n {} +
  touch "$work/ready"
fi

stop_gateway() { [[ -n ${gw_pid:-} ]] && kill "$gw_pid" 2>/dev/null || true; }
trap stop_gateway EXIT
"$gateway" serve --listen 127.0.0.1:0 --demo >"$work/gw.log" 2>&1 &
gw_pid=$!
for _ in $(seq 50); do grep -q '^listening on ' "$work/gw.log" && break; sleep 0.1; done
export TOLVO_URL=http://$(sed -n 's/^listening on //p' "$work/gw.log")
export TOLVO_API_KEY=$(sed -n 's/^key: //p' "$work/gw.log" | tail -n 1)

files=$(find "$packed" -type f | wc -l)
echo "compressed_vs_zcat.sh: $files files, $(du -sm "$plain" | cut -f1) MB plain, $(du -sm "$packed" | cut -f1) MB gzipped" >&2
farm-bench -n "$runs" --timeout 900 \
  --vs "sh -c 'find $packed -type f -exec zcat {} + >/dev/null && exec $tool sync demo $plain --dry-run --workers 1 --ledger $work/plain.db >/dev/null'" \
  -- "$tool" sync demo "$packed" --dry-run --workers 1 --ledger "$work/gz.db"
