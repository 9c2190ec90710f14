/* The public headers compile as C11, and the record and descriptor have the
 * layout other modules are built against (LP64). */
#include <icv/encoding.h>
#include <icv/flags.h>
#include <icv/generic_iconv.h>
#include <icv/icv.h>
#include <icv/module.h>
#include <icv/process_code.h>

#include <stddef.h>

#if defined(__LP64__)
/* These offsets hold only where pointers and size_t take 8 bytes, so the block is compiled for
   LP64 alone. */
_Static_assert(offsetof(conv_state, errnum) == 0, "errnum");
_Static_assert(offsetof(conv_state, flags) == 4, "flags");
_Static_assert(offsetof(conv_state, non_identical_count) == 8, "count");
_Static_assert(offsetof(conv_state, from_wchar) == 16, "from_wchar");
_Static_assert(offsetof(conv_state, to_wchar) == 20, "to_wchar");
_Static_assert(offsetof(conv_state, indicator) == 24, "indicator");
/* The pointers start on an 8-byte boundary, so from_enc sits at 32 although indicator starts at
   24. */
_Static_assert(offsetof(conv_state, from_enc) == 32, "from_enc");
_Static_assert(offsetof(conv_state, to_enc) == 40, "to_enc");
_Static_assert(offsetof(conv_state, transliterate) == 48, "transliterate");
_Static_assert(offsetof(conv_state, inc_converter) == 56, "inc_converter");
_Static_assert(offsetof(conv_state, from_enc_udata) == 64, "from udata");
_Static_assert(offsetof(conv_state, to_enc_udata) == 72, "to udata");
_Static_assert(offsetof(conv_state, translit_lib) == 80, "translit_lib");
_Static_assert(offsetof(conv_state, via_iconvstr) == 88, "via_iconvstr");
_Static_assert(offsetof(conv_state, compose_mode) == 92, "compose_mode");
_Static_assert(offsetof(conv_state, compose_items) == 96, "compose_items");
_Static_assert(offsetof(conv_state, num_compose_items) == 104, "items");
/* The held data lies inside the record, each array followed by its count: 16 bytes at 112, 24 at
   136 and 24 at 168. Enlarging an array would move every member after it. */
_Static_assert(offsetof(conv_state, pending_incs) == 112, "pending_incs");
_Static_assert(offsetof(conv_state, num_pending_incs) == 128, "incs");
_Static_assert(offsetof(conv_state, pending_chars) == 136, "pending_chars");
_Static_assert(offsetof(conv_state, num_pending_chars) == 160, "chars");
_Static_assert(offsetof(conv_state, saved_bytes) == 168, "saved_bytes");
_Static_assert(offsetof(conv_state, num_saved_bytes) == 192, "saved");
/* The extensions come after, never between. */
_Static_assert(offsetof(conv_state, end_of_input) == 200, "end_of_input");
_Static_assert(offsetof(conv_state, counts) == 224, "counts");
/* Each kind adds 24 bytes to a fixed 24, so two kinds would give 72. */
_Static_assert(sizeof(struct icv_counts) == ICV_COUNT_KINDS * 24 + 24, "icv_counts size");

_Static_assert(offsetof(compose_item, length) == 16, "length");
_Static_assert(offsetof(compose_item, code) == 24, "code");
_Static_assert(sizeof(compose_item) == 32, "compose_item size");

/* Every slot is 8 bytes wide: hex_to_int is slot 6 counted from zero (48 / 8), read_char slot 10
   and ucs4_to_inc slot 16, the last. A slot inserted earlier would shift these. */
_Static_assert(offsetof(encoding_desc, hex_to_int) == 48, "hex_to_int");
_Static_assert(offsetof(encoding_desc, read_char) == 80, "read_char");
_Static_assert(offsetof(encoding_desc, ucs4_to_inc) == 128, "ucs4_to_inc");
_Static_assert(sizeof(encoding_desc) == 17 * 8, "17 slots");
#endif

/* Constants do not depend on the data model, so they are checked on every platform. */
_Static_assert(ICV_NON_ID_RESTORE_HEX == 0x2000u, "flag values");
_Static_assert(ICV_CTL_GET_INDICATOR == 7, "control requests");
_Static_assert(ICV_CTL_SET_END_OF_INPUT > 8, "extensions apart from the interface's requests");

/* Taking the size needs the complete type, so this checks the record's definition even where the
   LP64 block is skipped. */
int icv_c11_headers_compile(void) { return (int)sizeof(conv_state); }
