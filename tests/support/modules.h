// Module files loaded as the host framework loads them (dlopen, local
// binding), with their entry points and the engine's general entry as the
// module's library beside it has it, so that one test can drive any pair
// through the module's own call (with its bulk stage) and through
// _generic_iconv.
#pragma once

#include <dlfcn.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <icv/encoding.h>

#include "stream.h"

namespace icv_test {

struct module_file {
    using open_fn = void *(*)(const void *);
    using open_attr_fn = void *(*)(int, void *);
    using iconv_fn = size_t (*)(void *, char **, size_t *, char **, size_t *);
    using close_fn = void (*)(void *);
    using ctl_fn = int (*)(void *, int, void *);
    using iconvstr_fn = size_t (*)(const char *, size_t *, char *, size_t *, int);
    using generic_fn = size_t (*)(conv_state *, char **, size_t *, char **, size_t *);

    void *dl = nullptr;
    std::string error; // why it did not load
    open_fn open = nullptr;
    open_attr_fn open_attr = nullptr;
    iconv_fn iconv = nullptr;
    close_fn close = nullptr;
    ctl_fn ctl = nullptr;
    iconvstr_fn iconvstr = nullptr;
    generic_fn generic_iconv = nullptr;

    explicit module_file(const std::string &path, int mode = RTLD_NOW | RTLD_LOCAL) {
        dl = dlopen(path.c_str(), mode);
        if (dl == nullptr) {
            const char *e = dlerror();
            error = e != nullptr ? e : "dlopen failed";
            return;
        }
        bool ok = find("_icv_open", open) && find("_icv_open_attr", open_attr) &&
                  find("_icv_iconv", iconv) && find("_icv_close", close) &&
                  find("_icv_iconvctl", ctl) && find("_icv_iconvstr", iconvstr) &&
                  find("_generic_iconv", generic_iconv);
        if (!ok) {
            error = path + ": an entry point is missing";
            dlclose(dl);
            dl = nullptr;
        }
    }
    module_file(const module_file &) = delete;
    module_file &operator=(const module_file &) = delete;
    ~module_file() {
        if (dl != nullptr)
            dlclose(dl);
    }
    bool loaded() const { return dl != nullptr; }

  private:
    template <class F> bool find(const char *name, F &slot) {
        slot = reinterpret_cast<F>(dlsym(dl, name));
        return slot != nullptr;
    }
};

// The module file FROM%TO.so of a directory, loaded once per process.
inline module_file &module_of(const std::string &dir, const std::string &from,
                              const std::string &to) {
    static std::map<std::string, std::unique_ptr<module_file>> loaded;
    std::string path = dir + "/" + from + "%" + to + ".so";
    auto &m = loaded[path];
    if (!m)
        m = std::make_unique<module_file>(path);
    return *m;
}

// One conversion through a module, opened with `flags`, run as the plan
// says: through the module's own call (with its bulk stage) or, with
// `engine`, through _generic_iconv on the same record. `inspect`, when
// set, sees the record before it is closed.
template <class Inspect = std::nullptr_t>
outcome convert_through(module_file &m, bool engine, std::string_view in,
                        const plan &p = {}, uint32_t flags = 0,
                        Inspect inspect = nullptr) {
    void *cd = m.open_attr(static_cast<int>(flags), nullptr);
    if (cd == reinterpret_cast<void *>(-1)) {
        outcome failed;
        failed.problem = "the module does not open";
        return failed;
    }
    auto *st = static_cast<conv_state *>(cd);
    outcome o = engine ? run(
                             cd,
                             [&m, st](void *, char **ip, size_t *il, char **op, size_t *ol) {
                                 return m.generic_iconv(st, ip, il, op, ol);
                             },
                             in, p)
                       : run(cd, m.iconv, in, p);
    if constexpr (!std::is_same_v<Inspect, std::nullptr_t>)
        inspect(st);
    m.close(cd);
    return o;
}

} // namespace icv_test
