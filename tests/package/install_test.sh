#!/usr/bin/env bash
# `cmake --install` under a prefix of its own: the installed program finds its
# modules from its own location, also once the installation is moved or the
# program is reached through a symbolic link; the page, README, copyright file and
# example host are installed. Needs no root.
set -euo pipefail
build_dir=$1 speech=$2 expected_words=$3
source "$(dirname "$0")/checks.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build_dir" --prefix "$scratch/first" >/dev/null || fail "cmake --install failed"

for file in bin/vantorel-dictation share/man/man1/vantorel-dictation.1.gz share/doc/vantorel-dictation/README.md \
            share/doc/vantorel-dictation/copyright \
            share/doc/vantorel-dictation/changelog.gz share/doc/vantorel-dictation/examples/dictate.py; do
  [[ -f $scratch/first/$file ]] || fail "not installed: $file"
done
modules=$(find "$scratch/first" -name 'libvantorel-dictation-*.so' -printf '%P\n' | sort)
[[ $modules == *"/vantorel-dictation/libvantorel-dictation-ffmpeg.so"*"/vantorel-dictation/libvantorel-dictation-pulse.so"*"/vantorel-dictation/libvantorel-dictation-speech.so" ]] ||
  fail "modules not in the library folder: $modules"
# The speech engine's libraries beside the speech module, in the private
# folder only: nothing of them on the system's library path.
module_dir=$(dirname "$(find "$scratch/first" -name libvantorel-dictation-speech.so)")
for library in libsherpa-onnx-c-api.so libonnxruntime.so; do
  [[ -f $module_dir/$library ]] || fail "$library not beside the speech module"
  [[ $(find "$scratch/first" -name "$library" | wc -l) == 1 ]] || fail "$library installed elsewhere too"
done

mv "$scratch/first" "$scratch/moved"
check_program "$scratch/moved/bin/vantorel-dictation" "$speech" "$expected_words"
ln -s "$scratch/moved/bin/vantorel-dictation" "$scratch/linked"
check_transcription "$scratch/linked" "$speech" "$expected_words"
check_manual_page "$scratch/moved/share/man/man1/vantorel-dictation.1.gz"
echo "installed under a prefix of its own, moved and linked: all checks passed"
