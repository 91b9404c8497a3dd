#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
scripts/build.sh -DVANTOREL_BUILD_TESTS=ON -DVANTOREL_BUILD_BENCH=ON "$@"
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)"
