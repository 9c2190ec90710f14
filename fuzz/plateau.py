#!/usr/bin/env python3
"""Summarises the coverage logs that .ci/fuzz.sh leaves (build-fuzz/<target>.cov,
lines of "seconds edges features corpus"): for each target, the coverage at
a few points in time, when the last new edge came and when the features
reached 99% of their final count, which is where a run's plateau begins.

Usage: fuzz/plateau.py [build-fuzz/fuzz_chunked.cov ...]  (default: all)
"""
import glob
import os
import sys

MARKS = [10, 30, 60, 120, 180, 300, 450, 600, 900]


def load(path):
    rows = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 4:
                rows.append(tuple(int(p) for p in parts))
    return rows


def at(rows, t):
    """Coverage (edges, features) reached by second t."""
    best = (0, 0)
    for s, e, ft, _ in rows:
        if s <= t:
            best = (e, ft)
    return best


def main(argv):
    paths = argv[1:] or sorted(glob.glob("build-fuzz/*.cov"))
    for path in paths:
        rows = load(path)
        if not rows:
            print(f"{path}: no coverage lines")
            continue
        name = os.path.basename(path)[:-4]
        end = rows[-1][0]
        edges, feats = rows[-1][1], rows[-1][2]
        last_edge = next(s for s, e, _, _ in rows if e == edges)
        ft99 = next(s for s, _, ft, _ in rows if ft >= 0.99 * feats)
        marks = " ".join(f"{t}s:{at(rows, t)[0]}/{at(rows, t)[1]}"
                         for t in MARKS if t <= end)
        print(f"{name}: {edges} edges, {feats} features after {end} s; "
              f"last new edge at {last_edge} s, 99% of features at {ft99} s")
        print(f"  edges/features by time: {marks}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
