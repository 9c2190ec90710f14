"""Writing generated files, or checking that the committed ones are what the
generator makes (--check), the same way for every table generator here."""

import sys
from pathlib import Path


def write_or_check(tool, out_dir, outputs, check):
    """Writes each {file name: bytes} of outputs into out_dir, or with check
    compares them with the files there; the process's exit status."""
    out_dir = Path(out_dir)
    if check:
        stale = [str(out_dir / f) for f, data in outputs.items()
                 if not (out_dir / f).is_file() or (out_dir / f).read_bytes() != data]
        if stale:
            print("%s: out of date, rerun tools/%s.py: %s" % (tool, tool, ", ".join(stale)),
                  file=sys.stderr)
            return 1
        print("%s: %s are up to date" % (tool, ", ".join(outputs)))
        return 0
    for fname, data in outputs.items():
        (out_dir / fname).write_bytes(data)
        print("wrote %s" % (out_dir / fname))
    return 0
