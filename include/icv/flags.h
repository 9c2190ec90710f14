/* Behaviour flags and control requests shared by every conversion module
 * and by the host library. Plain macros so that C11 and C++ callers, and
 * preprocessor conditionals, see the same values. */
#ifndef ICV_FLAGS_H
#define ICV_FLAGS_H

/* Behaviour flags: the bit set kept in conv_state.flags. */
#define ICV_IGNORE_NUL 0x0001u
#define ICV_REPLACE_INVALID 0x0002u
#define ICV_ILLEGAL_DISCARD 0x0100u
#define ICV_ILLEGAL_REPLACE_HEX 0x0200u
#define ICV_ILLEGAL_RESTORE_HEX 0x0400u
#define ICV_NON_ID_DISCARD 0x0800u
#define ICV_NON_ID_REPLACE_HEX 0x1000u
#define ICV_NON_ID_RESTORE_HEX 0x2000u
#define ICV_TRANSLITERATE 0x4000u

/* Extensions, above the bits of the module interface. The replacement
 * forms apply as the hex text does, after it in order: for a character
 * without an equivalent discard, hex, NCR, escape, transliteration, stop,
 * and the to-encoding's replacement; for illegal input discard, replace,
 * hex, NCR, escape, and else the call stops with EILSEQ. A form the
 * to-encoding cannot write (JOHAB has no backslash: 0x5C is its WON SIGN)
 * does not apply, and the next rule does. */
/* Illegal input as a decimal character reference, "&#65533;" per
 * sequence; a character without an equivalent as "&#N;", N its code
 * point. */
#define ICV_ILLEGAL_REPLACE_NCR 0x00010000u
#define ICV_NON_ID_REPLACE_NCR 0x00020000u
/* As Python's backslashreplace writes them: illegal input "\xHH" per
 * byte; a character without an equivalent "\xHH" below U+0100, "\uXXXX"
 * in the Basic Multilingual Plane, "\UXXXXXXXX" above (lower-case hex). */
#define ICV_ILLEGAL_REPLACE_ESCAPE 0x00040000u
#define ICV_NON_ID_REPLACE_ESCAPE 0x00080000u
/* A character without an equivalent stops the call with EILSEQ, not
 * consumed; ICV_CTL_GET_COUNTS tells such a stop from one at illegal
 * input. Of a character composed with characters held from earlier calls
 * (jamo, an 8-byte form) the held part stays held (stop_held of the
 * counts gives its bytes): the call repeated with another policy converts
 * the whole character, and a flush would write the held part. */
#define ICV_NON_ID_STOP 0x00100000u
/* Conjoining jamo written to a code set that has none (every Korean one)
 * as the syllable they compose to: a leading consonant and a vowel, with
 * or without a trailing consonant, and a syllable without a final
 * followed by a trailing consonant (Unicode's arithmetic composition of
 * Hangul syllables). The syllable then converts as any does. */
#define ICV_COMPOSE_JAMO 0x00200000u

/* Control requests of _icv_iconvctl; the argument is always an int *. */
#define ICV_CTL_GET_FLAGS 1
#define ICV_CTL_GET_DISCARD 2
#define ICV_CTL_GET_TRANSLITERATE 3
#define ICV_CTL_SET_FLAGS 4
#define ICV_CTL_SET_DISCARD 5
#define ICV_CTL_SET_TRANSLITERATE 6
#define ICV_CTL_GET_INDICATOR 7

/* Extensions, in a range of their own (256 on), each with its own
 * argument. */
/* int *: non-zero says that the input of the conversion calls that follow
 * ends the text, until the next flush: a character cut off by its end is
 * illegal input of all the bytes left (replaced, discarded, written as hex
 * or escapes as the flags say, else EINVAL as before), and nothing is held
 * back for what could follow. A call with no input left then settles what
 * the conversion holds. Zero takes it back. */
#define ICV_CTL_SET_END_OF_INPUT 256
/* struct icv_counts * (<icv/counts.h>): the counts, filled. */
#define ICV_CTL_GET_COUNTS 257
/* int * (not read): the counts and the input offset start again from 0. */
#define ICV_CTL_RESET_COUNTS 258

#endif
