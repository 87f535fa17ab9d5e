#!/usr/bin/env bash
# RTF, notebook and EPUB extraction against `pandoc -f rtf|ipynb|epub -t
# plain` on the same files, in the same run. Ours reads the whole corpus of
# each kind (at least 50 MB) in one process; pandoc is started once per
# file, as a user would run it, over every STEP-th file only, since it reads
# about 0.1 MB/s. Rounds alternate pandoc and ours on that sample so both see the
# same machine load; the MB/s of each and the ratio are printed per round.
#
#   bench/readers_vs_pandoc.sh [CORPUS]
#
# CORPUS         a folder written by make_corpus.py; default: generated in $WORK
# KINDS          the formats to time (default "rtf ipynb epub")
# BYTES          the byte budget of a generated corpus, shared by KINDS
#                (default 1.9e8, about 50 MB or more of each)
# READERS_BENCH  the readers_bench program (default: build/bench/readers_bench;
#                build with -DTKB_BENCH=ON)
# WORK           scratch folder for the corpus and file lists
#                (default /tmp/tkb-readers-bench)
# STEP           pandoc reads every STEP-th file (default 46, about 40 files)
# ROUNDS         rounds of pandoc + ours on the sample (default 3)
# SHARED         folder holding make_corpus.py (default /work/shared/bench)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
shared=${SHARED:-/work/shared/bench}
work=${WORK:-/tmp/tkb-readers-bench}
bench=${READERS_BENCH:-$repo/build/bench/readers_bench}
step=${STEP:-46}
rounds=${ROUNDS:-3}
kinds=${KINDS:-rtf ipynb epub}
bytes=${BYTES:-1.9e8}

if [[ ! -x $bench ]]; then
  echo "no $bench: configure with -DTKB_BENCH=ON and build readers_bench, or set READERS_BENCH" >&2
  exit 1
fi
command -v pandoc >/dev/null || { echo "no pandoc on PATH" >&2; exit 1; }
mkdir -p "$work"
corpus=$(cd "${1:-$work/corpus}" 2>/dev/null && pwd || echo "${1:-$work/corpus}")
if [[ ! -f $corpus/MANIFEST.tsv ]]; then
  echo "generating the corpus in $corpus" >&2
  python3 "$shared/make_corpus.py" "$corpus" --only "${kinds// /,}" --bytes "$bytes" >/dev/null
fi

now() { date +%s.%N; }
mb() { xargs -0 -a "$1" stat -c %s | awk '{s += $1} END {printf "%.2f", s / 1e6}'; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in $kinds; do
  all=$work/$kind.list sample=$work/$kind.sample
  (cd "$corpus" && find . -type f -name "*.$kind" -print0 | sort -z) >"$all"
  (cd "$corpus" && tr '\0' '\n' <"$all" | awk -v s="$step" 'NR % s == 1' | sed "s#^\./#$corpus/#" | tr '\n' '\0') >"$sample"
  echo "== $kind: all files, in memory (reader and Clean)"
  "$bench" "$corpus" "$all" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
    grep -E '_(median|stddev) '
  echo "== $kind: all files, one process reading each file once"
  "$bench" --once "$corpus" "$all"
  sample_mb=$(mb "$sample")
  echo "== $kind: $(tr -cd '\0' <"$sample" | wc -c) files, $sample_mb MB: pandoc per file, then ours in one process"
  for round in $(seq "$rounds"); do
    t0=$(now)
    xargs -0 -n1 -a "$sample" pandoc -f "$kind" -t plain -o /dev/null
    t1=$(now)
    "$bench" --once / "$sample" >/dev/null
    t2=$(now)
    awk -v r="$round" -v m="$sample_mb" -v t0="$t0" -v t1="$t1" -v t2="$t2" 'BEGIN {
      p = t1 - t0; o = t2 - t1
      printf "round %d: pandoc %.3f MB/s, ours %.1f MB/s, ratio %.0fx\n", r, m / p, m / o, p / o
    }'
  done
done
