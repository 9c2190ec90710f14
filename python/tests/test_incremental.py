"""Incremental codecs, stream readers and writers and io.TextIOWrapper:
state kept across pieces, the end of a text flushed, and the result the
same wherever the text is cut."""

import codecs
import gc
import io

import pytest

from conftest import DESIGNATION, KOREAN, TEXT, TTOM_8, codec, sample

try:
    from hypothesis import given, strategies as st
except ImportError:
    given = None


def in_pieces(convert, data, cuts):
    """data through the incremental convert, cut before each of cuts."""
    out, start = [], 0
    for cut in sorted(cuts):
        out.append(convert(data[start:cut]))
        start = cut
    out.append(convert(data[start:], final=True))
    return out


def decode_in_pieces(name, data, cuts, errors="strict"):
    decoder = codecs.getincrementaldecoder(codec(name))(errors)
    return "".join(in_pieces(decoder.decode, data, cuts))


def encode_in_pieces(name, text, cuts, errors="strict"):
    encoder = codecs.getincrementalencoder(codec(name))(errors)
    return b"".join(in_pieces(encoder.encode, text, cuts))


# Damage in every kind of place: a lead byte before a line feed, a byte
# that starts nothing, a cut character at the very end.
DAMAGED = {
    "EUC-KR": b"\xb0\x0a" + sample("EUC-KR") + b"\xff" + TTOM_8[:5] + b"\xb0",
    "CP949": sample("CP949") + b"\xb0\x0a\x80A\xc8",
    "ISO-2022-KR": sample("ISO-2022-KR")[:-1] + b"\x0e\x30\xff\x1b\x64\x0fA\x0e\x30",
    "JOHAB": sample("JOHAB") + b"\xd8\x91\x41\xff\x88",
}


def test_decoding_cut_at_every_position_is_one_call(korean):
    data = sample(korean)
    whole = data.decode(codec(korean))
    for cut in range(len(data) + 1):
        assert decode_in_pieces(korean, data, [cut]) == whole, f"cut at {cut}"


@pytest.mark.parametrize("errors", ["replace", "ignore", "backslashreplace", "icv-hex"])
def test_damaged_text_cut_at_every_position_is_one_call(korean, errors):
    data = DAMAGED[korean]
    whole = data.decode(codec(korean), errors)
    for cut in range(len(data) + 1):
        assert decode_in_pieces(korean, data, [cut], errors) == whole, f"cut at {cut}"


def test_byte_by_byte(korean):
    data = DAMAGED[korean]
    assert decode_in_pieces(korean, data, range(len(data)), "replace") == \
        data.decode(codec(korean), "replace")


def test_encoding_cut_at_every_position_is_one_call(korean):
    # with 한 and 똠 as conjoining jamo, composed across every cut
    text = TEXT + " é 똠 \U0001F600 \ud800 \u1112\u1161\u11ab\u1104\u1169\u11b7 끝"
    for errors in ("replace", "xmlcharrefreplace", "icv-hex", "ignore"):
        whole = text.encode(codec(korean), errors)
        for cut in range(len(text) + 1):
            assert encode_in_pieces(korean, text, [cut], errors) == whole, \
                f"{errors}, cut at {cut}"


if given is not None:
    @given(st.sampled_from(sorted(DAMAGED)), st.data())
    def test_decoding_in_any_pieces_is_one_call(name, data):
        raw = DAMAGED[name]
        cuts = data.draw(st.lists(st.integers(0, len(raw)), max_size=12))
        errors = data.draw(st.sampled_from(["replace", "ignore", "backslashreplace",
                                            "surrogateescape", "icv-hex"]))
        try:
            whole = raw.decode(codec(name), errors)
        except UnicodeDecodeError as e:
            # surrogateescape does not take bytes below 128
            with pytest.raises(UnicodeDecodeError) as info:
                decode_in_pieces(name, raw, cuts, errors)
            assert info.value.reason == e.reason
            return
        assert decode_in_pieces(name, raw, cuts, errors) == whole

    @given(st.sampled_from(sorted(DAMAGED)),
           st.text(alphabet=st.sampled_from(list("가나다한글學校 Aa\n\r①é똠")), max_size=40),
           st.data())
    def test_encoding_in_any_pieces_is_one_call(name, text, data):
        cuts = data.draw(st.lists(st.integers(0, len(text)), max_size=8))
        for errors in ("strict", "backslashreplace") if "é" not in text and "똠" not in text \
                else ("replace", "backslashreplace"):
            try:
                whole = text.encode(codec(name), errors)
            except UnicodeEncodeError:
                continue
            assert encode_in_pieces(name, text, cuts, errors) == whole
else:
    def test_hypothesis_is_missing():
        pytest.skip("hypothesis is not installed (Debian: python3-hypothesis)")


def test_iso2022kr_state_across_pieces_and_the_flush():
    encoder = codecs.getincrementalencoder(codec("ISO-2022-KR"))()
    first = encoder.encode("가")
    assert first == DESIGNATION + b"\x0e\x30\x21"      # shifted, held so
    assert encoder.encode("나") == b"\x33\x2a"         # no second designation or SO
    assert encoder.encode("", final=True) == b"\x0f"   # the flush shifts back
    assert encoder.encode("가", final=True) == DESIGNATION + b"\x0e\x30\x21\x0f"
    decoder = codecs.getincrementaldecoder(codec("ISO-2022-KR"))()
    assert decoder.decode(DESIGNATION + b"\x0e") == ""
    assert decoder.decode(b"\x30") == ""               # half a character waits
    assert decoder.decode(b"\x21\x33\x2a") == "가나"   # still shifted
    assert decoder.decode(b"\x0fA") == "A"


def test_the_8_byte_form_is_held_across_pieces_and_settled_by_the_end():
    decoder = codecs.getincrementaldecoder(codec("EUC-KR"))()
    assert decoder.decode(TTOM_8[:2]) == ""
    assert decoder.decode(TTOM_8[2:6]) == ""
    assert decoder.decode(TTOM_8[6:]) + decoder.decode(b"", final=True) == "똠"
    # A text that ends inside it is what it spells so far.
    assert decoder.decode(TTOM_8[:4]) == ""
    assert decoder.decode(b"", final=True) == "\u3164\u3138"


def test_a_cut_character_at_the_end_is_an_error_only_when_the_text_ends(korean):
    data = "한".encode(codec(korean))
    data = data[:-1] if korean != "ISO-2022-KR" else data[:-2]
    decoder = codecs.getincrementaldecoder(codec(korean))()
    decoder.decode(data)
    with pytest.raises(UnicodeDecodeError) as info:
        decoder.decode(b"", final=True)
    assert info.value.reason == "incomplete multibyte sequence"
    assert info.value.end == len(info.value.object)


# A text cut off in its last character: an error or replaced at the final
# call as Python's own incremental decoder does it, wherever the text was
# cut before.
CUT_OFF = [
    ("EUC-KR", b"AB\xb0"),
    ("CP949", b"A\xc7"),
    ("JOHAB", b"A\x88"),
    ("ISO-2022-KR", DESIGNATION + b"AB\x1b$"),      # in an escape sequence
    ("ISO-2022-KR", DESIGNATION + b"A\x0e\x30"),    # shifted, half a character
]


@pytest.mark.parametrize("errors", ["strict", "replace", "ignore", "backslashreplace"])
@pytest.mark.parametrize("name, data", CUT_OFF)
def test_a_text_cut_off_at_its_end_ends_as_in_python(name, data, errors):
    def outcome(codec_name, cut):
        decoder = codecs.getincrementaldecoder(codec_name)(errors)
        try:
            return "".join(in_pieces(decoder.decode, data, [cut]))
        except UnicodeDecodeError as e:
            return e.start, e.end, e.reason, e.object
    for cut in range(len(data) + 1):
        assert outcome(codec(name), cut) == outcome(KOREAN[name], cut), f"cut at {cut}"


def test_jamo_held_back_carry_in_the_state_and_are_not_lost_silently():
    encoder = codecs.getincrementalencoder(codec("CP949"))()
    # a leading consonant waits for its vowel, and the two for a final
    assert encoder.encode("가\u1112") == "가".encode("cp949")
    assert encoder.encode("\u1161") == b""
    state = encoder.getstate()
    other = codecs.getincrementalencoder(codec("CP949"))()
    other.setstate(state)
    assert other.encode("\u11ab", final=True) == "한".encode("cp949")
    assert encoder.encode("", final=True) == "하".encode("cp949")
    assert encoder.getstate() == 0
    with pytest.raises(ValueError):
        other.setstate(7)
    # io.TextIOWrapper never makes the final call: an encoder dropped while
    # it holds jamo says so
    encoder.encode("\u1112")
    with pytest.warns(RuntimeWarning, match="final call"):
        del encoder
        gc.collect()


def test_getstate_and_setstate_carry_the_bytes_held_back():
    decoder = codecs.getincrementaldecoder(codec("CP949"))()
    assert decoder.decode(b"A\xc7") == "A"
    state = decoder.getstate()
    assert state == (b"\xc7", 0)
    other = codecs.getincrementaldecoder(codec("CP949"))()
    other.setstate(state)
    assert other.decode(b"\xd1", final=True) == "한"
    decoder.reset()
    assert decoder.getstate() == (b"", 0)
    assert decoder.decode(b"B", final=True) == "B"   # the held byte is gone


def test_textiowrapper_reads_and_writes(korean, tmp_path):
    path = tmp_path / "text"
    lines = TEXT.replace("\r\n", "\n") + "\n"
    with open(path, "w", encoding=codec(korean), newline="") as f:
        for line in lines.splitlines(keepends=True):
            f.write(line)
    assert path.read_bytes().replace(DESIGNATION, b"") == \
        lines.encode(codec(korean)).replace(DESIGNATION, b"")
    with open(path, encoding=codec(korean), newline="") as f:
        assert f.read() == lines
    with open(path, encoding=codec(korean), newline="") as f:
        assert list(f) == lines.splitlines(keepends=True)
    raw = io.BytesIO(sample(korean))
    wrapper = io.TextIOWrapper(raw, encoding=codec(korean), newline="")
    assert wrapper.read(7) + wrapper.read() == sample(korean).decode(codec(korean))


def test_codecs_open_and_the_stream_classes(korean, tmp_path):
    path = tmp_path / "text"
    with codecs.open(path, "w", encoding=codec(korean)) as f:
        f.write(TEXT[:10])
        f.write(TEXT[10:])
        f.reset()
    assert path.read_bytes() == TEXT.encode(codec(korean))
    with codecs.open(path, "r", encoding=codec(korean)) as f:
        assert f.read() == TEXT
    # A reader fed a few bytes at a time.
    reader = codecs.getreader(codec(korean))(io.BytesIO(sample(korean)))
    got = []
    while True:
        piece = reader.read(3)
        if not piece:
            break
        got.append(piece)
    assert "".join(got) == sample(korean).decode(codec(korean))


def test_an_encoder_does_not_switch_its_hex_form_in_the_middle():
    encoder = codecs.getincrementalencoder(codec("EUC-KR"))("replace")
    encoder.encode("가")
    encoder.errors = "icv-hex"
    with pytest.raises(ValueError, match="in the middle of a text"):
        encoder.encode("é")
    encoder.reset()
    assert encoder.encode("é", final=True) == b"NI--C3NI--A9"


def test_tell_and_seek_at_line_ends_of_iso2022kr():
    data = ("가나다라 아자차카\n" * 3).encode(codec("ISO-2022-KR"))
    f = io.TextIOWrapper(io.BytesIO(data), encoding=codec("ISO-2022-KR"))
    f.readline()
    pos = f.tell()
    rest = f.read()
    f.seek(pos)
    assert f.read() == rest


@pytest.mark.xfail(strict=True, reason="the library's state (here ISO-2022-KR's shift) is "
                   "not visible to the binding, so getstate() cannot carry it: it needs a "
                   "way to read and restore a conversion's state")
def test_tell_and_seek_inside_a_shifted_line():
    data = ("가나다라 아자차카\n" * 3).encode(codec("ISO-2022-KR"))
    f = io.TextIOWrapper(io.BytesIO(data), encoding=codec("ISO-2022-KR"))
    f.read(3)
    pos = f.tell()
    rest = f.read()
    f.seek(pos)
    assert f.read() == rest
