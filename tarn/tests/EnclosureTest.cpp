// Enclosure and port-mode commands: SAF-TE reads, identify and slot hash; SES-2 page reads; the SAS
// protocol-specific port mode page with its nexus loss time and phys.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "storlib/Enclosure.h"
#include "storlib/PhysicalDevice.h"
#include "tarn/QrnEnclosure.h"
#include "tarn/tests/FakeController.h"

using namespace tarntest;

namespace {

// Checks the enclosure and SAS port commands from both sides: the bytes they put in the CDB,
// packet and data area, and the values they read back from a scripted answer. A test installs an
// answer function on the fixture's fake device before it builds a command object, because
// constructors here can send requests themselves. SafteDevice and PortModeDrive choose an answer
// from the CDB and hold fields that a test changes to provoke other outcomes. Both must outlive
// the requests they answer, since their functions point back to them.
const LDPath kEnclosure = makePath({0x00, 0x00, 0x00, 0x00, 0x06});

// A SAF-TE enclosure with 2 fans, 1 power supply, 4 slots (device ids 0, 1, 3, 5), 1 temperature sensor.
class SafteDevice {
public:
    // Looked up at each request, so a test can switch it on after the answer function is
    // installed.
    bool failConfig = false;
    // Four bytes per slot. The last byte of each group is the one that enters the slot hash, here
    // 1, 2, 0 and 0.
    std::vector<uint8_t> slotStatus = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};

    // READ BUFFER (0x3C) requests are told apart by the buffer id in CDB byte 2: 0 for
    // configuration, 1 for status, 4 for slot status. Other requests, such as the 0x3B writes,
    // succeed with the buffer left as it came.
    FakeDevice::Answer answer() {
        return [this](const Request& r, std::span<uint8_t> out) {
            const uint8_t* cdb = r.in.data() + kCdb;
            if (cdb[0] == 0x3C && cdb[2] == 0) {
                if (failConfig) {
                    // The failure is reported in the buffer alone, as a CHECK CONDITION with sense
                    // key 4. The IOCTL itself still succeeds, so the command has to look at the
                    // packet status to notice.
                    setStatus(out, 2);
                    setSense(out, 0x70, 4, 0x44, 0);
                } else {
                    // The first three bytes count fans, power supplies and slots. They fix where
                    // the slot ids stand in the status answer, so a change here also needs new
                    // status bytes and a new expected length.
                    putData(out, 0, {2, 1, 4, 0, 1, 1, 0x80});
                }
            } else if (cdb[0] == 0x3C && cdb[2] == 1) {
                // fans, power supply, slots, door, speaker, temperature, flags
                putData(out, 0, {0, 0, 0, 0, 1, 3, 5, 0x80, 0, 40, 0, 0, 0});
            } else if (cdb[0] == 0x3C && cdb[2] == 4) {
                putData(out, 0, slotStatus);
            }
            return IoctlResult{0, static_cast<uint32_t>(out.size())};
        };
    }
};

// Each test gets a new fake device with an empty request list, so request indexes and counts start
// at zero.
class EnclosureTest : public ControllerTest {};

TEST_F(EnclosureTest, SafteReadsConfigurationThenStatus) {
    SafteDevice safte;
    device->answer = safte.answer();
    // With true as the last argument the constructor itself reads the configuration and then the
    // status.
    QrnSafteCommand command(0, kEnclosure, 256, true);
    ASSERT_NE(command.getConfig(), nullptr);
    ASSERT_NE(command.getStatus(), nullptr);
    EXPECT_EQ(command.getConfig()->getSlotCount(), 4);
    // 2 fans + 1 power supply + 4 slots + door + speaker + 1 temperature + 3 trailing bytes = 13.
    // The second request must ask for exactly this length.
    EXPECT_EQ(command.getConfig()->getStatusLength(), 13);
    // The slot ids follow the three fan and power supply bytes and read 0, 1, 3, 5, so device 3 is
    // at index 2.
    EXPECT_EQ(command.getStatus()->findSlot(3), 2u);
    ASSERT_EQ(device->requests.size(), 2u);
    const std::vector<uint8_t>& config = device->requests[0].in;
    EXPECT_EQ(std::vector<uint8_t>(config.begin() + kCdb, config.begin() + kCdb + 10),
              (std::vector<uint8_t>{0x3C, 0x01, 0, 0, 0, 0, 0, 0, 64, 0}));
    EXPECT_EQ(le16(&config[kPacket + 74]), 5);
    EXPECT_EQ(le32(&config[kPacket + 104]), 64u);
    const std::vector<uint8_t>& status = device->requests[1].in;
    EXPECT_EQ(std::vector<uint8_t>(status.begin() + kCdb, status.begin() + kCdb + 10),
              (std::vector<uint8_t>{0x3C, 0x01, 1, 0, 0, 0, 0, 0, 13, 0}));
    // The transfer length is sent twice, in the CDB and as a little-endian packet field, and the
    // two must agree.
    EXPECT_EQ(le32(&status[kPacket + 104]), 13u);
}

// Turning a device id into a slot needs the configuration and status. Without them, or with an id
// that is in no slot, identify fails before sending anything; a failed configuration read gives -5
// instead of -2.
TEST_F(EnclosureTest, SafteIdentify) {
    struct Case {
        const char* name;
        bool read;
        bool failConfig;
        bool on;
        int deviceID;
        int expectReturn;
        bool sends;
    };
    const Case cases[] = {
        {"onFindsTheSlot", true, false, true, 3, 0, true},
        {"offFindsTheSlot", true, false, false, 5, 0, true},
        {"unknownDevice", true, false, true, 9, -2, false},
        {"notRead", false, false, true, 3, -2, false},
        {"configReadFailed", true, true, true, 3, -5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SafteDevice safte;
        safte.failConfig = c.failConfig;
        device->answer = safte.answer();
        QrnSafteCommand command(0, kEnclosure, 256, c.read);
        // Drops the reads made by the constructor, so that the count below covers identify alone.
        device->requests.clear();
        const Ret r = command.identify(c.on, c.deviceID);
        EXPECT_EQ(r.getReturn(), c.expectReturn);
        ASSERT_EQ(device->requests.size(), c.sends ? 1u : 0u);
        // sent() takes the last recorded request and must not be called on an empty list.
        if (!c.sends) continue;
        const std::vector<uint8_t>& b = sent();
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + kCdb, b.begin() + kCdb + 10),
                  (std::vector<uint8_t>{0x3B, 0x01, 0, 0, 0, 0, 0, 0, 64, 0}));
        EXPECT_EQ(b[kPacket + 56], 1);
        EXPECT_EQ(le32(&b[kPacket + 104]), 64u);
        EXPECT_EQ(b[kData + 0], 0x12);
        // The slot index is sent, not the device id: ids 0, 1, 3, 5 put device 3 in slot 2 and
        // device 5 in slot 3.
        EXPECT_EQ(b[kData + 1], c.deviceID == 3 ? 2 : 3);
        EXPECT_EQ(b[kData + 2], c.on ? 4 : 0);
    }
}

TEST_F(EnclosureTest, SafteSlotHash) {
    SafteDevice safte;
    device->answer = safte.answer();
    QrnSafteCommand command(0, kEnclosure, 256, true);
    ASSERT_EQ(command.readSlotStatus().getReturn(), 0);
    const std::vector<uint8_t>& b = sent();
    EXPECT_EQ(b[kCdb + 2], 4);
    // 4 slots of 4 bytes each.
    EXPECT_EQ(b[kCdb + 8], 16);
    // Four slots with byte 3 = 1, 2, 0, 0.
    EXPECT_EQ(command.getSlotHash(), ((1u * 101 + 2) * 101 + 0) * 101 + 0);
    const uint8_t twoSlots[] = {0, 0, 0, 1, 0, 0, 0, 2};
    EXPECT_EQ(QrnSafteCommand::slotHashOf(twoSlots, 2, 8), 103u);
    // Slots past the bytes received do not count.
    EXPECT_EQ(QrnSafteCommand::slotHashOf(twoSlots, 200, 8), 103u);

    QrnSafteCommand unread(0, kEnclosure, 256, false);
    device->requests.clear();
    EXPECT_EQ(unread.readSlotStatus().getReturn(), -2);
    EXPECT_TRUE(device->requests.empty());

    // A configuration that failed to read leaves no slots to read either.
    safte.failConfig = true;
    // Unlike identify, which returns -5 after a failed configuration read, readSlotStatus returns
    // -2 here, as if nothing had been read.
    QrnSafteCommand unreadable(0, kEnclosure, 256, true);
    device->requests.clear();
    EXPECT_EQ(unreadable.readSlotStatus().getReturn(), -2);
    EXPECT_TRUE(device->requests.empty());
}

TEST_F(EnclosureTest, SafteWriteSlotStatusCopiesTheBytes) {
    // Writing needs no configuration, so an object that has read nothing can still send the bytes.
    QrnSafteCommand command(0, kEnclosure, 64, false);
    const uint8_t bytes[] = {0x10, 1, 2, 3, 4};
    ASSERT_EQ(command.writeSlotStatus(bytes, 5).getReturn(), 0);
    const std::vector<uint8_t>& b = sent();
    EXPECT_EQ(b[kCdb], 0x3B);
    EXPECT_EQ(b[kCdb + 8], 5);
    EXPECT_EQ(std::memcmp(&b[kData], bytes, 5), 0);
    EXPECT_EQ(le32(&b[kPacket + 104]), 5u);
}

TEST_F(EnclosureTest, SesTwoPageReads) {
    bool fail = false;
    device->answer = [&fail](const Request&, std::span<uint8_t> out) {
        // The data is filled in even when the status reports a failure, so the empty page expected
        // later must come from the status check and not from absent data.
        if (fail) setStatus(out, 2);
        putData(out, 0, {2, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8});
        return IoctlResult{0, static_cast<uint32_t>(out.size())};
    };
    QrnSES2Command command(0, kEnclosure, 2048);
    Buffer page(10);
    ASSERT_TRUE(command.getStatusPage(page));
    // The page buffer takes the size given to the constructor, whatever size it had before. The
    // supported pages read uses 255 instead.
    EXPECT_EQ(page.Size(), 2048u);
    EXPECT_EQ(page[0], 2);
    EXPECT_EQ(page[11], 8);
    Buffer supported;
    ASSERT_TRUE(command.getSupportedPages(supported));
    EXPECT_EQ(supported.Size(), 255u);
    fail = true;
    EXPECT_FALSE(command.getStatusPage(page));
    // A failed read also empties the buffer, so the earlier page cannot be mistaken for a new one.
    EXPECT_EQ(page.Size(), 0u);
    const std::pair<bool (QrnSES2Command::*)(Buffer&), uint8_t> readers[] = {
        {&QrnSES2Command::getConfigurationPage, 1},
        {&QrnSES2Command::getElementDescriptorPage, 7},
        {&QrnSES2Command::getAdditionalElementStatusPage, 10},
        {&QrnSES2Command::getDownloadMicrocodeStatusPage, 14},
    };
    // The device is still failing here, so the results are ignored and just the request is
    // checked: page code in CDB byte 2, length 2048 high byte first in bytes 3 and 4.
    for (auto [reader, code] : readers) {
        Buffer out;
        (command.*reader)(out);
        EXPECT_EQ(sent()[kCdb + 2], code);
        EXPECT_EQ(sent()[kCdb + 3] << 8 | sent()[kCdb + 4], 2048);
    }
}

// A SAS drive answering the protocol-specific port mode page.
class PortModeDrive {
public:
    int phys = 2;
    uint16_t nexusLoss = 0x07D0;
    bool changeable = true;
    bool valid = true;
    // The first 20 data bytes of the last MODE SELECT: 12 bytes ahead of the page, then the 8-byte
    // page.
    std::vector<uint8_t> selected;

    // MODE SELECT (0x15) is recorded and MODE SENSE (0x1A) answered. CDB byte 3 chooses between
    // the short page with the time and the subpage with the phys; byte 2 chooses between current
    // values (0x19) and the mask of changeable bits.
    FakeDevice::Answer answer() {
        return [this](const Request& r, std::span<uint8_t> out) {
            const uint8_t* cdb = r.in.data() + kCdb;
            uint8_t* d = out.data() + kData;
            if (cdb[0] == 0x15) {
                selected.assign(r.in.begin() + kData, r.in.begin() + kData + 20);
                return IoctlResult{0, static_cast<uint32_t>(out.size())};
            }
            // With valid off the call succeeds but no page is filled in.
            if (cdb[0] != 0x1A || !valid) return IoctlResult{0, static_cast<uint32_t>(out.size())};
            // Nonzero filler, so that a later MODE SELECT can be seen to clear these header bytes.
            d[0] = 0x55;
            d[1] = 0x66;
            d[2] = 0x77;
            if (cdb[3] == 0) {
                d[12] = 0x99;  // PS bit set
                d[13] = 6;
                d[14] = 0x06;
                d[15] = 0x44;
                if (cdb[2] == 0x19) {
                    d[16] = static_cast<uint8_t>(nexusLoss >> 8);
                    d[17] = static_cast<uint8_t>(nexusLoss);
                } else {
                    d[16] = d[17] = changeable ? 0xFF : 0;
                }
            } else {
                d[12] = 0x59;
                d[13] = 1;
                d[19] = static_cast<uint8_t>(phys);
                const size_t length = cdb[4];
                // Adds a phy only if its whole 48-byte descriptor fits the requested length. A
                // 20-byte request thus gets the count and no phys, while 116 bytes hold two.
                for (int i = 0; i < phys && 20 + 48 * (i + 1) <= static_cast<int>(length); ++i) {
                    uint8_t* p = d + 20 + 48 * i;
                    p[1] = static_cast<uint8_t>(i);
                    p[4] = 0x10;
                    p[5] = 0x09;
                    p[6] = 0x0F;
                    p[7] = 0x81;
                    // The phy index is added to each byte, which gives every phy its own address:
                    // phy 1 starts at 0x51.
                    for (int k = 0; k < 8; ++k) p[8 + k] = static_cast<uint8_t>(0x50 + k + i);
                    for (int k = 0; k < 8; ++k) p[16 + k] = static_cast<uint8_t>(0xB0 + k);
                    p[24] = 4;
                    p[32] = 0x89;
                    p[33] = 0xA9;
                }
            }
            return IoctlResult{0, static_cast<uint32_t>(out.size())};
        };
    }
};

TEST_F(EnclosureTest, PortModePageReadsTimeAndPhys) {
    PortModeDrive drive;
    device->answer = drive.answer();
    QrnProtocolSpecificPort port(0, kEnclosure, "5000EE0012345678");
    EXPECT_EQ(port.getITNexusLossTime(), 0x07D0);
    EXPECT_TRUE(port.isITNexusLossTimeChangeable());
    ASSERT_EQ(device->requests.size(), 4u);
    // The phy page is read twice: 20 bytes to learn the count, then 20 + 48 * 2 = 116 bytes for
    // the descriptors.
    EXPECT_EQ(device->requests[2].in[kCdb + 4], 20);
    EXPECT_EQ(device->requests[3].in[kCdb + 4], 116);
    EXPECT_EQ(le32(&device->requests[3].in[kPacket + 104]), 116u);
    EXPECT_EQ(port.getPhyPage().Size(), 116u);
    EXPECT_EQ(port.getPhyCount(), 2);
    std::unique_ptr<SASPhy> phy(port.createPhy(1));
    ASSERT_TRUE(phy);
    EXPECT_EQ(phy->getPhyID(), 1);
    EXPECT_EQ(phy->getSASAddress(), "5152535455565758");
    EXPECT_EQ(phy->getAttachedSASAddress(), "B0B1B2B3B4B5B6B7");
    EXPECT_EQ(phy->getAttachedPhyID(), 4);
    EXPECT_EQ(phy->getInitiatorProtocols(), 0);
    // The 0x0F in the descriptor loses bit 0, and the 0x81 behind the next value loses both its
    // set bits.
    EXPECT_EQ(phy->getAttachedInitiatorProtocols(), 0x0E);
    EXPECT_EQ(phy->getAttachedTargetProtocols(), 0x00);
    EXPECT_EQ(phy->getAttachedDeviceType(), 1);
    EXPECT_EQ(phy->getNegPhyLinkRate(), 9);
    // Each rate byte holds two values: 0x89 is programmed minimum 8 and hardware minimum 9, 0xA9
    // programmed maximum 0xA and hardware maximum 9.
    EXPECT_EQ(phy->getProgMinPhyLinkRate(), 8);
    EXPECT_EQ(phy->getProgMaxPhyLinkRate(), 0xA);
    EXPECT_EQ(phy->getHwMinPhyLinkRate(), 9);
    EXPECT_EQ(phy->getHwMaxPhyLinkRate(), 9);
    // Phy indexes start at 0, so with two phys index 2 gives null.
    EXPECT_EQ(port.createPhy(2), nullptr);
}

TEST_F(EnclosureTest, PortModeSetsTheNexusLossTime) {
    PortModeDrive drive;
    device->answer = drive.answer();
    QrnProtocolSpecificPort port(0, kEnclosure, "5000EE0012345678");
    ASSERT_TRUE(port.setITNexusLossTime(0x1234));
    ASSERT_EQ(drive.selected.size(), 20u);
    const std::vector<uint8_t>& s = drive.selected;
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], 0);
    // The drive answered 0x99; bit 7 is masked off before the page goes back.
    EXPECT_EQ(s[12], 0x19);  // PS bit cleared
    EXPECT_EQ(s[13], 6);
    EXPECT_EQ(s[15], 0);
    EXPECT_EQ(s[16], 0x12);
    EXPECT_EQ(s[17], 0x34);
    const std::vector<uint8_t>& b = sent();
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + kCdb, b.begin() + kCdb + 6),
              (std::vector<uint8_t>{0x15, 0x11, 0, 0, 20, 0}));

    drive.changeable = false;
    // The changed mask is checked through a new object, and setting the time must then fail.
    QrnProtocolSpecificPort fixed(0, kEnclosure, "x");
    EXPECT_FALSE(fixed.isITNexusLossTimeChangeable());
    EXPECT_FALSE(fixed.setITNexusLossTime(1));
}

TEST_F(EnclosureTest, PortModeInvalidAnswersLeaveEverythingUnset) {
    PortModeDrive drive;
    drive.valid = false;
    device->answer = drive.answer();
    QrnProtocolSpecificPort port(0, kEnclosure, "x");
    EXPECT_EQ(port.getITNexusLossTime(), 0);
    EXPECT_FALSE(port.isITNexusLossTimeChangeable());
    EXPECT_EQ(port.getPhyCount(), 0);
    EXPECT_EQ(port.createPhy(0), nullptr);
    EXPECT_FALSE(port.setITNexusLossTime(5));
    // Two reads of the short page and one for the phy count. With no phys there is no second phy
    // read, and the refused set sends nothing.
    EXPECT_EQ(device->requests.size(), 3u);
}

TEST_F(EnclosureTest, PortModeListsAtMostFourPhys) {
    PortModeDrive drive;
    drive.phys = 8;
    device->answer = drive.answer();
    QrnProtocolSpecificPort port(0, kEnclosure, "x");
    // 212 bytes for four phys; a fifth would make 260, more than the one-byte length in the CDB
    // can hold.
    EXPECT_EQ(device->requests.back().in[kCdb + 4], 20 + 48 * 4);
    // The drive's own count stays available beside the capped one, which is the limit for
    // createPhy.
    EXPECT_EQ(port.getReportedPhyCount(), 8);
    EXPECT_EQ(port.getPhyCount(), 4);
    std::unique_ptr<SASPhy> last(port.createPhy(3));
    EXPECT_TRUE(last);
    EXPECT_EQ(port.createPhy(4), nullptr);
}

}  // namespace
