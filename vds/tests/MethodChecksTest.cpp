// The argument checks of every COM-facing method, in argument order, with their reason texts and the
// diagnostic record each failed check leaves: one table per class, called through the COM wrappers.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/sim_com.h"
#include "vds/tests/LogFixture.h"
#include "vds/tests/TestBackEnd.h"

namespace vdstest {
namespace {

// Calls the COM methods with bad arguments and checks both the HRESULT and the record written to
// the diagnostic log. The fixture loads one subsystem with a LUN, a partly used drive and a full
// one, and each table row holds a call with the texts and codes expected of it. run() empties the
// log before every row, makes the call and reads the log back, so a row sees only its own record.
// The last tests leave the tables and cover a missing log file, a failed text allocation and a
// failed id creation.
struct CheckCase {
    const char* method;  // the caught-in and thrown-in text
    const char* reason;
    HRESULT answer;      // what the method answers
    // Compared with the hr= field of the record, while answer is compared with what the call
    // returns; in the tables here the two agree.
    HRESULT logged;      // the exception's own code in the record
    std::function<HRESULT()> call;
};

// Builds the start of the expected record and ends at "lastError=", because the value after it is
// not fixed by the test. The method name goes in twice, since these checks are caught in the same
// method that throws them.
std::string recordPrefix(const CheckCase& c) {
    char text[512];
    // The code is printed as eight hexadecimal digits, so E_INVALIDARG must show up as 0x80070057.
    // A longer method or reason text than the buffer holds would be cut and then no longer match
    // on the fields behind it.
    std::snprintf(text, sizeof text, "\n***VDS EXCEPTION CAUGHT in: %s, THROWN in: %s, reason=%s, hr=0x%08x, lastError=",
                  c.method, c.method, c.reason, static_cast<unsigned>(c.logged));
    return text;
}

class MethodChecks : public ProviderFixture {
protected:
    void SetUp() override {
        // The base fixture goes first, because the lines below already use its model and provider.
        ProviderFixture::SetUp();
        SubSystemEntry entry = simpleSubSystem("A", 2);
        // The second drive is full: no free area.
        entry.drives.push_back(DriveEntry{"A-full", 1, 0, 1000000, 64, 0});
        // The second extent covers all 1,000,000 blocks of A-full, which leaves that drive without
        // a free area; the first leaves A-d0 with room. The "no free space" row in the subsystem
        // table needs exactly this difference.
        entry.luns.push_back(LunEntry{"L", 0, {{"A-d0", 64, 100000}, {"A-full", 0, 1000000}}, "V", "P", "S"});
        model.setSubSystems({entry});
        load();
        sub = subSystem("A");
        lun = sub->findLun("L");
        drive = sub->findDrive("A-d0");
        // Only the id is kept, as the full drive is used as a call argument and never called
        // itself.
        fullDrive = sub->findDrive("A-full")->id();
        driveId = drive->id();
        // The plex list is read under the provider lock, which is held until SetUp returns. The
        // calls in the tests are made without it.
        VdsHwProvider::Lock lock(*provider);
        plex = lun->plexes().front();
    }

    // Runs the rows in order and reports a wrong one without stopping, so a single broken check
    // does not hide the others. The method and reason in the message tell which row failed.
    void run(const std::vector<CheckCase>& cases) {
        for (const CheckCase& c : cases) {
            // Truncates the file as well as creating it. The file has to exist before the call,
            // since without it no record is written.
            createLog();
            EXPECT_EQ(c.call(), c.answer) << c.method << " " << c.reason;
            std::string log = readLog();
            // rfind with position 0 can match only at the start of the text, so this is a "begins
            // with" test; anything logged ahead of the expected record fails it.
            EXPECT_EQ(log.rfind(recordPrefix(c), 0), 0u) << log;
            // A record opens with a line break and has none at its end, so one line break means
            // one record. A check that logged twice, or a second check that also fired, would give
            // two.
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        }
        // Takes the file away again, so that code running after the table does not go on logging
        // into it.
        removeLog();
    }

    // Plain pointers into the loaded model, without a reference of their own. They hold only as
    // long as no refresh removes the object behind them.
    TestSubSystem* sub = nullptr;
    TestLun* lun = nullptr;
    TestDrive* drive = nullptr;
    VdsLunPlex* plex = nullptr;
    VDS_OBJECT_ID driveId{};
    VDS_OBJECT_ID fullDrive{};
    // A fixed id that the fixture gives to no object, for the rows where a lookup has to fail.
    VDS_OBJECT_ID unknownId{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    VDS_HINTS hints{};
    // A list that is present but otherwise unimportant: it gets a call past the null check so that
    // a later check can answer.
    WCHAR unmask[8] = {'a', 0};
    // Starts as null and is handed to calls that must fail, so a test can tell afterwards whether
    // one of them stored an operation here.
    IVdsAsync* async = nullptr;
    IEnumVdsObject* enumerator = nullptr;
    // A valid place for a size result, needed by the rows that have to pass the output pointer
    // check and fail on something later.
    ULONGLONG size = 0;
    LONG count = 0;
};

// The three QueryIfCreatedLun rows show how order is tested. The first passes null for all three
// arguments and must name the device path; the second supplies the path and must name the LUN
// information; the third supplies both and must name the output id.
TEST_F(MethodChecks, Provider) {
    VDS_LUN_INFORMATION info{};
    VDS_OBJECT_ID id{};
    WCHAR path[] = {'p', 0};
    // The provider object implements several interfaces. Each pointer selects the one that
    // declares the method under test, as the casts inside the table do.
    IVdsProvider* p = com;
    IVdsProviderPrivate* priv = com;
    IVdsHwProviderPrivate* hw = com;
    const char* props = "VdsHwProvider::IGetProperties()";
    const char* created = "VdsHwProvider::IQueryIfCreatedLun()";
    run({
        {props, "pPropOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return p->GetProperties(nullptr); }},
        {"VdsHwProvider::IGetObject()", "ppIUnknownOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return priv->GetObject(driveId, VDS_OT_DRIVE, nullptr); }},
        {created, "pwszDevicePathIN==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return hw->QueryIfCreatedLun(nullptr, nullptr, nullptr); }},
        {created, "pLunInfoIN==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return hw->QueryIfCreatedLun(path, nullptr, &id); }},
        {created, "pLunIdOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return hw->QueryIfCreatedLun(path, &info, nullptr); }},
        {"VdsHwProvider::IQuerySubSystems()", "ppEnumOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return static_cast<IVdsHwProvider*>(com)->QuerySubSystems(nullptr); }},
        {"VdsHwProvider::IGetProviderType()", "pTypeOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return static_cast<IVdsHwProviderType*>(com)->GetProviderType(nullptr); }},
    });
}

// The rows for one method build on each other: a row repairs the argument refused before it and
// leaves later ones bad. CreateLun starts with every pointer null and must name ppAsyncOUT, then
// gets async and must name the unmasking list, then gets that and must name the hints. Reordering
// the checks in the method therefore breaks rows here.
TEST_F(MethodChecks, SubSystem) {
    IVdsSubSystem* s = sub->com();
    // The maintenance and naming methods belong to other interfaces of the same subsystem, so they
    // are reached through QueryInterface, and each pointer obtained carries a reference to release
    // at the end.
    IVdsMaintenance* m = nullptr;
    IVdsSubSystemNaming* n = nullptr;
    ASSERT_EQ(s->QueryInterface(IID_IVdsMaintenance, reinterpret_cast<void**>(&m)), S_OK);
    ASSERT_EQ(s->QueryInterface(IID_IVdsSubSystemNaming, reinterpret_cast<void**>(&n)), S_OK);
    // One id that matches no controller. The array itself is valid, so the null check passes and
    // the lookup is what fails.
    VDS_OBJECT_ID ids[1] = {unknownId};
    const char* create = "VdsSubSystem::ICreateLun()";
    const char* status = "VdsSubSystem::ISetControllerStatus()";
    const char* replace = "VdsSubSystem::IReplaceDrive()";
    // This method checks in another order than CreateLun: the type comes first, so VDS_LT_UNKNOWN
    // is refused even with every pointer null, and the output pointer comes before the hints.
    const char* maxSize = "VdsSubSystem::IQueryMaxLunCreateSize()";
    VDS_OBJECT_ID unknown[1] = {unknownId};
    // The id is found, unlike the one in the array above, so the call gets past the GUID check and
    // fails on the missing space with VDS_E_NOT_ENOUGH_SPACE.
    VDS_OBJECT_ID full[1] = {fullDrive};
    // SetControllerStatus is first called with a count of 1 and a null array on both sides and
    // must name the online one; with the online count at 0 the offline array is named. The unknown
    // ids follow the same pattern, one side at a time.
    run({
        {"VdsSubSystem::IGetProvider()", "ppProviderOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->GetProvider(nullptr); }},
        {"VdsSubSystem::IGetProperties()", "pSubSystemPropOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->GetProperties(nullptr); }},
        {"VdsSubSystem::QueryObjects()", "ppEnumOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return s->QueryLuns(nullptr); }},
        {"VdsSubSystem::IGetDrive()", "ppDriveOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return s->GetDrive(0, 0, nullptr); }},
        {status, "numOnlineControllersIN!=0, pOnlineControllerIdArrayIN==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->SetControllerStatus(nullptr, 1, nullptr, 1); }},
        {status, "numOfflineControllersIN!=0, pOfflineControllerIdArrayIN==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->SetControllerStatus(nullptr, 0, nullptr, 1); }},
        {status, "Invalid online controller GUID", VDS_E_OBJECT_NOT_FOUND, VDS_E_OBJECT_NOT_FOUND,
         [&] { return s->SetControllerStatus(ids, 1, nullptr, 0); }},
        {status, "Invalid offline controller GUID", VDS_E_OBJECT_NOT_FOUND, VDS_E_OBJECT_NOT_FOUND,
         [&] { return s->SetControllerStatus(nullptr, 0, ids, 1); }},
        {create, "ppAsyncOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->CreateLun(VDS_LT_UNKNOWN, 0, nullptr, 1, nullptr, nullptr, nullptr); }},
        {create, "pwszUnmaskingListIN==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->CreateLun(VDS_LT_UNKNOWN, 0, nullptr, 1, nullptr, nullptr, &async); }},
        {create, "pHintsIN==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->CreateLun(VDS_LT_UNKNOWN, 0, nullptr, 1, unmask, nullptr, &async); }},
        {create, "no size or drives specified", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->CreateLun(VDS_LT_UNKNOWN, 0, nullptr, 0, unmask, &hints, &async); }},
        {create, "numDrivesIN!=0, pDriveIdArrayIN==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->CreateLun(VDS_LT_UNKNOWN, 1 << 20, nullptr, 2, unmask, &hints, &async); }},
        {create, "typeIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->CreateLun(static_cast<VDS_LUN_TYPE>(4), 1 << 20, nullptr, 0, unmask, &hints, &async); }},
        {create, "numDrivesIN<0", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->CreateLun(VDS_LT_SIMPLE, 1 << 20, ids, -1, unmask, &hints, &async); }},
        {replace, "pDriveToBeReplaced==NULL", VDS_E_OBJECT_NOT_FOUND, VDS_E_OBJECT_NOT_FOUND,
         [&] { return s->ReplaceDrive(unknownId, driveId); }},
        {replace, "pReplacementDrive==NULL", VDS_E_OBJECT_NOT_FOUND, VDS_E_OBJECT_NOT_FOUND,
         [&] { return s->ReplaceDrive(driveId, unknownId); }},
        {"VdsSubSystem::ISetStatus()", "statusIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->SetStatus(VDS_SSS_NOT_READY); }},
        {maxSize, "typeIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->QueryMaxLunCreateSize(VDS_LT_UNKNOWN, nullptr, 1, nullptr, nullptr); }},
        {maxSize, "pMaxLunSizeOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->QueryMaxLunCreateSize(VDS_LT_SIMPLE, nullptr, 1, nullptr, nullptr); }},
        {maxSize, "pHintsIN==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->QueryMaxLunCreateSize(VDS_LT_SIMPLE, nullptr, 1, nullptr, &size); }},
        {maxSize, "numDrivesIN!=0, pDriveIdArrayIN==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->QueryMaxLunCreateSize(VDS_LT_SIMPLE, nullptr, 1, &hints, &size); }},
        {maxSize, "Invalid drive GUID", VDS_E_OBJECT_NOT_FOUND, VDS_E_OBJECT_NOT_FOUND,
         [&] { return s->QueryMaxLunCreateSize(VDS_LT_SIMPLE, unknown, 1, &hints, &size); }},
        {maxSize, "Specified drive has no free space", VDS_E_NOT_ENOUGH_SPACE, VDS_E_NOT_ENOUGH_SPACE,
         [&] { return s->QueryMaxLunCreateSize(VDS_LT_SIMPLE, full, 1, &hints, &size); }},
        {"VdsSubSystem::IPulseMaintenance()", "operationIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return m->PulseMaintenance(static_cast<VDS_MAINTENANCE_OPERATION>(0), 1); }},
        {"VdsSubSystem::IStartMaintenance()", "operationIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return m->StartMaintenance(static_cast<VDS_MAINTENANCE_OPERATION>(6)); }},
        {"VdsSubSystem::IStopMaintenance()", "operationIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return m->StopMaintenance(static_cast<VDS_MAINTENANCE_OPERATION>(0)); }},
        {"VdsSubSystem::ISetFriendlyName()", "pwszFriendlyNameIN==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return n->SetFriendlyName(nullptr); }},
    });
    // Several CreateLun rows passed the address of async; none may have stored an operation there,
    // or its reference would be lost.
    EXPECT_EQ(async, nullptr);
    m->Release();
    n->Release();
}

// Operations 0 and 6 are both refused, so the check is tested below and above the accepted values.
TEST_F(MethodChecks, Drive) {
    IVdsDrive* d = drive->com();
    IVdsMaintenance* m = nullptr;
    ASSERT_EQ(d->QueryInterface(IID_IVdsMaintenance, reinterpret_cast<void**>(&m)), S_OK);
    // Only its address matters: it satisfies the first output pointer of QueryExtents, so that the
    // missing count is what gets refused. Nothing is stored in it and nothing has to be freed.
    VDS_DRIVE_EXTENT* extents = nullptr;
    run({
        {"VdsDrive::IGetSubSystem()", "ppSubSystemOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return d->GetSubSystem(nullptr); }},
        {"VdsDrive::IGetProperties()", "pPropOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return d->GetProperties(nullptr); }},
        {"VdsDrive::IQueryExtents()", "ppExtentArrayOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return d->QueryExtents(nullptr, nullptr); }},
        {"VdsDrive::IQueryExtents()", "pNumExtentsOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return d->QueryExtents(&extents, nullptr); }},
        {"VdsDrive::ISetStatus()", "statusIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return d->SetStatus(static_cast<VDS_DRIVE_STATUS>(3)); }},
        {"VdsDrive::IStartMaintenance()", "operationIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return m->StartMaintenance(static_cast<VDS_MAINTENANCE_OPERATION>(0)); }},
        {"VdsDrive::IStopMaintenance()", "operationIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return m->StopMaintenance(static_cast<VDS_MAINTENANCE_OPERATION>(6)); }},
        {"VdsDrive::IPulseMaintenance()", "operationIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return m->PulseMaintenance(static_cast<VDS_MAINTENANCE_OPERATION>(0), 2); }},
    });
    m->Release();
}

// The order of checks differs between related methods. Extend with a null array, a count of 1 and
// no async pointer must name the array, but QueryMaxLunExtendSize with the same array and count
// and no output pointer must name the output. The rows fix each order as it is.
TEST_F(MethodChecks, Lun) {
    IVdsLun* l = lun->com();
    IVdsLunNaming* naming = nullptr;
    IVdsLunControllerPorts* ports = nullptr;
    IVdsLunMpio* mpio = nullptr;
    // Naming, controller ports and multipath are separate interfaces of the one LUN. ASSERT stops
    // the test on a failure here, because the table would otherwise call through a null pointer.
    ASSERT_EQ(l->QueryInterface(IID_IVdsLunNaming, reinterpret_cast<void**>(&naming)), S_OK);
    ASSERT_EQ(l->QueryInterface(IID_IVdsLunControllerPorts, reinterpret_cast<void**>(&ports)), S_OK);
    ASSERT_EQ(l->QueryInterface(IID_IVdsLunMpio, reinterpret_cast<void**>(&mpio)), S_OK);
    VDS_OBJECT_ID unknown[1] = {unknownId};
    // These outputs are filled in one after another: GetLoadBalancePolicy gets none, then lb, then
    // lb and policies, and each time must name the next missing pointer.
    VDS_PATH_INFO* paths = nullptr;
    VDS_PATH_POLICY* policies = nullptr;
    // A single zeroed entry, so that SetLoadBalancePolicy has a list and goes on to refuse the
    // policy itself.
    VDS_PATH_POLICY policy[1] = {};
    VDS_LOADBALANCE_POLICY_ENUM lb{};
    LONG n = 0;
    const char* extend = "VdsLun::IExtend()";
    const char* maxExtend = "VdsLun::IQueryMaxLunExtendSize()";
    const char* associate = "VdsLun::IAssociateControllerPorts()";
    const char* lbGet = "VdsLun::IGetLoadBalancePolicy()";
    run({
        {"VdsLun::IGetSubSystem()", "ppSubSystemOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return l->GetSubSystem(nullptr); }},
        {"VdsLun::IGetProperties()", "pPropOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return l->GetProperties(nullptr); }},
        {"VdsLun::IGetIdentificationData()", "pLunInfoOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return l->GetIdentificationData(nullptr); }},
        {extend, "pDriveIdArrayIN==NULL, numDrivesIN!=0", E_INVALIDARG, E_INVALIDARG,
         [&] { return l->Extend(1 << 20, nullptr, 1, nullptr); }},
        {extend, "ppAsyncOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return l->Extend(1 << 20, nullptr, 0, nullptr); }},
        {"VdsLun::IShrink()", "ppAsyncOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return l->Shrink(1, nullptr); }},
        {"VdsLun::IQueryPlexes()", "ppEnumOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return l->QueryPlexes(nullptr); }},
        {"VdsLun::IAddPlex()", "ppAsyncOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return l->AddPlex(unknownId, nullptr); }},
        {"VdsLun::IRemovePlex()", "ppAsyncOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return l->RemovePlex(unknownId, nullptr); }},
        {"VdsLun::IRecover()", "ppAsyncOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return l->Recover(nullptr); }},
        {"VdsLun::ISetMask()", "pwszUnmaskingListIN==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return l->SetMask(nullptr); }},
        {"VdsLun::IQueryHints()", "pHintsOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return l->QueryHints(nullptr); }},
        {"VdsLun::IApplyHints()", "pHintsIN==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return l->ApplyHints(nullptr); }},
        {"VdsLun::ISetStatus()", "statusIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return l->SetStatus(static_cast<VDS_LUN_STATUS>(0)); }},
        {maxExtend, "pMaxBytesToBeAddedOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return l->QueryMaxLunExtendSize(nullptr, 1, nullptr); }},
        {maxExtend, "pDriveIdArrayIN==NULL, numDrivesIN!=0", E_INVALIDARG, E_INVALIDARG,
         [&] { return l->QueryMaxLunExtendSize(nullptr, 1, &size); }},
        {maxExtend, "Invalid drive GUID", VDS_E_OBJECT_NOT_FOUND, VDS_E_OBJECT_NOT_FOUND,
         [&] { return l->QueryMaxLunExtendSize(unknown, 1, &size); }},
        {"VdsLun::ISetFriendlyName()", "pwszFriendlyNameIN==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return naming->SetFriendlyName(nullptr); }},
        {associate, "pActiveControllerPortIdArrayIN==NULL, numActiveControllerPortsIN!=0", E_INVALIDARG, E_INVALIDARG,
         [&] { return ports->AssociateControllerPorts(nullptr, 1, nullptr, 1); }},
        {associate, "pInactiveControllerPortIdArrayIN==NULL, numInactiveControllerPortsIN!=0", E_INVALIDARG,
         E_INVALIDARG, [&] { return ports->AssociateControllerPorts(nullptr, 0, nullptr, 1); }},
        {"VdsLun::IQueryActiveControllerPorts()", "ppEnumOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return ports->QueryActiveControllerPorts(nullptr); }},
        {"VdsLun::IGetPathInfo()", "ppPathsOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return mpio->GetPathInfo(nullptr, nullptr); }},
        {"VdsLun::IGetPathInfo()", "pNumberOfPathsOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return mpio->GetPathInfo(&paths, nullptr); }},
        {lbGet, "pPolicyOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return mpio->GetLoadBalancePolicy(nullptr, nullptr, nullptr); }},
        {lbGet, "ppPathsOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return mpio->GetLoadBalancePolicy(&lb, nullptr, nullptr); }},
        {lbGet, "pNumberOfPathsOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return mpio->GetLoadBalancePolicy(&lb, &policies, nullptr); }},
        {"VdsLun::ISetLoadBalancePolicy()", "pPathsIN==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return mpio->SetLoadBalancePolicy(VDS_LBP_FAILOVER, nullptr, 0); }},
        {"VdsLun::ISetLoadBalancePolicy()", "policyIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return mpio->SetLoadBalancePolicy(VDS_LBP_UNKNOWN, policy, 1); }},
        {"VdsLun::IGetSupportedLbPolicies()", "pFlagsOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return mpio->GetSupportedLbPolicies(nullptr); }},
    });
    (void)n;
    // Gives back the three references from QueryInterface; the LUN pointer l came from com() and
    // is not released here.
    naming->Release();
    ports->Release();
    mpio->Release();
}

// The plex has no row for an invalid status or operation, only for missing pointers. QueryExtents
// takes the array before the count, the same order as on the drive.
TEST_F(MethodChecks, Plex) {
    IVdsLunPlex* x = plex->com();
    VDS_DRIVE_EXTENT* extents = nullptr;
    run({
        {"VdsLunPlex::IGetProperties()", "pPropOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return x->GetProperties(nullptr); }},
        {"VdsLunPlex::IGetLun()", "ppLunOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return x->GetLun(nullptr); }},
        {"VdsLunPlex::IQueryExtents()", "ppExtentArrayOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return x->QueryExtents(nullptr, nullptr); }},
        {"VdsLunPlex::IQueryExtents()", "pNumExtentsOUT==NULL", E_INVALIDARG, E_INVALIDARG,
         [&] { return x->QueryExtents(&extents, nullptr); }},
        {"VdsLunPlex::IQueryHints()", "pHintsOUT==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return x->QueryHints(nullptr); }},
        {"VdsLunPlex::IApplyHints()", "pHintsIN==NULL", E_INVALIDARG, E_INVALIDARG, [&] { return x->ApplyHints(nullptr); }},
    });
}

// A caller may put any 32-bit number in an enumeration-typed argument. The VDS enumerations hold only the
// values of their enumerators' bit width, so the number is made here as the enumeration right at the call,
// as the bytes of a call arriving from another process would be; the methods must read it as the integer
// it is. The COM wrappers hand it on unread; the methods behind them are built with the sanitizers'
// enumeration check, so one that reads it as the enumeration stops the test.
template <class Enum>
Enum beyondItsRange(LONG value) {
    // Enum appears only in the return type and cannot be deduced, so every call has to name it, as
    // in beyondItsRange<VDS_LUN_TYPE>(99).
    return static_cast<Enum>(value);
}

// Everything but the enumeration argument is usable in these rows, so the refusal can come only
// from the number. CreateLun is tried with 99 and with -1, because a check against the upper limit
// alone would let the negative number through.
TEST_F(MethodChecks, EnumerationArgumentsBeyondTheirRangeAreRefusedAndChangeNothing) {
    IVdsSubSystem* s = sub->com();
    IVdsDrive* d = drive->com();
    IVdsLun* l = lun->com();
    IVdsProviderPrivate* priv = com;
    IVdsHwProviderPrivateMpio* paths = com;
    IVdsMaintenance* sm = nullptr;
    IVdsMaintenance* dm = nullptr;
    IVdsLunMpio* mpio = nullptr;
    ASSERT_EQ(s->QueryInterface(IID_IVdsMaintenance, reinterpret_cast<void**>(&sm)), S_OK);
    ASSERT_EQ(d->QueryInterface(IID_IVdsMaintenance, reinterpret_cast<void**>(&dm)), S_OK);
    ASSERT_EQ(l->QueryInterface(IID_IVdsLunMpio, reinterpret_cast<void**>(&mpio)), S_OK);
    // The id of a real drive with a count of 1: if the type check let the number pass, the call
    // could go on to real work, which the counters below would show.
    VDS_OBJECT_ID drives[1] = {driveId};
    VDS_PATH_POLICY policy[1] = {};
    IUnknown* found = nullptr;
    VDS_HBAPORT_PROP port{};
    const char* create = "VdsSubSystem::ICreateLun()";
    const char* maxSize = "VdsSubSystem::IQueryMaxLunCreateSize()";
    // Loading the model in SetUp has already refreshed, so the test compares with the count at
    // this point and not with zero.
    const int refreshes = model.refreshes;
    run({
        {create, "typeIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->CreateLun(beyondItsRange<VDS_LUN_TYPE>(99), 1 << 20, drives, 1, unmask, &hints, &async); }},
        {create, "typeIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->CreateLun(beyondItsRange<VDS_LUN_TYPE>(-1), 1 << 20, drives, 1, unmask, &hints, &async); }},
        {maxSize, "typeIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->QueryMaxLunCreateSize(beyondItsRange<VDS_LUN_TYPE>(99), drives, 1, &hints, &size); }},
        {"VdsSubSystem::ISetStatus()", "statusIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return s->SetStatus(beyondItsRange<VDS_SUB_SYSTEM_STATUS>(99)); }},
        {"VdsSubSystem::IStartMaintenance()", "operationIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return sm->StartMaintenance(beyondItsRange<VDS_MAINTENANCE_OPERATION>(99)); }},
        {"VdsSubSystem::IStopMaintenance()", "operationIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return sm->StopMaintenance(beyondItsRange<VDS_MAINTENANCE_OPERATION>(99)); }},
        {"VdsSubSystem::IPulseMaintenance()", "operationIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return sm->PulseMaintenance(beyondItsRange<VDS_MAINTENANCE_OPERATION>(99), 1); }},
        {"VdsDrive::ISetStatus()", "statusIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return d->SetStatus(beyondItsRange<VDS_DRIVE_STATUS>(99)); }},
        {"VdsDrive::IStartMaintenance()", "operationIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return dm->StartMaintenance(beyondItsRange<VDS_MAINTENANCE_OPERATION>(99)); }},
        {"VdsDrive::IStopMaintenance()", "operationIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return dm->StopMaintenance(beyondItsRange<VDS_MAINTENANCE_OPERATION>(99)); }},
        {"VdsDrive::IPulseMaintenance()", "operationIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return dm->PulseMaintenance(beyondItsRange<VDS_MAINTENANCE_OPERATION>(99), 1); }},
        {"VdsLun::ISetStatus()", "statusIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return l->SetStatus(beyondItsRange<VDS_LUN_STATUS>(99)); }},
        {"VdsLun::ISetLoadBalancePolicy()", "policyIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return mpio->SetLoadBalancePolicy(beyondItsRange<VDS_LOADBALANCE_POLICY_ENUM>(99), policy, 1); }},
        {"VdsHwProvider::IGetObject()", "typeIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return priv->GetObject(driveId, beyondItsRange<VDS_OBJECT_TYPE>(200), &found); }},
        {"VdsHwProvider::ISetAllPathStatusesFromHbaPort()", "statusIN==INVALID", E_INVALIDARG, E_INVALIDARG,
         [&] { return paths->SetAllPathStatusesFromHbaPort(port, beyondItsRange<VDS_PATH_STATUS>(99)); }},
    });
    // Nothing was queued, looked up or refreshed.
    EXPECT_EQ(async, nullptr);
    // GetObject was given the id of an existing drive, so a null here shows that the bad type
    // ended the call before an object was handed out.
    EXPECT_EQ(found, nullptr);
    // The counters and the work log belong to the back-end model, so they show work that reached
    // it even if the call itself answered with an error.
    EXPECT_EQ(model.refreshes.load(), refreshes);
    EXPECT_EQ(model.createdLuns.load(), 0);
    EXPECT_TRUE(model.workLog.empty());

    // The same methods still take their arguments in range.
    EXPECT_EQ(priv->GetObject(driveId, VDS_OT_DRIVE, &found), S_OK);
    // Has to be an ASSERT, as the next line calls through the pointer.
    ASSERT_NE(found, nullptr);
    found->Release();
    // VDS_E_NOT_SUPPORTED in place of E_INVALIDARG shows that a valid status gets past the range
    // check and reaches the method's normal answer.
    EXPECT_EQ(paths->SetAllPathStatusesFromHbaPort(port, VDS_MPS_ONLINE), VDS_E_NOT_SUPPORTED);
    sm->Release();
    dm->Release();
    mpio->Release();
}

// Without the log file a failing check still answers its code and no file appears.
TEST_F(MethodChecks, NoLogFileNoRecord) {
    // An earlier test may have left the file behind, and its presence is what turns the records
    // on.
    removeLog();
    EXPECT_EQ(com->GetProperties(nullptr), E_INVALIDARG);
    EXPECT_FALSE(logExists());
}

// A text copy that cannot be allocated: E_OUTOFMEMORY, the copies already made freed, the record zeroed,
// and the bare HRESULT logged.
TEST_F(MethodChecks, TextCopyOutOfMemory) {
    createLog();
    VDS_SUB_SYSTEM_PROP prop{};
    // A value that cannot be mistaken for a cleared field: finding 0 afterwards proves that the
    // failing call wiped the record and did not just leave it alone.
    prop.ulFlags = 7;
    stor::platform::failCoTaskMemAlloc(1);
    EXPECT_EQ(sub->com()->GetProperties(&prop), E_OUTOFMEMORY);
    // The failure setting lives in the platform layer and not in the fixture, so it is switched
    // off at once, before a later allocation can run into it.
    stor::platform::failCoTaskMemAlloc(0, 0);
    EXPECT_EQ(prop.pwszFriendlyName, nullptr);
    EXPECT_EQ(prop.pwszIdentification, nullptr);
    EXPECT_EQ(prop.ulFlags, 0u);
    // 0x8007000e is E_OUTOFMEMORY. This record has no thrown-in, reason or lastError part, so the
    // whole text is known and can be compared exactly, which also rules out a second record.
    EXPECT_EQ(readLog(), "\n***HRESULT EXCEPTION CAUGHT in: VdsSubSystem::IGetProperties(), hresult=0x8007000e");
    removeLog();
}

// An object whose id cannot be made is not created: the refresh fails and the model keeps what it had.
TEST_F(MethodChecks, IdCreationFailureEndsTheRefresh) {
    // B is new to the provider and needs an id. The LUN and the full drive from SetUp are missing
    // in this model, so lun, plex and fullDrive must not be used once a refresh has succeeded.
    model.setSubSystems({simpleSubSystem("A", 2), simpleSubSystem("B", 1)});
    stor::platform::failCoCreateGuid(0, 1, E_OUTOFMEMORY);
    // Calls the provider directly, because the exception itself is what the test looks for.
    EXPECT_ANY_THROW(provider->RefreshProvider());
    stor::platform::failCoCreateGuid(0, 0);
    // With id creation working again the same model is read once more. B turning up shows that the
    // failed refresh did not leave the provider unable to take it in.
    refresh();
    EXPECT_NE(subSystem("B"), nullptr);
}

}  // namespace
}  // namespace vdstest
