// Line feeds in the bytes of a code set, counted fast enough to run over
// every buffer of a pipe (which cannot be read again when a message needs
// a line number) at a small fraction of the conversion's time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace icvconv {

// How a line feed looks in a code set: one byte 0A, or a unit of 2 or 4
// bytes holding 0x0A in the code set's byte order.
struct LineFeed {
    unsigned width = 1; // 1, 2 or 4
    bool big_endian = false;
};

struct LineFeeds {
    uint64_t count = 0;
    // Index just past the last line feed, or SIZE_MAX if there was none.
    size_t after_last = SIZE_MAX;
};

// The line feeds among the n bytes at p, which start at a unit boundary;
// a piece of a unit at the end is not looked at.
LineFeeds count_line_feeds(const unsigned char *p, size_t n, LineFeed lf);

} // namespace icvconv
