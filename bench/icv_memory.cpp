// Heap figures of every conversion module, each loaded from its .so: what
// one open handle holds, what opening allocates, and proof that conversion
// calls allocate nothing. Prints one JSON object for bench/plot.py (which
// adds the files' sizes) and exits 2 if any conversion call allocated.
//
// The program counts allocations by defining malloc and its relatives
// itself (exported, so that they take the place of the C library's for the
// modules too) and passing each call on to the C library's allocator.
//
// Usage: icv_memory [PAIR...]   (default: every module the build makes)

#include <dlfcn.h>
#include <iconv.h>
#include <malloc.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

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

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "icv_memory: %s\n", what.c_str());
    std::exit(1);
}

struct module_api {
    void *(*open)(const void *);
    size_t (*iconv)(void *, char **, size_t *, char **, size_t *);
    int (*iconvctl)(void *, int, void *);
    void (*close)(void *);
};

module_api load(const std::string &path) {
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        die(dlerror());
    module_api a{};
    a.open = reinterpret_cast<decltype(a.open)>(dlsym(lib, "_icv_open"));
    a.iconv = reinterpret_cast<decltype(a.iconv)>(dlsym(lib, "_icv_iconv"));
    a.iconvctl =
        reinterpret_cast<decltype(a.iconvctl)>(dlsym(lib, "_icv_iconvctl"));
    a.close = reinterpret_cast<decltype(a.close)>(dlsym(lib, "_icv_close"));
    if (!a.open || !a.iconv || !a.iconvctl || !a.close)
        die(path + " lacks its entry points");
    return a;
}

bool is_unicode(const std::string &name) {
    return name.rfind("UTF-", 0) == 0 || name.rfind("UCS-", 0) == 0;
}

// UTF-8 text in the named code set, as the host's iconv writes it, leaving
// out the characters the code set lacks.
std::string host_encode(const std::string &name, const std::string &utf8) {
    iconv_t cd = iconv_open(name.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        die("the host's iconv cannot write " + name);
    std::string out(utf8.size() * 4 + 16, '\0');
    char *ip = const_cast<char *>(utf8.data());
    size_t left = utf8.size();
    char *op = out.data();
    size_t room = out.size();
    while (left != 0)
        if (iconv(cd, &ip, &left, &op, &room) == static_cast<size_t>(-1)) {
            if (errno != EILSEQ)
                die("the host's iconv failed to write " + name);
            // Skip the character: its lead byte and its continuation bytes.
            do {
                ++ip;
                --left;
            } while (left != 0 && (static_cast<unsigned char>(*ip) & 0xC0) == 0x80);
        }
    (void)iconv(cd, nullptr, nullptr, &op, &room);
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

// Input in the module's source code set that takes every path of the loop:
// Hangul, ASCII, Hanja, a character no Korean code set has (U+00E9), a
// syllable only CP949 and JOHAB have, then an illegal sequence, more text,
// and a cut character at the end; the policies are exercised by the flags.
std::string sample(const std::string &from) {
    const std::string text = "한국어 text 伽 \u00E9 똠 한";
    std::string s = host_encode(from, text);
    if (is_unicode(from)) {
        std::string sink = from;
        if (from == "UTF-16")
            // what follows the byte-order mark is in the order it names
            sink = s.rfind("\xFF\xFE", 0) == 0 ? "UTF-16LE" : "UTF-16BE";
        bool le = sink.size() > 2 && sink.compare(sink.size() - 2, 2, "LE") == 0;
        std::string rest = host_encode(sink, " end");
        if (from == "UTF-8")
            return s + std::string("\xFF") + rest + std::string("\xEA");
        // an unpaired surrogate, and a last odd byte
        std::string surrogate = le ? std::string("\x00\xD8", 2)
                                   : std::string("\xD8\x00", 2);
        return s + surrogate + rest + std::string("A");
    }
    // ASCII is itself in every Korean code set, in ISO-2022-KR after the
    // closing shift that the host's encoder writes.
    if (from == "ISO-2022-KR")
        return s + std::string("\x80 end\x1b$");
    return s + std::string("\xFF end") +
           std::string(from == "JOHAB" ? "\x88" : "\xB0");
}

// Runs conversion and flush calls on an open handle under different flags,
// output room and chunking; the number of calls made. Only what happens
// inside the module's calls is added to *call_allocs.
size_t exercise(const module_api &api, void *cd, const std::string &in,
                size_t *call_allocs) {
    static const unsigned flag_sets[] = {
        0,
        ICV_ILLEGAL_DISCARD,
        ICV_ILLEGAL_REPLACE_HEX | ICV_NON_ID_REPLACE_HEX,
        ICV_REPLACE_INVALID | ICV_NON_ID_DISCARD,
        ICV_ILLEGAL_RESTORE_HEX | ICV_NON_ID_RESTORE_HEX | ICV_TRANSLITERATE,
    };
    std::string data = in;
    size_t calls = 0;
    char out[256];
    for (unsigned f : flag_sets) {
        int flags = static_cast<int>(f);
        if (api.iconvctl(cd, ICV_CTL_SET_FLAGS, &flags) != 0)
            die("_icv_iconvctl refused to set flags");
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, data.size()}) {
            for (size_t room : {size_t{1}, size_t{5}, sizeof(out)}) {
                char *ip = data.data();
                size_t left = data.size();
                size_t want = chunk;
                for (int guard = 0; left != 0 && guard < 10000; ++guard) {
                    size_t take = want < left ? want : left;
                    size_t rest = left - take;
                    char *op = out;
                    size_t oroom = room;
                    char *start = ip;
                    size_t before = allocations;
                    (void)api.iconv(cd, &ip, &take, &op, &oroom);
                    *call_allocs += allocations - before;
                    ++calls;
                    left = rest + take;
                    if (ip != start || op != out) {
                        want = chunk;
                    } else if (want < left) {
                        want *= 2; // a cut character: give it more input
                    } else {
                        // Stopped on illegal input, or on output that does
                        // not fit the room: skip a byte.
                        ++ip;
                        --left;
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

// The C library's malloc keeps a size word in front of every block in use:
// usable size plus 8 bytes is what the block takes from the heap.
size_t heap_bytes(void *p) {
    return p ? malloc_usable_size(p) + sizeof(size_t) : 0;
}

struct figures {
    std::string pair, path;
    size_t record, from_state, to_state, first_open_allocs, open_allocs,
        sample_bytes, calls, call_allocs;
};

figures measure(const std::string &pair) {
    figures m{};
    m.pair = pair;
    m.path = std::string(ICV_BENCH_MODULE_DIR) + "/" + pair + ".so";
    module_api api = load(m.path);
    std::string in = sample(pair.substr(0, pair.find('%')));
    m.sample_bytes = in.size();

    // The first open may load what every later one shares.
    size_t before = allocations;
    void *cd = api.open(nullptr);
    if (cd == reinterpret_cast<void *>(-1))
        die("_icv_open of " + pair + " failed");
    m.first_open_allocs = allocations - before;
    api.close(cd);

    before = allocations;
    cd = api.open(nullptr);
    if (cd == reinterpret_cast<void *>(-1))
        die("_icv_open of " + pair + " failed");
    m.open_allocs = allocations - before;
    auto *st = static_cast<conv_state *>(cd);
    m.record = heap_bytes(cd);
    m.from_state = heap_bytes(st->from_enc_udata);
    m.to_state = heap_bytes(st->to_enc_udata);
    m.calls = exercise(api, cd, in, &m.call_allocs);
    api.close(cd);
    return m;
}

std::vector<std::string> split(const std::string &list) {
    std::vector<std::string> out;
    std::istringstream s(list);
    std::string item;
    while (std::getline(s, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> pairs;
    for (int i = 1; i < argc; ++i)
        pairs.push_back(argv[i]);
    if (pairs.empty())
        pairs = split(ICV_BENCH_MODULE_PAIRS);

    std::vector<figures> all;
    for (const std::string &p : pairs)
        all.push_back(measure(p));

    bool clean = true;
    std::printf("{\n  \"codesets_library\": \"%s/libicv-codesets.so\",\n"
                "  \"conv_state_bytes\": %zu,\n  \"modules\": [\n",
                ICV_BENCH_MODULE_DIR, sizeof(conv_state));
    for (size_t i = 0; i < all.size(); ++i) {
        const figures &m = all[i];
        clean = clean && m.call_allocs == 0;
        if (m.call_allocs != 0)
            std::fprintf(stderr, "icv_memory: %s allocated %zu times in "
                         "conversion calls\n", m.pair.c_str(), m.call_allocs);
        std::printf("    {\"pair\": \"%s\", \"path\": \"%s\", "
                    "\"record_heap_bytes\": %zu, \"from_state_heap_bytes\": %zu, "
                    "\"to_state_heap_bytes\": %zu, \"heap_per_handle\": %zu, "
                    "\"allocations_at_first_open\": %zu, "
                    "\"allocations_at_open\": %zu, \"sample_bytes\": %zu, "
                    "\"conversion_calls\": %zu, "
                    "\"allocations_in_conversion_calls\": %zu}%s\n",
                    m.pair.c_str(), m.path.c_str(), m.record, m.from_state,
                    m.to_state, m.record + m.from_state + m.to_state,
                    m.first_open_allocs, m.open_allocs, m.sample_bytes,
                    m.calls, m.call_allocs, i + 1 < all.size() ? "," : "");
    }
    std::printf("  ]\n}\n");
    return clean ? 0 : 2;
}
