#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test, in stages:
#
#   tests       the suite (build/)
#   sanitizers  the suite under AddressSanitizer and UndefinedBehaviorSanitizer,
#               the threaded tests under ThreadSanitizer (scripts/sanitize.sh)
#   fuzz        the audio-file fuzzer for FUZZ_SECONDS (default 90) after
#               replaying its earlier findings (scripts/fuzz.sh)
#
# STAGES picks some ("tests sanitizers fuzz" by default, all of them). Extra
# arguments go to CMake in every build.
set -euo pipefail
cd "$(dirname "$0")/.."
stages=${STAGES:-tests sanitizers fuzz}
scripts/install-deps.sh --tests

for stage in $stages; do
  started=$SECONDS
  case $stage in
    tests)
      scripts/build.sh -DVANTOREL_BUILD_TESTS=ON -DVANTOREL_BUILD_BENCH=ON "$@"
      # One test more than cores: a third of the suite's time is spent waiting
      # on audio played in real time and on the program's own timers.
      (cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$(($(nproc) + 1))")
      ;;
    sanitizers) scripts/sanitize.sh address thread -- "$@" ;;
    fuzz) scripts/fuzz.sh "${FUZZ_SECONDS:-90}" -- "$@" ;;
    *) echo "unknown stage: $stage (tests, sanitizers, fuzz)" >&2; exit 2 ;;
  esac
  echo "== stage $stage: $((SECONDS - started)) s" >&2
done
