#!/usr/bin/env bash
# Microphone dictation with and without a saved front-end state, as whole
# processes against a private PulseAudio server (a null sink's monitor as the
# microphone, recorded speech played into the sink). For every clip of
# real speech (the five librivox utterances of pocketsphinx-testdata, one
# speaker, and goforward.raw), in a cache folder of its own:
#
#   first     a dictation on a source with no saved state
#   again     the next dictation of the same clip on the same source, which
#             starts from the state the first one saved
#   previous  a dictation of the clip on a source whose state a dictation of
#             the previous clip saved (other words of the same speaker)
#
# Each dictation: "ready", the clip played, the words left to settle (no new
# text for SETTLE_SECONDS; 0 stops as soon as the clip has been played),
# "stop", "end"; its last text against the clip's transcript. EFFECTS, sox
# effects applied to every clip, make another microphone: "vol 0.01" one
# whose gain is far too low, "lowpass 1500" a muffled one. Prints the word error rate of each clip and in total, the ratio
# of the saved-state dictations to the first ones, the stop-to-end times,
# and the bare engine's word error rate on the same clips as files
# (pocketsphinx_continuous -infile) for reference.
#
#   bench/microphone_priming.sh [BUILD_DIR]     SETTLE_SECONDS=3 EFFECTS=
set -euo pipefail
build_dir=$(realpath "${1:-build}")
settle_seconds=${SETTLE_SECONDS:-3}
effects=${EFFECTS:-}
data=/usr/share/pocketsphinx/test/data
binary=$build_dir/vantorel-dictation
[[ -x $binary ]] || { echo "build first: $binary is missing" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is needed (scripts/install-deps.sh --tests)" >&2; exit 1; }
[[ -f $data/librivox/fileids ]] || { echo "pocketsphinx-testdata is missing (scripts/install-deps.sh --tests)" >&2; exit 1; }

source "$(dirname "$0")/private_pulse.sh"

# name, 16 kHz mono 16-bit raw audio, the same as WAV, transcript: one clip
# per line.
mkdir -p "$folder/clips"
read -ra effect_args <<<"$effects"
add_clip() {  # name, transcript, sox's input arguments
  local name=$1 transcript=$2
  shift 2
  sox "$@" "$folder/clips/$name.wav" "${effect_args[@]}"
  sox "$folder/clips/$name.wav" -t raw "$folder/clips/$name.raw"
  printf '%s\t%s\t%s\t%s\n' "$name" "$folder/clips/$name.raw" "$folder/clips/$name.wav" "$transcript" \
    >> "$folder/clips.tsv"
}
while read -r id; do
  add_clip "${id: -4}" "$(grep "($id)" "$data/librivox/transcription" | sed -e 's/([^)]*)//' -e 's/<\/\?s>//g')" \
    "$data/librivox/$id.wav"
done < "$data/librivox/fileids"
add_clip goforward "go forward ten meters" -t raw -r 16000 -e signed -b 16 -c 1 "$data/goforward.raw"

PYTHONPATH=$(dirname "$(realpath "$0")") python3 - "$binary" "$socket" "$folder" "$settle_seconds" <<'PY'
import os, subprocess, sys
from program_events import dictate_clip
from transcripts import errors, words

binary, socket, folder, settle = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
clips = [line.rstrip("\n").split("\t") for line in open(os.path.join(folder, "clips.tsv"))]

def bare(wav):
    out = subprocess.run(["pocketsphinx_continuous", "-infile", wav], capture_output=True, text=True).stdout
    return out

totals = {"bare": 0, "first": 0, "again": 0, "previous": 0}
reference_words, stops = 0, {"first": [], "again": [], "previous": []}
print(f"effects: {os.environ.get('EFFECTS') or 'none'}; settle: {settle:g} s")
print(f"{'clip':<10} {'words':>5} | {'bare':>6} | {'first':>6} {'again':>6} {'previous':>8} | stop->end s first/again/previous")
for index, (name, raw, wav, transcript) in enumerate(clips):
    reference = words(transcript)
    previous_raw = clips[index - 1][1]
    cache = os.path.join(folder, f"cache-{index}")
    first, first_stop = dictate_clip(binary, socket, raw, cache, settle)
    again, again_stop = dictate_clip(binary, socket, raw, cache, settle)
    other = os.path.join(folder, f"cache-previous-{index}")
    dictate_clip(binary, socket, previous_raw, other, settle)
    previous, previous_stop = dictate_clip(binary, socket, raw, other, settle)
    counts = {"bare": errors(reference, words(bare(wav))), "first": errors(reference, words(first)),
              "again": errors(reference, words(again)), "previous": errors(reference, words(previous))}
    for key, value in counts.items():
        totals[key] += value
    stops["first"].append(first_stop); stops["again"].append(again_stop); stops["previous"].append(previous_stop)
    reference_words += len(reference)
    rate = lambda key: 100.0 * counts[key] / len(reference)
    print(f"{name:<10} {len(reference):>5} | {rate('bare'):5.1f}% | {rate('first'):5.1f}% {rate('again'):5.1f}% "
          f"{rate('previous'):7.1f}% | {first_stop:.2f}/{again_stop:.2f}/{previous_stop:.2f}", flush=True)
    print(f"{'':<10} first:    {first}\n{'':<10} again:    {again}\n{'':<10} previous: {previous}", flush=True)

rate = lambda key: 100.0 * totals[key] / reference_words
print(f"{'total':<10} {reference_words:>5} | {rate('bare'):5.1f}% | {rate('first'):5.1f}% {rate('again'):5.1f}% "
      f"{rate('previous'):7.1f}% | worst {max(stops['first']):.2f}/{max(stops['again']):.2f}/{max(stops['previous']):.2f}")
ratio = lambda key: totals[key] / totals["first"] if totals["first"] else float("nan")
print(f"word error rate against the first dictation: again {ratio('again'):.2f}x, previous {ratio('previous'):.2f}x; "
      f"first against the bare engine {totals['first'] / totals['bare'] if totals['bare'] else float('nan'):.2f}x")
PY
