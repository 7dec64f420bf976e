// Operations of a Tarn logical drive against a simulated SAS controller: the commands each sends, the
// running task it reads back, renaming through the member records, abort polling and deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/seam_control.h"
#include "storlib/Progress.h"
#include "tarn/tests/TarnSparesAndLogicalDriveOpsBench.h"

namespace {

using tarntest::le16;

// A mirror (array 0, members 0:0 and 0:1) with a dedicated spare 0:2, a stripe (array 1, members 0:3 and
// 0:4) and a single-drive volume on 0:5.
constexpr const char* kScenario = R"(
controller port=2 driver=tarnraid interface=sas
limits raid=0,1,10 logical=8 globalspares=2 arrayspares=2 raid0=2:8 raid1=2:2 raid10=4:8 metaslots=8 drivecache=1
drive channel=0 id=0 blocks=400000
drive channel=0 id=1 blocks=400000
drive channel=0 id=2 blocks=400000 spare=0x11
drive channel=0 id=3 blocks=400000
drive channel=0 id=4 blocks=400000
drive channel=0 id=5 blocks=400000
array number=0 level=1 name=Mirror uniqueid=0x11 members=0:0,0:1
array number=1 level=0 name=Stripe uniqueid=0x22 members=0:3,0:4
array number=2 level=simple name=Single uniqueid=0x33 members=0:5
)";

// Each test gets a freshly built controller and three borrowed pointers into it, found by name.
// After `rebuild()` the tests look the drives up again by name instead of reusing these pointers.
class LogicalDriveOps : public tarntest::BuiltController {
protected:
    void SetUp() override {
        BuiltController::SetUp();
        // The virtual clock goes in before the controller is built, so waits are added up instead
        // of slept. The abort test relies on this when it sees a sleep total of 30000.
        stor::seam::useVirtualClock();
        build(kScenario, 2);
        mirror = logicalDrive("Mirror");
        stripe = logicalDrive("Stripe");
        single = logicalDrive("Single");
        // A fatal failure in `SetUp` makes googletest skip the test body, so no test dereferences
        // a null drive.
        ASSERT_NE(mirror, nullptr);
        ASSERT_NE(stripe, nullptr);
        ASSERT_NE(single, nullptr);
    }
    void TearDown() override {
        // The clock is switched by free functions, not by the fixture, so it has to be switched
        // back here or the setting would outlive this test.
        stor::seam::useRealClock();
        BuiltController::TearDown();
    }

    // Sends one line to the simulator, to start tasks, plant faults or advance time. `ASSERT_NE`
    // returns only from this helper: a request that is not accepted marks the test failed, but the
    // test's next line still runs.
    void control(const std::string& request) {
        ASSERT_NE(machine.control(request).find("ok"), std::string::npos);
    }

    TarnBasicLogicalDrive* mirror = nullptr;
    TarnBasicLogicalDrive* stripe = nullptr;
    TarnBasicLogicalDrive* single = nullptr;
};

struct CommandCase {
    const char* name;
    std::function<Ret(TarnBasicLogicalDrive&)> call;
    int code;
    // Expected commands in order, each as opcode, four command bytes and target path. `@000100` is
    // array 0 and `@000101` array 1. An eight-digit path adds the member's index, so drive 0:4,
    // second in the stripe, is `@00010101`. A ten-digit path such as `@0000000005` addresses drive
    // 0:5 directly.
    std::vector<std::string> trail;
};

class Command : public LogicalDriveOps, public testing::WithParamInterface<CommandCase> {};

// Each case runs against the mirror, so every expected path is array 0's. An empty trail means
// that the call must be answered without sending a command the trail records.
TEST_P(Command, GoesToTheLogicalDrivesPath) {
    const CommandCase& c = GetParam();
    EXPECT_EQ(c.call(*mirror).getReturn(), c.code);
    EXPECT_EQ(trail(), c.trail);
}

// The last byte of the `a4` commands is the priority code, and it falls as the priority rises: low
// is 0x40 (64), medium 0x10 (16), high 0x08. The second byte of `bf` tells a quick initialisation
// (01) from a normal one (00). The two `setState` cases expect different codes: -2 for a state
// refused because of the array's present condition, -1 for a requested state of offline.
const CommandCase kCommandCases[] = {
    {"verify", [](TarnBasicLogicalDrive& l) { return l.verify(); }, 0, {"bb(05,03,00,00)@000100"}},
    {"synchronize", [](TarnBasicLogicalDrive& l) { return l.synchronize(); }, 0, {"bb(05,01,00,00)@000100"}},
    {"task_priority_low_task_id_unused",
     [](TarnBasicLogicalDrive& l) { return l.setTaskPriority(77, PRIORITY_LOW); },
     0,
     {"a4(19,00,00,40)@000100"}},
    {"task_priority_high",
     [](TarnBasicLogicalDrive& l) { return l.setTaskPriority(0, PRIORITY_HIGH); },
     0,
     {"a4(19,00,00,08)@000100"}},
    {"write_cache_on",
     [](TarnBasicLogicalDrive& l) { return l.setWriteCache(true); },
     0,
     {"4c(00,01,00,00)@000100"}},
    {"write_cache_off",
     [](TarnBasicLogicalDrive& l) { return l.setWriteCache(false); },
     0,
     {"4c(00,00,00,00)@000100"}},
    {"quick_initialisation_blocks_initialises_sets_priority",
     [](TarnBasicLogicalDrive& l) { return l.initialize(INIT_METHOD_QUICK, PRIORITY_MEDIUM); },
     0,
     {"a0(00,00,00,00)@000100", "bf(00,01,00,00)@000100", "a4(19,00,00,10)@000100"}},
    {"state_2_of_an_array_that_is_not_offline",
     [](TarnBasicLogicalDrive& l) { return l.setState(LD_STATE_OKAY); },
     -2,
     {}},
    {"state_1", [](TarnBasicLogicalDrive& l) { return l.setState(LD_STATE_OFFLINE); }, -1, {}},
    {"read_cache_mode_is_always_0",
     [](TarnBasicLogicalDrive& l) { return Ret(int(l.getReadCacheMode())); },
     0,
     {}},
};

INSTANTIATE_TEST_SUITE_P(LogicalDriveOps, Command, testing::ValuesIn(kCommandCases),
                         [](const testing::TestParamInfo<CommandCase>& info) {
                             // The case name becomes part of the test's name, so it has to be
                             // unique within the table and made of letters, digits and
                             // underscores.
                             return std::string(info.param.name);
                         });

// Initialising sends block, initialise and priority in that order. With `bf` refused, the trail
// ends at `bf` itself, because a refused command still counts as sent, and the `a4` that would set
// the priority must not follow.
TEST_F(LogicalDriveOps, InitialisationStopsAtTheFirstRefusedCommand) {
    control("fault kind=reject op=0xbf times=0");
    const Ret r = mirror->initialize(INIT_METHOD_NORMAL, PRIORITY_LOW);
    EXPECT_EQ(r.getReturn(), Ret::kRejected);
    EXPECT_EQ(trail(), (std::vector<std::string>{"a0(00,00,00,00)@000100", "bf(00,00,00,00)@000100"}));
}

// Only an array that is offline and not being cleared gets the 0xA3 command. The other two cases
// must answer -2 without sending it.
TEST_F(LogicalDriveOps, ReactivatesAnOfflineArrayUnlessItIsBeingCleared) {
    const struct {
        const char* name;
        EnumLogicalDeviceState state;
        EnumLogicalDeviceSubState subState;
        int code;
        size_t sent;
    } cases[] = {
        {"offline", LD_STATE_OFFLINE, LD_SUBSTATE_NONE, 0, 1},
        {"offline while clearing", LD_STATE_OFFLINE, LD_SUBSTATE_CLEARING, -2, 0},
        {"critical", LD_STATE_CRITICAL, LD_SUBSTATE_NONE, -2, 0},
    };
    for (const auto& c : cases) {
        // A drive object built by hand can claim any state and substate without bringing the
        // simulated array into it. It borrows the mirror's path, so a command it does send still
        // reaches an existing array.
        TarnBasicLogicalDrive probe(adapter.get(), 9, c.state, RAID_LEVEL_1, 10, 10, false, LD_CACHE_OFF,
                                    true, 0, mirror->getLDPath(), false, 0x11, c.subState, 0, 8);
        // Clearing the log for each case keeps the 0xA3 sent for the first one out of the later
        // counts.
        machine.clearRequestLog();
        const Ret r = probe.setState(LD_STATE_OKAY);
        // The return is compared only where nothing is sent. For the offline case the number of
        // 0xA3 commands is the check.
        if (c.sent == 0) {
            EXPECT_EQ(r.getReturn(), c.code) << c.name;
        }
        EXPECT_EQ(requests(0xA3).size(), c.sent) << c.name;
    }
}

TEST_F(LogicalDriveOps, IdentifiesEveryMemberAndAnswersZero) {
    EXPECT_EQ(mirror->identifyDevice(true).getReturn(), 0);
    // This drive is given no members after construction, so there is nothing to identify: the
    // answer is still 0 and the request log stays empty.
    TarnBasicLogicalDrive empty(adapter.get(), 9, LD_STATE_OKAY, RAID_LEVEL_1, 10, 10, false, LD_CACHE_OFF,
                                true, 0, mirror->getLDPath(), false, 0x11, LD_SUBSTATE_NONE, 0, 8);
    machine.clearRequestLog();
    EXPECT_EQ(empty.identifyDevice(true).getReturn(), 0);
    EXPECT_TRUE(machine.requestLog().empty());
}

struct ProgressCase {
    const char* name;
    const char* start;  // control request, or null for none
    // Cast straight to `EnumPriorityLevel`, so 0 is low and 2 is high, as the cases below use it.
    // -1 sends no priority command, which leaves the record's own code in effect.
    int priority;       // set before reading, -1 for none
    EnumTaskType type;
    EnumTaskState status;
    EnumPriorityLevel level;
};

class RunningTask : public LogicalDriveOps, public testing::WithParamInterface<ProgressCase> {};

TEST_P(RunningTask, TypeStatusAndPriorityFromThePageAndTheRecord) {
    const ProgressCase& c = GetParam();
    // The task is started before the priority is set, so the priority is given to an array that
    // already has its task.
    if (c.start != nullptr) control(c.start);
    if (c.priority >= 0) {
        ASSERT_EQ(mirror->setTaskPriority(0, EnumPriorityLevel(c.priority)).getReturn(), 0);
    }
    Progress p;
    // A stale 99 shows that `getProgress` really writes the percentage. Each started task is
    // stuck, so the expected value is 0, and with no task it is 0 as well.
    p.setPercent(99);
    ASSERT_EQ(mirror->getProgress(p).getReturn(), 0);
    EXPECT_EQ(p.getType(), c.type);
    EXPECT_EQ(p.getStatus(), c.status);
    EXPECT_EQ(p.getPriority(), c.level);
    EXPECT_EQ(p.getPercent(), 0u);
    const uint32_t id = uint32_t(mirror->getLogicalDriveID());
    EXPECT_EQ(p.getLogicalDrive(), id);
    // Only the first field and the logical drive id are filled in. The others must stay `kUnset`,
    // since the progress belongs to a logical drive and not to one physical drive.
    EXPECT_EQ(p.getDeviceAddr(), Addr(0, Addr::kUnset, id, Addr::kUnset, Addr::kUnset));
}

INSTANTIATE_TEST_SUITE_P(
    LogicalDriveOps, RunningTask,
    testing::Values(
        // Without a priority set for the task, the record's code (medium, 16) counts.
        ProgressCase{"none", nullptr, -1, TASK_TYPE_NONE, TASK_STATE_NONE, PRIORITY_MEDIUM},
        ProgressCase{"verify", "task port=2 array=0 kind=verify stuck=1", -1, TASK_TYPE_VERIFY,
                     TASK_STATE_IN_PROGRESS, PRIORITY_MEDIUM},
        ProgressCase{"verify_low", "task port=2 array=0 kind=verify stuck=1", 0, TASK_TYPE_VERIFY,
                     TASK_STATE_IN_PROGRESS, PRIORITY_LOW},
        ProgressCase{"clear_high", "task port=2 array=0 kind=clear stuck=1", 2, TASK_TYPE_CLEAR,
                     TASK_STATE_IN_PROGRESS, PRIORITY_HIGH},
        ProgressCase{"format_low", "task port=2 array=0 kind=format stuck=1", 0, TASK_TYPE_FORMAT,
                     TASK_STATE_IN_PROGRESS, PRIORITY_LOW}),
    [](const testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

// `getProgress` combines two 0x5A reads, told apart by the command's third byte: 0 is the progress
// page and 1 the array's record. The page says that a verify is running; the record decides
// whether it counts as a scrub and supplies the priority.
TEST_F(LogicalDriveOps, TheArrayRecordTurnsAVerifyIntoAScrubAndGivesThePriorityThePageLacks) {
    control("task port=2 array=0 kind=verify stuck=1");
    // The array's record answers with the repair bit (byte 19, bit 0) and the low priority code (64).
    patch = [](std::span<const uint8_t> in, std::span<uint8_t> out) {
        // Offsets of the command within the request buffer (88) and of the data within the reply
        // (684). Record byte 75 therefore sits at reply index 759, and the size test below makes
        // sure that index exists before it is written.
        constexpr size_t kCdb = 28 + 60, kData = 684;
        if (in.size() > kCdb + 2 && in[kCdb] == 0x5A && in[kCdb + 2] == 1 && out.size() > kData + 75) {
            // The OR sets bit 0 and keeps the other flags of byte 19, while the priority byte is
            // replaced whole.
            out[kData + 19] |= 1;
            out[kData + 75] = 64;
        }
    };
    Progress p;
    ASSERT_EQ(mirror->getProgress(p).getReturn(), 0);
    EXPECT_EQ(p.getType(), TASK_TYPE_VERIFY_SCRUB);
    EXPECT_EQ(p.getPriority(), PRIORITY_LOW);

    // Without the record the priority is medium and the verify stays a verify.
    patch = nullptr;
    // From here only the record read is refused; the page still answers, so `getProgress`
    // succeeds. Low priority is set on the controller first, so the medium expected below can only
    // be the fallback and not the value in force.
    control("fault kind=reject op=0x5a b2=1 times=0");
    ASSERT_EQ(mirror->setTaskPriority(0, PRIORITY_LOW).getReturn(), 0);
    ASSERT_EQ(mirror->getProgress(p).getReturn(), 0);
    EXPECT_EQ(p.getType(), TASK_TYPE_VERIFY);
    EXPECT_EQ(p.getPriority(), PRIORITY_MEDIUM);
}

TEST_F(LogicalDriveOps, PercentIsWorkDoneOverTotalAndASimpleVolumeHasNoTask) {
    control("task port=2 array=0 kind=verify");
    control("advance seconds=37");
    Progress p;
    ASSERT_EQ(mirror->getProgress(p).getReturn(), 0);
    // After 37 simulated seconds the verify should be about 37 percent done. One percent less is
    // accepted too.
    EXPECT_GE(p.getPercent(), 36u);
    EXPECT_LE(p.getPercent(), 37u);

    // The page is the controller's word: work done beyond the total reads as a finished task, not as a
    // figure past the range of the percentage.
    const struct {
        uint32_t total;
        uint32_t done;
        uint32_t percent;
    } pages[] = {{1000, 1000, 100}, {1000, 999, 99}, {1, 0xFFFFFFFF, 100}, {3, 7, 100}};
    // The division rounds down: 999 of 1000 is 99.9 percent and reads as 99. 7 of 3 would be 233
    // percent and reads as 100. 0xFFFFFFFF of 1 also catches arithmetic that overflows 32 bits
    // when it multiplies by 100.
    for (const auto& page : pages) {
        SCOPED_TRACE(page.done);
        patch = [&page](std::span<const uint8_t> in, std::span<uint8_t> out) {
            constexpr size_t kCdb = 28 + 60, kData = 684;
            if (in.size() > kCdb + 2 && in[kCdb] == 0x5A && in[kCdb + 2] == 0 && out.size() > kData + 12) {
                // Both counters are little-endian, the total in page bytes 4 to 7 and the work
                // done in bytes 8 to 11. A total of 1000 (0x3E8) is written as E8 03 00 00.
                for (int b = 0; b < 4; ++b) {
                    out[kData + 4 + b] = uint8_t(page.total >> (8 * b));
                    out[kData + 8 + b] = uint8_t(page.done >> (8 * b));
                }
            }
        };
        Progress q;
        ASSERT_EQ(mirror->getProgress(q).getReturn(), 0);
        EXPECT_EQ(q.getPercent(), page.percent);
    }
    // The hook refers to an element of the local table, so it is removed before the test goes on
    // to the simple volume.
    patch = nullptr;

    machine.clearRequestLog();
    Progress none;
    // The type is preset to verify to show that it is actively reset to none, even though a simple
    // volume is answered without a single request.
    none.setType(TASK_TYPE_VERIFY);
    ASSERT_EQ(single->getProgress(none).getReturn(), 0);
    EXPECT_EQ(none.getType(), TASK_TYPE_NONE);
    EXPECT_EQ(none.getLogicalDrive(), uint32_t(single->getLogicalDriveID()));
    EXPECT_TRUE(machine.requestLog().empty());
}

TEST_F(LogicalDriveOps, AFailedPageReadLeavesTheProgressAsItWas) {
    // The fault is limited to the progress page (`b2=0`) of array 0. The values preset below must
    // survive, so a caller polling with the same object keeps its last good reading when a read
    // fails.
    control("fault kind=reject op=0x5a b2=0 path=000100 times=0");
    Progress p;
    p.setType(TASK_TYPE_MIGRATE);
    p.setPercent(12);
    EXPECT_EQ(mirror->getProgress(p).getReturn(), Ret::kRejected);
    EXPECT_EQ(p.getType(), TASK_TYPE_MIGRATE);
    EXPECT_EQ(p.getPercent(), 12u);
}

TEST_F(LogicalDriveOps, AbortWaitsUntilTheTaskIsGone) {
    control("task port=2 array=0 kind=verify");
    stor::seam::resetSleepTotal();
    // A verify that can be stopped is already gone at the first look, so no time is spent
    // sleeping.
    EXPECT_EQ(mirror->abortTask(5).getReturn(), 0);
    EXPECT_EQ(stor::seam::sleepTotal(), 0u);

    control("task port=2 array=0 kind=verify stuck=1");
    stor::seam::resetSleepTotal();
    machine.clearRequestLog();
    EXPECT_EQ(mirror->abortTask(5).getReturn(), Ret::kTaskNotStopped);
    // A stuck task is polled 30 times for a total sleep of 30000, which is 1000 per page read,
    // before the abort gives up with `kTaskNotStopped`.
    EXPECT_EQ(stor::seam::sleepTotal(), 30000u);
    EXPECT_EQ(requests(0x5A, 0).size(), 30u);
}

TEST_F(LogicalDriveOps, AbortAnswersTheRefusalOrAnUnreadableProgress) {
    control("task port=2 array=0 kind=verify stuck=1");
    // The abort command is refused just once, so the second `abortTask` gets past it and reaches
    // the progress read. That read failing gives `kNoLibrary`, which a caller can tell from both a
    // refusal and a task that would not stop.
    control("fault kind=reject op=0x17 times=1");
    EXPECT_EQ(mirror->abortTask(0).getReturn(), Ret::kRejected);
    control("fault kind=reject op=0x5a b2=0 path=000100 times=0");
    EXPECT_EQ(mirror->abortTask(0).getReturn(), Ret::kNoLibrary);
}

TEST_F(LogicalDriveOps, RenameWritesEveryMemberAndTheDedicatedSpareBetweenBlockAndUnblock) {
    // The name has 20 characters and the record holds 16, in bytes 20 to 35, so "2345" is cut off.
    // `getName` must return the same shortened text that was written to the drives.
    ASSERT_EQ(mirror->setName("Renamed mirror 12345").getReturn(), 0);
    EXPECT_STREQ(mirror->getName(), "Renamed mirror 1");
    // Members are reached through their member paths, the spare through its own.
    const std::vector<std::string> writes = {"a0(00,00,00,00)@000100", "99(00,00,00,01)@0000000002",
                                             "99(00,00,00,01)@00010000", "99(00,00,00,01)@00010001",
                                             "a0(00,00,01,00)@000100"};
    // The spare is written before the members. The record reads (0x98) that a rename also makes do
    // not appear in the trail, which is therefore not the complete request log.
    EXPECT_EQ(trail(), writes);
    for (int id : {0, 1, 2}) {
        const std::vector<uint8_t> record = storedRecord(2, 0, id);
        ASSERT_GE(record.size(), 36u);
        EXPECT_EQ(std::string(record.begin() + 20, record.begin() + 36), "Renamed mirror 1") << id;
    }
    // Rebuilding reads the configuration again, so finding the new name proves that it came from
    // the controller side and not from the old object.
    rebuild();
    EXPECT_NE(logicalDrive("Renamed mirror 1"), nullptr);
}

TEST_F(LogicalDriveOps, RenameSkipsAMemberWhoseRecordCannotBeRead) {
    control("fault kind=reject op=0x98 path=00010000 times=0");
    EXPECT_EQ(mirror->setName("Other").getReturn(), 0);
    EXPECT_STREQ(mirror->getName(), "Other");
    // The two writes are the spare's and the second member's. The first member is passed over
    // without an error and keeps the old name in its record.
    EXPECT_EQ(requests(0x99).size(), 2u);
    const std::vector<uint8_t> untouched = storedRecord(2, 0, 0);
    EXPECT_EQ(std::string(untouched.begin() + 20, untouched.begin() + 26), std::string("Mirror"));
}

struct RenameCase {
    const char* name;
    const char* fault;
    int code;
    int api;
    bool renamed;
    // Both are opcode 0xA0, and a refused one counts too: 0 means that the rename stopped before
    // blocking, 1 that the block itself was refused, 2 that an unblock was at least attempted.
    size_t blockCommands;  // block and unblock sent
};

class RenameFailure : public LogicalDriveOps, public testing::WithParamInterface<RenameCase> {};

// Once the block has succeeded, a later failure must still be followed by an unblock, or host I/O
// to the array would stay held. The first error is what the caller gets back.
TEST_P(RenameFailure, NeverLeavesTheDriveBlockedOnceItBlockedIt) {
    const RenameCase& c = GetParam();
    control(c.fault);
    const Ret r = mirror->setName("New");
    EXPECT_EQ(r.getReturn(), c.code);
    EXPECT_EQ(r.getAPIReturn(), c.api);
    EXPECT_STREQ(mirror->getName(), c.renamed ? "New" : "Mirror");
    EXPECT_EQ(requests(0xA0).size(), c.blockCommands);
}

// In the faults, `b4=0` picks out the block and `b4=1` the unblock. The spare is written first, so
// its refusal leaves the old name in the object, while a refused member write comes back as an
// error with the new name already taken.
INSTANTIATE_TEST_SUITE_P(
    LogicalDriveOps, RenameFailure,
    testing::Values(
        RenameCase{"task_running", "task port=2 array=0 kind=verify stuck=1", -2, 10, false, 0},
        // A refused command's API return is the packet status.
        RenameCase{"block_refused", "fault kind=reject op=0xa0 b4=0 times=1", Ret::kRejected, 2, false, 1},
        RenameCase{"member_write_refused", "fault kind=reject op=0x99 path=00010001 times=1", Ret::kRejected,
                   2, true, 2},
        RenameCase{"spare_write_refused", "fault kind=reject op=0x99 path=0000000002 times=1", Ret::kRejected,
                   2, false, 2},
        RenameCase{"unblock_refused", "fault kind=reject op=0xa0 b4=1 times=1", Ret::kRejected, 2, false, 2}),
    [](const testing::TestParamInfo<RenameCase>& info) { return std::string(info.param.name); });

TEST_F(LogicalDriveOps, DeleteClearsTheMembersAndReleasesTheId) {
    // The id is read before the deletion, because it is compared at the end with the one the
    // adapter hands out next.
    const int id = stripe->getLogicalDriveID();
    ASSERT_EQ(stripe->deleteLogicalDrive().getReturn(), 0);
    // The boot blocks are read before anything is overwritten, so that a refusal could put them back.
    EXPECT_EQ(trail(), (std::vector<std::string>{"a0(00,00,00,00)@000101", "4c(00,01,00,00)@000101",
                                                 "28(00,00,00,01)@00010100", "28(00,00,00,01)@00010101",
                                                 "99(00,00,00,01)@00010100", "2a(00,00,00,01)@00010100",
                                                 "99(00,00,00,01)@00010101", "2a(00,00,00,01)@00010101",
                                                 "bb(02,00,00,00)@000101"}));
    for (int drive : {3, 4}) {
        const std::vector<uint8_t> record = storedRecord(2, 0, drive);
        EXPECT_EQ(std::count(record.begin(), record.end(), 0), std::ptrdiff_t(record.size())) << drive;
    }
    rebuild();
    EXPECT_EQ(logicalDrive("Stripe"), nullptr);
    // The freed id is the smallest free one again.
    EXPECT_EQ(adapter->allocateLogicalDriveID(LDPath{}), id);
}

TEST_F(LogicalDriveOps, DeleteOfASimpleVolumeUnconfiguresTheDrive) {
    ASSERT_EQ(single->deleteLogicalDrive().getReturn(), 0);
    // A simple volume is addressed through its drive's own path. It gets no cache command, and it
    // ends with the unconfigure (0x4a) where an array ends with the delete (0xbb).
    EXPECT_EQ(trail(),
              (std::vector<std::string>{"a0(00,00,00,00)@0000000005", "28(00,00,00,01)@0000000005",
                                        "99(00,00,00,01)@0000000005", "2a(00,00,00,01)@0000000005",
                                        "4a(00,01,00,00)@0000000005"}));
    EXPECT_TRUE(requests(0xBB).empty());
}

TEST_F(LogicalDriveOps, DeleteAbortsARunningTaskFirstAndStopsWhenItCannot) {
    control("task port=2 array=0 kind=verify");
    ASSERT_EQ(mirror->deleteLogicalDrive().getReturn(), 0);
    EXPECT_EQ(trail().front(), "17(00,00,00,00)@000100");

    // The mirror is gone, so the objects are built anew and `stripe` is fetched again. The empty
    // checks at the end also depend on the log no longer holding the commands of the mirror's
    // deletion.
    rebuild();
    stripe = logicalDrive("Stripe");
    control("task port=2 array=1 kind=verify stuck=1");
    EXPECT_EQ(stripe->deleteLogicalDrive().getReturn(), Ret::kTaskNotStopped);
    EXPECT_TRUE(requests(0xA0).empty());
    EXPECT_TRUE(requests(0xBB).empty());
}

// Every record and block 0 of every drive, the role and block of every drive and array: what a deletion
// that fails must leave as it was.
std::string controllerState(tarnsim::Machine& machine) {
    // The state is flattened into one string so that two snapshots can be compared with a single
    // `EXPECT_EQ`. Records go in byte for byte, zeros included, since a `std::string` built from a
    // range does not stop at a zero.
    return machine.inspect([](auto& controllers) {
        std::string state;
        for (auto& c : controllers) {
            for (auto& d : c.drives) {
                state += std::to_string(d.channel) + ":" + std::to_string(d.id) + " role " +
                         std::to_string(int(d.role)) + " spare of " + std::to_string(d.spareOf) + " blocked " +
                         std::to_string(d.blocked) + " single " + std::to_string(d.configuredSingle) + " record " +
                         std::string(d.record.begin(), d.record.end()) + "\n";
            }
            for (auto& a : c.arrays) {
                state += "array " + std::to_string(a.number) + " blocked " + std::to_string(a.blocked) + "\n";
            }
        }
        return state;
    });
}

// One refused request at each step of a deletion: the logical drive stays whole and takes host I/O, its
// dedicated spare stays its spare, and the step is named.
TEST_F(LogicalDriveOps, ARefusedStepLeavesTheLogicalDriveAsItWas) {
    const struct {
        const char* name;
        const char* drive;
        const char* fault;
        // Steps that are repeated for each member add the member's index to a base constant, so
        // `kClearRecord + 1` is the second member's record.
        uint32_t step;
    } cases[] = {
        {"the cache setting", "Mirror", "fault kind=reject op=0x4c times=1", tarndelete::kCache},
        {"reading the second member's record", "Mirror", "fault kind=ioctl op=0x98 path=00010001 times=1",
         tarndelete::kReadRecord + 1},
        {"reading the first member's boot block", "Mirror", "fault kind=reject op=0x28 path=00010000 times=1",
         tarndelete::kReadBootBlock},
        {"reading the spare's record", "Mirror", "fault kind=reject op=0x98 path=0000000002 times=1",
         tarndelete::kReadSpareRecord},
        {"releasing the spare", "Mirror", "fault kind=reject op=0xbd b1=2 times=1", tarndelete::kReleaseSpare},
        {"clearing the spare's record", "Mirror", "fault kind=reject op=0x99 path=0000000002 times=1",
         tarndelete::kClearSpareRecord},
        {"clearing the second member's record", "Mirror", "fault kind=reject op=0x99 path=00010001 times=1",
         tarndelete::kClearRecord + 1},
        {"clearing the second member's boot block", "Mirror", "fault kind=ioctl op=0x2a path=00010001 times=1",
         tarndelete::kClearBootBlock + 1},
        {"the array's delete", "Mirror", "fault kind=reject op=0xbb b1=2 times=1", tarndelete::kDelete},
        {"the stripe's delete", "Stripe", "fault kind=reject op=0xbb b1=2 times=1", tarndelete::kDelete},
        {"the volume's unconfigure", "Single", "fault kind=reject op=0x4a times=1", tarndelete::kDelete},
    };
    // All cases share one machine, so each depends on the one before having restored everything.
    // The snapshot is taken before the fault is planted and compared after the faults are cleared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = controllerState(machine);
        control(c.fault);
        const Ret r = logicalDrive(c.drive)->deleteLogicalDrive();
        // Clearing the faults keeps a leftover one from disturbing the `rebuild()` below or the
        // next case.
        control("clearfaults");
        EXPECT_NE(r.getReturn(), 0);
        // The unsigned return carries the step that failed, and the signed return the step of the
        // undo that failed, with 0 for none.
        EXPECT_EQ(r.getUnsignedReturn(), c.step);
        EXPECT_EQ(r.getSignedReturn(), 0);  // everything was put back
        EXPECT_EQ(controllerState(machine), before);
        rebuild();
        TarnBasicLogicalDrive* ld = logicalDrive(c.drive);
        ASSERT_NE(ld, nullptr);
        std::vector<HardDrive*> members;
        ld->getHardDrives(members);
        EXPECT_EQ(members.size(), std::string(c.drive) == "Single" ? 1u : 2u);
        // Drive 0:2 is checked in every case, also for the stripe and the single volume: a failed
        // deletion elsewhere must not disturb the mirror's spare.
        EXPECT_EQ(drive(0, 2)->getState(), PD_STATE_HOT_SPARE);
        EXPECT_EQ(drive(0, 2)->getArrayUniqueID(), 0x11u);
    }
}

// A spare that served only the deleted array is released with it: the controller forgets it and its record
// is cleared, so that it is a free drive again.
TEST_F(LogicalDriveOps, DeleteReleasesTheDedicatedSpare) {
    ASSERT_EQ(mirror->deleteLogicalDrive().getReturn(), 0);
    const std::vector<std::string> sent = trail();
    // Only the presence of the release command is checked, not its place in the order. The zeroed
    // record and the ready state after the rebuild show its effect.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "bd(02,00,00,00)@0000000002"), sent.end());
    const std::vector<uint8_t> record = storedRecord(2, 0, 2);
    EXPECT_EQ(std::count(record.begin(), record.end(), 0), std::ptrdiff_t(record.size()));
    rebuild();
    EXPECT_EQ(logicalDrive("Mirror"), nullptr);
    EXPECT_EQ(drive(0, 2)->getState(), PD_STATE_READY);
}

// What cannot be put back after a refusal is named in the signed return.
TEST_F(LogicalDriveOps, WhatCannotBePutBackIsNamed) {
    control("fault kind=reject op=0xbb b1=2 times=1");
    // The first fault makes the deletion fail at its last step, when the spare has already been
    // released. The second refuses the command that would assign the spare again (`b1=1`, where
    // releasing uses `b1=2`), so the undo fails at exactly one point.
    control("fault kind=reject op=0xbd b1=1 times=1");
    const Ret r = mirror->deleteLogicalDrive();
    // The return stays that of the original refusal; the failed undo shows only in the signed
    // return.
    EXPECT_EQ(r.getReturn(), Ret::kRejected);
    EXPECT_EQ(r.getUnsignedReturn(), tarndelete::kDelete);
    EXPECT_EQ(r.getSignedReturn(), int32_t(tarndelete::kRestoreSpare));
    // Everything else was put back: the members carry the mirror's record again and take host I/O.
    rebuild();
    ASSERT_NE(logicalDrive("Mirror"), nullptr);
    std::vector<HardDrive*> members;
    logicalDrive("Mirror")->getHardDrives(members);
    EXPECT_EQ(members.size(), 2u);
}

TEST_F(LogicalDriveOps, AFailedDeleteKeepsTheId) {
    control("fault kind=reject op=0xbb b1=2 times=1");
    // The path is copied before the deletion. Asking for an id with that same path must give the
    // old id, which shows that the failed deletion did not release it.
    const LDPath path = stripe->getLDPath();
    const int id = stripe->getLogicalDriveID();
    EXPECT_EQ(stripe->deleteLogicalDrive().getReturn(), Ret::kRejected);
    EXPECT_EQ(adapter->allocateLogicalDriveID(path), id);
}

}  // namespace
