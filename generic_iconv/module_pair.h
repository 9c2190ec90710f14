/* What a module source says to be a module: the two units it binds. It
 * defines the pair's _icv_open (the one place that names the pair) and the
 * conversion call that runs the engine with both units known at compile
 * time; the other entry points are shared by every module. */
#ifndef ICV_MODULE_PAIR_H
#define ICV_MODULE_PAIR_H

#include <icv/generic_iconv.h>
#include <icv/module.h>

#include "icv_export.h"
#include "module_hooks.h"
#include "unit_pair.h"
#include "units.h"

#define ICV_MODULE_PAIR(FROM_UNIT, TO_UNIT)                                    \
    extern "C" ICV_EXPORT void *_icv_open(const void *) {                      \
        void *cd = icv_open_record(FROM_UNIT::desc(), TO_UNIT::desc());        \
        if (cd != reinterpret_cast<void *>(-1))                                \
            icv_engine::install_unit_tables<FROM_UNIT>(                        \
                static_cast<conv_state *>(cd));                                \
        return cd;                                                             \
    }                                                                          \
    extern "C" size_t icv_module_iconv(conv_state *st, char **inbuf,           \
                                       size_t *inbytesleft, char **outbuf,     \
                                       size_t *outbytesleft) {                 \
        return icv_engine::pair_iconv<FROM_UNIT, TO_UNIT>(                     \
            st, inbuf, inbytesleft, outbuf, outbytesleft);                     \
    }

#endif
