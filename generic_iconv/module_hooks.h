/* What each module instance provides to the shared entry points besides
 * _icv_open: its conversion call, so that a module may run the engine with
 * its two encodings known at compile time. A module without such a build
 * forwards to _generic_iconv. */
#ifndef ICV_MODULE_HOOKS_H
#define ICV_MODULE_HOOKS_H

#include <icv/encoding.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates a zero-filled record for the pair and prepares it: the record,
 * or (void *)-1 with errno set (ENOMEM), nothing left allocated. */
void *icv_open_record(const encoding_desc *from, const encoding_desc *to);

size_t icv_module_iconv(conv_state *st, char **inbuf, size_t *inbytesleft,
                        char **outbuf, size_t *outbytesleft);

#ifdef __cplusplus
}
#endif

#endif
