// The enclosure, port-mode and CSMI commands against the simulated SAS controller with an SES-2
// enclosure, a SAF-TE backplane and its CSMI models (tarnsim, linked in-process).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/tarn/Machine.h"
#include "storlib/Enclosure.h"
#include "storlib/PhysicalDevice.h"
#include "tarn/CSMICommands.h"
#include "tarn/QrnEnclosure.h"
#include "tarn/tests/FakeController.h"
#include "tarn/tests/TarnSimMachine.h"

using namespace tarntest;

namespace {

// Lines such as portpage, ses2 and safte belong to the drive line above them, so their position
// matters: portpage stands after drive 0:2 and fixes the setting for that drive, while 0:0 can
// still change it. Type 13 is a SCSI enclosure services device and type 3 a processor device, the
// form a SAF-TE backplane takes.
const char kScenario[] = R"(
controller port=4 driver=tarnraid interface=sas uniqueid=0x5A550002 pci=1d5a:0301:1d5a:0003 bus=5 slot=2 speedcode=1
limits raid=0,1,10 logical=8 metaslots=8
csmi fw=5.2.0.17 bios=4.1.3.9 flashchip=0x20:0x22D7 phys=8 checkflags=0x0F
drive channel=0 id=0 blocks=143374744 sas=0x5000ee0002a00001 phy=0 vendor=SEAGATE product=HX146SAS15K serial=3LN0BB01
drive channel=0 id=1 blocks=143374744 sas=0x5000ee0002a00011 phy=1 vendor=SEAGATE product=HX146SAS15K serial=3LN0BB02
drive channel=0 id=2 blocks=143374744 sas=0x5000ee0002a00021 phy=2 vendor=SEAGATE product=HX146SAS15K serial=3LN0BB03
portpage time=2000 changeable=off
drive channel=0 id=3 blocks=143374744 sas=0x5000ee0002a00031 phy=3 vendor=SEAGATE product=HX146SAS15K serial=3LN0BB04
drive channel=0 id=8 blocks=1 type=13 phy=8 vendor=VEK product="TKV-208 SES-2" revision=0100 serial=ENC00001
ses2 pages=0,1,2,7,10,14
ses2-sub id=0 vendor=VEK product="TKV-208 SES-2" revision=0100 logicalid=0x5000EE0002AA0000
ses2-type type=1 sub=0 count=4 text="Disk slots"
ses2-type type=2 sub=0 count=2 text="Power supplies"
ses2-element group=0 index=0 text="Slot 0" drive=0:0
ses2-element group=0 index=1 text="Slot 1" drive=0:1
drive channel=0 id=9 blocks=1 type=3 phy=9 vendor=VEK product="SAFTE BACKPLANE" revision=0100 serial=ENC00002
safte fans=0,0 supplies=0 slots=4 doorlock=0 speaker=0 temps=35,37
safte-slot slot=0 device=2
safte-slot slot=1 device=3
)";

class SimDeviceModelsTest : public OneSimulatedPort {
protected:
    void SetUp() override { servePort(kScenario, 1, 4); }
};

// Has to equal the adapter number given to servePort in SetUp.
constexpr int kAdapter = 1;
LDPath drivePath(uint8_t channel, uint8_t target) { return makePath({0x00, channel, 0x00, 0x00, target}); }

TEST_F(SimDeviceModelsTest, CsmiControllerConfigurationAndPhys) {
    CSMISASCntlrConfig config(kAdapter);
    ASSERT_TRUE(config.isOK()) << config.getResult().getReturn() << " " << config.getResult().getAPIReturn();
    EXPECT_EQ(config.getMajorRevision(), 5);
    EXPECT_EQ(config.getMinorRevision(), 2);
    EXPECT_EQ(config.getBuildRevision(), 0);
    EXPECT_EQ(config.getReleaseRevision(), 17);
    EXPECT_EQ(config.getBIOSMajorRevision(), 4);
    EXPECT_EQ(config.getBIOSReleaseRevision(), 9);

    CSMIGetPhyInfo phys(kAdapter);
    ASSERT_TRUE(phys.isOK());
    EXPECT_EQ(phys.getPhyCount(), 8);
    std::unique_ptr<SASPhy> phy(phys.createPhy(2));
    ASSERT_TRUE(phy);
    EXPECT_EQ(phy->getPhyID(), 2);
    // Phy 2 leads to drive 0:2 through phy=2 in the scenario. The address comes back as 16
    // upper-case hex digits without 0x, whatever case the scenario used.
    EXPECT_EQ(phy->getAttachedSASAddress(), "5000EE0002A00021");
    EXPECT_EQ(phy->getAttachedDeviceType(), 1);
    EXPECT_EQ(phys.createPhy(8), nullptr);

    CSMIGetKvntControllerConfig own(kAdapter);
    ASSERT_TRUE(own.isOK());
    EXPECT_EQ(own.getIdentityWord(0), 0x1D5A);
    EXPECT_EQ(own.getIdentityWord(1), 0x0301);
    EXPECT_EQ(own.getIdentityWord(2), 0x1D5A);
    EXPECT_EQ(own.getIdentityWord(3), 0x0003);
    EXPECT_EQ(own.getFlashManufacturerID(), 0x20);
    EXPECT_EQ(own.getFlashDeviceID(), 0x22D7);
}

TEST_F(SimDeviceModelsTest, CsmiSegments) {
    CSMIReadNVSegment read(kAdapter, 64);
    ASSERT_EQ(read.read(0x80000140, 0, 64).getReturn(), 0);
    EXPECT_TRUE(read.isOK());
    EXPECT_EQ(read.getData()[12], 0x0F);

    CSMIWriteNVSegment write(kAdapter, 16);
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(write.write(0x90000000, 0, 16, bytes).getReturn(), 0);
    EXPECT_TRUE(write.isOK());
    // A second object does the reading, so the bytes compared come from the controller and not
    // from the buffer of the write.
    CSMIReadNVSegment back(kAdapter, 16);
    ASSERT_EQ(back.read(0x90000000, 0, 16).getReturn(), 0);
    EXPECT_EQ(std::memcmp(back.getData(), bytes, 16), 0);

    CSMIReadNVSegment unknown(kAdapter, 16);
    // The command itself succeeded, so read returns 0; the segment's own status then says that the
    // address is unknown. Callers must look at isOK as well as at the returned code.
    EXPECT_EQ(unknown.read(0x12345678, 0, 16).getReturn(), 0);
    EXPECT_FALSE(unknown.isOK());
    EXPECT_EQ(unknown.getSegmentStatus(), 2u);
}

TEST_F(SimDeviceModelsTest, SafteBackplane) {
    QrnSafteCommand safte(kAdapter, drivePath(0, 9), 512, true);
    ASSERT_NE(safte.getConfig(), nullptr);
    EXPECT_EQ(safte.getConfig()->getSlotCount(), 4);
    EXPECT_EQ(safte.getConfig()->getFanCount(), 2);
    EXPECT_EQ(safte.getConfig()->getTempSensorCount(), 2);
    // findSlot goes from a device id to its slot: device 2 sits in slot 0 and device 3 in slot 1.
    EXPECT_EQ(safte.getStatus()->findSlot(2), 0u);
    EXPECT_EQ(safte.getStatus()->findSlot(3), 1u);
    EXPECT_EQ(safte.identify(true, 3).getReturn(), 0);
    // With slots=4 the last slot is 3, so 7 is refused with -2.
    EXPECT_EQ(safte.identify(true, 7).getReturn(), -2);
    // The slot bytes must be read before the hash is taken. It folds them in slot order as hash *
    // 101 + occupied, which gives 1, 102, 10302 and finally 1040502, so the same number of drives
    // in other slots gives another value.
    ASSERT_EQ(safte.readSlotStatus().getReturn(), 0);
    // Slots 0 and 1 are occupied (byte 3 bit 0), slots 2 and 3 empty.
    EXPECT_EQ(safte.getSlotHash(), ((1u * 101 + 1) * 101 + 0) * 101 + 0);
}

TEST_F(SimDeviceModelsTest, SesTwoEnclosurePages) {
    QrnSES2Command ses(kAdapter, drivePath(0, 8), 2048);
    Buffer supported;
    ASSERT_TRUE(ses.getSupportedPages(supported));
    // The first byte of a page is its own code, so these checks show that each getter fetched the
    // page it is named for.
    EXPECT_EQ(supported[0], 0);
    Buffer config;
    ASSERT_TRUE(ses.getConfigurationPage(config));
    EXPECT_EQ(config[0], 1);
    Buffer status;
    ASSERT_TRUE(ses.getStatusPage(status));
    EXPECT_EQ(status[0], 2);
    Buffer additional;
    ASSERT_TRUE(ses.getAdditionalElementStatusPage(additional));
    EXPECT_EQ(additional[0], 0x0A);

    // Send back the status page as the control page of the same generation.
    const uint32_t length = 4u + (static_cast<uint32_t>(status[2]) << 8 | status[3]);
    // Bytes 2 and 3 hold the page length, high byte first, without the 4 header bytes: 00 24 would
    // give 4 + 36 = 40. Bytes 4 to 7 keep the generation code copied from the status page, which
    // ties the control page to the current configuration. From byte 8 on, the first byte of each
    // four-byte element is cleared; that drops the select bit, so the enclosure is asked to change
    // nothing.
    Buffer control(length, status.Ptr());
    for (uint32_t i = 8; i < length; i += 4) control[i] = 0;
    control[0] = 2;
    EXPECT_TRUE(ses.sendControlPage(control)) << ses.getResult().getSenseCode();

    // A drive is not an enclosure.
    QrnSES2Command notEnclosure(kAdapter, drivePath(0, 0), 2048);
    Buffer none;
    EXPECT_FALSE(notEnclosure.getStatusPage(none));
    EXPECT_EQ(none.Size(), 0u);
}

TEST_F(SimDeviceModelsTest, PortModePageOfSasDrives) {
    QrnProtocolSpecificPort fixed(kAdapter, drivePath(0, 2), "5000EE0002A00021");
    EXPECT_EQ(fixed.getITNexusLossTime(), 2000);
    EXPECT_FALSE(fixed.isITNexusLossTimeChangeable());
    EXPECT_FALSE(fixed.setITNexusLossTime(3000));
    EXPECT_GE(fixed.getPhyCount(), 1);
    std::unique_ptr<SASPhy> phy(fixed.createPhy(0));
    ASSERT_TRUE(phy);
    EXPECT_EQ(phy->getSASAddress(), "5000EE0002A00021");

    QrnProtocolSpecificPort other(kAdapter, drivePath(0, 0), "5000EE0002A00001");
    ASSERT_TRUE(other.isITNexusLossTimeChangeable());
    EXPECT_TRUE(other.setITNexusLossTime(0x0BB8));
    // 0x0BB8 is 3000. A new object reads the page again, which shows that the drive took the value
    // and not just the object that set it.
    QrnProtocolSpecificPort again(kAdapter, drivePath(0, 0), "5000EE0002A00001");
    EXPECT_EQ(again.getITNexusLossTime(), 0x0BB8);
}

}  // namespace
