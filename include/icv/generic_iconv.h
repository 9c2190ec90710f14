/* Entry points of the generic conversion engine. It knows no code set:
 * a caller fills from_enc and to_enc of a zero-filled conv_state and
 * drives it through these three calls. */
#ifndef ICV_GENERIC_ICONV_H
#define ICV_GENERIC_ICONV_H

#include <icv/encoding.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when ready, 0 when an encoding's private data could not be made
 * (errno tells why; the caller must still close). */
int _generic_iconv_open(conv_state *st);

/* A conversion call, or with inbuf or *inbuf NULL a flush and reset. */
size_t _generic_iconv(conv_state *st, char **inbuf, size_t *inbytesleft,
                      char **outbuf, size_t *outbytesleft);

void _generic_iconv_close(conv_state *st);

/* The conversion's counts (st->counts), with the bytes it holds. */
void _generic_iconv_counts(const conv_state *st, struct icv_counts *out);

/* Whether the transliteration library could be loaded, for a host that
 * reports it: ICV_TRANSLIT_AVAILABLE 0, MISSING 1 or REFUSED 2 of
 * <icv/icv.h>, with the path looked at (and, refused, why) as one line in
 * detail (n bytes, always ended). */
int _generic_iconv_translit_status(char *detail, size_t n);

#ifdef __cplusplus
}
#endif

#endif
