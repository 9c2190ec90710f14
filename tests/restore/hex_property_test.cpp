// Random texts of whole and broken hex sequences, cut into random pieces
// and written into random output rooms, must convert to exactly the bytes
// of one call with ample room, under every flag set that restores hex text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <icv/flags.h>
#include <icv/module.h>

#include "restore_support.h"

namespace {

using restore_test::outcome;
using restore_test::plan;
using restore_test::show;

constexpr uint32_t IL = ICV_ILLEGAL_RESTORE_HEX;
constexpr uint32_t NI = ICV_NON_ID_RESTORE_HEX;

const uint32_t FLAG_SETS[] = {
    IL,
    NI,
    IL | NI,
    IL | NI | ICV_ILLEGAL_REPLACE_HEX | ICV_NON_ID_REPLACE_HEX,
    IL | ICV_ILLEGAL_DISCARD | ICV_NON_ID_DISCARD,
    NI | ICV_REPLACE_INVALID,
    NI | ICV_ILLEGAL_REPLACE_HEX,
    IL | ICV_NON_ID_REPLACE_HEX | ICV_REPLACE_INVALID,
    IL | NI | ICV_TRANSLITERATE, // no library here: "?"
};

// Whole prefixes are frequent so that many sequences complete; the rest
// breaks them in every way: partial prefixes, stray letters, digits of both
// cases and non-digits, Hangul, a non-identical character, a byte-order
// mark, and now and then an unpaired surrogate.
const char *const TOKENS[] = {
    "IL--", "NI--", "IL--", "NI--", "IL-", "NI-", "IL", "NI", "I", "N", "L",
    "-", "--", "0", "4", "9", "a", "c", "f", "A", "C", "F", "e9", "41", "D8",
    "G", "g", "x", " ", "\ud55c", "\uae00", "\u00e9", "{FEFF}", "{0000}",
};
const char *const RARE_TOKENS[] = {"{D800}", "{DFFF}"};

std::string random_text(std::mt19937 &rng) {
    std::string t;
    size_t n = 1 + rng() % 24;
    for (size_t i = 0; i < n; ++i) {
        if (rng() % 40 == 0)
            t += RARE_TOKENS[rng() % std::size(RARE_TOKENS)];
        else
            t += TOKENS[rng() % std::size(TOKENS)];
    }
    return t;
}

TEST(HexRestoreProperty, PiecesAndRoomsDoNotChangeTheBytes) {
    std::mt19937 rng(20240611);
    for (int iter = 0; iter < 5000; ++iter) {
        std::string text = random_text(rng);
        uint32_t flags = FLAG_SETS[rng() % std::size(FLAG_SETS)];
        std::string in = restore_test::ucs2le(text);
        // The reference and the cut runs take either build of the engine.
        auto pick = [&rng] { return restore_test::BOTH_ENTRIES[rng() % 2]; };
        auto ref_entry = pick();
        outcome whole = restore_test::convert_to_euckr(ref_entry, flags, in);

        for (int variant = 0; variant < 3; ++variant) {
            // Odd piece sizes cut units.
            uint32_t trial = static_cast<uint32_t>(rng());
            plan p = icv_test::random_plan(trial, in.size(), 7, 32);
            auto e = pick();
            outcome o = restore_test::convert_to_euckr(e, flags, in, p);

            char flag_text[16];
            std::snprintf(flag_text, sizeof flag_text, "0x%04X", flags);
            std::string how = "iteration " + std::to_string(iter) +
                              " flags " + flag_text +
                              " text \"" + text + "\" pieces and rooms of trial " +
                              std::to_string(trial) + ", " + restore_test::entry_name(e) +
                              " against one call through the " +
                              restore_test::entry_name(ref_entry);
            ASSERT_EQ(show(o.out), show(whole.out)) << how;
            ASSERT_EQ(o.err, whole.err) << how;
            ASSERT_EQ(o.err_at, whole.err_at) << how;
        }
    }
}

} // namespace
