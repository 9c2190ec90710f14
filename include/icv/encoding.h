/* The binary interface between the generic engine and the encoding units:
 * the per-conversion record, the encoding descriptor, and the composition
 * table entry. Other modules and tests compile against exactly this layout,
 * so field order and types are part of the ABI. */
#ifndef ICV_ENCODING_H
#define ICV_ENCODING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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
    int32_t errnum;
    uint32_t flags;
    size_t non_identical_count;
    int32_t from_wchar;
    int32_t to_wchar;
    int32_t indicator;
    const encoding_desc *from_enc;
    const encoding_desc *to_enc;
    icv_transliterate_fn transliterate;
    icv_inc_converter_fn inc_converter;
    void *from_enc_udata;
    void *to_enc_udata;
    void *translit_lib;
    int32_t via_iconvstr;
    int32_t compose_mode;
    const compose_item *compose_items;
    size_t num_compose_items;
    uint32_t pending_incs[4];
    size_t num_pending_incs;
    uint32_t pending_chars[6];
    size_t num_pending_chars;
    unsigned char saved_bytes[24];
    size_t num_saved_bytes;
};

/* Slots may be NULL only where marked; the engine tests those before use. */
struct encoding_desc {
    const uint32_t *non_id_chars;
    size_t non_id_chars_len;
    const uint32_t *non_id_prefix;
    size_t non_id_prefix_len;
    const uint32_t *illegal_prefix;
    size_t illegal_prefix_len;
    int (*hex_to_int)(uint32_t inc);
    int (*init_udata)(void **udata);   /* may be NULL */
    void (*save_udata)(void *udata);    /* may be NULL */
    void (*restore_udata)(void *udata); /* may be NULL */
    int (*read_char)(conv_state *st, const char *in, size_t in_left,
                     uint32_t *inc);
    int (*read_wchar)(conv_state *st, const char *in, size_t in_left,
                      uint32_t *inc); /* may be NULL */
    int (*output_char)(conv_state *st, uint32_t inc, char *out,
                       size_t out_left);
    int (*output_wchar)(conv_state *st, uint32_t inc, char *out,
                        size_t out_left); /* may be NULL */
    int (*output_reset)(conv_state *st, char *out,
                        size_t out_left); /* may be NULL */
    int (*inc_to_ucs4)(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc);
    int (*ucs4_to_inc)(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len);
};

/* The descriptors exported by the encoding units. */
extern const encoding_desc ucs2le_desc;
extern const encoding_desc euckr_desc;

#ifdef __cplusplus
}
#endif

#endif
