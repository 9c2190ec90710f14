// Conversion handles: the library's own memory, never freed, so that a
// closed or foreign handle is recognised without reading freed memory.
#include "host.h"

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace icv_host {

namespace {

// Handles live in chunks that are never freed: a closed handle goes back to
// a free list and its memory stays the library's, so checking a handle
// never reads memory the allocator has taken back. A value is a handle only
// if it points at an element of a chunk, which is decided by comparing
// addresses, so a foreign pointer is never read either. The check takes no
// lock, and conversion calls on different handles share no written memory.
constexpr unsigned HANDLE_CHUNKS = 40;

size_t chunk_size(unsigned k) {
    return size_t{64} << k;
}

std::atomic<icv_handle *> handle_chunks[HANDLE_CHUNKS];
std::atomic<unsigned> handle_chunk_count{0};

// Guards the free list and the making of chunks.
pthread_mutex_t handles_lock = PTHREAD_MUTEX_INITIALIZER;
icv_handle *free_head = nullptr, *free_tail = nullptr;
std::atomic<size_t> open_handles{0};

} // namespace

bool in_pool(const void *p) {
    auto addr = reinterpret_cast<uintptr_t>(p);
    unsigned n = handle_chunk_count.load(std::memory_order_acquire);
    for (unsigned k = 0; k < n; ++k) {
        auto base = reinterpret_cast<uintptr_t>(handle_chunks[k].load(std::memory_order_relaxed));
        uintptr_t end = base + chunk_size(k) * sizeof(icv_handle);
        if (addr >= base && addr < end) return (addr - base) % sizeof(icv_handle) == 0;
    }
    return false;
}

bool handle_ok(icv_t cd) {
    return in_pool(cd) && cd->open.load(std::memory_order_acquire) == 1;
}

// The one closed longest ago comes first, so that a stale value meets a new
// conversion as late as possible.
icv_handle *take_handle() {
    pthread_mutex_lock(&handles_lock);
    if (free_head == nullptr) {
        unsigned k = handle_chunk_count.load(std::memory_order_relaxed);
        // Whole cache lines: a neighbouring allocation written by one thread
        // would otherwise slow down the conversion calls of all the others.
        size_t bytes = (chunk_size(k) * sizeof(icv_handle) + 63) / 64 * 64;
        auto *chunk = k < HANDLE_CHUNKS
                          ? static_cast<icv_handle *>(std::aligned_alloc(64, bytes))
                          : nullptr;
        if (chunk == nullptr) {
            pthread_mutex_unlock(&handles_lock);
            return nullptr;
        }
        for (size_t i = 0; i < chunk_size(k); ++i) {
            icv_handle *h = new (&chunk[i]) icv_handle();
            h->next_free = i + 1 < chunk_size(k) ? &chunk[i + 1] : nullptr;
        }
        handle_chunks[k].store(chunk, std::memory_order_relaxed);
        handle_chunk_count.store(k + 1, std::memory_order_release);
        free_head = chunk;
        free_tail = &chunk[chunk_size(k) - 1];
    }
    icv_handle *h = free_head;
    free_head = h->next_free;
    if (free_head == nullptr) free_tail = nullptr;
    h->next_free = nullptr;
    pthread_mutex_unlock(&handles_lock);
    return h;
}

void give_back(icv_handle *h) {
    pthread_mutex_lock(&handles_lock);
    if (free_tail != nullptr)
        free_tail->next_free = h;
    else
        free_head = h;
    free_tail = h;
    pthread_mutex_unlock(&handles_lock);
}

void count_open(int delta) {
    open_handles.fetch_add(static_cast<size_t>(delta), std::memory_order_relaxed);
}

size_t open_count() {
    return open_handles.load(std::memory_order_relaxed);
}

} // namespace icv_host
