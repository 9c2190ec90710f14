#!/usr/bin/env python3
"""How often icv_detect names the code set of a piece of real Korean text
right, beside uchardet, charset_normalizer and chardet, and how long each
takes per piece.

  PYTHONPATH=BUILD/python /usr/bin/python3 bench/icv_detect_accuracy.py \\
      --lib BUILD/lib/libicv.so [--trials N] [--cpu N] [--markdown]

The text: the translations of the Korean message catalogs under
/usr/share/locale/ko/LC_MESSAGES, and running prose (the Korean manual
pages under /usr/share/man/ko, the vim tutor and systemd's catalog where
installed). Each code set of the library's list gets the paragraphs it has
every character of, written by icv itself (so that the bytes are what the
library's writers make of them); the ASCII row is the catalogs' English
originals. A trial takes a piece of 32, 128, 512 or 4,096 bytes from a
random character boundary of one text (even trials the catalogs, odd
trials the prose), its end cut at whatever byte comes; the piece is then
the start of a longer text, and icv_detect is told so
(ICV_DETECT_PREFIX). Trial numbers choose the places, so every run and
every detector sees the same pieces.

A piece is named right when the name is its code set, or a code set whose
reader (icv's, for the names of every detector) reads the piece as its
own code set does, a character cut off by the end aside: EUC-KR text
named CP949, UTF-16LE text named UCS-2LE. A piece of UTF-16, UTF-32 or
UNICODE text that does not start the text has no byte-order mark, and
reads as the form of the order the writer chose (UTF-16LE, UTF-32LE,
UCS-2LE). A piece of nothing but ASCII is right only as ASCII. Names are
each detector's own: uchardet's as iconv takes them ("UHC" for CP949;
"UTF-16" big-endian without a mark), Python's as its codecs read them
("utf_16" without a mark in the machine's order).

Time per piece is wall-clock time around each call (time.perf_counter_ns),
through ctypes for icv and uchardet; the median over the pieces of a size.
"""

import argparse
import bisect
import ctypes
import gzip
import os
import random
import re
import statistics
import sys
import time

import icv
import korean_catalogs

CATALOGS = korean_catalogs.CATALOGS
PROSE_DIRS = ["/usr/share/man/ko"]
PROSE_FILES = ["/usr/share/vim/vim90/tutor/tutor.ko.utf-8",
               "/usr/lib/systemd/catalog/systemd.ko.catalog"]
SIZES = [32, 128, 512, 4096]
ICV_DETECT_PREFIX = 1
ICV_DETECTED_ASCII = 2
ASCII = "ASCII"


# ---- the text ---------------------------------------------------------------

def catalog_paragraphs():
    korean, english = [], []
    for key, value in korean_catalogs.entries():
        if isinstance(key, str):
            korean.append(value)
            english.append(key)
    return korean, english


ROFF_ESCAPE = re.compile(r"\\(f[BIRP]|f\(..|s[-+]?\d|\(..|\*.|[-e&|^ ])")


def man_text(raw):
    """Running text of a manual page's roff source: comments and requests
    without text go, the text of the others stays."""
    out = []
    for line in raw.splitlines():
        if line.startswith(('.\\"', "'\\\"")):
            continue
        if line.startswith("."):
            parts = line.split(None, 1)
            if len(parts) < 2 or parts[0] in (".TH", ".so", ".ds", ".de", ".nr", ".if", ".ie", ".el"):
                out.append("")
                continue
            line = parts[1].replace('"', "")
        out.append(ROFF_ESCAPE.sub(lambda m: "-" if m.group(1) == "-" else "", line))
    return "\n".join(out)


def prose_paragraphs():
    texts = []
    for d in PROSE_DIRS:
        for root, _, files in sorted(os.walk(d)):
            for f in sorted(files):
                path = os.path.join(root, f)
                opener = gzip.open if f.endswith(".gz") else open
                with opener(path, "rb") as fh:
                    texts.append(man_text(fh.read().decode("utf-8", "replace")))
    for path in PROSE_FILES:
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as fh:
                texts.append(fh.read())
    paragraphs = []
    for t in texts:
        paragraphs.extend(p.strip("\n") for p in re.split(r"\n\s*\n", t) if p.strip())
    return paragraphs


def written(paragraphs, codeset):
    """The paragraphs codeset has every character of, written by icv, as
    one text: (bytes, the offsets where a character starts)."""
    kept = []
    for p in paragraphs:
        if "\ufffd" in p or "\ufeff" in p:
            continue
        try:
            if codeset != "UTF-8":
                icv.convert(p.encode(), "UTF-8", codeset, non_identical="strict")
        except icv.ConversionError:
            continue
        kept.append(p)
    data = "\n\n".join(kept).encode()
    if codeset != "UTF-8":
        data = icv.convert(data, "UTF-8", codeset).output
    return data, boundaries(data, codeset)


def boundaries(data, codeset):
    """Offsets of the characters (and shifts) of data, found by walking it
    as codeset's writer lays it out."""
    n = len(data)
    if codeset == "UTF-8":
        return [i for i in range(n) if not 0x80 <= data[i] <= 0xBF]
    if codeset in ("UTF-16", "UTF-16LE", "UTF-16BE"):
        big = codeset == "UTF-16BE"
        out = []
        for i in range(0, n - 1, 2):
            hi = data[i] if big else data[i + 1]
            if not 0xDC <= hi <= 0xDF:
                out.append(i)
        return out
    if codeset in ("UTF-32", "UTF-32LE", "UTF-32BE"):
        return list(range(0, n, 4))
    if codeset in ("UCS-2LE", "UCS-2BE", "UNICODE"):
        return list(range(0, n, 2))
    if codeset == "ISO-2022-KR":
        out, i, shifted = [], 0, False
        while i < n:
            out.append(i)
            b = data[i]
            if data[i:i + 4] == b"\x1b$)C":
                i += 4
            elif b in (0x0E, 0x0F):
                shifted = b == 0x0E
                i += 1
            elif shifted and 0x21 <= b <= 0x7E:
                i += 2
            else:
                i += 1
        return out
    # EUC-KR, CP949, JOHAB: a byte above 0x7F leads two.
    out, i = [], 0
    while i < n:
        out.append(i)
        i += 2 if data[i] >= 0x80 else 1
    return out


# Where a piece that does not start the text has no mark, the form that
# reads it as the writer wrote it.
MARKLESS = {"UTF-16": "UTF-16LE", "UTF-32": "UTF-32LE", "UNICODE": "UCS-2LE"}


def read_as(piece, codeset):
    """What icv's reader of codeset reads in piece, up to a character cut
    off by its end; None for illegal input or a name icv does not know."""
    to = "UTF-32LE" if codeset == "UTF-32BE" else "UTF-32BE"
    try:
        out = icv.convert(piece, codeset, to).output
    except icv.ConversionError as e:
        if e.reason != "incomplete input":
            return None
        out = e.output
    except (LookupError, ValueError):
        return None
    return out.decode("utf-32-le" if to == "UTF-32LE" else "utf-32-be")


def pure_ascii(piece):
    return all(0 < b < 0x80 for b in piece)


# ---- the detectors ----------------------------------------------------------

class Detection(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("confidence", ctypes.c_double),
                ("runner_up", ctypes.c_char_p), ("runner_up_confidence", ctypes.c_double),
                ("runner_up_same", ctypes.c_int), ("illegal", ctypes.c_size_t)]


class Icv:
    label = "icv"

    def __init__(self, lib):
        self.lib = ctypes.CDLL(lib)
        self.lib.icv_detect.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int,
                                        ctypes.POINTER(Detection)]
        self.lib.icv_last_error.restype = ctypes.c_char_p
        self.d = Detection()
        self.ref = ctypes.byref(self.d)

    def detect(self, piece):
        r = self.lib.icv_detect(piece, len(piece), ICV_DETECT_PREFIX, self.ref)
        if r < 0:
            sys.exit("icv_detect failed: " + self.lib.icv_last_error().decode())
        return ASCII if r == ICV_DETECTED_ASCII else self.d.name.decode()

    def name_of(self, name, piece):
        return name


class Uchardet:
    label = "uchardet"

    def __init__(self):
        self.lib = ctypes.CDLL("libuchardet.so.0")
        self.lib.uchardet_new.restype = ctypes.c_void_p
        self.lib.uchardet_get_charset.restype = ctypes.c_char_p
        for f in ("uchardet_reset", "uchardet_data_end", "uchardet_get_charset"):
            getattr(self.lib, f).argtypes = [ctypes.c_void_p]
        self.lib.uchardet_handle_data.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                                  ctypes.c_size_t]
        self.ud = self.lib.uchardet_new()

    def detect(self, piece):
        lib, ud = self.lib, self.ud
        lib.uchardet_reset(ud)
        lib.uchardet_handle_data(ud, piece, len(piece))
        lib.uchardet_data_end(ud)
        return lib.uchardet_get_charset(ud).decode()

    def name_of(self, name, piece):
        return ASCII if name.upper() in ("ASCII", "US-ASCII") else name


PYTHON_NAMES = {"utf_8": "UTF-8", "utf_16_le": "UTF-16LE", "utf_16_be": "UTF-16BE",
                "utf_32_le": "UTF-32LE", "utf_32_be": "UTF-32BE", "euc_kr": "EUC-KR",
                "cp949": "CP949", "johab": "JOHAB", "iso2022_kr": "ISO-2022-KR",
                "ascii": ASCII}


def python_name(name, piece):
    """Python's reading of a codec name, as a name of icv's list."""
    if name is None:
        return ""
    n = name.lower().replace("-", "_")
    if n in ("utf_16", "utf_32"):
        # Python's own: a mark decides, the machine's order without one.
        marks = (b"\xff\xfe", b"\xfe\xff") if n == "utf_16" else \
            (b"\xff\xfe\x00\x00", b"\x00\x00\xfe\xff")
        if piece.startswith(marks):
            return n.upper().replace("_", "-")
        return "UTF-16LE" if n == "utf_16" else "UTF-32LE"
    return PYTHON_NAMES.get(n, name)


class CharsetNormalizer:
    label = "charset_normalizer"

    def __init__(self):
        import charset_normalizer
        self.from_bytes = charset_normalizer.from_bytes

    def detect(self, piece):
        best = self.from_bytes(piece).best()
        return best.encoding if best is not None else None

    def name_of(self, name, piece):
        return python_name(name, piece)


class Chardet:
    label = "chardet"

    def __init__(self):
        import chardet
        self.chardet = chardet

    def detect(self, piece):
        return self.chardet.detect(piece)["encoding"]

    def name_of(self, name, piece):
        return python_name(name, piece)


def detectors(lib, wanted):
    made = [Icv(lib)]
    for cls in (Uchardet, CharsetNormalizer, Chardet):
        if cls.label not in wanted:
            continue
        try:
            made.append(cls())
        except (OSError, ImportError) as e:
            print(f"icv_detect_accuracy.py: {cls.label} left out: {e}", file=sys.stderr)
    return made


# ---- trials -----------------------------------------------------------------

def piece_of(text, size, trial):
    """The piece of trial: size bytes from a character boundary."""
    data, starts = text
    rng = random.Random(trial * 7919 + size)
    usable = bisect.bisect_right(starts, len(data) - size)
    start = starts[rng.randrange(usable)]
    return start, data[start:start + size]


def right(named, piece, codeset, truth):
    if pure_ascii(piece) and read_as(piece, codeset) == read_as(piece, "UTF-8"):
        return named == ASCII
    if named == codeset:
        return True
    if named in ("", ASCII, None):
        return False
    seen = read_as(piece, named)
    return seen is not None and seen == truth


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--lib", required=True, help="libicv.so to call icv_detect in")
    ap.add_argument("--trials", type=int, default=1000, help="pieces per code set and size")
    ap.add_argument("--cpu", type=int)
    ap.add_argument("--peers", default="uchardet,charset_normalizer,chardet")
    ap.add_argument("--codesets", help="comma-separated; default: the library's list")
    ap.add_argument("--markdown", action="store_true")
    args = ap.parse_args()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})

    korean, english = catalog_paragraphs()
    prose = prose_paragraphs()
    codesets = args.codesets.split(",") if args.codesets else list(icv.codesets())
    texts = {}
    for cs in codesets:
        texts[cs] = (written(korean, cs), written(prose, cs))
    ascii_text = (written([e for e in english if e.isascii() and "\0" not in e], "UTF-8"),) * 2
    found = detectors(args.lib, args.peers.split(","))

    rows = [(cs, texts[cs]) for cs in codesets] + [(ASCII, ascii_text)]
    results = {}  # (row, size, detector) -> [right, of]
    times = {}    # (size, detector) -> [ns]
    wrong = {}    # (row, size, detector) -> {name: count}
    turn = 0
    for row, (catalog, running) in rows:
        codeset = "UTF-8" if row == ASCII else row
        for size in SIZES:
            pieces = []
            for trial in range(args.trials):
                start, piece = piece_of(catalog if trial % 2 == 0 else running, size, trial)
                truth_set = MARKLESS.get(codeset, codeset) if start > 0 else codeset
                pieces.append((piece, truth_set, read_as(piece, truth_set)))
            # Each detector takes all pieces of the cell in turn, the order
            # of the detectors rotating from cell to cell.
            turn += 1
            for det in found[turn % len(found):] + found[:turn % len(found)]:
                spent = times.setdefault((size, det.label), [])
                names = []
                for piece, _, _ in pieces:
                    t0 = time.perf_counter_ns()
                    name = det.detect(piece)
                    spent.append(time.perf_counter_ns() - t0)
                    names.append(name)
                cell = results.setdefault((row, size, det.label), [0, 0])
                for (piece, truth_set, truth), name in zip(pieces, names):
                    named = det.name_of(name, piece) if name is not None else ""
                    if row == ASCII:
                        ok = named == ASCII
                    else:
                        ok = named == codeset or right(named, piece, truth_set, truth)
                    cell[0] += ok
                    cell[1] += 1
                    if not ok:
                        w = wrong.setdefault((row, size, det.label), {})
                        w[named] = w.get(named, 0) + 1

    labels = [d.label for d in found]
    if args.markdown:
        print("| code set | " + " | ".join(f"{s} bytes" for s in SIZES) + " |")
        print("|---|" + "---:|" * len(SIZES))
    else:
        print("share named right, " + " · ".join(labels))
    for row, _ in rows:
        cells = []
        for size in SIZES:
            shares = []
            for label in labels:
                r, n = results[(row, size, label)]
                shares.append(f"{100.0 * r / n:.1f}")
            cells.append(" · ".join(shares))
        if args.markdown:
            print(f"| {row} | " + " | ".join(cells) + " |")
        else:
            print(f"{row:12} " + "   ".join(f"{c:>28}" for c in cells))
    tline = []
    for size in SIZES:
        tline.append(" · ".join(f"{statistics.median(times[(size, l)]) / 1000:.1f}" for l in labels))
    if args.markdown:
        print("| µs per piece (median) | " + " | ".join(tline) + " |")
    else:
        print(f"{'us/piece':12} " + "   ".join(f"{c:>28}" for c in tline))
    print("\nwrong names, icv (row, size: name x count):", file=sys.stderr)
    for (row, size, label), w in sorted(wrong.items()):
        if label == "icv":
            print(f"  {row} {size}: " + ", ".join(f"{k} x{v}" for k, v in
                                                 sorted(w.items(), key=lambda kv: -kv[1])),
                  file=sys.stderr)


if __name__ == "__main__":
    main()
