"""The runs and the tables of bench/live_dictation.sh (which says what each
figure is): microphone dictations of held-out clips under each load, and
file mode and the bare engine on the same clips, quiet.

usage: live_dictation.py FOLDER SOCKET   (the rest comes from the
environment that live_dictation.sh sets: BUILD_DIR, DEVDATA, DECODER,
BARE_MODEL, VAD, CORES, and the user's CLIPS, LOADS, STOP_CLIPS, SETTLE,
SILENCE_SECONDS, VERBOSE)
"""
import json
import os
import statistics
import subprocess
import sys
import time
import wave

import devset
from program_events import Dictation, clip_pcm, trailing_quiet_seconds
from transcripts import in_order

folder, socket = sys.argv[1:3]
env = os.environ
binary = os.path.join(env["BUILD_DIR"], "vantorel-dictation")
devdata = env["DEVDATA"]
sys.path.insert(0, devdata)
import score  # noqa: E402  (the development set's own scorer, read where it lies)

loads = env.get("LOADS", "quiet hogs").split()
verbose = bool(env.get("VERBOSE"))
settle_seconds = float(env.get("SETTLE", "2"))
silence_seconds = float(env.get("SILENCE_SECONDS", "20"))
LEAD_SECONDS = 0.5   # silence played before each clip's speech
KEPT_AFTER = 0.3     # "stop" this long after the speech, for the words kept
FRACTIONS = (0.25, 0.5, 0.75)

# The clips: the held-out half, or some of it spread over it.
every = devset.load(devdata)
held_out = [c for c in every if c["half"] == "held-out"]
chosen = env.get("CLIPS", "24")
if chosen == "all":
    clips = held_out
elif chosen.isdigit():
    step = len(held_out) / min(len(held_out), int(chosen))
    clips = [held_out[int(i * step)] for i in range(min(len(held_out), int(chosen)))]
else:
    clips = [c for c in held_out if c["id"] in chosen.split()]
if not clips:
    raise SystemExit(f"live_dictation: no held-out clip in CLIPS={chosen}")
stop_count = min(len(clips), int(env.get("STOP_CLIPS", "4")))
stop_clips = [clips[int(i * len(clips) / stop_count)] for i in range(stop_count)]


def write_raw(path, pcm):
    open(path, "wb").write(bytes(int(32000 * LEAD_SECONDS)) + pcm)
    return path


for clip in clips:
    pcm = clip_pcm(clip["wav"])
    clip["quiet_tail"] = trailing_quiet_seconds(pcm)
    clip["raw"] = write_raw(os.path.join(folder, clip["id"] + ".raw"), pcm)
    # For the words kept the clip is played up to KEPT_AFTER s after its
    # speech, so that "stop" is written when the player drained (what the
    # microphone hears after a stop is never recognized).
    keep = len(pcm) - 2 * int(16000 * max(0.0, clip["quiet_tail"] - KEPT_AFTER))
    clip["kept_raw"] = write_raw(os.path.join(folder, clip["id"] + ".kept.raw"), pcm[:keep])
    clip["kept_wait"] = max(0.0, KEPT_AFTER - clip["quiet_tail"])
    clip["decoder_wav"] = devset.decoder_wav(clip, folder)
warm_clip = next(c for c in every if c["half"] == "tuning")
warm_raw = write_raw(os.path.join(folder, "warm.raw"), clip_pcm(warm_clip["wav"]))
silence_wav = os.path.join(folder, "silence.wav")
with wave.open(silence_wav, "wb") as out:
    out.setnchannels(1); out.setsampwidth(2); out.setframerate(16000)
    out.writeframes(bytes(32000))


def words_of(text):
    """The word lists a text may stand for, as score.py reads it."""
    return score.options(text, 8)


def kept(file_text, live_text):
    """(file mode's words the live text holds in order, file mode's words),
    on the kindest reading of both."""
    best = None
    for expected in words_of(file_text):
        for heard in words_of(live_text):
            pair = (in_order(expected, heard), len(expected))
            if best is None or pair[0] / max(1, pair[1]) > best[0] / max(1, best[1]):
                best = pair
    return best


def measured(argv):
    """Runs a decoder to its end: its standard output and CPU seconds (user +
    system, from the children's total: the bench runs one at a time)."""
    before = os.times()
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
    after = os.times()
    if done.returncode != 0:
        raise SystemExit(f"live_dictation: {' '.join(argv)} failed ({done.returncode}):\n{done.stderr[-2000:]}")
    return done.stdout, (after.children_user - before.children_user) + (after.children_system - before.children_system)


def file_text(wav):
    out, cpu = measured([binary, "--input-file", wav, "--max-seconds", "inf"])
    partials = [json.loads(line)["text"] for line in out.splitlines() if '"partial"' in line]
    return (partials[-1] if partials else ""), cpu


def bare_text(wav):
    model = env["BARE_MODEL"]
    out, cpu = measured([env["DECODER"], f"--silero-vad-model={env['VAD']}",
                         f"--moonshine-encoder={model}/encoder.onnx",
                         f"--moonshine-merged-decoder={model}/decoder.onnx", f"--tokens={model}/tokens.txt",
                         "--num-threads=1", "--silero-vad-min-silence-duration=0.5",
                         "--silero-vad-max-speech-duration=20", wav])
    text = " ".join(line.split(": ", 1)[1].strip() for line in out.splitlines() if " -- " in line and ": " in line)
    return text, cpu


def summary(values):
    """median, p90, max (nan when there is nothing)."""
    if not values:
        return (float("nan"),) * 3
    ordered = sorted(values)
    p90 = ordered[min(len(ordered) - 1, int(0.9 * len(ordered) + 0.5) - 1)]
    return statistics.median(ordered), p90, ordered[-1]


def last_words_shown(partials, settled, speech_end):
    """Seconds from the end of the speech to the first partial whose words
    end with the settled text's last two (one extra word after them
    allowed); 0 when that came before the end of the speech."""
    tail = words_of(settled)[0][-2:]
    if not tail:
        return None
    for at, text in partials:
        heard = words_of(text)[0]
        for end in (len(heard), len(heard) - 1):
            if end >= len(tail) and heard[end - len(tail):end] == tail:
                return max(0.0, at - speech_end)
    return None


def live(cache, clip):
    """One clip dictated, the words left to settle, "stop"."""
    d = Dictation(binary, socket, cache)
    drained = d.play_through(clip["raw"])
    speech_end = drained - clip["quiet_tail"]
    d.settle(settle_seconds, 30)
    before_stop = d.partials()
    settled = before_stop[-1][1] if before_stop else ""
    stop_to_end = d.stop()
    r = {"ready": d.ready - d.started, "peak": d.peak_kb(), "text": d.text(), "settled": settled,
         "cpu_live": d.cpu_at_stop - d.cpu_at_ready, "cpu_all": d.total_cpu(), "stop_after_settle": stop_to_end,
         "shown": last_words_shown(before_stop, settled, speech_end),
         "committed": before_stop[-1][0] - speech_end if before_stop else None,
         "commit_mark": settled.rstrip().endswith((".", "?", "!"))}
    if verbose:
        for at, text in d.partials():
            print(f"      {at - speech_end:+7.3f} s  {text}")
    return r


def stop_kept(cache, clip):
    """The clip played up to KEPT_AFTER s after its speech, then "stop"."""
    d = Dictation(binary, socket, cache)
    d.play_through(clip["kept_raw"])
    wait_until = time.monotonic() + clip["kept_wait"]
    while (left := wait_until - time.monotonic()) > 0:
        d.read(left)
    seconds = d.stop()
    return d.text(), seconds, d.ready - d.started, d.peak_kb()


def stop_during(cache, clip, fraction):
    d = Dictation(binary, socket, cache)
    player = d.play(clip["raw"])
    wait_until = time.monotonic() + LEAD_SECONDS + fraction * clip["seconds"]
    while (left := wait_until - time.monotonic()) > 0:
        d.read(left)
    seconds = d.stop()
    player.kill(); player.wait()
    return seconds, d.ready - d.started, d.peak_kb()


LOAD_SECONDS = 5.0  # the models load in the background after "ready"


def silent(cache):
    """A dictation with nothing played: % of one core while it listens
    (`silence_seconds`, from LOAD_SECONDS after "ready", when the models
    have loaded), and the CPU seconds of the first LOAD_SECONDS beyond that
    rate (what loading the models costs a dictation)."""
    d = Dictation(binary, socket, cache)
    for until in (d.ready + LOAD_SECONDS, d.ready + LOAD_SECONDS + silence_seconds):
        while (left := until - time.monotonic()) > 0:
            d.read(left)
        if until == d.ready + LOAD_SECONDS:
            loaded, cpu_loaded = time.monotonic(), d.cpu()
    d.stop()
    share = (d.cpu_at_stop - cpu_loaded) / (d.stopped - loaded)
    load_cpu = max(0.0, cpu_loaded - d.cpu_at_ready - share * (loaded - d.ready))
    return 100 * share, load_cpu, d.ready - d.started, d.peak_kb()


started = time.monotonic()
speech = sum(c["seconds"] for c in clips)
print(f"{len(clips)} held-out clips ({speech:.1f} s; speakers {' '.join(sorted({c['speaker'] for c in clips}))}), "
      f"stops during speech on {len(stop_clips)}; all pinned to cores {env['CORES']}; {binary}", flush=True)

# File mode and the bare engine, quiet, clip by clip in turn.
offline = {}
for clip in clips:
    ft, fcpu = file_text(clip["wav"])
    bt, bcpu = bare_text(clip["decoder_wav"])
    offline[clip["id"]] = {"file": ft, "file_cpu": fcpu, "bare": bt, "bare_cpu": bcpu}
loading = {"file": statistics.median(file_text(silence_wav)[1] for _ in range(3)),
           "bare": statistics.median(bare_text(silence_wav)[1] for _ in range(3))}
print(f"file mode and bare engine done ({time.monotonic() - started:.0f} s)", flush=True)

results = {}
for load in loads:
    hogs = subprocess.Popen(["stress-ng", "--cpu", "2", "--quiet"]) if load == "hogs" else None
    cache = os.path.join(folder, f"cache-{load}")
    r = results[load] = {"clips": {}, "stop": [], "ready": [], "peak": []}
    try:
        time.sleep(1 if hogs else 0)
        warm = Dictation(binary, socket, cache)  # a first dictation brings the models into the page cache
        warm.play_through(warm_raw); warm.settle(1.0, 20); warm.stop()
        r["silence"], r["load_cpu"], ready, peak = silent(cache)
        r["ready"].append(ready); r["peak"].append(peak)
        print(f"== {load}: silence {r['silence']:.1f}% of a core, model load {r['load_cpu']:.2f} CPU s", flush=True)
        for clip in clips:
            if verbose:
                print(f"  {clip['id']} ({clip['seconds']:.1f} s, trailing quiet {clip['quiet_tail']:.2f} s): "
                      f"{clip['ref']}")
            c = live(cache, clip)
            text, c["stop_after_speech"], ready, peak = stop_kept(cache, clip)
            c["kept_text"] = text
            c["kept"] = kept(offline[clip["id"]]["file"], text)
            r["ready"] += [c["ready"], ready]; r["peak"] += [c["peak"], peak]
            if clip in stop_clips:
                c["stops"] = []
                for fraction in FRACTIONS:
                    seconds, ready, peak = stop_during(cache, clip, fraction)
                    c["stops"].append(seconds)
                    r["ready"].append(ready); r["peak"].append(peak)
                r["stop"] += c["stops"]
            c["errors"] = score.errors(clip["ref"], c["text"])
            r["clips"][clip["id"]] = c
            if verbose:
                fe = score.errors(clip["ref"], offline[clip["id"]]["file"])[0]
                print(f"    live: {c['errors'][0]}/{c['errors'][1]} {c['text']}\n"
                      f"    file: {fe}/{c['errors'][1]} {offline[clip['id']]['file']}\n"
                      f"    stopped 0.3 s after: {c['kept'][0]}/{c['kept'][1]} {text}\n"
                      f"    last words shown {c['shown'] if c['shown'] is None else round(c['shown'], 3)} s, "
                      f"committed {c['committed'] if c['committed'] is None else round(c['committed'], 3)} s, "
                      f"CPU {c['cpu_live'] / clip['seconds']:.3f} s/s (all in {c['cpu_all'] / clip['seconds']:.3f}), "
                      f"ready {c['ready'] * 1000:.0f} ms, stop->end after speech {c['stop_after_speech'] * 1000:.0f} ms"
                      + (", during " + "/".join(f"{s * 1000:.0f}" for s in c["stops"]) + " ms" if "stops" in c else ""),
                      flush=True)
        print(f"   ({time.monotonic() - started:.0f} s in)", flush=True)
    finally:
        if hogs:
            hogs.terminate(); hogs.wait()


def pooled_errors(texts):
    e = n = 0
    for clip in clips:
        ce, cn = score.errors(clip["ref"], texts[clip["id"]])
        e, n = e + ce, n + cn
    return e, n


def verdict(ok):
    return "met" if ok else "NOT met"


file_e, words = pooled_errors({k: v["file"] for k, v in offline.items()})
bare_e, _ = pooled_errors({k: v["bare"] for k, v in offline.items()})
file_cpu = sum(v["file_cpu"] for v in offline.values())
bare_cpu = sum(v["bare_cpu"] for v in offline.values())
n = len(clips)
print(f"\n{n} clips, {speech:.1f} s, {words} reference words; run took {time.monotonic() - started:.0f} s")
print(f"file mode (--input-file): WER {100 * file_e / words:.1f}%, CPU {file_cpu / speech:.3f} s per s all in, "
      f"{max(0.0, file_cpu - n * loading['file']) / speech:.3f} decoding (less a run on 1 s of silence, "
      f"{loading['file']:.2f} s)")
print(f"bare engine (sherpa-onnx-vad-with-offline-asr, moonshine-base): WER {100 * bare_e / words:.1f}%, "
      f"CPU {bare_cpu / speech:.3f} s per s all in, {max(0.0, bare_cpu - n * loading['bare']) / speech:.3f} decoding "
      f"({loading['bare']:.2f} s)")
bare_decoding = max(1e-9, bare_cpu - n * loading["bare"]) / speech
for load, r in results.items():
    cs = r["clips"]
    shown = [c["shown"] for c in cs.values() if c["shown"] is not None]
    committed = [c["committed"] for c in cs.values() if c["committed"] is not None]
    live_e, _ = pooled_errors({k: c["text"] for k, c in cs.items()})
    kept_words, file_words = (sum(c["kept"][i] for c in cs.values()) for i in (0, 1))
    kept_share = kept_words / max(1, file_words)
    cpu_live = sum(c["cpu_live"] for c in cs.values()) / speech
    cpu_all = sum(c["cpu_all"] for c in cs.values()) / speech
    s, c_, st, ready = summary(shown), summary(committed), summary(r["stop"]), summary(r["ready"])
    after = summary([c["stop_after_speech"] for c in cs.values()])
    kept_target = 0.95 if load == "quiet" else 0.85
    peak = max(r["peak"]) / 1024
    live_file = live_e / file_e if file_e else float("inf") if live_e else 1.0
    print(f"\n== {load}                        median     p90     max   target")
    print(f"last words shown, s          {s[0]:7.2f} {s[1]:7.2f} {s[2]:7.2f}   p90 <= 0.8  {verdict(s[1] <= 0.8)}"
          f"  ({len(shown)} of {n} clips)")
    print(f"committed, s                 {c_[0]:7.2f} {c_[1]:7.2f} {c_[2]:7.2f}   p90 <= 1.5  {verdict(c_[1] <= 1.5)}"
          f"  ({sum(c['commit_mark'] for c in cs.values())} of {n} settled on an end mark)")
    print(f"stop -> end during speech, ms{st[0] * 1000:7.0f} {st[1] * 1000:7.0f} {st[2] * 1000:7.0f}   "
          f"p90 <= 400  {verdict(st[1] <= 0.4)}  ({len(r['stop'])} stops)")
    print(f"stop -> end 0.3 s after, ms  {after[0] * 1000:7.0f} {after[1] * 1000:7.0f} {after[2] * 1000:7.0f}")
    print(f"ready, ms                    {ready[0] * 1000:7.0f} {ready[1] * 1000:7.0f} {ready[2] * 1000:7.0f}   "
          f"<= 50 (p90)  {verdict(ready[1] <= 0.05)}  ({len(r['ready'])} dictations)")
    print(f"live WER {100 * live_e / words:.1f}% ({live_e} errors): {live_file:.2f}x file mode's "
          f"(target <= 1.10x: {verdict(live_file <= 1.10)}), {live_e / max(1, bare_e):.2f}x the bare engine's")
    print(f"words kept, stop 0.3 s after the speech: {100 * kept_share:.1f}% of file mode's {file_words} words "
          f"(target >= {kept_target * 100:.0f}%: {verdict(kept_share >= kept_target)}); worst clip "
          f"{100 * min(c['kept'][0] / max(1, c['kept'][1]) for c in cs.values()):.0f}%")
    cpu_decoding = max(0.0, sum(c["cpu_live"] for c in cs.values()) - n * r["load_cpu"]) / speech
    print(f"CPU per s of speech: {cpu_live:.3f} s ready -> stop (target <= 0.6: {verdict(cpu_live <= 0.6)}), "
          f"{cpu_all:.3f} all in, {cpu_decoding:.3f} less a model load per dictation ({r['load_cpu']:.2f} s); "
          f"bare engine's: {bare_cpu / speech:.3f} all in, {bare_decoding:.3f} decoding: "
          f"{cpu_all / (bare_cpu / speech):.2f}x all in, {cpu_decoding / bare_decoding:.2f}x decoding")
    print(f"CPU listening to {silence_seconds:.0f} s of silence (from {LOAD_SECONDS:.0f} s after ready): "
          f"{r['silence']:.1f}% of a core (target <= 3%: "
          f"{verdict(r['silence'] <= 3)})")
    print(f"peak memory: {peak:.0f} MB (target <= 1536: {verdict(peak <= 1536)})")
print(f"\nfile mode / bare engine: WER {file_e / max(1, bare_e):.2f}x, CPU all in {file_cpu / bare_cpu:.2f}x")
