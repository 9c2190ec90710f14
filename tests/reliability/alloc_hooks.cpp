// The allocation hooks of alloc_hooks.h. They must not allocate: the table
// of live blocks is a fixed array, and a test that fills it fails.
#include "alloc_hooks.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#ifdef ICV_ALLOC_WRAP
extern "C" void *__real_malloc(size_t);
extern "C" void *__real_calloc(size_t, size_t);
extern "C" void *__real_realloc(void *, size_t);
extern "C" void __real_free(void *);
#define REAL_MALLOC __real_malloc
#define REAL_CALLOC __real_calloc
#define REAL_REALLOC __real_realloc
#define REAL_FREE __real_free
#define HOOK(name) __wrap_##name
#else
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);
#define REAL_MALLOC __libc_malloc
#define REAL_CALLOC __libc_calloc
#define REAL_REALLOC __libc_realloc
#define REAL_FREE __libc_free
#define HOOK(name) name
#endif

namespace {

constexpr size_t MAX_LIVE = 1024;

struct tracker {
    bool armed = false;
    long fail_at = 0;
    long calls = 0;
    alloc_hooks::failed_call failed{alloc_hooks::kind::malloc, 0};
    void *block[MAX_LIVE];
    size_t size[MAX_LIVE];
    size_t live = 0;
    bool overflow = false;
};

tracker T;

// True when this call is the one that must fail.
bool count_call(alloc_hooks::kind k, size_t n) {
    if (!T.armed)
        return false;
    ++T.calls;
    if (T.calls != T.fail_at)
        return false;
    T.failed = {k, n};
    return true;
}

// Keeps p while armed, or always when it replaces a tracked block.
void track(void *p, size_t n, bool always = false) {
    if (!(T.armed || always) || p == nullptr)
        return;
    if (T.live == MAX_LIVE) {
        T.overflow = true;
        return;
    }
    T.block[T.live] = p;
    T.size[T.live] = n;
    ++T.live;
}

// Forgets p if it is tracked; its size, or SIZE_MAX if it was not.
size_t untrack(void *p) {
    for (size_t i = 0; i < T.live; ++i)
        if (T.block[i] == p) {
            size_t n = T.size[i];
            T.block[i] = T.block[T.live - 1];
            T.size[i] = T.size[T.live - 1];
            --T.live;
            return n;
        }
    return SIZE_MAX;
}

} // namespace

extern "C" void *HOOK(malloc)(size_t n) {
    if (count_call(alloc_hooks::kind::malloc, n)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = REAL_MALLOC(n);
    track(p, n);
    return p;
}

extern "C" void *HOOK(calloc)(size_t count, size_t n) {
    if (count_call(alloc_hooks::kind::calloc, count * n)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = REAL_CALLOC(count, n);
    track(p, count * n);
    return p;
}

extern "C" void *HOOK(realloc)(void *old, size_t n) {
    if (count_call(alloc_hooks::kind::realloc, n)) {
        errno = ENOMEM;
        return nullptr; // the old block stays as it was
    }
    void *p = REAL_REALLOC(old, n);
    if (p == nullptr && n != 0)
        return p; // failed: the old block stays as it was
    bool replaced = old != nullptr && untrack(old) != SIZE_MAX;
    track(p, n, replaced);
    return p;
}

extern "C" void HOOK(free)(void *p) {
    if (p != nullptr)
        (void)untrack(p);
    REAL_FREE(p);
}

namespace alloc_hooks {

void arm(long fail_at) {
    T.fail_at = fail_at;
    T.calls = 0;
    T.armed = true;
}

void disarm() { T.armed = false; }

long calls() { return T.calls; }

failed_call failed() { return T.failed; }

size_t live_blocks() { return T.overflow ? SIZE_MAX : T.live; }

size_t live_bytes() {
    size_t sum = 0;
    for (size_t i = 0; i < T.live; ++i)
        sum += T.size[i];
    return sum;
}

void reset() {
    T.live = 0;
    T.overflow = false;
}

bool sees_whole_process() {
#ifdef ICV_ALLOC_WRAP
    return false;
#else
    return true;
#endif
}

} // namespace alloc_hooks
