#!/usr/bin/env bash
# The live mode's figures side by side in one run: microphone dictations of
# the development set's held-out speakers (the split of bench/file_models.sh;
# DEVDATA, default ../shared/devdata beside the repository), each clip played
# into a private PulseAudio server (a null sink's monitor as the
# microphone), under each LOAD ("quiet", and "hogs": `stress-ng --cpu 2`),
# the whole run (server, player, program, hogs, decoders) pinned to the same
# two cores (CORES, default 0,1). Beside them, in the same run, the same
# build's file mode (--input-file) and the bare engine's file decode
# (sherpa-onnx-vad-with-offline-asr with the default Moonshine setup, as
# bench/file_models.sh runs it) on the same clips, quiet. For the program:
#
#   last words shown  seconds from the end of the speech (the player drained
#             its last sample, less the clip's trailing quiet) to the first
#             `partial` whose text ends with the last two words of the text
#             the dictation settled on (0 when that came before)
#   committed seconds from the end of the speech to the last `partial` before
#             "stop", written once no partial had come for SETTLE s (default
#             2): events do not mark a commit, and a committed utterance is
#             never written anew, so the text's last change before a stop on
#             silence is its commit
#   live WER  the text after "stop" (the words settled) against the
#             reference, scored as the development set's score.py does,
#             pooled; and its ratio to file mode's and to the bare engine's
#   stop->end "stop" a quarter, half and three quarters into the speech of
#             STOP_CLIPS clips (default 4): seconds to `end`
#   words kept "stop" 0.3 s after the speech ended (the clip played up to
#             then): the share of file mode's words that the final text
#             holds in order, pooled
#   CPU       user + system CPU seconds per second of clip played, from
#             "ready" to "stop" and all in (the whole process); on a
#             dictation of SILENCE_SECONDS (default 20) with nothing played,
#             % of one core from "ready" to "stop"
#   ready     ms from the process's start to `ready`; peak memory: the
#             largest resident size of any dictation (getrusage of the child)
#
# Prints medians, 90th percentiles and worst cases, the targets beside them,
# and the ratios to file mode and to the bare engine. One warm-up dictation
# of a tuning clip runs first in each load, so that the models are in the
# page cache.
#
#   bench/live_dictation.sh [BUILD_DIR]
#
#   CLIPS       how many held-out clips, spread over the held-out half
#               (default 24; "all" for all 54), or a list of clip ids
#   LOADS       default "quiet hogs"
#   VERBOSE=1   every clip's figures and texts
set -euo pipefail
repository=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${1:-$repository/build}")
cores=${CORES:-0,1}
if [[ -z ${LIVE_DICTATION_PINNED:-} ]]; then
  command -v taskset >/dev/null || { echo "taskset is needed (util-linux)" >&2; exit 1; }
  LIVE_DICTATION_PINNED=$cores exec taskset -c "$cores" bash "$0" "$@"
fi
devdata=$(realpath -m "${DEVDATA:-$repository/../shared/devdata}")
decoder=$repository/deps/sherpa-onnx-bin/sherpa_onnx_bin-2.0.1.data/data/bin/sherpa-onnx-vad-with-offline-asr
vad=$repository/models/silero-vad/silero_vad.onnx
[[ -f $devdata/refs.tsv ]] || { echo "live_dictation: no $devdata/refs.tsv (set DEVDATA)" >&2; exit 1; }
for tool in vantorel-dictation model_folder; do
  [[ -x $build_dir/$tool ]] || { echo "live_dictation: build $build_dir/$tool first" >&2; exit 1; }
done
[[ -x $decoder ]] || { echo "the engine's decoders are missing: scripts/install-engine.sh --with-decoders" >&2; exit 1; }
if [[ ${LOADS:-quiet hogs} == *hogs* ]]; then
  command -v stress-ng >/dev/null || { echo "stress-ng is needed (scripts/install-deps.sh --tests)" >&2; exit 1; }
fi

source "$(dirname "$0")/private_pulse.sh"

# The build as it is now, so that a rebuild while the bench runs does not mix
# two builds in one table: the program, the libraries it loads and the voice
# detector it reads from its own folder.
mkdir "$folder/build"
cp -p "$build_dir"/vantorel-dictation "$build_dir"/model_folder "$build_dir"/lib*.so "$build_dir"/*.onnx "$folder/build/"
echo "build: $build_dir, vantorel-dictation $(date -u -r "$build_dir/vantorel-dictation" +%FT%TZ)" \
  "md5 $(md5sum <"$folder/build/vantorel-dictation" | cut -c1-12), copied for the run"
build_dir=$folder/build

# The default setup as a folder of links to the hub cache, and the voice
# detector: the bare decoder ends the process on a missing or empty file.
"$build_dir/vantorel-dictation" --download-model moonshine-base >/dev/null
"$build_dir/model_folder" moonshine-base "$folder/moonshine-base"
for file in "$folder"/moonshine-base/{encoder.onnx,decoder.onnx,tokens.txt} "$vad"; do
  [[ -s $file ]] || { echo "live_dictation: $file is missing or empty (scripts/fetch-models.sh silero-vad)" >&2; exit 1; }
done

BUILD_DIR=$build_dir DEVDATA=$devdata DECODER=$decoder BARE_MODEL=$folder/moonshine-base VAD=$vad CORES=$cores \
  PYTHONPATH=$repository/bench python3 "$repository/bench/live_dictation.py" "$folder" "$socket"
