#!/usr/bin/env bash
# Builds the Debian packages brisel and libbrisel-dev the way Debian builds its own: with the
# compiler and linker flags of dpkg-buildflags (optimisation, fortify, stack protector, relro,
# bindnow), installed under /usr, binaries stripped. Prints the paths of the .deb files.
#   tools/build-packages.sh [BUILD_DIR]     (default: build-deb at the top of the repository)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-deb}
cd "$root"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake reads CXXFLAGS and LDFLAGS from the environment, not CPPFLAGS: the preprocessor flags
# (fortify) go in with the compiler flags.
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS
rm -f "$build"/*.deb
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/*.deb
