#!/usr/bin/env bash
# The rows of many tiny files, each against its peer or limit, in one run:
#   1. an unchanged re-run against `find -printf` plus one manifest fetch with
#      curl (goal: at most twice their sum);
#   2. the re-run's peak memory per file above a one-file re-run (goal: at
#      most 400 bytes);
#   3. the first sync in files per second, beside the local gateway's own
#      CPU per file and the rate that alone allows on this machine's cores
#      (goal: 5,000 files/s, or that limit).
#
#   bench/scale_table.sh BUILD [N...]        (default N: 100000 200000)
#
# BUILD   a build folder holding src/cli/tolvo-kb and tools/gateway/tolvo-gateway
# WORK    scratch folder (default /tmp/tkb-scale-table). Trees of N files of a
#         few dozen bytes, 100 to a folder (the layout of the shared
#         scale.sh), are kept there for the next call: a million files take
#         minutes to make. KEEP=0 removes each tree after use.
# ROUNDS  re-run rounds, each re-run, find and curl in turn (default 3)
#
# Figures are whole processes: wall seconds and peaks from /usr/bin/time,
# CPU from the kernel's accounting (the gateway's from /proc). Medians of
# the rounds; the spread (max - min) / median of the re-runs is printed as
# the machine's noise, with the load average before and after each N.
set -euo pipefail
export LC_ALL=C

[[ $# -ge 1 ]] || { echo "usage: scale_table.sh BUILD [N...]" >&2; exit 2; }
build=$1; shift
sizes=("$@")
[[ $# -ge 1 ]] || sizes=(100000 200000)
work=${WORK:-/tmp/tkb-scale-table}
rounds=${ROUNDS:-3}
tool=$build/src/cli/tolvo-kb
gateway=$build/tools/gateway/tolvo-gateway
for p in "$tool" "$gateway"; do [[ -x $p ]] || { echo "scale_table.sh: no $p" >&2; exit 1; }; done
for p in /usr/bin/time curl python3 find; do
  command -v "$p" >/dev/null || { echo "scale_table.sh: $p is needed" >&2; exit 1; }
done
mkdir -p "$work"
export XDG_CONFIG_HOME=$work/config
unset TOLVO_PROJECT
tck=$(getconf CLK_TCK)

gw_pid=""
stop_gateway() {
  if [[ -n $gw_pid ]]; then kill "$gw_pid" 2>/dev/null || true; wait "$gw_pid" 2>/dev/null || true; gw_pid=""; fi
}
trap stop_gateway EXIT
trap 'exit 130' INT TERM

make_tree() { # root n: the bytes, names and times of the shared scale.sh
  python3 - "$1" "$2" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
words = "alpha bravo cedar delta ember fjord grove harbor island juniper kettle lantern".split()
for i in range(n):
    f = i // 100
    d = os.path.join(root, f"d{f // 100:03d}", f"d{f // 10 % 10}", f"d{f % 10}")
    if i % 100 == 0:
        os.makedirs(d, exist_ok=True)
    p = os.path.join(d, f"n{i:07d}.txt")
    with open(p, "w") as out:
        out.write(f"note {i}: {' '.join(words[(i * k + k) % len(words)] for k in (3, 5, 7, 11))}\n")
    os.utime(p, (1700000000 + i, 1700000000 + i))
PY
}

tree_for() { # n: a tree of n files, made once
  local t=$work/tree-$1
  if [[ ! -f $t.done ]]; then
    rm -rf "$t"
    echo "# making $1 files in $t; load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
    make_tree "$t" "$1"
    touch "$t.done"
  fi
  echo "$t"
}

# timed CMD...: sets wall (s), cpu (user+sys s) and peak (KiB); output to $work/out.log
timed() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@" >"$work/out.log" 2>&1 || {
    echo "scale_table.sh: this failed: $*" >&2; tail -n 5 "$work/out.log" >&2; exit 1; }
  read -r wall u s peak <"$work/time.txt"
  cpu=$(awk -v u="$u" -v s="$s" 'BEGIN{printf "%.2f", u + s}')
}
gateway_ticks() { awk '{print $14 + $15}' "/proc/$gw_pid/stat"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
spread() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.0f", m ? (a[NR] - a[1]) / m * 100 : 0}'; }

one_peak=""
run_n() {
  local n=$1 tree dir=$work/run-$1
  tree=$(tree_for "$n")
  rm -rf "$dir"; mkdir -p "$dir"
  local load_before; load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  local key
  key=$("$gateway" init --db "$dir/gw.db" --name bench)
  "$gateway" serve --listen 127.0.0.1:0 --db "$dir/gw.db" >"$dir/gw.log" 2>&1 &
  gw_pid=$!
  for _ in $(seq 100); do grep -q '^listening on ' "$dir/gw.log" && break; sleep 0.1; done
  grep -q '^listening on ' "$dir/gw.log" || { echo "scale_table.sh: the gateway did not start" >&2; cat "$dir/gw.log" >&2; exit 1; }
  export TOLVO_URL=http://$(sed -n 's/^listening on //p' "$dir/gw.log") TOLVO_API_KEY=$key
  local sync=("$tool" sync bench "$tree" --ledger "$dir/ledger.db")

  local g0 g1
  g0=$(gateway_ticks)
  timed "${sync[@]}"
  g1=$(gateway_ticks)
  grep -q "^bench: $n files; sent $n " "$work/out.log" || echo "# N=$n: first sync: $(grep '^bench:' "$work/out.log")" >&2
  local first_wall=$wall first_cpu=$cpu first_peak=$peak
  local gw_cpu; gw_cpu=$(awk -v a="$g0" -v b="$g1" -v t="$tck" 'BEGIN{printf "%.2f", (b - a) / t}')

  local re_w=() re_p=() find_w=() man_w=()
  for _ in $(seq "$rounds"); do
    timed "${sync[@]}"; re_w+=("$wall"); re_p+=("$peak")
    grep -q "^bench: $n files; sent 0 .* $n unchanged" "$work/out.log" ||
      echo "# N=$n: re-run not all unchanged: $(grep '^bench:' "$work/out.log")" >&2
    timed find "$tree" -type f -printf '%s %T@ %p\n'; find_w+=("$wall")
    timed curl -sSf -o /dev/null -H "Authorization: Bearer $key" -H 'Content-Type: application/json' \
      -H 'User-Agent: tolvo-kb' "$TOLVO_URL/v1/kb/collections/bench/manifest"; man_w+=("$wall")
  done
  stop_gateway
  local rw rp fw mw per=-
  rw=$(median "${re_w[@]}"); rp=$(median "${re_p[@]}"); fw=$(median "${find_w[@]}"); mw=$(median "${man_w[@]}")
  if [[ -z $one_peak ]]; then one_peak=$rp; else per=$(( (rp - one_peak) * 1024 / n )); fi
  awk -v n="$n" -v fw_="$first_wall" -v fc="$first_cpu" -v fp="$first_peak" -v gc="$gw_cpu" -v cores="$(nproc)" \
      -v rw="$rw" -v f="$fw" -v m="$mw" -v rp="$rp" -v per="$per" 'BEGIN {
    # One file is the base the peaks are measured from: figures per file
    # would be start-up costs.
    if (n == 1) {
      printf "%d\t%.1f\t-\t-\t-\t-\t%.1f\t%.2f\t%.2f\t%.2f\t-\t%.1f\t%s\n", n, fw_, fp / 1024, rw, f, m, rp / 1024, per
      exit
    }
    printf "%d\t%.1f\t%.0f\t%.0f\t%.0f\t%.0f\t%.1f\t%.2f\t%.2f\t%.2f\t%.2f\t%.1f\t%s\n", n, fw_, n / fw_,
      fc / n * 1e6, gc / n * 1e6, (gc > 0 ? cores / (gc / n) : 0), fp / 1024, rw, f, m, rw / (f + m), rp / 1024, per }'
  echo "# N=$n: re-runs ${re_w[*]} (spread $(spread "${re_w[@]}") %), find ${find_w[*]}, manifest ${man_w[*]};" \
    "load before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  [[ ${KEEP:-1} == 1 ]] || rm -rf "$tree" "$tree.done"
  rm -rf "$dir"
}

echo "# $(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg); $("$tool" --version 2>&1 | head -n 1)"
printf 'N\tfirst_s\tfirst_files_per_s\tfirst_cpu_us_per_file\tgateway_cpu_us_per_file\tgateway_limit_files_per_s'
printf '\tfirst_peak_MiB\trerun_s\tfind_s\tmanifest_s\tratio\trerun_peak_MiB\tpeak_B_per_file\n'
run_n 1
for n in "${sizes[@]}"; do run_n "$n"; done
echo "# load after: $(cut -d' ' -f1-3 /proc/loadavg)"
