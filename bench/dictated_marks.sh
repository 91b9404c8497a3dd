#!/usr/bin/env bash
# Marks and numbers dictated by name, as a neural model hears them and as the
# program writes them: each sentence of bench/dictated_marks.tsv ("said":
# the words, '|' where the speaker pauses; "written": the text meant) spoken
# by three synthetic voices (flite's rms and slt, espeak-ng's en-us), decoded
# by the engine's own sherpa-onnx-offline with Moonshine base
# (scripts/install-engine.sh --with-decoders; the default setup, downloaded
# by the build's own --download-model, as a folder of links that
# build/model_folder makes), and scored as the model wrote it and as
# model_text_lines writes it: word errors (a mark's words are errors), marks F1, commas F1,
# capitals inside sentences, and sentences written exactly as meant. Prints
# each clip's texts.
#
#     bench/dictated_marks.sh [BUILD_DIR [MODEL_DIR]]
set -euo pipefail
build_dir=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
# MODEL_DIR: a folder of encoder.onnx, decoder.onnx and tokens.txt; by
# default the default setup from the hub cache, as links.
source "$here/default_model_folder.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
model_dir=${2:-}
if [ -z "$model_dir" ]; then
  model_dir=$work/model
  default_model_folder "$build_dir" "$model_dir"
fi
decoder=$here/../deps/sherpa-onnx-bin/sherpa_onnx_bin-2.0.1.data/data/bin/sherpa-onnx-offline
for tool in flite espeak-ng sox python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (apt-get install flite espeak-ng sox)" >&2; exit 1; }
done
[ -x "$decoder" ] || { echo "no decoder at $decoder (scripts/install-engine.sh --with-decoders)" >&2; exit 1; }
[ -f "$model_dir/encoder.onnx" ] || { echo "no model in $model_dir (build/vantorel-dictation --download-model)" >&2; exit 1; }
[ -x "$build_dir/model_text_lines" ] || { echo "build $build_dir/model_text_lines first" >&2; exit 1; }

sox -R -n -r 16000 -c 1 -b 16 "$work/pause.wav" trim 0 0.35

# Speaks SAID with VOICE (flite:rms, espeak-ng:en-us) into OUT, 16 kHz mono.
speak() {
  local voice=$1 said=$2 out=$3 parts=() k=0 chunk
  IFS='|' read -ra chunks <<< "$said"
  for chunk in "${chunks[@]}"; do
    k=$((k + 1))
    case $voice in
      flite:*) flite -voice "${voice#flite:}" -t "$chunk" -o "$work/raw.wav" ;;
      espeak-ng:*) espeak-ng -v "${voice#espeak-ng:}" -s 150 -w "$work/raw.wav" "$chunk" ;;
    esac
    sox -R "$work/raw.wav" -r 16000 -c 1 -b 16 "$work/part$k.wav"
    [ $k -gt 1 ] && parts+=("$work/pause.wav")
    parts+=("$work/part$k.wav")
  done
  sox -R "${parts[@]}" "$out"
}

: > "$work/clips.tsv"
: > "$work/model.txt"
for voice in flite:rms flite:slt espeak-ng:en-us; do
  n=0
  while IFS=$'\t' read -r said written; do
    n=$((n + 1))
    speak "$voice" "$said" "$work/clip.wav"
    "$decoder" --num-threads=2 --moonshine-encoder="$model_dir/encoder.onnx" \
      --moonshine-merged-decoder="$model_dir/decoder.onnx" --tokens="$model_dir/tokens.txt" \
      "$work/clip.wav" 2>&1 </dev/null | grep '^{' | python3 -c 'import json, sys; print(json.load(sys.stdin)["text"])' \
      >> "$work/model.txt"
    printf '%s\t%s\t%s\n' "$voice" "$said" "$written" >> "$work/clips.tsv"
  done < <(tail -n +2 "$here/dictated_marks.tsv")
done
"$build_dir/model_text_lines" < "$work/model.txt" > "$work/ours.txt"

PYTHONPATH="$here" python3 - "$work" <<'PY'
import sys
from written_text import Score

work = sys.argv[1]
unescape = lambda line: line.rstrip("\n").replace("\\n", "\n")
clips = [line.rstrip("\n").split("\t") for line in open(f"{work}/clips.tsv")]
texts = {"model": [unescape(l) for l in open(f"{work}/model.txt")],
         "ours": [unescape(l) for l in open(f"{work}/ours.txt")]}
scores = {name: Score() for name in texts}
exact = {name: 0 for name in texts}
for index, (voice, said, written) in enumerate(clips):
    meant = written.replace("\\n", "\n")
    print(f"{voice}: {said}\n    meant:  {meant!r}\n    model:  {texts['model'][index]!r}\n    ours:   {texts['ours'][index]!r}")
    for name in texts:
        scores[name].add(meant, texts[name][index])
        exact[name] += texts[name][index] == meant
print()
for name, score in scores.items():
    marks, commas = score.f1(["comma", "end", "question"]), score.f1(["comma"])
    recall, precision, _ = score.capital_recall_precision()
    print(f"{name:5}  word errors {score.word_error_rate():.3f}  marks F1 {marks[0]:.3f}  commas F1 {commas[0]:.3f}"
          f"  capitals inside sentences found {recall:.3f} (precision {precision:.3f})"
          f"  written as meant {exact[name]}/{len(clips)}")
PY
