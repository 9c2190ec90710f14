/* The few vector operations the units' bulk converters are written in, for
 * each kind of x86-64 processor the library tells apart, and which kind
 * this one is. A converter's vector part is written once, over the names
 * of one kind's namespace (sse2 or avx2 below), and instantiated for each:
 * its file is included inside ICV_SIMD_KIND_BEGIN_avx2 ...
 * ICV_SIMD_KIND_END_avx2 (and the same for sse2), which compiles what it
 * defines for that kind's instructions. The unit then calls the best kind the processor has, as
 * best_kind() found it once per process; the plain steps remain the
 * reference every kind is tested against.
 *
 * ICV_SIMD=sse2 in the environment (read once, like the processor) holds a
 * process to the SSE2 kind, whatever the processor has: the tests run the
 * SSE2 converters on machines that would take the AVX2 ones. */
#ifndef ICV_SIMD_H
#define ICV_SIMD_H

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace icv_simd {

enum class kind : int { sse2 = 1, avx2 = 2 };

// The best kind this process uses (the first call finds it).
kind best_kind();

} // namespace icv_simd

#if defined(__SSE2__)

// The region of a kind's code: the functions defined in it are compiled for
// that kind's instructions (and only called where best_kind() allows).
#if defined(__clang__)
// (One string: _Pragma takes no concatenation.)
#define ICV_SIMD_KIND_BEGIN_avx2 \
    _Pragma("clang attribute push(__attribute__((target(\"avx2,bmi,bmi2,popcnt,lzcnt\"))), apply_to = function)")
#define ICV_SIMD_KIND_END_avx2 _Pragma("clang attribute pop")
#else
#define ICV_SIMD_KIND_BEGIN_avx2                                                             \
    _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,bmi,bmi2,popcnt,lzcnt\")")
#define ICV_SIMD_KIND_END_avx2 _Pragma("GCC pop_options")
#endif
#define ICV_SIMD_KIND_BEGIN_sse2
#define ICV_SIMD_KIND_END_sse2

namespace icv_simd {

#define ICV_SIMD_OP [[gnu::always_inline]] inline

// ---- SSE2: 16 bytes ---------------------------------------------------------
namespace sse2 {

constexpr size_t WIDTH = 16; // bytes of a vector

struct bytes {
    __m128i v;
};
// Sixteen-bit lanes: the bytes of half a vector, widened.
struct words {
    __m128i v;
};

ICV_SIMD_OP bytes load(const unsigned char *p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))};
}
ICV_SIMD_OP bytes splat(uint8_t b) { return {_mm_set1_epi8(static_cast<char>(b))}; }
// One bit per byte, its high bit, in byte order.
ICV_SIMD_OP uint64_t high_bits(bytes a) {
    return static_cast<uint32_t>(_mm_movemask_epi8(a.v));
}
ICV_SIMD_OP bytes operator&(bytes a, bytes b) { return {_mm_and_si128(a.v, b.v)}; }
ICV_SIMD_OP bytes operator|(bytes a, bytes b) { return {_mm_or_si128(a.v, b.v)}; }
ICV_SIMD_OP bytes operator==(bytes a, bytes b) { return {_mm_cmpeq_epi8(a.v, b.v)}; }
// Bytes compared as signed numbers, all bits set where it holds.
ICV_SIMD_OP bytes less_signed(bytes a, bytes b) { return {_mm_cmplt_epi8(a.v, b.v)}; }
// Bytes in [lo, hi], as unsigned numbers.
ICV_SIMD_OP bytes in_range(bytes a, uint8_t lo, uint8_t hi) {
    __m128i over = _mm_subs_epu8(_mm_sub_epi8(a.v, _mm_set1_epi8(static_cast<char>(lo))),
                                 _mm_set1_epi8(static_cast<char>(hi - lo)));
    return {_mm_cmpeq_epi8(over, _mm_setzero_si128())};
}
ICV_SIMD_OP bytes operator-(bytes a, bytes b) { return {_mm_sub_epi8(a.v, b.v)}; }
ICV_SIMD_OP void store(uint8_t *p, bytes a) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), a.v);
}

ICV_SIMD_OP words widen_low(bytes a) { return {_mm_unpacklo_epi8(a.v, _mm_setzero_si128())}; }
ICV_SIMD_OP words widen_high(bytes a) { return {_mm_unpackhi_epi8(a.v, _mm_setzero_si128())}; }
ICV_SIMD_OP words splat16(uint16_t w) { return {_mm_set1_epi16(static_cast<short>(w))}; }
ICV_SIMD_OP words operator&(words a, words b) { return {_mm_and_si128(a.v, b.v)}; }
ICV_SIMD_OP words operator|(words a, words b) { return {_mm_or_si128(a.v, b.v)}; }
template <int n> ICV_SIMD_OP words shift_left(words a) { return {_mm_slli_epi16(a.v, n)}; }
// Lanes above b, as signed numbers, all bits set where it holds.
ICV_SIMD_OP words greater(words a, words b) { return {_mm_cmpgt_epi16(a.v, b.v)}; }
// a where the mask is set, else b.
ICV_SIMD_OP words select(words mask, words a, words b) {
    return {_mm_or_si128(_mm_and_si128(mask.v, a.v), _mm_andnot_si128(mask.v, b.v))};
}
ICV_SIMD_OP void store(uint16_t *p, words a) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), a.v);
}

// The vector's bytes as 32-bit values.
ICV_SIMD_OP void widen_store(uint32_t *p, bytes a) {
    __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_unpacklo_epi8(a.v, zero), hi = _mm_unpackhi_epi8(a.v, zero);
    auto *u = reinterpret_cast<__m128i *>(p);
    _mm_storeu_si128(u, _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(u + 1, _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(u + 2, _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(u + 3, _mm_unpackhi_epi16(hi, zero));
}

} // namespace sse2

// ---- AVX2: 32 bytes ---------------------------------------------------------
ICV_SIMD_KIND_BEGIN_avx2
namespace avx2 {

constexpr size_t WIDTH = 32;

struct bytes {
    __m256i v;
};
struct words {
    __m256i v;
};

ICV_SIMD_OP bytes load(const unsigned char *p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))};
}
ICV_SIMD_OP bytes splat(uint8_t b) { return {_mm256_set1_epi8(static_cast<char>(b))}; }
ICV_SIMD_OP uint64_t high_bits(bytes a) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(a.v));
}
ICV_SIMD_OP bytes operator&(bytes a, bytes b) { return {_mm256_and_si256(a.v, b.v)}; }
ICV_SIMD_OP bytes operator|(bytes a, bytes b) { return {_mm256_or_si256(a.v, b.v)}; }
ICV_SIMD_OP bytes operator==(bytes a, bytes b) { return {_mm256_cmpeq_epi8(a.v, b.v)}; }
ICV_SIMD_OP bytes less_signed(bytes a, bytes b) { return {_mm256_cmpgt_epi8(b.v, a.v)}; }
ICV_SIMD_OP bytes in_range(bytes a, uint8_t lo, uint8_t hi) {
    __m256i over =
        _mm256_subs_epu8(_mm256_sub_epi8(a.v, _mm256_set1_epi8(static_cast<char>(lo))),
                         _mm256_set1_epi8(static_cast<char>(hi - lo)));
    return {_mm256_cmpeq_epi8(over, _mm256_setzero_si256())};
}
ICV_SIMD_OP bytes operator-(bytes a, bytes b) { return {_mm256_sub_epi8(a.v, b.v)}; }
ICV_SIMD_OP void store(uint8_t *p, bytes a) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), a.v);
}

ICV_SIMD_OP words widen_low(bytes a) {
    return {_mm256_cvtepu8_epi16(_mm256_castsi256_si128(a.v))};
}
ICV_SIMD_OP words widen_high(bytes a) {
    return {_mm256_cvtepu8_epi16(_mm256_extracti128_si256(a.v, 1))};
}
ICV_SIMD_OP words splat16(uint16_t w) { return {_mm256_set1_epi16(static_cast<short>(w))}; }
ICV_SIMD_OP words operator&(words a, words b) { return {_mm256_and_si256(a.v, b.v)}; }
ICV_SIMD_OP words operator|(words a, words b) { return {_mm256_or_si256(a.v, b.v)}; }
template <int n> ICV_SIMD_OP words shift_left(words a) { return {_mm256_slli_epi16(a.v, n)}; }
ICV_SIMD_OP words greater(words a, words b) { return {_mm256_cmpgt_epi16(a.v, b.v)}; }
ICV_SIMD_OP words select(words mask, words a, words b) {
    return {_mm256_blendv_epi8(b.v, a.v, mask.v)};
}
ICV_SIMD_OP void store(uint16_t *p, words a) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), a.v);
}

ICV_SIMD_OP void widen_store(uint32_t *p, bytes a) {
    __m128i lo = _mm256_castsi256_si128(a.v), hi = _mm256_extracti128_si256(a.v, 1);
    auto *u = reinterpret_cast<__m256i *>(p);
    _mm256_storeu_si256(u, _mm256_cvtepu8_epi32(lo));
    _mm256_storeu_si256(u + 1, _mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)));
    _mm256_storeu_si256(u + 2, _mm256_cvtepu8_epi32(hi));
    _mm256_storeu_si256(u + 3, _mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8)));
}

} // namespace avx2
ICV_SIMD_KIND_END_avx2

#undef ICV_SIMD_OP

} // namespace icv_simd

#endif // __SSE2__

#endif
