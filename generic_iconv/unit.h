/* The record each encoding unit publishes beside its descriptor, and the
 * engine's entry points that take two of them. The engine reaches a
 * character through the descriptor's slots; the record adds what its bulk
 * stage needs to convert runs of plain characters several at a time: the
 * unit's bulk converters (null where it has none) and a few facts about
 * its ASCII and its state. A module binds two records; `_generic_iconv`
 * is the same loop without them, one character per step.
 *
 * The bulk converters' contract. Each takes the record's conversion state
 * and converts as much as it can, stopping in front of anything that needs
 * a step:
 *
 *   decode_run(st, in, left, ucs4[], len[], max)
 *       reads up to max characters that convert plainly into their UCS-4
 *       values and byte lengths; the count. It stops in front of anything
 *       its reader would not return as one plain character (an error, a
 *       cut character, a mark to drop) and never changes the private data
 *       in a way a re-read of those characters would not, unless
 *       runs_read_shifts is set: its runs may then read a shift (as part
 *       of the length of the character after it) and what follows in the
 *       state it sets, leaving the private data as reading the characters
 *       returned leaves it. Where the stage takes fewer of them, it goes
 *       back to the checkpoint taken in front of the run and reads just
 *       those again.
 *   encode_run(st, ucs4[], n, out, room, &written)
 *       writes the first of n UCS-4 values that have an equivalent and
 *       fit, exactly as its writer would write their incs; the count.
 *   narrow_ascii(st, in, left, out, room)
 *       converts a leading run of ASCII characters into their bytes; the
 *       count of characters, each ascii_width bytes of input.
 *   widen_ascii(st, in, left, out, room, &written)
 *       writes a leading run of ASCII bytes as characters, ascii_width
 *       bytes each; the count.
 *
 * The Unicode units take no run before the first character of a stream has
 * had its step: that step settles the byte order, drops a mark and writes
 * one, so that their runs never touch the private data. A bulk converter
 * must give what the steps would give for the same characters; the
 * equivalence test holds every pair of records to the loop without them.
 * The only thing one unit learns of the other is what passes through these
 * calls. */
#ifndef ICV_UNIT_H
#define ICV_UNIT_H

#include <cstddef>
#include <cstdint>

#include <icv/encoding.h>

// A plain record of data and function pointers, exported as C data; what a
// unit leaves out is null, false or 0.
struct icv_unit {
    const encoding_desc *desc = nullptr;

    size_t (*decode_run)(conv_state *st, const unsigned char *in, size_t left,
                         uint32_t *ucs4, uint8_t *len, size_t max) = nullptr;
    size_t (*encode_run)(conv_state *st, const uint32_t *ucs4, size_t n,
                         char *out, size_t room, size_t *written) = nullptr;
    size_t (*narrow_ascii)(conv_state *st, const unsigned char *in,
                           size_t left, char *out, size_t room) = nullptr;
    size_t (*widen_ascii)(conv_state *st, const unsigned char *in,
                          size_t left, char *out, size_t room,
                          size_t *written) = nullptr;
    // Bytes of one ASCII character in narrow_ascii's input and
    // widen_ascii's output.
    size_t ascii_width = 0;

    // ASCII characters are their own single bytes (in the states ascii_now
    // allows, where it is set).
    bool ascii_bytes = false;
    // May be null (always): whether they are in the reader's (writing: the
    // writer's) present state.
    bool (*ascii_now)(const conv_state *st, bool writing) = nullptr;
    // May be null (all of them): how many of the n ASCII bytes at bytes
    // lead as characters of their own, before a byte that is not (a shift,
    // a byte that means something else here).
    size_t (*ascii_keep)(const unsigned char *bytes, size_t n) = nullptr;
    // Its reading runs take shifts with the characters after them (it then
    // has save_udata and restore_udata).
    bool runs_read_shifts = false;

    // The composition table a module reading this unit installs, or null,
    // and a match over it that gives the index the engine's search of the
    // table in order gives.
    const compose_item *compose_items = nullptr;
    size_t num_compose_items = 0;
    long (*compose_match)(const uint32_t *buf, size_t count) = nullptr;
};

extern "C" {

// Opens a zero-filled record for the pair as _generic_iconv_open does,
// with the descriptors of the two records and the from-unit's composition
// table installed: 1 when ready, 0 when private data could not be made
// (errno tells why; the caller must still close).
int icv_engine_open(conv_state *st, const icv_unit *from, const icv_unit *to);

// _generic_iconv with the bulk stage of the two records, where the record
// st still converts between their descriptors in their byte forms and
// needs no more than plain conversion; with null records, _generic_iconv
// itself.
size_t icv_engine_iconv(conv_state *st, const icv_unit *from,
                        const icv_unit *to, char **inbuf, size_t *inbytesleft,
                        char **outbuf, size_t *outbytesleft);
}

#endif
