// The engine's exported entry points: open, close, flush-and-reset, and the
// conversion call for any pair of descriptors, with or without the records
// of their units.
#include <icv/generic_iconv.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>

#include "engine.h"
#include "icv_export.h"
#include "translit_library.h"
#include "unit.h"

namespace {

// Writes what is held back (hex-restore characters, composition
// characters, the to-encoding's return to its initial state), then returns
// both encodings to their initial state. Without an output buffer nothing
// is written and what is held stays held. The counts go on.
size_t generic_iconv_reset(conv_state *st, const icv_unit *from, char **outbuf,
                           size_t *outbytesleft) {
    if (outbuf != nullptr && *outbuf != nullptr) {
        st->errnum = 0;
        icv_engine::rollback_from(st);
        if (st->num_pending_chars != 0 &&
            !icv_engine::release_held_text(st, st->num_pending_chars, outbuf,
                                           outbytesleft)) {
            errno = E2BIG;
            return static_cast<size_t>(-1);
        }
        if (st->num_pending_incs != 0 &&
            !icv_engine::flush_held(st, from, outbuf, outbytesleft)) {
            errno = E2BIG;
            return static_cast<size_t>(-1);
        }
        if (st->to_enc->output_reset != nullptr) {
            int n = st->to_enc->output_reset(st, *outbuf, *outbytesleft);
            if (st->errnum == E2BIG) {
                errno = E2BIG;
                return static_cast<size_t>(-1);
            }
            if (n > 0) {
                *outbuf += n;
                *outbytesleft -= static_cast<size_t>(n);
            }
        }
    }
    st->errnum = 0;
    // The text that was said to end has ended; what was none in it is
    // nobody's.
    st->end_of_input = 0;
    st->none_bytes = 0;
    if (st->from_enc->init_udata != nullptr)
        (void)st->from_enc->init_udata(&st->from_enc_udata);
    if (st->to_enc->init_udata != nullptr)
        (void)st->to_enc->init_udata(&st->to_enc_udata);
    return 0;
}

} // namespace

extern "C" ICV_EXPORT int _generic_iconv_open(conv_state *st) {
    ICV_ASSERT(st != NULL && st->from_enc_udata == NULL &&
               st->to_enc_udata == NULL);
    ICV_ASSERT(!st->from_wchar || !st->to_wchar);
    // clang-format off
    ICV_ASSERT(st->from_wchar? (NULL != st->from_enc->read_wchar): 1);
    ICV_ASSERT(st->to_wchar? (NULL != st->to_enc->output_wchar): 1);
    // clang-format on

    int ready = 1;
    if (st->from_enc->init_udata != nullptr)
        ready = st->from_enc->init_udata(&st->from_enc_udata) > 0 ? 1 : 0;
    if (st->to_enc->init_udata != nullptr && ready == 1)
        ready = st->to_enc->init_udata(&st->to_enc_udata) > 0 ? 1 : 0;

    // The library is optional: its absence only means no transliteration.
    // Keep errno as the failed preparation left it.
    int saved_errno = errno;
    st->translit_lib = icv_translit_library();
    if (st->translit_lib != nullptr) {
        void *sym = dlsym(st->translit_lib, "transliterate");
        st->transliterate = reinterpret_cast<icv_transliterate_fn>(sym);
    }
    errno = saved_errno;
    return ready;
}

extern "C" ICV_EXPORT void _generic_iconv_counts(const conv_state *st, icv_counts *out) {
    *out = st->counts;
    uint64_t held = icv_engine::held_text_bytes(st, st->num_pending_chars);
    for (size_t i = 0; i < st->num_pending_incs; ++i)
        held += icv_engine::held_view{st, 0}.len(i);
    out->held = static_cast<uint32_t>(held);
}

extern "C" ICV_EXPORT void _generic_iconv_close(conv_state *st) {
    if (st->from_enc_udata != nullptr) {
        std::free(st->from_enc_udata);
        st->from_enc_udata = nullptr;
    }
    if (st->to_enc_udata != nullptr) {
        std::free(st->to_enc_udata);
        st->to_enc_udata = nullptr;
    }
    // The transliteration library is the module's, not the handle's: it
    // stays loaded for the next open.
}

extern "C" ICV_EXPORT int icv_engine_open(conv_state *st, const icv_unit *from,
                                          const icv_unit *to) {
    ICV_ASSERT(st != NULL && from != NULL && to != NULL);
    st->from_enc = from->desc;
    st->to_enc = to->desc;
    int ready = _generic_iconv_open(st);
    if (from->compose_items != nullptr) {
        st->compose_mode = ICV_COMPOSE_ON_INPUT;
        st->compose_items = from->compose_items;
        st->num_compose_items = from->num_compose_items;
        icv_engine::note_unit_table(from->compose_items, from->num_compose_items);
    }
    return ready;
}

extern "C" ICV_EXPORT size_t icv_engine_iconv(conv_state *st, const icv_unit *from,
                                              const icv_unit *to, char **inbuf,
                                              size_t *inbytesleft, char **outbuf,
                                              size_t *outbytesleft) {
    if (st == nullptr) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    // The records serve a record that still converts between their
    // descriptors, in their byte forms.
    if (from == nullptr || to == nullptr || st->from_enc != from->desc ||
        st->to_enc != to->desc || st->from_wchar || st->to_wchar)
        from = to = nullptr;
    if (inbuf == nullptr || *inbuf == nullptr)
        return generic_iconv_reset(st, from, outbuf, outbytesleft);
    return icv_engine::convert_call(st, from, to, inbuf, inbytesleft, outbuf,
                                    outbytesleft);
}

extern "C" ICV_EXPORT size_t _generic_iconv(conv_state *st, char **inbuf,
                                            size_t *inbytesleft,
                                            char **outbuf,
                                            size_t *outbytesleft) {
    return icv_engine_iconv(st, nullptr, nullptr, inbuf, inbytesleft, outbuf,
                            outbytesleft);
}
