"""Word errors for the benchmarks: the words of a transcript, and how many
edits (substitutions, insertions, deletions) turn a reference into it."""
import re


def words(text):
    """Lower-case words without punctuation. The reference transcripts spell
    out "mister", which the engine's dictionary writes "mr"."""
    return ["mr" if word == "mister" else word for word in re.findall(r"[a-z0-9']+", text.lower())]


def errors(reference, hypothesis):
    previous = list(range(len(hypothesis) + 1))
    for i, r in enumerate(reference, 1):
        current = [i]
        for j, h in enumerate(hypothesis, 1):
            current.append(min(previous[j - 1] + (r != h), previous[j] + 1, current[j - 1] + 1))
        previous = current
    return previous[-1]
