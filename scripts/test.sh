#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, runs every test,
# then builds the fuzz targets with clang and runs each for a few seconds, and last
# the start-up benchmark of an optimised build on an X server of its own.
# At the end, however the run ended, it lists the tests CTest counted as skipped with
# their reasons; a test that skipped for a package scripts/install-deps.sh installs
# fails the run, since that script has just made sure every one of them is there.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$top/build/test"
ctest_log="$build/Testing/Temporary/LastTest.log"

# The skipped tests of the last CTest run, one block each: its name, then its
# Qt Test skip lines ("SKIP   : Class::function() reason").
skipped_tests() {
  [ -f "$ctest_log" ] || return 0
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); lines = ""; next }
    /^SKIP   : / { lines = lines "    " $0 "\n"; next }
    /^Skip regular expression found in output/ { printf "  %s\n%s", name, lines }
  ' "$ctest_log"
}

report_skips() {
  local status=$? list installed found
  trap - EXIT
  list="$(skipped_tests)"
  if [ -n "$list" ]; then
    echo
    echo "Skipped tests:"
    printf '%s\n' "$list"
    installed="$(bash "$top/scripts/install-deps.sh" --list)"
    found="$(printf '%s\n' "$list" | grep -o '(Debian package [^)]*)' | sed 's/^(Debian package //; s/)$//' |
             sort -u | grep -Fx -f <(printf '%s\n' "$installed") || true)"
    if [ -n "$found" ]; then
      echo "Tests skipped for packages that scripts/install-deps.sh installs: $(echo $found)" >&2
      [ "$status" -ne 0 ] || status=1
    fi
  else
    echo
    echo "No test was skipped."
  fi
  exit "$status"
}

bash "$top/scripts/install-deps.sh"
jobs="$(nproc)"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQVRL_SANITIZE=ON
cmake --build "$build" -j "$jobs"
cd "$build"
rm -f "$ctest_log"
trap report_skips EXIT
ctest --output-on-failure -j "$(( jobs > 8 ? 8 : jobs ))" "$@"
bash "$top/scripts/fuzz.sh" 4
bash "$top/scripts/bench-startup.sh"
