// Helpers of the restore tests: records built by hand, and the UCS-2LE to
// EUC-KR conversion run through the module or the engine with the shared
// streaming driver.
#ifndef ICV_TESTS_RESTORE_SUPPORT_H
#define ICV_TESTS_RESTORE_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <icv/encoding.h>

#include "../support/stream.h"
#include "../support/text.h"

namespace restore_test {

constexpr size_t FAIL = icv_test::CALL_FAILED;

using icv_test::conv_fn;
using icv_test::equal_pieces;
using icv_test::outcome;
using icv_test::plan;
using icv_test::run;
using icv_test::show;
using icv_test::ucs2le;
using icv_test::via_engine;
using icv_test::via_module;

// A zero-filled record opened by the engine; closed and freed on release.
struct record_closer {
    void operator()(conv_state *st) const;
};
using record = std::unique_ptr<conv_state, record_closer>;
record make_record(const encoding_desc *from, const encoding_desc *to,
                   int from_wchar = 0, int to_wchar = 0);

// The UCS-2LE to EUC-KR conversion of `in` run as `p` says, either through
// the module's entry points (which run the module's own build of the engine)
// or through a record built by hand on the engine's general entry; `setup`
// may change the record after it is opened.
enum class entry { module, engine };
const char *entry_name(entry e);
constexpr entry BOTH_ENTRIES[] = {entry::module, entry::engine};
outcome convert_to_euckr(entry e, uint32_t flags, std::string_view in,
                         const plan &p = {},
                         const std::function<void(conv_state *)> &setup = {});

// What a caller sees call by call: one guarded call at a time on `handle`
// through `fn`, set by the fixture; `left` is what a call leaves of its
// input, `out` what it wrote, `err` its errno.
class CallByCall : public ::testing::Test {
  protected:
    size_t call(const std::string &in, size_t room) {
        return take(icv_test::call(handle, fn, in, room), in);
    }
    size_t flush(size_t room) { return take(icv_test::flush(handle, fn, room), ""); }

    void *handle = nullptr;
    conv_fn fn = via_module;
    std::string out;
    size_t left = 0;
    int err = 0;

  private:
    size_t take(const icv_test::call_result &r, const std::string &in) {
        EXPECT_EQ(r.problem, "") << show(in);
        left = in.size() - r.consumed;
        err = r.err;
        out = r.out;
        return r.ret;
    }
};

} // namespace restore_test

#endif
