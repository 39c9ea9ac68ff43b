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

if bash "$script" --no-such-option >/dev/null 2>&1; then
  fail "an unknown option was accepted"
fi
echo "install-deps skips what is installed and installs only what is missing"
