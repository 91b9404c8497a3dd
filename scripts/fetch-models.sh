#!/usr/bin/env bash
# Fetches speech models by name from Hugging Face, as a user would, into
# models/NAME/ (or MODELS_DIR/NAME/): each file at a pinned revision, checked
# against its SHA-256 before it takes its place, so that no half or altered
# file is ever where a model is looked for. With no NAME, the default setup.
#
#   scripts/fetch-models.sh [NAME...]     names: moonshine-base moonshine-tiny
#                                         moonshine-base-fp32 moonshine-tiny-fp32 silero-vad
#
# Each Moonshine setup holds encoder.onnx, decoder.onnx (the merged decoder)
# and tokens.txt (made from the repository's tokenizer.json): moonshine-base
# and moonshine-tiny the int8 ("quantized") exports, the -fp32 names the
# unquantized ones of the same repositories (four times the size); silero-vad holds
# silero_vad.onnx, taken from its publisher's wheel on PyPI. HF_ENDPOINT names
# another hub.
set -euo pipefail
cd "$(dirname "$0")/.."
models_dir=${MODELS_DIR:-models}
endpoint=${HF_ENDPOINT:-https://huggingface.co}

# Fetches REPO's FILE at REVISION into TARGET once its SHA-256 is checked.
fetch_file() {
  local repo=$1 revision=$2 file=$3 sha256=$4 target=$5
  if [[ -f $target ]] && echo "$sha256  $target" | sha256sum --check --quiet - 2>/dev/null; then
    return 0
  fi
  echo "fetching $repo $file" >&2
  curl --fail --location --silent --show-error --retry 3 --max-time 1800 \
    --output "$target.partial" "$endpoint/$repo/resolve/$revision/$file"
  echo "$sha256  $target.partial" | sha256sum --check --quiet - ||
    { rm -f "$target.partial"; echo "$repo $file does not have its expected SHA-256: not kept" >&2; return 1; }
  mv "$target.partial" "$target"
}

# A Moonshine export of onnx-community's: NAME REPO REVISION SUFFIX (of the
# file names: "_quantized" for int8, "" for fp32), then the SHA-256 of the
# encoder, the merged decoder and tokenizer.json.
fetch_moonshine() {
  local name=$1 repo=$2 revision=$3 suffix=$4 dir=$models_dir/$1
  mkdir -p "$dir"
  fetch_file "$repo" "$revision" "onnx/encoder_model$suffix.onnx" "$5" "$dir/encoder.onnx"
  fetch_file "$repo" "$revision" "onnx/decoder_model_merged$suffix.onnx" "$6" "$dir/decoder.onnx"
  fetch_file "$repo" "$revision" tokenizer.json "$7" "$dir/tokenizer.json"
  if [[ ! -s $dir/tokens.txt || $dir/tokenizer.json -nt $dir/tokens.txt ]]; then
    scripts/make-tokens.py "$dir/tokenizer.json" "$dir/tokens.txt.partial"
    mv "$dir/tokens.txt.partial" "$dir/tokens.txt"
  fi
}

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
    moonshine-base)
      fetch_moonshine moonshine-base onnx-community/moonshine-base-ONNX b1e9b6aae3c3c7298f10c3798393fdf38e8fbbad _quantized \
        1dd9ab0a7f987113d30affcba5a068d11c8f90fa0223caa3e491ade431ad9751 \
        cc9f3cd6698a369c6008b41aa60aa3fb3322e7f03c9bdf19d8e6b7200afca4f3 \
        7b913404bdd039af4756783218af4440bc07fb7d6d8258d677e34f95b3ec416f ;;
    moonshine-tiny)
      fetch_moonshine moonshine-tiny onnx-community/moonshine-tiny-ONNX a6da1241cd305dcd64eab1edbd615f2bb9aabb95 _quantized \
        c6fc4b7bc5af75c0591fd157a1f3829b533d18e9769a888fd95a62e470dd4f4a \
        eed87831c3a6103534aae7d47a5d485025c659a1323901513961c39fe8a1a367 \
        7b913404bdd039af4756783218af4440bc07fb7d6d8258d677e34f95b3ec416f ;;
    moonshine-base-fp32)
      fetch_moonshine moonshine-base-fp32 onnx-community/moonshine-base-ONNX b1e9b6aae3c3c7298f10c3798393fdf38e8fbbad "" \
        153e128e7abd64a74ee47f2c3f585c3171c4d46cbb368b032827934c4e01e779 \
        58778763ca8438963190244d6b26572bdca2cedec56a4b91e828f3f2d69ef3c5 \
        7b913404bdd039af4756783218af4440bc07fb7d6d8258d677e34f95b3ec416f ;;
    moonshine-tiny-fp32)
      fetch_moonshine moonshine-tiny-fp32 onnx-community/moonshine-tiny-ONNX a6da1241cd305dcd64eab1edbd615f2bb9aabb95 "" \
        cbbf580f703b2af2137e0f6d14cd87f31cc67bd858bfd8715403a9489982d1a5 \
        4131cef00b62942e9cdef691101f2cc7dbbcd828d71eee8c6c46c28fd051d6cb \
        7b913404bdd039af4756783218af4440bc07fb7d6d8258d677e34f95b3ec416f ;;
    silero-vad) fetch_silero_vad ;;
    *) echo "unknown model: $1 (moonshine-base, moonshine-tiny, moonshine-base-fp32, moonshine-tiny-fp32, silero-vad)" >&2
       return 2 ;;
  esac
}

(($# > 0)) || set -- moonshine-base silero-vad
for name in "$@"; do
  fetch "$name"
done
