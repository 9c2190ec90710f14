#!/usr/bin/env python3
"""The icv codecs beside Python's own on real Korean text: bytes.decode and
str.encode of the same text, 1 KB, 64 KB and 4 MB in the code set, for
EUC-KR, CP949, ISO-2022-KR and JOHAB.

  PYTHONPATH=build/python python3 bench/icv_python_codecs.py [--cpu N]
      [--repetitions R] [--min-time S] [--markdown] [--library]

The text is the translations of the Korean message catalogs under
/usr/share/locale/ko/LC_MESSAGES, in file order, keeping the characters
that both codecs write and to the same bytes (so that each converts the
same text), repeated to the size. Every conversion is checked against the
other codec's before any timing. Each sample is a loop of calls that lasts
at least S seconds (time.perf_counter); the R repetitions of all cells are
interleaved in a shuffled order each round, and each cell reports the
median time per call. --cpu pins the process to one core (as taskset -c N
does). --library adds the library's conversion alone, the extension's convert of
the same text from and to UTF-16 in machine order with the flags the codec
gives it (one call, from an idle handle; encoding without composition, as
the codec encodes text without jamo), so that what the binding adds shows. Run it on a Release build (cmake
-DCMAKE_BUILD_TYPE=Release) and on the build a user gets (no build type).
"""

import argparse
import os
import random
import statistics
import sys
import time

import icv
import korean_catalogs

CATALOGS = korean_catalogs.CATALOGS
CODESETS = [("EUC-KR", "euc_kr"), ("CP949", "cp949"), ("ISO-2022-KR", "iso2022_kr"),
            ("JOHAB", "johab")]
SIZES = [("1 KB", 1 << 10), ("64 KB", 64 << 10), ("4 MB", 4 << 20)]
DESIGNATION = b"\x1b$)C"


def catalog_text():
    parts = [value for _, value in korean_catalogs.entries()]
    text = "\n".join(parts)
    if len(text) < 64 * 1024:
        sys.exit(f"icv_python_codecs.py: too little text in {CATALOGS}")
    return text


def common_text(text, icv_name, python_name):
    """The characters of text that both codecs write alike."""
    verdict = {}
    for ch in set(text):
        try:
            a = ch.encode(python_name).replace(DESIGNATION, b"")
            b = ch.encode("icv-" + icv_name).replace(DESIGNATION, b"")
        except UnicodeEncodeError:
            a, b = None, 0
        verdict[ch] = a == b
    verdict["\ufeff"] = False
    return "".join(ch for ch in text if verdict[ch])


def sized(text, codec, size):
    """A prefix of text (repeated as needed) that is about size bytes in
    the code set, cut after a line."""
    per_char = len(text.encode(codec)) / len(text)
    chars = int(size / per_char)
    while len(text) < chars:
        text += "\n" + text
    piece = text[:chars]
    return piece


class Cell:
    def __init__(self, label, func):
        self.label, self.func = label, func
        self.loops, self.samples = 1, []

    def calibrate(self, min_time):
        while True:
            start = time.perf_counter()
            for _ in range(self.loops):
                self.func()
            took = time.perf_counter() - start
            if took >= min_time:
                return
            self.loops = max(self.loops * 2, int(self.loops * min_time / max(took, 1e-9) * 1.1))

    def sample(self):
        func, loops = self.func, self.loops
        start = time.perf_counter()
        for _ in range(loops):
            func()
        self.samples.append((time.perf_counter() - start) / loops)

    def median(self):
        return statistics.median(self.samples)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cpu", type=int)
    ap.add_argument("--repetitions", type=int, default=7)
    ap.add_argument("--min-time", type=float, default=0.05)
    ap.add_argument("--markdown", action="store_true", help="print the README's table")
    ap.add_argument("--library", action="store_true",
                    help="also time the library's conversion alone (icv.convert)")
    args = ap.parse_args()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})

    source = catalog_text()
    cells, rows = [], []
    for name, python_name in CODESETS:
        mine = "icv-" + name.lower()
        text = common_text(source, name, python_name)
        for size_label, size in SIZES:
            piece = sized(text, python_name, size)
            data = piece.encode(python_name)
            mine_data = piece.encode(mine)
            if mine_data.replace(DESIGNATION, b"") != data.replace(DESIGNATION, b""):
                sys.exit(f"{name} {size_label}: the codecs write different bytes")
            if mine_data.decode(mine) != piece or data.decode(mine) != piece:
                sys.exit(f"{name} {size_label}: icv reads something else back")
            row = []
            utf16 = piece.encode(icv._icv.UTF16_NATIVE)
            for op, theirs, ours, alone in (
                    ("decode", lambda d=data, c=python_name: d.decode(c),
                     lambda d=data, c=mine: d.decode(c),
                     lambda d=mine_data, n=name: icv._icv.convert(
                         d, n, icv._icv.UTF16_NATIVE, icv._icv.COMPOSE_JAMO)),
                    ("encode", lambda t=piece, c=python_name: t.encode(c),
                     lambda t=piece, c=mine: t.encode(c),
                     lambda u=utf16, n=name: icv._icv.convert(
                         u, icv._icv.UTF16_NATIVE, n, icv._icv.NON_ID_STOP))):
                group = (Cell("python", theirs), Cell("icv", ours)) + \
                    ((Cell("library", alone),) if args.library else ())
                cells.extend(group)
                row.append((op, group))
            rows.append((name, size_label, len(data), len(piece), row))
    for cell in cells:
        cell.calibrate(args.min_time)
    order = list(cells)
    shuffle = random.Random(22)
    for _ in range(args.repetitions):
        shuffle.shuffle(order)
        for cell in order:
            cell.sample()

    lib = " library alone |" if args.library else ""
    if args.markdown:
        print(f"| code set | size | decode: Python | icv | speed-up |{lib} "
              f"encode: Python | icv | speed-up |{lib}")
        print("|---|---:" + "|---:|---:|---:" * 2 + ("|---:" * 2 if args.library else "") + "|")
    for name, size_label, nbytes, nchars, row in rows:
        cols = []
        for op, group in row:
            t, o = group[0].median(), group[1].median()
            cols.append((op, t, o, t / o, group[2].median() if args.library else None))
        if args.markdown:
            fmt = " | ".join(f"{t * 1e6:,.1f} µs | {o * 1e6:,.1f} µs | {r:.2f}x"
                             + (f" | {a * 1e6:,.1f} µs" if a is not None else "")
                             for _, t, o, r, a in cols)
            print(f"| {name} | {size_label} | {fmt} |")
        else:
            fmt = "  ".join(f"{op} python {t * 1e6:10.1f} us icv {o * 1e6:10.1f} us  x{r:5.2f}"
                            + (f" library {a * 1e6:10.1f} us" if a is not None else "")
                            for op, t, o, r, a in cols)
            print(f"{name:12} {size_label:6} ({nbytes} bytes, {nchars} chars)  {fmt}")


if __name__ == "__main__":
    main()
