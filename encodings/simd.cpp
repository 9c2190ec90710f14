// Which kind of vector code this processor runs (simd.h), found once per
// process: its instructions, as the processor and the system report them,
// and ICV_SIMD from the environment, which may only hold it lower.
#include "simd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace icv_simd {
namespace {

std::atomic<int> found{0};

int detect() {
    int k = static_cast<int>(kind::sse2);
#if defined(__SSE2__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("popcnt"))
        k = static_cast<int>(kind::avx2);
#endif
    // Only lower: a kind the processor lacks would stop the process.
    if (const char *cap = secure_getenv("ICV_SIMD"); cap != nullptr && std::strcmp(cap, "sse2") == 0)
        k = static_cast<int>(kind::sse2);
    return k;
}

} // namespace

kind best_kind() {
    int k = found.load(std::memory_order_relaxed);
    if (k == 0) {
        // Threads that race here find the same answer.
        k = detect();
        found.store(k, std::memory_order_relaxed);
    }
    return static_cast<kind>(k);
}

} // namespace icv_simd
