/* The bulk converters of the Korean units, written once over a policy per
 * unit: runs of characters classified 16 at a time, the characters that
 * need the KS X 1001 tables searched in batches across the whole run
 * (binary searches over the sorted tables, their chains interleaved), and
 * the output written without a branch per character. A policy says what
 * its unit does with each kind of character; anything it cannot take ends
 * the run in front of it, for the unit's step. Included by CP949.cpp,
 * EUC-KR.cpp, ISO-2022-KR.cpp and JOHAB.cpp; each keeps its own copy.
 *
 * An encoding policy P has
 *   ascii_exceptions      ASCII values that are not simply their byte
 *   classify(c, &inc)     for anything but plain ASCII and syllables:
 *                         direct (inc set), table (UNI2EUC search) or stop
 *   syllable(u, pos, exact)  the inc of a syllable U+AC00-U+D7A3 from the
 *                         position of the last standard syllable at or
 *                         below it (whether it is that one: its rank among
 *                         them is pos + !exact), or FAIL; a standard one's
 *                         inc is its code
 *   syllables_direct      true when syllable() needs no rank (no search)
 *   table(euc)            the inc of a KS X 1001 character found, or FAIL
 * and writes incs of one or two bytes, high byte first, unless it brings
 * its own write_incs(st, inc, n, out, end). */
#ifndef ICV_KOREAN_RUNS_H
#define ICV_KOREAN_RUNS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <icv/encoding.h>

#include "KSX1001.h"
#include "encoding_common.h"
#include "simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// An inc that no character has: the run ends in front of it.
constexpr uint32_t RUN_FAIL = 0xFFFFFFFFu;

enum class run_kind { direct, table, stop };

constexpr uint32_t SYLLABLE_FIRST = 0xAC00;
constexpr uint32_t SYLLABLES = 11172;

// The standard syllables the rank search finds are the ones UNI2EUC maps
// to their codes in rows B0-C8: the run's answer is the table's.
constexpr bool syllable_ranks_match_table() {
    for (size_t k = 0; k < KSX1001_SYLLABLES; ++k) {
        uint32_t code = 0;
        if (!dense_search(UNI2EUC_KEYS, UNI2EUC_VALUES, KSX1001_SYLLABLE_UNI[k], &code) ||
            code != ksx1001_syllable_code(k))
            return false;
    }
    return true;
}
static_assert(syllable_ranks_match_table());

// Characters per window of an encoding run: classified, searched and
// written together.
constexpr size_t RUN_WINDOW = 64;

template <class P> inline bool ascii_exception(uint32_t c) {
    for (uint32_t e : P::ascii_exceptions)
        if (c == e)
            return true;
    return false;
}

// One or two bytes per inc, high byte first, the length by a compare rather
// than a branch: every inc but the last writes two bytes and advances by its
// length (the next one overwrites what a one-byte inc wrote behind itself),
// which needs two bytes of room per inc; the last writes only its own.
inline char *write_incs_flat(const uint32_t *inc, size_t n, char *o) {
    if (n == 0)
        return o;
    for (size_t j = 0; j + 1 < n; ++j) {
        // Arithmetic rather than a compare, which compilers turn into a
        // branch that mixed text mispredicts.
        uint32_t v = inc[j], two = (v + 0xFF00) >> 16; // incs are below 0x10000
        o[0] = static_cast<char>(v >> (8 * two));
        o[1] = static_cast<char>(v);
        o += 1 + two;
    }
    uint32_t v = inc[n - 1];
    if (v > 0xFF)
        *o++ = static_cast<char>(v >> 8);
    *o++ = static_cast<char>(v);
    return o;
}

#if defined(__SSE2__)
} // namespace

ICV_SIMD_KIND_BEGIN_avx2
namespace icv_simd::avx2 {
namespace {
// write_incs_flat eight incs at a time: their two bytes each, high first,
// and of a one-byte inc only the low one, the four to eight bytes of four
// incs gathered by one bit extraction and written exactly, by two stores
// of four bytes that overlap as far as they need.
[[maybe_unused]] char *write_byte_pairs(const uint32_t *inc, size_t n, char *o) {
    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(inc + j));
        __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        __m128i high_first = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));
        unsigned one = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi16(w, 8), _mm_setzero_si128())));
        if (one == 0) {
            // Hangul: all of them.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), high_first);
            o += 16;
            continue;
        }
        // A bit per byte to keep: every low byte, the high ones of two-byte incs.
        unsigned keep = (~one & 0x5555) | 0xAAAA;
        constexpr uint64_t LOW_BITS = 0x0101010101010101;
        uint64_t half[2] = {static_cast<uint64_t>(_mm_cvtsi128_si64(high_first)),
                            static_cast<uint64_t>(_mm_extract_epi64(high_first, 1))};
        for (int h = 0; h < 2; ++h) {
            unsigned bits = (keep >> (8 * h)) & 0xFF;
            uint64_t b = _pext_u64(half[h], _pdep_u64(bits, LOW_BITS) * 0xFF);
            size_t count = static_cast<size_t>(__builtin_popcount(bits));
            uint32_t head = static_cast<uint32_t>(b);
            uint32_t tail = static_cast<uint32_t>(b >> (8 * (count - 4)));
            __builtin_memcpy(o, &head, 4);
            __builtin_memcpy(o + count - 4, &tail, 4);
            o += count;
        }
    }
    return write_incs_flat(inc + j, n - j, o);
}
} // namespace
} // namespace icv_simd::avx2
ICV_SIMD_KIND_END_avx2

namespace {
#endif

// The default writer: the first n incs, or as many as fit.
template <class P>
inline size_t write_incs(conv_state *st, const uint32_t *inc, size_t n, char **o,
                         const char *end) {
    if constexpr (requires { P::write_incs(st, inc, n, o, end); }) {
        return P::write_incs(st, inc, n, o, end);
    } else {
        if (static_cast<size_t>(end - *o) >= 2 * n) {
#if defined(__SSE2__)
            if (icv_simd::best_kind() == icv_simd::kind::avx2) {
                *o = icv_simd::avx2::write_byte_pairs(inc, n, *o);
                return n;
            }
            // Two bytes each, eight at a time, while every inc has two.
            size_t j = 0;
            for (; j + 8 <= n; j += 8) {
                __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(inc + j));
                __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(inc + j + 4));
                __m128i one = _mm_or_si128(_mm_cmplt_epi32(a, _mm_set1_epi32(0x100)),
                                           _mm_cmplt_epi32(b, _mm_set1_epi32(0x100)));
                if (_mm_movemask_epi8(one) != 0)
                    break;
                // Below 0x10000: biased into the signed range, packed, and
                // each unit's bytes high first.
                __m128i bias = _mm_set1_epi32(0x8000);
                __m128i v = _mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias));
                v = _mm_xor_si128(v, _mm_set1_epi16(static_cast<short>(0x8000)));
                v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(*o), v);
                *o += 16;
            }
            *o = write_incs_flat(inc + j, n - j, *o);
#else
            *o = write_incs_flat(inc, n, *o);
#endif
            return n;
        }
        for (size_t j = 0; j < n; ++j) {
            size_t need = inc[j] > 0xFF ? 2 : 1;
            if (static_cast<size_t>(end - *o) < need)
                return j;
            *o = write_incs_flat(inc + j, 1, *o);
        }
        return n;
    }
}

// Sorts one window's characters into their kinds: ASCII and syllables by
// masks 16 at a time, everything else by the policy. The syllables and the
// characters to search go into their batches without a branch on each.
template <class P> struct window {
    uint32_t inc[RUN_WINDOW];
    uint32_t syl[RUN_WINDOW + SEARCH_SLACK], tab[RUN_WINDOW + SEARCH_SLACK];
    uint8_t syl_at[RUN_WINDOW + 16], tab_at[RUN_WINDOW + 16];
    size_t nsyl = 0, ntab = 0;
    bool failed = false; // some inc is RUN_FAIL

    // The characters of c[0..w) up to the first the run cannot take.
    size_t classify(const uint32_t *c, size_t w) {
        size_t j = 0;
#if defined(__SSE2__)
        for (; j + 16 <= w; j += 16) {
            unsigned ascii = 0, syllable = 0;
            for (size_t q = 0; q < 4; ++q) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + j + 4 * q));
                __m128i a = _mm_cmplt_epi32(v, _mm_set1_epi32(0x80));
                for (uint32_t e : P::ascii_exceptions)
                    a = _mm_andnot_si128(
                        _mm_cmpeq_epi32(v, _mm_set1_epi32(static_cast<int>(e))), a);
                __m128i off = _mm_xor_si128(_mm_sub_epi32(v, _mm_set1_epi32(SYLLABLE_FIRST)),
                                            _mm_set1_epi32(INT32_MIN));
                __m128i s = _mm_cmplt_epi32(
                    off, _mm_set1_epi32(static_cast<int>(0x80000000u + SYLLABLES)));
                ascii |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(a))) << (4 * q);
                syllable |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(s)))
                            << (4 * q);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(inc + j + 4 * q), v);
            }
            if (ascii == 0xFFFF)
                continue;
            if (syllable == 0xFFFF) {
                // Hangul alone: the 16 go to the batch at once.
                for (size_t q = 0; q < 4; ++q)
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(syl + nsyl + 4 * q),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + j + 4 * q)));
                __m128i at = _mm_add_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                        13, 14, 15),
                                          _mm_set1_epi8(static_cast<char>(j)));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(syl_at + nsyl), at);
                nsyl += 16;
                continue;
            }
            for (size_t b = 0; b < 16; ++b) {
                syl[nsyl] = c[j + b];
                syl_at[nsyl] = static_cast<uint8_t>(j + b);
                nsyl += (syllable >> b) & 1;
            }
            unsigned other = ~(ascii | syllable) & 0xFFFF;
            while (other != 0) {
                size_t b = static_cast<size_t>(__builtin_ctz(other));
                if (!classify_other(c[j + b], j + b))
                    return j + b;
                other &= other - 1;
            }
        }
#endif
        for (; j < w; ++j) {
            uint32_t v = c[j];
            inc[j] = v;
            if (v < 0x80 && !ascii_exception<P>(v))
                continue;
            if (v - SYLLABLE_FIRST < SYLLABLES) {
                syl[nsyl] = v;
                syl_at[nsyl++] = static_cast<uint8_t>(j);
                continue;
            }
            if (!classify_other(v, j))
                return j;
        }
        return w;
    }

    bool classify_other(uint32_t v, size_t j) {
        switch (P::classify(v, &inc[j])) {
        case run_kind::direct:
            return true;
        case run_kind::table:
            tab[ntab] = v;
            tab_at[ntab++] = static_cast<uint8_t>(j);
            return true;
        case run_kind::stop:
            break;
        }
        return false;
    }

    // The syllables' incs, from their ranks among the standard syllables.
    void syllables() {
        if constexpr (P::syllables_direct) {
            for (size_t t = 0; t < nsyl; ++t)
                inc[syl_at[t]] = P::syllable(syl[t], 0, false);
        } else {
            // Each batch of lanes stores its incs as its search ends; the
            // last, of four lanes where four are left at most (a small
            // call's few syllables).
            for (size_t j = nsyl; j % SEARCH_LANES != 0; ++j)
                syl[j] = SYLLABLE_FIRST;
            size_t j = 0;
            for (; j + SEARCH_LANES / 2 < nsyl; j += SEARCH_LANES)
                syllable_batch<SEARCH_LANES>(j);
            if (j < nsyl)
                syllable_batch<SEARCH_LANES / 2>(j);
        }
    }

    // The B syllables from j (those past nsyl are U+AC00).
    template <size_t B> [[gnu::always_inline]] void syllable_batch(size_t j) {
        // Each syllable's search runs over its window of the table.
        size_t pos[B];
        syllable_search::find<B>(syl + j, pos);
        size_t lanes = nsyl - j < B ? nsyl - j : B;
        // The first syllable is U+AC00 itself, so the key found is at most
        // u. Text has mostly the standard syllables, which need no more
        // than their codes (the lanes past the batch hold U+AC00, one of
        // them).
        bool all_exact = true;
#pragma GCC unroll 16
        for (size_t l = 0; l < B; ++l)
            all_exact &= KSX1001_SYLLABLE_UNI[pos[l]] == syl[j + l];
        if (all_exact) {
            for (size_t l = 0; l < lanes; ++l)
                inc[syl_at[j + l]] = KSX1001_SYLLABLE_CODES[pos[l]];
            return;
        }
        for (size_t l = 0; l < lanes; ++l) {
            uint32_t u = syl[j + l];
            bool exact = KSX1001_SYLLABLE_UNI[pos[l]] == u;
            uint32_t v = P::syllable(u, pos[l], exact);
            inc[syl_at[j + l]] = v;
            failed |= v == RUN_FAIL;
        }
    }

    // The table characters' incs.
    void table() {
        if (ntab == 0)
            return;
        size_t pos[RUN_WINDOW + SEARCH_SLACK];
        locate_batch(UNI2EUC_KEYS, tab, pos, ntab);
        for (size_t t = 0; t < ntab; ++t) {
            size_t p = pos[t];
            uint32_t v = UNI2EUC_KEYS[p] == tab[t] ? P::table(UNI2EUC_VALUES[p]) : RUN_FAIL;
            inc[tab_at[t]] = v;
            failed |= v == RUN_FAIL;
        }
    }
};

// encode_run of a Korean unit.
template <class P>
size_t korean_encode_run(conv_state *st, const uint32_t *ucs4, size_t n, char *out,
                         size_t room, size_t *written) {
    char *o = out;
    const char *end = out + room;
    size_t i = 0;
    while (i < n) {
        size_t w = n - i < RUN_WINDOW ? n - i : RUN_WINDOW;
        window<P> win;
        size_t cut = win.classify(ucs4 + i, w);
        win.syllables();
        win.table();
        if (win.failed)
            for (size_t j = 0; j < cut; ++j)
                if (win.inc[j] == RUN_FAIL) {
                    cut = j;
                    break;
                }
        size_t done = write_incs<P>(st, win.inc, cut, &o, end);
        i += done;
        if (done < w)
            break;
    }
    *written = static_cast<size_t>(o - out);
    return i;
}

// ---- decoding ---------------------------------------------------------------
//
// A decoding run takes its characters without a branch on their kind. Where
// the code set pairs bytes of one range into two-byte characters (EUC-KR,
// the KS X 1001 part of CP949, ISO-2022-KR shifted out), a window of 32
// bytes is classified at once: masks give the pair bytes, the lead of each
// pair (the first, third, ... byte of each run of them) and the first byte
// that needs a look, and the characters in front of it are read off the
// masks. Anything else goes one character at a time: the character's first
// two bytes go to the policy, which says what they are. Both store each
// value and length and append the codes to search to their batches by
// masks; only what the policy cannot settle takes a branch, to the unit's
// own scan. The batches are searched once the run is read.
//
// A decoding policy P has
//   mode(st)                  what the run reads in (the reader's shift
//                             state, whether a filler is the step's)
//   ascii_fast(mode)          whether 16 ASCII bytes may be taken as
//                             themselves at once
//   ascii_exceptions          ASCII bytes that are not simply themselves
//                             (never taken at once)
//   decode(mode, b0, b1)      the character at a start whose first byte is
//                             b0 and whose next byte is b1 (0 past the end)
//   scan(st, b, left, &value, &euc)  the characters decode() leaves to it:
//                             their length (0: the run ends in front), with
//                             the value, or the EUC-KR code whose EUC2UNI
//                             entry is the value (euc != 0)
// and may bring
//   shift(b, &mode), settle(st, in, used)  shifts between modes: whether
//                             the byte b is one (and the mode it shifts
//                             to), which the run takes with the character
//                             after it; and the reader's state after the
//                             first `used` bytes of the run, which the run
//                             sets where the characters it returns end
//   extra_search, extra_value(code, pos)  a third batch, for the codes decode()
//                             gives the kind extra_kind: a windowed search
//                             of a sorted array (KSX1001.h), and the value
//                             of a code from the position found
//   pair_bits, classify(mode, v)  the window's form: the bits a pair's
//                             code adds to its two bytes to make its EUC-KR
//                             code, and what 16 bytes v are (window_bytes);
//                             with shifts, paired(mode) says whether the
//                             mode is the paired state; without them,
//                             other_pair(code, &value) says what a pair
//                             not at a dense row's place is: table (for
//                             EUC2UNI), direct (value for the third batch)
//                             or stop.

enum decoded_kind : uint32_t {
    value_kind,    // the value is the character's
    syllable_kind, // an EUC-KR code of rows B0-C8, read at its computed place
    table_kind,    // any other EUC-KR code, read from EUC2UNI
    extra_kind,    // a code of the policy's own batch
    scan_kind,     // the unit's scan decides
};

struct decoded {
    uint32_t value; // the value, or the code to search
    uint32_t kind;  // a decoded_kind
    uint32_t two;   // 1 for a two-byte character
};

// a when the condition holds, else b, by masks: a compiler turns the
// plain conditional into a branch, which mixed text mispredicts.
constexpr uint32_t pick(bool cond, uint32_t a, uint32_t b) {
    return b ^ ((a ^ b) & (0u - static_cast<uint32_t>(cond)));
}

// The kind of an EUC-KR code both of whose bytes are in A1-FE: in the
// syllable rows or elsewhere.
constexpr uint32_t ksx1001_kind(uint32_t code) {
    return pick(code - KSX1001_SYLLABLE_FIRST_CODE < KSX1001_SYLLABLE_SPAN, syllable_kind,
                table_kind);
}

#if defined(__SSE2__)
// What a decoding window's policy says of 16 bytes, bit i for byte i: the
// bytes of the pairs; the characters of one byte that are their own value,
// in the paired state and (for a code set with shifts) outside it; the
// leads that are the scan's, at i when lead1 has bit i and lead2 bit i + 1;
// the shifts into and out of the paired state.
struct window_bytes {
    unsigned pair, single, single_out = 0, lead1, lead2, shift_in = 0, shift_out = 0;
    unsigned low_trail = 0; // bytes not of `pair` that may end a pair after its lead
};

// The same for a window of up to 64 bytes.
struct window_masks {
    uint64_t pair = 0, single = 0, single_out = 0, lead1 = 0, lead2 = 0, shift_in = 0,
             shift_out = 0, low_trail = 0;
    void add(const window_bytes &b, size_t block) {
        unsigned at = static_cast<unsigned>(16 * block);
        pair |= uint64_t{b.pair} << at;
        single |= uint64_t{b.single} << at;
        single_out |= uint64_t{b.single_out} << at;
        lead1 |= uint64_t{b.lead1} << at;
        lead2 |= uint64_t{b.lead2} << at;
        shift_in |= uint64_t{b.shift_in} << at;
        shift_out |= uint64_t{b.shift_out} << at;
        low_trail |= uint64_t{b.low_trail} << at;
    }
};
#endif

// 1 when a byte is in A1-FE, the range of both bytes of a KS X 1001 code (a
// number, so that the tests that use it combine without a branch).
constexpr uint32_t ksx1001_byte(uint32_t b) { return b - 0xA1 < 0x5E; }

#if defined(__SSE2__)
// The bytes of v in [lo, hi], as 16 bits.
inline unsigned bytes_in(__m128i v, uint8_t lo, uint8_t hi) {
    __m128i off = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo)));
    __m128i over = _mm_subs_epu8(off, _mm_set1_epi8(static_cast<char>(hi - lo)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128())));
}
inline unsigned bytes_eq(__m128i v, uint8_t c) {
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)))));
}
#endif

// The value of a code of the syllable rows (`syllable`), read at its
// computed place and confirmed by the key there, or else `other`; *hit says
// which. A syllable the probe missed would go to the full search.
[[gnu::always_inline]] inline uint32_t placed_syllable(uint32_t code, bool syllable,
                                                       uint32_t other, bool *hit) {
    size_t place = syllable_place(code) & (0 - static_cast<size_t>(syllable));
    *hit = syllable & (EUC2UNI_KEYS[place] == code);
    uint32_t value = EUC2UNI_VALUES[place];
    return *hit ? value : other;
}

// The batches of a run: the codes to search and where their characters are.
template <size_t MAX> struct decode_batch {
    uint32_t code[MAX + SEARCH_SLACK];
    uint8_t at[MAX];
    size_t n = 0;

    // Appends without a branch: the slot is written either way.
    void put(uint32_t c, size_t k, bool yes) {
        code[n] = c;
        at[n] = static_cast<uint8_t>(k);
        n += yes;
    }

    // Searches the codes in the sorted keys; `found(t, pos)` stores the t-th
    // character's value and says whether its code was there. The index of
    // the first character whose code was not, or `cut`.
    template <size_t N, class Found>
    size_t resolve(const std::array<uint16_t, N> &keys, size_t cut, Found found) {
        if (n == 0)
            return cut;
        size_t pos[MAX + SEARCH_SLACK];
        locate_batch(keys, code, pos, n);
        for (size_t t = 0; t < n; ++t)
            if (!found(t, pos[t]))
                return at[t] < cut ? at[t] : cut;
        return cut;
    }

    // The positions of codes by a windowed search (each code one it
    // covers), in batches of lanes; then `found` as resolve's.
    template <class Search, class Found> size_t resolve_windowed(size_t cut, Found found) {
        for (size_t j = n; j % SEARCH_LANES != 0; ++j)
            code[j] = code[0];
        for (size_t j = 0; j < n; j += SEARCH_LANES) {
            size_t pos[SEARCH_LANES];
            Search::template find<SEARCH_LANES>(code + j, pos);
            size_t lanes = n - j < SEARCH_LANES ? n - j : SEARCH_LANES;
            for (size_t l = 0; l < lanes; ++l)
                if (!found(j + l, pos[l]))
                    return at[j + l] < cut ? at[j + l] : cut;
        }
        return cut;
    }

    // The KS X 1001 codes' values from EUC2UNI: each code probed at its
    // computed place, the ones the probe misses (codes outside the dense
    // rows) searched in batches; then `found` as resolve's.
    template <class Found> size_t resolve_placed(size_t cut, Found found) {
        if (n == 0)
            return cut;
        size_t pos[MAX + SEARCH_SLACK], miss_pos[MAX + SEARCH_SLACK];
        uint32_t miss[MAX + SEARCH_SLACK];
        uint16_t miss_t[MAX];
        size_t misses = 0;
        for (size_t t = 0; t < n; ++t) {
            size_t p = euc2uni_place(code[t]);
            pos[t] = p;
            miss[misses] = code[t];
            miss_t[misses] = static_cast<uint16_t>(t);
            misses += EUC2UNI_KEYS[p] != code[t];
        }
        if (misses != 0) {
            locate_batch(EUC2UNI_KEYS, miss, miss_pos, misses);
            for (size_t m = 0; m < misses; ++m)
                pos[miss_t[m]] = miss_pos[m];
        }
        for (size_t t = 0; t < n; ++t)
            if (!found(t, pos[t]))
                return at[t] < cut ? at[t] : cut;
        return cut;
    }
};

#if defined(__SSE2__)
// Lanes of c (16-bit, unsigned) in [first, first + span).
inline __m128i codes_in(__m128i c, uint32_t first, uint32_t span) {
    __m128i off = _mm_sub_epi16(c, _mm_set1_epi16(static_cast<short>(first)));
    return _mm_cmplt_epi16(_mm_xor_si128(off, _mm_set1_epi16(static_cast<short>(0x8000))),
                           _mm_set1_epi16(static_cast<short>(span ^ 0x8000)));
}

// The code of the pair that would start at each position of a window of
// `blocks` blocks of 16 bytes (the byte there high, the next one low, with
// `pair_bits` added), and where it lies among EUC2UNI_KEYS if it is a code
// of the dense rows, the syllables' and the Hanja's (0 if not). Computed
// for every position at once; the characters then read those of their
// starts. The trail of the window's last byte is taken as 0: no pair
// starts there.
struct window_codes {
    uint16_t code[64], place[64];

    void compute(const unsigned char *in, size_t blocks, uint16_t pair_bits) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        for (size_t q = 0; q < blocks; ++q) {
            __m128i next = q + 1 < blocks
                               ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * (q + 1)))
                               : _mm_setzero_si128();
            __m128i trail = _mm_or_si128(_mm_srli_si128(v, 1), _mm_slli_si128(next, 15));
            for (size_t h = 0; h < 2; ++h) {
                __m128i c = h == 0 ? _mm_unpacklo_epi8(trail, v) : _mm_unpackhi_epi8(trail, v);
                c = _mm_or_si128(c, _mm_set1_epi16(static_cast<short>(pair_bits)));
                __m128i syllable = codes_in(c, DENSE_SYLLABLES_FIRST, DENSE_SYLLABLES_SPAN);
                __m128i hanja = codes_in(c, DENSE_HANJA_FIRST, DENSE_HANJA_SPAN);
                __m128i origin = _mm_or_si128(
                    _mm_and_si128(syllable, _mm_set1_epi16(static_cast<short>(SYLLABLE_ORIGIN))),
                    _mm_and_si128(hanja, _mm_set1_epi16(static_cast<short>(HANJA_ORIGIN))));
                __m128i at = _mm_add_epi16(
                    _mm_mullo_epi16(_mm_srli_epi16(c, 8), _mm_set1_epi16(KSX1001_CELLS)),
                    _mm_and_si128(c, _mm_set1_epi16(0xFF)));
                at = _mm_and_si128(_mm_add_epi16(at, origin), _mm_or_si128(syllable, hanja));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(code + 16 * q + 8 * h), c);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(place + 16 * q + 8 * h), at);
            }
            v = next;
        }
    }
};

// A code of the dense rows' spans with any trail lies inside EUC2UNI_KEYS
// at its place, so that a place computed for a position that starts no
// pair may be read: what a probe finds there is right whenever the key is
// the code.
constexpr bool dense_places_inside(uint32_t first, uint32_t span, long origin) {
    for (uint32_t c = first; c < first + span; ++c)
        if (origin + static_cast<long>((c >> 8) * KSX1001_CELLS + (c & 0xFF)) < 0 ||
            origin + static_cast<long>((c >> 8) * KSX1001_CELLS + (c & 0xFF)) >=
                static_cast<long>(EUC2UNI_KEYS.size()))
            return false;
    return true;
}
static_assert(dense_places_inside(DENSE_SYLLABLES_FIRST, DENSE_SYLLABLES_SPAN, SYLLABLE_ORIGIN));
static_assert(dense_places_inside(DENSE_HANJA_FIRST, DENSE_HANJA_SPAN, HANJA_ORIGIN));
#endif

// The characters of a decoding window that start at the bits of `starts`
// (single bytes, and the leads of pairs where `lead` has the bit) into
// ucs4[k...] and len[k...]: the new count, and in *end the byte after the
// last. A pair of the dense rows is read at its place; any other pair
// goes to the table batch, whose search writes the value over it. With
// Shifts, each character's length reaches back to the end of the one
// before it, over the shifts between them. Out of line, so that the loop
// has the registers to itself.
template <class P, bool Shifts, class Batch, class Extra>
[[gnu::noinline]] size_t take_window(const unsigned char *in, const window_codes &w,
                                     uint64_t starts, uint64_t lead,
                                     uint32_t *__restrict ucs4, uint8_t *__restrict len,
                                     size_t k, Batch *tab, Extra *extra, size_t *end) {
    const uint64_t all = starts;
    const size_t first = k;
    size_t last = 0;
    if constexpr (!Shifts && P::pair_bits == 0) {
        // A single byte's code (the byte below 0x80, high) is no key, so
        // the probe tells the pairs read at their place, and their number
        // whether any is left for the batches.
        size_t hits = 0, i;
        do {
            i = static_cast<size_t>(__builtin_ctzll(starts));
            starts &= starts - 1;
            size_t place = w.place[i];
            bool hit = EUC2UNI_KEYS[place] == w.code[i];
            ucs4[k] = pick(hit, EUC2UNI_VALUES[place], in[i]);
            len[k] = static_cast<uint8_t>(1 + ((lead >> i) & 1));
            hits += hit;
            ++k;
        } while (starts != 0);
        last = i + len[k - 1];
        if (hits != static_cast<size_t>(__builtin_popcountll(lead & all))) {
            // The others again, in order: each to its batch, or the run
            // ends in front of it.
            size_t t = first;
            for (uint64_t s = all; s != 0; s &= s - 1, ++t) {
                size_t j = static_cast<size_t>(__builtin_ctzll(s));
                uint32_t code = w.code[j], value = 0;
                if (!((lead >> j) & 1) || EUC2UNI_KEYS[w.place[j]] == code)
                    continue;
                switch (P::other_pair(code, &value)) {
                case run_kind::table:
                    tab->put(code, t, true);
                    break;
                case run_kind::direct:
                    extra->put(value, t, true);
                    break;
                case run_kind::stop:
                    *end = j;
                    return t;
                }
            }
        }
    } else {
        uint64_t table = 0; // the pairs their places do not settle
        do {
            size_t i = static_cast<size_t>(__builtin_ctzll(starts));
            starts &= starts - 1;
            uint32_t two = static_cast<uint32_t>(lead >> i) & 1;
            size_t place = w.place[i];
            bool hit = two & (EUC2UNI_KEYS[place] == w.code[i]);
            ucs4[k] = pick(hit, EUC2UNI_VALUES[place], in[i]);
            table |= static_cast<uint64_t>(two & !hit) << i;
            size_t next = i + 1 + two;
            if constexpr (Shifts)
                len[k] = static_cast<uint8_t>(next - last);
            else
                len[k] = static_cast<uint8_t>(1 + two);
            ++k;
            last = next;
        } while (starts != 0);
        // Symbols, rare in text: to the batch, each with its place among
        // the characters taken.
        for (; table != 0; table &= table - 1) {
            size_t i = static_cast<size_t>(__builtin_ctzll(table));
            size_t at = first + static_cast<size_t>(__builtin_popcountll(all & ((uint64_t{1} << i) - 1)));
            tab->put(w.code[i], at, true);
        }
    }
    *end = last;
    return k;
}

template <class P>
size_t korean_decode_run(conv_state *st, const unsigned char *in, size_t left,
                         uint32_t *ucs4, uint8_t *len, size_t max) {
    constexpr size_t MAX = 256; // the positions fit a byte
    if (max > MAX - 1)
        max = MAX - 1;
    constexpr bool has_extra = requires { typename P::extra_search; };
    [[maybe_unused]] constexpr bool has_pairs = requires { P::pair_bits; };
    decode_batch<MAX> tab;
    decode_batch<has_extra ? MAX : 1> extra;
    constexpr bool has_shifts = requires(decltype(P::mode(st)) m) { P::shift(0u, &m); };
    // The characters that shifts go with, one entry per shift.
    constexpr size_t MAX_SHIFTS = has_shifts ? 32 : 1;
    uint8_t shifted[MAX_SHIFTS];
    size_t shifts = 0;
    size_t p = 0, k = 0;
    auto mode = P::mode(st);
    [[maybe_unused]] bool fast = P::ascii_fast(mode);
    [[maybe_unused]] size_t alone = 0; // characters to take one at a time
    while (k < max && p < left) {
#if defined(__SSE2__)
        if constexpr (has_pairs) {
            if (alone == 0 && left - p >= 8) {
                // Two or four blocks of 16 bytes, as the input has them;
                // the last bytes, too few for two, in a copy padded with
                // FF, which is no byte of a character (the short inputs of
                // small calls).
                const size_t blocks = left - p >= 64 ? 4 : 2;
                const unsigned char *src = in + p;
                unsigned char padded[32];
                if (left - p < 32) {
                    __builtin_memset(padded, 0xFF, sizeof padded);
                    __builtin_memcpy(padded, in + p, left - p);
                    src = padded;
                }
                window_masks w;
                __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
                for (size_t q = 0; q < 4; ++q) {
                    if (q == blocks)
                        break;
                    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16 * q));
                    w.add(P::classify(mode, v), q);
                }
                // The bytes read in the paired state: all of them, or those
                // after a shift into it up to the next shift out.
                uint64_t paired = ~uint64_t{0}, shifts = 0;
                if constexpr (has_shifts) {
                    shifts = w.shift_in | w.shift_out;
                    paired = 0;
                    uint64_t below_from = 0;
                    uint64_t now = 0 - static_cast<uint64_t>(P::paired(mode));
                    for (uint64_t t = shifts; t != 0; t &= t - 1) {
                        unsigned at = static_cast<unsigned>(__builtin_ctzll(t));
                        uint64_t below_at = (uint64_t{1} << at) - 1;
                        paired |= below_at & ~below_from & now;
                        now = 0 - ((w.shift_in >> at) & 1);
                        below_from = below_at;
                    }
                    paired |= ~below_from & now;
                }
                uint64_t pair = w.pair & paired;
                uint64_t single = (w.single & paired) | (w.single_out & ~paired);
                if ((single & 0xFFFF) == 0xFFFF && max - k >= 16) {
                    // 16 single bytes, each its own value.
                    widen_single_bytes(first, ucs4 + k, len + k);
                    k += 16;
                    p += 16;
                    continue;
                }
                // The leads: in each run of pair bytes, those at an even
                // distance from its start. Adding a bit at the start of
                // each run that starts at an even position carries through
                // that run and clears it, which leaves the runs that start
                // at odd ones (a carry out of the top is lost with them).
                constexpr uint64_t EVEN = 0x5555555555555555;
                uint64_t starts = pair & ~(pair << 1);
                uint64_t odd_runs = (pair + (starts & EVEN)) & pair;
                uint64_t lead = ((pair & ~odd_runs) & EVEN) | (odd_runs & ~EVEN);
                // The first byte that needs a look is where a character
                // starts: a byte of no kind (the bytes past the blocks are
                // none), a lead without its trail (or whose trail is past
                // the window), a lead for the scan. The window ends in
                // front of its last byte or of byte max - k, so that it has
                // at most as many characters as the run may take.
                const size_t last = 16 * blocks - 1;
                size_t end_at = max - k < last ? max - k : last;
                uint64_t look = ~(pair | single | shifts) | (lead & ~((pair | w.low_trail) >> 1)) |
                                (lead & w.lead1 & (w.lead2 >> 1)) | (uint64_t{1} << end_at);
                // A byte after a lead is its trail, whatever else it could be.
                uint64_t starts_before = ((look & (0 - look)) - 1) & ((single & ~(lead << 1)) | lead);
                if (starts_before != 0) {
                    window_codes codes;
                    codes.compute(src, blocks, P::pair_bits);
                    size_t end;
                    k = take_window<P, has_shifts>(src, codes, starts_before, lead, ucs4, len, k,
                                                   &tab, &extra, &end);
                    if (end == 0) {
                        alone = 8; // a pair the unit's step reports
                        continue;
                    }
                    if constexpr (has_shifts) {
                        // The state after the last shift taken.
                        uint64_t taken = shifts & (end < 64 ? (uint64_t{1} << end) - 1 : ~uint64_t{0});
                        if (taken != 0)
                            P::shift(src[63 - static_cast<size_t>(__builtin_clzll(taken))], &mode);
                        fast = P::ascii_fast(mode);
                    }
                    p += end;
                    continue;
                }
                alone = 8; // the next characters are not of the window's form
            }
        }
        if (fast && max - k >= 16 && left - p >= 16) {
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p));
            __m128i bad = b; // the high bit of each byte that needs a look
            for (uint32_t e : P::ascii_exceptions)
                bad = _mm_or_si128(bad, _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(e))));
            if (_mm_movemask_epi8(bad) == 0) {
                widen_single_bytes(b, ucs4 + k, len + k);
                k += 16;
                p += 16;
                continue;
            }
        }
        alone -= alone != 0;
#endif
        uint32_t b0 = in[p], b1 = p + 1 < left ? in[p + 1] : 0;
        decoded d = P::decode(mode, b0, b1);
        bool syllable = d.kind == syllable_kind, hit;
        ucs4[k] = placed_syllable(d.value, syllable, d.value, &hit);
        len[k] = static_cast<uint8_t>(1 + d.two);
        tab.put(d.value, k, (d.kind == table_kind) | (syllable & !hit));
        if constexpr (has_extra)
            extra.put(d.value, k, d.kind == extra_kind);
        if (d.kind == scan_kind) [[unlikely]] {
            if constexpr (has_shifts) {
                if (P::shift(b0, &mode)) {
                    if (shifts == MAX_SHIFTS)
                        break;
                    shifted[shifts++] = static_cast<uint8_t>(k);
                    fast = P::ascii_fast(mode);
                    alone = 0;
                    ++p;
                    continue;
                }
            }
            uint32_t value = 0, euc = 0;
            size_t n = P::scan(st, in + p, left - p, &value, &euc);
            if (n == 0)
                break;
            ucs4[k] = value;
            len[k] = static_cast<uint8_t>(n);
            tab.put(euc, k, euc != 0);
            p += n;
            ++k;
            continue;
        }
        p += 1 + d.two;
        ++k;
    }
    if constexpr (has_shifts) {
        // A shift goes with the character after it; shifts after the last
        // character stay unread.
        for (size_t j = 0; j < shifts; ++j)
            if (shifted[j] < k)
                ++len[shifted[j]];
    }
    size_t cut = tab.resolve_placed(k, [&](size_t t, size_t pos) {
        ucs4[tab.at[t]] = EUC2UNI_VALUES[pos];
        return EUC2UNI_KEYS[pos] == tab.code[t];
    });
    if constexpr (has_extra)
        cut = extra.template resolve_windowed<typename P::extra_search>(cut, [&](size_t t, size_t pos) {
            ucs4[extra.at[t]] = P::extra_value(extra.code[t], pos);
            return true;
        });
    if constexpr (has_shifts) {
        // The state where the characters returned end, which the run may
        // have read past.
        size_t used = 0;
        for (size_t j = 0; j < cut; ++j)
            used += len[j];
        P::settle(st, in, used);
    }
    return cut;
}

// ascii_keep of a unit whose ASCII bytes are themselves but for the
// exceptions: the leading bytes below 0x80 that are none of them.
template <size_t K>
inline size_t ascii_keep_except(const unsigned char *b, size_t n,
                                const std::array<uint32_t, K> &exceptions) {
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + k));
        __m128i bad = v;
        for (uint32_t e : exceptions)
            bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(e))));
        if (int m = _mm_movemask_epi8(bad); m != 0)
            return k + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    }
#endif
    for (; k < n && b[k] < 0x80; ++k)
        for (uint32_t e : exceptions)
            if (b[k] == e)
                return k;
    return k;
}

} // namespace

#endif
