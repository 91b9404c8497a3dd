"""How well a transcript is written: its words with numbers read back as
words, its marks after the words heard right, and its capitals inside
sentences, against a reference written with marks and capitals. Shared by
the bench scripts; built on transcripts.py."""
import re

from transcripts import errors, words

ONES = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
        "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
        "nineteen"]
TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]
SCALES = [(10 ** 12, "trillion"), (10 ** 9, "billion"), (10 ** 6, "million"), (1000, "thousand")]
ORDINAL = {"one": "first", "two": "second", "three": "third", "five": "fifth", "eight": "eighth",
           "nine": "ninth", "twelve": "twelfth"}
TITLES = {"mr", "mrs", "ms", "dr", "st", "jr", "sr", "prof"}

# The marks scored: a comma (a colon or semicolon stands where a speaker
# pauses as for one), an end mark, a question mark.
MARK_CLASSES = {",": "comma", ";": "comma", ":": "comma", ".": "end", "!": "end", "?": "question"}


def below_hundred(n):
    return [ONES[n]] if n < 20 else [TENS[n // 10]] + ([ONES[n % 10]] if n % 10 else [])


def below_thousand(n, with_and):
    if n < 100:
        return below_hundred(n)
    rest = below_hundred(n % 100) if n % 100 else []
    return [ONES[n // 100], "hundred"] + (["and"] if with_and and rest else []) + rest


def cardinal(n, with_and=False):
    """The usual readings of a whole number, "three hundred (and) fifty"."""
    if n == 0:
        return ["zero"]
    said = []
    for value, name in SCALES:
        if n >= value:
            said += below_thousand(n // value, with_and) + [name]
            n %= value
    if n:
        if said and with_and and n < 100:
            said.append("and")
        said += below_thousand(n, with_and)
    return said


def integer_readings(n):
    readings = [cardinal(n), cardinal(n, True)]
    if 1000 <= n <= 9999:
        high, low = divmod(n, 100)
        if low == 0:
            readings.append(below_hundred(high) + ["hundred"])
        elif low < 10:
            readings.append(below_hundred(high) + ["oh", ONES[low]])
        if low >= 10:
            readings.append(below_hundred(high) + below_hundred(low))
    # Digits one by one, as a code or a telephone number is said.
    readings.append([ONES[int(d)] for d in str(n)])
    return readings


def ordinal_of(said):
    last = said[-1]
    if last in ORDINAL:
        last = ORDINAL[last]
    elif last.endswith("y"):
        last = last[:-1] + "ieth"
    else:
        last += "th"
    return said[:-1] + [last]


def number_readings(token):
    """Every usual reading of a number written in digits ("$25", "3.5%",
    "21st", "1,200"), or None for a token without digits."""
    match = re.fullmatch(r"(\$?)(\d[\d,]*)(?:\.(\d+))?(st|nd|rd|th|%)?", token)
    if not match:
        return None
    dollars, whole, decimals, suffix = match.groups()
    n = int(whole.replace(",", ""))
    readings = integer_readings(n)
    if decimals:
        point = ["point"] + [ONES[int(d)] for d in decimals]
        readings = [r + point for r in readings] + ([point] if n == 0 else [])
        if dollars and len(decimals) == 2:
            cents = cardinal(int(decimals)) + ["cents"]
            readings += [r + ["dollars", "and"] + cents for r in integer_readings(n)]
            readings += [r + ["dollars"] + cents for r in integer_readings(n)]
    if suffix in ("st", "nd", "rd", "th"):
        readings = [ordinal_of(r) for r in readings]
    if suffix == "%":
        readings = [r + ["percent"] for r in readings]
    if dollars:
        unit = ["dollar"] if n == 1 and not decimals else ["dollars"]
        readings = [r + unit if r[-1] != "cents" else r for r in readings]
    return readings


def entries(text):
    """The words of a written text, each with the readings it may stand for,
    the mark after it, whether it has a capital and whether it starts a
    sentence."""
    found = []
    sentence_start = True
    for chunk in re.split(r"(\n+)", text.replace("\u2014", " \u2014 ")):
        if chunk.startswith("\n"):
            sentence_start = True
            continue
        for token in chunk.split():
            core = token.strip("\"'()[]\u2014")
            trailing = re.search(r"[,.;:!?\"')\]]*$", core).group()
            bare = core[:len(core) - len(trailing)]
            if bare.lower() in TITLES and trailing.startswith("."):
                bare, trailing = bare + ".", trailing[1:]
            marks = [MARK_CLASSES[c] for c in trailing if c in MARK_CLASSES]
            mark = "question" if "question" in marks else "end" if "end" in marks else marks[0] if marks else None
            if token.strip("\"'()[]") == "\u2014":
                if found:
                    found[-1]["mark"] = found[-1]["mark"] or "comma"
                continue
            readings = number_readings(bare.strip(".")) if re.search(r"\d", bare) else None
            if readings is None:
                readings = [words(bare)]
            if not readings[0]:
                continue
            capital = bare[:1].isupper()
            found.append({"readings": readings, "mark": mark, "capital": capital, "start": sentence_start})
            sentence_start = mark in ("end", "question")
    return found


def flat(found, choice):
    """One word per entry of `found`'s chosen readings: (word, entry index)."""
    out = []
    for index, entry in enumerate(found):
        reading = entry["readings"][choice[index]]
        out += [(word, index) for word in reading]
    return out


def choose_readings(reference_words, found):
    """For each number, the reading that leaves the fewest word errors."""
    choice = [0] * len(found)
    for index, entry in enumerate(found):
        if len(entry["readings"]) < 2:
            continue
        best = None
        for option in range(len(entry["readings"])):
            choice[index] = option
            cost = errors(reference_words, [w for w, _ in flat(found, choice)])
            if best is None or cost < best[0]:
                best = (cost, option)
        choice[index] = best[1]
    return choice


def matched_pairs(reference, hypothesis):
    """The pairs of positions where the two word lists agree, on a least-cost
    alignment."""
    n, m = len(reference), len(hypothesis)
    cost = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        cost[i][0] = i
    for j in range(m + 1):
        cost[0][j] = j
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            cost[i][j] = min(cost[i - 1][j - 1] + (reference[i - 1] != hypothesis[j - 1]),
                             cost[i - 1][j] + 1, cost[i][j - 1] + 1)
    pairs, i, j = [], n, m
    while i > 0 and j > 0:
        if cost[i][j] == cost[i - 1][j - 1] + (reference[i - 1] != hypothesis[j - 1]):
            if reference[i - 1] == hypothesis[j - 1]:
                pairs.append((i - 1, j - 1))
            i, j = i - 1, j - 1
        elif cost[i][j] == cost[i - 1][j] + 1:
            i -= 1
        else:
            j -= 1
    return pairs[::-1]


class Score:
    """Counts over clips: word errors, marks and capitals."""

    def __init__(self):
        self.reference_words = 0
        self.word_errors = 0
        self.marks = {}  # class -> [right, heard, said]
        self.capitals = [0, 0, 0]  # right, written, in the reference

    def add(self, reference_text, hypothesis_text):
        reference = entries(reference_text)
        ref_flat = flat(reference, [0] * len(reference))
        ref_words = [w for w, _ in ref_flat]
        hypothesis = entries(hypothesis_text)
        hyp_flat = flat(hypothesis, choose_readings(ref_words, hypothesis))
        hyp_words = [w for w, _ in hyp_flat]
        self.reference_words += len(ref_words)
        self.word_errors += errors(ref_words, hyp_words)
        for i, j in matched_pairs(ref_words, hyp_words):
            ref_entry, hyp_entry = reference[ref_flat[i][1]], hypothesis[hyp_flat[j][1]]
            ref_last = i + 1 == len(ref_flat) or ref_flat[i + 1][1] != ref_flat[i][1]
            hyp_last = j + 1 == len(hyp_flat) or hyp_flat[j + 1][1] != hyp_flat[j][1]
            said = ref_entry["mark"] if ref_last else None
            heard = hyp_entry["mark"] if hyp_last else None
            for mark in {said, heard} - {None}:
                counts = self.marks.setdefault(mark, [0, 0, 0])
                counts[0] += said == heard == mark
                counts[1] += heard == mark
                counts[2] += said == mark
            ref_first = i == 0 or ref_flat[i - 1][1] != ref_flat[i][1]
            hyp_first = j == 0 or hyp_flat[j - 1][1] != hyp_flat[j][1]
            if ref_first and hyp_first and not ref_entry["start"] and not hyp_entry["start"]:
                self.capitals[0] += ref_entry["capital"] and hyp_entry["capital"]
                self.capitals[1] += hyp_entry["capital"]
                self.capitals[2] += ref_entry["capital"]

    def word_error_rate(self):
        return self.word_errors / max(1, self.reference_words)

    def f1(self, classes):
        right = sum(self.marks.get(c, [0, 0, 0])[0] for c in classes)
        heard = sum(self.marks.get(c, [0, 0, 0])[1] for c in classes)
        said = sum(self.marks.get(c, [0, 0, 0])[2] for c in classes)
        precision = right / heard if heard else 0.0
        recall = right / said if said else 0.0
        f1 = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
        return f1, precision, recall, said

    def capital_recall_precision(self):
        right, written, said = self.capitals
        return (right / said if said else 0.0), (right / written if written else 0.0), said


def is_written(reference):
    """A reference written as a writer would: capitals and small letters,
    and an end mark."""
    return (re.search(r"[a-z]", reference) is not None and re.search(r"[A-Z]", reference) is not None
            and re.search(r"[.?!]", reference) is not None)
