#!/usr/bin/env bash
# Fetches the model that comes with the program, Silero's voice activity
# model, from its publisher's wheel on PyPI into models/silero-vad/ (or
# MODELS_DIR/silero-vad/), checked against its SHA-256 before it takes its
# place. The build copies it beside the executable and installs it in the
# program's share folder. The speech models are the program's own to fetch:
# vantorel-dictation --download-model NAME.
#
#   scripts/fetch-models.sh [silero-vad]
set -euo pipefail
cd "$(dirname "$0")/.."
models_dir=${MODELS_DIR:-models}

# Silero's voice activity model, from the silero-vad wheel on PyPI.
fetch_silero_vad() {
  local dir=$models_dir/silero-vad downloads
  local wheel_sha256=4ac390372ab796e13051684f3f61bb87e2ee49ed947626285f4d55a19e6a3b90
  local model_sha256=f6f4407b41e05e277e7f5cfd9b9ae957b1dfe763c6076a934734c0b448e09b31
  mkdir -p "$dir"
  if [[ -f $dir/silero_vad.onnx ]] && echo "$model_sha256  $dir/silero_vad.onnx" | sha256sum --check --quiet - 2>/dev/null; then
    return 0
  fi
  echo "fetching silero-vad 6.3 from PyPI" >&2
  downloads=$(mktemp -d)
  python3 -m pip download --quiet --no-deps --only-binary=:all: --dest "$downloads" silero-vad==6.3
  if echo "$wheel_sha256  $downloads/silero_vad-6.3-py3-none-any.whl" | sha256sum --check --quiet -; then
    unzip -q -p "$downloads/silero_vad-6.3-py3-none-any.whl" silero_vad/data/silero_vad.onnx >"$dir/silero_vad.onnx.partial"
  fi
  rm -rf "$downloads"
  echo "$model_sha256  $dir/silero_vad.onnx.partial" | sha256sum --check --quiet - ||
    { rm -f "$dir/silero_vad.onnx.partial"; echo "silero-vad 6.3 does not have its expected SHA-256: not kept" >&2; return 1; }
  mv "$dir/silero_vad.onnx.partial" "$dir/silero_vad.onnx"
}

fetch() {
  case $1 in
    silero-vad) fetch_silero_vad ;;
    moonshine-*) echo "$1: the program fetches it itself: build/vantorel-dictation --download-model $1" >&2; return 2 ;;
    *) echo "unknown model: $1 (silero-vad)" >&2; return 2 ;;
  esac
}

(($# > 0)) || set -- silero-vad
for name in "$@"; do
  fetch "$name"
done
