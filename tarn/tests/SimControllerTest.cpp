// The command classes against the simulated controller (tarnsim, linked in-process): pages, device
// commands, metadata records, action commands and injected faults, as one controller answers them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/tarn/Machine.h"
#include "storlib/PhysicalDevice.h"
#include "tarn/QrnCommands.h"
#include "tarn/QrnMetaData.h"
#include "tarn/QrnPages.h"
#include "tarn/tests/FakeController.h"
#include "tarn/tests/TarnSimMachine.h"

using namespace tarntest;

namespace {

// Drives 0:3 and 0:4 form the mirror, while 0:1 and 0:2 stay outside it. The tests below repeat
// these numbers as expected values, with 0:1 giving the inquiry strings and 0:2 taking the writes,
// so a change here has to be made there as well.
const char kScsiScenario[] = R"(
controller port=2 driver=tarnraid interface=scsi uniqueid=0x00C0FFEE pci=9005:0410:9005:0f00 bus=3 slot=4 function=1 reserved=63:2048
limits raid=0,1,10 logical=8 metaslots=5 globalspares=4 raid1=2:2
drive channel=0 id=1 blocks=1000000 vendor=VEK product="TESTDISK" revision=1.00 serial=SN000001 vpd=1
drive channel=0 id=2 blocks=1000000
drive channel=0 id=3 blocks=2000000
drive channel=0 id=4 blocks=2000000
array number=0 level=1 members=0:3,0:4 name=Mirror uniqueid=0x51
)";

class SimControllerTest : public OneSimulatedPort {
protected:
    // The 2 has to agree with port=2 in the scenario, and the 0 is the adapter number the commands
    // below pass first.
    void SetUp() override { servePort(kScsiScenario, 0, 2); }
};

const LDPath kControllerPath = makePath({0x00});
// The leading byte is the controller's own path and the target comes last, so drivePath(0, 2) is
// 00 00 00 00 02. A configuration entry leaves the controller byte out, which is why its drive
// paths are 4 long and these are 5.
LDPath drivePath(uint8_t channel, uint8_t target) { return makePath({0x00, channel, 0x00, 0x00, target}); }
const LDPath kArrayPath = makePath({0x00, 0x01, 0x00});

TEST_F(SimControllerTest, ConfigurationPageListsControllerAdapterAndObjects) {
    QrnControllerConfig page(0, kControllerPath, 0);
    ASSERT_TRUE(page.isOK()) << page.getResult().getReturn();
    ASSERT_GE(page.getCount(), 3);
    std::unique_ptr<QrnControllerConfigPage> controller(page.getControllerEntry(0));
    EXPECT_EQ(controller->getUniqueID(), 0x00C0FFEEu);
    EXPECT_EQ(controller->getReservedSectorsAtStart(), 63);
    EXPECT_EQ(controller->getReservedSectorsAtEnd(), 2048u);
    int adapters = 0, drives = 0, arrays = 0;
    for (int i = 0; i < page.getCount(); ++i) {
        // Entries of each kind, entry 0 included, are read through the adapter class; getEntryType
        // then tells which of its fields may be checked.
        std::unique_ptr<QrnAdapterConfigPage> e(page.getAdapterEntry(i));
        if (e->getEntryType() == QrnConfigPage::kAdapterEntry) {
            ++adapters;
            EXPECT_EQ(e->getPCIVendorID(), 0x9005);
            EXPECT_EQ(e->getPCIDeviceID(), 0x0410);
            EXPECT_EQ(e->getPCISubDeviceID(), 0x0F00);
            EXPECT_EQ(e->getPCIBus(), 3);
            EXPECT_EQ(e->getPCIDevice(), 4);
            EXPECT_EQ(e->getPCIFunction(), 1);
        } else if (e->getEntryType() == QrnConfigPage::kObjectEntry) {
            if (e->getObjectKind() == 1) {
                ++drives;
                EXPECT_EQ(e->getLDPath().length, 4);
            }
            if (e->getObjectKind() == 3) {
                ++arrays;
                EXPECT_EQ(e->getUniqueID(), 0x51u);
            }
        }
    }
    EXPECT_EQ(adapters, 1);
    EXPECT_EQ(drives, 2);  // members are not listed
    EXPECT_EQ(arrays, 1);
}

TEST_F(SimControllerTest, FunctionPageCarriesTheLimits) {
    QrnControllerFuncPage f(0, kControllerPath);
    ASSERT_TRUE(f.isOK());
    // Bits 0, 1 and 5 answer raid=0,1,10. Masking first lets the page report further levels
    // without failing the test.
    EXPECT_EQ(f.getRaidLevels() & 0x23u, 0x23u);
    EXPECT_EQ(f.getMaxLogicalDrives(), 8);
    EXPECT_EQ(f.getMetadataMembers(), 5);
    EXPECT_EQ(f.getMaxGlobalSpares(), 4);
    EXPECT_EQ(f.getMinRaid1Members(), 2);
    EXPECT_EQ(f.getMaxRaid1Members(), 2);
}

TEST_F(SimControllerTest, PhysicalDevicePageShortRecords) {
    QrnAdapterPhysDevicePage page(0, kControllerPath, 0);
    ASSERT_TRUE(page.isOK());
    // Here the two mirror members count too, unlike in the configuration page, which lists just
    // the two free drives.
    EXPECT_EQ(page.getCount(), 4);
    QrnDeviceDef def;
    ASSERT_TRUE(page.getEntry(0, def));
    EXPECT_EQ(def.getChannel(), 0u);
    EXPECT_EQ(def.getTargetID(), 1u);
    EXPECT_EQ(def.getSize(), 1000000u);
    EXPECT_EQ(def.getDeviceType(), 0u);
    // A parallel SCSI drive has no phy, and the value for that is 0x7FFFFFFF rather than 0, which
    // would be a real phy number.
    EXPECT_EQ(def.getPhyNumber(), 0x7FFFFFFFu);
    EXPECT_FALSE(page.getEntry(4, def));
}

TEST_F(SimControllerTest, InquiryAndVitalProductData) {
    QrnInquiry inquiry(0, drivePath(0, 1), 36, 0);
    ASSERT_TRUE(inquiry.isOK());
    // Inquiry text fields have a fixed width, padded with spaces and without a terminator, so the
    // length must be given to the string.
    EXPECT_EQ(std::string(inquiry.getVendorID(), 3), "VEK");
    EXPECT_EQ(std::string(inquiry.getProductID(), 8), "TESTDISK");
    QrnInquiryVPD vpd(0, drivePath(0, 1), 0);
    ASSERT_TRUE(vpd.isOK());
    EXPECT_TRUE(vpd.isPageSupported(0x80));
    EXPECT_EQ(vpd.getSerialNumber(), "SN000001");
}

TEST_F(SimControllerTest, BlocksRoundTrip) {
    std::vector<uint8_t> block(512);
    // The cast wraps the pattern at 256: byte 0 is 1, byte 84 is 253 and byte 85 is 0. Byte 0 has
    // to differ from 0, or the check of block 78 below could not tell a stray write from an
    // untouched block.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 3 + 1);
    ASSERT_EQ(QrnWriteDevice(0, drivePath(0, 2)).write(block.data(), 77).getReturn(), 0);
    QrnReadDevice read(0, drivePath(0, 2), 77);
    ASSERT_TRUE(read.isOK());
    EXPECT_EQ(std::memcmp(read.getData(), block.data(), 512), 0);
    QrnReadDevice other(0, drivePath(0, 2), 78);
    EXPECT_EQ(other.getData()[0], 0);
}

TEST_F(SimControllerTest, MetaDataWrittenToADriveReadsBack) {
    // The size is computed from the number of member slots, here 5 as in metaslots=5. The writer
    // and both readers use the same pair of size and slots, since the bytes are compared and
    // decoded by that layout.
    const int size = QrnMetaData::recordSize(5);
    QrnMetaData md(size, 5);
    md.setSignature("CORVANE ARRAY\0\0\0");
    md.setByte16(1);
    md.setByte17(1);
    md.setName("Fresh");
    md.setUniqueID(0x77);
    md.setMemberCount(1);
    ASSERT_EQ(QrnWriteMetaData(0, drivePath(0, 2), size).writeToDevice(md).getReturn(), 0);
    QrnMetaData back(size, 5);
    ASSERT_EQ(QrnReadMetaData(0, drivePath(0, 2), size).readFromDevice(back).getReturn(), 0);
    EXPECT_EQ(std::memcmp(back.getBytes(), md.getBytes(), static_cast<size_t>(size)), 0);

    QrnMetaData array(size, 5);
    // The array path reaches the mirror's own record, whose id is 0x51, and not the one with 0x77
    // just written to drive 0:2.
    ASSERT_EQ(QrnReadMetaData(0, kArrayPath, size).readFromArray(array).getReturn(), 0);
    EXPECT_EQ(array.getUniqueID(), 0x51u);
    EXPECT_EQ(array.getName(), "Mirror");
    QrnStoredMember* second = array.getMember(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getDevice(), 4);
}

TEST_F(SimControllerTest, TrueIdAndArrayFunctionPage) {
    QrnGetTrueID trueId(0, kControllerPath, drivePath(0, 2));
    ASSERT_TRUE(trueId.isOK());
    EXPECT_EQ(trueId.getTrueID(), 2);
    QrnDeviceFuncPage func(0, kArrayPath);
    ASSERT_TRUE(func.isOK());
    EXPECT_EQ(func.getTaskCode(), 0);
    EXPECT_EQ(func.getMemberState(0), 0);
    EXPECT_EQ(func.getMemberState(1), 0);
}

TEST_F(SimControllerTest, ActionCommandsAreAccepted) {
    struct Case {
        const char* name;
        std::function<Ret()> run;
    };
    // Each lambda builds its command as a temporary and returns the Ret by value, so the result
    // outlives the command. Unblock follows block, so the later commands meet an array whose I/O
    // is released.
    const Case cases[] = {
        {"block", [] { return QrnBlockUnblockIO(0, kArrayPath).block(); }},
        {"unblock", [] { return QrnBlockUnblockIO(0, kArrayPath).unblock(); }},
        {"cacheOn", [] { return QrnDriveCacheSettings(0, kArrayPath, 2).send(); }},
        {"verify", [] { return QrnServiceVerifyDevice(0, kArrayPath, true, false).send(); }},
        {"priority", [] { return QrnSetPriority(0, kArrayPath, 1).send(); }},
        {"abort", [] { return QrnAbortTask(0, kArrayPath).send(); }},
        {"rescan", [] { return QrnRescan(0, kControllerPath, false).getResult(); }},
    };
    for (const Case& c : cases) {
        const Ret r = c.run();
        EXPECT_EQ(r.getReturn(), 0) << c.name << " api " << r.getAPIReturn() << " asc " << r.getSenseCode();
    }
}

TEST_F(SimControllerTest, RejectedCommandCarriesTheSense) {
    // A drive that does not exist.
    QrnInquiry missing(0, drivePath(0, 9), 36, 0);
    EXPECT_FALSE(missing.isOK());
    // -5 means the controller answered with an error, here SCSI status 2 (check condition) and
    // sense key 5, illegal request, with code 0x25 for a logical unit that is not supported.
    EXPECT_EQ(missing.getResult().getReturn(), -5);
    EXPECT_EQ(missing.getResult().getAPIReturn(), 2);
    EXPECT_EQ(missing.getResult().getSenseDataError(), 0x70u);
    EXPECT_EQ(missing.getResult().getSenseKey(), 5u);
    EXPECT_EQ(missing.getResult().getSenseCode(), 0x25u);
}

TEST_F(SimControllerTest, InjectedFaults) {
    // Each fault is used up by the first command it matches. The rejected 0x5A therefore does not
    // hit the next function page, which meets the ioctl fault instead, and the last page read
    // finds nothing left.
    tarnsim::Fault reject;
    reject.kind = tarnsim::Fault::Reject;
    reject.match.opcode = 0x5A;
    reject.key = 4;
    reject.asc = 0x44;
    reject.ascq = 1;
    machine->addFault(reject);
    QrnControllerFuncPage rejected(0, kControllerPath);
    EXPECT_EQ(rejected.getResult().getReturn(), -5);
    EXPECT_EQ(rejected.getResult().getSenseKey(), 4u);
    EXPECT_EQ(rejected.getResult().getSenseCode(), 0x44u);
    EXPECT_EQ(rejected.getResult().getSenseCodeQualifier(), 1u);

    tarnsim::Fault ioctl;
    ioctl.kind = tarnsim::Fault::IoctlError;
    ioctl.match.opcode = 0x5A;
    ioctl.error = 1117;
    machine->addFault(ioctl);
    QrnControllerFuncPage failed(0, kControllerPath);
    // -4 stands for a failure below the SCSI command, so the system's error number in
    // getIOCTLReturn is what to look at, not the sense. An open that fails reports the same way.
    EXPECT_EQ(failed.getResult().getReturn(), -4);
    EXPECT_EQ(failed.getResult().getIOCTLReturn(), 1117);

    tarnsim::Fault open;
    open.kind = tarnsim::Fault::OpenError;
    open.error = 5;
    machine->addFault(open);
    QrnControllerFuncPage unopened(0, kControllerPath);
    EXPECT_EQ(unopened.getResult().getReturn(), -4);
    EXPECT_EQ(unopened.getResult().getIOCTLReturn(), 5);

    QrnControllerFuncPage fine(0, kControllerPath);
    EXPECT_TRUE(fine.isOK());
}

const char kSasScenario[] = R"(
controller port=2 driver=tarnraid interface=sas
drive channel=0 id=0 blocks=4000000 sas=0x5000EE0000000001 phy=0
drive channel=1 id=5 blocks=4000000 sas=0x5000EE0000000002 phy=5
)";

TEST_F(SimControllerTest, PhysicalDevicePageLongRecords) {
    // Replaces the SCSI controller that SetUp loaded. The new one keeps port=2, so adapter 0 still
    // leads to it.
    machine->load(kSasScenario);
    QrnAdapterPhysDevicePage page(0, kControllerPath, 0);
    ASSERT_TRUE(page.isOK());
    EXPECT_EQ(page.getCount(), 2);
    QrnDeviceDef def;
    // SAS controllers give the long records, read by getEntry32 rather than getEntry; index 1 is
    // the drive line with channel 1 and id 5.
    ASSERT_TRUE(page.getEntry32(1, def));
    EXPECT_EQ(def.getChannel(), 1u);
    EXPECT_EQ(def.getTargetID(), 5u);
    EXPECT_EQ(def.getSize(), 4000000u);
    EXPECT_EQ(def.getPhyNumber(), 5u);
    EXPECT_NE(def.getSASAddress0() | def.getSASAddress1(), 0u);
    EXPECT_FALSE(page.getEntry32(2, def));
}

}  // namespace
