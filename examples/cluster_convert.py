#!/usr/bin/env python3
"""Converts a directory tree of Korean text files to UTF-8 on a Dask
cluster, one task per file, and reports per file what was replaced.

  cluster_convert.py SRC DST [-f CODESET] [--workers N] [--scheduler ADDRESS]
                     [--illegal replace|discard|strict]

Every regular file under SRC is read as CODESET (any name or alias icv
knows: EUC-KR, cp949, ISO-2022-KR, JOHAB, ...) and written as UTF-8 under
DST at the same relative path. Without -f, each file's code set is
detected (icv.detect, on the whole file) in the task that converts it,
and the report says what was found and how sure. Without --scheduler the
script starts a local cluster of N worker processes
(distributed.LocalCluster, 2 by default) and stops it at the end; with
--scheduler it sends the tasks to the scheduler already running at
ADDRESS (tcp://host:8786), whose workers need the icv package importable
and SRC and DST at the same paths (a shared file system).

Illegal input (bytes that are no character of CODESET) is replaced with
U+FFFD by default, dropped with --illegal discard, or makes the file fail
with --illegal strict (the other files are still converted). The report
has one line per file, in path order, then a summary; the exit status is
1 if a file failed.
"""

import argparse
import os
import sys


def convert_file(src, dst, codeset, illegal):
    """One task: converts the file src into dst (from codeset, or, when it
    is None, from the code set detected) and says what it replaced. Runs
    in a worker process."""
    import codecs
    import threading

    import icv  # noqa: F401 (registers the codecs in the worker)

    replaced = []

    def record(exc):
        replaced.append((exc.start, exc.end))
        return ("\ufffd" if illegal == "replace" else ""), exc.end

    # One handler name per thread: a worker may run tasks on several.
    errors = "strict"
    if illegal != "strict":
        errors = f"cluster-convert-{threading.get_ident()}"
        codecs.register_error(errors, record)
    with open(src, "rb") as f:
        data = f.read()
    detected = None
    if codeset is None:
        found = icv.detect(data)
        codeset = found.name
        detected = (found.name, found.confidence, found.ascii)
    try:
        text = data.decode("icv-" + codeset, errors)
    except UnicodeDecodeError as e:
        return {"bytes": len(data), "detected": detected,
                "error": f"{e.reason} at bytes {e.start}-{e.end}"}
    except LookupError:
        return {"bytes": len(data), "detected": detected,
                "error": f"icv has no codec for {codeset}"}
    out = text.encode("utf-8")
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    with open(dst, "wb") as f:
        f.write(out)
    return {"bytes": len(data), "chars": len(text), "written": len(out),
            "replaced": replaced, "detected": detected}


def files_under(root):
    for here, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(here, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield os.path.relpath(path, root)


def describe(rel, result, illegal):
    found = ""
    if result.get("detected"):
        name, confidence, ascii = result["detected"]
        found = " (ASCII, as UTF-8)" if ascii else f" ({name}, {confidence:.2f} sure)"
    if "error" in result:
        return f"{rel}{found}: FAILED, {result['error']}"
    line = f"{rel}{found}: {result['bytes']} bytes, {result['chars']} characters"
    spans = result["replaced"]
    if spans:
        verb = "replaced with U+FFFD" if illegal == "replace" else "dropped"
        where = ", ".join(f"{a}-{b}" for a, b in spans[:10])
        more = f" and {len(spans) - 10} more" if len(spans) > 10 else ""
        line += f"; {len(spans)} illegal sequences {verb} (bytes {where}{more})"
    else:
        line += "; nothing replaced"
    return line


def main():
    ap = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("src")
    ap.add_argument("dst")
    ap.add_argument("-f", "--from-code", dest="codeset",
                    help="the code set of the files (default: detected for each file)")
    ap.add_argument("--workers", type=int, default=2,
                    help="worker processes of the local cluster (default 2)")
    ap.add_argument("--scheduler", help="address of a running Dask scheduler")
    ap.add_argument("--illegal", choices=["replace", "discard", "strict"], default="replace")
    args = ap.parse_args()

    import codecs

    import icv  # noqa: F401
    if args.codeset is not None:
        try:
            codecs.lookup("icv-" + args.codeset)
        except LookupError:
            sys.exit(f"cluster_convert.py: icv has no codec for {args.codeset!r}; "
                     f"code sets: {', '.join(icv.codesets())}")
    src, dst = os.path.abspath(args.src), os.path.abspath(args.dst)
    if not os.path.isdir(src):
        sys.exit(f"cluster_convert.py: {args.src} is not a directory")
    rels = list(files_under(src))

    from distributed import Client, LocalCluster
    if args.scheduler:
        cluster, client = None, Client(args.scheduler)
    else:
        if args.workers < 1:
            sys.exit("cluster_convert.py: --workers must be at least 1")
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                               processes=True, dashboard_address=None)
        client = Client(cluster)
    try:
        futures = [client.submit(convert_file, os.path.join(src, rel),
                                 os.path.join(dst, rel), args.codeset, args.illegal,
                                 key=f"convert-{i}", pure=False)
                   for i, rel in enumerate(rels)]
        results = client.gather(futures)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    failed = replaced = 0
    for rel, result in zip(rels, results):
        print(describe(rel, result, args.illegal))
        failed += "error" in result
        replaced += len(result.get("replaced", ()))
    print(f"{len(rels)} files, {failed} failed, {replaced} illegal sequences "
          f"{'replaced' if args.illegal == 'replace' else 'dropped'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
