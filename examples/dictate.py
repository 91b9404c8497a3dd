#!/usr/bin/env python3
"""Take dictation with vantorel-dictation, as a host program would.

Shows the live transcript (and a level meter for the microphone) on standard
error, stops on Enter (or --stop from elsewhere, or Ctrl-C), and prints the
final text on standard output; --type also types it into the focused window,
--copy puts it on the clipboard:

    dictate.py                          # the default microphone
    dictate.py --list-sources           # the microphones the sound server has
    dictate.py --source NAME            # another one of them
    dictate.py --type                   # then type the text where the user is
    dictate.py --stop                   # from a hotkey: stop the dictation running
    dictate.py --input-file talk.wav    # an audio file, to its end or Enter
    dictate.py --input-file talk.wav > talk.txt
    dictate.py --model moonshine-tiny   # another speech model setup

Typing needs xdotool on X11, and wtype (wlroots compositors such as Sway) or
ydotool (with its daemon ydotoold running) on Wayland; the clipboard needs
xclip or xsel on X11, wl-copy (wl-clipboard) on Wayland; listing the
microphones needs pactl (pulseaudio-utils). Python 3 standard library only.
The program is found on PATH, or named with --program (or the environment
variable VANTOREL_DICTATION).
"""

import argparse
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading

END_MESSAGES = {
    "final": "the recording was transcribed to its end",
    "stopped": "stopped",
    "interrupted": "the microphone kept changing, so the dictation was cut short",
}

ERROR_MESSAGES = {
    "failed": "the dictation failed (vantorel-dictation said why just above)",
    "unavailable": "speech recognition is not available: is the speech model downloaded"
                   " (vantorel-dictation --download-model)?",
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


def parse_options(arguments):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.environ.get("VANTOREL_DICTATION", "vantorel-dictation"),
                        help="the vantorel-dictation program to run")
    parser.add_argument("--input-file", help="transcribe this audio file instead of the microphone")
    parser.add_argument("--max-seconds", help="time limit (default: 300 for the microphone, none for a file)")
    parser.add_argument("--model", metavar="NAME|DIR",
                        help="the speech model setup, as vantorel-dictation --list-models names it, or a folder "
                             "of its files (default: the program's default)")
    parser.add_argument("--source", metavar="NAME",
                        help="the microphone to listen to, as --list-sources names it (default: the sound "
                             "server's default source)")
    parser.add_argument("--list-sources", action="store_true",
                        help="list the microphones (sources) of the sound server and exit")
    parser.add_argument("--type", action="store_true",
                        help="type the final text into the focused window (xdotool on X11; wtype or ydotool "
                             "on Wayland)")
    parser.add_argument("--copy", action="store_true",
                        help="put the final text on the clipboard (xclip or xsel on X11; wl-copy on Wayland)")
    parser.add_argument("--stop", action="store_true",
                        help="stop the dictation that another dictate.py is taking (for a hotkey) and exit")
    options = parser.parse_args(arguments)
    if options.source is not None and options.input_file is not None:
        parser.error("--source chooses a microphone; it has no use with --input-file")
    return options


def command_line(options):
    command = [options.program]
    if options.input_file is not None:
        command += ["--input-file", options.input_file]
    max_seconds = options.max_seconds
    if max_seconds is None and options.input_file is not None:
        # A file ends by itself; the default limit of 300 s would cut a longer one.
        max_seconds = "inf"
    if max_seconds is not None:
        command += ["--max-seconds", max_seconds]
    if options.model is not None:
        command += ["--model", options.model]
    return command


def child_environment(options):
    """The program listens to the source that PULSE_SOURCE names (until the
    user moves the recording elsewhere in a mixer)."""
    environment = dict(os.environ)
    if options.source is not None:
        environment["PULSE_SOURCE"] = options.source
    return environment


class Unavailable(Exception):
    """A tool that an option needs is not there; the message says which."""


def typing_command():
    """The command that types the text on its standard input into the focused
    window, for the kind of session this is."""
    if os.environ.get("WAYLAND_DISPLAY"):
        # X11's tools reach only X programs on a Wayland desktop.
        if shutil.which("wtype"):
            return ["wtype", "-"]
        if shutil.which("ydotool"):
            return ["ydotool", "type", "--file", "-"]
        raise Unavailable("--type on Wayland needs wtype (for wlroots compositors such as Sway) or ydotool "
                          "(for any compositor, with its daemon ydotoold running); neither is installed")
    if os.environ.get("DISPLAY"):
        if shutil.which("xdotool"):
            return ["xdotool", "type", "--clearmodifiers", "--file", "-"]
        raise Unavailable("--type on X11 needs xdotool, which is not installed (Debian: apt install xdotool)")
    raise Unavailable("--type needs a graphical session to type into: neither WAYLAND_DISPLAY nor DISPLAY is set")


def copying_command():
    """The command that puts the text on its standard input on the clipboard."""
    if os.environ.get("WAYLAND_DISPLAY"):
        if shutil.which("wl-copy"):
            return ["wl-copy"]
        raise Unavailable("--copy on Wayland needs wl-copy, which is not installed (Debian: apt install "
                          "wl-clipboard)")
    if os.environ.get("DISPLAY"):
        if shutil.which("xclip"):
            return ["xclip", "-selection", "clipboard"]
        if shutil.which("xsel"):
            return ["xsel", "--clipboard", "--input"]
        raise Unavailable("--copy on X11 needs xclip or xsel; neither is installed (Debian: apt install xclip)")
    raise Unavailable("--copy needs a graphical session: neither WAYLAND_DISPLAY nor DISPLAY is set")


def hand_over(command, text):
    """Runs `command` with `text` on its standard input; its complaint, if it
    fails. The clipboard tools stay behind to serve the text: they get no
    pipe of ours to hold open."""
    with tempfile.TemporaryFile() as complaint:
        try:
            finished = subprocess.run(command, input=text.encode(), stdout=subprocess.DEVNULL, stderr=complaint,
                                      timeout=60)
        except (OSError, subprocess.TimeoutExpired) as error:
            return f"{command[0]}: {error}"
        if finished.returncode == 0:
            return None
        complaint.seek(0)
        said = complaint.read().decode(errors="replace").strip()
        return f"{command[0]} failed (exit status {finished.returncode})" + (f": {said}" if said else "")


def list_sources():
    """The sources of the sound server, as the program would find them: the
    name that --source takes, what it is, and which one is the default."""
    if not shutil.which("pactl"):
        print("listing the microphones needs pactl, which is not installed (Debian: apt install "
              "pulseaudio-utils)", file=sys.stderr)
        return 1
    try:
        listed = subprocess.run(["pactl", "--format=json", "list", "sources"], capture_output=True, text=True,
                                timeout=20)
        default = subprocess.run(["pactl", "get-default-source"], capture_output=True, text=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired) as error:
        print(f"cannot ask the sound server: {error}", file=sys.stderr)
        return 1
    if listed.returncode != 0:
        print("cannot ask the sound server: " + (listed.stderr.strip() or f"pactl exited with {listed.returncode}"),
              file=sys.stderr)
        return 1
    sources = json.loads(listed.stdout)
    default_name = default.stdout.strip() if default.returncode == 0 else ""
    width = max((len(source["name"]) for source in sources), default=0)
    for source in sources:
        marker = "*" if source["name"] == default_name else " "
        print(f"{marker} {source['name']:<{width}}  {source.get('description', '')}")
    if not sources:
        print("the sound server has no source to record from", file=sys.stderr)
    else:
        print("(* the default; another one with --source NAME)", file=sys.stderr)
    return 0


def pid_file():
    """Where a running dictation leaves its process id for --stop."""
    folder = os.environ.get("XDG_RUNTIME_DIR")
    return os.path.join(folder, "vantorel-dictate.pid") if folder else None


def stop_running():
    """--stop: asks the dictation another dictate.py is taking to stop, as
    Ctrl-C in its terminal does: its last words come, and it types them."""
    path = pid_file()
    try:
        with open(path or "") as held:
            pid = int(held.read())
        # A file left by a host that was killed may name another program by now.
        with open(f"/proc/{pid}/cmdline", "rb") as running:
            if os.path.basename(__file__).encode() not in running.read():
                raise ValueError("not a dictation")
        os.kill(pid, signal.SIGINT)
    except (OSError, ValueError):
        print("no dictation is running" + ("" if path else " (XDG_RUNTIME_DIR is not set)"), file=sys.stderr)
        return 1
    return 0


def announce_running():
    path = pid_file()
    if not path:
        return None
    try:
        with open(path, "w") as held:
            held.write(str(os.getpid()))
    except OSError:
        return None  # --stop cannot find this one; Enter and Ctrl-C still work
    return path


def forget_running(path):
    try:
        with open(path) as held:
            if held.read() == str(os.getpid()):
                os.remove(path)
    except OSError:
        pass


def keyboard_attached():
    """A terminal or a pipe: Enter, or its end, stops the dictation. Started
    from a hotkey, standard input is /dev/null (or closed), whose end says
    nothing: --stop, SIGINT or the time limit stop it then."""
    try:
        mode = os.fstat(sys.stdin.fileno()).st_mode
    except (OSError, ValueError, AttributeError):
        return False
    return sys.stdin.isatty() or stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode)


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
    options = parse_options(arguments)
    if options.list_sources:
        return list_sources()
    if options.stop:
        return stop_running()
    # Before the speaker says a word: a tool that is missing is said now.
    try:
        deliveries = ([typing_command()] if options.type else []) + ([copying_command()] if options.copy else [])
    except Unavailable as missing:
        print(missing, file=sys.stderr)
        return 2

    command = command_line(options)
    try:
        # A session of its own: Ctrl-C reaches only this host, which then
        # stops the dictation gently instead of killing it without its last
        # words. Standard error goes straight to ours: the program explains
        # its failures there.
        child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                 bufsize=1, start_new_session=True, env=child_environment(options))
    except OSError as error:
        print(f"cannot start {command[0]}: {error.strerror}", file=sys.stderr)
        return 1

    stop_sent = threading.Event()
    keyboard = keyboard_attached()
    if keyboard:
        threading.Thread(target=forward_keyboard, args=(child, stop_sent), daemon=True).start()
    signal.signal(signal.SIGINT, lambda *_: interrupt(child, stop_sent))
    running = announce_running()
    try:
        return take_dictation(child, options, deliveries, "press Enter" if keyboard else "dictate.py --stop")
    finally:
        if running:
            forget_running(running)


def take_dictation(child, options, deliveries, how_to_stop):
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
            live.say(f"listening: {how_to_stop} to stop" if options.input_file is None
                     else f"transcribing: {how_to_stop} to stop early")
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
        message = ERROR_MESSAGES.get(closing["code"], "error: " + closing["code"])
        if closing["code"] == "failed" and options.source is not None:
            message += "; --list-sources shows the names --source takes"
        live.say(message)
        return 1
    live.say(END_MESSAGES.get(closing["reason"], "ended: " + closing["reason"]))
    print(text, flush=True)
    failed = [complaint for complaint in (hand_over(delivery, text) for delivery in deliveries if text)
              if complaint]
    for complaint in failed:
        live.say(complaint)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
