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

/* Control requests of _icv_iconvctl; the argument is always an int *. */
#define ICV_CTL_GET_FLAGS 1
#define ICV_CTL_GET_DISCARD 2
#define ICV_CTL_GET_TRANSLITERATE 3
#define ICV_CTL_SET_FLAGS 4
#define ICV_CTL_SET_DISCARD 5
#define ICV_CTL_SET_TRANSLITERATE 6
#define ICV_CTL_GET_INDICATOR 7

#endif
