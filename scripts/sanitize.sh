#!/usr/bin/env bash
# Builds the suite with sanitizers and runs it, each build in its own folder:
#
#   address  AddressSanitizer and UndefinedBehaviorSanitizer, every test but
#            the packaging ones, which check the installed layout, not code,
#            and the accuracy ones, which check what is heard (build-asan)
#   thread   ThreadSanitizer, the tests labelled "threads"             (build-tsan)
#
# Both build with light optimization (-O1 -g1): instrumented code compiles
# slowly, and the decoding the tests wait for is the uninstrumented engine's.
#
#   scripts/sanitize.sh [address] [thread] [-- CMAKE ARGS]     (no suite named: both)
#
# STEPS="build" only builds, STEPS="test" only tests what was built (default:
# both).
#
# Reports end the process that makes them (a test, or the program a test
# runs, whose standard error and exit status the tests check), so a report
# fails the suite. Leaks inside third-party libraries on failure paths are
# suppressed by name in tests/lsan.supp, and the lazily made mutexes of the
# uninstrumented libpulse in tests/tsan.supp; both files say why.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

suites=()
while [[ $# -gt 0 && $1 != -- ]]; do
  case $1 in
    address | thread) suites+=("$1") ;;
    *) echo "unknown suite: $1 (address or thread)" >&2; exit 2 ;;
  esac
  shift
done
[[ ${1:-} == -- ]] && shift
[[ ${#suites[@]} -eq 0 ]] && suites=(address thread)
steps=${STEPS:-build test}

run_suite() {
  local suite=$1
  shift
  local build_dir sanitizers target= labels=()
  case $suite in
    address) build_dir=build-asan; sanitizers=address,undefined; labels=(-LE 'package|accuracy') ;;
    thread) build_dir=build-tsan; sanitizers=thread; target=threaded_tests; labels=(-L threads) ;;
  esac
  if [[ " $steps " == *" build "* ]]; then
    echo "== $suite: building in $build_dir" >&2
    BUILD_DIR=$build_dir BUILD_TARGET=$target scripts/build.sh -DVANTOREL_SANITIZE=$sanitizers \
      -DVANTOREL_BUILD_TESTS=ON -DVANTOREL_BUILD_BENCH=OFF \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" "$@"
  fi
  [[ " $steps " == *" test "* ]] || return 0
  # The model setups the tests use, by this build's own program.
  scripts/test-models.sh "$build_dir"
  echo "== $suite: testing" >&2
  (
    cd "$build_dir"
    export ASAN_OPTIONS=detect_leaks=1
    export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
    # One test more than cores, as in the plain run (scripts/test.sh).
    ctest --output-on-failure -j "$(($(nproc) + 1))" "${labels[@]}"
  )
}

for suite in "${suites[@]}"; do
  run_suite "$suite" "$@"
done
