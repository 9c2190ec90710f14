/* The host library's interface: open a conversion between two code sets by
 * name, convert buffers with the iconv conventions, and list what the
 * installed conversion modules offer. Usable from C11 and C++. */
#ifndef ICV_ICV_H
#define ICV_ICV_H

#include <stddef.h>

#include <icv/counts.h>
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

/* Opens a conversion from fromcode to tocode. A name is first resolved to
 * the canonical name of its code set, without regard to case, where the
 * library knows it or one of its aliases (icv_canonical_name): "utf8",
 * "EUC_KR" and "KS_C_5601-1987" open the modules of UTF-8, EUC-KR and
 * CP949. The module is the file "FROM%TO.so" (canonical names) in the
 * first of these directories that holds a usable one:
 * the absolute entries of ICV_MODULE_PATH (colon-separated; relative and
 * empty entries are ignored, and set-user-ID programs ignore the variable),
 * the directory "icv" beside the library's own file, and the directory
 * configured at build time. If no file has a name the library does not
 * know as given, its upper-case form is tried. A file is loaded only if it and its
 * directory belong to root or to the caller, no other user may write
 * them (mode bits and POSIX ACLs), it is a complete and sound shared object
 * for this machine, and the libraries it needs beside it pass the same
 * checks and are the ones this process already uses under their names, if
 * any; any other is skipped. A pair opened once is found again without
 * searching while ICV_MODULE_PATH keeps its value. Failure: (icv_t)-1 with errno EINVAL (invalid name, or no
 * usable module for the pair) or what the module's open set (ENOMEM);
 * icv_last_error() then says what was searched and why each candidate was
 * refused. */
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
 * EBADF for a handle that is not open. After EILSEQ at illegal input (not
 * at a character without an equivalent, ICV_NON_ID_STOP), icv_last_error()
 * says what the illegal input is, and which code set it may be in. */
ICV_API size_t icv_iconv(icv_t cd, char **inbuf, size_t *inbytesleft,
                         char **outbuf, size_t *outbytesleft);

/* Converts the last bytes of a text and ends it: icv_iconv with the end
 * of the text said (ICV_CTL_SET_END_OF_INPUT), then the flush. A character
 * cut off by the end of the input is illegal input of all the bytes left,
 * replaced, discarded, or written as hex text, a character reference or
 * escapes as the flags say (EINVAL, as from icv_iconv, where none does);
 * what the conversion holds back for what could follow (a part of the
 * 8-byte form, jamo, hex text) is settled by the characters it is. inbuf,
 * or *inbuf, may be NULL, or *inbytesleft 0, for a text whose every byte
 * was given to icv_iconv already. Results as icv_iconv: on failure (E2BIG,
 * EILSEQ, EINVAL) the pointers say how far it got, and the call may be
 * repeated (with more room, or past the character) to go on; once it has
 * succeeded the conversion is in its initial state, for a new text.
 * icv_last_error() after EILSEQ as after icv_iconv. */
ICV_API size_t icv_iconv_end(icv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                             size_t *outbytesleft);

/* What the conversion did since it was opened or its counts were reset
 * (ICV_CTL_RESET_COUNTS): characters converted, what became of those
 * without an equivalent and of illegal input, sequences composed, each
 * with its bytes and the input offset of the first, the bytes consumed,
 * and why the last icv_iconv call stopped (<icv/counts.h>). 0, or -1 with
 * errno EBADF, or EINVAL for out NULL. */
ICV_API int icv_counts(icv_t cd, struct icv_counts *out);

/* Ends a conversion: 0, or -1 with errno EBADF for a handle that is not
 * open (NULL, (icv_t)-1, one already closed, or any other value). Handles
 * are the library's own memory, kept after a close, so a closed or foreign
 * handle is recognised without reading freed memory; a closed handle's
 * value is given out again by a later open (the one closed longest ago
 * first). */
ICV_API int icv_close(icv_t cd);

/* A control request (ICV_CTL_* of <icv/flags.h>) on the int that arg points
 * at: 0, or -1 with errno ENOTSUP (unknown request), EINVAL (arg NULL) or
 * EBADF. */
ICV_API int icv_ctl(icv_t cd, int request, void *arg);

/* Converts one whole string in one call: open, convert, flush, close.
 * *inlen and *outlen are lowered by what was consumed and written. Only
 * ICV_IGNORE_NUL and ICV_REPLACE_INVALID of flags take effect; without
 * ICV_IGNORE_NUL conversion stops before the first NUL. Results as
 * icv_iconv, and EINVAL when no module converts the pair, when inlen or
 * outlen is NULL, or when in (or out) is NULL with a non-zero length. */
ICV_API size_t icv_str(const char *tocode, const char *fromcode, const char *in,
                       size_t *inlen, char *out, size_t *outlen, int flags);

/* The number of input bytes that the last icv_iconv call on cd converted
 * non-identically, also when that call failed: a call that stops with E2BIG
 * or EINVAL returns -1, not its count, yet what it converted before
 * stopping has been counted here. 0 for a bad handle. */
ICV_API size_t icv_nonidentical(icv_t cd);

/* Calls cb once for every pair of code sets that a module file in the
 * search directories offers, sorted by from and then to name, each pair
 * once. Only files that icv_open would accept are listed; they are checked
 * but not loaded (nor their entry points looked up). Result: the number of
 * pairs, or -1 with errno EINVAL (cb NULL) or ENOMEM. */
ICV_API int icv_list(void (*cb)(const char *from, const char *to, void *ctx),
                     void *ctx);

/* Why the calling thread's last icv_open, icv_open_attr or icv_str that
 * could not open a conversion failed, as one line of text: the directories
 * searched and, for each candidate file, why it was refused, for example
 * "UCS-2LE%EUC-KR.so in /opt/icv: not an ELF file; UCS-2LE%EUC-KR.so: no
 * such file in /usr/lib/icv", directories in search order; a name that
 * neither the library nor any module file knows comes first as "unknown
 * code set 'NAME'". Items are separated by "; ".
 *
 * After an icv_iconv that failed with EILSEQ, what stopped it: "illegal
 * input starting with FF in EUC-KR"; and where the text is likely in
 * another code set than the one it is read as (CP949 read as EUC-KR,
 * UTF-8 read as EUC-KR or CP949, either read as UTF-8), what that code set
 * reads there and that the text after it reads in it: "illegal input 81 41
 * in EUC-KR; it is 갂 in CP949: the text looks like CP949" (the bytes are
 * those of the other code set's character; where that character begins
 * before the stop, as a UTF-8 sequence whose first bytes EUC-KR read, "EA
 * B0 80 is 가 in UTF-8" names all of its bytes). Only bytes of that call's
 * input are read: at most 3 before the stop and 256 from it on
 * (ICV_DESCRIBE_BEFORE, ICV_DESCRIBE_AFTER). For illegal input that a
 * conversion replaced or left out, icv_describe_illegal gives the same.
 *
 * Never NULL: "" while nothing has failed in the thread. The text stays
 * valid until the next failing call of those in the same thread;
 * successful calls leave it. */
ICV_API const char *icv_last_error(void);

/* How many bytes before illegal input and from it on the description of
 * icv_last_error() and icv_describe_illegal reads, at most: enough for a
 * character of another code set that begins before it, and for the text
 * after it that must read in that code set. */
#define ICV_DESCRIBE_BEFORE 3
#define ICV_DESCRIBE_AFTER 256

/* What icv_last_error() would say had a conversion from fromcode stopped
 * with EILSEQ at byte `at` of the len bytes at buf, for a caller whose
 * conversion handled that illegal input instead (ICV_REPLACE_INVALID,
 * ICV_ILLEGAL_DISCARD and the like) and who kept the bytes: "illegal input
 * 81 41 in EUC-KR; it is 갂 in CP949: the text looks like CP949", or
 * "illegal input starting with 81 in EUC-KR" where no code set that text
 * in fromcode is often mistaken for reads it there. fromcode is a name as
 * icv_open takes it. Of the bytes given, at most ICV_DESCRIBE_BEFORE
 * before `at` and ICV_DESCRIBE_AFTER from it on are read; fewer after it
 * than that (the end of the text) are judged as they are. The description
 * is written to out, of outlen bytes, ended by a NUL (cut to fit). Result:
 * 1 where the description names another code set, 0 where it does not, or
 * -1 with errno EINVAL (fromcode NULL or an invalid name, buf or out NULL,
 * at not below len, outlen 0). icv_last_error() is left as it was. */
ICV_API int icv_describe_illegal(const char *fromcode, const void *buf, size_t len, size_t at,
                                 char *out, size_t outlen);

/* What icv_translit_status says about the transliteration library. */
#define ICV_TRANSLIT_AVAILABLE 0 /* loaded, with its "transliterate" */
#define ICV_TRANSLIT_MISSING 1   /* no file at the path it is looked for at */
#define ICV_TRANSLIT_REFUSED 2   /* a file there failed a check, or does not load */
#define ICV_TRANSLIT_UNKNOWN 3   /* the module does not say */

/* Whether the conversion cd can transliterate (ICV_TRANSLITERATE): one of
 * the ICV_TRANSLIT_* values, or -1 with errno EBADF for a handle that is not
 * open. The library is checked as a module is (owner, who may write it and
 * its directory, a complete ELF object, loaded through the checked file);
 * one that is missing or refused leaves characters without an equivalent
 * to the other flags, as if transliteration were not asked for. When detail
 * is not NULL, *detail is set to one line: the path looked at (available,
 * missing), or the path and why it was refused. The text stays valid until
 * the thread's next call. A missing or refused library is looked for again
 * by opens at least a second later. */
ICV_API int icv_translit_status(icv_t cd, const char **detail);

/* Calls cb once for each code set the library knows by name, in the
 * library's order, with its canonical name and its aliases (a
 * NULL-terminated array, valid during the call). Result: the number of code
 * sets, or -1 with errno EINVAL (cb NULL). Which pairs convert is
 * icv_list's. */
ICV_API int icv_codesets(void (*cb)(const char *name, const char *const *aliases,
                                    void *ctx),
                         void *ctx);

/* The canonical name of the code set that name (compared without regard to
 * case) stands for: "UTF-8" for "utf8", "EUC-KR" for "csEUCKR". NULL for a
 * name the library does not know (it is then looked up as given) or an
 * invalid one. The string is the library's own and stays valid. */
ICV_API const char *icv_canonical_name(const char *name);

/* Calls cb once for each alias of the code set that name stands for (not
 * for the canonical name itself), in the library's order. Result: the
 * number of aliases (0 for a name the library does not know), or -1 with
 * errno EINVAL (cb NULL, or an invalid name). */
ICV_API int icv_aliases(const char *name, void (*cb)(const char *alias, void *ctx),
                        void *ctx);

/* What icv_detect found a text to be. */
typedef struct icv_detection {
    /* The canonical name of the code set that reads the text best; "UTF-8"
     * for ASCII text. */
    const char *name;
    /* How sure that is, from 0 to 1: 0.5 where the next reading that
     * differs is as plausible. */
    double confidence;
    /* The next best code set, or NULL when no other reads the text. */
    const char *runner_up;
    double runner_up_confidence;
    /* Non-zero when the runner-up reads the text exactly as name does (as
     * CP949 reads EUC-KR text, UCS-2LE UTF-16LE text of the BMP). */
    int runner_up_same;
    /* The illegal sequences name's reader met (0 when it reads the whole
     * text; a character cut off by the end of a prefix is not one). */
    size_t illegal;
} icv_detection;

/* The flag of icv_detect for a buffer that holds the start of a longer
 * text, as the first bytes of a stream: a character that its end cuts off
 * is not held against any code set. */
#define ICV_DETECT_PREFIX 0x1

/* What icv_detect returns. */
#define ICV_DETECTED 1       /* a code set of the library's list */
#define ICV_DETECTED_ASCII 2 /* ASCII text, or none at all */

/* Which code set of the library's list (icv_codesets) the len bytes at buf
 * are most likely in: every one is a candidate. First by validity: each
 * candidate's reader goes over the buffer, through the module that
 * converts it to UTF-32 (found and checked as icv_open finds and checks
 * modules; a code set without one is no candidate), and every illegal
 * sequence weighs heavily against it; then by plausibility: how much of
 * what it reads is Hangul syllables common in real text (the 2,350 of
 * KS X 1001), Hanja, ASCII, or characters unusual in Korean text (the
 * other syllables, private use, controls). Where readings are alike, a
 * form that reads a byte-order mark is named when the text starts with
 * one, a form of one byte order when not, and EUC-KR before CP949.
 *
 * ASCII text gives ICV_DETECTED_ASCII with the name "UTF-8": no byte above
 * 0x7F, no NUL (which the Unicode forms of ASCII have), and neither
 * ISO-2022-KR's shifts (SO, SI) nor its designation (ESC $ ) C). Such text
 * is the same text in UTF-8, EUC-KR and CP949, in JOHAB but for 0x5C
 * (the WON SIGN there), and in ISO-2022-KR, whose writer would add its
 * designation; the other forms read it otherwise. An empty buffer is
 * ASCII.
 *
 * flags is 0 for a whole text or ICV_DETECT_PREFIX. Only the len bytes are
 * read, however many; the first 64 KB of a stream decide well, and the
 * time grows with len. Any number of threads may call it at once. The
 * conversions it reads with are opened by the first call, and by a call
 * that finds all those opened before in use by other threads; they are
 * kept for later calls, which allocate nothing. Result: ICV_DETECTED or
 * ICV_DETECTED_ASCII with *result filled in (its names are the library's
 * and stay valid), or -1 with errno EINVAL (result NULL, buf NULL with len
 * not 0, an unknown flag, or no module to read any code set with:
 * icv_last_error() then says why) or ENOMEM. */
ICV_API int icv_detect(const void *buf, size_t len, int flags, icv_detection *result);

/* Calls cb once for each directory that icv_open searches, in search
 * order, with where it comes from as source: "ICV_MODULE_PATH", "library"
 * (the directory beside the library) or "configured". A directory that
 * does not exist is still reported. Result: the number of directories, or
 * -1 with errno EINVAL (cb NULL). */
ICV_API int icv_module_dirs(void (*cb)(const char *dir, const char *source,
                                       void *ctx),
                            void *ctx);

#ifdef __cplusplus
}
#endif

#endif
