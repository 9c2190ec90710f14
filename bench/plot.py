#!/usr/bin/env python3
"""Turns the JSON of icv_bench (--benchmark_format=json) into an SVG bar chart
of throughput per input and converter, and a Markdown table of the ratios
(with the memory figures of icv_memory, when given) for the README."""

import argparse
import datetime
import json
import math
import os
import statistics
import subprocess
import sys
from xml.sax.saxutils import escape

INPUTS = ["korean", "ascii", "hangul", "hanja"]
CONVERTERS = ["icv", "icv_4k", "iconv", "icu", "floor"]
LABELS = {
    "icv": "icv (one call)",
    "icv_4k": "icv (4 KiB chunks)",
    "iconv": "iconv(3), glibc",
    "icu": "ICU ucnv_convertEx",
    "floor": "table search alone",
}
COLOURS = {
    "icv": "#1f6fb4",
    "icv_4k": "#6baed6",
    "iconv": "#e6550d",
    "icu": "#31a354",
    "floor": "#969696",
}

# (input, ours, peer, least ratio ours/peer in throughput); a peer "floor"
# bound is read as: our time at most that many times the floor's.
TARGETS = [
    ("korean", "icv", "iconv", 1.5, "throughput"),
    ("ascii", "icv", "iconv", 2.0, "throughput"),
    ("ascii", "icv", "icu", 2.0, "throughput"),
    ("hangul", "icv", "iconv", 1.2, "throughput"),
    ("hangul", "icv", "floor", 1.3, "time"),
]


def load_runs(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    per_run = {}
    medians = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
        else:
            per_run.setdefault(name, []).append(b)
    results = {}
    for name in set(per_run) | set(medians):
        parts = name.split("/")  # input/converter[/real_time]
        if len(parts) < 2:
            continue
        inp, conv = parts[0], parts[1]
        if name in medians:
            bps = medians[name]["bytes_per_second"]
            ns = medians[name].get("ns_per_char")
            reps = len(per_run.get(name, [])) or None
        else:
            runs = per_run[name]
            bps = statistics.median(r["bytes_per_second"] for r in runs)
            ns = statistics.median(r["ns_per_char"] for r in runs
                                   if "ns_per_char" in r) if runs else None
            reps = len(runs)
        results[(inp, conv)] = {"mbps": bps / 1e6, "ns_per_char": ns,
                                "reps": reps}
    return data.get("context", {}), results


def machine(context):
    model = context.get("cpu_model")
    if not model:
        model = "unknown CPU"
        try:
            with open("/proc/cpuinfo", encoding="utf-8") as f:
                for line in f:
                    if line.startswith("model name"):
                        model = line.split(":", 1)[1].strip()
                        break
        except OSError:
            pass
    cores = context.get("num_cpus") or os.cpu_count()
    date = context.get("date") or datetime.date.today().isoformat()
    return model, cores, date


def ratio(results, inp, ours, peer):
    a, b = results.get((inp, ours)), results.get((inp, peer))
    if not a or not b:
        return None
    return a["mbps"] / b["mbps"]


def short(mbps):
    """A bar label that fits the bar: 193, 2.2k, 34k."""
    if mbps >= 10000:
        return f"{mbps / 1000:.0f}k"
    if mbps >= 1000:
        return f"{mbps / 1000:.1f}k"
    return f"{mbps:.0f}"


def svg_chart(context, results, out_path):
    model, cores, date = machine(context)
    inputs = [i for i in INPUTS if any((i, c) in results for c in CONVERTERS)]
    convs = [c for c in CONVERTERS if any((i, c) in results for i in inputs)]
    values = [results[k]["mbps"] for k in results if results[k]["mbps"] > 0]
    # a logarithmic scale: ASCII runs two orders of magnitude above the rest
    lo = 10 ** math.floor(math.log10(min(values, default=1.0)))
    top = 10 ** math.ceil(math.log10(max(values, default=10.0)))
    if top <= lo:
        top = lo * 10

    left, right, top_m, bottom = 70, 20, 70, 90
    bar_w, gap = 22, 26
    group_w = len(convs) * bar_w + gap
    plot_h = 320
    width = left + right + max(1, len(inputs)) * group_w + 180
    height = top_m + plot_h + bottom
    y0 = top_m + plot_h

    span = math.log10(top) - math.log10(lo)

    def y(v):
        v = max(v, lo)
        return y0 - plot_h * (math.log10(v) - math.log10(lo)) / span

    out = []
    out.append(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" '
               f'height="{height}" font-family="sans-serif" font-size="12">')
    out.append(f'<rect width="{width}" height="{height}" fill="white"/>')
    out.append(f'<text x="{left}" y="24" font-size="16" font-weight="bold">'
               'UCS-2LE to EUC-KR: throughput (MB of input per second, '
               'median, log scale)</text>')
    out.append(f'<text x="{left}" y="44">{escape(model)}, {cores} cores; '
               f'{escape(date)}</text>')
    for k in range(0, round(span) + 1):
        v = lo * 10 ** k
        out.append(f'<line x1="{left}" x2="{left + len(inputs) * group_w}" '
                   f'y1="{y(v):.1f}" y2="{y(v):.1f}" stroke="#ddd"/>')
        out.append(f'<text x="{left - 6}" y="{y(v) + 4:.1f}" '
                   f'text-anchor="end">{v:g}</text>')
    for gi, inp in enumerate(inputs):
        x = left + gi * group_w + gap / 2
        for ci, conv in enumerate(convs):
            r = results.get((inp, conv))
            if not r:
                continue
            bx = x + ci * bar_w
            out.append(f'<rect x="{bx:.1f}" y="{y(r["mbps"]):.1f}" '
                       f'width="{bar_w - 3}" height="{y0 - y(r["mbps"]):.1f}" '
                       f'fill="{COLOURS[conv]}"><title>{inp} / '
                       f'{escape(LABELS[conv])}: {r["mbps"]:.0f} MB/s'
                       '</title></rect>')
            out.append(f'<text x="{bx + (bar_w - 3) / 2:.1f}" '
                       f'y="{y(r["mbps"]) - 4:.1f}" font-size="9" '
                       f'text-anchor="middle">{short(r["mbps"])}</text>')
        out.append(f'<text x="{x + len(convs) * bar_w / 2:.1f}" '
                   f'y="{y0 + 18}" text-anchor="middle" font-size="13">'
                   f'{inp}</text>')
    out.append(f'<line x1="{left}" x2="{left}" y1="{top_m}" y2="{y0}" '
               'stroke="black"/>')
    out.append(f'<line x1="{left}" x2="{left + len(inputs) * group_w}" '
               f'y1="{y0}" y2="{y0}" stroke="black"/>')
    lx = left + len(inputs) * group_w + 20
    for ci, conv in enumerate(convs):
        ly = top_m + 10 + ci * 20
        out.append(f'<rect x="{lx}" y="{ly}" width="12" height="12" '
                   f'fill="{COLOURS[conv]}"/>')
        out.append(f'<text x="{lx + 18}" y="{ly + 10}">'
                   f'{escape(LABELS[conv])}</text>')
    out.append(f'<text x="{left}" y="{height - 40}" font-size="11">'
               '1 MiB of UCS-2LE per input, in memory; icv is the module '
               'loaded from its .so.</text>')
    out.append(f'<text x="{left}" y="{height - 22}" font-size="11">'
               '"table search alone" runs only the KS X 1001 search for the '
               'same characters.</text>')
    out.append("</svg>")
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def module_size(path):
    """text, data and bss of the module, as size(1) reports them."""
    try:
        res = subprocess.run(["size", path], capture_output=True, text=True,
                             check=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    fields = res.stdout.splitlines()[1].split()
    return {"text": int(fields[0]), "data": int(fields[1]),
            "bss": int(fields[2])}


def markdown(context, results, memory, out_path):
    model, cores, date = machine(context)
    lines = []
    lines.append(f"Measured on {model} ({cores} cores), {date}; medians of "
                 "the repetitions, 1 MiB of UCS-2LE per input.")
    lines.append("")
    lines.append("| input | " + " | ".join(LABELS[c] for c in CONVERTERS) +
                 " |")
    lines.append("|---|" + "---:|" * len(CONVERTERS))
    for inp in INPUTS:
        cells = []
        for conv in CONVERTERS:
            r = results.get((inp, conv))
            if r:
                ns = r["ns_per_char"]
                cells.append(f"{r['mbps']:.0f} MB/s ({ns:.2f} ns/char)"
                             if ns is not None else f"{r['mbps']:.0f} MB/s")
            else:
                cells.append("–")
        lines.append(f"| {inp} | " + " | ".join(cells) + " |")
    lines.append("")
    lines.append("Throughput of icv over each peer (above 1: icv is faster), "
                 "and icv's time over the bare table search:")
    lines.append("")
    lines.append("| input | icv / iconv(3) | icv / ICU | icv 4 KiB / iconv(3) "
                 "| icv 4 KiB / ICU | icv time / search time |")
    lines.append("|---|---:|---:|---:|---:|---:|")
    for inp in INPUTS:
        vals = [ratio(results, inp, "icv", "iconv"),
                ratio(results, inp, "icv", "icu"),
                ratio(results, inp, "icv_4k", "iconv"),
                ratio(results, inp, "icv_4k", "icu")]
        f = ratio(results, inp, "floor", "icv")
        vals.append(f)
        lines.append(f"| {inp} | " + " | ".join(
            f"{v:.2f}" if v is not None else "–" for v in vals) + " |")
    lines.append("")
    lines.append("| target | measured | holds |")
    lines.append("|---|---:|---|")
    for inp, ours, peer, bound, how in TARGETS:
        if how == "throughput":
            v = ratio(results, inp, ours, peer)
            text = f"{inp}: icv at least {bound}x {peer}"
            ok = v is not None and v >= bound
        else:
            v = ratio(results, inp, peer, ours)
            text = f"{inp}: icv time at most {bound}x the table search"
            ok = v is not None and v <= bound
        lines.append(f"| {text} | " + (f"{v:.2f}x" if v is not None else "–") +
                     f" | {'yes' if ok else 'no'} |")
    if memory:
        lines.append("")
        lines.append("Memory of the module:")
        lines.append("")
        size = module_size(memory["module"])
        if size:
            lines.append(f"- static: text {size['text']} bytes, data "
                         f"{size['data']} bytes, bss {size['bss']} bytes "
                         "(size(1) of the .so; text includes the read-only "
                         "tables)")
        lines.append(f"- per open handle: the record, {memory['conv_state_bytes']}"
                     f" bytes ({memory['conv_state_heap_bytes']} on the heap), "
                     f"and the UCS-2 state block, {memory['ucs2_state_bytes']} "
                     f"bytes ({memory['ucs2_state_heap_bytes']} on the heap): "
                     f"{memory['heap_per_handle']} bytes of heap in all "
                     "(glibc malloc); open made "
                     f"{memory['allocations_at_open']} allocations: these two "
                     "and the dynamic loader's, looking for the "
                     "transliteration library")
        lines.append(f"- per conversion call: "
                     f"{memory['allocations_in_conversion_calls']} allocations "
                     f"in {memory['conversion_calls']} conversion and flush "
                     "calls under every flag set")
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("json", help="output of icv_bench --benchmark_format=json")
    ap.add_argument("--memory", help="output of icv_memory")
    ap.add_argument("--svg", default=os.path.join(here, "results.svg"))
    ap.add_argument("--md", default=os.path.join(here, "results.md"))
    args = ap.parse_args()
    context, results = load_runs(args.json)
    if not results:
        sys.exit("plot.py: no benchmark results in " + args.json)
    memory = None
    if args.memory:
        with open(args.memory, encoding="utf-8") as f:
            memory = json.load(f)
    svg_chart(context, results, args.svg)
    markdown(context, results, memory, args.md)
    print(open(args.md, encoding="utf-8").read(), end="")


if __name__ == "__main__":
    main()
