/* What a conversion reports of itself: how many characters it converted,
 * what became of those it could not convert plainly, and where the first
 * of each kind stood in the input; and why its last call stopped. The
 * engine keeps one such record in each open conversion, counting from the
 * open or from the last ICV_CTL_RESET_COUNTS, across calls and flushes;
 * ICV_CTL_GET_COUNTS (<icv/flags.h>) and icv_counts() (<icv/icv.h>) copy
 * it out. Usable from C11 and C++. */
#ifndef ICV_COUNTS_H
#define ICV_COUNTS_H

#include <stdint.h>

/* The kinds counted, the indexes of icv_counts.kind. Each counts
 * characters of the input, a composed sequence as one and an illegal
 * sequence as one, with the input bytes they took. */
enum {
    /* every character read and converted, plainly or by the
     * non-identical policy (so the kinds of that policy are part of it);
     * its bytes take in the bytes in front of each character that are
     * none (a shift, a byte-order mark), and its first is where they
     * begin */
    ICV_COUNT_CHARACTERS = 0,
    /* characters without an equivalent in the to-encoding, by what
     * became of them */
    ICV_COUNT_NON_ID_REPLACED,       /* the to-encoding's replacement: "?", U+FFFD */
    ICV_COUNT_NON_ID_DISCARDED,      /* ICV_NON_ID_DISCARD */
    ICV_COUNT_NON_ID_HEX,            /* ICV_NON_ID_REPLACE_HEX: "NI--XX" per byte */
    ICV_COUNT_NON_ID_TRANSLITERATED, /* ICV_TRANSLITERATE, the library's text */
    ICV_COUNT_NON_ID_NCR,            /* ICV_NON_ID_REPLACE_NCR: "&#N;" */
    ICV_COUNT_NON_ID_ESCAPED,        /* ICV_NON_ID_REPLACE_ESCAPE: "\uXXXX" */
    /* illegal sequences (and input cut off at the end of the text), by
     * what became of them */
    ICV_COUNT_ILLEGAL_REPLACED,      /* ICV_REPLACE_INVALID */
    ICV_COUNT_ILLEGAL_DISCARDED,     /* ICV_ILLEGAL_DISCARD */
    ICV_COUNT_ILLEGAL_HEX,           /* ICV_ILLEGAL_REPLACE_HEX: "IL--XX" per byte */
    ICV_COUNT_ILLEGAL_NCR,           /* ICV_ILLEGAL_REPLACE_NCR: "&#65533;" */
    ICV_COUNT_ILLEGAL_ESCAPED,       /* ICV_ILLEGAL_REPLACE_ESCAPE: "\xHH" per byte */
    /* hex text turned back into bytes: one per byte restored, the bytes
     * being the input bytes of its six characters */
    ICV_COUNT_HEX_RESTORED,
    /* sequences read as one character: the 8-byte Hangul form (the
     * composition table of the units that read EUC-KR) and conjoining
     * jamo (ICV_COMPOSE_JAMO) */
    ICV_COUNT_TABLE_COMPOSED,
    ICV_COUNT_JAMO_COMPOSED,
    /* U+3400-U+3D2D (CJK Extension A in today's Unicode) written as the
     * Hangul syllables of the Unicode 1.1 block */
    ICV_COUNT_HANGUL_BLOCK,
    ICV_COUNT_KINDS
};

/* One kind: how many, their input bytes, and the input offset of the
 * first (bytes since the open or the last reset of the counts; 0 while
 * there is none). */
struct icv_count {
    uint64_t n;
    uint64_t bytes;
    uint64_t first;
};

/* Why the last conversion call (icv_iconv, _icv_iconv) stopped, where it
 * did not stop for output room. */
#define ICV_STOP_NONE 0          /* it did not stop, or for E2BIG */
#define ICV_STOP_ILLEGAL 1       /* EILSEQ at illegal input */
#define ICV_STOP_NON_IDENTICAL 2 /* EILSEQ at a character without an equivalent (ICV_NON_ID_STOP) */
#define ICV_STOP_INCOMPLETE 3    /* EINVAL at a character cut off by the end of the input */

struct icv_counts {
    struct icv_count kind[ICV_COUNT_KINDS];
    uint64_t offset;      /* input bytes consumed since the open or the last reset */
    int32_t stop;         /* ICV_STOP_* */
    /* The bytes of what it stopped at, from where the input was left
     * (for ICV_STOP_INCOMPLETE, all the bytes left), and, of a character
     * composed with characters held from earlier calls, the bytes those
     * took before the input position. */
    uint32_t stop_length;
    uint32_t stop_held;
    /* Input bytes consumed but not yet decided: the characters held for
     * what may follow them (jamo, an 8-byte form, hex text begun), which
     * end at offset. Their counts come when they are decided, at the
     * offset of their first byte, offset - held: a caller that locates
     * the firsts it is told can note that place while it still has the
     * bytes. */
    uint32_t held;
};

#endif
