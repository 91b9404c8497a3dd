"""The runs and the tables of bench/file_models.sh: every setup on every clip
of the development set, each process pinned to two cores, then word errors
(scored as the development set's score.py scores them), written-text
figures, CPU, memory and load time, side by side.

usage: file_models.py WORK   (the rest comes from the environment that
file_models.sh sets: DEVDATA, DECODER, MODELS, CANDIDATES, PROGRAM, CORES,
THREADS, MIN_SILENCE, MAX_SPEECH, SWEEP, SWEEP_SETUPS, PROGRAM_BARE)
"""
import concurrent.futures
import os
import queue
import statistics
import subprocess
import sys
import threading
import time
import wave

import devset
from devset import DATASETS, HALVES
from transcripts import dictation_text
from written_text import Score, is_written

work = sys.argv[1]
env = os.environ
devdata = env["DEVDATA"]
sys.path.insert(0, devdata)
import score  # noqa: E402  (the development set's own scorer, read where it lies)


clips = devset.load(devdata)
# LIMIT=N: about N clips spread over the set, for a quick look at the bench.
if env.get("LIMIT"):
    clips = clips[::max(1, len(clips) // int(env["LIMIT"]))]
for clip in clips:
    clip["sherpa_wav"] = devset.decoder_wav(clip, work)
silence = os.path.join(work, "silence.wav")

decoder = env["DECODER"]
models = env["MODELS"]
vad_model = os.path.join(models, "silero-vad", "silero_vad.onnx")
program = env.get("PROGRAM", "")
core_sets = env.get("CORES", "0,1").split()


def sherpa(model, threads, min_silence, max_speech):
    folder = os.path.join(models, model)

    def argv(clip_wav):
        return [decoder, f"--silero-vad-model={vad_model}", f"--moonshine-encoder={folder}/encoder.onnx",
                f"--moonshine-merged-decoder={folder}/decoder.onnx", f"--tokens={folder}/tokens.txt",
                f"--num-threads={threads}", f"--silero-vad-min-silence-duration={min_silence}",
                f"--silero-vad-max-speech-duration={max_speech}", clip_wav]
    return {"kind": "sherpa", "argv": argv}


def setups_of_main_run():
    threads, min_silence, max_speech = env.get("THREADS", "1"), env.get("MIN_SILENCE", "0.5"), env.get("MAX_SPEECH", "20")
    rows = {name: sherpa(name, threads, min_silence, max_speech) for name in env["CANDIDATES"].split()}
    rows["pocketsphinx"] = {"kind": "pocketsphinx", "argv": lambda wav: ["pocketsphinx_continuous", "-infile", wav]}
    if program:
        rows["program"] = {"kind": "program", "argv": lambda wav: [program, "--input-file", wav, "--max-seconds", "inf"]}
    return rows


def sweep_setups():
    """VAD settings and threads, around the main run's, for the sweep."""
    rows = {}
    for name in env.get("SWEEP_SETUPS", "").split():
        for threads, min_silence, max_speech in (("2", "0.25", "20"), ("2", "0.25", "30"), ("2", "0.5", "30"),
                                                 ("1", "0.5", "20"), ("1", "0.25", "20")):
            rows[f"{name} t{threads} sil{min_silence} max{max_speech}"] = sherpa(name, threads, min_silence, max_speech)
    return rows


free_cores = queue.Queue()
for cores in core_sets:
    free_cores.put(cores)


def run_once(setup, wav):
    """Runs one setup on one file on a free pair of cores: its text, wall,
    CPU (user + system) and peak resident memory (kB)."""
    cores = free_cores.get()
    try:
        timing = os.path.join(work, f"time.{threading_id()}")
        argv = ["/usr/bin/time", "-f", "%e %U %S %M", "-o", timing, "taskset", "-c", cores] + setup["argv"](wav)
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
        wall, user, system, rss = open(timing).read().split()[-4:]
    finally:
        free_cores.put(cores)
    if done.returncode != 0:
        raise SystemExit(f"file_models: {' '.join(setup['argv'](wav))} failed ({done.returncode}):\n"
                         + done.stderr[-2000:])
    return {"text": text_of(setup["kind"], done.stdout), "wall": float(wall), "cpu": float(user) + float(system),
            "rss": int(rss)}


def threading_id():
    return threading.get_ident()


def text_of(kind, stdout):
    if kind == "sherpa":  # one line a segment: "START -- END: text"
        return " ".join(line.split(": ", 1)[1].strip() for line in stdout.splitlines() if " -- " in line and ": " in line)
    if kind == "pocketsphinx":
        return " ".join(line.strip() for line in stdout.splitlines() if line.strip())
    path = os.path.join(work, f"events.{threading_id()}")
    open(path, "w").write(stdout)
    return dictation_text(path)


def run_all(setups, members):
    """Every setup on every clip of `members`, clip by clip in turn across the
    setups, so that a change in the machine's load weighs on all alike; then
    three runs of each on a second of silence: what loading costs."""
    results = {name: {} for name in setups}
    loads = {name: [] for name in setups}
    tasks = [(name, clip) for clip in members for name in setups]
    tasks += [(name, None) for _ in range(3) for name in setups]
    with concurrent.futures.ThreadPoolExecutor(len(core_sets)) as pool:
        futures = {}
        for name, clip in tasks:
            wav = silence if clip is None else (clip["sherpa_wav"] if setups[name]["kind"] == "sherpa" else clip["wav"])
            futures[pool.submit(run_once, setups[name], wav)] = (name, clip)
        for future in concurrent.futures.as_completed(futures):
            name, clip = futures[future]
            if clip is None:
                loads[name].append(future.result())
            else:
                results[name][clip["id"]] = future.result()
    for name in setups:
        loads[name] = {k: statistics.median(r[k] for r in loads[name]) for k in ("wall", "cpu", "rss")}
    return results, loads


def word_errors(results, members):
    """Pooled (errors, reference words) of `members`."""
    e = n = 0
    for clip in members:
        ce, cn = results[clip["id"]]["errors"]
        e += ce
        n += cn
    return e, n


def score_all(results, members):
    for per_clip in results.values():
        for clip in members:
            r = per_clip[clip["id"]]
            r["errors"] = score.errors(clip["ref"], r["text"])


def groups(members):
    out = {}
    for half in HALVES + ("all",):
        in_half = [c for c in members if half == "all" or c["half"] == half]
        out[(half, "all")] = in_half
        for dataset in DATASETS:
            out[(half, dataset)] = [c for c in in_half if c["dataset"] == dataset]
    return out


def cpu_figures(results, load, members):
    """CPU seconds per audio second: all in (a model load per clip, as each
    clip is a process of its own here) and decoding alone (each clip's CPU
    less what a run on a second of silence costs)."""
    audio = sum(c["seconds"] for c in members)
    cpu = sum(results[c["id"]]["cpu"] for c in members)
    return cpu / audio, max(0.0, cpu - len(members) * load["cpu"]) / audio


def pct(e, n):
    return f"{100.0 * e / n:5.1f}%" if n else "    - "


def main_run():
    setups = setups_of_main_run()
    names = list(setups)
    started = time.monotonic()
    results, loads = run_all(setups, clips)
    score_all(results, clips)
    elapsed = time.monotonic() - started
    by = groups(clips)
    width = max(len(n) for n in names) + 2

    print(f"clips: {len(clips)}, {sum(c['seconds'] for c in clips):.1f} s of audio, from {devdata}")
    for half in HALVES:
        members = [c for c in clips if c["half"] == half]
        speakers = sorted({c["speaker"] if c["dataset"] != "fleurs" else "fleurs:" + c["id"] for c in members})
        print(f"{half}: {len(members)} clips, {sum(c['seconds'] for c in members):.1f} s; {' '.join(speakers)}")
    print(f"each run pinned to two cores (taskset -c {' / '.join(core_sets)}); decoders: --num-threads="
          f"{env.get('THREADS', '1')}, Silero VAD min silence {env.get('MIN_SILENCE', '0.5')} s, max speech "
          f"{env.get('MAX_SPEECH', '20')} s; runs took {elapsed:.0f} s\n")

    print("word error rate (score.py: case folded, marks dropped, numbers read back as words); words per group:")
    print(f"{'':{width}}" + "".join(f"{d:>8}" for d in DATASETS + ("all",)))
    for half in HALVES + ("all",):
        print(f"{half}:".ljust(width) + "".join(f"{word_errors(results[names[0]], by[(half, d)])[1]:8}"
                                                 for d in DATASETS + ("all",)))
        for name in names:
            print(f"  {name:{width - 2}}" + "".join(f"{pct(*word_errors(results[name], by[(half, d)])):>8}"
                                                  for d in DATASETS + ("all",)))
    print()

    base = "pocketsphinx"
    print("held-out word errors as a fraction of bare PocketSphinx's (target: at most 0.25 on every kind of speech)")
    print(f"{'':{width}}" + "".join(f"{d:>8}" for d in DATASETS + ("all",)) + "  verdict")
    for name in names:
        if name == base:
            continue
        ratios = []
        for d in DATASETS + ("all",):
            e, _ = word_errors(results[name], by[("held-out", d)])
            b, _ = word_errors(results[base], by[("held-out", d)])
            ratios.append(e / b if b else float("inf") if e else 0.0)
        verdict = "met" if all(r <= 0.25 for r in ratios) else "NOT met"
        print(f"{name:{width}}" + "".join(f"{r:8.2f}" for r in ratios) + f"  {verdict}")
    print()

    written = [c for c in clips if is_written(c["ref"])]
    print(f"written text, on the {len(written)} clips whose references carry marks and capitals "
          "(targets: marks F1 >= 0.70, commas F1 >= 0.50, capitals inside sentences >= 0.75)")
    print(f"{'':{width}}{'marks F1, held-out':>22}{'marks F1, all':>22}{'commas F1, all':>16}"
          f"{'capitals, all':>15}")
    for name in names:
        line = f"{name:{width}}"
        scores = {}
        for half in ("held-out", "all"):
            s = Score()
            for c in written:
                if half == "all" or c["half"] == half:
                    s.add(c["ref"], results[name][c["id"]]["text"])
            scores[half] = s
            f1, precision, recall, _ = s.f1(["comma", "end", "question"])
            line += f"{f1:10.2f} (p{precision:.2f} r{recall:.2f})"
        commas = scores["all"].f1(["comma"])[0]
        capitals = scores["all"].capital_recall_precision()[0]
        line += f"{commas:16.2f}{capitals:15.2f}"
        print(line)
    print()

    print("resources (each clip a process of its own: the model loads once per clip)")
    print(f"{'':{width}}{'CPU s / audio s':>16}{'decoding':>10}{'x PS':>7}{'peak MB':>9}{'load s':>8}"
          f"{'load CPU':>10}{'wall / audio':>14}")
    ps_cpu = cpu_figures(results[base], loads[base], clips)[1]
    figures = {}
    for name in names:
        all_in, decoding = cpu_figures(results[name], loads[name], clips)
        peak = max(r["rss"] for r in results[name].values()) / 1024
        wall = sum(r["wall"] for r in results[name].values()) / sum(c["seconds"] for c in clips)
        figures[name] = (all_in, decoding)
        print(f"{name:{width}}{all_in:16.3f}{decoding:10.3f}{decoding / ps_cpu:7.2f}{peak:9.0f}"
              f"{loads[name]['wall']:8.2f}{loads[name]['cpu']:10.2f}{wall:14.3f}")
    print("  (CPU = user + system; decoding = each clip's CPU less a run on a second of silence, what the "
          "program pays once per file; load s = the wall time of that run)\n")

    candidates = [n for n in names if setups[n]["kind"] == "sherpa"]
    fit = [n for n in candidates if figures[n][1] <= 0.5]
    if fit:
        tuning = by[("tuning", "all")]
        best = min(fit, key=lambda n: word_errors(results[n], tuning)[0])
        e, n = word_errors(results[best], by[("held-out", "all")])
        b, _ = word_errors(results[base], by[("held-out", "all")])
        print(f"most accurate candidate on the tuning half at <= 0.5 CPU s per audio s (decoding): {best}; "
              f"held-out WER {pct(e, n).strip()} against bare PocketSphinx's {pct(b, n).strip()}")
    else:
        print("no candidate decodes at <= 0.5 CPU s per audio s")

    if "program" in names:
        bare = env.get("PROGRAM_BARE", "moonshine-base")
        e, n = word_errors(results["program"], clips)
        b, _ = word_errors(results[bare], clips)
        print(f"program / bare decoder ({bare}), all clips: word errors {e}/{b} = {e / b if b else float('inf'):.2f}x"
              f" (target <= 1.00x), CPU decoding {figures['program'][1] / figures[bare][1]:.2f}x"
              f" (target <= 1.10x), all in {figures['program'][0] / figures[bare][0]:.2f}x")
    if env.get("SHOW"):
        for clip in clips:
            print(f"\n{clip['id']} ({clip['half']})\n  said: {clip['ref']}")
            for name in names:
                r = results[name][clip["id"]]
                print(f"  {name}: {r['errors'][0]}/{r['errors'][1]}  {r['text']}")
    return results, loads, setups


def sweep(main_results, main_loads, main_setups):
    """The effect of the voice detector's settings and of the decoder's
    threads on the tuning half: word errors and CPU, beside the main run's."""
    rows = sweep_setups()
    if not rows:
        return
    tuning = [c for c in clips if c["half"] == "tuning"]
    results, loads = run_all(rows, tuning)
    score_all(results, tuning)
    print(f"\nsweep on the tuning half ({len(tuning)} clips, {sum(c['seconds'] for c in tuning):.1f} s; "
          f"no clip is longer than {max(c['seconds'] for c in tuning):.1f} s)")
    print(f"{'setup':44}{'WER':>8}{'errors':>8}{'CPU/audio':>11}{'decoding':>10}{'wall/audio':>12}")
    main_label = (f"t{env.get('THREADS', '1')} sil{env.get('MIN_SILENCE', '0.5')} max{env.get('MAX_SPEECH', '20')}"
                  " (main run)")
    for model in env.get("SWEEP_SETUPS", "").split():
        entries = [(f"{model} {main_label}", main_results[model], main_loads[model])]
        entries += [(n, results[n], loads[n]) for n in rows if n.startswith(model + " ")]
        for label, per_clip, load in entries:
            e, n = word_errors(per_clip, tuning)
            all_in, decoding = cpu_figures(per_clip, load, tuning)
            wall = sum(per_clip[c["id"]]["wall"] for c in tuning) / sum(c["seconds"] for c in tuning)
            print(f"{label:44}{pct(e, n):>8}{e:8}{all_in:11.3f}{decoding:10.3f}{wall:12.3f}")


def joined_sweep():
    """The same settings on one long file, the tuning half's clips one after
    another with GAP seconds of silence between them (default 0.3: less
    than the voice detector's min silence, so that the longest speech runs
    past the max speech duration), decoded by one process with one model
    load, as the program's file mode does a long file: word errors of the
    whole text against the joined references, and CPU per audio second.
    Beside them, every candidate with the main run's settings and bare
    PocketSphinx on the same file."""
    tuning = [c for c in clips if c["half"] == "tuning"]
    gap = float(env.get("GAP", "0.3"))
    joined = os.path.join(work, "joined.wav")
    with wave.open(tuning[0]["wav"]) as w:
        params = w.getparams()
    with wave.open(joined, "wb") as out:
        out.setparams(params)
        for clip in tuning:
            with wave.open(clip["wav"]) as w:
                out.writeframes(w.readframes(w.getnframes()))
            out.writeframes(b"\0" * int(gap * params.framerate) * params.sampwidth)
    with wave.open(joined) as w:
        seconds = w.getnframes() / w.getframerate()
    reference = " ".join(c["ref"] for c in tuning)
    # Every candidate with the main run's settings (its CPU with one load),
    # bare PocketSphinx, then the sweep's settings.
    main = f"t{env.get('THREADS', '1')} sil{env.get('MIN_SILENCE', '0.5')} max{env.get('MAX_SPEECH', '20')}"
    rows = {f"{model} {main}": sherpa(model, env.get("THREADS", "1"), env.get("MIN_SILENCE", "0.5"),
                                      env.get("MAX_SPEECH", "20")) for model in env["CANDIDATES"].split()}
    rows["pocketsphinx"] = setups_of_main_run()["pocketsphinx"]
    rows.update(sweep_setups())
    with concurrent.futures.ThreadPoolExecutor(len(core_sets)) as pool:
        futures = {name: pool.submit(run_once, setup, joined) for name, setup in rows.items()}
        done = {name: future.result() for name, future in futures.items()}
    print(f"\nthe same on one file: the tuning half joined ({len(tuning)} clips, {gap} s between them, "
          f"{seconds:.1f} s), one process each, the model loaded once")
    print(f"{'setup':44}{'WER':>8}{'errors':>8}{'CPU/audio':>11}{'wall/audio':>12}{'peak MB':>9}")
    for name, r in done.items():
        e, n = score.errors(reference, r["text"])
        print(f"{name:44}{pct(e, n):>8}{e:8}{r['cpu'] / seconds:11.3f}{r['wall'] / seconds:12.3f}{r['rss'] / 1024:9.0f}")


if __name__ == "__main__":
    r, l, s = main_run()
    if env.get("SWEEP"):
        sweep(r, l, s)
        joined_sweep()
