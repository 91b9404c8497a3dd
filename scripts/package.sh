#!/usr/bin/env bash
# Makes the Debian package from a fresh checkout: installs what building and
# packaging need, builds the program alone in build-package/ (BUILD_DIR to
# change), makes vantorel-dictation_VERSION_ARCH.deb there with CPack and
# checks it with lintian, which fails on an error. Extra arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-package}
scripts/install-deps.sh --package
BUILD_DIR=$build_dir scripts/build.sh -DVANTOREL_BUILD_TESTS=OFF -DVANTOREL_BUILD_BENCH=OFF "$@"
rm -f "$build_dir"/vantorel-dictation_*.deb
(cd "$build_dir" && cpack -G DEB)
deb=$(find "$build_dir" -maxdepth 1 -name 'vantorel-dictation_*.deb')
echo "== lintian $deb" >&2
# Warnings and notes are printed too; the README says why those left stand.
lintian --tag-display-limit 0 --display-info "$deb"
echo "== made $deb: apt-get install ./$deb installs it" >&2
