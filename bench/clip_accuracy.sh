#!/usr/bin/env bash
# Word error rate clip by clip, against the bare engine, in one run: every
# recording of real speech with a known transcript that the Debian packages
# hold, each as a file of its own (the five librivox utterances, goforward.raw
# and a TIDIGITS string of pocketsphinx-testdata; the eight spoken channel
# names of alsa-utils), transcribed by pocketsphinx_continuous and by
# `vantorel-dictation --input-file`. Prints each clip's words and error rates,
# the total error rate over all clips (errors over reference words), and the
# ratio of the CPU time (user + system) that each program spent on all clips.
set -euo pipefail
build_dir=${1:-build}
data=${TESTDATA:-/usr/share/pocketsphinx/test/data}
sounds=${ALSA_SOUNDS:-/usr/share/sounds/alsa}
binary="$build_dir/vantorel-dictation"
for tool in sox pocketsphinx_continuous python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/install-deps.sh --tests)" >&2; exit 1; }
done
[ -x "$binary" ] || { echo "build $binary first" >&2; exit 1; }
[ -d "$sounds" ] || { echo "$sounds is missing (alsa-utils, scripts/install-deps.sh --tests)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# name, 16 kHz mono WAV, reference: one clip per line of clips.tsv.
add_clip() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >> "$work/clips.tsv"; }
while read -r id; do
  add_clip "$id" "$data/librivox/$id.wav" \
    "$(grep "($id)" "$data/librivox/transcription" | sed -e 's/([^)]*)//' -e 's/<\/\?s>//g')"
done < "$data/librivox/fileids"
sox -t raw -r 16000 -e signed -b 16 -c 1 "$data/goforward.raw" "$work/goforward.wav"
add_clip goforward "$work/goforward.wav" "go forward ten meters"
sox -t raw -r 16000 -e signed -b 16 -c 1 "$data/tidigits/dhd.2934z.raw" "$work/dhd.2934z.wav"
add_clip dhd.2934z "$work/dhd.2934z.wav" "two nine three four zero"
for channel in Front_Center Front_Left Front_Right Rear_Center Rear_Left Rear_Right Side_Left Side_Right; do
  sox "$sounds/$channel.wav" -r 16000 -c 1 -b 16 "$work/$channel.wav"
  add_clip "$channel" "$work/$channel.wav" "$(tr '_A-Z' ' a-z' <<<"$channel")"
done

index=0
while IFS=$'\t' read -r name wav reference; do
  /usr/bin/time -f "%U %S" -o "$work/bare.time.$index" \
    pocketsphinx_continuous -infile "$wav" >"$work/bare.out.$index" 2>/dev/null
  /usr/bin/time -f "%U %S" -o "$work/ours.time.$index" \
    "$binary" --input-file "$wav" </dev/null >"$work/ours.out.$index" 2>/dev/null
  index=$((index + 1))
done < "$work/clips.tsv"

PYTHONPATH="$(dirname "$0")" python3 - "$work" <<'PY'
import sys
from transcripts import dictation_text, errors, words
work = sys.argv[1]

def cpu(name, index):
    return sum(map(float, open(f"{work}/{name}.time.{index}").read().split()[-2:]))

totals = {"ref": 0, "bare": 0, "ours": 0, "bare_cpu": 0.0, "ours_cpu": 0.0}
print(f"{'clip':40}{'words':>6}{'bare WER':>10}{'ours WER':>10}")
for index, line in enumerate(open(f"{work}/clips.tsv")):
    name, _, reference = line.rstrip("\n").split("\t")
    ref = words(reference)
    bare, ours = words(open(f"{work}/bare.out.{index}").read()), words(dictation_text(f"{work}/ours.out.{index}"))
    b, o = errors(ref, bare), errors(ref, ours)
    totals["ref"] += len(ref); totals["bare"] += b; totals["ours"] += o
    totals["bare_cpu"] += cpu("bare", index); totals["ours_cpu"] += cpu("ours", index)
    print(f"{name:40}{len(ref):6}{b / len(ref):10.3f}{o / len(ref):10.3f}")
    print(f"    bare: {' '.join(bare)}\n    ours: {' '.join(ours)}")
bare_wer, ours_wer = totals["bare"] / totals["ref"], totals["ours"] / totals["ref"]
ratio = ours_wer / bare_wer if bare_wer else float("inf")
print(f"{'total (errors / reference words)':40}{totals['ref']:6}{bare_wer:10.3f}{ours_wer:10.3f}"
      f"   ratio {ratio:.2f}x  target <= 0.85 ({'met' if ratio <= 0.85 else 'NOT met'})")
cpu_ratio = totals["ours_cpu"] / totals["bare_cpu"]
print(f"CPU time, all clips (s): bare {totals['bare_cpu']:.2f}  ours {totals['ours_cpu']:.2f}"
      f"   ratio {cpu_ratio:.2f}x  target <= 1.10 ({'met' if cpu_ratio <= 1.10 else 'NOT met'})")
PY
