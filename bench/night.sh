#!/usr/bin/env bash
# Measures a station's nights over a converted archive, in one run, and prints them as the
# tables of docs/performance.md:
#   - a night with nothing new (skip converted, the record of converted inputs in place) on
#     every core and on one, page cache warm and dropped, beside `find -printf '%s %T@ %i\n'`
#     of the same tree: one status query a file, the floor of any walk that looks at every file;
#   - what such a night reads of the input files, the daily files and its record (strace of
#     every read), and how many lines its standard error holds;
#   - a night with one new day of 1,000 files, against that floor plus the first run of that day
#     alone (the same configuration, into an empty output tree);
#   - the peak memory of a night with nothing new and of the night that makes the record, over
#     100,000 files and, where SCALE_MAX allows, 1,000,000 (with 256 pixels, to spare the disk).
# Commands compared with each other run in turn (bench/alternate.py); figures are medians in
# seconds, each group with the load averages at its start and end. Dropping the page cache
# needs root (/proc/sys/vm/drop_caches); otherwise the cold figures are left out, saying so.
#
#   bench/night.sh [WORK_DIR]      (default /tmp/brisel-night; 100,000 files: about 2 GB of
#                                   disk, 1,000,000 more: about 7 GB)
#   RUNS=10 SCALE_MAX=1000000 bench/night.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=${1:-/tmp/brisel-night}
runs=${RUNS:-10}
scale_max=${SCALE_MAX:-200000}
alternate="python3 $root/bench/alternate.py"

build=$work/build
mkdir -p "$work"
jobs=$(($(nproc) < 8 ? $(nproc) : 8))
{ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
  cmake --build "$build" -j"$jobs" --target Brisel_Converter make_mfc; } >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
converter=$build/Brisel_Converter
make_mfc=$build/make_mfc
all=$(nproc)
results=$work/results
mkdir -p "$results"

drop="sync && echo 3 > /proc/sys/vm/drop_caches"
cold=1
if ! sh -c "$drop" 2>/dev/null; then
  cold=0
  echo "bench: the page cache cannot be dropped here (/proc/sys/vm/drop_caches needs root):" \
    "cold figures left out" >&2
fi

# archive NAME DAYS PIXELS: DAYS days of 1,000 files from 2017-01-01, converted by a night
# (then a second, which reads again the files written within 2 s of the first), and one more
# day, NAME-day, not converted; generated once and kept. NAME.cfg is the night's configuration.
archive() {
  local name=$1 days=$2 pixels=$3
  printf 'detector size=%s\ndark=dark\noffset=offset\noutput prefix=obs\noutput extension=spe\n%s\n' \
    "$pixels" 'longitude=10.5
skip converted=yes' >"$work/$name.cfg"
  if [ -f "$work/$name.done" ]; then
    return
  fi
  rm -rf "${work:?}/$name" "${work:?}/$name-out" "${work:?}/$name-day"
  "$make_mfc" "$work/$name" --days "$days" --per-day 1000 --pixels "$pixels" --start 2017-01-01
  local next
  next=$(date -u -d "2017-01-01 + $days days" +%F)
  "$make_mfc" "$work/$name-day" --days 1 --per-day 1000 --pixels "$pixels" --start "$next" \
    --first-index $((days * 1000))
  mkdir "$work/$name-out"
  for night in 1 2; do
    "$converter" "$work/$name.cfg" "$work/$name" "$work/$name-out" >/dev/null 2>&1
  done
  touch "$work/$name.done"
}

# group NAME ALTERNATE_ARGUMENTS...: one alternating measurement into $results/NAME.json.
group() {
  local name=$1
  shift
  $alternate --runs "$runs" --json "$results/$name.json" "$@" >"$results/$name.txt"
  echo "  ($name: $(head -1 "$results/$name.txt"))" >&2
}
# fig GROUP median A | ratio A B: the median of A, or the median of the per-round ratios A / B.
fig() {
  python3 - "$results/$1.json" "${@:2}" <<'EOF'
import json, statistics, sys
data = json.load(open(sys.argv[1]))["commands"]
kind, names = sys.argv[2], sys.argv[3:]
times = [data[n]["times"] for n in names]
if kind == "median":
    print(f"{statistics.median(times[0]):.3f}")
else:
    print(f"{statistics.median(a / b for a, b in zip(*times)):.2f}")
EOF
}
night() { echo "BRISEL_THREADS=$2 $converter $work/$1.cfg $work/$1 $work/$1-out"; }
floor() { echo "find $work/$1 -printf \"%s %T@ %i\\n\""; }

# reads NAME: what one night over NAME reads, by kind of file, from strace's record of every
# read; and the lines of its standard error.
reads() {
  local name=$1
  strace -f -qq -y -e trace=read,pread64,readv,preadv,preadv2 -o "$results/$name.strace" \
    "$converter" "$work/$name.cfg" "$work/$name" "$work/$name-out" >/dev/null \
    2>"$results/$name.stderr"
  python3 - "$results/$name.strace" "$(realpath "$work/$name")" "$(realpath "$work/$name-out")" \
    "$(wc -l <"$results/$name.stderr")" <<'EOF'
import re, sys
trace, tree, out, lines = sys.argv[1:]
kinds = {"input files": 0, "daily files": 0, "record": 0, "other": 0}
call = re.compile(r"^\d+\s+\w+\(\d+<([^>]*)>.*\)\s+=\s+(\d+)")
for line in open(trace):
    match = call.match(line)
    if not match:
        continue
    path, count = match.group(1), int(match.group(2))
    if path.startswith(tree + "/"):
        kinds["input files"] += count
    elif path.startswith(out + "/.brisel/"):
        kinds["record"] += count
    elif path.startswith(out + "/"):
        kinds["daily files"] += count
    else:
        kinds["other"] += count
print(", ".join(f"{kind} {count:,} bytes" for kind, count in kinds.items()) +
      f"; standard error {lines} line(s)")
EOF
}
peak() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.1f MB", $1 / 1024 }'
}

echo "machine: $all cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start;" \
  "$runs rounds per group, medians"
archive night100k 100 2048
tree=night100k

# A night with nothing new against the floor, warm and cold.
args=("find=$(floor $tree)" "night=$(night $tree "$all")" "night1=$(night $tree 1)")
group nothing-warm --warmup 1 "${args[@]}"
if [ "$cold" = 1 ]; then
  group nothing-cold --prepare "$drop" "${args[@]}"
fi
echo
echo "| a night with nothing new, 100,000 files (100 days, 2048 pixels) | night | \`find\` | ratio | target |"
echo "|---|---|---|---|---|"
for case in warm cold; do
  [ "$case" = warm ] || [ "$cold" = 1 ] || continue
  label="page cache warm"
  [ "$case" = cold ] && label="page cache dropped"
  echo "| $all threads, $label | $(fig "nothing-$case" median night) s | $(fig "nothing-$case" median find) s | $(fig "nothing-$case" ratio night find) | ≤ 1.2 |"
  echo "| 1 thread, $label | $(fig "nothing-$case" median night1) s | $(fig "nothing-$case" median find) s | $(fig "nothing-$case" ratio night1 find) | ≤ 1.2 |"
done
echo
echo "What a night with nothing new reads: $(reads $tree)"
echo "Peak memory of a night with nothing new over 100,000 files: $(peak "$converter" "$work/$tree.cfg" "$work/$tree" "$work/$tree-out")"

# A night with one new day: the day's directory put into the archive, converted, and taken out
# again (its daily file removed, the record as it was) before every run.
day=$(ls "$work/$tree-day")
daily=$work/$tree-out/$(date -u -d "$day" +%Y)/obs_$day.spe
record=$(ls "$work/$tree-out/.brisel/"converted-*)
cp "$record" "$work/record.saved"
mv "$work/$tree-day/$day" "$work/$tree/$day"
alone=$work/alone
mkdir -p "$alone/in"
cp -a "$work/$tree/$day" "$alone/in/$day"
reset="rm -f $daily && cp $work/record.saved $record"
fresh="rm -rf $alone/out && mkdir $alone/out"
for case in warm cold; do
  [ "$case" = warm ] || [ "$cold" = 1 ] || continue
  prepare=""
  [ "$case" = cold ] && prepare=" && $drop"
  group "new-$case" --prepare-for "night=$reset$prepare" --prepare-for "alone=$fresh$prepare" \
    --prepare-for "find=true$prepare" \
    "find=$(floor $tree)" "night=$(night $tree "$all")" \
    "alone=BRISEL_THREADS=$all $converter $work/$tree.cfg $alone/in $alone/out"
done
sh -c "$reset"
mv "$work/$tree/$day" "$work/$tree-day/$day"
echo
echo "| a night with one new day of 1,000 files, $all threads | night | \`find\` | the day alone | (night − find) / alone | target |"
echo "|---|---|---|---|---|---|"
for case in warm cold; do
  [ -f "$results/new-$case.json" ] || continue
  label="page cache warm"
  [ "$case" = cold ] && label="page cache dropped"
  n=$(fig "new-$case" median night) f=$(fig "new-$case" median find) a=$(fig "new-$case" median alone)
  echo "| $label | $n s | $f s | $a s | $(python3 -c "print(f'{($n - $f) / $a:.2f}')") | ≤ 1.2 |"
done

if [ "$scale_max" -ge 1000000 ]; then
  archive night1m 1000 256
  args=("find=$(floor night1m)" "night=$(night night1m "$all")" "night1=$(night night1m 1)")
  group million-warm --warmup 1 "${args[@]}"
  echo
  echo "| a night with nothing new, 1,000,000 files (1,000 days, 256 pixels), page cache warm | night | \`find\` | ratio | target |"
  echo "|---|---|---|---|---|"
  echo "| $all threads | $(fig million-warm median night) s | $(fig million-warm median find) s | $(fig million-warm ratio night find) | ≤ 1.2 |"
  echo "| 1 thread | $(fig million-warm median night1) s | $(fig million-warm median find) s | $(fig million-warm ratio night1 find) | ≤ 1.2 |"
  echo
  echo "What it reads: $(reads night1m)"
  echo "Peak memory over 1,000,000 files: a night with nothing new $(peak "$converter" \
    "$work/night1m.cfg" "$work/night1m" "$work/night1m-out"); the night that makes the record" \
    "$(rm -rf "$work/first1m" && mkdir "$work/first1m" && cp -a "$work/night1m-out/." "$work/first1m/" &&
      rm -rf "$work/first1m/.brisel" && peak "$converter" "$work/night1m.cfg" "$work/night1m" "$work/first1m")"
  rm -rf "$work/first1m"
fi
echo
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
