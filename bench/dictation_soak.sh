#!/usr/bin/env bash
# Live dictation for MINUTES minutes (default 10) on a private PulseAudio
# server with recorded speech playing in a loop, beside the bare engine
# (pocketsphinx_continuous -inmic yes) listening to the same microphone in the
# same run. Prints, for both: resident memory at minute 2 and at the end and
# its growth, CPU share; for this program also the partial count and the
# longest stall (the longest time without any event, while levels are due 30
# times a second); and the ratios.
#
#   bench/dictation_soak.sh [BUILD_DIR]     MINUTES=10
set -euo pipefail
build_dir=$(realpath "${1:-build}")
minutes=${MINUTES:-10}
binary=$build_dir/vantorel-dictation
[[ -x $binary ]] || { echo "build first: $binary is missing" >&2; exit 1; }

source "$(dirname "$0")/private_pulse.sh"
python3 - "$binary" "$socket" "$minutes" "$folder" <<'PY'
import glob, os, signal, subprocess, sys, threading, time

binary, socket, minutes, folder = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
seconds = minutes * 60
testdata = "/usr/share/pocketsphinx/test/data"
ticks = os.sysconf("SC_CLK_TCK")

def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks

def resident_mb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0

# The recorded utterances and "go forward ten meters" (16 kHz mono 16-bit),
# each followed by a second of silence: about 40 s, played over and over.
pieces = []
for wav in sorted(glob.glob(f"{testdata}/librivox/*.wav")):
    data = open(wav, "rb").read()
    at = data.find(b"data")
    pieces.append(data[at + 8:])
pieces.append(open(f"{testdata}/goforward.raw", "rb").read())
speech = os.path.join(folder, "speech.raw")
with open(speech, "wb") as out:
    for piece in pieces:
        out.write(piece + bytes(32000))

playing = threading.Event()
playing.set()
player = None
def speaker():
    global player
    while playing.is_set():
        player = subprocess.Popen(["pacat", "-s", f"unix:{socket}", "--playback", "--raw", "--device=mic",
                                   "--format=s16le", "--rate=16000", "--channels=1", speech])
        player.wait()

class Events:
    """Reads this program's events as they come: partials and the gaps between events."""
    def __init__(self, pipe):
        self.pipe, self.partials, self.longest_gap, self.last_text = pipe, 0, 0.0, ""
        self.ready_at = self.last_at = None
        self.ended = threading.Event()
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()
    def read(self):
        for line in self.pipe:
            now = time.monotonic()
            if self.last_at is not None and self.ready_at is not None:
                self.longest_gap = max(self.longest_gap, now - self.last_at)
            self.last_at = now
            if b'"ready"' in line and self.ready_at is None:
                self.ready_at = now
            elif b'"partial"' in line:
                self.partials += 1
                self.last_text = line.decode()
            elif b'"end"' in line or b'"error"' in line:
                self.last_line = line.decode().strip()
                self.ended.set()

class Lines:
    """Counts the bare engine's hypothesis lines, so that it never blocks on its output."""
    def __init__(self, pipe):
        self.count = 0
        threading.Thread(target=self.read, args=(pipe,), daemon=True).start()
    def read(self, pipe):
        for line in pipe:
            if line.strip():
                self.count += 1

ours = subprocess.Popen([binary, "--max-seconds", str(seconds + 600)], stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
events = Events(ours.stdout)
bare = subprocess.Popen(["pocketsphinx_continuous", "-inmic", "yes"], stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL)
hypotheses = Lines(bare.stdout)
threading.Thread(target=speaker, daemon=True).start()

started = time.monotonic()
samples = []  # (seconds since start, our MB, our CPU s, bare MB, bare CPU s)
while time.monotonic() - started < seconds:
    time.sleep(1)
    if ours.poll() is not None or bare.poll() is not None:
        sys.exit("a process ended during the soak")
    samples.append((time.monotonic() - started, resident_mb(ours.pid), cpu_seconds(ours.pid),
                    resident_mb(bare.pid), cpu_seconds(bare.pid)))

ours.stdin.write(b"stop\n"); ours.stdin.flush()
events.ended.wait(30)
ours.wait(30)
bare.send_signal(signal.SIGINT)
try:
    bare.wait(10)
except subprocess.TimeoutExpired:
    bare.kill(); bare.wait()
playing.clear()
if player:
    player.terminate()
    player.wait()

first, minute2, end = samples[0], min(samples, key=lambda s: abs(s[0] - 120)), samples[-1]
def share(cpu_from, cpu_to):
    return (cpu_to - cpu_from) / (end[0] - first[0]) * 100
ours_growth, bare_growth = end[1] - minute2[1], end[3] - minute2[3]
ours_cpu, bare_cpu = share(first[2], end[2]), share(first[4], end[4])
print(f"soak: {end[0] / 60:.1f} min of speech in a loop; memory growth from minute {minute2[0] / 60:.1f} to the end, "
      f"CPU share over the whole run")
if minutes < 3:
    print("  (shorter than 3 min: minute 2 is too close to the end for a growth figure)")
print(f"this program: memory {minute2[1]:.1f} MB at minute 2, {end[1]:.1f} MB at the end: "
      f"growth {ours_growth:+.1f} MB (peak {max(s[1] for s in samples):.1f} MB)")
print(f"              CPU {ours_cpu:.1f} % of one core; {events.partials} partials; "
      f"longest stall {events.longest_gap * 1000:.0f} ms; closing line {getattr(events, 'last_line', 'none')}")
print(f"bare engine:  memory {minute2[3]:.1f} MB at minute 2, {end[3]:.1f} MB at the end: "
      f"growth {bare_growth:+.1f} MB")
print(f"              CPU {bare_cpu:.1f} % of one core; {hypotheses.count} hypothesis lines")
print(f"ratios: CPU {ours_cpu / bare_cpu if bare_cpu > 0 else float('inf'):.2f}x the bare engine's; "
      f"memory at the end {end[1] / end[3] if end[3] > 0 else float('inf'):.2f}x")
PY
