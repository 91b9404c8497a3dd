#!/usr/bin/env bash
# Fuzzes the reading of audio files for SECONDS (default 60): builds the
# libFuzzer target with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz, replays every earlier crasher (tests/fuzz/regressions), then
# mutates the corpus (build-fuzz/fuzz-corpus, which keeps what it learns
# between runs, started from the seeds made at build time). Prints the
# executions and the coverage reached; fails on any crash, leak, timeout or
# excess memory, leaving the input in build-fuzz/fuzz-crashes/ (copy it into
# tests/fuzz/regressions/ once fixed).
#
#   scripts/fuzz.sh [SECONDS] [-- CMAKE ARGS]      STEPS="build" or "test": one of the two
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=60
if [[ $# -gt 0 && $1 != -- ]]; then
  seconds=$1
  shift
fi
[[ ${1:-} == -- ]] && shift
build_dir=build-fuzz
compiler=${FUZZ_CXX:-clang++-14}
command -v "$compiler" >/dev/null || { echo "$compiler is needed (scripts/install-deps.sh --tests)" >&2; exit 1; }

steps=${STEPS:-build test}
if [[ " $steps " == *" build "* ]]; then
  echo "== fuzz: building in $build_dir" >&2
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$compiler" \
    -DVANTOREL_SANITIZE=address,undefined -DVANTOREL_BUILD_FUZZERS=ON \
    -DVANTOREL_BUILD_TESTS=OFF -DVANTOREL_BUILD_BENCH=OFF "$@" >/dev/null
  cmake --build "$build_dir" -j "$(nproc)" --target audio_file_fuzzer
fi
[[ " $steps " == *" test "* ]] || exit 0

fuzzer=$root/$build_dir/audio_file_fuzzer
corpus=$root/$build_dir/fuzz-corpus
crashes=$root/$build_dir/fuzz-crashes
mkdir -p "$corpus" "$crashes"
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Any input that takes this long, or asks for this much memory at once, is
# a finding: the reader must stay bounded whatever the file says.
limits=(-timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=512)

regressions=("$root"/tests/fuzz/regressions/*)
if [[ -e ${regressions[0]} ]]; then
  echo "== fuzz: replaying ${#regressions[@]} earlier findings" >&2
  "$fuzzer" "${limits[@]}" "${regressions[@]}"
fi

echo "== fuzz: $seconds s" >&2
log=$root/$build_dir/fuzz.log
status=0
"$fuzzer" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$crashes/" "$corpus" "$root/$build_dir/tests/fuzz/seeds" >"$log" 2>&1 || status=$?

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
inputs=$(find "$corpus" -type f | wc -l)
echo "fuzz: ${executions:-?} executions in $seconds s, ${coverage:-no coverage line} (edges, features), corpus of $inputs inputs"
if [[ $status -ne 0 ]]; then
  tail -60 "$log" >&2
  echo "fuzz: a finding (status $status), input in $crashes/; log in $log" >&2
  exit "$status"
fi
