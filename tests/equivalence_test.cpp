// Each module's compiled instance, with its bulk converters, against
// _generic_iconv of the same file, which reaches the encodings only
// through the descriptors and converts one character per step: every code
// the table can meet, each beside every kind of neighbour (ASCII, a table
// character, a character without an equivalent, an illegal one), under
// every flag set that decides something for them, in one call and cut
// into pieces with little output room. Any difference between the bulk
// paths and the steps shows as a difference of bytes, counts or stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <icv/flags.h>

#include "support/modules.h"
#include "support/stream.h"
#include "support/text.h"

#ifndef MODULE_DIR
#error "MODULE_DIR must name the directory of the built modules"
#endif

namespace {

using icv_test::module_file;
using icv_test::show;

struct direction {
    const char *name;
    const char *file;
    // The text of the sweep: every code beside every neighbour.
    std::string (*sweep)(bool with_illegal);
};

void put_ucs2le(std::string &s, uint32_t u) { icv_test::put_ucs2le(s, u); }

// Every BMP code point; neighbours 'A', 가 (a table character), é (no
// EUC-KR form) and, where the flags handle it, a lone surrogate.
std::string ucs2le_sweep(bool with_illegal) {
    std::vector<uint32_t> neighbours = {'A', 0xAC00, 0x00E9};
    if (with_illegal)
        neighbours.push_back(0xD800);
    std::string s;
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        bool illegal = (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE;
        if (illegal && !with_illegal)
            continue;
        for (uint32_t n : neighbours) {
            put_ucs2le(s, n);
            put_ucs2le(s, c);
        }
        put_ucs2le(s, c);
        put_ucs2le(s, 'A');
    }
    return s;
}

// Every EUC-KR code (ASCII and the whole 94 x 94 grid, unassigned cells
// included); neighbours 'A', B0 A1 (a table character), A2 E8 (an empty
// cell) and, where the flags handle it, the stray byte 80.
std::string euckr_sweep(bool with_illegal) {
    std::vector<std::string> neighbours = {"A", "\xB0\xA1"};
    if (with_illegal) {
        neighbours.push_back("\xA2\xE8");
        neighbours.push_back("\x80\xFF");
    }
    std::vector<std::string> codes;
    for (int b = 0; b < 0x80; ++b)
        codes.push_back(std::string(1, static_cast<char>(b)));
    for (int lead = 0xA1; lead <= 0xFE; ++lead)
        for (int trail = 0xA1; trail <= 0xFE; ++trail)
            codes.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    std::string s;
    for (const std::string &c : codes) {
        for (const std::string &n : neighbours)
            s += n + c;
        s += c + "A";
    }
    return s;
}

void PrintTo(const direction &d, std::ostream *os) { *os << d.name; }

const direction DIRECTIONS[] = {
    {"UCS2LE_to_EUCKR", "UCS-2LE%EUC-KR.so", ucs2le_sweep},
    {"EUCKR_to_UCS2LE", "EUC-KR%UCS-2LE.so", euckr_sweep},
};

struct flag_set {
    const char *name;
    uint32_t flags;
};

// Flag sets that decide differently for the neighbours; the ones without
// an illegal-input flag get no illegal neighbours (the call would stop at
// the first).
const flag_set FLAG_SETS[] = {
    {"none", 0},
    {"non_id_hex", ICV_NON_ID_REPLACE_HEX},
    {"non_id_discard", ICV_NON_ID_DISCARD},
    {"illegal_discard", ICV_ILLEGAL_DISCARD},
    {"replace_invalid", ICV_REPLACE_INVALID},
    {"illegal_hex", ICV_ILLEGAL_REPLACE_HEX | ICV_NON_ID_REPLACE_HEX},
};

void PrintTo(const flag_set &f, std::ostream *os) { *os << f.name; }

bool handles_illegal(uint32_t flags) {
    return flags & (ICV_ILLEGAL_DISCARD | ICV_REPLACE_INVALID | ICV_ILLEGAL_REPLACE_HEX);
}

class Equivalence
    : public ::testing::TestWithParam<std::tuple<direction, flag_set>> {};

TEST_P(Equivalence, InstanceMatchesTheEngine) {
    const auto &[d, fs] = GetParam();
    module_file m(std::string(MODULE_DIR) + "/" + d.file);
    ASSERT_TRUE(m.loaded()) << m.error;
    const std::string text = d.sweep(handles_illegal(fs.flags));
    auto engine_call = [&m](void *cd, char **ip, size_t *il, char **op, size_t *ol) {
        return m.generic_iconv(static_cast<conv_state *>(cd), ip, il, op, ol);
    };
    const icv_test::plan plans[] = {
        icv_test::plan{},
        icv_test::room_of(41, icv_test::equal_pieces(text.size(), 61)),
    };
    for (size_t p = 0; p < std::size(plans); ++p) {
        void *a = m.open_attr(static_cast<int>(fs.flags), nullptr);
        void *b = m.open_attr(static_cast<int>(fs.flags), nullptr);
        icv_test::outcome instance = icv_test::run(a, m.iconv, text, plans[p]);
        icv_test::outcome engine = icv_test::run(b, engine_call, text, plans[p]);
        m.close(a);
        m.close(b);
        const char *how = p == 0 ? "one call" : "cut, little room";
        EXPECT_EQ(instance.problem, "") << how;
        EXPECT_EQ(engine.problem, "") << how;
        EXPECT_EQ(instance.err, engine.err) << how;
        EXPECT_EQ(instance.err_at, engine.err_at) << how;
        EXPECT_EQ(instance.count, engine.count) << how;
        ASSERT_EQ(instance.out.size(), engine.out.size()) << how;
        if (instance.out != engine.out) {
            size_t i = 0;
            while (instance.out[i] == engine.out[i])
                ++i;
            size_t from = i < 16 ? 0 : i - 16;
            ADD_FAILURE() << how << ": outputs differ at byte " << i
                          << ": instance " << show(instance.out.substr(from, 40))
                          << ", engine " << show(engine.out.substr(from, 40));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, Equivalence,
    ::testing::Combine(::testing::ValuesIn(DIRECTIONS), ::testing::ValuesIn(FLAG_SETS)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               std::get<1>(info.param).name;
    });

} // namespace
