#!/usr/bin/env bash
# docxText and pptxText against the npm peers on the same files, in the same
# run: mammoth and officeparser for Word documents, officeparser for
# presentations (the fastest peers measured; pandoc starts one process per
# file and is far slower). Rounds alternate peers and ours so that both see
# the same machine load; each round prints its figures, the last lines give
# the median ratio to the fastest peer and the peak memory of both sides.
#
#   bench/office_vs_peers.sh [CORPUS]
#
# CORPUS        a folder written by make_corpus.py; default: generated in
#               $WORK with about 50 MB of presentations and 90 MB of Word
#               documents
# OFFICE_BENCH  the word_slides_bench program (default: build/bench/word_slides_bench;
#               build with -DTKB_BENCH=ON)
# WORK          scratch folder for the corpus, file lists and the peers' npm
#               install (default /tmp/tkb-office-bench)
# ROUNDS        rounds of peers + ours (default 3)
# SHARED        folder holding make_corpus.py and node/ (default /work/shared/bench)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
shared=${SHARED:-/work/shared/bench}
work=${WORK:-/tmp/tkb-office-bench}
bench=${OFFICE_BENCH:-$repo/build/bench/word_slides_bench}
rounds=${ROUNDS:-3}

if [[ ! -x $bench ]]; then
  echo "no $bench: configure with -DTKB_BENCH=ON and build word_slides_bench, or set OFFICE_BENCH" >&2
  exit 1
fi
mkdir -p "$work"
corpus=${1:-$work/corpus}
if [[ ! -f $corpus/MANIFEST.tsv ]]; then
  echo "generating the corpus in $corpus" >&2
  python3 "$shared/make_corpus.py" "$corpus" --bytes 145000000 --only docx,pptx >/dev/null
fi
# The shared peer folder is read-only; install into a copy.
if [[ ! -d $work/node/node_modules/officeparser || ! -d $work/node/node_modules/mammoth ]]; then
  echo "installing the peers in $work/node" >&2
  rm -rf "$work/node"
  cp -r "$shared/node" "$work/node"
  (cd "$work/node" && npm ci --no-audit --no-fund >/dev/null 2>&1)
fi
for ext in docx pptx; do
  (cd "$corpus" && find . -type f -name "*.$ext" -print0 | sort -z) >"$work/$ext.list"
done
echo "corpus: $corpus, $(tr -cd '\0' <"$work/docx.list" | wc -c) .docx and" \
  "$(tr -cd '\0' <"$work/pptx.list" | wc -c) .pptx files; load: $(cut -d' ' -f1-3 /proc/loadavg)"

rows=$work/rows.jsonl
: >"$rows"
peer() { (cd "$work/node" && node peer.js "$1" "$corpus" "$work/$2.list" "$corpus/MANIFEST.tsv"); }
for round in $(seq "$rounds"); do
  mammoth=$(peer mammoth docx)
  op_docx=$(peer officeparser docx)
  op_pptx=$(peer officeparser pptx)
  ours=$("$bench" --benchmark_format=json "$corpus" 2>/dev/null)
  # Memory on its own: one file at a time, nothing held in advance.
  ours_files=$(TKB_OFFICE_FILES_ONLY=1 "$bench" --benchmark_format=json "$corpus" 2>/dev/null)
  python3 - "$round" "$mammoth" "$op_docx" "$op_pptx" "$ours" "$ours_files" "$rows" <<'PY'
import json, sys
round_, mammoth, op_docx, op_pptx, ours, ours_files, rows = sys.argv[1:]
mammoth, op_docx, op_pptx = json.loads(mammoth), json.loads(op_docx), json.loads(op_pptx)
def rates(raw):
    return {b["name"].split("/")[0]: b for b in json.loads(raw)["benchmarks"]}
ours, files = rates(ours), rates(ours_files)
mb = lambda b: b["bytes_per_second"] / 1e6
row = {
    "walk": mb(ours["BM_WalkXML"]),
    "docx": mb(ours["BM_Docx"]), "docx_files": mb(ours["BM_DocxFiles"]),
    "pptx": mb(ours["BM_Pptx"]), "pptx_files": mb(ours["BM_PptxFiles"]),
    "docx_peer": max(mammoth["mb_s"], op_docx["mb_s"]), "pptx_peer": op_pptx["mb_s"],
    "docx_rss": files["BM_DocxFiles"]["peak_rss_MiB"] * 1.048576, "pptx_rss": files["BM_PptxFiles"]["peak_rss_MiB"] * 1.048576,
    "docx_peer_rss": min(mammoth["rss_mb"], op_docx["rss_mb"]), "pptx_peer_rss": op_pptx["rss_mb"],
}
print(f"round {round_}: walkXML {row['walk']:.1f} MB/s; "
      f"docx {row['docx']:.1f} MB/s ({row['docx_files']:.1f} reading files) vs mammoth {mammoth['mb_s']:.2f}, "
      f"officeparser {op_docx['mb_s']:.2f}; "
      f"pptx {row['pptx']:.1f} MB/s ({row['pptx_files']:.1f} reading files) vs officeparser {op_pptx['mb_s']:.2f}")
with open(rows, "a") as f:
    f.write(json.dumps(row) + "\n")
PY
done
python3 - "$rows" <<'PY'
import json, statistics, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
med = lambda k: statistics.median(r[k] for r in rows)
for kind in ("docx", "pptx"):
    ratios = [r[f"{kind}_files"] / r[f"{kind}_peer"] for r in rows]
    print(f"{kind}: median {med(kind + '_files'):.1f} MB/s reading files, {statistics.median(ratios):.1f}x the fastest peer "
          f"(range {min(ratios):.1f}-{max(ratios):.1f}x over {len(rows)} rounds); "
          f"peak memory {med(kind + '_rss'):.0f} MB vs {med(kind + '_peer_rss'):.0f} MB")
print(f"walkXML alone: median {med('walk'):.1f} MB/s of XML")
PY
