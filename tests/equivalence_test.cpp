// Each module's compiled instance, with its bulk converters, against
// _generic_iconv of the same file, which reaches the encodings only
// through the descriptors and converts one character per step, for every
// module of the build: every code the from-encoding can meet (every code
// point in the Unicode forms, every byte code of the Korean code sets),
// each beside every kind of neighbour (ASCII, a table character, a
// character without an equivalent, an illegal one), under every flag set
// that decides something for them, in one call and cut into pieces with
// little output room. Any difference between the bulk paths and the steps
// shows as a difference of bytes, counts or stops.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <icv/flags.h>

#include "support/modules.h"
#include "support/pairs.h"
#include "support/stream.h"
#include "support/text.h"
#include "support/unicode.h"

#ifndef MODULE_DIR
#error "MODULE_DIR must name the directory of the built modules"
#endif

namespace {

using icv_test::module_file;
using icv_test::show;
using icv_test::unicode_form;

// Under the sanitizers, which make a sweep of every code take minutes per
// module, the sweeps take every ICV_SWEEP_STRIDE-th code and the ends of
// each range; the other builds sweep every code.
#ifndef ICV_SWEEP_STRIDE
#define ICV_SWEEP_STRIDE 1
#endif
bool sampled(uint32_t k, bool at_an_end) {
    return at_an_end || k % ICV_SWEEP_STRIDE == 0;
}

// Ill-formed UTF-8 (overlong forms, surrogates, values past U+10FFFF, bytes
// that start nothing, sequences cut short) after 0 to 70 characters of
// mixed text each, so that every one falls at every offset of the blocks a
// reader takes at once.
std::string utf8_ill_formed() {
    const char *const ill[] = {
        "{.E0}{.80}{.80}",      "{.E0}{.9F}{.BF}",      "{.C0}{.AF}",
        "{.C1}{.BF}",           "{.ED}{.A0}{.80}",      "{.ED}{.BF}{.BF}",
        "{.F0}{.80}{.80}{.80}", "{.F0}{.8F}{.BF}{.BF}", "{.F4}{.90}{.80}{.80}",
        "{.F5}{.80}{.80}{.80}", "{.E1}{.80}",           "{.F1}{.80}{.80}",
        "{.C2}",                "{.80}",                "{.BF}{.80}",
        "{.FF}",
    };
    const uint32_t mix[] = {'A', 0xAC00, 0x00E9, 0x4E00, 0x1F600, ' ', 0xD7A3};
    std::string s;
    for (const char *seq : ill)
        for (size_t n = 0; n <= 70; ++n) {
            for (size_t i = 0; i < n; ++i) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "{%X}", static_cast<unsigned>(mix[i % 7]));
                s += buf;
            }
            s += seq;
        }
    return s;
}

// Every code point of the form (the BMP, and a few supplementary ones where
// the form has them), each after each neighbour and before 'A', then all in
// order: 'A', 가 (a
// table character everywhere), é (no Korean equivalent) and, where the
// flags handle it, a lone surrogate. The text starts with "A" and U+FEFF,
// a mark only at the very start, so that a run taken before the first
// step has settled the reader shows; UTF-16's starts with the mark of
// little-endian order in front of that.
std::string unicode_sweep(unicode_form f, bool with_illegal) {
    bool ucs2 = f == unicode_form::ucs2le || f == unicode_form::ucs2be;
    std::vector<uint32_t> neighbours = {'A', 0xAC00, 0x00E9};
    if (with_illegal)
        neighbours.push_back(0xD800);
    std::vector<uint32_t> codes;
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        bool illegal = (c >= 0xD800 && c <= 0xDFFF) || (ucs2 && c >= 0xFFFE);
        bool edge = c < 0x100 || (c >= 0xD7FF && c <= 0xE000) || c >= 0xFEFF ||
                    (c >= 0xF700 && c <= 0xF8FF);
        if ((!illegal || with_illegal) && sampled(c, edge))
            codes.push_back(c);
    }
    if (!ucs2)
        for (uint32_t c : {0x10000u, 0x1F600u, 0x20000u, 0x10FFFFu})
            codes.push_back(c);
    std::string text = "A{FEFF}";
    auto put = [&](uint32_t c) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "{%X}", static_cast<unsigned>(c));
        text += buf;
    };
    for (uint32_t c : codes) {
        for (uint32_t n : neighbours) {
            put(n);
            put(c);
        }
        put(c);
        put('A');
    }
    // And once more in order, without neighbours: long runs of characters
    // of one kind (Hangul, Hanja), which the converters take many at once.
    for (uint32_t c : codes)
        put(c);
    put('A');
    if (f == unicode_form::utf8 && with_illegal)
        text += utf8_ill_formed();
    if (f == unicode_form::utf16)
        return "\xFF\xFE" + icv_test::utf16le(text);
    return icv_test::encode(f, text);
}

std::string bytes_of(std::initializer_list<int> b) {
    std::string s;
    for (int c : b)
        s.push_back(static_cast<char>(c));
    return s;
}

// Byte codes of a code set with one or two bytes per character: ASCII and
// every lead in [lead_lo, lead_hi] with every trail in [trail_lo, 0xFE]
// (assigned or not), each after each neighbour and before "A", then all of
// them in order.
std::string byte_sweep(std::vector<std::string> neighbours, int lead_lo, int lead_hi,
                       int trail_lo) {
    std::vector<std::string> codes;
    for (int b = 0; b < 0x80; ++b)
        codes.push_back(bytes_of({b}));
    for (int lead = lead_lo; lead <= lead_hi; ++lead)
        for (int trail = trail_lo; trail <= 0xFE; ++trail)
            if (sampled(static_cast<uint32_t>(lead * 256 + trail),
                        trail <= trail_lo + 1 || trail >= 0xFD))
                codes.push_back(bytes_of({lead, trail}));
    std::string s;
    for (const std::string &c : codes) {
        for (const std::string &n : neighbours)
            s += n + c;
        s += c + "A";
    }
    // And once more in order, without neighbours: long runs of two-byte
    // codes, which the converters take many at once.
    for (const std::string &c : codes)
        s += c;
    return s + "A";
}

// Neighbours 'A', B0 A1 (가), A2 E8 (an empty cell) and, where the flags
// handle it, the stray bytes 80 FF.
std::string euckr_sweep(bool with_illegal) {
    std::vector<std::string> n = {"A", "\xB0\xA1"};
    if (with_illegal) {
        n.push_back("\xA2\xE8");
        n.push_back("\x80\xFF");
    }
    return byte_sweep(n, 0xA1, 0xFE, 0xA1);
}

// Every lead with every trail from 0x41, the added syllables among them;
// neighbours 'A', 가, 갂 (81 41, an added syllable) and the empty cell C9 A1
// and the stray byte 80.
std::string cp949_sweep(bool with_illegal) {
    std::vector<std::string> n = {"A", "\xB0\xA1", "\x81\x41"};
    if (with_illegal) {
        n.push_back("\xC9\xA1");
        n.push_back("\x80");
    }
    return byte_sweep(n, 0x81, 0xFE, 0x41);
}

// Every lead with every trail from 0x31; neighbours 'A', 가 (88 61), the
// ideographic space (D9 31, through KS X 1001), 0x5C (the WON SIGN), the
// empty user-defined cell D8 31 and the stray byte 80.
std::string johab_sweep(bool with_illegal) {
    std::vector<std::string> n = {"A", "\x88\x61", "\xD9\x31", "\\"};
    if (with_illegal) {
        n.push_back("\xD8\x31");
        n.push_back("\x80");
    }
    return byte_sweep(n, 0x84, 0xF9, 0x31);
}

// After the designation, every byte in ASCII state beside 'A', and shifted
// out beside 가 (30 21); every two-byte code shifted out beside 가, after
// SI + 'A', and before a line end (which shifts back); where the flags
// handle it, beside the empty user-defined cell 49 21 and the stray byte
// 80.
std::string iso2022kr_sweep(bool with_illegal) {
    const std::string so = "\x0E", si = "\x0F", ga = "\x30\x21";
    std::string s = "\x1B$)C";
    std::vector<std::string> shifted = {ga};
    if (with_illegal) {
        shifted.push_back("\x49\x21");
        shifted.push_back("\x80");
    }
    for (int b = 0; b < 0x80; ++b) {
        std::string c = bytes_of({b});
        if (b == 0x1B && !with_illegal)
            continue; // an escape sequence that is not the designation
        s += "A" + c + "A";
        for (const std::string &n : shifted)
            s += so + n + c + n + si;
        s += si;
    }
    for (int lead = 0x21; lead <= 0x7E; ++lead)
        for (int trail = 0x21; trail <= 0x7E; ++trail) {
            if (!sampled(static_cast<uint32_t>(lead * 256 + trail),
                         trail <= 0x22 || trail >= 0x7D))
                continue;
            std::string c = bytes_of({lead, trail});
            for (const std::string &n : shifted)
                s += so + n + c + si + "A";
            s += so + c + c + "\n";
            if (with_illegal)
                s += "\x80" + so + c + si;
        }
    return s;
}

// The sweep of a module's from-encoding.
std::string sweep_of(const std::string &from, bool with_illegal) {
    for (unicode_form f : icv_test::ALL_UNICODE_FORMS)
        if (from == icv_test::form_name(f))
            return unicode_sweep(f, with_illegal);
    static const std::map<std::string, std::string (*)(bool)> korean = {
        {"EUC-KR", euckr_sweep},
        {"CP949", cp949_sweep},
        {"JOHAB", johab_sweep},
        {"ISO-2022-KR", iso2022kr_sweep},
    };
    auto it = korean.find(from);
    return it == korean.end() ? std::string() : it->second(with_illegal);
}

struct direction {
    std::string from, to;
    std::string file() const { return from + "%" + to + ".so"; }
};

void PrintTo(const direction &d, std::ostream *os) { *os << d.from << "%" << d.to; }

std::vector<direction> all_directions() {
    std::vector<direction> v;
    for (const auto &[from, to] : icv_test::module_pairs())
        v.push_back({from, to});
    return v;
}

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
    module_file m(std::string(MODULE_DIR) + "/" + d.file());
    ASSERT_TRUE(m.loaded()) << m.error;
    const std::string text = sweep_of(d.from, handles_illegal(fs.flags));
    ASSERT_FALSE(text.empty()) << "no sweep for " << d.from;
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
    ::testing::Combine(::testing::ValuesIn(all_directions()), ::testing::ValuesIn(FLAG_SETS)),
    [](const auto &info) {
        std::string name = std::get<0>(info.param).from + "_to_" +
                           std::get<0>(info.param).to + "_" + std::get<1>(info.param).name;
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
                c = '_';
        return name;
    });

} // namespace
