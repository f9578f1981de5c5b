#!/usr/bin/env bash
# Installs what is missing, builds the launcher (optimised, no sanitizers) and starts it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install-deps.sh"
build="$top/build/release"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVRL_SANITIZE=OFF
# The program, its assets and the tools tree beside it; the tests and benchmarks
# are built by scripts/test.sh.
cmake --build "$build" --target qvr-launcher qvrl_tools qvrl_assets
exec "$build/launcher/qvr-launcher" "$@"
