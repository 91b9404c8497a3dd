#!/usr/bin/env bash
# Word errors against CPU for configurations of the engine's search, through
# the program's own decoders (build/search_front_bench, built with the
# tests), on real recordings with transcripts: the development set (108
# clips, 25 speakers: VCTK, LibriSpeech/LibriTTS, CMU ARCTIC, FLEURS), read
# where it lies, never copied, and the recordings of the Debian packages that
# bench/clip_accuracy.sh takes (librivox, goforward, a TIDIGITS string, the
# spoken channel names). For each configuration: the word error rate (errors
# over reference words, pooled) and the CPU time of the decoding (model load
# excluded), each also as a ratio to the bare engine (the engine's defaults,
# run as its command-line decoder runs a file) in the same run.
#
# Whole speakers are held out: in each dataset the speakers in the order of
# their names go one to tuning, the next to the held-out half, and so on
# (FLEURS's eight clips carry no speaker, so there its clips alternate). The
# table shows both halves; "*" marks the front of a half, the configurations
# that no other one beats on both word errors and CPU, "r" the front among
# the configurations of the same role. A setting is chosen on the tuning
# half; a gain the held-out half does not show is not taken.
#
#   bench/search_front.sh [BUILD_DIR]
#
#   DEVDATA  the development set's folder (default ../shared/devdata beside
#            the repository); without it the bench says so and stops
#   CONFIGS  a file of configurations instead of the list below, one a line:
#            NAME | ROLE | OPTIONS | QUICK OPTIONS (search_front_bench.cpp
#            says what they mean); the engine's defaults always run
#   JOBS     decoders at once (default: one per core)
#   VERIFY_ENGINE=1  also runs pocketsphinx_continuous on every clip and
#            counts the clips where its words differ from the engine row's
set -euo pipefail
repository=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath "${1:-build}")
devdata=$(realpath -m "${DEVDATA:-$repository/../shared/devdata}")
data=${TESTDATA:-/usr/share/pocketsphinx/test/data}
sounds=${ALSA_SOUNDS:-/usr/share/sounds/alsa}
bench="$build_dir/search_front_bench"
if [[ ! -f $devdata/refs.tsv ]]; then
  echo "search_front: the development set is missing: no $devdata/refs.tsv." >&2
  echo "Set DEVDATA to its folder (refs.tsv and wav/); it is read where it lies, never copied." >&2
  exit 1
fi
[[ -x $bench ]] || { echo "build $bench first (built with the tests: scripts/build.sh)" >&2; exit 1; }
for tool in sox python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/install-deps.sh --tests)" >&2; exit 1; }
done
[[ -f $data/librivox/fileids ]] || { echo "pocketsphinx-testdata is missing (scripts/install-deps.sh --tests)" >&2; exit 1; }
[[ -d $sounds ]] || { echo "$sounds is missing (alsa-utils, scripts/install-deps.sh --tests)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The Debian packages' recordings as 16 kHz WAV files (sox -R: the same
# samples on every run): id, wav, reference, speaker.
add_clip() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >> "$work/debian.tsv"; }
while read -r id; do
  add_clip "$id" "$data/librivox/$id.wav" \
    "$(grep "($id)" "$data/librivox/transcription" | sed -e 's/([^)]*)//' -e 's/<\/\?s>//g')" librivox
done < "$data/librivox/fileids"
sox -R -t raw -r 16000 -e signed -b 16 -c 1 "$data/goforward.raw" "$work/goforward.wav"
add_clip goforward "$work/goforward.wav" "go forward ten meters" goforward
sox -R -t raw -r 16000 -e signed -b 16 -c 1 "$data/tidigits/dhd.2934z.raw" "$work/dhd.2934z.wav"
add_clip dhd.2934z "$work/dhd.2934z.wav" "two nine three four zero" tidigits
for channel in Front_Center Front_Left Front_Right Rear_Center Rear_Left Rear_Right Side_Left Side_Right; do
  sox -R "$sounds/$channel.wav" -r 16000 -c 1 -b 16 "$work/$channel.wav"
  add_clip "$channel" "$work/$channel.wav" "$(tr '_A-Z' ' a-z' <<<"$channel")" alsa-voice
done

PYTHONPATH="$(dirname "$(realpath "$0")")" python3 - "$bench" "$devdata" "$work" <<'PY'
import concurrent.futures, csv, os, subprocess, sys, time
from transcripts import errors, words

bench, devdata, work = sys.argv[1:4]
jobs = int(os.environ.get("JOBS") or os.cpu_count() or 1)

# name, role, decoder options, quick search options. "program" is the
# program's own configuration for the role (decoder_search.cpp).
CONFIGURATIONS = """
file: the program's       | file  | program |
live: the program's       | live  | program |
quick: the program's      | quick | program | program
"""

def configurations():
    text = open(os.environ["CONFIGS"]).read() if os.environ.get("CONFIGS") else CONFIGURATIONS
    rows = [("engine defaults", "engine", "", "")]
    for line in text.splitlines():
        if line.strip() and not line.lstrip().startswith("#"):
            name, role, options, quick = (part.strip() for part in (line.split("|") + ["", "", ""])[:4])
            rows.append((name, role, options, quick))
    return rows

# Clips: id, wav, reference words, speaker, dataset.
clips = []
with open(os.path.join(devdata, "refs.tsv"), newline="") as table:
    for row in csv.DictReader(table, delimiter="\t", quoting=csv.QUOTE_NONE):
        clips.append({"id": row["id"], "wav": os.path.join(devdata, row["wav"]), "ref": words(row["reference"]),
                      "speaker": row["speaker"], "dataset": row["speaker"].split("-")[0]})
for line in open(os.path.join(work, "debian.tsv")):
    id_, wav, reference, speaker = line.rstrip("\n").split("\t")
    clips.append({"id": id_, "wav": wav, "ref": words(reference), "speaker": speaker, "dataset": "debian"})
missing = [clip["wav"] for clip in clips if not os.path.isfile(clip["wav"])]
if missing:
    sys.exit(f"search_front: {len(missing)} recordings of the development set are missing, e.g. {missing[0]}")

# The held-out half: every other speaker of each dataset, by name; clips of
# FLEURS, whose speakers are not known, every other one by id.
def held_out_keys():
    keys = set()
    for dataset in sorted({clip["dataset"] for clip in clips}):
        members = [clip for clip in clips if clip["dataset"] == dataset]
        unknown = dataset == "fleurs"
        names = sorted({clip["id"] if unknown else clip["speaker"] for clip in members})
        keys.update(names[1::2])
    return keys
held = held_out_keys()
for clip in clips:
    clip["half"] = "held-out" if (clip["id"] if clip["dataset"] == "fleurs" else clip["speaker"]) in held else "tuning"
HALVES = ("tuning", "held-out")
DATASETS = ("vctk", "libri", "arctic", "fleurs", "debian")

def describe():
    print(f"clips: {len(clips)} ({sum(len(c['ref']) for c in clips)} reference words) from {devdata} and the Debian packages")
    for half in HALVES:
        members = [c for c in clips if c["half"] == half]
        speakers = sorted({c["speaker"] if c["dataset"] != "fleurs" else "fleurs:" + c["id"] for c in members})
        print(f"{half}: {len(members)} clips, {sum(len(c['ref']) for c in members)} words; speakers: {' '.join(speakers)}")

# Each configuration runs in shards of a few clips (one decoder each), taken
# in turn with the other configurations' shards: both cores work, and a
# machine whose load changes during the run weighs on every configuration
# alike. A clip's CPU time is its own decoding task's, whatever runs beside.
SHARDS = 8
def shards_of(count):
    ordered = sorted(range(len(clips)), key=lambda i: os.path.getsize(clips[i]["wav"]))
    return [shard for shard in (ordered[k::count] for k in range(count)) if shard]

def run(configuration, shard):
    name, role, options, quick = configuration
    listing = "".join(f"{clips[i]['id']}\t{clips[i]['wav']}\n" for i in shard)
    done = subprocess.run([bench, role, options, quick], input=listing, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"search_front: {name}: {done.stderr.strip()}")
    heard = {}
    for line in done.stdout.splitlines():
        id_, cpu, text = (line.split("\t") + [""])[:3]
        heard[id_] = (float(cpu), words(text))
    return heard

rows = configurations()
describe()
print(f"{len(rows)} configurations, {jobs} at once", flush=True)
started = time.monotonic()
results = {row[0]: {} for row in rows}
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    futures = {pool.submit(run, row, shard): row[0] for shard in shards_of(SHARDS) for row in rows}
    for future in concurrent.futures.as_completed(futures):
        results[futures[future]].update(future.result())
print(f"decoded in {time.monotonic() - started:.0f} s\n")

def tally(name, members):
    ref = sum(len(c["ref"]) for c in members)
    wrong = sum(errors(c["ref"], results[name][c["id"]][1]) for c in members)
    cpu = sum(results[name][c["id"]][0] for c in members)
    return wrong, ref, cpu

figures = {}
for name, *_ in rows:
    for half in HALVES:
        figures[(name, half)] = tally(name, [c for c in clips if c["half"] == half])
    for dataset in DATASETS:
        figures[(name, dataset)] = tally(name, [c for c in clips if c["dataset"] == dataset])
    figures[(name, "all")] = tally(name, clips)

def point(name, group):
    wrong, ref, cpu = figures[(name, group)]
    base_wrong, _, base_cpu = figures[("engine defaults", group)]
    return wrong / ref, (wrong / base_wrong if base_wrong else float("inf")), cpu / base_cpu

def beats(a, b, group):
    """`a` is no worse than `b` on both word errors and CPU, and better on one."""
    wa, _, ca = point(a, group)
    wb, _, cb = point(b, group)
    return wa <= wb and ca <= cb and (wa < wb or ca < cb)

def front(names, group):
    return {b for b in names if not any(beats(a, b, group) for a in names)}

names = [row[0] for row in rows]
roles = {row[0]: row[1] for row in rows}
fronts = {half: front(names, half) for half in HALVES}
role_fronts = {half: set().union(*(front([n for n in names if roles[n] == r], half) for r in set(roles.values())))
               for half in HALVES}

width = max(len(n) for n in names) + 1
header = f"{'configuration':<{width}}{'role':<7}"
for half in HALVES:
    header += f"| {half + ': WER':<14}{'x engine':>9}{'CPU x':>7}  "
print(header)
for name in names:
    line = f"{name:<{width}}{roles[name]:<7}"
    for half in HALVES:
        wer, ratio, cpu = point(name, half)
        mark = ("*" if name in fronts[half] else " ") + ("r" if name in role_fronts[half] else " ")
        line += f"| {wer * 100:12.1f}% {ratio:8.2f}x{cpu:6.2f}x {mark}"
    print(line)
print("\nengine defaults, CPU seconds: " + ", ".join(
    f"{half} {figures[('engine defaults', half)][2]:.1f}" for half in HALVES + ("all",)))

print(f"\nword error rate by dataset, all clips (reference words: " + ", ".join(
    f"{d} {figures[('engine defaults', d)][1]}" for d in DATASETS) + ")")
print(f"{'configuration':<{width}}" + "".join(f"{d:>9}" for d in DATASETS) + f"{'all':>9}{'CPU x':>8}")
for name in names:
    print(f"{name:<{width}}" + "".join(f"{point(name, d)[0] * 100:8.1f}%" for d in DATASETS + ("all",))
          + f"{point(name, 'all')[2]:7.2f}x")

if os.environ.get("VERIFY_ENGINE"):
    differ = []
    for clip in clips:
        out = subprocess.run(["pocketsphinx_continuous", "-infile", clip["wav"]], capture_output=True, text=True).stdout
        if words(out) != results["engine defaults"][clip["id"]][1]:
            differ.append(clip["id"])
    print(f"\npocketsphinx_continuous against the engine row: words differ on {len(differ)} of {len(clips)} clips"
          + (f": {' '.join(differ)}" if differ else ""))
PY
