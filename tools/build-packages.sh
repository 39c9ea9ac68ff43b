#!/usr/bin/env bash
# Builds the Debian packages brisel, libbrisel-dev and python3-brisel the way Debian builds its own: with the
# compiler and linker flags of dpkg-buildflags (optimisation, fortify, stack protector, relro,
# bindnow), installed under /usr, binaries stripped. Prints the paths of the .deb files.
#   tools/build-packages.sh [BUILD_DIR]     (default: build-deb at the top of the repository)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-deb}
cd "$root"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# The preprocessor flags (fortify) go in with the compiler flags. Given on every configure, so
# that a build directory configured before takes them too.
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
rm -f "$build"/*.deb
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/*.deb
