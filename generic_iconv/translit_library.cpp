// Loads the transliteration library at the engine's fixed path with the
// checks of host/trust.h, and reports what became of it
// (_generic_iconv_translit_status), so that a host can tell a user why
// transliteration did not happen.
#include "translit_library.h"

#include <icv/generic_iconv.h>

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "icv_export.h"
#include "translit_path.h"
#include "../host/trust.h" // the checks the host library makes too

namespace {

// Loading and unloading it with every handle cost a hundred times the rest
// of an open, so it is held until this image is unloaded.
std::atomic<void *> translit_handle{nullptr};
// When the last look found none, in milliseconds of the monotonic clock.
std::atomic<long long> last_look{-1};
constexpr long long LOOK_AGAIN_MS = 1000;

// Guards the look and the report below.
pthread_mutex_t translit_lock = PTHREAD_MUTEX_INITIALIZER;
int translit_state = 1; // ICV_TRANSLIT_MISSING until a look finds it
char translit_reason[512] = "";

// A clock read without a system call.
long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool looked_lately(long long last, long long now) {
    return last >= 0 && now - last < LOOK_AGAIN_MS;
}

constexpr int AVAILABLE = 0, MISSING = 1, REFUSED = 2;

// One look at the path; under translit_lock.
void *look() {
    icv_trust::fd_guard f;
    struct stat sb;
    char why[sizeof translit_reason];
    translit_reason[0] = '\0';
    icv_trust::found r = icv_trust::open_checked_path(icv_translit_path, f, sb, why, sizeof why);
    if (r == icv_trust::found::no_file) {
        translit_state = MISSING;
        return nullptr;
    }
    translit_state = REFUSED;
    if (r == icv_trust::found::refused) {
        std::snprintf(translit_reason, sizeof translit_reason, "%s", why);
        return nullptr;
    }
    icv_trust::file_view file;
    if (!icv_trust::map_view(f.fd, static_cast<uint64_t>(sb.st_size), file)) {
        std::snprintf(translit_reason, sizeof translit_reason, "cannot be read to be checked: %s",
                      errno == ENOMEM ? "out of memory" : std::strerror(errno));
        return nullptr;
    }
    if (const char *bad = icv_trust::not_loadable(file, why, sizeof why)) {
        std::snprintf(translit_reason, sizeof translit_reason, "%s", bad);
        return nullptr;
    }
    int err = 0;
    void *h = icv_trust::load_checked(f.fd, sb, file, RTLD_LAZY, why, sizeof why, err);
    if (h == nullptr) {
        std::snprintf(translit_reason, sizeof translit_reason, "%s", why);
        return nullptr;
    }
    translit_state = AVAILABLE;
    return h;
}

[[gnu::destructor]] void release_translit_library() {
    if (void *h = translit_handle.exchange(nullptr)) (void)dlclose(h);
}

} // namespace

extern "C" void *icv_translit_library(void) {
    void *h = translit_handle.load(std::memory_order_acquire);
    if (h != nullptr) return h;
    long long now = now_ms();
    if (looked_lately(last_look.load(std::memory_order_relaxed), now)) return nullptr;
    pthread_mutex_lock(&translit_lock);
    h = translit_handle.load(std::memory_order_acquire);
    if (h == nullptr && !looked_lately(last_look.load(std::memory_order_relaxed), now)) {
        int saved = errno;
        h = look();
        errno = saved;
        if (h != nullptr)
            translit_handle.store(h, std::memory_order_release);
        else
            last_look.store(now, std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&translit_lock);
    return h;
}

extern "C" ICV_EXPORT int _generic_iconv_translit_status(char *detail, size_t n) {
    pthread_mutex_lock(&translit_lock);
    int state = translit_state;
    if (n > 0) {
        if (state == REFUSED)
            std::snprintf(detail, n, "%s: %s", icv_translit_path, translit_reason);
        else
            std::snprintf(detail, n, "%s", icv_translit_path);
    }
    pthread_mutex_unlock(&translit_lock);
    return state;
}
