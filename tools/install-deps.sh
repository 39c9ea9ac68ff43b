#!/usr/bin/env bash
# Installs the Debian packages that building Brisel needs, and with --test also those that its
# tests, checks and packaging need. A package that is already installed is left alone; the
# package lists are refreshed (apt-get update) only when something is missing. Run as root, or
# as a user who may use sudo.
#   tools/install-deps.sh [--test] [--dry-run] [PACKAGE...]
#     --test     also the test, sanitizer, fuzzing, formatting and packaging tools
#     --dry-run  only print the packages that are missing and the commands that would run
#     PACKAGE    further packages to install along with these
set -euo pipefail

build_packages=(build-essential cmake git)
test_packages=(
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  python3
  python3-numpy
  librsvg2-bin
  clang-format
  clang
  libclang-rt-14-dev
  dpkg-dev
  lintian
  file
  libnetcdf-dev
  nlohmann-json3-dev
  python3-netcdf4
  python3-xarray
  netcdf-bin
  hyperfine
  python3-dev
  pybind11-dev
  python3-pytest
  python3-dask
  python3-setuptools
  python3-wheel
  python3-pip
  python3-venv
  octave
)

usage() {
  echo "usage: tools/install-deps.sh [--test] [--dry-run] [PACKAGE...]" >&2
  exit 2
}

with_tests=0
dry_run=0
extra_packages=()
for argument in "$@"; do
  case $argument in
    --test) with_tests=1 ;;
    --dry-run) dry_run=1 ;;
    -*) usage ;;
    *) extra_packages+=("$argument") ;;
  esac
done

packages=("${build_packages[@]}" "${extra_packages[@]}")
if [ "$with_tests" = 1 ]; then
  packages+=("${test_packages[@]}")
fi

# Whether Debian package $1 is installed (not only known, or removed with its configuration).
is_installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

missing=()
for package in "${packages[@]}"; do
  is_installed "$package" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages are installed"
  exit 0
fi

as_root=()
if [ "$(id -u)" != 0 ]; then
  as_root=(sudo)
fi
commands=("${as_root[*]:+${as_root[*]} }apt-get update"
  "${as_root[*]:+${as_root[*]} }apt-get install -y --no-install-recommends ${missing[*]}")
if [ "$dry_run" = 1 ]; then
  echo "install-deps: missing: ${missing[*]}"
  printf '%s\n' "${commands[@]}"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
