#!/usr/bin/env bash
# Builds the Debian package with Debian's hardening flags, in build-deb/:
#   scripts/package-deb.sh [REVISION]   -> build-deb/pollwick_1.0.6.2-REVISION_amd64.deb
# (revision 1 by default; the tests build a lower one to try an upgrade).
set -euo pipefail
cd "$(dirname "$0")/.."
revision=${1:-1}

eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# CMake reads no CPPFLAGS.
export CXXFLAGS="$CPPFLAGS $CXXFLAGS" CFLAGS="$CPPFLAGS $CFLAGS"
# The flags carry -O2 -g; NDEBUG as in every other build of the agent.
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOLLWICK_BENCH=OFF \
  -DPOLLWICK_DEB_REVISION="$revision" >/dev/null
cmake --build build-deb --target pollwick pollwick_unit pollwick_package_documents >&2
(cd build-deb && cpack -G DEB >&2)
ls build-deb/pollwick_*-"$revision"_*.deb
