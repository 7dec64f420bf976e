// SAF-TE enclosure data: the configuration counts, the status block and the enclosure node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storlib/Enclosure.h"
#include "storlib/tests/RecordingWriter.h"
#include "storlib/tests/SesPageBuilder.h"
#include "storlib/tests/EnclosureTestSupport.h"

namespace {

// One row of the table below: the raw configuration bytes and what each getter must return for
// them. statusLength is wider than a byte because four counts of 255 already add up to 1020.
struct ConfigCase {
    const char* name;
    std::vector<uint8_t> block;
    uint16_t fans, supplies, slots, doorLock, temps, speaker;
    bool celsius;
    uint16_t statusLength;
};

TEST(SafteConfigTest, ReadsCountsFromTheConfigurationBlock) {
    // The expected status length is fans + supplies + slots + temperature sensors + 5, the fixed
    // part being door lock, speaker, two flag bytes and one closing byte. The typical row gives 2
    // + 2 + 8 + 2 + 5 = 19, the empty one just 5. Celsius depends on bit 7 of byte 6 alone, so
    // 0x7F reads as false.
    const ConfigCase cases[] = {
        {"typical", {2, 2, 8, 1, 2, 1, 0x80}, 2, 2, 8, 1, 2, 1, true, 19},
        {"fahrenheit", {1, 0, 4, 0, 1, 0, 0x7F}, 1, 0, 4, 0, 1, 0, false, 11},
        {"short block reads missing bytes as 0", {3, 1}, 3, 1, 0, 0, 0, 0, false, 9},
        {"empty block", {}, 0, 0, 0, 0, 0, 0, false, 5},
        {"large counts", {255, 255, 255, 1, 255, 1, 0x80}, 255, 255, 255, 1, 255, 1, true, 1025},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object per row, so the zeros expected for a short block can't be confused with
        // values left by the row before.
        SafteConfig config;
        // For the empty row data() may be null, so a length of 0 has to keep setConfig from
        // reading at all.
        config.setConfig(c.block.data(), c.block.size());
        EXPECT_EQ(config.getFanCount(), c.fans);
        EXPECT_EQ(config.getPowerSupplyCount(), c.supplies);
        EXPECT_EQ(config.getSlotCount(), c.slots);
        EXPECT_EQ(config.getDoorLockPresent(), c.doorLock);
        EXPECT_EQ(config.getTempSensorCount(), c.temps);
        EXPECT_EQ(config.getSpeakerPresent(), c.speaker);
        EXPECT_EQ(config.getCelsius(), c.celsius);
        EXPECT_EQ(config.getStatusLength(), c.statusLength);
    }
}

TEST(SafteConfigTest, WritesCountsAndCopies) {
    SafteConfig config;
    EXPECT_EQ(RecordingWriter::of(config),
              "fanCount:int=0 powerSupplyCount:int=0 slotCount:int=0 doorLockPresent:int=0 tempSensorCount:int=0 "
              "speakerPresent:int=0 celsius:bool=false");
    const uint8_t block[] = {2, 2, 8, 1, 2, 1, 0x80};
    config.setConfig(block, sizeof(block));
    SafteConfig copy(config);
    EXPECT_EQ(RecordingWriter::of(copy),
              "fanCount:int=2 powerSupplyCount:int=2 slotCount:int=8 doorLockPresent:int=1 tempSensorCount:int=2 "
              "speakerPresent:int=1 celsius:bool=true");
    EXPECT_EQ(copy.getParent(), nullptr);
    EXPECT_TRUE(copy.isInstanceOf("SafteConfig"));
    EXPECT_TRUE(copy.isInstanceOf("RaidObject"));
    EXPECT_FALSE(copy.isInstanceOf("SafteStatus"));
}

TEST(SafteStatusTest, FreshStatusHoldsItsInitialValues) {
    SafteStatus status;
    RecordingWriter w;
    // With 164 attributes the groups start at fixed indexes: fans 0, supplies 32, slots 64, door
    // lock 128, speaker 129, temperatures 130, flags 162 and 163.
    status.writeTo(&w);
    // Counts not yet known: the full capacity is written.
    ASSERT_EQ(w.attributes.size(), size_t(32 + 32 + 64 + 2 + 32 + 2));
    EXPECT_EQ(w.attributes[0], "fan0:int=128");
    EXPECT_EQ(w.attributes[31], "fan31:int=128");
    EXPECT_EQ(w.attributes[32], "powerSupply0:int=128");
    EXPECT_EQ(w.attributes[64], "slot0:int=255");
    EXPECT_EQ(w.attributes[128], "doorLock:int=128");
    EXPECT_EQ(w.attributes[129], "speaker:int=0");
    EXPECT_EQ(w.attributes[130], "tempSensor0:int=0");
    EXPECT_EQ(w.attributes[162], "tempFlags1:int=0");
    EXPECT_EQ(w.attributes[163], "tempFlags2:int=0");
    // -1 marks a count that is not yet known, as distinct from a configured count of 0.
    EXPECT_EQ(status.getFanCount(), -1);
    EXPECT_EQ(status.findSlot(3), SafteStatus::kNoSlot);
}

TEST(SafteStatusTest, ReadsTheStatusBlockInTheConfigurationsLayout) {
    sespage::SafteEnclosure e;
    e.fans = {0, 1};
    e.powerSupplies = {0x11};
    e.slots = {4, 5, 9};
    e.doorLockPresent = 1;
    e.doorLock = 1;
    e.speakerPresent = 1;
    e.speaker = 1;
    e.temperatures = {40, 41};
    e.tempFlags1 = 0x80;
    e.tempFlags2 = 0x01;
    SafteConfig config;
    // Each configBlock() call builds its own temporary. Both last until the end of this statement,
    // so the pointer is good for the call but not after it.
    config.setConfig(e.configBlock().data(), e.configBlock().size());
    SafteStatus status;
    auto block = e.statusBlock();
    // The 13 bytes carry no markers; only the counts in config tell where a field starts. Here
    // fans are bytes 0-1, the supply 2, slots 3-5, door lock 6, speaker 7, temperatures 8-9, flags
    // 10-11, and byte 12 closes the block.
    status.setStatus(config, block.data(), block.size());

    EXPECT_EQ(RecordingWriter::of(status),
              "fan0:int=0 fan1:int=1 powerSupply0:int=17 slot0:int=4 slot1:int=5 slot2:int=9 doorLock:int=1 "
              "speaker:int=1 tempSensor0:int=40 tempSensor1:int=41 tempFlags1:int=128 tempFlags2:int=1");

    // findSlot goes from a device id to the zero-based slot holding it: id 9 is the third entry,
    // so slot 2. Id 7 is in no slot.
    struct SlotCase {
        int deviceID;
        uint32_t slot;
    } slots[] = {{4, 0}, {5, 1}, {9, 2}, {7, SafteStatus::kNoSlot}};
    for (const SlotCase& c : slots) EXPECT_EQ(status.findSlot(c.deviceID), c.slot) << c.deviceID;

    // getSlotID has two kinds of miss. Indexes 3 and 63 are inside the 64 kept entries but were
    // not filled, so they still hold 0xFF; 64 and -1 lie outside and give kNoSlot.
    struct IdCase {
        int index;
        uint32_t id;
    } ids[] = {{0, 4}, {2, 9}, {3, 0xFF}, {63, 0xFF}, {64, SafteStatus::kNoSlot}, {-1, SafteStatus::kNoSlot}};
    for (const IdCase& c : ids) EXPECT_EQ(status.getSlotID(c.index), c.id) << c.index;

    // The copy must take over the counts as well as the entries: without them it would write all
    // 164 attributes instead of 12.
    SafteStatus copy(status);
    EXPECT_EQ(RecordingWriter::of(copy), RecordingWriter::of(status));
}

// More entries than the status keeps: the first ones are stored, the rest read over, and the block's later
// fields still land where they belong. Nothing is written past the kept entries.
TEST(SafteStatusTest, SkipsEntriesBeyondItsCapacity) {
    sespage::SafteEnclosure e;
    for (int i = 0; i < 40; ++i) e.fans.push_back(uint8_t(i));
    e.powerSupplies = {0x20, 0x21};
    for (int i = 0; i < 70; ++i) e.slots.push_back(uint8_t(100 + i));
    e.doorLockPresent = 1;
    // A door lock of 0 differs from the initial 128, so the check below shows that the byte was
    // really read, at offset 40 + 2 + 70 = 112.
    e.doorLock = 0;
    for (int i = 0; i < 33; ++i) e.temperatures.push_back(uint8_t(i));
    e.tempFlags1 = 0x81;
    SafteConfig config;
    auto cb = e.configBlock();
    config.setConfig(cb.data(), cb.size());
    SafteStatus status;
    auto block = e.statusBlock();
    status.setStatus(config, block.data(), block.size());

    // The count stays as configured, 40, although only 32 fan entries are kept.
    EXPECT_EQ(status.getFanCount(), 40);
    EXPECT_EQ(status.getFanStatus(31), 31);
    EXPECT_EQ(status.getPowerSupplyStatus(0), 0x20);
    EXPECT_EQ(status.getPowerSupplyStatus(1), 0x21);
    // Slot i holds id 100 + i, so the last kept slot, 63, has 163. Id 164 belonged to slot 64,
    // which was read over, and can't be found.
    EXPECT_EQ(status.getSlotID(63), 163u);
    EXPECT_EQ(status.findSlot(164), SafteStatus::kNoSlot);
    EXPECT_EQ(status.getDoorLockStatus(), 0);
    EXPECT_EQ(status.getTemperature(31), 31);
    EXPECT_EQ(status.getTempFlags1(), 0x81);

    RecordingWriter w;
    status.writeTo(&w);
    // Writing is limited by both count and capacity: 40 fans give 32 attributes, 2 supplies give
    // 2.
    EXPECT_EQ(w.attributes.size(), size_t(32 + 2 + 64 + 2 + 32 + 2));
}

TEST(SafteStatusTest, ShortBlockStopsWhereItEnds) {
    sespage::SafteEnclosure e;
    e.fans = {1, 1};
    e.powerSupplies = {0};
    e.slots = {3, 4, 5, 6};
    SafteConfig config;
    auto cb = e.configBlock();
    config.setConfig(cb.data(), cb.size());
    auto block = e.statusBlock();
    SafteStatus status;
    status.setStatus(config, block.data(), 4);  // fans, supply and the first slot only
    EXPECT_EQ(status.getSlotID(0), 3u);
    // Fields past the cut keep their initial values, 0xFF for a slot and 0x80 for the door lock,
    // while the slot count still comes from the configuration.
    EXPECT_EQ(status.getSlotID(1), 0xFFu);
    EXPECT_EQ(status.getDoorLockStatus(), 0x80);
    EXPECT_EQ(status.getSlotCount(), 4);
}

TEST(EnclosureTest, IsAProcessorDeviceOwningItsSafteBlocks) {
    // The mask turns on the construct and destruct trace lines that the checks at the end look
    // for.
    encltest::MaskScope mask(kDebugConstruct | kDebugDestruct);
    testing::internal::CaptureStderr();
    {
        Enclosure enclosure(nullptr, nullptr, 6, "VEND", "MODEL", "none", "0001", PD_STATE_STANDBY, "");
        EXPECT_EQ(enclosure.getDeviceType(), PD_TYPE_ENCLOSURE);
        EXPECT_EQ(enclosure.getSafteConfig(), nullptr);
        EXPECT_FALSE(enclosure.isSafteDataValid());
        // The enclosure takes ownership of both blocks. The test never deletes them, and their
        // destruct lines in the trace show that the enclosure does.
        enclosure.setSafteConfig(new SafteConfig());
        enclosure.setSafteStatus(new SafteStatus());
        enclosure.setSafteDataValid(true);
        EXPECT_NE(enclosure.getSafteStatus(), nullptr);
        EXPECT_TRUE(enclosure.isInstanceOf("Enclosure"));
        EXPECT_TRUE(enclosure.isInstanceOf("PhysicalDevice"));
        EXPECT_TRUE(enclosure.isInstanceOf("RaidObject"));
        EXPECT_STREQ(enclosure.serializedName(), "Enclosure");
        std::string attrs = RecordingWriter::of(enclosure);
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(attrs.rfind("deviceID:int=6", 0), 0u) << attrs;
        EXPECT_TRUE(attrs.ends_with(" sataPort:int=2147483647 safteDataValid:bool=true")) << attrs;
    }
    // Read only after the inner scope has closed, since the destructors write their lines as the
    // enclosure goes out of scope.
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("Constructing Enclosure\n"), std::string::npos);
    EXPECT_NE(trace.find("Destructing Enclosure\n"), std::string::npos);
    EXPECT_NE(trace.find("Destructing SafteConfig\n"), std::string::npos);
    EXPECT_NE(trace.find("Destructing SafteStatus\n"), std::string::npos);
}

}  // namespace
