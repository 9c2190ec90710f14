"""icv's conversions for Python: codecs named ``icv-<code set>`` for every
code set that the installed modules convert to and from Unicode, the error
handlers ``icv-hex`` and ``icv-translit``, and functions beside them.

    >>> import icv
    >>> '한국어'.encode('icv-cp949')
    b'\\xc7\\xd1\\xb1\\xb9\\xbe\\xee'
    >>> icv.convert('똠'.encode(), 'UTF-8', 'EUC-KR', non_identical='hex')
    Converted(output=b'NI--EBNI--98NI--A0', non_identical=3)

Importing the package registers the codec search function; the names
compare as Python compares codec names (case, ``-`` and ``_`` alike), and
every alias the library knows works: ``icv-euc-kr``, ``icv_euckr``,
``icv-ks_c_5601-1987``.
"""

import codecs
import threading
from typing import NamedTuple, Optional

from . import _icv

__all__ = ["ConversionError", "Converted", "codesets", "convert"]

PREFIX = "icv-"


class ConversionError(ValueError):
    """icv.convert stopped: illegal input, or a character cut off by the
    end of the input.

    ``reason`` is ``"illegal input"``, ``"incomplete input"`` or
    ``"non-identical character"`` (with non_identical="strict"); ``start``
    is the offset in the input of the bytes that could not be converted
    and ``end`` the offset past them (None where the library's reading of
    the input could not be measured); ``output`` holds what was converted
    before them."""

    def __init__(self, reason, start, end, output, from_):
        super().__init__(f"{reason} in {from_} at byte {start}")
        self.reason = reason
        self.start = start
        self.end = end
        self.output = output


class Converted(NamedTuple):
    """What icv.convert gives: the converted bytes, and the number of
    input bytes that were converted non-identically (replaced, discarded,
    written as hex text or transliterated), as the library counts them."""
    output: bytes
    non_identical: int


_ILLEGAL = {
    "strict": 0,
    "discard": _icv.ILLEGAL_DISCARD,
    "replace": _icv.REPLACE_INVALID,
    "hex": _icv.ILLEGAL_REPLACE_HEX,
}
_NON_IDENTICAL = {
    "strict": 0,
    "replace": 0,
    "discard": _icv.NON_ID_DISCARD,
    "hex": _icv.NON_ID_REPLACE_HEX,
    "translit": _icv.TRANSLITERATE,
}
_RESTORE = {
    None: 0,
    "illegal": _icv.ILLEGAL_RESTORE_HEX,
    "non_identical": _icv.NON_ID_RESTORE_HEX,
    "both": _icv.ILLEGAL_RESTORE_HEX | _icv.NON_ID_RESTORE_HEX,
}


def _choice(table, name, value):
    try:
        return table[value]
    except (KeyError, TypeError):
        choices = ", ".join(repr(k) for k in table)
        raise ValueError(f"{name} must be one of {choices}, not {value!r}") from None


def convert(data, from_, to, *, illegal="strict", non_identical="replace",
            restore_hex=None):
    """Converts the bytes-like data from the code set from_ to the code set
    to, as one whole text, and returns Converted(output, non_identical).

    illegal: what happens to input that is not a character of from_:
        "strict" (ConversionError), "discard", "replace" (the target's "?")
        or "hex" ("IL--" and two hex digits per byte).
    non_identical: what happens to a character that to lacks: "replace"
        ("?", the library's default), "discard", "hex" ("NI--" per byte),
        "translit" (the transliteration library, else "?") or "strict"
        (ConversionError at the first such character).
    restore_hex: None, "illegal", "non_identical" or "both": hex text of
        that kind in the input is turned back into the bytes it stands for.

    Large inputs are converted without holding the GIL."""
    strict = non_identical == "strict"
    flags = (_choice(_ILLEGAL, "illegal", illegal)
             | (0 if strict else _choice(_NON_IDENTICAL, "non_identical", non_identical))
             | _choice(_RESTORE, "restore_hex", restore_hex))
    output, count, stop = _icv.convert(data, from_, to, flags)
    if stop is not None:
        reason, start, end = stop
        raise ConversionError(reason, start, None if end < 0 else end, output, from_)
    if strict and count:
        start, end = _first_non_identical(memoryview(data).cast("B"), from_, to, flags)
        before = _icv.convert(data[:start], from_, to, flags)[0]
        raise ConversionError("non-identical character", start, end, before, from_)
    return Converted(output, count)


def _first_non_identical(data, from_, to, flags):
    """Where the first character that converts non-identically lies. The
    library counts such characters but does not stop at them yet; its count
    for the text cut at m only grows with m (a cut character is left out),
    so the smallest cut with a count ends that character, and the count is
    its length in bytes."""
    lo, hi = 0, len(data)
    while lo < hi:
        mid = (lo + hi) // 2
        if _icv.convert(data[:mid], from_, to, flags)[1]:
            hi = mid
        else:
            lo = mid + 1
    count = _icv.convert(data[:lo], from_, to, flags)[1]
    return lo - count, lo


def codesets():
    """The code sets that the installed modules convert, each with the
    aliases the library knows for it: {canonical name: (alias, ...)}."""
    names = {}
    for pair in _icv.pairs():
        for name in pair:
            if name not in names:
                known = _icv.names(name)
                names[name] = tuple(known[1]) if known else ()
    return dict(sorted(names.items()))


def _normal(name):
    return name.lower().replace("-", "_").replace(" ", "_")


_lock = threading.Lock()
_names = None   # normalised name or alias -> canonical name
_forms = None   # canonical name -> (decoding form, encoding forms)
_codecs = {}    # canonical name -> CodecInfo


def _load():
    """What the modules offer: for each code set, the form it decodes into
    and the forms it encodes from (UTF-16 in machine order, UTF-8)."""
    global _names, _forms
    pairs = set(_icv.pairs())
    forms = {}
    for name, aliases in codesets().items():
        dec = [f for f, form in ((_icv.FORM_UTF16, _icv.UTF16_NATIVE),
                                 (_icv.FORM_UTF8, "UTF-8"))
               if (name, form) in pairs]
        enc = 0
        if (_icv.UTF16_NATIVE, name) in pairs:
            enc |= 1 << _icv.FORM_UTF16
        if ("UTF-8", name) in pairs:
            enc |= 1 << _icv.FORM_UTF8
        if dec and enc:
            forms[name] = (dec[0], enc)
    names = {}
    for name in forms:
        known = _icv.names(name)
        for n in [name] + (known[1] if known else []):
            names.setdefault(_normal(n), name)
    _names, _forms = names, forms


def _codec_info(canonical):
    dec_form, enc_forms = _forms[canonical]
    codec_name = PREFIX + canonical.lower()
    core = _icv.Codec(canonical, codec_name, dec_form, enc_forms)

    class IncrementalEncoder(_icv.Encoder, codecs.IncrementalEncoder):
        def __init__(self, errors="strict"):
            _icv.Encoder.__init__(self, core, errors)

    class IncrementalDecoder(_icv.Decoder, codecs.IncrementalDecoder):
        def __init__(self, errors="strict"):
            _icv.Decoder.__init__(self, core, errors)

    class StreamWriter(codecs.StreamWriter):
        """Writes through one incremental encoder, so that the state of a
        stateful code set carries from one write to the next; reset()
        writes what the end of the text needs (ISO-2022-KR's SI)."""

        def __init__(self, stream, errors="strict"):
            super().__init__(stream, errors)
            self._encoder = IncrementalEncoder(errors)

        def encode(self, input, errors="strict"):
            self._encoder.errors = errors
            return self._encoder.encode(input), len(input)

        def reset(self):
            tail = self._encoder.encode("", final=True)
            if tail:
                self.stream.write(tail)
            self._encoder.reset()

    class StreamReader(codecs.StreamReader):
        """Reads through one incremental decoder (bytes of a character cut
        off by a read wait in it for the next)."""

        def __init__(self, stream, errors="strict"):
            super().__init__(stream, errors)
            self._decoder = IncrementalDecoder(errors)

        def decode(self, input, errors="strict"):
            self._decoder.errors = errors
            return self._decoder.decode(input), len(input)

        def reset(self):
            super().reset()
            self._decoder.reset()

    for cls in (IncrementalEncoder, IncrementalDecoder, StreamWriter, StreamReader):
        cls.__qualname__ = f"{codec_name}.{cls.__name__}"
        cls.__module__ = __name__
    return codecs.CodecInfo(
        name=codec_name, encode=core.encode, decode=core.decode,
        incrementalencoder=IncrementalEncoder,
        incrementaldecoder=IncrementalDecoder,
        streamreader=StreamReader, streamwriter=StreamWriter)


def _search(name):
    normal = _normal(name)
    if not normal.startswith("icv_"):
        return None
    with _lock:
        if _names is None:
            _load()
        canonical = _names.get(normal[4:])
        if canonical is None:
            return None
        info = _codecs.get(canonical)
        if info is None:
            info = _codecs[canonical] = _codec_info(canonical)
        return info


def _hex(prefix, data):
    return "".join(f"{prefix}{b:02X}" for b in data)


def _hex_errors(exc):
    """icv-hex: the library's hex text, "IL--" and two hex digits for each
    byte of illegal input, "NI--" for each byte of the UTF-8 form of a
    character without an equivalent (surrogates, which have none, as
    illegal input). The icv codecs have the library write it; this is the
    handler for what the library cannot see and for other codecs."""
    if isinstance(exc, UnicodeDecodeError):
        return _hex("IL--", exc.object[exc.start:exc.end]), exc.end
    if isinstance(exc, UnicodeEncodeError):
        parts = []
        for ch in exc.object[exc.start:exc.end]:
            if "\ud800" <= ch <= "\udfff":
                parts.append(_hex("IL--", ch.encode("utf-8", "surrogatepass")))
            else:
                parts.append(_hex("NI--", ch.encode("utf-8")))
        return "".join(parts), exc.end
    raise TypeError(f"don't know how to handle {type(exc).__name__} in error callback")


def _translit_errors(exc):
    """icv-translit: the icv codecs hand characters without an equivalent
    to the transliteration library (and write "?" where it has nothing).
    Other codecs have no such library, and illegal input is not a
    character to transliterate: the error stands."""
    raise exc


codecs.register_error("icv-hex", _hex_errors)
codecs.register_error("icv-translit", _translit_errors)
codecs.register(_search)
