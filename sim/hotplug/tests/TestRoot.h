// A fresh machine root for each test of the hot-plug simulators.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace hotplugsim_test {

class FreshRoot : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hotplugsim-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::setenv("STOR_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string root_;
};

inline std::string binDir() {
    const char* dir = std::getenv("STOR_TEST_BIN_DIR");
    return dir ? dir : ".";
}

}  // namespace hotplugsim_test
