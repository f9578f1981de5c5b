#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one for SECONDS (default
# 600) on its corpus, at most six at a time. The corpus of a target starts
# from the seeds the ordinary build's fuzz_seeds writes (the project's own
# test builders); what libFuzzer adds is kept in build/fuzz/corpus/<target>.
# An input that breaks a target is left in build/fuzz/artifacts/<target>/:
# fix the fault, then keep the input as tests/fuzz/crashers/<target>/<name>.
#
#   bash scripts/fuzz.sh            # ten minutes each
#   bash scripts/fuzz.sh 5 json png # five seconds, two targets
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true
jobs="${QVRL_FUZZ_JOBS:-6}"
fuzzbuild="$top/build/fuzz"
testbuild="$top/build/test"

if [ ! -f "$testbuild/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$testbuild" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQVRL_SANITIZE=ON >/dev/null
fi
cmake --build "$testbuild" --target fuzz_seeds -j 8 >/dev/null
if [ ! -f "$fuzzbuild/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$fuzzbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVRL_FUZZ=ON >/dev/null
fi
cmake --build "$fuzzbuild" --target fuzz -j 8 >/dev/null

seeds="$fuzzbuild/seeds"
rm -rf "$seeds"
"$testbuild/tests/fuzz_seeds" "$seeds" >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for exe in "$fuzzbuild"/fuzz/fuzz_*; do
    targets+=("$(basename "$exe" | sed 's/^fuzz_//')")
  done
fi

logs="$fuzzbuild/logs"
mkdir -p "$logs"
run_one() {
  local t="$1"
  local corpus="$fuzzbuild/corpus/$t" artifacts="$fuzzbuild/artifacts/$t"
  mkdir -p "$corpus" "$artifacts" "$seeds/$t"
  local dirs=("$corpus" "$seeds/$t")
  [ -d "$top/tests/fuzz/crashers/$t" ] && dirs+=("$top/tests/fuzz/crashers/$t")
  # Each run starts in the scratch folder, so that nothing a target writes
  # lands in the source tree.
  if ( cd "$fuzzbuild" && \
       ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "$fuzzbuild/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
         -artifact_prefix="$artifacts/" -print_final_stats=1 \
         "${dirs[@]}" ) >"$logs/$t.log" 2>&1; then
    echo "fuzz $t: $(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$logs/$t.log" | grep -Eo '[0-9]+$') runs, nothing found"
  else
    echo "fuzz $t: FAILED, see $logs/$t.log and $artifacts/" >&2
    tail -n 40 "$logs/$t.log" >&2
    return 1
  fi
}
export -f run_one
export fuzzbuild seeds logs seconds top

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
