// Reports a failed ICV_ASSERT on standard error and aborts.
#include "icv_assert.h"

#include <cstdio>
#include <cstdlib>

extern "C" void icv_assert_fail(const char *cond, const char *file, int line,
                                const char *func) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d, function %s\n",
                 cond, file, line, func);
    std::fflush(stderr);
    std::abort();
}
