// Helpers of the restore tests: UCS-2LE test input written as UTF-8 text,
// records built by hand, and a driver that feeds one conversion in pieces
// with limited output room, as a streaming caller would.
#ifndef ICV_TESTS_RESTORE_SUPPORT_H
#define ICV_TESTS_RESTORE_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <icv/encoding.h>

namespace restore_test {

constexpr size_t FAIL = static_cast<size_t>(-1);

// UTF-8 text (BMP only) to UCS-2LE. "{D800}" stands for that raw code unit,
// "{.41}" for a single raw byte (a unit cut short), so that illegal input
// fits in a table row.
std::string ucs2le(std::string_view utf8);

// Readable form of bytes for failure messages: ASCII printable as itself,
// everything else as <XX>.
std::string show(std::string_view bytes);

// A conversion function in the shape of _icv_iconv / _generic_iconv.
using conv_fn = size_t (*)(void *, char **, size_t *, char **, size_t *);
size_t via_module(void *cd, char **in, size_t *il, char **out, size_t *ol);
size_t via_engine(void *st, char **in, size_t *il, char **out, size_t *ol);

// A zero-filled record opened by the engine; closed and freed on release.
struct record_closer {
    void operator()(conv_state *st) const;
};
using record = std::unique_ptr<conv_state, record_closer>;
record make_record(const encoding_desc *from, const encoding_desc *to,
                   int from_wchar = 0, int to_wchar = 0);

// What a run produced as a whole.
struct outcome {
    std::string out;
    int err = 0;          // errno that ended the run (0: it ran through)
    size_t err_at = 0;    // input offset at which it ended
    size_t count = 0;     // non-identical bytes, summed over the calls
    bool count_valid = true; // false once a call failed with E2BIG
};

// How a run cuts its input and rations its output.
struct plan {
    // Sizes of the input pieces in order; whatever is left after them comes
    // as one last piece.
    std::vector<size_t> pieces;
    // Output room of the next call; called again with a larger minimum when
    // a call made no progress at all.
    std::function<size_t(size_t min_room)> room = [](size_t) { return 4096; };
};

// Feeds `in` to the handle as the plan says: bytes a call leaves unconsumed
// (a unit cut at a piece boundary, E2BIG) are handed in again, joined with
// the next piece. The run ends at EILSEQ, or at EINVAL when no input is
// left to join, and then flushes. Every call is checked not to write past
// its room.
outcome run(void *cd, conv_fn fn, std::string_view in, const plan &p);

// The UCS-2LE to EUC-KR conversion of `in` run as `p` says, either through
// the module's entry points (which run the module's own build of the engine)
// or through a record built by hand on the engine's general entry; `setup`
// may change the record after it is opened.
enum class entry { module, engine };
const char *entry_name(entry e);
constexpr entry BOTH_ENTRIES[] = {entry::module, entry::engine};
outcome convert_to_euckr(entry e, uint32_t flags, std::string_view in,
                         const plan &p = {},
                         const std::function<void(conv_state *)> &setup = {});

// Pieces of `size` bytes each.
std::vector<size_t> equal_pieces(size_t total, size_t size);

} // namespace restore_test

#endif
