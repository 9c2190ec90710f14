// The EUC-KR encoding unit: exports euckr_desc.
#include "EUC-KR.h"

#include "icv_export.h"

extern "C" ICV_EXPORT const encoding_desc euckr_desc = {
    GENERIC_UCS4_NON_ID_CHARS,
    sizeof(GENERIC_UCS4_NON_ID_CHARS),
    GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    sizeof(GENERIC_NON_ID_UCS4_REPLACE_PREFIX),
    GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    sizeof(GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX),
    ascii_hex_to_int,
    nullptr,
    nullptr,
    nullptr,
    read_euckr_char,
    read_euckr_wchar,
    output_euckr_char,
    output_euckr_wchar,
    nullptr,
    euckr_inc_to_ucs4,
    ucs4_to_euckr_inc,
};
