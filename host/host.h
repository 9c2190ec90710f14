// The parts of the host library as its files see one another: messages,
// names, the search directories, the registry of loaded modules and the
// handles. Not installed; the public interface is <icv/icv.h>.
#ifndef ICV_HOST_HOST_H
#define ICV_HOST_HOST_H

#include <icv/icv.h>
#include <icv/module.h>

#include <sys/types.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace icv_host {

// ---- messages (api: icv.cpp) -----------------------------------------------

// Text built in a fixed buffer; what does not fit is cut and marked.
struct text {
    char data[1024];
    size_t len = 0;
    bool cut = false;

    text() { data[0] = '\0'; }

    void vadd(const char *fmt, va_list ap) {
        if (cut) return;
        int n = std::vsnprintf(data + len, sizeof data - len, fmt, ap);
        if (n < 0) return;
        if (static_cast<size_t>(n) >= sizeof data - len) {
            cut = true;
            len = sizeof data - 1;
            std::memcpy(data + len - 3, "...", 3);
            return;
        }
        len += static_cast<size_t>(n);
    }
    __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        vadd(fmt, ap);
        va_end(ap);
    }
    // One more item of a list of items separated by sep.
    __attribute__((format(printf, 3, 4))) void item(const char *sep, const char *fmt, ...) {
        if (len > 0) add("%s", sep);
        va_list ap;
        va_start(ap, fmt);
        vadd(fmt, ap);
        va_end(ap);
    }
};

// The calling thread's description of its last failed open.
void set_last_error(const text &t);
__attribute__((format(printf, 1, 2))) void set_last_error(const char *fmt, ...);

// ---- names (names.cpp) ------------------------------------------------------

// A code-set name becomes part of a file path (see valid_name in names.cpp).
bool valid_name(const char *s, size_t len);
bool valid_name(const char *s);

// Records why a name was refused; false with errno EINVAL when either is
// invalid.
bool check_names(const char *tocode, const char *fromcode);

// Copies a valid name in upper case; true when that changed anything.
bool upper_name(const char *s, char (&out)[ICV_CODESET_NAME_MAX + 1]);

// The name the module files carry for a name the library knows (its
// canonical name), or the name itself.
const char *file_name_of(const char *name);

// A module file name "FROM%TO.so" split into its two valid names.
bool parse_module_name(const char *name, const char *&from, size_t &from_len,
                       const char *&to, size_t &to_len);

// ---- the search directories (search_dirs.cpp) ------------------------------

using dir_fn = bool (*)(const char *dir, const char *source, void *ctx);

// Calls fn for each directory to search, in order, until it returns true;
// returns whether it did. Entries of ICV_MODULE_PATH that are ignored are
// described in notes, when given.
bool for_each_dir(dir_fn fn, void *ctx, text *notes);

template <class Fn> bool for_each_dir(Fn fn, text *notes) {
    return for_each_dir(
        [](const char *dir, const char *source, void *ctx) {
            return (*static_cast<Fn *>(ctx))(dir, source);
        },
        &fn, notes);
}

// The value of ICV_MODULE_PATH that the search reads, or null.
const char *module_path_variable();

// ---- the registry of loaded modules (registry.cpp) -------------------------

// One loaded module file (see registry.cpp).
struct module {
    decltype(&_icv_open) open;
    decltype(&_icv_open_attr) open_attr;
    decltype(&_icv_iconv) iconv;
    decltype(&_icv_close) close;
    decltype(&_icv_iconvctl) ctl;
    decltype(&_icv_iconvstr) iconvstr;
    // The engine's report on the transliteration library; null for a
    // module that gives none.
    int (*translit_status)(char *detail, size_t n);
};

// The module for the pair of names as the caller gave them, loading it if
// need be, with one more reference when hold; null with err (EINVAL or
// ENOMEM) and the reason set as the thread's last error.
module *find_module(const char *from, const char *to, bool hold, int &err);

// Gives back a reference taken by find_module.
void release_module(module *m);

// ---- handles (handles.cpp) --------------------------------------------------

} // namespace icv_host

struct icv_handle {
    std::atomic<int> open; // 1 from the open until the close that ends it
    icv_host::module *mod;
    void *cd;
    icv_handle *next_free; // guarded by the handles' lock
    // The code set converted from, as module files name it, for the
    // description of illegal input.
    char from[ICV_CODESET_NAME_MAX + 1];
};

namespace icv_host {

// Whether cd is one of the library's handles and open; reads nothing that
// is not one.
bool handle_ok(icv_t cd);
// Whether p is an element of the handle pool; what it holds is not read.
bool in_pool(const void *p);

// A handle that is not open, or null when memory ran out.
icv_handle *take_handle();
// Gives back a handle that is no longer open (or never was).
void give_back(icv_handle *h);
// How many handles are open; counted by take_handle's caller through
// count_open.
void count_open(int delta);
size_t open_count();

} // namespace icv_host

#endif
