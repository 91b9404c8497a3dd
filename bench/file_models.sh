#!/usr/bin/env bash
# The benchmark that chooses the file-mode model: every candidate model that
# downloads, run by the engine's own command-line decoder with Silero VAD
# segmentation (sherpa-onnx-vad-with-offline-asr: the voice detector cuts
# each file into segments and the offline model decodes them one by one, the
# way the program's file mode is to do it), bare PocketSphinx
# (pocketsphinx_continuous) and, when BUILD_DIR holds a build,
# `vantorel-dictation --input-file`, side by side in one run on every clip of
# the development set (DEVDATA, default ../shared/devdata beside the
# repository, read where it lies). Each clip is a process of its own, pinned
# to two cores (taskset), the decoders given --num-threads=1 (THREADS). Prints:
# - word error rates as the development set's score.py counts them (case
#   folded, marks dropped, numbers read back as words), by dataset, for a
#   tuning half and a held-out half of the speakers (whole speakers held
#   out, as bench/file_models.py splits them) and in all;
# - held-out word errors as a fraction of bare PocketSphinx's, by dataset
#   (target: at most 0.25 on every kind of speech);
# - marks F1, commas F1 and capitals inside sentences (recall) on the clips
#   whose references are written with marks and capitals;
# - CPU seconds per audio second (all in, and decoding alone: less what a
#   run on a second of silence costs), its ratio to PocketSphinx's, peak
#   resident memory, load time (wall and CPU of that run on silence);
# - the most accurate candidate on the tuning half within 0.5 CPU seconds
#   per audio second, and the program against its bare decoder.
#
#   bench/file_models.sh [BUILD_DIR]
#
#   CANDIDATES  setups of the program's catalogue, downloaded by the build's
#               own --download-model into the hub cache (default:
#               moonshine-base moonshine-tiny moonshine-base-fp32
#               moonshine-tiny-fp32); a name that does not download is left
#               out, and said so
#   CORES       pairs of cores, one run on each at once (default "0,1";
#               e.g. "2,3 4,5 6,7" for three at once)
#   THREADS MIN_SILENCE MAX_SPEECH  the decoders' --num-threads (1, as the program) and the
#               voice detector's min silence (0.5 s) and max speech (20 s)
#   SWEEP=1     then, on the tuning half, min silence 0.25/0.5 s, max speech
#               20/30 s and one thread against two, for SWEEP_SETUPS (default
#               the int8 candidates), clip by clip, then on the tuning half
#               joined into one file (GAP seconds between clips, default 0.3)
#               with every candidate and PocketSphinx beside them
#   PROGRAM_BARE  the setup the program's engine is (default moonshine-base, the default setup)
#   SHOW=1      every clip's transcripts
set -euo pipefail
repository=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${1:-$repository/build}")
devdata=$(realpath -m "${DEVDATA:-$repository/../shared/devdata}")
shipped=$repository/models
decoder=$repository/deps/sherpa-onnx-bin/sherpa_onnx_bin-2.0.1.data/data/bin/sherpa-onnx-vad-with-offline-asr
if [[ ! -f $devdata/refs.tsv ]]; then
  echo "file_models: the development set is missing: no $devdata/refs.tsv (set DEVDATA)." >&2
  exit 1
fi
for tool in sox python3 taskset pocketsphinx_continuous /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/install-deps.sh --tests)" >&2; exit 1; }
done
[[ -x $decoder ]] || { echo "the engine's decoders are missing: scripts/install-engine.sh --with-decoders" >&2; exit 1; }

# Every candidate that downloads, as a folder of links to the hub cache, and
# the voice detector; the decoder ends the process on a missing or empty
# file, so each is checked here first.
for tool in vantorel-dictation model_folder; do
  [[ -x $build_dir/$tool ]] || { echo "file_models: build $build_dir/$tool first" >&2; exit 1; }
done
models=$(mktemp -d)
trap 'rm -rf "$models"' EXIT
candidates=()
for name in ${CANDIDATES:-moonshine-base moonshine-tiny moonshine-base-fp32 moonshine-tiny-fp32}; do
  if ! "$build_dir/vantorel-dictation" --download-model "$name" >/dev/null ||
     ! "$build_dir/model_folder" "$name" "$models/$name"; then
    echo "file_models: $name did not download: left out" >&2
    continue
  fi
  for file in encoder.onnx decoder.onnx tokens.txt; do
    [[ -s $models/$name/$file ]] || { echo "file_models: $models/$name/$file is missing or empty" >&2; exit 1; }
  done
  candidates+=("$name")
done
MODELS_DIR=$shipped "$repository/scripts/fetch-models.sh" silero-vad
mkdir -p "$models/silero-vad"
ln -s "$shipped/silero-vad/silero_vad.onnx" "$models/silero-vad/silero_vad.onnx"
[[ -s $models/silero-vad/silero_vad.onnx ]] || { echo "file_models: no voice activity model" >&2; exit 1; }
((${#candidates[@]})) || { echo "file_models: no candidate model downloaded" >&2; exit 1; }
program=""
if [[ -x $build_dir/vantorel-dictation ]]; then
  program=$build_dir/vantorel-dictation
else
  echo "file_models: no $build_dir/vantorel-dictation: the program's column is left out" >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work" "$models"' EXIT
sox -R -n -r 16000 -c 1 -b 16 "$work/silence.wav" trim 0 1
int8=()
for name in "${candidates[@]}"; do [[ $name == *-fp32 ]] || int8+=("$name"); done

DEVDATA=$devdata DECODER=$decoder MODELS=$models CANDIDATES="${candidates[*]}" PROGRAM=$program \
  SWEEP_SETUPS=${SWEEP_SETUPS:-${int8[*]}} PYTHONPATH="$repository/bench" \
  python3 "$repository/bench/file_models.py" "$work"
