// vykhwprv's local server when it cannot bind storkyx: it ends normally, publishing nothing and logging nothing.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "vds/vykhwprv/tests/ServerFixture.h"

namespace {

using namespace vykhwprv_test;

struct BindCase {
    const char* name;
    const char* dllPath;  // null: the stand-in storkyx's folder
    const char* missing;  // the entry point the stand-in does not answer
};

class BindFailureTest : public ServerTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(BindFailureTest, ServerEndsNormallyWithoutPublishingItsClass) {
    ASSERT_EQ(run("-RegServer"), 0u);
    std::filesystem::create_directories(root_ + "/empty");
    std::string emptyFolder = root_ + "/empty";
    ::setenv("STOR_DLL_PATH", GetParam().dllPath ? emptyFolder.c_str() : STANDIN_STORKYX_DIR, 1);
    if (GetParam().missing) ::setenv("STANDIN_MISSING", GetParam().missing, 1);
    std::string output;
    EXPECT_EQ(run("-Embedding", &output), 0u);
    EXPECT_EQ(output, "Failed to load storkyx.dll\n");
    EXPECT_TRUE(serverSecurity().empty());
    EXPECT_TRUE(stor::platform::readEventLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BindFailureTest,
                         ::testing::Values(BindCase{"LibraryMissing", "empty", nullptr},
                                           BindCase{"FirstNameMissing", nullptr, "kyxxGetSystemConfig"},
                                           BindCase{"LastNameMissing", nullptr, "kyxxSetLogicalDriveName"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
