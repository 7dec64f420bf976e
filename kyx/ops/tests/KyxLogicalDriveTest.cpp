// Logical drives as the configuration build makes them from the simulated controller library's container
// records: the record's values applied (as a table), failing reads, pairs and spares, deleting and
// rebuilding a tree of volumes and nested members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/core/SystemC.h"
#include "kyx/core/TreeXmlWriter.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxLibraryMethods.h"
#include "kyx/ops/KyxLogicalDriveC.h"
#include "sim/kyxapi/Store.h"
#include "storlib/Addr.h"

namespace {

// The name is matched with its "fn=" prefix and a blank on either side, so a count for
// KyxGetContainerInfo would not take in KyxGetContainerInfo2. The second text is a plain
// substring: "container=1" would also match a line with container=10, so choose it with the
// scenario's numbers in mind. Left empty, it filters nothing.
size_t countCalls(const std::string& fn, const std::string& also = "") {
    const auto log = kyxsim::callLog();
    return size_t(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.find(" fn=" + fn + " ") != std::string::npos &&
               (also.empty() || line.find(also) != std::string::npos);
    }));
}

// Only target 1 has a diskSetId, so a logical drive showing 0x77 must have taken it from that
// member. The first "usage=1" in this text has to stay the one of target 1, because
// TheRecordApplied replaces that occurrence to fail the drive.
const char* const kController =
    "controller name=KYX0 product=P serial=1\n"
    "channel channelNumber=0 channelType=12 speed=600\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000 wwn=0x41 "
    "diskSetId=0x77\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000 wwn=0x42\n"
    "device channel=0 target=3 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000 wwn=0x43\n";

// Three partitions of 1 MiB, one per drive, the first with the extra text.
std::string partitions(const std::string& first = "") {
    // The lines carry no container number, so callers append them right after the container line
    // they are meant for.
    std::string text;
    for (int t = 1; t <= 3; ++t)
        text += "partition channel=0 target=" + std::to_string(t) + " lun=0 start=65536 length=1048576" +
                (t == 1 ? first : "") + "\n";
    return text;
}

// The library owns the tree, while controller and whatever drive() and hardDrive() return are
// plain pointers into it. They hold only until the next build(), a rebuild or a delete of the
// node, so tests fetch them again afterwards.
class LogicalDrives : public ::testing::Test {
protected:
    void TearDown() override { finish(); }
    // The tree goes first, while the API it was built through is still loaded, then the API, and
    // last the pointer that led into the tree. It runs before each build and again at the end of
    // the test, so it has to work with nothing built yet.
    void finish() {
        library.reset();
        KyxUnloadAPI();
        controller = nullptr;
    }
    // Starts from an unloaded API each time, so one test can build several scenarios in turn. It
    // returns void because the ASSERT macros leave a function with a bare return.
    void build(const std::string& scenario, const char* fault = nullptr) {
        finish();
        kyxsim::installScenario(scenario);
        // The fault is set after the scenario and before the library exists, so it is in force for
        // the first reads of the build.
        if (fault != nullptr) kyxsim::control(fault);
        // Emptied just before the build, so that countCalls() sees the calls of this build and
        // whatever the test does after it, but none of an earlier scenario.
        kyxsim::control("clearlog");
        library.reset(newKyxStorLib());
        ASSERT_EQ(library->buildSystemConfig().getReturn(), 0);
        controller = dynamic_cast<KyxAdapterC*>(library->getSystem()->getChildList().at(0));
        ASSERT_NE(controller, nullptr);
    }
    // Null means either that no node has this number or that the node found is of another class.
    // Several tests rely on it to show that a container got no logical drive.
    KyxLogicalDriveC* drive(uint32_t id) const {
        StorObjectC* node = controller->findObject(Addr(0, Addr::kUnset, id, Addr::kUnset, Addr::kUnset), true);
        return dynamic_cast<KyxLogicalDriveC*>(node);
    }
    // The channel is fixed at 0, where the scenarios written out in this file put their drives.
    HardDriveC* hardDrive(uint32_t target) const {
        return dynamic_cast<HardDriveC*>(
            controller->findObject(Addr(0, Addr::kUnset, Addr::kUnset, 0, target), true));
    }
    std::string status() { return library->getStatusWriter().getStream().terminate(); }
    // Writes the whole system, not just the controller, so the walk passes through every node
    // still linked in. That makes it a check of the links as well as a source of text to compare.
    std::string tree() {
        ApiXmlWriter writer(4096);
        TreeXmlWriter visitor(writer, 4, 0);
        library->getSystem()->accept(visitor);
        return writer.getStream().terminate();
    }

    std::unique_ptr<KyxStorLibC> library;
    KyxAdapterC* controller = nullptr;
};

TEST_F(LogicalDrives, TheRecordApplied) {
    // The text fields are pasted into the scenario as they stand, so each extra field needs its
    // leading blank and each extra line its own line end.
    struct Case {
        const char* what;
        std::string container;  // fields after number and type
        std::string first;      // fields of the first partition
        std::string more;       // lines after the controller's (battery) and after the container
        const char* fault;
        int32_t state, subState, stripe, read, write, writeState, os;
        int32_t driveState;  // of the first partition's drive
    };
    // The value a sub-state is expected to have when nothing has set it.
    const int32_t none = 0x7FFFFFFF;
    // The first row is the baseline: 2, none, 1, 1, 1, 1, 0, 1. Read each other row as a
    // difference from it. One unreadable partition of three gives state 3 and two give state 1, as
    // RAID 5 survives the loss of one member only. A chunk of 65536 bytes gives stripe 64, while
    // 3072 bytes give 1, the same as no chunk size at all.
    const Case cases[] = {
        {"okay", "", "", "", nullptr, 2, none, 1, 1, 1, 1, 0, 1},
        {"quick-initialised", " quickInit=1", "", "", nullptr, 2, 8, 1, 1, 1, 1, 0, 1},
        {"unconfigured", " unconfigured=1", "", "", nullptr, 1, none, 1, 1, 1, 1, 0, 1},
        {"not redundant from the start", " raid5NotRedundant=1", "", "", nullptr, 2, 7, 1, 1, 1, 1, 0, 1},
        {"no longer redundant", " raid5NotRedundant=1 raid5InitiallyRedundant=1", "", "", nullptr, 3, none, 1, 1,
         1, 1, 0, 1},
        {"no longer redundant while copying back", " raid5NotRedundant=1 raid5InitiallyRedundant=1 flags=4", "", "",
         nullptr, 2, 7, 1, 1, 1, 1, 0, 1},
        {"a task runs: nothing to read it yet", " taskInProgress=1", "", "", nullptr, 2, none, 1, 1, 1, 1, 0, 1},
        {"stripe of 64 KiB", " chunkSize=65536", "", "", nullptr, 2, none, 64, 1, 1, 1, 0, 1},
        {"stripe of 3 KiB", " chunkSize=3072", "", "", nullptr, 2, none, 1, 1, 1, 1, 0, 1},
        {"usage unknown", " usage=3", "", "", nullptr, 2, none, 1, 1, 1, 1, 2, 1},
        {"usage 14", " usage=14", "", "", nullptr, 2, none, 1, 1, 1, 1, 0, 1},
        {"in use", " usage=1", "", "", nullptr, 2, none, 1, 1, 1, 1, 1, 1},
        {"caches on, no battery", " readCache=1 writeCache=1", "", "", nullptr, 2, none, 1, 2, 3, 1, 0, 1},
        {"write cache while protected, battery not protecting", " writeCache=1", "",
         "battery validMask=1 statusMask=0x9\n", nullptr, 2, none, 1, 1, 3, 2, 0, 1},
        {"write cache always, battery not protecting", " writeCache=2", "", "battery validMask=1 statusMask=0x9\n",
         nullptr, 2, none, 1, 1, 2, 2, 0, 1},
        {"a failed partition", "", " state=2", "", nullptr, 3, none, 1, 1, 1, 1, 0, 1},
        {"a partition rebuilding", "", " state=3", "", nullptr, 3, none, 1, 1, 1, 1, 0, 5},
        {"a partition rebuilding while copying back", " flags=8", " state=3", "", nullptr, 2, none, 1, 1, 1, 1, 0, 5},
        {"a partition record that cannot be read", "", "", "",
         "fault fn=KyxGetKyxPartitionInfo location=0:1:0 status=2", 3, none, 1, 1, 1, 1, 0, 1},
        {"two unreadable partitions", "", "", "", "fault fn=KyxGetKyxPartitionInfo status=2 times=2", 1, none, 1, 1,
         1, 1, 0, 1},
        {"a member's drive failed", "", "", "", nullptr, 3, none, 1, 1, 1, 1, 0, 2},
    };
    for (const Case& c : cases) {
        std::string scenario = kController;
        // The failed drive is chosen by the expected value itself, not by a field of the row. At
        // this point the scenario holds only the controller's text, so the first match is target
        // 1. A new row that expects drive state 2 fails this drive too.
        if (c.driveState == 2)  // the first drive failed
            scenario.replace(scenario.find("usage=1"), 7, "usage=3");
        // The extra lines belong to the controller and so come before the container; the
        // partitions follow the container that they make up.
        scenario += c.more + "container number=0 type=4 diskLevel=1 size=2097152" + c.container + "\n" +
                    partitions(c.first);
        build(scenario, c.fault);
        KyxLogicalDriveC* ld = drive(0);
        // A missing logical drive ends the whole test, since the checks below would follow a null
        // pointer; the other mismatches are reported and the next row still runs.
        ASSERT_NE(ld, nullptr) << c.what;
        EXPECT_EQ(ld->getState(), c.state) << c.what;
        EXPECT_EQ(ld->getSubState(), c.subState) << c.what;
        EXPECT_EQ(ld->getStripeSize(), c.stripe) << c.what;
        EXPECT_EQ(ld->getReadCacheSetting(), c.read) << c.what;
        EXPECT_EQ(ld->getWriteCacheSetting(), c.write) << c.what;
        EXPECT_EQ(ld->getWriteCacheState(), c.writeState) << c.what;
        EXPECT_EQ(ld->getOsPartition(), c.os) << c.what;
        EXPECT_EQ(hardDrive(1)->getDeviceState(), c.driveState) << c.what;
        // From here on the values are the same for every row, as neither a failing read nor a lost
        // member may change the layout. The size of 2097152 bytes is 4096 blocks of 512 bytes;
        // with three members two carry data, so the parity takes 4096 / 2 = 2048 blocks.
        EXPECT_EQ(ld->getRaidLevel(), 5) << c.what;
        EXPECT_EQ(ld->getParitySpace(), 2048u) << c.what;  // RAID 5: one member's chunk
        EXPECT_EQ(ld->getDataSpace(), 4096u) << c.what;
        EXPECT_EQ(ld->getDiskSetId(), 0x77u) << c.what;  // from the first member's drive record
    }
}

TEST_F(LogicalDrives, ContainersAndTheirReads) {
    // The numbers are deliberately not in order, and 23 and 24 lie on the two sides of the limit
    // for logical drives of their own. Target 3 holds partitions of two containers, 24 and 1; the
    // first ends at byte 1114112, before the second starts at 2000000.
    build(std::string(kController) +
          "container number=0 type=2 diskLevel=1 size=1048576 readCache=1\n"
          "partition channel=0 target=1 lun=0 start=65536 length=1048576\n"
          "container number=23 type=2 diskLevel=1 size=1048576\n"
          "partition channel=0 target=2 lun=0 start=65536 length=1048576\n"
          "container number=24 type=2 diskLevel=1 size=1048576\n"
          "partition channel=0 target=3 lun=0 start=65536 length=1048576\n"
          "container number=1 type=2 diskLevel=1 size=1048576\n"
          "partition channel=0 target=3 lun=0 start=2000000 length=1048576\n");
    // Container 24 counts here although it gets no logical drive: the list holds what was read,
    // not what became a node.
    EXPECT_EQ(controller->getContainers().size(), 4u);
    EXPECT_NE(drive(0), nullptr);
    EXPECT_NE(drive(23), nullptr);
    EXPECT_EQ(drive(24), nullptr);  // numbered for a member: no logical drive of its own
    EXPECT_NE(drive(1), nullptr);
    EXPECT_EQ(hardDrive(3)->getDeviceState(), 1);  // no member of a logical drive, but its partitions are in use
    // The link is kept on both sides, so each end is checked against the other.
    EXPECT_EQ(drive(0)->getContainerInfo(), controller->getContainers().find(0));
    EXPECT_EQ(controller->getContainers().find(0)->getLogicalDrive(), drive(0));

    // The cache flags of the second container cannot be read: it is kept, and the walk ends there.
    build(std::string(kController) +
              "container number=0 type=2 diskLevel=1 size=1048576 readCache=1 writeCache=2\n"
              "container number=1 type=2 diskLevel=1 size=1048576 readCache=1\n"
              "container number=2 type=2 diskLevel=1 size=1048576\n",
          "fault fn=KyxContainerGetCacheParams container=1 status=2");
    // Container 1 stays in the list with its flags at 0, although the scenario turns its read
    // cache on, and its logical drive therefore shows the setting 1.
    ASSERT_EQ(controller->getContainers().size(), 2u);
    EXPECT_EQ(drive(0)->getContainerInfo()->getWriteCacheFlags(), 2u);
    EXPECT_EQ(drive(1)->getContainerInfo()->getReadCacheFlags(), 0u);
    EXPECT_EQ(drive(1)->getReadCacheSetting(), 1);
    EXPECT_EQ(drive(2), nullptr);
    // One call each for containers 0 and 1. A third would mean the walk went on past the failed
    // cache read.
    EXPECT_EQ(countCalls("KyxGetContainerInfo2"), 2u);

    // The first container read fails: no containers, no logical drives.
    build(std::string(kController) + "container number=0 type=2 diskLevel=1 size=1048576\n",
          "fault fn=KyxGetContainerInfo2 status=2");
    EXPECT_TRUE(controller->getContainers().empty());
    EXPECT_EQ(drive(0), nullptr);
}

TEST_F(LogicalDrives, RaidSixParityNeedsItsOptions) {
    const std::string scenario = std::string(kController) +
                                 "raid6 entries=\"0,0,0;0,0,0;0,0,0;1,1,1\"\n"
                                 "container number=0 type=45 diskLevel=1 size=2097152\n" +
                                 partitions();
    // The three members have 2048 blocks each, 6144 together, and the expected parity is half of
    // that, 3072.
    build(scenario);
    EXPECT_EQ(drive(0)->getRaidLevel(), 16);
    EXPECT_EQ(drive(0)->getParitySpace(), 3u * 2048 / 2);
    build(scenario, "fault fn=KyxGetRaid6Options status=2");
    // Without the options no parity can be worked out and 0 is shown, but the state stays 2: this
    // failing read does not count against the drive.
    EXPECT_EQ(drive(0)->getParitySpace(), 0u);
    EXPECT_EQ(drive(0)->getState(), 2);
}

TEST_F(LogicalDrives, PairsAndDedicatedSpares) {
    // Container 5 is the pair and names its halves 30 and 31 and a third container, 32, by number.
    // Its first half appears as logical drive 5, the second under its own number 31. Container 6
    // is a pair of which only the first reference, 33, leads to a container.
    build(std::string(kController) +
          "device channel=0 target=4 lun=0 peripheralType=0 usage=1 numBlocks=100000 wwn=0x44\n"
          "container number=5 type=16 size=1048576 pair1=30 pair2=31 pair3=32\n"
          "container number=30 uid=0x30 usage=1 type=2 diskLevel=1 size=1048576 morphStatus=3\n"
          "partition channel=0 target=1 lun=0 start=65536 length=1048576\n"
          "container number=31 uid=0x31 type=2 diskLevel=1 size=1048576\n"
          "partition channel=0 target=2 lun=0 start=65536 length=1048576\n"
          "container number=32 uid=0x32 usage=3 type=2 size=0\n"
          "container number=6 type=16 size=1048576 pair1=33 pair2=99 pair3=98\n"
          "container number=33 uid=0x33 type=4 diskLevel=1 size=1048576\n"
          "partition channel=0 target=3 lun=0 start=65536 length=1048576 state=2\n"
          "spare kind=dedicated container=31 channel=0 target=4 lun=0\n"
          "spare kind=dedicated container=30 channel=0 target=9 lun=0\n");
    KyxLogicalDriveC* first = drive(5);
    KyxLogicalDriveC* second = drive(31);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(drive(30), nullptr);
    EXPECT_EQ(first->getMorphPartner(), second);
    EXPECT_EQ(second->getMorphPartner(), first);
    EXPECT_EQ(first->getState(), 4);
    EXPECT_EQ(second->getState(), 5);
    EXPECT_EQ(first->getContainerInfo()->getUid(), 0x32u);  // the pair's identity
    // Usage 3 of container 32 reads as 2 here; container 30 has usage 1, which would have given 1.
    // Like the uid, the value comes from the third container.
    EXPECT_EQ(first->getOsPartition(), 2);
    // While its morph is at 3 the first half shows the second's spares.
    EXPECT_EQ(first->getFailoverContainer(), second->getContainerInfo());
    // The spare is dedicated to container 31 only, yet both halves are listed, in this order.
    EXPECT_EQ(hardDrive(4)->getConsumers(), (std::vector<LogicalDriveC*>{first, second}));
    EXPECT_EQ(hardDrive(4)->getSpareType(), 2);
    // Both halves ask for the list of 31. Nothing asks for that of 30, whose entry names target 9,
    // a drive this scenario does not have.
    EXPECT_EQ(countCalls("KyxFailoverSpace", "op=2 container=31"), 2u);
    EXPECT_EQ(countCalls("KyxFailoverSpace", "op=2 container=30"), 0u);

    // Half of a pair: the references naming no container give no logical drive; a failed member.
    KyxLogicalDriveC* lone = drive(6);
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(lone->getMorphPartner(), nullptr);
    EXPECT_EQ(lone->getState(), 6);  // degraded by the failed member (3), then the pair's first half
    // The third reference, 98, names no container, so the half keeps its own uid instead of taking
    // over another.
    EXPECT_EQ(lone->getContainerInfo()->getUid(), 0x33u);

    // A refused spare list is written to the status and the build goes on.
    build(std::string(kController) + "container number=0 type=2 diskLevel=1 size=1048576\n"
                                      "container number=1 type=2 diskLevel=1 size=1048576\n",
          "fault fn=KyxFailoverSpace op=2 container=0 status=2");
    // The method text is matched letter for letter, with the x marks standing in it as they are.
    EXPECT_NE(status().find("<api method=\"KyxFailoverSpace(x,x,KYX_FF_GETFAILOVER,x,x)\" returnCode=\"2\"/>"),
              std::string::npos)
        << status();
    EXPECT_EQ(countCalls("KyxFailoverSpace", "op=2 container=1"), 1u);
}

TEST_F(LogicalDrives, MethodsOfALogicalDrive) {
    const std::string scenario = std::string(kController) + "container number=0 type=2 diskLevel=1 size=0\n";
    build(scenario);
    for (const char* name : {"deleteLogicalDrive", "setLogicalDriveName", "setStripeSize", "increaseLogicalDriveSize",
                             "modifyLogicalDrive", "synchronizeLogicalDrive", "setLogicalDriveCache", "getTasks",
                             "initializeLogicalDrive", "identifyDevice", "restartLogicalDriveMigration",
                             "setLogicalDriveState"})
        EXPECT_NE(drive(0)->findMethod(name), nullptr) << name;
    EXPECT_EQ(drive(0)->findMethod("snapshot"), nullptr);
    // Bit 0 of the supported options is the only difference that matters here: the snapshot method
    // is offered by the controller's abilities, not by the kind of logical drive.
    build(std::string(kController) + "info supportedOptions=1\ncontainer number=0 type=2 diskLevel=1 size=0\n");
    EXPECT_NE(drive(0)->findMethod("snapshot"), nullptr);
}

std::string fullScenario() {
    // STOR_SOURCE_DIR has to come from the build as a string. Nothing checks that the file opened;
    // if it did not, the text returned is empty.
    std::ifstream in(std::string(STOR_SOURCE_DIR) + "/kyx/tests/scenarios/full-controller.txt");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Deleting nodes of a tree with volumes, nested members, pairs and spares in any of these orders leaves a
// tree that can still be written and deleted (the sanitizers see every stray access).
TEST_F(LogicalDrives, DeletingPartsOfTheTree) {
    struct Case {
        const char* what;
        std::vector<uint32_t> logicalDrives;  // deleted first, in this order
        std::vector<uint32_t> drives;         // then these hard drives
    };
    // Each id must still be found when its turn comes, so a row has to name nodes in an order in
    // which none disappears along with an earlier one. That is why 28 and 29 stand before the
    // volume 7.
    const Case cases[] = {
        {"the volume", {7}, {}},
        {"a member of the volume, then the volume", {28, 7}, {}},
        {"both members, then the volume", {29, 28, 7}, {}},
        {"a drive holding members' chunks, then the volume", {}, {5}},
        {"every drive", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"the pair's halves and the snapshot's source", {8, 31, 9}, {9}},
        {"one half of the pair: the other no longer names it", {31}, {}},
        {"every logical drive", {0, 1, 2, 3, 4, 5, 6, 28, 7, 8, 31, 9, 10}, {}},
    };
    for (const Case& c : cases) {
        build(fullScenario());
        for (uint32_t id : c.logicalDrives) {
            // Looked up just before its delete and not collected beforehand, because an earlier
            // delete may have changed the tree.
            KyxLogicalDriveC* ld = drive(id);
            ASSERT_NE(ld, nullptr) << c.what << " " << id;
            // Deleting a node directly puts the burden on its destructor: parent, members and
            // partner must all forget it, or the walk in tree() and the rebuild below would follow
            // a dead pointer.
            delete ld;
        }
        for (uint32_t target : c.drives) {
            HardDriveC* hd = hardDrive(target);
            ASSERT_NE(hd, nullptr) << c.what << " " << target;
            delete hd;
        }
        // In the search below the closing quote keeps id 1 from matching 10, and the logicalName
        // after it limits the match to elements that write the two attributes side by side.
        const std::string text = tree();
        EXPECT_NE(text.find("<Controller "), std::string::npos) << c.what;
        for (uint32_t id : c.logicalDrives)
            EXPECT_EQ(text.find(" logicalDriveID=\"" + std::to_string(id) + "\" logicalName"), std::string::npos)
                << c.what;
        EXPECT_TRUE(library->buildSystemConfig().getReturn() == 0) << c.what;  // the rebuild deletes the rest
    }
}

// A rebuild makes every node anew (the old ones live until the new tree is complete), keeps the
// controller's handles and builds the same text.
TEST_F(LogicalDrives, ARebuildReplacesEveryNode) {
    build(fullScenario());
    // Handle and text are copied now, since controller points to a deleted node once the rebuild
    // is done.
    const KYX_HANDLE handle = controller->getHandle();
    const std::string before = tree();
    StorObjectC::Children nodes;
    library->getSystem()->getChildren(nodes, true, true);
    // Kept as bare addresses that are compared but never followed. The comparison means something
    // only because old and new nodes exist at the same time; otherwise the allocator could hand
    // out a freed address again.
    std::set<const void*> old(nodes.begin(), nodes.end());
    for (KyxContainerInfo* info : controller->getContainers()) old.insert(info);

    ASSERT_EQ(library->buildSystemConfig().getReturn(), 0);
    auto* rebuilt = dynamic_cast<KyxAdapterC*>(library->getSystem()->getChildList().at(0));
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->getHandle(), handle);
    // The log was last cleared before the first build, so it covers both: one open and no close
    // show that the second build went on with the same handle.
    EXPECT_EQ(countCalls("KyxOpenAdapter2A"), 1u);
    EXPECT_EQ(countCalls("KyxCloseAdapter"), 0u);
    StorObjectC::Children fresh;
    library->getSystem()->getChildren(fresh, true, true);
    EXPECT_EQ(fresh.size(), nodes.size());
    for (StorObjectC* node : fresh) EXPECT_EQ(old.count(node), 0u) << node->typeName();
    for (KyxContainerInfo* info : rebuilt->getContainers()) EXPECT_EQ(old.count(info), 0u);
    // drive() searches from this pointer, so it has to be moved to the new tree before the last
    // check.
    controller = rebuilt;
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(drive(7)->getContainerInfo(), rebuilt->getContainers().find(7));
}

}  // namespace
