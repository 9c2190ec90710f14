#!/usr/bin/env python3
"""Python's codecs as a second opinion on the Unicode units, where the two
agree by design: every BMP scalar value and a spread of supplementary ones
read and written in each form, and the replacement of ill-formed UTF-8,
UTF-16 and UTF-32 (one U+FFFD per maximal subpart, or per unit, as
Python's "replace" writes it) on sweeps of boundary bytes and on random input.
Where the host has iconv(1), its UTF-16 and UTF-32 output is a third
opinion on the mark and byte order written.

    codecs_check.py UNICODE_CONVERT

UNICODE_CONVERT is the test program that converts stdin to stdout through
the units. Exit status 0 when all agree, 1 otherwise, 77 (skipped) when
this Python lacks a codec."""
import codecs
import itertools
import random
import shutil
import subprocess
import sys


def bmp():
    return "".join(chr(c) for c in range(0x10000) if not 0xD800 <= c <= 0xDFFF)


def supplementary():
    spread = set(range(0x10000, 0x110000, 0x101))
    spread |= {0x10000, 0x1F600, 0x1FFFE, 0x1FFFF, 0x20000, 0xEFFFF,
               0xFFFFD, 0xFFFFE, 0xFFFFF, 0x100000, 0x10FFFE, 0x10FFFF}
    return "".join(chr(c) for c in sorted(spread))


# Text that each form carries, with the codec that writes it. UCS-2 has no
# supplementary characters and drops U+FEFF and refuses U+FFFE and U+FFFF
# by its own rules, so those are left out of its text. The text starts with
# U+0000, so that no form sees a byte-order mark at the start.
FULL = bmp() + supplementary()
UCS2 = "".join(c for c in bmp() if c not in "\ufeff\ufffe\uffff")
FORMS = {
    "UTF-8": (FULL, "utf-8"),
    "UTF-16LE": (FULL, "utf-16-le"),
    "UTF-16BE": (FULL, "utf-16-be"),
    "UTF-32LE": (FULL, "utf-32-le"),
    "UTF-32BE": (FULL, "utf-32-be"),
    "UCS-2LE": (UCS2, "utf-16-le"),
    "UCS-2BE": (UCS2, "utf-16-be"),
}

failures = []


def run(tool, src, dst, data, replace=False):
    args = [tool, src, dst] + (["--replace-invalid"] if replace else [])
    p = subprocess.run(args, input=data, capture_output=True)
    if p.returncode != 0:
        return None, p.stderr.decode(errors="replace").strip()
    return p.stdout, ""


def compare(what, got, expected, err=""):
    if got == expected:
        return
    if got is None:
        failures.append(f"{what}: the test program failed: {err}")
        return
    i = next((k for k, (a, b) in enumerate(zip(got, expected)) if a != b),
             min(len(got), len(expected)))
    failures.append(f"{what}: first difference at output byte {i} "
                    f"(lengths {len(got)}, {len(expected)}): "
                    f"got {got[max(0, i - 8):i + 8].hex(' ')}, "
                    f"expected {expected[max(0, i - 8):i + 8].hex(' ')}")


def check_forms(tool):
    for name, (text, codec) in FORMS.items():
        # Through UTF-8, or for UTF-8 itself through UTF-16LE.
        other, other_codec = ("UTF-16LE", "utf-16-le") if name == "UTF-8" else ("UTF-8", "utf-8")
        got, err = run(tool, name, other, text.encode(codec))
        compare(f"{name} read ({len(text)} characters)", got, text.encode(other_codec), err)
        got, err = run(tool, other, name, text.encode(other_codec))
        compare(f"{name} written ({len(text)} characters)", got, text.encode(codec), err)

    # UTF-16 and UTF-32 read the order their mark gives, and write a mark,
    # then little-endian: what Python's own codecs write on a little-endian
    # host.
    for name, codec, marks in (
            ("UTF-16", "utf-16", ((b"\xff\xfe", "utf-16-le"), (b"\xfe\xff", "utf-16-be"))),
            ("UTF-32", "utf-32", ((b"\xff\xfe\0\0", "utf-32-le"),
                                  (b"\0\0\xfe\xff", "utf-32-be")))):
        for mark, order_codec in marks:
            got, err = run(tool, name, "UTF-8", mark + FULL.encode(order_codec))
            compare(f"{name} read with mark {mark.hex()}", got, FULL.encode("utf-8"), err)
        written, err = run(tool, "UTF-8", name, FULL.encode("utf-8"))
        compare(f"{name} written", written, marks[0][0] + FULL.encode(marks[0][1]), err)
        if sys.byteorder == "little":
            compare(f"{name} written, against Python's {codec}", written, FULL.encode(codec))
        iconv = shutil.which("iconv")
        if iconv is not None:
            p = subprocess.run([iconv, "-f", "UTF-8", "-t", name],
                               input=FULL.encode("utf-8"), capture_output=True)
            if p.returncode == 0:
                compare(f"{name} written, against the host's iconv", written, p.stdout)


def check_illegal_utf8(tool):
    # Every lead byte that is not ASCII, followed by bytes at the edges of
    # the continuation ranges; "A" after each case ends whatever is open.
    edges = [0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
             0xE0, 0xF0, 0xF4, 0xFF]
    sweep = bytearray(b"A")
    for lead in range(0x80, 0x100):
        for rest in itertools.product(edges, repeat=3):
            sweep += bytes((lead,) + rest) + b"A"
    rng = random.Random(2024)
    noise = b"A" + bytes(rng.choice(range(0x80, 0x100)) if rng.random() < 0.7
                         else rng.randrange(0x80) for _ in range(1 << 18)) + b"A"
    for what, data in (("boundary sweep", bytes(sweep)), ("random bytes", noise)):
        expected = data.decode("utf-8", "replace").encode("utf-16-le")
        got, err = run(tool, "UTF-8", "UTF-16LE", data, replace=True)
        compare(f"ill-formed UTF-8, {what} ({len(data)} bytes)", got, expected, err)


def check_illegal_units(tool, width, pool, random_unit, count, plan):
    # Random units of `width` bytes, `pool` and random_unit(rng) among them,
    # in both byte orders: one U+FFFD per illegal unit (UTF-16: per lone
    # surrogate), as Python's codecs report them.
    rng = random.Random(plan)

    def unit():
        return rng.choice(pool) if rng.random() < 0.4 else random_unit(rng)

    units = [0x41] + [unit() for _ in range(count)] + [0x41]
    for order, suffix in (("little", "LE"), ("big", "BE")):
        name = f"UTF-{8 * width}{suffix}"
        data = b"".join(u.to_bytes(width, order) for u in units)
        codec = f"utf-{8 * width}-{suffix.lower()}"
        expected = data.decode(codec, "replace").encode("utf-8")
        got, err = run(tool, name, "UTF-8", data, replace=True)
        compare(f"ill-formed {name}, random units ({len(units)})", got, expected, err)


def not_fffd(c):
    return 0x41 if c == 0xFFFD else c


def check_illegal_utf16(tool):
    pool = [0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x0041, 0xFEFF, 0xFFFE]
    check_illegal_units(
        tool, 2, pool,
        lambda rng: rng.randrange(0xD800, 0xE000) if rng.random() < 2 / 3
        else not_fffd(rng.randrange(0x10000)),
        1 << 17, 7)


def check_illegal_utf32(tool):
    # Surrogates and values past U+10FFFF among scalar values.
    pool = [0xD800, 0xDFFF, 0x110000, 0x7FFFFFFF, 0xFFFFFFFF, 0x41, 0xFEFF, 0x10FFFF]
    check_illegal_units(tool, 4, pool, lambda rng: not_fffd(rng.randrange(0x110000)),
                        1 << 16, 11)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        for codec in ("utf-8", "utf-16", "utf-16-le", "utf-16-be", "utf-32", "utf-32-le",
                      "utf-32-be"):
            codecs.lookup(codec)
    except LookupError as e:
        print(f"skipped: {e}")
        return 77
    tool = sys.argv[1]
    check_forms(tool)
    check_illegal_utf8(tool)
    check_illegal_utf16(tool)
    check_illegal_utf32(tool)
    for f in failures:
        print(f)
    if failures:
        return 1
    print("all conversions agree with Python's codecs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
