#!/usr/bin/env bash
# The fault sweep, wider than the test suite's: the N-th fallible file call of a run failed for
# every N the run makes, with every errno of the sweep's list (EIO, ENOSPC, EDQUOT, EACCES,
# EROFS, EINTR, ENOLCK, and a read or write that takes no byte), once and from then on; the
# converter on 1, 2, 4 and 8 threads, and the inspector's --repair, --remove-duplicates and
# --netcdf. The suite's own run (ctest) takes one errno per N, the converter on 1 and 4
# threads. Exits non-zero when any plan breaks a guarantee; the failures name the plan.
#
#   fuzz/fault_sweep.sh [BUILD_DIR]     (default: build-test; built there when missing)
#   FAULT_SWEEP_SANITIZED=1             also in an ASan/UBSan build (build-asan)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

sweep() {
  local build=$1
  shift
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
  fi
  cmake --build "$build" -j"$jobs" --target fault_sweep_test Brisel_Converter \
    Brisel_Converter_faults Brisel_Inspect Brisel_Inspect_faults make_mfc >/dev/null
  echo "fault_sweep: $build"
  local started=$SECONDS
  BRISEL_FAULT_SWEEP=wide "$build/tests/cli/fault_sweep_test" --gtest_filter='FaultSweep.*' \
    --gtest_brief=1
  echo "fault_sweep: $build passed in $((SECONDS - started)) s"
}

sweep "${1:-$repo/build-test}"
if [ "${FAULT_SWEEP_SANITIZED:-0}" = 1 ]; then
  sweep "$repo/build-asan" -DBRISEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi
