"""icv.detect: the library's detection of a text's code set, as the
package gives it."""

import pytest

import icv
from conftest import TEXT


@pytest.mark.parametrize("name, data", [
    ("EUC-KR", TEXT.encode("euc_kr")),
    ("CP949", (TEXT + " 똠햏").encode("cp949")),
    ("JOHAB", TEXT.encode("johab")),
    ("ISO-2022-KR", TEXT.encode("iso2022_kr")),
    ("UTF-8", TEXT.encode("utf-8")),
])
def test_each_code_set_is_found(name, data):
    found = icv.detect(bytearray(data))
    assert (found.name, found.ascii, found.illegal) == (name, False, 0)
    assert 0.5 <= found.confidence <= 1 and found.runner_up != name
    # what it names reads the text back
    assert data.decode("icv-" + found.name) == data.decode("icv-" + name)


def test_the_runner_up_that_reads_alike_and_ascii():
    found = icv.detect(TEXT.encode("euc_kr"))
    assert (found.runner_up, found.runner_up_same) == ("CP949", True)
    for data in (b"plain text\n", b""):
        found = icv.detect(data)
        assert (found.name, found.confidence, found.runner_up, found.ascii) == \
            ("UTF-8", 1.0, None, True)


def test_a_prefix_holds_no_cut_character_against_the_code_set():
    cut = TEXT.encode("euc_kr")[:-1]
    assert icv.detect(cut).illegal == 1
    found = icv.detect(cut, prefix=True)
    assert (found.name, found.illegal) == ("EUC-KR", 0)


def test_detect_takes_bytes_only():
    with pytest.raises(TypeError):
        icv.detect("text")
