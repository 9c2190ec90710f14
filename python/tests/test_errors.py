"""errors=: exceptions as Python's codecs raise them, Python's handlers and
registered ones called by the protocol, and icv's own icv-hex and
icv-translit."""

import codecs

import pytest

from conftest import DESIGNATION, KOREAN, codec, translit_present

# Damaged input on which icv and Python's codec agree where the illegal
# sequences start and end.
DECODE_CASES = [
    ("EUC-KR", b"A\xb0\x0aB"),          # a lead byte before a line feed
    ("EUC-KR", b"\xc7\xd1\xff\xb1\xb9"),  # a byte that starts nothing
    ("EUC-KR", b"\xa1\x7fAB"),          # a trail byte out of range
    ("CP949", b"\x80\xc7\xd1"),
    ("CP949", b"\xc7\xd1\xc9\x7f!"),
    ("JOHAB", b"A\xff\xd0\x65"),
    ("ISO-2022-KR", DESIGNATION + b"\x0e\x30\x21\x80\x0f"),
]


@pytest.mark.parametrize("name, data", DECODE_CASES)
def test_strict_decoding_raises_as_python_does(name, data):
    with pytest.raises(UnicodeDecodeError) as theirs:
        data.decode(KOREAN[name])
    with pytest.raises(UnicodeDecodeError) as mine:
        data.decode(codec(name))
    e = mine.value
    assert (e.encoding, e.object, e.start, e.end, e.reason) == \
        (codec(name), data, theirs.value.start, theirs.value.end, theirs.value.reason)


@pytest.mark.parametrize("errors", ["replace", "ignore", "backslashreplace", "surrogateescape"])
@pytest.mark.parametrize("name, data", DECODE_CASES)
def test_decoding_handlers_give_what_python_gives(name, data, errors):
    try:
        expected = data.decode(KOREAN[name], errors)
    except UnicodeDecodeError:  # surrogateescape of bytes below 128
        with pytest.raises(UnicodeDecodeError):
            data.decode(codec(name), errors)
        return
    assert data.decode(codec(name), errors) == expected


@pytest.mark.parametrize("errors, text", [
    ("replace", "A\ufffd"), ("ignore", "A"), ("backslashreplace", "A\\xb0"),
    ("icv-hex", "AIL--B0"),
])
def test_a_character_cut_off_by_the_end_of_the_text(errors, text):
    assert b"A\xb0".decode(codec("CP949"), errors) == text
    with pytest.raises(UnicodeDecodeError) as info:
        b"A\xb0".decode(codec("CP949"))
    assert (info.value.start, info.value.end, info.value.reason) == \
        (1, 2, "incomplete multibyte sequence")


@pytest.mark.parametrize("name, data, text", [
    ("EUC-KR", b"\xb0\x0aB\xff", "IL--B0\nBIL--FF"),
    ("ISO-2022-KR", b"ab\x1b\x64ef", "abIL--1BIL--64ef"),   # an unknown escape sequence
    ("JOHAB", b"\xd8\x91\x41", "IL--D8IL--91A"),
])
def test_icv_hex_decoding_writes_every_illegal_byte(name, data, text):
    assert data.decode(codec(name), "icv-hex") == text


@pytest.mark.parametrize("name, data, end, replaced", [
    # JOHAB: a lead byte with an unmapped trail byte in the trail range,
    # where Python reads the trail byte on.
    ("JOHAB", b"\xd8\x91\x41", 2, "\ufffdA"),
    # EUC-KR and CP949: a lead byte and a byte of 80-FF that is no trail
    # byte are one sequence too, where Python has two (the README's
    # Compatibility row "B0 FF in EUC-KR or CP949").
    ("EUC-KR", b"\xa1\xa0AB", 2, "\ufffdAB"),
    ("CP949", b"\xc9\xff!", 2, "\ufffd!"),
])
def test_the_length_of_an_illegal_sequence_is_the_librarys(name, data, end, replaced):
    with pytest.raises(UnicodeDecodeError) as info:
        data.decode(codec(name))
    assert (info.value.start, info.value.end) == (0, end)
    assert data.decode(codec(name), "replace") == replaced
    # as the library's own discarding and hex text read it
    assert data.decode(codec(name), "ignore") == replaced.replace("\ufffd", "")


# Characters without an equivalent, in the middle of the text.
ENCODE_TEXT = "가é나\u3400\U0001F600다"


@pytest.mark.parametrize("name", sorted(KOREAN))
def test_strict_encoding_raises_as_python_does(name):
    text = "가나é다"
    with pytest.raises(UnicodeEncodeError) as theirs:
        text.encode(KOREAN[name])
    with pytest.raises(UnicodeEncodeError) as mine:
        text.encode(codec(name))
    e = mine.value
    assert (e.encoding, e.object, e.start, e.end) == \
        (codec(name), text, theirs.value.start, theirs.value.end)
    assert e.reason == f"character has no equivalent in {name}"


@pytest.mark.parametrize("errors", ["replace", "ignore", "backslashreplace",
                                    "xmlcharrefreplace", "namereplace"])
@pytest.mark.parametrize("name", sorted(KOREAN))
def test_encoding_handlers_give_what_python_gives(name, errors):
    text = "가é나\U0001F600다 \u2603 끝"
    if name == "JOHAB" and "\\" in "é".encode("ascii", errors).decode():
        # JOHAB's 5C is the WON SIGN: it has no backslash to write
        with pytest.raises(UnicodeEncodeError, match="replacement has no equivalent"):
            text.encode(codec(name), errors)
        return
    mine, theirs = text.encode(codec(name), errors), text.encode(KOREAN[name], errors)
    assert mine.replace(DESIGNATION, b"") == theirs.replace(DESIGNATION, b"")


def test_a_registered_handler_is_called_by_the_protocol():
    calls = []

    def handler(exc):
        calls.append((type(exc), exc.start, exc.end, exc.object[exc.start:exc.end]))
        if isinstance(exc, UnicodeDecodeError):
            skip = exc.end + 1 if exc.end < len(exc.object) else exc.end
            return "<%s>" % exc.object[exc.start:exc.end].hex(), skip   # skips a byte
        return "[%04X]" % ord(exc.object[exc.start]), exc.end

    codecs.register_error("test-icv-recording", handler)
    assert b"A\xff\xb0\x0aBC\xb0\x0aD\xc7".decode(codec("CP949"), "test-icv-recording") == \
        "A<ff>\nBC<b0>D<c7>"
    assert calls == [(UnicodeDecodeError, 1, 2, b"\xff"), (UnicodeDecodeError, 6, 7, b"\xb0"),
                     (UnicodeDecodeError, 9, 10, b"\xc7")]
    calls.clear()
    assert "가é나\u00e9".encode(codec("EUC-KR"), "test-icv-recording") == \
        b"\xb0\xa1[00E9]\xb3\xaa[00E9]"
    assert calls == [(UnicodeEncodeError, 1, 2, "é"), (UnicodeEncodeError, 3, 4, "é")]


@pytest.mark.parametrize("result, newtext", [
    (("?", -1), "가나?다"),            # a negative position counts from the end
    ((b"\x01\x02", 4), "가나\x01\x02"),  # bytes are written as they are
    (("", 1), "가나나?다"),            # going back converts again
])
def test_handler_results_are_used_and_resumed_from(result, newtext):
    seen = []

    def handler(exc):
        seen.append(exc.start)
        if len(seen) > 1:
            return "?", exc.end
        return result

    codecs.register_error("test-icv-result", handler)
    data = "가나é다".encode(codec("CP949"), "test-icv-result")
    assert data == newtext.encode("cp949")


@pytest.mark.parametrize("bad, error", [
    (lambda exc: "x", TypeError),
    (lambda exc: ("x", 99), IndexError),
    (lambda exc: (b"x", exc.end), TypeError),   # bytes are no replacement in decoding
])
def test_bad_handler_results_are_refused(bad, error):
    codecs.register_error("test-icv-bad", bad)
    with pytest.raises(error):
        b"A\xff".decode(codec("EUC-KR"), "test-icv-bad")


def test_a_replacement_without_an_equivalent_is_an_error():
    codecs.register_error("test-icv-unencodable", lambda exc: ("é", exc.end))
    with pytest.raises(UnicodeEncodeError):
        "가\u00e9".encode(codec("JOHAB"), "test-icv-unencodable")


def test_unknown_handlers_are_looked_up_at_the_first_error():
    assert "가".encode(codec("CP949"), "no-such-handler") == b"\xb0\xa1"
    with pytest.raises(LookupError):
        "é".encode(codec("CP949"), "no-such-handler")


def test_surrogates_are_not_characters():
    text = "가\udc80나"
    with pytest.raises(UnicodeEncodeError) as info:
        text.encode(codec("CP949"))
    assert (info.value.start, info.value.end, info.value.reason) == \
        (1, 2, "surrogates not allowed")
    assert text.encode(codec("CP949"), "surrogateescape") == b"\xb0\xa1\x80\xb3\xaa"
    assert text.encode(codec("CP949"), "replace") == b"\xb0\xa1?\xb3\xaa"
    assert text.encode(codec("CP949"), "icv-hex") == b"\xb0\xa1IL--EDIL--B2IL--80\xb3\xaa"
    # decoded with surrogateescape and back
    data = b"\xb0\xa1\xff\xb3\xaa"
    assert data.decode(codec("CP949"), "surrogateescape").encode(
        codec("CP949"), "surrogateescape") == data


HAN_JAMO = "\u1112\u1161\u11ab"    # 한 as conjoining jamo
TTOM_JAMO = "\u1104\u1169\u11b7"   # 똠, which KS X 1001 lacks


def test_conjoining_jamo_are_written_as_their_syllable(korean):
    assert ("가" + HAN_JAMO + "A\u1112\u1161").encode(codec(korean)) == \
        "가한A하".encode(codec(korean))


@pytest.mark.parametrize("errors, expected", [
    ("replace", "가?나".encode("euc_kr")),
    ("xmlcharrefreplace", b"\xb0\xa1&#46624;\xb3\xaa"),
    ("backslashreplace", b"\xb0\xa1\\ub620\xb3\xaa"),
    ("ignore", "가나".encode("euc_kr")),
    ("test-icv-span", b"\xb0\xa1[1:4]\xb3\xaa"),
])
def test_a_syllable_of_jamo_without_an_equivalent_is_one_character(errors, expected):
    codecs.register_error("test-icv-span", lambda e: (f"[{e.start}:{e.end}]", e.end))
    text = "가" + TTOM_JAMO + "나"
    assert text.encode(codec("EUC-KR"), errors) == expected
    with pytest.raises(UnicodeEncodeError) as info:
        text.encode(codec("EUC-KR"))
    assert (info.value.start, info.value.end) == (1, 4)


@pytest.mark.parametrize("name", ["EUC-KR", "CP949"])
def test_icv_hex_encoding_shows_the_utf8_bytes(name):
    expected = "가똠".encode(codec(name)) if name == "CP949" else \
        "가".encode(codec(name)) + b"NI--EBNI--98NI--A0"
    assert "가똠é".encode(codec(name), "icv-hex") == expected + b"NI--C3NI--A9"


def test_icv_hex_with_other_codecs():
    assert "aé".encode("ascii", "icv-hex") == b"aNI--C3NI--A9"
    assert b"a\xff".decode("utf-8", "icv-hex") == "aIL--FF"


def test_icv_translit():
    text = "가똠é"
    got = text.encode(codec("EUC-KR"), "icv-translit")
    if translit_present():
        # the 8-byte form KS X 1001 defines, and the base letter
        assert got == b"\xb0\xa1\xa4\xd4\xa4\xa8\xa4\xc7\xa4\xb1e"
        assert got.decode(codec("EUC-KR")) == "가똠e"
    else:
        assert got == b"\xb0\xa1??"
    # Illegal input is no character to transliterate: strict.
    with pytest.raises(UnicodeDecodeError):
        b"\xff".decode(codec("EUC-KR"), "icv-translit")
    with pytest.raises(UnicodeEncodeError):
        "é".encode("ascii", "icv-translit")


def test_the_very_start_of_a_text_is_not_text_to_a_byte_order_mark():
    """The library reads U+FEFF at the very start of Unicode input as a
    byte-order mark and drops it; elsewhere it is a character that the
    Korean code sets lack (the README's Compatibility row "U+FEFF to
    EUC-KR"), also after a handler was called."""
    assert "\ufeff가".encode(codec("CP949")) == b"\xb0\xa1"
    with pytest.raises(UnicodeEncodeError) as info:
        "가\ufeff".encode(codec("CP949"))
    assert info.value.start == 1
    assert "é\ufeff".encode(codec("CP949"), "replace") == b"??"
    # a 2-byte str and a 4-byte one, each handed over in its own layout
    for text in ("\ufeffA", "\ufeff가", "\ufeff\U0001F600"):
        assert text.encode(codec("CP949"), "replace") == text[1:].encode("cp949", "replace")
    encoder = codecs.getincrementalencoder(codec("CP949"))()
    assert encoder.encode("\ufeff") == b""
    with pytest.raises(UnicodeEncodeError):
        encoder.encode("\ufeff")
