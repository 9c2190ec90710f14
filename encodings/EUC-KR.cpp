// The EUC-KR encoding unit: exports euckr_desc and the unit's slots with its
// bulk converters, which search the KS X 1001 table for eight characters at
// a time, so that the eight chains of dependent loads overlap.
#include "EUC-KR.h"

#include "icv_export.h"
#include "units.h"

extern "C" ICV_EXPORT const encoding_desc euckr_desc = {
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
    .read_char = read_euckr_char,
    .read_wchar = read_euckr_wchar,
    .output_char = output_euckr_char,
    .output_wchar = output_euckr_wchar,
    .output_reset = nullptr,
    .inc_to_ucs4 = euckr_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_euckr_inc,
};

namespace {

constexpr size_t LANES = 8;

// The bulk converters send every code to the table search and let
// the ones it does not find go to a step. That gives the scalar functions'
// answers only because the table holds nothing that those functions
// compute otherwise: no ASCII and nothing of the private use area in
// uni2euc_tbl, and of the user-defined rows only the five syllables of row
// C9 in euc2uni_tbl, which euckr_inc_to_ucs4 looks up there too.
template <size_t N>
constexpr bool keys_clear_of_arithmetic(const std::array<uint16_t, N> &keys) {
    for (uint32_t k : keys)
        if (k < 0x80 || (k >= USER_AREA_FIRST && k <= PRIVATE_USE_LAST))
            return false;
    return true;
}
template <size_t N>
constexpr bool user_rows_only_syllables(const std::array<uint16_t, N> &keys) {
    for (uint32_t k : keys)
        if (((k >> 8) == 0xC9 || (k >> 8) == 0xFE) &&
            !(k >= ROW_C9_SYLLABLES_FIRST && k <= ROW_C9_SYLLABLES_LAST))
            return false;
    return true;
}
static_assert(keys_clear_of_arithmetic(UNI2EUC_KEYS));
static_assert(user_rows_only_syllables(EUC2UNI_KEYS));

} // namespace

ICV_DEFINE_UNIT_SLOTS(euckr_unit, euckr_desc, read_euckr_char, output_euckr_char,
                      euckr_inc_to_ucs4, ucs4_to_euckr_inc, ascii_hex_to_int,
                      nullptr, nullptr)

// Writes UCS-4 values that are ASCII or in the table: the bytes that
// ucs4_to_euckr_inc and the writer give them. Anything else (a value
// the table lacks, the user-defined area among them, or no room) ends
// the run.
size_t icv_units::euckr_unit::encode_run(conv_state *, const uint32_t *ucs4, size_t n,
                         char *out, size_t room, size_t *written) {
    char *o = out;
    const char *end = out + room;
    size_t i = 0;
    while (i < n) {
        uint32_t code[LANES] = {}, value[LANES];
        size_t m = 0, j = i;
        for (; j < n && m < LANES; ++j) {
            uint32_t c = ucs4[j];
            if (c >= 0x80)
                code[m++] = c;
        }
        size_t found = m != 0 ? uni2euc_search_batch(code, value, m) : 0;
        size_t t = 0;
        for (; i < j; ++i) {
            uint32_t c = ucs4[i];
            if (c < 0x80) {
                if (o == end)
                    goto done;
                *o++ = static_cast<char>(c);
                continue;
            }
            if (t == found || end - o < 2)
                goto done;
            *o++ = static_cast<char>(value[t] >> 8);
            *o++ = static_cast<char>(value[t] & 0xFF);
            ++t;
        }
    }
done:
    *written = static_cast<size_t>(o - out);
    return i;
}

// Reads ASCII and two-byte characters of the table into UCS-4. Bytes
// the reader rejects, a character cut by the end of the input and a
// code the table lacks (an empty cell, the user-defined rows but for
// the five syllables of row C9) end the run.
size_t icv_units::euckr_unit::decode_run(conv_state *, const unsigned char *in,
                         size_t left, uint32_t *ucs4, uint8_t *len,
                         size_t max) {
    size_t k = 0, p = 0;
    while (k < max) {
        uint32_t code[LANES] = {}, value[LANES];
        size_t slot[LANES];
        size_t m = 0, q = p, kk = k;
        bool stop = false;
        for (; kk < max && m < LANES && q < left; ++kk) {
            unsigned char b = in[q];
            if (b < 0x80) {
                ucs4[kk] = b;
                len[kk] = 1;
                ++q;
                continue;
            }
            if (q + 1 >= left || b < 0xA1 || b > 0xFE || in[q + 1] < 0xA1 ||
                in[q + 1] > 0xFE) {
                stop = true;
                break;
            }
            code[m] = (uint32_t{b} << 8) | in[q + 1];
            slot[m++] = kk;
            len[kk] = 2;
            q += 2;
        }
        size_t found = m != 0 ? search_batch(EUC2UNI_KEYS, EUC2UNI_VALUES,
                                             code, value, m)
                              : 0;
        for (size_t t = 0; t < found; ++t)
            ucs4[slot[t]] = value[t];
        if (found < m) {
            // Up to the first cell without a character.
            size_t end = slot[found];
            for (; k < end; ++k)
                p += len[k];
            return k;
        }
        for (; k < kk; ++k)
            p += len[k];
        if (stop || q >= left)
            break;
    }
    return k;
}
