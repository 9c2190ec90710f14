/* What each module's own source gives the entry points every module
 * shares: its conversion call, which runs the engine with the records of
 * its two units, and how it opens a record for its pair. */
#ifndef ICV_MODULE_HOOKS_H
#define ICV_MODULE_HOOKS_H

#include <icv/encoding.h>

#include "unit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates a zero-filled record for the pair and prepares it: the record,
 * or (void *)-1 with errno set (ENOMEM), nothing left allocated. */
void *icv_open_pair(const icv_unit *from, const icv_unit *to);

size_t icv_module_iconv(conv_state *st, char **inbuf, size_t *inbytesleft,
                        char **outbuf, size_t *outbytesleft);

#ifdef __cplusplus
}
#endif

#endif
