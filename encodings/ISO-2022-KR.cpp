// The ISO-2022-KR encoding unit (RFC 1557): exports iso2022kr_desc.
#include "ISO-2022-KR.h"

#include "icv_export.h"
#include "units.h"

extern "C" ICV_EXPORT const encoding_desc iso2022kr_desc = {
    .non_id_chars = GENERIC_UCS4_NON_ID_CHARS,
    .non_id_chars_len = sizeof(GENERIC_UCS4_NON_ID_CHARS),
    .non_id_prefix = GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    .non_id_prefix_len = sizeof(GENERIC_NON_ID_UCS4_REPLACE_PREFIX),
    .illegal_prefix = GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    .illegal_prefix_len = sizeof(GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX),
    .hex_to_int = ascii_hex_to_int,
    .init_udata = init_iso2022kr_udata,
    .save_udata = save_iso2022kr_udata,
    .restore_udata = restore_iso2022kr_udata,
    .read_char = read_iso2022kr_char,
    .read_wchar = nullptr,
    .output_char = output_iso2022kr_char,
    .output_wchar = nullptr,
    .output_reset = iso2022kr_output_reset,
    .inc_to_ucs4 = iso2022kr_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_iso2022kr_inc,
};

ICV_DEFINE_UNIT_SLOTS(iso2022kr_unit, iso2022kr_desc, read_iso2022kr_char, output_iso2022kr_char,
                      iso2022kr_inc_to_ucs4, ucs4_to_iso2022kr_inc, ascii_hex_to_int,
                      save_iso2022kr_udata, restore_iso2022kr_udata)
