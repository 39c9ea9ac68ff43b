#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks what is there, converts the examples with
# the installed converter, and builds and runs a consumer project against the installed
# package configuration.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/Brisel_Converter bin/Brisel_Inspect lib/libbrisel.a \
    include/brisel/zen/zen.h include/brisel/record/record.h include/brisel/record/daily_file.h \
    include/brisel/mfc/mfc_binary.h include/brisel/mfc/mfc_std.h \
    share/man/man1/Brisel_Converter.1 share/man/man1/Brisel_Inspect.1 \
    lib/cmake/Brisel/BriselConfig.cmake lib/cmake/Brisel/BriselConfigVersion.cmake; do
  if [ ! -e "$prefix/$file" ]; then
    echo "not installed: $file" >&2
    exit 1
  fi
done

mkdir "$scratch/out"
"$prefix/bin/Brisel_Converter" "$source/examples/binary.cfg" "$source/examples/binary" \
  "$scratch/out" >/dev/null

cmake -S "$source/tests/install/consumer" -B "$scratch/consumer" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
output=$("$scratch/consumer/consumer" "$scratch/out/2017/roof_20170505.spe")
expected="record 1264 bytes
1980-01-01 is 211182336000
$scratch/out/2017/roof_20170505.spe: 4 entries, consistent"
if [ "$output" != "$expected" ]; then
  printf 'consumer printed:\n%s\nexpected:\n%s\n' "$output" "$expected" >&2
  exit 1
fi
echo "installed tree, converter and consumer project work"
