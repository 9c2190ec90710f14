/* The UTF-8 unit's vector reader, written once over the operations of one
 * kind of simd.h (bytes, words, load, ...). UTF-8.cpp includes it in the
 * namespace of each kind, so it has no include guard.
 *
 * A block is WIDTH bytes at a character's start. Masks of the block say
 * where each sequence starts, and the first byte the scalar reader would
 * report or that the block does not take (a byte of no kind, a lead
 * without its continuation bytes, a continuation byte of none, the narrower
 * second bytes after E0 and ED, a sequence of four bytes); the sequences in
 * front of it are taken, the last one's continuation bytes may lie past the
 * block. Every position's value is computed at once as if a sequence of
 * one, two or three bytes started there, and the starts read theirs. */

// Leading sequences of in[*at...] of one to three bytes that the reader
// takes as they are, at most max, a block at a time while whole blocks and
// their next two bytes are there: their values and lengths from ucs4[0]
// and len[0] on. The count; *at moves past them.
size_t read_utf8_blocks(const unsigned char *in, size_t left, size_t *at, uint32_t *ucs4,
                        uint8_t *len, size_t max) {
    constexpr uint64_t BLOCK = (uint64_t{1} << WIDTH) - 1;
    size_t p = *at, k = 0;
    while (k < max && left - p >= WIDTH + 2) {
        bytes b0 = load(in + p);
        uint64_t high = high_bits(b0);
        if (high == 0 && max - k >= WIDTH) {
            widen_store(ucs4 + k, b0);
            store(len + k, splat(1));
            k += WIDTH;
            p += WIDTH;
            continue;
        }
        // The bytes one and two further on, lane by lane.
        bytes b1 = load(in + p + 1), b2 = load(in + p + 2);
        bytes limit = splat(0xC0); // below it, as signed: 80-BF
        uint64_t cont = high_bits(less_signed(b0, limit));
        uint64_t cont1 = high_bits(less_signed(b1, limit));
        uint64_t cont2 = high_bits(less_signed(b2, limit));
        uint64_t lead2 = high_bits(in_range(b0, 0xC2, 0xDF));
        uint64_t lead3 = high_bits(in_range(b0, 0xE0, 0xEF));
        uint64_t e0 = high_bits(b0 == splat(0xE0)), ed = high_bits(b0 == splat(0xED));
        uint64_t high1 = high_bits(in_range(b1, 0xA0, 0xBF)); // the next byte above 9F
        uint64_t bad = (high & ~(cont | lead2 | lead3)) | (lead2 & ~cont1) |
                       (lead3 & ~(cont1 & cont2)) | (cont & ~((lead2 | lead3) << 1 | lead3 << 2)) |
                       (e0 & ~high1) | (ed & high1);
        uint64_t starts = ~cont & BLOCK & ((bad & (0 - bad)) - 1);
        if (starts == 0)
            break;
        uint16_t value[WIDTH];
        uint8_t length[WIDTH];
        for (int half = 0; half < 2; ++half) {
            words c0 = half == 0 ? widen_low(b0) : widen_high(b0);
            words c1 = half == 0 ? widen_low(b1) : widen_high(b1);
            words c2 = half == 0 ? widen_low(b2) : widen_high(b2);
            words six = splat16(0x3F), low1 = c1 & six;
            words three = shift_left<12>(c0) | shift_left<6>(low1) | (c2 & six);
            words two = shift_left<6>(c0 & splat16(0x1F)) | low1;
            words v = select(greater(c0, splat16(0xDF)), three,
                             select(greater(c0, splat16(0x7F)), two, c0));
            store(value + half * (WIDTH / 2), v);
        }
        // 1, and one more from C0 and from E0 on (all bits set is -1).
        store(length, splat(1) - in_range(b0, 0xC0, 0xFF) - in_range(b0, 0xE0, 0xFF));
        size_t i;
        do {
            i = static_cast<size_t>(__builtin_ctzll(starts));
            starts &= starts - 1;
            ucs4[k] = value[i];
            len[k] = length[i];
            ++k;
        } while (starts != 0 && k < max);
        p += i + length[i];
    }
    *at = p;
    return k;
}
