// Who deletes what: the controller's three-pass order, a volume of logical drives holding its member and
// the chunk linking them, and every order of deleting drives, members, volumes, channels and arrays. Run
// under the sanitizers, a node deleted twice or a list left with a deleted node shows as a report: after
// every step the remaining tree is written out, which touches every node still listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "TestTree.h"
#include "kyx/core/AdapterC.h"
#include "kyx/core/ArrayC.h"
#include "kyx/core/ChannelC.h"
#include "kyx/core/ChunkC.h"
#include "kyx/core/DeviceInterfaceC.h"
#include "kyx/core/LogicalDriveC.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/core/SystemC.h"
#include "storlib/Addr.h"

using testtree::textOf;

namespace {

using Log = std::vector<std::string>;

// Node classes that note their own deletion.
class LoggedLogicalDrive : public LogicalDriveC {
public:
    LoggedLogicalDrive(Log& log, AdapterC* controller, uint32_t id, ArrayC* array = nullptr)
        : LogicalDriveC(controller, array, id, 1, 1000, 0, 0, false), log(log) {}
    ~LoggedLogicalDrive() override { log.push_back("logical drive " + std::to_string(getLogicalDriveId())); }

private:
    Log& log;
};

class LoggedDrive : public HardDriveC {
public:
    LoggedDrive(Log& log, ChannelC* channel, uint32_t id, ArrayC* array = nullptr)
        : HardDriveC(channel, new SasDeviceInterfaceC(0, id, 0, 0), 1000, array, "V", "M", "F", 0, "S", "R", 1, 0),
          log(log) {}
    ~LoggedDrive() override { log.push_back("drive " + std::to_string(getDeviceId())); }

private:
    Log& log;
};

class LoggedChannel : public SasChannelC {
public:
    LoggedChannel(Log& log, AdapterC* controller, uint32_t id)
        : SasChannelC(controller, id, 0, false, false), log(log) {}
    ~LoggedChannel() override { log.push_back("channel " + std::to_string(getChannelId())); }

private:
    Log& log;
};

class LoggedArray : public ArrayC {
public:
    LoggedArray(Log& log, AdapterC* controller, uint32_t id) : ArrayC(controller, id), log(log) {}
    ~LoggedArray() override { log.push_back("array " + std::to_string(getArrayId())); }

private:
    Log& log;
};

TEST(DeleteConfiguration, VolumesFirstThenLogicalDrivesThenTheRest) {
    Log log;
    SystemC system(nullptr);
    auto* controller = new AdapterC(&system, 0, 0, 0, "", "", "", 0, false);
    auto* array = new LoggedArray(log, controller, 9);
    auto* plain = new LoggedLogicalDrive(log, controller, 0, array);
    auto* first = new LoggedLogicalDrive(log, controller, 5);
    auto* second = new LoggedLogicalDrive(log, controller, 6);
    // A volume made of the two members, which stay listed under the controller.
    auto* volume = new LoggedLogicalDrive(log, controller, 7);
    new LogicalDriveDataChunk(volume, first, 0, 1000, 0, 0);
    new LogicalDriveDataChunk(volume, second, 0, 1000, 1, 0);
    // Created last, placed first.
    auto* channel = new LoggedChannel(log, controller, 0);
    auto* drive = new LoggedDrive(log, channel, 1, array);
    drive->addConsumer(plain);
    drive->addConsumer(first);
    new HardDriveChunk(drive, 0, 128, 1, 0, 0);

    controller->deleteConfiguration();
    // Each node notes its deletion as it starts, before its children go.
    EXPECT_EQ(log, (Log{"logical drive 7", "logical drive 0", "logical drive 5", "logical drive 6", "channel 0",
                        "drive 1", "array 9"}));
    EXPECT_EQ(controller->getChildCount(), 0u);
    EXPECT_EQ(system.getChildList(), StorObjectC::Children{controller});
}

// controller 1: channel 0 with drives 1 and 2, array 3 listing both drives and the volume, member logical
// drive 5 (on drives 1 and 2) moved under volume 7 and linked to it by a chunk, logical drive 8 on drive 2.
struct Volume {
    Volume() {
        controller = new AdapterC(&system, 0, 1, 0, "", "", "", 0, false);
        channel = new LoggedChannel(log, controller, 0);
        array = new LoggedArray(log, controller, 3);
        drive1 = new LoggedDrive(log, channel, 1, array);
        drive2 = new LoggedDrive(log, channel, 2, array);
        new HardDriveChunk(drive1, 0, 128, 1, 0, 0);
        member = new LoggedLogicalDrive(log, controller, 5);
        volume = new LoggedLogicalDrive(log, controller, 7, array);
        other = new LoggedLogicalDrive(log, controller, 8);
        drive1->addConsumer(member);
        drive2->addConsumer(member);
        drive2->addConsumer(other);
        controller->removeChild(member);
        volume->addChild(member, true);
        link = new LogicalDriveDataChunk(volume, member, 0, 1000, 0, 0);
    }

    // Writes whatever is still there: every listed node is touched.
    std::string text() {
        ApiXmlWriter writer(0);
        system.writeTree(writer, 1, 0);
        return textOf(writer);
    }

    Log log;
    SystemC system{nullptr};
    AdapterC* controller;
    ChannelC* channel;
    ArrayC* array;
    HardDriveC* drive1;
    HardDriveC* drive2;
    LogicalDriveC* member;
    LogicalDriveC* volume;
    LogicalDriveC* other;
    ChunkC* link;
};

TEST(VolumeOfLogicalDrives, MemberKeepsItsAddressAndDiesOnceWithTheVolume) {
    Volume v;
    EXPECT_EQ(v.volume->getChildList(), (StorObjectC::Children{v.member, v.link}));
    // Its two data chunks on the drives, then the link it holds for the volume.
    ASSERT_EQ(v.member->getChildCount(), 3u);
    EXPECT_EQ(v.member->getChildList().back(), v.link);
    EXPECT_EQ(v.member->getParent(), v.volume);
    Addr addr;
    v.member->computeAddr(addr);
    EXPECT_EQ(addr, testtree::addrOf(1, Addr::kUnset, 5, Addr::kUnset, Addr::kUnset));
    v.link->computeAddr(addr);
    EXPECT_EQ(addr, testtree::addrOf(1, Addr::kUnset, 5, Addr::kUnset, Addr::kUnset, 0));
    // The link is written under the member and under the volume.
    const std::string text = v.text();
    const std::string link = "typeName=\"LogicalDriveDataChunk\"";
    EXPECT_NE(text.find(link), text.rfind(link));

    v.controller->deleteConfiguration();
    EXPECT_EQ(v.log, (Log{"logical drive 7", "logical drive 5", "logical drive 8", "channel 0", "drive 1",
                          "drive 2", "array 3"}));
}

// Every step deletes one node through its owner; the tree must stay writable after each and the final
// deletion of the controller must delete every remaining node once.
TEST(VolumeOfLogicalDrives, AnyOrderOfDeletionLeavesNoDanglingEntry) {
    struct Case {
        const char* what;
        std::vector<const char*> steps;
    };
    const std::vector<Case> cases = {
        {"controller only", {}},
        {"drives first", {"drive1", "drive2"}},
        {"member before volume", {"member", "volume"}},
        {"volume first", {"volume"}},
        {"channel, then member", {"channel", "member"}},
        {"array, drive, other", {"array", "drive2", "other"}},
        {"other, member, drive", {"other", "member", "drive1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Volume v;
        std::map<std::string, StorObjectC*> nodes = {
            {"drive1", v.drive1}, {"drive2", v.drive2}, {"member", v.member}, {"volume", v.volume},
            {"other", v.other},   {"channel", v.channel}, {"array", v.array}};
        for (const char* step : c.steps) {
            StorObjectC* node = nodes.at(step);
            node->getParent()->deleteChild(node);
            EXPECT_FALSE(v.text().empty());
        }
        // Whatever was handed over still reads sensibly.
        if (std::string(c.what) == "drives first") {
            EXPECT_EQ(v.member->getChildCount(), 3u);  // two handed-over data chunks and the link
            const std::string text = v.text();
            EXPECT_NE(text.find("typeName=\"HardDriveDataChunk\" attachmentType=\"none\" chunkID=\"128\""
                                " startBlock=\"128\" numBlocks=\"872\" groupNum=\"0\" chunkType=\"3\""
                                " chunkState=\"0\" channelID=\"0\" deviceID=\"2\" consumerLogicalID=\"5\""),
                      std::string::npos);
            EXPECT_EQ(text.find("assignedTo"), std::string::npos);
        }
        if (std::string(c.what) == "member before volume") {
            EXPECT_EQ(v.drive1->consumerCount(), 0u);
            EXPECT_EQ(v.drive2->getConsumers(), std::vector<LogicalDriveC*>{v.other});
            EXPECT_EQ(v.drive1->getChildCount(), 1u);  // its own hard-drive chunk
        }
        const size_t deletedBefore = v.log.size();
        v.system.deleteChild(v.controller);
        // Seven logged nodes in all, each deleted exactly once.
        EXPECT_EQ(v.log.size(), 7u) << deletedBefore;
        std::vector<std::string> sorted = v.log;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    }
}

TEST(LogicalDrive, DeletingItTakesItsDataChunksOutOfTheDrives) {
    Log log;
    SystemC system(nullptr);
    auto* controller = new AdapterC(&system, 0, 1, 0, "", "", "", 0, false);
    auto* channel = new LoggedChannel(log, controller, 0);
    auto* drive = new LoggedDrive(log, channel, 1);
    auto* own = new HardDriveChunk(drive, 0, 128, 1, 0, 0);
    auto* keep = new LoggedLogicalDrive(log, controller, 1);
    auto* gone = new LoggedLogicalDrive(log, controller, 2);
    drive->addConsumer(keep);
    drive->addConsumer(gone);
    ASSERT_EQ(drive->getChildCount(), 3u);
    StorObjectC* kept = drive->getChildList()[1];

    controller->deleteChild(gone);
    EXPECT_EQ(drive->getChildList(), (StorObjectC::Children{own, kept}));
    EXPECT_EQ(drive->getConsumers(), std::vector<LogicalDriveC*>{keep});
    EXPECT_EQ(keep->getChildList(), StorObjectC::Children{kept});
}

}  // namespace
