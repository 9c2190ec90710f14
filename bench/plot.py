#!/usr/bin/env python3
"""Turns the JSON of icv_bench (--benchmark_format=json), of icv_python.py
measure and of icv_memory into bench/results.md (tables of ns per character,
icv's ratio to each peer, the targets, the memory figures) and
bench/results.svg (one chart per direction)."""

import argparse
import datetime
import json
import math
import os
import statistics
import subprocess
import sys
from xml.sax.saxutils import escape

INPUTS = ["korean", "news", "ascii", "hangul", "hanja"]
INPUT_LABELS = {"korean": "Korean text", "news": "news-like text", "ascii": "ASCII",
                "hangul": "Hangul", "hanja": "Hanja"}
# The peers of every row; ICU's UTF-16 API (ucnv_fromUChars, ucnv_toUChars)
# is measured beside them on the rows of UTF-16LE and UCS-2LE.
PEERS = ["iconv", "icu", "python"]
CONVERTERS = ["icv", "iconv", "icu", "icu_direct", "python"]
LABELS = {
    "icv": "icv",
    "iconv": "host iconv(3)",
    "icu": "ICU",
    "icu_direct": "ICU's UTF-16 API",
    "python": "Python",
    "floor": "table search alone",
}
COLOURS = {"icv": "#1f6fb4", "iconv": "#e6550d", "icu": "#31a354",
           "icu_direct": "#a1d99b", "python": "#9e68b8"}
HISTORICAL = ("UCS-2LE", "EUC-KR")


def load_runs(path, results, context):
    """Adds the medians of the runs in one JSON file to results, keyed by
    (pair, input, converter); open and close are keyed (KIND, PAIR, converter)
    with KIND open_close (nothing else open) or open_close_beside."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    for k, v in data.get("context", {}).items():
        context.setdefault(k, v)
    runs = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate":
            continue
        runs.setdefault(b.get("run_name", b["name"]), []).append(b)
    for name, rs in runs.items():
        parts = name.split("/")
        if len(parts) != 3:
            continue
        key = tuple(parts)
        entry = {"reps": len(rs)}
        for counter in ("ns_per_char", "us_per_open"):
            values = [r[counter] for r in rs if counter in r]
            if values:
                entry[counter] = statistics.median(values)
        results[key] = entry


def row_pairs(results):
    """The rows measured, as (form, code set), in the order icv_bench
    registered them, which is the order of its row list."""
    rows = []
    for pair, inp, conv in results:
        if pair.startswith("open_close") or inp not in INPUTS:
            continue
        a, b = pair.split("%")
        row = (a, b) if a.startswith(("UTF", "UCS")) else (b, a)
        if row not in rows:
            rows.append(row)
    forms = ["UTF-8", "UTF-16LE", "UCS-2LE"]
    sets = ["EUC-KR", "CP949", "ISO-2022-KR", "JOHAB"]

    def order(r):
        return (forms.index(r[0]) if r[0] in forms else 99,
                sets.index(r[1]) if r[1] in sets else 99, r)
    return sorted(rows, key=order)


def pair_of(row, encode):
    return f"{row[0]}%{row[1]}" if encode else f"{row[1]}%{row[0]}"


def arrow(pair):
    return pair.replace("%", " → ")


def ns(results, pair, inp, conv):
    r = results.get((pair, inp, conv))
    return r.get("ns_per_char") if r else None


def ratio(results, pair, inp, peer, ours="icv"):
    """The peer's time over ours: above 1, icv is faster."""
    a, b = ns(results, pair, inp, ours), ns(results, pair, inp, peer)
    if a is None or b is None or a <= 0:
        return None
    return b / a


def fmt_ns(v):
    if v is None:
        return "–"
    return f"{v:.3f}" if v < 1 else f"{v:.2f}" if v < 10 else f"{v:.1f}"


def fmt_ratio(v):
    if v is None:
        return "–"
    return f"{v:.0f}" if v >= 100 else f"{v:.1f}" if v >= 10 else f"{v:.2f}"


def cpu_info(context):
    model = context.get("cpu_model") or "unknown CPU"
    cores = context.get("num_cpus") or os.cpu_count()
    date = context.get("date") or datetime.datetime.now().isoformat()
    return model, cores, date


# ---- Markdown ---------------------------------------------------------------

def direction_tables(results, rows, encode):
    """ns per character of every converter, and the ratios."""
    lines = ["| pair | input | icv | host iconv(3) | ICU | ICU's UTF-16 API | Python "
             "| vs iconv | vs ICU | vs ICU's UTF-16 API | vs Python |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for row in rows:
        pair = pair_of(row, encode)
        for inp in INPUTS:
            if (pair, inp, "icv") not in results:
                continue
            cells = [fmt_ns(ns(results, pair, inp, c)) for c in CONVERTERS]
            cells += [fmt_ratio(ratio(results, pair, inp, p)) for p in CONVERTERS[1:]]
            lines.append(f"| {arrow(pair)} | {INPUT_LABELS[inp]} | " +
                         " | ".join(cells) + " |")
    return lines


def direct_table(results, rows):
    """icv against ICU's UTF-16 API, where it was measured."""
    lines = ["| pair | " + " | ".join(INPUT_LABELS[i] for i in INPUTS) + " |",
             "|---|" + "---:|" * len(INPUTS)]
    for encode in (True, False):
        for row in rows:
            pair = pair_of(row, encode)
            if not any((pair, i, "icu_direct") in results for i in INPUTS):
                continue
            cells = [fmt_ratio(ratio(results, pair, i, "icu_direct")) for i in INPUTS]
            lines.append(f"| {arrow(pair)} | " + " | ".join(cells) + " |")
    return lines if len(lines) > 2 else []


def compact_table(results, rows, encode):
    """One line a pair: icv's ratio to iconv · ICU · Python per input."""
    lines = ["| pair | " + " | ".join(INPUT_LABELS[i] for i in INPUTS) + " |",
             "|---|" + "---:|" * len(INPUTS)]
    for row in rows:
        pair = pair_of(row, encode)
        cells = []
        for inp in INPUTS:
            if (pair, inp, "icv") not in results:
                cells.append("–")
                continue
            cells.append(" · ".join(fmt_ratio(ratio(results, pair, inp, p))
                                    for p in PEERS))
        lines.append(f"| {arrow(pair)} | " + " | ".join(cells) + " |")
    return lines


def call_pairs(results):
    pairs = []
    for pair, inp, conv in results:
        if inp.startswith("calls_") and pair not in pairs:
            pairs.append(pair)
    return sorted(pairs, key=lambda p: (not p.startswith(("UTF", "UCS")), p))


def call_cost(results, pair, conv, n=16):
    """The fixed cost of a call of n characters, in ns: the time of a call
    less that of its characters in one call of the whole text."""
    a, b = ns(results, pair, f"calls_{n}", conv), ns(results, pair, "korean", conv)
    if a is None or b is None:
        return None
    return (a - b) * n


def call_table(results):
    pairs = call_pairs(results)
    if not pairs:
        return []
    lines = ["| pair | characters per call | icv | host iconv(3) | ICU | Python "
             "| vs iconv | vs ICU | vs Python | icv's cost of a call |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for pair in pairs:
        sizes = sorted({int(i[6:]) for p, i, c in results
                        if p == pair and i.startswith("calls_")})
        for label, inp in [(str(n), f"calls_{n}") for n in sizes] + \
                [("all in one", "korean")]:
            cells = [fmt_ns(ns(results, pair, inp, c)) for c in ["icv"] + PEERS]
            cells += [fmt_ratio(ratio(results, pair, inp, p)) for p in PEERS]
            cost = (call_cost(results, pair, "icv", int(inp[6:]))
                    if inp.startswith("calls_") else None)
            cells.append(f"{cost:.0f} ns" if cost is not None else "")
            lines.append(f"| {arrow(pair)} | {label} | " + " | ".join(cells) +
                         " |")
    return lines


OPEN_KINDS = [("open_close", "alone"),
              ("open_close_beside", "beside other open handles")]


def open_us(results, kind, pair, conv):
    r = results.get((kind, pair, conv))
    return r.get("us_per_open") if r else None


def open_table(results):
    pairs = sorted({p for k, p, c in results if k.startswith("open_close")},
                   key=lambda p: (not p.startswith("UCS"), p))
    if not pairs:
        return []
    lines = ["| pair | measured | icv `_icv_open` + `_icv_close` | `icv_open` + "
             "`icv_close` by name | host `iconv_open` + `iconv_close` | ICU "
             "`ucnv_open` + `ucnv_close` | icv time / iconv time (by name) |",
             "|---|---|---:|---:|---:|---:|---:|"]
    for p in pairs:
        for kind, label in OPEN_KINDS:
            a, n, b, c = (open_us(results, kind, p, x)
                          for x in ("icv", "icv_by_name", "iconv", "icu"))
            if a is None and b is None:
                continue
            cells = [f"{v:.2f} µs" if v is not None else "–"
                     for v in (a, n, b, c)]
            cells.append((f"{a / b:.1f}" if a and b else "–") +
                         (f" ({n / b:.1f})" if n and b else ""))
            lines.append(f"| {arrow(p)} | {label} | " + " | ".join(cells) +
                         " |")
    return lines


def targets(results, rows, memory):
    """The targets of the speed work, each measured: (text, value, met)."""
    out = []

    def add(text, value, met, shown=None):
        out.append((text, shown if shown is not None else
                    (f"{fmt_ratio(value)}x" if value is not None else "–"),
                    None if value is None else met(value)))

    texts = ("korean", "news")
    for row in rows:
        d = pair_of(row, False)
        for inp in texts:
            add(f"{arrow(d)}, {INPUT_LABELS[inp]}: at least 1.3x host iconv(3)",
                ratio(results, d, inp, "iconv"), lambda v: v >= 1.3)
            if (d, inp, "icu") in results:
                add(f"{arrow(d)}, {INPUT_LABELS[inp]}: at least 1.5x ICU",
                    ratio(results, d, inp, "icu"), lambda v: v >= 1.5)
            if (d, inp, "icu_direct") in results:
                add(f"{arrow(d)}, {INPUT_LABELS[inp]}: at least 1.2x ICU's UTF-16 API",
                    ratio(results, d, inp, "icu_direct"), lambda v: v >= 1.2)
        add(f"{arrow(d)}, Hangul: at least as fast as host iconv(3)",
            ratio(results, d, "hangul", "iconv"), lambda v: v >= 1)
    for row in rows:
        e = pair_of(row, True)
        if row[0] == "UTF-8" and row[1] in ("EUC-KR", "CP949"):
            for inp in texts:
                add(f"{arrow(e)}, {INPUT_LABELS[inp]}: at least 0.8x ICU",
                    ratio(results, e, inp, "icu"), lambda v: v >= 0.8)
                add(f"{arrow(e)}, {INPUT_LABELS[inp]}: at least 3x host iconv(3)",
                    ratio(results, e, inp, "iconv"), lambda v: v >= 3)
            add(f"{arrow(e)}, Hangul: at least 0.7x ICU",
                ratio(results, e, "hangul", "icu"), lambda v: v >= 0.7)
        if row[0] in ("UTF-16LE", "UCS-2LE") and row[1] == "EUC-KR":
            for inp in texts:
                add(f"{arrow(e)}, {INPUT_LABELS[inp]}: at least as fast as ICU's UTF-16 API",
                    ratio(results, e, inp, "icu_direct"), lambda v: v >= 1)
        if row[1] == "CP949":
            for inp in texts:
                add(f"{arrow(e)}, {INPUT_LABELS[inp]}: at least 1.2x host iconv(3)",
                    ratio(results, e, inp, "iconv"), lambda v: v >= 1.2)
    # ASCII's own target is that of the pair the modules began with; the
    # other rows are to stay as they were, which the summaries show.
    for row in [r for r in rows if r == HISTORICAL]:
        for encode in (True, False):
            p = pair_of(row, encode)
            for peer in ("iconv", "icu"):
                if (p, "ascii", peer) in results:
                    add(f"{arrow(p)}, ASCII: above 20x {LABELS[peer]}",
                        ratio(results, p, "ascii", peer), lambda v: v > 20)
    for p in call_pairs(results):
        c = call_cost(results, p, "icv")
        add(f"{arrow(p)}, a call of 16 characters: at most 40 ns more than its "
            "characters take in one call", c, lambda x: x <= 40,
            f"{c:.0f} ns" if c is not None else "–")
    for p in sorted({p for k, p, c in results if k == "open_close"}):
        for conv, label in (("icv", "_icv_open"), ("icv_by_name", "icv_open by name")):
            a = open_us(results, "open_close", p, conv)
            b = open_us(results, "open_close", p, "iconv")
            v = a / b if a and b else None
            add(f"{label} + close of {arrow(p)}, nothing else open: within 2x of "
                "iconv_open + iconv_close", v, lambda x: x <= 2,
                f"{v:.1f}x the time" if v is not None else "–")
    if memory:
        mods = memory["modules"]
        allocs = sum(m["allocations_in_conversion_calls"] for m in mods)
        calls = sum(m["conversion_calls"] for m in mods)
        add("zero allocations per conversion call, every module", allocs,
            lambda v: v == 0,
            f"{allocs} in {calls} calls of {len(mods)} modules")
    return out


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return None


def size_of(paths):
    """text, data, bss of each file, as size(1) reports them."""
    try:
        res = subprocess.run(["size"] + paths, capture_output=True, text=True,
                             check=True)
    except (OSError, subprocess.CalledProcessError):
        return {}
    out = {}
    for line in res.stdout.splitlines()[1:]:
        f = line.split(None, 5)
        if len(f) == 6:
            out[f[5]] = {"text": int(f[0]), "data": int(f[1]),
                         "bss": int(f[2])}
    return out


def memory_lines(memory):
    mods = memory["modules"]
    lib = memory["codesets_library"]
    sizes = size_of([m["path"] for m in mods] + [lib])
    lines = ["| file | bytes | text | data | heap per open handle "
             "| allocations at first open · later opens "
             "| allocations in conversion calls |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    total = 0
    for path, name, m in [(lib, os.path.basename(lib), None)] + \
            [(m["path"], os.path.basename(m["path"]), m) for m in mods]:
        fs = file_size(path) or 0
        total += fs
        s = sizes.get(path, {})
        cells = [f"{fs:,}", f"{s['text']:,}" if s else "–",
                 f"{s['data']:,}" if s else "–"]
        if m:
            cells += [f"{m['heap_per_handle']} (record {m['record_heap_bytes']}"
                      f", states {m['from_state_heap_bytes']} + "
                      f"{m['to_state_heap_bytes']})",
                      f"{m['allocations_at_first_open']} · "
                      f"{m['allocations_at_open']}",
                      f"{m['allocations_in_conversion_calls']} in "
                      f"{m['conversion_calls']}"]
        else:
            cells += ["–", "–", "–"]
        lines.append(f"| `{name}` | " + " | ".join(cells) + " |")
    summary = (f"Installed size of the {len(mods)} modules and the units' "
               f"library: {total:,} bytes. Heap on the C library's malloc (usable "
               "size plus its 8-byte header); the allocations at open beyond "
               "the record and the state blocks are the dynamic loader's, "
               "loading the transliteration library (or looking for it).")
    return summary, lines


def markdown(context, pycontext, results, memory, elapsed, out_path):
    model, cores, date = cpu_info(context)
    rows = row_pairs(results)
    reps = max((r["reps"] for r in results.values()), default=0)
    L = []
    L.append(f"Measured on {model} ({cores} cores, pinned to one), {date}; "
             f"medians of {reps} interleaved repetitions; "
             f"{context.get('input_chars', '?')} characters per input.")
    if pycontext:
        L.append(f"Python {pycontext.get('python')} timed in its own process "
                 f"right after, on the same inputs ({pycontext.get('clock')}).")
    if elapsed:
        L.append(f"`bench/run.sh` took {elapsed} s in all.")
    L.append("")
    L.append("Ratios are the peer's time over icv's: above 1, icv is faster. "
             "Cells of the summaries: vs host iconv(3) · vs ICU · vs Python; "
             "ICU has no JOHAB converter.")
    for encode, title in ((True, "Encoding (Unicode to the code set)"),
                          (False, "Decoding (the code set to Unicode)")):
        L += ["", f"### {title}: summary", ""]
        L += compact_table(results, rows, encode)
    for encode, title in ((True, "Encoding"), (False, "Decoding")):
        L += ["", f"### {title}: ns per character", ""]
        L += direction_tables(results, rows, encode)
    floor = [(i, ns(results, pair_of(HISTORICAL, True), i, "floor"))
             for i in INPUTS]
    if any(v for _, v in floor):
        L += ["", "The table search alone (the KS X 1001 search of "
              f"{arrow(pair_of(HISTORICAL, True))} for the same characters, "
              "nothing else), and icv's time over it:", "",
              "| input | search alone | icv time / search time |",
              "|---|---:|---:|"]
        for inp, v in floor:
            if v:
                r = ratio(results, pair_of(HISTORICAL, True), inp, "icv",
                          ours="floor")
                L.append(f"| {INPUT_LABELS[inp]} | {fmt_ns(v)} | "
                         f"{fmt_ratio(r)} |")
    direct = direct_table(results, rows)
    if direct:
        L += ["", "### Against ICU's UTF-16 API", "",
              "The rows of UTF-16LE and UCS-2LE beside `ucnv_fromUChars` and "
              "`ucnv_toUChars` (one call for the whole input, UTF-16 as the "
              "program holds it): ICU's time over icv's.", ""] + direct
    calls = call_table(results)
    if calls:
        L += ["", "### Calls of a few characters: Korean text, ns per "
              "character", ""] + calls
    opens = open_table(results)
    if opens:
        L += ["", "### Opening and closing a conversion", "",
              "Alone: in a process of its own, with no other handle open. "
              "Beside other open handles: in the conversion run, where the "
              "rows' handles of the same modules stay open. The "
              f"transliteration library: {context.get('translit_library')}.",
              ""] + opens
    L += ["", "### Targets", "", "| target | measured | met |", "|---|---:|---|"]
    for text, value, met in targets(results, rows, memory):
        L.append(f"| {text} | {value} | "
                 f"{'–' if met is None else 'met' if met else 'not met'} |")
    if memory:
        summary, lines = memory_lines(memory)
        L += ["", "### Memory", "", summary, ""] + lines
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(L) + "\n")


# ---- SVG --------------------------------------------------------------------

def svg_chart(context, results, out_path):
    model, cores, date = cpu_info(context)
    rows = row_pairs(results)
    values = [r["ns_per_char"] for k, r in results.items()
              if "ns_per_char" in r and k[1] in INPUTS and k[2] in CONVERTERS]
    lo = 10 ** math.floor(math.log10(min(values, default=0.1)))
    top = 10 ** math.ceil(math.log10(max(values, default=100.0)))
    if top <= lo:
        top = lo * 10
    span = math.log10(top) - math.log10(lo)

    bar, cluster_gap, group_gap = 5, 4, 18
    cluster_w = len(CONVERTERS) * bar + cluster_gap
    group_w = len(INPUTS) * cluster_w + group_gap
    left, right = 60, 20
    plot_h, panel_gap = 230, 90
    head = 70
    width = left + right + max(1, len(rows)) * group_w
    height = head + 2 * (plot_h + panel_gap) + 40
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" '
           f'height="{height}" font-family="sans-serif" font-size="11">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{left}" y="22" font-size="15" font-weight="bold">'
           'ns per character (median, log scale; shorter is faster)</text>',
           f'<text x="{left}" y="40">{escape(model)}, {cores} cores, pinned '
           f'to one; {escape(date)}. Bars of each input, left to right: '
           'K Korean text, N news-like text, A ASCII, H Hangul, J Hanja.</text>']
    lx = left
    for conv in CONVERTERS:
        out.append(f'<rect x="{lx}" y="50" width="10" height="10" '
                   f'fill="{COLOURS[conv]}"/>')
        out.append(f'<text x="{lx + 14}" y="59">{escape(LABELS[conv])}</text>')
        lx += 14 + 8 * len(LABELS[conv]) + 16
    for panel, (encode, title) in enumerate(
            ((True, "Encoding: Unicode form to code set"),
             (False, "Decoding: code set to Unicode form"))):
        y_top = head + panel * (plot_h + panel_gap) + 24
        y0 = y_top + plot_h

        def y(v):
            v = min(max(v, lo), top)
            return y0 - plot_h * (math.log10(v) - math.log10(lo)) / span
        out.append(f'<text x="{left}" y="{y_top - 8}" font-size="13" '
                   f'font-weight="bold">{title}</text>')
        for k in range(0, round(span) + 1):
            v = lo * 10 ** k
            out.append(f'<line x1="{left}" x2="{width - right}" '
                       f'y1="{y(v):.1f}" y2="{y(v):.1f}" stroke="#ddd"/>')
            out.append(f'<text x="{left - 5}" y="{y(v) + 4:.1f}" '
                       f'text-anchor="end">{v:g}</text>')
        for gi, row in enumerate(rows):
            pair = pair_of(row, encode)
            gx = left + gi * group_w + group_gap / 2
            for ci, inp in enumerate(INPUTS):
                cx = gx + ci * cluster_w
                for bi, conv in enumerate(CONVERTERS):
                    v = ns(results, pair, inp, conv)
                    if v is None:
                        continue
                    bx = cx + bi * bar
                    out.append(
                        f'<rect x="{bx:.1f}" y="{y(v):.1f}" width="{bar - 0.5}" '
                        f'height="{y0 - y(v):.1f}" fill="{COLOURS[conv]}">'
                        f'<title>{escape(arrow(pair))}, {INPUT_LABELS[inp]}, '
                        f'{escape(LABELS[conv])}: {fmt_ns(v)} ns</title></rect>')
                out.append(f'<text x="{cx + len(CONVERTERS) * bar / 2:.1f}" '
                           f'y="{y0 + 11}" font-size="8" text-anchor="middle">'
                           f'{"KNAHJ"[ci]}</text>')
            a, b = pair.split("%")
            mid = gx + (group_w - group_gap) / 2
            out.append(f'<text x="{mid:.1f}" y="{y0 + 26}" '
                       f'text-anchor="middle" font-size="10">{escape(a)} →'
                       f'</text>')
            out.append(f'<text x="{mid:.1f}" y="{y0 + 39}" '
                       f'text-anchor="middle" font-size="10">{escape(b)}'
                       f'</text>')
        out.append(f'<line x1="{left}" x2="{left}" y1="{y_top}" y2="{y0}" '
                   'stroke="black"/>')
        out.append(f'<line x1="{left}" x2="{width - right}" y1="{y0}" '
                   f'y2="{y0}" stroke="black"/>')
    out.append("</svg>")
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("json", nargs="+",
                    help="outputs of icv_bench --benchmark_format=json")
    ap.add_argument("--python", help="output of icv_python.py measure")
    ap.add_argument("--memory", help="output of icv_memory")
    ap.add_argument("--elapsed", type=int, help="seconds the whole run took")
    ap.add_argument("--svg", default=os.path.join(here, "results.svg"))
    ap.add_argument("--md", default=os.path.join(here, "results.md"))
    args = ap.parse_args()
    results, context, pycontext = {}, {}, {}
    for path in args.json:
        load_runs(path, results, context)
    if not results:
        sys.exit("plot.py: no benchmark results in " + " ".join(args.json))
    if args.python:
        load_runs(args.python, results, pycontext)
    memory = None
    if args.memory:
        with open(args.memory, encoding="utf-8") as f:
            memory = json.load(f)
    svg_chart(context, results, args.svg)
    markdown(context, pycontext, results, memory, args.elapsed, args.md)
    print(open(args.md, encoding="utf-8").read(), end="")


if __name__ == "__main__":
    main()
