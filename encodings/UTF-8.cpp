// The UTF-8 encoding unit: exports utf8_desc.
#include "UTF-8.h"

#include "icv_export.h"
#include "units.h"

extern "C" ICV_EXPORT const encoding_desc utf8_desc = {
    .non_id_chars = GENERIC_UCS4_NON_ID_CHARS,
    .non_id_chars_len = sizeof(GENERIC_UCS4_NON_ID_CHARS),
    .non_id_prefix = GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    .non_id_prefix_len = sizeof(GENERIC_NON_ID_UCS4_REPLACE_PREFIX),
    .illegal_prefix = GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    .illegal_prefix_len = sizeof(GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX),
    .hex_to_int = ascii_hex_to_int,
    .init_udata = init_utf8_udata,
    .save_udata = save_utf8_udata,
    .restore_udata = restore_utf8_udata,
    .read_char = read_utf8_char,
    .read_wchar = nullptr,
    .output_char = output_utf8_char,
    .output_wchar = nullptr,
    .output_reset = nullptr,
    .inc_to_ucs4 = utf8_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_utf8_inc,
};

ICV_DEFINE_UNIT_SLOTS(utf8_unit, utf8_desc, read_utf8_char, output_utf8_char,
                      utf8_inc_to_ucs4, ucs4_to_utf8_inc, ascii_hex_to_int,
                      save_utf8_udata, restore_utf8_udata)
