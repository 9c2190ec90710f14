// Helpers of the restore tests (see restore_support.h).
#include "restore_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <icv/generic_iconv.h>
#include <icv/module.h>

namespace restore_test {

namespace {

void put_unit(std::string &s, uint32_t u) {
    s.push_back(static_cast<char>(u & 0xFF));
    s.push_back(static_cast<char>(u >> 8));
}

uint32_t parse_hex(std::string_view h) {
    uint32_t v = 0;
    for (char c : h) {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                         : -1;
        if (d < 0)
            throw std::invalid_argument("bad hex in test text");
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
}

} // namespace

std::string ucs2le(std::string_view t) {
    std::string s;
    for (size_t i = 0; i < t.size();) {
        auto c = static_cast<unsigned char>(t[i]);
        if (c == '{') {
            size_t close = t.find('}', i);
            if (close == std::string_view::npos)
                throw std::invalid_argument("unclosed { in test text");
            std::string_view body = t.substr(i + 1, close - i - 1);
            if (!body.empty() && body[0] == '.')
                s.push_back(static_cast<char>(parse_hex(body.substr(1))));
            else
                put_unit(s, parse_hex(body));
            i = close + 1;
        } else if (c < 0x80) {
            put_unit(s, c);
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < t.size()) {
            put_unit(s, ((c & 0x1Fu) << 6) | (t[i + 1] & 0x3Fu));
            i += 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < t.size()) {
            put_unit(s, ((c & 0x0Fu) << 12) | ((t[i + 1] & 0x3Fu) << 6) |
                            (t[i + 2] & 0x3Fu));
            i += 3;
        } else {
            throw std::invalid_argument("test text outside the BMP");
        }
    }
    return s;
}

std::string show(std::string_view b) {
    std::string s;
    for (char ch : b) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '<') {
            s.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "<%02X>", c);
            s += buf;
        }
    }
    return s;
}

size_t via_module(void *cd, char **in, size_t *il, char **out, size_t *ol) {
    return _icv_iconv(cd, in, il, out, ol);
}

size_t via_engine(void *st, char **in, size_t *il, char **out, size_t *ol) {
    return _generic_iconv(static_cast<conv_state *>(st), in, il, out, ol);
}

void record_closer::operator()(conv_state *st) const {
    _generic_iconv_close(st);
    std::free(st);
}

record make_record(const encoding_desc *from, const encoding_desc *to,
                   int from_wchar, int to_wchar) {
    auto *st = static_cast<conv_state *>(std::calloc(1, sizeof(conv_state)));
    st->from_enc = from;
    st->to_enc = to;
    st->from_wchar = from_wchar;
    st->to_wchar = to_wchar;
    record r(st);
    EXPECT_EQ(_generic_iconv_open(st), 1);
    return r;
}

const char *entry_name(entry e) {
    return e == entry::module ? "module" : "engine";
}

outcome convert_to_euckr(entry e, uint32_t flags, std::string_view in,
                         const plan &p,
                         const std::function<void(conv_state *)> &setup) {
    if (e == entry::engine) {
        record st = make_record(&ucs2le_desc, &euckr_desc);
        st->flags = flags;
        if (setup)
            setup(st.get());
        return run(st.get(), via_engine, in, p);
    }
    void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    EXPECT_NE(cd, reinterpret_cast<void *>(-1));
    if (setup)
        setup(static_cast<conv_state *>(cd));
    outcome o = run(cd, via_module, in, p);
    _icv_close(cd);
    return o;
}

std::vector<size_t> equal_pieces(size_t total, size_t size) {
    std::vector<size_t> v;
    for (size_t done = 0; done < total; done += size)
        v.push_back(size);
    return v;
}

namespace {

constexpr size_t GUARD = 16;
constexpr char GUARD_BYTE = '\xA5';

// One call with `room` bytes of output; appends what it wrote.
size_t one_call(void *cd, conv_fn fn, char **ip, size_t *il, size_t room,
                std::string &out, int *err) {
    std::vector<char> buf(room + GUARD, GUARD_BYTE);
    char *op = buf.data();
    size_t ol = room;
    errno = 0;
    size_t r = fn(cd, ip, il, &op, &ol);
    *err = errno;
    EXPECT_EQ(static_cast<size_t>(op - buf.data()) + ol, room)
        << "output pointer and room disagree";
    for (size_t i = room; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], GUARD_BYTE) << "written past the room";
    out.append(buf.data(), op);
    return r;
}

} // namespace

outcome run(void *cd, conv_fn fn, std::string_view in, const plan &p) {
    outcome o;
    auto *st = static_cast<conv_state *>(cd);
    size_t pos = 0, avail = 0, piece = 0;
    auto next_piece = [&] {
        size_t size = piece < p.pieces.size() ? p.pieces[piece++] : in.size();
        avail = std::min(in.size(), avail + size);
    };
    next_piece();
    size_t min_room = 1;
    for (int calls = 0;; ++calls) {
        if (calls > 100000) {
            ADD_FAILURE() << "conversion makes no progress";
            return o;
        }
        if (pos == avail) {
            if (avail == in.size())
                break;
            next_piece();
            continue;
        }
        size_t room = std::max(p.room(min_room), min_room);
        char *ip = const_cast<char *>(in.data()) + pos;
        size_t il = avail - pos;
        size_t before = o.out.size();
        int err = 0;
        size_t r = one_call(cd, fn, &ip, &il, room, o.out, &err);
        size_t npos = static_cast<size_t>(ip - in.data());
        EXPECT_EQ(npos + il, avail) << "input pointer and length disagree";
        bool progress = npos != pos || o.out.size() != before;
        pos = npos;
        min_room = progress ? 1 : room * 2;
        if (r != FAIL) {
            EXPECT_EQ(err, 0) << "success leaves errno at 0";
            EXPECT_EQ(pos, avail) << "success consumes the whole input";
            o.count += r;
            continue;
        }
        // A failed call reports no count; the record keeps what the call
        // did convert.
        o.count += st->non_identical_count;
        if (err == E2BIG) {
            o.count_valid = false;
            continue;
        }
        if (err == EINVAL && avail < in.size()) {
            next_piece();
            continue;
        }
        EXPECT_TRUE(err == EINVAL || err == EILSEQ) << "errno " << err;
        o.err = err;
        o.err_at = pos;
        break;
    }
    // The flush, repeated with more room while it reports E2BIG.
    size_t room = std::max<size_t>(p.room(1), 1);
    for (int calls = 0; calls < 64; ++calls) {
        int err = 0;
        size_t before = o.out.size();
        size_t r = one_call(cd, fn, nullptr, nullptr, room, o.out, &err);
        if (r != FAIL)
            return o;
        EXPECT_EQ(err, E2BIG);
        EXPECT_EQ(o.out.size(), before) << "a failed flush writes nothing";
        room *= 2;
    }
    ADD_FAILURE() << "flush never succeeds";
    return o;
}

} // namespace restore_test
