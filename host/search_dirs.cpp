// The directories searched for module files, in order: the absolute
// entries of ICV_MODULE_PATH, the directory beside the library's own file,
// and the one configured at build time, each once.
#include "host.h"
#include "trust.h"
#include "trust_io.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>

#include <climits>
#include <cstdlib>

#ifndef ICV_MODULE_DIR
#error "the build must define ICV_MODULE_DIR, the installed module directory"
#endif
#ifndef ICV_MODULE_RELDIR
#error "the build must define ICV_MODULE_RELDIR, the module directory relative to the library"
#endif

namespace icv_host {

namespace {

// The address of something in this library, to find the library's file.
const char library_anchor = 0;

// The directory that really holds the file name leads to, links resolved,
// in out. realpath asks for every component of the name in turn; the
// kernel names the file a descriptor opened by it in one step, and
// realpath is left for where /proc cannot tell.
bool real_dir(const char *name, char *out, size_t n) {
    int fd = open(name, O_PATH | O_CLOEXEC);
    if (fd >= 0) {
        bool told = icv_trust::real_dir_of(fd, out, n);
        close(fd);
        if (told) return true;
    }
    char real[PATH_MAX];
    if (realpath(name, real) == nullptr) return false;
    char *slash = std::strrchr(real, '/');
    if (slash == nullptr) return false;
    *slash = '\0';
    return icv_trust::join(out, n, {real[0] != '\0' ? real : "/"});
}

// The module directory beside the library's own file ("<libdir>/icv"),
// where an installed tree keeps its modules wherever it was installed or
// moved to; empty if the library's place cannot be told.
const char *library_module_dir() {
    static char dir[PATH_MAX];
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] {
        Dl_info info;
        if (dladdr(&library_anchor, &info) == 0 || info.dli_fname == nullptr) return;
        char real[PATH_MAX];
        if (!real_dir(info.dli_fname, real, sizeof real)) return;
        if (!icv_trust::join(dir, sizeof dir, {real, "/", ICV_MODULE_RELDIR})) dir[0] = '\0';
    });
    return dir;
}

// Length of a directory name without trailing slashes (but "/" stays).
size_t trimmed(const char *d, size_t len) {
    while (len > 1 && d[len - 1] == '/')
        --len;
    return len;
}

bool same_dir(const char *a, size_t alen, const char *b, size_t blen) {
    alen = trimmed(a, alen);
    blen = trimmed(b, blen);
    return alen == blen && std::memcmp(a, b, alen) == 0;
}

// Whether the search path's entries before `upto` include dir.
bool listed_before(const char *list, const char *upto, const char *dir, size_t len) {
    for (const char *p = list; p != nullptr && p < upto;) {
        const char *end = strchrnul(p, ':');
        if (end > p && *p == '/' && same_dir(p, static_cast<size_t>(end - p), dir, len))
            return true;
        if (*end == '\0') break;
        p = end + 1;
    }
    return false;
}

} // namespace

const char *module_path_variable() {
    // secure_getenv: a set-user-ID program must not load modules from
    // directories its caller chose.
    return secure_getenv("ICV_MODULE_PATH");
}

bool for_each_dir(dir_fn fn, void *ctx, text *notes) {
    const char *env = module_path_variable();
    char dir[PATH_MAX];
    for (const char *p = env; p != nullptr;) {
        const char *end = strchrnul(p, ':');
        size_t len = static_cast<size_t>(end - p);
        // A relative entry would depend on the current directory, which is
        // whatever the program happens to run in; an empty one means the
        // same to many loaders.
        if (len > 0 && *p != '/') {
            if (notes != nullptr)
                notes->item("; ", "ICV_MODULE_PATH entry '%.*s' ignored: not an absolute "
                            "directory",
                            static_cast<int>(len), p);
        } else if (len > 0 && len < sizeof dir && !listed_before(env, p, p, len)) {
            std::memcpy(dir, p, len);
            dir[trimmed(p, len)] = '\0';
            if (fn(dir, "ICV_MODULE_PATH", ctx)) return true;
        }
        if (*end == '\0') break;
        p = end + 1;
    }
    // The other two are skipped where the variable already named them.
    const char *env_end = env != nullptr ? env + std::strlen(env) + 1 : nullptr;
    const char *beside = library_module_dir();
    size_t beside_len = std::strlen(beside);
    if (beside_len > 0 && !listed_before(env, env_end, beside, beside_len) &&
        fn(beside, "library", ctx))
        return true;
    const char *configured = ICV_MODULE_DIR;
    size_t configured_len = std::strlen(configured);
    if (!listed_before(env, env_end, configured, configured_len) &&
        !(beside_len > 0 && same_dir(beside, beside_len, configured, configured_len)) &&
        fn(configured, "configured", ctx))
        return true;
    return false;
}

} // namespace icv_host
