/* icv._icv, the native part of the icv package: the codecs' conversions over
 * libicv, one-shot and incremental, with Python's error-handler protocol;
 * icv.convert; and what the library knows of code sets. The Python part
 * (icv/__init__.py) names the codecs, registers them and the error
 * handlers, and builds the stream classes on the incremental ones.
 *
 * The library converts between code sets, not to Python objects: text is
 * decoded into UTF-16 in machine order, whose units a str of the Korean
 * code sets' repertoire (all of it in the BMP) takes as they are, and
 * encoded from the str's own 2-byte data, or from its bytes when it is
 * ASCII (as UTF-8). */

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <icv/icv.h>

/* Calls given more input bytes than this run without the GIL: below it
 * the release and the take-back cost more than other threads gain. */
#define NOGIL_BYTES ((size_t)64 * 1024)

/* The longest illegal sequence whose length the binding measures; the
 * library's readers report at most a few bytes, and its hex text has room
 * for 21. */
#define ILLEGAL_MAX 21

enum form { FORM_UTF16, FORM_UTF8, FORM_COUNT };
#if PY_LITTLE_ENDIAN
#define UTF16_NATIVE "UTF-16LE"
#else
#define UTF16_NATIVE "UTF-16BE"
#endif
static const char *const FORM_NAMES[FORM_COUNT] = {UTF16_NATIVE, "UTF-8"};
static const size_t FORM_UNIT[FORM_COUNT] = {2, 1};

/* What errors= asks for. The first five are the library's own behaviours
 * (or, for strict, checked by the binding); any other name is a handler
 * looked up with codecs.lookup_error and called by Python's protocol. */
enum mode { M_STRICT, M_IGNORE, M_REPLACE, M_HEX, M_TRANSLIT, M_HANDLER };

static enum mode mode_of(const char *errors) {
    if (errors == NULL || strcmp(errors, "strict") == 0)
        return M_STRICT;
    if (strcmp(errors, "ignore") == 0)
        return M_IGNORE;
    if (strcmp(errors, "replace") == 0)
        return M_REPLACE;
    if (strcmp(errors, "icv-hex") == 0)
        return M_HEX;
    if (strcmp(errors, "icv-translit") == 0)
        return M_TRANSLIT;
    return M_HANDLER;
}

/* Decoding meets only illegal input: every character of a Korean code set
 * has a Unicode equivalent. Replacement by U+FFFD and the escapes are not
 * the library's yet, so they go through the handler protocol, exactly. */
static int decode_flags(enum mode m) {
    switch (m) {
    case M_IGNORE:
        return ICV_ILLEGAL_DISCARD;
    case M_HEX:
        return ICV_ILLEGAL_REPLACE_HEX;
    default:
        return 0;
    }
}

static int encode_flags(enum mode m) {
    switch (m) {
    case M_IGNORE:
        return ICV_NON_ID_DISCARD;
    case M_HEX:
        return ICV_NON_ID_REPLACE_HEX;
    case M_TRANSLIT:
        return ICV_TRANSLITERATE;
    default:
        return 0; /* replace: the library's "?"; strict and handlers: checked */
    }
}

/* The handler the binding calls itself where the library cannot act:
 * a character cut off at the end of the text (decoding), a surrogate code
 * point in a str (encoding: no code set has it). */
static const char *handler_name(enum mode m, const char *errors, int decoding) {
    switch (m) {
    case M_STRICT:
        return "strict";
    case M_IGNORE:
        return "ignore";
    case M_REPLACE:
        return "replace";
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

static int set_flags(icv_t cd, int *current, int flags) {
    if (*current == flags)
        return 0;
    if (icv_ctl(cd, ICV_CTL_SET_FLAGS, &flags) != 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        return -1;
    }
    *current = flags;
    return 0;
}

/* One conversion call, without the GIL when the input is large. */
static size_t call_iconv(icv_t cd, char **in, size_t *inleft, char **out,
                         size_t *outleft, int *err) {
    size_t r;
    if (in != NULL && *inleft > NOGIL_BYTES) {
        Py_BEGIN_ALLOW_THREADS
        errno = 0;
        r = icv_iconv(cd, in, inleft, out, outleft);
        *err = errno;
        Py_END_ALLOW_THREADS
    } else {
        errno = 0;
        r = icv_iconv(cd, in, inleft, out, outleft);
        *err = errno;
    }
    return r;
}

/* ---- growable output ---------------------------------------------------- */

typedef struct {
    char *p;
    size_t len, cap;
} buf_t;

static int buf_reserve(buf_t *b, size_t room) {
    if (b->cap - b->len >= room)
        return 0;
    size_t cap = b->cap ? b->cap : 64;
    while (cap - b->len < room) {
        if (cap > PY_SSIZE_T_MAX / 2) {
            PyErr_NoMemory();
            return -1;
        }
        cap *= 2;
    }
    char *p = PyMem_Realloc(b->p, cap);
    if (p == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    b->p = p;
    b->cap = cap;
    return 0;
}

static int buf_append(buf_t *b, const void *data, size_t n) {
    if (buf_reserve(b, n) < 0)
        return -1;
    memcpy(b->p + b->len, data, n);
    b->len += n;
    return 0;
}

static void buf_free(buf_t *b) {
    PyMem_Free(b->p);
    b->p = NULL;
    b->len = b->cap = 0;
}

/* Converts in[0:n] through cd into b, growing b on E2BIG. Result: the
 * library's count of non-identical input bytes, or (size_t)-1 with *err
 * EILSEQ or EINVAL and *consumed where it stopped; (size_t)-2 with an
 * exception set (no memory). A NULL in flushes. */
static size_t convert_into(icv_t cd, const char *in, size_t n, buf_t *b,
                           size_t *consumed, int *err) {
    char *ip = (char *)in;
    size_t left = n, count = 0;
    /* Most conversions write about as many bytes as they read. */
    size_t want = in ? n + n / 2 + 16 : 64;
    for (;;) {
        if (buf_reserve(b, want) < 0)
            return (size_t)-2;
        char *op = b->p + b->len;
        size_t room = b->cap - b->len, ol = room;
        size_t r = in ? call_iconv(cd, &ip, &left, &op, &ol, err)
                      : call_iconv(cd, NULL, NULL, &op, &ol, err);
        b->len += room - ol;
        if (r != (size_t)-1) {
            *consumed = n - left;
            return count + r;
        }
        if (*err != E2BIG) {
            count += icv_nonidentical(cd);
            *consumed = n - left;
            return (size_t)-1;
        }
        count += in ? icv_nonidentical(cd) : 0;
        want = b->cap; /* double */
    }
}

/* The length of the illegal sequence at in (where a call on cd has just
 * stopped with EILSEQ), as the library reads it. The library does not
 * report it yet; its hex text does: "IL--" and two digits for each byte
 * of the sequence, written all or nothing. The smallest room that takes
 * the hex text is the length. The call also consumes what follows and
 * writes nothing (a HANGUL FILLER it holds, a shift), even with its output
 * full, so cd is left past the sequence and those bytes, *consumed in all,
 * its flags as they were. unit is the size of one character of cd's
 * output, a Unicode form. Result 0 with an exception set if the length
 * cannot be measured. */
static size_t illegal_length(icv_t cd, int flags, size_t unit, const char *in,
                             size_t left, size_t *consumed) {
    int hex = (flags & ~(ICV_ILLEGAL_DISCARD | ICV_REPLACE_INVALID)) |
              ICV_ILLEGAL_REPLACE_HEX;
    char room[6 * 4 * ILLEGAL_MAX];
    size_t n = 0;
    int err = 0;
    if (icv_ctl(cd, ICV_CTL_SET_FLAGS, &hex) != 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        return 0;
    }
    for (size_t k = 1; k <= ILLEGAL_MAX && n == 0; k++) {
        char *ip = (char *)in, *op = room;
        size_t il = left, size = 6 * unit * k, ol = size;
        size_t r = icv_iconv(cd, &ip, &il, &op, &ol);
        err = errno;
        if (ol < size) {
            n = (size - ol) / (6 * unit);
            *consumed = left - il;
        } else if (r != (size_t)-1 || err != E2BIG) {
            break;
        }
    }
    icv_ctl(cd, ICV_CTL_SET_FLAGS, &flags);
    if (n == 0)
        PyErr_Format(PyExc_RuntimeError,
                     "icv: the length of an illegal sequence could not be "
                     "measured (%s)", strerror(err));
    return n;
}

/* ---- code sets and codecs ------------------------------------------------ */

/* An idle handle kept for the next one-shot call, and the flags it has. */
typedef struct {
    icv_t cd;
    int flags;
} slot_t;

typedef struct {
    PyObject_HEAD
    char name[ICV_CODESET_NAME_MAX + 1]; /* canonical */
    char codec[ICV_CODESET_NAME_MAX + 8]; /* "icv-cp949", in exceptions */
    int dec_form;                         /* the form decoded into */
    int enc_forms;                        /* bit per form that encodes */
    slot_t dec_slot, enc_slot[FORM_COUNT];
    /* Which BMP characters have no equivalent in the code set, asked of
     * the library 256 at a time as the encoder meets them. */
    icv_t probe;
    uint32_t known[256 / 32];
    uint32_t *none; /* 65536 bits */
    int ascii_all;  /* 1: every ASCII character has an equivalent */
} CodecObject;

static void slot_close(slot_t *s) {
    if (s->cd)
        icv_close(s->cd);
    s->cd = NULL;
}

/* Takes the idle handle of a slot, or opens one. */
static icv_t slot_take(slot_t *s, const char *to, const char *from, int flags,
                       int *current) {
    icv_t cd = s->cd;
    if (cd) {
        s->cd = NULL;
        *current = s->flags;
        if (set_flags(cd, current, flags) < 0) {
            icv_close(cd);
            return NULL;
        }
        return cd;
    }
    *current = flags;
    return open_handle(to, from, flags);
}

/* Gives a handle back after a flush has returned it to its initial state,
 * or closes it. */
static void slot_give(slot_t *s, icv_t cd, int flags, int clean) {
    if (clean && s->cd == NULL) {
        s->cd = cd;
        s->flags = flags;
    } else {
        icv_close(cd);
    }
}

static void Codec_dealloc(CodecObject *self) {
    slot_close(&self->dec_slot);
    for (int f = 0; f < FORM_COUNT; f++)
        slot_close(&self->enc_slot[f]);
    if (self->probe)
        icv_close(self->probe);
    PyMem_Free(self->none);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

/* Codec(name, codec, dec_form, enc_forms): the Python part has checked
 * which modules exist. */
static int Codec_init(CodecObject *self, PyObject *args, PyObject *kw) {
    static char *kwlist[] = {"name", "codec", "dec_form", "enc_forms", NULL};
    const char *name, *codec;
    int dec_form, enc_forms;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "ssii", kwlist, &name, &codec,
                                     &dec_form, &enc_forms))
        return -1;
    if (strlen(name) > ICV_CODESET_NAME_MAX || strlen(codec) >= sizeof self->codec ||
        dec_form < 0 || dec_form >= FORM_COUNT || (enc_forms & ~3) != 0 ||
        enc_forms == 0) {
        PyErr_SetString(PyExc_ValueError, "icv: bad codec description");
        return -1;
    }
    strcpy(self->name, name);
    strcpy(self->codec, codec);
    self->dec_form = dec_form;
    self->enc_forms = enc_forms;
    return 0;
}

/* The form text is handed to the library in: UTF-16 in general, the
 * str's own bytes when it is ASCII, UTF-8 for hex text (so that it shows
 * the bytes that the tool shows for a UTF-8 file). An incremental encoder,
 * whose text comes in pieces of any kind, passes no str: UTF-16 then. */
static int encode_form(CodecObject *c, PyObject *s, enum mode m) {
    int utf8 = (c->enc_forms >> FORM_UTF8) & 1, utf16 = (c->enc_forms >> FORM_UTF16) & 1;
    if (!utf16 || (utf8 && (m == M_HEX || (s != NULL && PyUnicode_IS_ASCII(s)))))
        return FORM_UTF8;
    return FORM_UTF16;
}

/* ---- text in a form ------------------------------------------------------ */

/* s[a:b] (no surrogates) in form f: s's own data where its layout is that
 * form already, else written into tmp. */
static const char *form_view(PyObject *s, Py_ssize_t a, Py_ssize_t b, int f,
                             buf_t *tmp, size_t *nbytes) {
    int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    tmp->len = 0;
    if (f == FORM_UTF16) {
        if (kind == PyUnicode_2BYTE_KIND) {
            *nbytes = (size_t)(b - a) * 2;
            return (const char *)((const Py_UCS2 *)data + a);
        }
        if (buf_reserve(tmp, (size_t)(b - a) * 4) < 0)
            return NULL;
        Py_UCS2 *u = (Py_UCS2 *)tmp->p;
        size_t n = 0;
        for (Py_ssize_t i = a; i < b; i++) {
            Py_UCS4 ch = PyUnicode_READ(kind, data, i);
            if (ch >= 0x10000) {
                u[n++] = (Py_UCS2)(0xD800 + ((ch - 0x10000) >> 10));
                u[n++] = (Py_UCS2)(0xDC00 + ((ch - 0x10000) & 0x3FF));
            } else {
                u[n++] = (Py_UCS2)ch;
            }
        }
        *nbytes = n * 2;
        return tmp->p;
    }
    if (PyUnicode_IS_ASCII(s)) {
        *nbytes = (size_t)(b - a);
        return (const char *)data + a;
    }
    if (buf_reserve(tmp, (size_t)(b - a) * 4) < 0)
        return NULL;
    unsigned char *o = (unsigned char *)tmp->p;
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
    *nbytes = n;
    return tmp->p;
}

static int is_surrogate(Py_UCS4 ch) { return ch >= 0xD800 && ch <= 0xDFFF; }

static int has_surrogates(PyObject *s) {
    int kind = PyUnicode_KIND(s);
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    if (kind == PyUnicode_1BYTE_KIND)
        return 0;
    if (kind == PyUnicode_2BYTE_KIND) {
        const Py_UCS2 *u = PyUnicode_2BYTE_DATA(s);
        int any = 0;
        for (Py_ssize_t i = 0; i < n; i++)
            any |= (u[i] & 0xF800) == 0xD800;
        return any;
    }
    const Py_UCS4 *u = PyUnicode_4BYTE_DATA(s);
    int any = 0;
    for (Py_ssize_t i = 0; i < n; i++)
        any |= (u[i] & 0xFFFFF800u) == 0xD800;
    return any;
}

/* Converts s[a:b] through cd into out. Result: the library's count of
 * non-identical input bytes, or -1 with an exception. Text without
 * surrogates in a Unicode form is never illegal input. */
static Py_ssize_t convert_range(icv_t cd, PyObject *s, Py_ssize_t a, Py_ssize_t b,
                                int form, buf_t *out, buf_t *tmp) {
    size_t n, consumed;
    int err = 0;
    if (a == b)
        return 0;
    const char *in = form_view(s, a, b, form, tmp, &n);
    if (in == NULL)
        return -1;
    size_t r = convert_into(cd, in, n, out, &consumed, &err);
    if (r == (size_t)-2)
        return -1;
    if (r == (size_t)-1) {
        PyErr_Format(PyExc_RuntimeError,
                     "icv: the library refused well-formed %s text at byte %zu: %s",
                     FORM_NAMES[form], consumed, strerror(err));
        return -1;
    }
    return (Py_ssize_t)r;
}

static int flush_into(icv_t cd, buf_t *out) {
    size_t consumed;
    int err = 0;
    size_t r = convert_into(cd, NULL, 0, out, &consumed, &err);
    if (r == (size_t)-2)
        return -1;
    if (r == (size_t)-1) {
        PyErr_Format(PyExc_RuntimeError, "icv: flushing a conversion failed: %s",
                     strerror(err));
        return -1;
    }
    return 0;
}

/* ---- which characters have no equivalent -------------------------------- */

/* Converts the UTF-16 text u[0:n] alone and says whether the library
 * counts any of it non-identical: on the codec's probe handle, which has
 * seen a character already, or, fresh, on a handle at the very start of a
 * text (where a byte-order mark is not text). -1 with an exception. */
static int converts_non_identical(CodecObject *c, const Py_UCS2 *u, size_t n,
                                  int fresh) {
    char out[4096];
    icv_t cd = fresh ? NULL : c->probe;
    if (cd == NULL) {
        cd = open_handle(c->name, UTF16_NATIVE, 0);
        if (cd == NULL)
            return -1;
        if (!fresh) {
            /* past the very start */
            static const Py_UCS2 a = 'A';
            char *ip = (char *)&a, *op = out;
            size_t il = 2, ol = sizeof out;
            icv_iconv(cd, &ip, &il, &op, &ol);
            c->probe = cd;
        }
    }
    char *ip = (char *)u, *op = out;
    size_t il = n * 2, ol = sizeof out;
    size_t r = icv_iconv(cd, &ip, &il, &op, &ol);
    int err = errno;
    if (fresh)
        icv_close(cd);
    if (r == (size_t)-1) {
        PyErr_Format(PyExc_RuntimeError,
                     "icv: probing %s for characters without an equivalent failed: %s",
                     c->name, strerror(err));
        return -1;
    }
    return r > 0;
}

static int learn_block(CodecObject *c, unsigned block) {
    Py_UCS2 u[256];
    size_t n = 0;
    if (c->none == NULL) {
        c->none = PyMem_Calloc(65536 / 32, sizeof(uint32_t));
        if (c->none == NULL) {
            PyErr_NoMemory();
            return -1;
        }
    }
    for (unsigned i = 0; i < 256; i++) {
        unsigned ch = block << 8 | i;
        if (!is_surrogate(ch))
            u[n++] = (Py_UCS2)ch;
    }
    int any = n ? converts_non_identical(c, u, n, 0) : 0;
    if (any < 0)
        return -1;
    if (any) {
        for (size_t k = 0; k < n; k++) {
            int none = converts_non_identical(c, &u[k], 1, 0);
            if (none < 0)
                return -1;
            if (none)
                c->none[u[k] >> 5] |= 1u << (u[k] & 31);
        }
    }
    c->known[block >> 5] |= 1u << (block & 31);
    if (block == 0) {
        c->ascii_all = 1;
        for (unsigned ch = 0; ch < 128; ch++)
            if (c->none[ch >> 5] & (1u << (ch & 31)))
                c->ascii_all = 0;
    }
    return 0;
}

/* 1 if the code set has no equivalent of ch (at the very start of a text
 * when first), 0 if it has, -1 with an exception. The library decides
 * character by character, so its answer for ch alone is its answer for ch
 * anywhere in a text. */
static int no_equivalent(CodecObject *c, Py_UCS4 ch, int first) {
    int none;
    if (ch >= 0x10000) {
        Py_UCS2 u[2] = {(Py_UCS2)(0xD800 + ((ch - 0x10000) >> 10)),
                        (Py_UCS2)(0xDC00 + ((ch - 0x10000) & 0x3FF))};
        return converts_non_identical(c, u, 2, first);
    }
    unsigned block = ch >> 8;
    if (!(c->known[block >> 5] & (1u << (block & 31))) && learn_block(c, block) < 0)
        return -1;
    none = (c->none[ch >> 5] >> (ch & 31)) & 1;
    if (none && first) {
        Py_UCS2 u = (Py_UCS2)ch;
        return converts_non_identical(c, &u, 1, 1);
    }
    return none;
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

/* A str from text the library wrote in form f. UTF-16 units outside the
 * surrogates are code points as they stand. */
static PyObject *str_from_form(const char *p, size_t n, int f) {
    if (f == FORM_UTF8)
        return PyUnicode_DecodeUTF8(p, (Py_ssize_t)n, "strict");
    const Py_UCS2 *u = (const Py_UCS2 *)p;
    size_t units = n / 2;
    int sur = 0;
    for (size_t i = 0; i < units; i++)
        sur |= (u[i] & 0xF800) == 0xD800;
    if (!sur)
        return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, u, (Py_ssize_t)units);
    int order = PY_LITTLE_ENDIAN ? -1 : 1;
    return PyUnicode_DecodeUTF16(p, (Py_ssize_t)n, "strict", &order);
}

/* The decoded text so far: pieces already made into str (around handler
 * replacements) and the library's output since. */
typedef struct {
    buf_t buf;
    PyObject *pieces; /* list, or NULL while there is only buf */
} text_t;

static int text_cut(text_t *t, int form) {
    if (t->pieces == NULL && (t->pieces = PyList_New(0)) == NULL)
        return -1;
    if (t->buf.len) {
        PyObject *s = str_from_form(t->buf.p, t->buf.len, form);
        if (s == NULL)
            return -1;
        int r = PyList_Append(t->pieces, s);
        Py_DECREF(s);
        if (r < 0)
            return -1;
        t->buf.len = 0;
    }
    return 0;
}

static PyObject *text_finish(text_t *t, int form) {
    PyObject *r;
    if (t->pieces == NULL) {
        r = str_from_form(t->buf.p, t->buf.len, form);
    } else if (text_cut(t, form) < 0) {
        r = NULL;
    } else {
        PyObject *empty = PyUnicode_New(0, 0);
        r = empty ? PyUnicode_Join(empty, t->pieces) : NULL;
        Py_XDECREF(empty);
    }
    return r;
}

static void text_free(text_t *t) {
    buf_free(&t->buf);
    Py_CLEAR(t->pieces);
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

/* Decodes in through cd into t. With final, the input ends here: a
 * character cut off at its end goes to the handler and the conversion is
 * flushed. Result: the number of input bytes consumed (the rest is a cut
 * character to come back with more input), or -1 with an exception. */
static Py_ssize_t decode_input(CodecObject *c, icv_t cd, int flags, input_t *in,
                               handling_t *h, int final, text_t *t) {
    Py_ssize_t pos = 0;
    int form = c->dec_form, flushed = 0;
    for (;;) {
        size_t consumed = 0, r;
        int err = 0;
        if (pos < in->n) {
            r = convert_into(cd, in->p + pos, (size_t)(in->n - pos), &t->buf,
                             &consumed, &err);
            if (r == (size_t)-2)
                return -1;
            pos += (Py_ssize_t)consumed;
            if (r != (size_t)-1)
                err = 0;
        }
        Py_ssize_t start = pos, end, eaten = 0;
        const char *reason;
        if (err == 0) {
            if (final && !flushed && flush_into(cd, &t->buf) < 0)
                return -1;
            return in->n;
        } else if (err == EINVAL) {
            if (!final)
                return pos;
            /* What the conversion holds comes before the cut character. */
            if (flush_into(cd, &t->buf) < 0)
                return -1;
            flushed = 1;
            end = in->n;
            reason = "incomplete multibyte sequence";
        } else if (err == EILSEQ) {
            size_t used = 0;
            size_t len = illegal_length(cd, flags, FORM_UNIT[form], in->p + pos,
                                        (size_t)(in->n - pos), &used);
            if (len == 0)
                return -1;
            end = pos + (Py_ssize_t)len;
            eaten = pos + (Py_ssize_t)used;
            reason = "illegal multibyte sequence";
        } else {
            PyErr_Format(PyExc_RuntimeError, "icv: decoding %s failed: %s", c->name,
                         strerror(err));
            return -1;
        }
        if (input_object(in) < 0 || text_cut(t, form) < 0)
            return -1;
        Py_ssize_t newpos;
        PyObject *newobj = NULL;
        PyObject *rep = call_handler(h, handler_name(h->mode, h->errors, 1),
                                     PyExc_UnicodeDecodeError, c->codec, in->obj,
                                     start, end, reason, &newpos, &newobj);
        if (rep == NULL)
            return -1;
        int ar = PyList_Append(t->pieces, rep);
        Py_DECREF(rep);
        if (ar < 0) {
            Py_DECREF(newobj);
            return -1;
        }
        Py_SETREF(in->obj, newobj);
        in->p = PyBytes_AS_STRING(in->obj);
        in->n = PyBytes_GET_SIZE(in->obj);
        /* Going on from the end of the sequence, the conversion has read
         * up to eaten already; a handler that goes back has it read those
         * bytes again. */
        pos = newpos >= end && newpos < eaten ? eaten : newpos;
        if (flushed && pos >= in->n)
            return in->n;
        flushed = 0;
    }
}

/* ---- encoding ------------------------------------------------------------ */

/* Encodes s through cd into out, finding the characters that need the
 * handler itself: surrogate code points always (no code set has them),
 * and for strict and handlers the characters without an equivalent,
 * which the library would replace with "?" and only count. *fresh says
 * whether cd is still at the very start of a text. */
static int encode_checked(CodecObject *c, icv_t cd, int form, PyObject *s,
                          handling_t *h, int checked, int *fresh, buf_t *out,
                          buf_t *tmp) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(s), pos = 0;
    int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    PyObject *obj = s;
    int ascii_fast = 0;
    Py_INCREF(obj);
    if (checked && PyUnicode_IS_ASCII(s)) {
        if (!(c->known[0] & 1) && learn_block(c, 0) < 0)
            goto fail;
        ascii_fast = c->ascii_all;
    }
    while (pos < n) {
        Py_ssize_t i = pos;
        const char *reason = NULL;
        if (!ascii_fast) {
            for (; i < n; i++) {
                Py_UCS4 ch = PyUnicode_READ(kind, data, i);
                if (is_surrogate(ch)) {
                    reason = "surrogates not allowed";
                    break;
                }
                if (checked) {
                    int none = no_equivalent(c, ch, *fresh && i == pos);
                    if (none < 0)
                        goto fail;
                    if (none) {
                        reason = "character has no equivalent";
                        break;
                    }
                }
            }
        } else {
            i = n;
        }
        Py_ssize_t count = convert_range(cd, obj, pos, i, form, out, tmp);
        if (count < 0)
            goto fail;
        if (i > pos)
            *fresh = 0;
        if (count > 0 && checked) {
            PyErr_Format(PyExc_RuntimeError,
                         "icv: %s converted a character non-identically that it "
                         "converts identically alone", c->name);
            goto fail;
        }
        if (i == n)
            break;
        Py_ssize_t newpos;
        PyObject *newobj = NULL;
        char why[96];
        if (reason[0] == 'c')
            snprintf(why, sizeof why, "character has no equivalent in %s", c->name);
        else
            snprintf(why, sizeof why, "%s", reason);
        PyObject *rep = call_handler(h, handler_name(h->mode, h->errors, 0),
                                     PyExc_UnicodeEncodeError, c->codec, obj, i, i + 1,
                                     why, &newpos, &newobj);
        if (rep == NULL)
            goto fail;
        int r = 0;
        if (PyBytes_Check(rep)) {
            r = buf_append(out, PyBytes_AS_STRING(rep), (size_t)PyBytes_GET_SIZE(rep));
        } else if (PyUnicode_GET_LENGTH(rep) > 0) {
            /* The replacement is text for the code set: it must convert
             * identically, as Python's codecs require of it. */
            Py_ssize_t rn = PyUnicode_GET_LENGTH(rep);
            int rk = PyUnicode_KIND(rep);
            const void *rd = PyUnicode_DATA(rep);
            for (Py_ssize_t k = 0; k < rn && r == 0; k++) {
                Py_UCS4 ch = PyUnicode_READ(rk, rd, k);
                int none = is_surrogate(ch) ? 1 : no_equivalent(c, ch, *fresh && k == 0);
                if (none < 0) {
                    r = -1;
                } else if (none) {
                    PyObject *e = PyObject_CallFunction(
                        PyExc_UnicodeEncodeError, "sOnns", c->codec, obj, i, i + 1,
                        "the error handler's replacement has no equivalent");
                    if (e) {
                        PyErr_SetObject(PyExc_UnicodeEncodeError, e);
                        Py_DECREF(e);
                    }
                    r = -1;
                }
            }
            if (r == 0) {
                r = convert_range(cd, rep, 0, rn, form, out, tmp) < 0 ? -1 : 0;
                *fresh = 0;
            }
        }
        Py_DECREF(rep);
        if (r < 0) {
            Py_DECREF(newobj);
            goto fail;
        }
        if (newobj != obj) {
            Py_SETREF(obj, newobj);
            kind = PyUnicode_KIND(obj);
            data = PyUnicode_DATA(obj);
            n = PyUnicode_GET_LENGTH(obj);
            ascii_fast = ascii_fast && PyUnicode_IS_ASCII(obj);
        } else {
            Py_DECREF(newobj);
        }
        pos = newpos;
    }
    Py_DECREF(obj);
    return 0;
fail:
    Py_DECREF(obj);
    return -1;
}

static PyObject *bytes_from_buf(buf_t *b) {
    return PyBytes_FromStringAndSize(b->p ? b->p : "", (Py_ssize_t)b->len);
}

/* Codec.encode(str, errors='strict') -> (bytes, length consumed) */
static PyObject *Codec_encode(CodecObject *c, PyObject *args) {
    PyObject *s;
    const char *errors = NULL;
    if (!PyArg_ParseTuple(args, "U|z:encode", &s, &errors))
        return NULL;
    enum mode m = mode_of(errors);
    int form = encode_form(c, s, m), flags = encode_flags(m), current;
    int checked = m == M_STRICT || m == M_HANDLER;
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    icv_t cd = slot_take(&c->enc_slot[form], c->name, FORM_NAMES[form], flags, &current);
    if (cd == NULL)
        return NULL;
    buf_t out = {0}, tmp = {0};
    handling_t h = {errors, m, NULL};
    PyObject *result = NULL;
    int clean = 0;
    int whole = !has_surrogates(s), fresh = 1;
    if (whole) {
        /* Most text converts whole; then nothing needs checking. */
        Py_ssize_t count = convert_range(cd, s, 0, n, form, &out, &tmp);
        if (count < 0)
            goto done;
        whole = count == 0 || !checked;
        if (!whole) {
            /* Start again from the initial state, and look. */
            if (flush_into(cd, &out) < 0)
                goto done;
            out.len = 0;
        }
    }
    if (!whole && encode_checked(c, cd, form, s, &h, checked, &fresh, &out, &tmp) < 0)
        goto done;
    if (flush_into(cd, &out) < 0)
        goto done;
    clean = 1;
    PyObject *bytes = bytes_from_buf(&out);
    if (bytes)
        result = Py_BuildValue("(Nn)", bytes, n);
done:
    slot_give(&c->enc_slot[form], cd, current, clean);
    handling_clear(&h);
    buf_free(&out);
    buf_free(&tmp);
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
    icv_t cd = slot_take(&c->dec_slot, FORM_NAMES[c->dec_form], c->name, flags, &current);
    PyObject *result = NULL;
    if (cd == NULL) {
        PyBuffer_Release(&view);
        return NULL;
    }
    handling_t h = {errors, m, NULL};
    text_t t = {{0}, NULL};
    input_t in = {NULL, view.buf, view.len};
    if (view.obj && PyBytes_CheckExact(view.obj)) {
        in.obj = view.obj;
        Py_INCREF(in.obj);
    }
    Py_ssize_t n = view.len, done = decode_input(c, cd, flags, &in, &h, 1, &t);
    if (done >= 0) {
        PyObject *str = text_finish(&t, c->dec_form);
        if (str)
            result = Py_BuildValue("(Nn)", str, n);
    }
    slot_give(&c->dec_slot, cd, current, done >= 0);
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
 * of a character cut off at the end of a chunk. One object is not for two
 * threads at once: the GIL is released during large calls, so a second
 * call meanwhile is refused rather than let interleave. */
typedef struct {
    PyObject_HEAD
    CodecObject *codec;
    PyObject *errors;
    PyObject *dict;
    icv_t cd;
    int flags;
    int busy;
    /* decoder */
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
    PyObject_GC_UnTrack(self);
    if (self->cd)
        icv_close(self->cd);
    Stateful_clear(self);
    Py_TYPE(self)->tp_free((PyObject *)self);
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

static int enter(StatefulObject *self) {
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError,
                        "icv: an incremental codec is in use by another thread");
        return -1;
    }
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
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError,
                        "icv: an incremental codec is in use by another thread");
        return NULL;
    }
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
    text_t t = {{0}, NULL};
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
    Py_ssize_t done = decode_input(c, self->cd, flags, &in, &h, final, &t);
    if (done < 0)
        goto done;
    Py_CLEAR(self->pending);
    if (done < in.n &&
        (self->pending = PyBytes_FromStringAndSize(in.p + done, in.n - done)) == NULL)
        goto done;
    result = text_finish(&t, c->dec_form);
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
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError,
                        "icv: an incremental codec is in use by another thread");
        return NULL;
    }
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
    PyObject *result = NULL;
    const char *errors = errors_of(self);
    handling_t h = {errors, mode_of(errors), NULL};
    buf_t out = {0}, tmp = {0};
    int flags = encode_flags(h.mode);
    if (errors == NULL)
        goto done;
    /* One handle for the whole text, so one form: the one hex text shows,
     * UTF-8 with icv-hex, else UTF-16. It can change only at the start. */
    int form = encode_form(c, NULL, h.mode);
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
    int checked = h.mode == M_STRICT || h.mode == M_HANDLER;
    if (!checked && !has_surrogates(s)) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(s);
        if (convert_range(self->cd, s, 0, n, self->form, &out, &tmp) < 0)
            goto done;
        if (n)
            self->fresh = 0;
    } else if (encode_checked(c, self->cd, self->form, s, &h, checked, &self->fresh,
                              &out, &tmp) < 0) {
        goto done;
    }
    if (final) {
        if (flush_into(self->cd, &out) < 0)
            goto done;
        self->fresh = 1;
    }
    result = bytes_from_buf(&out);
done:
    self->busy = 0;
    handling_clear(&h);
    buf_free(&out);
    buf_free(&tmp);
    return result;
}

static PyObject *Encoder_getstate(StatefulObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    return PyLong_FromLong(0);
}

static PyObject *Encoder_setstate(StatefulObject *self, PyObject *state) {
    (void)state;
    return Stateful_reset(self, NULL);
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

#define STATEFUL_TYPE(var, pyname, doc, methods)                                  \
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
    }

STATEFUL_TYPE(Decoder_Type, "icv._icv.Decoder",
              "Decoder(codec, errors='strict'): decodes a text in pieces.",
              Decoder_methods);
STATEFUL_TYPE(Encoder_Type, "icv._icv.Encoder",
              "Encoder(codec, errors='strict'): encodes a text in pieces.",
              Encoder_methods);

/* ---- module functions ---------------------------------------------------- */

/* Where the illegal sequence at data[at:] ends, or -1 where it cannot be
 * told: the input up to there is read again by a conversion into a
 * Unicode form (the from-code set's state then is the same), whose hex
 * text has a fixed width, and measured there. */
static Py_ssize_t illegal_end(const char *from, int flags, const char *data,
                              size_t at, size_t n) {
    int plain = flags & ~(ICV_ILLEGAL_DISCARD | ICV_REPLACE_INVALID |
                          ICV_ILLEGAL_REPLACE_HEX);
    Py_ssize_t end = -1;
    for (int f = 0; f < FORM_COUNT && end < 0; f++) {
        icv_t m = icv_open_attr(FORM_NAMES[f], from, plain);
        if (m == ICV_OPEN_FAILED)
            continue;
        buf_t scratch = {0};
        size_t consumed = 0;
        int err = 0;
        size_t r = convert_into(m, data, at, &scratch, &consumed, &err);
        if (r != (size_t)-2 && consumed == at) {
            size_t used;
            size_t len = illegal_length(m, plain, FORM_UNIT[f], data + at, n - at, &used);
            if (len)
                end = (Py_ssize_t)(at + len);
        }
        PyErr_Clear();
        buf_free(&scratch);
        icv_close(m);
    }
    return end;
}

/* Idle handles of icv.convert, for the next call of the same pair and
 * flags: an open looks the module up and checks its file, which costs
 * more than converting a few kilobytes. Guarded by the GIL. */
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

/* Keeps a handle that a flush has returned to its initial state. */
static void convert_give(icv_t cd, const char *from, const char *to, int flags) {
    if (strlen(from) > ICV_CODESET_NAME_MAX || strlen(to) > ICV_CODESET_NAME_MAX) {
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

/* convert(data, from_, to, flags) -> (bytes, non_identical, stop): stop is
 * None, or (reason, start, end) where the conversion stopped, the bytes
 * then being what was converted before. */
static PyObject *icv_convert(PyObject *mod, PyObject *args) {
    (void)mod;
    Py_buffer view;
    const char *from, *to;
    int flags;
    if (!PyArg_ParseTuple(args, "y*ssi:convert", &view, &from, &to, &flags))
        return NULL;
    PyObject *result = NULL, *stop = NULL;
    buf_t out = {0};
    size_t consumed = 0, count;
    int err = 0, clean = 0;
    icv_t cd = convert_take(from, to, flags);
    if (cd == NULL)
        goto done;
    count = convert_into(cd, view.buf, (size_t)view.len, &out, &consumed, &err);
    if (count == (size_t)-2)
        goto done;
    if (count == (size_t)-1) {
        Py_ssize_t end = err == EINVAL ? view.len
                         : illegal_end(from, flags, view.buf, consumed, (size_t)view.len);
        count = icv_nonidentical(cd);
        stop = Py_BuildValue("(snn)", err == EINVAL ? "incomplete input"
                                      : err == EILSEQ ? "illegal input" : strerror(err),
                             (Py_ssize_t)consumed, end);
        if (stop == NULL)
            goto done;
    } else if (flush_into(cd, &out) < 0) {
        goto done;
    } else {
        clean = 1;
    }
    PyObject *bytes = bytes_from_buf(&out);
    if (bytes) {
        if (stop == NULL) {
            stop = Py_None;
            Py_INCREF(stop);
        }
        result = Py_BuildValue("(NnN)", bytes, (Py_ssize_t)count, stop);
        stop = NULL;
    }
done:
    Py_XDECREF(stop);
    if (cd && clean)
        convert_give(cd, from, to, flags);
    else if (cd)
        icv_close(cd);
    buf_free(&out);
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

static PyMethodDef module_methods[] = {
    {"convert", icv_convert, METH_VARARGS,
     "convert(data, from_, to, flags) -> (bytes, non_identical, stop)"},
    {"pairs", icv_pairs, METH_NOARGS, "pairs() -> [(from, to)]"},
    {"names", icv_names, METH_O, "names(name) -> (canonical, [aliases]) or None"},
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
        PyModule_AddStringConstant(m, "UTF16_NATIVE", UTF16_NATIVE) < 0 ||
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
        {"NON_ID_DISCARD", ICV_NON_ID_DISCARD},
        {"NON_ID_REPLACE_HEX", ICV_NON_ID_REPLACE_HEX},
        {"NON_ID_RESTORE_HEX", ICV_NON_ID_RESTORE_HEX},
        {"TRANSLITERATE", ICV_TRANSLITERATE},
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
