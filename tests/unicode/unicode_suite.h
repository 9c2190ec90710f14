// What the Unicode suites share: a conversion between any two descriptors
// through a record built by hand on the engine's general entry, run by the
// one streaming driver, and names of descriptors for failure messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <icv/encoding.h>
#include <icv/flags.h>

#include "restore/restore_support.h"
#include "support/stream.h"
#include "support/text.h"
#include "support/unicode.h"

namespace unicode_test {

using icv_test::outcome;
using icv_test::plan;
using icv_test::show;
using icv_test::unicode_form;

inline outcome convert(const encoding_desc *from, const encoding_desc *to,
                       std::string_view in, uint32_t flags = 0,
                       const plan &p = {}) {
    restore_test::record st = restore_test::make_record(from, to);
    st->flags = flags;
    return icv_test::run(st.get(), icv_test::via_engine, in, p);
}

inline const char *errno_name(int e) {
    return e == 0 ? "0" : e == EINVAL ? "EINVAL" : e == EILSEQ ? "EILSEQ"
                        : e == E2BIG  ? "E2BIG" : "other";
}

// An outcome as failure messages show it; compare these to see what differs.
// A call that fails with E2BIG on a non-identical character leaves that
// character counted in the record, and the retry counts it again, so runs
// with rationed output room are compared without the count.
inline std::string describe(const outcome &o, bool with_count = true) {
    return show(o.out) + " err " + errno_name(o.err) + " at " + std::to_string(o.err_at) +
           (with_count ? " count " + std::to_string(o.count) : "") +
           (o.problem.empty() ? "" : " problems: " + o.problem);
}

inline std::string desc_name(const encoding_desc *d) {
    if (d == &euckr_desc)
        return "EUC-KR";
    for (unicode_form f : icv_test::ALL_UNICODE_FORMS)
        if (icv_test::form_desc(f) == d)
            return icv_test::form_name(f);
    return "unknown";
}

// One conversion of a table: input and expected output are test text,
// written in the forms given (EUC-KR bytes as "{.B0}{.A1}" in UTF-8 text).
struct conversion_case {
    const encoding_desc *from;
    unicode_form input_as;
    const char *input;
    const encoding_desc *to;
    unicode_form output_as;
    const char *output;
    uint32_t flags = 0;
    int err = 0;       // errno that ends the conversion
    size_t err_at = 0; // input offset where it ends
    size_t count = 0;  // non-identical input bytes
};

inline std::string label(const conversion_case &c) {
    return desc_name(c.from) + " " + show(icv_test::encode(c.input_as, c.input)) + " to " +
           desc_name(c.to) + " flags " + std::to_string(c.flags);
}

// Checks the case in one call, then that every cut of the input and an
// output room of one byte give the same.
inline void check_case(const conversion_case &c) {
    const std::string in = icv_test::encode(c.input_as, c.input);
    const std::string what = label(c);
    outcome whole = convert(c.from, c.to, in, c.flags);
    EXPECT_EQ(show(whole.out), show(icv_test::encode(c.output_as, c.output))) << what;
    EXPECT_STREQ(errno_name(whole.err), errno_name(c.err)) << what;
    EXPECT_EQ(whole.err_at, c.err != 0 ? c.err_at : 0) << what;
    EXPECT_EQ(whole.count, c.count) << what;
    EXPECT_EQ(whole.problem, "") << what;
    EXPECT_EQ(describe(convert(c.from, c.to, in, c.flags, icv_test::room_of(1)), false),
              describe(whole, false))
        << what << " with one byte of output room";
    for (size_t cut = 1; cut < in.size(); ++cut)
        EXPECT_EQ(describe(convert(c.from, c.to, in, c.flags, plan{{cut}})), describe(whole))
            << what << " cut at " << cut;
}

inline void PrintTo(const conversion_case &c, std::ostream *os) { *os << label(c); }

// Input of `form` written as `as`, read into UTF-8.
inline conversion_case read_case(unicode_form form, unicode_form as, const char *in,
                                 const char *out, uint32_t flags = 0, int err = 0,
                                 size_t at = 0) {
    return {icv_test::form_desc(form), as,  in,  &utf8_desc, unicode_form::utf8,
            out,                       flags, err, at,       0};
}

// UTF-8 input written in `form`, the output given as `as`; count: the
// input bytes of the characters the form lacks.
inline conversion_case write_case(unicode_form form, const char *in, unicode_form as,
                                  const char *out, size_t count = 0) {
    return {&utf8_desc, unicode_form::utf8, in, icv_test::form_desc(form), as, out, 0, 0, 0,
            count};
}

} // namespace unicode_test
