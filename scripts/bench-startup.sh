#!/usr/bin/env bash
# Builds the optimised launcher and its start-up benchmark, then runs the
# benchmark on an X server of its own (Xvfb on a free display), so that the
# figures are those of a real window system rather than the offscreen platform.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install-deps.sh"
build="$top/build/release"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVRL_SANITIZE=OFF
cmake --build "$build" --target qvr-launcher qvrl_tools qvrl_assets bench_startup
exec xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -nolisten tcp" \
  env QT_QPA_PLATFORM=xcb "$build/bench/bench_startup" "$@"
