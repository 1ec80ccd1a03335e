#!/usr/bin/env bash
# Builds the native tree and prints the benchmark figures (nothing here passes or fails).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh all
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
build/bench/pollwick_bench "$@"
