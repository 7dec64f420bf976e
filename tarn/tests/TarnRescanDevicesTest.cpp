// Enclosures, tape and CD-ROM drives of a simulated SAS controller (tarnsim in-process) as a rescan builds
// them, and the enclosure operations against the simulated enclosure. The simulated controller lists only
// disks and arrays in its configuration page, so the "other device" entries are added on their way back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storlib/Channel.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnEnclosures.h"
#include "tarn/TarnOtherDevices.h"
#include "tarn/Win32Command.h"
#include "tarn/tests/FakeController.h"
#include "tarn/tests/TarnSimMachine.h"

namespace {

using tarntest::le16;
using tarntest::setLe16;

// The ses2 and safte lines belong to the drive line before them, so their place in the text
// matters. The counts are checked below: the ses2-type lines give 4 + 2 + 1 = 7 elements, and the
// safte line gives 4 slots.
const char kScenario[] = R"(
controller port=4 driver=tarnraid interface=sas uniqueid=0x5A550002 bus=0x44 slot=2 speedcode=1
limits raid=0,1,10 logical=8 metaslots=8
drive channel=0 id=0 blocks=143374744 sas=0x5000ee0002a00001 phy=0 vendor=SEAGATE product=HX146SAS15K serial=3LN0BB01
drive channel=0 id=1 blocks=143374744 sas=0x5000ee0002a00011 phy=1 vendor=SEAGATE product=HX146SAS15K serial=3LN0BB02
drive channel=0 id=5 blocks=1 type=1 vendor=VEK product=TAPEDRIVE serial=TP000001 fru=FRU0000000T1
drive channel=0 id=6 blocks=1 type=5 vendor=OTHER product=CDROM
drive channel=0 id=8 blocks=1 type=13 phy=8 vendor=VEK product="TKV-208 SES-2" revision=0100 serial=ENC00001
ses2 pages=0,1,2,7,10,14
ses2-sub id=0 vendor=VEK product="TKV-208 SES-2" revision=0100 logicalid=0x5000EE0002AA0000
ses2-type type=1 sub=0 count=4 text="Disk slots"
ses2-type type=6 sub=0 count=2 text="Alarms"
ses2-type type=14 sub=0 count=1 text="Enclosure"
ses2-element group=0 index=0 text="Slot 0" drive=0:0
ses2-element group=0 index=1 text="Slot 1" drive=0:1
drive channel=0 id=9 blocks=1 type=3 phy=9 vendor=VEK product="SAFTE BACKPLANE" revision=0100 serial=ENC00002
safte fans=0,0 supplies=0 slots=4 doorlock=0 speaker=0 temps=35,37
safte-slot slot=0 device=0
safte-slot slot=1 device=1
)";

// Builds the tree once for each test from the scenario above. The patch has to be in place before
// buildTarnAdapter() runs, since the rescan reads the configuration page during that call and
// makes the devices from it.
class RescanDevices : public tarntest::SimulatedControllers {
protected:
    void SetUp() override {
        SimulatedControllers::SetUp();
        // "Other device" entries (kind 8) for the targets above, relative path [channel 0, 0, lun 0, target].
        patch = [](std::span<const uint8_t> in, std::span<uint8_t> out) {
            // Lets every other request pass unchanged; only the answer that carries the
            // configuration page gets the extra entries.
            if (!(in[28 + 60] == 0x5A && in[28 + 60 + 2] == 0 && le16(in.data() + 28 + 4) == 1)) return;
            uint8_t* page = out.data() + tarntest::kData;
            uint16_t count = le16(page);
            for (uint8_t target : {5, 6, 8, 9}) {
                // Entries are 108 bytes long and start 4 bytes into the page, so with two disks
                // listed the first new one goes to offset 4 + 108 * 2 = 220. The count moves on
                // with each entry.
                uint8_t* e = page + 4 + 108 * count++;
                // Clears the whole entry first, so the fields not set below read as zero whatever
                // the buffer held there.
                std::fill(e, e + 108, 0);
                setLe16(e, 1);
                setLe16(e + 4, 4);
                e[8 + 3] = target;
                e[60] = 8;
                setLe16(e + 92, target);
            }
            // Without the new count in the page, the entries added behind the old ones would not
            // be seen as part of the list.
            setLe16(page, count);
        };
        load(kScenario);
        // Maps adapter number 0 to port 4, the port in the scenario, before the build asks for
        // adapter 0.
        setAdapterPort(0, 4);
        adapter.reset(buildTarnAdapter(0));
        // A fatal failure in SetUp() makes gtest skip the test body, so the tests can use the
        // adapter and channel without checking them again.
        ASSERT_NE(adapter, nullptr);
        channel = adapter->findChannel(0);
        ASSERT_NE(channel, nullptr);
    }
    // Undoes SetUp() in reverse: the tree goes first, while the simulated machine still stands.
    void TearDown() override {
        adapter.reset();
        SimulatedControllers::TearDown();
    }

    // Finds a child of channel 0 by both class and device ID. A child with the right ID but
    // another class is passed over, and null means there is none.
    template <class T>
    T* device(int id) const {
        for (RaidObject* child : channel->getChildren()) {
            auto* d = dynamic_cast<T*>(child);
            if (d != nullptr && d->getDeviceID() == id) return d;
        }
        return nullptr;
    }

    tarntest::AdapterPtr adapter;
    Channel* channel = nullptr;
};

TEST_F(RescanDevices, TapeAndCdrom) {
    auto* tape = device<TarnTapeDrive>(5);
    ASSERT_NE(tape, nullptr);
    EXPECT_STREQ(tape->getVendor(), "VEK     ");  // kept as the device sent it
    EXPECT_STREQ(tape->getSerialNumber(), "TP000001");
    EXPECT_STREQ(tape->getFruNumber(), "FRU0000000T1");
    EXPECT_TRUE(isSameLDPath(tape->getLDPath(), tarntest::makePath({0, 0, 0, 0, 5})));
    // Transfer speeds of these devices come from the short-layout rule, which a SAS record does not fit.
    EXPECT_EQ(tape->getEnumeratedSetSpeed(), SPEED_UNDETERMINED);
    auto* cdrom = device<TarnCDROMDrive>(6);
    ASSERT_NE(cdrom, nullptr);
    // The scenario gives this drive neither a serial nor a FRU number, and "none" is the text that
    // stands for a missing value.
    EXPECT_STREQ(cdrom->getSerialNumber(), "none");
    EXPECT_STREQ(cdrom->getFruNumber(), "none");
}

TEST_F(RescanDevices, SafteEnclosureWithItsBlocks) {
    auto* enclosure = device<TarnEnclosure>(9);
    ASSERT_NE(enclosure, nullptr);
    EXPECT_TRUE(enclosure->isSafteDataValid());
    ASSERT_NE(enclosure->getSafteConfig(), nullptr);
    EXPECT_EQ(enclosure->getSafteConfig()->getSlotCount(), 4);
    ASSERT_EQ(enclosure->getChildCount(), 2u);
    EXPECT_STREQ(enclosure->getChild(0)->typeName(), "SafteConfig");
    EXPECT_STREQ(enclosure->getChild(1)->typeName(), "SafteStatus");
    // The scenario does give this enclosure a serial, ENC00002, but this class reports "none".
    EXPECT_STREQ(enclosure->getSerialNumber(), "none");
    // Identifying is refused with -1 here, while the SES-2 enclosure in the next test accepts it.
    EXPECT_EQ(enclosure->identifyDevice(true).getReturn(), -1);
}

TEST_F(RescanDevices, Ses2EnclosureAndItsOperations) {
    auto* enclosure = device<TarnSES2EnclosureDevice>(8);
    ASSERT_NE(enclosure, nullptr);
    EXPECT_TRUE(enclosure->isSESDataValid());
    EXPECT_TRUE(enclosure->isElementDescriptorPageValid());
    EXPECT_TRUE(enclosure->isAdditionalStatusValid());
    EXPECT_EQ(enclosure->getChildCount(), 7u);  // one node per element: 4 slots, 2 alarms, the enclosure

    // Drops the requests the rescan itself made, so the count below covers only the two operations
    // that follow.
    machine.clearRequestLog();
    EXPECT_EQ(enclosure->identifyDevice(true).getReturn(), 0);
    EXPECT_EQ(enclosure->setAlarmState(EnumAlarmState(4)).getReturn(), 0);
    EXPECT_EQ(requests(0x1D).size(), 2u);

    Buffer status;
    EXPECT_EQ(enclosure->getDownloadMicrocodeStatusPage(status).getReturn(), 0);
    // The page starts with its own number: 0x0E is 14, the last one in the scenario's pages list.
    EXPECT_EQ(status.getByte(0), 0x0E);
    // The buffer is as long as the 512 passed along with it in the call.
    Buffer piece(512);
    EXPECT_EQ(enclosure->sendDownloadMicrocodeControlPage(0, 7, 1, 0, 512, piece).getReturn(), 0);
}

}  // namespace
