// Korean sample text with illegal and non-identical characters sprinkled in
// by a deterministic generator, the output each flag set must give for it, and a
// driver that converts it in random input chunks and output windows.
#ifndef FLAGS_CHUNKED_DRIVER_H
#define FLAGS_CHUNKED_DRIVER_H

#include <map>
#include <random>
#include <sstream>

#include "flags_support.h"

namespace flags_test {

// Ordinary prose, Hanja and KS X 1001 symbols; every character has an
// EUC-KR form.
inline const std::u16string BASE_TEXT =
    u"안녕하세요. 오늘은 날씨가 맑고 바람이 시원합니다.\n"
    u"우리는 도서관에서 한국어 책을 읽고, 저녁에는 친구와 함께 밥을 먹었습니다.\n"
    u"대한민국(大韓民國)의 수도는 서울이며, 한강이 도시를 가로질러 흐릅니다.\n"
    u"學校에서 배운 漢字: 山, 水, 人, 日, 月.\n"
    u"기호: ※ ① ② ③ ★ ☆ ○ ● ◎ ㈜ 25℃ ￦1,000 「인용」 『책』 ㉠ ㉡ → ← ♥ ♪\n";

enum class sprinkle_kind { illegal, non_identical, byte_order_mark };

struct sprinkle {
    char16_t cp;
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

inline std::string hex_text(const char *prefix, char16_t cp) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned b : {cp & 0xFFu, static_cast<unsigned>(cp >> 8)}) {
        s += prefix;
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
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
inline const std::map<char16_t, std::string> &base_pieces() {
    static const std::map<char16_t, std::string> pieces = [] {
        std::map<char16_t, std::string> m;
        void *cd = _icv_open(nullptr);
        for (char16_t c : BASE_TEXT) {
            if (m.count(c) != 0)
                continue;
            call_result r = convert_once(cd, ucs2le(std::u16string(1, c)), 8);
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
    auto add_unit = [&](char16_t cp, const std::string &out, bool counted) {
        smp.counted_at.push_back(counted);
        smp.counted_at.push_back(false);
        smp.input += ucs2le(std::u16string(1, cp));
        smp.expected += out;
        if (counted)
            smp.expected_count += 2;
    };
    for (int copy = 0; copy < copies; ++copy)
        for (char16_t c : BASE_TEXT) {
            while (chance(rng) == 0) {
                const sprinkle &s = *pool[pick(rng)];
                add_unit(s.cp, replacement(s, fs.flags),
                         s.kind == sprinkle_kind::non_identical);
            }
            add_unit(c, pieces.at(c), false);
        }
    return smp;
}

struct chunked_result {
    std::string out;
    size_t count = 0;
    std::string problem; // empty when every call behaved
};

// Converts `smp` on a fresh handle, feeding input in random chunks (odd
// sizes too, so units are cut in half) and giving each call a fresh output
// window of 1 to 32 bytes with guard bytes behind it. Every call resumes
// from the pointers the previous one returned.
//
// A call that fails (E2BIG, EINVAL) returns no count although it may have
// converted non-identical characters; their share is read from the record,
// which counts only characters whose output the call wrote.
inline chunked_result convert_chunked(uint32_t flags, const sample &smp,
                                      uint32_t stream) {
    std::mt19937 rng(stream);
    std::uniform_int_distribution<size_t> chunk(1, 9);
    std::uniform_int_distribution<size_t> room_dist(1, 32);
    std::uniform_int_distribution<int> coin(0, 3);
    chunked_result res;
    std::ostringstream problem;
    void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    if (cd == OPEN_FAILED) {
        res.problem = "open failed";
        return res;
    }
    const size_t n = smp.input.size();
    size_t pos = 0, end = 0;
    bool need_input = true;
    unsigned char window[32 + GUARD_LEN];
    for (long calls = 0; pos < n; ++calls) {
        if (calls > 200000) {
            problem << "no progress at input byte " << pos << "; ";
            break;
        }
        if (end < n && (need_input || end == pos || coin(rng) == 0))
            end = std::min(n, end + chunk(rng));
        size_t room = room_dist(rng);
        std::memset(window, GUARD_BYTE, sizeof window);
        char *ip = const_cast<char *>(smp.input.data()) + pos;
        size_t il = end - pos;
        char *op = reinterpret_cast<char *>(window);
        size_t ol = room;
        size_t ret = _icv_iconv(cd, &ip, &il, &op, &ol);
        int err = errno;
        size_t new_pos = static_cast<size_t>(ip - smp.input.data());
        size_t written = static_cast<size_t>(op - reinterpret_cast<char *>(window));
        if (new_pos + il != end || written + ol != room || new_pos < pos)
            problem << "pointers and counts disagree after the call at byte " << pos << "; ";
        for (size_t i = room; i < sizeof window; ++i)
            if (window[i] != GUARD_BYTE) {
                problem << "byte " << i - room << " past a room of " << room
                        << " written at input byte " << pos << "; ";
                break;
            }
        res.out.append(reinterpret_cast<char *>(window), written);
        need_input = false;
        if (ret != FAILED) {
            res.count += ret;
            if (il != 0)
                problem << "success with input left at byte " << new_pos << "; ";
            need_input = true;
        } else {
            size_t count = state_of(cd)->non_identical_count;
            if (err == E2BIG) {
            } else if (err == EINVAL && il == 1 && end < n) {
                need_input = true;
            } else {
                problem << "unexpected " << errno_name(err) << " at input byte " << new_pos
                        << " (window end " << end << "); ";
                pos = new_pos;
                break;
            }
            res.count += count;
        }
        pos = new_pos;
    }
    // A flush after the text: this pair holds nothing back and writes nothing.
    char *op = reinterpret_cast<char *>(window);
    size_t ol = 32;
    if (_icv_iconv(cd, nullptr, nullptr, &op, &ol) != 0 || ol != 32)
        problem << "final flush failed or wrote; ";
    _icv_close(cd);
    res.problem = problem.str();
    return res;
}

} // namespace flags_test

#endif
