// The module instance UCS-2LE to EUC-KR: the one place that names the pair.
#include <icv/generic_iconv.h>
#include <icv/module.h>

#include <cerrno>
#include <cstdlib>

#include "icv_export.h"
#include "module_hooks.h"

extern "C" ICV_EXPORT void *_icv_open(const void *) {
    auto *st = static_cast<conv_state *>(std::calloc(1, sizeof(conv_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return reinterpret_cast<void *>(-1);
    }
    st->from_enc = &ucs2le_desc;
    st->to_enc = &euckr_desc;
    if (_generic_iconv_open(st) == 0) {
        int saved = errno;
        _generic_iconv_close(st);
        std::free(st);
        errno = saved;
        return reinterpret_cast<void *>(-1);
    }
    return st;
}

extern "C" size_t icv_module_iconv(conv_state *st, char **inbuf,
                                   size_t *inbytesleft, char **outbuf,
                                   size_t *outbytesleft) {
    return _generic_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
}
