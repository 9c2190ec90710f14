#!/usr/bin/env python3
"""Writes korean.utf16le.txt, the UCS-2LE form (no byte-order mark) of the
sample text korean.utf8.txt; run it after editing the UTF-8 text."""
import pathlib
import sys

here = pathlib.Path(__file__).resolve().parent
text = (here / "korean.utf8.txt").read_text(encoding="utf-8")
if any(ord(c) > 0xFFFF for c in text):
    sys.exit("korean.utf8.txt has characters outside UCS-2")
(here / "korean.utf16le.txt").write_bytes(text.encode("utf-16-le"))
