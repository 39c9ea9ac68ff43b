#!/usr/bin/env bash
# Measures every figure of docs/performance.md in one run, on generated trees
# (tools/make_mfc, 1,000 files a day), and prints them as that guide's tables:
#   - the converter against its floors: `cat` of every binary file into one file; reading every
#     STD file and parsing its values with from_chars (std_floor); reading every binary file
#     whole and appending it to one file per thread on as many threads as the converter uses,
#     nothing parsed or locked (byte_floor);
#   - the re-run with skip converted against the first run, one flat directory of all days
#     against one directory per day, the re-run over flat trees of 10 to 100 days;
#   - the speed-up with the thread count and the peak memory of each, the scaling with the
#     number of files and with the detector size;
#   - the binary run against moving the bytes on 2, 8 and all threads, with the processor time
#     of both, and where the 8-thread run's time goes beside the floor's (perf record where the
#     machine allows it, else strace's count of system calls); the micro-benchmarks;
#   - the nights of a station over a converted archive (bench/night.sh).
# Commands compared with each other run in turn, A B A B ... (bench/alternate.py), and every
# ratio is the median of the per-round ratios, with its quartiles: a machine whose speed drifts
# slows both sides alike. Times are medians in seconds, page cache warm. The load average is
# printed with every group; a figure measured under a load near the core count means little.
#
#   bench/run.sh [WORK_DIR]        (default /tmp/brisel-bench; needs about 5 GB of disk)
#   RUNS=10 SCALE_MAX=200000 PROFILE=1 bench/run.sh
#   RUNS=3 SCALE_MAX=20000 QUICK=1 bench/run.sh     a quick check that the script works
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=${1:-/tmp/brisel-bench}
runs=${RUNS:-10}
scale_max=${SCALE_MAX:-200000}
profile=${PROFILE:-1}
quick=${QUICK:-0}
alternate="python3 $root/bench/alternate.py"

build=$work/build
mkdir -p "$work"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
jobs=$(($(nproc) < 8 ? $(nproc) : 8))
cmake --build "$build" -j"$jobs" --target Brisel_Converter make_mfc std_floor byte_floor >/dev/null
cmake --build "$build" -j"$jobs" --target micro_bench >/dev/null 2>&1 || true
converter=$build/Brisel_Converter
make_mfc=$build/make_mfc
std_floor=$build/bench/std_floor
byte_floor=$build/bench/byte_floor
all=$(nproc)
out=$work/out
results=$work/results
mkdir -p "$results"
fresh="rm -rf $out && mkdir $out"

# tree NAME DAYS PER_DAY PIXELS [--std|--flat]: generated once, kept for later runs, with its
# list of files (NAME.list) and its configuration (NAME.cfg). --flat: the same files as without
# it, all in one directory.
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
  { cat "$work/$name.cfg"; echo 'skip converted=yes'; } > "$work/$name-skip.cfg"
}

# convert NAME THREADS [CFG]: the converter's command line for tree NAME (for alternate.py).
convert() { echo "BRISEL_THREADS=$2 $converter $work/${3:-$1}.cfg $work/$1 $out"; }
# converted NAME: tree NAME converted once into $work/converted-NAME, for the re-runs.
converted() {
  rm -rf "$work/converted-$1" && mkdir "$work/converted-$1"
  "$converter" "$work/$1.cfg" "$work/$1" "$work/converted-$1" > /dev/null 2>&1
}
rerun_prepare() { echo "rm -rf $out && cp -a $work/converted-$1 $out"; }

# group NAME ALTERNATE_ARGUMENTS...: one alternating measurement, its figures kept in
# $results/NAME.json; prints its load averages.
group() {
  local name=$1
  shift
  $alternate --runs "$runs" --json "$results/$name.json" "$@" > "$results/$name.txt"
  echo "  ($name: $(head -1 "$results/$name.txt"))" >&2
}
# fig GROUP median A | cpu A | ratio A B | iqr A B | speedup A B: a figure of a group. cpu: the
# median processor time; ratio: median of the per-round ratios A / B; iqr: their quartiles;
# speedup: median of B / A.
fig() {
  python3 - "$results/$1.json" "${@:2}" <<'EOF'
import json, statistics, sys
data = json.load(open(sys.argv[1]))["commands"]
kind, names = sys.argv[2], sys.argv[3:]
times = [data[n]["times"] for n in names]
if kind in ("median", "cpu"):
    values = data[names[0]]["cpu"] if kind == "cpu" else times[0]
    print(f"{statistics.median(values):.3f}")
    sys.exit()
ratios = [a / b for a, b in zip(*times)]
if kind == "speedup":
    print(f"{statistics.median(1 / r for r in ratios):.2f}")
elif kind == "ratio":
    print(f"{statistics.median(ratios):.2f}")
else:
    q = statistics.quantiles(ratios, n=4)
    print(f"{q[0]:.2f}–{q[2]:.2f}")
EOF
}
# peak NAME THREADS: peak resident memory of one conversion of tree NAME, in MB.
peak() {
  rm -rf "$out" && mkdir "$out"
  BRISEL_THREADS=$2 /usr/bin/time -f %M "$converter" "$work/$1.cfg" "$work/$1" "$out" 2>&1 \
    >/dev/null | tail -1 | awk '{ printf "%.1f MB", $1 / 1024 }'
}
per_file_us() { python3 -c 'import sys; print(f"{float(sys.argv[1]) / int(sys.argv[2]) * 1e6:.2f}")' "$1" "$2"; }

counts="1 2 4 8"
[ "$all" -gt 8 ] && counts="$counts $all"
floors="2 8"
[ "$all" -gt 8 ] && floors="$floors $all"
echo "machine: $all cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start;" \
  "$runs rounds per group, medians, page cache warm"
echo

tree bin20k 20 1000 2048
tree std20k 20 1000 2048 --std
tree bin20k-flat 20 1000 2048 --flat

# The binary run at every thread count beside its floors, in one group: `cat`, and the bytes
# moved on 2, 8 and all threads.
args=("cat=xargs -a $work/bin20k.list cat >$out/cat")
for threads in $floors; do
  args+=("floor$threads=$byte_floor $threads $out <$work/bin20k.list")
done
for threads in $counts; do
  args+=("bin$threads=$(convert bin20k "$threads")")
done
group binary --prepare "$fresh" "${args[@]}"
args=("floor=$std_floor <$work/std20k.list")
for threads in $counts; do
  args+=("std$threads=$(convert std20k "$threads")")
done
group std --prepare "$fresh" "${args[@]}"
converted bin20k
converted bin20k-flat
group rerun --prepare "$fresh" --prepare-for "rerun=$(rerun_prepare bin20k)" \
  --prepare-for "rerun-flat=$(rerun_prepare bin20k-flat)" \
  "first=$(convert bin20k "$all")" "rerun=$(convert bin20k "$all" bin20k-skip)" \
  "first-flat=$(convert bin20k-flat "$all")" "first-flat1=$(convert bin20k-flat 1)" \
  "first1=$(convert bin20k 1)" "rerun-flat=$(convert bin20k-flat "$all" bin20k-flat-skip)"

row() { echo "| $1 | $(fig "$2" median "$3") s | $(fig "$2" median "$4") s | $(fig "$2" ratio "$3" "$4") ($(fig "$2" iqr "$3" "$4")) | $5 |"; }
std_target="≤ 0.25"
[ "$all" -le 2 ] && std_target="≤ 0.8 (on 2 cores)"
echo "| 20,000 files, 2048 pixels, one directory per day | converter | floor | ratio (quartiles) | target |"
echo "|---|---|---|---|---|"
row "binary, 1 thread, against \`cat\` of every file into one file" binary bin1 cat "≤ 1.25"
row "binary, $all threads, against the same" binary "bin$all" cat "≤ 0.5"
row "STD, 1 thread, against reading every file and parsing its values with \`std::from_chars\`" std std1 floor "≤ 1.6"
row "STD, $all threads, against the same" std "std$all" floor "$std_target"
row "re-run with \`skip converted=yes\` over the converted tree, $all threads, against the first run" rerun rerun first "≤ 1.5"
echo
echo "| the same 20,000 files in one directory, the days mixed in its listing | flat | per day | ratio (quartiles) | target |"
echo "|---|---|---|---|---|"
row "binary, first run, $all threads" rerun first-flat first "≤ 1.2"
row "binary, first run, 1 thread" rerun first-flat1 first1 "≤ 1.2"
row "re-run with \`skip converted=yes\`, $all threads" rerun rerun-flat rerun "≤ 1.2"
echo

# The re-run over flat trees of more and more days (1,000 files a day, 256 pixels): the time
# of a file must not grow with the number of files.
days_list="10 30 100"
[ "$quick" = 1 ] && days_list="10 30"
args=()
for days in $days_list; do
  tree "flat$days" "$days" 1000 256 --flat
  converted "flat$days"
  args+=(--prepare-for "flat$days=$(rerun_prepare "flat$days")"
    "flat$days=$(convert "flat$days" "$all" "flat$days-skip")")
done
group rerun-days "${args[@]}"
header="| re-run with \`skip converted=yes\` over one directory of all days (1,000 files a day, 256 pixels, $all threads) |"
line="|---|" seconds="| seconds |" us="| µs per file |"
for days in $days_list; do
  header="$header $days days |" line="$line---|"
  s=$(fig rerun-days median "flat$days")
  seconds="$seconds $s |" us="$us $(per_file_us "$s" $((days * 1000))) |"
done
printf '%s\n' "$header" "$line" "$seconds" "$us"
for days in $days_list; do rm -rf "$work/converted-flat$days"; done
rm -rf "$work/converted-bin20k" "$work/converted-bin20k-flat"
echo

header="| threads (\`BRISEL_THREADS\`) |" line="|---|"
bs="| binary, seconds |" bu="| binary, speed-up |" bp="| binary, peak memory |"
ss="| STD, seconds |" su="| STD, speed-up |" sp="| STD, peak memory |"
for threads in $counts; do
  header="$header $threads |" line="$line---|"
  bs="$bs $(fig binary median "bin$threads") |" bu="$bu $(fig binary speedup "bin$threads" bin1) |"
  bp="$bp $(peak bin20k "$threads") |"
  ss="$ss $(fig std median "std$threads") |" su="$su $(fig std speedup "std$threads" std1) |"
  sp="$sp $(peak std20k "$threads") |"
done
printf '%s\n' "$header" "$line" "$bs" "$bu" "$bp" "$ss" "$su" "$sp"
echo

files_list="2000 20000 $scale_max"
[ "$scale_max" -le 20000 ] && files_list="2000 20000"
args=()
for files in $files_list; do
  tree "bin$((files / 1000))k" $((files / 1000)) 1000 2048
  args+=("files$files=$(convert "bin$((files / 1000))k" "$all")")
done
group files --prepare "$fresh" "${args[@]}"
header="| binary files (2048 pixels, $all threads) |" line="|---|" seconds="| seconds |"
us="| µs per file |" peaks="| peak memory |"
for files in $files_list; do
  s=$(fig files median "files$files")
  header="$header $files |" line="$line---|" seconds="$seconds $s |"
  us="$us $(per_file_us "$s" "$files") |" peaks="$peaks $(peak "bin$((files / 1000))k" "$all") |"
done
printf '%s\n' "$header" "$line" "$seconds" "$us" "$peaks"
echo

args=()
for pixels in 512 2048 8192; do
  tree "std2k-$pixels" 2 1000 "$pixels" --std
  args+=("pixels$pixels=$(convert "std2k-$pixels" "$all")")
done
group pixels --prepare "$fresh" "${args[@]}"
header="| STD files (2,000, $all threads) |" line="|---|" us="| µs per file |"
for pixels in 512 2048 8192; do
  header="$header $pixels pixels |" line="$line---|"
  us="$us $(per_file_us "$(fig pixels median "pixels$pixels")" 2000) |"
done
printf '%s\n' "$header" "$line" "$us"
echo

header="| binary, 20,000 files, against moving the bytes on as many threads |" line="|---|"
conv="| converter |" floor="| floor |" ratios="| ratio (quartiles) |"
cpu="| processor time, converter / floor |"
for threads in $floors; do
  header="$header $threads threads |" line="$line---|"
  conv="$conv $(fig binary median "bin$threads") s |"
  floor="$floor $(fig binary median "floor$threads") s |"
  ratios="$ratios $(fig binary ratio "bin$threads" "floor$threads") ($(fig binary iqr "bin$threads" "floor$threads")) |"
  cpu="$cpu $(fig binary cpu "bin$threads") / $(fig binary cpu "floor$threads") s |"
done
printf '%s\n' "$header" "$line" "$conv" "$floor" "$ratios" "$cpu"
echo

# Where the binary run's time goes on 8 threads (or all, when fewer), beside the bytes moved on
# as many: perf's samples of the CPU clock over three runs each (real counters are not needed),
# counted by the system call each lay in, and priced with the processor time measured above;
# strace's count of calls where perf cannot sample.
if [ "$profile" = 1 ]; then
  threads=$((all < 8 ? all : 8))
  echo "where the time of the binary run on $threads threads goes, and of the bytes moved:"
  if perf record -e cpu-clock -o "$results/perf-check.data" true >/dev/null 2>&1; then
    for i in 1 2 3; do
      eval "$fresh"
      BRISEL_THREADS=$threads perf record -e cpu-clock -F 10000 -g -o "$results/perf-$i.data" \
        "$converter" "$work/bin20k.cfg" "$work/bin20k" "$out" >/dev/null 2>>"$results/perf.log"
      eval "$fresh"
      perf record -e cpu-clock -F 10000 -g -o "$results/perf-floor-$i.data" \
        "$byte_floor" "$threads" "$out" < "$work/bin20k.list" >/dev/null 2>>"$results/perf.log"
    done
    for i in 1 2 3; do perf script -F ip,sym,dso -i "$results/perf-$i.data" 2>/dev/null; done |
      python3 "$root/bench/where_time_goes.py" --cpu "$(fig binary cpu "bin$threads")" \
        --files 20000 --top 14
    echo "  bytes moved:"
    for i in 1 2 3; do perf script -F ip,sym,dso -i "$results/perf-floor-$i.data" 2>/dev/null; done |
      python3 "$root/bench/where_time_goes.py" --program byte_floor \
        --cpu "$(fig binary cpu "floor$threads")" --files 20000 --top 8
  elif command -v strace >/dev/null; then
    echo "(perf cannot sample here; system calls counted by strace, whose times are its own)"
    eval "$fresh"
    BRISEL_THREADS=$threads strace -f -c -o "$results/strace.txt" "$converter" \
      "$work/bin20k.cfg" "$work/bin20k" "$out" >/dev/null 2>&1
    sed -n 1,16p "$results/strace.txt"
  else
    echo "(neither perf nor strace can be used here)"
  fi
  echo
fi
rm -rf "$out"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
if [ -x "$build/bench/micro_bench" ]; then
  echo
  echo "micro-benchmarks:"
  "$build/bench/micro_bench" --benchmark_min_time=0.5
fi

# The nights of a station over a converted archive: a script of its own (its trees are its own).
echo
RUNS=$runs SCALE_MAX=$scale_max bash "$root/bench/night.sh" "$work/night"
