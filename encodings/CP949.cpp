// The CP949 encoding unit (Unified Hangul Code): exports cp949_desc.
#include "CP949.h"

#include "icv_export.h"
#include "units.h"

extern "C" ICV_EXPORT const encoding_desc cp949_desc = {
    .non_id_chars = GENERIC_UCS4_NON_ID_CHARS,
    .non_id_chars_len = sizeof(GENERIC_UCS4_NON_ID_CHARS),
    .non_id_prefix = GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    .non_id_prefix_len = sizeof(GENERIC_NON_ID_UCS4_REPLACE_PREFIX),
    .illegal_prefix = GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    .illegal_prefix_len = sizeof(GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX),
    .hex_to_int = ascii_hex_to_int,
    .init_udata = nullptr,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = read_cp949_char,
    .read_wchar = nullptr,
    .output_char = output_cp949_char,
    .output_wchar = nullptr,
    .output_reset = nullptr,
    .inc_to_ucs4 = cp949_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_cp949_inc,
};

ICV_DEFINE_UNIT_SLOTS(cp949_unit, cp949_desc, read_cp949_char, output_cp949_char,
                      cp949_inc_to_ucs4, ucs4_to_cp949_inc, ascii_hex_to_int,
                      nullptr, nullptr)
