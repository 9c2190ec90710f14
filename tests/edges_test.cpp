// The edges of a conversion call, through both module files and, for each,
// through its own conversion call (the engine with the pair's bulk stage)
// and through _generic_iconv on the same kind of record: a character that writes nothing needs no room, E2BIG
// comes only from a character whose output does not fit, and the
// non-identical count covers exactly what was written, however the output
// is rationed.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <icv/flags.h>

#include "support/modules.h"
#include "support/stream.h"
#include "support/text.h"

#ifndef MODULE_DIR
#error "MODULE_DIR must name the directory of the built modules"
#endif

namespace {

using icv_test::CALL_FAILED;
using icv_test::module_file;
using icv_test::show;
using icv_test::ucs2le;

module_file &forward() {
    static module_file m(std::string(MODULE_DIR) + "/UCS-2LE%EUC-KR.so");
    return m;
}
module_file &reverse() {
    static module_file m(std::string(MODULE_DIR) + "/EUC-KR%UCS-2LE.so");
    return m;
}

enum class entry { instance, engine };

struct edge_case {
    const char *name;
    bool reverse;
    bool one_shot; // with the one-shot string rules
    uint32_t flags;
    std::string in;
    size_t room;
    size_t ret;
    int err;
    size_t consumed;
    std::string out;
};

void PrintTo(const edge_case &c, std::ostream *os) { *os << c.name; }

const std::string ABNULC = ucs2le("AB{0}C");

const edge_case CASES[] = {
    {"NulStopWithOutputExactlyFull", false, true, 0, ABNULC, 2, 0, 0, 4, "AB"},
    {"NulSkippedWithOutputExactlyFull", false, true, ICV_IGNORE_NUL,
     ucs2le("A{0}"), 1, 0, 0, 4, "A"},
    {"MarkAfterFullOutputIsConsumed", false, false, 0, ucs2le("A{FEFF}"), 1, 0, 0,
     4, "A"},
    {"MarkWithNoRoomAtAll", false, false, 0, ucs2le("{FEFF}"), 0, 0, 0, 2, ""},
    {"MarkThenCharacterWithNoRoom", false, false, 0, ucs2le("{FEFF}A"), 0,
     CALL_FAILED, E2BIG, 2, ""},
    {"DiscardedNonIdenticalNeedsNoRoom", false, false, ICV_NON_ID_DISCARD,
     ucs2le("A\u00e9"), 1, 2, 0, 4, "A"},
    {"DiscardedIllegalNeedsNoRoom", false, false, ICV_ILLEGAL_DISCARD,
     ucs2le("A{D800}"), 1, 0, 0, 4, "A"},
    {"CharacterThatDoesNotFit", false, false, 0, ucs2le("A가"), 2,
     CALL_FAILED, E2BIG, 2, "A"},
    {"NoRoomAtEntry", false, false, 0, ucs2le("A"), 0, CALL_FAILED, E2BIG, 0,
     ""},
    {"NonIdenticalThatDoesNotFitIsNotCounted", false, false, 0,
     ucs2le("\u00e9\u00e9"), 1, CALL_FAILED, E2BIG, 2, "?"},
    {"RestoredByteWithNoRoom", false, false, ICV_ILLEGAL_RESTORE_HEX,
     ucs2le("IL--41"), 0, CALL_FAILED, E2BIG, 0, ""},
    {"ReverseNulStopWithOutputExactlyFull", true, true, 0, std::string("A\0B", 3),
     2, 0, 0, 1, std::string("A\0", 2)},
    {"ReverseDiscardedIllegalNeedsNoRoom", true, false, ICV_ILLEGAL_DISCARD,
     "A\xB0\xFF", 2, 0, 0, 3, std::string("A\0", 2)},
    {"ReverseCharacterThatDoesNotFit", true, false, 0, "A\xB0\xA1", 3,
     CALL_FAILED, E2BIG, 1, std::string("A\0", 2)},
};

class Edges : public ::testing::TestWithParam<std::tuple<edge_case, entry>> {};

TEST_P(Edges, OneCall) {
    const auto &[c, e] = GetParam();
    module_file &m = c.reverse ? reverse() : forward();
    ASSERT_TRUE(m.loaded()) << m.error;
    void *cd = m.open_attr(static_cast<int>(c.flags), nullptr);
    ASSERT_NE(cd, reinterpret_cast<void *>(-1));
    auto *st = static_cast<conv_state *>(cd);
    st->via_iconvstr = c.one_shot ? 1 : 0;
    const bool instance = e == entry::instance;
    auto fn = [&](void *, char **ip, size_t *il, char **op, size_t *ol) {
        return instance ? m.iconv(cd, ip, il, op, ol) : m.generic_iconv(st, ip, il, op, ol);
    };
    icv_test::call_result r = icv_test::call(cd, fn, c.in, c.room);
    EXPECT_EQ(r.ret, c.ret);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(show(r.out), show(c.out));
    // Only the one-shot rules may succeed with input left: at a NUL.
    bool stops_at_nul = c.one_shot && c.consumed < c.in.size();
    EXPECT_EQ(r.problem, stops_at_nul ? "success with input left; " : "");
    m.close(cd);
}

// The one-shot string conversion flushes after a NUL stop at a full output
// and reports success.
TEST(EdgesOneShot, NulStopAtFullOutputIsSuccess) {
    module_file &m = forward();
    ASSERT_TRUE(m.loaded()) << m.error;
    char out[2];
    size_t inlen = ABNULC.size(), outlen = sizeof out;
    errno = 12345;
    EXPECT_EQ(m.iconvstr(ABNULC.data(), &inlen, out, &outlen, 0), 0u);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(inlen, 4u);
    EXPECT_EQ(outlen, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Edges,
    ::testing::Combine(::testing::ValuesIn(CASES),
                       ::testing::Values(entry::instance, entry::engine)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == entry::instance ? "_instance"
                                                           : "_engine");
    });

// Non-identical characters among table characters, converted with every
// output room from one byte up: the calls' counts add up to the count of
// one call, and the bytes are those of one call.
TEST(EdgesCount, SumsToOneCallAtEveryRoom) {
    module_file &m = forward();
    ASSERT_TRUE(m.loaded()) << m.error;
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += ucs2le(i % 3 == 0 ? "\u00e9가" : "\u00e9 ");
    for (uint32_t flags : {0u, unsigned{ICV_NON_ID_REPLACE_HEX}, unsigned{ICV_NON_ID_DISCARD}}) {
        void *whole = m.open_attr(static_cast<int>(flags), nullptr);
        icv_test::outcome one = icv_test::run(whole, m.iconv, text);
        m.close(whole);
        EXPECT_EQ(one.count, 80u);
        for (size_t room = 1; room <= 14; ++room) {
            for (entry e : {entry::instance, entry::engine}) {
                void *cd = m.open_attr(static_cast<int>(flags), nullptr);
                auto *st = static_cast<conv_state *>(cd);
                icv_test::outcome o =
                    e == entry::instance
                        ? icv_test::run(cd, m.iconv, text, icv_test::room_of(room))
                        : icv_test::run(
                              cd,
                              [&m, st](void *, char **ip, size_t *il, char **op, size_t *ol) {
                                  return m.generic_iconv(st, ip, il, op, ol);
                              },
                              text, icv_test::room_of(room));
                m.close(cd);
                std::string where = "flags " + std::to_string(flags) + ", room " +
                                    std::to_string(room) +
                                    (e == entry::instance ? ", instance" : ", engine");
                EXPECT_EQ(o.count, one.count) << where;
                EXPECT_EQ(show(o.out), show(one.out)) << where;
                EXPECT_EQ(o.problem, "") << where;
            }
        }
    }
}

} // namespace
