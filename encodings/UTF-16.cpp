// The UTF-16 encoding unit: exports utf16_desc, utf16le_desc and
// utf16be_desc, which differ only in how they treat byte order.
#include "UTF-16.h"

#include "icv_export.h"
#include "units.h"

namespace {

template <utf16_form F> constexpr encoding_desc utf16_descriptor() {
    return {
        .non_id_chars = GENERIC_UCS4_NON_ID_CHARS,
        .non_id_chars_len = sizeof(GENERIC_UCS4_NON_ID_CHARS),
        .non_id_prefix = GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
        .non_id_prefix_len = sizeof(GENERIC_NON_ID_UCS4_REPLACE_PREFIX),
        .illegal_prefix = GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
        .illegal_prefix_len = sizeof(GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX),
        .hex_to_int = ascii_hex_to_int,
        .init_udata = init_utf16_udata,
        .save_udata = save_utf16_udata,
        .restore_udata = restore_utf16_udata,
        .read_char = read_utf16_char<F>,
        .read_wchar = nullptr,
        .output_char = output_utf16_char<F>,
        .output_wchar = nullptr,
        .output_reset = nullptr,
        .inc_to_ucs4 = utf16_inc_to_ucs4,
        .ucs4_to_inc = ucs4_to_utf16_inc,
    };
}

} // namespace

extern "C" ICV_EXPORT constinit const encoding_desc utf16_desc =
    utf16_descriptor<utf16_form::marked>();
extern "C" ICV_EXPORT constinit const encoding_desc utf16le_desc =
    utf16_descriptor<utf16_form::little>();
extern "C" ICV_EXPORT constinit const encoding_desc utf16be_desc =
    utf16_descriptor<utf16_form::big>();

ICV_DEFINE_UNIT_SLOTS(utf16_unit, utf16_desc, read_utf16_char<utf16_form::marked>,
                      output_utf16_char<utf16_form::marked>, utf16_inc_to_ucs4,
                      ucs4_to_utf16_inc, ascii_hex_to_int, save_utf16_udata,
                      restore_utf16_udata)
ICV_DEFINE_UNIT_SLOTS(utf16le_unit, utf16le_desc, read_utf16_char<utf16_form::little>,
                      output_utf16_char<utf16_form::little>, utf16_inc_to_ucs4,
                      ucs4_to_utf16_inc, ascii_hex_to_int, save_utf16_udata,
                      restore_utf16_udata)
ICV_DEFINE_UNIT_SLOTS(utf16be_unit, utf16be_desc, read_utf16_char<utf16_form::big>,
                      output_utf16_char<utf16_form::big>, utf16_inc_to_ucs4,
                      ucs4_to_utf16_inc, ascii_hex_to_int, save_utf16_udata,
                      restore_utf16_udata)
