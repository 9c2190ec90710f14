/* The host library's interface: open a conversion between two code sets by
 * name, convert buffers with the iconv conventions, and list what the
 * installed conversion modules offer. Usable from C11 and C++. */
#ifndef ICV_ICV_H
#define ICV_ICV_H

#include <stddef.h>

#include <icv/flags.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#define ICV_API __attribute__((visibility("default")))
#else
#define ICV_API
#endif

/* Longest code-set name accepted, in bytes. A name is a module's file-name
 * part, so only letters, digits and "-_.:+" are allowed, not as first
 * character a dot. */
#define ICV_CODESET_NAME_MAX 64

/* A conversion handle; (icv_t)-1 marks a failed open. */
typedef struct icv_handle *icv_t;

#define ICV_OPEN_FAILED ((icv_t)-1)

/* Opens a conversion from fromcode to tocode. The module is the file
 * "FROM%TO.so" in the first directory of ICV_MODULE_PATH (colon-separated;
 * ignored by set-user-ID programs) that holds one, or else in the directory
 * configured at build time. If no file has the names as given, their
 * upper-case forms are tried. Failure: (icv_t)-1 with errno EINVAL (invalid
 * name, or no module for the pair) or what the module's open set
 * (ENOMEM). */
ICV_API icv_t icv_open(const char *tocode, const char *fromcode);

/* The same, with behaviour flags (ICV_ILLEGAL_DISCARD and the others of
 * <icv/flags.h>) set from the start. */
ICV_API icv_t icv_open_attr(const char *tocode, const char *fromcode,
                            int flags);

/* Converts as POSIX iconv does: pointers and counts advance past what was
 * converted; the result is the number of input bytes converted
 * non-identically, or (size_t)-1 with errno E2BIG, EINVAL (a character cut
 * off by the end of the input) or EILSEQ. With inbuf or *inbuf NULL it
 * writes what the conversion holds back and returns to the initial state.
 * EBADF for a handle that is not open. */
ICV_API size_t icv_iconv(icv_t cd, char **inbuf, size_t *inbytesleft,
                         char **outbuf, size_t *outbytesleft);

/* Ends a conversion: 0, or -1 with errno EBADF for NULL or (icv_t)-1. The
 * handle must not be used afterwards. */
ICV_API int icv_close(icv_t cd);

/* A control request (ICV_CTL_* of <icv/flags.h>) on the int that arg points
 * at: 0, or -1 with errno ENOTSUP (unknown request), EINVAL (arg NULL) or
 * EBADF. */
ICV_API int icv_ctl(icv_t cd, int request, void *arg);

/* Converts one whole string in one call: open, convert, flush, close.
 * *inlen and *outlen are lowered by what was consumed and written. Only
 * ICV_IGNORE_NUL and ICV_REPLACE_INVALID of flags take effect; without
 * ICV_IGNORE_NUL conversion stops before the first NUL. Results as
 * icv_iconv, and EINVAL when no module converts the pair. */
ICV_API size_t icv_str(const char *tocode, const char *fromcode, const char *in,
                       size_t *inlen, char *out, size_t *outlen, int flags);

/* The number of input bytes that the last icv_iconv call on cd converted
 * non-identically, also when that call failed: a call that stops with E2BIG
 * or EINVAL returns -1, not its count, yet what it converted before
 * stopping has been counted here. 0 for a bad handle. */
ICV_API size_t icv_nonidentical(icv_t cd);

/* Calls cb once for every pair of code sets that a module file in the
 * search directories offers, sorted by from and then to name, each pair
 * once. The files are found by name and not loaded. Result: the number of
 * pairs, or -1 with errno EINVAL (cb NULL) or ENOMEM. */
ICV_API int icv_list(void (*cb)(const char *from, const char *to, void *ctx),
                     void *ctx);

#ifdef __cplusplus
}
#endif

#endif
