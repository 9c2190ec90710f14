// Whether the tests run under a sanitizer, whose runtime reserves far more
// address space than a test that limits it (ulimit -v, RLIMIT_AS) allows.
#pragma once

namespace icv_test {

inline bool under_a_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

} // namespace icv_test
