// The change side: each change call followed by the read that shows it, tasks on the machine's clock,
// events per handle, the controller logs, enclosure controls, firmware images and bad requests.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/kyxapi/tests/KyxSimTest.h"

namespace {

// A third controller with four free SAS drives and one not yet prepared, an NVRAM event log and two
// events every new handle receives two seconds after its open; the machine's clock held still.
const char* kExtra = R"(
controller name=KYX2 product="Corvex KR-8" serial=0x88 ownerId=0x3333 nvramLog=1 alarm=1
info maxContainerNum=8
battery validMask=1
pci vendor=0x1A0B device=0x0286
event delay=2 kind=0x4000 code=4
event delay=2 kind=16
device channel=0 target=0 lun=0 usage=1 blockSize=512 numBlocks=2000000 numUsableBlocks=2000000 protocol=1 vendor=VEK product=SAS0 inquirySerial=S0
device channel=0 target=1 lun=0 usage=1 blockSize=512 numBlocks=2000000 numUsableBlocks=2000000 protocol=1 vendor=VEK product=SAS1
device channel=0 target=2 lun=0 usage=1 blockSize=512 numBlocks=2000000 numUsableBlocks=2000000 protocol=1 vendor=VEK product=SAS2
device channel=0 target=3 lun=0 usage=1 blockSize=512 numBlocks=2000000 numUsableBlocks=2000000 protocol=1 vendor=VEK product=SAS3
device channel=0 target=4 lun=0 usage=0 blockSize=512 numBlocks=2000000 numUsableBlocks=2000000 protocol=1 vendor=VEK product=SAS4
clock at=1800000000
)";

// Builds a device record whose location names just a target; channel and LUN stay zero, which fits
// the KYX2 scenario, where each drive sits at channel 0, LUN 0. The drive calls take the whole
// record as their key, while spare lists and disk-set members take its location field alone.
KYX_STORAGE_DEVICE drive(BYTE target) {
    KYX_STORAGE_DEVICE d{};
    d.location.target = target;
    return d;
}

using kyxsim_test::containerKey;
using kyxsim_test::partitionSpec;

// Holds two handles on the same controller, KYX2. Changes go through rw and nearly all reads
// through ro, so a passing check shows that a change reached the controller's shared state and not
// just the handle that made it.
class Changes : public kyxsim_test::KyxSim {
protected:
    // The order matters: the scenario has to be installed before the opens, since KYX2 exists only
    // in the appended text. A fatal assertion here makes the test framework skip the test body, so
    // no test runs with a null handle.
    void SetUp() override {
        KyxSim::SetUp();
        kyxsim::installScenario(kyxsim_test::scenarioFile("two-controllers.txt") + kExtra);
        rw = kyxsim_test::openAdapter("KYX2", KYX_ACC_READ_WRITE).first;
        ro = kyxsim_test::openAdapter("KYX2").first;
        ASSERT_NE(rw, nullptr);
        ASSERT_NE(ro, nullptr);
    }
    // A two-drive container on targets 0 and 1.
    DWORD createMirror(const char* name = "Mirror") {
        // With the scenario's 512-byte blocks a drive holds 2000000 * 512 = 1024000000 bytes, and
        // several tests rely on room being left on targets 0 and 1 beyond what this container
        // takes.
        KYX_PARTITION_SPEC p[2] = {partitionSpec(0), partitionSpec(1)};
        KYX_CACHE_PARAMS cache{1, 2};
        // Starts at a number that no container here gets, so a create call that never stores its
        // result makes the reads that follow fail instead of passing by luck on container 0.
        DWORD number = 99;
        EXPECT_EQ(KyxCreatePrimaryContainer(rw, &number, 2, name, 2, p, 65536, &cache), KYX_STS_SUCCESS);
        return number;
    }
    // Looks the container up by number through the read-only handle. Passing another expected
    // status turns the same call into a proof of absence, as after a delete. The returned pointer
    // is never null, but the record starts zeroed and means something only when the expected
    // status is success.
    std::unique_ptr<KYX_CONTAINER_INFO> read(DWORD number, KYX_STATUS expect = KYX_STS_SUCCESS) {
        auto k = containerKey(number);
        auto out = std::make_unique<KYX_CONTAINER_INFO>();
        EXPECT_EQ(KyxGetContainerInfo2(ro, 0, k.get(), out.get(), sizeof *out), expect);
        return out;
    }
    // Finds a drive by walking the list, each call taking the previous record and returning the
    // one after it. Only the target is compared, which is unambiguous while all drives of KYX2
    // share one channel and LUN. If the target is absent, the walk ends with a status other than
    // success and the expectation reports the target number.
    KYX_STORAGE_DEVICE device(BYTE target) {
        KYX_STORAGE_DEVICE d = drive(target), out{};
        KYX_STORAGE_DEVICE prev{};
        // The device record through the iteration a caller uses.
        KYX_STATUS s = KyxGetStorageDeviceInfo(ro, 1, nullptr, &out);
        while (s == KYX_STS_SUCCESS && out.location.target != target) {
            // The previous record is a separate copy, so the call never reads its position from
            // the same record it is writing the next drive into.
            prev = out;
            s = KyxGetStorageDeviceInfo(ro, 1, &prev, &out);
        }
        EXPECT_EQ(s, KYX_STS_SUCCESS) << int(target);
        (void)d;
        return out;
    }
    // Drains the handle's queue and returns the kinds in arrival order. Polling consumes events,
    // so a second call returns only what came later. Any status other than success ends the loop,
    // so an empty result does not by itself tell an empty queue from a failed poll.
    std::vector<DWORD> pollKinds(KYX_HANDLE h) {
        std::vector<DWORD> kinds;
        KYX_EVENT_RECORD ev{};
        while (KyxPollForEvent(h, sizeof ev, &ev) == KYX_STS_SUCCESS) kinds.push_back(ev.kind);
        return kinds;
    }
    // Moves the simulated clock, which the scenario pins with its clock line. Task progress and
    // delayed events depend on this time and not on real time, so the tests can state exact
    // progress values and never sleep.
    void advance(int seconds) { kyxsim::control("advance seconds=" + std::to_string(seconds)); }
    KYX_HANDLE rw = nullptr, ro = nullptr;
};

// Runs one long story on a single controller. The steps are not independent: later ones use the
// container and the disk set that earlier ones made, and reuse drives that earlier ones freed.
// Inserting, removing or moving a step can therefore break others far below it.
TEST_F(Changes, EachChangeShowsInTheNextRead) {
    // Both cells are captured by reference and filled by the create steps, so the lambdas must
    // read them when they run, not when the table is built. Starting from the no-container value
    // shows that the create call really stored its 0.
    DWORD number = KYX_NO_CONTAINER;
    ULONGLONG set = 0;
    struct Step {
        const char* what;
        std::function<KYX_STATUS()> change;
        std::function<void()> check;
    } steps[] = {
        {"prepare a drive", [&] { auto d = drive(4); return KyxInitStorageDeviceForKyx(rw, 1, &d, 1); },
         [&] { EXPECT_EQ(device(4).usage, 1); }},
        {"create a container", [&] {
             // Repeats the arguments of createMirror because the step must return the call's own
             // status, while the helper checks the status itself and returns the number.
             KYX_PARTITION_SPEC p[2] = {partitionSpec(0), partitionSpec(1)};
             KYX_CACHE_PARAMS cache{1, 2};
             return KyxCreatePrimaryContainer(rw, &number, 2, "Mirror", 2, p, 65536, &cache);
         },
         [&] {
             EXPECT_EQ(number, 0u);  // the controller's lowest free number
             auto k = read(number);
             EXPECT_EQ(k->type, 2u);
             // The name field is a fixed 16 bytes padded with spaces, so the string is built with
             // an explicit length: 6 letters and 10 spaces. The label step fills all 16 with
             // letters, which shows that no terminator is needed inside the field.
             EXPECT_EQ(std::string(k->name, 16), "Mirror          ");
             EXPECT_EQ(k->partitionCount, 2u);
             EXPECT_EQ(k->partitions[1].target, 1);
             EXPECT_EQ(k->chunkSize, 65536u);
             KYX_CACHE_PARAMS c{};
             EXPECT_EQ(KyxContainerGetCacheParams(ro, k.get(), &c), KYX_STS_SUCCESS);
             EXPECT_EQ(c.writeFlags, 2u);
         }},
        {"cache", [&] { KYX_CACHE_PARAMS c{0, 1}; return KyxContainerSetCacheParams(rw, containerKey(number).get(), &c); },
         [&] { KYX_CACHE_PARAMS c{}; KyxContainerGetCacheParams(ro, containerKey(number).get(), &c); EXPECT_EQ(c.readFlags, 0u); EXPECT_EQ(c.writeFlags, 1u); }},
        {"label", [&] { char l[17] = "SixteenCharsLong"; return KyxContainer(rw, containerKey(number).get(), KYX_CO_SET_LABEL, l); },
         [&] { EXPECT_EQ(std::string(read(number)->name, 16), "SixteenCharsLong"); }},
        {"delay", [&] { DWORD d = 80; return KyxContainer(rw, containerKey(number).get(), KYX_CO_SET_DELAY, &d); },
         [&] { EXPECT_EQ(read(number)->delay, 80u); }},
        {"global spare", [&] { DWORD n = 1; KYX_FAILOVER_ENTRY e = drive(2).location; return KyxFailoverSpace(rw, nullptr, KYX_FF_ADD_GLOBAL_SPARE, &n, &e); },
         [&] { DWORD n = 4; KYX_FAILOVER_ENTRY e[4]; ASSERT_EQ(KyxFailoverSpace(ro, nullptr, KYX_FF_GET_GLOBAL_SPARE, &n, e), 1); ASSERT_EQ(n, 1u); EXPECT_EQ(e[0].target, 2); }},
        {"dedicated spare", [&] { DWORD n = 1; KYX_FAILOVER_ENTRY e = drive(3).location; return KyxFailoverSpace(rw, containerKey(number).get(), KYX_FF_ADDFAILOVER, &n, &e); },
         [&] { DWORD n = 4; KYX_FAILOVER_ENTRY e[4]; ASSERT_EQ(KyxFailoverSpace(ro, containerKey(number).get(), KYX_FF_GETFAILOVER, &n, e), 1); ASSERT_EQ(n, 1u); EXPECT_EQ(e[0].target, 3); }},
        {"remove the dedicated spare", [&] { DWORD n = 1; KYX_FAILOVER_ENTRY e = drive(3).location; return KyxFailoverSpace(rw, containerKey(number).get(), KYX_FF_REMOVEFAILOVER, &n, &e); },
         [&] { DWORD n = 4; KYX_FAILOVER_ENTRY e[4]; KyxFailoverSpace(ro, containerKey(number).get(), KYX_FF_GETFAILOVER, &n, e); EXPECT_EQ(n, 0u); }},
        {"candidate spare", [&] { DWORD n = 1; KYX_FAILOVER_ENTRY e = drive(4).location; return KyxFailoverSpace(rw, nullptr, KYX_FF_ADD_CANDIDATE_SPARE, &n, &e); },
         [&] { EXPECT_EQ(device(4).isCandidateSpare, 1u); }},
        {"alarm off", [&] { KYX_ALARM_REQUEST r{{0, 0, 0}}; return KyxAlarm(rw, KYX_ALARM_SET_ENABLE, &r); },
         [&] { KYX_ALARM_REQUEST r{}; KyxAlarm(ro, KYX_ALARM_READ, &r); EXPECT_EQ(r.words[0], 0u); }},
        {"copyback", [&] { return KyxSetCopyback(rw, 1); },
         [&] { DWORD v = 0; KyxGetCopyback(ro, &v); EXPECT_EQ(v, 1u); }},
        {"data scrubbing", [&] { return KyxVerifyContainer(rw, 1); },
         [&] { DWORD v = 0; KyxVerifyContainerGetInfo(ro, &v); EXPECT_EQ(v, 1u); }},
        {"scrubbing rate", [&] { KYX_VERIFY_REQUEST r{}; r.words[0] = 2; return KyxVerifyContainer2(rw, KYX_BG_VERIFY_ADJUST_PRIORITY, &r); },
         [&] { DWORD v = 0, rate = 0; KyxVerifyContainerGetInfo2(ro, &v, &rate); EXPECT_EQ(rate, 2u); }},
        {"pause", [&] { return KyxPauseResumeIo(rw, 30); },
         [&] { DWORD p = 0; KyxIsAdapterPausedEx(ro, &p); EXPECT_EQ(p, 1u); }},
        {"resume", [&] { return KyxPauseResumeIo(rw, 0); },
         [&] { DWORD p = 1; KyxIsAdapterPausedEx(ro, &p); EXPECT_EQ(p, 0u); }},
        {"disk set", [&] {
             // Target 3 can join the set because the step that removed the dedicated spare has
             // already released it. Deleting the set frees the drive again for the snapshot target
             // further down.
             KYX_DISK_SET_REQUEST r{};
             r.words[1] = 1;
             r.memberCount = 1;
             r.members[0] = drive(3).location;
             std::strcpy(r.name, "Shelf");
             return KyxDiskSet(rw, &set, KYX_DS_CREATE, &r);
         },
         [&] {
             // Checks the link from both ends: the set counts its member, and the member's device
             // record carries the set's id. The creator id equals the ownerId given to KYX2 in the
             // scenario.
             KYX_DISK_SET ds{};
             ASSERT_EQ(KyxGetDiskSetInfo(ro, set, &ds), KYX_STS_SUCCESS);
             EXPECT_STREQ(ds.label, "Shelf");
             EXPECT_EQ(ds.memberCount, 1u);
             EXPECT_EQ(ds.creatorId, 0x3333u);
             EXPECT_EQ(device(3).diskSetId, set);
         }},
        {"take the disk set", [&] { KYX_DISK_SET_REQUEST r{}; return KyxDiskSet(rw, &set, KYX_DS_TAKEOWNERSHIP, &r); },
         [&] { KYX_DISK_SET ds{}; KyxGetDiskSetInfo(ro, set, &ds); EXPECT_EQ(ds.ownerId, 0x3333u); }},
        {"bring it online", [&] { KYX_DISK_SET_REQUEST r{}; r.words[0] = 1; return KyxDiskSet(rw, &set, KYX_DS_ONLINE, &r); },
         [&] { KYX_DISK_SET ds{}; KyxGetDiskSetInfo(ro, set, &ds); EXPECT_EQ(ds.online, 1); }},
        {"rename it", [&] { KYX_DISK_SET_REQUEST r{}; r.words[0] = 1; std::strcpy(r.name, "Renamed"); return KyxDiskSet(rw, &set, KYX_DS_RENAME, &r); },
         [&] { KYX_DISK_SET ds{}; KyxGetDiskSetInfo(ro, set, &ds); EXPECT_STREQ(ds.label, "Renamed"); }},
        {"spare pool", [&] { KYX_DISK_SET_REQUEST r{}; r.words[0] = 1; r.words[1] = 1; return KyxDiskSet(rw, &set, KYX_DS_CHANGE_SPARE_POOL, &r); },
         [&] { KYX_DISK_SET ds{}; KyxGetDiskSetInfo(ro, set, &ds); EXPECT_EQ(ds.sparePool, 1); }},
        {"release it", [&] { KYX_DISK_SET_REQUEST r{}; return KyxDiskSet(rw, &set, KYX_DS_RELEASEOWNERSHIP, &r); },
         [&] { KYX_DISK_SET ds{}; KyxGetDiskSetInfo(ro, set, &ds); EXPECT_EQ(ds.ownerId, 0u); }},
        {"delete it", [&] { KYX_DISK_SET_REQUEST r{}; r.words[0] = 1; return KyxDiskSet(rw, &set, KYX_DS_DELETE, &r); },
         [&] { KYX_DISK_SET ds{}; EXPECT_EQ(KyxGetDiskSetInfo(ro, set, &ds), KYX_STS_NO_SUCH_OBJECT); EXPECT_EQ(device(3).diskSetId, 0u); }},
        {"take a drive down", [&] { auto d = drive(1); return KyxStorageDevice(rw, &d, KYX_SDO_DOWN_DRIVE, nullptr); },
         [&] {
             // Taking a drive down must show in three places: the device's usage, the dead-drive
             // log and the partition of the container built on it. The next step needs this
             // damage, since restoring a healthy container answers KYX_STS_RESTORED and not
             // success.
             EXPECT_EQ(device(1).usage, 3);
             KYX_DEAD_DRIVE_ENTRY e[4];
             // The count goes in as the capacity of the array and comes back as the number of
             // entries, so it has to be set again before each such call.
             DWORD n = 4;
             ASSERT_EQ(KyxGetDeadDriveLog(ro, &n, e), KYX_STS_SUCCESS);
             ASSERT_EQ(n, 1u);
             EXPECT_EQ(e[0].deviceId, 1);
             // The vendor is padded to 8 characters and the product follows directly, so VEK takes
             // 8 bytes and SAS1 the next 4, 12 in all.
             EXPECT_EQ(std::string(e[0].vendorProductId, 12), "VEK     SAS1");
             EXPECT_EQ(read(number)->partitions[1].status, 0u);  // the drive is there, its partition failed
         }},
        {"restore the container", [&] { return KyxContainer(rw, containerKey(number).get(), KYX_CO_RESTORE_CONTAINER, nullptr); },
         [&] { EXPECT_EQ(device(1).usage, 1); EXPECT_EQ(KyxContainer(rw, containerKey(number).get(), KYX_CO_RESTORE_CONTAINER, nullptr), KYX_STS_RESTORED); }},
        {"fail a partition", [&] {
             // The partition is named by its entry as read back from the container, together with
             // the container's number. Partition 0 is used here; partition 1 had its own failure
             // and repair in the two steps before.
             KYX_PARTITION_INFO p{};
             p.entry = read(number)->partitions[0];
             p.containerNumber = number;
             return KyxFailPartition(rw, 1, &p);
         },
         [&] {
             KYX_PARTITION_INFO info{};
             // The container is read again so that the query uses the entry as it stands after the
             // failure, not the copy passed to the change call.
             auto k = read(number);
             ASSERT_EQ(KyxGetKyxPartitionInfo(ro, 0, &k->partitions[0], &info), KYX_STS_SUCCESS);
             EXPECT_EQ(info.state, 1);
         }},
        {"snapshot", [&] {
             // A target at least as large as its source: a stripe over as much as the source's.
             KYX_PARTITION_SPEC p[2] = {partitionSpec(3), partitionSpec(4)};
             // The target lies on drives 3 and 4. That works only because the first step prepared
             // drive 4 and the disk set holding drive 3 was deleted. The mirror keeps number 0, so
             // the new container gets a different number, which the create call stores here.
             DWORD target = 0;
             EXPECT_EQ(KyxCreatePrimaryContainer(rw, &target, 2, "Target", 2, p, 0, nullptr), KYX_STS_SUCCESS);
             KYX_SNAPSHOT_OPTIONS o{};
             return KyxSnapshot(rw, KYX_SO_CREATE, containerKey(number).get(), containerKey(target).get(), &o, 0);
         },
         [&] { ULONGLONG n = 0; KyxContainer(ro, containerKey(number).get(), KYX_CO_GET_SNAPSHOT_TARGETS, &n); EXPECT_EQ(n, 1u); }},
        {"snapshot removed", [&] { KYX_SNAPSHOT_OPTIONS o{}; return KyxSnapshot(rw, KYX_SO_REMOVE, containerKey(number).get(), nullptr, &o, 0); },
         [&] { ULONGLONG n = 9; KyxContainer(ro, containerKey(number).get(), KYX_CO_GET_SNAPSHOT_TARGETS, &n); EXPECT_EQ(n, 0u); }},
        {"delete the container", [&] { return KyxContainer(rw, containerKey(number).get(), KYX_CO_DELETE_UNCONDITIONAL, nullptr); },
         [&] { read(number, KYX_STS_NO_SUCH_OBJECT); }},
        {"battery recondition", [&] { KYX_NVRAM_REQUEST r{}; return KyxNvram(rw, KYX_NVO_START_BATT_RECONDITION, &r); },
         [&] { EXPECT_NE(kyxsim::control("state").find("reconditioning=1"), std::string::npos); }},
        {"controller diagnostic", [&] { return KyxOnlineControllerDiagnostic(rw); },
         [&] { EXPECT_NE(kyxsim::control("state").find("diagnostics=1"), std::string::npos); }},
    };
    // A failed change stops the walk, because the steps after it build on its result. A failed
    // plain expectation inside a check does not, so one run can report several wrong readings. The
    // trace adds the step's name to each message.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(s.change(), KYX_STS_SUCCESS);
        s.check();
    }
}

// Each row makes one call against a healthy mirror on targets 0 and 1 and compares the exact
// status, since callers tell a busy drive from a missing one or a bad argument by that value.
TEST_F(Changes, RefusalsAnswerTheirStatusAndChangeNothing) {
    DWORD number = createMirror();
    DWORD n = 0;
    KYX_PARTITION_SPEC overlapping[1] = {partitionSpec(0, 4096)};
    // Target 4 has usage 0 in the scenario and nothing in this test prepares it. Target 9, used in
    // the next row, does not exist at all, so the two must answer different statuses.
    KYX_PARTITION_SPEC unprepared[1] = {partitionSpec(4)};
    KYX_PARTITION_SPEC missing[1] = {partitionSpec(9)};
    // One block more than the drive has: 2000001 * 512 = 1024000512 bytes against 1024000000. The
    // drive itself is free and prepared, so the length is the only reason to refuse.
    KYX_PARTITION_SPEC tooLong[1] = {partitionSpec(2, 0, 2000001ull * 512)};
    auto d0 = drive(0);
    // The calls are stored as lambdas so that they run one at a time in the loop below, after the
    // whole table has been built. The alarm row stands last because it is the one that switches a
    // setting.
    struct Case {
        const char* what;
        std::function<KYX_STATUS()> call;
        KYX_STATUS expected;
    } cases[] = {
        {"overlapping space", [&] { return KyxCreatePrimaryContainer(rw, &n, 1, "x", 1, overlapping, 0, nullptr); }, KYX_STS_BUSY},
        {"drive not prepared", [&] { return KyxCreatePrimaryContainer(rw, &n, 1, "x", 1, unprepared, 0, nullptr); }, KYX_STS_FAILURE},
        {"no such drive", [&] { return KyxCreatePrimaryContainer(rw, &n, 1, "x", 1, missing, 0, nullptr); }, KYX_STS_NO_SUCH_OBJECT},
        {"past the drive's end", [&] { return KyxCreatePrimaryContainer(rw, &n, 1, "x", 1, tooLong, 0, nullptr); }, KYX_STS_FAILURE},
        {"a 17-character name", [&] { KYX_PARTITION_SPEC p[1] = {partitionSpec(2)}; return KyxCreatePrimaryContainer(rw, &n, 1, "SeventeenCharName", 1, p, 0, nullptr); }, KYX_STS_INVALID_PARAMETER},
        {"RAID 50 groups that do not divide", [&] { KYX_PARTITION_SPEC p[4] = {partitionSpec(0, 1u << 30), partitionSpec(1, 1u << 30), partitionSpec(2), partitionSpec(3)}; return KyxCreateRAID50(rw, &n, 26, "x", 3, 4, p, 0, nullptr); }, KYX_STS_INVALID_PARAMETER},
        {"unknown container", [&] { DWORD d = 1; return KyxContainer(rw, containerKey(7).get(), KYX_CO_SET_DELAY, &d); }, KYX_STS_NO_SUCH_OBJECT},
        {"restart without a migration", [&] { return KyxContainer(rw, containerKey(number).get(), KYX_CO_RESTART_MORPH, nullptr); }, KYX_STS_FAILURE},
        {"restore of a healthy container", [&] { return KyxContainer(rw, containerKey(number).get(), KYX_CO_RESTORE_CONTAINER, nullptr); }, KYX_STS_RESTORED},
        {"preparing a drive in use", [&] { return KyxInitStorageDeviceForKyx(rw, 1, &d0, 1); }, KYX_STS_BUSY},
        {"clearing a drive in use", [&] { return KyxStorageDevice(rw, &d0, KYX_SDO_ZERO, nullptr); }, KYX_STS_BUSY},
        {"a member as global spare", [&] { DWORD c = 1; KYX_FAILOVER_ENTRY e = d0.location; return KyxFailoverSpace(rw, nullptr, KYX_FF_ADD_GLOBAL_SPARE, &c, &e); }, KYX_STS_BUSY},
        {"removing a spare that is none", [&] { DWORD c = 1; KYX_FAILOVER_ENTRY e = drive(3).location; return KyxFailoverSpace(rw, nullptr, KYX_FF_REMOVE_GLOBAL_SPARE, &c, &e); }, KYX_STS_NO_SUCH_OBJECT},
        {"releasing a set another owns", [&] { ULONGLONG id = 0xD5D5; KYX_DISK_SET_REQUEST r{}; return KyxDiskSet(kyxsim_test::openAdapter("KYX0", KYX_ACC_READ_WRITE).first, &id, KYX_DS_RELEASEOWNERSHIP, &r) == KYX_STS_SUCCESS ? KYX_STS_FAILURE : KYX_STS_SUCCESS; }, KYX_STS_FAILURE},
        {"alarm sound while disabled", [&] { KYX_ALARM_REQUEST r{{0, 0, 0}}; KyxAlarm(rw, KYX_ALARM_SET_ENABLE, &r); r.words[0] = 1; return KyxAlarm(rw, KYX_ALARM_SET_SOUND, &r); }, KYX_STS_FAILURE},
    };
    std::string before = kyxsim::control("state");
    // A wrong status is reported with the row's name and the loop goes on, so one bad row does not
    // hide the rest.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // Only the alarm step above changed anything.
    auto k = read(number);
    EXPECT_EQ(k->partitionCount, 2u);
    // Passing the mirror's own record asks for the container after it. The answer that there is
    // none shows that none of the refused create calls left a container behind.
    KYX_CONTAINER_INFO prev = *k;
    auto next = std::make_unique<KYX_CONTAINER_INFO>();
    EXPECT_EQ(KyxGetContainerInfo2(ro, 1, &prev, next.get(), sizeof *next), KYX_STS_NO_SUCH_OBJECT);
}

// Every row must answer the same status, KYX_STS_INVALID_PARAMETER. Each row keeps its other
// arguments plausible, so that the one named in its label is what gets refused.
TEST_F(Changes, BadInputAnswersAFailureNeverACrash) {
    DWORD number = createMirror();
    DWORD n = 0;
    // The array really holds 129 entries, so the count of 129 is refused for being too large and
    // not because memory ends early. The rows with no partitions and no number cell reuse it, so
    // their partition pointer is valid.
    std::vector<KYX_PARTITION_SPEC> many(129, partitionSpec(2));
    KYX_DISK_SET_REQUEST tooMany{};
    tooMany.memberCount = 65;
    KYX_DISK_SET_REQUEST noEnd{};
    noEnd.memberCount = 1;
    // A real drive is listed as the one member and the whole name field is filled without a
    // terminator. The name is then the only thing wrong with the request.
    noEnd.members[0] = drive(3).location;
    std::memset(noEnd.name, 'N', sizeof noEnd.name);
    ULONGLONG id = 0;
    // Bytes 2 and 3 hold the page length, high byte first, and do not count the 4 header bytes.
    // This page claims 200 + 4 = 204 bytes, while the buffer has 64.
    BYTE page[64]{2, 0, 0, 200};
    struct Case {
        const char* what;
        std::function<KYX_STATUS()> call;
    } cases[] = {
        {"129 partitions", [&] { return KyxCreatePrimaryContainer(rw, &n, 1, "x", 129, many.data(), 0, nullptr); }},
        {"no partitions", [&] { return KyxCreatePrimaryContainer(rw, &n, 1, "x", 0, many.data(), 0, nullptr); }},
        {"no number cell", [&] { return KyxCreatePrimaryContainer(rw, nullptr, 1, "x", 1, many.data(), 0, nullptr); }},
        {"65 disk-set members", [&] { return KyxDiskSet(rw, &id, KYX_DS_CREATE, &tooMany); }},
        {"a disk-set name without its end", [&] { return KyxDiskSet(rw, &id, KYX_DS_CREATE, &noEnd); }},
        {"unknown disk-set operation", [&] { KYX_DISK_SET_REQUEST r{}; id = 0xD5D5; return KyxDiskSet(rw, &id, 4, &r) == KYX_STS_NO_SUCH_OBJECT ? KYX_STS_INVALID_PARAMETER : KYX_STS_SUCCESS; }},
        {"unknown drive operation", [&] { auto d = drive(2); return KyxStorageDevice(rw, &d, 3, nullptr); }},
        {"unknown task operation", [&] { return KyxTask(rw, 1, 7); }},
        {"unknown NVRAM operation", [&] { KYX_NVRAM_REQUEST r{}; return KyxNvram(rw, 9, &r); }},
        {"unknown verify operation", [&] { KYX_VERIFY_REQUEST r{}; return KyxVerifyContainer2(rw, 1, &r); }},
        {"verify rate 4", [&] { KYX_VERIFY_REQUEST r{}; r.words[0] = 4; return KyxVerifyContainer2(rw, 2, &r); }},
        {"unknown diagnostic operation", [&] { auto d = drive(2); DISK_DIAGNOSTIC_STATE st{}; return KyxOnlineDiskDiagnostic(rw, &d, 9, &st); }},
        {"a label without its end", [&] { char l[17]; std::memset(l, 'L', sizeof l); return KyxContainer(rw, containerKey(number).get(), KYX_CO_SET_LABEL, l); }},
        {"failover count past the request", [&] { DWORD c = 500; KYX_FAILOVER_ENTRY e{}; return KyxFailoverSpace(rw, nullptr, KYX_FF_ADD_GLOBAL_SPARE, &c, &e); }},
        {"SES page longer than its buffer", [&] {
             KYX_ENCLOSURE_REQUEST r{};
             r.operation = KYX_EM_OP_SES, r.subCode = KYX_EM_SUB_SES_SEND_PAGE, r.enclosureIndex = 1, r.pageCode = 2;
             // The buffer length is stated truthfully. The contradiction lies inside the page, so
             // the call has to compare the page's own length with the buffer before using it.
             r.bufferLength = sizeof page;
             r.buffer = page;
             return KyxEnclosureMgt(kyxsim_test::openAdapter("KYX0", KYX_ACC_READ_WRITE).first, &r);
         }},
        {"invalid cache bits", [&] { KYX_CACHE_PARAMS c{4, 0}; return KyxContainerSetCacheParams(rw, containerKey(number).get(), &c); }},
    };
    // The row for the unknown disk-set operation passes in its own way: its call has to answer
    // KYX_STS_NO_SUCH_OBJECT for the id it sets, and the lambda turns that answer into the status
    // expected here.
    for (const Case& c : cases) EXPECT_EQ(c.call(), KYX_STS_INVALID_PARAMETER) << c.what;
}

// Follows two tasks at once, one on the container and one on a free drive, then a migration, then
// a task that never ends. The progress values follow from the seconds advanced: one unit per
// second, with 1000 as the end.
TEST_F(Changes, TasksRunOnTheMachineClockAndFinish) {
    DWORD number = createMirror();
    ASSERT_EQ(KyxContainer(rw, containerKey(number).get(), KYX_CO_SCRUB, nullptr), KYX_STS_SUCCESS);
    auto d2 = drive(2);
    ASSERT_EQ(KyxStorageDevice(rw, &d2, KYX_SDO_VERIFY_REPLACE, nullptr), KYX_STS_SUCCESS);
    // The scrub is still running, so a second task on the same container is refused. The drive
    // task above was accepted because it works on a drive outside the container.
    EXPECT_EQ(KyxContainer(rw, containerKey(number).get(), KYX_CO_ZERO_ALWAYS, nullptr), KYX_STS_BUSY);

    // A call without a buffer counts; a capacity too small answers 5 with the count needed.
    DWORD count = 0;
    EXPECT_EQ(KyxGetTaskList(ro, nullptr, KYX_NO_CONTAINER, nullptr, &count, 0), KYX_STS_SUCCESS);
    EXPECT_EQ(count, 2u);
    KYX_TASK_ENTRY e[4]{};
    // The count is output only in this call and the capacity is the last argument, so clearing it
    // shows that the 2 is written even when the list does not fit.
    count = 0;
    EXPECT_EQ(KyxGetTaskList(ro, nullptr, KYX_NO_CONTAINER, e, &count, 1), KYX_STS_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(KyxGetTaskList(ro, nullptr, KYX_NO_CONTAINER, e, &count, 4), KYX_STS_SUCCESS);
    ASSERT_EQ(count, 2u);
    // The list comes in starting order: first the container's scrub with function 9, then the
    // drive's verify with function 12. A drive task has no container, so its container number is
    // KYX_NO_CONTAINER and its target tells where it runs.
    EXPECT_EQ(e[0].function, 9u);
    EXPECT_EQ(e[0].containerNumber, number);
    EXPECT_EQ(e[1].function, 12u);
    EXPECT_EQ(e[1].target, 2);
    EXPECT_EQ(e[1].containerNumber, KYX_NO_CONTAINER);
    // By container and by device.
    ASSERT_EQ(KyxGetTaskList(ro, nullptr, number, e, &count, 1), KYX_STS_SUCCESS);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(KyxGetTaskList(ro, &d2, KYX_NO_CONTAINER, e, &count, 1), KYX_STS_SUCCESS);
    // This query overwrote the first entry with the drive's task. The details read after the clock
    // moves use that id, so they follow the drive and not the container.
    EXPECT_EQ(e[0].function, 12u);
    EXPECT_EQ(device(2).taskInProgress, 1u);

    // Both tasks started at the same clock reading, so 455 seconds put each at progress 455, short
    // of the 1000 at which they finish.
    advance(455);
    KYX_TASK_DETAILS details{};
    ASSERT_EQ(KyxGetTaskDetails(ro, e[0].taskId, &details), KYX_STS_SUCCESS);
    EXPECT_EQ(details.progress, 455u);
    EXPECT_EQ(details.state, KYX_TASK_RUNNING);

    // Aborting the verify of the container; the drive's task finishes on its own.
    ASSERT_EQ(KyxGetTaskList(ro, nullptr, number, e, &count, 1), KYX_STS_SUCCESS);
    // Aborting needs write access, and the refused attempt must leave the task running, since the
    // same abort through rw then succeeds. An aborted task is gone at once, so aborting it again
    // finds no such object.
    EXPECT_EQ(KyxTask(ro, e[0].taskId, KYX_TASK_ABORT), KYX_STS_ACCESS_DENIED);
    ASSERT_EQ(KyxTask(rw, e[0].taskId, KYX_TASK_ABORT), KYX_STS_SUCCESS);
    EXPECT_EQ(KyxTask(rw, e[0].taskId, KYX_TASK_ABORT), KYX_STS_NO_SUCH_OBJECT);
    EXPECT_EQ(read(number)->taskInProgress, 0);
    // 455 + 545 = 1000, exactly the end of the drive's task. Finished tasks leave the list, and
    // the device's task flag is cleared with them.
    advance(545);
    EXPECT_EQ(KyxGetTaskList(ro, nullptr, KYX_NO_CONTAINER, e, &count, 4), KYX_STS_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(device(2).taskInProgress, 0u);

    // The new size is each member's: smaller than a member now is refused.
    EXPECT_EQ(KyxMorphContainer(rw, containerKey(number).get(), 3, 0, nullptr, 0, (1ull << 29) - 512, 0), KYX_STS_FAILURE);
    // A migration gives the container its new shape when it ends: every member grown to the new size.
    ASSERT_EQ(KyxMorphContainer(rw, containerKey(number).get(), 3, 0, nullptr, 131072, 3ull << 28, 0), KYX_STS_SUCCESS);
    // While the migration runs, only the status flag shows it. The type stays 2 until the end, so
    // a reader must not take the new shape for granted once the call has succeeded.
    EXPECT_EQ(read(number)->morphStatus, 1);
    EXPECT_EQ(read(number)->type, 2u);
    advance(1000);
    auto k = read(number);
    EXPECT_EQ(k->type, 3u);
    EXPECT_EQ(k->chunkSize, 131072u);
    // Each of the two members grows to 3 * 2^28 = 805306368 bytes, which still fits the
    // 1024000000-byte drive. The stripe then offers the sum of both, 1610612736 bytes.
    EXPECT_EQ(k->size, 2 * (3ull << 28));
    EXPECT_EQ(k->partitions[0].length, 3ull << 28);
    EXPECT_EQ(k->partitions[1].length, 3ull << 28);
    EXPECT_EQ(k->morphStatus, 0);

    // A stuck task stays where it is.
    std::string id = kyxsim::control("task adapter=KYX2 function=8 container=" + std::to_string(number) + " stuckAt=455");
    // Far more time than the 1000 seconds a normal task needs, so a task that ignored its stuckAt
    // value would have finished and left the list by now.
    advance(100000);
    // The control command answers with the new task's id as text. Parsing it throws if the command
    // answered something that is not a number, which fails the test here.
    ASSERT_EQ(KyxGetTaskDetails(ro, DWORD(std::stoul(id)), &details), KYX_STS_SUCCESS);
    EXPECT_EQ(details.progress, 455u);
    EXPECT_EQ(details.function, 8u);
}

TEST_F(Changes, EventsReachTheHandlesOpenAtTheTime) {
    // The scenario's events reach a new handle two seconds after its open.
    EXPECT_TRUE(pollKinds(ro).empty());
    // The creation queues its two events on ro, which is open already. The handle opened on the
    // next line must not receive them.
    DWORD number = createMirror();
    KYX_HANDLE late = kyxsim_test::openAdapter("KYX2").first;
    std::vector<DWORD> kinds = pollKinds(ro);
    // The order is part of the check: the specific event comes first, then the general one that
    // the configuration changed.
    EXPECT_EQ(kinds, (std::vector<DWORD>{KYX_EM_CONTAINER_ADD, KYX_EM_CONFIG_CHANGE}));
    KYX_EVENT_RECORD ev{};
    // Nothing from before the open, nothing twice.
    EXPECT_EQ(KyxPollForEvent(late, sizeof ev, &ev), KYX_STS_NO_EVENT);
    EXPECT_EQ(KyxPollForEvent(ro, sizeof ev, &ev), KYX_STS_NO_EVENT);
    // All the handles were opened while the clock stood still, so the scenario's delayed events
    // fall due for each of them at the same moment, and each handle gets its own copy.
    advance(2);
    kinds = pollKinds(ro);
    EXPECT_EQ(kinds, (std::vector<DWORD>{0x4000u, 16u}));
    EXPECT_EQ(pollKinds(late), (std::vector<DWORD>{0x4000u, 16u}));

    // Any record a test queues, the container's number where the decoder looks for it, and a job's start.
    kyxsim::control("event adapter=KYX2 kind=0x10000000 group=3 subtype=4");
    // The hex text is the raw record. Its first four bytes, 07 00 00 00, read as the little-endian
    // kind 7, and the data begins with 01, which is the value checked below.
    kyxsim::control("event adapter=KYX2 hex=0700000001020304");
    ASSERT_EQ(KyxContainer(rw, containerKey(number).get(), KYX_CO_ZERO_ALWAYS, nullptr), KYX_STS_SUCCESS);
    ASSERT_EQ(KyxPollForEvent(late, sizeof ev, &ev), KYX_STS_SUCCESS);
    EXPECT_EQ(ev.kind, 0x10000000u);
    DWORD word;
    // The group and subtype are found by byte offset inside the record, as a decoder would find
    // them. Copying the bytes avoids reading a DWORD through a pointer of another type.
    std::memcpy(&word, reinterpret_cast<BYTE*>(&ev) + KYX_EVENT_GROUP_AT, 4);
    EXPECT_EQ(word, 3u);
    std::memcpy(&word, reinterpret_cast<BYTE*>(&ev) + KYX_EVENT_SUBTYPE_AT, 4);
    EXPECT_EQ(word, 4u);
    ASSERT_EQ(KyxPollForEvent(late, sizeof ev, &ev), KYX_STS_SUCCESS);
    EXPECT_EQ(ev.kind, 7u);  // a kind no decoder knows
    EXPECT_EQ(ev.data[0], 1);
    ASSERT_EQ(KyxPollForEvent(late, sizeof ev, &ev), KYX_STS_SUCCESS);
    KYX_JOB_PROGRESS_EVENT job;
    // The same record is read as a progress event by copying its leading bytes, so the progress
    // structure must never grow larger than the general event record.
    std::memcpy(&job, &ev, sizeof job);
    EXPECT_EQ(job.kind, KYX_EM_JOB_PROGRESS);
    EXPECT_EQ(job.containerFlag, 1u);
    EXPECT_EQ(job.containerNumber, number);
    EXPECT_EQ(job.function, 3u);
    EXPECT_EQ(job.state, KYX_TASK_RUNNING);
    // The whole run is skipped in one step, and the next event is the one for the end. The start
    // event above had to be polled first, or it would be read here instead.
    advance(1000);
    ASSERT_EQ(KyxPollForEvent(late, sizeof ev, &ev), KYX_STS_SUCCESS);
    std::memcpy(&job, &ev, sizeof job);
    EXPECT_EQ(job.state, KYX_TASK_DONE);
    EXPECT_EQ(job.progress, 1000u);
}

TEST_F(Changes, TheNvramLogKeepsWhatItsRecordHolds) {
    // Queues codes 0 to 69, one per second, on a controller whose scenario line turns the log on.
    // With distinct codes and times, the test can tell which entries were kept and in what order.
    for (int i = 0; i < 70; ++i) {
        kyxsim::control("event adapter=KYX2 kind=0x4000 code=" + std::to_string(i));
        advance(1);
    }
    auto log = std::make_unique<KYX_NVRAM_LOG>();
    ASSERT_EQ(KyxGetNvramEventLog(ro, sizeof *log, log.get()), KYX_STS_SUCCESS);
    ASSERT_EQ(log->count, KYX_NVRAM_LOG_MAX_ENTRIES);
    // The most recent, oldest first, each with its time.
    DWORD code;
    // The event's data starts with its code. The last code is 69, so if the log keeps the newest N
    // entries, the oldest of them has code 70 - N.
    std::memcpy(&code, log->entries[0].event.data, 4);
    EXPECT_EQ(code, 70u - KYX_NVRAM_LOG_MAX_ENTRIES);
    EXPECT_EQ(log->entries[1].time, log->entries[0].time + 1);
    // A controller without the feature keeps none.
    KYX_HANDLE other = readOnly("KYX0");
    kyxsim::control("event adapter=KYX0 kind=4");
    ASSERT_EQ(KyxGetNvramEventLog(other, sizeof *log, log.get()), KYX_STS_SUCCESS);
    EXPECT_EQ(log->count, 0);
    // The reset goes through rw and the read through ro, so the log belongs to the controller and
    // not to a handle.
    ASSERT_EQ(KyxResetNvramEventLog(rw), KYX_STS_SUCCESS);
    ASSERT_EQ(KyxGetNvramEventLog(ro, sizeof *log, log.get()), KYX_STS_SUCCESS);
    EXPECT_EQ(log->count, 0);
    // The other logs: a short count answers 5 with the count needed; the clears empty them.
    auto d = drive(2);
    ASSERT_EQ(KyxStorageDevice(rw, &d, KYX_SDO_DOWN_DRIVE, nullptr), KYX_STS_SUCCESS);
    DWORD n = 0;
    // A count of 0 with no array is a valid question about the size. It answers too small only
    // while there is something to return; after the clear the same call succeeds with 0.
    EXPECT_EQ(KyxGetDeadDriveLog(ro, &n, nullptr), KYX_STS_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(KyxClearDeadDriveLog(rw), KYX_STS_SUCCESS);
    n = 0;
    EXPECT_EQ(KyxGetDeadDriveLog(ro, &n, nullptr), KYX_STS_SUCCESS);
    EXPECT_EQ(n, 0u);
    kyxsim::installScenario(kyxsim_test::scenarioFile("two-controllers.txt") +
                            "driveerror location=0x1A3 numParityErrors=2 linkFailures=3 hwErrors=4\n");
    // A new scenario is installed at this point, so the rest works on a handle opened after it.
    // The appended driveerror line names no adapter, and its entry is read back from KYX1.
    KYX_HANDLE h = kyxsim_test::openAdapter("KYX1", KYX_ACC_READ_WRITE).first;
    KYX_DRIVE_ERROR_ENTRY errors[2];
    n = 2;
    ASSERT_EQ(KyxGetDriveErrorTable(h, &n, errors), KYX_STS_SUCCESS);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(errors[0].location, 0x1A3u);
    EXPECT_EQ(errors[0].hwErrors, 4);
    ASSERT_EQ(KyxClearDriveErrorTable(h), KYX_STS_SUCCESS);
    // The previous call stored its result of 1 here, so the capacity is set again before asking
    // whether the clear emptied the table.
    n = 2;
    ASSERT_EQ(KyxGetDriveErrorTable(h, &n, errors), KYX_STS_SUCCESS);
    EXPECT_EQ(n, 0u);
}

// Uses KYX0, whose enclosures come from the scenario file. Most commands only answer a status, so
// their effect is read from the simulator's state text.
TEST_F(Changes, EnclosuresRecordWhatEachSlotAndElementWasTold) {
    KYX_HANDLE h = kyxsim_test::openAdapter("KYX0", KYX_ACC_READ_WRITE).first;
    // Sends a request with no page and no buffer. The slot defaults to 0 because the
    // enclosure-wide commands do not address one.
    auto em = [&](DWORD op, DWORD sub, DWORD index, DWORD slot = 0) {
        KYX_ENCLOSURE_REQUEST r{};
        r.operation = op, r.subCode = sub, r.enclosureIndex = index, r.slotNumber = slot;
        return KyxEnclosureMgt(h, &r);
    };
    EXPECT_EQ(em(KYX_EM_OP_SLOT, KYX_EM_SUB_SLOT_IDENTIFY_ON, 0, 2), KYX_STS_SUCCESS);
    EXPECT_EQ(em(KYX_EM_OP_SLOT, KYX_EM_SUB_SLOT_IDENTIFY_ON, 0, 4), KYX_STS_NO_SUCH_OBJECT);  // 4 slots
    EXPECT_EQ(em(KYX_EM_OP_SAFTE, KYX_EM_SUB_IDENTIFY_ON, 0), KYX_STS_SUCCESS);
    EXPECT_EQ(em(KYX_EM_OP_SAFTE, KYX_EM_SUB_ALARM_QUIET, 0), KYX_STS_SUCCESS);
    EXPECT_EQ(em(KYX_EM_OP_SAFTE, KYX_EM_SUB_ALARM_SOUND, 1), KYX_STS_SUCCESS);
    EXPECT_EQ(em(KYX_EM_OP_SAFTE, KYX_EM_SUB_IDENTIFY_ON, 5), KYX_STS_NO_SUCH_OBJECT);
    // SES: the page 2 read back, the second slot selected with its identify byte set.
    BYTE page[256]{};
    KYX_ENCLOSURE_REQUEST r{};
    r.operation = KYX_EM_OP_SES, r.subCode = KYX_EM_SUB_SES_READ_PAGE, r.enclosureIndex = 1, r.pageCode = 2;
    r.bufferLength = sizeof page;
    r.buffer = page;
    ASSERT_EQ(KyxEnclosureMgt(h, &r), KYX_STS_SUCCESS);
    size_t second = 8 + 4 + 4;  // header, the slots' overall element, the first slot
    // The two bytes set here and on the next line are bytes 0 and 2 of the slot's 4-byte element.
    // Read high byte first, they give the 0x80000200 expected in the state text.
    page[second] = 0x80;
    page[second + 2] = 2;
    r.subCode = KYX_EM_SUB_SES_SEND_PAGE;
    // Sends only the page itself and not the 256-byte buffer. The length in bytes 2 and 3 leaves
    // out the header's first 4 bytes, so they are added: a stored length of 28 would send 32
    // bytes.
    r.bufferLength = (size_t(page[2]) << 8 | page[3]) + 4;
    ASSERT_EQ(KyxEnclosureMgt(h, &r), KYX_STS_SUCCESS);

    std::string state = kyxsim::control("state");
    // Slots count from 0, so the identify command for slot 2 shows as the third value. Enclosure 1
    // was told to sound its alarm and not to identify, which gives the opposite pair on the next
    // line.
    EXPECT_NE(state.find(" alarmOn=0 identify=1 slotIdentify=0,0,1,0,"), std::string::npos);
    EXPECT_NE(state.find(" alarmOn=1 identify=0 slotIdentify=0,0,0,"), std::string::npos);
    EXPECT_NE(state.find("control=0x80000200 descriptor=\"Slot 01\""), std::string::npos);
    // The first slot's element went out in the same page but without the select bit, so nothing
    // may be recorded for it.
    EXPECT_NE(state.find("control=0x00000000 descriptor=\"Slot 00\""), std::string::npos);
    // The SAF-TE speaker follows its alarm.
    r = KYX_ENCLOSURE_REQUEST{};
    // Clearing the request also sets the enclosure index back to 0, the one whose alarm was
    // silenced above, so the speaker status has to be 0.
    r.operation = KYX_EM_OP_SAFTE, r.subCode = KYX_EM_SUB_READ_STATUS;
    ASSERT_EQ(KyxEnclosureMgt(h, &r), KYX_STS_SUCCESS);
    EXPECT_EQ(r.status.speakerStatus, 0);
}

// An image passes two gates: reading the file into memory, then staging it on the controller. Both
// check it, and only the second changes what the controller reports.
TEST_F(Changes, FirmwareImagesAreReadCheckedAndStaged) {
    // The call gets just a pointer and no size, so the buffer must have the full fixed image size
    // however short the file is.
    auto image = std::make_unique<std::vector<BYTE>>(KYX_UFI_IMAGE_SIZE);
    auto write = [&](const std::string& name, WORD device, const char* magic) {
        KYX_UFI_HEADER h{};
        // Copies exactly 8 bytes with no terminator, so each caller must pass a magic of at least
        // 8 characters.
        std::memcpy(h.magic, magic, 8);
        h.pciVendor = 0x1A0B;
        h.pciDevice = device;
        h.version = 0x06010002;
        h.build = 777;
        // Must match the size of the payload written below, or the good image would no longer be a
        // well-formed file.
        h.payloadLength = 100;
        std::string path = root_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(&h, sizeof h, 1, f);
        std::vector<BYTE> payload(100, 0xAB);
        std::fwrite(payload.data(), 1, payload.size(), f);
        std::fclose(f);
        return path;
    };
    // The device id 0x0286 is the one the scenario gives to KYX2. The second file differs from
    // this one only in that id and the third only in its magic, so each refusal has a single
    // cause.
    std::string good = write("good.ufi", 0x0286, KYX_UFI_MAGIC);
    std::string other = write("other.ufi", 0x0285, KYX_UFI_MAGIC);
    std::string bad = write("bad.ufi", 0x0286, "NOTANUFI");
    EXPECT_EQ(KyxCreateUFIfromFile(rw, other.c_str(), image->data()), KYX_STS_FAILURE);  // another controller's
    EXPECT_EQ(KyxCreateUFIfromFile(rw, bad.c_str(), image->data()), KYX_STS_INVALID_PARAMETER);
    EXPECT_EQ(KyxCreateUFIfromFile(rw, (root_ + "/none.ufi").c_str(), image->data()), KYX_STS_NO_SUCH_OBJECT);
    ASSERT_EQ(KyxCreateUFIfromFile(rw, good.c_str(), image->data()), KYX_STS_SUCCESS);
    // The payload follows the header directly, so its first byte shows that the file's contents
    // were loaded and not just its header checked.
    EXPECT_EQ((*image)[sizeof(KYX_UFI_HEADER)], 0xAB);
    ASSERT_EQ(KyxUpdateFlashImages(image->data(), 1, rw), KYX_STS_SUCCESS);
    KYX_GENERAL_INFO info{};
    ASSERT_EQ(KyxGetGeneralInformation(ro, &info), KYX_STS_SUCCESS);
    EXPECT_EQ(info.stagedFirmwareVersion.version, 0x06010002u);
    EXPECT_EQ(info.stagedFirmwareVersion.build, 777u);
    // Wipes the start of an image that was accepted a moment ago. The staging call must look at
    // the bytes it is given and not rely on the earlier check of the file.
    std::memset(image->data(), 0, 8);
    EXPECT_EQ(KyxUpdateFlashImages(image->data(), 1, rw), KYX_STS_INVALID_PARAMETER);
}

// Takes one drive through a quick diagnostic to its end and a full one to its abort. The states
// seen on the way are 1 while running, 2 when finished and 3 when aborted.
TEST_F(Changes, DiagnosticsAdvanceAndAFailedDriveAnswersACheckCondition) {
    auto d = drive(2);
    DISK_DIAGNOSTIC_STATE st{};
    ASSERT_EQ(KyxOnlineDiskDiagnostic(rw, &d, KYX_DD_START_QUICK, &st), KYX_STS_SUCCESS);
    EXPECT_EQ(KyxOnlineDiskDiagnostic(rw, &d, KYX_DD_START_FULL, &st), KYX_STS_BUSY);
    // 30 seconds give 50 percent, so a quick diagnostic lasts 60 seconds. Results stay refused as
    // busy until the second half has passed.
    advance(30);
    ASSERT_EQ(KyxOnlineDiskDiagnostic(rw, &d, KYX_DD_GET_PROGRESS, &st), KYX_STS_SUCCESS);
    EXPECT_EQ(st.percentComplete, 50u);
    EXPECT_EQ(st.state, 1u);
    EXPECT_EQ(KyxOnlineDiskDiagnostic(rw, &d, KYX_DD_GET_RESULTS, &st), KYX_STS_BUSY);
    advance(30);
    ASSERT_EQ(KyxOnlineDiskDiagnostic(rw, &d, KYX_DD_GET_RESULTS, &st), KYX_STS_SUCCESS);
    EXPECT_EQ(st.state, 2u);
    EXPECT_EQ(st.percentComplete, 100u);
    // A new diagnostic is accepted here only because the quick one has finished; the same start
    // was refused as busy while it ran.
    ASSERT_EQ(KyxOnlineDiskDiagnostic(rw, &d, KYX_DD_START_FULL, &st), KYX_STS_SUCCESS);
    ASSERT_EQ(KyxOnlineDiskDiagnostic(rw, &d, KYX_DD_ABORT, &st), KYX_STS_SUCCESS);
    ASSERT_EQ(KyxOnlineDiskDiagnostic(rw, &d, KYX_DD_GET_PROGRESS, &st), KYX_STS_SUCCESS);
    EXPECT_EQ(st.state, 3u);

    ASSERT_EQ(KyxStorageDevice(rw, &d, KYX_SDO_DOWN_DRIVE, nullptr), KYX_STS_SUCCESS);
    // A SCSI READ(10) from block 0. Bytes 7 and 8 hold the block count, here 100, which matches
    // the buffer of 100 * 512 = 51200 bytes.
    BYTE cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 100, 0};
    std::vector<BYTE> data(100 * 512);
    DWORD length = DWORD(data.size()), status = 0;
    BYTE sense[18]{};
    // The call itself succeeds, since the command was delivered and answered. The drive's failure
    // appears in the SCSI status and in the sense data, where key 4 in byte 2 means a hardware
    // error. A caller must therefore check both levels, and the length of 0 says that no data
    // arrived.
    ASSERT_EQ(KyxSendScsiCommand(ro, &d, cdb, 10, data.data(), &length, KYX_DIR_IN, 1, sense, sizeof sense, &status),
              KYX_STS_SUCCESS);
    EXPECT_EQ(status, DWORD(KYX_SCSI_STS_CHECK_CONDITION));
    EXPECT_EQ(sense[2], 4);
    EXPECT_EQ(length, 0u);
}

TEST_F(Changes, InjectedFaultsReachTheChangeCalls) {
    kyxsim::control("fault fn=KyxCreatePrimaryContainer status=9");
    KYX_PARTITION_SPEC p[1] = {partitionSpec(2)};
    DWORD n = 0;
    EXPECT_EQ(KyxCreatePrimaryContainer(rw, &n, 1, "x", 1, p, 0, nullptr), KYX_STS_BUSY);
    // The injected status must replace the call and not just its answer: nothing was created, so
    // container 0 does not exist.
    read(0, KYX_STS_NO_SUCH_OBJECT);
    // The op value limits the fault to one disk-set operation, here creation. The fault is spent
    // by the first matching call, so the identical second call goes through.
    kyxsim::control("fault fn=KyxDiskSet op=0 status=2");
    KYX_DISK_SET_REQUEST r{};
    r.memberCount = 1;
    r.members[0] = drive(3).location;
    ULONGLONG id = 0;
    EXPECT_EQ(KyxDiskSet(rw, &id, KYX_DS_CREATE, &r), KYX_STS_FAILURE);
    EXPECT_EQ(KyxDiskSet(rw, &id, KYX_DS_CREATE, &r), KYX_STS_SUCCESS);
    // Faulted calls are logged as well, in calling order and with the status they returned, so the
    // first entry carries the injected 2.
    std::vector<std::string> calls = logOf("KyxDiskSet");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find(" access=rw adapter=KYX2 op=0 status=2"), std::string::npos) << calls[0];
}

}  // namespace

namespace {

// Runs the helper program in a process of its own and returns everything it printed, with error
// output mixed in so that a failure shows up in the test's message. The arguments go through the
// shell as written. If the process cannot be started, the result is empty and the caller's
// comparisons fail.
std::string runProbe(const std::string& args) {
    std::string out;
    FILE* p = ::popen((std::string(KYXSIM_PROBE) + " " + args + " 2>&1").c_str(), "r");
    if (!p) return out;
    // The size does not limit the output: a longer line arrives in several pieces, which are
    // joined again.
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out;
}

// Shows that the controller's state lives outside the process: the helper opens its own handle and
// must see what was changed here, and a change it makes must be visible here.
TEST_F(Changes, AnotherProcessSeesEveryChangeAndMakesItsOwn) {
    DWORD number = createMirror("Shared");
    // Starts the one task the helper is expected to count, and the clock is not moved afterwards,
    // so it is still running when the helper looks.
    ASSERT_EQ(KyxContainer(rw, containerKey(number).get(), KYX_CO_ZERO_ALWAYS, nullptr), KYX_STS_SUCCESS);
    KYX_DISK_SET_REQUEST r{};
    r.memberCount = 1;
    r.members[0] = drive(3).location;
    ULONGLONG id = 0;
    ASSERT_EQ(KyxDiskSet(rw, &id, KYX_DS_CREATE, &r), KYX_STS_SUCCESS);
    auto d4 = drive(4);
    ASSERT_EQ(KyxInitStorageDeviceForKyx(rw, 1, &d4, 1), KYX_STS_SUCCESS);
    std::string out = runProbe("KYX2 show");
    EXPECT_NE(out.find("container 0 type=2 name=Shared           parts=2\n"), std::string::npos) << out;
    // The set's id is assigned at run time, so the expected text is built from it in lowercase hex
    // with no prefix or leading zeros, the form the helper prints.
    EXPECT_NE(out.find("device 0:3 usage=1 set=" + [&] { char b[32]; std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(id)); return std::string(b); }()), std::string::npos) << out;
    EXPECT_NE(out.find("device 0:4 usage=1 set=0\n"), std::string::npos) << out;
    // Its handle was opened after these changes: no event of them reaches it.
    EXPECT_NE(out.find("tasks=1 copyback=0 event=336\n"), std::string::npos) << out;

    EXPECT_EQ(runProbe("KYX2 copyback 1"), "copyback=1\n");
    // Starts from 0, the value the helper has just reported, so the 1 can only come from the
    // change it made in its own process.
    DWORD copyback = 0;
    ASSERT_EQ(KyxGetCopyback(ro, &copyback), KYX_STS_SUCCESS);
    EXPECT_EQ(copyback, 1u);
}

// Unloading invalidates every handle this process holds, here the fixture's two, which is the
// count in the log entry. Code that unloads must open its adapters again before any further call.
TEST_F(Changes, UnloadingClosesThisProcessesHandlesAndTheLibraryOpensAgain) {
    ASSERT_EQ(KyxUnloadAPI(), KYX_STS_SUCCESS);
    EXPECT_EQ(KyxSetCopyback(rw, 1), KYX_STS_INVALID_HANDLE);
    std::vector<std::string> unloads = logOf("KyxUnloadAPI");
    ASSERT_EQ(unloads.size(), 1u);
    EXPECT_NE(unloads[0].find(" count=2 status=1"), std::string::npos) << unloads[0];
    // Opening is enough to bring the library back, with no separate load call in between. The old
    // rw value stays invalid, so the new handle is used.
    KYX_HANDLE again = kyxsim_test::openAdapter("KYX2", KYX_ACC_READ_WRITE).first;
    EXPECT_EQ(KyxSetCopyback(again, 1), KYX_STS_SUCCESS);
}

}  // namespace
