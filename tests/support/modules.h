// Module files loaded as the host framework loads them (dlopen, local
// binding), with their entry points and the engine's general entry as the
// module's library beside it has it, so that one test can drive any pair
// through the module's own call (with its bulk stage) and through
// _generic_iconv.
#pragma once

#include <dlfcn.h>

#include <string>

#include <icv/encoding.h>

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

} // namespace icv_test
