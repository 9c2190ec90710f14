// Reading a file for the checks of trust.h: whole reads at an offset, and
// heap blocks that free themselves. Shared by trust.cpp and registry.cpp.
#ifndef ICV_HOST_TRUST_IO_H
#define ICV_HOST_TRUST_IO_H

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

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

} // namespace icv_trust

#endif
