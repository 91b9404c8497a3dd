#!/usr/bin/env python3
"""Take dictation in a terminal with vantorel-dictation, as a host program would.

Shows the live transcript (and a level meter for the microphone) on standard
error, stops on Enter, and prints the final text on standard output:

    dictate.py                          # the default microphone
    dictate.py --input-file talk.wav    # an audio file, to its end or Enter
    dictate.py --input-file talk.wav > talk.txt

Python 3 standard library only. The program is found on PATH, or named with
--program (or the environment variable VANTOREL_DICTATION).
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import threading

END_MESSAGES = {
    "final": "the recording was transcribed to its end",
    "stopped": "stopped",
    "interrupted": "the microphone kept changing, so the dictation was cut short",
}

ERROR_MESSAGES = {
    "failed": "the dictation failed (vantorel-dictation said why just above)",
    "unavailable": "speech recognition is not available: is pocketsphinx-en-us installed?",
    "permission-denied": "the sound server refused to let this program record",
    "dictation-disabled": "dictation is switched off on this machine",
}


class LiveLine:
    """The transcript as it grows, on standard error.

    On a terminal one line is redrawn in place: a level meter and as much of
    the end of the transcript as fits. Elsewhere (a log, a pipe) every new
    transcript is a line of its own and levels are left out.
    """

    def __init__(self):
        self.redraw = sys.stderr.isatty()
        self.text = ""
        self.level = None
        self.shown = False

    def partial(self, text):
        self.text = text
        if self.redraw:
            self._draw()
        else:
            print("partial: " + text, file=sys.stderr, flush=True)

    def level_changed(self, level):
        # Up to 30 a second: only ever draw them, never log them.
        self.level = level
        if self.redraw:
            self._draw()

    def say(self, message):
        self.done()
        print(message, file=sys.stderr, flush=True)

    def done(self):
        if self.redraw and self.shown:
            sys.stderr.write("\n")
            sys.stderr.flush()
        self.shown = False

    def _draw(self):
        width = shutil.get_terminal_size().columns - 1
        meter = ""
        if self.level is not None:
            filled = round(self.level * 8)
            meter = "[" + "#" * filled + " " * (8 - filled) + "] "
        room = max(width - len(meter), 10)
        text = self.text if len(self.text) <= room else "..." + self.text[-(room - 3):]
        sys.stderr.write("\r\033[K" + meter + text)
        sys.stderr.flush()
        self.shown = True


def command_line(arguments):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.environ.get("VANTOREL_DICTATION", "vantorel-dictation"),
                        help="the vantorel-dictation program to run")
    parser.add_argument("--input-file", help="transcribe this audio file instead of the microphone")
    parser.add_argument("--max-seconds", help="time limit (default: 300 for the microphone, none for a file)")
    options = parser.parse_args(arguments)
    command = [options.program]
    if options.input_file is not None:
        command += ["--input-file", options.input_file]
    max_seconds = options.max_seconds
    if max_seconds is None and options.input_file is not None:
        # A file ends by itself; the default limit of 300 s would cut a longer one.
        max_seconds = "inf"
    if max_seconds is not None:
        command += ["--max-seconds", max_seconds]
    return command


def forward_keyboard(child, stop_sent):
    """Enter on our standard input stops the dictation; our end of input
    closes the program's, which stops the microphone (a file goes on)."""
    try:
        for _ in sys.stdin:
            stop(child, stop_sent)
        with _writing:
            child.stdin.close()
    except (BrokenPipeError, ValueError, OSError):
        pass  # the program has ended already


_writing = threading.RLock()


def stop(child, stop_sent):
    """Asks for the last words: they come as a last partial, then the end."""
    with _writing:  # Enter and Ctrl-C come from two threads
        if stop_sent.is_set():
            return
        stop_sent.set()
        try:
            child.stdin.write("stop\n")
            child.stdin.flush()
        except (BrokenPipeError, ValueError, OSError):
            pass


def interrupt(child, stop_sent):
    """Ctrl-C: the first one stops gently, a second one ends the program at
    once (SIGTERM: no last words, no end event)."""
    if stop_sent.is_set():
        child.terminate()
    else:
        stop(child, stop_sent)


def main(arguments):
    command = command_line(arguments)
    try:
        # A session of its own: Ctrl-C reaches only this host, which then
        # stops the dictation gently instead of killing it without its last
        # words. Standard error goes straight to ours: the program explains
        # its failures there.
        child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                 bufsize=1, start_new_session=True)
    except OSError as error:
        print(f"cannot start {command[0]}: {error.strerror}", file=sys.stderr)
        return 1

    stop_sent = threading.Event()
    threading.Thread(target=forward_keyboard, args=(child, stop_sent), daemon=True).start()
    signal.signal(signal.SIGINT, lambda *_: interrupt(child, stop_sent))

    live = LiveLine()
    text = ""
    closing = None
    while True:
        line = child.stdout.readline()
        if not line:
            break
        event = json.loads(line)
        kind = event.get("type")
        if kind == "ready":
            live.say("listening: press Enter to stop" if "--input-file" not in command
                     else "transcribing: press Enter to stop early")
        elif kind == "partial":
            text = event["text"]  # the whole transcript so far, not an addition
            live.partial(text)
        elif kind == "level":
            live.level_changed(event["level"])
        elif kind in ("end", "error"):
            closing = event
        # Other types may come with later versions: ignore them.

    status = child.wait()
    live.done()
    if closing is None:
        live.say(f"the program ended without an end event (exit status {status})")
        return 1
    if closing["type"] == "error":
        live.say(ERROR_MESSAGES.get(closing["code"], "error: " + closing["code"]))
        return 1
    live.say(END_MESSAGES.get(closing["reason"], "ended: " + closing["reason"]))
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
