// Detection allocates nothing once a thread's readers are open: neither
// icv_detect nor the description of illegal input that a failed icv_iconv
// leaves. The counting window holds only those calls.
#include <gtest/gtest.h>

#include <icv/icv.h>

#include <string>

#include "alloc_hooks.h"

namespace {

using bytes = std::string;

// 한국어 and 똠 in four code sets, and ASCII.
const bytes TEXTS[] = {
    "\xC7\xD1\xB1\xB9\xBE\xEE \xC7\xD1\xB1\xB9\xBE\xEE",
    "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \x8C\x63",
    bytes("\x5C\xD5\x6D\xAD\xB4\xC5\x20\x00", 8),
    "\xC7\xD1 \x8C\x63 \xC7\xD1",
    "plain ASCII",
};

TEST(DetectAllocation, NoneAfterTheFirstCall) {
    icv_t cd = icv_open("UTF-8", "EUC-KR");
    ASSERT_NE(cd, ICV_OPEN_FAILED) << icv_last_error();
    icv_detection d{};
    char out[256];
    auto fail_on_cp949 = [&] {
        bytes cp949 = TEXTS[3];
        char *ip = cp949.data(), *op = out;
        size_t il = cp949.size(), ol = sizeof out;
        return icv_iconv(cd, &ip, &il, &op, &ol);
    };
    // The first calls open the readers.
    for (const bytes &t : TEXTS) icv_detect(t.data(), t.size(), 0, &d);
    fail_on_cp949();

    alloc_hooks::arm(0);
    int results = 0;
    for (int round = 0; round < 3; ++round)
        for (const bytes &t : TEXTS)
            results += icv_detect(t.data(), t.size(), round == 1 ? ICV_DETECT_PREFIX : 0, &d);
    size_t failed = fail_on_cp949();
    long calls = alloc_hooks::calls();
    alloc_hooks::disarm();

    EXPECT_EQ(calls, 0);
    EXPECT_EQ(results, 3 * (4 * ICV_DETECTED + ICV_DETECTED_ASCII));
    EXPECT_EQ(failed, static_cast<size_t>(-1));
    EXPECT_NE(std::string(icv_last_error()).find("CP949"), std::string::npos) << icv_last_error();
    icv_close(cd);
}

} // namespace
