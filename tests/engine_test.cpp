// The conversion loop's conventions as a caller sees them: results, errno,
// pointers at a clean cut, all-or-nothing output per character, retries,
// and the flush-and-reset call.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <icv/generic_iconv.h>
#include <icv/module.h>

#include "support/stream.h"
#include "support/text.h"

namespace {

using bytes = std::string;
using icv_test::show;
using icv_test::ucs2le;

// A handle, and one guarded call at a time on it.
class Conversion : public ::testing::Test {
  protected:
    // Opening reports failure as (void *)-1, not as null. The fatal assertion then keeps the test
    // body from running.
    void SetUp() override {
        cd = _icv_open(nullptr);
        ASSERT_NE(cd, reinterpret_cast<void *>(-1));
    }
    void TearDown() override { _icv_close(cd); }

    // Converts `in` from `offset` with `room` bytes of output room; the
    // shared call checks the pointers, the guard behind the room and errno.
    size_t call(const bytes &in, size_t offset, size_t room) {
        // The offset may equal the input's size but not exceed it, since substr would throw.
        last = icv_test::call(cd, icv_test::via_module, std::string_view(in).substr(offset),
                              room);
        EXPECT_EQ(last.problem, "") << show(in) << " from " << offset << ", room " << room;
        // Counted to the end of the whole input, not of the piece passed, so in.size() - il is the
        // offset at which the next call resumes.
        il = in.size() - offset - last.consumed;
        err = last.err;
        return last.ret;
    }
    // Holds the output of the latest call only; a resumed conversion does not accumulate here.
    bytes written() const { return last.out; }

    void *cd = nullptr;
    icv_test::call_result last;
    size_t il = 0;
    int err = 0;
};

constexpr size_t FAIL = static_cast<size_t>(-1);

TEST_F(Conversion, EmptyInputReturnsZeroAndClearsErrno) {
    bytes in = "";
    EXPECT_EQ(call(in, 0, 0), 0u);
    EXPECT_EQ(err, 0);
}

TEST_F(Conversion, NoRoomAtEntryIsE2bigWithNothingRead) {
    bytes in = ucs2le("A");
    EXPECT_EQ(call(in, 0, 0), FAIL);
    EXPECT_EQ(err, E2BIG);
    EXPECT_EQ(il, 2u);
}

// 가 takes two bytes, B0 A1. With room for two, A leaves one byte free, which stays unused; of the
// 6 input bytes 2 are consumed, so the second call resumes at offset 2 and needs exactly 3 bytes.
TEST_F(Conversion, TwoByteCharacterWithOneByteOfRoomIsNotSplit) {
    bytes in = ucs2le("A가B");
    EXPECT_EQ(call(in, 0, 2), FAIL);
    EXPECT_EQ(err, E2BIG);
    EXPECT_EQ(written(), "A");
    EXPECT_EQ(il, 4u) << "input stops at the character that did not fit";
    EXPECT_EQ(call(in, in.size() - il, 3), 0u);
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // \xA1 escape.
    EXPECT_EQ(written(), "\xB0\xA1" "B");
}

// A full output is no error in itself: E2BIG depends on a further character still needing room.
TEST_F(Conversion, ExactlyFullOutput) {
    bytes in = ucs2le("가나");
    EXPECT_EQ(call(in, 0, 4), 0u) << "full with the last character: success";
    EXPECT_EQ(il, 0u);
    EXPECT_EQ(call(in, 0, 2), FAIL) << "full with input left: E2BIG";
    EXPECT_EQ(err, E2BIG);
    EXPECT_EQ(written(), "\xB0\xA1");
    EXPECT_EQ(il, 2u);
}

TEST_F(Conversion, OddTrailingByteIsEinvalAndStaysUnconsumed) {
    // The lone byte is half of a two-byte unit, so the input is incomplete rather than illegal.
    bytes in = ucs2le("AB") + "\xAC";
    EXPECT_EQ(call(in, 0, 16), FAIL);
    EXPECT_EQ(err, EINVAL);
    EXPECT_EQ(written(), "AB");
    EXPECT_EQ(il, 1u);
}

TEST_F(Conversion, IllegalUnitStopsAtItAndTheCallIsRepeatable) {
    // Both ends of the high and low surrogate ranges, and the two noncharacters that end the BMP.
    for (uint16_t bad : {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFE, 0xFFFF}) {
        bytes in = ucs2le("가");
        icv_test::put_ucs2le(in, bad);
        in += ucs2le("나");
        EXPECT_EQ(call(in, 0, 16), FAIL) << bad;
        EXPECT_EQ(err, EILSEQ) << bad;
        EXPECT_EQ(written(), "\xB0\xA1") << bad;
        // The bad unit itself counts as unread: its 2 bytes and the 2 of 나 are left. Offset 2
        // therefore starts at the bad unit and offset 4 just after it.
        EXPECT_EQ(il, 4u) << bad;
        // The same call again stops at the same place; skipping the unit
        // goes on.
        EXPECT_EQ(call(in, 2, 16), FAIL) << bad;
        EXPECT_EQ(il, 4u) << bad;
        EXPECT_EQ(call(in, 4, 16), 0u) << bad;
        EXPECT_EQ(written(), "\xB3\xAA") << bad;
    }
}

// The return of 0 also shows that a dropped mark is not counted as a non-identical conversion.
TEST_F(Conversion, ByteOrderMarksAreDroppedAnywhere) {
    bytes in = ucs2le("{FEFF}A{FEFF}B");
    EXPECT_EQ(call(in, 0, 16), 0u);
    EXPECT_EQ(written(), "AB");
}

// é and ü each occupy two input bytes, giving 4, although each is written as a single question
// mark.
TEST_F(Conversion, NonIdenticalCountsInputBytes) {
    bytes in = ucs2le("é가ü");
    EXPECT_EQ(call(in, 0, 16), 4u);
    EXPECT_EQ(written(), "?\xB0\xA1?");
    EXPECT_EQ(err, 0);
}

TEST_F(Conversion, NulConvertsLikeAnyCharacter) {
    bytes in = ucs2le("A{0}B");
    EXPECT_EQ(call(in, 0, 16), 0u);
    // The length is given explicitly because the string would otherwise end at the NUL.
    EXPECT_EQ(written(), bytes("A\0B", 3));
}

TEST_F(Conversion, NullHandleIsEbadf) {
    bytes in = ucs2le("A");
    char out[4], *o = out, *i = in.data();
    size_t l = in.size(), r = sizeof out;
    // Cleared before each call, so that an EBADF left by the call before cannot satisfy the next
    // check.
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

// The reader keeps its state in the first word of its private data. A conversion sets some of the
// low four bits, and the flush must clear the low twelve; the higher bits are not checked.
TEST_F(Conversion, FlushWithNothingHeldWritesNothingAndResets) {
    auto *st = static_cast<conv_state *>(cd);
    bytes in = ucs2le("A");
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
    // A stale error is planted so that the zero found afterwards can only come from the reset.
    st->errnum = EILSEQ;
    EXPECT_EQ(_icv_iconv(cd, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(st->errnum, 0);
    std::memcpy(&word, st->from_enc_udata, 4);
    EXPECT_EQ(word & 0xFFF, 0u);
}

// Random input pieces (cutting units too) and output rooms give the bytes
// and the count of one call.
TEST(ChunkedConversion, MatchesOneCall) {
    // The text mixes one-byte and two-byte output with characters EUC-KR lacks, such as é, so the
    // comparison covers the count as well as the bytes.
    bytes in;
    for (int i = 0; i < 20; ++i)
        in += ucs2le("한국어 텍스트: 漢字, ①②, €uro, café, 똠방각하! ");
    void *cd = _icv_open(nullptr);
    icv_test::outcome whole = icv_test::run(cd, icv_test::via_module, in);
    _icv_close(cd);
    // The single call is the reference for every trial, so the test ends here if it failed.
    ASSERT_EQ(whole.err, 0) << show(in);
    ASSERT_EQ(whole.problem, "");

    for (uint32_t trial = 1; trial <= 20; ++trial) {
        // A new handle for each trial keeps reader state and held bytes from carrying over.
        cd = _icv_open(nullptr);
        icv_test::outcome cut = icv_test::run(cd, icv_test::via_module, in,
                                              icv_test::random_plan(trial, in.size(), 6, 32));
        _icv_close(cd);
        EXPECT_EQ(cut.problem, "") << "trial " << trial;
        EXPECT_EQ(cut.err, 0) << "trial " << trial;
        EXPECT_EQ(show(cut.out), show(whole.out)) << "trial " << trial;
        EXPECT_EQ(cut.count, whole.count) << "trial " << trial;
    }
}

// A record whose two sides are the same descriptor copies inc for inc.
TEST(IdenticalDescriptors, CopyEveryCharacter) {
    conv_state st{};
    st.from_enc = &ucs2le_desc;
    st.to_enc = &ucs2le_desc;
    ASSERT_EQ(_generic_iconv_open(&st), 1);
    // é has no EUC-KR equivalent and would be counted there; here the result must be 0 and the 8
    // input bytes must come out unchanged.
    bytes in = ucs2le("é가{F8FF}{A0}");
    char out[16], *o = out, *i = in.data();
    size_t il = in.size(), ol = sizeof out;
    EXPECT_EQ(_generic_iconv(&st, &i, &il, &o, &ol), 0u);
    EXPECT_EQ(show(bytes(out, o)), show(in));
    _generic_iconv_close(&st);
}

// The record starts zeroed, with no flags set, and belongs to the caller: open fills in its
// members and close releases what they hold, not the record.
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
    // Close also resets the pointer, so the record keeps no reference to the reader's former
    // private data.
    EXPECT_EQ(st.from_enc_udata, nullptr);
}

} // namespace
