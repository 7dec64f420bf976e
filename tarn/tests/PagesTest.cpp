// The controller and device pages and their views, against well-formed and hostile answers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tarn/QrnPages.h"
#include "tarn/tests/FakeController.h"

using namespace tarntest;

namespace {

// Feeds made-up data areas to the page classes and checks that their views and getters decode them
// and never answer from outside the 2048 bytes. A test first installs an answer through the
// fixture and then builds the page, because the constructor already sends the request. Counts in
// an answer are claims: entries are handed out only as far as both the count and the data area
// reach. Entry views from the configuration page belong to the caller, whereas physical device
// records are copied into a QrnDeviceDef that the caller passes in.
const LDPath kRoot = makePath({}, 0);
const LDPath kController = makePath({0x01}, 0);

// Both helpers replace the fake device's answer handler, so the latest call decides what the next
// page receives. Call one of them before constructing a page; a page that already exists keeps the
// result it got.
class PagesTest : public ControllerTest {
protected:
    // Answers every request with the given data area bytes.
    void answerWith(std::vector<uint8_t> page) {
        // The bytes are captured by value because the handler runs after answerWith has returned
        // and its parameter is gone.
        device->answer = [page](const Request&, std::span<uint8_t> out) {
            putData(out, 0, page);
            return IoctlResult{0, static_cast<uint32_t>(out.size())};
        };
    }
    // The IOCTL itself succeeds with a full-size answer; only the status inside it reports the
    // failure.
    void failWith(uint16_t status) {
        device->answer = [status](const Request&, std::span<uint8_t> out) {
            setStatus(out, status);
            return IoctlResult{0, static_cast<uint32_t>(out.size())};
        };
    }
};

// Entry 0 is the adapter entry, entry 1 carries the controller fields of entry 0 (their offsets
// overlap the adapter fields), the rest are object entries.
std::vector<uint8_t> configPage(uint16_t count, int filled) {
    // The count goes into the header as given, while `filled` says how many entries really get
    // data, so a test can claim more than there is. Entries start at offset 4 and take 108 bytes:
    // the 18th ends at 4 + 108 * 18 = 1948, and a 19th would end at 2056, beyond the page.
    std::vector<uint8_t> page(2048, 0);
    setLe16(&page[0], count);
    for (int i = 0; i < filled && 4 + 108 * (i + 1) <= 2048; ++i) {
        uint8_t* e = &page[static_cast<size_t>(4 + 108 * i)];
        setLe16(e, i == 0 ? 2 : 1);
        setLe16(e + 4, 2);  // path length
        // The first path byte is the entry's index, so a test can tell from the path which entry a
        // view shows.
        e[8] = static_cast<uint8_t>(i);
        e[9] = 0x40;
        setLe32(e + 56, 0x1000u + static_cast<uint32_t>(i));
        e[60] = static_cast<uint8_t>(i % 13);
        if (i == 0) {
            e[64] = 2;
            setLe16(e + 72, 0x9005);
            setLe16(e + 74, 0x0410);
            e[76] = 1;
            e[78] = 4;
            e[79] = 5;
            e[81] = 0x81;
            setLe16(e + 82, 0x9005);
            setLe16(e + 84, 0x0F00);
            setLe16(e + 86, 5);
            setLe32(e + 88, 0xAABBCCDD);
            setLe32(e + 100, 0x11223344);
        } else if (i == 1) {
            // Bytes 67 and 71 hold the reserved sectors at the end and at the start. The word at
            // 80 stays 0 in this entry, which makes the end value come from byte 67.
            e[67] = 9;
            e[71] = 33;
        } else {
            setLe16(e + 64, 0x0102);
            setLe16(e + 66, 6);
            setLe32(e + 84, 0x00400000);
            setLe16(e + 90, 3);
            // The target id follows the index, 10 + i, so entry 2 answers 12 and entry 17 answers
            // 27.
            setLe16(e + 92, static_cast<uint16_t>(10 + i));
            setLe16(e + 94, 1);
        }
    }
    return page;
}

TEST_F(PagesTest, ConfigurationEntriesAndViews) {
    answerWith(configPage(3, 3));
    QrnControllerConfig page(0, kRoot, 0);
    ASSERT_TRUE(page.isOK());
    EXPECT_EQ(page.getCount(), 3);
    // getAdapterEntry, getControllerEntry and getEntry return objects the caller must delete,
    // hence the unique_ptr around each.
    std::unique_ptr<QrnAdapterConfigPage> adapter(page.getAdapterEntry(0));
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->getEntryType(), 2);
    EXPECT_EQ(adapter->getUniqueID(), 0x1000u);
    EXPECT_EQ(adapter->getAdapterStatus(), 2);
    EXPECT_EQ(adapter->getPCIVendorID(), 0x9005);
    EXPECT_EQ(adapter->getPCIDeviceID(), 0x0410);
    EXPECT_EQ(adapter->getPCIFunction(), 1);
    EXPECT_EQ(adapter->getPCIBus(), 4);
    EXPECT_EQ(adapter->getPCIDevice(), 5);
    EXPECT_EQ(adapter->getPCISubVendorID(), 0x9005);
    EXPECT_EQ(adapter->getPCISubDeviceID(), 0x0F00);
    EXPECT_EQ(adapter->getInterfaceType(), 5);
    EXPECT_EQ(adapter->getByte81(), 0x81);
    EXPECT_EQ(adapter->getWord88(), 0xAABBCCDDu);
    EXPECT_EQ(adapter->getWord100(), 0x11223344u);
    std::unique_ptr<QrnControllerConfigPage> controller(page.getControllerEntry(1));
    EXPECT_EQ(controller->getReservedSectorsAtStart(), 33);
    EXPECT_EQ(controller->getReservedSectorsAtEnd(), 9u);  // the word at 80 is 0: byte 67
    std::unique_ptr<QrnControllerConfigPage> asAdapter(page.getControllerEntry(0));
    // Entry 0 has a nonzero word at 80, which takes precedence over byte 67. Its bytes are 00, 81
    // and the little-endian 0x9005 (05 90), which read together as 0x90058100.
    EXPECT_EQ(asAdapter->getReservedSectorsAtEnd(), 0x90058100u);
    std::unique_ptr<QrnConfigPage> object(page.getEntry(2));
    EXPECT_EQ(object->getEntryType(), 1);
    const LDPath path = object->getLDPath();
    EXPECT_EQ(path.length, 2);
    EXPECT_EQ(path.path[0], 2);
    EXPECT_EQ(object->getObjectKind(), 2);
    EXPECT_EQ(object->getStateCode(), 0x0102);
    EXPECT_EQ(object->getSubStateCode(), 6);
    EXPECT_EQ(object->getChannel(), 3);
    EXPECT_EQ(object->getTargetID(), 12);
    EXPECT_EQ(object->getLUN(), 1);
    EXPECT_EQ(object->getSize(), 0x00400000u);
    // Index 3 equals the count, so it is the first one refused although the page has room for more
    // entries.
    EXPECT_EQ(page.getEntry(3), nullptr);
    EXPECT_EQ(page.getEntry(-1), nullptr);
}

TEST_F(PagesTest, HostileEntryCountsStopAtTheDataArea) {
    struct Case {
        uint16_t count;
        int expected;
    };
    // A count of 18 is the most that fits; 19 and 0xFFFF are cut to 18. With 0, no entry is given
    // out even though 18 are filled in.
    const Case cases[] = {{18, 18}, {19, 18}, {0xFFFF, 18}, {0, 0}};
    for (const Case& c : cases) {
        answerWith(configPage(c.count, 18));
        QrnControllerConfig page(0, kRoot, 0);
        EXPECT_EQ(page.getCount(), c.expected) << c.count;
        // The reported count keeps the raw claim, so it must not be used as a loop bound in place
        // of getCount.
        EXPECT_EQ(page.getReportedCount(), c.count);
        // For a count of 0 this asks for index -1, which must not reach in front of the first
        // entry.
        std::unique_ptr<QrnConfigPage> last(page.getEntry(c.expected - 1));
        if (c.expected > 0) {
            ASSERT_TRUE(last);
            // The target id proves that the view sits on the right entry: for 18 entries the last
            // is index 17, with 10 + 18 - 1 = 27.
            EXPECT_EQ(last->getTargetID(), 10 + c.expected - 1);
        }
        EXPECT_EQ(page.getEntry(c.expected), nullptr);
    }
}

TEST_F(PagesTest, FailedPagesKeepNoAnswer) {
    // After a failed request there is no answer buffer, so getters must yield 0, null or false
    // instead of reading through a null pointer.
    failWith(7);
    QrnControllerConfig config(0, kRoot, 0);
    EXPECT_FALSE(config.isOK());
    EXPECT_EQ(config.getAnswer(), nullptr);
    EXPECT_EQ(config.getCount(), 0);
    EXPECT_EQ(config.getEntry(0), nullptr);
    QrnControllerFuncPage func(0, kController);
    EXPECT_EQ(func.getMaxLogicalDrives(), 0);
    QrnAdapterPhysDevicePage phys(0, kController, 0);
    QrnDeviceDef def;
    EXPECT_FALSE(phys.getEntry(0, def));
    EXPECT_FALSE(phys.getEntry32(0, def));
}

TEST_F(PagesTest, ControllerFunctionPageFields) {
    std::vector<uint8_t> page(2048, 0);
    setLe32(&page[4], 0x23);
    // Pairs of byte offset and value, listed in the order in which the getters are checked below.
    // Bytes not listed stay 0.
    const std::pair<int, uint8_t> bytes[] = {{8, 24}, {22, 1}, {29, 2}, {30, 8}, {31, 8}, {32, 2}, {33, 2},
                                             {34, 2}, {41, 8}, {42, 4}, {46, 4}, {53, 1}, {58, 1}, {63, 1},
                                             {64, 1}, {65, 1}, {68, 0}, {69, 1}, {70, 0}, {73, 18}, {74, 9}};
    for (auto [offset, value] : bytes) page[static_cast<size_t>(offset)] = value;
    answerWith(page);
    QrnControllerFuncPage f(0, kController);
    ASSERT_TRUE(f.isOK());
    EXPECT_EQ(f.getRaidLevels(), 0x23u);
    EXPECT_EQ(f.getMaxLogicalDrives(), 24);
    EXPECT_EQ(f.getQuickInitSupported(), 1);
    EXPECT_EQ(f.getMaxAssignedSparesPerArray(), 2);
    EXPECT_EQ(f.getMaxGlobalSpares(), 8);
    EXPECT_EQ(f.getMaxRaid0Members(), 8);
    EXPECT_EQ(f.getMinRaid0Members(), 2);
    EXPECT_EQ(f.getMaxRaid1Members(), 2);
    EXPECT_EQ(f.getMinRaid1Members(), 2);
    EXPECT_EQ(f.getMaxRaid10Members(), 8);
    EXPECT_EQ(f.getMinRaid10Members(), 4);
    EXPECT_EQ(f.getMaxChannels(), 4);
    EXPECT_EQ(f.getMaxSpannedArrays(), 1);
    EXPECT_EQ(f.getAutoRebuildSupported(), 1);
    EXPECT_EQ(f.getSimpleVolumesSupported(), 1);
    EXPECT_EQ(f.getDriveWriteCacheSupported(), 1);
    EXPECT_EQ(f.getCapacityCoercionSupported(), 1);
    EXPECT_EQ(f.getMetadataMembers(), 0);
    EXPECT_EQ(f.getFlashBiosSupported(), 1);
    EXPECT_EQ(f.getMaxTotalRaidMembers(), 0);
    // This agrees with the configuration page layout, where 18 entries of 108 bytes fit.
    EXPECT_EQ(f.getEntriesPerConfigPage(), 18);
    EXPECT_EQ(f.getByte74(), 9);
}

TEST_F(PagesTest, DeviceFunctionPageFields) {
    std::vector<uint8_t> page(2048, 0);
    page[0] = 2;
    page[1] = 0x40;
    setLe32(&page[4], 1000);
    setLe32(&page[8], 250);
    setLe16(&page[20], 1);
    setLe16(&page[22], 3);
    // Member states are 16-bit values starting at offset 20, so member 1013 lies at 20 + 2 * 1013
    // = 2046, the last two bytes of the page. Member 1014 would begin at 2048 and therefore reads
    // as 0.
    setLe16(&page[2046], 0x77);
    answerWith(page);
    QrnDeviceFuncPage d(0, makePath({1, 2}));
    EXPECT_EQ(d.getTaskCode(), 2);
    EXPECT_EQ(d.getTaskDetail(), 0x40);
    EXPECT_EQ(d.getTotalWork(), 1000u);
    EXPECT_EQ(d.getWorkDone(), 250u);
    EXPECT_EQ(d.getMemberState(0), 1);
    EXPECT_EQ(d.getMemberState(1), 3);
    EXPECT_EQ(d.getMemberState(1013), 0x77);  // the last member that fits
    EXPECT_EQ(d.getMemberState(1014), 0);
    EXPECT_EQ(d.getMemberState(-1), 0);
}

TEST(DeviceDefTest, ReadersFollowTheLayout) {
    // The two layouts place the same field differently: the target is the word at 0 in the short
    // record but byte 1 in the long one, and the size is at 4 against 16.
    std::vector<uint8_t> shortRecord(24, 0);
    setLe16(&shortRecord[0], 5);
    setLe16(&shortRecord[2], 1);
    setLe32(&shortRecord[4], 0x01000000);
    setLe16(&shortRecord[8], 13);
    shortRecord[10] = 0x04;
    setLe32(&shortRecord[12], 1600);
    setLe32(&shortRecord[16], 800);
    shortRecord[20] = 0x20;
    shortRecord[21] = 16;
    shortRecord[22] = 0x0F;
    std::vector<uint8_t> longRecord(32, 0);
    longRecord[0] = 2;
    longRecord[1] = 7;
    longRecord[2] = 0;
    longRecord[3] = 0;
    longRecord[4] = 0x04;
    longRecord[6] = 1;
    longRecord[7] = 0;
    longRecord[8] = 0x09;
    longRecord[9] = 3;
    setLe32(&longRecord[16], 0x02000000);
    setLe32(&longRecord[24], 0x5000EE00);
    setLe32(&longRecord[28], 0x12345678);

    // The flag alone selects the layout. The constructor gets no length, so the caller must supply
    // 24 bytes for a short record and 32 for a long one.
    const QrnDeviceDef s(shortRecord.data(), false);
    const QrnDeviceDef l(longRecord.data(), true);
    struct Case {
        const char* field;
        uint32_t (*read)(const QrnDeviceDef&);
        uint32_t shortValue, longValue;
    };
    // Each lambda becomes a plain function pointer, which requires its return type to be exactly
    // uint32_t; that is why the narrower getters are cast. Fields a layout lacks read as 0, except
    // the phy number, which reads as 0x7FFFFFFF in a short record because 0 would be a valid phy.
    const Case cases[] = {
        {"channel", [](const QrnDeviceDef& d) { return d.getChannel(); }, 0, 2},
        {"target", [](const QrnDeviceDef& d) { return d.getTargetID(); }, 5, 7},
        {"lun", [](const QrnDeviceDef& d) { return d.getLUN(); }, 1, 0},
        {"size", [](const QrnDeviceDef& d) { return d.getSize(); }, 0x01000000, 0x02000000},
        {"type", [](const QrnDeviceDef& d) { return d.getDeviceType(); }, 13, 0},
        {"attributes", [](const QrnDeviceDef& d) { return static_cast<uint32_t>(d.getAttributes()); }, 4, 4},
        {"requestedRate", [](const QrnDeviceDef& d) { return d.getRequestedRate(); }, 1600, 1},
        {"negotiatedRate", [](const QrnDeviceDef& d) { return d.getNegotiatedRate(); }, 800, 0},
        {"byte20", [](const QrnDeviceDef& d) { return static_cast<uint32_t>(d.getByte20()); }, 0x20, 0},
        {"busWidth", [](const QrnDeviceDef& d) { return static_cast<uint32_t>(d.getBusWidth()); }, 16, 1},
        {"flags", [](const QrnDeviceDef& d) { return static_cast<uint32_t>(d.getFlags()); }, 0x0F, 0x09},
        {"phy", [](const QrnDeviceDef& d) { return d.getPhyNumber(); }, 0x7FFFFFFF, 3},
        {"sas0", [](const QrnDeviceDef& d) { return d.getSASAddress0(); }, 0, 0x5000EE00},
        {"sas1", [](const QrnDeviceDef& d) { return d.getSASAddress1(); }, 0, 0x12345678},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.read(s), c.shortValue) << c.field;
        EXPECT_EQ(c.read(l), c.longValue) << c.field;
    }
    EXPECT_FALSE(s.isLong());
    EXPECT_TRUE(l.isLong());
    // A default-constructed definition behaves like an all-zero short record, including the phy
    // number that marks "none".
    const QrnDeviceDef empty;
    EXPECT_FALSE(empty.isLong());
    EXPECT_EQ(empty.getTargetID(), 0u);
    EXPECT_EQ(empty.getPhyNumber(), 0x7FFFFFFFu);
}

TEST_F(PagesTest, PhysicalDeviceRecordsStayInsideThePage) {
    struct Case {
        const char* name;
        uint16_t count;
        int lastShort;  // highest short index answered
        int lastLong;
    };
    // Short records take 24 bytes from offset 4, so 85 of them end at 4 + 24 * 85 = 2044 and one
    // more would not fit. The long layout stops after 32 records. A smaller count limits both, as
    // with 3, where index 2 is the last.
    const Case cases[] = {
        {"fewRecords", 3, 2, 2},
        {"longLayoutStopsAt32", 40, 39, 31},
        {"shortLayoutStopsAt85", 0xFFFF, 84, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> page(2048, 0);
        setLe16(&page[0], c.count);
        // Each short record stores its own index as the target id, so the check below can tell
        // that the right record was read.
        for (int i = 0; i < 85; ++i) setLe16(&page[static_cast<size_t>(4 + 24 * i)], static_cast<uint16_t>(i));
        answerWith(page);
        QrnAdapterPhysDevicePage phys(0, kController, 0);
        // Unlike the configuration page's count, this one is returned unclamped, even 0xFFFF. A
        // loop over the records must rely on getEntry or getEntry32 returning false.
        EXPECT_EQ(phys.getCount(), c.count);
        QrnDeviceDef def;
        EXPECT_TRUE(phys.getEntry(c.lastShort, def));
        EXPECT_EQ(def.getTargetID(), static_cast<uint32_t>(c.lastShort));
        EXPECT_FALSE(phys.getEntry(c.lastShort + 1, def));
        // The page is filled in the short layout, so for long records only the index limit and the
        // layout flag are checked, not field values.
        EXPECT_TRUE(phys.getEntry32(c.lastLong, def));
        EXPECT_TRUE(def.isLong());
        EXPECT_FALSE(phys.getEntry32(c.lastLong + 1, def));
        EXPECT_FALSE(phys.getEntry(-1, def));
    }
}

TEST_F(PagesTest, ViewTraces) {
    answerWith(configPage(2, 2));
    QrnControllerConfig page(0, kRoot, 0);
    DebugMaskScope mask(0x30);
    testing::internal::CaptureStderr();
    // An adapter view traces its construction only under the base class name, but its deletion
    // runs both destructors, the derived one first. That makes three lines here against two for
    // the plain entry.
    delete page.getAdapterEntry(0);
    delete page.getEntry(1);
    { QrnDeviceDef def; }
    // The page was built before the capture began and is still alive here, so only the views and
    // the QrnDeviceDef appear in the text.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Constructing QrnConfigPage command\nDestructing QrnAdapterConfigPage command\n"
              "Destructing QrnConfigPage command\n"
              "Constructing QrnConfigPage command\nDestructing QrnConfigPage command\n"
              "Constructing QrnDeviceDef command\nDestructing QrnDeviceDef command\n");
}

}  // namespace
