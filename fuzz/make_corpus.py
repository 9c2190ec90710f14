#!/usr/bin/env python3
"""Writes the starting corpus of the fuzz targets (fuzz/corpus/<target>/).

Each file is a small input in the target's own layout that reaches one
kind of behaviour at once: hex text, cut characters, illegal input,
characters EUC-KR lacks, process codes. These started the corpus; the
committed corpus is what the fuzzers grew from them, minimised
(FUZZ_MERGE=1 .ci/fuzz.sh). Run this again, then grow the corpus anew, after
changing a target's input layout.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Behaviour flags.
IGNORE_NUL = 0x0001
REPLACE_INVALID = 0x0002
ILLEGAL_DISCARD = 0x0100
ILLEGAL_REPLACE_HEX = 0x0200
ILLEGAL_RESTORE_HEX = 0x0400
NON_ID_DISCARD = 0x0800
NON_ID_REPLACE_HEX = 0x1000
NON_ID_RESTORE_HEX = 0x2000
TRANSLITERATE = 0x4000


def ucs2le(text):
    return text.encode("utf-16-le", "surrogatepass")


def chunked_input(flags, schedule, text):
    """fuzz_chunked: flags (LE), schedule length, schedule, text."""
    return struct.pack("<I", flags) + bytes([len(schedule)]) + bytes(schedule) + text


# Schedules: (operation, input piece, output room) per call. Bit 0x40 of the
# operation compares the cut with a one-shot conversion; 5 and 6 slip in a
# reset or a flush.
SMALL = [0x40, 3, 1, 0x45, 1, 5, 0x46, 2, 13, 0x40, 7, 2]
ODD = [0x40, 1, 3, 0x40, 5, 1, 0x40, 3, 12, 0x45, 2, 0]

MIXED = ucs2le("A\u0000\uac00\u00e9B\u20ac\uf700") + b"\x00\xd8" + ucs2le("C") + b"Z"
HEX = ucs2le("IL--41NI--e9IL-x-IL--4GNI--") + b"\x00\xd8" + ucs2le("IL--4")

CHUNKED = {
    "mixed_plain": chunked_input(0, SMALL, MIXED),
    "mixed_hex": chunked_input(NON_ID_REPLACE_HEX | ILLEGAL_REPLACE_HEX, ODD, MIXED),
    "mixed_discard": chunked_input(NON_ID_DISCARD | ILLEGAL_DISCARD, SMALL, MIXED),
    "mixed_translit": chunked_input(TRANSLITERATE | REPLACE_INVALID, ODD, MIXED),
    "restore_both": chunked_input(ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, ODD, HEX),
    "restore_il_hex": chunked_input(ILLEGAL_RESTORE_HEX | ILLEGAL_REPLACE_HEX, SMALL, HEX),
}

EUCKR = b"A\x00\xb0\xa1\xa2\xe6\xc9\xa1\xc9\xfa\xfe\xfe\x80\x41\xa1\xa0B\xff"
EUCKR_HEX = b"IL--41NI--e9IL-x\xb0\xa1IL--4GIL--\x80\x41IL-"

CHUNKED_REVERSE = {
    "euckr_plain": chunked_input(0, SMALL, EUCKR + b"\xb0"),
    "euckr_hex": chunked_input(ILLEGAL_REPLACE_HEX, ODD, EUCKR),
    "euckr_replace": chunked_input(REPLACE_INVALID | ILLEGAL_DISCARD, SMALL, EUCKR),
    "euckr_restore": chunked_input(ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX, ODD,
                                   EUCKR_HEX + b"\xb0"),
}


def hex_restore_input(mode, other, schedule, tokens):
    """fuzz_hex_restore: mode, other flags (LE, 16 bits), schedule, tokens."""
    return (bytes([mode]) + struct.pack("<H", other) + bytes([len(schedule)]) +
            bytes(schedule) + bytes(tokens))


# Token numbers (see the target): 0 "IL--", 1 "NI--", 2 "IL-", 3 "NI-",
# 4 "I", 5 "L", 6 "N", 7 "-", 8 "IL--41", 9 "NI--e9", 10 "x", 11 "G",
# 12 "g", 13 " ", 14.. hex digits "0".."9" "A".."F" "a".."f", then Hangul
# U+AC00, U+D55C, U+00E9, U+D800, U+DFFF, U+FEFF, U+FFFE, NUL, U+20AC, U+F700.
DIGIT = {d: 14 + i for i, d in enumerate("0123456789ABCDEFabcdef")}
HANGUL, E_ACUTE, SURROGATE, BOM, NUL = 36, 38, 39, 41, 43
SEQ = [0, DIGIT["4"], DIGIT["1"], 1, DIGIT["e"], DIGIT["9"], 2, 7, DIGIT["F"],
       DIGIT["f"], 8, 9, 0, DIGIT["4"], 11, HANGUL, 1, E_ACUTE, SURROGATE, 3]
# Flag-choosing bits 5-6 of each operation: none, IL, NI, both.
TOGGLE = [0x00, 3, 5, 0x20, 2, 7, 0x40, 1, 3, 0x60, 5, 9, 0x25, 4, 4]

HEX_RESTORE = {
    "fixed_both_odd": hex_restore_input(0, 0, ODD, SEQ),
    "fixed_il_cut": hex_restore_input(2 | 8, ILLEGAL_REPLACE_HEX, SMALL, SEQ),
    "fixed_ni_discard": hex_restore_input(4, NON_ID_DISCARD | ILLEGAL_DISCARD, ODD, SEQ),
    "toggle_plain": hex_restore_input(1, 0, TOGGLE, SEQ + [BOM, NUL]),
    "toggle_hex": hex_restore_input(1 | 8, NON_ID_REPLACE_HEX | ILLEGAL_REPLACE_HEX,
                                    TOGGLE, SEQ),
}

# fuzz_readers: byte 0 chooses the flags (bit k: IGNORE_NUL, REPLACE_INVALID,
# ILLEGAL_DISCARD, ILLEGAL_REPLACE_HEX, NON_ID_DISCARD, NON_ID_REPLACE_HEX,
# TRANSLITERATE), and the whole input is the text.
READERS = {
    "ascii_and_ksx": b"\x00A\xb0\xa1\xa2\xe6\xfe\xfe",
    "illegal_pairs": b"\x08\x80\x41\xb0\x41\xb0\xff\xff\xa1\xa0\xa1",
    "process_codes": b"\x02" + struct.pack("<IIIII", 0x30001821, 0x41, 0x80,
                                           0x30000000, 0xF0001821) + b"\x21",
    "nul_and_cut": b"\x01\x00A\x00\xb0",
    "replace_hex": b"\x08\xc9\xfa\xc9\xa1\x8e\xa1\xfe",
}


def write(target, inputs):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    for name, data in inputs.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


def main():
    write("fuzz_chunked", CHUNKED)
    write("fuzz_chunked_reverse", CHUNKED_REVERSE)
    write("fuzz_hex_restore", HEX_RESTORE)
    write("fuzz_readers", READERS)
    return 0


if __name__ == "__main__":
    sys.exit(main())
