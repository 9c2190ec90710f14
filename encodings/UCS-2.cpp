// The UCS-2 encoding unit in its little-endian form: exports ucs2le_desc.
#include "UCS-2.h"

#include "icv_export.h"

extern "C" ICV_EXPORT const encoding_desc ucs2le_desc = {
    GENERIC_UCS4_NON_ID_CHARS,
    sizeof(GENERIC_UCS4_NON_ID_CHARS),
    GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    sizeof(GENERIC_NON_ID_UCS4_REPLACE_PREFIX),
    GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    sizeof(GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX),
    ascii_hex_to_int,
    init_unicode_udata,
    nullptr,
    nullptr,
    read_ucs2_char,
    nullptr,
    output_ucs2_char,
    nullptr,
    nullptr,
    ucs2_inc_to_ucs4,
    ucs4_to_ucs2_inc,
};
