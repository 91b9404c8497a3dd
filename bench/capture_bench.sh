#!/usr/bin/env bash
# Microphone dictation as whole processes, against a private PulseAudio server
# whose null-sink monitor is the microphone (no hardware): time from process
# start to "ready", time from "stop" to "end" after speech, CPU use while
# listening to silence, level events per second; and, on the same server in
# the same run, the bare engine's own microphone mode
# (pocketsphinx_continuous -inmic yes): time to its "Ready" and its CPU use
# on silence.
#
#   bench/capture_bench.sh [BUILD_DIR]     RUNS=10 SILENCE_SECONDS=10
set -euo pipefail
build_dir=$(realpath "${1:-build}")
runs=${RUNS:-10}
silence_seconds=${SILENCE_SECONDS:-10}
binary=$build_dir/vantorel-dictation
[[ -x $binary ]] || { echo "build first: $binary is missing" >&2; exit 1; }

source "$(dirname "$0")/private_pulse.sh"
python3 - "$binary" "$socket" "$runs" "$silence_seconds" <<'PY'
import os, select, signal, statistics, subprocess, sys, time

binary, socket, runs, silence_seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
speech = "/usr/share/pocketsphinx/test/data/goforward.raw"
ticks = os.sysconf("SC_CLK_TCK")

def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks

class Lines:
    """Reads lines of a pipe with a deadline."""
    def __init__(self, pipe):
        self.pipe, self.buffer = pipe, b""
    def next(self, timeout=60):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.pipe], [], [], left)[0]:
                raise RuntimeError("no line in time")
            chunk = os.read(self.pipe.fileno(), 65536)
            if not chunk:
                raise RuntimeError("output ended")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

def play(path):
    subprocess.run(["pacat", "-s", f"unix:{socket}", "--playback", "--raw", "--device=mic", "--format=s16le",
                    "--rate=16000", "--channels=1", path], check=True)

def dictation():
    return subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

def wait_for(lines, text):
    while True:
        line = lines.next()
        if text in line:
            return line

ready_ms, stop_ms = [], []
for _ in range(runs):
    started = time.monotonic()
    process = dictation()
    lines = Lines(process.stdout)
    wait_for(lines, '"ready"')
    ready_ms.append((time.monotonic() - started) * 1000)
    play(speech)
    wait_for(lines, "forward")
    stopped = time.monotonic()
    process.stdin.write(b"stop\n"); process.stdin.flush()
    wait_for(lines, '"end"')
    stop_ms.append((time.monotonic() - stopped) * 1000)
    process.wait(30)

# Silence: the model has loaded (2 s), then CPU and level events over the window.
process = dictation()
lines = Lines(process.stdout)
wait_for(lines, '"ready"')
time.sleep(2)
levels, cpu_before, window_start = 0, cpu_seconds(process.pid), time.monotonic()
while time.monotonic() - window_start < silence_seconds:
    try:
        if '"level"' in lines.next(timeout=window_start + silence_seconds - time.monotonic()):
            levels += 1
    except RuntimeError:
        break
window = time.monotonic() - window_start
ours_cpu = (cpu_seconds(process.pid) - cpu_before) / window * 100
process.send_signal(signal.SIGTERM); process.wait(30)

# The bare engine: "Ready...." once it listens (its model loads first).
bare_ready_ms = []
for _ in range(max(1, runs // 2)):
    started = time.monotonic()
    bare = subprocess.Popen(["pocketsphinx_continuous", "-inmic", "yes"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    wait_for(Lines(bare.stderr), "Ready")
    bare_ready_ms.append((time.monotonic() - started) * 1000)
    bare.kill(); bare.wait()
bare = subprocess.Popen(["pocketsphinx_continuous", "-inmic", "yes"], stdout=subprocess.DEVNULL,
                        stderr=subprocess.PIPE)
bare_lines = Lines(bare.stderr)
wait_for(bare_lines, "Ready")
time.sleep(2)
cpu_before, window_start = cpu_seconds(bare.pid), time.monotonic()
# Keep reading its log so that it never blocks on a full pipe.
while time.monotonic() - window_start < silence_seconds:
    if select.select([bare.stderr], [], [], window_start + silence_seconds - time.monotonic())[0]:
        os.read(bare.stderr.fileno(), 65536)
bare_cpu = (cpu_seconds(bare.pid) - cpu_before) / (time.monotonic() - window_start) * 100
bare.kill(); bare.wait()

median = statistics.median
print(f"runs: {runs}; silence window: {silence_seconds:.0f} s")
print(f"start -> ready        median {median(ready_ms):7.1f} ms  (min {min(ready_ms):.1f}, max {max(ready_ms):.1f}; target < 50 ms)")
print(f"stop -> end           median {median(stop_ms):7.1f} ms  (min {min(stop_ms):.1f}, max {max(stop_ms):.1f}; target < 200 ms)")
print(f"CPU on silence        {ours_cpu:7.2f} % of one core (target < 5 %)")
print(f"level events          {levels / window:7.1f} per second (at most 30)")
print(f"bare engine, -inmic yes:")
print(f"  start -> Ready....  median {median(bare_ready_ms):7.1f} ms (its model loads before it listens)")
print(f"  CPU on silence      {bare_cpu:7.2f} % of one core")
print(f"ratios: start->ready {median(ready_ms) / median(bare_ready_ms):.2f}x the bare engine's; "
      f"CPU on silence {ours_cpu / bare_cpu if bare_cpu > 0 else float('inf'):.2f}x")
PY
