// Heap figures of the UCS-2LE to EUC-KR module, loaded from its .so: what
// one open handle holds, and proof that conversion calls allocate nothing.
// Prints one JSON object for bench/plot.py.
//
// The program counts allocations by defining malloc and its relatives
// itself (exported, so that they take the place of the C library's for the
// module too) and passing each call on to the C library's allocator.

#include <dlfcn.h>
#include <malloc.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <icv/encoding.h>
#include <icv/flags.h>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
// Allocations since the program started; written from one thread only.
size_t allocations = 0;
} // namespace

extern "C" {
void *malloc(size_t n) {
    ++allocations;
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
    ++allocations;
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
    ++allocations;
    return __libc_realloc(p, n);
}
void *aligned_alloc(size_t align, size_t n) {
    ++allocations;
    return __libc_memalign(align, n);
}
int posix_memalign(void **out, size_t align, size_t n) {
    ++allocations;
    void *p = __libc_memalign(align, n);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
void free(void *p) { __libc_free(p); }
}

namespace {

[[noreturn]] void die(const char *what) {
    std::fprintf(stderr, "icv_memory: %s\n", what);
    std::exit(1);
}

struct module_api {
    void *(*open)(const void *);
    size_t (*iconv)(void *, char **, size_t *, char **, size_t *);
    int (*iconvctl)(void *, int, void *);
    void (*close)(void *);
};

module_api load() {
    void *lib = dlopen(ICV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        die(dlerror());
    module_api a{};
    a.open = reinterpret_cast<decltype(a.open)>(dlsym(lib, "_icv_open"));
    a.iconv = reinterpret_cast<decltype(a.iconv)>(dlsym(lib, "_icv_iconv"));
    a.iconvctl =
        reinterpret_cast<decltype(a.iconvctl)>(dlsym(lib, "_icv_iconvctl"));
    a.close = reinterpret_cast<decltype(a.close)>(dlsym(lib, "_icv_close"));
    if (!a.open || !a.iconv || !a.iconvctl || !a.close)
        die("the module lacks its entry points");
    return a;
}

// UCS-2LE of Hangul, ASCII, Hanja, a character EUC-KR lacks (U+00E9), an
// unpaired surrogate and a final odd byte: every path of the loop, the
// policies included.
std::string sample() {
    static const uint16_t units[] = {0xD55C, 0xAD6D, 0xC5B4, 0x20,   0x74,
                                     0x65,   0x78,   0x74,   0x20,   0x4F3D,
                                     0x00E9, 0xD800, 0x20,   0x65,   0x6E,
                                     0x64};
    std::string s;
    for (size_t i = 0; i < sizeof(units) / sizeof(units[0]); ++i) {
        s.push_back(static_cast<char>(units[i] & 0xFF));
        s.push_back(static_cast<char>(units[i] >> 8));
    }
    s.push_back('\x41');
    return s;
}

// Runs conversion and flush calls on an open handle under different flags,
// output room and chunking; the number of calls made. Only what happens
// inside the module's calls is added to *call_allocs.
size_t exercise(const module_api &api, void *cd, size_t *call_allocs) {
    static const unsigned flag_sets[] = {
        0,
        ICV_ILLEGAL_DISCARD,
        ICV_ILLEGAL_REPLACE_HEX | ICV_NON_ID_REPLACE_HEX,
        ICV_REPLACE_INVALID | ICV_NON_ID_DISCARD,
        ICV_ILLEGAL_RESTORE_HEX | ICV_NON_ID_RESTORE_HEX | ICV_TRANSLITERATE,
    };
    std::string in = sample();
    size_t calls = 0;
    char out[256];
    for (unsigned f : flag_sets) {
        int flags = static_cast<int>(f);
        if (api.iconvctl(cd, ICV_CTL_SET_FLAGS, &flags) != 0)
            die("_icv_iconvctl refused to set flags");
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, in.size()}) {
            for (size_t room : {size_t{1}, size_t{5}, sizeof(out)}) {
                char *ip = in.data();
                size_t left = in.size();
                int stalls = 0;
                while (left != 0 && stalls < 4) {
                    size_t take = chunk < left ? chunk : left;
                    size_t rest = left - take;
                    char *op = out;
                    size_t oroom = room;
                    char *start = ip;
                    size_t before = allocations;
                    (void)api.iconv(cd, &ip, &take, &op, &oroom);
                    *call_allocs += allocations - before;
                    ++calls;
                    left = rest + take;
                    if (ip == start) {
                        // Stopped on an illegal or cut character: skip it.
                        ++stalls;
                        size_t skip = left < 2 ? left : 2;
                        ip += skip;
                        left -= skip;
                    }
                }
                char *op = out;
                size_t oroom = sizeof(out);
                size_t before = allocations;
                (void)api.iconv(cd, nullptr, nullptr, &op, &oroom);
                *call_allocs += allocations - before;
                ++calls;
            }
        }
    }
    return calls;
}

} // namespace

int main() {
    module_api api = load();

    size_t before_open = allocations;
    void *cd = api.open(nullptr);
    if (cd == reinterpret_cast<void *>(-1))
        die("_icv_open failed");
    size_t open_allocs = allocations - before_open;

    auto *st = static_cast<conv_state *>(cd);
    size_t record_usable = malloc_usable_size(cd);
    size_t udata_usable =
        st->from_enc_udata ? malloc_usable_size(st->from_enc_udata) : 0;
    size_t to_udata_usable =
        st->to_enc_udata ? malloc_usable_size(st->to_enc_udata) : 0;

    size_t call_allocs = 0;
    size_t calls = exercise(api, cd, &call_allocs);
    api.close(cd);

    // glibc keeps a size word in front of every block in use: usable size
    // plus 8 bytes is what the block takes from the heap.
    constexpr size_t header = sizeof(size_t);
    size_t per_handle = record_usable + header +
                        (udata_usable ? udata_usable + header : 0) +
                        (to_udata_usable ? to_udata_usable + header : 0);
    std::printf("{\n"
                "  \"module\": \"%s\",\n"
                "  \"conv_state_bytes\": %zu,\n"
                "  \"conv_state_heap_bytes\": %zu,\n"
                "  \"ucs2_state_bytes\": 8,\n"
                "  \"ucs2_state_heap_bytes\": %zu,\n"
                "  \"to_state_heap_bytes\": %zu,\n"
                "  \"heap_per_handle\": %zu,\n"
                "  \"allocations_at_open\": %zu,\n"
                "  \"conversion_calls\": %zu,\n"
                "  \"allocations_in_conversion_calls\": %zu\n"
                "}\n",
                ICV_MODULE_PATH, sizeof(conv_state), record_usable + header,
                udata_usable ? udata_usable + header : 0,
                to_udata_usable ? to_udata_usable + header : 0, per_handle,
                open_allocs, calls, call_allocs);
    return call_allocs == 0 ? 0 : 2;
}
