#!/usr/bin/env bash
# The built-in PDF reader, its reader process included, against pdftotext
# started once per file, on the same text-layer PDFs in the same run, one
# document at a time on both sides. Both are timed as whole processes, wall
# clock and CPU (user + system, children included); rounds alternate peer and
# ours so that both see the same machine load, and the last lines give the
# median ratios. On a shared machine the CPU ratio is the steadier one.
#
#   bench/pdf_vs_peer.sh [CORPUS]
#
# CORPUS     a folder of PDFs written by make_corpus.py; default: generated
#            in $WORK (--only pdf, $BYTES bytes)
# PDF_BENCH  the pdf_bench program (default: build/bench/pdf_bench; build
#            with -DTKB_BENCH=ON)
# WORK       scratch folder (default /tmp/tkb-pdf-bench)
# BYTES      corpus size to generate (default 100000000)
# LIMIT      read only the first LIMIT files in byte order (default: all)
# ROUNDS     rounds of peer + ours (default 3)
# SHARED     folder holding make_corpus.py (default /work/shared/bench)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
shared=${SHARED:-/work/shared/bench}
work=${WORK:-/tmp/tkb-pdf-bench}
bench=${PDF_BENCH:-$repo/build/bench/pdf_bench}
rounds=${ROUNDS:-3}

if [[ ! -x $bench ]]; then
  echo "no $bench: configure with -DTKB_BENCH=ON and build pdf_bench, or set PDF_BENCH" >&2
  exit 1
fi
command -v pdftotext >/dev/null || { echo "pdftotext is not installed" >&2; exit 1; }
mkdir -p "$work"
corpus=${1:-$work/corpus}
if [[ ! -f $corpus/MANIFEST.tsv ]]; then
  echo "generating the corpus in $corpus" >&2
  python3 "$shared/make_corpus.py" "$corpus" --only pdf --bytes "${BYTES:-100000000}" >/dev/null
fi
# The same files for both, in the order pdf_bench reads them.
find "$corpus" -type f -name '*.pdf' -print0 | LC_ALL=C sort -z >"$work/all.nul"
if [[ -n ${LIMIT:-} ]]; then
  head -z -n "$LIMIT" "$work/all.nul" >"$work/list.nul"
else
  cp "$work/all.nul" "$work/list.nul"
fi
files=$(tr -cd '\0' <"$work/list.nul" | wc -c)
bytes=$(xargs -0 -a "$work/list.nul" stat -c %s | awk '{s += $1} END {print s}')
echo "files $files, bytes $bytes"

# Wall and CPU seconds of one command, children included.
timed() {
  local TIMEFORMAT='%R %U %S'
  { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{printf "%s %.3f\n", $1, $2 + $3}'
}
walls=()
cpus=()
for ((r = 1; r <= rounds; r++)); do
  read -r peer_wall peer_cpu < <(timed xargs -0 -a "$work/list.nul" -I{} pdftotext -enc UTF-8 {} -)
  read -r our_wall our_cpu < <(timed "$bench" "$corpus" "$files" --benchmark_filter='BM_PdfText/')
  awk -v pw="$peer_wall" -v pc="$peer_cpu" -v ow="$our_wall" -v oc="$our_cpu" -v n="$bytes" -v r="$r" 'BEGIN {
    printf "round %d: pdftotext %.3f MB/s (%.1f CPU s), ours %.3f MB/s (%.1f CPU s), ratio wall %.2f, CPU %.2f\n",
      r, n / pw / 1e6, pc, n / ow / 1e6, oc, pw / ow, pc / oc }'
  walls+=("$(awk -v a="$peer_wall" -v b="$our_wall" 'BEGIN {print a / b}')")
  cpus+=("$(awk -v a="$peer_cpu" -v b="$our_cpu" 'BEGIN {print a / b}')")
done
median() { sort -n | awk '{a[NR] = $1} END {printf "%.2f\n", a[int((NR + 1) / 2)]}'; }
echo "median ratio, pdftotext time / ours: wall $(printf '%s\n' "${walls[@]}" | median), CPU $(printf '%s\n' "${cpus[@]}" | median)"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
