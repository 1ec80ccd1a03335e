#!/usr/bin/env bash
# Builds the Linux agent and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh native
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target pollwick -j "$(nproc)"
exec build/src/pollwick "$@"
