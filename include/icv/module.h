/* The entry points every conversion module exports for the host framework.
 * The handle is opaque to callers; (void *)-1 marks a failed open. */
#ifndef ICV_MODULE_H
#define ICV_MODULE_H

#include <stddef.h>

#include <icv/flags.h>

#ifdef __cplusplus
extern "C" {
#endif

void *_icv_open(const void *unused);
void *_icv_open_attr(int flags, void *unused);
size_t _icv_iconv(void *cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft);
void _icv_close(void *cd);
int _icv_iconvctl(void *cd, int request, void *arg);
size_t _icv_iconvstr(const char *inarray, size_t *inlen, char *outarray,
                     size_t *outlen, int flags);

#ifdef __cplusplus
}
#endif

#endif
