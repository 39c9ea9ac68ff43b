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
    share/doc/brisel/copyright share/doc/libbrisel-dev/copyright \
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

mkdir "$scratch/out"
"$prefix/bin/Brisel_Converter" "$source/examples/binary.cfg" "$source/examples/binary" \
  "$scratch/out" >/dev/null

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
