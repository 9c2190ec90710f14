/* The loop's output stage, shared with the flush: a list of to-encoding
 * incs written all or nothing, composite codes expanded on the way, and the
 * conversion of characters accepted earlier (held ones) into such a list. */
#ifndef ICV_ENGINE_OUTPUT_H
#define ICV_ENGINE_OUTPUT_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <icv/encoding.h>

#include "engine_slots.h"
#include "icv_assert.h"

namespace icv_engine {

constexpr uint32_t INC_NONE = ICV_INC_NONE;
constexpr uint32_t COMPOSITE_MIN = ICV_INC_COMPOSITE_MIN;

// One step writes at most this many incs, all or nothing (512 bytes).
constexpr size_t MAX_OUT_INCS = 128;
// The UCS-4 form of one character: the encodings here store one value.
constexpr size_t MAX_UCS4 = 8;

// The output list of one step. Its length is carried in bytes, as the
// slots report it.
struct out_list {
    uint32_t incs[MAX_OUT_INCS];
    size_t len = 0; // bytes, a multiple of 4

    size_t count() const { return len / 4; }
    void push(uint32_t inc) {
        ICV_ASSERT(count() < MAX_OUT_INCS);
        incs[count()] = inc;
        len += 4;
    }
};

// Writes one inc; false when the writer refused, with errnum saying why.
inline bool write_inc(conv_state *st, uint32_t inc, char **outbuf,
               size_t *outbytesleft) {
    int n = write_one(st, inc, *outbuf, *outbytesleft);
    if (n <= 0) {
        // A writer that fails without saying why would otherwise let the
        // step consume its character with nothing written.
        if (st->errnum == 0)
            st->errnum = E2BIG;
        return false;
    }
    *outbuf += n;
    *outbytesleft -= static_cast<size_t>(n);
    return true;
}

// Writes one inc of a list, expanding a composite code through the table
// when the record asks for expansion; unknown composite codes are dropped.
inline bool output_one(conv_state *st, uint32_t inc, char **outbuf,
                size_t *outbytesleft) {
    if (inc >= COMPOSITE_MIN && st->compose_items != nullptr &&
        st->compose_mode == ICV_EXPAND_ON_OUTPUT) {
        for (size_t i = 0; i < st->num_compose_items; ++i) {
            const compose_item &item = st->compose_items[i];
            if (item.code != inc)
                continue;
            ICV_ASSERT(item.length <= 4);
            for (uint64_t k = 0; k < item.length; ++k)
                if (!write_inc(st, item.sequence[k], outbuf, outbytesleft))
                    return false;
            return true;
        }
        return true;
    }
    return write_inc(st, inc, outbuf, outbytesleft);
}

// Writes a list all or nothing: on failure the output position and the
// to-encoding's private data are as they were before the list.
inline bool output_incs(conv_state *st, const out_list &list, char **outbuf,
                 size_t *outbytesleft) {
    checkpoint_to(st);
    char *out0 = *outbuf;
    size_t room0 = *outbytesleft;
    for (size_t i = 0; i < list.count(); ++i) {
        if (!output_one(st, list.incs[i], outbuf, outbytesleft)) {
            *outbuf = out0;
            *outbytesleft = room0;
            rollback_to(st);
            return false;
        }
    }
    return true;
}

// Whether a from-encoding inc has a value: a UCS-4 form, or anything but
// "illegal" from the direct converter.
inline bool convertible(conv_state *st, uint32_t inc) {
    if (st->inc_converter != nullptr) {
        uint32_t out;
        return st->inc_converter(&out, inc) >= 0;
    }
    uint32_t ucs4[MAX_UCS4];
    size_t len = 0;
    return to_ucs4(st, ucs4, &len, inc) > 0;
}

// Appends the to-encoding incs of a from-encoding inc that was accepted
// when it was read and converts plainly; anything else is a broken
// invariant.
inline void incs_to_incs(conv_state *st, uint32_t inc, out_list *list) {
    int ret_len;
    if (st->inc_converter != nullptr) {
        ICV_ASSERT(list->count() < MAX_OUT_INCS);
        ret_len = st->inc_converter(&list->incs[list->count()], inc);
        ICV_ASSERT(ret_len > 0);
        list->len += 4;
        return;
    }
    uint32_t ucs4[4];
    size_t ucs4_len = 0;
    ret_len = to_ucs4(st, ucs4, &ucs4_len, inc);
    ICV_ASSERT(ret_len > 0);
    ICV_ASSERT(list->count() < MAX_OUT_INCS);
    ret_len = from_ucs4(st, &list->incs[list->count()], ucs4, ucs4_len);
    ICV_ASSERT(ret_len > 0);
    list->len += static_cast<size_t>(ret_len) & ~size_t{3};
}

} // namespace icv_engine

#endif
