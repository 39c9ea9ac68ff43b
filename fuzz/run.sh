#!/usr/bin/env bash
# Builds the fuzz targets, replays every saved regression input, then fuzzes each target for a
# bounded time on a copy of its seed corpus. Exits non-zero on any crash, leak, sanitizer report,
# timeout or failed check; the inputs that caused it are kept under the work directory it prints.
#
#   fuzz/run.sh [BUILD_DIR]       (default: build-fuzz at the top of the repository)
#   FUZZ_SECONDS=N                seconds of fuzzing per target (default 60)
#   FUZZ_TARGETS="a b"            only these targets (default: all of them)
#   FUZZ_KEEP=1                   keep the work directory (corpora, logs) even when all pass
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
all_targets="fuzz_config fuzz_mfc_binary fuzz_mfc_std fuzz_classify fuzz_convert fuzz_std_number fuzz_inspect"
targets=${FUZZ_TARGETS:-$all_targets}

if ! command -v clang++ >/dev/null; then
  echo "fuzz/run.sh: clang++ not found (Debian: apt-get install clang libclang-rt-dev)" >&2
  exit 1
fi

if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -DBRISEL_FUZZ=ON >/dev/null
else
  CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -DBRISEL_FUZZ=ON -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $targets

work=$(mktemp -d "${TMPDIR:-/tmp}/brisel-fuzz-run.XXXXXX")
# The targets write every input to a file under TMPDIR; on a memory file system that runs several
# times faster. A crashed process cannot remove its scratch directory, so all of them go into one
# directory of this run, removed at the end.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/brisel-fuzz-scratch.XXXXXX)
else
  scratch=$work/tmp
  mkdir -p "$scratch"
fi
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
summary=()

# A log that names a sanitizer or a failed check is a failure even if the exit status is 0.
log_is_clean() {
  ! grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: ' "$1" &&
    ! grep -q 'fuzz check failed' "$1"
}

# Replays fuzz/regressions/<target>/*: inputs that once crashed a target and must not again.
replay() {
  local target=$1 binary=$2
  local dir=$repo/fuzz/regressions/$target
  [ -d "$dir" ] || return 0
  local inputs=()
  while IFS= read -r -d '' file; do
    inputs+=("$file")
  done < <(find "$dir" -type f ! -name '.*' -print0 | sort -z)
  [ ${#inputs[@]} -gt 0 ] || return 0
  local log=$work/$target.regressions.log
  echo "== $target: replaying ${#inputs[@]} regression input(s)"
  if "$binary" -timeout=10 -artifact_prefix="$work/artifacts/$target/" "${inputs[@]}" \
    >"$log" 2>&1 && log_is_clean "$log"; then
    summary+=("$target: ${#inputs[@]} regression input(s) pass")
  else
    tail -n 40 "$log"
    failed+=("$target (regressions, log $log)")
  fi
}

# Fuzzes one target on a copy of its seeds, with its dictionary of format keywords when there is
# one; new corpus entries go to the work directory only.
fuzz() {
  local target=$1 binary=$2
  local corpus=$work/corpus/$target log=$work/$target.log
  mkdir -p "$corpus"
  if [ -d "$repo/fuzz/corpus/$target" ]; then
    cp -R "$repo/fuzz/corpus/$target/." "$corpus/"
  fi
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$work/artifacts/$target/")
  if [ -f "$repo/fuzz/dict/$target.dict" ]; then
    options+=(-dict="$repo/fuzz/dict/$target.dict")
  fi
  echo "== $target: fuzzing for $seconds s"
  if "$binary" "${options[@]}" "$corpus" >"$log" 2>&1 && log_is_clean "$log"; then
    local runs cov
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -n 1)
    summary+=("$target: ${runs:-?} runs in $seconds s, $cov, no findings")
  else
    tail -n 60 "$log"
    failed+=("$target (log $log)")
  fi
}

for target in $targets; do
  mkdir -p "$work/artifacts/$target"
  replay "$target" "$build/fuzz/$target"
done
for target in $targets; do
  fuzz "$target" "$build/fuzz/$target"
done

echo "== fuzz summary"
for line in "${summary[@]}"; do
  echo "   $line"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FUZZ FAILED: ${failed[*]}"
  echo "crashing inputs and logs kept in $work"
  exit 1
fi
if [ "${FUZZ_KEEP:-0}" = 1 ]; then
  echo "work directory kept: $work"
else
  rm -rf "$work"
fi
echo "fuzzing passed"
