// A program's exit code reaches the process that started it whole, all 32 bits, whether the program returns
// it from WinMain or ends with ExitProcess: the system's programs end with HRESULTs and registry errors.
#include <gtest/gtest.h>

#include <string>

#include "platform/tests/portable/ExitHelper.h"
#include "platform/win32.h"

#ifndef _WIN32
#include "platform/tests/FreshRoot.h"
#endif

namespace {

#ifdef _WIN32
using Machine = ::testing::Test;
#else
using Machine = stor_test::FreshRoot;
#endif

struct EndCase {
    const char* name;
    const char* words;
    DWORD code;
};

class ExitCodeTest : public Machine, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ExitCodeTest, TheStarterReadsTheWholeCode) {
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(exit_test::startExitHelper(GetParam().words, process));
    EXPECT_EQ(exit_test::exitCodeOf(process), GetParam().code) << GetParam().words;
}

INSTANTIATE_TEST_SUITE_P(Ends, ExitCodeTest,
                         ::testing::Values(EndCase{"ReturnsAnHresult", "return 0x80042403", 0x80042403},
                                           EndCase{"ReturnsTwo", "return 2", 2}, EndCase{"ReturnsZero", "return 0", 0},
                                           EndCase{"ReturnsAZeroLowByte", "return 0x100", 0x100},
                                           EndCase{"ExitsWithAnHresult", "exit 0x80042403", 0x80042403},
                                           EndCase{"ExitsWithTwo", "exit 2", 2}, EndCase{"ExitsWithZero", "exit 0", 0},
                                           EndCase{"ReturnsByItself", "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
