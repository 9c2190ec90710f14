// Helpers of the restore tests (see restore_support.h).
#include "restore_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <icv/generic_iconv.h>
#include <icv/module.h>

namespace restore_test {

// Builds conversion records by hand and runs text through them or through a module handle, so that
// one test can cover both entries. make_record allocates and opens a record, and this deleter
// undoes that in reverse. Closing comes first because it works on the memory that free gives back.
void record_closer::operator()(conv_state *st) const {
    _generic_iconv_close(st);
    std::free(st);
}

record make_record(const encoding_desc *from, const encoding_desc *to,
                   int from_wchar, int to_wchar) {
    // calloc leaves the fields not set here at zero, and its memory must go back through free, as
    // record_closer does.
    auto *st = static_cast<conv_state *>(std::calloc(1, sizeof(conv_state)));
    st->from_enc = from;
    st->to_enc = to;
    st->from_wchar = from_wchar;
    st->to_wchar = to_wchar;
    record r(st);
    EXPECT_EQ(_generic_iconv_open(st), 1);
    return r;
}

const char *entry_name(entry e) {
    return e == entry::module ? "module" : "engine";
}

outcome convert_to_euckr(entry e, uint32_t flags, std::string_view in,
                         const plan &p,
                         const std::function<void(conv_state *)> &setup) {
    if (e == entry::engine) {
        record st = make_record(&ucs2le_desc, &euckr_desc);
        st->flags = flags;
        if (setup)
            setup(st.get());
        return run(st.get(), via_engine, in, p);
    }
    // The module takes the flags when it opens, whereas the engine path sets them on an open
    // record. Its handle is used as a conv_state so that setup works on both.
    void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    EXPECT_NE(cd, reinterpret_cast<void *>(-1));
    if (setup)
        setup(static_cast<conv_state *>(cd));
    outcome o = run(cd, via_module, in, p);
    _icv_close(cd);
    return o;
}

} // namespace restore_test
