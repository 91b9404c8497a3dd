"""Running the program on the microphone as a host does and reading its
events, shared by the bench scripts."""
import json
import os
import select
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


def dictate_clip(binary, socket, raw, cache, settle):
    """One dictation of one clip (16 kHz mono s16le, played into the private
    server's sink "mic" whose monitor is the microphone), on the source whose
    learnt state is kept in `cache`: once ready the clip is played, the words
    are left to settle (no new text for `settle` seconds; levels keep coming),
    then "stop". Returns the last text and the seconds from stop to end."""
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
