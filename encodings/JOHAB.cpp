// The JOHAB encoding unit: exports johab_desc.
#include "JOHAB.h"

#include "icv_export.h"
#include "units.h"

extern "C" ICV_EXPORT const encoding_desc johab_desc = {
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
    .read_char = read_johab_char,
    .read_wchar = nullptr,
    .output_char = output_johab_char,
    .output_wchar = nullptr,
    .output_reset = nullptr,
    .inc_to_ucs4 = johab_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_johab_inc,
};

ICV_DEFINE_UNIT_SLOTS(johab_unit, johab_desc, read_johab_char, output_johab_char,
                      johab_inc_to_ucs4, ucs4_to_johab_inc, ascii_hex_to_int,
                      nullptr, nullptr)
