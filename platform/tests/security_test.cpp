// advapi32 security: SIDs, ACLs and descriptors in the byte layouts Windows documents.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/win32.h"

namespace {

// Compares SIDs, access lists and security descriptors with exact bytes, sizes and error codes.
// The Sids object allocates three identities for a test and frees them at its end; tests add them
// to an ACL laid over a plain byte buffer and then attach that ACL to a descriptor. ACEs hold the
// bytes of a SID, while the descriptor keeps the pointers it is given, so the ACL and the SIDs
// must outlive its use. bytesOf copies raw memory into a vector so that gtest can compare and
// print it.
std::vector<BYTE> bytesOf(const void* data, size_t size) {
    auto* p = static_cast<const BYTE*>(data);
    return std::vector<BYTE>(p, p + size);
}

// Owns three SIDs for the length of a test. A descriptor that names one of them must not be used
// after this object is destroyed.
struct Sids {
    PSID admins = nullptr, system = nullptr, backup = nullptr;
    Sids() {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        // The count says how many of the eight values that follow belong to the SID; the rest are
        // zeros to fill the parameter list. Here 2 are used.
        EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                             0, 0, 0, &admins));
        EXPECT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
        EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_BACKUP_OPS, 0, 0,
                                             0, 0, 0, 0, &backup));
    }
    ~Sids() {
        // FreeSid returns null on success, so this also checks the release.
        EXPECT_EQ(FreeSid(admins), nullptr);
        FreeSid(system);
        FreeSid(backup);
    }
};

const std::vector<BYTE> kAdmins = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 0x02, 0, 0};
const std::vector<BYTE> kSystem = {1, 1, 0, 0, 0, 0, 0, 5, 0x12, 0, 0, 0};
const std::vector<BYTE> kBackup = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x27, 0x02, 0, 0};

TEST(Security, SidsHaveTheDocumentedBytes) {
    Sids sids;
    // A SID takes 8 bytes plus 4 for each subauthority: 8 + 2 * 4 = 16 here and 8 + 4 = 12 for the
    // system account.
    EXPECT_EQ(GetLengthSid(sids.admins), 16u);
    EXPECT_EQ(GetLengthSid(sids.system), 12u);
    EXPECT_EQ(bytesOf(sids.admins, 16), kAdmins);
    EXPECT_EQ(bytesOf(sids.system, 12), kSystem);
    EXPECT_EQ(bytesOf(sids.backup, 16), kBackup);

    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID none = reinterpret_cast<PSID>(1);
    SetLastError(0);
    // A SID may have 1 to 8 subauthorities, so 0 and 9 lie just outside the range. The error code
    // is read once, after the second call.
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 0, 0, 0, 0, 0, 0, 0, 0, 0, &none));
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &none));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The provider's descriptor: an ACL of 8 + (8 + 16) + (8 + 12) + (8 + 16) = 76 bytes, revision 4, three
// ACEs with mask 1, owner and group the Administrators.
TEST(Security, TheProviderDescriptorIsBuiltByteForByte) {
    Sids sids;
    DWORD size = sizeof(ACL);
    for (PSID sid : {sids.admins, sids.system, sids.backup}) size += 8 + GetLengthSid(sid);
    ASSERT_EQ(size, 76u);
    // Filled with a nonzero byte so that a field the calls leave unwritten differs from the
    // expected zeros.
    std::vector<BYTE> aclBytes(size, 0xEE);
    auto* acl = reinterpret_cast<PACL>(aclBytes.data());
    ASSERT_TRUE(InitializeAcl(acl, size, ACL_REVISION_DS));
    for (PSID sid : {sids.admins, sids.system, sids.backup}) ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION_DS, 1, sid));

    std::vector<BYTE> expected = {4, 0, 76, 0, 3, 0, 0, 0};
    // Appends one expected ACE: 8 fixed bytes, whose size field covers the SID as well (8 + 16 =
    // 24 for the Administrators), then the SID itself. The calls below must follow the order in
    // which the ACEs were added.
    auto ace = [&](const std::vector<BYTE>& sid) {
        std::vector<BYTE> bytes = {0, 0, static_cast<BYTE>(8 + sid.size()), 0, 1, 0, 0, 0};
        bytes.insert(bytes.end(), sid.begin(), sid.end());
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    };
    ace(kAdmins);
    ace(kSystem);
    ace(kBackup);
    EXPECT_EQ(aclBytes, expected);

    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    // The descriptor stores this pointer and not a copy, as the comparison with acl below shows.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, sids.admins, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorGroup(&sd, sids.admins, FALSE));
    EXPECT_EQ(sd.Revision, 1);
    // The last argument of the three setters was FALSE, so no "defaulted" bit may be set beside
    // the DACL's presence.
    EXPECT_EQ(sd.Control, SE_DACL_PRESENT);
    EXPECT_EQ(sd.Dacl, acl);
    EXPECT_EQ(sd.Owner, sids.admins);
    EXPECT_EQ(sd.Group, sids.admins);
    EXPECT_EQ(sd.Sacl, nullptr);
    EXPECT_TRUE(IsValidSecurityDescriptor(&sd));
}

TEST(Security, AnAclTooSmallForTheAceIsRefused) {
    Sids sids;
    // The limits follow from the running total: 8 for the header, then 32, 52 and 76 after each
    // ACE. One byte less than a total, as in 75, 51 and 31, loses that ACE.
    struct Case {
        DWORD size;
        int fits;  // how many of the three ACEs go in
    } cases[] = {{76, 3}, {75, 2}, {72, 2}, {52, 2}, {51, 1}, {32, 1}, {31, 0}, {8, 0}};
    for (const auto& c : cases) {
        // The buffer is larger than the biggest case, so the limit under test is the size given to
        // InitializeAcl and not the real memory.
        std::vector<BYTE> bytes(80, 0);
        auto* acl = reinterpret_cast<PACL>(bytes.data());
        ASSERT_TRUE(InitializeAcl(acl, c.size, ACL_REVISION_DS)) << c.size;
        int added = 0;
        for (PSID sid : {sids.admins, sids.system, sids.backup}) {
            SetLastError(0);
            if (!AddAccessAllowedAce(acl, ACL_REVISION_DS, 1, sid)) {
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALLOTTED_SPACE_EXCEEDED)) << c.size;
                break;
            }
            ++added;
        }
        EXPECT_EQ(added, c.fits) << c.size;
        // A refused ACE must leave the count as it was.
        EXPECT_EQ(acl->AceCount, c.fits) << c.size;
    }
}

TEST(Security, BadArgumentsFailWithTheirErrors) {
    Sids sids;
    BYTE bytes[64] = {};
    auto* acl = reinterpret_cast<PACL>(bytes);
    struct Case {
        const char* what;
        // Wrapped as a function so that the call runs in the loop, after the last error has been
        // cleared, and not while the table is built.
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"ACL shorter than its header", [&] { return InitializeAcl(acl, 7, ACL_REVISION); }, ERROR_INSUFFICIENT_BUFFER},
        {"ACL of an unknown revision", [&] { return InitializeAcl(acl, 64, 5); }, ERROR_INVALID_PARAMETER},
        {"ACL above 64 KiB", [&] { return InitializeAcl(acl, 0x10000, ACL_REVISION); }, ERROR_INVALID_PARAMETER},
        {"ACE into no ACL", [&] { return AddAccessAllowedAce(nullptr, ACL_REVISION, 1, sids.admins); }, ERROR_INVALID_ACL},
        {"ACE of a bad SID",
         [&] {
             // The earlier rows fail and leave no usable ACL in the buffer. It is set up here so
             // that the bad SID is the one thing left to refuse.
             InitializeAcl(acl, 64, ACL_REVISION);
             BYTE bad[12] = {2, 1};
             return AddAccessAllowedAce(acl, ACL_REVISION, 1, bad);
         },
         ERROR_INVALID_SID},
        {"ACE of an unknown revision",
         [&] {
             InitializeAcl(acl, 64, ACL_REVISION);
             return AddAccessAllowedAce(acl, 7, 1, sids.admins);
         },
         ERROR_REVISION_MISMATCH},
        {"descriptor of revision 2",
         [&] {
             SECURITY_DESCRIPTOR sd;
             return InitializeSecurityDescriptor(&sd, 2);
         },
         ERROR_UNKNOWN_REVISION},
    };
    // Clearing the error before each call keeps a code from the previous row from passing for this
    // one.
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

TEST(Security, ValidityCoversEveryPartOfTheDescriptor) {
    Sids sids;
    BYTE aclBytes[64] = {};
    auto* acl = reinterpret_cast<PACL>(aclBytes);
    ASSERT_TRUE(InitializeAcl(acl, sizeof aclBytes, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 1, sids.system));
    // A SID of revision 3; the valid ones above start with 1.
    BYTE badSid[16] = {3, 1, 0, 0, 0, 0, 0, 5};

    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(IsValidSecurityDescriptor(&sd)) << "empty";
    // A DACL that is present but null is a valid state of its own, so it must not be rejected as a
    // missing part.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
    EXPECT_TRUE(IsValidSecurityDescriptor(&sd)) << "null DACL";
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, badSid, FALSE));
    EXPECT_FALSE(IsValidSecurityDescriptor(&sd)) << "bad owner";
    // Each fault is repaired before the next one is made, so a failed check points to a single
    // part. TRUE also marks the owner as defaulted, which adds a bit to Control.
    ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, sids.admins, TRUE));
    EXPECT_EQ(sd.Control, SE_DACL_PRESENT | SE_OWNER_DEFAULTED);
    ASSERT_TRUE(SetSecurityDescriptorGroup(&sd, badSid, FALSE));
    EXPECT_FALSE(IsValidSecurityDescriptor(&sd)) << "bad group";
    ASSERT_TRUE(SetSecurityDescriptorGroup(&sd, sids.admins, FALSE));
    EXPECT_TRUE(IsValidSecurityDescriptor(&sd));
    // The list needs 8 + 20 = 28 bytes for its header and one ACE, so a size of 20 cuts into the
    // ACE while AceCount still says 1.
    acl->AclSize = 20;  // the ACE (8 + 12 bytes) no longer fits
    EXPECT_FALSE(IsValidSecurityDescriptor(&sd)) << "ACE past the ACL";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
    // Restored first, so that the wrong revision alone makes the next check fail.
    acl->AclSize = 64;
    sd.Revision = 2;
    EXPECT_FALSE(IsValidSecurityDescriptor(&sd)) << "revision";
    // The setters check the revision too and refuse to change a descriptor of an unknown one.
    EXPECT_FALSE(SetSecurityDescriptorOwner(&sd, sids.admins, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
    EXPECT_FALSE(IsValidSecurityDescriptor(nullptr));
}

}  // namespace
