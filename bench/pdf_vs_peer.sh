#!/usr/bin/env bash
# The built-in PDF reader, its reader process included, against two peers on
# the same text-layer PDFs in the same run: pdftotext started once per file,
# and the npm package pdf-parse reading the whole list in one process
# (node/peer.js). Ours read one document at a time, as a sync worker does.
# All three are timed as whole processes: wall clock, CPU (user + system,
# children included) and peak memory (the largest single process, the
# reader's or ours). Rounds run the peers and then ours, so that all see the
# same machine load; the last lines give the median ratios, to each peer and
# to the faster of the two in each round. On a shared machine the CPU ratio
# is the steadier one.
#
#   bench/pdf_vs_peer.sh [CORPUS]
#
# CORPUS     a folder of PDFs written by make_corpus.py; default: generated
#            in $WORK (--only pdf, $BYTES bytes)
# PDF_BENCH  the pdf_bench program (default: build/bench/pdf_bench; build
#            with -DTKB_BENCH=ON)
# WORK       scratch folder for the corpus, file lists and the npm peer's
#            install (default /tmp/tkb-pdf-bench)
# BYTES      corpus size to generate (default 100000000)
# LIMIT      read only the first LIMIT files in byte order (default: all)
# ROUNDS     rounds of peers + ours (default 3)
# SHARED     folder holding make_corpus.py and node/ (default /work/shared/bench)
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
command -v node >/dev/null || { echo "node is not installed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "GNU time (/usr/bin/time) is not installed" >&2; exit 1; }
mkdir -p "$work"
corpus=$(realpath -m "${1:-$work/corpus}")
if [[ ! -f $corpus/MANIFEST.tsv ]]; then
  echo "generating the corpus in $corpus" >&2
  python3 "$shared/make_corpus.py" "$corpus" --only pdf --bytes "${BYTES:-100000000}" >/dev/null
fi
# The shared peer folder is read-only; install into a copy.
if [[ ! -d $work/node/node_modules/pdf-parse ]]; then
  echo "installing the peers in $work/node" >&2
  rm -rf "$work/node"
  cp -r "$shared/node" "$work/node"
  chmod -R u+w "$work/node"
  (cd "$work/node" && npm ci --no-audit --no-fund >/dev/null 2>&1)
fi
# The same files for all, in the order pdf_bench reads them (its paths sort
# as these do, under one common prefix); relative to the corpus, as
# peer.js wants them.
(cd "$corpus" && find . -type f -name '*.pdf' -print0 | LC_ALL=C sort -z) >"$work/all.nul"
if [[ -n ${LIMIT:-} ]]; then
  head -z -n "$LIMIT" "$work/all.nul" >"$work/list.nul"
else
  cp "$work/all.nul" "$work/list.nul"
fi
files=$(tr -cd '\0' <"$work/list.nul" | wc -c)
bytes=$(cd "$corpus" && xargs -0 -a "$work/list.nul" stat -c %s | awk '{s += $1} END {print s}')
echo "files $files, bytes $bytes; load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

# Wall seconds, CPU seconds (children included) and the peak memory in MiB
# of the largest single process of one command, run in the corpus folder;
# what it writes goes to OUT.
timed() {
  local out=$1
  shift
  (cd "$corpus" && /usr/bin/time -f '%e %U %S %M' -o "$work/time.out" "$@" >"$out" 2>&1) || true
  tail -n 1 "$work/time.out" | awk '{printf "%s %.3f %.1f\n", $1, $2 + $3, $4 / 1024}'
}
rows=$work/rows.tsv
: >"$rows"
for ((r = 1; r <= rounds; r++)); do
  read -r pt_wall pt_cpu pt_mib < <(timed /dev/null xargs -0 -a "$work/list.nul" -I{} pdftotext -enc UTF-8 {} -)
  read -r pp_wall pp_cpu pp_mib < <(timed "$work/out.txt" node "$work/node/peer.js" pdf-parse "$corpus" "$work/list.nul" \
    "$corpus/MANIFEST.tsv")
  pp_markers=$(grep '^{' "$work/out.txt" | tail -n 1 |
    python3 -c 'import json, sys; r = json.load(sys.stdin); print(r["markers"], "errors", r["errors"])' 2>/dev/null ||
    echo "unknown (the peer failed)")
  read -r our_wall our_cpu our_mib < <(timed "$work/out.txt" "$bench" "$corpus" "$files" --benchmark_filter='BM_PdfText/')
  our_failed=$(grep -o 'failed=[0-9]*' "$work/out.txt" | head -1)
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$pt_wall" "$pt_cpu" "$pt_mib" "$pp_wall" "$pp_cpu" "$pp_mib" \
    "$our_wall" "$our_cpu" "$our_mib" >>"$rows"
  awk -v n="$bytes" -v r="$r" -v l="$(cut -d' ' -f1 /proc/loadavg)" -v m="$pp_markers" -v f="$our_failed" \
    -F'\t' 'END {
    printf "round %d (load %s): pdftotext %.3f MB/s (%.1f CPU s, %.0f MiB); pdf-parse %.3f MB/s (%.1f CPU s, %.0f MiB, markers %s); ours %.3f MB/s (%.1f CPU s, %.0f MiB, %s)\n",
      r, l, n / $1 / 1e6, $2, $3, n / $4 / 1e6, $5, $6, m, n / $7 / 1e6, $8, $9, f }' "$rows"
done
python3 - "$rows" <<'PY'
import statistics, sys
rows = [[float(x) for x in line.split("\t")] for line in open(sys.argv[1])]
med = statistics.median
def ratios(i):  # peer time / ours, wall (i) and CPU (i + 1)
    return med(r[i] / r[6] for r in rows), med(r[i + 1] / r[7] for r in rows)
for name, i in (("pdftotext", 0), ("pdf-parse", 3)):
    w, c = ratios(i)
    print(f"median ratio, {name} time / ours: wall {w:.2f}, CPU {c:.2f}; peak memory {med(r[i + 2] for r in rows):.0f} MiB")
faster_w = med(min(r[0], r[3]) / r[6] for r in rows)
faster_c = med(min(r[1], r[4]) / r[7] for r in rows)
print(f"median ratio, the faster peer's time / ours: wall {faster_w:.2f}, CPU {faster_c:.2f}; "
      f"our peak memory {med(r[8] for r in rows):.0f} MiB")
PY
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
