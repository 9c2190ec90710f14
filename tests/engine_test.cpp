// The conversion loop's conventions as a caller sees them: results, errno,
// pointers at a clean cut, all-or-nothing output per character, retries,
// and the flush-and-reset call.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <icv/generic_iconv.h>
#include <icv/module.h>

#include "test_util.h"

namespace {

using test_util::bytes;
using test_util::hex;
using test_util::ucs2le;
using test_util::ucs2le_units;

// A handle and a fixed output buffer with guard bytes after the room.
class Conversion : public ::testing::Test {
  protected:
    void SetUp() override {
        cd = _icv_open(nullptr);
        ASSERT_NE(cd, reinterpret_cast<void *>(-1));
    }
    void TearDown() override { _icv_close(cd); }

    // Converts `in` from `offset` with `room` bytes of output room.
    size_t call(const bytes &in, size_t offset, size_t room) {
        buf.assign(room + 16, '\x5A');
        ip = const_cast<char *>(in.data()) + offset;
        il = in.size() - offset;
        op = buf.data();
        ol = room;
        errno = 12345;
        size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
        err = errno;
        for (size_t i = room; i < buf.size(); ++i)
            EXPECT_EQ(buf[i], '\x5A') << "written past the room at " << i;
        return r;
    }
    bytes written() const { return bytes(buf.data(), static_cast<const char *>(op)); }

    void *cd = nullptr;
    std::vector<char> buf;
    char *ip = nullptr, *op = nullptr;
    size_t il = 0, ol = 0;
    int err = 0;
};

constexpr size_t FAIL = static_cast<size_t>(-1);

TEST_F(Conversion, EmptyInputReturnsZeroAndClearsErrno) {
    bytes in = "";
    EXPECT_EQ(call(in, 0, 0), 0u);
    EXPECT_EQ(err, 0);
}

TEST_F(Conversion, NoRoomAtEntryIsE2bigWithNothingRead) {
    bytes in = ucs2le(u"A");
    EXPECT_EQ(call(in, 0, 0), FAIL);
    EXPECT_EQ(err, E2BIG);
    EXPECT_EQ(il, 2u);
}

TEST_F(Conversion, TwoByteCharacterWithOneByteOfRoomIsNotSplit) {
    bytes in = ucs2le(u"A가B");
    EXPECT_EQ(call(in, 0, 2), FAIL);
    EXPECT_EQ(err, E2BIG);
    EXPECT_EQ(written(), "A");
    EXPECT_EQ(il, 4u) << "input stops at the character that did not fit";
    EXPECT_EQ(call(in, in.size() - il, 3), 0u);
    EXPECT_EQ(written(), "\xB0\xA1" "B");
}

TEST_F(Conversion, ExactlyFullOutput) {
    bytes in = ucs2le(u"가나");
    EXPECT_EQ(call(in, 0, 4), 0u) << "full with the last character: success";
    EXPECT_EQ(il, 0u);
    EXPECT_EQ(call(in, 0, 2), FAIL) << "full with input left: E2BIG";
    EXPECT_EQ(err, E2BIG);
    EXPECT_EQ(written(), "\xB0\xA1");
    EXPECT_EQ(il, 2u);
}

TEST_F(Conversion, OddTrailingByteIsEinvalAndStaysUnconsumed) {
    bytes in = ucs2le(u"AB") + "\xAC";
    EXPECT_EQ(call(in, 0, 16), FAIL);
    EXPECT_EQ(err, EINVAL);
    EXPECT_EQ(written(), "AB");
    EXPECT_EQ(il, 1u);
}

TEST_F(Conversion, IllegalUnitStopsAtItAndTheCallIsRepeatable) {
    for (uint16_t bad : {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFE, 0xFFFF}) {
        bytes in = ucs2le(u"가") + ucs2le_units({bad}) + ucs2le(u"나");
        EXPECT_EQ(call(in, 0, 16), FAIL) << bad;
        EXPECT_EQ(err, EILSEQ) << bad;
        EXPECT_EQ(written(), "\xB0\xA1") << bad;
        EXPECT_EQ(il, 4u) << bad;
        // The same call again stops at the same place; skipping the unit
        // goes on.
        EXPECT_EQ(call(in, 2, 16), FAIL) << bad;
        EXPECT_EQ(il, 4u) << bad;
        EXPECT_EQ(call(in, 4, 16), 0u) << bad;
        EXPECT_EQ(written(), "\xB3\xAA") << bad;
    }
}

TEST_F(Conversion, ByteOrderMarksAreDroppedAnywhere) {
    bytes in = "\xFF\xFE" + ucs2le(u"A") + "\xFF\xFE" + ucs2le(u"B");
    EXPECT_EQ(call(in, 0, 16), 0u);
    EXPECT_EQ(written(), "AB");
}

TEST_F(Conversion, NonIdenticalCountsInputBytes) {
    bytes in = ucs2le(u"é가ü");
    EXPECT_EQ(call(in, 0, 16), 4u);
    EXPECT_EQ(written(), "?\xB0\xA1?");
    EXPECT_EQ(err, 0);
}

TEST_F(Conversion, NulConvertsLikeAnyCharacter) {
    bytes in = ucs2le(std::u16string(u"A\0B", 3));
    EXPECT_EQ(call(in, 0, 16), 0u);
    EXPECT_EQ(written(), bytes("A\0B", 3));
}

TEST_F(Conversion, NullHandleIsEbadf) {
    bytes in = ucs2le(u"A");
    char out[4], *o = out, *i = in.data();
    size_t l = in.size(), r = sizeof out;
    errno = 0;
    EXPECT_EQ(_icv_iconv(nullptr, &i, &l, &o, &r), FAIL);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(_icv_iconv(nullptr, nullptr, nullptr, &o, &r), FAIL);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    _icv_close(nullptr);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(Conversion, FlushWithNothingHeldWritesNothingAndResets) {
    auto *st = static_cast<conv_state *>(cd);
    bytes in = ucs2le(u"A");
    ASSERT_EQ(call(in, 0, 4), 0u);
    uint32_t word;
    std::memcpy(&word, st->from_enc_udata, 4);
    ASSERT_NE(word & 0xF, 0u);
    char out[4], *o = out;
    size_t room = sizeof out;
    EXPECT_EQ(_icv_iconv(cd, nullptr, nullptr, &o, &room), 0u);
    EXPECT_EQ(o, out);
    std::memcpy(&word, st->from_enc_udata, 4);
    EXPECT_EQ(word & 0xFFF, 0u) << "byte order to be fixed afresh";
    // Without an output buffer the reset still happens.
    ASSERT_EQ(call(in, 0, 4), 0u);
    st->errnum = EILSEQ;
    EXPECT_EQ(_icv_iconv(cd, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(st->errnum, 0);
    std::memcpy(&word, st->from_enc_udata, 4);
    EXPECT_EQ(word & 0xFFF, 0u);
}

// Random input pieces and output rooms give the same bytes as one call.
TEST(ChunkedConversion, MatchesOneCall) {
    std::u16string text = u"한국어 텍스트: 漢字, ①②, €uro, café, 똠방각하! ";
    bytes in;
    for (int i = 0; i < 20; ++i)
        in += ucs2le(text);
    auto whole = test_util::convert_once(in, 0, in.size() * 2);
    ASSERT_NE(whole.ret, FAIL);

    for (unsigned run = 1; run <= 20; ++run) {
        std::mt19937 rng(run);
        void *cd = _icv_open(nullptr);
        bytes out;
        size_t sum = 0, pos = 0, end = 0;
        while (pos < in.size()) {
            end = std::min(in.size(),
                           std::max(end, pos) + rng() % 7); // may cut a unit
            char room[32];
            size_t want = 1 + rng() % sizeof room;
            char *ip = in.data() + pos, *op = room;
            size_t il = end - pos, ol = want;
            size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
            out.append(room, op);
            pos = static_cast<size_t>(ip - in.data());
            // A failed call returns no count, but the record keeps the
            // count of what it did convert.
            sum += static_cast<conv_state *>(cd)->non_identical_count;
            if (r != FAIL)
                ASSERT_EQ(r, static_cast<conv_state *>(cd)->non_identical_count);
            else
                ASSERT_TRUE(errno == E2BIG || errno == EINVAL)
                    << "run " << run << " errno " << errno;
        }
        _icv_close(cd);
        EXPECT_EQ(hex(out), hex(whole.out)) << "run " << run;
        EXPECT_EQ(sum, whole.ret) << "run " << run;
    }
}

// A record whose two sides are the same descriptor copies inc for inc.
TEST(IdenticalDescriptors, CopyEveryCharacter) {
    conv_state st{};
    st.from_enc = &ucs2le_desc;
    st.to_enc = &ucs2le_desc;
    ASSERT_EQ(_generic_iconv_open(&st), 1);
    bytes in = ucs2le(u"é가\uF8FF\u00A0");
    char out[16], *o = out, *i = in.data();
    size_t il = in.size(), ol = sizeof out;
    EXPECT_EQ(_generic_iconv(&st, &i, &il, &o, &ol), 0u);
    EXPECT_EQ(hex(bytes(out, o)), hex(in));
    _generic_iconv_close(&st);
}

TEST(GenericOpen, WithoutTheTransliterationLibrary) {
    conv_state st{};
    st.from_enc = &ucs2le_desc;
    st.to_enc = &euckr_desc;
    ASSERT_EQ(_generic_iconv_open(&st), 1);
    EXPECT_EQ(st.translit_lib, nullptr);
    EXPECT_EQ(st.transliterate, nullptr);
    EXPECT_NE(st.from_enc_udata, nullptr);
    EXPECT_EQ(st.to_enc_udata, nullptr) << "EUC-KR keeps no private data";
    _generic_iconv_close(&st);
    EXPECT_EQ(st.from_enc_udata, nullptr);
}

} // namespace
