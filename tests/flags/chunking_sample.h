// Korean sample text with illegal and non-identical characters sprinkled in
// by a deterministic generator, and the output each flag set must give for
// it; the chunking tests convert it with the shared streaming driver.
#ifndef FLAGS_CHUNKING_SAMPLE_H
#define FLAGS_CHUNKING_SAMPLE_H

#include <map>
#include <random>
#include <vector>

#include "../support/hex_text.h"
#include "flags_support.h"

namespace flags_test {

// Ordinary prose, Hanja and KS X 1001 symbols (test text); every character
// has an EUC-KR form.
inline const char *const BASE_TEXT =
    "안녕하세요. 오늘은 날씨가 맑고 바람이 시원합니다.\n"
    "우리는 도서관에서 한국어 책을 읽고, 저녁에는 친구와 함께 밥을 먹었습니다.\n"
    "대한민국(大韓民國)의 수도는 서울이며, 한강이 도시를 가로질러 흐릅니다.\n"
    "學校에서 배운 漢字: 山, 水, 人, 日, 月.\n"
    "기호: ※ ① ② ③ ★ ☆ ○ ● ◎ ㈜ 25℃ ￦1,000 「인용」 『책』 ㉠ ㉡ → ← ♥ ♪\n";

// The code points of BASE_TEXT in order.
inline const std::vector<uint32_t> &base_points() {
    static const std::vector<uint32_t> points = [] {
        std::vector<uint32_t> v;
        icv_test::for_each_code(
            BASE_TEXT, [&](uint32_t cp) { v.push_back(cp); }, [](unsigned char) {});
        return v;
    }();
    return points;
}

enum class sprinkle_kind { illegal, non_identical, byte_order_mark };

struct sprinkle {
    uint32_t cp;
    sprinkle_kind kind;
    std::string translit; // what the test library makes of it
};

inline const sprinkle SPRINKLES[] = {
    {0xD800, sprinkle_kind::illegal, ""},
    {0xDBFF, sprinkle_kind::illegal, ""},
    {0xDC00, sprinkle_kind::illegal, ""},
    {0xDFFF, sprinkle_kind::illegal, ""},
    {0xFFFE, sprinkle_kind::illegal, ""},
    {0xFFFF, sprinkle_kind::illegal, ""},
    {0x00E9, sprinkle_kind::non_identical, "e"},
    {0x00C5, sprinkle_kind::non_identical, "A"},
    {0xAC02, sprinkle_kind::non_identical, "\xB0\xA1\xA4\xA2"},
    {0x2603, sprinkle_kind::non_identical, "snowman*"},
    {0x00EA, sprinkle_kind::non_identical, "?"},
    {0x200B, sprinkle_kind::non_identical, ""},
    {0x00EC, sprinkle_kind::non_identical, "?"},
    {0xFEFF, sprinkle_kind::byte_order_mark, ""},
};

struct flag_set {
    const char *name;
    uint32_t flags;
    bool illegal_handled; // whether illegal units may be sprinkled in
};

inline void PrintTo(const flag_set &fs, std::ostream *os) { *os << fs.name; }

// The hex text of the character's UCS-2LE bytes.
inline std::string hex_text(const char *prefix, uint32_t cp) {
    std::string bytes;
    icv_test::put_ucs2le(bytes, cp);
    return icv_test::hex_text(prefix, bytes);
}

// The replacement the flag rules prescribe for one sprinkled character.
inline std::string replacement(const sprinkle &s, uint32_t flags) {
    switch (s.kind) {
    case sprinkle_kind::byte_order_mark:
        return "";
    case sprinkle_kind::illegal:
        if (flags & ICV_ILLEGAL_DISCARD) return "";
        if (flags & ICV_REPLACE_INVALID) return "?";
        if (flags & ICV_ILLEGAL_REPLACE_HEX) return hex_text("IL--", s.cp);
        return "<unhandled>";
    case sprinkle_kind::non_identical:
        if (flags & ICV_NON_ID_DISCARD) return "";
        if (flags & ICV_NON_ID_REPLACE_HEX) return hex_text("NI--", s.cp);
        if (flags & ICV_TRANSLITERATE) return s.translit;
        return "?";
    }
    return "";
}

// EUC-KR of each base character, each converted alone without flags; the
// sample's expected output is these pieces and the replacements in order.
inline const std::map<uint32_t, std::string> &base_pieces() {
    static const std::map<uint32_t, std::string> pieces = [] {
        std::map<uint32_t, std::string> m;
        void *cd = _icv_open(nullptr);
        for (uint32_t c : base_points()) {
            if (m.count(c) != 0)
                continue;
            std::string in;
            icv_test::put_ucs2le(in, c);
            call_result r = convert_once(cd, in, 8);
            // A base character without its own EUC-KR form spoils the
            // sample; mark it so that the comparison fails loudly.
            m[c] = r.ret == 0 && !r.out.empty() ? r.out : "<base U+" +
                   std::to_string(static_cast<unsigned>(c)) + " unconvertible>";
        }
        _icv_close(cd);
        return m;
    }();
    return pieces;
}

struct sample {
    std::string input;
    std::string expected;
    size_t expected_count = 0;
    std::vector<bool> counted_at; // a non-identical character starts at this byte
};

inline sample make_sample(const flag_set &fs, uint32_t stream, int copies = 2) {
    std::mt19937 rng(stream);
    std::vector<const sprinkle *> pool;
    for (const auto &s : SPRINKLES)
        if (s.kind != sprinkle_kind::illegal || fs.illegal_handled)
            pool.push_back(&s);
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    std::uniform_int_distribution<int> chance(0, 4);
    const auto &pieces = base_pieces();
    sample smp;
    auto add_unit = [&](uint32_t cp, const std::string &out, bool counted) {
        smp.counted_at.push_back(counted);
        smp.counted_at.push_back(false);
        icv_test::put_ucs2le(smp.input, cp);
        smp.expected += out;
        if (counted)
            smp.expected_count += 2;
    };
    for (int copy = 0; copy < copies; ++copy)
        for (uint32_t c : base_points()) {
            while (chance(rng) == 0) {
                const sprinkle &s = *pool[pick(rng)];
                add_unit(s.cp, replacement(s, fs.flags),
                         s.kind == sprinkle_kind::non_identical);
            }
            add_unit(c, pieces.at(c), false);
        }
    return smp;
}

} // namespace flags_test

#endif
