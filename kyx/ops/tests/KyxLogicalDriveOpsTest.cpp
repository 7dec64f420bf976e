// The operations on existing logical drives over the simulated controller library: migrations, the
// logical-drive operations with their refusals, the tasks of a logical drive and aborts of sibling tasks.
#include <functional>
#include <string>
#include <vector>

#include "kyx/core/ChannelC.h"
#include "kyx/core/Task.h"
#include "kyx/ops/KyxCreateMethods.h"
#include "kyx/ops/KyxLogicalDriveMethods.h"
#include "kyx/ops/tests/OpsFixture.h"
#include "storlib/LogicalDriveSpec.h"

namespace {

using opstest::calls;
using opstest::countCalls;
using opstest::readWriteOpens;

// Logical drives: 0 a RAID 5 (read cache on, write back while protected, medium priority), 1 a RAID 10 of
// mirrors 24 (a failed partition) and 25, 2 a mirror with an interrupted migration, 3 a RAID 0 as large as
// the RAID 5 (a snapshot target), its second member far enough along drive 7 for the mirror there to grow.
// Drives 0:0-0:9 belong to the controller.
std::string scenario(const std::string& more = "") {
    // Device sizes are counted in blocks while container sizes and partition lengths are in bytes.
    // With 512-byte blocks, each drive of 1000000 blocks has 512000000 bytes, and a partition of
    // 51200000 takes a tenth of it. The tests below ask for chunks in blocks and find the results
    // in bytes.
    std::string text =
        "controller name=KYX0 product=P serial=1\n"
        "info maxContainerNum=63 supportedOptions=0x1\n"
        "channel channelNumber=0 channelType=2 speed=320\n";
    for (int target = 0; target < 10; ++target)
        text += "device channel=0 target=" + std::to_string(target) +
                " usage=1 numBlocks=1000000 numUsableBlocks=1000000\n";
    // The lines are order dependent: partition lines follow the container they belong to. The text
    // in more therefore goes after the last partition, where a task line can stand on its own. The
    // uid values are hexadecimal, and a task line repeats the uid of its container.
    return text +
           "container number=0 uid=0x100 type=4 extendedType=4 diskLevel=1 size=102400000 delay=50 name=Five "
           "readCache=1 writeCache=1 chunkSize=65536\n"
           "partition channel=0 target=0 start=0 length=51200000\n"
           "partition channel=0 target=1 start=0 length=51200000\n"
           "partition channel=0 target=2 start=0 length=51200000\n"
           "container number=1 uid=0x101 type=13 extendedType=13 size=102400000 name=Ten\n"
           "partition member=24\n"
           "partition member=25\n"
           "container number=2 uid=0x102 type=1 extendedType=1 diskLevel=1 size=51200000 name=Mirror morphStatus=2\n"
           "partition channel=0 target=7 start=0 length=51200000\n"
           "partition channel=0 target=8 start=0 length=51200000\n"
           "container number=3 uid=0x103 type=2 extendedType=2 diskLevel=1 size=102400000 name=Stripe\n"
           "partition channel=0 target=9 start=0 length=51200000\n"
           "partition channel=0 target=7 start=307200000 length=51200000\n"
           "container number=24 uid=0x118 type=1 extendedType=1 diskLevel=1 size=51200000\n"
           "partition channel=0 target=3 start=0 length=51200000 state=3\n"
           "partition channel=0 target=4 start=0 length=51200000\n"
           "container number=25 uid=0x119 type=1 extendedType=1 diskLevel=1 size=51200000\n"
           "partition channel=0 target=5 start=0 length=51200000\n"
           "partition channel=0 target=6 start=0 length=51200000\n" +
           more;
}

// Only the controller and the logical drive id are set. A hard drive address does the reverse: it
// leaves the id unset and fills in the last two fields, as the snapshot refusals do.
Addr drive(uint32_t id) { return Addr(0, Addr::kUnset, id, Addr::kUnset, Addr::kUnset); }

// The LogicalDrive element of a logical drive in a configuration text, up to its end; empty when there is none.
std::string element(const std::string& xml, uint32_t id) {
    // The closing quote makes the id match as a whole, so 2 does not find drive 24 or 25. The
    // leading space keeps the match from starting inside a longer attribute name.
    const std::string wanted = " logicalDriveID=\"" + std::to_string(id) + "\"";
    // The space after the tag name keeps longer tag names that begin the same way out of the
    // search.
    for (size_t at = xml.find("<LogicalDrive "); at != std::string::npos; at = xml.find("<LogicalDrive ", at + 1)) {
        // The text stops before the first closing bracket, so it holds the attributes of this one
        // element and nothing of its children or of the next drive.
        const std::string text = xml.substr(at, xml.find('>', at) - at);
        if (text.find(wanted) != std::string::npos) return text;
    }
    // With an empty result every attribute search fails, so a check on a drive that has gone
    // missing fails too instead of passing by accident. The delete test compares with the empty
    // string directly.
    return "";
}

// Each test starts from a freshly loaded scenario, so changes made by one test do not reach
// another. A test that needs a different setup, or an unchanged one halfway through, calls load
// again.
class DriveOps : public opstest::Ops {
protected:
    void SetUp() override { load(scenario()); }

    // Uses the overload of getTasks that writes XML, so a test can compare the complete answer,
    // attribute order included. Tests that need only single values pass a TaskCollection instead.
    std::string taskXml(const Addr& addr) {
        ApiXmlWriter data(4096);
        last = library->getTasks(addr, data);
        return data.getStream().terminate();
    }

    Ret last;
};

// All rows run against one loaded scenario, which works only because a refused request must leave
// the drives as they were. The comparison of configurations at the end checks that for the whole
// table.
TEST_F(DriveOps, Refusals) {
    struct Case {
        const char* what;
        // A command for the simulator that makes a controller call fail, or null when the library
        // or the simulated controller refuses the request without help.
        const char* fault;
        // Held as a function so that nothing runs while the table is built. The loop can then set
        // the fault and clear the log first.
        std::function<Ret()> call;
        int result;
        const char* status;
        // The number of read-write opens expected. Zero means the request is refused from its
        // arguments alone, one that the refusal comes when opening the handle or after it.
        size_t opens;
    };
    // One character over the limit. The next test shows that 16 characters are accepted.
    const std::string seventeen(17, 'n');
    // The rows show how results are divided: -8 for a bad name, -2 for a bad parameter, -6 when
    // the read-write handle cannot be opened, and -5 when a later controller call returns a
    // failure. In the last two cases the status text names the call and carries its return code.
    const Case cases[] = {
        {"a name of 17 characters", nullptr, [&] { return library->setLogicalDriveName(drive(0), seventeen.c_str()); },
         -8, "", 0},
        {"no name", nullptr, [&] { return library->setLogicalDriveName(drive(0), nullptr); }, -8, "", 0},
        {"both caches unchanged", nullptr,
         [&] { return library->setLogicalDriveCache(drive(0), LD_CACHE_NO_CHANGE, LD_CACHE_NO_CHANGE); }, -2,
         "<badParam description=\"Both read/write cache settings set to LD_CACHE_NO_CHANGE\" value=\"0\"/>", 0},
        {"read cache not supported", nullptr,
         [&] { return library->setLogicalDriveCache(drive(0), LD_CACHE_NOT_SUPPORTED, LD_CACHE_OFF); }, -2,
         "<badParam description=\"LD_CACHE_NOT_SUPPORTED invalid\" value=\"0\"/>", 0},
        {"read cache when protected", nullptr,
         [&] { return library->setLogicalDriveCache(drive(0), LD_CACHE_WHEN_PROTECTED, LD_CACHE_OFF); }, -2,
         "<badParam description=\"LD_CACHE_WHEN_PROTECTED is not supported for read\" value=\"0\"/>", 0},
        {"read cache unknown", nullptr,
         [&] { return library->setLogicalDriveCache(drive(0), EnumLogicalDriveCacheMode(9), LD_CACHE_OFF); }, -2,
         "<badParam description=\"Unknown value passed for readCacheSettingIN\" value=\"0\"/>", 0},
        {"write cache not supported", nullptr,
         [&] { return library->setLogicalDriveCache(drive(0), LD_CACHE_OFF, LD_CACHE_NOT_SUPPORTED); }, -2,
         "<badParam description=\"LD_CACHE_NOT_SUPPORTED invalid\" value=\"0\"/>", 0},
        {"write cache unknown", nullptr,
         [&] { return library->setLogicalDriveCache(drive(0), LD_CACHE_OFF, EnumLogicalDriveCacheMode(5)); }, -2,
         "<badParam description=\"Unknown value passed for writeCacheSettingIN\" value=\"0\"/>", 0},
        {"state other than OKAY", nullptr, [&] { return library->setLogicalDriveState(drive(1), LD_STATE_OFFLINE); },
         -2, "<badParam description=\"Logical drives can only be forced into the OKAY state\" value=\"1\"/>", 0},
        {"modify to RAID 5E", nullptr,
         [&] {
             // The spec has a member, so the refusal can come only from the level and not from the
             // check for an empty member list, which the next row covers.
             LogicalDriveSpec spec(RAID_LEVEL_5E, STRIPE_SIZE_64K, "");
             spec.addChunk(0, 3, 0, 100000, 0, CHUNK_TYPE_DATA);
             return library->modifyLogicalDrive(drive(0), spec);
         },
         -2, "<badParam description=\"invalid RAID level\" value=\"6\"/>", 0},
        {"modify without members", nullptr,
         [&] { return library->modifyLogicalDrive(drive(0), LogicalDriveSpec(RAID_LEVEL_5, STRIPE_SIZE_64K, "")); },
         -2, "<badParam description=\"no members specified\" value=\"0\"/>", 0},
        {"modify with a member not there", nullptr,
         [&] {
             // Device 3 exists and device 40 does not, as the scenario stops at target 9. The
             // reported value 1 matches the second chunk counted from zero. Members are looked up
             // after the handle is opened, hence the one open in this row, unlike the checks on
             // level and empty list.
             LogicalDriveSpec spec(RAID_LEVEL_5, STRIPE_SIZE_64K, "");
             spec.addChunk(0, 3, 0, 100000, 0, CHUNK_TYPE_DATA);
             spec.addChunk(0, 40, 0, 100000, 0, CHUNK_TYPE_DATA);
             return library->modifyLogicalDrive(drive(0), spec);
         },
         -2, "<badParam description=\"member not found\" value=\"1\"/>", 1},
        {"increase without chunks", nullptr,
         [&] { return library->increaseLogicalDriveSize(drive(0), {}, PRIORITY_HIGH); }, -2,
         "<badParam description=\"no chunks specified\" value=\"0\"/>", 1},
        {"no read-write handle", "fault fn=KyxOpenAdapter2A op=1 status=8",
         [&] { return library->synchronizeLogicalDrive(drive(0), true); }, -6,
         "<api method=\"KyxOpenAdapter2A(KYX_ACC_READ_WRITE)\" returnCode=\"8\"/>", 1},
        {"delete refused", "fault fn=KyxContainer op=13 status=9", [&] { return library->deleteLogicalDrive(drive(3)); },
         -5, "<api method=\"KyxContainer(x, x, KYX_CO_DELETE_UNCONDITIONAL, NULL)\" returnCode=\"9\"/>", 1},
        {"rename refused", "fault fn=KyxContainer op=22 status=6",
         [&] { return library->setLogicalDriveName(drive(0), "Other"); }, -5,
         "<api method=\"KyxContainer(x,x,KYX_CO_SET_LABEL,x)\" returnCode=\"6\"/>", 1},
        {"caches refused", "fault fn=KyxContainerSetCacheParams status=2",
         [&] { return library->setLogicalDriveCache(drive(0), LD_CACHE_OFF, LD_CACHE_OFF); }, -5,
         "<api method=\"KyxContainerSetCacheParams(x,x,x)\" returnCode=\"2\"/>", 1},
        {"verify refused", "fault fn=KyxContainer op=23 status=9",
         [&] { return library->synchronizeLogicalDrive(drive(0), false); }, -5,
         "<api method=\"KyxContainer(x,x,x,x)\" returnCode=\"9\"/>", 1},
        {"initialise refused", "fault fn=KyxContainer op=7 status=9",
         [&] { return library->initializeLogicalDrive(drive(0), 0, 0, 0, 0, 0); }, -5,
         "<api method=\"KyxContainer(x,x,KYX_CO_ZERO_ALWAYS,x)\" returnCode=\"9\"/>", 1},
        {"no migration to restart", nullptr, [&] { return library->restartLogicalDriveMigration(drive(0)); }, -5,
         "<api method=\"KyxContainer(x,x,KYX_CO_RESTART_MORPH,x)\" returnCode=\"2\"/>", 1},
        {"migration refused", "fault fn=KyxMorphContainer status=9",
         [&] { return library->setStripeSize(drive(0), STRIPE_SIZE_16K); }, -5,
         "<api method=\"KyxMorphContainer()\" returnCode=\"9\"/>", 1},
    };
    // Taken before any request, as the reference for the comparison after the loop.
    const std::string before = configuration();
    for (const Case& c : cases) {
        // Both are cleared for every row. A fault that an earlier row did not use up would hit
        // this one, and calls left in the log would spoil the exact counts below.
        kyxsim::control("clearfaults");
        kyxsim::control("clearlog");
        if (c.fault != nullptr) kyxsim::control(c.fault);
        // The request has to run before the other checks, since the status and the log they read
        // are what it leaves behind.
        EXPECT_EQ(c.call().getReturn(), c.result) << c.what;
        EXPECT_EQ(status(), c.status) << c.what;
        // A refused open is still counted. The row with result -6 therefore expects one open but
        // no close, because it never got a handle to close.
        EXPECT_EQ(readWriteOpens(), c.opens) << c.what << "\n" << kyxsim::control("log");
        // The handle is closed on every path; a request refused before it makes no call at all.
        EXPECT_EQ(countCalls("KyxCloseAdapter"), c.opens > 0 && c.result != -6 ? 1u : 0u) << c.what;
        if (c.opens == 0) {
            EXPECT_EQ(kyxsim::callLog().size(), 0u) << c.what << "\n" << kyxsim::control("log");
        }
    }
    // Reading the configuration also goes through the simulated library, so no leftover fault may
    // be active while it is compared.
    kyxsim::control("clearfaults");
    EXPECT_EQ(configuration(), before);
}

TEST_F(DriveOps, ChangesShowInTheNextConfiguration) {
    // Exactly 16 characters, the longest name accepted.
    const std::string sixteen = "Sixteen-chars-ok";
    ASSERT_EQ(library->setLogicalDriveName(drive(0), sixteen.c_str()).getReturn(), 0) << status();
    // (on, unchanged) on a drive that writes back while protected: read bit 0, write bit 0.
    ASSERT_EQ(library->setLogicalDriveCache(drive(0), LD_CACHE_ON, LD_CACHE_NO_CHANGE).getReturn(), 0) << status();
    // Off for reading and on for writing, so the two settings differ and a mix-up between them
    // would show in the values 1 and 2 checked below.
    ASSERT_EQ(library->setLogicalDriveCache(drive(3), LD_CACHE_OFF, LD_CACHE_ON).getReturn(), 0) << status();
    ASSERT_EQ(library->deleteLogicalDrive(drive(2)).getReturn(), 0) << status();
    // Op 22 is the label call and op 13 the delete call, as the status texts of the refusals show.
    // Requiring status=1 counts only calls the controller accepted.
    EXPECT_EQ(countCalls("KyxContainer", {"access=rw", " op=22 ", " container=0 ", "status=1"}), 1u);
    // The spaces around container=2 are part of the match. Without the last one, calls for
    // containers 24 and 25 would count as well.
    EXPECT_EQ(countCalls("KyxContainer", {"access=rw", " op=13 ", " container=2 ", "status=1"}), 1u);
    // Four operations give four opens and four closes: each one opens its own read-write handle
    // and gives it back before it returns.
    EXPECT_EQ(readWriteOpens(), 4u);
    EXPECT_EQ(countCalls("KyxCloseAdapter"), 4u);

    const std::string xml = configuration();
    EXPECT_NE(element(xml, 0).find("logicalName=\"" + sixteen + "\""), std::string::npos) << element(xml, 0);
    // The scenario starts drive 0 with both flags at 1. A write flag still at 1 shows that
    // LD_CACHE_NO_CHANGE kept the old value rather than clearing it.
    EXPECT_NE(element(xml, 0).find("kyxReadCacheFlags=\"1\" kyxWriteCacheFlags=\"1\""), std::string::npos);
    EXPECT_NE(element(xml, 3).find("readCacheSetting=\"1\" writeCacheSetting=\"2\""), std::string::npos)
        << element(xml, 3);
    EXPECT_EQ(element(xml, 2), "");
}

// The second argument of synchronizeLogicalDrive chooses the controller operation: true, with
// repair, sends op 21, and false sends op 23.
TEST_F(DriveOps, VerifyInitialiseAndTheirTasks) {
    ASSERT_EQ(library->synchronizeLogicalDrive(drive(0), true).getReturn(), 0) << status();
    ASSERT_EQ(library->initializeLogicalDrive(drive(3), 1, 2, 3, 4, 5).getReturn(), 0) << status();
    EXPECT_EQ(countCalls("KyxContainer", {"access=rw", " op=21 ", " container=0 "}), 1u);
    EXPECT_EQ(countCalls("KyxContainer", {"access=rw", " op=7 ", " container=3 "}), 1u);
    // Simulated time moves only on request, so progress is exact. 250 seconds bring both tasks to
    // 25 percent, which means a task here takes 1000 seconds.
    kyxsim::control("advance seconds=250");
    // A verify that repairs shows as a verify; the drive's delay gives its priority.
    EXPECT_EQ(taskXml(drive(0)),
              "<TaskCollection>\n"
              "    <task adapterID=\"0\" logicalDriveID=\"0\" taskType=\"5\" taskState=\"2\" taskID=\"1\" "
              "taskPriority=\"1\" percentComplete=\"25\" furtherInformation=\"2\"/>\n"
              "</TaskCollection>\n");
    // The scenario gives drive 3 no delay, and its task shows priority 2, where the delay of 50 on
    // drive 0 shows as 1. The task id is 2 because this task was started second.
    EXPECT_EQ(taskXml(drive(3)),
              "<TaskCollection>\n"
              "    <task adapterID=\"0\" logicalDriveID=\"3\" taskType=\"1\" taskState=\"2\" taskID=\"2\" "
              "taskPriority=\"2\" percentComplete=\"25\" furtherInformation=\"0\"/>\n"
              "</TaskCollection>\n");
    // A verify without repair.
    ASSERT_EQ(library->synchronizeLogicalDrive(drive(1), false).getReturn(), 0) << status();
    // The verify of the RAID 10 is sent once, to container 1 itself, and not to its mirrors 24 and
    // 25. Forcing the drive OKAY works the other way round.
    EXPECT_EQ(countCalls("KyxContainer", {" op=23 ", " container=1 "}), 1u);
}

// The three kinds of migration differ in the drives they hand to the controller: modify passes the
// complete new member list, an increase only the given chunks, and a stripe size change none. The
// count in the logged call tells them apart.
TEST_F(DriveOps, Migrations) {
    LogicalDriveSpec spec(RAID_LEVEL_5, STRIPE_SIZE_64K, "");
    // Drives 0, 1 and 2 are already members and drive 5 is added. 250000 blocks of 512 bytes are
    // 128000000 bytes, the newSize expected in the simulator's state.
    for (uint32_t device : {0, 1, 2, 5}) spec.addChunk(0, device, 0, 250000, 0, CHUNK_TYPE_DATA);
    spec.taskPriority = PRIORITY_LOW;
    ASSERT_EQ(library->modifyLogicalDrive(drive(0), spec).getReturn(), 0) << status();
    EXPECT_EQ(countCalls("KyxMorphContainer", {"access=rw", " op=4 ", " count=4 ", " container=0 "}), 1u)
        << kyxsim::control("log");
    // This op 4 belongs to KyxContainer and is not the op 4 of the migration call above. It is a
    // separate call that follows a started migration, and the increase of drive 2 is checked for
    // it too.
    EXPECT_EQ(countCalls("KyxContainer", {" op=4 ", " container=0 ", "status=1"}), 1u);
    // Read from the simulator and not through the library, so it shows what the controller was
    // really told, whatever the library reports.
    const std::string state = kyxsim::control("state");
    EXPECT_NE(state.find("function=14 container=0"), std::string::npos) << state;
    EXPECT_NE(state.find("newSize=128000000 newStripe=65536"), std::string::npos) << state;
    // PRIORITY_LOW shows as a delay of 100 with priority 0, replacing the scenario's delay of 50
    // and its priority 1.
    EXPECT_NE(element(configuration(), 0).find("kyxContainerDelay=\"100\" taskPriority=\"0\""), std::string::npos);
    // No time has passed since the start, so progress is 0. Function 14 in the simulator's state
    // appears here as task type 7.
    EXPECT_EQ(taskXml(drive(0)),
              "<TaskCollection>\n"
              "    <task adapterID=\"0\" logicalDriveID=\"0\" taskType=\"7\" taskState=\"2\" taskID=\"1\" "
              "taskPriority=\"0\" percentComplete=\"0\" furtherInformation=\"0\"/>\n"
              "</TaskCollection>\n");

    // The stripe becomes a mirror of its two drives, each member grown to hold what the stripe held (a mirror
    // has no stripe); size and stripe changes keep the container's type.
    LogicalDriveSpec mirror(RAID_LEVEL_1, STRIPE_SIZE_64K, "");
    // 200000 blocks are 102400000 bytes, the full size of drive 3. Each side of a mirror holds all
    // the data, so the old member length of 51200000 would be only half of what is needed.
    mirror.addChunk(0, 9, 0, 200000, 0, CHUNK_TYPE_DATA);
    mirror.addChunk(0, 7, 0, 200000, 0, CHUNK_TYPE_DATA);
    kyxsim::control("clearlog");
    ASSERT_EQ(library->modifyLogicalDrive(drive(3), mirror).getReturn(), 0) << status();
    // 259 is the scenario's 0x103 in decimal, so the container keeps its id and uid through the
    // change of level.
    EXPECT_NE(kyxsim::control("state").find("container=3 uid=259 start="), std::string::npos);
    // 300000 blocks are 153600000 bytes. On drive 7 the mirror starts at 0 and the stripe's
    // partition at 307200000, so the larger member still ends before its neighbour.
    std::vector<ChunkSpec> more = {ChunkSpec(0, 7, 0, 300000, 0, CHUNK_TYPE_DATA)};
    // The interrupted migration that drive 2 has in the scenario does not stop a new one from
    // starting. Only a running one does, as the repeated request shows.
    ASSERT_EQ(library->increaseLogicalDriveSize(drive(2), more, PRIORITY_MEDIUM).getReturn(), 0) << status();
    EXPECT_EQ(countCalls("KyxMorphContainer", {" op=1 ", " count=1 ", " container=2 "}), 1u);
    EXPECT_EQ(countCalls("KyxContainer", {" op=4 ", " container=2 "}), 1u);
    // Its migration now runs: a second one is refused.
    ASSERT_EQ(library->increaseLogicalDriveSize(drive(2), more, PRIORITY_MEDIUM).getReturn(), -5);
    // No fault is set here: the simulated controller itself returns status 9 for a container that
    // is already migrating.
    EXPECT_EQ(status(), "<api method=\"KyxMorphContainer()\" returnCode=\"9\"/>");
    EXPECT_EQ(library->setStripeSize(drive(1), STRIPE_SIZE_16K).getReturn(), 0) << status();
    // The count of 0 shows that no drives are passed, and container=1 that the request goes to the
    // RAID 10 as a whole and not to each mirror.
    EXPECT_EQ(countCalls("KyxMorphContainer", {" op=13 ", " count=0 ", " container=1 "}), 1u) << kyxsim::control("log");
    EXPECT_NE(kyxsim::control("state").find("function=14 container=1"), std::string::npos);
    // 16384 is STRIPE_SIZE_16K in bytes, as 65536 was for 64K above.
    EXPECT_NE(kyxsim::control("state").find("newStripe=16384"), std::string::npos);
}

TEST_F(DriveOps, RestartAnInterruptedMigration) {
    // Drive 2 is the one drive with a morphStatus in the scenario. The same request for drive 0 is
    // among the refusals, where the controller answers with status 2.
    ASSERT_EQ(library->restartLogicalDriveMigration(drive(2)).getReturn(), 0) << status();
    EXPECT_EQ(countCalls("KyxContainer", {"access=rw", " op=25 ", " container=2 ", "status=1"}), 1u);
    TaskCollection tasks;
    ASSERT_EQ(library->getTasks(drive(2), tasks).getReturn(), 0);
    ASSERT_EQ(tasks.getTaskCount(), 1u);
    // The restarted migration is listed like a new one, so a caller can follow it through getTasks
    // in the usual way.
    EXPECT_EQ(tasks.getTask(0).getTaskType(), TASK_TYPE_MIGRATE);
}

TEST_F(DriveOps, ForceOkayContainerByContainer) {
    // Mirror 24 was failed and is restored; 25 was not (405): both count as success.
    EXPECT_EQ(library->setLogicalDriveState(drive(1), LD_STATE_OKAY).getReturn(), 0) << status();
    const auto restored = calls("KyxContainer", {"access=rw", " op=26 "});
    // The drive consists of two containers and each gets its own restore call, in the order of the
    // member lines: 24 first, then 25.
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_NE(restored[0].find(" container=24 status=1"), std::string::npos) << restored[0];
    EXPECT_NE(restored[1].find(" container=25 status=405"), std::string::npos) << restored[1];

    // The first refusal is reported, and the other container is still restored.
    load(scenario());
    // The fault is limited to container 24, the first to be restored. The call for 25 can then
    // show that the loop goes on after a failure.
    kyxsim::control("fault fn=KyxContainer op=26 container=24 status=9");
    EXPECT_EQ(library->setLogicalDriveState(drive(1), LD_STATE_OKAY).getReturn(), -5);
    EXPECT_EQ(status(), "<api method=\"KyxContainer(x, x, KYX_CO_RESTORE_CONTAINER, NULL)\" returnCode=\"9\"/>");
    // The count of one relies on the fresh load above, since the first half of the test already
    // sent a restore for container 25.
    EXPECT_EQ(countCalls("KyxContainer", {" op=26 ", " container=25 "}), 1u);

    // A drive on drives sends its own container.
    kyxsim::control("clearlog");
    EXPECT_EQ(library->setLogicalDriveState(drive(0), LD_STATE_OKAY).getReturn(), 0);
    // Drive 0 has not failed, so the controller answers 405 here as well, and the operation still
    // returns 0.
    EXPECT_EQ(countCalls("KyxContainer", {" op=26 ", " container=0 ", "status=405"}), 1u);
}

TEST_F(DriveOps, MultiLevelTasks) {
    // Each mirror of the RAID 10 verifies; the drive reports the lower progress, the first one included.
    load(scenario("task id=31 function=9 container=24 uid=0x118 stuckAt=300\n"
                  "task id=32 function=9 container=25 uid=0x119 stuckAt=200\n"
                  "task id=33 function=9 container=0 uid=0x100 stuckAt=900\n"));
    TaskCollection tasks;
    ASSERT_EQ(library->getTasks(drive(1), tasks).getReturn(), 0) << status();
    // The tasks of both mirrors are merged into a single one for the RAID 10. Task 33 runs on
    // drive 0 and must not be counted.
    ASSERT_EQ(tasks.getTaskCount(), 1u);
    // stuckAt is in tenths of a percent, so 300 is 30 percent and 200 is 20. The merged task takes
    // both its progress and its id from the slower mirror, container 25 with task 32.
    EXPECT_EQ(tasks.getTask(0).getPercentComplete(), 20u);
    EXPECT_EQ(tasks.getTask(0).getTaskID(), 32u);

    // Progress 0 on the first mirror is a real value. If the merge took it to mean that nothing
    // had been found yet, the result would be the 50 percent of the second mirror.
    load(scenario("task id=31 function=9 container=24 uid=0x118 stuckAt=0\n"
                  "task id=32 function=9 container=25 uid=0x119 stuckAt=500\n"));
    TaskCollection first;
    ASSERT_EQ(library->getTasks(drive(1), first).getReturn(), 0);
    ASSERT_EQ(first.getTaskCount(), 1u);
    EXPECT_EQ(first.getTask(0).getPercentComplete(), 0u);

    // Aborting one mirror's task aborts its sibling's; other drives' tasks stay.
    load(scenario("task id=31 function=9 container=24 uid=0x118 stuckAt=300\n"
                  "task id=32 function=9 container=25 uid=0x119 stuckAt=200\n"
                  "task id=33 function=9 container=0 uid=0x100 stuckAt=900\n"));
    // The caller names one task id and the controller, not the drive. The library has to find out
    // that task 32 runs on a mirror of drive 1 before it can find the sibling.
    ASSERT_EQ(library->abortTask(Addr(0), 32).getReturn(), 0) << status();
    const auto aborted = calls("KyxTask", {"access=rw", "status=1"});
    ASSERT_EQ(aborted.size(), 2u);
    // The task asked for is aborted first and its sibling after it.
    EXPECT_NE(aborted[0].find(" index=32 "), std::string::npos);
    EXPECT_NE(aborted[1].find(" index=31 "), std::string::npos);
    TaskCollection left;
    ASSERT_EQ(library->getTasks(Addr(0), left).getReturn(), 0);
    // Asking for the tasks of the controller covers all its drives, so the one task left shows
    // that both mirrors were dealt with and drive 0 was not touched.
    ASSERT_EQ(left.getTaskCount(), 1u);
    EXPECT_EQ(left.getTask(0).getTaskID(), 33u);

    // A query refused on one member: its status, the last failure is the result.
    load(scenario("task id=31 function=9 container=24 uid=0x118 stuckAt=300\n"));
    // Only the query for container 25 fails. The task already found on container 24 stays in the
    // collection, so a caller can get a result of -5 together with usable tasks.
    kyxsim::control("fault fn=KyxGetTaskList container=25 status=2");
    TaskCollection partial;
    EXPECT_EQ(library->getTasks(drive(1), partial).getReturn(), -5);
    EXPECT_EQ(status(), "<api method=\"GetLogicalDriveTask()...KyxGetTaskList()\" returnCode=\"2\"/><misc u32=\"0\" s32=\"0\"/>");
    EXPECT_EQ(partial.getTaskCount(), 1u);
}

TEST_F(DriveOps, RunningTasksShowInTheDrivesState) {
    // A rebuilding drive is critical and rebuilding; a drive being cleared is offline; a migration changes
    // no state.
    std::string text = scenario(
        "task id=41 function=8 container=0 uid=0x100 stuckAt=100\n"
        "task id=42 function=3 container=3 uid=0x103 stuckAt=100\n"
        "task id=43 function=14 container=2 uid=0x102 stuckAt=100\n");
    // The flag has to stand on the container's own line, where scenario() takes no extra text, so
    // it is inserted after each name. The task lines can simply be added at the end.
    for (const char* name : {"name=Five", "name=Stripe", "name=Mirror"})
        text.replace(text.find(name), std::string(name).size(), std::string(name) + " taskInProgress=1");
    load(text);
    const std::string xml = configuration();
    // Function 8 is the rebuild of this test, and function 3 on drive 3 the clearing. Each gives
    // its own pair of state and subState, so one cannot pass for the other.
    EXPECT_NE(element(xml, 0).find("state=\"3\" subState=\"7\""), std::string::npos) << element(xml, 0);
    EXPECT_NE(element(xml, 3).find("state=\"1\" subState=\"6\""), std::string::npos) << element(xml, 3);
    EXPECT_NE(element(xml, 2).find("state=\"2\" subState=\"2147483647\""), std::string::npos) << element(xml, 2);
}

TEST_F(DriveOps, Snapshots) {
    // Drive 0 onto drive 3, then removed from the target's side: the source is named.
    ASSERT_EQ(library->createSnapshot(drive(0), drive(3), false).getReturn(), 0) << status();
    // The snapshot calls are sent to the source, container 0, whichever side the caller names. Op
    // 0 makes a plain snapshot, op 8 a backup one, and op 2 removes either.
    EXPECT_EQ(countCalls("KyxSnapshot", {"access=rw", " op=0 ", " container=0 ", "status=1"}), 1u);
    std::string xml = configuration();
    EXPECT_NE(element(xml, 0).find("snapshotType=\"1\""), std::string::npos) << element(xml, 0);
    // The source has type 1 and the target type 2. The target also carries the id of its partner,
    // which is how a removal that starts from drive 3 finds drive 0.
    EXPECT_NE(element(xml, 3).find("snapshotType=\"2\""), std::string::npos) << element(xml, 3);
    EXPECT_NE(element(xml, 3).find("snapshotPartnerID=\"0\""), std::string::npos);

    struct Case {
        const char* what;
        std::function<Ret()> call;
        int result;
        const char* status;
    };
    // Drives 0 and 3 are in a relation at this point and drive 1 is free. The first two rows pair
    // drive 1 with one of them, so just one side can be at fault. Drive 20 does not exist in the
    // scenario.
    const Case refused[] = {
        {"the target is in a relation", [&] { return library->createSnapshot(drive(1), drive(3), false); }, -2,
         "<badParam description=\"target logical drive is already in a snapshot relationship\" value=\"0\"/>"},
        {"the source is in a relation", [&] { return library->createSnapshot(drive(0), drive(1), false); }, -2,
         "<badParam description=\"source logical drive is already in a snapshot relationship\" value=\"0\"/>"},
        {"no target", [&] { return library->createSnapshot(drive(1), drive(20), false); }, -2,
         "<badParam description=\"invalid target Addr\" value=\"0\"/>"},
        {"a hard drive as target",
         [&] { return library->createSnapshot(drive(1), Addr(0, Addr::kUnset, Addr::kUnset, 0, 9), true); }, -2,
         "<badParam description=\"invalid target Addr\" value=\"0\"/>"},
        {"not in a relation", [&] { return library->removeSnapshot(drive(1)); }, -2,
         "<badParam description=\"specified logical drive is not in a snapshot relationship\" value=\"0\"/>"},
    };
    for (const Case& c : refused) {
        kyxsim::control("clearlog");
        EXPECT_EQ(c.call().getReturn(), c.result) << c.what;
        EXPECT_EQ(status(), c.status) << c.what;
        // No call at all, not even an open: these refusals are decided from the drives the library
        // already knows, so the configuration read above matters.
        EXPECT_EQ(kyxsim::callLog().size(), 0u) << c.what;
    }

    ASSERT_EQ(library->removeSnapshot(drive(3)).getReturn(), 0) << status();
    // The request named drive 3, but the call goes to container 0. The space after op=2 keeps op
    // 21 and other longer numbers from matching.
    EXPECT_EQ(countCalls("KyxSnapshot", {"access=rw", " op=2 ", " container=0 ", "status=1"}), 1u);
    xml = configuration();
    EXPECT_NE(element(xml, 0).find("snapshotType=\"0\""), std::string::npos) << element(xml, 0);
    EXPECT_NE(element(xml, 3).find("snapshotType=\"0\""), std::string::npos);

    // A backup snapshot, removed from the source's side; a refusal names the call.
    ASSERT_EQ(library->createSnapshot(drive(0), drive(3), true).getReturn(), 0) << status();
    EXPECT_EQ(countCalls("KyxSnapshot", {" op=8 ", " container=0 ", "status=1"}), 1u);
    // The text is not needed. The read lets the library learn of the new relation, which
    // removeSnapshot looks up before it calls the controller.
    configuration();
    kyxsim::control("fault fn=KyxSnapshot status=9");
    EXPECT_EQ(library->removeSnapshot(drive(0)).getReturn(), -5);
    EXPECT_EQ(status(), "<api method=\"KyxSnapshot(x, KYX_SO_REMOVE, x, x, x)\" returnCode=\"9\"/>");
    // A fault is used up by the call it hits, so this attempt goes through without clearing it. It
    // also shows that a failed removal leaves the relation in place for another try.
    EXPECT_EQ(library->removeSnapshot(drive(0)).getReturn(), 0) << status();
}

TEST_F(DriveOps, SnapshotsNeedTheFeature) {
    std::string text = scenario();
    // 20 is the length of the replaced text. The new value has the same length and differs only in
    // the lowest bit of the options.
    text.replace(text.find("supportedOptions=0x1"), 20, "supportedOptions=0x0");
    load(text);
    ASSERT_NE(node(drive(0)), nullptr);
    // Without the option the method is not on the node at all, instead of being there and failing
    // when called. Other methods of the drive are not affected.
    EXPECT_EQ(node(drive(0))->findMethod("snapshot"), nullptr);
    EXPECT_NE(node(drive(0))->findMethod("setLogicalDriveState"), nullptr);
}

TEST_F(DriveOps, CreateFromLogicalDrives) {
    // Builds a spec whose members are logical drives, named only by their id, with a physical
    // chunk on drive 9 added last on request to make a mixed list.
    auto spec = [](int32_t level, std::vector<uint32_t> drives, bool withHardDrive) {
        LogicalDriveSpec made(EnumRaidLevel(level), STRIPE_SIZE_64K, "Vol");
        for (uint32_t id : drives) {
            ChunkSpec chunk;
            chunk.setLogicalID(id);
            made.addChunk(chunk);
        }
        if (withHardDrive) made.addChunk(0, 9, 0, 1000, 0, CHUNK_TYPE_DATA);
        return made;
    };
    struct Case {
        const char* what;
        const char* fault;
        LogicalDriveSpec spec;
        int result;
        const char* status;
    };
    // Level 14 is the RAID Volume, which needs more than one member. The value 1 in its refusal is
    // the number of members given.
    const Case refused[] = {
        {"one logical drive", nullptr, spec(14, {0}, false), -2,
         "<badParam description=\"too few RAID Volume members\" value=\"1\"/>"},
        {"a RAID 5 with a logical drive among its members", nullptr, spec(5, {0}, true), -2,
         "<badParam description=\"not all members were physical drives\" value=\"0\"/>"},
        {"the create call refused", "fault fn=KyxCreateSecondaryContainer status=9", spec(14, {0, 3}, false), -5,
         "<api method=\"KyxCreateSecondaryPartition()\" returnCode=\"9\"/><misc u32=\"0\" s32=\"0\"/>"},
    };
    for (const Case& c : refused) {
        kyxsim::control("clearlog");
        if (c.fault != nullptr) kyxsim::control(c.fault);
        EXPECT_EQ(library->createLogicalDrive(Addr(0), c.spec).getReturn(), c.result) << c.what;
        EXPECT_EQ(status(), c.status) << c.what;
        // Compares closes with opens instead of a fixed number, so it holds both for rows refused
        // before the handle and for the one refused by the controller.
        EXPECT_EQ(countCalls("KyxCloseAdapter"), readWriteOpens()) << c.what;
    }

    kyxsim::control("clearlog");
    // The same spec as in the last refused row. That row used up its fault, so nothing needs
    // clearing before this create.
    ASSERT_EQ(library->createLogicalDrive(Addr(0), spec(14, {0, 3}, false)).getReturn(), 0) << status();
    const auto made = calls("KyxCreateSecondaryContainer", {"access=rw", " op=3 ", " count=2 ", "status=1"});
    ASSERT_EQ(made.size(), 1u) << kyxsim::control("log");
    // The value is the id of the new drive. Ids 0 to 3, 24 and 25 are taken, so 4 is the lowest
    // free one, and the next check finds the name Vol under it.
    EXPECT_EQ(status(), "<misc u32=\"4\" s32=\"0\"/>");
    EXPECT_NE(element(configuration(), 4).find("logicalName=\"Vol\""), std::string::npos);
}

TEST_F(DriveOps, OperationsOfAMethodMovedOntoAnotherNode) {
    // Methods registered on something that is no Kyx logical drive find nothing to act on.
    StorObjectC* channel = controller()->getChildList().at(0);
    // The rest of the test depends on this node being something other than a logical drive.
    ASSERT_TRUE(channel->isInstanceOf("Channel"));
    // Hides the fixture's status() in this test. The methods are called directly, without the
    // library in between, and all write into this one writer, so their texts add up in call order.
    ApiXmlWriter status(1024);
    EXPECT_EQ((new KyxDeleteLogicalDriveMethod(channel))->deleteLogicalDrive(status), -9);
    EXPECT_EQ((new KyxSetLogicalDriveNameMethod(channel))->setLogicalDriveName("x", status), -2);
    EXPECT_EQ((new KyxSynchronizeLogicalDriveMethod(channel))->synchronizeLogicalDrive(true, status), -2);
    EXPECT_EQ((new KyxSetLogicalDriveCacheMethod(channel))->setLogicalDriveCache(LD_CACHE_ON, LD_CACHE_ON, status), -2);
    EXPECT_EQ((new KyxInitializeLogicalDriveMethod(channel))->initializeLogicalDrive(0, 0, 0, 0, 0, status), -2);
    EXPECT_EQ((new KyxRestartLogicalDriveMigrationMethod(channel))->restartLogicalDriveMigration(status), -2);
    EXPECT_EQ((new KyxModifyLogicalDriveMethod(channel))->modifyLogicalDrive(LogicalDriveSpec(), status), -2);
    EXPECT_EQ((new KyxSetStripeSizeMethod(channel))->setStripeSize(STRIPE_SIZE_16K, status), -2);
    auto* snapshot = new KyxSnapshotMethod(channel);
    // The target is a valid drive, so the refusal concerns only the source.
    EXPECT_EQ(snapshot->createSnapshot(Addr(0), drive(3), false, status), -2);
    EXPECT_EQ(snapshot->removeSnapshot(Addr(0), status), -2);
    // Nine calls returned -2, but there are just six texts: four from the logical-drive methods
    // and two from the snapshot method. Some refusals give only the number, as does the delete
    // with its -9.
    EXPECT_EQ(status.getStream().terminate(),
              std::string("<badParam description=\"Could not find KyxLogicalDrive\" value=\"0\"/>") +
                  "<badParam description=\"Could not find KyxLogicalDrive\" value=\"0\"/>"
                  "<badParam description=\"Could not find KyxLogicalDrive\" value=\"0\"/>"
                  "<badParam description=\"Could not find KyxLogicalDrive\" value=\"0\"/>"
                  "<badParam description=\"invalid source Addr\" value=\"0\"/>"
                  "<badParam description=\"invalid source Addr\" value=\"0\"/>");
    // Forcing OKAY looks at its target only once it holds a handle.
    EXPECT_EQ((new KyxSetLogicalDriveStateMethod(channel))->setLogicalDriveState(LD_STATE_OKAY, status), -9);
    // One open for the whole test: the calls before this one refused without a handle. The delete
    // also gave -9, but without opening anything.
    EXPECT_EQ(readWriteOpens(), 1u);
    EXPECT_EQ(countCalls("KyxCloseAdapter"), 1u);
}

}  // namespace
