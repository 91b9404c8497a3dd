#!/usr/bin/env bash
# Fetches the speech engine, sherpa-onnx, as its maintainers distribute it
# for C and C++ on PyPI (sherpa-onnx-core: the C API's header, its library and
# ONNX Runtime), and unpacks it into deps/sherpa-onnx-core/, where CMake finds
# it. With --with-decoders, also the engine's own command-line decoders
# (sherpa-onnx-bin) into deps/sherpa-onnx-bin/, the bare engine that the tests
# and benchmarks compare with. Each wheel is pinned by version and SHA-256 and
# checked before it is unpacked; nothing touches the system's Python.
#
#   scripts/install-engine.sh [--with-decoders]
set -euo pipefail
cd "$(dirname "$0")/.."

version=2.0.1
declare -A wheel_sha256=(
  [sherpa_onnx_core]=f4ee0ab91c4ae596e0e49d7de32522a946295e038a652f1c1884d89014ee4ec2
  [sherpa_onnx_bin]=af4d40a346415fbc4519af662350914662b435e8231072dcaac4697f79ecbaa2
)
[[ $(uname -m) == x86_64 ]] || { echo "the speech engine's wheels are fetched for x86_64 only, not $(uname -m)" >&2; exit 1; }

with_decoders=false
for option in "$@"; do
  case $option in
    --with-decoders) with_decoders=true ;;
    *) echo "unknown option: $option (--with-decoders)" >&2; exit 2 ;;
  esac
done

# Unpacks the pinned wheel of `project` (sherpa-onnx-core, sherpa-onnx-bin)
# into deps/PROJECT/, unless the same version is there already.
install_wheel() {
  local project=$1 name=${1//-/_} target=deps/$1 downloads wheel
  [[ -f $target/.version && $(<"$target/.version") == "$version" ]] && return 0
  echo "fetching $project $version from PyPI" >&2
  downloads=$(mktemp -d)
  python3 -m pip download --quiet --no-deps --only-binary=:all: --dest "$downloads" "$project==$version"
  wheel=$(echo "$downloads/${name}-${version}-"*.whl)
  if ! echo "${wheel_sha256[$name]}  $wheel" | sha256sum --check --quiet -; then
    rm -rf "$downloads"
    echo "$project $version does not have the SHA-256 this script expects: not unpacked" >&2
    return 1
  fi
  rm -rf "$target" "$target.partial"
  mkdir -p deps
  unzip -q "$wheel" -d "$target.partial"
  rm -rf "$downloads"
  echo "$version" >"$target.partial/.version"
  mv "$target.partial" "$target"
}

install_wheel sherpa-onnx-core
if $with_decoders; then
  install_wheel sherpa-onnx-bin
  # The decoders look for the engine's libraries in ../lib beside them.
  bin=deps/sherpa-onnx-bin/sherpa_onnx_bin-$version.data/data/bin
  chmod +x "$bin"/*
  ln -sfn "$PWD/deps/sherpa-onnx-core/sherpa_onnx/lib" "deps/sherpa-onnx-bin/sherpa_onnx_bin-$version.data/data/lib"
fi
