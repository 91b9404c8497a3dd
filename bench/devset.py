"""The development set's clips and its split into a tuning half and a
held-out half of the speakers, shared by the bench scripts."""
import csv
import os
import wave

DATASETS = ("vctk", "libri", "arctic", "fleurs")
HALVES = ("tuning", "held-out")


def load(devdata):
    """Every clip of refs.tsv, in its order: id, wav, ref, speaker, dataset,
    seconds and half.

    Whole speakers are held out: in
    each dataset the speakers in the order of their names go one to tuning,
    the next to the held-out half, and so on; FLEURS's clips, whose speakers
    are not known, alternate by id."""
    clips = []
    with open(os.path.join(devdata, "refs.tsv"), newline="") as table:
        for row in csv.DictReader(table, delimiter="\t", quoting=csv.QUOTE_NONE):
            clips.append({"id": row["id"], "wav": os.path.join(devdata, row["wav"]), "ref": row["reference"],
                          "speaker": row["speaker"], "dataset": row["speaker"].split("-")[0]})

    def key(clip):
        return clip["id"] if clip["dataset"] == "fleurs" else clip["speaker"]

    held = set()
    for dataset in DATASETS:
        held.update(sorted({key(c) for c in clips if c["dataset"] == dataset})[1::2])
    for clip in clips:
        clip["half"] = "held-out" if key(clip) in held else "tuning"
        with wave.open(clip["wav"]) as w:
            clip["seconds"] = w.getnframes() / w.getframerate()
    return clips


WINDOW = 512  # samples the engine's decoder hands its voice detector at a time


def decoder_wav(clip, work):
    """The clip as the engine's bare decoder (sherpa-onnx-vad-with-offline-asr)
    is to hear it. That decoder flushes its voice detector only when a last,
    partial window is left over: a clip of a whole number of windows would
    lose the speech at its very end. Such a clip gets a copy in `work` with
    half a window of silence after it (16 ms), which it then flushes as the
    program does."""
    with wave.open(clip["wav"]) as w:
        params = w.getparams()
        if params.nframes % WINDOW:
            return clip["wav"]
        data = w.readframes(params.nframes)
    padded = os.path.join(work, clip["id"] + ".padded.wav")
    with wave.open(padded, "wb") as out:
        out.setparams(params)
        out.writeframes(data + b"\0" * (WINDOW // 2) * params.sampwidth)
    return padded
