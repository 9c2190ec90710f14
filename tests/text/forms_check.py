#!/usr/bin/env python3
"""Python's codecs beside icv's replacement forms on the same text: a
character the code set lacks written as Python's xmlcharrefreplace and
backslashreplace write it, illegal input when decoding as backslashreplace
writes it, and a text cut off in its last character, with replace and
ignore, as Python decodes it. Each text also goes through in pieces of a
few bytes (the end of the text said at the last), which must not change
it. Where icv differs by design it is checked to do what the README's
Compatibility table says.

    forms_check.py TEXT_CONVERT

TEXT_CONVERT is the test program that converts stdin to stdout through the
host library and ends the text with icv_iconv_end. Exit status 0 when all
agree, 1 otherwise, 77 (skipped) when this Python lacks a codec."""
import codecs
import subprocess
import sys

failures = []

# A character of each size the escapes tell apart, none of them in KS X
# 1001 nor in CP949 or JOHAB, among Hangul and ASCII.
TEXT = "A \u00e9 \u00f1 \u2603 \U0001F600 \u0100 \ud55c B"

DESIGNATION = b"\x1b$)C"


def icv(tool, src, dst, data, flags, piece=None):
    args = [tool, src, dst, ",".join(flags)] + ([str(piece)] if piece else [])
    p = subprocess.run(args, input=data, capture_output=True)
    return p.stdout, p.stderr.decode(errors="replace").strip(), p.returncode


def compare(what, tool, src, dst, data, flags, expected, strip=None):
    for piece in (None, 1, 3):
        got, err, status = icv(tool, src, dst, data, flags, piece)
        if strip is not None:
            got = got.replace(strip, b"")
            expected = expected.replace(strip, b"")
        if status != 0 or got != expected:
            failures.append(f"{what} (pieces of {piece or 'all'}): got {got!r}, "
                            f"expected {expected!r} {err}")
            return


def check_encoding(tool):
    data = TEXT.encode("utf-8")
    for name, codec in (("EUC-KR", "euc_kr"), ("CP949", "cp949"), ("JOHAB", "johab"),
                        ("ISO-2022-KR", "iso2022_kr")):
        # Python writes the designation before the first shifted character,
        # icv once at the start: compared without it.
        strip = DESIGNATION if codec == "iso2022_kr" else None
        compare(f"{name}, xmlcharrefreplace", tool, "UTF-8", name, data,
                ["NON_ID_REPLACE_NCR"], TEXT.encode(codec, "xmlcharrefreplace"), strip)
        expected = TEXT.encode(codec, "backslashreplace")
        if codec == "johab":
            # JOHAB's 0x5C is the WON SIGN: icv writes no escapes there.
            expected = TEXT.encode(codec, "replace")
        compare(f"{name}, backslashreplace", tool, "UTF-8", name, data,
                ["NON_ID_REPLACE_ESCAPE"], expected, strip)


# Illegal input that Python and icv both reject, one byte at a time as
# backslashreplace writes it; the last ends the text inside a character.
DAMAGED = [b"A\xffB", b"\xb0\x0aB", b"\x80A", b"A\xb0\xffB", b"A\x81"]


def check_decoding(tool):
    for name, codec in (("EUC-KR", "euc_kr"), ("CP949", "cp949"), ("JOHAB", "johab")):
        for data in DAMAGED:
            compare(f"{name} {data!r}, backslashreplace", tool, name, "UTF-8", data,
                    ["ILLEGAL_REPLACE_ESCAPE"],
                    data.decode(codec, "backslashreplace").encode("utf-8"))
            # A lead byte with a byte of 80-FF that is no trail byte is one
            # sequence in icv, two in Python.
            count = 1 if data == b"A\xb0\xffB" else None
            replaced = data.decode(codec, "replace")
            if count is not None:
                replaced = replaced.replace("\ufffd\ufffd", "\ufffd")
            compare(f"{name} {data!r}, replace", tool, name, "UTF-8", data,
                    ["REPLACE_INVALID"], replaced.encode("utf-8"))
            compare(f"{name} {data!r}, ignore", tool, name, "UTF-8", data,
                    ["ILLEGAL_DISCARD"], data.decode(codec, "ignore").encode("utf-8"))
            # Python has no character references for decoding; icv writes
            # one U+FFFD reference per sequence.
            refs = replaced.replace("\ufffd", "&#65533;").encode("utf-8")
            compare(f"{name} {data!r}, references", tool, name, "UTF-8", data,
                    ["ILLEGAL_REPLACE_NCR"], refs)
    for name, codec, data, to, out in (
            ("UTF-8", "utf-8", b"\xe0\x80A\xed\xa0\x80B\xe2\x82", "UTF-16LE", "utf-16-le"),
            ("UTF-16LE", "utf-16-le", b"A\x00\x00\xd8B\x00C", "UTF-8", "utf-8"),
            ("UTF-16BE", "utf-16-be", b"\x00A\xdc\x00\x00B\xd8", "UTF-8", "utf-8")):
        for errors, flag in (("backslashreplace", "ILLEGAL_REPLACE_ESCAPE"),
                             ("replace", "REPLACE_INVALID"), ("ignore", "ILLEGAL_DISCARD")):
            compare(f"{name} {data!r}, {errors}", tool, name, to, data, [flag],
                    data.decode(codec, errors).encode(out))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        for codec in ("euc_kr", "cp949", "johab", "iso2022_kr"):
            codecs.lookup(codec)
    except LookupError as e:
        print(f"skipped: {e}")
        return 77
    tool = sys.argv[1]
    check_encoding(tool)
    check_decoding(tool)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
