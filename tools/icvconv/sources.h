// The inputs of one conversion stream and where a stream offset lies in
// them: the file, its line and column, and the byte offset in the file.
// Nothing is counted while converting a file that can be read again: a
// regular file is re-read from its start (pread) when a message needs a
// line. A pipe or terminal cannot be read again, so its line feeds are
// counted as its bytes leave the input buffer, with the vector count of
// lines.h.
#pragma once

#include "chars.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace icvconv {

// A place in the input, for messages.
struct Position {
    std::string name;     // the file, or "standard input"
    uint64_t offset = 0;  // bytes before it in that file
    uint64_t line = 0;    // from 1; 0 if not known
    uint64_t column = 0;  // in characters, from 1; 0 if not known
};

// "a.txt:12:7 (byte 473750)"; "a.txt:12 (byte 473750)" without a column.
std::string format_position(const Position &p);
// "a.txt:12:7", for the report's "first at".
std::string format_place(const Position &p);

class Sources {
  public:
    // shape: of the input code set, for line feeds and columns.
    explicit Sources(const CharShape &shape) : shape_(shape) {}
    ~Sources();
    Sources(const Sources &) = delete;
    Sources &operator=(const Sources &) = delete;

    // A new input whose first byte is at stream offset start, read from
    // fd (which the caller keeps and closes; a regular file's is
    // duplicated here, to be read again); carried bytes of a character
    // that it ends came at the end of the input before.
    void begin(const std::string &name, int fd, uint64_t start, size_t carried);

    // The first bytes of the stream, once read: they decide a byte order
    // that a mark gives.
    void first_bytes(const unsigned char *p, size_t n);

    // The n bytes at p, from stream offset at, leave the input buffer;
    // what lay wholly before them will not be asked for again, and a file
    // of that is closed (so that many inputs do not use up descriptors).
    void discard(uint64_t at, const unsigned char *p, size_t n);

    // The place of stream offset at, given the input buffer that holds the
    // stream from buffer_start on (at most up to at).
    Position locate(uint64_t at, uint64_t buffer_start,
                    const unsigned char *buffer, size_t buffer_len);

    // Whether the place of stream offset at can still be told once the
    // buffer has let it go: it lies in the current input, a file that can
    // be read again.
    bool locates_later(uint64_t at) const;
    // The name of the input that holds stream offset at.
    std::string name_at(uint64_t at) const;

    const CharShape &shape() const { return shape_; }
    bool shape_known() const { return shape_.shape != Shape::unknown; }

  private:
    struct Source {
        std::string name;
        uint64_t start = 0;    // stream offset of its first byte
        int fd = -1;           // a regular file's duplicate, for pread
        uint64_t base = 0;     // file offset of its first byte
        size_t carried = 0;    // bytes of its first character in the input before
        // A stream: what has left the buffer.
        uint64_t lines = 0;      // line feeds before `counted`
        uint64_t counted = 0;    // stream offset up to which they are counted
        uint64_t line_start = 0; // stream offset of the line `counted` is in
        uint64_t columns = 0;    // characters from line_start to counted
        bool columns_known = true;
        bool done = false;       // wholly converted and forgotten
    };

    const Source *source_at(uint64_t at) const;
    Source *source_at(uint64_t at);
    Position locate_in_file(const Source &s, uint64_t at);
    Position locate_in_stream(const Source &s, uint64_t at, uint64_t buffer_start,
                              const unsigned char *buffer, size_t buffer_len);
    uint64_t chars_in(const unsigned char *p, size_t n, bool at_stream_start) const;
    // Where the first line's characters start, or false if that cannot be
    // told (the input began inside a character of a variable width).
    bool first_character(const Source &s, uint64_t &at) const;

    CharShape shape_;
    size_t bom_length_ = 0; // a mark at the very start is no character
    std::vector<Source> sources_;
};

} // namespace icvconv
