#!/usr/bin/env bash
# The rows of plain text, each against its peer or limit, in one run:
#   4. a whole-process `sync --dry-run --workers 1` over ~45 MB of Markdown
#      and text against the npm peer's RecursiveCharacterTextSplitter
#      (chunkSize 1800, chunkOverlap 300) reading and splitting the same
#      files (goals: at most 0.10 of the peer's CPU; 150 MB/s or more on one
#      worker);
#   5. one 300 MB text file (goal: a peak at most twice the file's size
#      above the peak of a run over one small file).
#
#   bench/text_table.sh BUILD
#
# BUILD   a build folder holding src/cli/tolvo-kb and tools/gateway/tolvo-gateway
# WORK    scratch folder (default /tmp/tkb-text-table): the corpus (kept for
#         the next call), the 300 MB file, the peer's npm install, logs
# SHARED  folder holding make_corpus.py and node/ (default /work/shared/bench)
# RUNS    timed runs of each after one warm-up, tool and peer in turns
#         (default 5); the big file is run RUNS times too
#
# Figures are whole processes from /usr/bin/time; medians, and the spread
# (max - min) / median as the machine's noise. MB/s is given per wall
# second and per CPU second: on a shared machine the wall mostly measures
# the other load.
set -euo pipefail
export LC_ALL=C

[[ $# -eq 1 ]] || { echo "usage: text_table.sh BUILD" >&2; exit 2; }
build=$1
work=${WORK:-/tmp/tkb-text-table}
shared=${SHARED:-/work/shared/bench}
runs=${RUNS:-5}
tool=$build/src/cli/tolvo-kb
gateway=$build/tools/gateway/tolvo-gateway
for p in "$tool" "$gateway"; do [[ -x $p ]] || { echo "text_table.sh: no $p" >&2; exit 1; }; done
for p in /usr/bin/time python3 node npm; do
  command -v "$p" >/dev/null || { echo "text_table.sh: $p is needed" >&2; exit 1; }
done
mkdir -p "$work"
export XDG_CONFIG_HOME=$work/config
unset TOLVO_PROJECT

corpus=$work/text-42e6
if [[ ! -f $corpus.MANIFEST.tsv ]]; then
  rm -rf "$corpus"
  python3 "$shared/make_corpus.py" "$corpus" --only text --bytes 42e6 >&2
  mv "$corpus/MANIFEST.tsv" "$corpus.MANIFEST.tsv"  # out of the tree: only md/txt stay in it
fi
if [[ ! -d $work/node/node_modules/@langchain/textsplitters ]]; then
  rm -rf "$work/node" && mkdir -p "$work/node"
  cp "$shared/node/peer.js" "$shared/node/package.json" "$shared/node/package-lock.json" "$work/node/"
  (cd "$work/node" && npm ci --no-audit --no-fund >&2) || { echo "text_table.sh: npm ci failed" >&2; exit 1; }
fi
(cd "$corpus" && find . -type f -print0 | sort -z) >"$work/list"
files=$(tr -cd '\0' <"$work/list" | wc -c)
mb=$(find "$corpus" -type f -printf '%s\n' | awk '{s += $1} END {printf "%.1f", s / 1e6}')

# The big file: the corpus's Markdown over and over, up to 300 MB.
big=$work/big/big.md
if [[ ! -f $big ]]; then
  mkdir -p "$work/big"
  python3 - "$corpus" "$big" <<'PY'
import os, sys
root, out_path = sys.argv[1], sys.argv[2]
paths = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if f.endswith(".md"))
total = 0
with open(out_path + ".tmp", "wb") as out:
    while total < 300_000_000:
        for p in paths:
            data = open(p, "rb").read() + b"\n\n"
            out.write(data)
            total += len(data)
            if total >= 300_000_000:
                break
os.rename(out_path + ".tmp", out_path)
PY
fi
small=$work/small/one.md
mkdir -p "$work/small"
head -c 2000 "$big" >"$small"
big_bytes=$(stat -c %s "$big")
cat "$big" >/dev/null
(cd "$corpus" && xargs -0 -a "$work/list" cat >/dev/null)  # warm the page cache

gw_pid=""
stop_gateway() {
  if [[ -n $gw_pid ]]; then kill "$gw_pid" 2>/dev/null || true; wait "$gw_pid" 2>/dev/null || true; gw_pid=""; fi
}
trap stop_gateway EXIT
trap 'exit 130' INT TERM
"$gateway" serve --listen 127.0.0.1:0 --demo >"$work/gw.log" 2>&1 &
gw_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/gw.log" && break; sleep 0.1; done
grep -q '^listening on ' "$work/gw.log" || { echo "the gateway did not start:" >&2; cat "$work/gw.log" >&2; exit 1; }
export TOLVO_URL=http://$(sed -n 's/^listening on //p' "$work/gw.log")
export TOLVO_API_KEY=$(sed -n 's/^key: //p' "$work/gw.log" | tail -n 1)

ours=("$tool" sync demo "$corpus" --dry-run --workers 1 --ledger "$work/ledger.db")
peer=(node "$work/node/peer.js" split-recursive "$corpus" "$work/list")
big_run=("$tool" sync demo "$big" --dry-run --workers 1 --max-size 512 --ledger "$work/big-ledger.db")
small_run=("$tool" sync demo "$small" --dry-run --workers 1 --ledger "$work/big-ledger.db")

# run NAME CMD...: output to NAME.out; appends "wall cpu peak_KiB" to NAME.runs. A
# dry run of a document past the gateway's limit exits with 1 by design.
run() {
  local name=$1; shift
  local t0=$EPOCHREALTIME t1 kib u s
  /usr/bin/time -f '%M %U %S' -o "$work/time.txt" "$@" >"$work/$name.out" 2>&1 || true
  t1=$EPOCHREALTIME
  read -r kib u s < <(tail -n 1 "$work/time.txt")
  awk -v a="$t0" -v b="$t1" -v u="$u" -v s="$s" -v k="$kib" 'BEGIN{printf "%.3f %.2f %d\n", b - a, u + s, k}' >>"$work/$name.runs"
}
median() { # column file
  awk -v c="$1" '{print $c}' "$2" | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'
}
spread() { # column file: (max - min) / median in %
  awk -v c="$1" '{print $c}' "$2" | sort -g |
    awk '{a[NR] = $1} END {m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.0f", m ? (a[NR] - a[1]) / m * 100 : 0}'
}

echo "# corpus: $files files, $mb MB (md/txt); big file: $big_bytes bytes; $(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$work"/*.runs
run ours "${ours[@]}"; run peer "${peer[@]}"  # warm-up; its output is checked
grep -q "^demo: $files files; would send $files .* 0 skipped, 0 failed" "$work/ours.out" ||
  echo "# WARNING: tolvo-kb did not cut every file (see $work/ours.out)"
echo "# ours said: $(grep '^demo: ' "$work/ours.out")"
echo "# peer said: $(tail -n 1 "$work/peer.out")"
rm -f "$work"/*.runs
for _ in $(seq "$runs"); do
  run ours "${ours[@]}"; run peer "${peer[@]}"
  run small "${small_run[@]}"; run big "${big_run[@]}"
done
grep -q "1 failed" "$work/big.out" || echo "# WARNING: the big file was not cut whole (see $work/big.out)"

printf 'what\twall_s\tcpu_s\tpeak_MiB\tMB_per_wall_s\tMB_per_cpu_s\tspread_wall_%%\tspread_cpu_%%\n'
for who in ours peer; do
  awk -v n="$who" -v w="$(median 1 "$work/$who.runs")" -v c="$(median 2 "$work/$who.runs")" \
      -v k="$(median 3 "$work/$who.runs")" -v m="$mb" -v sw="$(spread 1 "$work/$who.runs")" \
      -v sc="$(spread 2 "$work/$who.runs")" \
    'BEGIN{printf "%s\t%.3f\t%.2f\t%.1f\t%.1f\t%.1f\t%s\t%s\n", n, w, c, k / 1024, m / w, m / c, sw, sc}'
done
awk -v a="$(median 1 "$work/ours.runs")" -v b="$(median 1 "$work/peer.runs")" \
    -v c="$(median 2 "$work/ours.runs")" -v d="$(median 2 "$work/peer.runs")" \
    'BEGIN{printf "ratio ours/peer\twall %.2f\tcpu %.3f (goal <= 0.10)\n", a / b, c / d}'
# The same ratio round by round, so that a drift of the machine between
# rounds shows.
paste -d' ' "$work/ours.runs" "$work/peer.runs" | awk '{printf "%.3f ", $2 / $5} END {print ""}' |
  sed 's/^/# cpu ratio by round: /'
awk -v b="$(median 3 "$work/big.runs")" -v s="$(median 3 "$work/small.runs")" -v n="$big_bytes" \
    -v w="$(median 1 "$work/big.runs")" -v c="$(median 2 "$work/big.runs")" \
    'BEGIN{printf "big file\tpeak %.1f MiB, one small file %.1f MiB: %.2f x the file above it (goal <= 2); %.2f s wall, %.2f s cpu\n",
      b / 1024, s / 1024, (b - s) * 1024 / n, w, c}'
echo "# runs (wall cpu peak_KiB): ours $(paste -sd, "$work/ours.runs"); peer $(paste -sd, "$work/peer.runs"); big $(paste -sd, "$work/big.runs")"
echo "# load after: $(cut -d' ' -f1-3 /proc/loadavg)"
