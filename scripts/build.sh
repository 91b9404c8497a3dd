#!/usr/bin/env bash
# Configures and builds into build/ (or the folder in BUILD_DIR): everything,
# or the target in BUILD_TARGET. Extra arguments go to CMake, e.g.
# -DVANTOREL_SANITIZE=thread.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
