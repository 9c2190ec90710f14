#!/usr/bin/env python3
"""Generates translit/translit_table.inc, the table from which the
transliteration library maps characters that EUC-KR lacks onto characters it
has: other forms of Hangul jamo, and letters or compatibility forms whose
Unicode decomposition EUC-KR can express.

Inputs: UnicodeData.txt as Debian's unicode-data package ships it, and the
EUC-KR charmap of Debian's locales package. Standard library only; the output
depends on nothing but the two inputs, so --check can prove that the committed
table is what they give.
"""

import argparse
import gzip
import os
import re
import sys

SCRIPT_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(SCRIPT_DIR)
DEFAULT_UNICODE_DATA = "/usr/share/unicode/UnicodeData.txt"
DEFAULT_CHARMAP = "/usr/share/i18n/charmaps/EUC-KR.gz"
DEFAULT_OUT = os.path.join(REPO_ROOT, "translit", "translit_table.inc")

# Exit status that CTest's SKIP_RETURN_CODE turns into "skipped": the inputs
# are packages of the build machine, not part of the tree.
EXIT_INPUT_MISSING = 77

# The charmap has U+327E at 0xA2E8 (a 2002 addition); our EUC-KR tables leave
# that cell empty, so the library must never produce U+327E.
EXCLUDED_CODES = {0xA2E8}
# Characters our EUC-KR unit maps although the charmap does not list them:
# the Hangul syllables again at their Unicode 1.1 code points, and five
# syllables placed in the user-defined row C9.
EXTRA_CHARS = set(range(0x3400, 0x3D2E)) | {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C}

MAX_OUTPUT = 8  # the caller's output area holds 32 bytes
COMBINING = {"Mn", "Mc", "Me"}
# A mark that negates what it overlays: dropping it would turn "not an
# element of" into "element of", so such characters get no entry at all.
NEGATION_MARKS = {0x0338}
CONJOINING_JAMO = range(0x1100, 0x1200)
COMPAT_JAMO = range(0x3131, 0x318F)
HALFWIDTH_JAMO = range(0xFFA0, 0xFFDD)
JAMO_POSITION = re.compile(r"^HANGUL (CHOSEONG|JUNGSEONG|JONGSEONG) ")


class Char:
    __slots__ = ("name", "category", "tag", "decomposition")

    def __init__(self, name, category, tag, decomposition):
        self.name = name
        self.category = category
        self.tag = tag
        self.decomposition = decomposition


def read_unicode_data(path):
    chars = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 6:
                continue
            code = int(fields[0], 16)
            tag, decomposition = None, []
            if fields[5]:
                parts = fields[5].split()
                if parts[0].startswith("<"):
                    tag = parts.pop(0)
                decomposition = [int(p, 16) for p in parts]
            chars[code] = Char(fields[1], fields[2], tag, decomposition)
    return chars


def unicode_version(path):
    """The version of the data set, read from the files that come with
    UnicodeData.txt (it carries no version line of its own)."""
    folder = os.path.dirname(os.path.abspath(path))
    probes = [
        ("ReadMe.txt", re.compile(r"for Version (\d+\.\d+\.\d+) of the Unicode")),
        ("DerivedAge.txt", re.compile(r"^# DerivedAge-(\d+\.\d+\.\d+)\.txt")),
    ]
    for name, pattern in probes:
        try:
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                for line in f:
                    m = pattern.search(line)
                    if m:
                        return m.group(1)
        except OSError:
            pass
    return "unknown"


def read_euckr_chars(path):
    """Unicode values that our EUC-KR unit can write."""
    have = set(range(0x80))
    entry = re.compile(r"^<U([0-9A-Fa-f]{4,8})>\s+/x([0-9a-fA-F]{2})/x([0-9a-fA-F]{2})\s")
    with gzip.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            m = entry.match(line)
            if not m:
                continue
            code = int(m.group(2), 16) << 8 | int(m.group(3), 16)
            if code not in EXCLUDED_CODES:
                have.add(int(m.group(1), 16))
    return have | EXTRA_CHARS


def jamo_entries(chars):
    """Conjoining and halfwidth jamo to the compatibility jamo of the same
    letter. Unicode decomposes each compatibility jamo to one conjoining jamo
    in one position only (initial where there is one); the same letter in the
    other positions shares that jamo's name apart from the position word."""
    by_conjoining, by_letter = {}, {}
    for compat in COMPAT_JAMO:
        c = chars.get(compat)
        if c is None or c.tag != "<compat>" or len(c.decomposition) != 1:
            continue
        jamo = c.decomposition[0]
        if jamo not in CONJOINING_JAMO:
            continue
        letter = JAMO_POSITION.sub("", chars[jamo].name)
        if by_letter.setdefault(letter, compat) != compat:
            sys.exit(f"jamo letter {letter} decomposed from two compatibility jamo")
        by_conjoining[jamo] = compat

    entries = {}
    for jamo in CONJOINING_JAMO:
        c = chars.get(jamo)
        if c is None:
            continue
        compat = by_conjoining.get(jamo)
        if compat is None:
            compat = by_letter.get(JAMO_POSITION.sub("", c.name))
        if compat is not None:
            entries[jamo] = [compat]
    for half in HALFWIDTH_JAMO:
        c = chars.get(half)
        if (c is not None and c.tag == "<narrow>" and len(c.decomposition) == 1
                and c.decomposition[0] in COMPAT_JAMO):
            entries[half] = [c.decomposition[0]]
    return entries


def decompose(code, chars, have):
    """Full (canonical and compatibility) decomposition, applied recursively
    but stopping at characters EUC-KR has: katakana PE stays PE instead of
    becoming HE plus a combining mark that would then be dropped."""
    if code in have:
        return [code]
    c = chars.get(code)
    if c is None or not c.decomposition:
        return [code]
    out = []
    for part in c.decomposition:
        out.extend(decompose(part, chars, have))
    return out


def is_mark(code, chars):
    c = chars.get(code)
    return c is not None and c.category in COMBINING


def decomposition_entries(chars, have):
    entries = {}
    for code in sorted(chars):
        c = chars[code]
        if code > 0xFFFF or not c.decomposition:
            continue
        parts = decompose(code, chars, have)
        if any(p in NEGATION_MARKS for p in parts):
            continue
        result = [p for p in parts if not is_mark(p, chars)]
        # Spacing clones of marks (MACRON, GREEK TONOS, the isolated Arabic
        # vowel signs) decompose to SPACE plus the mark; a bare space would
        # hide that something was lost, where the default "?" shows it. Only
        # real spaces become spaces.
        if all(p == 0x20 for p in result) and c.category != "Zs":
            continue
        entries[code] = result
    return entries


def build_table(chars, have):
    table = decomposition_entries(chars, have)
    table.update(jamo_entries(chars))  # the jamo rule takes precedence
    return {
        code: out for code, out in table.items()
        if code not in have and code <= 0xFFFF and 0 < len(out) <= MAX_OUTPUT
        and all(o in have and o <= 0xFFFF for o in out)
    }


def render(table, chars, version):
    # Identical output sequences are stored once.
    outputs, offsets = [], {}
    for code in sorted(table):
        seq = tuple(table[code])
        if seq not in offsets:
            offsets[seq] = len(outputs)
            outputs.extend(seq)
    if len(outputs) > 0xFFFF:
        sys.exit("output array too large for 16-bit offsets")

    lines = [
        "// Transliteration table of the cjkv_translit library: characters",
        "// EUC-KR lacks, each mapped to characters it has.",
        "// Generated by tools/gen_translit_table.py from UnicodeData.txt version",
        f"// {version} and the EUC-KR charmap; do not edit.",
        f"// {len(table)} entries, {len(outputs)} output values.",
        "",
        "static constexpr translit_entry TRANSLIT_ENTRIES[] = {",
    ]
    for code in sorted(table):
        seq = tuple(table[code])
        lines.append(f"    {{0x{code:04X}, {offsets[seq]}, {len(seq)}}}, // {chars[code].name}")
    lines.append("};")
    lines.append("")
    lines.append("static constexpr uint16_t TRANSLIT_OUTPUTS[] = {")
    for i in range(0, len(outputs), 8):
        row = ", ".join(f"0x{o:04X}" for o in outputs[i:i + 8])
        lines.append(f"    {row},")
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--unicode-data", default=DEFAULT_UNICODE_DATA,
                    help="UnicodeData.txt (default: %(default)s)")
    ap.add_argument("--charmap", default=DEFAULT_CHARMAP,
                    help="gzipped EUC-KR charmap (default: %(default)s)")
    ap.add_argument("--out", default=DEFAULT_OUT,
                    help="table to write or check (default: the committed one)")
    ap.add_argument("--check", action="store_true",
                    help="compare with the file at --out instead of writing it")
    args = ap.parse_args()

    for path in (args.unicode_data, args.charmap):
        if not os.path.isfile(path):
            print(f"input not found: {path}", file=sys.stderr)
            return EXIT_INPUT_MISSING

    chars = read_unicode_data(args.unicode_data)
    have = read_euckr_chars(args.charmap)
    text = render(build_table(chars, have), chars, unicode_version(args.unicode_data))

    if args.check:
        try:
            with open(args.out, "rb") as f:
                committed = f.read()
        except OSError:
            committed = None
        if committed != text.encode("utf-8"):
            print(f"{args.out} differs from what the generator produces", file=sys.stderr)
            return 1
        return 0

    with open(args.out, "wb") as f:
        f.write(text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
