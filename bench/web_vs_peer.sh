#!/usr/bin/env bash
# The web readers against their npm peers on the same files, in the same
# run: HTML pages against html-to-text, e-mail against mailparser. Rounds
# alternate peer and ours so that both see the same machine load; each
# prints its figures (and how many documents' marker tokens each found), the
# last line gives the median ratio.
#
#   bench/web_vs_peer.sh html|eml [CORPUS]
#
# CORPUS     a folder written by make_corpus.py; default: generated in $WORK
# WEB_BENCH  the web_bench program (default: build/bench/web_bench; build
#            with -DTKB_BENCH=ON)
# WORK       scratch folder for the corpus, the file lists and the peers' npm
#            install (default /tmp/tkb-web-bench)
# BYTES      corpus size for make_corpus.py (default 6e7 for html, 3e7 for eml)
# ROUNDS     rounds of peer + ours (default 3)
# SHARED     folder holding make_corpus.py and node/ (default /work/shared/bench)
set -euo pipefail

kind=${1:-}
case $kind in
  html) peer_name=html-to-text; pattern='.*\.html?$'; default_bytes=6e7 ;;
  eml) peer_name=mailparser; pattern='.*\.eml$'; default_bytes=3e7 ;;
  *) echo "usage: $0 html|eml [CORPUS]" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
shared=${SHARED:-/work/shared/bench}
work=${WORK:-/tmp/tkb-web-bench}
bench=${WEB_BENCH:-$repo/build/bench/web_bench}
rounds=${ROUNDS:-3}

if [[ ! -x $bench ]]; then
  echo "no $bench: configure with -DTKB_BENCH=ON and build web_bench, or set WEB_BENCH" >&2
  exit 1
fi
mkdir -p "$work"
corpus=${2:-$work/$kind}
if [[ ! -f $corpus/MANIFEST.tsv ]]; then
  echo "generating the corpus in $corpus" >&2
  python3 "$shared/make_corpus.py" "$corpus" --bytes "${BYTES:-$default_bytes}" --only "$kind" >/dev/null
fi
# The shared peer folder is read-only; install into a copy.
if [[ ! -d $work/node/node_modules/$peer_name ]]; then
  echo "installing the peers in $work/node" >&2
  rm -rf "$work/node"
  cp -r "$shared/node" "$work/node"
  chmod -R u+w "$work/node"
  (cd "$work/node" && npm ci --no-audit --no-fund >/dev/null 2>&1)
fi
list=$work/$kind.list
(cd "$corpus" && find . -type f -regex "$pattern" -print0 | sort -z) >"$list"
files=$(tr -cd '\0' <"$list" | wc -c)
echo "corpus: $corpus, $files files; load: $(cut -d' ' -f1-3 /proc/loadavg)"

ratios=$work/$kind.ratios
: >"$ratios"
for round in $(seq "$rounds"); do
  peer=$(cd "$work/node" && node peer.js "$peer_name" "$corpus" "$list" "$corpus/MANIFEST.tsv")
  ours=$("$bench" --once "$corpus" "$list" "$corpus/MANIFEST.tsv")
  python3 - "$round" "$peer_name" "$peer" "$ours" "$ratios" <<'PY'
import json, sys
round_, name, peer, ours, ratios = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), json.loads(sys.argv[4]), sys.argv[5]
ratio = ours["mb_s"] / peer["mb_s"]
print(f"round {round_}: {name} {peer['mb_s']:.2f} MB/s (markers {peer['markers']}); "
      f"ours {ours['mb_s']:.1f} MB/s (markers {ours['markers']}, {ours['errors']} errors); ratio {ratio:.1f}x")
with open(ratios, "a") as f:
    f.write(f"{ratio}\n")
PY
done
python3 - "$ratios" <<'PY'
import statistics, sys
rows = [float(line) for line in open(sys.argv[1])]
print(f"median ratio over {len(rows)} rounds: {statistics.median(rows):.1f}x; range {min(rows):.1f}-{max(rows):.1f}x")
PY
