#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan and runs
# every test, builds everything again optimised (RelWithDebInfo, no sanitizers: the
# build the start-up benchmark uses) and runs every test there too, then builds the
# fuzz targets with clang and runs each for a few seconds, and last the start-up
# benchmark of the optimised build on an X server of its own.
# At the end, however the run ended, it lists the tests CTest counted as skipped with
# their reasons, build by build; a test that skipped for a package
# scripts/install-deps.sh installs fails the run, since that script has just made sure
# every one of them is there.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
builds=("$top/build/test" "$top/build/release")

ctest_log() { echo "$1/Testing/Temporary/LastTest.log"; }

# The skipped tests of the last CTest run of a build, one block each: its name, then
# its Qt Test skip lines ("SKIP   : Class::function() reason").
skipped_tests() {
  local log
  log="$(ctest_log "$1")"
  [ -f "$log" ] || return 0
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); lines = ""; next }
    /^SKIP   : / { lines = lines "    " $0 "\n"; next }
    /^Skip regular expression found in output/ { printf "  %s\n%s", name, lines }
  ' "$log"
}

report_skips() {
  local status=$? list="" b one installed found
  trap - EXIT
  for b in "${builds[@]}"; do
    one="$(skipped_tests "$b")"
    [ -z "$one" ] || list+="${list:+$'\n'}In ${b#"$top"/}:"$'\n'"$one"
  done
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
for b in "${builds[@]}"; do rm -f "$(ctest_log "$b")"; done
trap report_skips EXIT

# build_and_test FOLDER BUILD-TYPE SANITIZE [CTEST-ARGUMENT...]: builds one
# configuration and runs every test in it.
build_and_test() {
  local dir="$1" type="$2" sanitize="$3"
  shift 3
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DQVRL_SANITIZE="$sanitize"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$(( jobs > 8 ? 8 : jobs ))" "$@")
}
build_and_test "${builds[0]}" Debug ON "$@"
build_and_test "${builds[1]}" RelWithDebInfo OFF "$@"
bash "$top/scripts/fuzz.sh" 4
bash "$top/scripts/bench-startup.sh"
