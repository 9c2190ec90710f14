// Reading a file for the checks of trust.h (whole reads at an offset, heap
// blocks that free themselves) and building the names that loading one
// takes. Shared by trust.cpp, registry.cpp and search_dirs.cpp.
//
// Names on the way of every open are joined by hand: the first snprintf of
// a process costs more than the rest of such a step, in code of the C
// library that nothing else an open does has brought in.
#ifndef ICV_HOST_TRUST_IO_H
#define ICV_HOST_TRUST_IO_H

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace icv_trust {

inline bool read_at(int fd, void *buf, size_t n, uint64_t at) {
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t r = pread(fd, p, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        at += static_cast<uint64_t>(r);
    }
    return true;
}

// A block of the heap freed when it goes.
struct heap_block {
    void *p = nullptr;
    heap_block() = default;
    heap_block(const heap_block &) = delete;
    heap_block &operator=(const heap_block &) = delete;
    ~heap_block() { std::free(p); }
};

// The pieces one after another in out (n bytes), ended by a NUL; false
// when they do not fit (out then holds as much as fits).
inline bool join(char *out, size_t n, std::initializer_list<const char *> pieces) {
    if (n == 0) return false;
    size_t len = 0;
    bool fits = true;
    for (const char *p : pieces) {
        size_t k = std::strlen(p);
        if (k >= n - len) {
            k = n - len - 1;
            fits = false;
        }
        std::memcpy(out + len, p, k);
        len += k;
    }
    out[len] = '\0';
    return fits;
}

// A number in decimal, in a buffer of its own.
struct decimal {
    char text[24];
    explicit decimal(unsigned long long v) {
        char *p = text + sizeof text - 1;
        *p = '\0';
        do {
            *--p = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        std::memmove(text, p, static_cast<size_t>(text + sizeof text - p));
    }
};

} // namespace icv_trust

#endif
