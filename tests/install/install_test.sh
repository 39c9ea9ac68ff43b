#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks what is there (the public headers and no
# other, each usable on its own through <brisel/...>), converts the examples with the installed
# converter, and builds and runs a consumer project against the installed package configuration.
#   install_test.sh BUILD_DIR SOURCE_DIR CXX_COMPILER
set -euo pipefail
build=$1
source=$2
cxx=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() {
  echo "$*" >&2
  exit 1
}

for file in bin/Brisel_Converter bin/Brisel_Inspect lib/libbrisel.a \
    share/man/man1/Brisel_Converter.1.gz share/man/man1/Brisel_Inspect.1.gz \
    share/doc/brisel/copyright share/doc/libbrisel-dev/copyright share/doc/brisel/NEWS.md \
    lib/systemd/system/brisel-convert@.service lib/systemd/system/brisel-convert@.timer \
    lib/systemd/system/brisel-watch@.service \
    lib/brisel/brisel-convert-station share/doc/brisel/examples/station.conf \
    etc/logrotate.d/brisel share/doc/brisel/docs/converted-inputs-format.md \
    share/doc/brisel/examples/binary.cfg share/doc/brisel/examples/std.cfg \
    lib/cmake/Brisel/BriselConfig.cmake lib/cmake/Brisel/BriselConfigVersion.cmake; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
for page in Brisel_Converter Brisel_Inspect; do
  gzip -dc "$prefix/share/man/man1/$page.1.gz" | cmp -s - "$source/docs/$page.1" ||
    fail "share/man/man1/$page.1.gz is not docs/$page.1 compressed"
done

# The installed headers are the public interface, all of it and nothing more.
expected_headers="brisel/config/config.h
brisel/mfc/mfc_binary.h
brisel/mfc/mfc_std.h
brisel/record/daily_file.h
brisel/record/daily_format.h
brisel/record/daily_name.h
brisel/record/record.h
brisel/zen/calendar.h
brisel/zen/solar.h
brisel/zen/spectrum_time.h
brisel/zen/zen.h"
headers=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$headers" != "$expected_headers" ]; then
  printf 'installed headers:\n%s\nexpected:\n%s\n' "$headers" "$expected_headers" >&2
  exit 1
fi
# The library holds what its headers declare; the programs' own parts (the usage screen) are
# not in it.
nm -C "$prefix/lib/libbrisel.a" >"$scratch/symbols.txt" 2>/dev/null
grep -q ' T LoadConfig' "$scratch/symbols.txt" || fail "nm does not list the library"
if grep -E ' T (PrintUsage|PrintHelpNotes|main)\b' "$scratch/symbols.txt" >&2; then
  fail "the installed library holds a part of the programs"
fi
if find "$prefix/include" -path '*platform*' | grep -q .; then
  fail "a platform header is installed"
fi
# Each compiles on its own with nothing but the installed include directory.
while IFS= read -r header; do
  if grep -n '#include "' "$prefix/include/$header" >&2; then
    fail "$header includes a header by a path of the build tree"
  fi
  echo "#include <$header>" | "$cxx" -std=c++20 -fsyntax-only -I"$prefix/include" -x c++ - ||
    fail "<$header> does not compile on its own against the installed tree"
done <<<"$headers"
grep -q 'INTERFACE_INCLUDE_DIRECTORIES "${_IMPORT_PREFIX}/include"$' \
  "$prefix"/lib/cmake/Brisel/BriselTargets.cmake ||
  fail "Brisel::brisel does not give exactly the installed include directory"

# The installed README and every installed guide and document: each relative link (pictures,
# guides, documents, man pages; an anchor after the name left aside) names a file that is
# installed where the link says, relative to the document that holds it.
doc=$prefix/share/doc/brisel
check_links() {  # DOCUMENT: prints each link it checked
  local document=$1 link
  { grep -oE '\]\([^)#:]+[)#]' "$document" || true; } | sed 's/^](\(.*\).$/\1/' | LC_ALL=C sort -u |
    while IFS= read -r link; do
      [ -f "$(dirname "$document")/$link" ] ||
        fail "the installed ${document#"$prefix"/} links to $link, which is not installed"
      echo "$link"
    done
}
links=$(check_links "$doc/README.md")
[ -n "$links" ] || fail "no relative link found in the installed README"
grep -q '^docs/overview-example.png$' <<<"$links" || fail "the README's pictures were not checked"
for guide in operation configuration inspector python-and-matlab installation performance; do
  grep -qx "docs/$guide.md" <<<"$links" || fail "the README does not link the guide $guide.md"
done
for document in "$doc"/docs/*.md "$prefix"/share/doc/python3-brisel/docs/*.md; do
  [ -f "$document" ] || continue
  check_links "$document" >/dev/null
done
[ -f "$prefix/share/doc/python3-brisel/docs/python-and-matlab.md" ] || [ ! -d \
  "$prefix/share/doc/python3-brisel" ] || fail "the Python package's guide is not installed"
# Both example trees, whole and without the files only the repository needs.
for example in binary std; do
  diff -r -x '.*' "$source/examples/$example" "$doc/examples/$example" >&2 ||
    fail "examples/$example is not installed whole"
done
if find "$doc/examples" -name '.*' | grep -q .; then
  fail "a hidden file of the repository is installed among the examples"
fi
# The service starts the installed runner, which runs the converter beside it: the one under
# the prefix of this install, not the one the build was configured with.
grep -qx "ExecStart=$prefix/lib/brisel/brisel-convert-station %i" \
  "$prefix/lib/systemd/system/brisel-convert@.service" ||
  fail "brisel-convert@.service does not start the installed runner"

mkdir "$scratch/out"
"$prefix/bin/Brisel_Converter" "$source/examples/binary.cfg" "$source/examples/binary" \
  "$scratch/out" >/dev/null

# The station runner: the converter's status, 2 for a setting that is missing or a user that
# cannot be taken; run as the current user, so BRISEL_USER is that user or none.
runner=$prefix/lib/brisel/brisel-convert-station
mkdir "$scratch/station-out"
status=0
BRISEL_CONFIG=$doc/examples/binary.cfg BRISEL_INPUT=$doc/examples/binary \
  BRISEL_OUTPUT=$scratch/station-out BRISEL_USER=$(id -un) "$runner" roof \
  >"$scratch/station.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the runner ended with $status: $(cat "$scratch/station.log")"
cmp -s "$scratch/station-out/2017/roof_20170505.spe" "$scratch/out/2017/roof_20170505.spe" ||
  fail "the runner did not convert what the converter converts"
status=0
BRISEL_CONFIG=$scratch/absent.cfg BRISEL_INPUT=$doc/examples/binary \
  BRISEL_OUTPUT=$scratch/station-out "$runner" roof >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "a configuration that cannot be opened gave status $status, not 2"
for missing in BRISEL_CONFIG BRISEL_INPUT BRISEL_OUTPUT; do
  status=0
  env BRISEL_CONFIG=x BRISEL_INPUT=y BRISEL_OUTPUT=z "$missing=" "$runner" roof \
    >/dev/null 2>"$scratch/runner.err" || status=$?
  [ "$status" = 2 ] && grep -q "$missing is not set for station roof" "$scratch/runner.err" ||
    fail "without $missing the runner gave status $status: $(cat "$scratch/runner.err")"
done
# A user beginning with "-" is no user name: as an option, "-u" would make id print a number.
for user in -u --help -; do
  status=0
  BRISEL_CONFIG=x BRISEL_INPUT=y BRISEL_OUTPUT=z BRISEL_USER=$user "$runner" roof \
    >"$scratch/runner.out" 2>"$scratch/runner.err" || status=$?
  [ "$status" = 2 ] && [ ! -s "$scratch/runner.out" ] &&
    grep -qx "brisel-convert-station: station roof runs as \"$user\", which is no user name: a name cannot begin with \"-\" (/etc/brisel/roof.conf)" \
      "$scratch/runner.err" ||
    fail "BRISEL_USER=$user gave status $status: $(cat "$scratch/runner.out" "$scratch/runner.err")"
done
if [ "$(id -u)" != 0 ]; then
  status=0
  BRISEL_CONFIG=x BRISEL_INPUT=y BRISEL_OUTPUT=z BRISEL_USER=root "$runner" roof \
    >/dev/null 2>&1 || status=$?
  [ "$status" = 2 ] || fail "a user that cannot be taken gave status $status, not 2"
else
  status=0
  BRISEL_CONFIG=x BRISEL_INPUT=y BRISEL_OUTPUT=z BRISEL_USER=brisel-no-such-user "$runner" roof \
    >/dev/null 2>"$scratch/runner.err" || status=$?
  [ "$status" = 2 ] && grep -q 'which is no user here' "$scratch/runner.err" ||
    fail "a user that does not exist gave status $status: $(cat "$scratch/runner.err")"
fi

# The mount points a station needs: one that is not mounted fails the night before anything is
# read; /proc is one, in a chroot as well.
status=0
BRISEL_CONFIG=$doc/examples/binary.cfg BRISEL_INPUT=$doc/examples/binary \
  BRISEL_OUTPUT=$scratch/station-out BRISEL_MOUNTS="/proc $scratch" "$runner" roof \
  >/dev/null 2>"$scratch/runner.err" || status=$?
[ "$status" = 2 ] && grep -q "station roof needs $scratch mounted, and it is not a mount point" \
  "$scratch/runner.err" || fail "a mount point missing gave status $status: $(cat "$scratch/runner.err")"
status=0
BRISEL_CONFIG=$doc/examples/binary.cfg BRISEL_INPUT=$doc/examples/binary \
  BRISEL_OUTPUT=$scratch/station-out BRISEL_MOUNTS=/proc BRISEL_LOG=$scratch/logs/roof.log \
  "$runner" roof >"$scratch/runner.out" 2>"$scratch/runner.err" || status=$?
[ "$status" = 0 ] || fail "a night with its mount point gave status $status"
# The log holds standard output, appended to; standard error stays where it was.
grep -q "^Enter $doc/examples/binary\$" "$scratch/logs/roof.log" && [ ! -s "$scratch/runner.out" ] &&
  grep -q ' entries appended, ' "$scratch/runner.err" &&
  ! grep -q 'Brisel_Converter: ' "$scratch/logs/roof.log" ||
  fail "BRISEL_LOG did not get the log alone: $(cat "$scratch/logs/roof.log" "$scratch/runner.err")"
status=0
BRISEL_CONFIG=x BRISEL_INPUT=y BRISEL_OUTPUT=z BRISEL_LOG=$scratch/station-out \
  "$runner" roof >/dev/null 2>"$scratch/runner.err" || status=$?
[ "$status" = 2 ] && grep -q 'cannot write its log' "$scratch/runner.err" ||
  fail "a log that cannot be written gave status $status: $(cat "$scratch/runner.err")"

# What the runner gives the service for each kind of night: 1 for a night with a message (a stray
# file that no pattern ignores), and 143 for a stop by SIGTERM, the signal of the unit's own
# stop, which must reach the converter itself (the runner replaces itself with it), so that the
# run stops cleanly and says so.
mkdir "$scratch/stray" "$scratch/stray-out"
cp -r "$doc/examples/binary" "$scratch/stray/roof"
echo "not a measurement" >"$scratch/stray/roof/notes.txt"
status=0
BRISEL_CONFIG=$doc/examples/binary.cfg BRISEL_INPUT=$scratch/stray/roof \
  BRISEL_OUTPUT=$scratch/stray-out "$runner" roof >"$scratch/stray.log" 2>&1 || status=$?
[ "$status" = 1 ] || fail "a night with a stray file gave status $status, not 1"
# Many files, so that the converter is still walking when the first block of its log arrives.
for day in $(seq 10 40); do
  mkdir "$scratch/stray/roof/$day"
  for n in $(seq 1 40); do
    : >"$scratch/stray/roof/$day/measurement-with-a-long-name-$n.BIN"
  done
done
mkfifo "$scratch/log.fifo"
BRISEL_CONFIG=$doc/examples/binary.cfg BRISEL_INPUT=$scratch/stray/roof \
  BRISEL_OUTPUT=$scratch/stray-out "$runner" roof >"$scratch/log.fifo" 2>"$scratch/stop.err" &
night=$!
exec 8<"$scratch/log.fifo"
# The first byte of the log: the converter runs, with its stop handlers installed.
IFS= read -r -N 1 -u 8 first || fail "the runner printed nothing"
kill -TERM "$night"
cat <&8 >/dev/null
exec 8<&-
status=0
wait "$night" || status=$?
[ "$status" = 143 ] && grep -q '^Brisel_Converter: interrupted by SIGTERM after ' "$scratch/stop.err" ||
  fail "a night stopped by SIGTERM gave status $status: $(cat "$scratch/stop.err")"

# With a quicklook site the runner refreshes it after the night, from the station's output, as
# the station's user; the converter's status stays the night's (the site's 1 for flagged
# entries is no failure), and a stop by SIGTERM still reaches the converter and gives 143.
mkdir "$scratch/site-out"
status=0
BRISEL_CONFIG=$doc/examples/binary.cfg BRISEL_INPUT=$doc/examples/binary \
  BRISEL_OUTPUT=$scratch/site-out BRISEL_USER=$(id -un) BRISEL_QUICKLOOK=$scratch/site \
  BRISEL_QUICKLOOK_OPTIONS="--sza east" "$runner" roof >"$scratch/site.log" 2>&1 || status=$?
[ "$status" = 0 ] && [ -f "$scratch/site/index.html" ] && [ -f "$scratch/site/2017-05-06.html" ] &&
  grep -q "site: 2 days on the site, 2 pages made, 0 unchanged" "$scratch/site.log" ||
  fail "a night with a quicklook site gave status $status: $(cat "$scratch/site.log")"
# A directory where a day's page goes: the site cannot be refreshed.
rm "$scratch/site/2017-05-06.html"
mkdir "$scratch/site/2017-05-06.html"
status=0
BRISEL_CONFIG=$doc/examples/binary.cfg BRISEL_INPUT=$doc/examples/binary \
  BRISEL_OUTPUT=$scratch/site-out BRISEL_QUICKLOOK=$scratch/site "$runner" roof \
  >/dev/null 2>"$scratch/site.err" || status=$?
[ "$status" = 1 ] && grep -q "the quicklook site $scratch/site could not be refreshed" \
  "$scratch/site.err" || fail "a site that cannot be written gave status $status: $(cat "$scratch/site.err")"
mkfifo "$scratch/site.fifo"
BRISEL_CONFIG=$doc/examples/binary.cfg BRISEL_INPUT=$scratch/stray/roof \
  BRISEL_OUTPUT=$scratch/stray-out BRISEL_QUICKLOOK=$scratch/stopped-site "$runner" roof \
  >"$scratch/site.fifo" 2>"$scratch/stop.err" &
night=$!
exec 8<"$scratch/site.fifo"
IFS= read -r -N 1 -u 8 first || fail "the runner printed nothing"
kill -TERM "$night"
cat <&8 >/dev/null
exec 8<&-
status=0
wait "$night" || status=$?
[ "$status" = 143 ] && [ ! -e "$scratch/stopped-site" ] &&
  grep -q '^Brisel_Converter: interrupted by SIGTERM after ' "$scratch/stop.err" ||
  fail "a night with a site stopped by SIGTERM gave status $status: $(cat "$scratch/stop.err")"

# The units: a station file that is missing fails the start (EnvironmentFile= without "-", and
# no condition that would skip the night without a word); a stop by the unit (SIGTERM, which the
# converter answers with 143) is a clean end; every other status fails the unit.
service=$prefix/lib/systemd/system/brisel-convert@.service
grep -qx 'EnvironmentFile=/etc/brisel/%i.conf' "$service" ||
  fail "brisel-convert@.service does not fail without its station file"
if grep -E '^(Condition|Assert)' "$service" >&2; then
  fail "brisel-convert@.service skips a night on a condition"
fi
[ "$(sed -n 's/^SuccessExitStatus=//p' "$service")" = "143 SIGTERM" ] ||
  fail "brisel-convert@.service does not take exactly a stop by SIGTERM for a clean end"

# The live station's unit: the runner under this prefix with --watch, ready when it says so,
# restarted on failure and by its watchdog, and the stops by a signal taken for clean ends.
watch_unit=$prefix/lib/systemd/system/brisel-watch@.service
for line in "ExecStart=$prefix/lib/brisel/brisel-convert-station --watch %i" Type=notify \
    NotifyAccess=main Restart=on-failure "SuccessExitStatus=129 130 143 SIGTERM" \
    EnvironmentFile=/etc/brisel/%i.conf; do
  grep -qxF -- "$line" "$watch_unit" || fail "brisel-watch@.service lacks the line $line"
done
grep -qx 'WatchdogSec=[0-9]*min' "$watch_unit" || fail "brisel-watch@.service has no watchdog"

cmake -S "$source/tests/install/consumer" -B "$scratch/consumer" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
output=$("$scratch/consumer/zen_consumer"
  "$scratch/consumer/daily_consumer" "$scratch/out/2017/roof_20170505.spe")
expected="1980-01-01 is 211182336000
record 1264 bytes
$scratch/out/2017/roof_20170505.spe: 4 entries, consistent"
if [ "$output" != "$expected" ]; then
  printf 'consumer printed:\n%s\nexpected:\n%s\n' "$output" "$expected" >&2
  exit 1
fi
echo "installed tree, converter and consumer project work"
