"""examples/cluster_convert.py on a local cluster of two worker processes:
every file of a small tree converted as one process converts it, and the
report says what was replaced."""

import os
import subprocess
import sys

import pytest

import icv
from conftest import TEXT, TTOM_8

pytest.importorskip("distributed", reason="Debian's python3-distributed is not installed")

SCRIPT = os.path.join(os.environ.get("ICV_TEST_SOURCE_DIR", os.path.join(
    os.path.dirname(__file__), "..", "..")), "examples", "cluster_convert.py")


def make_tree(root):
    files = {
        "a.txt": TEXT.encode("euc_kr"),
        "sub/b.txt": (TEXT * 50).encode("euc_kr") + TTOM_8,
        "sub/deeper/c.txt": b"damaged \xb0\x0a and \xff here" + "끝".encode("euc_kr"),
        "sub/deeper/empty": b"",
        "z/cut.txt": "한".encode("euc_kr")[:1],
    }
    for rel, data in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return files


def test_two_workers_write_what_one_process_writes(tmp_path):
    src, dst = tmp_path / "src", tmp_path / "dst"
    files = make_tree(src)
    run = subprocess.run(
        [sys.executable, SCRIPT, str(src), str(dst), "-f", "euc-kr", "--workers", "2"],
        capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stderr
    for rel, data in files.items():
        assert (dst / rel).read_bytes() == data.decode("icv-euc-kr", "replace").encode(), rel
    lines = run.stdout.splitlines()
    assert lines[0] == f"a.txt: {len(files['a.txt'])} bytes, {len(TEXT)} characters; nothing replaced"
    damaged = files["sub/deeper/c.txt"]
    assert f"sub/deeper/c.txt: {len(damaged)} bytes, {len(damaged) - 1} characters; " \
           "2 illegal sequences replaced with U+FFFD (bytes 8-9, 15-16)" in lines
    assert "z/cut.txt: 1 bytes, 1 characters; 1 illegal sequences replaced with " \
           "U+FFFD (bytes 0-1)" in lines
    assert lines[-1] == "5 files, 0 failed, 3 illegal sequences replaced"


def test_strict_fails_the_damaged_files_only(tmp_path):
    src, dst = tmp_path / "src", tmp_path / "dst"
    make_tree(src)
    run = subprocess.run(
        [sys.executable, SCRIPT, str(src), str(dst), "-f", "EUC-KR", "--workers", "2",
         "--illegal", "strict"], capture_output=True, text=True, timeout=240)
    assert run.returncode == 1
    assert "sub/deeper/c.txt: FAILED, illegal multibyte sequence at bytes 8-9" in run.stdout
    assert (dst / "sub" / "b.txt").exists() and not (dst / "z" / "cut.txt").exists()


def test_without_a_code_set_each_file_is_detected(tmp_path):
    src, dst = tmp_path / "src", tmp_path / "dst"
    files = {
        "euc-kr.txt": (TEXT * 3).encode("euc_kr"),
        "utf-8.txt": (TEXT * 3).encode("utf-8"),
        "iso-2022-kr.txt": (TEXT * 3).encode("iso2022_kr"),
        "ascii.txt": b"plain text\n",
    }
    for rel, data in files.items():
        (src / rel).parent.mkdir(parents=True, exist_ok=True)
        (src / rel).write_bytes(data)
    run = subprocess.run([sys.executable, SCRIPT, str(src), str(dst), "--workers", "2"],
                         capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stderr
    for rel, data in files.items():
        found = icv.detect(data)
        assert (dst / rel).read_bytes() == \
            data.decode("icv-" + found.name, "replace").encode(), rel
    lines = run.stdout.splitlines()
    assert lines[0].startswith("ascii.txt (ASCII, as UTF-8): 11 bytes")
    assert any(line.startswith("euc-kr.txt (EUC-KR, ") for line in lines)
    assert any(line.startswith("iso-2022-kr.txt (ISO-2022-KR, ") for line in lines)
    assert (dst / "utf-8.txt").read_bytes() == files["utf-8.txt"]
