// Shared test support: a fresh machine root with a scenario installed, and opening adapters as a caller of
// the library does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kyx/api/kyxapi.h"
#include "sim/kyxapi/Store.h"

namespace kyxsim_test {

inline std::string scenarioFile(const std::string& name) {
    std::ifstream in(std::string(STOR_SOURCE_DIR) + "/sim/kyxapi/scenarios/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline int WINAPI acceptCredentials(void*, CHAR*, DWORD, CHAR*, DWORD) { return 1; }

struct Pair {
    KYX_STATUS status = 0;
    KYX_HANDLE first = nullptr;
    KYX_HANDLE second = nullptr;
};

inline Pair openAdapter(const char* name, DWORD access = KYX_ACC_READ_ONLY, DWORD value = KYX_OPEN_VALUE,
                        KYX_CREDENTIALS_CALLBACK credentials = acceptCredentials) {
    Pair p;
    p.status = KyxOpenAdapter2A(name, 0, value, access, 1, credentials, nullptr, &p.first, &p.second);
    return p;
}

// Each test gets its own machine root holding the two-controller scenario, and the call log it made.
class KyxSim : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kyxsim-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::setenv("STOR_ROOT", root_.c_str(), 1);
        kyxsim::installScenario(scenarioFile("two-controllers.txt"));
    }
    void TearDown() override {
        KyxUnloadAPI();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // The log lines of one function, in order.
    std::vector<std::string> logOf(const std::string& function) {
        std::vector<std::string> out;
        for (const std::string& l : kyxsim::callLog())
            if (l.find(" fn=" + function + " ") != std::string::npos) out.push_back(l);
        return out;
    }
    KYX_HANDLE readOnly(const char* name = "KYX0") {
        Pair p = openAdapter(name);
        EXPECT_TRUE(p.status == KYX_STS_SUCCESS || p.status == KYX_STS_OPEN_SUCCESS) << p.status;
        return p.first;
    }
    std::string root_;
};

// A member of a container to create or grow: the drive at target, the blocks' byte range on it.
inline KYX_PARTITION_SPEC partitionSpec(BYTE target, ULONGLONG start = 0, ULONGLONG length = 1u << 29) {
    KYX_PARTITION_SPEC p{};
    p.location.target = target;
    p.start = start;
    p.length = length;
    return p;
}

// The record a call that names a container by its number takes.
inline std::unique_ptr<KYX_CONTAINER_INFO> containerKey(DWORD number) {
    auto k = std::make_unique<KYX_CONTAINER_INFO>();
    k->key.number = number;
    return k;
}

}  // namespace kyxsim_test
