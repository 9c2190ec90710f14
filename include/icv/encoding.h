/* The binary interface between the generic engine and the encoding units:
 * the per-conversion record, the encoding descriptor, and the composition
 * table entry. Other modules and tests compile against exactly this layout,
 * so field order and types are part of the ABI. */
#ifndef ICV_ENCODING_H
#define ICV_ENCODING_H

#include <stddef.h>
#include <stdint.h>

#include <icv/counts.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Inc values with a fixed meaning in every encoding: bytes consumed with
 * nothing to output, and the first of the composite codes that a
 * composition table stands for. Inc 0 is NUL. */
#define ICV_INC_NONE 0xFFFFFFFFu
#define ICV_INC_COMPOSITE_MIN 0xFFFF0000u

typedef struct conv_state conv_state;
typedef struct encoding_desc encoding_desc;

/* One entry of a composition table: `length` incs of `sequence` stand for
 * the single `code` (0xFFFF0000 and above when used for expansion). */
typedef struct compose_item {
    uint32_t sequence[4];
    uint64_t length;
    uint32_t code;
} compose_item;

typedef int (*icv_transliterate_fn)(uint32_t *out, size_t *out_len,
                                    const uint32_t *ucs4, size_t ucs4_len);
typedef int (*icv_inc_converter_fn)(uint32_t *out, uint32_t inc);

struct conv_state {
    int32_t errnum;              /* 0, E2BIG, EINVAL or EILSEQ of the call in progress */
    uint32_t flags;              /* behaviour flags (ICV_*), read afresh at every step */
    size_t non_identical_count;  /* input bytes of this call converted non-identically */
    int32_t from_wchar;          /* read the input in its process-code form */
    int32_t to_wchar;            /* write the output in its process-code form */
    int32_t indicator;           /* reported by ICV_CTL_GET_INDICATOR; nothing sets it */
    const encoding_desc *from_enc;  /* encoding of the input */
    const encoding_desc *to_enc;    /* encoding of the output */
    icv_transliterate_fn transliterate; /* the library's entry point, or NULL */
    icv_inc_converter_fn inc_converter; /* direct inc-to-inc converter, or NULL */
    void *from_enc_udata;        /* the input encoding's private data, or NULL */
    void *to_enc_udata;          /* the output encoding's private data, or NULL */
    void *translit_lib;          /* handle of the transliteration library, or NULL */
    int32_t via_iconvstr;        /* a one-shot string conversion: NUL ends it */
    int32_t compose_mode;        /* ICV_COMPOSE_ON_INPUT or ICV_EXPAND_ON_OUTPUT */
    const compose_item *compose_items; /* composition table, or NULL for none */
    size_t num_compose_items;    /* entries in compose_items */
    uint32_t pending_incs[4];    /* characters of a composition read so far */
    size_t num_pending_incs;     /* valid entries of pending_incs */
    uint32_t pending_chars[6];   /* characters of a hex sequence read so far */
    size_t num_pending_chars;    /* valid entries of pending_chars */
    unsigned char saved_bytes[24]; /* bytes hex text renders instead of the input's */
    size_t num_saved_bytes;      /* valid bytes of saved_bytes; 0 for the input's own */

    /* Appended to the record of the module interface, whose fields above
     * keep their places: */
    int32_t end_of_input;        /* the input of the calls until the flush ends the text */
    uint8_t pending_char_len[6]; /* input bytes of each of pending_chars */
    uint64_t none_bytes;         /* bytes read since the last character that were none
                                    (a shift, a mark), counted with the next one */
    struct icv_counts counts;    /* what the conversion did since open or reset */
};

/* Values of compose_mode; any other value turns the table off. */
#define ICV_COMPOSE_ON_INPUT 0
#define ICV_EXPAND_ON_OUTPUT 1

/* Slots may be NULL only where marked; the engine tests those before use.
 * Lengths of UCS-4 data and of replacement data are in bytes, 4 a value. */
struct encoding_desc {
    const uint32_t *non_id_chars;   /* replacement for a character without an equivalent */
    size_t non_id_chars_len;
    const uint32_t *non_id_prefix;  /* this encoding's incs of "NI--" */
    size_t non_id_prefix_len;
    const uint32_t *illegal_prefix; /* this encoding's incs of "IL--" */
    size_t illegal_prefix_len;
    int (*hex_to_int)(uint32_t inc); /* 0..15 for an inc of a hex digit, else -1 */
    int (*init_udata)(void **udata);   /* create or re-initialise private data; may be NULL */
    void (*save_udata)(void *udata);    /* checkpoint before a step; may be NULL */
    void (*restore_udata)(void *udata); /* back to the checkpoint; may be NULL */
    int (*read_char)(conv_state *st, const char *in, size_t in_left,
                     uint32_t *inc); /* bytes of one character, 0 with EINVAL, or EILSEQ */
    int (*read_wchar)(conv_state *st, const char *in, size_t in_left,
                      uint32_t *inc); /* the same from process codes; may be NULL */
    int (*output_char)(conv_state *st, uint32_t inc, char *out,
                       size_t out_left); /* bytes written, or 0 with E2BIG */
    int (*output_wchar)(conv_state *st, uint32_t inc, char *out,
                        size_t out_left); /* the same as process codes; may be NULL */
    int (*output_reset)(conv_state *st, char *out,
                        size_t out_left); /* back to the initial shift state; may be NULL */
    int (*inc_to_ucs4)(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc); /* > 0, or no value */
    int (*ucs4_to_inc)(uint32_t *inc, const uint32_t *ucs4,
                       size_t ucs4_len); /* 4, or 0 when there is no equivalent */
};

/* The descriptors exported by the encoding units, one per code set of the
 * list (encodings/codesets.def, which the build and the install put beside
 * this header). */
#define ICV_CODE_SET(name, unit, ...) extern const encoding_desc unit##_desc;
#include <icv/codesets.def>
#undef ICV_CODE_SET

#ifdef __cplusplus
}
#endif

#endif
