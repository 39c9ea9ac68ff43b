#!/usr/bin/env bash
# tools/install-deps.sh in dry-run mode: installed packages are skipped without refreshing the
# package lists; a missing one is installed, after one refresh, and alone.
#   install_deps_test.sh SOURCE_DIR
set -euo pipefail
script=$1/tools/install-deps.sh
missing=brisel-test-package-that-does-not-exist

fail() {
  printf '%s\n' "$@" >&2
  exit 1
}

# dpkg is installed on every Debian system.
output=$(bash "$script" --dry-run dpkg)
case $output in
  *apt-get*) fail "installed packages only, yet it would run apt-get:" "$output" ;;
  "install-deps: all "*" packages are installed") ;;
  *) fail "installed packages only, it printed:" "$output" ;;
esac

output=$(bash "$script" --dry-run dpkg "$missing")
prefix=""
[ "$(id -u)" = 0 ] || prefix="sudo "
expected="install-deps: missing: $missing
${prefix}apt-get update
${prefix}apt-get install -y --no-install-recommends $missing"
[ "$output" = "$expected" ] || fail "with one package missing it printed:" "$output" \
  "expected:" "$expected"

# With --test the list grows (the test packages may be missing on a developer's machine); the
# refresh still comes first and once.
output=$(bash "$script" --test --dry-run "$missing")
case $(printf '%s\n' "$output" | sed -n 1p) in
  "install-deps: missing: "*"$missing") ;;
  *) fail "--test with one package missing printed:" "$output" ;;
esac
[ "$(printf '%s\n' "$output" | sed -n 2p)" = "${prefix}apt-get update" ] &&
  [ "$(printf '%s\n' "$output" | grep -c 'apt-get update')" = 1 ] ||
  fail "--test with one package missing would not refresh once, first:" "$output"

# What each option asks for, on a machine that has nothing (a dpkg-query that knows no package):
# the run command's build, netCDF and JSON included, without the test tools; --test adds those
# and what CI needs; --cross the cross compiler and wine, whose package gives the wine command.
shim=$(mktemp -d)
trap 'rm -rf "$shim"' EXIT
printf '#!/bin/sh\necho not-installed\n' >"$shim/dpkg-query"
chmod +x "$shim/dpkg-query"
missing_with() {
  PATH="$shim:$PATH" bash "$script" --dry-run "$@" | sed -n 's/^install-deps: missing: //p'
}
expect_lists() {
  local option=$1 wanted=$2 unwanted=$3 list package
  list=" $(missing_with $option) "
  for package in $wanted; do
    case $list in *" $package "*) ;; *) fail "${option:-no option}: $package is not installed:$list" ;; esac
  done
  for package in $unwanted; do
    case $list in *" $package "*) fail "${option:-no option}: $package is installed too:$list" ;; esac
  done
}
expect_lists "" "build-essential cmake git nlohmann-json3-dev libnetcdf-dev" \
  "libgtest-dev python3-numpy debootstrap g++-mingw-w64-x86-64"
expect_lists --test "build-essential nlohmann-json3-dev libnetcdf-dev libgtest-dev libgmock-dev \
  libbenchmark-dev clang-format lintian python3-xarray debootstrap systemd" "g++-mingw-w64-x86-64"
expect_lists --cross "cmake libnetcdf-dev g++-mingw-w64-x86-64 wine" "libgtest-dev"

if bash "$script" --no-such-option >/dev/null 2>&1; then
  fail "an unknown option was accepted"
fi
echo "install-deps skips what is installed and installs only what is missing"
