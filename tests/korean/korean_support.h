// What the Korean unit suites share: records built by hand on the engine's
// general entry, conversion of a whole text through the streaming driver,
// and grids of what a converter makes of every code.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <icv/encoding.h>
#include <icv/generic_iconv.h>

#include "support/stream.h"
#include "support/text.h"

namespace korean_test {

struct record_closer {
    void operator()(conv_state *st) const {
        _generic_iconv_close(st);
        std::free(st);
    }
};
using record = std::unique_ptr<conv_state, record_closer>;

// A zero-filled record for the pair, opened as a module would open it.
inline record open_record(const encoding_desc *from, const encoding_desc *to,
                          uint32_t flags = 0) {
    auto *st = static_cast<conv_state *>(std::calloc(1, sizeof(conv_state)));
    st->from_enc = from;
    st->to_enc = to;
    st->flags = flags;
    record r(st);
    EXPECT_EQ(_generic_iconv_open(st), 1);
    return r;
}

// The whole text through a fresh record, cut as the plan says, flushed.
inline icv_test::outcome convert(const encoding_desc *from, const encoding_desc *to,
                                 std::string_view in, uint32_t flags = 0,
                                 const icv_test::plan &p = {}) {
    record st = open_record(from, to, flags);
    return icv_test::run(st.get(), icv_test::via_engine, in, p);
}

// What a converter makes of each code: the codes of a grid are the 128
// single bytes and the 32,768 pairs with a lead byte of 0x80 or more, each
// converted alone; the code points are those of the BMP outside the
// surrogates. -1 where there is no character (an error or a replacement).
constexpr long NONE = -1;

inline std::vector<uint32_t> grid_codes() {
    std::vector<uint32_t> v;
    for (uint32_t b = 0; b < 0x80; ++b)
        v.push_back(b);
    for (uint32_t c = 0x8000; c <= 0xFFFF; ++c)
        v.push_back(c);
    return v;
}

inline std::vector<uint32_t> grid_points() {
    std::vector<uint32_t> v;
    for (uint32_t u = 0; u <= 0xFFFF; ++u)
        if (u < 0xD800 || u > 0xDFFF)
            v.push_back(u);
    return v;
}

inline std::string code_bytes(uint32_t code) {
    std::string s;
    if (code > 0xFF)
        s.push_back(static_cast<char>(code >> 8));
    s.push_back(static_cast<char>(code & 0xFF));
    return s;
}

// One call of the engine on a record that has no state between characters:
// the bytes written when it converts the whole input, else nothing.
inline bool one_call(conv_state *st, const std::string &in, std::string *out) {
    char buf[16];
    char *ip = const_cast<char *>(in.data()), *op = buf;
    size_t il = in.size(), ol = sizeof buf;
    size_t r = _generic_iconv(st, &ip, &il, &op, &ol);
    out->assign(buf, op);
    return r == 0 && il == 0;
}

// The unit read into UCS-2LE, one code at a time.
inline std::vector<long> decode_grid(const encoding_desc *unit) {
    record st = open_record(unit, &ucs2le_desc);
    std::vector<long> g;
    std::string out;
    for (uint32_t code : grid_codes()) {
        bool ok = one_call(st.get(), code_bytes(code), &out) && out.size() == 2;
        g.push_back(ok ? static_cast<unsigned char>(out[0]) |
                             static_cast<unsigned char>(out[1]) << 8
                       : NONE);
    }
    return g;
}

// UCS-2LE written in the unit, one code point at a time; a replacement
// ("?" for a code point other than U+003F) is no character.
inline std::vector<long> encode_grid(const encoding_desc *unit) {
    record st = open_record(&ucs2le_desc, unit);
    std::vector<long> g;
    std::string in, out;
    for (uint32_t u : grid_points()) {
        in.clear();
        icv_test::put_ucs2le(in, u);
        long v = NONE;
        if (one_call(st.get(), in, &out) && !out.empty() && out.size() <= 2) {
            v = static_cast<unsigned char>(out[0]);
            if (out.size() == 2)
                v = v << 8 | static_cast<unsigned char>(out[1]);
        }
        g.push_back(v);
    }
    return g;
}

inline std::string hex4(long v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, v < 0 ? "none" : "0x%04lX", v);
    return buf;
}

} // namespace korean_test
