#!/usr/bin/env bash
# chunk::Split against the npm peer (LangChain's RecursiveCharacterTextSplitter,
# chunkSize 1800, chunkOverlap 300) on the same Markdown files, in the same run.
# Rounds alternate peer and ours so that both see the same machine load; each
# prints its figures, and the last line gives the median ratios.
#
#   bench/split_vs_peer.sh [CORPUS]
#
# CORPUS    a folder written by make_corpus.py; default: generated in $WORK
# CHUNK_BENCH  the chunk_bench program (default: build/bench/chunk_bench; build
#           with -DTKB_BENCH=ON)
# WORK      scratch folder for the corpus, the file list and the peer's npm
#           install (default /tmp/tkb-split-bench)
# SCALE     corpus size for make_corpus.py: small (default), medium, large
# ROUNDS    rounds of peer + ours (default 3)
# SHARED    folder holding make_corpus.py and node/ (default /work/shared/bench)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
shared=${SHARED:-/work/shared/bench}
work=${WORK:-/tmp/tkb-split-bench}
bench=${CHUNK_BENCH:-$repo/build/bench/chunk_bench}
rounds=${ROUNDS:-3}

if [[ ! -x $bench ]]; then
  echo "no $bench: configure with -DTKB_BENCH=ON and build chunk_bench, or set CHUNK_BENCH" >&2
  exit 1
fi
mkdir -p "$work"
corpus=${1:-$work/corpus}
if [[ ! -f $corpus/MANIFEST.tsv ]]; then
  echo "generating the corpus in $corpus" >&2
  python3 "$shared/make_corpus.py" "$corpus" --scale "${SCALE:-small}" --only text >/dev/null
fi
# The shared peer folder is read-only; install into a copy.
if [[ ! -d $work/node/node_modules/@langchain/textsplitters ]]; then
  echo "installing the peer in $work/node" >&2
  rm -rf "$work/node"
  cp -r "$shared/node" "$work/node"
  (cd "$work/node" && npm ci --no-audit --no-fund >/dev/null 2>&1)
fi
list=$work/md.list
(cd "$corpus" && find . -type f -name '*.md' -print0 | sort -z) >"$list"
files=$(tr -cd '\0' <"$list" | wc -c)
echo "corpus: $corpus, $files .md files; load: $(cut -d' ' -f1-3 /proc/loadavg)"

ratios=$work/ratios.txt
: >"$ratios"
for round in $(seq "$rounds"); do
  peer=$(cd "$work/node" && node peer.js split-recursive "$corpus" "$list")
  ours=$("$bench" --benchmark_filter='^BM_(Read)?SplitCorpus' --benchmark_format=json "$corpus" "$list" 2>/dev/null)
  python3 - "$round" "$peer" "$ours" "$ratios" <<'PY'
import json, sys
round_, peer, ours, ratios = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3]), sys.argv[4]
rate = {b["name"].split("/")[0]: b["bytes_per_second"] / 1e6 for b in ours["benchmarks"]}
split, read_split, peer_rate = rate["BM_SplitCorpus"], rate["BM_ReadSplitCorpus"], peer["mb_s"]
print(f"round {round_}: peer {peer_rate:.2f} MB/s ({peer['chunks']} chunks); "
      f"Split {split:.1f} MB/s, read+Split {read_split:.1f} MB/s; "
      f"ratio {split / peer_rate:.1f}x, with reading {read_split / peer_rate:.1f}x")
with open(ratios, "a") as f:
    f.write(f"{split / peer_rate} {read_split / peer_rate}\n")
PY
done
python3 - "$ratios" <<'PY'
import statistics, sys
rows = [tuple(map(float, line.split())) for line in open(sys.argv[1])]
print(f"median ratio over {len(rows)} rounds: {statistics.median(r[0] for r in rows):.1f}x "
      f"(with reading {statistics.median(r[1] for r in rows):.1f}x); "
      f"range {min(r[0] for r in rows):.1f}-{max(r[0] for r in rows):.1f}x")
PY
