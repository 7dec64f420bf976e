// A fresh machine root for each test: STOR_ROOT points at a new empty folder for the life of the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace stor_test {

class FreshRoot : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/stor-test-XXXXXX";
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

}  // namespace stor_test
