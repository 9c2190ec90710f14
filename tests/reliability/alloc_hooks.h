/* Allocation hooks for the allocation failure tests: while armed they count
 * every malloc, calloc and realloc call, make the n-th one fail with
 * ENOMEM, and keep the blocks handed out so that a test can prove that
 * all of them were freed. Outside the armed window they only forward.
 *
 * Two ways in: in a plain build the test program defines malloc, calloc,
 * realloc and free itself, forwarding to the C library, so that every
 * allocation of the process counts (the dynamic loader's too); in a
 * sanitizer build, whose runtime owns those names, the linker wraps the
 * calls made by the conversion code only (-Wl,--wrap). */
#ifndef ICV_ALLOC_HOOKS_H
#define ICV_ALLOC_HOOKS_H

#include <cstddef>

namespace alloc_hooks {

enum class kind { malloc, calloc, realloc };

struct failed_call {
    kind what;
    size_t size;
};

// Starts counting; the call numbered fail_at (from 1) fails, none if 0.
void arm(long fail_at);
void disarm();
// Allocation calls seen since arm().
long calls();
// What the failed call was, valid when calls() >= fail_at.
failed_call failed();
// Blocks handed out while armed and not freed yet, and their bytes.
size_t live_blocks();
size_t live_bytes();
// Forget the blocks tracked so far.
void reset();
// Whether every allocation of the process is seen, or only the
// conversion code's own.
bool sees_whole_process();

} // namespace alloc_hooks

#endif
