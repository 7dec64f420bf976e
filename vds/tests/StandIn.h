// The stand-in storkyx of the loader and fetch tests (standin/StandInStorKyx.cpp): found through
// STOR_DLL_PATH, steered through the environment, its record read back from the machine root.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine_root.h"

namespace vdstest {

class StandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("STOR_DLL_PATH", VDS_STANDIN_DIR, 1);
        // Every steering variable an earlier test of this process set goes, whichever fixture set it.
        std::vector<std::string> steering;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("STANDIN_", 0) == 0) steering.push_back(text.substr(0, text.find('=')));
        }
        for (const std::string& name : steering) ::unsetenv(name.c_str());
        std::filesystem::create_directories(std::filesystem::path(recordPath()).parent_path());
        std::filesystem::remove(recordPath());
    }

    static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

    static std::string recordPath() { return stor::platform::resolvePath("/var/log/standin.txt"); }

    // What the stand-in recorded since the test began, one line each.
    static std::string record() {
        std::ifstream in(recordPath(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

}  // namespace vdstest
