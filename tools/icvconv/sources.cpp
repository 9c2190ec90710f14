// Where a stream offset lies: which input, and its line and column there,
// re-read from a regular file or counted as a pipe's bytes went by.
#include "sources.h"

#include "memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace icvconv {
namespace {

// Stop counting a pipe's column on a line longer than this, so that text
// without line feeds is not walked character by character.
constexpr uint64_t MAX_COUNTED_LINE = 64 * 1024;

constexpr size_t REREAD_CHUNK = 256 * 1024;

} // namespace

// Line or column 0 means not known and is left out, and a column is never given without a line:
// "a.txt:3:14", "a.txt:3" or "a.txt".
std::string format_place(const Position &p) {
    // Appended piece by piece: g++ 12 at -O3 warns about "x" + string.
    std::string s = p.name;
    if (p.line > 0) {
        s += ':';
        s += std::to_string(p.line);
        if (p.column > 0) {
            s += ':';
            s += std::to_string(p.column);
        }
    }
    return s;
}

std::string format_position(const Position &p) {
    return format_place(p) + " (byte " + std::to_string(p.offset) + ")";
}

// The descriptors are the duplicates begin() made; discard() sets those it closes to -1, so none
// is closed twice.
Sources::~Sources() {
    for (Source &s : sources_)
        if (s.fd >= 0) close(s.fd);
}

// Inputs must be begun in ascending order of start, because source_at() searches them by halves.
// carried is how many bytes of an unfinished character came before start.
void Sources::begin(const std::string &name, int fd, uint64_t start, size_t carried) {
    Source s;
    s.name = name;
    s.start = start;
    s.carried = carried;
    s.counted = start;
    s.line_start = start;
    struct stat sb;
    if (fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode)) {
        // The file position of this moment becomes base, so start must be the stream offset of the
        // byte the next read returns. With base 100, stream offset start + 5 is read again at 105.
        off_t here = lseek(fd, 0, SEEK_CUR);
        if (here >= 0) {
            // The duplicate outlives the caller's descriptor. It shares the file position, which
            // is why re-reading uses pread(). If the call fails, fd is -1 and the input is counted
            // like a pipe.
            s.fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            s.base = static_cast<uint64_t>(here);
        }
    }
    sources_.push_back(std::move(s));
}

// The shape settled here picks the line feed and the character widths for all later counting, so
// it has to come before the first bytes are counted.
void Sources::first_bytes(const unsigned char *p, size_t n) {
    shape_ = settle_order(shape_, p, n, bom_length_);
}

// Takes the last input that starts at or before the offset. With starts 0, 100 and 100, offset 100
// gives the third, so an empty input is passed over. Null before the first start.
const Sources::Source *Sources::source_at(uint64_t at) const {
    auto it = std::upper_bound(sources_.begin(), sources_.end(), at,
                               [](uint64_t off, const Source &s) { return off < s.start; });
    if (it == sources_.begin()) return nullptr;
    return &*(it - 1);
}

Sources::Source *Sources::source_at(uint64_t at) {
    return const_cast<Source *>(static_cast<const Sources *>(this)->source_at(at));
}

// Only the last input qualifies: discard() closes the descriptor of an earlier one once the stream
// has moved past it.
bool Sources::locates_later(uint64_t at) const {
    const Source *s = source_at(at);
    return s != nullptr && s->fd >= 0 && s == &sources_.back();
}

std::string Sources::name_at(uint64_t at) const {
    const Source *s = source_at(at);
    return s != nullptr ? s->name : std::string("standard input");
}

bool Sources::first_character(const Source &s, uint64_t &at) const {
    at = s.start;
    if (s.carried == 0) return true;
    if (shape_.shape != Shape::fixed) return false;
    // Width 4 with 3 bytes carried leaves 1 byte to skip; the outer remainder makes it 0, not 4,
    // when whole characters were carried.
    at += (shape_.width - s.carried % shape_.width) % shape_.width;
    return true;
}

uint64_t Sources::chars_in(const unsigned char *p, size_t n, bool at_stream_start) const {
    if (at_stream_start) {
        size_t skip = std::min(n, bom_length_);
        p += skip;
        n -= skip;
    }
    CharCounter counter(shape_);
    counter.add(p, n);
    return counter.chars();
}

// Takes the bytes about to leave the buffer, in stream order, and adds those of pipes to the
// running line and column, since they cannot be read again.
void Sources::discard(uint64_t at, const unsigned char *p, size_t n) {
    for (size_t i = 0; i + 1 < sources_.size() && sources_[i + 1].start <= at; ++i) {
        if (sources_[i].fd >= 0) close(sources_[i].fd);
        sources_[i].fd = -1;
        sources_[i].done = true;
    }
    LineFeed lf = line_feed_of(shape_);
    while (n > 0) {
        Source *s = source_at(at);
        if (s == nullptr) return;
        // The part of the n bytes that belongs to s.
        size_t idx = static_cast<size_t>(s - sources_.data());
        uint64_t end = idx + 1 < sources_.size() ? sources_[idx + 1].start : UINT64_MAX;
        // Never zero, as source_at() chose the last start not above at, so the loop moves on. With
        // starts 0 and 100, 30 bytes at 90 are split into 10 and 20.
        size_t part = static_cast<size_t>(std::min<uint64_t>(n, end - at));
        // Regular files are re-read on demand instead, and bytes below counted must not be counted
        // twice.
        if (s->fd < 0 && !s->done && at >= s->counted) {
            LineFeeds found = count_line_feeds(p, part, lf);
            s->lines += found.count;
            size_t rest_from = 0;
            // A line feed starts a fresh column count, even where a long line or a cut first
            // character had ended the counting.
            if (found.after_last != SIZE_MAX) {
                s->line_start = at + found.after_last;
                s->columns = 0;
                s->columns_known = true;
                rest_from = found.after_last;
            }
            if (s->columns_known && shape_known()) {
                uint64_t first = at + rest_from;
                if (first == s->start && !first_character(*s, first)) s->columns_known = false;
                if (!s->columns_known || at + part - s->line_start > MAX_COUNTED_LINE) {
                    s->columns_known = false;
                } else {
                    size_t skip = static_cast<size_t>(std::min<uint64_t>(first - at, part));
                    s->columns += chars_in(p + skip, part - skip, first == 0);
                }
            }
            // Moves on even when columns were given up: lines still count, and locate_in_stream()
            // needs no gap between here and the buffer.
            s->counted = at + part;
        }
        at += part;
        p += part;
        n -= part;
    }
}

Position Sources::locate(uint64_t at, uint64_t buffer_start, const unsigned char *buffer,
                         size_t buffer_len) {
    const Source *s = source_at(at);
    if (s == nullptr) {
        Position p;
        p.name = "standard input";
        p.offset = at;
        return p;
    }
    // The descriptor is closed and counting has stopped, so only name and offset can be told.
    if (s->done) {
        Position p;
        p.name = s->name;
        p.offset = at - s->start;
        return p;
    }
    if (s->fd >= 0) return locate_in_file(*s, at);
    return locate_in_stream(*s, at, buffer_start, buffer, buffer_len);
}

// Two passes: the line feeds before the position give the line and its start, then the characters
// from there give the column. Whatever fails on the way returns what is known so far.
Position Sources::locate_in_file(const Source &s, uint64_t at) {
    Position pos;
    pos.name = s.name;
    pos.offset = at - s.start;
    LineFeed lf = line_feed_of(shape_);
    // Units are aligned in the stream, which may have begun this file
    // inside a character of the one before.
    uint64_t skip = (lf.width - s.start % lf.width) % lf.width;
    Allocating what("a buffer to read an input again for a message");
    auto buf = std::make_unique_for_overwrite<unsigned char[]>(REREAD_CHUNK);
    what.done();
    uint64_t lines = 0;
    uint64_t line_start = s.start;
    uint64_t from = s.start + std::min<uint64_t>(skip, at - s.start);
    while (from < at) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(REREAD_CHUNK, at - from));
        want -= want % lf.width;
        if (want == 0) break;
        ssize_t got = pread(s.fd, buf.get(), want, static_cast<off_t>(s.base + (from - s.start)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return pos; // shorter than it was: no line
        // A short read may end inside a unit. With width 2 and 7 bytes read, 6 are used and the
        // seventh is read again next time.
        size_t n = static_cast<size_t>(got) - static_cast<size_t>(got) % lf.width;
        if (n == 0) return pos;
        LineFeeds found = count_line_feeds(buf.get(), n, lf);
        lines += found.count;
        if (found.after_last != SIZE_MAX) line_start = from + found.after_last;
        from += n;
    }
    pos.line = lines + 1;
    if (!shape_known()) return pos;
    // The characters of the line before the position.
    CharCounter counter(shape_);
    uint64_t c = line_start;
    if (c == s.start && !first_character(s, c)) return pos;
    // At the stream's start the byte-order mark is no character of the line.
    if (c == 0) c += std::min<uint64_t>(bom_length_, at);
    while (c < at) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(REREAD_CHUNK, at - c));
        ssize_t got = pread(s.fd, buf.get(), want, static_cast<off_t>(s.base + (c - s.start)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return pos;
        counter.add(buf.get(), static_cast<size_t>(got));
        c += static_cast<uint64_t>(got);
    }
    pos.column = counter.chars() + 1;
    return pos;
}

Position Sources::locate_in_stream(const Source &s, uint64_t at, uint64_t buffer_start,
                                   const unsigned char *buffer, size_t buffer_len) {
    Position pos;
    pos.name = s.name;
    pos.offset = at - s.start;
    // What lies between what was counted and the position is in the buffer.
    uint64_t from = std::max(s.counted, buffer_start);
    // Gives no line where bytes between the count and the buffer are gone (counted 500, buffer
    // from 700), where the position lies before what was counted, or where it lies past the
    // buffer.
    if (from != s.counted || at < from || at - buffer_start > buffer_len) return pos;
    const unsigned char *p = buffer + (from - buffer_start);
    size_t n = static_cast<size_t>(at - from);
    LineFeeds found = count_line_feeds(p, n, line_feed_of(shape_));
    pos.line = s.lines + found.count + 1;
    if (!shape_known()) return pos;
    // With a line feed in the buffer the column depends only on what follows it; otherwise the
    // line began earlier and the columns discard() counted are added.
    if (found.after_last != SIZE_MAX) {
        pos.column = chars_in(p + found.after_last, n - found.after_last,
                              from + found.after_last == 0) + 1;
    } else if (s.columns_known) {
        uint64_t first = from;
        if (from == s.start && !first_character(s, first)) return pos;
        // The position lies inside the character carried over from the input before, so it has no
        // column here.
        if (first > at) return pos;
        size_t skip = static_cast<size_t>(first - from);
        pos.column = s.columns + chars_in(p + skip, n - skip, from == 0) + 1;
    }
    return pos;
}

} // namespace icvconv
