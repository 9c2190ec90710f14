"""icv's conversions for Python: codecs named ``icv-<code set>`` for every
code set that the installed modules convert to and from Unicode, the error
handlers ``icv-hex`` and ``icv-translit``, and functions beside them.

    >>> import icv
    >>> '한국어'.encode('icv-cp949')
    b'\\xc7\\xd1\\xb1\\xb9\\xbe\\xee'
    >>> icv.convert('똠'.encode(), 'UTF-8', 'EUC-KR', non_identical='hex').output
    b'NI--EBNI--98NI--A0'

Importing the package registers the codec search function; the names
compare as Python compares codec names (case, ``-`` and ``_`` alike), and
every alias the library knows works: ``icv-euc-kr``, ``icv_euckr``,
``icv-ks_c_5601-1987``.
"""

import codecs
import threading
from typing import NamedTuple, Optional

from . import _icv

__all__ = ["ConversionError", "Converted", "Count", "Counts", "Detection", "codesets",
           "convert", "detect"]

PREFIX = "icv-"


class ConversionError(ValueError):
    """icv.convert stopped: illegal input, a character cut off by the end
    of the input, or (with non_identical="strict") a character that the
    target code set lacks.

    ``reason`` is ``"illegal input"``, ``"incomplete input"`` or
    ``"non-identical character"``; ``start`` is the offset in the input of
    the bytes that stopped it and ``end`` the offset past them, as the
    library reads them (a composed sequence, conjoining jamo or the 8-byte
    form, is one character); ``output`` holds what was converted before
    them."""

    def __init__(self, reason, start, end, output, from_):
        super().__init__(f"{reason} in {from_} at byte {start}")
        self.reason = reason
        self.start = start
        self.end = end
        self.output = output


class Count(NamedTuple):
    """One kind of what a conversion did: how many, their input bytes, and
    the input offset of the first (0 while there is none)."""
    n: int
    bytes: int
    first: int


class Counts(NamedTuple):
    """What the conversion did, as the library counts it: each kind a
    Count, a composed sequence and an illegal sequence counted as one, and
    ``offset``, the input bytes consumed."""
    characters: Count
    non_identical_replaced: Count
    non_identical_discarded: Count
    non_identical_hex: Count
    non_identical_transliterated: Count
    non_identical_ncr: Count
    non_identical_escaped: Count
    illegal_replaced: Count
    illegal_discarded: Count
    illegal_hex: Count
    illegal_ncr: Count
    illegal_escaped: Count
    hex_restored: Count
    table_composed: Count
    jamo_composed: Count
    hangul_block: Count
    offset: int


class Converted(NamedTuple):
    """What icv.convert gives: the converted bytes, the number of input
    bytes that were converted non-identically (replaced, discarded,
    written as hex text, references or escapes, or transliterated), and
    the conversion's counts."""
    output: bytes
    non_identical: int
    counts: Counts


_ILLEGAL = {
    "strict": 0,
    "discard": _icv.ILLEGAL_DISCARD,
    "replace": _icv.REPLACE_INVALID,
    "hex": _icv.ILLEGAL_REPLACE_HEX,
    "ncr": _icv.ILLEGAL_REPLACE_NCR,
    "escape": _icv.ILLEGAL_REPLACE_ESCAPE,
}
_NON_IDENTICAL = {
    "strict": _icv.NON_ID_STOP,
    "replace": 0,
    "discard": _icv.NON_ID_DISCARD,
    "hex": _icv.NON_ID_REPLACE_HEX,
    "ncr": _icv.NON_ID_REPLACE_NCR,
    "escape": _icv.NON_ID_REPLACE_ESCAPE,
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
            restore_hex=None, compose_jamo=True):
    """Converts the bytes-like data from the code set from_ to the code set
    to, as one whole text, and returns Converted(output, non_identical,
    counts).

    illegal: what happens to input that is not a character of from_
        (and to a character cut off by the end of the data): "strict"
        (ConversionError), "discard", "replace" (U+FFFD into UTF-8, UTF-16
        and UTF-32, else "?"), "hex" ("IL--" and two hex digits per
        byte), "ncr" ("&#65533;") or "escape" ("\\xHH" per byte).
    non_identical: what happens to a character that to lacks: "replace"
        ("?", the library's default), "discard", "hex" ("NI--" per byte),
        "ncr" ("&#N;"), "escape" (as Python's backslashreplace), "translit"
        (the transliteration library, else "?") or "strict"
        (ConversionError at the first such character).
    restore_hex: None, "illegal", "non_identical" or "both": hex text of
        that kind in the input is turned back into the bytes it stands for.
    compose_jamo: conjoining jamo are written as the syllable they spell
        to a code set without them (every Korean one).

    Large inputs are converted without holding the GIL."""
    flags = (_choice(_ILLEGAL, "illegal", illegal)
             | _choice(_NON_IDENTICAL, "non_identical", non_identical)
             | _choice(_RESTORE, "restore_hex", restore_hex)
             | (_icv.COMPOSE_JAMO if compose_jamo else 0))
    output, raw, stop = _icv.convert(data, from_, to, flags)
    if stop is not None:
        reason, start, end = stop
        raise ConversionError(reason, start, end, output, from_)
    counts = Counts(*(Count(*kind) for kind in raw[:-1]), raw[-1])
    non_identical_bytes = sum(kind.bytes for kind in counts[1:7])
    return Converted(output, non_identical_bytes, counts)


class Detection(NamedTuple):
    """What icv.detect found: the canonical name of the code set that reads
    the data best ("UTF-8" for ASCII text), how sure that is (0 to 1, 0.5
    where the next reading that differs is as plausible), the runner-up and
    its confidence (None and 0.0 when no other code set reads the data),
    whether the runner-up reads the data exactly as the winner does (as
    CP949 reads EUC-KR text), the illegal sequences the winner's reader
    met, and whether the data is ASCII (or empty)."""
    name: str
    confidence: float
    runner_up: Optional[str]
    runner_up_confidence: float
    runner_up_same: bool
    illegal: int
    ascii: bool


def detect(data, *, prefix=False):
    """Which code set the bytes-like data is most likely in, of every one
    the library knows: by validity first (each candidate's reader goes over
    the data, and illegal sequences weigh heavily), then by how plausible
    what it reads is as Korean text. prefix: the data is the start of a
    longer text, so a character cut off at its end counts against none.
    The first 64 KB of a text decide well; large data is read without the
    GIL. Returns a Detection."""
    name, confidence, runner_up, runner_conf, same, illegal, ascii = \
        _icv.detect(data, prefix)
    return Detection(name, confidence, runner_up, runner_conf, bool(same), illegal, ascii)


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
    (UTF-16 in machine order, else UTF-8) and the forms a str can be handed
    over in to encode it (UTF-16, UTF-8, UTF-32)."""
    global _names, _forms
    pairs = set(_icv.pairs())
    forms = {}
    for name, aliases in codesets().items():
        enc = 0
        for bit, form in ((_icv.FORM_UTF16, _icv.UTF16_NATIVE), (_icv.FORM_UTF8, "UTF-8"),
                          (_icv.FORM_UTF32, _icv.UTF32_NATIVE)):
            if (form, name) in pairs:
                enc |= 1 << bit
        dec = [f for f, form in ((_icv.FORM_UTF16, _icv.UTF16_NATIVE),
                                 (_icv.FORM_UTF8, "UTF-8"))
               if (name, form) in pairs]
        if dec and enc:
            forms[name] = (dec[0], enc)
    names = {}
    for name in forms:
        known = _icv.names(name)
        for n in [name] + (known[1] if known else []):
            names.setdefault(_normal(n), name)
    _names, _forms = names, forms


def _codec_info(canonical):
    codec_name = PREFIX + canonical.lower()
    dec_form, enc_forms = _forms[canonical]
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
