// Opening adapters, the two handles of a cluster pair, closing, and which handle a call needs.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/kyxapi/tests/KyxSimTest.h"

namespace {

using kyxsim_test::KyxSim;
using kyxsim_test::openAdapter;
using kyxsim_test::Pair;

// Answering 0 refuses, which the open turns into KYX_STS_ACCESS_DENIED. acceptCredentials in the
// shared header answers 1.
int WINAPI refuseCredentials(void*, CHAR*, DWORD, CHAR*, DWORD) { return 0; }

// Its value is the verdict of countingCredentials, and its address doubles as the context that
// callback expects to get back.
int calledWith = 0;
int WINAPI countingCredentials(void* context, CHAR* user, DWORD userSize, CHAR* password, DWORD passwordSize) {
    // Stores a verdict on the arguments, not a running total: 1 when they are as expected, -1 when
    // they are not, and 0 remains if the callback never ran. The pointers and sizes are tested
    // before the first characters are read, so a null buffer gives -1 rather than a crash.
    calledWith = (user && password && userSize > 0 && passwordSize > 0 && user[0] == 0 && password[0] == 0 &&
                  context == &calledWith)
                     ? 1
                     : -1;
    return 1;
}

TEST_F(KyxSim, OpenAnswersTheScenariosStatusAndGivesUsableHandles) {
    Pair a = openAdapter("KYX0");
    EXPECT_EQ(a.status, KYX_STS_SUCCESS);
    EXPECT_NE(a.first, nullptr);
    EXPECT_EQ(a.second, nullptr);  // no cluster partner
    Pair b = openAdapter("KYX1");
    // KYX0 and KYX1 open with different statuses and both mean an open adapter. Code that accepts
    // only KYX_STS_SUCCESS would drop KYX1 and its handle, which is why readOnly() accepts either.
    EXPECT_EQ(b.status, KYX_STS_OPEN_SUCCESS);
    EXPECT_NE(b.first, nullptr);
    EXPECT_NE(a.first, b.first);
    KYX_PCI_IDS ids{};
    EXPECT_EQ(KyxGetPCIIds(a.first, &ids), KYX_STS_SUCCESS);
    EXPECT_EQ(KyxGetPCIIds(b.first, &ids), KYX_STS_SUCCESS);

    KYX_HANDLE h = nullptr, second = nullptr;
    calledWith = 0;
    ASSERT_EQ(KyxOpenAdapter2A("KYX0", 0, KYX_OPEN_VALUE, KYX_ACC_READ_WRITE, 1, countingCredentials, &calledWith,
                               &h, &second),
              KYX_STS_SUCCESS);
    EXPECT_EQ(calledWith, 1);  // asked once, with two empty texts and the caller's context
    // The two opens at the top of the test are in the log as well, so only the newest line is
    // examined.
    EXPECT_NE(logOf("KyxOpenAdapter2A").back().find("adapter=KYX0 op=1 status=1"), std::string::npos);
}

TEST_F(KyxSim, OpenRefusals) {
    // Each row departs from a valid open in one argument, so the expected status can be traced to
    // that argument alone.
    struct Case {
        const char* what;
        const char* name;
        DWORD access;
        DWORD value;
        KYX_CREDENTIALS_CALLBACK credentials;
        KYX_STATUS expected;
    } cases[] = {
        {"wrong fixed value", "KYX0", KYX_ACC_READ_ONLY, KYX_OPEN_VALUE + 1, kyxsim_test::acceptCredentials,
         KYX_STS_INVALID_PARAMETER},
        {"unknown adapter", "KYX9", KYX_ACC_READ_ONLY, KYX_OPEN_VALUE, kyxsim_test::acceptCredentials,
         KYX_STS_NO_SUCH_OBJECT},
        {"name differing in case", "kyx0", KYX_ACC_READ_ONLY, KYX_OPEN_VALUE, kyxsim_test::acceptCredentials,
         KYX_STS_NO_SUCH_OBJECT},
        {"unknown access mode", "KYX0", 2, KYX_OPEN_VALUE, kyxsim_test::acceptCredentials,
         KYX_STS_INVALID_PARAMETER},
        {"credentials refused", "KYX0", KYX_ACC_READ_ONLY, KYX_OPEN_VALUE, refuseCredentials,
         KYX_STS_ACCESS_DENIED},
        {"no credentials callback", "KYX0", KYX_ACC_READ_ONLY, KYX_OPEN_VALUE, nullptr, KYX_STS_INVALID_PARAMETER},
        {"no name", nullptr, KYX_ACC_READ_ONLY, KYX_OPEN_VALUE, kyxsim_test::acceptCredentials,
         KYX_STS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Both handles start as a non-null dummy. Starting from null, the checks below would pass
        // even if the library left them untouched; this way they prove that a refused open clears
        // both.
        KYX_HANDLE h = reinterpret_cast<KYX_HANDLE>(1), second = reinterpret_cast<KYX_HANDLE>(1);
        EXPECT_EQ(KyxOpenAdapter2A(c.name, 0, c.value, c.access, 1, c.credentials, nullptr, &h, &second),
                  c.expected)
            << c.what;
        EXPECT_EQ(h, nullptr) << c.what;
        EXPECT_EQ(second, nullptr) << c.what;
    }
    // With nowhere to store the handles the open is refused too. This call stands apart from the
    // table because the loop always passes valid addresses.
    EXPECT_EQ(KyxOpenAdapter2A("KYX0", 0, KYX_OPEN_VALUE, 0, 1, kyxsim_test::acceptCredentials, nullptr, nullptr,
                               nullptr),
              KYX_STS_INVALID_PARAMETER);
    // No refusal may leave a half-opened adapter behind, so the list of open handles must be
    // empty.
    EXPECT_TRUE(kyxsim::control("handles").empty());
}

TEST_F(KyxSim, ClusterPartnerGivesASecondHandleWithItsOwnOwnerAndHost) {
    Pair p = openAdapter("KYX1");
    ASSERT_EQ(p.status, KYX_STS_OPEN_SUCCESS);
    ASSERT_NE(p.second, nullptr);
    ULONGLONG one = 0, two = 0;
    ASSERT_EQ(KyxGetOwnerId(p.first, &one), KYX_STS_SUCCESS);
    ASSERT_EQ(KyxGetOwnerId(p.second, &two), KYX_STS_SUCCESS);
    // The two owner ids differ, 0x1111... against 0x2222..., so the second handle speaks for the
    // partner controller and is not an alias of the first.
    EXPECT_EQ(one, 0x1111000000000002ull);
    EXPECT_EQ(two, 0x2222000000000002ull);
    KYX_GENERAL_INFO g1{}, g2{};
    ASSERT_EQ(KyxGetGeneralInformation(p.first, &g1), KYX_STS_SUCCESS);
    ASSERT_EQ(KyxGetGeneralInformation(p.second, &g2), KYX_STS_SUCCESS);
    // The host names are told apart by their sixth character, A on the first handle and B on the
    // second.
    EXPECT_EQ(g1.computerName[5], u'A');
    EXPECT_EQ(g2.computerName[5], u'B');
    EXPECT_EQ(g2.adapterName[0], u'K');
    // The second handle serves identity only.
    KYX_PCI_IDS ids{};
    EXPECT_EQ(KyxGetPCIIds(p.second, &ids), KYX_STS_INVALID_HANDLE);
    // Closing the first handle closes the pair.
    ASSERT_EQ(KyxCloseAdapter(p.first), KYX_STS_SUCCESS);
    // The same call succeeded on this handle earlier in the test, so the refusal here comes from
    // closing the first handle and not from the limits of the second.
    EXPECT_EQ(KyxGetOwnerId(p.second, &two), KYX_STS_INVALID_HANDLE);
    // One close is enough for the pair: the second handle was never closed by itself, yet none is
    // left.
    EXPECT_TRUE(kyxsim::control("handles").empty());
}

TEST_F(KyxSim, ClosedUnknownAndNullHandlesAreRefused) {
    KYX_HANDLE h = readOnly();
    ASSERT_EQ(KyxCloseAdapter(h), KYX_STS_SUCCESS);
    KYX_PCI_IDS ids{};
    EXPECT_EQ(KyxGetPCIIds(h, &ids), KYX_STS_INVALID_HANDLE);
    // Closing twice is an ordinary failure with a status, and the old handle value stays invalid.
    EXPECT_EQ(KyxCloseAdapter(h), KYX_STS_INVALID_HANDLE);
    EXPECT_EQ(KyxGetPCIIds(nullptr, &ids), KYX_STS_INVALID_HANDLE);
    // A value the library never gave out must be looked up and refused, not followed as a pointer.
    EXPECT_EQ(KyxGetPCIIds(reinterpret_cast<KYX_HANDLE>(uintptr_t(0xBEEF)), &ids), KYX_STS_INVALID_HANDLE);
    // Refused calls are logged as well. The handle is written in decimal, so 0xBEEF appears as
    // 48879, and access is a dash because an unknown handle has no access mode. Status 3 is
    // KYX_STS_INVALID_HANDLE.
    EXPECT_EQ(logOf("KyxGetPCIIds").back(), "pid=" + std::to_string(::getpid()) +
                                                " fn=KyxGetPCIIds handle=48879 access=- status=3");
}

// Counts through ctx, which must point to an int, and then answers 0 to end the enumeration.
int WINAPI stopAfterFirst(KYX_STATUS, const KYX_ADAPTER_INFO*, void* ctx) {
    ++*static_cast<int*>(ctx);
    return 0;
}

TEST_F(KyxSim, EnumerationStopsWhenTheCallbackAnswersZero) {
    int calls = 0;
    // The scenario has two adapters, so a count of 1 shows that the answer 0 was obeyed. Stopping
    // early is not a failure: the call still answers success.
    EXPECT_EQ(KyxEnumAdaptersA(0, "", stopAfterFirst, &calls), KYX_STS_SUCCESS);
    EXPECT_EQ(calls, 1);
    calls = 0;
    EXPECT_EQ(KyxEnumAdaptersA(0, "KYX1", stopAfterFirst, &calls), KYX_STS_SUCCESS);
    EXPECT_EQ(calls, 1);
    // A missing callback is refused as a bad parameter instead of being taken as an enumeration
    // with nobody listening.
    EXPECT_EQ(KyxEnumAdaptersA(0, "", nullptr, nullptr), KYX_STS_INVALID_PARAMETER);
}

// A global because countMember is handed a null context. The test sets it to 0 before use.
int nestedMembers = 0;
int WINAPI countMember(KYX_STATUS, const KYX_DEVICE_LOCATION*, void*) {
    ++nestedMembers;
    return 1;
}
// ctx is the address of the caller's handle, not the handle itself. The status of the inner call
// is not looked at; if that call failed, the member count in the test would come out too low.
int WINAPI enumerateMembersInside(KYX_STATUS, const KYX_DISK_SET* set, void* ctx) {
    KyxEnumDiskSetMembers(*static_cast<KYX_HANDLE*>(ctx), set->id, countMember, nullptr);
    return 1;
}

TEST_F(KyxSim, ACallbackMayCallTheLibraryAgain) {
    KYX_HANDLE h = readOnly();
    nestedMembers = 0;
    // The inner call uses the same handle while the outer enumeration is still running. A library
    // that held a non-recursive lock across its callbacks would hang here or fail the inner call.
    ASSERT_EQ(KyxEnumDiskSets(h, 0, enumerateMembersInside, &h), KYX_STS_SUCCESS);
    EXPECT_EQ(nestedMembers, 2);
}

// Every call that changes the controller, as a caller makes it on a handle it opened.
struct ChangeCall {
    const char* what;
    std::function<KYX_STATUS(KYX_HANDLE)> call;
};

// The returned functions run after this one has returned, so the records they use are static;
// ordinary locals would be gone by then. The records are shared between rows and mostly zero,
// which is enough because the caller only asks whether access was denied.
std::vector<ChangeCall> changeCalls() {
    static KYX_STORAGE_DEVICE device{};
    static KYX_CONTAINER_INFO container{};
    static KYX_PARTITION_INFO partition{};
    static KYX_PARTITION_SPEC spec[1]{};
    static KYX_CONTAINER_KEY keys[2]{};
    static KYX_CACHE_PARAMS cache{};
    static KYX_DISK_SET_REQUEST setRequest{};
    static DISK_DIAGNOSTIC_STATE diag{};
    // Target 1 is a drive the scenario has, the one at location 0:1:0.
    device.location.target = 1;
    // This and the four helpers after it build a call from an operation code. The inner lambda
    // captures the codes by value because the helper's parameters end with the helper.
    auto em = [](DWORD op, DWORD sub) {
        return [op, sub](KYX_HANDLE h) {
            static BYTE page[512];
            KYX_ENCLOSURE_REQUEST r{};
            r.operation = op;
            r.subCode = sub;
            // SES requests go to enclosure index 1 and the SAF-TE and slot ones to index 0, the
            // same split the read test below uses.
            r.enclosureIndex = op == KYX_EM_OP_SES ? 1 : 0;
            r.pageCode = 2;
            r.bufferLength = sizeof page;
            r.buffer = page;
            return KyxEnclosureMgt(h, &r);
        };
    };
    auto ff = [](DWORD op) {
        return [op](KYX_HANDLE h) {
            DWORD count = 1;
            // Only the two dedicated-spare operations name a container; global and candidate
            // spares belong to none and pass null. KYX_FF_ADDFAILOVER therefore gets the
            // container, while KYX_FF_ADD_GLOBAL_SPARE gets nullptr. The count of 1 matches the
            // single location passed.
            return KyxFailoverSpace(h, op == KYX_FF_ADDFAILOVER || op == KYX_FF_REMOVEFAILOVER ? &container : nullptr,
                                    op, &count, &device.location);
        };
    };
    auto co = [](DWORD op) {
        return [op](KYX_HANDLE h) {
            // An array and not a string literal, because the argument is handed over as writable
            // memory.
            static char arg[32] = "name";
            return KyxContainer(h, &container, op, arg);
        };
    };
    auto ds = [](DWORD op) {
        return [op](KYX_HANDLE h) {
            // Passed by address, so each call gets its own copy and nothing stored there can reach
            // the next row.
            ULONGLONG id = 0xD5D5;
            return KyxDiskSet(h, &id, op, &setRequest);
        };
    };
    auto sd = [](DWORD op) {
        return [op](KYX_HANDLE h) {
            KYX_SD_ARGUMENT arg{};
            // The operation is given twice, as a parameter and in the first word of the argument,
            // just as the blink request in the read test does it.
            arg.words[0] = op;
            return KyxStorageDevice(h, &device, op, &arg);
        };
    };
    // The list is kept by hand: a new changing operation is covered only once it has a row here.
    // Rows run in this order against one scenario, so a later row meets whatever earlier ones
    // changed. Asking for a disk diagnostic's progress counts as a change as well and is refused
    // on a read-only handle.
    return {
        {"container set delay", co(KYX_CO_SET_DELAY)},
        {"container zero", co(KYX_CO_ZERO_ALWAYS)},
        {"container delete", co(KYX_CO_DELETE_UNCONDITIONAL)},
        {"container scrub", co(KYX_CO_SCRUB)},
        {"container label", co(KYX_CO_SET_LABEL)},
        {"container scrub without repair", co(KYX_CO_SCRUB_NO_FIX)},
        {"container restart morph", co(KYX_CO_RESTART_MORPH)},
        {"container restore", co(KYX_CO_RESTORE_CONTAINER)},
        {"set cache", [](KYX_HANDLE h) { return KyxContainerSetCacheParams(h, &container, &cache); }},
        {"create primary", [](KYX_HANDLE h) { DWORD n; return KyxCreatePrimaryContainer(h, &n, 2, "x", 1, spec, 0, &cache); }},
        {"create secondary", [](KYX_HANDLE h) { DWORD n; return KyxCreateSecondaryContainer(h, &n, 15, "x", 2, keys, 0); }},
        {"create RAID 50", [](KYX_HANDLE h) { DWORD n; return KyxCreateRAID50(h, &n, 26, "x", 1, 1, spec, 0, &cache); }},
        {"create RAID 60", [](KYX_HANDLE h) { DWORD n; return KyxCreateRAID60(h, &n, 50, "x", 1, 1, spec, 0, &cache); }},
        {"morph", [](KYX_HANDLE h) { return KyxMorphContainer(h, &container, 2, 1, &device.location, 0, 0, 0); }},
        {"initialise drive", [](KYX_HANDLE h) { return KyxInitStorageDeviceForKyx(h, 1, &device, 1); }},
        {"drive zero", sd(KYX_SDO_ZERO)},
        {"drive verify", sd(KYX_SDO_VERIFY_REPLACE)},
        {"drive exercise", sd(KYX_SDO_EXERCISE)},
        {"drive down", sd(KYX_SDO_DOWN_DRIVE)},
        {"drive up", sd(KYX_SDO_UP_DRIVE)},
        {"fail partition", [](KYX_HANDLE h) { return KyxFailPartition(h, 1, &partition); }},
        {"add dedicated spare", ff(KYX_FF_ADDFAILOVER)},
        {"remove dedicated spare", ff(KYX_FF_REMOVEFAILOVER)},
        {"add global spare", ff(KYX_FF_ADD_GLOBAL_SPARE)},
        {"remove global spare", ff(KYX_FF_REMOVE_GLOBAL_SPARE)},
        {"add candidate spare", ff(KYX_FF_ADD_CANDIDATE_SPARE)},
        {"remove candidate spare", ff(KYX_FF_REMOVE_CANDIDATE_SPARE)},
        {"disk set create", ds(KYX_DS_CREATE)},
        {"disk set delete", ds(KYX_DS_DELETE)},
        {"disk set add", ds(KYX_DS_ADD)},
        {"disk set remove", ds(KYX_DS_REMOVE)},
        {"disk set take", ds(KYX_DS_TAKEOWNERSHIP)},
        {"disk set release", ds(KYX_DS_RELEASEOWNERSHIP)},
        {"disk set rename", ds(KYX_DS_RENAME)},
        {"disk set spare pool", ds(KYX_DS_CHANGE_SPARE_POOL)},
        {"disk set online", ds(KYX_DS_ONLINE)},
        {"snapshot", [](KYX_HANDLE h) { KYX_SNAPSHOT_OPTIONS o{}; return KyxSnapshot(h, KYX_SO_CREATE, &container, &container, &o, 0); }},
        {"task abort", [](KYX_HANDLE h) { return KyxTask(h, 1, KYX_TASK_ABORT); }},
        {"reset NVRAM log", [](KYX_HANDLE h) { return KyxResetNvramEventLog(h); }},
        {"clear dead-drive log", [](KYX_HANDLE h) { return KyxClearDeadDriveLog(h); }},
        {"clear drive error table", [](KYX_HANDLE h) { return KyxClearDriveErrorTable(h); }},
        {"pause", [](KYX_HANDLE h) { return KyxPauseResumeIo(h, 30); }},
        {"resume", [](KYX_HANDLE h) { return KyxPauseResumeIo(h, 0); }},
        {"verify on", [](KYX_HANDLE h) { return KyxVerifyContainer(h, 1); }},
        {"verify rate", [](KYX_HANDLE h) { KYX_VERIFY_REQUEST r{}; return KyxVerifyContainer2(h, KYX_BG_VERIFY_ADJUST_PRIORITY, &r); }},
        {"battery recondition", [](KYX_HANDLE h) { KYX_NVRAM_REQUEST r{}; return KyxNvram(h, KYX_NVO_START_BATT_RECONDITION, &r); }},
        {"copyback", [](KYX_HANDLE h) { return KyxSetCopyback(h, 1); }},
        {"firmware image", [](KYX_HANDLE h) { static std::vector<char> image(KYX_UFI_IMAGE_SIZE); return KyxCreateUFIfromFile(h, "fw.ufi", image.data()); }},
        {"firmware flash", [](KYX_HANDLE h) { static std::vector<char> image(KYX_UFI_IMAGE_SIZE); return KyxUpdateFlashImages(image.data(), 1, h); }},
        {"disk diagnostic start", [](KYX_HANDLE h) { return KyxOnlineDiskDiagnostic(h, &device, KYX_DD_START_QUICK, &diag); }},
        {"disk diagnostic progress", [](KYX_HANDLE h) { return KyxOnlineDiskDiagnostic(h, &device, KYX_DD_GET_PROGRESS, &diag); }},
        {"controller diagnostic", [](KYX_HANDLE h) { return KyxOnlineControllerDiagnostic(h); }},
        {"enclosure alarm sound", em(KYX_EM_OP_SAFTE, KYX_EM_SUB_ALARM_SOUND)},
        {"enclosure alarm quiet", em(KYX_EM_OP_SAFTE, KYX_EM_SUB_ALARM_QUIET)},
        {"enclosure identify on", em(KYX_EM_OP_SAFTE, KYX_EM_SUB_IDENTIFY_ON)},
        {"enclosure identify off", em(KYX_EM_OP_SAFTE, KYX_EM_SUB_IDENTIFY_OFF)},
        {"slot identify on", em(KYX_EM_OP_SLOT, KYX_EM_SUB_SLOT_IDENTIFY_ON)},
        {"slot identify off", em(KYX_EM_OP_SLOT, KYX_EM_SUB_SLOT_IDENTIFY_OFF)},
        {"SES page send", em(KYX_EM_OP_SES, KYX_EM_SUB_SES_SEND_PAGE)},
        {"alarm enable", [](KYX_HANDLE h) { KYX_ALARM_REQUEST r{{1, 0, 0}}; return KyxAlarm(h, KYX_ALARM_SET_ENABLE, &r); }},
        {"alarm sound", [](KYX_HANDLE h) { KYX_ALARM_REQUEST r{{1, 0xFFFFFFFF, 0}}; return KyxAlarm(h, KYX_ALARM_SET_SOUND, &r); }},
    };
}

TEST_F(KyxSim, EveryChangeIsRefusedOnAReadOnlyHandle) {
    KYX_HANDLE ro = readOnly();
    // Both handles are open on KYX0 at once, so the access mode must be kept for each handle and
    // not for the adapter.
    KYX_HANDLE rw = kyxsim_test::openAdapter("KYX0", KYX_ACC_READ_WRITE).first;
    for (const ChangeCall& c : changeCalls()) {
        // The read-only handle goes first, before the read-write call can change anything. Denial
        // is expected whatever the arguments, so access has to be decided before a zeroed record
        // can be rejected as a bad parameter.
        EXPECT_EQ(c.call(ro), KYX_STS_ACCESS_DENIED) << c.what;
        // The newest log line must be this call's own. The spaces around the field make it match
        // as a whole.
        EXPECT_NE(kyxsim::callLog().back().find(" access=ro "), std::string::npos) << c.what;
        // Success is not required, since many rows pass empty records. Any status other than
        // access denied shows that the call got past the access check.
        EXPECT_NE(c.call(rw), KYX_STS_ACCESS_DENIED) << c.what;
        EXPECT_NE(kyxsim::callLog().back().find(" access=rw "), std::string::npos) << c.what;
    }
}

TEST_F(KyxSim, ReadsTheLongLivedHandleMakesAreServedOnAReadOnlyHandle) {
    KYX_HANDLE h = readOnly();
    KYX_ENCLOSURE_REQUEST r{};
    r.operation = KYX_EM_OP_SAFTE;
    for (DWORD sub : {KYX_EM_SUB_READ_CONFIG, KYX_EM_SUB_READ_STATUS}) {
        r.subCode = sub;
        EXPECT_EQ(KyxEnclosureMgt(h, &r), KYX_STS_SUCCESS) << sub;
    }
    BYTE page[512];
    // The record is reset so that nothing from the SAF-TE requests, including anything the library
    // wrote into it, goes into the SES one.
    r = KYX_ENCLOSURE_REQUEST{};
    r.operation = KYX_EM_OP_SES;
    r.subCode = KYX_EM_SUB_SES_READ_PAGE;
    r.enclosureIndex = 1;
    r.pageCode = 0;
    // Length and buffer go together: an SES read with a length and no buffer is refused, as the
    // bad-input test shows.
    r.bufferLength = sizeof page;
    r.buffer = page;
    EXPECT_EQ(KyxEnclosureMgt(h, &r), KYX_STS_SUCCESS);

    // Blinking a drive's light is the one drive operation the read-only handle may ask for.
    KYX_STORAGE_DEVICE d{};
    // A null previous device asks for the first one. Its record then serves as the target of the
    // blink requests.
    ASSERT_EQ(KyxGetStorageDeviceInfo(h, 1, nullptr, &d), KYX_STS_SUCCESS);
    KYX_SD_ARGUMENT blink{};
    blink.words[0] = KYX_SDO_BLINK_DRIVE;
    // Word 2 turns the light off when 0 and on when 3600. Off is tried first so that the later 1
    // in isBlinking is a real change from 0.
    blink.words[2] = 0;
    ASSERT_EQ(KyxStorageDevice(h, &d, KYX_SDO_BLINK_DRIVE, &blink), KYX_STS_SUCCESS);
    // The record is read again after each request, so the check sees the state the controller
    // reports and not the copy passed in.
    ASSERT_EQ(KyxGetStorageDeviceInfo(h, 1, nullptr, &d), KYX_STS_SUCCESS);
    EXPECT_EQ(d.isBlinking, 0u);
    blink.words[2] = 3600;
    ASSERT_EQ(KyxStorageDevice(h, &d, KYX_SDO_BLINK_DRIVE, &blink), KYX_STS_SUCCESS);
    ASSERT_EQ(KyxGetStorageDeviceInfo(h, 1, nullptr, &d), KYX_STS_SUCCESS);
    EXPECT_EQ(d.isBlinking, 1u);

    char name[32];
    EXPECT_EQ(KyxGetNextDiskSetName(h, sizeof name, name), KYX_STS_SUCCESS);
    auto k = std::make_unique<KYX_CONTAINER_INFO>();
    // Level 1 works without a key, while level 0 without one is refused in the bad-input test. The
    // container found here is the one the snapshot query below asks about.
    ASSERT_EQ(KyxGetContainerInfo2(h, 1, nullptr, k.get(), sizeof *k), KYX_STS_SUCCESS);
    ULONGLONG targets = 0;
    EXPECT_EQ(KyxContainer(h, k.get(), KYX_CO_GET_SNAPSHOT_TARGETS, &targets), KYX_STS_SUCCESS);
}

// All of this runs on a read-only handle, so the expected statuses are answers to the input and
// never KYX_STS_ACCESS_DENIED.
TEST_F(KyxSim, BadInputAnswersAFailureNeverACrash) {
    KYX_HANDLE h = readOnly();
    KYX_STORAGE_DEVICE d{};
    DWORD count = 4;
    // KYX_STS_INVALID_PARAMETER is for requests that are malformed. KYX_STS_NO_SUCH_OBJECT is for
    // well-formed ones that name something absent, here SES page 5 and the drive at target 99. The
    // two size rows pass 100 and 2016 bytes for records of 328 and 20160, so a short length must
    // be refused before anything is written.
    struct Case {
        const char* what;
        std::function<KYX_STATUS()> call;
        KYX_STATUS expected;
    } cases[] = {
        {"null general information", [&] { return KyxGetGeneralInformation2Ex(h, 0, nullptr); }, KYX_STS_INVALID_PARAMETER},
        {"unknown general-information level", [&] { KYX_GENERAL_INFO g; return KyxGetGeneralInformation2Ex(h, 3, &g); }, KYX_STS_INVALID_PARAMETER},
        {"null owner id", [&] { return KyxGetOwnerId(h, nullptr); }, KYX_STS_INVALID_PARAMETER},
        {"null battery", [&] { return KyxBattery(h, KYX_BATTERY_INFO_LEVEL, nullptr); }, KYX_STS_INVALID_PARAMETER},
        {"unknown alarm operation", [&] { KYX_ALARM_REQUEST r{}; return KyxAlarm(h, 9, &r); }, KYX_STS_INVALID_PARAMETER},
        {"null channel callback", [&] { return KyxEnumChannels(h, nullptr, nullptr); }, KYX_STS_INVALID_PARAMETER},
        {"null enclosure request", [&] { return KyxEnclosureMgt(h, nullptr); }, KYX_STS_INVALID_PARAMETER},
        {"unknown enclosure operation", [&] { KYX_ENCLOSURE_REQUEST r{}; r.operation = 55; return KyxEnclosureMgt(h, &r); }, KYX_STS_INVALID_PARAMETER},
        {"unknown SAF-TE sub-code", [&] { KYX_ENCLOSURE_REQUEST r{}; r.operation = 2; r.subCode = 1; return KyxEnclosureMgt(h, &r); }, KYX_STS_INVALID_PARAMETER},
        {"SES read without buffer", [&] { KYX_ENCLOSURE_REQUEST r{}; r.operation = 100; r.subCode = 8194; r.enclosureIndex = 1; r.bufferLength = 64; return KyxEnclosureMgt(h, &r); }, KYX_STS_INVALID_PARAMETER},
        {"SES page the enclosure lacks", [&] { BYTE b[64]; KYX_ENCLOSURE_REQUEST r{}; r.operation = 100; r.subCode = 8194; r.enclosureIndex = 1; r.pageCode = 5; r.bufferLength = 64; r.buffer = b; return KyxEnclosureMgt(h, &r); }, KYX_STS_NO_SUCH_OBJECT},
        {"null device out", [&] { return KyxGetStorageDeviceInfo(h, 1, nullptr, nullptr); }, KYX_STS_INVALID_PARAMETER},
        {"unknown device for SMART", [&] { KYX_STORAGE_DEVICE u{}; u.location.target = 99; KYX_SMART_INFO s; return KyxGetSmartDeviceInfo(h, 0, &u, &s); }, KYX_STS_NO_SUCH_OBJECT},
        {"failover count without buffer", [&] { return KyxFailoverSpace(h, nullptr, KYX_FF_GET_GLOBAL_SPARE, &count, nullptr); }, KYX_STS_INVALID_PARAMETER},
        {"failover without count", [&] { KYX_FAILOVER_ENTRY e[2]; return KyxFailoverSpace(h, nullptr, KYX_FF_GET_GLOBAL_SPARE, nullptr, e); }, KYX_STS_INVALID_PARAMETER},
        {"dedicated spares without container", [&] { KYX_FAILOVER_ENTRY e[2]; DWORD n = 2; return KyxFailoverSpace(h, nullptr, KYX_FF_GETFAILOVER, &n, e); }, KYX_STS_INVALID_PARAMETER},
        {"unknown failover operation", [&] { KYX_FAILOVER_ENTRY e[2]; DWORD n = 2; return KyxFailoverSpace(h, nullptr, 77, &n, e); }, KYX_STS_INVALID_PARAMETER},
        {"container level 0 without key", [&] { auto k = std::make_unique<KYX_CONTAINER_INFO>(); return KyxGetContainerInfo2(h, 0, nullptr, k.get(), sizeof *k); }, KYX_STS_INVALID_PARAMETER},
        {"unknown container operation", [&] { auto k = std::make_unique<KYX_CONTAINER_INFO>(); ULONGLONG v; return KyxContainer(h, k.get(), 99, &v); }, KYX_STS_INVALID_PARAMETER},
        {"snapshot targets without answer cell", [&] { auto k = std::make_unique<KYX_CONTAINER_INFO>(); return KyxContainer(h, k.get(), KYX_CO_GET_SNAPSHOT_TARGETS, nullptr); }, KYX_STS_INVALID_PARAMETER},
        {"null disk-set name", [&] { return KyxGetNextDiskSetName(h, 32, nullptr); }, KYX_STS_INVALID_PARAMETER},
        {"SCSI without CDB", [&] { DWORD st, len = 0; return KyxSendScsiCommand(h, &d, nullptr, 6, nullptr, &len, 0, 0, nullptr, 0, &st); }, KYX_STS_INVALID_PARAMETER},
        {"SCSI with a short CDB", [&] { BYTE cdb[6]{}; DWORD st, len = 0; return KyxSendScsiCommand(h, &d, cdb, 3, nullptr, &len, 0, 0, nullptr, 0, &st); }, KYX_STS_INVALID_PARAMETER},
        {"SCSI data in without buffer", [&] { BYTE cdb[6]{0x12, 0, 0, 0, 96, 0}; DWORD st, len = 96; return KyxSendScsiCommand(h, &d, cdb, 6, nullptr, &len, KYX_DIR_IN, 0, nullptr, 0, &st); }, KYX_STS_INVALID_PARAMETER},
        {"task list count without buffer", [&] { DWORD n; return KyxGetTaskList(h, nullptr, KYX_NO_CONTAINER, nullptr, &n, 3); }, KYX_STS_INVALID_PARAMETER},
        {"event record too small", [&] { KYX_EVENT_RECORD e; return KyxPollForEvent(h, 100, &e); }, KYX_STS_INVALID_PARAMETER},
        {"NVRAM log too small", [&] { auto l = std::make_unique<KYX_NVRAM_LOG>(); return KyxGetNvramEventLog(h, 2016, l.get()); }, KYX_STS_INVALID_PARAMETER},
    };
    // Setting the target after the table is built still works because the lambdas hold d by
    // reference and run only in the loop below. With copies, the SCSI rows would address target 0.
    d.location.target = 1;
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

}  // namespace
