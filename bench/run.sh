#!/usr/bin/env bash
# Times the converter against its floors on generated trees, in one run:
#   binary: cat of every input file into one output file;
#   STD:    std_floor, which reads every STD file and parses its spectrum lines with from_chars.
# Prints each median and each ratio, on one thread (BRISEL_THREADS=1) and on every processor the
# process may use, the same files in one flat directory (the days mixed in its listing) against
# one directory per day, first runs and re-runs with skip converted, a speed-up table for 1, 2,
# 4, 8 and all threads with the peak memory of each, and the scaling with the number of files,
# the detector size and, for re-runs over flat trees, the number of days. Medians over several
# runs (hyperfine), page cache warmed for both sides.
#
#   bench/run.sh [WORK_DIR]        (default /tmp/brisel-bench; needs a few GB of disk)
#   RUNS=5 SCALE_MAX=200000 bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=${1:-/tmp/brisel-bench}
runs=${RUNS:-5}
scale_max=${SCALE_MAX:-200000}

if ! command -v hyperfine >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update >/dev/null && apt-get install -y hyperfine >/dev/null
  else
    echo "bench: hyperfine is needed (Debian package hyperfine)" >&2
    exit 1
  fi
fi

build=$work/build
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target Brisel_Converter make_mfc std_floor >/dev/null
cmake --build "$build" -j"$(nproc)" --target micro_bench >/dev/null 2>&1 || true
converter=$build/Brisel_Converter
make_mfc=$build/make_mfc
std_floor=$build/bench/std_floor

mkdir -p "$work"
# tree NAME DAYS PER_DAY PIXELS [--std|--flat]: generated once, kept for later runs. --flat: the
# same files as without it, all in one directory.
tree() {
  local name=$1 days=$2 per_day=$3 pixels=$4 flavour=${5:-}
  if [ ! -f "$work/$name.done" ]; then
    rm -rf "${work:?}/$name"
    if [ "$flavour" = --flat ]; then
      "$make_mfc" "$work/$name.days" --days "$days" --per-day "$per_day" --pixels "$pixels" \
        --start 2017-01-01
      mkdir "$work/$name"
      find "$work/$name.days" -type f -exec mv -t "$work/$name" {} +
      rm -rf "${work:?}/$name.days"
    else
      "$make_mfc" "$work/$name" --days "$days" --per-day "$per_day" --pixels "$pixels" \
        --start 2017-01-01 $flavour
    fi
    find "$work/$name" -type f | sort > "$work/$name.list"
    touch "$work/$name.done"
  fi
  local format=bin
  [ "$flavour" = --std ] && format=std
  printf 'detector size=%s\nMFC format (bin/std)=%s\ndark=dark\noffset=offset\n%s\n' \
    "$pixels" "$format" 'output prefix=obs
output extension=spe
longitude=10.5' > "$work/$name.cfg"
}

results=$work/results
mkdir -p "$results"
# measure NAME COMMAND: median seconds over $runs runs, after a warm-up that fills the cache.
measure() {
  local name=$1 command=$2
  hyperfine --style none --warmup 1 --runs "$runs" \
    --prepare "rm -rf $work/out && mkdir $work/out" \
    --export-json "$results/$name.json" "$command" >/dev/null 2>>"$results/hyperfine.log"
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' \
    "$results/$name.json"
}
# convert NAME [THREADS]: the command converting tree NAME (default: as many threads as the
# converter chooses by itself).
convert() {
  local threads=${2:+BRISEL_THREADS=$2 }
  echo "$threads$converter $work/$1.cfg $work/$1 $work/out > /dev/null 2>&1"
}
# peak_kb NAME [THREADS]: peak resident memory of one conversion of tree NAME.
peak_kb() {
  rm -rf "$work/out" && mkdir "$work/out"
  env ${2:+BRISEL_THREADS=$2} /usr/bin/time -f %M "$converter" "$work/$1.cfg" "$work/$1" \
    "$work/out" 2>&1 >/dev/null | tail -1
}
ratio() { python3 -c 'import sys; print(f"{float(sys.argv[1]) / float(sys.argv[2]):.2f}")' "$1" "$2"; }

echo "machine: $(nproc) cores; $runs runs per figure, medians in seconds"
echo
tree bin20k 20 1000 2048
tree std20k 20 1000 2048 --std
all=$(nproc)
bin1=$(measure bin20k-1 "$(convert bin20k 1)")
bin=$(measure bin20k-all "$(convert bin20k "$all")")
cat_floor=$(measure cat20k "xargs -a $work/bin20k.list cat > $work/out/cat")
std1=$(measure std20k-1 "$(convert std20k 1)")
std=$(measure std20k-all "$(convert std20k "$all")")
parse_floor=$(measure floor20k "$std_floor < $work/std20k.list > /dev/null")
row() { printf '%-38s %8.3f %8.3f %7s %s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "$4"; }
printf '%-38s %8s %8s %7s %s\n' "20,000 files, 2048 pixels" converter floor ratio target
row "binary, 1 thread vs cat" "$bin1" "$cat_floor" "<= 1.25"
row "binary, $all threads vs cat" "$bin" "$cat_floor" "<= 0.5"
row "STD, 1 thread vs from_chars parse" "$std1" "$parse_floor" "<= 1.6"
std_target="<= 0.25 (on 15 cores)"
[ "$all" -le 2 ] && std_target="<= 0.8 (on 2 cores)"
row "STD, $all threads vs from_chars parse" "$std" "$parse_floor" "$std_target"
# rerun NAME [THREADS]: median seconds of a resumed run, "skip converted=yes" over the tree
# NAME converted already (every entry found counted, nothing appended).
rerun() {
  local name=$1 threads=${2:+BRISEL_THREADS=$2 }
  { cat "$work/$name.cfg"; echo 'skip converted=yes'; } > "$work/$name-skip.cfg"
  rm -rf "$work/converted" && mkdir "$work/converted"
  "$converter" "$work/$name.cfg" "$work/$name" "$work/converted" > /dev/null 2>&1
  hyperfine --style none --warmup 1 --runs "$runs" \
    --prepare "rm -rf $work/out && cp -a $work/converted $work/out" \
    --export-json "$results/rerun-$name.json" \
    "$threads$converter $work/$name-skip.cfg $work/$name $work/out > /dev/null 2>&1" \
    >/dev/null 2>>"$results/hyperfine.log"
  rm -rf "$work/converted"
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' \
    "$results/rerun-$name.json"
}
rerun_days=$(rerun bin20k)
row "re-run with skip converted, $all threads" "$rerun_days" "$bin" "<= 1.5 (vs first run)"
echo

# The same 20,000 files in one directory, where the listing mixes the days: against one
# directory per day, first run and re-run.
tree bin20k-flat 20 1000 2048 --flat
flat=$(measure bin20k-flat-all "$(convert bin20k-flat "$all")")
flat1=$(measure bin20k-flat-1 "$(convert bin20k-flat 1)")
rerun_flat=$(rerun bin20k-flat)
printf '%-38s %8s %8s %7s %s\n' "20,000 files, all days in one directory" flat per-day ratio target
row "binary, first run, $all threads" "$flat" "$bin" "<= 1.2"
row "binary, first run, 1 thread" "$flat1" "$bin1" "<= 1.2"
row "re-run with skip converted, $all threads" "$rerun_flat" "$rerun_days" "<= 1.2"
echo
# The re-run over flat trees of more and more days (1,000 files a day, 256 pixels): the time
# of a file must not grow with the number of files.
echo "re-run with skip converted over one directory of all days (1,000 files a day, 256 pixels, $all threads):"
printf '  %-10s %9s %12s\n' days seconds "us per file"
for days in 10 30 100; do
  name=flat$days
  tree "$name" "$days" 1000 256 --flat
  seconds=$(rerun "$name")
  printf '  %-10s %9.3f %12.2f\n' "$days" "$seconds" \
    "$(python3 -c 'import sys; print(float(sys.argv[1]) / (int(sys.argv[2]) * 1000) * 1e6)' "$seconds" "$days")"
done
echo

echo "speed-up with the number of threads (BRISEL_THREADS; 20,000 files, 2048 pixels):"
printf '  %-8s %9s %8s %9s   %9s %8s %9s\n' threads "binary s" speed-up "peak KB" "STD s" \
  speed-up "peak KB"
counts="1 2 4 8"
[ "$all" -gt 8 ] && counts="$counts $all"
for threads in $counts; do
  if [ "$threads" = 1 ]; then
    b=$bin1 s=$std1
  elif [ "$threads" = "$all" ]; then
    b=$bin s=$std
  else
    b=$(measure "bin20k-$threads" "$(convert bin20k "$threads")")
    s=$(measure "std20k-$threads" "$(convert std20k "$threads")")
  fi
  printf '  %-8s %9.3f %8s %9s   %9.3f %8s %9s\n' "$threads" "$b" "$(ratio "$bin1" "$b")" \
    "$(peak_kb bin20k "$threads")" "$s" "$(ratio "$std1" "$s")" "$(peak_kb std20k "$threads")"
done
echo

echo "scaling with the number of files (binary, 2048 pixels, $all threads):"
printf '  %-10s %9s %12s %9s\n' files seconds "us per file" "peak KB"
for files in 2000 20000 "$scale_max"; do
  name=bin$((files / 1000))k
  tree "$name" $((files / 1000)) 1000 2048
  seconds=$(measure "scale-$name" "$(convert "$name")")
  printf '  %-10s %9.3f %12.2f %9s\n' "$files" "$seconds" \
    "$(python3 -c 'import sys; print(float(sys.argv[1]) / int(sys.argv[2]) * 1e6)' "$seconds" "$files")" \
    "$(peak_kb "$name")"
done
echo "scaling with the detector size (STD, 2,000 files, $all threads):"
printf '  %-10s %9s %12s\n' pixels seconds "us per file"
for pixels in 512 2048 8192; do
  name=std2k-$pixels
  tree "$name" 2 1000 "$pixels" --std
  seconds=$(measure "scale-$name" "$(convert "$name")")
  printf '  %-10s %9.3f %12.2f\n' "$pixels" "$seconds" \
    "$(python3 -c 'import sys; print(float(sys.argv[1]) / 2000 * 1e6)' "$seconds")"
done
rm -rf "$work/out"
if [ -x "$build/bench/micro_bench" ]; then
  echo
  echo "micro-benchmarks:"
  "$build/bench/micro_bench" --benchmark_min_time=0.5
fi
