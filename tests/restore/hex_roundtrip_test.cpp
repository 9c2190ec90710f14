// Hex replacement written on output and hex restore on input are inverses:
// what the replacement flags wrote as text, read back with the restore
// flags, comes out again as the bytes it stands for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <icv/flags.h>
#include <icv/module.h>

#include "restore_support.h"

namespace {

using restore_test::outcome;
using restore_test::plan;
using restore_test::show;
using restore_test::ucs2le;

outcome module_run(uint32_t flags, const std::string &in, const plan &p = {}) {
    void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    EXPECT_NE(cd, reinterpret_cast<void *>(-1));
    outcome o = restore_test::run(cd, restore_test::via_module, in, p);
    _icv_close(cd);
    return o;
}

// How the round trip is read. Hex text spells out the bytes of the input
// encoding, here UCS-2LE: "IL--00IL--D8" for the unpaired surrogate D800,
// "NI--E9NI--00" for U+00E9, which EUC-KR lacks. The replacement output F is
// EUC-KR (the converted characters) mixed with ASCII hex text. To read F
// back as text it is decoded from EUC-KR to UCS-2LE (R), which keeps the
// hex text as characters, and R is encoded to EUC-KR again with both
// restore flags (G). Restore writes each sequence's byte raw, so G is the
// EUC-KR text of the original in which every replaced character stands as
// its own two UCS-2LE bytes. The expected G is built a character at a time:
// a character that converts alone without any flag (result 0) contributes
// its EUC-KR bytes, any other (illegal, or counted as non-identical)
// contributes its two input bytes. The originals hold no text that looks
// like hex text itself, which restore could not tell from a replacement.
class HexRoundTrip : public ::testing::TestWithParam<const char *> {};

std::string expected_restored(const std::string &original) {
    std::string want;
    for (size_t i = 0; i + 1 < original.size(); i += 2) {
        std::string unit = original.substr(i, 2);
        outcome alone = module_run(0, unit);
        if (alone.err == 0 && alone.count == 0)
            want += alone.out;
        else
            want += unit;
    }
    return want;
}

TEST_P(HexRoundTrip, RestoreGivesBackTheReplacedBytes) {
    std::string original = ucs2le(GetParam());
    outcome f = module_run(ICV_ILLEGAL_REPLACE_HEX | ICV_NON_ID_REPLACE_HEX,
                           original);
    ASSERT_EQ(f.err, 0);

    auto back = restore_test::make_record(&euckr_desc, &ucs2le_desc);
    outcome r = restore_test::run(back.get(), restore_test::via_engine, f.out,
                                  plan{});
    ASSERT_EQ(r.err, 0) << show(f.out);
    ASSERT_EQ(r.count, 0u) << "hex text and Korean decode identically";

    std::string want = expected_restored(original);
    constexpr uint32_t restore = ICV_ILLEGAL_RESTORE_HEX | ICV_NON_ID_RESTORE_HEX;
    outcome g = module_run(restore, r.out);
    EXPECT_EQ(g.err, 0);
    EXPECT_EQ(g.count, 0u);
    EXPECT_EQ(show(g.out), show(want)) << "replacement text " << show(f.out);
    // Read back one character per call: the same bytes.
    outcome g2 = module_run(restore, r.out,
                            plan{restore_test::equal_pieces(r.out.size(), 2)});
    EXPECT_EQ(show(g2.out), show(want));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HexRoundTrip,
    ::testing::Values(
        "\ud55c\uad6d\uc5b4{D800}\ud14d\uc2a4\ud2b8",
        "caf\u00e9 \uc55e\uc5d0\uc11c \u00fc{DFFF}{FFFE}\ub05d",
        "N{D800}I{DC00}L\u00e9-\u00a0", // letters that could begin a prefix
        "{FFFF}\uac02\u00e9\u00e9{DBFF}", // replaced characters side by side
        "\u4e00\uf7bc 0041 \uac00"));     // CJK, an unmapped private-use value

} // namespace
