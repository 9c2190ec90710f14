// The module instance EUC-KR to UCS-2LE, the one place that names the pair;
// it is why the EUC-KR unit carries euc2uni_tbl in full.
#include <icv/generic_iconv.h>
#include <icv/module.h>

#include "icv_export.h"
#include "module_hooks.h"

extern "C" ICV_EXPORT void *_icv_open(const void *) {
    return icv_open_record(&euckr_desc, &ucs2le_desc);
}

extern "C" size_t icv_module_iconv(conv_state *st, char **inbuf,
                                   size_t *inbytesleft, char **outbuf,
                                   size_t *outbytesleft) {
    return _generic_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
}
