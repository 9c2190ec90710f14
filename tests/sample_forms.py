#!/usr/bin/env python3
"""Writes the Korean sample (examples/korean.utf8.txt) in every code set of
the list (encodings/codesets.def) with Python's codecs, as each code set's
writer writes it (UTF-16, UTF-32 and UNICODE with a mark, then
little-endian or the machine's order): OUT/NAME.txt, the whole sample, for
the code sets that have every character of it, and OUT/NAME.ksx1001.txt,
the sample without the syllables KS X 1001 lacks, for every code set. The
pair test converts these through every module.

    sample_forms.py SOURCE_DIR OUT

Exit status 1 when a code set of the list has no codec here: add it."""
import pathlib
import re
import sys

# How Python writes each code set: the codec and the mark in front; and
# whether the code set has every Hangul syllable (Python writes the ones
# KS X 1001 lacks in its 8-byte form, which is not the syllable itself).
LITTLE = sys.byteorder == "little"
CODECS = {
    "UTF-8": ("utf-8", b"", True),
    "UTF-16": ("utf-16-le", b"\xff\xfe", True),
    "UTF-16LE": ("utf-16-le", b"", True),
    "UTF-16BE": ("utf-16-be", b"", True),
    "UTF-32": ("utf-32-le", b"\xff\xfe\0\0", True),
    "UTF-32LE": ("utf-32-le", b"", True),
    "UTF-32BE": ("utf-32-be", b"", True),
    "UCS-2LE": ("utf-16-le", b"", True),
    "UCS-2BE": ("utf-16-be", b"", True),
    "UNICODE": ("utf-16-le", b"\xff\xfe", True) if LITTLE else ("utf-16-be", b"\xfe\xff", True),
    "EUC-KR": ("euc_kr", b"", False),
    "CP949": ("cp949", b"", True),
    "ISO-2022-KR": ("iso2022_kr", b"", False),
    "JOHAB": ("johab", b"", True),
}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    text = (source / "examples" / "korean.utf8.txt").read_text(encoding="utf-8")
    ksx1001 = "".join(c for c in text if not 0xAC00 <= ord(c) <= 0xD7A3 or
                      len(c.encode("euc_kr", "ignore")) == 2)
    listed = re.findall(r'^ICV_CODE_SET\("([^"]+)"',
                        (source / "encodings" / "codesets.def").read_text(), re.M)
    missing = [n for n in listed if n not in CODECS]
    if missing:
        print(f"no codec for {', '.join(missing)}: add it to CODECS")
        return 1
    out.mkdir(parents=True, exist_ok=True)
    for name in listed:
        codec, mark, every_syllable = CODECS[name]
        (out / f"{name}.ksx1001.txt").write_bytes(mark + ksx1001.encode(codec))
        if every_syllable:
            (out / f"{name}.txt").write_bytes(mark + text.encode(codec))
        else:
            (out / f"{name}.txt").unlink(missing_ok=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
