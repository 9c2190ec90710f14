// The module's compile-time instance of the engine (icv_module_iconv, with
// its run of plain characters) against the descriptor-driven _generic_iconv:
// the same sequence of calls on two records must leave the same results,
// errno, pointers, output bytes (the whole buffer, so a stray write past the
// reported output shows), error code, counts, held characters and byte-order
// state, for reproducible random inputs, flag sets, input cuts, output windows and
// flushes.

#include <gtest/gtest.h>

#include <icv/encoding.h>
#include <icv/flags.h>
#include <icv/generic_iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../support/text.h"
#include "module_hooks.h"

namespace {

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

// Units that take each road through a step: ASCII (NUL, hex digits and the
// letters of "IL--" / "NI--" among them), KS X 1001 and other Hangul, Hanja,
// the user-defined area and its edges, characters EUC-KR lacks (some of
// which the test library transliterates), the byte-order mark and illegal
// units.
const uint16_t PALETTE[] = {
    0x0000, 0x000A, 0x0020, 0x0041, 0x0049, 0x004C, 0x004E, 0x002D, 0x0030,
    0x0039, 0x0044, 0x0038, 0x0045, 0x0046, 0x0061, 0x007F, 0x0080, 0x00A1,
    0x00E9, 0x00E8, 0x00EA, 0x00C0, 0x200B, 0x2603, 0x24EA, 0xAC00, 0xAC02,
    0xD55C, 0xAD6D, 0x3400, 0x3D2E, 0x4F3D, 0xF900, 0xF700, 0xF7BB, 0xF7BC,
    0xF8FF, 0xFEFF, 0xFFFE, 0xFFFF, 0xD800, 0xDFFF, 0xFFE6, 0xFFE7, 0xB894};

const uint32_t FLAG_BITS[] = {
    ICV_IGNORE_NUL,          ICV_REPLACE_INVALID,    ICV_ILLEGAL_DISCARD,
    ICV_ILLEGAL_REPLACE_HEX, ICV_ILLEGAL_RESTORE_HEX, ICV_NON_ID_DISCARD,
    ICV_NON_ID_REPLACE_HEX,  ICV_NON_ID_RESTORE_HEX,  ICV_TRANSLITERATE};

// Mostly ASCII (long runs for the block path), mostly Hangul, hex strings,
// or a free mix; sometimes a final odd byte.
std::string make_input(rng &r) {
    std::string s;
    size_t n = r.below(200);
    size_t mode = r.below(5);
    static const char *const HEX[] = {"IL--D8", "NI--E9", "IL--0", "NI-",
                                      "IL--ZZ"};
    for (size_t i = 0; i < n; ++i) {
        size_t pick = r.below(100);
        if ((mode == 0 && pick < 70) || (mode == 1 && pick < 97))
            icv_test::put_ucs2le(s, static_cast<uint16_t>(0x20 + r.below(0x5F)));
        else if (mode == 2 && pick < 70)
            icv_test::put_ucs2le(s, static_cast<uint16_t>(0xAC00 + r.below(0x2BA4)));
        else if (mode == 3 && pick < 30)
            for (const char *h = HEX[r.below(5)]; *h; ++h)
                icv_test::put_ucs2le(s, static_cast<uint16_t>(*h));
        else
            icv_test::put_ucs2le(s, PALETTE[r.below(sizeof(PALETTE) / sizeof(PALETTE[0]))]);
    }
    if (r.below(5) == 0)
        s.push_back('\x41');
    return s;
}

struct record {
    conv_state *st;
    record(uint32_t flags, int via) {
        st = static_cast<conv_state *>(std::calloc(1, sizeof(conv_state)));
        st->from_enc = &ucs2le_desc;
        st->to_enc = &euckr_desc;
        EXPECT_EQ(_generic_iconv_open(st), 1);
        st->flags = flags;
        st->via_iconvstr = via;
    }
    ~record() {
        _generic_iconv_close(st);
        std::free(st);
    }
};

// Everything a call leaves that the caller or the next call can see.
struct outcome {
    size_t ret;
    int err;
    size_t in_used, in_left, out_used, out_left;
    std::string buffer;
    int32_t errnum;
    size_t non_identical, pending_chars, saved_bytes, pending_incs;
    std::string held; // pending_chars and pending_incs, as bytes
    uint32_t byte_order; // the three used fields of the UCS-2 state

    bool operator==(const outcome &) const = default;
};

outcome call(conv_state *st, bool fast, bool flush, std::string &in,
             size_t pos, size_t take, std::string &buf, size_t opos,
             size_t room) {
    char *ip = in.data() + pos;
    size_t il = take;
    char *op = buf.data() + opos;
    size_t ol = room;
    errno = 12345;
    size_t r;
    if (fast)
        r = flush ? icv_module_iconv(st, nullptr, nullptr, &op, &ol)
                  : icv_module_iconv(st, &ip, &il, &op, &ol);
    else
        r = flush ? _generic_iconv(st, nullptr, nullptr, &op, &ol)
                  : _generic_iconv(st, &ip, &il, &op, &ol);
    outcome o{};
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
    o.held.assign(reinterpret_cast<const char *>(st->pending_chars),
                  sizeof(st->pending_chars));
    o.held.append(reinterpret_cast<const char *>(st->pending_incs),
                  sizeof(st->pending_incs));
    std::memcpy(&o.byte_order, st->from_enc_udata, 4);
    o.byte_order &= 0xFFF;
    return o;
}

class FastPathEquivalence : public ::testing::TestWithParam<int> {};

TEST_P(FastPathEquivalence, SameCallsSameOutcome) {
    const int block = GetParam();
    for (int c = 0; c < 2000; ++c) {
        const uint64_t stream = static_cast<uint64_t>(block) * 2000 + c;
        rng r(stream * 7919 + 1);
        std::string in = make_input(r);
        uint32_t flags = 0;
        if (r.below(3) != 0)
            for (uint32_t f : FLAG_BITS)
                if (r.below(4) == 0)
                    flags |= f;
        int via = r.below(8) == 0;
        record fast(flags, via), generic(flags, via);
        std::string fast_buf(512, '\xEE'), generic_buf(512, '\xEE');
        size_t pos = 0, opos = 0;
        for (int n = 0; n < 400; ++n) {
            bool flush = r.below(12) == 0 || pos >= in.size();
            size_t take = in.size() - pos;
            if (!flush && r.below(2))
                take = std::min(take, r.below(9));
            size_t room = r.below(3) == 0 ? 512 - opos
                                          : std::min<size_t>(512 - opos,
                                                             r.below(7));
            outcome a = call(fast.st, true, flush, in, pos, take, fast_buf,
                             opos, room);
            outcome b = call(generic.st, false, flush, in, pos, take,
                             generic_buf, opos, room);
            ASSERT_TRUE(a == b)
                << "stream " << stream << ", call " << n << (flush ? " (flush)" : "")
                << ", flags 0x" << std::hex << flags << std::dec << ", via "
                << via << ", at byte " << pos << ", taking " << take
                << ", room " << room << ": fast ret " << a.ret << " errno "
                << a.err << " used " << a.in_used << "/" << a.out_used
                << ", generic ret " << b.ret << " errno " << b.err << " used "
                << b.in_used << "/" << b.out_used;
            if (flush && pos >= in.size())
                break;
            if (!flush) {
                pos += a.in_used;
                // Step over what stops both calls, so the case moves on.
                if (a.ret == static_cast<size_t>(-1) && a.err != E2BIG &&
                    a.in_used == 0 && r.below(2))
                    pos = std::min(in.size(), pos + 2);
            }
            opos += a.out_used;
            if (opos > 400)
                opos = 0;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, FastPathEquivalence, ::testing::Range(0, 8));

} // namespace
