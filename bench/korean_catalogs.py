"""The Korean message catalogs installed on the machine, read as the
benchmarks' real Korean text: every translation, in one fixed order (file
name, then message), beside the English original it translates."""

import gettext
import os

CATALOGS = "/usr/share/locale/ko/LC_MESSAGES"


def entries():
    """(original, translation) of every catalog's non-empty messages; an
    original is a tuple (msgid, n) for each form of a plural message."""
    out = []
    for name in sorted(os.listdir(CATALOGS)):
        if not name.endswith(".mo"):
            continue
        with open(os.path.join(CATALOGS, name), "rb") as f:
            try:
                catalog = gettext.GNUTranslations(f)._catalog
            except OSError:
                continue
        for key in sorted(catalog, key=str):
            value = catalog[key]
            if key and isinstance(value, str) and value:
                out.append((key, value))
    return out
