// The module entry points every module shares; only the module's own
// source (module.cpp.in) names its pair of code sets. The engine they call
// is in the units' library beside the modules.
#include <icv/generic_iconv.h>
#include <icv/module.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "icv_assert.h"
#include "icv_export.h"
#include "module_hooks.h"

namespace {

// Keeps each conversion in one heap-allocated conv_state, whose address is the opaque handle that
// callers hold. icv_open_pair creates it for a pair of units, the convert and control calls cast
// it back, and _icv_close ends the engine's part before freeing the record. Flags live in the
// record, so a control request affects the conversion calls after it. _icv_iconvstr runs the whole
// sequence on a handle of its own: open, convert, flush, close.
conv_state *as_state(void *cd) { return static_cast<conv_state *>(cd); }

void *const OPEN_FAILED = reinterpret_cast<void *>(-1);

} // namespace

extern "C" void *icv_open_pair(const icv_unit *from, const icv_unit *to) {
    auto *st = static_cast<conv_state *>(std::calloc(1, sizeof(conv_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return OPEN_FAILED;
    }
    if (icv_engine_open(st, from, to) == 0) {
        // The cleanup calls may change errno, so the engine's reason is kept across them for the
        // caller.
        int saved = errno;
        _generic_iconv_close(st);
        std::free(st);
        errno = saved;
        return OPEN_FAILED;
    }
    return st;
}

extern "C" ICV_EXPORT void *_icv_open_attr(int flags, void *) {
    void *cd = _icv_open(nullptr);
    // The failure value is (void *)-1, not null, so it must be ruled out before the handle is
    // written through.
    if (cd != OPEN_FAILED)
        as_state(cd)->flags = static_cast<uint32_t>(flags);
    return cd;
}

extern "C" ICV_EXPORT size_t _icv_iconv(void *cd, char **inbuf,
                                        size_t *inbytesleft, char **outbuf,
                                        size_t *outbytesleft) {
    return icv_module_iconv(as_state(cd), inbuf, inbytesleft, outbuf,
                            outbytesleft);
}

extern "C" ICV_EXPORT void _icv_close(void *cd) {
    if (cd == nullptr) {
        errno = EBADF;
        return;
    }
    _generic_iconv_close(as_state(cd));
    std::free(cd);
}

extern "C" ICV_EXPORT int _icv_iconvctl(void *cd, int request, void *arg) {
    // arg must be non-null even for ICV_CTL_RESET_COUNTS, which does not read it.
    ICV_ASSERT(cd != NULL && arg != NULL);
    conv_state *st = as_state(cd);
    int *value = static_cast<int *>(arg);
    constexpr uint32_t discard = ICV_ILLEGAL_DISCARD | ICV_NON_ID_DISCARD;
    switch (static_cast<unsigned>(request)) {
    case ICV_CTL_GET_FLAGS:
        *value = static_cast<int>(st->flags);
        return 0;
    case ICV_CTL_GET_DISCARD:
        *value = (st->flags & discard) ? 1 : 0;
        return 0;
    case ICV_CTL_GET_TRANSLITERATE:
        *value = (st->flags & ICV_TRANSLITERATE) ? 1 : 0;
        return 0;
    case ICV_CTL_SET_FLAGS:
        st->flags = static_cast<uint32_t>(*value);
        return 0;
    case ICV_CTL_SET_DISCARD:
        // Sets or clears both discard bits together, while the get request answers 1 if either is
        // set.
        st->flags = *value ? (st->flags | discard) : (st->flags & ~discard);
        return 0;
    case ICV_CTL_SET_TRANSLITERATE:
        st->flags = *value ? (st->flags | ICV_TRANSLITERATE)
                           : (st->flags & ~ICV_TRANSLITERATE);
        return 0;
    case ICV_CTL_GET_INDICATOR:
        *value = st->indicator;
        return 0;
    case ICV_CTL_SET_END_OF_INPUT:
        st->end_of_input = *value != 0;
        return 0;
    case ICV_CTL_GET_COUNTS:
        // For this request arg points to an icv_counts, not an int.
        _generic_iconv_counts(st, static_cast<icv_counts *>(arg));
        return 0;
    case ICV_CTL_RESET_COUNTS:
        st->counts = icv_counts{};
        // none_bytes lies outside counts, so it needs its own reset.
        st->none_bytes = 0;
        return 0;
    default:
        errno = ENOTSUP;
        return -1;
    }
}

extern "C" ICV_EXPORT size_t _icv_iconvstr(const char *inarray, size_t *inlen,
                                           char *outarray, size_t *outlen,
                                           int flags) {
    // Any other flag the caller passes is dropped here without an error.
    void *cd = _icv_open_attr(flags & (ICV_IGNORE_NUL | ICV_REPLACE_INVALID),
                              nullptr);
    if (cd == OPEN_FAILED)
        return static_cast<size_t>(-1);
    conv_state *st = as_state(cd);
    st->via_iconvstr = 1;

    // The engine never writes through the input pointer.
    char *in = const_cast<char *>(inarray);
    char *out = outarray;
    size_t ret = _icv_iconv(cd, &in, inlen, &out, outlen);
    int err = st->errnum;
    if (err == 0) {
        // A null input flushes what the conversion still holds, continuing at out; if that fails,
        // the whole call fails.
        if (_icv_iconv(cd, nullptr, inlen, &out, outlen) ==
            static_cast<size_t>(-1))
            ret = static_cast<size_t>(-1);
    } else if (err == EILSEQ || err == EINVAL) {
        (void)_icv_iconv(cd, nullptr, inlen, &out, outlen);
        // The flush may change errno, so the conversion's own error is put back. Other errors,
        // such as E2BIG, skip the flush.
        errno = err;
    }
    int saved = errno;
    _icv_close(cd);
    errno = saved;
    return ret;
}
