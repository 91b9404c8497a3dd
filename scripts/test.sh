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
# arguments go to CMake in every build. When a stage fails, the last lines
# name it and the tests that failed in it.
set -euo pipefail
cd "$(dirname "$0")/.."
stages=${STAGES:-tests sanitizers fuzz}

stage=
stage_started=
# The build folders whose ctest runs belong to a stage.
stage_build_dirs() {
  case $1 in
    tests) echo "${BUILD_DIR:-build}" ;;
    sanitizers) echo build-asan build-tsan ;;
  esac
}

# The tests that failed in `stage`'s runs of ctest, from the list ctest
# leaves in each build folder; a list older than the stage is another run's.
failed_tests() {
  local dir list
  for dir in $(stage_build_dirs "$stage"); do
    list=$dir/Testing/Temporary/LastTestsFailed.log
    [[ -f $list && $(stat -c %Y "$list") -ge $stage_started ]] || continue
    sed "s|^[0-9]*:|  $dir: |" "$list"
  done
}

report_failure() {
  local status=$1 failed
  [[ $status -ne 0 && -n $stage ]] || return 0
  failed=$(failed_tests)
  echo "== FAILED: stage $stage (exit status $status, after $((SECONDS - stage_seconds)) s)" >&2
  if [[ -n $failed ]]; then
    echo "== failed tests of stage $stage:" >&2
    echo "$failed" >&2
  elif [[ $stage == fuzz ]]; then
    echo "== the fuzzer's build error or finding is above; a finding's input is in build-fuzz/fuzz-crashes/" >&2
  else
    echo "== no test failed: the stage's build or set-up did (see above)" >&2
  fi
}
trap 'report_failure $?' EXIT

stage=install
stage_started=$(date +%s)
stage_seconds=$SECONDS
scripts/install-deps.sh --tests
echo "== stage install: $((SECONDS - stage_seconds)) s" >&2

for stage in $stages; do
  stage_started=$(date +%s)
  stage_seconds=$SECONDS
  case $stage in
    tests)
      scripts/build.sh -DVANTOREL_BUILD_TESTS=ON -DVANTOREL_BUILD_BENCH=ON "$@"
      # The model setups the tests use, by the program itself into the
      # user's hub cache (checked, not fetched again, once they are there).
      scripts/test-models.sh "${BUILD_DIR:-build}"
      # One test more than cores: a third of the suite's time is spent waiting
      # on audio played in real time and on the program's own timers.
      (cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$(($(nproc) + 1))")
      ;;
    sanitizers) scripts/sanitize.sh address thread -- "$@" ;;
    fuzz) scripts/fuzz.sh "${FUZZ_SECONDS:-90}" -- "$@" ;;
    *) echo "unknown stage: $stage (tests, sanitizers, fuzz)" >&2; exit 2 ;;
  esac
  echo "== stage $stage: $((SECONDS - stage_seconds)) s" >&2
done
stage=
echo "== all stages passed: $stages" >&2
