#!/usr/bin/env bash
# Installs what is missing, builds the launcher (optimised, no sanitizers) and starts it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install-deps.sh"
build="$top/build/release"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVRL_SANITIZE=OFF
cmake --build "$build"
exec "$build/launcher/qvr-launcher" "$@"
