#!/usr/bin/env bash
# How transcripts are written, against the build before, in one run: every
# clip of the dev set (DEVDATA, default ../shared/devdata beside the
# repository) whose reference is written with marks and capitals (LibriTTS,
# VCTK, CMU ARCTIC and part of LibriSpeech), transcribed by
# `vantorel-dictation --input-file` of both builds. Prints, for the speakers
# the comma's pause was tuned on, for the others (held out), and for all:
# - word errors, numbers in digits read back as the words they may be said
#   as, and their ratio to the build before (target <= 1.02);
# - marks after correctly heard words: F1 of all marks (commas, end marks,
#   question marks; target >= 0.60) and of commas (target >= 0.35);
# - capitals inside sentences: recall (target >= 0.50) and precision;
# and the ratio of the CPU time (user + system) the two builds spent.
#
#     bench/written_transcripts.sh [BUILD_DIR [BEFORE_DIR]]
#
# BEFORE_DIR is a build of the commit before written text, e.g. made with
# `git worktree add ../base 0551f8e` and scripts/build.sh there.
set -euo pipefail
build_dir=${1:-build}
before_dir=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
devdata=${DEVDATA:-$here/../../shared/devdata}
for tool in python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/install-deps.sh --tests)" >&2; exit 1; }
done
for dir in "$build_dir" ${before_dir:+"$before_dir"}; do
  [ -x "$dir/vantorel-dictation" ] || { echo "build $dir/vantorel-dictation first" >&2; exit 1; }
done
[ -f "$devdata/refs.tsv" ] || { echo "no dev set in $devdata (set DEVDATA)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# id, speaker, wav: the clips whose references are written.
PYTHONPATH="$here" python3 - "$devdata/refs.tsv" > "$work/clips.tsv" <<'PY'
import csv, sys
from written_text import is_written
with open(sys.argv[1], newline="") as refs:
    for row in csv.DictReader(refs, delimiter="\t"):
        if is_written(row["reference"]):
            print(f"{row['id']}\t{row['speaker']}\t{row['wav']}")
PY

transcribe() {  # NAME BINARY
  while IFS=$'\t' read -r id _ wav; do
    /usr/bin/time -f "%U %S" -o "$work/$1.time.$id" \
      "$2" --input-file "$devdata/$wav" </dev/null >"$work/$1.out.$id" 2>/dev/null
  done < "$work/clips.tsv"
}
transcribe ours "$build_dir/vantorel-dictation"
[ -n "$before_dir" ] && transcribe before "$before_dir/vantorel-dictation"

PYTHONPATH="$here" python3 - "$work" "$devdata/refs.tsv" "${before_dir:+before}" <<'PY'
import csv, sys
from transcripts import dictation_text
from written_text import Score

work, refs, before = sys.argv[1], sys.argv[2], sys.argv[3]
builds = ["ours"] + ([before] if before else [])
references = {row["id"]: row["reference"] for row in csv.DictReader(open(refs, newline=""), delimiter="\t")}
# The comma's pause was tuned on these speakers; the rest are held out.
TUNED = {"vctk-p225", "vctk-p226", "libri-4507", "libri-7021", "arctic-bdl", "arctic-clb"}

scores = {(build, group): Score() for build in builds for group in ("tuned", "held out", "all")}
cpu = {build: 0.0 for build in builds}
for line in open(f"{work}/clips.tsv"):
    clip, speaker, _ = line.rstrip("\n").split("\t")
    group = "tuned" if speaker in TUNED else "held out"
    for build in builds:
        text = dictation_text(f"{work}/{build}.out.{clip}")
        cpu[build] += sum(map(float, open(f"{work}/{build}.time.{clip}").read().split()[-2:]))
        for key in (group, "all"):
            scores[(build, key)].add(references[clip], text)
        if build == "ours":
            print(f"{clip} ({speaker})\n    said:  {references[clip]}\n    ours:  {text}")

def met(ok):
    return "met" if ok else "NOT met"

print()
for group in ("tuned", "held out", "all"):
    ours = scores[("ours", group)]
    marks, commas = ours.f1(["comma", "end", "question"]), ours.f1(["comma"])
    ends, questions = ours.f1(["end"]), ours.f1(["question"])
    recall, precision, capitals = ours.capital_recall_precision()
    print(f"{group}: {ours.reference_words} reference words")
    line = f"  word errors {ours.word_error_rate():.3f}"
    if before:
        base = scores[(before, group)].word_error_rate()
        ratio = ours.word_error_rate() / base if base else float("inf")
        line += f"   before {base:.3f}   ratio {ratio:.3f}x  target <= 1.02 ({met(ratio <= 1.02)})"
    print(line)
    print(f"  marks F1 {marks[0]:.3f} (precision {marks[1]:.3f}, recall {marks[2]:.3f}, {marks[3]} said)"
          f"  target >= 0.60 ({met(marks[0] >= 0.60)})")
    print(f"  commas F1 {commas[0]:.3f} (precision {commas[1]:.3f}, recall {commas[2]:.3f}, {commas[3]} said)"
          f"  target >= 0.35 ({met(commas[0] >= 0.35)})")
    print(f"  end marks F1 {ends[0]:.3f} ({ends[3]} said)   question marks F1 "
          + (f"{questions[0]:.3f} ({questions[3]} said)" if questions[3] else "- (none said)"))
    print(f"  capitals inside sentences: recall {recall:.3f}  target >= 0.50 ({met(recall >= 0.50)}),"
          f" precision {precision:.3f} ({capitals} in the references)")
    if before:
        b = scores[(before, group)]
        bm, bc = b.f1(["comma", "end", "question"]), b.f1(["comma"])
        br, bp, _ = b.capital_recall_precision()
        print(f"  before: marks F1 {bm[0]:.3f}, commas F1 {bc[0]:.3f}, capitals recall {br:.3f} precision {bp:.3f}")
if before:
    print(f"CPU time, all clips (s): before {cpu[before]:.2f}  ours {cpu['ours']:.2f}"
          f"   ratio {cpu['ours'] / cpu[before]:.2f}x")
PY
