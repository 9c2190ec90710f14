// Which code set of the list a text is in (icv_detect), and what another
// code set would make of illegal input where a conversion stopped: each
// candidate's own reader goes over the bytes, through the module that
// converts its code set to UTF-32, and the readings are weighed by their
// illegal sequences and by how plausible their characters are in Korean
// text (plausibility.h).
//
// The modules are found and loaded by the registry, with every check a
// file passes before it is loaded; a reader set holds one open conversion
// per code set and serves one call at a time. Sets are made when more
// calls run at once than ever before and are kept, so that a call
// allocates nothing.
#include "detect.h"

#include "aliases.h"
#include "host.h"
#include "plausibility.h"

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <new>

namespace icv_host {

namespace {

// ---- the candidates, from the list of code sets ----------------------------

enum class order { NONE, LE, BE, MARK };

// What detection needs of a code set's shape: the bytes a reader steps
// over an illegal unit by, and whether a byte-order mark decides the order.
struct shape {
    unsigned unit;
    order byte_order;
};

#define ICV_SHAPE_BYTES shape{1, order::NONE}
#define ICV_SHAPE_UTF8 shape{1, order::NONE}
#define ICV_SHAPE_UTF16(o) shape{2, order::o}
#define ICV_SHAPE_FIXED(width, o) shape{width, order::o}
#define ICV_SHAPE_DOUBLE_BYTE(lead) shape{1, order::NONE}
constexpr shape SHAPES[] = {
#define ICV_CODE_SET(name, unit, source, sh, ...) sh,
#include <icv/codesets.def>
#undef ICV_CODE_SET
};
#undef ICV_SHAPE_BYTES
#undef ICV_SHAPE_UTF8
#undef ICV_SHAPE_UTF16
#undef ICV_SHAPE_FIXED
#undef ICV_SHAPE_DOUBLE_BYTE

constexpr size_t CANDIDATES = std::size(CODE_SETS);
static_assert(std::size(SHAPES) == CANDIDATES);

constexpr bool same_name(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

constexpr size_t index_of(const char *name) {
    for (size_t i = 0; i < CANDIDATES; ++i)
        if (same_name(CODE_SETS[i].canonical, name)) return i;
    return CANDIDATES;
}

// Readings arrive as UTF-32 in the machine's order; the one code set that
// is that form itself is read into the other order.
constexpr bool LITTLE_ENDIAN_MACHINE = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
constexpr const char *NATIVE_UTF32 = LITTLE_ENDIAN_MACHINE ? "UTF-32LE" : "UTF-32BE";
constexpr const char *SWAPPED_UTF32 = LITTLE_ENDIAN_MACHINE ? "UTF-32BE" : "UTF-32LE";
static_assert(index_of(NATIVE_UTF32) < CANDIDATES && index_of(SWAPPED_UTF32) < CANDIDATES);

// ---- reader sets -------------------------------------------------------------

struct reader {
    module *m = nullptr; // null: no usable module reads this code set
    void *cd = nullptr;
    bool swapped = false;
};

// UTF-32 units read at a time: 4 KB of output on the set, not the stack.
constexpr size_t OUT_UNITS = 1024;

struct reader_set {
    reader readers[CANDIDATES];
    reader_set *next = nullptr;
    uint32_t out[OUT_UNITS];
};

pthread_mutex_t sets_lock = PTHREAD_MUTEX_INITIALIZER;
reader_set *free_sets = nullptr; // guarded by sets_lock

// A new set, with a conversion to UTF-32 open for every code set that a
// module reads; null with err when none could be opened (the thread's last
// error says why) or memory ran out. Sets are never freed.
reader_set *make_set(int &err) {
    void *mem = std::malloc(sizeof(reader_set));
    if (mem == nullptr) {
        err = ENOMEM;
        set_last_error("out of memory for the readers of detection");
        return nullptr;
    }
    auto *s = new (mem) reader_set();
    // Opens that succeed leave the thread's last error as it was: only a
    // set with no reader at all is a failure to report.
    text before;
    before.add("%s", icv_last_error());
    text missing;
    size_t opened = 0;
    err = EINVAL;
    for (size_t i = 0; i < CANDIDATES; ++i) {
        const char *name = CODE_SETS[i].canonical;
        reader &r = s->readers[i];
        r.swapped = same_name(name, NATIVE_UTF32);
        int find_err = 0;
        module *m = find_module(name, r.swapped ? SWAPPED_UTF32 : NATIVE_UTF32, false, find_err);
        if (m == nullptr) {
            if (find_err == ENOMEM) err = ENOMEM;
            missing.item("; ", "%s", icv_last_error());
            continue;
        }
        void *cd = m->open(nullptr);
        if (cd == reinterpret_cast<void *>(-1)) {
            if (errno == ENOMEM) err = ENOMEM;
            missing.item("; ", "the module for %s could not open a conversion: %s", name,
                         std::strerror(errno));
            continue;
        }
        r.m = m;
        r.cd = cd;
        ++opened;
    }
    if (opened == 0 || err == ENOMEM) {
        for (reader &r : s->readers)
            if (r.m != nullptr) r.m->close(r.cd);
        std::free(s);
        set_last_error("no conversion to read a text with for detection: %s", missing.data);
        return nullptr;
    }
    set_last_error(before);
    return s;
}

reader_set *take_set(int &err) {
    pthread_mutex_lock(&sets_lock);
    reader_set *s = free_sets;
    if (s != nullptr) free_sets = s->next;
    pthread_mutex_unlock(&sets_lock);
    return s != nullptr ? s : make_set(err);
}

void give_set(reader_set *s) {
    pthread_mutex_lock(&sets_lock);
    s->next = free_sets;
    free_sets = s;
    pthread_mutex_unlock(&sets_lock);
}

// Takes a set for the length of a scope.
struct set_guard {
    reader_set *s;
    int err = 0;
    set_guard() : s(take_set(err)) {}
    ~set_guard() {
        if (s != nullptr) give_set(s);
    }
    set_guard(const set_guard &) = delete;
    set_guard &operator=(const set_guard &) = delete;
};

// ---- one reading -------------------------------------------------------------

// An illegal sequence weighs as much as three common syllables gained.
constexpr long ILLEGAL_WEIGHT = 24;

struct reading {
    long score = 0;
    uint64_t hash = 0xcbf29ce484222325u; // of the characters, to tell readings apart
    size_t chars = 0;
    size_t illegal = 0;
    size_t pos = 0; // bytes read so far
    bool done = false;
    bool rejected = false; // too many illegal sequences
    bool behind = false;   // too far behind the others to be chosen

    long total() const { return score - ILLEGAL_WEIGHT * static_cast<long>(illegal); }
    bool same_text(const reading &o) const { return hash == o.hash && chars == o.chars; }
};

inline uint32_t swap32(uint32_t v) {
    return __builtin_bswap32(v);
}

// Four lanes of the hash, so that the multiplications of neighbouring
// characters overlap; the lanes are folded into the reading's hash at the
// end of each part read.
void scan(const uint32_t *u, size_t n, bool swapped, reading &rd) {
    constexpr uint64_t PRIME = 0x100000001b3u;
    long score = 0;
    uint64_t h[4] = {rd.hash, rd.hash + 1, rd.hash + 2, rd.hash + 3};
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (size_t k = 0; k < 4; ++k) {
            uint32_t c = swapped ? swap32(u[i + k]) : u[i + k];
            score += plausibility::score(c);
            h[k] = (h[k] ^ c) * PRIME;
        }
    for (; i < n; ++i) {
        uint32_t c = swapped ? swap32(u[i]) : u[i];
        score += plausibility::score(c);
        h[0] = (h[0] ^ c) * PRIME;
    }
    rd.score += score;
    rd.hash = ((h[0] * PRIME ^ h[1]) * PRIME ^ h[2]) * PRIME ^ h[3];
    rd.chars += n;
}

// Flushes r's conversion, back to its initial state; what the flush
// writes (what the reader held back for more input, which the end of a
// whole text completes) counts where `count` says.
void finish(reader &r, uint32_t *out, bool count, reading &rd) {
    char *o = reinterpret_cast<char *>(out);
    size_t room = OUT_UNITS * sizeof *out;
    r.m->iconv(r.cd, nullptr, nullptr, &o, &room);
    if (count)
        scan(out, static_cast<size_t>(o - reinterpret_cast<char *>(out)) / sizeof *out,
             r.swapped, rd);
    rd.done = true;
}

// Reads on with r from rd.pos up to byte `end` of the len bytes at buf. A
// character that `end` cuts off waits for the next part, unless `end` is
// the end of the buffer. A reader is given up after more illegal
// sequences than limit and one per 64 bytes read; each one is stepped
// over by the code set's unit, so that what follows is read in step. Done at the end, or when given up, with the
// conversion back in its initial state.
void read_part(reader &r, uint32_t *out, const unsigned char *buf, size_t len, size_t end,
               bool prefix, unsigned unit, size_t limit, reading &rd) {
    char *in = const_cast<char *>(reinterpret_cast<const char *>(buf + rd.pos));
    size_t left = end - rd.pos;
    bool cut = false;
    while (left > 0) {
        char *o = reinterpret_cast<char *>(out);
        size_t room = OUT_UNITS * sizeof *out;
        size_t res = r.m->iconv(r.cd, &in, &left, &o, &room);
        size_t units = static_cast<size_t>(o - reinterpret_cast<char *>(out)) / sizeof *out;
        scan(out, units, r.swapped, rd);
        if (res != static_cast<size_t>(-1)) break;
        if (errno == E2BIG && units > 0) continue;
        if (errno == EINVAL) {
            cut = true;
            break;
        }
        if (++rd.illegal > limit + (end - left) / 64 || errno != EILSEQ) {
            rd.rejected = true;
            break;
        }
        size_t skip = left < unit ? left : unit;
        in += skip;
        left -= skip;
    }
    rd.pos = end - left;
    if (rd.rejected) {
        finish(r, out, false, rd);
    } else if (end == len) {
        // A character cut off by the end of the text is illegal; by the end
        // of a prefix, it is where the prefix was cut.
        if (cut && !prefix) ++rd.illegal;
        finish(r, out, !prefix, rd);
    }
}

// ---- weighing the readings -------------------------------------------------

bool starts_with_mark(const unsigned char *b, size_t len) {
    return (len >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) ||
           (len >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF);
}

// Text with nothing but ASCII characters, as every ASCII-compatible code
// set reads it: no byte above 0x7F, no NUL (the Unicode forms of ASCII
// have them), none of ISO-2022-KR's shifts (SO, SI) or its designation.
bool ascii_only(const unsigned char *b, size_t len) {
    unsigned char bad = 0, esc = 0;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = b[i];
        bad |= static_cast<unsigned char>((c & 0x80) | (c == 0) | (c == 0x0E) | (c == 0x0F));
        esc |= static_cast<unsigned char>(c == 0x1B);
    }
    if (bad != 0) return false;
    if (esc != 0)
        for (size_t i = 0; i + 4 <= len; ++i)
            if (std::memcmp(b + i, "\x1b$)C", 4) == 0) return false;
    return true;
}

// Whether candidate a ranks before b: readings that went on to the end
// first, the higher total first; among equals, a form that reads a mark
// when the text starts with one (a form of one byte order when not), then
// the order of the list. Readings left behind come next, by total, and
// readings given up last, by how far they got.
bool ranks_before(size_t a, size_t b, const reading *rd, bool mark) {
    const reading &x = rd[a], &y = rd[b];
    if (x.rejected != y.rejected) return !x.rejected;
    if (x.rejected) return x.pos != y.pos ? x.pos > y.pos : a < b;
    if (x.behind != y.behind) return !x.behind;
    if (x.total() != y.total()) return x.total() > y.total();
    bool xm = SHAPES[a].byte_order == order::MARK, ym = SHAPES[b].byte_order == order::MARK;
    if (xm != ym) return mark ? xm : ym;
    return a < b;
}

// How sure a choice is whose total leads the next differing reading's by
// margin: 1 / (1 + e^(-margin / 8)), 0.5 at no lead, near 1 at a lead of a
// few common syllables. e^(-|margin| / 8) is a power of e^(-1/8), taken by
// squaring (within a few units in the last place of the C library's exp):
// that one call of exp was all that made libicv need the maths library,
// which every program linking libicv then loaded at its start.
constexpr double EXP_MINUS_EIGHTH = 0.8824969025845955; // e^(-1/8)

double confidence_of(long margin) {
    unsigned long m = margin < 0 ? 0ul - static_cast<unsigned long>(margin)
                                 : static_cast<unsigned long>(margin);
    double power = 1.0, base = EXP_MINUS_EIGHTH;
    for (; m != 0 && power != 0.0; m >>= 1) {
        if (m & 1) power *= base;
        base *= base;
    }
    // power = e^(-|margin| / 8)
    return margin >= 0 ? 1.0 / (1.0 + power) : power / (1.0 + power);
}

// ---- what another code set reads where a conversion stopped -----------------

// The code sets that text in a code set is often mistaken for, in the
// order they are tried: CP949 labelled EUC-KR, UTF-8 read as either
// Korean code set, and either read as UTF-8.
struct mistaken_for {
    const char *from;
    const char *alternatives[2]; // null where fewer
};
constexpr mistaken_for MISTAKES[] = {
    {"EUC-KR", {"CP949", "UTF-8"}},
    {"CP949", {"UTF-8", nullptr}},
    {"UTF-8", {"EUC-KR", "CP949"}},
};

constexpr bool mistakes_name_the_list() {
    for (const mistaken_for &m : MISTAKES) {
        if (index_of(m.from) == CANDIDATES) return false;
        for (const char *a : m.alternatives)
            if (a != nullptr && index_of(a) == CANDIDATES) return false;
    }
    return true;
}
static_assert(mistakes_name_the_list());

// The text after the stop that the other code set must read without an
// illegal sequence for the text to look like it, and how far before the
// stop its character may begin.
constexpr size_t HINT_WINDOW = ICV_DESCRIBE_AFTER;
constexpr size_t HINT_BACK = ICV_DESCRIBE_BEFORE;
static_assert(HINT_BACK == 3, "a UTF-8 sequence has at most three bytes before its last");

// The first character r reads at p (n bytes there): its length, and its
// value in c; 0 when it reads none there.
size_t first_char(reader &r, uint32_t *out, const unsigned char *p, size_t n, uint32_t &c) {
    char *in = const_cast<char *>(reinterpret_cast<const char *>(p));
    size_t left = n;
    char *o = reinterpret_cast<char *>(out);
    size_t room = sizeof *out; // room for one character
    r.m->iconv(r.cd, &in, &left, &o, &room);
    bool got = o != reinterpret_cast<char *>(out);
    c = r.swapped ? swap32(out[0]) : out[0];
    o = reinterpret_cast<char *>(out);
    room = OUT_UNITS * sizeof *out;
    r.m->iconv(r.cd, nullptr, nullptr, &o, &room);
    return got ? n - left : 0;
}

void add_bytes(text &t, const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        t.add(i == 0 ? "%02X" : " %02X", p[i]);
}

// A character as a message shows it: itself where it prints, else U+XXXX.
void add_char(text &t, uint32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        t.add("U+%04X", c);
        return;
    }
    char u[5] = {};
    if (c < 0x80) {
        u[0] = static_cast<char>(c);
    } else if (c < 0x800) {
        u[0] = static_cast<char>(0xC0 | (c >> 6));
        u[1] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        u[0] = static_cast<char>(0xE0 | (c >> 12));
        u[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        u[2] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        u[0] = static_cast<char>(0xF0 | (c >> 18));
        u[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        u[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        u[3] = static_cast<char>(0x80 | (c & 0x3F));
    }
    t.add("%s", u);
}

// Where alternative reads a character that covers `at` (starting there or
// up to HINT_BACK bytes before, as a UTF-8 sequence may that another code set
// read the first bytes of) and the window after it without an illegal
// sequence: true with the character's start (back bytes before `at`), its
// length and value.
bool reads_there(reader &r, uint32_t *out, size_t alt, const unsigned char *at, size_t before,
                 size_t after, size_t &back, size_t &len, uint32_t &c) {
    for (back = 0; back <= HINT_BACK && back <= before; ++back) {
        const unsigned char *p = at - back;
        size_t n = back + after;
        len = first_char(r, out, p, n, c);
        if (len <= back) continue;
        reading rd;
        size_t w = n < HINT_WINDOW ? n : HINT_WINDOW;
        read_part(r, out, p, w, w, true, SHAPES[alt].unit, 0, rd);
        return rd.illegal == 0 && !rd.rejected;
    }
    return false;
}

} // namespace

bool describe_illegal(text &t, const char *from, const unsigned char *at, size_t before,
                      size_t after) {
    const mistaken_for *m = nullptr;
    for (const mistaken_for &x : MISTAKES)
        if (std::strcmp(x.from, from) == 0) m = &x;
    if (m != nullptr && after > 0) {
        set_guard g;
        for (const char *alt_name : m->alternatives) {
            if (alt_name == nullptr || g.s == nullptr) break;
            size_t alt = index_of(alt_name);
            reader &r = g.s->readers[alt];
            size_t back = 0, len = 0;
            uint32_t c = 0;
            if (r.m == nullptr || !reads_there(r, g.s->out, alt, at, before, after, back, len, c))
                continue;
            t.add("illegal input ");
            add_bytes(t, at, len - back);
            t.add(" in %s; ", from);
            if (back == 0) {
                t.add("it is ");
            } else {
                add_bytes(t, at - back, len);
                t.add(" is ");
            }
            add_char(t, c);
            t.add(" in %s: the text looks like %s", alt_name, alt_name);
            return true;
        }
    }
    if (after > 0)
        t.add("illegal input starting with %02X in %s", at[0], from);
    else
        t.add("illegal input in %s", from);
    return false;
}

// The readings go over the text in parts, all of them over one part before
// any goes on to the next, and a reading that has fallen this far behind
// the best after a part reads no further: at that lead the best's
// confidence is 1 to ten places.
constexpr size_t FIRST_PART = 256;
constexpr size_t PART = 1024;
constexpr long BEHIND = 200;

int detect(const unsigned char *buf, size_t len, bool prefix, icv_detection &d) {
    d = icv_detection{};
    if (ascii_only(buf, len)) {
        d.name = CODE_SETS[index_of("UTF-8")].canonical;
        d.confidence = 1.0;
        return ICV_DETECTED_ASCII;
    }
    set_guard g;
    if (g.s == nullptr) return -g.err;
    reading rd[CANDIDATES];
    size_t order[CANDIDATES], n = 0;
    for (size_t i = 0; i < CANDIDATES; ++i)
        if (g.s->readers[i].m != nullptr) order[n++] = i;
    // Eight illegal sequences in the first part put a reading as far behind
    // as a valid reading of nothing would be: hopeless unless all are.
    const size_t limit = 4;
    for (size_t end = 0; end < len;) {
        end = end == 0 ? (len < FIRST_PART ? len : FIRST_PART) : (len - end < PART ? len : end + PART);
        long best_total = 0;
        bool any = false;
        for (size_t k = 0; k < n; ++k) {
            size_t i = order[k];
            if (rd[i].done) continue;
            read_part(g.s->readers[i], g.s->out, buf, len, end, prefix, SHAPES[i].unit, limit,
                      rd[i]);
            if (!rd[i].rejected && (!any || rd[i].total() > best_total)) {
                best_total = rd[i].total();
                any = true;
            }
        }
        for (size_t k = 0; k < n; ++k) {
            reading &x = rd[order[k]];
            if (x.done || x.total() >= best_total - BEHIND) continue;
            x.behind = true;
            finish(g.s->readers[order[k]], g.s->out, false, x);
        }
    }
    bool mark = starts_with_mark(buf, len);
    // Insertion sort: fourteen candidates.
    for (size_t i = 1; i < n; ++i)
        for (size_t j = i; j > 0 && ranks_before(order[j], order[j - 1], rd, mark); --j)
            std::swap(order[j], order[j - 1]);
    const size_t best = order[0];
    const reading &b = rd[best];
    d.name = CODE_SETS[best].canonical;
    d.illegal = b.illegal;
    d.confidence = b.rejected ? 0.0 : 1.0;
    for (size_t k = 1; k < n && !b.rejected; ++k) {
        const reading &o = rd[order[k]];
        if (o.rejected || o.behind) break;
        if (!o.same_text(b)) {
            d.confidence = confidence_of(b.total() - o.total());
            break;
        }
    }
    if (n > 1 && !b.rejected && !rd[order[1]].rejected) {
        const reading &o = rd[order[1]];
        d.runner_up = CODE_SETS[order[1]].canonical;
        d.runner_up_same = !o.behind && o.same_text(b);
        d.runner_up_confidence =
            d.runner_up_same ? d.confidence : confidence_of(o.total() - b.total());
    }
    return ICV_DETECTED;
}

} // namespace icv_host

using namespace icv_host;

extern "C" ICV_API int icv_detect(const void *buf, size_t len, int flags,
                                  icv_detection *result) {
    if (result == nullptr || (buf == nullptr && len != 0) || (flags & ~ICV_DETECT_PREFIX) != 0) {
        set_last_error("icv_detect: %s", result == nullptr ? "no place for the result (NULL)"
                                         : (flags & ~ICV_DETECT_PREFIX) != 0
                                             ? "unknown flags"
                                             : "a NULL buffer with a non-zero length");
        errno = EINVAL;
        return -1;
    }
    int saved = errno;
    int r = detect(static_cast<const unsigned char *>(buf), len,
                   (flags & ICV_DETECT_PREFIX) != 0, *result);
    if (r < 0) {
        errno = -r;
        return -1;
    }
    errno = saved;
    return r;
}

extern "C" ICV_API int icv_describe_illegal(const char *fromcode, const void *buf, size_t len,
                                            size_t at, char *out, size_t outlen) {
    if (fromcode == nullptr || !valid_name(fromcode) || buf == nullptr || at >= len ||
        out == nullptr || outlen == 0) {
        errno = EINVAL;
        return -1;
    }
    // The readers' sets are made by the first call that needs one, and a
    // failure to make one would be the thread's last error: this call
    // describes, it does not fail, so that error is put back.
    text before;
    before.add("%s", icv_last_error());
    int saved = errno;
    text t;
    const auto *p = static_cast<const unsigned char *>(buf) + at;
    bool hinted = describe_illegal(t, file_name_of(fromcode), p, at, len - at);
    set_last_error(before);
    std::snprintf(out, outlen, "%s", t.data);
    errno = saved;
    return hinted ? 1 : 0;
}
