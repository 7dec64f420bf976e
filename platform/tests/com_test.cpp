// ole32 and rpcrt4: apartments, class objects and in-process activation, the task allocator and its
// failure switch, GUID text, and process security with its record under the machine root.
#include <atomic>
#include <thread>

#include "platform/sim_com.h"
#include "platform/tests/test_support.h"
#include "platform/win32.h"

namespace {

// A small interface of our own for the test class.
const IID IID_ITestValue = {0x6c1d7a52, 0x91e4, 0x4c3b, {0x8a, 0x10, 0x3e, 0x55, 0x0b, 0x27, 0xd4, 0x61}};
// Registrations in these tests use this class id alone; where a test needs an unregistered class
// it passes IID_ITestValue as the class id instead.
const CLSID CLSID_TestValue = {0x0b7f3c2e, 0x5d61, 0x4f08, {0x9c, 0x4a, 0x71, 0x2e, 0x18, 0xa3, 0x5b, 0x90}};

struct ITestValue : public IUnknown {
    virtual int STDMETHODCALLTYPE Value() = 0;
};

// Goes up in TestValue's constructor and down in its destructor, so a leaked reference shows as a
// count above 0 after the last Release. It is atomic because one test creates objects on a second
// thread.
std::atomic<int> liveObjects{0};
std::atomic<int> serverLocks{0};

// The object that TestFactory hands out. It is created on the heap and deletes itself when its
// last reference goes, which is what lets liveObjects prove that activation keeps no hidden
// reference.
class TestValue final : public ITestValue {
public:
    TestValue() { ++liveObjects; }
    ~TestValue() { --liveObjects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // A request for either interface gets the same pointer, since ITestValue derives from
        // IUnknown. Any other id sets the out pointer to null before E_NOINTERFACE is returned, so
        // a caller never keeps a stale value.
        if (riid == IID_IUnknown || riid == IID_ITestValue) {
            *ppv = static_cast<ITestValue*>(this);
            // The pointer handed out carries its own reference, which the caller must give back
            // with Release.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the object may be deleted on the next line,
        // after which references_ can no longer be read.
        LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    int STDMETHODCALLTYPE Value() override { return 42; }

private:
    // Starts at 1 for whoever ran new; TestFactory::CreateInstance gives that reference back
    // before it returns.
    LONG references_ = 1;
};

// A class object that lives on the test's stack. Its count is kept only so that tests can compare
// it, and it has to be back at 1 before the factory goes out of scope.
class TestFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    // Unlike TestValue, reaching 0 deletes nothing, because the factory is a local variable and
    // not a heap object.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&references_)); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The out pointer is already null here, so a refused aggregation leaves nothing for the
        // caller to release.
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* object = new TestValue;
        HRESULT hr = object->QueryInterface(riid, ppv);
        // Drops the creator's reference. After a successful QueryInterface the count goes from 2
        // to 1 and the caller owns the object; after a failed one it goes from 1 to 0 and the
        // object is destroyed here.
        object->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            ++serverLocks;
        else
            --serverLocks;
        return S_OK;
    }
    LONG references() const { return references_; }

private:
    LONG references_ = 1;  // the creator's
};

// Puts the test thread into the multithreaded apartment before each test and takes it out
// afterwards. A test that calls CoUninitialize for the fixture's own entry must initialize again
// before it ends.
class ComTest : public platform_test::FreshRoot {
protected:
    void SetUp() override {
        FreshRoot::SetUp();
        // COM state and the failure switches belong to the process and not to the machine root, so
        // a new root alone would not clear what an earlier test left behind.
        stor::platform::resetComProcessState();
        stor::platform::failCoTaskMemAlloc(0, 0);
        stor::platform::failCoCreateGuid(0, 0);
        // S_OK, rather than S_FALSE, also proves that the previous test left this thread outside
        // every apartment.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        // Releases class objects that are still registered. The factories are locals of the test
        // bodies and are gone by now, so each test revokes its cookies itself.
        stor::platform::resetComProcessState();
        FreshRoot::TearDown();
    }
};

TEST_F(ComTest, ApartmentsCountCallsAndRefuseTheOtherKind) {
    // S_FALSE is still a success that counts as one more entry, hence the matching CoUninitialize
    // below. The refused call after it counts for nothing and gets no match.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();

    HRESULT first = 0, second = 0, third = 0;
    // A new thread starts with no apartment of its own, so it can choose the other kind while the
    // test thread stays in the multithreaded one.
    std::thread([&] {
        first = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        second = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // One call is enough to leave, because only the first of the two initializations
        // succeeded.
        CoUninitialize();
        third = CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // the apartment is gone: a fresh start
        CoUninitialize();
    }).join();
    EXPECT_EQ(first, S_OK);
    EXPECT_EQ(second, RPC_E_CHANGED_MODE);
    EXPECT_EQ(third, S_OK);
}

TEST_F(ComTest, InProcessActivationReturnsEveryReference) {
    TestFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestValue, &factory, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(factory.references(), 2);  // the table holds one

    for (int round = 0; round < 2; ++round) {  // multiple use: the class serves again
        ITestValue* value = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestValue,
                                   reinterpret_cast<void**>(&value)),
                  S_OK);
        EXPECT_EQ(value->Value(), 42);
        EXPECT_EQ(liveObjects.load(), 1);
        // An answer of 0 means the caller held the sole reference, so neither the activation nor
        // the factory kept one.
        EXPECT_EQ(value->Release(), 0u);
        EXPECT_EQ(liveObjects.load(), 0);
    }

    IClassFactory* classObject = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestValue, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&classObject)),
              S_OK);
    EXPECT_EQ(classObject->LockServer(TRUE), S_OK);
    EXPECT_EQ(serverLocks.load(), 1);
    EXPECT_EQ(classObject->LockServer(FALSE), S_OK);
    EXPECT_EQ(serverLocks.load(), 0);
    // Any non-null outer object will do, as the factory refuses it without calling it; the class
    // object is simply at hand.
    IUnknown* outer = classObject;
    // The pointer starts as a non-null dummy, so the null check below proves that CreateInstance
    // wrote to it.
    void* aggregated = reinterpret_cast<void*>(1);
    EXPECT_EQ(classObject->CreateInstance(outer, IID_IUnknown, &aggregated), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregated, nullptr);
    classObject->Release();

    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    // The reference from CoGetClassObject went with classObject->Release and the table's went with
    // the revocation, which leaves the creator's 1.
    EXPECT_EQ(factory.references(), 1);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
}

TEST_F(ComTest, ActivationFailuresAnswerTheirCodes) {
    TestFactory factory;
    DWORD first = 0, second = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestValue, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &first), S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestValue, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &second),
              S_OK);  // the same class twice is allowed
    EXPECT_NE(first, second);

    // Each row fails at a different stage: no such class, a class registered for another context,
    // and a created object that lacks the requested interface.
    struct Case {
        const char* what;
        CLSID clsid;
        DWORD context;
        IID iid;
        HRESULT expected;
    } cases[] = {
        {"an unregistered class", IID_ITestValue, CLSCTX_ALL, IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"registered for another context", CLSID_TestValue, CLSCTX_INPROC_SERVER, IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"an interface the object lacks", CLSID_TestValue, CLSCTX_LOCAL_SERVER, IID_IClassFactory, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, c.iid, &out), c.expected) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
    EXPECT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, nullptr), E_POINTER);
    // The E_NOINTERFACE row did create a TestValue; the factory's closing Release destroyed it, so
    // nothing is left alive.
    EXPECT_EQ(liveObjects.load(), 0);

    EXPECT_EQ(CoRevokeClassObject(first), S_OK);
    IUnknown* still = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&still)),
              S_OK);  // the second registration serves on
    still->Release();
    EXPECT_EQ(CoRevokeClassObject(second), S_OK);
    // Two registrations raised the count from 1 to 3, and each revocation took one off again.
    EXPECT_EQ(factory.references(), 1);
}

TEST_F(ComTest, AThreadOutsideEveryApartmentUsesTheProcessMta) {
    TestFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestValue, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    HRESULT withMta = 0;
    // This thread never calls CoInitializeEx; its activation works only because the fixture's
    // thread keeps the multithreaded apartment alive.
    std::thread([&] {
        IUnknown* object = nullptr;
        withMta = CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object));
        if (object) object->Release();
    }).join();
    EXPECT_EQ(withMta, S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);

    CoUninitialize();  // no MTA left in the process
    HRESULT withoutMta = 0;
    std::thread([&] {
        IUnknown* object = nullptr;
        withoutMta = CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(&object));
    }).join();
    // The class has been revoked by now as well, so this code, and not REGDB_E_CLASSNOTREG, shows
    // that the apartment is checked before the class is looked up.
    EXPECT_EQ(withoutMta, CO_E_NOTINITIALIZED);
    // Restores the entry that TearDown will undo.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
}

TEST_F(ComTest, TaskAllocatorFailsWhenAskedAndKeepsTheBlock) {
    void* block = CoTaskMemAlloc(16);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, 16);

    // Allocation and reallocation draw on one shared counter: the alloc of 8 succeeds, the next
    // alloc and the first realloc fail, and the second realloc succeeds.
    stor::platform::failCoTaskMemAlloc(1, 2);  // one more success, then two failures
    void* next = CoTaskMemAlloc(8);
    EXPECT_NE(next, nullptr);
    EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
    EXPECT_EQ(CoTaskMemRealloc(block, 64), nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(block)[15], 0xAB);  // a failed reallocation leaves the block
    void* grown = CoTaskMemRealloc(block, 64);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(grown)[15], 0xAB);
    // Only the grown pointer is freed, because the successful reallocation took over the old
    // block.
    CoTaskMemFree(grown);
    CoTaskMemFree(next);
    CoTaskMemFree(nullptr);
}

TEST_F(ComTest, GuidsAreFreshVersionFourUntilTheSwitchFailsThem) {
    GUID a{}, b{};
    ASSERT_EQ(CoCreateGuid(&a), S_OK);
    ASSERT_EQ(CoCreateGuid(&b), S_OK);
    EXPECT_NE(a, b);
    // The top four bits of Data3 hold the version, 4 for a random GUID, and the top two bits of
    // Data4[0] hold the variant, binary 10, hence the 0x80 below.
    EXPECT_EQ(a.Data3 >> 12, 4);
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);

    stor::platform::failCoCreateGuid(0, 1, E_OUTOFMEMORY);
    EXPECT_EQ(CoCreateGuid(&a), E_OUTOFMEMORY);
    EXPECT_EQ(CoCreateGuid(&a), S_OK);
}

TEST_F(ComTest, GuidTextRoundTrips) {
    const GUID guid = {0x10C5E575, 0x7984, 0x4E81, {0xA5, 0x6B, 0x43, 0x1F, 0x5F, 0x92, 0xAE, 0x42}};
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters, and the terminator makes 39. The
    // returned count includes the terminator, and a buffer of 38 gets 0.
    WCHAR text[39];
    ASSERT_EQ(StringFromGUID2(guid, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{10C5E575-7984-4E81-A56B-431F5F92AE42}");
    EXPECT_EQ(StringFromGUID2(guid, text, 38), 0);

    // Parsing accepts both letter cases. The rejected rows include missing braces, a digit too
    // few, a trailing character, a wrong separator and a letter that is not hexadecimal.
    struct Case {
        const char16_t* text;
        HRESULT expected;
    } cases[] = {
        {u"{10C5E575-7984-4E81-A56B-431F5F92AE42}", NOERROR},
        {u"{10c5e575-7984-4e81-a56b-431f5f92ae42}", NOERROR},
        {u"10C5E575-7984-4E81-A56B-431F5F92AE42", CO_E_CLASSSTRING},
        {u"{10C5E575-7984-4E81-A56B-431F5F92AE4}", CO_E_CLASSSTRING},
        {u"{10C5E575-7984-4E81-A56B-431F5F92AE42}x", CO_E_CLASSSTRING},
        {u"{10C5E575+7984-4E81-A56B-431F5F92AE42}", CO_E_CLASSSTRING},
        {u"{10C5E575-7984-4E81-A56B-431F5F92AEG2}", CO_E_CLASSSTRING},
        {u"", CO_E_CLASSSTRING},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        CLSID parsed{};
        EXPECT_EQ(CLSIDFromString(cases[i].text, &parsed), cases[i].expected) << "case " << i;
        if (cases[i].expected == NOERROR) {
            EXPECT_EQ(parsed, guid) << "case " << i;
        }
    }

    // The RPC functions write lower case without braces, unlike StringFromGUID2. They allocate the
    // text, which must go back through RpcStringFree; that call also nulls the pointer.
    RPC_WSTR wide = nullptr;
    ASSERT_EQ(UuidToStringW(&guid, &wide), RPC_S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), u"10c5e575-7984-4e81-a56b-431f5f92ae42");
    EXPECT_EQ(RpcStringFreeW(&wide), RPC_S_OK);
    EXPECT_EQ(wide, nullptr);
    RPC_CSTR narrowText = nullptr;
    ASSERT_EQ(UuidToStringA(&guid, &narrowText), RPC_S_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(narrowText), "10c5e575-7984-4e81-a56b-431f5f92ae42");
    EXPECT_EQ(RpcStringFreeA(&narrowText), RPC_S_OK);
}

// The descriptor of a provider process: Administrators, LocalSystem and Backup Operators may call it.
struct ProviderDescriptor {
    PSID sids[3] = {};
    PACL acl = nullptr;
    // This descriptor holds pointers to the SIDs and the ACL rather than copies, so the struct
    // owns all of them and must outlive every use of sd.
    SECURITY_DESCRIPTOR sd{};
    ProviderDescriptor() {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                 &sids[0]);
        AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &sids[1]);
        AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_BACKUP_OPS, 0, 0, 0, 0, 0, 0,
                                 &sids[2]);
        DWORD size = sizeof(ACL);
        // SidStart is the first DWORD of the SID itself, so the size of an entry is counted only
        // up to it. With SIDs of 16, 12 and 16 bytes the total is 8 + 24 + 20 + 24 = 76.
        for (PSID sid : sids) size += offsetof(ACCESS_ALLOWED_ACE, SidStart) + GetLengthSid(sid);
        acl = static_cast<PACL>(CoTaskMemAlloc(size));
        InitializeAcl(acl, size, ACL_REVISION_DS);
        // Entries are appended in array order, and the security test expects the recorded list in
        // that same order.
        for (PSID sid : sids) AddAccessAllowedAce(acl, ACL_REVISION_DS, 1, sid);
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
        SetSecurityDescriptorOwner(&sd, sids[0], FALSE);
        SetSecurityDescriptorGroup(&sd, sids[0], FALSE);
    }
    ~ProviderDescriptor() {
        // Each block goes back to the allocator it came from: the ACL to the task allocator, the
        // SIDs to FreeSid.
        CoTaskMemFree(acl);
        for (PSID sid : sids) FreeSid(sid);
    }
};

TEST_F(ComTest, ProcessSecurityIsCheckedRecordedAndSetOnce) {
    ProviderDescriptor descriptor;
    ASSERT_TRUE(IsValidSecurityDescriptor(&descriptor.sd));
    EXPECT_EQ(CoInitializeSecurity(&descriptor.sd, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                   RPC_C_IMP_LEVEL_IDENTIFY, nullptr, EOAC_NO_CUSTOM_MARSHAL | EOAC_SECURE_REFS,
                                   nullptr),
              S_OK);
    EXPECT_EQ(CoInitializeSecurity(&descriptor.sd, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                   RPC_C_IMP_LEVEL_IDENTIFY, nullptr, 0, nullptr),
              RPC_E_TOO_LATE);

    auto records = stor::platform::readComSecurity();
    // The refused second call is recorded too, with its own result, so the log holds calls and not
    // just successes.
    ASSERT_EQ(records.size(), 2u);
    const auto& first = records[0];
    EXPECT_EQ(first.result, S_OK);
    EXPECT_TRUE(first.hasDescriptor);
    EXPECT_EQ(first.owner, "S-1-5-32-544");
    EXPECT_EQ(first.group, "S-1-5-32-544");
    EXPECT_EQ(first.authServiceCount, -1);
    EXPECT_EQ(first.authnLevel, 6u);
    EXPECT_EQ(first.impLevel, 2u);
    // EOAC_NO_CUSTOM_MARSHAL is 0x2000 and EOAC_SECURE_REFS is 0x2, which together give 0x2002.
    EXPECT_EQ(first.capabilities, 0x2002u);
    ASSERT_TRUE(first.daclPresent);
    EXPECT_EQ(first.daclRevision, ACL_REVISION_DS);
    ASSERT_EQ(first.dacl.size(), 3u);
    const char* expectedSids[] = {"S-1-5-32-544", "S-1-5-18", "S-1-5-32-551"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(first.dacl[i].type, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(first.dacl[i].mask, 1u);
        EXPECT_EQ(first.dacl[i].sid, expectedSids[i]);
    }
    EXPECT_EQ(records[1].result, RPC_E_TOO_LATE);
}

TEST_F(ComTest, ProcessSecurityRefusesABrokenDescriptorAndAnUninitialisedThread) {
    ProviderDescriptor descriptor;
    // Only the count is changed, so a check that walks the entries runs out of ACL space at the
    // fourth.
    descriptor.acl->AceCount = 4;  // one more ACE than the ACL holds
    EXPECT_EQ(CoInitializeSecurity(&descriptor.sd, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                   RPC_C_IMP_LEVEL_IDENTIFY, nullptr, 0, nullptr),
              E_INVALIDARG);
    // The same descriptor must be valid again for the last call, which is expected to succeed.
    descriptor.acl->AceCount = 3;

    CoUninitialize();
    EXPECT_EQ(CoInitializeSecurity(&descriptor.sd, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                   RPC_C_IMP_LEVEL_IDENTIFY, nullptr, 0, nullptr),
              CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);

    // Neither failure used up the one call of the process.
    EXPECT_EQ(CoInitializeSecurity(&descriptor.sd, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                   RPC_C_IMP_LEVEL_IDENTIFY, nullptr, 0, nullptr),
              S_OK);
}

}  // namespace
