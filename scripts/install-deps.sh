#!/usr/bin/env bash
# Installs the Debian packages that building and running need; with
# --tests, also those that only the tests and benchmarks need. Quiet and
# quick when everything is already there.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  # recognition, resampling, capture, decoding, JSON, main loop
  libpocketsphinx-dev pocketsphinx-en-us libsoxr-dev libpulse-dev
  libavformat-dev libavcodec-dev libavutil-dev nlohmann-json3-dev libasio-dev
  # recorded speech with transcripts: the README's first command transcribes one
  pocketsphinx-testdata
  # English words with their usual capitals: the names the transcript
  # capitalizes are made from it at build time
  wamerican
)
test_packages=(
  locales
  libgtest-dev libgmock-dev libbenchmark-dev
  # the bare engine, a private sound server, test audio in other formats
  pocketsphinx pulseaudio pulseaudio-utils sox libsox-fmt-all ffmpeg
  # the microphone tests again on a PipeWire desktop's stack, with its own bus
  pipewire pipewire-pulse wireplumber dbus
  # more recorded speech with known words: the spoken channel names; and
  # dictated sentences, spoken marks and numbers among them, spoken by flite
  alsa-utils flite
  hyperfine
  # CPU hogs beside the live benchmark and a suite run on a busy machine
  stress-ng
  # the example host; the Debian package (cpack -G DEB) and its manual page
  python3 dpkg-dev file man-db
  # the fuzzer: clang with its libFuzzer and sanitizer runtimes
  clang-14 libclang-rt-14-dev
)
[[ "${1:-}" == "--tests" ]] && packages+=("${test_packages[@]}")

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
echo "installing: ${missing[*]}" >&2
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
