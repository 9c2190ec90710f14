"""The README's install command, for real: cmake --install into a scratch
prefix, then a fresh interpreter with only PYTHONPATH set imports icv from
there, and the extension finds the installed libicv and its modules by
its own relative run path, also after the tree is moved."""

import os
import shutil
import subprocess
import sys

import pytest

BUILD = os.environ.get("ICV_TEST_BUILD_DIR")
CMAKE = os.environ.get("ICV_TEST_CMAKE", "cmake")
PYTHON_DIR = os.environ.get("ICV_TEST_PYTHON_DIR", "lib/python3/dist-packages")

CHECK = r"""
import codecs, icv
print(icv.__file__)
print([l.split()[-1] for l in open('/proc/self/maps') if 'libicv.so' in l][0])
print('한국어 똠'.encode('icv-cp949').hex(), icv.convert('한'.encode(), 'UTF-8', 'EUC-KR').output.hex())
print(','.join(icv.codesets()))
"""


def run_installed(prefix):
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "LD_LIBRARY_PATH", "LD_PRELOAD", "ICV_MODULE_PATH")}
    env["PYTHONPATH"] = os.path.join(prefix, PYTHON_DIR)
    run = subprocess.run([sys.executable, "-c", CHECK], env=env, cwd="/",
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return run.stdout.splitlines()


@pytest.mark.skipif(BUILD is None, reason="run by ctest, which names the build tree")
def test_import_from_a_fresh_prefix_and_after_moving_it(tmp_path):
    prefix = tmp_path / "prefix"
    install = subprocess.run([CMAKE, "--install", BUILD, "--prefix", str(prefix)],
                             capture_output=True, text=True, timeout=240)
    assert install.returncode == 0, install.stdout + install.stderr
    for where in (prefix, tmp_path / "moved"):
        if where != prefix:
            shutil.move(prefix, where)
        package, libicv, converted, sets = run_installed(str(where))
        assert package == os.path.join(str(where), PYTHON_DIR, "icv", "__init__.py")
        assert os.path.realpath(libicv).startswith(str(where) + os.sep)
        assert converted == "c7d1b1b9beee208c63 c7d1"
        assert "EUC-KR" in sets.split(",")
