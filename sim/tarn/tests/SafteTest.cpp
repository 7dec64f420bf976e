/*
 * Drives a simulated SAF-TE enclosure through READ BUFFER and WRITE BUFFER requests and checks the
 * reply bytes and the model's own fields. Each test builds a fresh enclosure, wraps a Call into a
 * request, hands both to safteCommand and inspects the ScsiReply. Writes change the enclosure and
 * are logged in it, so within a test the order of commands matters. Slot status reads matter too,
 * because queued slot changes take effect as those polls go by.
 */
#include <gtest/gtest.h>

#include "sim/tarn/safte.h"
#include "sim/tarn/tests/ScsiTestSupport.h"

namespace tarnsim {
namespace {

using namespace tarnsim::test;

// Two fans, two supplies, eight slots (devices 0-3 in slots 0-3), a door lock, two sensors, a speaker.
SafteEnclosure eightSlots() {
    // The element counts fix every offset used below: 2 fans and 2 supplies put the slot ids at
    // status byte 4, and 8 slots end them at byte 11. Slots 4 to 7 keep their default deviceId,
    // which the status block reports as 0xFF.
    SafteEnclosure e;
    e.fans = {0x00, 0x01};
    e.powerSupplies = {0x00, 0x11};
    e.slots.resize(8);
    for (uint8_t i = 0; i < 4; ++i) e.slots[i].deviceId = i;
    e.doorLockPresent = true;
    e.doorLock = 0x01;
    e.speakerPresent = true;
    e.speaker = 0x00;
    e.temperatures = {40, 45};
    e.tempFlags1 = 0x80;
    return e;
}

// Status length as the host derives it from the configuration block.
size_t statusLength(const std::vector<uint8_t>& config) { return config[0] + config[1] + config[2] + config[4] + 5; }

// Folds only byte 3 of each four-byte slot record, the occupancy, into the hash, so changes in
// bytes 0-2 go unnoticed. Multiplying by 101 at each step makes the result depend on which slot is
// occupied, not just on how many are. Overflow wraps, which is harmless for a comparison.
uint32_t slotHash(const std::vector<uint8_t>& slotStatus) {
    uint32_t h = 0;
    for (size_t i = 0; i + 3 < slotStatus.size(); i += 4) h = h * 101 + slotStatus[i + 3];
    return h;
}

TEST(SafteEnclosure, ConfigurationAndStatusBlocksReadAsTheHostParsesThem) {
    SafteEnclosure e = eightSlots();
    ScsiReply config = safteCommand(e, readBuffer(0, 64).request());
    ASSERT_TRUE(config.ok());
    ASSERT_EQ(config.data.size(), 64u);
    EXPECT_EQ((std::vector<uint8_t>(config.data.begin(), config.data.begin() + 7)),
              (std::vector<uint8_t>{2, 2, 8, 1, 2, 1, 0x80}));
    // 2 fans + 2 supplies + 8 slots + 2 sensors + 5 fixed bytes = 19. The door lock flag in byte 3
    // is left out of the sum because its status byte is among the five.
    const size_t n = statusLength(config.data);
    EXPECT_EQ(n, 19u);

    ScsiReply status = safteCommand(e, readBuffer(1, uint32_t(n)).request());
    ASSERT_TRUE(status.ok());
    ASSERT_EQ(status.data.size(), n);
    // fans, supplies, slot device ids, door lock, speaker, sensors, two flag bytes and one more byte
    EXPECT_EQ(status.data, (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x11, 0, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,
                                                 0x00, 40, 45, 0x80, 0x00, 0x00}));
}

TEST(SafteEnclosure, SlotOperationsAndSlotStatusAreRecordedPerSlot) {
    SafteEnclosure e = eightSlots();
    std::vector<uint8_t> op(64, 0);
    // Byte 0 selects the slot operation, byte 1 the slot and byte 2 the flags. Flag 0x04 turns
    // identify on, and sending the same operation with flags 0 turns it off again.
    op[0] = 0x12;
    op[1] = 2;
    op[2] = 0x04;
    ASSERT_TRUE(safteCommand(e, writeBuffer(op, 64).request()).ok());
    EXPECT_TRUE(e.slots[2].identify);
    op[2] = 0x00;
    ASSERT_TRUE(safteCommand(e, writeBuffer(op, 64).request()).ok());
    EXPECT_FALSE(e.slots[2].identify);

    // Device slot status: 0x10, then three bytes per slot.
    std::vector<uint8_t> block(1 + 3 * 8, 0);
    block[0] = 0x10;
    block[1 + 3 * 0] = 0x01;
    block[1 + 3 * 1] = 0x42;
    block[1 + 3 * 3] = 0x01;
    block[2 + 3 * 3] = 0x01;
    ASSERT_TRUE(safteCommand(e, writeBuffer(block, uint32_t(block.size())).request()).ok());
    // Slot n's three bytes start at 1 + 3 * n, so slot 1 is filled from block[4] and slot 3 from
    // block[10] and block[11].
    EXPECT_EQ(e.slots[1].status, (std::array<uint8_t, 3>{0x42, 0, 0}));
    EXPECT_EQ(e.slots[3].status, (std::array<uint8_t, 3>{0x01, 0x01, 0}));

    // Both slot operations are logged, including the one that only switched identify off, so the
    // slot status write is entry 2.
    ASSERT_EQ(e.writes.size(), 3u);
    EXPECT_EQ(e.writes[0].kind, SafteWrite::Kind::SlotOperation);
    EXPECT_EQ(e.writes[0].slot, 2);
    EXPECT_EQ(e.writes[0].flags, 0x04);
    EXPECT_EQ(e.writes[2].kind, SafteWrite::Kind::SlotStatus);
    EXPECT_EQ(e.writes[2].data, block);

    // Slot status read back: what was written in bytes 0-2, occupancy in byte 3.
    ScsiReply slots = safteCommand(e, readBuffer(4, 32).request());
    ASSERT_TRUE(slots.ok());
    ASSERT_EQ(slots.data.size(), 32u);
    // Records are four bytes wide here against three in the write, so slot 1 starts at byte 4 and
    // byte 1 of slot 3 is at 13.
    EXPECT_EQ(slots.data[4 * 1], 0x42);
    EXPECT_EQ(slots.data[4 * 3 + 1], 0x01);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(slots.data[4 * i + 3], i < 4 ? 1 : 0) << "slot " << i;
}

TEST(SafteEnclosure, QueuedSlotChangesShowBetweenPolls) {
    SafteEnclosure e = eightSlots();
    e.pendingChanges.push_back({1, 0, 0xFF});  // disk in slot 0 pulled after the first poll
    e.pendingChanges.push_back({2, 5, 9});     // device 9 inserted in slot 5 after the second

    // Occupancy by slot runs 11110000, 01110000, 01110100 and then stays, so the first two steps
    // must change the hash and the last must not.
    std::vector<uint32_t> hashes;
    for (int poll = 0; poll < 4; ++poll) {
        ScsiReply r = safteCommand(e, readBuffer(4, 32).request());
        ASSERT_TRUE(r.ok());
        hashes.push_back(slotHash(r.data));
    }
    EXPECT_NE(hashes[0], hashes[1]);
    EXPECT_NE(hashes[1], hashes[2]);
    EXPECT_EQ(hashes[2], hashes[3]);
    EXPECT_TRUE(e.pendingChanges.empty());

    ScsiReply status = safteCommand(e, readBuffer(1, 19).request());
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.data[4 + 0], 0xFF);  // slot 0 now empty
    EXPECT_EQ(status.data[4 + 5], 9);
}

TEST(SafteEnclosure, MalformedRequestsAreRejected) {
    std::vector<uint8_t> unknownFunction(64, 0);
    unknownFunction[0] = 0x11;
    std::vector<uint8_t> slotOutOfRange(64, 0);
    slotOutOfRange[0] = 0x12;
    // Slots are numbered 0 to 7, so 8 is the first number out of range.
    slotOutOfRange[1] = 8;
    // Seven slots make 22 bytes, while an enclosure of eight needs 25.
    std::vector<uint8_t> shortSlotStatus(1 + 3 * 7, 0);
    shortSlotStatus[0] = 0x10;
    Call wrongMode = readBuffer(0, 64);
    wrongMode.cdb[1] = 0x02;
    Call shortCdb = readBuffer(0, 64);
    // The opcode survives the resize, so it is the CDB length that gets rejected.
    shortCdb.cdb.resize(6);
    Call inquiry{{0x12, 0, 0, 0, 36, 0}, {}, 36};

    struct Case {
        const char* name;
        Call call;
        uint8_t asc;
    } cases[] = {
        {"other opcode", inquiry, sense::kInvalidOpcode},
        {"six-byte cdb", shortCdb, sense::kInvalidFieldInCdb},
        {"mode other than vendor", wrongMode, sense::kInvalidFieldInCdb},
        {"unknown buffer id", readBuffer(2, 64), sense::kInvalidFieldInCdb},
        {"configuration cut short", readBuffer(0, 6), sense::kInvalidFieldInCdb},
        {"status cut short", readBuffer(1, 18), sense::kInvalidFieldInCdb},
        {"slot status cut short", readBuffer(4, 31), sense::kInvalidFieldInCdb},
        {"read beyond the data area", readBuffer(0, 64, 32), sense::kInvalidFieldInCdb},
        {"zero-length write", writeBuffer(unknownFunction, 0), sense::kInvalidFieldInCdb},
        {"write longer than its data", writeBuffer(std::vector<uint8_t>(10, 0x12), 64), sense::kInvalidFieldInCdb},
        {"unknown write function", writeBuffer(unknownFunction, 64), sense::kInvalidFieldInParameters},
        {"slot operation beyond the slots", writeBuffer(slotOutOfRange, 64), sense::kInvalidFieldInParameters},
        {"slot status for too few slots", writeBuffer(shortSlotStatus, uint32_t(shortSlotStatus.size())),
         sense::kParameterListLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh enclosure per case keeps one request from influencing the next, and the checks
        // below show that a rejected request leaves no log entry and no identify flag behind.
        SafteEnclosure e = eightSlots();
        expectRejected(safteCommand(e, c.call.request()), c.asc);
        EXPECT_TRUE(e.writes.empty());
        for (const auto& s : e.slots) EXPECT_FALSE(s.identify);
    }
}

TEST(SafteEnclosure, InquiryTailCarriesTheSafteMark) {
    auto tail = safteInquiryTail();
    // The tail begins at INQUIRY byte 36, so its offset 8 is byte 44.
    EXPECT_EQ(std::string(tail.begin() + 8, tail.begin() + 14), "SAF-TE");  // INQUIRY bytes 44-49
}

}  // namespace
}  // namespace tarnsim
