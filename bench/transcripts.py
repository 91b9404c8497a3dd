"""Words of a transcript and word errors, shared by the bench scripts."""
import json
import re


def words(text):
    """Lower-case words, punctuation dropped. The reference transcripts spell
    out "mister", which the engine's dictionary writes "mr"."""
    return ["mr" if word == "mister" else word for word in re.findall(r"[a-z0-9']+", text.lower())]


def errors(reference, hypothesis):
    """Edit distance between two word lists: substitutions, deletions, insertions."""
    previous = list(range(len(hypothesis) + 1))
    for i, r in enumerate(reference, 1):
        current = [i]
        for j, h in enumerate(hypothesis, 1):
            current.append(min(previous[j - 1] + (r != h), previous[j] + 1, current[j - 1] + 1))
        previous = current
    return previous[-1]


def dictation_text(path):
    """The text of the last "partial" event of a run that ended "final"."""
    events = [json.loads(line) for line in open(path)]
    if not events or events[-1] != {"type": "end", "reason": "final"}:
        raise SystemExit(f"{path}: vantorel-dictation did not end with final: {events[-1:]}")
    partials = [e["text"] for e in events if e.get("type") == "partial"]
    return partials[-1] if partials else ""


def in_order(expected, heard):
    """Words of `expected` that `heard` holds in order (longest common subsequence)."""
    previous = [0] * (len(heard) + 1)
    for e in expected:
        current = [0]
        for j, h in enumerate(heard, 1):
            current.append(previous[j - 1] + 1 if e == h else max(previous[j], current[j - 1]))
        previous = current
    return previous[-1]
