#!/usr/bin/env bash
# Cross build for 64-bit Windows with mingw-w64: the library and every executable built on
# Windows must compile without a warning. Under wine the cross-built converter then converts
# the examples, and every daily file it makes must equal, byte for byte, the one the Linux
# build makes from the same input; the platform layer's own check runs there too. Exits
# non-zero on any failure, a wine that cannot be installed or run included; only where the
# distribution has no wine package for this machine is the run under wine skipped, saying so.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
# wineserver outlives the last program by a few seconds and writes to its prefix meanwhile: it
# is waited for before the prefix goes.
clean_up() {
  if [ -d "$work/wine" ] && command -v wineserver >/dev/null; then
    WINEPREFIX="$work/wine" wineserver -w 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap clean_up EXIT
jobs=$(nproc 2>/dev/null || echo 2)

fail() {
  echo "cross-windows: $*" >&2
  exit 1
}

# --- Tools ------------------------------------------------------------------------------------
# mingw-w64 and wine come from the project's one package list (the wine package gives the
# wine command). A package list without wine for this machine is the one reason to go on
# without it.
installed=1
bash "$root/tools/install-deps.sh" --cross >"$work/apt.log" 2>&1 || installed=0
command -v x86_64-w64-mingw32-g++ >/dev/null ||
  { cat "$work/apt.log" >&2; fail "cannot install mingw-w64"; }
wine=""
if command -v wine >/dev/null; then
  wine=$(command -v wine)
elif [ -n "$(apt-cache policy wine 2>/dev/null | sed -n 's/^ *Candidate: //p' | grep -v '(none)')" ]; then
  cat "$work/apt.log" >&2
  fail "the wine package exists for $(dpkg --print-architecture) here but gives no wine command" \
    "(install-deps.sh --cross $([ "$installed" = 1 ] && echo succeeded || echo failed))"
else
  echo "cross-windows: SKIPPING the runs under wine: this distribution has no wine package" \
    "for $(dpkg --print-architecture 2>/dev/null || uname -m); only the cross build is checked"
fi

# --- Builds ------------------------------------------------------------------------------------
windows="$work/build-windows"
linux="$work/build-linux"
cmake -S "$root" -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DBUILD_TESTING=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  >"$work/windows-configure.log" 2>&1 || { cat "$work/windows-configure.log" >&2; fail "configure (Windows) failed"; }
cmake --build "$windows" -j "$jobs" >"$work/windows-build.log" 2>&1 ||
  { cat "$work/windows-build.log" >&2; fail "cross build failed"; }
if grep -i 'warning' "$work/windows-build.log" >&2; then
  fail "the cross build printed warnings"
fi
for program in Brisel_Converter Brisel_Inspect zen_example windows_platform_check; do
  [ -f "$windows/$program.exe" ] || fail "$program.exe was not built"
done
echo "cross-windows: built $(cd "$windows" && ls -- *.exe | tr "\n" " ")without a warning"

cmake -S "$root" -B "$linux" -DBUILD_TESTING=OFF >"$work/linux-configure.log" 2>&1 ||
  { cat "$work/linux-configure.log" >&2; fail "configure (Linux) failed"; }
cmake --build "$linux" -j "$jobs" --target Brisel_Converter Brisel_Inspect zen_example \
  >"$work/linux-build.log" 2>&1 || { cat "$work/linux-build.log" >&2; fail "Linux build failed"; }

# --- Runs under wine ---------------------------------------------------------------------------
if [ -z "$wine" ]; then
  exit 0
fi
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if ! "$wine" "$windows/zen_example.exe" >"$work/zen-windows.txt" 2>"$work/wine.log"; then
  cat "$work/wine.log" >&2
  fail "wine is installed but does not run the cross-built programs"
fi
"$linux/zen_example" >"$work/zen-linux.txt"
tr -d '\r' <"$work/zen-windows.txt" | cmp -s - "$work/zen-linux.txt" ||
  fail "zen_example prints $(cat "$work/zen-windows.txt") on Windows, $(cat "$work/zen-linux.txt") on Linux"

windows_converter() { "$wine" "$windows/Brisel_Converter.exe" "$@" 2>>"$work/wine.log"; }
linux_converter() { "$linux/Brisel_Converter" "$@"; }

# Sorted digests of the entries of the daily file $1 (the 8-byte header, then entries of a
# 1264-byte record and 4 bytes per pixel).
entry_digests() {
  local pixels
  pixels=$(od -An -t d4 -j 4 -N 4 "$1" | tr -d ' ')
  tail -c +9 "$1" | split -b $((1264 + 4 * pixels)) --filter=sha256sum - | sort
}

cd "$root"
compared=0
for example in binary std; do
  config="examples/$example.cfg"

  # One input file at a time, in one order for both, each run appending to the daily files of
  # the runs before it: the daily files must be equal byte for byte.
  mkdir -p "$work/files/windows/$example" "$work/files/linux/$example"
  while IFS= read -r input; do
    set +e
    windows_converter "$config" "$input" "$work/files/windows/$example" >"$work/out-windows.txt"
    windows_status=$?
    linux_converter "$config" "$input" "$work/files/linux/$example" >"$work/out-linux.txt"
    linux_status=$?
    set -e
    [ "$windows_status" = "$linux_status" ] ||
      fail "$input: exit status $windows_status on Windows, $linux_status on Linux"
    tr -d '\r' <"$work/out-windows.txt" | cmp -s - "$work/out-linux.txt" ||
      fail "$input: the converter prints differently on Windows: $(cat "$work/out-windows.txt")"
  done < <(find "examples/$example" -type f ! -name '.*' | LC_ALL=C sort)
  diff -r "$work/files/windows/$example" "$work/files/linux/$example" >&2 ||
    fail "examples/$example: daily files differ between Windows and Linux (one file at a time)"
  compared=$((compared + $(find "$work/files/linux/$example" -type f | wc -l)))

  # The whole tree in one run: the walk visits entries in the order the system lists them,
  # which differs between the two, and so does the order of entries in a daily file. Each
  # daily file must hold the same header and the same entries, and the run the same lines.
  windows_tree="$work/tree/windows/$example"
  linux_tree="$work/tree/linux/$example"
  mkdir -p "$windows_tree" "$linux_tree"
  set +e
  windows_converter "$config" "examples/$example" "$windows_tree" >"$work/out-windows.txt"
  windows_status=$?
  linux_converter "$config" "examples/$example" "$linux_tree" >"$work/out-linux.txt"
  linux_status=$?
  set -e
  [ "$windows_status" = "$linux_status" ] ||
    fail "examples/$example: exit status $windows_status on Windows, $linux_status on Linux"
  cmp -s <(tr -d '\r' <"$work/out-windows.txt" | LC_ALL=C sort) \
    <(LC_ALL=C sort "$work/out-linux.txt") ||
    fail "examples/$example: the walk prints other lines on Windows: $(cat "$work/out-windows.txt")"
  cmp -s <(cd "$windows_tree" && find . -type f | LC_ALL=C sort) \
    <(cd "$linux_tree" && find . -type f | LC_ALL=C sort) ||
    fail "examples/$example: the walk made other daily files on Windows"
  while IFS= read -r daily; do
    cmp -s -n 8 "$windows_tree/$daily" "$linux_tree/$daily" &&
      [ "$(stat -c %s "$windows_tree/$daily")" = "$(stat -c %s "$linux_tree/$daily")" ] &&
      cmp -s <(entry_digests "$windows_tree/$daily") <(entry_digests "$linux_tree/$daily") ||
      fail "examples/$example: $daily holds other entries on Windows (whole tree)"
  done < <(cd "$linux_tree" && find . -type f | LC_ALL=C sort)
done
[ "$compared" -gt 0 ] || fail "no daily file was made"

# "ignore names" patterns ignore letter case on Windows and keep it elsewhere: "*.bin" passes
# over the binary example's M*.BIN files under wine, and not on Linux.
ignoring="$work/ignoring.cfg"
{ cat examples/binary.cfg; printf '\nignore names=*.bin\n'; } >"$ignoring"
files=$(find examples/binary -type f -name '*.BIN' | wc -l)
mkdir -p "$work/ignored/windows" "$work/ignored/linux"
"$wine" "$windows/Brisel_Converter.exe" "$ignoring" examples/binary "$work/ignored/windows" \
  >"$work/out-windows.txt" 2>"$work/err-windows.txt" || fail "ignore names: the run failed on Windows"
linux_converter "$ignoring" examples/binary "$work/ignored/linux" >"$work/out-linux.txt" 2>/dev/null
! grep -q '^Process' "$work/out-windows.txt" && grep -q ", $files names ignored, " "$work/err-windows.txt" ||
  fail "ignore names: *.bin did not pass over the .BIN files on Windows: $(cat "$work/err-windows.txt")"
[ "$(grep -c '^Process' "$work/out-linux.txt")" = "$files" ] ||
  fail "ignore names: *.bin passed over .BIN files on Linux, where letter case counts"
echo "cross-windows: under wine, \"ignore names=*.bin\" passes over the $files .BIN files; on Linux it does not"

# The inspector reads the daily files the Windows converter made as the Linux one reads the
# Linux files: the same listing, every file consistent.
for example in binary std; do
  (cd "$work/files/windows" && "$wine" "$windows/Brisel_Inspect.exe" "$example") \
    >"$work/inspect-windows.txt" 2>>"$work/wine.log" ||
    fail "examples/$example: Brisel_Inspect fails under wine on the Windows daily files"
  (cd "$work/files/linux" && "$linux/Brisel_Inspect" "$example") >"$work/inspect-linux.txt"
  tr -d '\r' <"$work/inspect-windows.txt" | cmp -s - "$work/inspect-linux.txt" ||
    fail "examples/$example: the listing differs on Windows: $(tr -d '\r' <"$work/inspect-windows.txt")"
  (cd "$work/files/windows" && "$wine" "$windows/Brisel_Inspect.exe" --check "$example") \
    >/dev/null 2>>"$work/wine.log" || fail "examples/$example: --check under wine is not 0"
done
echo "cross-windows: under wine, Brisel_Inspect lists the Windows daily files as Linux lists its own"

# A reason on standard error is the C library's text for the failure, the same as on Linux.
mkdir -p "$work/reason"
"$wine" "$windows/Brisel_Converter.exe" "$work/no-such.cfg" examples/binary "$work/reason" \
  >/dev/null 2>"$work/err-windows.txt" && fail "a missing configuration file was accepted on Windows"
grep -q "cannot open .*no-such.cfg: No such file or directory" <(tr -d '\r' <"$work/err-windows.txt") ||
  fail "a missing configuration file is told on Windows as: $(cat "$work/err-windows.txt")"

# The platform layer's check of the failures that can be provoked under wine, each with the
# reason the programs print for it.
"$wine" "$windows/windows_platform_check.exe" >"$work/check.txt" 2>>"$work/wine.log" ||
  { tr -d '\r' <"$work/check.txt" >&2; fail "the platform check fails under wine"; }
tr -d '\r' <"$work/check.txt" | sed 's/^/cross-windows: /'
# The watch under wine, by its directory watch of the tree (ReadDirectoryChangesW) and, with the
# test copy's hook absent, as it polls where that cannot serve: it converts the backlog, files
# added to the root and to a directory made while it runs, and its daily file equals what the
# Linux converter makes of the same files in the same order. (The wine process is ended from
# outside, so its stop is not tested here.)
watch_under_wine() {  # $1: the line standard error must hold; $2: the poll interval
  local watch="$work/watch-$2"
  mkdir -p "$watch/in" "$watch/windows" "$watch/linux"
  { cat examples/binary.cfg; printf 'watch poll interval=%s\nwatch quiet period=0.5\n' "$2"; } \
    >"$watch/watch.cfg"
  cp examples/binary/20170505/M0000000.BIN "$watch/in/"
  "$wine" "$windows/Brisel_Converter.exe" --watch "$watch/watch.cfg" "$watch/in" \
    "$watch/windows" >"$watch/log.txt" 2>"$watch/err.txt" &
  local watcher=$!
  entries() { od -An -t d4 -N 4 "$watch/windows/2017/roof_20170505.spe" 2>/dev/null | tr -d ' '; }
  for _ in $(seq 600); do
    grep -q "$1" "$watch/err.txt" && [ "$(entries)" = 1 ] && break
    sleep 0.1
  done
  grep -q "$1" "$watch/err.txt" && [ "$(entries)" = 1 ] ||
    fail "the watch under wine did not say \"$1\" or convert its backlog: $(tr -d '\r' <"$watch/err.txt")"
  cp examples/binary/20170505/M0000001.BIN "$watch/in/"
  mkdir "$watch/in/day"
  cp examples/binary/20170505/M000000[23].BIN "$watch/in/day/"
  for _ in $(seq 600); do
    [ "$(entries)" = 4 ] && break
    sleep 0.1
  done
  sleep 1
  kill "$watcher" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  [ "$(entries)" = 4 ] ||
    fail "the watch under wine did not convert the files added: $(tr -d '\r' <"$watch/err.txt")"
  for input in "$watch"/in/M0000000.BIN "$watch"/in/M0000001.BIN "$watch"/in/day/*.BIN; do
    linux_converter "$watch/watch.cfg" "$input" "$watch/linux" >/dev/null 2>&1
  done
  cmp -s "$watch/windows/2017/roof_20170505.spe" "$watch/linux/2017/roof_20170505.spe" ||
    fail "the watch under wine made another daily file than runs over the same files in order"
  [ "$(tr -d '\r' <"$watch/log.txt" | grep -c '^Process ')" = 4 ] ||
    fail "the watch under wine logged: $(cat "$watch/log.txt")"
}
watch_under_wine "by their file events" 30
echo "cross-windows: under wine, the watch takes the tree's file events, and its daily file equals the Linux runs'"

echo "cross-windows: under wine, $compared daily files from the examples equal the Linux build's byte for byte"
