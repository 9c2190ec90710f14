/* icv._icv, the native part of the icv package: the codecs' conversions over
 * libicv, one-shot and incremental, with Python's error-handler protocol;
 * icv.convert with the conversion's counts; icv.detect; and what the
 * library knows of code sets. The Python part (icv/__init__.py) names the codecs, registers
 * them and the error handlers, and builds the stream classes on the
 * incremental ones.
 *
 * Text goes to the library in the layout the str already has wherever a
 * Unicode form matches it (an ASCII str as UTF-8, a 2-byte str as UTF-16,
 * a 4-byte one as UTF-32, all in machine order), and decoded text is
 * written by the library straight into a new str's 2-byte data (UTF-16:
 * every Korean code set's repertoire is in the BMP), made narrower only
 * where the text turns out to be Latin-1. Errors come from the library
 * exactly: a call stops at illegal input or, with ICV_NON_ID_STOP, at a
 * character without an equivalent, and its counts say how long that is;
 * the handler is called with those bounds. Where a Python handler's result
 * is what one of the library's own forms writes (U+FFFD, escapes,
 * references, dropping), the library writes it and no handler is
 * called. */

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <icv/icv.h>

/* Calls given more input bytes than this run without the GIL: below it
 * the release and the take-back cost more than other threads gain. */
#define NOGIL_BYTES ((size_t)64 * 1024)

enum form { FORM_UTF16, FORM_UTF8, FORM_UTF32, FORM_COUNT };
#if PY_LITTLE_ENDIAN
#define UTF16_NATIVE "UTF-16LE"
#define UTF32_NATIVE "UTF-32LE"
#else
#define UTF16_NATIVE "UTF-16BE"
#define UTF32_NATIVE "UTF-32BE"
#endif
static const char *const FORM_NAMES[FORM_COUNT] = {UTF16_NATIVE, "UTF-8", UTF32_NATIVE};

/* Every conversion of a codec composes conjoining jamo: no Korean code set
 * has them, and decomposed Hangul (as macOS writes file names) is
 * canonically the syllables. */
#define CODEC_BASE ICV_COMPOSE_JAMO

/* What errors= asks for. Python's own handlers whose result one of the
 * library's forms writes exactly are named; any other name is a handler
 * looked up with codecs.lookup_error and called by Python's protocol. */
enum mode {
    M_STRICT,
    M_IGNORE,
    M_REPLACE,
    M_BACKSLASH,
    M_XMLCHARREF,
    M_HEX,
    M_TRANSLIT,
    M_HANDLER
};

static enum mode mode_of(const char *errors) {
    static const struct {
        const char *name;
        enum mode mode;
    } names[] = {
        {"strict", M_STRICT},          {"ignore", M_IGNORE},
        {"replace", M_REPLACE},        {"backslashreplace", M_BACKSLASH},
        {"xmlcharrefreplace", M_XMLCHARREF}, {"icv-hex", M_HEX},
        {"icv-translit", M_TRANSLIT},
    };
    if (errors == NULL)
        return M_STRICT;
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
        if (strcmp(errors, names[i].name) == 0)
            return names[i].mode;
    return M_HANDLER;
}

/* Decoding meets only illegal input (every character of a Korean code set
 * has a Unicode equivalent). replace: U+FFFD per illegal sequence, as the
 * library reads sequences; backslashreplace: "\xHH" per byte, which does
 * not depend on where sequences end. xmlcharrefreplace cannot decode: its
 * handler says so. */
static int decode_flags(enum mode m) {
    switch (m) {
    case M_IGNORE:
        return CODEC_BASE | ICV_ILLEGAL_DISCARD;
    case M_REPLACE:
        return CODEC_BASE | ICV_REPLACE_INVALID;
    case M_BACKSLASH:
        return CODEC_BASE | ICV_ILLEGAL_REPLACE_ESCAPE;
    case M_HEX:
        return CODEC_BASE | ICV_ILLEGAL_REPLACE_HEX;
    default:
        return CODEC_BASE;
    }
}

/* Encoding: the character's own form where the library writes Python's
 * exactly, else a stop at it for the handler. backslash: whether the code
 * set writes a backslash (JOHAB's 0x5C is the WON SIGN, and the library
 * writes no escapes there; Python's handler is then called, and its
 * replacement does not encode). */
static int encode_flags(enum mode m, int backslash) {
    switch (m) {
    case M_IGNORE:
        return CODEC_BASE | ICV_NON_ID_DISCARD;
    case M_REPLACE:
        return CODEC_BASE; /* the code set's "?" */
    case M_BACKSLASH:
        return CODEC_BASE | (backslash ? ICV_NON_ID_REPLACE_ESCAPE : ICV_NON_ID_STOP);
    case M_XMLCHARREF:
        return CODEC_BASE | ICV_NON_ID_REPLACE_NCR;
    case M_HEX:
        return CODEC_BASE | ICV_NON_ID_REPLACE_HEX;
    case M_TRANSLIT:
        return CODEC_BASE | ICV_TRANSLITERATE;
    default:
        return CODEC_BASE | ICV_NON_ID_STOP;
    }
}

/* The handler the binding calls for what reaches the protocol: illegal
 * input or a cut character (decoding), a surrogate code point (encoding:
 * no code set has one, and the binding finds them itself), and a
 * character without an equivalent under strict and other handlers. */
static const char *handler_name(enum mode m, const char *errors, int decoding) {
    switch (m) {
    case M_STRICT:
        return "strict";
    case M_HEX:
        return "icv-hex";
    case M_TRANSLIT:
        /* transliteration is for characters, not for broken input */
        return decoding ? "strict" : "replace";
    default:
        return errors;
    }
}

static void set_open_error(const char *to, const char *from) {
    PyErr_Format(PyExc_LookupError, "icv: no conversion from %s to %s: %s", from,
                 to, icv_last_error());
}

static icv_t open_handle(const char *to, const char *from, int flags) {
    icv_t cd = icv_open_attr(to, from, flags);
    if (cd == ICV_OPEN_FAILED) {
        if (errno == ENOMEM)
            PyErr_NoMemory();
        else
            set_open_error(to, from);
        return NULL;
    }
    return cd;
}

static int ctl(icv_t cd, int request, int value) {
    if (icv_ctl(cd, request, &value) != 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        return -1;
    }
    return 0;
}

static int set_flags(icv_t cd, int *current, int flags) {
    if (*current == flags)
        return 0;
    if (ctl(cd, ICV_CTL_SET_FLAGS, flags) < 0)
        return -1;
    *current = flags;
    return 0;
}

/* One conversion call, icv_iconv or, with end, icv_iconv_end; without the
 * GIL when the input is large. */
static size_t call_iconv(icv_t cd, int end, char **in, size_t *inleft, char **out,
                         size_t *outleft, int *err) {
    size_t r;
    if (in != NULL && *inleft > NOGIL_BYTES) {
        Py_BEGIN_ALLOW_THREADS
        errno = 0;
        r = end ? icv_iconv_end(cd, in, inleft, out, outleft)
                : icv_iconv(cd, in, inleft, out, outleft);
        *err = errno;
        Py_END_ALLOW_THREADS
    } else {
        errno = 0;
        r = end ? icv_iconv_end(cd, in, inleft, out, outleft)
                : icv_iconv(cd, in, inleft, out, outleft);
        *err = errno;
    }
    return r;
}

/* Why cd's last call stopped, and the length of what it stopped at. */
static int stop_of(icv_t cd, struct icv_counts *c) {
    if (icv_counts(cd, c) != 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        return -1;
    }
    return 0;
}

/* ---- output: bytes ---------------------------------------------------------- */

/* A bytes object being written, grown as the library asks for room, cut
 * to its length at the end. */
typedef struct {
    PyObject *b;
    size_t len, cap;
} out_t;

static int out_reserve(out_t *o, size_t room) {
    if (o->b != NULL && o->cap - o->len >= room)
        return 0;
    size_t cap = o->cap ? o->cap : 64;
    while (cap - o->len < room) {
        if (cap > PY_SSIZE_T_MAX / 2) {
            PyErr_NoMemory();
            return -1;
        }
        cap *= 2;
    }
    if (o->b == NULL) {
        o->b = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)cap);
        if (o->b == NULL)
            return -1;
    } else if (_PyBytes_Resize(&o->b, (Py_ssize_t)cap) < 0) {
        return -1;
    }
    o->cap = cap;
    return 0;
}

static int out_append(out_t *o, const void *data, size_t n) {
    if (out_reserve(o, n) < 0)
        return -1;
    memcpy(PyBytes_AS_STRING(o->b) + o->len, data, n);
    o->len += n;
    return 0;
}

static PyObject *out_finish(out_t *o) {
    if (o->b == NULL)
        return PyBytes_FromStringAndSize("", 0);
    if ((size_t)PyBytes_GET_SIZE(o->b) != o->len &&
        _PyBytes_Resize(&o->b, (Py_ssize_t)o->len) < 0)
        return NULL;
    PyObject *b = o->b;
    o->b = NULL;
    return b;
}

static void out_free(out_t *o) { Py_CLEAR(o->b); }

/* One text's conversion calls into output that grows while the library
 * wants room: room(ctx, want, &size) makes at least want bytes free and
 * says where and how many, wrote(ctx, n) takes n of them as written.
 * Result 0, or -1 with *err (EILSEQ, EINVAL) and *consumed where it
 * stopped; -2 with an exception set. A NULL in flushes. */
typedef char *(*room_fn)(void *ctx, size_t want, size_t *size);
typedef void (*wrote_fn)(void *ctx, size_t n);

static int convert_calls(icv_t cd, int end, const char *in, size_t n, size_t want,
                         room_fn room, wrote_fn wrote, void *ctx, size_t *consumed,
                         int *err) {
    char *ip = (char *)in;
    size_t left = n;
    for (;;) {
        size_t size;
        char *op = room(ctx, want, &size);
        if (op == NULL)
            return -2;
        size_t ol = size;
        size_t r = in ? call_iconv(cd, end, &ip, &left, &op, &ol, err)
                      : call_iconv(cd, end, NULL, NULL, &op, &ol, err);
        wrote(ctx, size - ol);
        *consumed = n - left;
        if (r != (size_t)-1) {
            *err = 0;
            return 0;
        }
        if (*err != E2BIG)
            return -1;
        want = size * 2 + 16;
    }
}

static char *out_room(void *ctx, size_t want, size_t *size) {
    out_t *o = ctx;
    if (out_reserve(o, want) < 0)
        return NULL;
    *size = o->cap - o->len;
    return PyBytes_AS_STRING(o->b) + o->len;
}

static void out_wrote(void *ctx, size_t n) { ((out_t *)ctx)->len += n; }

/* Converts in[0:n] through cd into o (with end, the text ends there:
 * icv_iconv_end). Results as convert_calls. */
static int convert_into(icv_t cd, int end, const char *in, size_t n, out_t *o,
                        size_t want, size_t *consumed, int *err) {
    return convert_calls(cd, end, in, n, want, out_room, out_wrote, o, consumed, err);
}

static int flush_into(icv_t cd, out_t *o) {
    size_t consumed;
    int err = 0;
    int r = convert_into(cd, 0, NULL, 0, o, 16, &consumed, &err);
    if (r == -1)
        PyErr_Format(PyExc_RuntimeError, "icv: flushing a conversion failed: %s",
                     strerror(err));
    return r == 0 ? 0 : -1;
}

/* ---- text in a form ------------------------------------------------------ */

/* The index of the first surrogate code point in s[a:b], or b. */
static Py_ssize_t next_surrogate(PyObject *s, Py_ssize_t a, Py_ssize_t b) {
    int kind = PyUnicode_KIND(s);
    if (kind == PyUnicode_1BYTE_KIND)
        return b;
    if (kind == PyUnicode_2BYTE_KIND) {
        const Py_UCS2 *u = PyUnicode_2BYTE_DATA(s);
        /* a branch-free scan first: most text has none */
        int any = 0;
        for (Py_ssize_t i = a; i < b; i++)
            any |= (u[i] & 0xF800) == 0xD800;
        if (!any)
            return b;
        for (Py_ssize_t i = a; i < b; i++)
            if ((u[i] & 0xF800) == 0xD800)
                return i;
        return b;
    }
    const Py_UCS4 *u = PyUnicode_4BYTE_DATA(s);
    for (Py_ssize_t i = a; i < b; i++)
        if ((u[i] & 0xFFFFF800u) == 0xD800)
            return i;
    return b;
}

static size_t width_in(Py_UCS4 ch, int form) {
    switch (form) {
    case FORM_UTF8:
        return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
    case FORM_UTF16:
        return ch < 0x10000 ? 2 : 4;
    default:
        return 4;
    }
}

/* s[a:b] (no surrogates) in a form: the str's own data where its layout
 * is that form, else written into tmp; and the way back from a byte offset
 * in it to an index in s. */
typedef struct {
    PyObject *s; /* borrowed */
    Py_ssize_t a, b;
    int form;
    const char *p;
    size_t n;
    size_t width; /* every character's width in bytes, or 0 */
    Py_ssize_t ci; /* a cursor: character ci begins at byte cb */
    size_t cb;
    char *tmp;
    size_t tmpcap;
} view_t;

static int view_room(view_t *v, size_t n) {
    if (v->tmpcap >= n)
        return 0;
    char *p = PyMem_Realloc(v->tmp, n);
    if (p == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    v->tmp = p;
    v->tmpcap = n;
    return 0;
}

static void view_free(view_t *v) {
    PyMem_Free(v->tmp);
    v->tmp = NULL;
    v->tmpcap = 0;
    v->s = NULL;
}

static int view_make(view_t *v, PyObject *s, Py_ssize_t a, Py_ssize_t b, int form) {
    int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    Py_ssize_t len = b - a;
    v->s = s;
    v->a = v->ci = a;
    v->b = b;
    v->cb = 0;
    v->form = form;
    if (form == FORM_UTF8) {
        if (PyUnicode_IS_ASCII(s)) {
            v->p = (const char *)data + a;
            v->n = (size_t)len;
            v->width = 1;
            return 0;
        }
        if (view_room(v, (size_t)len * 4 + 1) < 0)
            return -1;
        unsigned char *o = (unsigned char *)v->tmp;
        size_t n = 0;
        for (Py_ssize_t i = a; i < b; i++) {
            Py_UCS4 ch = PyUnicode_READ(kind, data, i);
            if (ch < 0x80) {
                o[n++] = (unsigned char)ch;
            } else if (ch < 0x800) {
                o[n++] = (unsigned char)(0xC0 | (ch >> 6));
                o[n++] = (unsigned char)(0x80 | (ch & 0x3F));
            } else if (ch < 0x10000) {
                o[n++] = (unsigned char)(0xE0 | (ch >> 12));
                o[n++] = (unsigned char)(0x80 | ((ch >> 6) & 0x3F));
                o[n++] = (unsigned char)(0x80 | (ch & 0x3F));
            } else {
                o[n++] = (unsigned char)(0xF0 | (ch >> 18));
                o[n++] = (unsigned char)(0x80 | ((ch >> 12) & 0x3F));
                o[n++] = (unsigned char)(0x80 | ((ch >> 6) & 0x3F));
                o[n++] = (unsigned char)(0x80 | (ch & 0x3F));
            }
        }
        v->p = v->tmp;
        v->n = n;
        v->width = 0;
        return 0;
    }
    if (form == FORM_UTF32) {
        v->width = 4;
        v->n = (size_t)len * 4;
        if (kind == PyUnicode_4BYTE_KIND) {
            v->p = (const char *)((const Py_UCS4 *)data + a);
            return 0;
        }
        if (view_room(v, v->n + 1) < 0)
            return -1;
        Py_UCS4 *u = (Py_UCS4 *)v->tmp;
        for (Py_ssize_t i = a; i < b; i++)
            u[i - a] = PyUnicode_READ(kind, data, i);
        v->p = v->tmp;
        return 0;
    }
    /* UTF-16 */
    if (kind == PyUnicode_2BYTE_KIND) {
        v->p = (const char *)((const Py_UCS2 *)data + a);
        v->n = (size_t)len * 2;
        v->width = 2;
        return 0;
    }
    if (view_room(v, (size_t)len * 4 + 1) < 0)
        return -1;
    Py_UCS2 *u = (Py_UCS2 *)v->tmp;
    size_t n = 0;
    int astral = 0;
    for (Py_ssize_t i = a; i < b; i++) {
        Py_UCS4 ch = PyUnicode_READ(kind, data, i);
        if (ch >= 0x10000) {
            u[n++] = (Py_UCS2)(0xD800 + ((ch - 0x10000) >> 10));
            u[n++] = (Py_UCS2)(0xDC00 + ((ch - 0x10000) & 0x3FF));
            astral = 1;
        } else {
            u[n++] = (Py_UCS2)ch;
        }
    }
    v->p = v->tmp;
    v->n = n * 2;
    v->width = astral ? 0 : 2;
    return 0;
}

/* The index in s of the character that begins at byte off of the view. */
static Py_ssize_t view_index(view_t *v, size_t off) {
    if (v->width)
        return v->a + (Py_ssize_t)(off / v->width);
    int kind = PyUnicode_KIND(v->s);
    const void *data = PyUnicode_DATA(v->s);
    if (off < v->cb) {
        v->ci = v->a;
        v->cb = 0;
    }
    while (v->cb < off && v->ci < v->b)
        v->cb += width_in(PyUnicode_READ(kind, data, v->ci++), v->form);
    return v->ci;
}

/* The byte offset in the view of the character at index i of s. */
static size_t view_offset(view_t *v, Py_ssize_t i) {
    if (v->width)
        return (size_t)(i - v->a) * v->width;
    int kind = PyUnicode_KIND(v->s);
    const void *data = PyUnicode_DATA(v->s);
    if (i < v->ci) {
        v->ci = v->a;
        v->cb = 0;
    }
    while (v->ci < i)
        v->cb += width_in(PyUnicode_READ(kind, data, v->ci++), v->form);
    return v->cb;
}

/* ---- code sets and codecs ------------------------------------------------ */

/* Idle handles kept for the next one-shot call of the same codec and
 * direction, each with the flags it has: an open costs more than
 * converting a few kilobytes. Taken out while in use (a call that has
 * released the GIL keeps its own), so threads that convert at the same
 * time each get one; guarded by the GIL. */
#define IDLE_MAX 4

typedef struct {
    icv_t cd[IDLE_MAX];
    int flags[IDLE_MAX];
    int n;
} idle_t;

typedef struct {
    PyObject_HEAD
    char name[ICV_CODESET_NAME_MAX + 1]; /* canonical */
    char codec[ICV_CODESET_NAME_MAX + 8]; /* "icv-cp949", in exceptions */
    int dec_form;                         /* the form decoded into */
    int enc_forms;                        /* bit per form that encodes */
    int backslash;                        /* the code set writes U+005C */
    idle_t dec_idle, enc_idle[FORM_COUNT];
} CodecObject;

static void idle_close(idle_t *s) {
    while (s->n > 0)
        icv_close(s->cd[--s->n]);
}

/* Takes an idle handle with its flags set, or opens one. */
static icv_t idle_take(idle_t *s, const char *to, const char *from, int flags,
                       int *current) {
    if (s->n > 0) {
        s->n--;
        icv_t cd = s->cd[s->n];
        *current = s->flags[s->n];
        if (set_flags(cd, current, flags) < 0) {
            icv_close(cd);
            return NULL;
        }
        return cd;
    }
    *current = flags;
    return open_handle(to, from, flags);
}

/* Gives back a handle whose last call ended its text (in its initial
 * state, counts and all), or closes it. */
static void idle_give(idle_t *s, icv_t cd, int flags, int clean) {
    if (clean && s->n < IDLE_MAX) {
        s->cd[s->n] = cd;
        s->flags[s->n] = flags;
        s->n++;
    } else {
        icv_close(cd);
    }
}

static void Codec_dealloc(CodecObject *self) {
    idle_close(&self->dec_idle);
    for (int f = 0; f < FORM_COUNT; f++)
        idle_close(&self->enc_idle[f]);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

/* Whether the code set writes a backslash, as escapes need. */
static int writes_backslash(CodecObject *c, int form) {
    static const char utf8[] = "\\";
    static const Py_UCS2 utf16[] = {'\\'};
    static const Py_UCS4 utf32[] = {'\\'};
    const char *in = form == FORM_UTF8 ? utf8 : form == FORM_UTF16 ? (const char *)utf16
                                                                    : (const char *)utf32;
    size_t il = form == FORM_UTF8 ? 1 : form == FORM_UTF16 ? 2 : 4;
    char room[16], *ip = (char *)in, *op = room;
    size_t ol = sizeof room;
    icv_t cd = open_handle(c->name, FORM_NAMES[form], ICV_NON_ID_STOP);
    if (cd == NULL)
        return -1;
    size_t r = icv_iconv_end(cd, &ip, &il, &op, &ol);
    icv_close(cd);
    return r != (size_t)-1;
}

/* Codec(name, codec, dec_form, enc_forms): the Python part has checked
 * which modules exist. */
static int Codec_init(CodecObject *self, PyObject *args, PyObject *kw) {
    static char *kwlist[] = {"name", "codec", "dec_form", "enc_forms", NULL};
    const char *name, *codec;
    int dec_form, enc_forms;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "ssii", kwlist, &name, &codec, &dec_form,
                                     &enc_forms))
        return -1;
    if (strlen(name) > ICV_CODESET_NAME_MAX || strlen(codec) >= sizeof self->codec ||
        (dec_form != FORM_UTF16 && dec_form != FORM_UTF8) ||
        (enc_forms & ~((1 << FORM_COUNT) - 1)) != 0 || enc_forms == 0) {
        PyErr_SetString(PyExc_ValueError, "icv: bad codec description");
        return -1;
    }
    strcpy(self->name, name);
    strcpy(self->codec, codec);
    self->dec_form = dec_form;
    self->enc_forms = enc_forms;
    int form = 0;
    while (!((enc_forms >> form) & 1))
        form++;
    self->backslash = writes_backslash(self, form);
    return self->backslash < 0 ? -1 : 0;
}

static int has_form(CodecObject *c, int form) { return (c->enc_forms >> form) & 1; }

/* The form a whole str is handed to the library in: its own layout where
 * a form has it, UTF-8 for hex text (which shows a character's UTF-8
 * bytes, as the tool shows them for a UTF-8 file). */
static int encode_form(CodecObject *c, PyObject *s, enum mode m) {
    int kind = PyUnicode_KIND(s);
    int want = m == M_HEX                      ? FORM_UTF8
               : PyUnicode_IS_ASCII(s)         ? FORM_UTF8
               : kind == PyUnicode_4BYTE_KIND ? FORM_UTF32
                                               : FORM_UTF16;
    if (has_form(c, want))
        return want;
    return has_form(c, FORM_UTF16) ? FORM_UTF16 : has_form(c, FORM_UTF8) ? FORM_UTF8
                                                                         : FORM_UTF32;
}

/* ---- the handler protocol ------------------------------------------------ */

/* State of one call's error handling. */
typedef struct {
    const char *errors;
    enum mode mode;
    PyObject *exc; /* the last exception given to the handler */
} handling_t;

static void handling_clear(handling_t *h) { Py_CLEAR(h->exc); }

/* Calls the handler called name with a new exception of exc_type for
 * object[start:end]; returns the replacement (new reference) and sets
 * *newpos and *newobject (the object to go on with, a new reference), or
 * NULL with an exception. Strict raises the exception without a call. */
static PyObject *call_handler(handling_t *h, const char *name, PyObject *exc_type,
                              const char *encoding, PyObject *object,
                              Py_ssize_t start, Py_ssize_t end, const char *reason,
                              Py_ssize_t *newpos, PyObject **newobject) {
    int decoding = exc_type == PyExc_UnicodeDecodeError;
    Py_CLEAR(h->exc);
    h->exc = PyObject_CallFunction(exc_type, "sOnns", encoding, object, start, end,
                                   reason);
    if (h->exc == NULL)
        return NULL;
    if (strcmp(name, "strict") == 0) {
        PyErr_SetObject(exc_type, h->exc);
        return NULL;
    }
    PyObject *handler = PyCodec_LookupError(name);
    if (handler == NULL)
        return NULL;
    PyObject *res = PyObject_CallOneArg(handler, h->exc);
    Py_DECREF(handler);
    if (res == NULL)
        return NULL;
    PyObject *rep;
    Py_ssize_t pos;
    if (!PyTuple_Check(res) || PyTuple_GET_SIZE(res) != 2 ||
        !(PyUnicode_Check(PyTuple_GET_ITEM(res, 0)) ||
          (!decoding && PyBytes_Check(PyTuple_GET_ITEM(res, 0)))) ||
        !PyLong_Check(PyTuple_GET_ITEM(res, 1))) {
        PyErr_SetString(PyExc_TypeError,
                        decoding ? "decoding error handler must return (str, int) tuple"
                                 : "encoding error handler must return (str/bytes, int) tuple");
        Py_DECREF(res);
        return NULL;
    }
    rep = PyTuple_GET_ITEM(res, 0);
    pos = PyLong_AsSsize_t(PyTuple_GET_ITEM(res, 1));
    if (pos == -1 && PyErr_Occurred()) {
        Py_DECREF(res);
        return NULL;
    }
    /* A handler may give the exception another object to go on with. */
    PyObject *obj = PyObject_GetAttrString(h->exc, "object");
    if (obj == NULL) {
        Py_DECREF(res);
        return NULL;
    }
    Py_ssize_t len = decoding ? (PyBytes_Check(obj) ? PyBytes_GET_SIZE(obj) : -1)
                              : (PyUnicode_Check(obj) ? PyUnicode_GET_LENGTH(obj) : -1);
    if (len < 0) {
        PyErr_SetString(PyExc_TypeError, decoding ? "exception attribute object must be bytes"
                                                  : "exception attribute object must be str");
        Py_DECREF(obj);
        Py_DECREF(res);
        return NULL;
    }
    if (pos < 0)
        pos += len;
    if (pos < 0 || pos > len) {
        PyErr_Format(PyExc_IndexError, "position %zd from error handler out of bounds",
                     pos);
        Py_DECREF(obj);
        Py_DECREF(res);
        return NULL;
    }
    *newpos = pos;
    *newobject = obj;
    Py_INCREF(rep);
    Py_DECREF(res);
    return rep;
}

/* ---- decoding ------------------------------------------------------------ */

/* The decoded text: the str the library is writing into (UTF-16 in a
 * 2-byte str's data, with more room than text until it is finished), and
 * the pieces before it, around handlers' replacements. A code set that
 * has no conversion into UTF-16 in machine order (that form itself) is
 * decoded into UTF-8, in a bytes object. */
typedef struct {
    PyObject *s;
    Py_ssize_t len, cap; /* units: UTF-16, or bytes of UTF-8 */
    PyObject *pieces;    /* list, or NULL while there is only s */
    int utf8;
} text_t;

static char *text_at(text_t *t) {
    return t->utf8 ? PyBytes_AS_STRING(t->s) + t->len
                   : (char *)(PyUnicode_2BYTE_DATA(t->s) + t->len);
}

static int text_reserve(text_t *t, size_t units) {
    if (t->s != NULL && (size_t)(t->cap - t->len) >= units)
        return 0;
    size_t need = (size_t)t->len + units, cap = (size_t)t->cap * 2;
    if (cap < need)
        cap = need;
    if (cap > (size_t)PY_SSIZE_T_MAX / 4) {
        PyErr_NoMemory();
        return -1;
    }
    if (t->s == NULL) {
        t->s = t->utf8 ? PyBytes_FromStringAndSize(NULL, (Py_ssize_t)cap)
                       : PyUnicode_New((Py_ssize_t)cap, 0xFFFF);
        if (t->s == NULL)
            return -1;
    } else if (t->utf8 ? _PyBytes_Resize(&t->s, (Py_ssize_t)cap) < 0
                       : PyUnicode_Resize(&t->s, (Py_ssize_t)cap) < 0) {
        return -1;
    }
    t->cap = (Py_ssize_t)cap;
    return 0;
}

/* The text written so far as a str of the right kind: the 2-byte str cut
 * to its length, or a 1-byte one where every character is below U+0100,
 * or, where the text has surrogate pairs (astral characters, from a
 * Unicode form), read as UTF-16. */
static PyObject *text_str(text_t *t) {
    PyObject *r;
    Py_ssize_t n = t->len;
    if (t->s == NULL || n == 0) {
        r = PyUnicode_New(0, 0);
    } else if (t->utf8) {
        r = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(t->s), n, "strict");
    } else {
        const Py_UCS2 *u = PyUnicode_2BYTE_DATA(t->s);
        unsigned all = 0, sur = 0;
        for (Py_ssize_t i = 0; i < n; i++) {
            all |= u[i];
            sur |= (u[i] & 0xF800) == 0xD800;
        }
        if (sur) {
            int order = PY_LITTLE_ENDIAN ? -1 : 1;
            r = PyUnicode_DecodeUTF16((const char *)u, n * 2, "strict", &order);
        } else if (all < 0x100) {
            r = PyUnicode_New(n, all < 0x80 ? 0x7F : 0xFF);
            if (r != NULL) {
                Py_UCS1 *d = PyUnicode_1BYTE_DATA(r);
                for (Py_ssize_t i = 0; i < n; i++)
                    d[i] = (Py_UCS1)u[i];
            }
        } else {
            if (n != t->cap && PyUnicode_Resize(&t->s, n) < 0)
                return NULL;
            r = t->s;
            t->s = NULL;
        }
    }
    Py_CLEAR(t->s);
    t->len = t->cap = 0;
    return r;
}

static int text_append(text_t *t, PyObject *piece) {
    if (t->pieces == NULL && (t->pieces = PyList_New(0)) == NULL)
        return -1;
    return PyList_Append(t->pieces, piece);
}

/* Ends the str being written, as a piece, before a replacement. */
static int text_cut(text_t *t) {
    if (t->len == 0)
        return 0;
    PyObject *s = text_str(t);
    if (s == NULL)
        return -1;
    int r = text_append(t, s);
    Py_DECREF(s);
    return r;
}

static PyObject *text_finish(text_t *t) {
    if (t->pieces == NULL)
        return text_str(t);
    if (text_cut(t) < 0)
        return NULL;
    PyObject *empty = PyUnicode_New(0, 0);
    PyObject *r = empty ? PyUnicode_Join(empty, t->pieces) : NULL;
    Py_XDECREF(empty);
    return r;
}

static void text_free(text_t *t) {
    Py_CLEAR(t->s);
    Py_CLEAR(t->pieces);
    t->len = t->cap = 0;
}

static char *text_room(void *ctx, size_t want, size_t *size) {
    text_t *t = ctx;
    size_t unit = t->utf8 ? 1 : 2;
    if (text_reserve(t, (want + unit - 1) / unit) < 0)
        return NULL;
    *size = (size_t)(t->cap - t->len) * unit;
    return text_at(t);
}

static void text_wrote(void *ctx, size_t n) {
    text_t *t = ctx;
    t->len += (Py_ssize_t)(n / (t->utf8 ? 1 : 2));
}

/* The input being decoded: a bytes object (made from the caller's buffer
 * only when an exception needs one) and its bytes. */
typedef struct {
    PyObject *obj;
    const char *p;
    Py_ssize_t n;
} input_t;

static int input_object(input_t *in) {
    if (in->obj == NULL) {
        in->obj = PyBytes_FromStringAndSize(in->p, in->n);
        if (in->obj == NULL)
            return -1;
        in->p = PyBytes_AS_STRING(in->obj);
    }
    return 0;
}

/* Decodes in through cd into t. With final, the input ends the text: a
 * character cut off at its end is illegal input of all its bytes (for the
 * library's forms, or the handler, as "incomplete multibyte sequence"),
 * and the conversion is ended. Result: the number of input bytes consumed
 * (the rest is a cut character, to come again with more input), or -1
 * with an exception. */
static Py_ssize_t decode_input(CodecObject *c, icv_t cd, input_t *in, handling_t *h,
                               int final, text_t *t) {
    Py_ssize_t pos = 0;
    for (;;) {
        size_t left = (size_t)(in->n - pos), consumed = 0;
        int err = 0;
        if (left == 0 && !final)
            return pos;
        /* A character of any Korean code set takes at least one byte, and
         * is one UTF-16 unit; the forms that write more grow the room. */
        int r = convert_calls(cd, final, in->p + pos, left, (left + 16) * 2, text_room,
                              text_wrote, t, &consumed, &err);
        if (r == -2)
            return -1;
        pos += (Py_ssize_t)consumed;
        if (r == 0)
            return in->n;
        if (err == EINVAL && !final)
            return pos;
        struct icv_counts counts;
        if (err != EILSEQ && err != EINVAL) {
            PyErr_Format(PyExc_RuntimeError, "icv: decoding %s failed: %s", c->name,
                         strerror(err));
            return -1;
        }
        if (stop_of(cd, &counts) < 0)
            return -1;
        Py_ssize_t start = pos;
        Py_ssize_t end = err == EINVAL ? in->n : pos + (Py_ssize_t)counts.stop_length;
        if (end <= start || end > in->n) {
            PyErr_Format(PyExc_RuntimeError,
                         "icv: %s stopped at byte %zd without a sequence to show", c->name,
                         start);
            return -1;
        }
        const char *reason = err == EINVAL ? "incomplete multibyte sequence"
                                           : "illegal multibyte sequence";
        if (input_object(in) < 0 || text_cut(t) < 0)
            return -1;
        Py_ssize_t newpos;
        PyObject *newobj = NULL;
        PyObject *rep = call_handler(h, handler_name(h->mode, h->errors, 1),
                                     PyExc_UnicodeDecodeError, c->codec, in->obj, start,
                                     end, reason, &newpos, &newobj);
        if (rep == NULL)
            return -1;
        int ar = text_append(t, rep);
        Py_DECREF(rep);
        if (ar < 0) {
            Py_DECREF(newobj);
            return -1;
        }
        Py_SETREF(in->obj, newobj);
        in->p = PyBytes_AS_STRING(in->obj);
        in->n = PyBytes_GET_SIZE(in->obj);
        pos = newpos;
    }
}

/* ---- encoding ------------------------------------------------------------ */

/* Conjoining jamo at the end of a piece of text that a following piece can
 * still make into a syllable: a leading consonant, or a leading consonant
 * and a vowel (which a trailing consonant completes). An incremental
 * encoder holds them back itself, so that the library never holds text
 * across calls and every stop lies in the text at hand. */
static int is_lead_jamo(Py_UCS4 ch) { return ch >= 0x1100 && ch <= 0x1112; }
static int is_vowel_jamo(Py_UCS4 ch) { return ch >= 0x1161 && ch <= 0x1175; }

static Py_ssize_t held_tail(PyObject *s) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    if (n == 0)
        return 0;
    Py_UCS4 last = PyUnicode_READ_CHAR(s, n - 1);
    if (is_lead_jamo(last))
        return 1;
    if (is_vowel_jamo(last) && n >= 2 && is_lead_jamo(PyUnicode_READ_CHAR(s, n - 2)))
        return 2;
    return 0;
}

static void set_encode_error(CodecObject *c, PyObject *obj, Py_ssize_t start,
                             Py_ssize_t end, const char *reason) {
    PyObject *e = PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", c->codec, obj,
                                        start, end, reason);
    if (e) {
        PyErr_SetObject(PyExc_UnicodeEncodeError, e);
        Py_DECREF(e);
    }
}

/* A handler's replacement text, through the same conversion (its state, a
 * shift, carries): it must convert identically, as Python's codecs
 * require, so the library stops at a character without an equivalent. */
static int encode_replacement(CodecObject *c, icv_t cd, int form, int *current,
                              PyObject *rep, view_t *rv, out_t *out, PyObject *obj,
                              Py_ssize_t start, Py_ssize_t end) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(rep);
    int flags = *current, bad = 0;
    if (n == 0)
        return 0;
    if (set_flags(cd, current, CODEC_BASE | ICV_NON_ID_STOP) < 0)
        return -1;
    bad = next_surrogate(rep, 0, n) < n;
    if (!bad) {
        size_t consumed;
        int err = 0;
        if (view_make(rv, rep, 0, n, form) < 0)
            return -1;
        int r = convert_into(cd, 0, rv->p, rv->n, out, rv->n + 16, &consumed, &err);
        if (r == -2)
            return -1;
        bad = r == -1;
    }
    if (set_flags(cd, current, flags) < 0)
        return -1;
    if (bad) {
        char why[128];
        snprintf(why, sizeof why, "the error handler's replacement has no equivalent in %s",
                 c->name);
        set_encode_error(c, obj, start, end, why);
        return -1;
    }
    return 0;
}

/* Encodes s through cd (in form, with its end of input said) into out.
 * The library stops at a character without an equivalent where the flags
 * ask it to (strict and handlers), and the binding at a surrogate code
 * point (no code set has one; in UTF-16 two of them would read as one
 * character); the handler is called for them. With hold, conjoining jamo
 * at the end are not converted but given back in *pending (else NULL).
 * 0, or -1 with an exception. */
static int encode_text(CodecObject *c, icv_t cd, int form, int *current, handling_t *h,
                       PyObject *s, int hold, out_t *out, PyObject **pending) {
    PyObject *obj = s;
    Py_INCREF(obj);
    Py_ssize_t pos = 0, n = PyUnicode_GET_LENGTH(obj);
    Py_ssize_t limit = hold ? n - held_tail(obj) : n;
    view_t v = {0}, rv = {0};
    int result = -1;
    if (pending)
        *pending = NULL;
    while (pos < limit) {
        Py_ssize_t e = next_surrogate(obj, pos, limit), start, end;
        char why[96];
        if (e > pos) {
            size_t off = 0, consumed = 0;
            int err = 0;
            if (v.s == obj && v.a <= pos && pos < v.b && v.b == e)
                off = view_offset(&v, pos);
            else if (view_make(&v, obj, pos, e, form) < 0)
                goto done;
            int r = convert_into(cd, 0, v.p + off, v.n - off, out, v.n - off + 16,
                                 &consumed, &err);
            if (r == -2)
                goto done;
            if (r == 0) {
                pos = e;
                continue;
            }
            struct icv_counts cn;
            if (stop_of(cd, &cn) < 0)
                goto done;
            if (err != EILSEQ || cn.stop != ICV_STOP_NON_IDENTICAL || cn.stop_held != 0 ||
                cn.stop_length == 0) {
                PyErr_Format(PyExc_RuntimeError,
                             "icv: the library refused well-formed %s text at byte %zu: %s",
                             FORM_NAMES[form], off + consumed, strerror(err));
                goto done;
            }
            start = view_index(&v, off + consumed);
            end = view_index(&v, off + consumed + cn.stop_length);
            snprintf(why, sizeof why, "character has no equivalent in %s", c->name);
        } else {
            start = pos;
            end = pos + 1;
            snprintf(why, sizeof why, "surrogates not allowed");
        }
        Py_ssize_t newpos;
        PyObject *newobj = NULL;
        PyObject *rep = call_handler(h, handler_name(h->mode, h->errors, 0),
                                     PyExc_UnicodeEncodeError, c->codec, obj, start, end,
                                     why, &newpos, &newobj);
        if (rep == NULL)
            goto done;
        int r = PyBytes_Check(rep)
                    ? out_append(out, PyBytes_AS_STRING(rep), (size_t)PyBytes_GET_SIZE(rep))
                    : encode_replacement(c, cd, form, current, rep, &rv, out, obj, start, end);
        Py_DECREF(rep);
        if (r < 0) {
            Py_DECREF(newobj);
            goto done;
        }
        if (newobj != obj) {
            Py_SETREF(obj, newobj);
            v.s = NULL;
            n = PyUnicode_GET_LENGTH(obj);
            limit = hold ? n - held_tail(obj) : n;
        } else {
            Py_DECREF(newobj);
        }
        pos = newpos;
    }
    if (pending && pos < n && (*pending = PyUnicode_Substring(obj, pos, n)) == NULL)
        goto done;
    result = 0;
done:
    Py_DECREF(obj);
    view_free(&v);
    view_free(&rv);
    return result;
}

/* Whether s has a conjoining jamo of the modern block: without one,
 * composing has nothing to do and the library's plain runs are faster. */
static int has_jamo(PyObject *s) {
    int kind = PyUnicode_KIND(s);
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    int any = 0;
    if (kind == PyUnicode_2BYTE_KIND) {
        const Py_UCS2 *u = PyUnicode_2BYTE_DATA(s);
        for (Py_ssize_t i = 0; i < n; i++)
            any |= (u[i] & 0xFF00) == 0x1100;
    } else if (kind == PyUnicode_4BYTE_KIND) {
        const Py_UCS4 *u = PyUnicode_4BYTE_DATA(s);
        for (Py_ssize_t i = 0; i < n; i++)
            any |= (u[i] & 0xFFFFFF00u) == 0x1100;
    }
    return any;
}

/* Codec.encode(str, errors='strict') -> (bytes, length consumed) */
static PyObject *Codec_encode(CodecObject *c, PyObject *args) {
    PyObject *s;
    const char *errors = NULL;
    if (!PyArg_ParseTuple(args, "U|z:encode", &s, &errors))
        return NULL;
    enum mode m = mode_of(errors);
    int form = encode_form(c, s, m), flags = encode_flags(m, c->backslash), current;
    if (!has_jamo(s))
        flags &= ~ICV_COMPOSE_JAMO;
    icv_t cd = idle_take(&c->enc_idle[form], c->name, FORM_NAMES[form], flags, &current);
    if (cd == NULL)
        return NULL;
    out_t out = {0};
    handling_t h = {errors, m, NULL};
    PyObject *result = NULL;
    int clean = 0;
    if (ctl(cd, ICV_CTL_SET_END_OF_INPUT, 1) < 0 ||
        encode_text(c, cd, form, &current, &h, s, 0, &out, NULL) < 0 ||
        flush_into(cd, &out) < 0)
        goto done;
    clean = 1;
    PyObject *bytes = out_finish(&out);
    if (bytes)
        result = Py_BuildValue("(Nn)", bytes, PyUnicode_GET_LENGTH(s));
done:
    idle_give(&c->enc_idle[form], cd, current, clean);
    handling_clear(&h);
    out_free(&out);
    return result;
}

/* Codec.decode(data, errors='strict') -> (str, length consumed): the whole
 * of data, a text that ends there. */
static PyObject *Codec_decode(CodecObject *c, PyObject *args) {
    Py_buffer view;
    const char *errors = NULL;
    if (!PyArg_ParseTuple(args, "y*|z:decode", &view, &errors))
        return NULL;
    enum mode m = mode_of(errors);
    int flags = decode_flags(m), current;
    icv_t cd = idle_take(&c->dec_idle, FORM_NAMES[c->dec_form], c->name, flags, &current);
    PyObject *result = NULL;
    if (cd == NULL) {
        PyBuffer_Release(&view);
        return NULL;
    }
    handling_t h = {errors, m, NULL};
    text_t t = {NULL, 0, 0, NULL, c->dec_form == FORM_UTF8};
    input_t in = {NULL, view.buf, view.len};
    if (view.obj && PyBytes_CheckExact(view.obj)) {
        in.obj = view.obj;
        Py_INCREF(in.obj);
    }
    Py_ssize_t n = view.len, done = decode_input(c, cd, &in, &h, 1, &t);
    if (done >= 0) {
        PyObject *str = text_finish(&t);
        if (str)
            result = Py_BuildValue("(Nn)", str, n);
    }
    idle_give(&c->dec_idle, cd, current, done >= 0);
    Py_XDECREF(in.obj);
    handling_clear(&h);
    text_free(&t);
    PyBuffer_Release(&view);
    return result;
}

static PyObject *Codec_get_name(CodecObject *c, void *closure) {
    (void)closure;
    return PyUnicode_FromString(c->name);
}

static PyMethodDef Codec_methods[] = {
    {"encode", (PyCFunction)Codec_encode, METH_VARARGS,
     "encode(str, errors='strict') -> (bytes, consumed)"},
    {"decode", (PyCFunction)Codec_decode, METH_VARARGS,
     "decode(data, errors='strict') -> (str, consumed): data is a whole text"},
    {NULL, NULL, 0, NULL}};

static PyGetSetDef Codec_getset[] = {
    {"name", (getter)Codec_get_name, NULL, "the code set's canonical name", NULL},
    {NULL, NULL, NULL, NULL, NULL}};

static PyTypeObject Codec_Type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "icv._icv.Codec",
    .tp_basicsize = sizeof(CodecObject),
    .tp_dealloc = (destructor)Codec_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "The conversions of one code set to and from str.",
    .tp_methods = Codec_methods,
    .tp_getset = Codec_getset,
    .tp_init = (initproc)Codec_init,
    .tp_new = PyType_GenericNew,
};

/* ---- incremental codecs --------------------------------------------------- */

/* Both keep one open handle, whose state (ISO-2022-KR's shifts, a part of
 * the 8-byte form) carries across calls; the decoder also keeps the bytes
 * of a character cut off at the end of a piece, the encoder the jamo that
 * the next piece may complete. One object is not for two threads at
 * once: the GIL is released during large calls, so a second call
 * meanwhile is refused rather than let interleave. */
typedef struct {
    PyObject_HEAD
    CodecObject *codec;
    PyObject *errors;
    PyObject *dict;
    icv_t cd;
    int flags;
    int busy;
    /* decoder: bytes; encoder: str */
    PyObject *pending;
    /* encoder */
    int form, fresh;
} StatefulObject;

static int Stateful_traverse(StatefulObject *self, visitproc visit, void *arg) {
    Py_VISIT(self->codec);
    Py_VISIT(self->errors);
    Py_VISIT(self->dict);
    Py_VISIT(self->pending);
    return 0;
}

static int Stateful_clear(StatefulObject *self) {
    Py_CLEAR(self->codec);
    Py_CLEAR(self->errors);
    Py_CLEAR(self->dict);
    Py_CLEAR(self->pending);
    return 0;
}

static void Stateful_dealloc(StatefulObject *self) {
    if (Py_TYPE(self)->tp_finalize != NULL &&
        PyObject_CallFinalizerFromDealloc((PyObject *)self) < 0)
        return; /* resurrected */
    PyObject_GC_UnTrack(self);
    if (self->cd)
        icv_close(self->cd);
    Stateful_clear(self);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

/* An encoder dropped with jamo held back lost them: its final call (which
 * io.TextIOWrapper never makes) did not come. Said, not silent. */
static void Encoder_finalize(StatefulObject *self) {
    if (self->pending == NULL || !PyUnicode_Check(self->pending))
        return;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                         "icv: an incremental encoder was dropped holding %zd conjoining "
                         "jamo that its final call would have written",
                         PyUnicode_GET_LENGTH(self->pending)) < 0)
        PyErr_WriteUnraisable((PyObject *)self);
    PyErr_Restore(type, value, tb);
}

static int Stateful_init(StatefulObject *self, PyObject *args, PyObject *kw) {
    static char *kwlist[] = {"codec", "errors", NULL};
    PyObject *codec, *errors = NULL;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "O!|U", kwlist, &Codec_Type, &codec,
                                     &errors))
        return -1;
    if (errors == NULL) {
        if ((errors = PyUnicode_FromString("strict")) == NULL)
            return -1;
    } else {
        Py_INCREF(errors);
    }
    Py_INCREF(codec);
    Py_XSETREF(self->codec, (CodecObject *)codec);
    Py_XSETREF(self->errors, errors);
    if (self->cd)
        icv_close(self->cd);
    self->cd = NULL;
    Py_CLEAR(self->pending);
    self->fresh = 1;
    return 0;
}

static int refuse_busy(StatefulObject *self) {
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError,
                        "icv: an incremental codec is in use by another thread");
        return -1;
    }
    return 0;
}

static int enter(StatefulObject *self) {
    if (refuse_busy(self) < 0)
        return -1;
    if (self->codec == NULL) {
        PyErr_SetString(PyExc_ValueError, "icv: incremental codec not initialised");
        return -1;
    }
    self->busy = 1;
    return 0;
}

static const char *errors_of(StatefulObject *self) {
    if (!PyUnicode_Check(self->errors)) {
        PyErr_SetString(PyExc_TypeError, "errors must be a str");
        return NULL;
    }
    return PyUnicode_AsUTF8(self->errors);
}

static void Stateful_forget(StatefulObject *self) {
    if (self->cd)
        icv_close(self->cd);
    self->cd = NULL;
    Py_CLEAR(self->pending);
    self->fresh = 1;
}

static PyObject *Stateful_reset(StatefulObject *self, PyObject *unused) {
    (void)unused;
    if (refuse_busy(self) < 0)
        return NULL;
    Stateful_forget(self);
    Py_RETURN_NONE;
}

/* Decoder.decode(input, final=False) -> str */
static PyObject *Decoder_decode(StatefulObject *self, PyObject *args, PyObject *kw) {
    static char *kwlist[] = {"input", "final", NULL};
    Py_buffer view;
    int final = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "y*|p:decode", kwlist, &view, &final))
        return NULL;
    if (enter(self) < 0) {
        PyBuffer_Release(&view);
        return NULL;
    }
    CodecObject *c = self->codec;
    PyObject *result = NULL;
    const char *errors = errors_of(self);
    handling_t h = {errors, mode_of(errors), NULL};
    text_t t = {NULL, 0, 0, NULL, c->dec_form == FORM_UTF8};
    input_t in = {NULL, view.buf, view.len};
    int flags = decode_flags(h.mode);
    if (errors == NULL)
        goto done;
    if (self->cd == NULL) {
        self->cd = open_handle(FORM_NAMES[c->dec_form], c->name, flags);
        if (self->cd == NULL)
            goto done;
        self->flags = flags;
    } else if (set_flags(self->cd, &self->flags, flags) < 0) {
        goto done;
    }
    if (self->pending) {
        in.obj = PyBytes_FromStringAndSize(NULL, PyBytes_GET_SIZE(self->pending) + view.len);
        if (in.obj == NULL)
            goto done;
        memcpy(PyBytes_AS_STRING(in.obj), PyBytes_AS_STRING(self->pending),
               (size_t)PyBytes_GET_SIZE(self->pending));
        memcpy(PyBytes_AS_STRING(in.obj) + PyBytes_GET_SIZE(self->pending), view.buf,
               (size_t)view.len);
        in.p = PyBytes_AS_STRING(in.obj);
        in.n = PyBytes_GET_SIZE(in.obj);
    } else if (view.obj && PyBytes_CheckExact(view.obj)) {
        in.obj = view.obj;
        Py_INCREF(in.obj);
    }
    Py_ssize_t done = decode_input(c, self->cd, &in, &h, final, &t);
    if (done < 0)
        goto done;
    Py_CLEAR(self->pending);
    if (done < in.n &&
        (self->pending = PyBytes_FromStringAndSize(in.p + done, in.n - done)) == NULL)
        goto done;
    result = text_finish(&t);
done:
    self->busy = 0;
    Py_XDECREF(in.obj);
    handling_clear(&h);
    text_free(&t);
    PyBuffer_Release(&view);
    return result;
}

/* (bytes held back, 0): the library's own state (a shift, a part of the
 * 8-byte form) is not visible to the binding and is not part of it. */
static PyObject *Decoder_getstate(StatefulObject *self, PyObject *unused) {
    (void)unused;
    if (self->pending)
        return Py_BuildValue("(Oi)", self->pending, 0);
    return Py_BuildValue("(y#i)", "", (Py_ssize_t)0, 0);
}

static PyObject *Decoder_setstate(StatefulObject *self, PyObject *state) {
    PyObject *buf;
    int flag;
    if (!PyArg_ParseTuple(state, "Si:setstate", &buf, &flag))
        return NULL;
    if (refuse_busy(self) < 0)
        return NULL;
    Stateful_forget(self);
    if (PyBytes_GET_SIZE(buf) > 0) {
        Py_INCREF(buf);
        self->pending = buf;
    }
    Py_RETURN_NONE;
}

/* Encoder.encode(input, final=False) -> bytes */
static PyObject *Encoder_encode(StatefulObject *self, PyObject *args, PyObject *kw) {
    static char *kwlist[] = {"input", "final", NULL};
    PyObject *s;
    int final = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "U|p:encode", kwlist, &s, &final))
        return NULL;
    if (enter(self) < 0)
        return NULL;
    CodecObject *c = self->codec;
    PyObject *result = NULL, *text = NULL, *pending = NULL;
    const char *errors = errors_of(self);
    handling_t h = {errors, mode_of(errors), NULL};
    out_t out = {0};
    if (errors == NULL)
        goto done;
    int flags = encode_flags(h.mode, c->backslash);
    /* One handle for the whole text, so one form: UTF-8 for icv-hex, whose
     * text shows UTF-8 bytes, else UTF-16. It can change only at the
     * start. */
    int form = (h.mode == M_HEX || !has_form(c, FORM_UTF16)) && has_form(c, FORM_UTF8)
                   ? FORM_UTF8
                   : FORM_UTF16;
    if (self->cd && form != self->form) {
        if (!self->fresh) {
            PyErr_SetString(PyExc_ValueError,
                            "icv: an incremental encoder cannot change errors to or "
                            "from 'icv-hex' in the middle of a text; reset() it first");
            goto done;
        }
        icv_close(self->cd);
        self->cd = NULL;
    }
    if (self->cd == NULL) {
        self->form = form;
        self->cd = open_handle(c->name, FORM_NAMES[form], flags);
        if (self->cd == NULL)
            goto done;
        self->flags = flags;
        self->fresh = 1;
    } else if (set_flags(self->cd, &self->flags, flags) < 0) {
        goto done;
    }
    if (self->pending) {
        if ((text = PyUnicode_Concat(self->pending, s)) == NULL)
            goto done;
    } else {
        text = s;
        Py_INCREF(text);
    }
    if (ctl(self->cd, ICV_CTL_SET_END_OF_INPUT, 1) < 0 ||
        encode_text(c, self->cd, self->form, &self->flags, &h, text, !final, &out,
                    &pending) < 0)
        goto done;
    if (PyUnicode_GET_LENGTH(text) > (pending ? PyUnicode_GET_LENGTH(pending) : 0))
        self->fresh = 0;
    Py_XSETREF(self->pending, pending);
    pending = NULL;
    if (final) {
        if (flush_into(self->cd, &out) < 0)
            goto done;
        self->fresh = 1;
    }
    result = out_finish(&out);
done:
    self->busy = 0;
    Py_XDECREF(text);
    Py_XDECREF(pending);
    handling_clear(&h);
    out_free(&out);
    return result;
}

/* The jamo held back, as an int (0 for none): their code points, 21 bits
 * each, above two bits of their number. */
static PyObject *Encoder_getstate(StatefulObject *self, PyObject *unused) {
    (void)unused;
    unsigned long long state = 0;
    if (self->pending && PyUnicode_Check(self->pending)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(self->pending);
        for (Py_ssize_t i = n; i-- > 0;)
            state = state << 21 | PyUnicode_READ_CHAR(self->pending, i);
        state = state << 2 | (unsigned long long)n;
    }
    return PyLong_FromUnsignedLongLong(state);
}

static PyObject *Encoder_setstate(StatefulObject *self, PyObject *state) {
    unsigned long long v = PyLong_AsUnsignedLongLong(state);
    if (v == (unsigned long long)-1 && PyErr_Occurred())
        return NULL;
    unsigned n = (unsigned)(v & 3);
    Py_UCS4 chars[2];
    v >>= 2;
    for (unsigned i = 0; i < n && i < 2; i++, v >>= 21)
        chars[i] = (Py_UCS4)(v & 0x1FFFFF);
    if (n > 2 || v != 0 || (n > 0 && chars[0] > 0x10FFFF) || (n > 1 && chars[1] > 0x10FFFF)) {
        PyErr_SetString(PyExc_ValueError, "icv: not a state of an icv encoder");
        return NULL;
    }
    if (refuse_busy(self) < 0)
        return NULL;
    Stateful_forget(self);
    if (n > 0 &&
        (self->pending = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, chars, n)) == NULL)
        return NULL;
    Py_RETURN_NONE;
}

static PyObject *Stateful_get_errors(StatefulObject *self, void *closure) {
    (void)closure;
    Py_XINCREF(self->errors);
    return self->errors;
}

static int Stateful_set_errors(StatefulObject *self, PyObject *v, void *closure) {
    (void)closure;
    if (v == NULL || !PyUnicode_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "errors must be a str");
        return -1;
    }
    Py_INCREF(v);
    Py_XSETREF(self->errors, v);
    return 0;
}

static PyGetSetDef Stateful_getset[] = {
    {"errors", (getter)Stateful_get_errors, (setter)Stateful_set_errors,
     "the error handling, read at each call", NULL},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, NULL, NULL},
    {NULL, NULL, NULL, NULL, NULL}};

static PyMethodDef Decoder_methods[] = {
    {"decode", (PyCFunction)(void (*)(void))Decoder_decode, METH_VARARGS | METH_KEYWORDS,
     "decode(input, final=False) -> str"},
    {"reset", (PyCFunction)Stateful_reset, METH_NOARGS, "back to the initial state"},
    {"getstate", (PyCFunction)Decoder_getstate, METH_NOARGS, NULL},
    {"setstate", (PyCFunction)Decoder_setstate, METH_O, NULL},
    {NULL, NULL, 0, NULL}};

static PyMethodDef Encoder_methods[] = {
    {"encode", (PyCFunction)(void (*)(void))Encoder_encode, METH_VARARGS | METH_KEYWORDS,
     "encode(input, final=False) -> bytes"},
    {"reset", (PyCFunction)Stateful_reset, METH_NOARGS, "back to the initial state"},
    {"getstate", (PyCFunction)Encoder_getstate, METH_NOARGS, NULL},
    {"setstate", (PyCFunction)Encoder_setstate, METH_O, NULL},
    {NULL, NULL, 0, NULL}};

#define STATEFUL_TYPE(var, pyname, doc, methods, finalize)                        \
    static PyTypeObject var = {                                                   \
        PyVarObject_HEAD_INIT(NULL, 0).tp_name = pyname,                         \
        .tp_basicsize = sizeof(StatefulObject),                                  \
        .tp_dealloc = (destructor)Stateful_dealloc,                              \
        .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, \
        .tp_doc = doc,                                                           \
        .tp_traverse = (traverseproc)Stateful_traverse,                          \
        .tp_clear = (inquiry)Stateful_clear,                                     \
        .tp_methods = methods,                                                   \
        .tp_getset = Stateful_getset,                                            \
        .tp_dictoffset = offsetof(StatefulObject, dict),                         \
        .tp_init = (initproc)Stateful_init,                                      \
        .tp_new = PyType_GenericNew,                                             \
        .tp_finalize = finalize,                                                 \
    }

STATEFUL_TYPE(Decoder_Type, "icv._icv.Decoder",
              "Decoder(codec, errors='strict'): decodes a text in pieces.",
              Decoder_methods, NULL);
STATEFUL_TYPE(Encoder_Type, "icv._icv.Encoder",
              "Encoder(codec, errors='strict'): encodes a text in pieces.",
              Encoder_methods, (destructor)Encoder_finalize);

/* ---- module functions ---------------------------------------------------- */

/* Idle handles of icv.convert, for the next call of the same pair and
 * flags. Guarded by the GIL. */
#define CONVERT_IDLE 8
static struct {
    char from[ICV_CODESET_NAME_MAX + 1], to[ICV_CODESET_NAME_MAX + 1];
    int flags;
    icv_t cd;
} convert_idle[CONVERT_IDLE];
static unsigned convert_next;

static icv_t convert_take(const char *from, const char *to, int flags) {
    for (unsigned i = 0; i < CONVERT_IDLE; i++) {
        if (convert_idle[i].cd && convert_idle[i].flags == flags &&
            strcmp(convert_idle[i].from, from) == 0 && strcmp(convert_idle[i].to, to) == 0) {
            icv_t cd = convert_idle[i].cd;
            convert_idle[i].cd = NULL;
            return cd;
        }
    }
    return open_handle(to, from, flags);
}

/* Keeps a handle whose text has ended, with its counts set back to 0. */
static void convert_give(icv_t cd, const char *from, const char *to, int flags) {
    if (strlen(from) > ICV_CODESET_NAME_MAX || strlen(to) > ICV_CODESET_NAME_MAX ||
        icv_ctl(cd, ICV_CTL_RESET_COUNTS, &flags) != 0) {
        icv_close(cd);
        return;
    }
    unsigned i = convert_next++ % CONVERT_IDLE;
    if (convert_idle[i].cd)
        icv_close(convert_idle[i].cd);
    strcpy(convert_idle[i].from, from);
    strcpy(convert_idle[i].to, to);
    convert_idle[i].flags = flags;
    convert_idle[i].cd = cd;
}

/* The counts as a tuple: (n, bytes, first) for each kind in the order of
 * <icv/counts.h>, then the offset. */
static PyObject *counts_tuple(const struct icv_counts *c) {
    PyObject *t = PyTuple_New(ICV_COUNT_KINDS + 1);
    if (t == NULL)
        return NULL;
    for (int k = 0; k < ICV_COUNT_KINDS; k++) {
        PyObject *one = Py_BuildValue("(KKK)", (unsigned long long)c->kind[k].n,
                                      (unsigned long long)c->kind[k].bytes,
                                      (unsigned long long)c->kind[k].first);
        if (one == NULL) {
            Py_DECREF(t);
            return NULL;
        }
        PyTuple_SET_ITEM(t, k, one);
    }
    PyObject *off = PyLong_FromUnsignedLongLong(c->offset);
    if (off == NULL) {
        Py_DECREF(t);
        return NULL;
    }
    PyTuple_SET_ITEM(t, ICV_COUNT_KINDS, off);
    return t;
}

/* convert(data, from_, to, flags) -> (bytes, counts, stop): the whole of
 * data as one text; stop is None, or (reason, start, end) where the
 * conversion stopped, the bytes then being what was converted before. */
static PyObject *icv_convert(PyObject *mod, PyObject *args) {
    (void)mod;
    Py_buffer view;
    const char *from, *to;
    int flags;
    if (!PyArg_ParseTuple(args, "y*ssi:convert", &view, &from, &to, &flags))
        return NULL;
    PyObject *result = NULL, *stop = NULL, *counts = NULL;
    out_t out = {0};
    size_t consumed = 0, n = (size_t)view.len;
    int err = 0, clean = 0;
    struct icv_counts c;
    icv_t cd = convert_take(from, to, flags);
    if (cd == NULL)
        goto done;
    int r = convert_into(cd, 1, view.buf, n, &out, n + n / 2 + 16, &consumed, &err);
    if (r == -2 || stop_of(cd, &c) < 0)
        goto done;
    if (r == -1) {
        const char *reason = c.stop == ICV_STOP_NON_IDENTICAL ? "non-identical character"
                             : c.stop == ICV_STOP_INCOMPLETE  ? "incomplete input"
                             : c.stop == ICV_STOP_ILLEGAL     ? "illegal input"
                                                              : strerror(err);
        size_t start = consumed - c.stop_held;
        size_t end = c.stop == ICV_STOP_INCOMPLETE ? n : consumed + c.stop_length;
        stop = Py_BuildValue("(snn)", reason, (Py_ssize_t)start, (Py_ssize_t)end);
        if (stop == NULL)
            goto done;
    } else {
        clean = 1;
        stop = Py_None;
        Py_INCREF(stop);
    }
    if ((counts = counts_tuple(&c)) == NULL)
        goto done;
    PyObject *bytes = out_finish(&out);
    if (bytes)
        result = Py_BuildValue("(NNN)", bytes, counts, stop);
    counts = stop = NULL;
done:
    Py_XDECREF(stop);
    Py_XDECREF(counts);
    if (cd && clean)
        convert_give(cd, from, to, flags);
    else if (cd)
        icv_close(cd);
    out_free(&out);
    PyBuffer_Release(&view);
    return result;
}

static void add_pair(const char *from, const char *to, void *ctx) {
    PyObject *list = ctx, *t = Py_BuildValue("(ss)", from, to);
    if (t == NULL || PyList_Append(list, t) < 0)
        PyErr_Clear();
    Py_XDECREF(t);
}

/* pairs() -> [(from, to), ...]: what the installed modules convert. */
static PyObject *icv_pairs(PyObject *mod, PyObject *unused) {
    (void)mod;
    (void)unused;
    PyObject *list = PyList_New(0);
    if (list == NULL)
        return NULL;
    if (icv_list(add_pair, list) < 0) {
        Py_DECREF(list);
        return PyErr_SetFromErrno(PyExc_OSError);
    }
    return list;
}

static void add_alias(const char *alias, void *ctx) {
    PyObject *list = ctx, *s = PyUnicode_FromString(alias);
    if (s == NULL || PyList_Append(list, s) < 0)
        PyErr_Clear();
    Py_XDECREF(s);
}

/* names(name) -> (canonical, [aliases]) or None for a name the library
 * does not know. */
static PyObject *icv_names(PyObject *mod, PyObject *arg) {
    (void)mod;
    const char *name = PyUnicode_AsUTF8(arg);
    if (name == NULL)
        return NULL;
    const char *canonical = icv_canonical_name(name);
    if (canonical == NULL)
        Py_RETURN_NONE;
    PyObject *aliases = PyList_New(0);
    if (aliases == NULL)
        return NULL;
    if (icv_aliases(canonical, add_alias, aliases) < 0) {
        Py_DECREF(aliases);
        return PyErr_SetFromErrno(PyExc_OSError);
    }
    return Py_BuildValue("(sN)", canonical, aliases);
}

/* detect(data, prefix) -> (name, confidence, runner_up, runner_up_confidence,
 * runner_up_same, illegal, ascii): which code set the bytes are most
 * likely in, as icv_detect weighs them; without the GIL for large data. */
static PyObject *icv_detect_py(PyObject *mod, PyObject *args) {
    (void)mod;
    Py_buffer view;
    int prefix = 0;
    if (!PyArg_ParseTuple(args, "y*|p:detect", &view, &prefix))
        return NULL;
    icv_detection d;
    int r, err;
    if ((size_t)view.len > NOGIL_BYTES) {
        Py_BEGIN_ALLOW_THREADS
        r = icv_detect(view.buf, (size_t)view.len, prefix ? ICV_DETECT_PREFIX : 0, &d);
        err = errno;
        Py_END_ALLOW_THREADS
    } else {
        r = icv_detect(view.buf, (size_t)view.len, prefix ? ICV_DETECT_PREFIX : 0, &d);
        err = errno;
    }
    PyBuffer_Release(&view);
    if (r < 0) {
        if (err == ENOMEM)
            return PyErr_NoMemory();
        return PyErr_Format(PyExc_LookupError, "icv: detection failed: %s", icv_last_error());
    }
    return Py_BuildValue("(sdzdinO)", d.name, d.confidence, d.runner_up,
                         d.runner_up ? d.runner_up_confidence : 0.0, d.runner_up_same,
                         (Py_ssize_t)d.illegal, r == ICV_DETECTED_ASCII ? Py_True : Py_False);
}

static PyMethodDef module_methods[] = {
    {"convert", icv_convert, METH_VARARGS,
     "convert(data, from_, to, flags) -> (bytes, counts, stop)"},
    {"pairs", icv_pairs, METH_NOARGS, "pairs() -> [(from, to)]"},
    {"names", icv_names, METH_O, "names(name) -> (canonical, [aliases]) or None"},
    {"detect", icv_detect_py, METH_VARARGS,
     "detect(data, prefix=False) -> (name, confidence, runner_up, runner_up_confidence, "
     "runner_up_same, illegal, ascii)"},
    {NULL, NULL, 0, NULL}};

static int module_exec(PyObject *m) {
    if (PyType_Ready(&Codec_Type) < 0 || PyType_Ready(&Decoder_Type) < 0 ||
        PyType_Ready(&Encoder_Type) < 0)
        return -1;
    if (PyModule_AddObjectRef(m, "Codec", (PyObject *)&Codec_Type) < 0 ||
        PyModule_AddObjectRef(m, "Decoder", (PyObject *)&Decoder_Type) < 0 ||
        PyModule_AddObjectRef(m, "Encoder", (PyObject *)&Encoder_Type) < 0)
        return -1;
    if (PyModule_AddIntConstant(m, "FORM_UTF16", FORM_UTF16) < 0 ||
        PyModule_AddIntConstant(m, "FORM_UTF8", FORM_UTF8) < 0 ||
        PyModule_AddIntConstant(m, "FORM_UTF32", FORM_UTF32) < 0 ||
        PyModule_AddStringConstant(m, "UTF16_NATIVE", UTF16_NATIVE) < 0 ||
        PyModule_AddStringConstant(m, "UTF32_NATIVE", UTF32_NATIVE) < 0 ||
        PyModule_AddIntConstant(m, "NOGIL_BYTES", (long)NOGIL_BYTES) < 0)
        return -1;
    static const struct {
        const char *name;
        unsigned value;
    } flags[] = {
        {"REPLACE_INVALID", ICV_REPLACE_INVALID},
        {"ILLEGAL_DISCARD", ICV_ILLEGAL_DISCARD},
        {"ILLEGAL_REPLACE_HEX", ICV_ILLEGAL_REPLACE_HEX},
        {"ILLEGAL_RESTORE_HEX", ICV_ILLEGAL_RESTORE_HEX},
        {"ILLEGAL_REPLACE_NCR", ICV_ILLEGAL_REPLACE_NCR},
        {"ILLEGAL_REPLACE_ESCAPE", ICV_ILLEGAL_REPLACE_ESCAPE},
        {"NON_ID_DISCARD", ICV_NON_ID_DISCARD},
        {"NON_ID_REPLACE_HEX", ICV_NON_ID_REPLACE_HEX},
        {"NON_ID_RESTORE_HEX", ICV_NON_ID_RESTORE_HEX},
        {"NON_ID_REPLACE_NCR", ICV_NON_ID_REPLACE_NCR},
        {"NON_ID_REPLACE_ESCAPE", ICV_NON_ID_REPLACE_ESCAPE},
        {"NON_ID_STOP", ICV_NON_ID_STOP},
        {"TRANSLITERATE", ICV_TRANSLITERATE},
        {"COMPOSE_JAMO", ICV_COMPOSE_JAMO},
    };
    for (size_t i = 0; i < sizeof flags / sizeof flags[0]; i++)
        if (PyModule_AddIntConstant(m, flags[i].name, (long)flags[i].value) < 0)
            return -1;
    return 0;
}

static PyModuleDef_Slot module_slots[] = {{Py_mod_exec, module_exec}, {0, NULL}};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    .m_name = "icv._icv",
    .m_doc = "The conversions of libicv for the icv package.",
    .m_size = 0,
    .m_methods = module_methods,
    .m_slots = module_slots,
};

PyMODINIT_FUNC PyInit__icv(void) { return PyModuleDef_Init(&module_def); }
