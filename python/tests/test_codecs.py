"""The codecs: their names, and what they write and read against Python's
own codec for the same code set, character by character."""

import codecs
import threading

import pytest

import icv
from conftest import DESIGNATION, KOREAN, TEXT, codec


def test_codesets_lists_every_code_set_with_its_aliases():
    sets = icv.codesets()
    assert sets["EUC-KR"] == ("EUCKR", "EUC_KR", "CSEUCKR", "KOREAN", "KSC5601")
    assert sets["CP949"] == ("UHC", "MSCP949", "WINDOWS-949", "KS_C_5601-1987", "MS949",
                             "CP-949")
    assert sets["JOHAB"] == ("CP1361",)
    assert {"UTF-8", "UTF-16", "UTF-16LE", "UTF-16BE", "UCS-2LE", "UCS-2BE",
            "ISO-2022-KR"} <= set(sets)


@pytest.mark.parametrize("name, canonical", [
    ("icv-cp949", "CP949"), ("icv_cp949", "CP949"), ("ICV-CP949", "CP949"),
    ("icv-uhc", "CP949"), ("icv-windows-949", "CP949"), ("icv_ks_c_5601_1987", "CP949"),
    ("icv-euc-kr", "EUC-KR"), ("icv_euc_kr", "EUC-KR"), ("icv-euckr", "EUC-KR"),
    ("icv-cseuckr", "EUC-KR"), ("icv-iso-2022-kr", "ISO-2022-KR"),
    ("icv_iso2022kr", "ISO-2022-KR"), ("icv-csiso2022kr", "ISO-2022-KR"),
    ("icv-johab", "JOHAB"), ("Icv JOHAB", "JOHAB"),
])
def test_names_and_aliases_find_the_code_set(name, canonical):
    info = codecs.lookup(name)
    assert info.name == codec(canonical)
    assert "한".encode(name) == "한".encode(codec(canonical))


@pytest.mark.parametrize("name", ["icv-", "icv-nonesuch", "icv-utf-7", "cp949x", "icvcp949"])
def test_unknown_names_are_not_found(name):
    with pytest.raises(LookupError):
        codecs.lookup(name)


def test_every_code_set_with_modules_both_ways_has_a_codec():
    pairs = set(icv._icv.pairs())
    for name in icv.codesets():
        both = ((name, icv._icv.UTF16_NATIVE) in pairs or (name, "UTF-8") in pairs) and \
               ((icv._icv.UTF16_NATIVE, name) in pairs or ("UTF-8", name) in pairs)
        if both:
            assert codecs.lookup(codec(name)).name == codec(name)
        else:
            with pytest.raises(LookupError):
                codecs.lookup(codec(name))


def test_round_trip_and_the_codec_functions(korean):
    data = TEXT.encode(codec(korean))
    assert data.decode(codec(korean)) == TEXT
    assert codecs.encode(TEXT, codec(korean)) == data
    assert codecs.decode(data, codec(korean)) == TEXT
    info = codecs.lookup(codec(korean))
    assert info.encode(TEXT) == (data, len(TEXT))
    # Any bytes-like object decodes.
    for buf in (bytearray(data), memoryview(data)):
        assert info.decode(buf) == (TEXT, len(data))


@pytest.mark.parametrize("text", ["", "A", "ASCII only, one line\n", "é", "\U0001F600"])
def test_edges_of_text_kinds(korean, text):
    """Empty text, ASCII strs (given to the library as they are), Latin-1
    and astral strs (widened)."""
    info = codecs.lookup(codec(korean))
    try:
        expected = text.encode(KOREAN[korean])
    except UnicodeEncodeError:
        with pytest.raises(UnicodeEncodeError):
            info.encode(text)
        replaced = info.encode(text, "replace")[0].replace(DESIGNATION, b"")
        assert replaced == b"?" * len(text)
        return
    got = info.encode(text)[0]
    if korean == "ISO-2022-KR":
        expected, got = expected.replace(DESIGNATION, b""), got.replace(DESIGNATION, b"")
    assert got == expected
    assert info.decode(info.encode(text)[0])[0] == text


# Where icv and Python's codecs differ on a single character, by the rows of
# the README's Compatibility table: code points Python encodes and icv does
# not (or the reverse), or both do, to other bytes.
def _ranges(*spans):
    out = set()
    for span in spans:
        lo, hi = span if isinstance(span, tuple) else (span, span)
        out.update(range(lo, hi + 1))
    return out


KS_X_1001_SYLLABLES = {ord(ch) for ch in
                       (bytes([a, b]).decode("euc_kr") for a in range(0xB0, 0xC9)
                        for b in range(0xA1, 0xFF))}
# Five syllables KS X 1001 lacks, kept in the last cells of row C9.
ROW_C9_SYLLABLES = {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C}

ENCODE_DIFFERENCES = {
    # U+3400 block as the syllables, the user-defined rows on U+F700, and
    # U+FEFF, a byte-order mark at the start of a text, dropped.
    "EUC-KR": {"icv": _ranges((0x3400, 0x3D2D), (0xF700, 0xF7BB), 0xFEFF),
               # Python writes the syllables KS X 1001 lacks as the 8-byte form
               "python": set(range(0xAC00, 0xD7A4)) - KS_X_1001_SYLLABLES - ROW_C9_SYLLABLES,
               "differ": ROW_C9_SYLLABLES},
    "CP949": {"icv": {0xFEFF}, "python": set(), "differ": set()},
    # SO, SI and ESC would change the meaning of what follows.
    "ISO-2022-KR": {"icv": {0xFEFF}, "python": {0x0E, 0x0F, 0x1B}, "differ": set()},
    # Debian's JOHAB: 5C is the WON SIGN, and U+327E is in that charmap
    # (the README's Compatibility rows "5C in JOHAB" and "D9 E8 in JOHAB").
    "JOHAB": {"icv": {0x20A9, 0x327E, 0xFEFF}, "python": {0x5C}, "differ": set()},
}


def _encode_one(ch, name):
    try:
        data = ch.encode(name)
    except UnicodeEncodeError:
        return None
    return data.replace(DESIGNATION, b"")


def _differences(items, mine, theirs):
    """Which items only icv converts, only Python, or both to other results."""
    found = {"icv": set(), "python": set(), "differ": set()}
    for item in items:
        a, b = mine(item), theirs(item)
        if a != b:
            found["icv" if b is None else "python" if a is None else "differ"].add(item)
    return found


def test_encoding_every_bmp_character_agrees_with_python_but_where_documented(korean):
    found = _differences(
        [cp for cp in range(0x10000) if not 0xD800 <= cp <= 0xDFFF],
        lambda cp: _encode_one(chr(cp), codec(korean)),
        lambda cp: _encode_one(chr(cp), KOREAN[korean]))
    assert found == ENCODE_DIFFERENCES[korean]


def _decode_one(data, name):
    try:
        return data.decode(name)
    except UnicodeDecodeError:
        return None


DECODE_DIFFERENCES = {
    # The user-defined rows C9 and FE onto U+F700; a lone HANGUL FILLER.
    "EUC-KR": {"icv": {bytes([r, c]) for r in (0xC9, 0xFE) for c in range(0xA1, 0xFF)}
               | {b"\xa4\xd4"}, "python": set(), "differ": set()},
    "CP949": {"icv": set(), "python": set(), "differ": set()},
    # 5C is the WON SIGN; D9E8 is U+327E in Debian's charmap. Python reads
    # 8441 (U+3000) and the consonants with fillers 8442-845D as compatibility
    # jamo, which Debian's charmap and so icv do not have (the README's
    # Compatibility rows "84 41 to 84 5D" and "D9 E8" in JOHAB).
    "JOHAB": {"icv": {b"\xd9\xe8"},
              "python": {bytes.fromhex(h) for h in (
                  "8441 8442 8443 8445 8448 8449 8451 8453 8455 8456 8457 "
                  "8458 8459 845a 845b 845c 845d").split()},
              "differ": {b"\x5c"}},
}


@pytest.mark.parametrize("name", sorted(DECODE_DIFFERENCES))
def test_decoding_every_code_agrees_with_python_but_where_documented(name):
    found = _differences(
        [bytes([b]) for b in range(256)] +
        [bytes([a, b]) for a in range(0x80, 0x100) for b in range(0x21, 0x100)],
        lambda data: _decode_one(data, codec(name)),
        lambda data: _decode_one(data, KOREAN[name]))
    assert found == DECODE_DIFFERENCES[name]


def test_iso2022kr_reads_what_python_writes_and_the_reverse():
    """Python writes the designation before the first shifted character,
    icv once before the first character; both read either."""
    python = TEXT.encode("iso2022_kr")
    mine = TEXT.encode(codec("ISO-2022-KR"))
    assert mine.startswith(DESIGNATION)
    assert mine.replace(DESIGNATION, b"") == python.replace(DESIGNATION, b"")
    assert python.decode(codec("ISO-2022-KR")) == TEXT
    assert mine.decode("iso2022_kr") == TEXT


@pytest.mark.parametrize("data, text", [
    (b"\xa4\xd4\xa4\xa8\xa4\xc7\xa4\xb1", "똠"),       # the 8-byte form, read as its syllable
    (b"\xa4\xd4\xa4\xa1", "\u3164\u3131"),              # spelling no syllable: what it is
    (b"\xc9\xfa", "\ub894"),                            # the row C9 syllables
])
def test_euckr_reading_documented_forms(data, text):
    assert data.decode(codec("EUC-KR")) == text



def test_threads_converting_at_once_each_have_a_conversion_of_their_own():
    """Large calls release the GIL, so calls of one codec overlap; a
    conversion shared between them would mix ISO-2022-KR's shifts."""
    text = TEXT * 3000                      # about 200 KB
    data = text.encode(codec("ISO-2022-KR"))
    failures = []

    def work():
        for _ in range(4):
            if data.decode(codec("ISO-2022-KR")) != text or \
                    text.encode(codec("ISO-2022-KR")) != data:
                failures.append(threading.get_ident())

    threads = [threading.Thread(target=work) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
