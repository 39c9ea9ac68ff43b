#!/usr/bin/env bash
# Runs the converter's stop tests many times: stops by SIGINT over a flat directory of more days
# than the run keeps open, on 1, 8 and 15 threads, under a low descriptor limit, and around a
# lock that another process holds and lets go just before or just after the signal; then the
# runs under descriptor limits from 12 up. The faults these tests guard against (a file printed
# and never appended, a day committed after its wait was cut) showed in a few percent of
# trials, so one run of the test suite, which runs each row 3 times, can miss them.
#
#   bench/stops.sh [TRIALS] [BUILD_DIR]   (TRIALS each row, default 200; BUILD_DIR default
#                                          build-stops, configured and built here)
#   BRISEL_STOPS_CONVERTER=/path/to/Brisel_Converter bench/stops.sh 50
#                                         (the same rows against another converter, an older
#                                          build say, to see what they catch)
#
# Prints, for each row, how many trials went wrong and how many the signal stopped; exits 1
# when any went wrong.
set -euo pipefail
cd "$(dirname "$0")/.."
trials=${1:-200}
build=${2:-build-stops}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target parallel_test Brisel_Converter make_mfc >/dev/null

status=0
BRISEL_STOP_TRIALS=$trials "$build/tests/cli/parallel_test" --gtest_brief=1 \
  --gtest_filter='ParallelConversion.Stops*' >"$build/stops.log" 2>&1 || status=1
grep -E 'trials wrong' "$build/stops.log"
# Each limit from 12 up on 1, 8 and 15 threads once a repeat; a tenth as many as the trials.
repeats=$(((trials + 9) / 10))
"$build/tests/cli/parallel_test" --gtest_brief=1 --gtest_repeat="$repeats" \
  --gtest_filter='ParallelConversion.LowDescriptorLimitsGiveTheRunOfNoLimit' \
  >"$build/limits.log" 2>&1 || status=1
echo "descriptor limits from 12 up, $repeats repeats: $(grep -c '^\[  FAILED  \]' \
  "$build/limits.log" || true) failed"
[ "$status" = 0 ] || echo "details: $build/stops.log, $build/limits.log"
exit "$status"
