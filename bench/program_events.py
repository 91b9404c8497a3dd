"""Reading the program's events from its standard output, shared by the bench scripts."""
import json
import os
import select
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
