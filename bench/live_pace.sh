#!/usr/bin/env bash
# How closely a microphone dictation follows the speaker, as whole processes
# against a private PulseAudio server (a null sink's monitor as the
# microphone, recorded speech played into the sink), for two builds side by
# side in one run: BUILD_DIR (this one) and BEFORE_DIR (another, e.g. the
# commit before a change; optional). Under each LOAD ("quiet", and "hogs":
# `stress-ng --cpu 2` running beside it), for the five librivox utterances of
# pocketsphinx-testdata (one speaker, 3-10 s each), every build does:
#
#   stop      "stop" written while the speech plays, a quarter, half and three
#             quarters into each clip (15 dictations): seconds from "stop" to
#             "end"
#   lag       each clip played, the words left to settle (no new text for 2 s),
#             "stop": seconds from the end of the speech to the last change of
#             the live text before the utterance is committed (the words as
#             the speaker sees them settle; 0 when that came before the speech
#             ended); the commit itself (the last partial before the stop:
#             events do not mark it) comes after the silence that ends the
#             utterance and is printed apart
#   tail      each clip played and "stop" written 0.3 s after it: the share of
#             the words that a transcription of the clip as a file gives
#             (--input-file, same build, quiet) that the last partial holds,
#             in order; and seconds from "stop" to "end". A microphone starts
#             anywhere within the decoder's 10 ms frames, and which words a
#             short clip gives turns on it: the same share is printed first
#             for file mode itself with the speech moved by 0 to 140 samples
#
# One warm-up dictation per build and load runs first, so that the models
# are in the page cache; COLD=1 gives every dictation an empty cache folder
# of its own instead. The end of
# the speech is when the player drained its last sample less the clip's
# trailing quiet. Prints each figure per clip, then medians, 90th percentiles
# and worst cases per build and load, and this build's against the other's.
#
# PARTS picks some of the three (all by default); TAILS runs the tail that
# many times per clip (default 1); VERBOSE=1 prints the texts.
#
#   bench/live_pace.sh [BUILD_DIR [BEFORE_DIR]]     LOADS="quiet hogs" COLD= PARTS= TAILS=
set -euo pipefail
build_dir=$(realpath "${1:-build}")
before_dir=${2:+$(realpath "$2")}
loads=${LOADS:-quiet hogs}
data=/usr/share/pocketsphinx/test/data
for dir in "$build_dir" ${before_dir:+"$before_dir"}; do
  [[ -x $dir/vantorel-dictation ]] || { echo "build first: $dir/vantorel-dictation is missing" >&2; exit 1; }
done
[[ -f $data/librivox/fileids ]] || { echo "pocketsphinx-testdata is missing (scripts/install-deps.sh --tests)" >&2; exit 1; }
if [[ $loads == *hogs* ]]; then
  command -v stress-ng >/dev/null || { echo "stress-ng is needed (scripts/install-deps.sh --tests)" >&2; exit 1; }
fi

source "$(dirname "$0")/private_pulse.sh"
# The speech model's token table, in the bench's cache folder, for every
# dictation's own (the model itself is read from the hub cache).
for dir in "$build_dir" ${before_dir:+"$before_dir"}; do
  "$dir/vantorel-dictation" --download-model moonshine-base >/dev/null
done

PYTHONPATH=$(dirname "$(realpath "$0")") python3 - "$socket" "$folder" "$data" "$loads" "${COLD:-}" \
  "$build_dir" ${before_dir:+"$before_dir"} <<'PY'
import json, os, select, statistics, subprocess, sys, time, wave
from program_events import Dictation, clip_pcm, trailing_quiet_seconds
from transcripts import in_order, words

socket, folder, data, loads, cold = sys.argv[1:6]
verbose = os.environ.get("VERBOSE")
parts = os.environ.get("PARTS", "stop lag tail").split()
tail_runs = int(os.environ.get("TAILS", "1"))
builds = [("this", sys.argv[6])] + ([("before", sys.argv[7])] if len(sys.argv) > 7 else [])
loads = loads.split()

LEAD_SECONDS = 1.0
clips = []
for fileid in open(f"{data}/librivox/fileids").read().split():
    if os.environ.get("CLIPS") and fileid[-4:] not in os.environ["CLIPS"].split():
        continue
    wav = f"{data}/librivox/{fileid}.wav"
    pcm = clip_pcm(wav)
    raw = os.path.join(folder, fileid[-4:] + ".raw")
    open(raw, "wb").write(bytes(int(32000 * LEAD_SECONDS)) + pcm)
    clips.append({"name": fileid[-4:], "wav": wav, "raw": raw, "pcm": pcm, "seconds": len(pcm) / 32000,
                  "quiet_tail": trailing_quiet_seconds(pcm)})
warmup = os.path.join(folder, "goforward.raw")
open(warmup, "wb").write(open(f"{data}/goforward.raw", "rb").read())

def cache_for(build, load):
    if cold:
        return os.path.join(folder, f"cache-{time.monotonic_ns()}")
    return os.path.join(folder, f"cache-{build}-{load}")

def file_words(binary, clip, shift=0):
    """The words of the clip transcribed as a file; with `shift`, that many
    samples of silence before it, which moves the speech against the
    decoder's 10 ms frames as a microphone's random start does."""
    path = clip["wav"]
    if shift:
        path = os.path.join(folder, f"{clip['name']}-{shift}.wav")
        with wave.open(path, "wb") as out:
            out.setnchannels(1); out.setsampwidth(2); out.setframerate(16000)
            out.writeframes(bytes(2 * shift) + clip["pcm"])
    out = subprocess.run([binary, "--input-file", path], capture_output=True, text=True, timeout=120).stdout
    texts = [json.loads(line)["text"] for line in out.splitlines() if '"partial"' in line]
    return words(texts[-1] if texts else "")

def stop_during_speech(binary, cache, clip, fraction):
    dictation = Dictation(binary, socket, cache)
    player = dictation.play(clip["raw"])
    time.sleep(LEAD_SECONDS + fraction * clip["seconds"])  # where in the speech the stop comes
    seconds = dictation.stop()
    player.kill(); player.wait()
    return seconds

def lag(binary, cache, clip):
    """Seconds from the end of the speech to the last change of the live
    text, and to its commit. Events do not mark a commit, and the neural
    model writes end marks in the open utterance's text too; a committed
    utterance is never written anew, so the last partial before a stop on
    silence (the words settled) is the commit."""
    dictation = Dictation(binary, socket, cache)
    player = dictation.play(clip["raw"])
    while player.poll() is None:
        dictation.read(0.05)
    speech_end = time.monotonic() - clip["quiet_tail"]
    dictation.settle(2.0, 30)
    partials = dictation.partials()
    dictation.stop()
    if verbose:
        for at, text in partials:
            print(f"    {at - speech_end:+.3f} s {text}")
    if not partials:
        return None
    committed = partials[-1][1]
    shown = next(at for at, text in partials if text == committed)
    return max(0.0, shown - speech_end), partials[-1][0] - speech_end

def tail(binary, cache, clip, expected):
    dictation = Dictation(binary, socket, cache)
    player = dictation.play(clip["raw"])
    while player.poll() is None:
        dictation.read(0.05)
    wait_until = time.monotonic() + 0.3
    while (left := wait_until - time.monotonic()) > 0:
        dictation.read(left)
    seconds = dictation.stop()
    partials = dictation.partials()
    heard = words(partials[-1][1]) if partials else []
    if verbose:
        print(f"    tail: {partials[-1][1] if partials else ''}")
    return in_order(expected, heard) / max(1, len(expected)), seconds

def summary(values):
    ordered = sorted(values)
    p90 = ordered[min(len(ordered) - 1, int(0.9 * len(ordered) + 0.5) - 1)]
    return statistics.median(ordered), p90, ordered[-1], ordered[0]

expected = {clip["name"]: file_words(builds[0][1] + "/vantorel-dictation", clip) for clip in clips}
if "tail" in parts:
    # What the tail's measure gives for file mode itself when the speech
    # starts elsewhere within a frame: how much of a tail's loss is the
    # microphone's frame phase rather than the live search.
    print("file mode with the speech moved within a 10 ms frame (0, 20, ..., 140 samples), "
          "share of its own words at 0:")
    for clip in clips:
        shares = [in_order(expected[clip["name"]], file_words(builds[0][1] + "/vantorel-dictation", clip, shift))
                  / max(1, len(expected[clip["name"]])) for shift in range(0, 160, 20)]
        print(f"  clip {clip['name']}: " + "/".join(f"{share * 100:.0f}" for share in shares)
              + f"% ({sum(share < 0.8 for share in shares)} of {len(shares)} below 80%)", flush=True)
results = {}
for load in loads:
    hogs = subprocess.Popen(["stress-ng", "--cpu", "2", "--quiet"]) if load == "hogs" else None
    try:
        time.sleep(1 if hogs else 0)
        for name, build in builds:
            binary = build + "/vantorel-dictation"
            if not cold:  # the warm-up dictation saves the source's state
                warm = Dictation(binary, socket, cache_for(name, load))
                player = warm.play(warmup); player.wait()
                warm.settle(1.0, 20); warm.stop()
        for name, build in builds:
            results[(name, load)] = {"stop": [], "lag": [], "commit": [], "tail": [], "tail_stop": []}
        print(f"== {load}", flush=True)
        for clip in clips:
            for name, build in builds:
                binary, cache, r = build + "/vantorel-dictation", cache_for(name, load), results[(name, load)]
                stops, clip_lag, tails = [], None, []
                if "stop" in parts:
                    stops = [stop_during_speech(binary, cache, clip, f) for f in (0.25, 0.5, 0.75)]
                    r["stop"] += stops
                if "lag" in parts:
                    clip_lag = lag(binary, cache, clip)
                    if clip_lag is not None:
                        r["lag"].append(clip_lag[0])
                        r["commit"].append(clip_lag[1])
                if "tail" in parts:
                    tails = [tail(binary, cache, clip, expected[clip["name"]]) for _ in range(tail_runs)]
                    r["tail"] += [share for share, _ in tails]
                    r["tail_stop"] += [seconds for _, seconds in tails]
                print(f"{load:<5} {name:<6} clip {clip['name']} ({clip['seconds']:.1f} s): stop->end "
                      + "/".join(f"{s * 1000:.0f}" for s in stops) + " ms; lag "
                      + (f"{clip_lag[0] * 1000:.0f} ms (committed after {clip_lag[1]:.2f} s)" if clip_lag else "-")
                      + "; tail " + "/".join(f"{share * 100:.0f}" for share, _ in tails)
                      + "% of the file's words, stop->end " + "/".join(f"{s:.2f}" for _, s in tails) + " s",
                      flush=True)
    finally:
        if hogs:
            hogs.terminate(); hogs.wait()

print()
print(f"{'build':<6} {'load':<5} | stop->end ms median/p90/max | lag ms median/p90/max | "
      f"tail words min/median | tail stop->end s max")
for (name, load), r in results.items():
    nothing = (float("nan"),) * 4
    stop, lag_, tail_ = (summary(r[key]) if r[key] else nothing for key in ("stop", "lag", "tail"))
    print(f"{name:<6} {load:<5} | {stop[0] * 1000:6.0f} {stop[1] * 1000:6.0f} {stop[2] * 1000:6.0f}       | "
          f"{lag_[0] * 1000:5.0f} {lag_[1] * 1000:5.0f} {lag_[2] * 1000:5.0f}    | "
          f"{tail_[3] * 100:4.0f}% {tail_[0] * 100:4.0f}%         | {max(r['tail_stop'], default=float('nan')):.2f}")
if len(builds) == 2:
    for load in loads:
        this, other = results[("this", load)], results[("before", load)]
        ratio = lambda key, pick: pick(summary(this[key])) / pick(summary(other[key])) if this[key] and other[key] and pick(summary(other[key])) > 0 else float("nan")
        print(f"{load}: this build against the other: stop->end p90 {ratio('stop', lambda s: s[1]):.2f}x, "
              f"lag worst {ratio('lag', lambda s: s[2]):.2f}x, tail words worst {ratio('tail', lambda s: s[3]):.2f}x")
PY
