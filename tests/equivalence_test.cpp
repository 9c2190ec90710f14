// The loop with its bulk stage (the records of the two units, as every
// module runs it) against the loop without it (null records: _generic_iconv,
// one character per step), for every ordered pair of units of the list:
// the same calls on two records must give the same bytes, counts, stops
// and record state. Two kinds of input: a sweep of every code the
// from-unit can meet (every code point of the Unicode forms, every byte
// code of the Korean code sets), each beside every kind of neighbour
// (ASCII, a table character, a character without an equivalent, an
// illegal one), under every flag set that decides something for them, in
// one call and cut into pieces with little output room; and reproducible
// random streams of the from-unit's characters, hex text and illegal
// bytes, under random flags (hex restore, held characters, the one-shot
// string rules and transliteration among them), input cuts, output windows
// and flushes. Any difference between the bulk converters and the steps
// shows as a difference of bytes, counts, stops or held characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <icv/encoding.h>
#include <icv/flags.h>
#include <icv/generic_iconv.h>

#include "support/stream.h"
#include "support/text.h"
#include "support/unicode.h"
#include "unit.h"

#define ICV_CODE_SET(name, unit, ...) extern "C" const icv_unit unit##_unit;
#include <icv/codesets.def>
#undef ICV_CODE_SET

namespace {

using icv_test::show;
using icv_test::unicode_form;

// Every unit of the list, by its code set's name.
struct unit_entry {
    const char *name;
    const icv_unit *unit;
};
const unit_entry UNITS[] = {
#define ICV_CODE_SET(name, unit, ...) {name, &unit##_unit},
#include <icv/codesets.def>
#undef ICV_CODE_SET
};

// Under the sanitizers, which make a sweep of every code take minutes per
// module, the sweeps take every ICV_SWEEP_STRIDE-th code and the ends of
// each range; the other builds sweep every code.
#ifndef ICV_SWEEP_STRIDE
#define ICV_SWEEP_STRIDE 1
#endif
// A sweep's stride: ICV_SWEEP_STRIDE, times more for pairs whose sweep is
// sampled (below).
uint32_t stride = ICV_SWEEP_STRIDE;
bool sampled(uint32_t k, bool at_an_end) {
    return at_an_end || k % stride == 0;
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

// UTF-32 units that are no characters (surrogates, values past U+10FFFF)
// after 0 to 9 characters each, so that every one falls at every offset of
// the blocks a reader takes at once.
std::string utf32_ill_formed(bool little) {
    const uint32_t ill[] = {0xD800, 0xDFFF, 0x110000, 0x7FFFFFFF, 0xFFFFFFFF};
    const uint32_t mix[] = {'A', 0xAC00, 0x00E9, 0x1F600};
    std::string s;
    for (uint32_t u : ill)
        for (size_t n = 0; n <= 9; ++n) {
            for (size_t i = 0; i < n; ++i)
                icv_test::put_utf32(s, mix[i % 4], little);
            icv_test::put_utf32(s, u, little);
        }
    return s;
}

// Every code point of the form (the BMP, and a few supplementary ones where
// the form has them), each after each neighbour and before 'A', then all in
// order: 'A', 가 (a table character everywhere), é (no Korean equivalent)
// and, where the flags handle it, a lone surrogate. The text starts with
// "A" and U+FEFF, a mark only at the very start, so that a run taken
// before the first step has settled the reader shows; the forms a mark
// decides start with the mark of the other order than they assume without
// one in front of that.
std::string unicode_sweep(unicode_form f, bool with_illegal) {
    bool ucs2 = icv_test::bmp_only(f);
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
    std::string tail;
    if ((f == unicode_form::utf32 || f == unicode_form::utf32le ||
         f == unicode_form::utf32be) &&
        with_illegal)
        tail = utf32_ill_formed(f == unicode_form::utf32 || f == unicode_form::utf32le);
    if (f == unicode_form::utf16)
        return "\xFF\xFE" + icv_test::utf16le(text);
    if (f == unicode_form::utf32)
        return std::string("\xFF\xFE\0\0", 4) + icv_test::encode(unicode_form::utf32le, text) +
               tail;
    if (f == unicode_form::unicode)
        return "\xFE\xFF" + icv_test::encode(unicode_form::ucs2be, text);
    return icv_test::encode(f, text) + tail;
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

// The sweep of a pair's from-unit.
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

// An ordered pair of units of the list.
struct pair_case {
    const unit_entry *from, *to;
};

void PrintTo(const pair_case &p, std::ostream *os) { *os << p.from->name << "%" << p.to->name; }

std::vector<pair_case> all_pairs() {
    std::vector<pair_case> v;
    for (const unit_entry &from : UNITS)
        for (const unit_entry &to : UNITS)
            if (&from != &to)
                v.push_back({&from, &to});
    return v;
}

std::string pair_label(const pair_case &p) {
    std::string n = std::string(p.from->name) + "_to_" + p.to->name;
    for (char &c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            c = '_';
    return n;
}

bool korean(const unit_entry *u) {
    for (const char *k : {"EUC-KR", "CP949", "JOHAB", "ISO-2022-KR"})
        if (std::strcmp(u->name, k) == 0)
            return true;
    return false;
}

// The loop with its bulk stage, or without it: a column of every case.
enum class bulk { on, off };

const char *bulk_name(bulk b) { return b == bulk::on ? "bulk on" : "bulk off"; }

struct record_closer {
    void operator()(conv_state *st) const {
        _generic_iconv_close(st);
        std::free(st);
    }
};
using record = std::unique_ptr<conv_state, record_closer>;

// A record of the pair as a module opens it.
record open_record(const pair_case &p, uint32_t flags) {
    auto *st = static_cast<conv_state *>(std::calloc(1, sizeof(conv_state)));
    record r(st);
    EXPECT_EQ(icv_engine_open(st, p.from->unit, p.to->unit), 1);
    st->flags = flags;
    return r;
}

// The conversion call of a record of the pair, with or without its bulk
// stage.
auto call_of(const pair_case &p, bulk b) {
    const icv_unit *from = b == bulk::on ? p.from->unit : nullptr;
    const icv_unit *to = b == bulk::on ? p.to->unit : nullptr;
    return [from, to](void *cd, char **ip, size_t *il, char **op, size_t *ol) {
        return icv_engine_iconv(static_cast<conv_state *>(cd), from, to, ip, il, op, ol);
    };
}

// The sweeps take every code for the pairs with a Korean code set on one
// side under the two flag sets that write every character (none, and hex
// text for both kinds), and every 8th code and the ends of the ranges for
// the other flag sets and for the pairs of two Unicode forms, whose runs
// the full sweeps cover: 182 pairs in full would take most of the suite's
// time.
constexpr uint32_t SAMPLED_STRIDE = 8;

bool full_sweep(const pair_case &p, const flag_set &fs) {
    return (korean(p.from) || korean(p.to)) &&
           (fs.flags == 0 || fs.flags == (ICV_ILLEGAL_REPLACE_HEX | ICV_NON_ID_REPLACE_HEX));
}

class Equivalence : public ::testing::TestWithParam<std::tuple<pair_case, flag_set>> {};

TEST_P(Equivalence, SweepGivesTheSameWithAndWithoutTheBulkStage) {
    const auto &[p, fs] = GetParam();
    stride = ICV_SWEEP_STRIDE * (full_sweep(p, fs) ? 1 : SAMPLED_STRIDE);
    const std::string text = sweep_of(p.from->name, handles_illegal(fs.flags));
    ASSERT_FALSE(text.empty()) << "no sweep for " << p.from->name;
    const icv_test::plan plans[] = {
        icv_test::plan{},
        icv_test::room_of(41, icv_test::equal_pieces(text.size(), 61)),
    };
    for (size_t k = 0; k < std::size(plans); ++k) {
        const char *how = k == 0 ? "one call" : "cut, little room";
        icv_test::outcome o[2];
        for (bulk b : {bulk::on, bulk::off}) {
            record st = open_record(p, fs.flags);
            o[static_cast<int>(b)] = icv_test::run(st.get(), call_of(p, b), text, plans[k]);
            EXPECT_EQ(o[static_cast<int>(b)].problem, "") << how << ", " << bulk_name(b);
        }
        const icv_test::outcome &on = o[0], &off = o[1];
        EXPECT_EQ(on.err, off.err) << how;
        EXPECT_EQ(on.err_at, off.err_at) << how;
        EXPECT_EQ(on.count, off.count) << how;
        ASSERT_EQ(on.out.size(), off.out.size()) << how;
        if (on.out != off.out) {
            size_t i = 0;
            while (on.out[i] == off.out[i])
                ++i;
            size_t from = i < 16 ? 0 : i - 16;
            ADD_FAILURE() << how << ": outputs differ at byte " << i << ": bulk on "
                          << show(on.out.substr(from, 40)) << ", bulk off "
                          << show(off.out.substr(from, 40));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sweep, Equivalence,
                         ::testing::Combine(::testing::ValuesIn(all_pairs()),
                                            ::testing::ValuesIn(FLAG_SETS)),
                         [](const auto &info) {
                             return pair_label(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---- random streams -----------------------------------------------------------

class rng {
  public:
    explicit rng(uint64_t start) : s_(start) {}
    size_t below(size_t n) {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<size_t>((z ^ (z >> 31)) % n);
    }

  private:
    uint64_t s_;
};

// Code points that take each road through a step: ASCII (NUL, hex digits
// and the letters of "IL--" / "NI--" among them), KS X 1001 and other
// Hangul, Hanja, the user-defined area and its edges, characters the
// Korean code sets lack (some of which the test library transliterates),
// the byte-order mark, noncharacters and surrogates.
const uint32_t PALETTE[] = {
    0x0000, 0x000A, 0x0020, 0x0041, 0x0049, 0x004C, 0x004E, 0x002D, 0x0030,
    0x0039, 0x0044, 0x0038, 0x0045, 0x0046, 0x0061, 0x007F, 0x0080, 0x00A1,
    0x00E9, 0x00E8, 0x00EA, 0x00C0, 0x200B, 0x2603, 0x24EA, 0xAC00, 0xAC02,
    0xD55C, 0xAD6D, 0x3400, 0x3D2E, 0x4F3D, 0xF900, 0xF700, 0xF7BB, 0xF7BC,
    0xF8FF, 0xFEFF, 0xFFFE, 0xFFFF, 0xD800, 0xDFFF, 0xFFE6, 0xFFE7, 0xB894,
    0x3131, 0x1F600, 0x10FFFF,
    // conjoining jamo: leading, vowel, trailing, one that composes to
    // nothing, and an LV syllable a trailing consonant may follow
    0x1100, 0x1112, 0x1161, 0x1175, 0x11A8, 0x11C2, 0x1113, 0xAC1C};

// Pieces of the Korean code sets' input: ASCII, NUL, table characters, the
// 8-byte Hangul form and its parts, empty and user-defined cells, stray
// bytes, and their shifts and escapes.
const std::map<std::string, std::vector<std::string>> KOREAN_PIECES = {
    {"EUC-KR",
     {"A", std::string(1, '\0'), "\n", "\xB0\xA1", "\xC7\xD1", "\xEC\xE9", "\xA2\xE8",
      "\xC9\xA1", "\xC9\xFA", "\xFE\xFE", "\x80", "\xFF", "\xB0", "\xA4\xD4", "\xA4\xA1",
      "\xA4\xBF", "\xA4\xA4", "\xA4\xD4\xA4\xA8\xA4\xC7\xA4\xB1"}},
    {"CP949",
     {"A", std::string(1, '\0'), "\n", "\xB0\xA1", "\x81\x41", "\xC6\x52", "\xC9\xA1",
      "\xC9\xFA", "\xA2\xE8", "\x80", "\xFF", "\x81", "\xA4\xD4"}},
    {"JOHAB",
     {"A", std::string(1, '\0'), "\\", "\x88\x61", "\xD0\x65", "\xD9\x31", "\xD8\x31",
      "\x84\x41", "\x80", "\xFF", "\x88"}},
    {"ISO-2022-KR",
     {"A", std::string(1, '\0'), "\n", "\r", "\x1B$)C", "\x0E", "\x0F", "\x30\x21",
      "\x47\x51", "\x49\x21", "\x1B", "\x1B(B", "\x80", "\x0E\x30\x21\x0F"}},
};

const char *const HEX_TEXT[] = {"IL--D8", "NI--E9", "IL--0", "NI-", "IL--ZZ", "IL--41"};

// The from-unit's pieces: each palette character in a Unicode form, or the
// Korean pieces; then hex text, written as the form writes ASCII.
std::vector<std::string> pieces_of(const unit_entry *u) {
    std::vector<std::string> v;
    auto it = KOREAN_PIECES.find(u->name);
    if (it != KOREAN_PIECES.end()) {
        v = it->second;
        for (const char *h : HEX_TEXT)
            v.push_back(h);
        return v;
    }
    for (unicode_form f : icv_test::ALL_UNICODE_FORMS) {
        if (std::strcmp(icv_test::form_name(f), u->name) != 0)
            continue;
        for (uint32_t c : PALETTE) {
            if (icv_test::bmp_only(f) && c > 0xFFFF)
                continue;
            char buf[16];
            std::snprintf(buf, sizeof buf, "{%X}", static_cast<unsigned>(c));
            v.push_back(icv_test::encode(f, buf));
        }
        for (const char *h : HEX_TEXT)
            v.push_back(icv_test::encode(f, h));
    }
    return v;
}

const uint32_t FLAG_BITS[] = {
    ICV_IGNORE_NUL,          ICV_REPLACE_INVALID,    ICV_ILLEGAL_DISCARD,
    ICV_ILLEGAL_REPLACE_HEX, ICV_ILLEGAL_RESTORE_HEX, ICV_NON_ID_DISCARD,
    ICV_NON_ID_REPLACE_HEX,  ICV_NON_ID_RESTORE_HEX,  ICV_TRANSLITERATE,
    ICV_ILLEGAL_REPLACE_NCR, ICV_NON_ID_REPLACE_NCR,  ICV_ILLEGAL_REPLACE_ESCAPE,
    ICV_NON_ID_REPLACE_ESCAPE, ICV_NON_ID_STOP,       ICV_COMPOSE_JAMO};

// Everything a call leaves that the caller or the next call can see.
struct call_outcome {
    size_t ret;
    int err;
    size_t in_used, in_left, out_used, out_left;
    std::string buffer;
    int32_t errnum;
    size_t non_identical, pending_chars, saved_bytes, pending_incs;
    std::string held; // pending_chars and pending_incs, as bytes
    std::string counts; // the report, as bytes: a run counts as its steps

    bool operator==(const call_outcome &) const = default;
};

call_outcome call(conv_state *st, const pair_case &p, bulk b, bool flush, std::string &in,
                  size_t pos, size_t take, std::string &buf, size_t opos, size_t room) {
    char *ip = in.data() + pos;
    size_t il = take;
    char *op = buf.data() + opos;
    size_t ol = room;
    errno = 12345;
    auto fn = call_of(p, b);
    size_t r = flush ? fn(st, nullptr, nullptr, &op, &ol) : fn(st, &ip, &il, &op, &ol);
    call_outcome o{};
    o.ret = r;
    o.err = errno;
    o.in_used = static_cast<size_t>(ip - (in.data() + pos));
    o.in_left = il;
    o.out_used = static_cast<size_t>(op - (buf.data() + opos));
    o.out_left = ol;
    o.buffer = buf;
    o.errnum = st->errnum;
    o.non_identical = st->non_identical_count;
    o.pending_chars = st->num_pending_chars;
    o.saved_bytes = st->num_saved_bytes;
    o.pending_incs = st->num_pending_incs;
    o.held.assign(reinterpret_cast<const char *>(st->pending_chars), sizeof(st->pending_chars));
    o.held.append(reinterpret_cast<const char *>(st->pending_incs), sizeof(st->pending_incs));
    o.counts.assign(reinterpret_cast<const char *>(&st->counts), sizeof(st->counts));
    return o;
}

// Streams per pair.
constexpr int STREAMS = 300;

class RandomStreams : public ::testing::TestWithParam<pair_case> {};

TEST_P(RandomStreams, SameCallsSameOutcome) {
    const pair_case &p = GetParam();
    const std::vector<std::string> pieces = pieces_of(p.from);
    ASSERT_FALSE(pieces.empty()) << p.from->name;
    // A transliteration of several characters has no UCS-2 form: the UCS-2
    // writers accept exactly one value, by contract.
    const bool translit = !std::strstr(p.to->name, "UCS-2") && std::strcmp(p.to->name, "UNICODE");
    // The trials of a pair are its own, whatever pairs run before it.
    const size_t index = static_cast<size_t>(p.from - UNITS) * 64 +
                         static_cast<size_t>(p.to - UNITS);
    for (int c = 0; c < STREAMS; ++c) {
        const uint64_t trial = index * STREAMS + static_cast<uint64_t>(c);
        rng r(trial * 7919 + 1);
        std::string in;
        const size_t n = r.below(120);
        for (size_t i = 0; i < n; ++i)
            in += pieces[r.below(pieces.size())];
        if (r.below(5) == 0)
            in.push_back('\x41'); // a cut character at the end
        uint32_t flags = 0;
        if (r.below(3) != 0)
            for (uint32_t f : FLAG_BITS)
                if (r.below(4) == 0)
                    flags |= f;
        if (!translit)
            flags &= ~ICV_TRANSLITERATE;
        const int via = r.below(8) == 0;
        const int ends = r.below(8) == 0;
        record on = open_record(p, flags), off = open_record(p, flags);
        on->via_iconvstr = off->via_iconvstr = via;
        on->end_of_input = off->end_of_input = ends;
        std::string on_buf(512, '\xEE'), off_buf(512, '\xEE');
        size_t pos = 0, opos = 0;
        for (int k = 0; k < 400; ++k) {
            bool flush = r.below(12) == 0 || pos >= in.size();
            size_t take = in.size() - pos;
            if (!flush && r.below(2))
                take = std::min(take, r.below(9));
            size_t room = r.below(3) == 0 ? 512 - opos : std::min<size_t>(512 - opos, r.below(7));
            call_outcome a = call(on.get(), p, bulk::on, flush, in, pos, take, on_buf, opos, room);
            call_outcome b =
                call(off.get(), p, bulk::off, flush, in, pos, take, off_buf, opos, room);
            ASSERT_TRUE(a == b) << "trial " << trial << ", call " << k
                                << (flush ? " (flush)" : "") << ", flags 0x" << std::hex
                                << flags << std::dec << ", via " << via << ", ends " << ends << ", at byte " << pos
                                << ", taking " << take << ", room " << room << ": bulk on ret "
                                << a.ret << " errno " << a.err << " used " << a.in_used << "/"
                                << a.out_used << ", bulk off ret " << b.ret << " errno " << b.err
                                << " used " << b.in_used << "/" << b.out_used << "; input "
                                << show(in);
            if (flush && pos >= in.size())
                break;
            if (!flush) {
                pos += a.in_used;
                // Step over what stops both calls, so the case moves on.
                if (a.ret == static_cast<size_t>(-1) && a.err != E2BIG && a.in_used == 0 &&
                    r.below(2))
                    pos = std::min(in.size(), pos + 1 + r.below(4));
            }
            opos += a.out_used;
            if (opos > 400)
                opos = 0;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, RandomStreams, ::testing::ValuesIn(all_pairs()),
                         [](const auto &info) { return pair_label(info.param); });

} // namespace
