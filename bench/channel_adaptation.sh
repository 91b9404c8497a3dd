#!/usr/bin/env bash
# Microphone dictation on a source that learns its channel, against a build
# that does not (BEFORE_DIR, e.g. the commit before the adaptation), as whole
# processes on a private PulseAudio server (a null sink's monitor as the
# microphone, recorded speech played into the sink). For each speaker of the
# development set (../shared/devdata, or DEVDATA) in SPEAKERS, its clips are
# dictated one after the other, one dictation per clip as a user would, the
# source's saved state carried from each to the next (a cache folder per
# build, speaker and channel), under three conditions:
#
#   clean      the clips as recorded
#   band       the clips through a band-limited channel (sox "sinc 300-3400",
#              a headset on a call)
#   band>clean the band-limited speaker's source, as the band condition left
#              it, then fed the clean clips (a transform that no longer fits)
#
# Each dictation: "ready", the clip played, the words left to settle (no new
# text for SETTLE_SECONDS), "stop", "end"; its last text against the clip's
# transcript. The two builds take turns, clip by clip, on the same audio.
# Prints each clip's word errors for both builds, then per speaker and
# condition the word errors of the clips after the speaker's first two
# (the source has learnt from those) and their ratio, this build's against
# the other's, and the totals per condition over the speakers.
#
#   bench/channel_adaptation.sh BUILD_DIR BEFORE_DIR
#       SPEAKERS="vctk-p227 vctk-p228 vctk-p287" CONDITIONS="clean band band>clean"
#       SETTLE_SECONDS=2 DEVDATA=../shared/devdata
set -euo pipefail
build_dir=$(realpath "${1:?usage: bench/channel_adaptation.sh BUILD_DIR BEFORE_DIR}")
before_dir=$(realpath "${2:?usage: bench/channel_adaptation.sh BUILD_DIR BEFORE_DIR}")
speakers=${SPEAKERS:-vctk-p227 vctk-p228 vctk-p287}
conditions=${CONDITIONS:-clean band band>clean}
settle_seconds=${SETTLE_SECONDS:-2}
devdata=$(realpath "${DEVDATA:-$(dirname "$0")/../../shared/devdata}")
for dir in "$build_dir" "$before_dir"; do
  [[ -x $dir/vantorel-dictation ]] || { echo "build first: $dir/vantorel-dictation is missing" >&2; exit 1; }
done
[[ -f $devdata/refs.tsv ]] || { echo "no development set at $devdata (DEVDATA)" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is needed (scripts/install-deps.sh --tests)" >&2; exit 1; }

source "$(dirname "$0")/private_pulse.sh"

# The clips of each speaker in their order, clean and band-limited, as raw
# 16 kHz audio for the player.
mkdir -p "$folder/clips"
: > "$folder/clips.tsv"
tail -n +2 "$devdata/refs.tsv" | while IFS=$'\t' read -r id reference speaker _ wav _; do
  [[ " $speakers " == *" $speaker "* ]] || continue
  sox -V1 -R "$devdata/$wav" -t raw -r 16000 -e signed -b 16 -c 1 "$folder/clips/$id.clean.raw"
  sox -V1 -R "$devdata/$wav" -t raw -r 16000 -e signed -b 16 -c 1 "$folder/clips/$id.band.raw" sinc 300-3400
  printf '%s\t%s\t%s\n' "$speaker" "$id" "$reference" >> "$folder/clips.tsv"
done

PYTHONPATH=$(dirname "$(realpath "$0")") python3 - "$build_dir" "$before_dir" "$socket" "$folder" \
  "$settle_seconds" "$conditions" "$speakers" <<'PY'
import os, sys
from program_events import dictate_clip
from transcripts import errors, words

build_dir, before_dir, socket, folder, settle = sys.argv[1:6]
settle = float(settle)
conditions, speakers = sys.argv[6].split(), sys.argv[7].split()
builds = {"this": os.path.join(build_dir, "vantorel-dictation"), "before": os.path.join(before_dir, "vantorel-dictation")}
clips = {}
for line in open(os.path.join(folder, "clips.tsv")):
    speaker, clip, reference = line.rstrip("\n").split("\t")
    clips.setdefault(speaker, []).append((clip, reference))

def adaptation_of(cache):
    """What the source's saved adaptation says after a dictation: whether the
    decoder takes its transform, the speech behind it (seconds), and its
    newest held-out scores (gain per frame)."""
    state = {}
    for root, _, files in os.walk(cache):
        for name in files:
            if name.endswith(".adaptation"):
                for line in open(os.path.join(root, name), errors="replace"):
                    key, _, value = line.rstrip("\n").partition(" ")
                    state[key] = value
    if not state:
        return "no adaptation saved"
    scores = state.get("scores", "0").split()[1:]
    gains = " ".join(f"{float(g):+.2f}" for g in scores[1::2][-3:])
    seconds = float(state.get("statistics", "0").split()[0]) / 100
    return f"in use {state.get('in-use')}, {seconds:.0f} s learnt, scores {gains or '-'}"

# errors[condition][speaker][build] = [(clip errors, clip words), ...] in order
results = {c: {s: {b: [] for b in builds} for s in speakers} for c in conditions}
print(f"speakers: {' '.join(speakers)}; conditions: {' '.join(conditions)}; settle {settle:g} s")
for speaker in speakers:
    for condition in conditions:
        # band>clean goes on from the state the band condition left.
        cache_of = lambda build: os.path.join(folder, "cache", build, speaker,
                                              "band" if condition == "band>clean" else condition)
        channel = "band" if condition == "band" else "clean"
        for index, (clip, reference) in enumerate(clips[speaker]):
            raw = os.path.join(folder, "clips", f"{clip}.{channel}.raw")
            expected = words(reference)
            line = f"{condition:<10} {clip:<22} {len(expected):>3} words"
            for build, binary in builds.items():
                text, _ = dictate_clip(binary, socket, raw, cache_of(build), settle)
                count = errors(expected, words(text))
                results[condition][speaker][build].append((count, len(expected)))
                line += f" | {build} {count:>3}"
            print(line + " | " + adaptation_of(cache_of("this")), flush=True)

def later(rows):
    """Errors and words of the clips after the first two."""
    return sum(e for e, _ in rows[2:]), sum(w for _, w in rows[2:])

def ratio(a, b):
    return a / b if b else float("nan")

print("\nclips after each speaker's first two: word errors (rate), this build against the one before")
for condition in conditions:
    total = {b: 0 for b in builds}
    total_words = 0
    for speaker in speakers:
        counts = {b: later(results[condition][speaker][b]) for b in builds}
        reference_words = counts["this"][1]
        total_words += reference_words
        for b in builds:
            total[b] += counts[b][0]
        print(f"{condition:<10} {speaker:<18} {reference_words:>4} words: this {counts['this'][0]:>4} "
              f"({100 * ratio(counts['this'][0], reference_words):5.1f}%), before {counts['before'][0]:>4} "
              f"({100 * ratio(counts['before'][0], reference_words):5.1f}%): {ratio(counts['this'][0], counts['before'][0]):.3f}x")
    print(f"{condition:<10} {'total':<18} {total_words:>4} words: this {total['this']:>4} "
          f"({100 * ratio(total['this'], total_words):5.1f}%), before {total['before']:>4} "
          f"({100 * ratio(total['before'], total_words):5.1f}%): {ratio(total['this'], total['before']):.3f}x")
PY
