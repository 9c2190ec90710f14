// The out-of-memory path: it allocates nothing itself (formatting on the
// stack, write(2) to standard error) so that it works when nothing is left.
#include "memory.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace icvconv {
namespace {

// The three values describe the innermost live Allocating, and a null current_what gives the bare
// message without a cause. Only the pointers are kept, so the strings must outlive the scope that
// names them.
const char *current_what = nullptr;
size_t current_bytes = 0;
const char *current_option = nullptr;
void (*cleanup_fn)() = nullptr;

// "64 KiB", "3 MiB", "17 bytes".
void format_size(char *out, size_t room, size_t bytes) {
    // A unit is used only when it divides exactly: 3145728 gives 3 MiB, but 1572864 gives 1536 KiB
    // and 1500 stays in bytes.
    if (bytes >= (size_t(1) << 20) && bytes % (size_t(1) << 20) == 0)
        std::snprintf(out, room, "%zu MiB", bytes >> 20);
    else if (bytes >= 1024 && bytes % 1024 == 0)
        std::snprintf(out, room, "%zu KiB", bytes >> 10);
    else
        std::snprintf(out, room, "%zu bytes", bytes);
}

} // namespace

void out_of_memory() {
    char size[32] = "";
    if (current_bytes > 0) format_size(size, sizeof size, current_bytes);
    char text[512];
    if (current_what == nullptr)
        std::snprintf(text, sizeof text, "icvconv: out of memory\n");
    else if (current_option != nullptr)
        std::snprintf(text, sizeof text,
                      "icvconv: out of memory: cannot allocate %s%s%s (%s); try a smaller "
                      "value\n",
                      current_what, *size ? " of " : "", size, current_option);
    else
        std::snprintf(text, sizeof text, "icvconv: out of memory: cannot allocate %s%s%s\n",
                      current_what, *size ? " of " : "", size);
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
    if (void (*fn)() = cleanup_fn) {
        // Cleared before the call, so a cleanup that runs out of memory itself comes back here
        // without starting a second cleanup.
        cleanup_fn = nullptr;
        fn();
    }
    // _exit skips the atexit handlers and the flushing of stdio, either of which could allocate
    // again.
    _exit(1);
}

void install_out_of_memory_handler() {
    std::set_new_handler(out_of_memory);
}

void at_out_of_memory(void (*cleanup)()) {
    cleanup_fn = cleanup;
}

Allocating::Allocating(const char *what, size_t bytes, const char *option)
    : outer_what_(current_what), outer_bytes_(current_bytes), outer_option_(current_option) {
    current_what = what;
    current_bytes = bytes;
    current_option = option;
}

Allocating::~Allocating() {
    done();
}

void Allocating::done() {
    // After an explicit done() the destructor's call does nothing; restoring twice could overwrite
    // what a later scope has set.
    if (!active_) return;
    active_ = false;
    current_what = outer_what_;
    current_bytes = outer_bytes_;
    current_option = outer_option_;
}

} // namespace icvconv
