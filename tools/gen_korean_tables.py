#!/usr/bin/env python3
"""Generates the small tables of the CP949 and JOHAB units from the locale
charmaps, and checks that everything else those charmaps hold is what the
units compute.

Both code sets share KS X 1001 with the EUC-KR unit, whose tables
(encodings/ksx1001_*.inc) are the one copy of that data. This script
compares each charmap with those tables and with the arithmetic the units
use (the Unified Hangul Code syllables of CP949, the initial/medial/final
fields of JOHAB, the JOHAB byte mapping of KS X 1001's symbols and Hanja),
reports every difference, and writes only the differences as each unit's own
table: encodings/CP949_tables.h and encodings/JOHAB_tables.h. With --check
it compares instead of writing.

Exit status: 0 success (or files identical), 1 committed files differ,
2 a charmap disagrees with what the units compute (or is unreadable),
77 a charmap is absent (--check only; lets the test be skipped).
"""

import argparse
import gzip
import os
import re
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generated_files import write_or_check  # noqa: E402

CHARMAP_DIR = "/usr/share/i18n/charmaps"
REPO_ROOT = Path(__file__).resolve().parent.parent
ENCODINGS = REPO_ROOT / "encodings"

HANGUL_FIRST, HANGUL_LAST = 0xAC00, 0xD7A3
# Unicode 1.1 Hangul and the Private Use Area rows: the EUC-KR unit's own
# additions, which no other code set here takes over.
OLD_HANGUL = range(0x3400, 0x3D2E)
USER_ROWS = (0xC9, 0xFE)

UHC_SYLLABLES = 8822
UHC_TRAILS = list(range(0x41, 0x5B)) + list(range(0x61, 0x7B)) + \
    list(range(0x81, 0xFF))

# KS X 1001 rows that the JOHAB annex maps onto lead bytes D9-DE and E0-F9.
JOHAB_SYMBOL_ROWS = list(range(0xA1, 0xAD))
JOHAB_HANJA_ROWS = list(range(0xCA, 0xFE))


class CharmapError(Exception):
    """The charmap cannot yield what the units compute."""


def read_charmap(path):
    """{code: unicode} for every entry; codes are the bytes packed first
    byte most significant, as the units' incs are."""
    raw = Path(path).read_bytes()
    if raw[:2] == b"\x1f\x8b":
        raw = gzip.decompress(raw)
    escape, in_map, codes = "/", False, {}
    for lineno, line in enumerate(raw.decode("utf-8").split("\n"), 1):
        line = line.rstrip("\r")
        if not in_map:
            m = re.match(r"<escape_char>\s+(\S+)", line)
            if m:
                escape = m.group(1)
            in_map = line.strip() == "CHARMAP"
            continue
        if line.strip() == "END CHARMAP":
            return codes
        if not line.strip() or line.startswith("%"):
            continue
        m = re.match(r"<U([0-9A-Fa-f]{4,8})>\s+((?:%s[xX][0-9A-Fa-f]{2})+)"
                     % re.escape(escape), line)
        if not m:
            raise CharmapError("%s:%d: line not understood: %r"
                               % (path, lineno, line))
        code = 0
        nbytes = re.findall(r"[xX]([0-9A-Fa-f]{2})", m.group(2))
        if len(nbytes) > 2:
            raise CharmapError("%s:%d: %d-byte code" % (path, lineno,
                                                        len(nbytes)))
        for b in nbytes:
            code = code << 8 | int(b, 16)
        if code in codes:
            raise CharmapError("%s:%d: 0x%04X twice" % (path, lineno, code))
        codes[code] = int(m.group(1), 16)
    raise CharmapError("%s: no complete CHARMAP section" % path)


def read_inc(name):
    entries = []
    for line in (ENCODINGS / name).read_text().splitlines():
        m = re.match(r"\{0x([0-9A-F]+), 0x([0-9A-F]+)\},$", line)
        if m:
            entries.append((int(m.group(1), 16), int(m.group(2), 16)))
    return entries


def invertible(codes, name):
    back = {}
    for code, uni in codes.items():
        if uni in back:
            raise CharmapError("%s: U+%04X at 0x%04X and 0x%04X"
                               % (name, uni, back[uni], code))
        back[uni] = code
    return back


def ksx_delta(theirs, euc2uni, uni2euc, rows, notes, name):
    """Differences between a code set's KS X 1001 part (given in EUC-KR
    codes) and the shared tables, over the rows it takes from them:
    [(euc code, unicode or 0)] sorted by code."""
    delta = []
    for code in sorted(set(theirs) | {c for c in euc2uni if c >> 8 in rows}):
        ours, their = euc2uni.get(code), theirs.get(code)
        if ours == their:
            continue
        if their is None:
            notes.append("%s lacks 0x%04X (U+%04X in the shared tables)"
                         % (name, code, ours))
        elif ours is None:
            notes.append("%s adds 0x%04X U+%04X" % (name, code, their))
        else:
            notes.append("%s maps 0x%04X to U+%04X, the shared tables to "
                         "U+%04X" % (name, code, their, ours))
        if their is not None and their in uni2euc:
            # The unit finds an added character before the shared search;
            # one that is there already would map two ways.
            raise CharmapError("%s: U+%04X at 0x%04X is in the shared tables "
                               "at 0x%04X" % (name, their, code,
                                              uni2euc[their]))
        delta.append((code, their or 0))
    return delta


def check_ascii(codes, name, exceptions=()):
    exc = dict(exceptions)
    for b in range(0x80):
        want = exc.get(b, b)
        if codes.get(b) != want:
            raise CharmapError("%s: byte 0x%02X is %s, expected U+%04X" % (
                name, b, "missing" if b not in codes else
                "U+%04X" % codes[b], want))


def uhc_codes():
    """The codes of the Unified Hangul Code syllables in code order."""
    codes = []
    for lead in range(0x81, 0xFF):
        for trail in UHC_TRAILS:
            if lead >= 0xA1 and trail >= 0xA1:
                continue
            if len(codes) < UHC_SYLLABLES:
                codes.append(lead << 8 | trail)
    return codes


def build_cp949(cm, euc2uni, uni2euc, notes):
    invertible(cm, "CP949")
    check_ascii(cm, "CP949")
    ksx = {c: u for c, u in cm.items()
           if c > 0xFF and c >> 8 >= 0xA1 and c & 0xFF >= 0xA1}
    delta = ksx_delta(ksx, euc2uni, uni2euc, range(0xA1, 0xFF), notes,
                      "CP949")
    std_syllables = {u for u in ksx.values()
                     if HANGUL_FIRST <= u <= HANGUL_LAST}
    missing = [u for u in range(HANGUL_FIRST, HANGUL_LAST + 1)
               if u not in std_syllables]
    uhc = {c: u for c, u in cm.items() if c > 0xFF and c not in ksx}
    want = dict(zip(uhc_codes(), missing))
    if len(missing) != UHC_SYLLABLES or uhc != want:
        wrong = sorted(set(uhc.items()) ^ set(want.items()))[:5]
        raise CharmapError("CP949: the codes outside KS X 1001 are not the "
                           "%d missing syllables in order (%d found; first "
                           "differences %s)" % (
                               UHC_SYLLABLES, len(uhc),
                               ", ".join("0x%04X U+%04X" % e for e in wrong)))
    for u in OLD_HANGUL:
        if u in cm.values():
            raise CharmapError("CP949 maps U+%04X" % u)
    report = ["CP949: %d codes: ASCII, %d of KS X 1001 (%d differences "
              "from the shared tables), %d Unified Hangul Code syllables "
              "0x8141-0x%04X" % (len(cm), len(ksx), len(delta), len(uhc),
                                 max(uhc))]
    return delta, report


def johab_to_euc(code):
    """The KS X 1001 (EUC-KR) code of a JOHAB symbol or Hanja code, or None."""
    lead, trail = code >> 8, code & 0xFF
    if 0xD9 <= lead <= 0xDE:
        row = 0xA1 + 2 * (lead - 0xD9)
    elif 0xE0 <= lead <= 0xF9:
        row = 0xCA + 2 * (lead - 0xE0)
    else:
        return None
    if 0x31 <= trail <= 0x7E:
        return row << 8 | (trail - 0x31 + 0xA1)
    if 0x91 <= trail <= 0xA0:
        return row << 8 | (trail - 0x91 + 0x4E + 0xA1)
    if 0xA1 <= trail <= 0xFE:
        return (row + 1) << 8 | trail
    return None


def build_johab(jm, euc2uni, uni2euc, notes):
    back = invertible(jm, "JOHAB")
    exceptions = [(b, u) for b, u in sorted(jm.items())
                  if b < 0x80 and u != b]
    check_ascii(jm, "JOHAB", exceptions)
    for b, u in exceptions:
        notes.append("JOHAB byte 0x%02X is U+%04X, not U+%04X" % (b, u, b))
        if u in jm.values() and back[u] != b or b in back and back[b] < 0x80:
            raise CharmapError("JOHAB: U+%04X twice" % u)

    hangul = {c: u for c, u in jm.items() if 0x8400 <= c <= 0xD3FF}
    symbols = {c: u for c, u in jm.items() if 0xD800 <= c <= 0xF9FF}
    if len(hangul) + len(symbols) + 128 != len(jm):
        raise CharmapError("JOHAB: codes outside the Hangul and symbol areas")

    # The fields of the syllables: initial 2-20, and the medial and final
    # values read off the charmap as the syllables' own indices.
    medial, final = {}, {}
    syllables = 0
    for c, u in hangul.items():
        if not HANGUL_FIRST <= u <= HANGUL_LAST:
            continue
        i, m, f = c >> 10 & 31, c >> 5 & 31, c & 31
        s = u - HANGUL_FIRST
        if c >> 15 != 1 or i - 2 != s // 588:
            raise CharmapError("JOHAB: 0x%04X U+%04X: initial field %d"
                               % (c, u, i))
        for field, value, index in ((medial, m, s // 28 % 21),
                                    (final, f, s % 28)):
            if field.setdefault(value, index) != index:
                raise CharmapError("JOHAB: 0x%04X: field value %d is index "
                                   "%d and %d" % (c, value, field[value],
                                                  index))
        syllables += 1
    if (syllables != 11172 or sorted(medial.values()) != list(range(21))
            or sorted(final.values()) != list(range(28))
            or medial.get(2) is not None or final.get(1) != 0):
        raise CharmapError("JOHAB: the syllables do not fill the fields")
    # Medial value 2 is the filler, as final value 1 (final index 0) is.
    jamo = sorted((c, u) for c, u in hangul.items()
                  if not HANGUL_FIRST <= u <= HANGUL_LAST)
    for c, u in jamo:
        i, m, f = c >> 10 & 31, c >> 5 & 31, c & 31
        alone = ((i != 1) + (m != 2) + (f != 1) == 1 and i in range(1, 21)
                 and (m == 2 or m in medial) and f in final)
        if not alone or not 0x3131 <= u <= 0x3163:
            raise CharmapError("JOHAB: 0x%04X U+%04X is neither a syllable "
                               "nor a lone jamo" % (c, u))

    theirs = {}
    for c, u in symbols.items():
        e = johab_to_euc(c)
        if e is None:
            raise CharmapError("JOHAB: 0x%04X is outside the byte mapping"
                               % c)
        theirs[e] = u
    delta = ksx_delta(theirs, euc2uni, uni2euc,
                      JOHAB_SYMBOL_ROWS + JOHAB_HANJA_ROWS, notes, "JOHAB")
    for code, uni in delta:
        # What JOHAB lacks of the shared rows must be what it keeps in the
        # Hangul area, where the unit finds it first.
        if uni == 0 and euc2uni[code] not in (u for _, u in jamo):
            raise CharmapError("JOHAB lacks 0x%04X U+%04X" % (
                code, euc2uni[code]))
    report = ["JOHAB: %d codes: ASCII (%d exceptions), %d syllables, %d "
              "jamo, %d symbols and Hanja (%d differences from the shared "
              "tables)" % (len(jm), len(exceptions), syllables, len(jamo),
                           len(symbols), len(delta))]
    fields = ([medial.get(v, -1) for v in range(32)],
              [final.get(v, -1) for v in range(32)])
    return exceptions, fields, jamo, delta, report


def entries(pairs, indent="    "):
    return "\n".join("%s{0x%04X, 0x%04X}," % (indent, a, b) for a, b in pairs)


def row_of(values):
    return ",\n    ".join(", ".join(str(v) for v in values[i:i + 16])
                          for i in range(0, len(values), 16))


HEADER = """// Generated by tools/gen_korean_tables.py from the %s charmap.
// Do not edit; rerun the script. Checked by the static_asserts of %s.h.
#ifndef %s
#define %s

#include <array>
#include <cstddef>
#include <cstdint>

#include "EUC-KR_tables.h"

namespace {

"""
FOOTER = """
} // namespace

#endif
"""


def render_cp949(delta):
    return (HEADER % ("CP949", "CP949", "ICV_CP949_TABLES_H",
                      "ICV_CP949_TABLES_H")
            + "// KS X 1001 codes where CP949 differs from the shared tables, "
            "sorted by\n// code: {EUC-KR code, Unicode, or 0 where CP949 "
            "has nothing}.\n"
            "constexpr std::array<table_entry, %d> cp949_ksx1001_delta = {{\n"
            "%s\n}};\n" % (len(delta), entries(delta))
            + "\nconstexpr size_t CP949_UHC_SYLLABLES = %d;\n" % UHC_SYLLABLES
            + FOOTER).encode("ascii")


def render_johab(exceptions, fields, jamo, delta):
    medial, final = fields
    return (HEADER % ("JOHAB", "JOHAB", "ICV_JOHAB_TABLES_H",
                      "ICV_JOHAB_TABLES_H")
            + "// Single bytes that are not ASCII: {byte, Unicode}.\n"
            "constexpr std::array<table_entry, %d> johab_byte_exceptions = "
            "{{\n%s\n}};\n\n" % (len(exceptions), entries(exceptions))
            + "// Syllable index of each medial and final field value, -1 "
            "where none\n// (medial 2 and final 1 are the fillers of a lone "
            "jamo).\n"
            "constexpr std::array<int8_t, 32> johab_medial_index = {\n    "
            "%s};\n" % row_of(medial)
            + "constexpr std::array<int8_t, 32> johab_final_index = {\n    "
            "%s};\n\n" % row_of(final)
            + "// Lone jamo of the Hangul area, sorted by code: {JOHAB code, "
            "Unicode}.\n"
            "constexpr std::array<table_entry, %d> johab_jamo = {{\n%s\n}};\n"
            "\n" % (len(jamo), entries(jamo))
            + "// KS X 1001 codes of the symbol and Hanja rows where JOHAB "
            "differs from the\n// shared tables, sorted by code: {EUC-KR "
            "code, Unicode, or 0 where JOHAB\n// has nothing there}.\n"
            "constexpr std::array<table_entry, %d> johab_ksx1001_delta = {{\n"
            "%s\n}};\n" % (len(delta), entries(delta))
            + FOOTER).encode("ascii")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--charmap-dir", default=CHARMAP_DIR,
                    help="where CP949.gz and JOHAB.gz are (default "
                         "%(default)s)")
    ap.add_argument("--out-dir", default=str(ENCODINGS),
                    help="where the generated headers live (default "
                         "%(default)s)")
    ap.add_argument("--check", action="store_true",
                    help="compare with the files in --out-dir, write nothing")
    args = ap.parse_args(argv)

    paths = {n: Path(args.charmap_dir) / (n + ".gz") for n in ("CP949",
                                                              "JOHAB")}
    for name, path in paths.items():
        if not path.is_file():
            print("gen_korean_tables: charmap %s not found" % path,
                  file=sys.stderr)
            return 77 if args.check else 2
    notes = []
    try:
        euc2uni = dict(read_inc("ksx1001_euc2uni.inc"))
        uni2euc = dict(read_inc("ksx1001_uni2euc.inc"))
        cp_delta, cp_report = build_cp949(read_charmap(paths["CP949"]),
                                          euc2uni, uni2euc, notes)
        exc, fields, jamo, jo_delta, jo_report = build_johab(
            read_charmap(paths["JOHAB"]), euc2uni, uni2euc, notes)
    except (CharmapError, OSError, UnicodeDecodeError, EOFError) as e:
        print("gen_korean_tables: %s" % e, file=sys.stderr)
        return 2
    for line in cp_report + jo_report:
        print("verified: " + line)
    for line in notes:
        print("charmap differs: " + line)

    outputs = {"CP949_tables.h": render_cp949(cp_delta),
               "JOHAB_tables.h": render_johab(exc, fields, jamo, jo_delta)}
    return write_or_check("gen_korean_tables", args.out_dir, outputs, args.check)


if __name__ == "__main__":
    sys.exit(main())
