#!/bin/sh
# Times discovery and digests against the system's own tools on the same data
# and prints the ratios: walk vs `find -printf` (goal: at most 1.5 times its
# time), hashFile vs `openssl dgst -sha256` on one large file and on many
# small ones (goal: at least 0.9 times its throughput).
#
#   bench/walk_hash.sh BUILD_DIR [DATA_DIR] [RUNS]
#
# BUILD_DIR: a build configured with -DTKB_BENCH=ON in which walk_bench has
# been built; this script builds nothing. DATA_DIR (default
# /tmp/tkb-walk-bench) receives, when missing, a tree of 100,000 small files
# made by make_corpus.py (path in TKB_MAKE_CORPUS) and a 512 MiB file of
# random bytes. RUNS (default 5) repetitions of each; medians are compared,
# and the spread (max - min) / median is printed as the noise.
#
# Both wall time and CPU time (user + system) are shown: on a shared machine
# wall time mostly measures the other load, CPU time what the program costs.
set -eu

build=${1:?usage: walk_hash.sh BUILD_DIR [DATA_DIR] [RUNS]}
data=${2:-/tmp/tkb-walk-bench}
runs=${3:-5}
corpus=${TKB_MAKE_CORPUS:-/work/shared/bench/make_corpus.py}
bin=$build/bench/walk_bench

[ -x "$bin" ] || { echo "no $bin: configure with -DTKB_BENCH=ON and build walk_bench" >&2; exit 1; }
mkdir -p "$data"
if [ ! -d "$data/tree" ]; then
  python3 "$corpus" "$data/tree" --files 100000 >/dev/null
fi
if [ ! -f "$data/big.bin" ]; then
  head -c $((512 * 1024 * 1024)) /dev/urandom >"$data/big.bin.tmp"
  mv "$data/big.bin.tmp" "$data/big.bin"
fi
find "$data/tree" -type f -print0 | sort -z >"$data/list"

# Warm the page cache so that every contender reads from memory.
xargs -0 -a "$data/list" cat >/dev/null
cat "$data/big.bin" >/dev/null

exec python3 - "$bin" "$data" "$runs" <<'EOF'
import json, os, resource, statistics, subprocess, sys, time

bin, data, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
tree, big, listing = f"{data}/tree", f"{data}/big.bin", f"{data}/list"

def spread(xs):
    m = statistics.median(xs)
    return (max(xs) - min(xs)) / m * 100 if m else 0.0

def peer(argv):
    walls, cpus = [], []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
        walls.append(time.perf_counter() - t)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return walls, cpus

out = subprocess.run([bin, f"--benchmark_repetitions={runs}", "--benchmark_min_time=0.01",
                      "--benchmark_format=json", tree, big],
                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True, text=True).stdout
ours = {}
for b in json.loads(out)["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[b["time_unit"]]
    name = b["run_name"].split("/real_time")[0]
    w, c = ours.setdefault(name, ([], []))
    w.append(b["real_time"] * scale)
    c.append(b["cpu_time"] * scale)

peers = {
    "find": peer(["find", tree, "-type", "f", "-printf", "%s %T@\n"]),
    "openssl big": peer(["openssl", "dgst", "-sha256", big]),
    "openssl small": peer(["xargs", "-0", "-a", listing, "openssl", "dgst", "-sha256"]),
}

rows = [
    ("walk (every file) vs find", "BM_Walk/all", "find", "time ratio", "<= 1.5"),
    ("walk (default filters) vs find", "BM_Walk/known", "find", "time ratio", "<= 1.5"),
    ("hashFile 512 MiB vs openssl", "BM_HashBig", "openssl big", "throughput ratio", ">= 0.9"),
    ("hashFile small files vs openssl", "BM_HashSmall", "openssl small", "throughput ratio", ">= 0.9"),
]
print(f"{runs} runs each; medians in seconds; noise = (max - min) / median")
for label, mine, other, kind, goal in rows:
    (ow, oc), (pw, pc) = ours[mine], peers[other]
    mw, mc, qw, qc = map(statistics.median, (ow, oc, pw, pc))
    if kind == "time ratio":
        rw, rc = mw / qw, mc / qc
    else:
        rw, rc = qw / mw, qc / mc
    print(f"{label}: {kind} wall {rw:.2f}, cpu {rc:.2f} (goal {goal})")
    print(f"  ours  wall {mw:.3f} (noise {spread(ow):.0f}%)  cpu {mc:.3f} (noise {spread(oc):.0f}%)")
    print(f"  peer  wall {qw:.3f} (noise {spread(pw):.0f}%)  cpu {qc:.3f} (noise {spread(pc):.0f}%)")
EOF
