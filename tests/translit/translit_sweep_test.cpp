// Sweeps that hold the transliteration library to its promise: whatever it
// writes, our EUC-KR unit can encode. Membership is asked of the EUC-KR
// descriptor itself, so a table that drifts from the encoder shows up here.

#include "translit_library.h"

#include <cstdint>
#include <iterator>

#include <icv/encoding.h>

namespace {

// The generated table, read the way the library reads it.
struct translit_entry {
    uint16_t code;
    uint16_t offset;
    uint8_t count;
};
#include "translit_table.inc"

bool euckr_has(uint32_t u) {
    uint32_t inc = 0;
    return euckr_desc.ucs4_to_inc(&inc, &u, sizeof u) == 4;
}

using TranslitSweep = TranslitLibrary;

TEST_F(TranslitSweep, EverySyllableGivesFourEuckrCharacters) {
    for (uint32_t cp = 0xAC00; cp <= 0xD7A3; ++cp) {
        uint32_t out[8];
        size_t len = 0;
        ASSERT_NE(fn_(out, &len, &cp, sizeof cp), 0) << "U+" << std::hex << cp;
        ASSERT_EQ(len, 16u) << "U+" << std::hex << cp;
        for (size_t i = 0; i < 4; ++i)
            EXPECT_TRUE(euckr_has(out[i]))
                << "U+" << std::hex << cp << " value " << i << " U+" << out[i];
    }
}

// Each entry is served by the library exactly as generated, for a character
// EUC-KR lacks, onto characters it has.
TEST_F(TranslitSweep, EveryTableEntryMapsLackingOntoHaving) {
    ASSERT_GT(std::size(TRANSLIT_ENTRIES), 1000u);
    for (const translit_entry &e : TRANSLIT_ENTRIES) {
        const uint32_t cp = e.code;
        EXPECT_FALSE(euckr_has(cp))
            << "U+" << std::hex << cp << " has its own EUC-KR code";
        uint32_t out[8];
        size_t len = 0;
        ASSERT_NE(fn_(out, &len, &cp, sizeof cp), 0) << "U+" << std::hex << cp;
        ASSERT_EQ(len, size_t{e.count} * 4) << "U+" << std::hex << cp;
        for (size_t i = 0; i < e.count; ++i) {
            EXPECT_EQ(out[i], TRANSLIT_OUTPUTS[e.offset + i])
                << "U+" << std::hex << cp;
            EXPECT_TRUE(euckr_has(out[i]))
                << "U+" << std::hex << cp << " -> U+" << out[i];
        }
    }
}

// The whole BMP and a little beyond: every success stays within the area and
// within EUC-KR, and surrogates, private use and other planes are refused.
TEST_F(TranslitSweep, EverySuccessIsEncodableAndRefusalsHold) {
    size_t successes = 0;
    for (uint32_t cp = 0; cp <= 0x10FFF; ++cp) {
        uint32_t out[8];
        size_t len = 0;
        if (fn_(out, &len, &cp, sizeof cp) == 0) continue;
        ++successes;
        EXPECT_FALSE(cp >= 0xD800 && cp <= 0xF8FF) << "U+" << std::hex << cp;
        EXPECT_LE(cp, 0xFFFFu) << "U+" << std::hex << cp;
        ASSERT_TRUE(len > 0 && len <= sizeof out && len % 4 == 0)
            << "U+" << std::hex << cp << " length " << std::dec << len;
        for (size_t i = 0; i < len / 4; ++i)
            EXPECT_TRUE(euckr_has(out[i]))
                << "U+" << std::hex << cp << " -> U+" << out[i];
    }
    // Syllables, look-alikes and the table, nothing else.
    EXPECT_EQ(successes, 11172u + 10u + std::size(TRANSLIT_ENTRIES));
}

} // namespace
