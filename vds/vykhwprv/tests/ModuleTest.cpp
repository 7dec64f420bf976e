// vykhwprv's pieces on their own: the command-line scan, the registration scripts and the COM security
// descriptor.
#include <gtest/gtest.h>

#include <string>

#include "platform/sim_com.h"
#include "vds/vykhwprv/Module.h"

namespace {

using vykhwprv::Switch;

// One command line and the switch the scan must find in it; Switch::None stands for a line without
// a recognised switch at its end.
struct ScanCase {
    const char* line;
    Switch expected;
};

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

// The scan takes a writable char pointer, so the literal is copied into a string first.
TEST_P(ScanTest, RecognisesOnlyASwitchThatEndsTheLine) {
    std::string line = GetParam().line;
    EXPECT_EQ(vykhwprv::scanCommandLine(line.data()), GetParam().expected) << line;
}

// Case doesn't matter and either "/" or "-" opens a switch, but nothing may follow it, not even a
// blank. No blank is needed before it: in "-x/Service" the scan finds the switch at the slash.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScanTest,
    ::testing::Values(ScanCase{"/RegServer", Switch::RegServer}, ScanCase{"-regserver", Switch::RegServer},
                      ScanCase{"-RegServer extra", Switch::None}, ScanCase{"/Service", Switch::Service},
                      ScanCase{"-SERVICE", Switch::Service}, ScanCase{"-UnregServer", Switch::UnregServer},
                      ScanCase{"/unregserver", Switch::UnregServer}, ScanCase{"-Embedding", Switch::None},
                      ScanCase{"", Switch::None}, ScanCase{"RegServer", Switch::None},
                      // The scan goes on from a switch it did not recognise.
                      ScanCase{"-Embedding -RegServer", Switch::RegServer},
                      ScanCase{"-x/Service", Switch::Service}, ScanCase{"--RegServer", Switch::RegServer},
                      ScanCase{"-Reg", Switch::None}, ScanCase{"-RegServer ", Switch::None}));

// A null line must give the same result as an empty one rather than be read.
TEST(ScanNullTest, NoCommandLineRunsTheServer) { EXPECT_EQ(vykhwprv::scanCommandLine(nullptr), Switch::None); }

// The SIDs are the well-known ones of Administrators, LocalSystem and Backup Operators, in that
// order; the entries of the list must follow it.
TEST(SecurityDescriptorTest, AllowsComExecutionToThreeAccounts) {
    SECURITY_DESCRIPTOR descriptor;
    PACL acl = nullptr;
    PSID sids[3] = {};
    ASSERT_EQ(vykhwprv::buildSecurityDescriptor(&descriptor, &acl, sids), 0u);
    ASSERT_NE(acl, nullptr);
    EXPECT_TRUE(IsValidSecurityDescriptor(&descriptor));
    EXPECT_EQ(stor::platform::sidToText(sids[0]), "S-1-5-32-544");
    EXPECT_EQ(stor::platform::sidToText(sids[1]), "S-1-5-18");
    EXPECT_EQ(stor::platform::sidToText(sids[2]), "S-1-5-32-551");
    EXPECT_EQ(acl->AclRevision, ACL_REVISION_DS);
    // An entry takes 8 bytes before its SID, and a SID 8 bytes plus 4 for each subauthority: 16
    // with two, 12 with one.
    EXPECT_EQ(acl->AclSize, 76);  // 8 + (8 + 16) + (8 + 12) + (8 + 16)
    EXPECT_EQ(acl->AceCount, 3);
    // The entries follow the header directly and differ in length, so the loop steps by AceSize:
    // offsets 8, 32 and 52.
    const BYTE* ace = reinterpret_cast<const BYTE*>(acl) + sizeof(ACL);
    for (int i = 0; i < 3; ++i) {
        auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(allowed->Mask, 1u);
        // The entry holds a copy of the SID that begins at SidStart, so the texts are compared,
        // not the pointers.
        EXPECT_EQ(stor::platform::sidToText(const_cast<DWORD*>(&allowed->SidStart)), stor::platform::sidToText(sids[i]));
        ace += allowed->Header.AceSize;
    }
    // The descriptor points at the SIDs and the list instead of holding copies, so they may be
    // freed only after its last use.
    EXPECT_EQ(descriptor.Owner, sids[0]);
    EXPECT_EQ(descriptor.Group, sids[0]);
    EXPECT_EQ(descriptor.Dacl, acl);
    EXPECT_EQ(descriptor.Control & (SE_DACL_PRESENT | SE_DACL_DEFAULTED), SE_DACL_PRESENT);
    vykhwprv::freeSecurityParts(acl, sids);
    EXPECT_EQ(sids[0], nullptr);
}

TEST(SecurityDescriptorTest, MissingOutputsAndAShortAllocatorAreErrors) {
    SECURITY_DESCRIPTOR descriptor;
    PACL acl = nullptr;
    PSID sids[3] = {};
    EXPECT_EQ(vykhwprv::buildSecurityDescriptor(nullptr, &acl, sids), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(vykhwprv::buildSecurityDescriptor(&descriptor, nullptr, sids), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(vykhwprv::buildSecurityDescriptor(&descriptor, &acl, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    stor::platform::failCoTaskMemAlloc(0);
    EXPECT_EQ(vykhwprv::buildSecurityDescriptor(&descriptor, &acl, sids), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    stor::platform::failCoTaskMemAlloc(0, 0);
    // A failed build leaves the caller nothing to free.
    EXPECT_EQ(acl, nullptr);
    EXPECT_EQ(sids[0], nullptr);
    EXPECT_EQ(sids[2], nullptr);
}

}  // namespace
