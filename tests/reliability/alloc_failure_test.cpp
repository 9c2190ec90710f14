// Heap discipline of a module: an open whose n-th allocation fails returns
// -1 with ENOMEM and leaks nothing (or, when the allocation that fails is
// the dynamic loader's, opens without transliteration and still leaks
// nothing); conversion and control calls allocate nothing; close frees
// everything that open took. Built once per module.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <icv/encoding.h>
#include <icv/flags.h>
#include <icv/module.h>

#include "../support/text.h"
#include "alloc_hooks.h"

namespace {

void *const OPEN_FAILED = reinterpret_cast<void *>(-1);
const size_t CALL_FAILED = static_cast<size_t>(-1);

// The record (calloc) and the UCS-2 byte-order block (malloc) are the only
// allocations of the conversion code itself; every later one in an open
// belongs to the dynamic loader.
constexpr long OWN_ALLOCATIONS = 2;

// A failed dlopen leaves its message, in a record of the loader's, for the
// thread until dlerror() has returned it and is called once more; the next
// failing dlopen would replace it. Those blocks are the loader's and not a
// leak of the module, so each test takes them back before counting.
void drop_loader_error() {
    while (dlerror() != nullptr) {
    }
}

// The loader also keeps blocks of its own across loads: caches it fills
// when it first loads a library, and bookkeeping it frees only at a later
// load or unload (observed: two load/unload cycles leave it settled). When
// such an allocation is the one made to fail, it tries again at the next
// load. Two opens and closes outside the counted window before each counted
// open leave the loader settled, so that what is counted is what one open
// takes and one close gives back.
void warm_loader() {
    for (int cycle = 0; cycle < 2; ++cycle) {
        void *cd = _icv_open(nullptr);
        if (cd != reinterpret_cast<void *>(-1))
            _icv_close(cd);
        drop_loader_error();
    }
}

class AllocFailure : public ::testing::Test {
  protected:
    void SetUp() override {
        warm_loader();
        alloc_hooks::disarm();
        alloc_hooks::reset();
    }
    void TearDown() override { alloc_hooks::disarm(); }
};

// Converts "AB" (UCS-2LE for one module, plain ASCII pairs for the other):
// an open that succeeded must give a working conversion.
bool converts(void *cd) {
    char in[] = {'A', 0, 'B', 0};
    char out[16];
    char *ip = in, *op = out;
    size_t il = sizeof in, ol = sizeof out;
    return _icv_iconv(cd, &ip, &il, &op, &ol) == 0 && il == 0 && op > out;
}

struct open_entry {
    const char *name;
    void *(*open)();
    friend void PrintTo(const open_entry &e, std::ostream *os) { *os << e.name; }
};

void *open_plain() { return _icv_open(nullptr); }
void *open_with_flags() {
    return _icv_open_attr(static_cast<int>(ICV_TRANSLITERATE | ICV_REPLACE_INVALID),
                          nullptr);
}

class OpenAllocFailure : public AllocFailure,
                         public ::testing::WithParamInterface<open_entry> {};

TEST_P(OpenAllocFailure, EveryFailingAllocationIsReportedOrSurvivedWithoutLeak) {
    long n = 1;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        warm_loader();
        alloc_hooks::reset();
        alloc_hooks::arm(n);
        errno = 0;
        void *cd = GetParam().open();
        int err = errno;
        alloc_hooks::disarm();
        bool injected = alloc_hooks::calls() >= n;

        if (injected && n <= OWN_ALLOCATIONS) {
            EXPECT_EQ(cd, OPEN_FAILED);
            EXPECT_EQ(err, ENOMEM);
            alloc_hooks::failed_call f = alloc_hooks::failed();
            if (n == 1) {
                EXPECT_EQ(f.what, alloc_hooks::kind::calloc);
                EXPECT_EQ(f.size, sizeof(conv_state));
            } else {
                EXPECT_EQ(f.what, alloc_hooks::kind::malloc);
            }
        } else {
            // No failure, or one inside the loader: the open succeeds,
            // at worst without transliteration.
            ASSERT_NE(cd, OPEN_FAILED) << "errno " << err;
            EXPECT_TRUE(converts(cd));
            _icv_close(cd);
        }
        drop_loader_error();
        EXPECT_EQ(alloc_hooks::live_blocks(), 0u);
        if (!injected)
            break;
        ASSERT_LT(n, 10000) << "the open never stops allocating";
    }
    // Both allocations of the conversion code were made to fail.
    EXPECT_GT(n, OWN_ALLOCATIONS);
}

INSTANTIATE_TEST_SUITE_P(
    Entry, OpenAllocFailure,
    ::testing::Values(open_entry{"open", open_plain},
                      open_entry{"open_attr", open_with_flags}),
    [](const ::testing::TestParamInfo<open_entry> &i) { return i.param.name; });

TEST_F(AllocFailure, IconvstrWhoseOpenFailsReportsEnomemAndTouchesNothing) {
    // U+C5C6 in UCS-2LE and a KS X 1001 syllable in EUC-KR: no NUL to stop
    // the one-shot conversion of either module.
    const char in[] = {'\xC6', '\xC5'};
    for (long n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        char out[16];
        std::memset(out, 0x5A, sizeof out);
        size_t inlen = sizeof in, outlen = sizeof out;
        warm_loader();
        alloc_hooks::reset();
        alloc_hooks::arm(n);
        errno = 0;
        size_t r = _icv_iconvstr(in, &inlen, out, &outlen, 0);
        int err = errno;
        alloc_hooks::disarm();
        bool injected = alloc_hooks::calls() >= n;

        if (injected && n <= OWN_ALLOCATIONS) {
            EXPECT_EQ(r, CALL_FAILED);
            EXPECT_EQ(err, ENOMEM);
            EXPECT_EQ(inlen, sizeof in);
            EXPECT_EQ(outlen, sizeof out);
            EXPECT_EQ(out[0], 0x5A);
        } else {
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(inlen, 0u);
            EXPECT_LT(outlen, sizeof out);
        }
        drop_loader_error();
        EXPECT_EQ(alloc_hooks::live_blocks(), 0u);
        if (!injected)
            break;
        ASSERT_LT(n, 10000);
    }
}

TEST_F(AllocFailure, CloseFreesEveryByteThatOpenTook) {
    alloc_hooks::arm(0);
    void *cd = _icv_open(nullptr);
    alloc_hooks::disarm();
    ASSERT_NE(cd, OPEN_FAILED);
    if (alloc_hooks::sees_whole_process())
        EXPECT_GE(alloc_hooks::live_blocks(), 2u);
    else
        EXPECT_EQ(alloc_hooks::live_blocks(), 2u); // the record and the UCS-2 block
    EXPECT_GE(alloc_hooks::live_bytes(), sizeof(conv_state));
    EXPECT_TRUE(converts(cd));
    _icv_close(cd);
    drop_loader_error();
    EXPECT_EQ(alloc_hooks::live_blocks(), 0u);
    EXPECT_EQ(alloc_hooks::live_bytes(), 0u);
}

// Text for either module: UCS-2LE with characters that need every policy
// (NUL, Hangul, a character EUC-KR lacks, a surrogate, a byte-order mark,
// U+FFFE, hex text whole, broken and cut), then EUC-KR bytes of the same
// kinds, ending inside a character.
std::string mixed_text() {
    std::string t = icv_test::ucs2le("A{0}가é{D800}{FEFF}{FFFE}IL--41NI--e9IL-xIL--4");
    t += "A\xb0\xa1\x80\x41\xc9\xfa\xa2\xe6IL--41NI--e9IL-x\xb0";
    return t;
}

TEST_F(AllocFailure, ConversionAndControlCallsAllocateNothing) {
    void *cd = _icv_open(nullptr);
    ASSERT_NE(cd, OPEN_FAILED);
    const std::string text = mixed_text();
    char in[256];
    ASSERT_LE(text.size(), sizeof in);
    std::memcpy(in, text.data(), text.size());
    char out[4096];
    long conversions = 0;

    alloc_hooks::arm(0);
    // Every combination of the nine flags, each text cut into pieces of
    // several sizes with small and ample output room; an illegal
    // character is skipped, as a caller would.
    for (unsigned combo = 0; combo < 512; ++combo) {
        static const uint32_t BIT[9] = {
            ICV_IGNORE_NUL,          ICV_REPLACE_INVALID,     ICV_ILLEGAL_DISCARD,
            ICV_ILLEGAL_REPLACE_HEX, ICV_ILLEGAL_RESTORE_HEX, ICV_NON_ID_DISCARD,
            ICV_NON_ID_REPLACE_HEX,  ICV_NON_ID_RESTORE_HEX,  ICV_TRANSLITERATE};
        int flags = 0;
        for (int b = 0; b < 9; ++b)
            if (combo >> b & 1)
                flags |= static_cast<int>(BIT[b]);
        (void)_icv_iconvctl(cd, ICV_CTL_SET_FLAGS, &flags);
        for (int req = 0; req <= 8; ++req) {
            int v = 1;
            if (req != ICV_CTL_SET_FLAGS && req != ICV_CTL_SET_DISCARD &&
                req != ICV_CTL_SET_TRANSLITERATE)
                (void)_icv_iconvctl(cd, req, &v);
        }
        for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, sizeof in}) {
            for (size_t room : {size_t{5}, sizeof out}) {
                size_t pos = 0, give = piece;
                while (pos < text.size()) {
                    char *ip = in + pos, *op = out;
                    size_t il = std::min(give, text.size() - pos), ol = room;
                    size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
                    ++conversions;
                    size_t used = static_cast<size_t>(ip - (in + pos));
                    pos += used;
                    if (r != CALL_FAILED || used > 0 || op > out) {
                        give = piece;
                    } else if (errno == EILSEQ) {
                        pos += 2;
                    } else if (errno == EINVAL && give < text.size() - pos) {
                        give *= 2; // a character cut by the piece
                    } else {
                        break; // no room for a long replacement, or the end
                    }
                }
                char *op = out;
                size_t ol = sizeof out;
                (void)_icv_iconv(cd, nullptr, nullptr, &op, &ol);
                (void)_icv_iconv(cd, nullptr, nullptr, nullptr, nullptr);
            }
        }
    }
    alloc_hooks::disarm();
    EXPECT_EQ(alloc_hooks::calls(), 0) << "over " << conversions << " calls";
    EXPECT_GT(conversions, 512 * 8);
    _icv_close(cd);
}

} // namespace
