/* EUC-KR's wide-character (process code) form: one value per character,
 * ASCII as itself, a two-byte character as 0x30000000 | lead7 << 7 | trail7. */
#ifndef ICV_PROCESS_CODE_H
#define ICV_PROCESS_CODE_H

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

int __mbtowc_euc_euckr(void *handle, wchar_t *pwc, const char *s, size_t n);
int __wctomb_euc_euckr(void *handle, char *s, wchar_t wc);

#ifdef __cplusplus
}
#endif

#endif
