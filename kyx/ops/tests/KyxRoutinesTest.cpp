// The shared routines over a tree the configuration build made from the simulated controller library.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/core/SystemC.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxLibraryMethods.h"
#include "kyx/ops/KyxRoutines.h"
#include "sim/kyxapi/Store.h"
#include "storlib/Addr.h"
#include "storlib/LogicalDriveSpec.h"

namespace {

// The spaces around the name keep a function whose name merely begins with fn from being counted.
// An empty second text matches each line of that function.
size_t countCalls(const std::string& fn, const std::string& also = "") {
    const auto log = kyxsim::callLog();
    return size_t(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.find(" fn=" + fn + " ") != std::string::npos &&
               (also.empty() || line.find(also) != std::string::npos);
    }));
}

std::string textOf(ApiXmlWriter& writer) { return writer.getStream().terminate(); }

// Each test gets its own simulated machine, library object and tree, so a fault or count belongs
// to one test alone.
class Routines : public ::testing::Test {
protected:
    void SetUp() override {
        // The scenario has to be installed before the build, which reads it to make the tree. It
        // gives two disks, 0:1 and 0:2 with lun 1, and at 0:3 a device of another peripheral type
        // that the tests use as a non-disk.
        kyxsim::installScenario(
            "controller name=KYX0 product=P serial=1\n"
            "channel channelNumber=0 channelType=2 speed=320\n"
            "device channel=0 target=1 lun=0 peripheralType=0 usage=1 numBlocks=1000 numUsableBlocks=800 wwn=0x31\n"
            "device channel=0 target=2 lun=1 peripheralType=0 usage=1 numBlocks=1000 numUsableBlocks=800 wwn=0x32\n"
            "device channel=0 target=3 lun=0 peripheralType=1 usage=0\n");
        library.reset(newKyxStorLib());
        ASSERT_EQ(library->buildSystemConfig().getReturn(), 0);
        controller = dynamic_cast<KyxAdapterC*>(library->getSystem()->getChildList().at(0));
        ASSERT_NE(controller, nullptr);
        // The build itself makes controller calls; clearing here lets the tests count only their
        // own.
        kyxsim::control("clearlog");
    }
    void TearDown() override {
        // The library object goes first, while the controller library it works through is still
        // loaded.
        library.reset();
        KyxUnloadAPI();
    }
    // The device number carries the lun above the low 16 bits, so target 2 with lun 1 is 2 | (1 <<
    // 16) = 65538.
    StorObjectC* node(uint32_t channel, uint32_t device) {
        return controller->findObject(Addr(0, Addr::kUnset, Addr::kUnset, channel, device), true);
    }

    std::unique_ptr<KyxStorLibC> library;
    // Points into the library's tree, so it is not freed here and is of no use once the library is
    // reset.
    KyxAdapterC* controller = nullptr;
};

TEST_F(Routines, ReadWriteHandleOfAChunkReachesItsController) {
    StorObjectC* drive = node(0, 1);
    ASSERT_NE(drive, nullptr);
    StorObjectC* chunk = drive->getChildList().at(0);
    ASSERT_TRUE(chunk->isInstanceOf("Chunk"));
    {
        ApiXmlWriter status(256);
        // Starting from a chunk, two levels below the controller, shows that the handle climbs the
        // tree to find what to open.
        KyxReadWriteHandle handle(chunk, &status);
        EXPECT_TRUE(handle.isOpen());
        EXPECT_EQ(handle.getController(), controller);
        EXPECT_EQ(countCalls("KyxOpenAdapter2A", "adapter=KYX0 op=1 "), 1u) << kyxsim::control("log");
        EXPECT_EQ(countCalls("KyxCloseAdapter"), 0u);
        EXPECT_EQ(textOf(status), std::string());
    }
    EXPECT_EQ(countCalls("KyxCloseAdapter"), 1u);  // closed when the operation ends
}

TEST_F(Routines, ReadWriteHandleRefused) {
    kyxsim::control("fault fn=KyxOpenAdapter2A op=1 status=8");
    ApiXmlWriter status(256);
    {
        KyxReadWriteHandle handle(controller, &status);
        EXPECT_FALSE(handle.isOpen());
        EXPECT_EQ(handle.getSecond(), nullptr);
    }
    // A refused open leaves the error in the writer, and nothing is closed because nothing was
    // opened.
    EXPECT_EQ(textOf(status), "<api method=\"KyxOpenAdapter2A(KYX_ACC_READ_WRITE)\" returnCode=\"8\"/>");
    EXPECT_EQ(countCalls("KyxCloseAdapter"), 0u);

    KyxReadWriteHandle outside(library->getSystem(), nullptr);  // no controller above the system
    EXPECT_FALSE(outside.isOpen());
    // Still the one refused attempt from above: without a controller the handle does not even try
    // to open, and it accepts a null writer.
    EXPECT_EQ(countCalls("KyxOpenAdapter2A"), 1u);
}

TEST_F(Routines, MemberLocations) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> members;  // channel, device
        int result;
        const char* status;
        size_t locations;
    };
    // The value in a member's message is its index in the list. In the last case 0:1 is good, 0:9
    // is missing (1), 0:3 is no disk (2) and 1:1 is missing (3). One bad member is enough to leave
    // no locations at all, not even that of the good one.
    const Case cases[] = {
        {"two drives", {{0, 1}, {0, 2 | (1 << 16)}}, 0, "", 2},
        {"none", {}, -2, "<badParam description=\"no chunks specified\" value=\"0\"/>", 0},
        {"every member examined", {{0, 1}, {0, 9}, {0, 3}, {1, 1}}, -2,
         "<badParam description=\"member not found\" value=\"1\"/>"
         "<badParam description=\"member not a HardDrive\" value=\"2\"/>"
         "<badParam description=\"member not found\" value=\"3\"/>",
         0},
    };
    for (const Case& c : cases) {
        std::vector<ChunkSpec> chunks;
        for (const auto& [channel, device] : c.members) chunks.emplace_back(channel, device, 0, 100, 0, CHUNK_TYPE_DATA);
        ApiXmlWriter status(1024);
        std::vector<KYX_DEVICE_LOCATION> locations;
        EXPECT_EQ(kyx::memberLocations(controller, chunks, status, locations), c.result) << c.what;
        EXPECT_EQ(textOf(status), c.status) << c.what;
        EXPECT_EQ(locations.size(), c.locations) << c.what;
    }

    // None of the 257 members exists, yet only the count is reported, so the size is checked
    // before any member is looked up.
    std::vector<ChunkSpec> many(257, ChunkSpec(0, 9, 0, 100, 0, CHUNK_TYPE_DATA));
    ApiXmlWriter status(1024);
    std::vector<KYX_DEVICE_LOCATION> locations;
    EXPECT_EQ(kyx::memberLocations(controller, many, status, locations), -2);
    EXPECT_EQ(textOf(status), "<badParam description=\"too many chunks specified\" value=\"0\"/>");

    std::vector<ChunkSpec> two = {ChunkSpec(0, 2 | (1 << 16), 0, 1, 0, CHUNK_TYPE_DATA)};
    ApiXmlWriter quiet(64);
    ASSERT_EQ(kyx::memberLocations(controller, two, quiet, locations), 0);
    // The packed device number 65538 comes apart again into target 2 and lun 1.
    EXPECT_EQ(locations.at(0).channel, 0);
    EXPECT_EQ(locations.at(0).target, 2);
    EXPECT_EQ(locations.at(0).lun, 1);
}

TEST_F(Routines, HardDriveOfFailoverEntry) {
    KYX_FAILOVER_ENTRY entry{};
    entry.channel = 0;
    entry.target = 2;
    entry.lun = 1;
    EXPECT_EQ(kyx::hardDriveOfEntry(controller, entry), node(0, 2 | (1 << 16)));
    entry.target = 3;
    entry.lun = 0;
    EXPECT_EQ(kyx::hardDriveOfEntry(controller, entry), nullptr);  // the tape drive
    // An address with no device behind it gives null, just like a device that is not a disk.
    entry.target = 7;
    EXPECT_EQ(kyx::hardDriveOfEntry(controller, entry), nullptr);
}

}  // namespace
