// The EUC-KR encoding unit: exports euckr_desc and the unit's slots with its
// bulk converters, which search the KS X 1001 tables for several characters
// at a time, so that their chains of dependent loads overlap.
#include "EUC-KR.h"

#include "icv_export.h"
#include "korean_runs.h"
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

// The encoding run's policy (korean_runs.h), ucs4_to_euckr_inc by kinds.
struct euckr_encoding {
    static constexpr std::array<uint32_t, 0> ascii_exceptions{};
    static constexpr bool syllables_direct = false;
    static run_kind classify(uint32_t c, uint32_t *inc) {
        if (c > 0xFFFF || (c > USER_AREA_LAST && c <= PRIVATE_USE_LAST))
            return run_kind::stop;
        if (c >= USER_AREA_FIRST && c <= USER_AREA_LAST) {
            uint32_t k = c - USER_AREA_FIRST;
            *inc = k < USER_ROW_CELLS ? 0xC9A1 + k : 0xFEA1 + (k - USER_ROW_CELLS);
            return run_kind::direct;
        }
        return run_kind::table;
    }
    // The five syllables of row C9 are the step's.
    static uint32_t syllable(uint32_t, size_t rank, bool exact) {
        return exact ? KSX1001_SYLLABLE_CODES[rank] : RUN_FAIL;
    }
    static uint32_t table(uint32_t euc) { return euc; }
};

} // namespace

ICV_DEFINE_UNIT_SLOTS(euckr_unit, euckr_desc, read_euckr_char, output_euckr_char,
                      euckr_inc_to_ucs4, ucs4_to_euckr_inc, ascii_hex_to_int,
                      nullptr, nullptr)

// Writes UCS-4 values that are ASCII, standard syllables, in the table or
// in the user-defined area: the bytes that ucs4_to_euckr_inc and the writer
// give them. Anything else (a value without an equivalent, one of the five
// syllables of row C9, or no room) ends the run.
size_t icv_units::euckr_unit::encode_run(conv_state *st, const uint32_t *ucs4, size_t n,
                                         char *out, size_t room, size_t *written) {
    return korean_encode_run<euckr_encoding>(st, ucs4, n, out, room, written);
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
