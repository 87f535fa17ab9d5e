#!/usr/bin/env bash
# Kills the tool with SIGKILL at a random point of a sync, LOOPS times in a
# row (50 by default), with files changing between runs; after every kill a
# normal run must converge: every document in the collection once with the
# digest of its file now, and the ledger saying the same. It is the end-to-
# end test FaultTest.KilledAtRandomPointsConverges (CI runs it 3 times) run
# at length. TKB_KILL_SEED=N repeats the kill points of an earlier run, whose
# seed is printed first.
# Usage: bench/kill_loop.sh [BUILD_DIR] [LOOPS]
# Needs tolvo-kb, tolvo-gateway and e2e_test built in BUILD_DIR.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
loops=${2:-50}
start=$(date +%s)
TKB_KILL_LOOPS=$loops "$build/tests/e2e/e2e_test" --gtest_filter=FaultTest.KilledAtRandomPointsConverges \
  | grep -E '^(TKB_KILL_SEED|loop |[0-9]+ of |\[  (PASSED|FAILED) )|Failure|collection|ledger|file is now'
echo "kill loop: $loops runs in $(($(date +%s) - start)) s"
