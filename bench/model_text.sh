#!/usr/bin/env bash
# How the program writes a neural model's text, against the model's own
# text: every clip of the dev set (DEVDATA, default ../shared/devdata beside
# the repository) whose reference is written with marks and capitals, decoded
# once by the engine's own command-line decoder (scripts/install-engine.sh
# --with-decoders) with a Moonshine model (the default setup, downloaded by
# the build's own --download-model, as a folder of links that
# build/model_folder makes), and scored as the model wrote it and as model_text_lines writes it. Prints, for
# the speakers tuned on, the others (held out) and all: word errors (numbers
# read back as words), marks F1 (target >= 0.70), commas F1 (target >= 0.50)
# and capitals inside sentences found (target >= 0.75).
#
#     bench/model_text.sh [BUILD_DIR [MODEL_DIR]]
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
devdata=${DEVDATA:-$here/../../shared/devdata}
decoder=$here/../deps/sherpa-onnx-bin/sherpa_onnx_bin-2.0.1.data/data/bin/sherpa-onnx-offline
[ -x "$decoder" ] || { echo "no decoder at $decoder (scripts/install-engine.sh --with-decoders)" >&2; exit 1; }
[ -f "$model_dir/encoder.onnx" ] || { echo "no model in $model_dir (build/vantorel-dictation --download-model)" >&2; exit 1; }
[ -x "$build_dir/model_text_lines" ] || { echo "build $build_dir/model_text_lines first" >&2; exit 1; }
[ -f "$devdata/refs.tsv" ] || { echo "no dev set in $devdata (set DEVDATA)" >&2; exit 1; }


PYTHONPATH="$here" python3 - "$devdata/refs.tsv" > "$work/clips.tsv" <<'PY'
import csv, sys
from written_text import is_written
with open(sys.argv[1], newline="") as refs:
    for row in csv.DictReader(refs, delimiter="\t"):
        if is_written(row["reference"]):
            print(f"{row['id']}\t{row['speaker']}\t{row['wav']}")
PY

# The model's text of each clip, one a line, in the order of clips.tsv.
while IFS=$'\t' read -r _ _ wav; do
  "$decoder" --num-threads=2 --moonshine-encoder="$model_dir/encoder.onnx" \
    --moonshine-merged-decoder="$model_dir/decoder.onnx" --tokens="$model_dir/tokens.txt" \
    "$devdata/$wav" 2>&1 </dev/null | grep '^{' | python3 -c 'import json, sys; print(json.load(sys.stdin)["text"])'
done < "$work/clips.tsv" > "$work/model.txt"
"$build_dir/model_text_lines" < "$work/model.txt" > "$work/ours.txt"

PYTHONPATH="$here" python3 - "$work" "$devdata/refs.tsv" <<'PY'
import csv, sys
from written_text import Score

work, refs = sys.argv[1], sys.argv[2]
references = {row["id"]: row["reference"] for row in csv.DictReader(open(refs, newline=""), delimiter="\t")}
# Tuned on these speakers; the rest are held out.
TUNED = {"vctk-p225", "vctk-p226", "libri-4507", "libri-7021", "arctic-bdl", "arctic-clb"}
clips = [line.rstrip("\n").split("\t") for line in open(f"{work}/clips.tsv")]
texts = {"model": open(f"{work}/model.txt").read().splitlines(),
         "ours": [line.replace("\\n", "\n") for line in open(f"{work}/ours.txt").read().splitlines()]}
scores = {(name, group): Score() for name in texts for group in ("tuned", "held out", "all")}
for (clip, speaker, _), model, ours in zip(clips, texts["model"], texts["ours"]):
    group = "tuned" if speaker in TUNED else "held out"
    for name, text in (("model", model), ("ours", ours)):
        for key in (group, "all"):
            scores[(name, key)].add(references[clip], text)
    if model != ours:
        print(f"{clip} ({speaker})\n    said:   {references[clip]}\n    model:  {model}\n    ours:   {ours!r}")

def met(ok):
    return "met" if ok else "NOT met"

print()
for group in ("tuned", "held out", "all"):
    print(f"{group}: {scores[('ours', group)].reference_words} reference words")
    for name in texts:
        score = scores[(name, group)]
        marks, commas = score.f1(["comma", "end", "question"]), score.f1(["comma"])
        recall, precision, capitals = score.capital_recall_precision()
        print(f"  {name:5}  word errors {score.word_error_rate():.3f}"
              f"  marks F1 {marks[0]:.3f} ({met(marks[0] >= 0.70)})"
              f"  commas F1 {commas[0]:.3f} ({met(commas[0] >= 0.50)})"
              f"  capitals inside sentences found {recall:.3f} ({met(recall >= 0.75)}), precision {precision:.3f}")
PY
