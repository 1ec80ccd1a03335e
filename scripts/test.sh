#!/usr/bin/env bash
# Builds and runs every test:
#   1. the Linux build and its unit and end-to-end tests;
#   2. the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer (clang),
#      and every fuzz target, POLLWICK_FUZZ_SECONDS in all (default 120);
#   3. the Debian package (hardened build, lintian, a real systemd in a container) and the
#      Nagios 4 and Icinga 2 objects, validated by both servers;
#   4. the Windows build (mingw-w64) and its tests under Wine, in a throw-away prefix, and
#      the Windows installer under Wine.
# Build directories: build/, build-sanitize/, build-deb/, build-win/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

scripts/install-deps.sh all

step() { printf '\n==== %s\n' "$*"; }

step "Linux build and tests"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

step "Sanitizers (ASan + UBSan) and fuzzing"
CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DPOLLWICK_SANITIZE=ON \
  -DPOLLWICK_FUZZ=ON -DPOLLWICK_BENCH=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
# Every fuzz target in turn, on a copy of its seed corpus: POLLWICK_FUZZ_SECONDS (default
# 120) in all, shared evenly. A finding stops the run; the input is kept in build-sanitize/fuzz/.
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
fuzzers=(request config counter proc unit_name event command_line)
per_target=$(( ${POLLWICK_FUZZ_SECONDS:-120} / ${#fuzzers[@]} ))
(( per_target > 0 )) || per_target=1
for name in "${fuzzers[@]}"; do
  mkdir "$corpus/$name"
  cp fuzz/corpus/"$name"/* "$corpus/$name"/
  options=(-max_total_time="$per_target" -print_final_stats=1
           -artifact_prefix=build-sanitize/fuzz/"$name"-)
  [[ -f fuzz/dict/$name.dict ]] && options+=(-dict=fuzz/dict/"$name".dict)
  if ! build-sanitize/fuzz/"$name"_fuzzer "${options[@]}" "$corpus/$name" >"$corpus/$name.log" 2>&1
  then
    tail -n 60 "$corpus/$name.log"
    exit 1
  fi
  printf '%-10s %s\n' "$name" "$(grep -E '^#[0-9]+.*DONE' "$corpus/$name.log" | tail -n 1)"
done

step "Debian package"
scripts/package-deb.sh 0.1  # a lower-numbered build to upgrade from
deb=$(scripts/package-deb.sh | tail -n 1)
# A container, a mount: root's work.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" scripts/test-deb.sh "$deb" build-deb/pollwick_*-0.1_*.deb

step "Monitoring server configuration"
scripts/test-monitoring.sh

step "Windows build and tests under Wine"
# The end-to-end test of the service under Wine is a native program from the Linux build.
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DPOLLWICK_WINE_E2E="$root/build/tests/e2e/pollwick_wine_e2e" >/dev/null
cmake --build build-win -j "$jobs"
export WINEPREFIX
WINEPREFIX=$(mktemp -d)/prefix
trap 'WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true; rm -rf "$corpus" "$(dirname "$WINEPREFIX")"' EXIT
wine_log=$(dirname "$WINEPREFIX")/wine-services.log
scripts/wine-run.sh cmd /c exit 0 >"$wine_log" 2>&1  # make the prefix once
wineserver -w
# The Windows tests assume an English system (the German one has a test entry of its own).
export LC_ALL=C.UTF-8
# Keep one wineserver (and the services it runs) alive between test programs. The first
# Wine command starts services.exe, which inherits its output: give it a file, never a pipe
# that CTest would wait on. Wine keeps no event log; with these debug channels every service
# writes its events to that file, which the end-to-end test reads.
wineserver -p
export POLLWICK_WINE_SERVICES_LOG=$wine_log
WINEDEBUG=-all,+eventlog,fixme+advapi scripts/wine-run.sh cmd /c exit 0 >>"$wine_log" 2>&1
ctest --test-dir build-win --output-on-failure

step "Windows installer under Wine"
scripts/package-msi.sh 1.0.5.0 >/dev/null  # a lower version to upgrade from
scripts/test-msi.sh "$(scripts/package-msi.sh | tail -n 1)" build-win/pollwick-1.0.5.0.msi

step "All tests passed"
