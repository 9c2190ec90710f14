"""icv.convert: bytes to bytes between any two code sets the modules
convert, with the library's behaviours and its count; and the GIL released
on large inputs."""

import threading
import time

import pytest

import icv
from conftest import TEXT, translit_present

TTOM = "똠".encode()     # EUC-KR lacks it
E_ACUTE = "é".encode()


@pytest.mark.parametrize("options, output, kind", [
    ({}, "가?나?".encode("euc_kr"), "non_identical_replaced"),
    ({"non_identical": "discard"}, "가나".encode("euc_kr"), "non_identical_discarded"),
    ({"non_identical": "hex"}, b"\xb0\xa1NI--EBNI--98NI--A0\xb3\xaaNI--C3NI--A9",
     "non_identical_hex"),
    ({"non_identical": "ncr"}, b"\xb0\xa1&#46624;\xb3\xaa&#233;", "non_identical_ncr"),
    ({"non_identical": "escape"}, b"\xb0\xa1\\ub620\xb3\xaa\\xe9", "non_identical_escaped"),
])
def test_non_identical_characters(options, output, kind):
    got = icv.convert("가똠나é".encode(), "UTF-8", "EUC-KR", **options)
    assert (got.output, got.non_identical) == (output, 5)
    # the library's counts: 똠 at byte 3 and é, of 5 bytes; four characters in all
    assert getattr(got.counts, kind) == (2, 5, 3)
    assert got.counts.characters == (4, 11, 0) and got.counts.offset == 11


def test_non_identical_strict_stops_at_the_first_one():
    data = "가나똠é".encode()
    with pytest.raises(icv.ConversionError) as info:
        icv.convert(data, "UTF-8", "EUC-KR", non_identical="strict")
    e = info.value
    assert (e.reason, e.start, e.end) == ("non-identical character", 6, 9)
    assert e.output == "가나".encode("euc_kr")
    # conjoining jamo that spell a syllable EUC-KR lacks are one character
    data = "가".encode() + "\u1104\u1169\u11b7".encode() + "나".encode()
    with pytest.raises(icv.ConversionError) as info:
        icv.convert(data, "UTF-8", "EUC-KR", non_identical="strict")
    assert (info.value.start, info.value.end) == (3, 12)
    # stateful input: the same place, the shifts read as in one call
    data = "가나\n똠".encode("utf-16-le")
    with pytest.raises(icv.ConversionError) as info:
        icv.convert(data, "UTF-16LE", "ISO-2022-KR", non_identical="strict")
    assert (info.value.start, info.value.end) == (6, 8)
    assert icv.convert("가나".encode(), "UTF-8", "EUC-KR", non_identical="strict")[:2] == \
        ("가나".encode("euc_kr"), 0)


def test_translit():
    got = icv.convert(TTOM, "UTF-8", "EUC-KR", non_identical="translit")
    expected = b"\xa4\xd4\xa4\xa8\xa4\xc7\xa4\xb1" if translit_present() else b"?"
    assert got[:2] == (expected, 3)


@pytest.mark.parametrize("illegal, output, kind", [
    ("discard", "AB", "illegal_discarded"), ("replace", "A\ufffdB", "illegal_replaced"),
    ("hex", "AIL--FFB", "illegal_hex"), ("ncr", "A&#65533;B", "illegal_ncr"),
    ("escape", "A\\xffB", "illegal_escaped"),
])
def test_illegal_input(illegal, output, kind):
    got = icv.convert(b"A\xffB\xb0", "CP949", "UTF-8", illegal=illegal)
    # a character cut off by the end of the data is illegal input too
    cut = {"discard": "", "replace": "\ufffd", "hex": "IL--B0", "ncr": "&#65533;",
           "escape": "\\xb0"}[illegal]
    assert (got.output, got.non_identical) == ((output + cut).encode(), 0)
    assert getattr(got.counts, kind) == (2, 2, 1)


@pytest.mark.parametrize("data, reason, start, end", [
    (b"AB\xffC", "illegal input", 2, 3),
    (b"AB\xa1\xa0C", "illegal input", 2, 4),   # the library's sequence
    (b"AB\xb0", "incomplete input", 2, 3),
])
def test_conversion_errors_say_where(data, reason, start, end):
    with pytest.raises(icv.ConversionError) as info:
        icv.convert(data, "EUC-KR", "UTF-8")
    e = info.value
    assert (e.reason, e.start, e.end, e.output) == (reason, start, end, b"AB")
    assert isinstance(e, ValueError)


def test_illegal_input_in_a_shifted_stateful_text():
    data = b"\x1b$)C\x0e\x30\x21\x30\xff\x0fA"
    with pytest.raises(icv.ConversionError) as info:
        icv.convert(data, "ISO-2022-KR", "UTF-16LE")
    assert (info.value.start, info.value.end) == (7, 8)


def test_hex_text_turns_back_into_its_bytes():
    sample = (TEXT + " 똠 é").encode()
    there = icv.convert(sample, "UTF-8", "EUC-KR", non_identical="hex")
    back = icv.convert(there.output, "EUC-KR", "UTF-8", restore_hex="non_identical")
    assert back.output == sample
    damaged = b"\xb0\xa1\xff\xb3\xaa"
    hexed = icv.convert(damaged, "EUC-KR", "UTF-8", illegal="hex").output
    assert hexed == "가".encode() + b"IL--FF" + "나".encode()
    assert icv.convert(hexed, "UTF-8", "EUC-KR", restore_hex="illegal").output == damaged


@pytest.mark.parametrize("call, error", [
    (lambda: icv.convert(b"", "UTF-8", "NO-SUCH-SET"), LookupError),
    (lambda: icv.convert(b"", "UTF-8", "EUC-KR", illegal="loose"), ValueError),
    (lambda: icv.convert(b"", "UTF-8", "EUC-KR", non_identical="?"), ValueError),
    (lambda: icv.convert(b"", "UTF-8", "EUC-KR", restore_hex="all"), ValueError),
    (lambda: icv.convert("text", "UTF-8", "EUC-KR"), TypeError),
])
def test_bad_arguments(call, error):
    with pytest.raises(error):
        call()


def test_aliases_and_any_bytes_like_input():
    data = "한국어".encode("cp949")
    assert icv.convert(bytearray(data), "uhc", "utf8").output == "한국어".encode()
    assert icv.convert(memoryview(data), "KS_C_5601-1987", "UTF-16LE").output == \
        "한국어".encode("utf-16-le")


def _samples_beside(work):
    """How often another thread ran Python code while work() was in one
    call of the extension: a few times at its edges at most, unless the
    call releases the GIL."""
    samples, stop = [], threading.Event()

    def spin():
        while not stop.is_set():
            samples.append(time.perf_counter())

    t = threading.Thread(target=spin)
    t.start()
    time.sleep(0.01)
    start = time.perf_counter()
    work()
    end = time.perf_counter()
    stop.set()
    t.join()
    return sum(start < x < end for x in samples)


def test_large_conversions_release_the_gil():
    big = ("한국어 텍스트 " * 400_000).encode("cp949")    # 8 MB
    text = big.decode("cp949")
    for work in (lambda: icv.convert(big, "CP949", "UTF-8"),
                 lambda: big.decode("icv-cp949"),
                 lambda: text.encode("icv-cp949")):
        assert _samples_beside(work) > 100
