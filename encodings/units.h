/* The encoding units as the engine's compile-time slots see them (see
 * generic_iconv/unit_pair.h): one struct of static functions per unit,
 * declared here and defined in the unit's source beside its descriptor.
 * A module includes only this header, so that the tables stay in the one
 * library that holds every unit and no module compiles or carries a copy;
 * what runs per character in bulk is the unit's own converter, one call per
 * run of characters. */
#ifndef ICV_UNITS_H
#define ICV_UNITS_H

#include <cstddef>
#include <cstdint>

#include <icv/encoding.h>

#include "icv_export.h"

// The slots of every unit: its descriptor's functions, called directly.
#define ICV_UNIT_SLOTS                                                         \
    static const encoding_desc *desc();                                        \
    static int read(conv_state *st, const char *in, size_t left,               \
                    uint32_t *inc);                                            \
    static int write(conv_state *st, uint32_t inc, char *out, size_t left);    \
    static int to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc);             \
    static int from_ucs4(uint32_t *inc, const uint32_t *ucs4, size_t len);     \
    static int hex_to_int(uint32_t inc);                                       \
    static void checkpoint(void *udata);                                       \
    static void rollback(void *udata);

// A unit's bulk converters (their contract: generic_iconv/unit_pair.h).
#define ICV_UNIT_DECODE_RUN                                                    \
    static size_t decode_run(conv_state *st, const unsigned char *in,          \
                             size_t left, uint32_t *ucs4, uint8_t *len,        \
                             size_t max);
#define ICV_UNIT_ENCODE_RUN                                                    \
    static size_t encode_run(conv_state *st, const uint32_t *ucs4, size_t n,   \
                             char *out, size_t room, size_t *written);

namespace icv_units {

// The bulk converters of a Unicode form: ASCII runs both ways (WIDTH bytes
// per ASCII character) and general runs.
#define ICV_UNICODE_RUNS(WIDTH)                                                \
    static constexpr size_t ascii_width = WIDTH;                               \
    static size_t narrow_ascii(conv_state *st, const unsigned char *in,        \
                               size_t left, char *out, size_t room);           \
    static size_t widen_ascii(conv_state *st, const unsigned char *in,         \
                              size_t left, char *out, size_t room,             \
                              size_t *written);                                \
    ICV_UNIT_DECODE_RUN                                                        \
    ICV_UNIT_ENCODE_RUN

struct ICV_EXPORT ucs2le_unit {
    ICV_UNIT_SLOTS
    static constexpr bool has_checkpoint = false;
    ICV_UNICODE_RUNS(2)
};

struct ICV_EXPORT ucs2be_unit {
    ICV_UNIT_SLOTS
    static constexpr bool has_checkpoint = false;
    ICV_UNICODE_RUNS(2)
};

struct ICV_EXPORT utf8_unit {
    ICV_UNIT_SLOTS
    static constexpr bool has_checkpoint = true;
    ICV_UNICODE_RUNS(1)
};

struct ICV_EXPORT utf16_unit {
    ICV_UNIT_SLOTS
    static constexpr bool has_checkpoint = true;
    ICV_UNICODE_RUNS(2)
};

struct ICV_EXPORT utf16le_unit {
    ICV_UNIT_SLOTS
    static constexpr bool has_checkpoint = true;
    ICV_UNICODE_RUNS(2)
};

struct ICV_EXPORT utf16be_unit {
    ICV_UNIT_SLOTS
    static constexpr bool has_checkpoint = true;
    ICV_UNICODE_RUNS(2)
};

struct ICV_EXPORT euckr_unit {
    ICV_UNIT_SLOTS
    static constexpr bool has_checkpoint = false;
    static constexpr bool ascii_bytes = true;
    ICV_UNIT_DECODE_RUN
    ICV_UNIT_ENCODE_RUN
    // The composition table of the 8-byte Hangul form, which a module
    // reading EUC-KR installs, and a match over it that gives what the
    // engine's search of the table in order would give.
    static const compose_item *compose_items();
    static size_t compose_count();
    static long compose_match(const uint32_t *buf, size_t count);
};

struct ICV_EXPORT cp949_unit {
    ICV_UNIT_SLOTS
    static constexpr bool has_checkpoint = false;
    static constexpr bool ascii_bytes = true;
    ICV_UNIT_DECODE_RUN
    ICV_UNIT_ENCODE_RUN
};

// ASCII is its bytes in ASCII (shifted-out) state, once designated on the
// writing side, but for SO, SI and ESC.
struct ICV_EXPORT iso2022kr_unit {
    ICV_UNIT_SLOTS
    static constexpr bool has_checkpoint = true;
    static constexpr bool ascii_bytes = true;
    static bool ascii_now(conv_state *st, bool writing);
    static size_t ascii_keep(const unsigned char *bytes, size_t n);
    ICV_UNIT_DECODE_RUN
    ICV_UNIT_ENCODE_RUN
    // Its reading runs take the shifts with the characters after them.
    static constexpr bool runs_read_shifts = true;
};

// ASCII is its bytes but for 0x5C, the WON SIGN.
struct ICV_EXPORT johab_unit {
    ICV_UNIT_SLOTS
    static constexpr bool has_checkpoint = false;
    static constexpr bool ascii_bytes = true;
    static size_t ascii_keep(const unsigned char *bytes, size_t n);
    ICV_UNIT_DECODE_RUN
    ICV_UNIT_ENCODE_RUN
};

} // namespace icv_units

// Defines a unit's slots from the functions its descriptor names; SAVE and
// RESTORE are the checkpoint functions, or nullptr for a unit without
// private data to checkpoint.
#define ICV_DEFINE_UNIT_SLOTS(UNIT, DESC, READ, WRITE, TO_UCS4, FROM_UCS4,     \
                              HEX, SAVE, RESTORE)                              \
    const encoding_desc *icv_units::UNIT::desc() { return &DESC; }             \
    int icv_units::UNIT::read(conv_state *st, const char *in, size_t left,     \
                              uint32_t *inc) {                                 \
        return READ(st, in, left, inc);                                        \
    }                                                                          \
    int icv_units::UNIT::write(conv_state *st, uint32_t inc, char *out,        \
                               size_t left) {                                  \
        return WRITE(st, inc, out, left);                                      \
    }                                                                          \
    int icv_units::UNIT::to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) {  \
        return TO_UCS4(ucs4, len, inc);                                        \
    }                                                                          \
    int icv_units::UNIT::from_ucs4(uint32_t *inc, const uint32_t *ucs4,        \
                                   size_t len) {                               \
        return FROM_UCS4(inc, ucs4, len);                                      \
    }                                                                          \
    int icv_units::UNIT::hex_to_int(uint32_t inc) { return HEX(inc); }         \
    void icv_units::UNIT::checkpoint(void *udata) {                            \
        void (*save)(void *) = SAVE;                                           \
        if (save != nullptr)                                                   \
            save(udata);                                                       \
    }                                                                          \
    void icv_units::UNIT::rollback(void *udata) {                              \
        void (*restore)(void *) = RESTORE;                                     \
        if (restore != nullptr)                                                \
            restore(udata);                                                    \
    }

#endif
