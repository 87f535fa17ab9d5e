#!/usr/bin/env bash
# The office readers against their peers on the same files, in the same run:
#
#   docx  mammoth, officeparser
#   pptx  officeparser
#   xlsx  xlsx (SheetJS, sheet_to_csv), officeparser
#   odt   pandoc -t plain (one process per file), officeparser
#   ods   xlsx (SheetJS, sheet_to_csv), officeparser
#   odp   officeparser
#
# The npm peers read the whole list in one process (node/peer.js), so their
# start-up is paid once. Ours read each file from disk, one at a time, as the
# peers do: word_slides_bench (docx, pptx) and office_bench (the rest) with
# TKB_OFFICE_FILES_ONLY=1, one format per process, so that each peak memory
# is that format's. Each round runs every format's peers and then ours, so
# both see the same machine load; it prints its figures, and the last lines
# give per format the median throughput, the median ratio to the round's
# fastest peer and the peak memory (largest single process) of every side.
#
#   bench/office_vs_peers.sh [CORPUS]
#
# CORPUS   a folder with a subfolder per format, each written by
#          make_corpus.py --only FORMAT; missing ones are generated, $MB
#          megabytes each (default: $WORK/corpus)
# MB       megabytes per generated format (default 10: the peers read about
#          1 MB/s on a quiet machine, and every format is read by one or two
#          of them each round)
# FORMATS  the formats to time (default "docx pptx xlsx odt ods odp")
# BUILD    the build folder holding bench/word_slides_bench and
#          bench/office_bench (default: build; configure with -DTKB_BENCH=ON)
# WORK     scratch folder for the corpus, file lists and the peers' npm
#          install (default /tmp/tkb-office-bench)
# ROUNDS   rounds (default 3)
# SHARED   folder holding make_corpus.py and node/ (default /work/shared/bench)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
shared=${SHARED:-/work/shared/bench}
work=${WORK:-/tmp/tkb-office-bench}
build=${BUILD:-$repo/build}
rounds=${ROUNDS:-3}
mb=${MB:-10}
read -r -a formats <<<"${FORMATS:-docx pptx xlsx odt ods odp}"

peers_of() {
  case $1 in
    docx) echo mammoth officeparser ;;
    pptx | odp) echo officeparser ;;
    xlsx | ods) echo xlsx officeparser ;;
    odt) echo pandoc officeparser ;;
    *) echo "no peers for $1" >&2; return 1 ;;
  esac
}

for prog in word_slides_bench office_bench; do
  if [[ ! -x $build/bench/$prog ]]; then
    echo "no $build/bench/$prog: configure with -DTKB_BENCH=ON and build it, or set BUILD" >&2
    exit 1
  fi
done
[[ " ${formats[*]} " == *" odt "* ]] && ! command -v pandoc >/dev/null && {
  echo "pandoc is not installed" >&2
  exit 1
}
[[ -x /usr/bin/time ]] || { echo "GNU time (/usr/bin/time) is not installed" >&2; exit 1; }
mkdir -p "$work"
corpus=$(realpath -m "${1:-$work/corpus}")
for f in "${formats[@]}"; do
  peers_of "$f" >/dev/null
  if [[ ! -f $corpus/$f/MANIFEST.tsv ]]; then
    echo "generating $mb MB of .$f in $corpus/$f" >&2
    python3 "$shared/make_corpus.py" "$corpus/$f" --only "$f" --bytes "${mb}e6" >/dev/null
  fi
  (cd "$corpus/$f" && find . -type f -name "*.$f" -print0 | LC_ALL=C sort -z) >"$work/$f.list"
  echo "$f: $(tr -cd '\0' <"$work/$f.list" | wc -c) files," \
    "$(cd "$corpus/$f" && xargs -0 -a "$work/$f.list" stat -c %s | awk '{s += $1} END {printf "%.1f", s / 1e6}') MB"
done
# The shared peer folder is read-only; install into a copy.
if [[ ! -d $work/node/node_modules/officeparser || ! -d $work/node/node_modules/mammoth ||
  ! -d $work/node/node_modules/xlsx ]]; then
  echo "installing the peers in $work/node" >&2
  rm -rf "$work/node"
  cp -r "$shared/node" "$work/node"
  chmod -R u+w "$work/node"
  (cd "$work/node" && npm ci --no-audit --no-fund >/dev/null 2>&1)
fi
echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

# One JSON line per side: mb_s, rss_mib (the largest single process) and,
# for the npm peers, the markers found and the errors.
peer() {
  local name=$1 f=$2
  if [[ $name == pandoc ]]; then
    local bytes
    bytes=$(cd "$corpus/$f" && xargs -0 -a "$work/$f.list" stat -c %s | awk '{s += $1} END {print s}')
    (cd "$corpus/$f" && /usr/bin/time -f '%e %M' -o "$work/pandoc.time" \
      xargs -0 -a "$work/$f.list" -I{} pandoc -f "$f" -t plain {} -o /dev/null)
    read -r secs kib <"$work/pandoc.time"
    awk -v b="$bytes" -v s="$secs" -v k="$kib" \
      'BEGIN {printf "{\"mb_s\": %.4f, \"rss_mib\": %.1f}\n", b / s / 1e6, k / 1024}'
    return
  fi
  (cd "$work/node" && node peer.js "$name" "$corpus/$f" "$work/$f.list" "$corpus/$f/MANIFEST.tsv") |
    python3 -c 'import json, sys
r = json.loads(sys.stdin.read())
print(json.dumps({"mb_s": r["mb_s"], "rss_mib": r["rss_mb"], "markers": r.get("markers"), "errors": r["errors"]}))'
}
ours() {
  local f=$1 out
  case $f in
    docx) out=$(TKB_OFFICE_FILES_ONLY=1 "$build/bench/word_slides_bench" --benchmark_format=json \
      --benchmark_filter='^BM_DocxFiles' "$corpus/$f" 2>/dev/null) ;;
    pptx) out=$(TKB_OFFICE_FILES_ONLY=1 "$build/bench/word_slides_bench" --benchmark_format=json \
      --benchmark_filter='^BM_PptxFiles' "$corpus/$f" 2>/dev/null) ;;
    *) out=$(TKB_OFFICE_FILES_ONLY=1 "$build/bench/office_bench" --benchmark_format=json \
      --benchmark_min_time=2 --benchmark_filter="^BM_ReadFiles/$f/" "$corpus/$f" 2>/dev/null) ;;
  esac
  python3 -c 'import json, sys
b = json.loads(sys.argv[1])["benchmarks"][0]
if b.get("error_occurred"):
    sys.exit("ours: " + b.get("error_message", "failed"))
print(json.dumps({"mb_s": b["bytes_per_second"] / 1e6, "rss_mib": b["peak_rss_MiB"],
                  "markers": "%d/%d" % (b["markers"], b["files"]) if "markers" in b else None,
                  "errors": int(b.get("failed", 0))}))' "$out"
}

rows=$work/rows.jsonl
: >"$rows"
for round in $(seq "$rounds"); do
  for f in "${formats[@]}"; do
    line="{\"round\": $round, \"format\": \"$f\", \"load\": \"$(cut -d' ' -f1 /proc/loadavg)\", \"peers\": {"
    sep=""
    for p in $(peers_of "$f"); do
      line+="$sep\"$p\": $(peer "$p" "$f")"
      sep=", "
    done
    line+="}, \"ours\": $(ours "$f")}"
    echo "$line" >>"$rows"
    python3 - "$line" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
peers = ", ".join(f"{n} {p['mb_s']:.2f} MB/s {p['rss_mib']:.0f} MiB" + (f" markers {p['markers']}" if p.get("markers") else "")
                  for n, p in r["peers"].items())
o = r["ours"]
print(f"round {r['round']} {r['format']} (load {r['load']}): ours {o['mb_s']:.1f} MB/s {o['rss_mib']:.0f} MiB "
      f"markers {o['markers'] or '-'} failed {o['errors']}; {peers}", flush=True)
PY
  done
done
python3 - "$rows" <<'PY'
import json, statistics, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
for f in dict.fromkeys(r["format"] for r in rows):
    rs = [r for r in rows if r["format"] == f]
    med = statistics.median
    ratios = [r["ours"]["mb_s"] / max(p["mb_s"] for p in r["peers"].values()) for r in rs]
    fastest = [max(r["peers"], key=lambda n: r["peers"][n]["mb_s"]) for r in rs]
    peers = "; ".join(f"{n} {med(r['peers'][n]['mb_s'] for r in rs):.2f} MB/s, {med(r['peers'][n]['rss_mib'] for r in rs):.0f} MiB"
                      for n in rs[0]["peers"])
    print(f"{f}: ours {med(r['ours']['mb_s'] for r in rs):.1f} MB/s, {med(ratios):.1f}x the fastest peer "
          f"({'/'.join(dict.fromkeys(fastest))}; range {min(ratios):.1f}-{max(ratios):.1f}x over {len(rs)} rounds); "
          f"peak memory ours {med(r['ours']['rss_mib'] for r in rs):.0f} MiB; {peers}")
PY
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
