#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test, in stages:
#
#   tests       the suite (build/)
#   sanitizers  the suite under AddressSanitizer and UndefinedBehaviorSanitizer,
#               the threaded tests under ThreadSanitizer (scripts/sanitize.sh)
#   fuzz        the audio-file fuzzer for FUZZ_SECONDS (default 90) after
#               replaying its earlier findings (scripts/fuzz.sh)
#
# The suite spends much of its time waiting on audio played in real time, on
# private sound servers and on the program's timers: while it runs, the later
# stages' builds compile beside it at the lowest priority (their output in
# build-later-stages.log), so that the tests keep the cores they need.
#
# STAGES picks some ("tests sanitizers fuzz" by default, all of them). Extra
# arguments go to CMake in every build.
set -euo pipefail
cd "$(dirname "$0")/.."
stages=${STAGES:-tests sanitizers fuzz}
scripts/install-deps.sh --tests

# Builds what the sanitizer and fuzz stages run, in a process group of its
# own (stopped with the script; job control gives it one), in the script's
# session: the scheduler weighs nice values only between the processes of a
# session (autogroups), so a session of its own would take half the cores
# whatever its niceness. Waited for once.
later_builds=
later_builds_done=
build_later_stages() {
  [[ -z $later_builds ]] || return 0
  set -m
  nice -n 19 bash -c '
    if [[ " $0 " == *" sanitizers "* ]]; then STEPS=build scripts/sanitize.sh address thread -- "$@" || exit; fi
    if [[ " $0 " == *" fuzz "* ]]; then STEPS=build scripts/fuzz.sh -- "$@" || exit; fi' "$stages" "$@" \
    >build-later-stages.log 2>&1 &
  later_builds=$!
  set +m
}
wait_for_later_builds() {
  [[ -n $later_builds_done ]] && return 0
  build_later_stages "$@"
  wait "$later_builds" || { cat build-later-stages.log >&2; exit 1; }
  later_builds_done=1
}
trap '[[ -n $later_builds && -z $later_builds_done ]] && kill -- "-$later_builds" 2>/dev/null; true' EXIT

for stage in $stages; do
  started=$SECONDS
  case $stage in
    tests)
      scripts/build.sh -DVANTOREL_BUILD_TESTS=ON -DVANTOREL_BUILD_BENCH=ON "$@"
      build_later_stages "$@"
      (cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$(nproc)")
      ;;
    sanitizers) wait_for_later_builds "$@" && STEPS=test scripts/sanitize.sh address thread -- "$@" ;;
    fuzz) wait_for_later_builds "$@" && STEPS=test scripts/fuzz.sh "${FUZZ_SECONDS:-90}" -- "$@" ;;
    *) echo "unknown stage: $stage (tests, sanitizers, fuzz)" >&2; exit 2 ;;
  esac
  echo "== stage $stage: $((SECONDS - started)) s" >&2
done
