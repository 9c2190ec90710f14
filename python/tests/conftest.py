"""Shared fixtures and data of the icv package's tests: the Korean code
sets with their peers among Python's own codecs, sample texts, and the
hypothesis profile (bounded, no example database in the source tree)."""

import os
import tempfile

import pytest

import icv

# Hypothesis keeps a cache of Unicode data; not in the source tree.
os.environ.setdefault("HYPOTHESIS_STORAGE_DIRECTORY",
                      os.path.join(tempfile.gettempdir(), "icv-python-hypothesis"))
try:
    from hypothesis import HealthCheck, settings

    settings.register_profile(
        "icv", max_examples=150, deadline=None, database=None,
        suppress_health_check=[HealthCheck.too_slow])
    settings.load_profile("icv")
except ImportError:  # the hypothesis tests skip themselves
    pass

# Each Korean code set's codec and Python's codec for it.
KOREAN = {
    "EUC-KR": "euc_kr",
    "CP949": "cp949",
    "ISO-2022-KR": "iso2022_kr",
    "JOHAB": "johab",
}

DESIGNATION = b"\x1b$)C"

# Text every Korean code set has: ASCII with its controls, syllables,
# Hanja, symbols and compatibility jamo, over several lines (ISO-2022-KR
# shifts end at each line end).
TEXT = ("서울의 날씨는 맑음, 기온 23°C. 學校와 圖書館\n"
        "둘째 줄: ㄱㄴㄷ ① ※ (괄호) 'quote'\r\n"
        "마지막 줄 끝에 한글")

# The 8-byte form of 똠 (HANGUL FILLER, then its three jamo), which the
# modules reading EUC-KR read as the syllable.
TTOM_8 = b"\xa4\xd4\xa4\xa8\xa4\xc7\xa4\xb1"


def codec(name):
    return icv.PREFIX + name.lower()


def sample(name):
    """TEXT in the code set, with what is particular to it: the 8-byte form
    in EUC-KR, syllables beyond KS X 1001 in CP949 and JOHAB."""
    data = TEXT.encode(codec(name))
    if name == "EUC-KR":
        data += b" " + TTOM_8 + b" \xb0\xa1"
    elif name in ("CP949", "JOHAB"):
        data += " 똠햏".encode(codec(name))
    return data


@pytest.fixture(params=sorted(KOREAN))
def korean(request):
    """Each Korean code set's canonical name."""
    return request.param


def translit_present():
    path = os.environ.get("ICV_TEST_TRANSLIT_PATH", "/usr/lib/iconv/64/cjkv_translit.so.1")
    return os.path.exists(path)
