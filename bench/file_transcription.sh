#!/usr/bin/env bash
# File transcription against the bare engine, in one run on the same audio:
# pocketsphinx_continuous and `vantorel-dictation --input-file` on the five
# librivox utterances of pocketsphinx-testdata and goforward.raw, joined with
# a second of silence between them (about 32 s of speech; REPEAT times that,
# default 1, one after another). Each program runs RUNS times, alternating;
# the medians of wall time, CPU time (user + system) and peak resident memory
# are compared, and both word error rates printed. A file longer than a
# minute is decoded by one decoder per core (at most four), a shorter one by
# one: the targets follow.
set -euo pipefail
build_dir=${1:-build}
runs=${RUNS:-3}
repeat=${REPEAT:-1}
data=${TESTDATA:-/usr/share/pocketsphinx/test/data}
binary="$build_dir/vantorel-dictation"
for tool in sox pocketsphinx_continuous python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$binary" ] || { echo "build $binary first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 16000 -c 1 -b 16 "$work/pause.wav" trim 0 1
sox -t raw -r 16000 -e signed -b 16 -c 1 "$data/goforward.raw" "$work/goforward.wav"
parts=()
reference=""
for ((round = 0; round < repeat; round++)); do
  ((round == 0)) || parts+=("$work/pause.wav")
  while read -r id; do
    parts+=("$data/librivox/$id.wav" "$work/pause.wav")
    reference+=" $(grep "($id)" "$data/librivox/transcription" | sed -e 's/([^)]*)//' -e 's/<\/\?s>//g')"
  done < "$data/librivox/fileids"
  parts+=("$work/goforward.wav")
  reference+=" go forward ten meters"
done
sox "${parts[@]}" "$work/speech.wav"
echo "$reference" > "$work/reference.txt"
seconds=$(soxi -D "$work/speech.wav")
decoders=1
if python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 60 else 1)" "$seconds"; then
  decoders=$(nproc)
  ((decoders <= 4)) || decoders=4
fi
echo "audio: $seconds s; decoders: $decoders (one per core, at most four, for more than a minute of audio)"

# The time limit is lifted: on a busy machine a long file may take more than
# the default five minutes.
for ((i = 0; i < runs; i++)); do
  /usr/bin/time -f "%e %U %S %M" -o "$work/bare.$i" \
    pocketsphinx_continuous -infile "$work/speech.wav" >"$work/bare.out" 2>/dev/null
  /usr/bin/time -f "%e %U %S %M" -o "$work/ours.$i" \
    "$binary" --input-file "$work/speech.wav" --max-seconds 3600 </dev/null >"$work/ours.out" 2>"$work/ours.err"
done

# Peak resident memory counts the pages of every shared library a process
# maps. One more run of each, sampled from /proc every 5 ms (so kept apart
# from the timed runs), splits the peak into the process's own anonymous
# memory (model, heap, stacks) and file-backed pages (libraries, mapped model).
cat > "$work/sample.py" <<'PY'
import subprocess, sys, time
out, command = sys.argv[1], sys.argv[2:]
child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
peak = {"RssAnon": 0, "RssFile": 0}
while child.poll() is None:
    try:
        for line in open(f"/proc/{child.pid}/status"):
            key, _, value = line.partition(":")
            if key in peak:
                peak[key] = max(peak[key], int(value.split()[0]))
    except (FileNotFoundError, ProcessLookupError):
        break
    time.sleep(0.005)
open(out, "w").write(f"{peak['RssAnon']} {peak['RssFile']}\n")
PY
python3 "$work/sample.py" "$work/bare.split" pocketsphinx_continuous -infile "$work/speech.wav"
python3 "$work/sample.py" "$work/ours.split" "$binary" --input-file "$work/speech.wav" --max-seconds 3600

PYTHONPATH="$(dirname "$0")" python3 - "$work" "$runs" "$decoders" <<'PY'
import statistics, sys
from transcripts import dictation_text, errors, words
work, runs, decoders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def measures(name):
    rows = [list(map(float, open(f"{work}/{name}.{i}").read().split()[-4:])) for i in range(runs)]
    return {"wall": statistics.median(r[0] for r in rows),
            "cpu": statistics.median(r[1] + r[2] for r in rows),
            "memory": statistics.median(r[3] for r in rows) / 1024}

def wer(ref, hyp):
    return errors(ref, hyp) / len(ref)

reference = words(open(f"{work}/reference.txt").read())
bare_text = open(f"{work}/bare.out").read()
ours_text = dictation_text(f"{work}/ours.out")

bare, ours = measures("bare"), measures("ours")
print(f"runs per program: {runs} (medians)")
print(f"{'':14}{'bare engine':>14}{'vantorel':>14}{'ratio':>9}  target")
def verdict(ratio, limit):
    return f"<= {limit:.2f} ({'met' if ratio <= limit else 'NOT met'})"

targets = {"wall": 0.60 if decoders > 1 else None, "cpu": 1.15 if decoders > 1 else 1.10,
           "memory": 1.30 if decoders == 1 else None}
for key, unit in (("wall", "s"), ("cpu", "s"), ("memory", "MB")):
    ratio = ours[key] / bare[key]
    target = verdict(ratio, targets[key]) if targets[key] else ""
    print(f"{key + ' (' + unit + ')':14}{bare[key]:14.2f}{ours[key]:14.2f}{ratio:8.2f}x  {target}")
split = {name: [int(v) / 1024 for v in open(f"{work}/{name}.split").read().split()] for name in ("bare", "ours")}
print("peak by kind, one sampled run each:")
for index, key in enumerate(("anonymous (MB)", "file-backed (MB)")):
    b, o = split["bare"][index], split["ours"][index]
    print(f"  {key:18}{b:10.2f}{o:14.2f}{o / b:8.2f}x")
anonymous = split["ours"][0] / split["bare"][0] / decoders
print(f"  anonymous per decoder ({decoders}): {anonymous:.2f}x  {verdict(anonymous, 1.10)}")
bare_wer, ours_wer = wer(reference, words(bare_text)), wer(reference, words(ours_text))
print(f"{'WER':14}{bare_wer:14.3f}{ours_wer:14.3f}{'':9}  within 0.5 points of the bare engine's "
      f"({'met' if ours_wer <= bare_wer + 0.005 else 'NOT met'})")
PY
