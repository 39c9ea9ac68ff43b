#!/usr/bin/env bash
# Installs the Debian packages that building and running Brisel needs (the README's run
# command: the programs with the netCDF export), with --test also those that its tests, checks,
# packaging and CI need, and with --cross those of the Windows cross build. This is the one
# list of the packages the project needs. A package that is already installed is left alone;
# the package lists are refreshed (apt-get update) only when something is missing. Run as root,
# or as a user who may use sudo.
#   tools/install-deps.sh [--test] [--cross] [--dry-run] [PACKAGE...]
#     --test     also the test, sanitizer, fuzzing, formatting, packaging and CI tools
#     --cross    also the mingw-w64 cross compiler and wine, for .ci/cross-windows.sh
#     --dry-run  only print the packages that are missing and the commands that would run
#     PACKAGE    further packages to install along with these
set -euo pipefail

# The README's run command: compiler and CMake, JSON for the inspector, netCDF and nettle (the
# inputs' SHA-256) for its export, found through pkg-config; git to clone the project;
# libsystemd for the watch's notices to systemd (a build without it watches all the same).
build_packages=(build-essential cmake git nlohmann-json3-dev libnetcdf-dev nettle-dev pkgconf
  libsystemd-dev)
test_packages=(
  # C++ tests, micro-benchmarks, sanitizers, fuzzing, formatting
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  clang
  libclang-rt-14-dev
  clang-format
  hyperfine
  time
  # the inspector's and the documents' tests: NumPy, netCDF read back, SVG rendered
  python3
  python3-numpy
  python3-netcdf4
  python3-xarray
  netcdf-bin
  udunits-bin
  librsvg2-bin
  # the quicklook site loaded in a real browser, headless
  chromium
  # the Python package and the MATLAB/Octave reader
  python3-dev
  pybind11-dev
  python3-pytest
  python3-dask
  python3-setuptools
  python3-wheel
  python3-pip
  python3-venv
  octave
  octave-netcdf
  python3-matplotlib
  python3-distributed
  python3-zarr
  python3-flake8
  python3-mypy
  # Debian packages and their checks; the systemd units' check; the bare Debian root of CI
  dpkg-dev
  lintian
  file
  systemd
  debootstrap
  # the nights' test on a vfat image
  dosfstools
  # the watch's scenarios: the copy tools whose files it takes, a FUSE mount without events
  rsync
  openssh-client
  bindfs
)
# wine gives /usr/bin/wine; wine64 alone keeps its loader in /usr/lib/wine, off the PATH.
cross_packages=(g++-mingw-w64-x86-64 wine wine64)

usage() {
  echo "usage: tools/install-deps.sh [--test] [--cross] [--dry-run] [PACKAGE...]" >&2
  exit 2
}

with_tests=0
with_cross=0
dry_run=0
extra_packages=()
for argument in "$@"; do
  case $argument in
    --test) with_tests=1 ;;
    --cross) with_cross=1 ;;
    --dry-run) dry_run=1 ;;
    -*) usage ;;
    *) extra_packages+=("$argument") ;;
  esac
done

packages=("${build_packages[@]}" "${extra_packages[@]}")
if [ "$with_tests" = 1 ]; then
  packages+=("${test_packages[@]}")
fi
if [ "$with_cross" = 1 ]; then
  packages+=("${cross_packages[@]}")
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
