#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, runs every test,
# then builds the fuzz targets with clang and runs each for a few seconds, and last
# the start-up benchmark of an optimised build on an X server of its own.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install-deps.sh"
build="$top/build/test"
jobs="$(nproc)"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQVRL_SANITIZE=ON
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$(( jobs > 8 ? 8 : jobs ))" "$@"
bash "$top/scripts/fuzz.sh" 4
bash "$top/scripts/bench-startup.sh"
