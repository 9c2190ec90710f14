// Counting line feeds 16 bytes at a time with the compilers' vector types,
// which g++ and clang both turn into the machine's vector compare and
// subtract whatever the optimisation level, without relying on the
// auto-vectoriser.
#include "lines.h"

#include <cstring>

namespace icvconv {
namespace {

template <class Unit>
struct Lanes {
    typedef Unit type __attribute__((vector_size(16)));
};

template <class Unit>
Unit line_feed_unit(bool big_endian) {
    Unit v = 0x0A;
    if (sizeof(Unit) == 1) return v;
    unsigned char b[sizeof(Unit)] = {};
    b[big_endian ? sizeof(Unit) - 1 : 0] = 0x0A;
    std::memcpy(&v, b, sizeof v);
    return v;
}

template <class Unit>
LineFeeds count_units(const unsigned char *p, size_t n, bool big_endian) {
    using V = typename Lanes<Unit>::type;
    constexpr size_t LANES = 16 / sizeof(Unit);
    const Unit lf = line_feed_unit<Unit>(big_endian);
    V target;
    for (size_t i = 0; i < LANES; ++i)
        target[i] = lf;

    LineFeeds r;
    size_t blocks = n / 16;
    size_t last_block = SIZE_MAX; // the last block that held a line feed
    size_t b = 0;
    while (b < blocks) {
        // Each lane counts to at most 255 before it is added up, so that
        // byte lanes cannot wrap.
        size_t end = b + 255 < blocks ? b + 255 : blocks;
        V acc = {};
        for (; b < end; ++b) {
            V v;
            std::memcpy(&v, p + b * 16, 16);
            V hit = (V)(v == target); // all ones where equal
            acc -= hit;
            uint64_t any[2];
            std::memcpy(any, &hit, 16);
            if (any[0] | any[1]) last_block = b;
        }
        for (size_t i = 0; i < LANES; ++i)
            r.count += acc[i];
    }
    size_t tail_from = blocks * 16;
    size_t last = SIZE_MAX;
    for (size_t i = tail_from; i + sizeof(Unit) <= n; i += sizeof(Unit)) {
        Unit u;
        std::memcpy(&u, p + i, sizeof u);
        if (u == lf) {
            ++r.count;
            last = i;
        }
    }
    if (last == SIZE_MAX && last_block != SIZE_MAX) {
        for (size_t i = last_block * 16; i < last_block * 16 + 16; i += sizeof(Unit)) {
            Unit u;
            std::memcpy(&u, p + i, sizeof u);
            if (u == lf) last = i;
        }
    }
    if (last != SIZE_MAX) r.after_last = last + sizeof(Unit);
    return r;
}

} // namespace

LineFeeds count_line_feeds(const unsigned char *p, size_t n, LineFeed lf) {
    switch (lf.width) {
    case 2:
        return count_units<uint16_t>(p, n, lf.big_endian);
    case 4:
        return count_units<uint32_t>(p, n, lf.big_endian);
    default:
        return count_units<uint8_t>(p, n, false);
    }
}

} // namespace icvconv
