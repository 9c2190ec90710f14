#!/usr/bin/env python3
"""Generates the KS X 1001 <-> Unicode tables of the EUC-KR unit from a
locale charmap, and checks every figure the tables are known to have.

The charmap gives the standard characters; the script adds the five row-C9
syllables and the Unicode 1.1 Hangul block, pins the rows where published
mappings disagree, and writes encodings/ksx1001_uni2euc.inc and
encodings/ksx1001_euc2uni.inc. With --check it compares instead of writing.

Exit status: 0 success (or files identical), 1 committed files differ,
2 the charmap disagrees with what the tables must hold (or is unreadable),
77 the charmap is absent (--check only; lets the test be skipped).
"""

import argparse
import gzip
import os
import re
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generated_files import write_or_check  # noqa: E402

DEFAULT_CHARMAP = "/usr/share/i18n/charmaps/EUC-KR.gz"
REPO_ROOT = Path(__file__).resolve().parent.parent
UNI2EUC_FILE = "ksx1001_uni2euc.inc"
EUC2UNI_FILE = "ksx1001_euc2uni.inc"

# The 2002 edition of KS X 1001 added CIRCLED HANGUL IEUNG U at 0xA2E8;
# these tables follow the 1998 edition, where that cell is empty.
CODES_ADDED_AFTER_1998 = (0xA2E8,)

# Rows where published KS X 1001 mappings differ from one another. Each code
# has exactly this Unicode source, and the look-alikes get no entry at all:
# a round trip through EUC-KR must not merge two Unicode characters.
FIXED_ROWS = [
    # (EUC-KR, Unicode, look-alikes without an entry)
    (0xA1A1, 0x3000, ()),        # IDEOGRAPHIC SPACE
    (0xA1A4, 0x00B7, (0x30FB,)),  # MIDDLE DOT
    (0xA1A9, 0x00AD, (0x2010,)),  # SOFT HYPHEN
    (0xA1AA, 0x2015, (0x2014,)),  # HORIZONTAL BAR
    (0xA1AB, 0x2225, (0x2016,)),  # PARALLEL TO
    (0xA1AC, 0xFF3C, ()),        # FULLWIDTH REVERSE SOLIDUS
    (0xA1AD, 0x223C, (0x301C,)),  # TILDE OPERATOR
    (0xA1CB, 0xFFE0, (0x00A2,)),  # FULLWIDTH CENT SIGN
    (0xA1CC, 0xFFE1, (0x00A3,)),  # FULLWIDTH POUND SIGN
    (0xA1CD, 0xFFE5, (0x00A5,)),  # FULLWIDTH YEN SIGN
    (0xA1FE, 0xFFE2, (0x00AC,)),  # FULLWIDTH NOT SIGN
    (0xA2A6, 0xFF5E, ()),        # FULLWIDTH TILDE
    (0xA2AE, 0x00A1, ()),        # INVERTED EXCLAMATION MARK
    (0xA2E6, 0x20AC, ()),        # EURO SIGN
    (0xA2E7, 0x00AE, ()),        # REGISTERED SIGN
    (0xA3DC, 0xFFE6, (0x20A9,)),  # FULLWIDTH WON SIGN
    (0xA4D4, 0x3164, ()),        # HANGUL FILLER
]

# Syllables missing from KS X 1001, kept in the user-defined row C9 so that
# the text that carries them still converts.
EXTRA_SYLLABLES = [
    (0xB894, 0xC9FA),  # HANGUL SYLLABLE RWAE
    (0xC330, 0xC9FB),  # HANGUL SYLLABLE SSYA
    (0xC3BC, 0xC9FC),  # HANGUL SYLLABLE SSYE
    (0xC4D4, 0xC9FD),  # HANGUL SYLLABLE SSYU
    (0xCB2C, 0xC9FE),  # HANGUL SYLLABLE JJYO
]

# Where Unicode 1.1 put the KS X 1001 syllables before they moved to U+AC00;
# old text still carries them.
OLD_HANGUL_BASE = 0x3400
HANGUL_SYLLABLES = 2350

SYMBOL_ROW_CELLS = {
    0xA1: 94, 0xA2: 71, 0xA3: 94, 0xA4: 94, 0xA5: 68, 0xA6: 68,
    0xA7: 79, 0xA8: 91, 0xA9: 94, 0xAA: 83, 0xAB: 86, 0xAC: 66,
}
SYMBOLS = 988
HANJA = 4888
COMPAT_HANJA = 268
STANDARD = SYMBOLS + HANGUL_SYLLABLES + HANJA          # 8,226
CODES = STANDARD + len(EXTRA_SYLLABLES)                # 8,231
UNI2EUC_ENTRIES = CODES + HANGUL_SYLLABLES             # 10,581

# Index ranges of uni2euc sorted by Unicode: (first, last, lowest key,
# highest key, what they hold).
UNI2EUC_RANGES = [
    (0, 887, 0x00A1, 0x33FF, "symbols and letters below U+3400"),
    (888, 3237, 0x3400, 0x3D2D, "Unicode 1.1 Hangul"),
    (3238, 7857, 0x4E00, 0x9FFF, "CJK Unified Ideographs"),
    (7858, 10212, 0xAC00, 0xD7A3, "Hangul syllables"),
    (10213, 10480, 0xF900, 0xFA0B, "CJK Compatibility Ideographs"),
    (10481, 10580, 0xFF01, 0xFFEF, "full-width forms"),
]
# (index, Unicode, EUC-KR) points that pin the ranges down.
UNI2EUC_POINTS = [
    (0, 0x00A1, 0xA2AE),
    (707, 0x3164, 0xA4D4),
    (888, 0x3400, 0xB0A1),
    (3237, 0x3D2D, 0xC8FE),
    (10213, 0xF900, 0xCBD0),
    (10480, 0xFA0B, 0xFCA9),
    (10481, 0xFF01, 0xA3A1),
    (10580, 0xFFE6, 0xA3DC),
]
EUC2UNI_POINTS = [
    (0xCAA1, 0x4F3D),  # first Hanja
    (0xFDFE, 0x8A70),  # last Hanja
]


class CharmapError(Exception):
    """The charmap cannot yield the tables these rules demand."""


def hangul_code(k):
    """EUC-KR code of the k-th KS X 1001 syllable in code order."""
    return (0xB0 + k // 94) << 8 | (0xA1 + k % 94)


def read_charmap(path):
    """Returns (code set name, [(unicode, euc code)]) for two-byte codes."""
    raw = Path(path).read_bytes()
    if raw[:2] == b"\x1f\x8b":
        raw = gzip.decompress(raw)
    text = raw.decode("utf-8")
    name = None
    comment = "%"
    escape = "/"
    in_map = False
    pairs = []
    for lineno, line in enumerate(text.split("\n"), 1):
        line = line.rstrip("\r")
        if not in_map:
            m = re.match(r"<(code_set_name|comment_char|escape_char)>\s+(\S+)",
                         line)
            if m:
                if m.group(1) == "code_set_name":
                    name = m.group(2)
                elif m.group(1) == "comment_char":
                    comment = m.group(2)
                else:
                    escape = m.group(2)
            elif line.strip() == "CHARMAP":
                in_map = True
            continue
        if line.strip() == "END CHARMAP":
            break
        if not line.strip() or line.startswith(comment):
            continue
        m = re.match(r"<U([0-9A-Fa-f]{4,8})>(\.\.\.?<U[0-9A-Fa-f]+>)?\s+"
                     r"((?:%s[xX][0-9A-Fa-f]{2})+)" % re.escape(escape), line)
        if not m:
            raise CharmapError("%s:%d: line not understood: %r"
                               % (path, lineno, line))
        if m.group(2):
            raise CharmapError("%s:%d: ranges of code points are not supported"
                               % (path, lineno))
        code_bytes = [int(b, 16) for b in
                      re.findall(r"[xX]([0-9A-Fa-f]{2})", m.group(3))]
        if len(code_bytes) == 2:
            pairs.append((int(m.group(1), 16),
                          code_bytes[0] << 8 | code_bytes[1]))
        elif len(code_bytes) != 1:
            raise CharmapError("%s:%d: %d-byte code in an EUC-KR charmap"
                               % (path, lineno, len(code_bytes)))
    else:
        raise CharmapError("%s: no complete CHARMAP section" % path)
    if name is None:
        raise CharmapError("%s: no <code_set_name>" % path)
    return name, pairs


def standard_group(pairs, notes):
    """Group 1 from the charmap's two-byte entries: {euc code: unicode}.

    Applies the fixed rows and the 1998 edition, noting every change."""
    by_code = {}
    for uni, code in pairs:
        # Several sources for one code are kept for now: the fixed rows may
        # settle it, and anything left over fails below.
        if uni not in by_code.get(code, ()):
            by_code[code] = by_code.get(code, ()) + (uni,)

    for code in CODES_ADDED_AFTER_1998:
        if code in by_code:
            sources = ", ".join("U+%04X" % u for u in by_code[code])
            notes.append("dropped 0x%04X <- %s: added after the 1998 edition"
                         % (code, sources))
            del by_code[code]

    lookalikes = set()
    for code, uni, alikes in FIXED_ROWS:
        lookalikes.update(alikes)
        have = by_code.get(code)
        if have != (uni,):
            # The fixed row decides which published variant this is; the
            # charmap loses wherever it follows another one.
            notes.append("fixed row 0x%04X: charmap has %s, using U+%04X"
                         % (code, "nothing" if have is None else
                            ", ".join("U+%04X" % u for u in have), uni))
            by_code[code] = (uni,)
    fixed_unis = {uni: code for code, uni, _ in FIXED_ROWS}
    for code in sorted(by_code):
        kept = []
        for uni in by_code[code]:
            if uni in lookalikes:
                notes.append("dropped 0x%04X <- U+%04X: look-alike of a "
                             "fixed row" % (code, uni))
            elif uni in fixed_unis and fixed_unis[uni] != code:
                notes.append("dropped 0x%04X <- U+%04X: U+%04X belongs to "
                             "0x%04X" % (code, uni, uni, fixed_unis[uni]))
            else:
                kept.append(uni)
        if not kept:
            del by_code[code]
        elif len(kept) > 1:
            raise CharmapError("0x%04X has several sources: %s" % (
                code, ", ".join("U+%04X" % u for u in kept)))
        else:
            by_code[code] = kept[0]
    return by_code


def build(pairs):
    """Returns (uni2euc, euc2uni, notes, report) or raises CharmapError."""
    notes = []
    std = standard_group(pairs, notes)
    errors = []

    def need(cond, message):
        if not cond:
            errors.append(message)
        return cond

    # Group 1, row by row.
    rows = {}
    for code in std:
        rows.setdefault(code >> 8, []).append(code)
    for code in std:
        need(0xA1 <= (code & 0xFF) <= 0xFE,
             "0x%04X: trail byte outside 0xA1-0xFE" % code)
    for row in sorted(rows):
        need(row in SYMBOL_ROW_CELLS or 0xB0 <= row <= 0xC8
             or 0xCA <= row <= 0xFD,
             "row %02X holds %d characters; it must be empty"
             % (row, len(rows[row])))
    for row, cells in SYMBOL_ROW_CELLS.items():
        need(len(rows.get(row, ())) == cells, "row %02X holds %d characters, "
             "expected %d" % (row, len(rows.get(row, ())), cells))
    symbols = sorted(c for c in std if (c >> 8) in SYMBOL_ROW_CELLS)
    hangul = sorted(c for c in std if 0xB0 <= (c >> 8) <= 0xC8)
    hanja = sorted(c for c in std if 0xCA <= (c >> 8) <= 0xFD)
    need(len(symbols) == SYMBOLS, "%d symbols, expected %d"
         % (len(symbols), SYMBOLS))
    need(hangul == [hangul_code(k) for k in range(HANGUL_SYLLABLES)],
         "rows B0-C8 are not the %d syllables 0xB0A1-0xC8FE (%d found)"
         % (HANGUL_SYLLABLES, len(hangul)))
    need(hanja == [(row << 8) | cell for row in range(0xCA, 0xFE)
                   for cell in range(0xA1, 0xFF)],
         "rows CA-FD are not %d Hanja filling 0xCAA1-0xFDFE (%d found)"
         % (HANJA, len(hanja)))
    need(len(std) == STANDARD, "%d standard characters, expected %d"
         % (len(std), STANDARD))

    hangul_unis = [std[c] for c in hangul]
    need(all(0xAC00 <= u <= 0xD7A3 for u in hangul_unis)
         and hangul_unis == sorted(hangul_unis)
         and hangul_unis[:1] == [0xAC00] and hangul_unis[-1:] == [0xD79D],
         "rows B0-C8 do not map in order onto U+AC00-U+D79D")
    compat = [c for c in hanja if 0xF900 <= std[c] <= 0xFA0B]
    need(len(compat) == COMPAT_HANJA, "%d Hanja map to compatibility "
         "ideographs, expected %d" % (len(compat), COMPAT_HANJA))
    for c in hanja:
        if not (0xF900 <= std[c] <= 0xFA0B or 0x4E00 <= std[c] <= 0x9FFF):
            errors.append("Hanja 0x%04X maps to U+%04X, outside the CJK "
                          "ideograph blocks" % (c, std[c]))
    for uni, code in EXTRA_SYLLABLES:
        need(uni not in std.values(), "U+%04X is in the charmap already" % uni)
    for code, uni in EUC2UNI_POINTS:
        need(std.get(code) == uni, "0x%04X maps to %s, expected U+%04X"
             % (code, "nothing" if std.get(code) is None else
                "U+%04X" % std[code], uni))

    # uni2euc: the three groups.
    uni2euc = {}
    groups = [("standard", sorted((u, c) for c, u in std.items())),
              ("row C9 syllables", EXTRA_SYLLABLES),
              ("Unicode 1.1 Hangul",
               [(OLD_HANGUL_BASE + k, hangul_code(k))
                for k in range(HANGUL_SYLLABLES)])]
    for gname, entries in groups:
        for uni, code in entries:
            if uni in uni2euc:
                errors.append("U+%04X (%s) maps to both 0x%04X and 0x%04X"
                              % (uni, gname, uni2euc[uni], code))
            uni2euc[uni] = code
    uni2euc = sorted(uni2euc.items())
    old_hangul = range(OLD_HANGUL_BASE, OLD_HANGUL_BASE + HANGUL_SYLLABLES)
    euc2uni = sorted((c, u) for u, c in uni2euc if u not in old_hangul)

    need(len(uni2euc) == UNI2EUC_ENTRIES, "uni2euc has %d entries, expected %d"
         % (len(uni2euc), UNI2EUC_ENTRIES))
    need(len(euc2uni) == CODES, "euc2uni has %d entries, expected %d"
         % (len(euc2uni), CODES))
    need(len({c for _, c in uni2euc}) == CODES, "uni2euc reaches %d distinct "
         "codes, expected %d" % (len({c for _, c in uni2euc}), CODES))
    need(len({c for c, _ in euc2uni}) == len(euc2uni),
         "euc2uni has repeated codes")
    for uni, code in uni2euc:
        if not (0xA1 <= code >> 8 <= 0xFE and 0xA1 <= code & 0xFF <= 0xFE):
            errors.append("0x%04X is not a two-byte KS X 1001 code" % code)
        if not (0xA1 <= uni <= 0xFFFF) or 0xF700 <= uni <= 0xF8FF:
            errors.append("U+%04X is outside the range the tables may hold"
                          % uni)
    for code in CODES_ADDED_AFTER_1998:
        need(all(c != code for _, c in uni2euc), "0x%04X is present" % code)
    uni2euc_map = dict(uni2euc)
    euc2uni_map = dict(euc2uni)
    for code, uni, alikes in FIXED_ROWS:
        need(euc2uni_map.get(code) == uni,
             "fixed row 0x%04X does not map back to U+%04X" % (code, uni))
        need(uni2euc_map.get(uni) == code,
             "U+%04X does not map to fixed row 0x%04X" % (uni, code))
        for a in alikes:
            need(a not in uni2euc_map, "look-alike U+%04X has an entry" % a)
    if len(uni2euc) == UNI2EUC_ENTRIES:
        for first, last, lo, hi, what in UNI2EUC_RANGES:
            keys = [u for u, _ in uni2euc[first:last + 1]]
            need(lo <= keys[0] and keys[-1] <= hi
                 and (first == 0 or uni2euc[first - 1][0] < lo)
                 and (last == len(uni2euc) - 1 or uni2euc[last + 1][0] > hi),
                 "indexes %d-%d are not exactly the %s (U+%04X-U+%04X)"
                 % (first, last, what, lo, hi))
        for index, uni, code in UNI2EUC_POINTS:
            need(uni2euc[index] == (uni, code),
                 "uni2euc[%d] is U+%04X -> 0x%04X, expected U+%04X -> 0x%04X"
                 % ((index,) + uni2euc[index] + (uni, code)))
    if errors:
        raise CharmapError("\n".join(errors))

    report = [
        "standard characters %d (symbols %d, Hangul %d, Hanja %d of which "
        "%d compatibility)" % (len(std), len(symbols), len(hangul), len(hanja),
                               len(compat)),
        "symbol rows: " + " ".join("%02X:%d" % (r, len(rows[r]))
                                   for r in sorted(SYMBOL_ROW_CELLS)),
        "uni2euc %d entries, %d distinct codes; euc2uni %d entries"
        % (len(uni2euc), len({c for _, c in uni2euc}), len(euc2uni)),
        "index ranges: " + ", ".join("%d-%d" % (f, l)
                                     for f, l, _, _, _ in UNI2EUC_RANGES),
        "%d fixed rows hold, %d look-alikes have no entry"
        % (len(FIXED_ROWS), sum(len(a) for _, _, a in FIXED_ROWS)),
    ]
    return uni2euc, euc2uni, notes, report


def render(entries, name, what):
    lines = ["// Generated by tools/gen_ksx1001_tables.py from the %s charmap."
             % name,
             "// Do not edit; rerun the script. %s" % what]
    lines += ["{0x%04X, 0x%04X}," % e for e in entries]
    return ("\n".join(lines) + "\n").encode("ascii")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--charmap", default=DEFAULT_CHARMAP,
                    help="EUC-KR charmap, gzipped or plain "
                         "(default %(default)s)")
    ap.add_argument("--out-dir", default=str(REPO_ROOT / "encodings"),
                    help="where the .inc files live (default %(default)s)")
    ap.add_argument("--check", action="store_true",
                    help="compare with the files in --out-dir, write nothing")
    args = ap.parse_args(argv)

    if not Path(args.charmap).is_file():
        print("gen_ksx1001_tables: charmap %s not found" % args.charmap,
              file=sys.stderr)
        return 77 if args.check else 2
    try:
        name, pairs = read_charmap(args.charmap)
        uni2euc, euc2uni, notes, report = build(pairs)
    except (CharmapError, OSError, UnicodeDecodeError, EOFError) as e:
        print("gen_ksx1001_tables: %s: the charmap disagrees with the "
              "KS X 1001 tables:\n%s" % (args.charmap, e), file=sys.stderr)
        return 2

    for line in report:
        print("verified: " + line)
    for line in notes:
        print("charmap differs: " + line)

    outputs = {
        UNI2EUC_FILE: render(uni2euc, name,
                             "uni2euc_tbl {Unicode, EUC-KR code}."),
        EUC2UNI_FILE: render(euc2uni, name,
                             "euc2uni_tbl {EUC-KR code, Unicode}."),
    }
    return write_or_check("gen_ksx1001_tables", args.out_dir, outputs, args.check)


if __name__ == "__main__":
    sys.exit(main())
