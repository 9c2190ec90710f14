#!/usr/bin/env python3
"""Python's codecs as a peer of the conversion modules, on the inputs that
icv_bench writes (--write_inputs): each conversion is bytes.decode of the
input followed by str.encode of the result, timed with time.perf_counter.

  icv_python.py table FILE          what each codec writes for every BMP
                                    character, for icv_bench --python_table
  icv_python.py measure DIR [--repetitions N] [--min-time S]
                                    check every input, then time them in
                                    rounds of random order; prints JSON in
                                    the shape of Google Benchmark's
  icv_python.py check BENCH         the cheap check for CTest: runs BENCH
                                    (icv_bench) on small inputs with the
                                    table and compares every output

Every conversion is checked against the expected output before any timing;
the script stops at the first difference. ISO-2022-KR output is compared
without its designation (ESC $ ) C), which the codec writes before the first
shifted character and the others at the start of the text.
"""

import argparse
import datetime
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

CODECS = ["euc_kr", "cp949", "iso2022_kr", "johab"]
DESIGNATION = b"\x1b$)C"


def fail(message):
    sys.exit("icv_python.py: " + message)


def undesignated(data):
    """ISO-2022-KR without its one designation, wherever it stands."""
    return data.replace(DESIGNATION, b"", 1)


def write_table(path):
    with open(path, "w", encoding="ascii") as f:
        for codec in CODECS:
            for cp in range(1, 0x10000):
                if 0xD800 <= cp <= 0xDFFF:
                    continue
                try:
                    data = chr(cp).encode(codec)
                except UnicodeEncodeError:
                    continue
                if codec == "iso2022_kr":
                    data = undesignated(data)
                f.write(f"{codec}\t{cp:04X}\t{data.hex()}\n")


class Case:
    def __init__(self, directory, line):
        (self.name, self.source, self.target, infile, outfile, ends,
         chars) = line.rstrip("\n").split("\t")
        self.chars = int(chars)
        with open(os.path.join(directory, infile), "rb") as f:
            self.data = f.read()
        with open(os.path.join(directory, outfile), "rb") as f:
            self.expected = f.read()
        self.chunks = None
        if ends != "-":
            with open(os.path.join(directory, ends), encoding="ascii") as f:
                offsets = [int(x) for x in f.read().split()]
            start = 0
            self.chunks = []
            for end in offsets:
                self.chunks.append(self.data[start:end])
                start = end

    def convert(self):
        source, target = self.source, self.target
        if self.chunks is None:
            return self.data.decode(source).encode(target)
        # One call a chunk, as the other converters make, each chunk ending
        # between characters.
        return b"".join([c.decode(source).encode(target) for c in self.chunks])

    def check(self):
        try:
            got = self.convert()
        except UnicodeError as e:
            fail(f"{self.name}: Python's codecs failed: {e}")
        expected = self.expected
        if self.target == "iso2022_kr":
            got, expected = undesignated(got), undesignated(expected)
        if got != expected:
            at = next((i for i, (a, b) in enumerate(zip(got, expected))
                       if a != b), min(len(got), len(expected)))
            fail(f"{self.name}: Python's output and the expected output "
                 f"differ at byte {at} ({len(got)} vs {len(expected)} bytes)")

    def seconds_per_run(self, loops):
        convert = self.convert
        start = time.perf_counter()
        for _ in range(loops):
            convert()
        return (time.perf_counter() - start) / loops


def load(directory):
    with open(os.path.join(directory, "manifest.tsv"), encoding="utf-8") as f:
        return [Case(directory, line) for line in f if line.strip()]


def measure(directory, repetitions, min_time):
    cases = load(directory)
    for case in cases:
        case.check()
    # Enough loops that one sample lasts min_time.
    loops = {}
    for case in cases:
        n = 1
        while True:
            t = case.seconds_per_run(n) * n
            if t >= min_time or n >= 1 << 20:
                break
            n = max(n * 2, int(n * min_time / max(t, 1e-9) * 1.2))
        loops[case.name] = n
    order = list(cases)
    shuffle = random.Random(0x5059)
    runs = []
    for rep in range(repetitions):
        shuffle.shuffle(order)
        for case in order:
            seconds = case.seconds_per_run(loops[case.name])
            runs.append({
                "name": f"{case.name}/python",
                "run_name": f"{case.name}/python",
                "run_type": "iteration",
                "repetition_index": rep,
                "iterations": loops[case.name],
                "ns_per_char": seconds * 1e9 / case.chars,
                "bytes_per_second": len(case.data) / seconds,
            })
    context = {
        "date": datetime.datetime.now(datetime.timezone.utc).isoformat(
            timespec="seconds"),
        "python": sys.version.split()[0],
        "clock": "time.perf_counter",
    }
    return {"context": context, "benchmarks": runs}


def check(bench):
    with tempfile.TemporaryDirectory() as tmp:
        table = os.path.join(tmp, "python_table.tsv")
        write_table(table)
        inputs = os.path.join(tmp, "inputs")
        subprocess.run([bench, "--input_chars=8192", "--python_table=" + table,
                        "--write_inputs=" + inputs], check=True)
        cases = load(inputs)
        for case in cases:
            case.check()
        print(f"icv_python.py: {len(cases)} inputs, Python's codecs agree")


def main():
    ap = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    t = sub.add_parser("table")
    t.add_argument("file")
    m = sub.add_parser("measure")
    m.add_argument("dir")
    m.add_argument("--repetitions", type=int, default=5)
    m.add_argument("--min-time", type=float, default=0.05)
    c = sub.add_parser("check")
    c.add_argument("bench")
    args = ap.parse_args()
    if args.command == "table":
        write_table(args.file)
    elif args.command == "measure":
        json.dump(measure(args.dir, args.repetitions, args.min_time),
                  sys.stdout, indent=1)
        print()
    else:
        check(args.bench)


if __name__ == "__main__":
    main()
