"""Running the program on the microphone as a host does and reading its
events, shared by the bench scripts."""
import json
import os
import select
import shutil
import subprocess
import time


class Events:
    """The program's events, read with a deadline."""
    def __init__(self, pipe):
        self.pipe, self.buffer = pipe, b""

    def next(self, timeout):
        """The next event, or None when none came within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.pipe], [], [], left)[0]:
                return None
            chunk = os.read(self.pipe.fileno(), 65536)
            if not chunk:
                raise RuntimeError("output ended")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)


def prepare_cache(cache):
    """Gives a dictation's cache folder (its XDG_CACHE_HOME) the token table
    of the speech model, which the program keeps in its own cache folder
    beside the learnt states: copied from the bench's own cache folder
    (XDG_CACHE_HOME, where a script's `--download-model` makes it), else
    from the user's (BENCH_USER_TOKENS, which bench/private_pulse.sh sets)."""
    own = os.environ.get("XDG_CACHE_HOME", "")
    if os.path.realpath(cache) == os.path.realpath(own):
        return
    for tokens in (os.path.join(own, "vantorel-dictation", "tokens"), os.environ.get("BENCH_USER_TOKENS", "")):
        if os.path.isabs(tokens) and os.path.isdir(tokens):
            shutil.copytree(tokens, os.path.join(cache, "vantorel-dictation", "tokens"), dirs_exist_ok=True)
            return


def dictate_clip(binary, socket, raw, cache, settle):
    """One dictation of one clip (16 kHz mono s16le, played into the private
    server's sink "mic" whose monitor is the microphone), on the source whose
    learnt state is kept in `cache`: once ready the clip is played, the words
    are left to settle (no new text for `settle` seconds; levels keep coming),
    then "stop". Returns the last text and the seconds from stop to end."""
    prepare_cache(cache)
    env = dict(os.environ, XDG_CACHE_HOME=cache)
    process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=env)
    events, text = Events(process.stdout), ""
    while (event := events.next(60)) is None or event["type"] != "ready":
        if event is None:
            raise RuntimeError("no ready")
    subprocess.run(["pacat", "-s", f"unix:{socket}", "--playback", "--raw", "--device=mic", "--format=s16le",
                    "--rate=16000", "--channels=1", raw], check=True)
    quiet_since, give_up = time.monotonic(), time.monotonic() + 60
    while settle > 0 and time.monotonic() - quiet_since < settle and time.monotonic() < give_up:
        event = events.next(0.2)
        if event and event["type"] == "partial":
            text, quiet_since = event["text"], time.monotonic()
    stopped = time.monotonic()
    process.stdin.write(b"stop\n")
    process.stdin.flush()
    while (event := events.next(30)) is not None and event["type"] != "end":
        if event["type"] == "partial":
            text = event["text"]
    stop_to_end = time.monotonic() - stopped
    process.wait(30)
    return text, stop_to_end


def clip_pcm(wav):
    """The samples of a 16 kHz mono 16-bit WAV file, as raw s16le bytes."""
    import wave
    with wave.open(wav) as w:
        if (w.getframerate(), w.getnchannels(), w.getsampwidth()) != (16000, 1, 2):
            raise SystemExit(f"{wav}: not 16 kHz mono 16-bit")
        return w.readframes(w.getnframes())


def trailing_quiet_seconds(pcm):
    """Seconds after the last 10 ms frame within 30 dB of the loudest one."""
    import array
    import math
    samples = array.array("h", pcm)
    frames = [samples[i:i + 160] for i in range(0, len(samples) - 159, 160)]
    energy = [sum(s * s for s in frame) / 160 + 1 for frame in frames]
    loudest = max(energy)
    last = max(i for i, e in enumerate(energy) if 10 * math.log10(loudest / e) < 30)
    return (len(frames) - last - 1) * 0.01


class Dictation:
    """One microphone dictation of a build, run as a host runs it: its events
    with the time each arrived, and what the process cost. Recorded speech
    is played into the private server's sink "mic" (16 kHz mono s16le),
    whose monitor is the microphone."""
    TICKS = os.sysconf("SC_CLK_TCK")

    def __init__(self, binary, socket, cache, ready_within=60):
        prepare_cache(cache)
        env = dict(os.environ, XDG_CACHE_HOME=cache)
        self.socket = socket
        self.started = time.monotonic()
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env)
        self.reader, self.events = Events(self.process.stdout), []
        self.rusage = None
        if not self.wait_for(lambda e: e["type"] == "ready", ready_within):
            raise RuntimeError("no ready")
        self.ready = self.events[-1][0]
        self.cpu_at_ready = self.cpu()

    def read(self, timeout):
        """The next event, or None after `timeout` s."""
        event = self.reader.next(timeout)
        if event is not None:
            self.events.append((time.monotonic(), event))
        return event

    def wait_for(self, until, timeout):
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            event = self.read(left)
            if event is not None and until(event):
                return True
        return False

    def play(self, raw):
        return subprocess.Popen(["pacat", "-s", f"unix:{self.socket}", "--playback", "--raw", "--device=mic",
                                 "--format=s16le", "--rate=16000", "--channels=1", "--latency-msec=10", raw])

    def play_through(self, raw):
        """Plays `raw`, reading events meanwhile; the time the player drained."""
        player = self.play(raw)
        while player.poll() is None:
            self.read(0.02)
        return time.monotonic()

    def cpu(self):
        """User + system CPU seconds of the process so far."""
        fields = open(f"/proc/{self.process.pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / self.TICKS

    def stop(self):
        """Writes "stop"; the seconds until "end" (or "error"). Then reaps the
        process, keeping its resource use (`rusage`)."""
        self.cpu_at_stop = self.cpu()
        self.stopped = time.monotonic()
        self.process.stdin.write(b"stop\n")
        self.process.stdin.flush()
        if not self.wait_for(lambda e: e["type"] in ("end", "error"), 30):
            raise RuntimeError("no end within 30 s of the stop")
        ended = self.events[-1][0]
        self.reap()
        return ended - self.stopped

    def reap(self):
        deadline = time.monotonic() + 30
        while True:
            pid, status, rusage = os.wait4(self.process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                self.process.kill()
                pid, status, rusage = os.wait4(self.process.pid, 0)
                break
            time.sleep(0.01)
        self.process.returncode = os.waitstatus_to_exitcode(status)
        self.rusage = rusage

    def total_cpu(self):
        """User + system CPU seconds of the whole run (once reaped)."""
        return self.rusage.ru_utime + self.rusage.ru_stime

    def peak_kb(self):
        """Peak resident memory of the run, kB (once reaped)."""
        return self.rusage.ru_maxrss

    def partials(self):
        return [(at, event["text"]) for at, event in self.events if event["type"] == "partial"]

    def text(self):
        partials = self.partials()
        return partials[-1][1] if partials else ""

    def settle(self, quiet_for, most):
        """Reads until no partial has come for `quiet_for` s (levels keep coming)."""
        last, give_up = time.monotonic(), time.monotonic() + most
        while time.monotonic() - last < quiet_for and time.monotonic() < give_up:
            event = self.read(0.1)
            if event is not None and event["type"] == "partial":
                last = time.monotonic()
