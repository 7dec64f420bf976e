// The provider, its objects and wrappers: lookups, defaults, notifications, enumerators, load and unload.
#include <gtest/gtest.h>

#include "vds/tests/LogFixture.h"
#include "vds/tests/TestBackEnd.h"

namespace vdstest {
namespace {

// Adds nothing to the base fixture, so loading is left to the test bodies. They fill the model
// first when they need subsystems, and one test never loads at all to see how an unloaded provider
// answers.
class Provider : public ProviderFixture {};

// Reduces a batch to pairs of target type and event code, so that content and order can be
// compared in one expression. The code is read through the SubSystem member whatever the record's
// type: the variants share a union and begin with ulEvent, so a drive or LUN record gives its own
// event here.
std::vector<std::pair<VDS_NOTIFICATION_TARGET_TYPE, ULONG>> events(const std::vector<VDS_NOTIFICATION>& batch) {
    std::vector<std::pair<VDS_NOTIFICATION_TARGET_TYPE, ULONG>> list;
    for (const VDS_NOTIFICATION& n : batch) list.emplace_back(n.objectType, n.SubSystem.ulEvent);
    return list;
}

TEST_F(Provider, PropertiesAndType) {
    load();
    VDS_PROVIDER_PROP prop{};
    // Fatal on failure, because the two strings are dereferenced right after.
    ASSERT_EQ(com->GetProperties(&prop), S_OK);
    EXPECT_EQ(std::basic_string<WCHAR>(prop.pwszName), wide("Test Provider"));
    EXPECT_EQ(std::basic_string<WCHAR>(prop.pwszVersion), wide("1.0"));
    EXPECT_NE(prop.pwszName, provider->nameBuffer());  // a copy the caller frees
    EXPECT_EQ(prop.type, VDS_PT_HARDWARE);
    CoTaskMemFree(prop.pwszName);
    CoTaskMemFree(prop.pwszVersion);
    VDS_HWPROVIDER_TYPE type{};
    EXPECT_EQ(com->GetProviderType(&type), S_OK);
    EXPECT_EQ(type, VDS_HWT_PCI_RAID);
    VDS_HBAPORT_PROP port{};
    EXPECT_EQ(com->SetAllPathStatusesFromHbaPort(port, VDS_MPS_ONLINE), VDS_E_NOT_SUPPORTED);
}

TEST_F(Provider, GetObjectByIdAndType) {
    model.setSubSystems({simpleSubSystem("A", 1)});
    load();
    TestSubSystem* a = subSystem("A");
    TestDrive* drive = a->findDrive("A-d0");
    // An id has to match together with its type: the drive's id resolves as a drive but is not
    // found when asked for as a LUN. The last case uses an id that belongs to no object.
    struct Case {
        VDS_OBJECT_ID id;
        VDS_OBJECT_TYPE type;
        HRESULT answer;
        IUnknown* object;
    } cases[] = {
        {a->id(), VDS_OT_SUB_SYSTEM, S_OK, a->wrapper()},
        {drive->id(), VDS_OT_DRIVE, S_OK, drive->wrapper()},
        {drive->id(), VDS_OT_LUN, VDS_E_OBJECT_NOT_FOUND, nullptr},
        {GUID{1, 2, 3, {}}, VDS_OT_DRIVE, VDS_E_OBJECT_NOT_FOUND, nullptr},
    };
    for (const Case& c : cases) {
        // Starts from a non-null junk value so the comparison below shows that a failed lookup
        // writes null to the output instead of leaving it untouched.
        IUnknown* object = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(com->GetObject(c.id, c.type, &object), c.answer);
        EXPECT_EQ(object, c.object);
        // A successful lookup hands out a reference that the caller has to release.
        if (object) object->Release();
    }
}

TEST_F(Provider, QueryIfCreatedLunMatchesVendorProductSerialAndSignature) {
    SubSystemEntry entry = simpleSubSystem("A", 1);
    // The two LUNs differ just in key and serial number, so vendor and product alone cannot tell
    // them apart and finding L2 depends on the serial.
    entry.luns.push_back(LunEntry{"L1", 100, {}, "Corvane", "VYK", "SER1"});
    entry.luns.push_back(LunEntry{"L2", 100, {}, "Corvane", "VYK", "SER2"});
    model.setSubSystems({entry});
    load();
    TestLun* l2 = subSystem("A")->findLun("L2");
    WCHAR path[] = {'\\', 0};
    char vendor[] = "Corvane", product[] = "VYK", serial[] = "SER2", other[] = "SER3";
    VDS_LUN_INFORMATION info{};
    info.m_szVendorId = vendor;
    info.m_szProductId = product;
    info.m_szSerialNumber = serial;
    VDS_OBJECT_ID id{};
    EXPECT_EQ(com->QueryIfCreatedLun(path, &info, &id), S_OK);
    EXPECT_EQ(id, l2->id());
    info.m_szSerialNumber = other;
    EXPECT_EQ(com->QueryIfCreatedLun(path, &info, &id), VDS_E_OBJECT_NOT_FOUND);
    info.m_szSerialNumber = serial;
    // All three strings match L2 again here, so the nonzero signature alone turns the hit into a
    // miss.
    info.m_diskSignature.Data1 = 9;
    EXPECT_EQ(com->QueryIfCreatedLun(path, &info, &id), VDS_E_OBJECT_NOT_FOUND);
    // Puts the signature back to zero so that the next miss can come from the null product id
    // alone. A null string counts as no match, not as a wildcard.
    info.m_diskSignature = GUID{};
    info.m_szProductId = nullptr;
    EXPECT_EQ(com->QueryIfCreatedLun(path, &info, &id), VDS_E_OBJECT_NOT_FOUND);
}

TEST_F(Provider, SubSystemLookupsAndDefaults) {
    model.setSubSystems({simpleSubSystem("A", 3)});
    load();
    IVdsSubSystem* a = subSystemCom("A");
    TestDrive* d2 = subSystem("A")->findDrive("A-d2");

    IVdsDrive* drive = nullptr;
    // Bus 0, slot 2 is the third drive, A-d2, since the keys count from d0. The same slot on bus 1
    // finds nothing.
    EXPECT_EQ(a->GetDrive(0, 2, &drive), S_OK);
    EXPECT_EQ(drive, static_cast<IVdsDrive*>(d2->com()));
    drive->Release();
    EXPECT_EQ(a->GetDrive(1, 2, &drive), VDS_E_OBJECT_NOT_FOUND);

    IVdsProvider* owner = nullptr;
    ASSERT_EQ(a->GetProvider(&owner), S_OK);
    EXPECT_EQ(owner, static_cast<IVdsProvider*>(com));
    owner->Release();

    IEnumVdsObject* controllers = nullptr;
    // Having no controllers is not an error: the call succeeds and returns an enumerator that is
    // empty and still has to be released.
    ASSERT_EQ(a->QueryControllers(&controllers), S_OK);
    EXPECT_TRUE(drain(controllers).empty());
    controllers->Release();
    IEnumVdsObject* drives = nullptr;
    ASSERT_EQ(a->QueryDrives(&drives), S_OK);
    EXPECT_EQ(drain(drives).size(), 3u);
    drives->Release();

    // SetStatus: the current status is S_OK and refreshes; another one is not supported and does not.
    int before = model.refreshes;
    EXPECT_EQ(a->SetStatus(VDS_SSS_ONLINE), S_OK);
    EXPECT_EQ(model.refreshes, before + 1);
    EXPECT_EQ(a->SetStatus(VDS_SSS_OFFLINE), VDS_E_NOT_SUPPORTED);
    EXPECT_EQ(model.refreshes, before + 1);
    EXPECT_EQ(a->Reenumerate(), S_OK);
    // Reenumerate does two things: it rescans the subsystem once and then accounts for one more
    // refresh, which brings the count to before + 2.
    EXPECT_EQ(subSystem("A")->rescans, 1);
    EXPECT_EQ(model.refreshes, before + 2);

    IVdsMaintenance* maintenance = nullptr;
    // The maintenance interface is reached through the subsystem's own wrapper. It can be obtained
    // even though the operation behind it is not supported.
    ASSERT_EQ(a->QueryInterface(IID_IVdsMaintenance, reinterpret_cast<void**>(&maintenance)), S_OK);
    EXPECT_EQ(maintenance->StartMaintenance(VDS_MO_BEEP_ALARM), VDS_E_NOT_SUPPORTED);
    maintenance->Release();
    EXPECT_EQ(a->SetControllerStatus(nullptr, 0, nullptr, 0), VDS_E_NOT_SUPPORTED);
    ULONGLONG size = 0;
    VDS_HINTS hints{};
    EXPECT_EQ(a->QueryMaxLunCreateSize(VDS_LT_SIMPLE, nullptr, 0, &hints, &size), S_OK);
    // 512 * 2048 is 1,048,576 bytes, or 1 MiB. The query passes no drive list and a count of zero.
    EXPECT_EQ(size, 512ull * 2048);
}

TEST_F(Provider, DriveAndLunDefaults) {
    SubSystemEntry entry = simpleSubSystem("A", 1);
    entry.luns.push_back(LunEntry{"L", 100, {{"A-d0", 64, 4096}}, "V", "P", "S"});
    model.setSubSystems({entry});
    load();
    IVdsDrive* drive = subSystem("A")->findDrive("A-d0")->com();
    IVdsLun* lun = subSystem("A")->findLun("L")->com();
    int before = model.refreshes;
    EXPECT_EQ(drive->SetFlags(VDS_DRF_HOTSPARE), VDS_E_NOT_SUPPORTED);
    EXPECT_EQ(drive->ClearFlags(VDS_DRF_HOTSPARE), VDS_E_NOT_SUPPORTED);
    EXPECT_EQ(drive->SetStatus(VDS_DRS_ONLINE), S_OK);
    EXPECT_EQ(drive->SetStatus(VDS_DRS_OFFLINE), VDS_E_NOT_SUPPORTED);
    // Four drive calls have run and the count rose by one: the accepted SetStatus refreshed, while
    // both flag calls and the rejected status did not.
    EXPECT_EQ(model.refreshes, before + 1);
    EXPECT_EQ(lun->SetStatus(VDS_LS_ONLINE), S_OK);
    WCHAR mask[] = {'x', 0};
    EXPECT_EQ(lun->SetMask(mask), VDS_E_NOT_SUPPORTED);
    VDS_HINTS hints{};
    EXPECT_EQ(lun->QueryHints(&hints), VDS_E_NOT_SUPPORTED);
    EXPECT_EQ(lun->QueryActiveControllers(nullptr), VDS_E_NOT_SUPPORTED);
    EXPECT_EQ(lun->AssociateControllers(nullptr, 0, nullptr, 0), VDS_E_NOT_SUPPORTED);

    VDS_LUN_INFORMATION info{};
    ASSERT_EQ(lun->GetIdentificationData(&info), S_OK);
    EXPECT_STREQ(info.m_szVendorId, "V");
    EXPECT_STREQ(info.m_szSerialNumber, "S");
    // The LUN entry sets no revision, and the answer is an empty string rather than null. It is
    // still an allocation of its own, so it is freed with the other three.
    EXPECT_STREQ(info.m_szProductRevision, "");
    CoTaskMemFree(info.m_szVendorId);
    CoTaskMemFree(info.m_szProductId);
    CoTaskMemFree(info.m_szProductRevision);
    CoTaskMemFree(info.m_szSerialNumber);

    // Delete refreshes: the LUN is gone and its wrapper answers as deleted.
    lun->AddRef();
    EXPECT_EQ(lun->Delete(), S_OK);
    EXPECT_EQ(subSystem("A")->findLun("L"), nullptr);
    VDS_LUN_PROP prop{};
    EXPECT_EQ(lun->GetProperties(&prop), VDS_E_OBJECT_DELETED);
    // Gives the same answer as before the deletion. This default does not depend on the LUN still
    // existing, unlike GetProperties, which reports the object as deleted.
    EXPECT_EQ(lun->QueryActiveControllers(nullptr), VDS_E_NOT_SUPPORTED);
    // Drops the reference taken before Delete, which kept the wrapper valid for the calls made
    // after the LUN was gone.
    lun->Release();
}

// A subsystem that departed: its eight listed methods answer E_FAIL, the others VDS_E_OBJECT_DELETED.
TEST_F(Provider, DetachedSubSystemWrapper) {
    model.setSubSystems({simpleSubSystem("A", 1)});
    load();
    IVdsSubSystem* a = subSystemCom("A");
    // The extra reference keeps the wrapper alive once the refresh drops the subsystem behind it;
    // without it the calls below could reach a destroyed object.
    a->AddRef();
    model.setSubSystems({});
    refresh();
    EXPECT_EQ(subSystem("A"), nullptr);

    VDS_SUB_SYSTEM_PROP prop{};
    IVdsProvider* owner = nullptr;
    IEnumVdsObject* e = nullptr;
    IVdsDrive* drive = nullptr;
    IVdsAsync* async = nullptr;
    VDS_HINTS hints{};
    ULONGLONG size = 0;
    WCHAR unmask[] = {0};
    // The calls run while this array is being initialised, in the order listed, and the loop
    // afterwards just compares results. SetControllerStatus answers VDS_E_NOT_SUPPORTED on a live
    // subsystem but E_FAIL here, so the departed state is checked before the default answer is
    // given.
    std::pair<HRESULT, HRESULT> answers[] = {
        {a->GetProperties(&prop), E_FAIL},
        {a->GetProvider(&owner), E_FAIL},
        {a->QueryControllers(&e), E_FAIL},
        {a->QueryLuns(&e), E_FAIL},
        {a->QueryDrives(&e), E_FAIL},
        {a->GetDrive(0, 0, &drive), E_FAIL},
        {a->Reenumerate(), E_FAIL},
        {a->SetControllerStatus(nullptr, 0, nullptr, 0), E_FAIL},
        {a->CreateLun(VDS_LT_SIMPLE, 1 << 20, nullptr, 0, unmask, &hints, &async), VDS_E_OBJECT_DELETED},
        {a->ReplaceDrive(GUID{}, GUID{}), VDS_E_OBJECT_DELETED},
        {a->SetStatus(VDS_SSS_ONLINE), VDS_E_OBJECT_DELETED},
        {a->QueryMaxLunCreateSize(VDS_LT_SIMPLE, nullptr, 0, &hints, &size), VDS_E_OBJECT_DELETED},
    };
    for (const auto& [answer, expected] : answers) EXPECT_EQ(answer, expected);
    IVdsSubSystemNaming* naming = nullptr;
    // QueryInterface keeps working on a detached wrapper; it is the method called through the new
    // interface that reports the deletion.
    ASSERT_EQ(a->QueryInterface(IID_IVdsSubSystemNaming, reinterpret_cast<void**>(&naming)), S_OK);
    EXPECT_EQ(naming->SetFriendlyName(unmask), VDS_E_OBJECT_DELETED);
    naming->Release();
    a->Release();
}

// Nothing calls load() here. Methods that need the provider's data answer as if the object were
// deleted, while Reenumerate, Refresh and OnUnload succeed with nothing to act on.
TEST_F(Provider, MethodsBeforeOnLoad) {
    VDS_PROVIDER_PROP prop{};
    IEnumVdsObject* e = nullptr;
    VDS_HWPROVIDER_TYPE type{};
    IUnknown* object = nullptr;
    EXPECT_EQ(com->GetProperties(&prop), VDS_E_OBJECT_DELETED);
    EXPECT_EQ(com->QuerySubSystems(&e), VDS_E_OBJECT_DELETED);
    EXPECT_EQ(com->GetProviderType(&type), VDS_E_OBJECT_DELETED);
    EXPECT_EQ(com->GetObject(GUID{}, VDS_OT_DRIVE, &object), VDS_E_OBJECT_DELETED);
    // With all arguments null the answer is still VDS_E_OBJECT_DELETED, so the load state decides
    // the result before the pointers matter.
    EXPECT_EQ(com->QueryIfCreatedLun(nullptr, nullptr, nullptr), VDS_E_OBJECT_DELETED);
    EXPECT_EQ(com->Reenumerate(), S_OK);
    EXPECT_EQ(com->Refresh(), S_OK);
    EXPECT_EQ(com->OnUnload(FALSE), S_OK);
}

TEST_F(Provider, OnLoadTwiceRefreshesOnce) {
    load();
    EXPECT_EQ(model.refreshes, 1);
    TestCallback callback(&sink);
    // A second OnLoad reports success but changes nothing: the refresh count stays at 1 and the
    // global still points to the same provider.
    EXPECT_EQ(com->OnLoad(nullptr, &callback), S_OK);
    EXPECT_EQ(model.refreshes, 1);
    EXPECT_EQ(g_provider, provider);
}

// Without an advise sink the load still succeeds, the event log says why, refreshes work, nothing is queued.
TEST_F(Provider, NoAdviseSink) {
    model.setSubSystems({simpleSubSystem("A", 1)});
    load(false);
    // 0x80004002 is E_NOINTERFACE, the failure of the query for the sink interface.
    EXPECT_EQ(g_events, (std::vector<std::string>{"Unable to get IVdsAdviseSink interface (0x80004002)"}));
    // Swapping A for B makes one subsystem depart and another arrive, changes that would produce
    // records if a sink were present.
    model.setSubSystems({simpleSubSystem("B", 1)});
    refresh();
    EXPECT_NE(subSystem("B"), nullptr);
    EXPECT_TRUE(sink.takeBatches().empty());
}

TEST_F(Provider, UnloadDetachesEverything) {
    model.setSubSystems({simpleSubSystem("A", 1)});
    load();
    IVdsSubSystem* a = subSystemCom("A");
    // This reference and the enumerator obtained below both outlive the unload, so the test can
    // see what clients holding old pointers get.
    a->AddRef();
    IEnumVdsObject* e = nullptr;
    ASSERT_EQ(com->QuerySubSystems(&e), S_OK);
    EXPECT_EQ(com->OnUnload(FALSE), S_OK);
    EXPECT_EQ(model.subSystemsFreed, 1);
    VDS_SUB_SYSTEM_PROP prop{};
    EXPECT_EQ(a->GetProperties(&prop), E_FAIL);
    IUnknown* object = nullptr;
    ULONG fetched = 0;
    // The log is started just before the failing call so that the exception entry is the first
    // thing in it.
    createLog();
    EXPECT_EQ(e->Next(1, &object, &fetched), E_FAIL);
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test; whatever follows the hr value is not compared. 0x80004005 is E_FAIL, the same code
    // that Next returned.
    EXPECT_EQ(readLog().rfind("\n***VDS EXCEPTION CAUGHT in: CVdsEnum::Next(), THROWN in: CVdsEnum::Next(), "
                              "reason=m_pProvider==NULL, hr=0x80004005",
                              0),
              0u);
    IEnumVdsObject* clone = nullptr;
    // Clone fails with a different code from Next on the orphaned enumerator, and it leaves the
    // output null.
    EXPECT_EQ(e->Clone(&clone), E_UNEXPECTED);
    EXPECT_EQ(clone, nullptr);
    removeLog();
    e->Release();
    a->Release();
    // Loading again makes a new provider.
    load();
    // One refresh from the first load and one from the second; unloading added none.
    EXPECT_EQ(model.refreshes, 2);
}

// ---- Notifications ----

TEST_F(Provider, ArrivalAndDepartureInOneBatch) {
    load();
    // Discards whatever the load delivered, so that the batches taken later come from the refresh
    // alone.
    sink.takeBatches();
    SubSystemEntry entry = simpleSubSystem("A", 1);
    entry.luns.push_back(LunEntry{"L", 10, {}, "V", "P", "S"});
    model.setSubSystems({entry});
    refresh();
    auto batches = sink.takeBatches();
    ASSERT_EQ(batches.size(), 1u);
    using P = std::pair<VDS_NOTIFICATION_TARGET_TYPE, ULONG>;
    // Arrivals are reported from parent to child: the subsystem comes before its drive and its
    // LUN.
    EXPECT_EQ(events(batches[0]), (std::vector<P>{{VDS_NTT_SUB_SYSTEM, VDS_NF_SUB_SYSTEM_ARRIVE},
                                                  {VDS_NTT_DRIVE, VDS_NF_DRIVE_ARRIVE},
                                                  {VDS_NTT_LUN, VDS_NF_LUN_ARRIVE}}));
    EXPECT_EQ(batches[0][0].SubSystem.subSystemId, subSystem("A")->id());

    // The subsystem goes: it and its children depart in one batch.
    model.setSubSystems({});
    refresh();
    batches = sink.takeBatches();
    ASSERT_EQ(batches.size(), 1u);
    // Departures run in the reverse order, LUN, drive, subsystem, so a listener hears that the
    // children are gone before their parent is.
    EXPECT_EQ(events(batches[0]), (std::vector<P>{{VDS_NTT_LUN, VDS_NF_LUN_DEPART},
                                                  {VDS_NTT_DRIVE, VDS_NF_DRIVE_DEPART},
                                                  {VDS_NTT_SUB_SYSTEM, VDS_NF_SUB_SYSTEM_DEPART}}));

    // An object that arrives and departs before a flush: both records are delivered.
    {
        // Refreshing the provider directly, twice under one lock, leaves the records of both
        // passes in the queue. The fixture's refresh() would not do here, because its records are
        // already delivered when it returns.
        VdsHwProvider::Lock lock(*provider);
        model.setSubSystems({simpleSubSystem("B", 0)});
        ASSERT_EQ(provider->Refresh(), S_OK);
        model.setSubSystems({});
        ASSERT_EQ(provider->Refresh(), S_OK);
    }
    // These two calls come after the block so that the lock is already released. The flush is what
    // hands the queued records to the sink.
    provider->FinishRemovedSubSystems();
    provider->FlushNotifications();
    batches = sink.takeBatches();
    ASSERT_EQ(batches.size(), 1u);
    // B has no drives or LUNs, so its arrival and departure are the whole batch. The pair is not
    // cancelled out, and arrival stays first.
    EXPECT_EQ(events(batches[0]), (std::vector<P>{{VDS_NTT_SUB_SYSTEM, VDS_NF_SUB_SYSTEM_ARRIVE},
                                                  {VDS_NTT_SUB_SYSTEM, VDS_NF_SUB_SYSTEM_DEPART}}));
}

TEST_F(Provider, ModifyRecordsAreQueuedOncePerObject) {
    model.setSubSystems({simpleSubSystem("A", 2)});
    load();
    sink.takeBatches();
    TestDrive* d0 = subSystem("A")->findDrive("A-d0");
    TestDrive* d1 = subSystem("A")->findDrive("A-d1");
    provider->ObjectModified(*d0);
    provider->ObjectModified(*d0);
    provider->ObjectModified(*d1);
    provider->ObjectModified(*subSystem("A"));  // subsystems have no modify record
    provider->FlushNotifications();
    provider->FlushNotifications();  // nothing queued: no call
    auto batches = sink.takeBatches();
    ASSERT_EQ(batches.size(), 1u);
    // Four calls leave two records: the second call for d0 is merged with the first, and the
    // subsystem adds none. The records keep the order in which the drives were first reported, d0
    // and then d1.
    ASSERT_EQ(batches[0].size(), 2u);
    EXPECT_EQ(batches[0][0].Drive.driveId, d0->id());
    EXPECT_EQ(batches[0][0].Drive.ulEvent, static_cast<ULONG>(VDS_NF_DRIVE_MODIFY));
    EXPECT_EQ(batches[0][1].Drive.driveId, d1->id());
}

// ---- Enumerators ----

class Enumerators : public ProviderFixture {
protected:
    void SetUp() override {
        // The base setup has to run first, because the model is filled and the provider loaded on
        // top of it.
        ProviderFixture::SetUp();
        SubSystemEntry entry = simpleSubSystem("A", 0);
        // The key doubles as the serial number, which gives the three LUNs distinct identities.
        for (const char* key : {"L1", "L2", "L3"}) entry.luns.push_back(LunEntry{key, 10, {}, "V", "P", key});
        model.setSubSystems({entry});
        load();
        ASSERT_EQ(subSystemCom("A")->QueryLuns(&luns), S_OK);
    }
    void TearDown() override {
        // Null when SetUp failed before obtaining the enumerator, since TearDown runs even then.
        // The enumerator is released before the base fixture is taken down.
        if (luns) luns->Release();
        ProviderFixture::TearDown();
    }
    IEnumVdsObject* luns = nullptr;
};

TEST_F(Enumerators, NextSkipResetClone) {
    IUnknown* objects[5] = {};
    ULONG fetched = 99;
    // The fetched count is required even when one object is requested. Neither rejected call moves
    // the position, as the next call still starts at L1.
    EXPECT_EQ(luns->Next(1, objects, nullptr), E_POINTER);
    EXPECT_EQ(luns->Next(1, nullptr, &fetched), E_POINTER);

    // S_FALSE means fewer objects than requested: five were asked for and three delivered, each
    // with a reference to release.
    EXPECT_EQ(luns->Next(5, objects, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    EXPECT_EQ(objects[0], subSystem("A")->findLun("L1")->wrapper());
    EXPECT_EQ(objects[2], subSystem("A")->findLun("L3")->wrapper());
    for (ULONG i = 0; i < fetched; ++i) objects[i]->Release();

    EXPECT_EQ(luns->Reset(), S_OK);
    // Skipping past the end stops at the end: 10 requested from position 0 leaves the position at
    // 3, the number of LUNs, and the following Next delivers nothing.
    EXPECT_EQ(luns->Skip(10), S_FALSE);
    EXPECT_EQ(static_cast<CVdsEnum*>(luns)->position(), 3u);
    EXPECT_EQ(luns->Next(1, objects, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    EXPECT_EQ(luns->Reset(), S_OK);
    EXPECT_EQ(luns->Skip(1), S_OK);
    IEnumVdsObject* clone = nullptr;
    ASSERT_EQ(luns->Clone(&clone), S_OK);
    // The clone takes over the position, 1 after the skip, so it yields L2 and L3. Both requested
    // objects were there, hence S_OK although the end is reached.
    EXPECT_EQ(clone->Next(2, objects, &fetched), S_OK);
    EXPECT_EQ(objects[0], subSystem("A")->findLun("L2")->wrapper());
    for (ULONG i = 0; i < fetched; ++i) objects[i]->Release();
    EXPECT_EQ(luns->Clone(nullptr), E_POINTER);
    clone->Release();
}

TEST_F(Enumerators, DepartedLunVanishesFromALiveEnumeration) {
    IUnknown* object = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(luns->Next(1, &object, &fetched), S_OK);
    object->Release();
    // L1 has been read, so L2 is the one the enumerator would return next. Removing it must
    // neither bring it back nor cause L3 to be passed over.
    model.removeLun("L2");
    refresh();
    std::vector<IUnknown*> rest = drain(luns);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0], subSystem("A")->findLun("L3")->wrapper());
}

}  // namespace
}  // namespace vdstest
