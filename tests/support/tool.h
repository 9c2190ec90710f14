// What the tests of icvconv share: running the program (ICVCONV_PATH, set
// by the build) on input, the common command lines and test text.
#pragma once

#include "support/process.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <initializer_list>
#include <string>
#include <vector>

#ifndef ICVCONV_PATH
#error "ICVCONV_PATH must name the icvconv program"
#endif

namespace icv_test::tool {

using bytes = std::string;
using icv_test::CLOSED;
using icv_test::Outcome;
using icv_test::read_file;
using icv_test::Streams;

inline const bytes SURROGATE("\x00\xD8", 2); // an unpaired surrogate in UCS-2LE
inline const bytes HANGUK_EO = "\xC7\xD1\xB1\xB9\xBE\xEE"; // 한국어 in EUC-KR

inline const std::vector<std::string> U2E = {"-f", "UCS-2LE", "-t", "EUC-KR"};
inline const std::vector<std::string> E2U = {"-f", "EUC-KR", "-t", "UCS-2LE"};

inline std::vector<std::string> with(std::vector<std::string> base,
                                     std::initializer_list<std::string> more) {
    base.insert(base.end(), more);
    return base;
}

inline Outcome run_tool(const std::vector<std::string> &args, const bytes &input,
                        const Streams &streams) {
    return icv_test::run_process(ICVCONV_PATH, args, input, streams);
}

inline Outcome run_tool(const std::vector<std::string> &args, const bytes &input = "",
                        int stderr_fd = -1) {
    Streams streams;
    streams.err = stderr_fd;
    return run_tool(args, input, streams);
}

// The test ignores SIGPIPE, so that a tool that stops reading its input
// does not kill it.
class ToolEnvironment : public ::testing::Environment {
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};
inline const auto *const tool_environment =
    ::testing::AddGlobalTestEnvironment(new ToolEnvironment);

} // namespace icv_test::tool
