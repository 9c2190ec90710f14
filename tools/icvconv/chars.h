// How the characters of a code set show in its bytes, so that icvconv can
// tell the column of a position, find line feeds, and write a byte-order
// mark. Code sets whose shape is not known here have no columns.
#pragma once

#include "lines.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace icvconv {

enum class Shape {
    unknown,     // counted in bytes only
    fixed,       // every character `width` bytes (UCS-2, UCS-4, UTF-32)
    utf16,       // 2 bytes, or 4 for a surrogate pair
    utf8,        // 1 to 4 bytes, told by the first byte
    double_byte, // 1 byte below `lead_min`, else 2 (EUC-KR, CP949, JOHAB)
};

struct CharShape {
    Shape shape = Shape::unknown;
    unsigned width = 0;       // for fixed
    bool big_endian = false;  // for utf16 and fixed; decided by a byte-order
                              // mark for "UTF-16"
    bool detect_bom = false;  // utf16 without a byte order in its name
    unsigned char lead_min = 0x81; // for double_byte
};

// The shape of a code set by its name (any case).
CharShape shape_of(std::string_view codeset);

// How a line feed is written in a code set of that shape (a byte 0A where
// the shape is unknown: every byte-oriented code set here writes it so).
LineFeed line_feed_of(const CharShape &shape);

// A line feed as the bytes of a code set of that line-feed shape.
std::string line_feed_bytes(const LineFeed &lf);

// The byte-order mark of a Unicode form in its byte order (U+FEFF as the
// code set writes it); empty for a shape that is not a Unicode form.
std::string_view byte_order_mark(const CharShape &shape);

// The shape once the first bytes of a stream are known: a byte-order mark
// at the very start decides the order of a "UTF-16" stream (big-endian
// without one). bom_length is the mark's length there, or 0.
CharShape settle_order(CharShape shape, const unsigned char *p, size_t n,
                       size_t &bom_length);

// Walks input in order and in pieces and counts its characters: the
// columns of a place in the input (sources.h).
class CharCounter {
  public:
    explicit CharCounter(std::string_view codeset) : shape_(shape_of(codeset)) {}
    explicit CharCounter(const CharShape &shape) : shape_(shape) {}

    bool known() const { return shape_.shape != Shape::unknown; }

    // Counts the characters of n consumed bytes at p.
    void add(const unsigned char *p, size_t n);

    uint64_t chars() const { return chars_; }

  private:
    // Bytes of the character at p (at least 1); n bytes are there.
    size_t length(const unsigned char *p, size_t n) const;

    CharShape shape_;
    bool order_known_ = false; // a "UTF-16" stream's byte order is decided
    size_t skip_ = 0;          // bytes of a character counted in an earlier piece
    uint64_t chars_ = 0;
};

} // namespace icvconv
