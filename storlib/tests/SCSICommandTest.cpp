/*
 * Checks how SCSICommand lays out its command bytes and sizes its buffers. Table cases run one
 * builder each on a new command and compare the CDB, the direction, and the sense, read or write
 * buffer. Further tests run several builders on one command, to show what a later builder
 * overwrites and what it leaves alone. The last ones cover block counts that are refused and how
 * the direction selects the transfer length.
 */
#include <gtest/gtest.h>

#include <vector>

#include "storlib/SCSICommand.h"

namespace {

// Copies the bytes out, so a CDB can be compared with a plain list of numbers.
std::vector<uint8_t> bytesOf(const Buffer& b) { return std::vector<uint8_t>(b.Ptr(), b.Ptr() + b.Size()); }

// One builder call with its expected result. readSize is checked only for DIRECTION_IN_WITH_SENSE
// and writeSize only for DIRECTION_OUT_WITH_SENSE; in other rows they have no effect.
struct BuilderCase {
    const char* what;
    void (*build)(SCSICommand&);
    std::vector<uint8_t> cdb;
    uint32_t readSize;
    uint32_t writeSize;
    uint32_t senseSize;
    EnumDirection direction;
};

// Multi-byte fields go in high byte first: inquiry length 0x1234 fills bytes 3 and 4 with 0x12 and
// 0x34. Read and write sizes are blocks times 512, so 8 blocks give 4096 bytes. An inquiry with an
// explicit length sizes its sense buffer by that length too, while the other builders use 255.
TEST(SCSICommandTest, BuildersWriteTheirCdbAndBuffers) {
    const BuilderCase cases[] = {
        {"standard inquiry",
         [](SCSICommand& c) { c.initInquiry(0); },
         {0x12, 0, 0, 0, 0xFF, 0},
         255,
         0,
         255,
         DIRECTION_IN_WITH_SENSE},
        {"vital product page",
         [](SCSICommand& c) { c.initInquiry(0x80); },
         {0x12, 0x01, 0x80, 0, 0xFF, 0},
         255,
         0,
         255,
         DIRECTION_IN_WITH_SENSE},
        {"inquiry with length, no evpd",
         [](SCSICommand& c) { c.initInquiry(0x83, 64, false); },
         {0x12, 0, 0x83, 0, 0x40, 0},
         64,
         0,
         64,
         DIRECTION_IN_WITH_SENSE},
        {"inquiry with long length and evpd",
         [](SCSICommand& c) { c.initInquiry(0, 0x1234, true); },
         {0x12, 0x01, 0, 0x12, 0x34, 0},
         0x1234,
         0,
         0x1234,
         DIRECTION_IN_WITH_SENSE},
        {"test unit ready",
         [](SCSICommand& c) { c.initTestUnitReady(); },
         {0, 0, 0, 0, 0, 0},
         0,
         0,
         255,
         DIRECTION_NONE_WITH_SENSE},
        {"mode sense",
         [](SCSICommand& c) { c.initModeSense(0x08); },
         {0x1A, 0x08, 0x08, 0, 0xFF, 0},
         255,
         0,
         255,
         DIRECTION_IN_WITH_SENSE},
        {"mode select without data",
         [](SCSICommand& c) { c.initModeSelect(12, nullptr); },
         {0x15, 0x11, 0, 0, 12, 0},
         0,
         12,
         255,
         DIRECTION_OUT_WITH_SENSE},
        {"read with fua",
         [](SCSICommand& c) { EXPECT_TRUE(c.initRead(0x01020304, 8, true)); },
         {0x28, 0x08, 1, 2, 3, 4, 0, 0, 8, 0},
         4096,
         0,
         255,
         DIRECTION_IN_WITH_SENSE},
        {"read of the largest count",
         [](SCSICommand& c) { EXPECT_TRUE(c.initRead(0xFFFFFFFF, 0xFFFF, false)); },
         {0x28, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0},
         0xFFFF * 512,
         0,
         255,
         DIRECTION_IN_WITH_SENSE},
        {"write without data",
         [](SCSICommand& c) { EXPECT_TRUE(c.initWrite(0x10, 0x0102, nullptr, false)); },
         {0x2A, 0, 0, 0, 0, 0x10, 0, 0x01, 0x02, 0},
         0,
         0x0102 * 512,
         255,
         DIRECTION_OUT_WITH_SENSE},
        {"read SES page",
         [](SCSICommand& c) { c.initReadSES(0x02, 0x0400); },
         {0x1C, 0x01, 0x02, 0x04, 0, 0},
         0x400,
         0,
         255,
         DIRECTION_IN_WITH_SENSE},
    };
    for (const BuilderCase& c : cases) {
        // A new command per case, so no bytes or buffers come from the case before.
        SCSICommand cmd;
        c.build(cmd);
        EXPECT_EQ(bytesOf(cmd.getScsiCmd()), c.cdb) << c.what;
        EXPECT_EQ(cmd.getScsiCmdSize(), c.cdb.size()) << c.what;
        EXPECT_EQ(cmd.getDirection(), c.direction) << c.what;
        EXPECT_EQ(cmd.getSenseData(), Buffer(c.senseSize)) << c.what;
        if (c.direction == DIRECTION_IN_WITH_SENSE) {
            EXPECT_EQ(cmd.getReadData(), Buffer(c.readSize)) << c.what;
        }
        if (c.direction == DIRECTION_OUT_WITH_SENSE) {
            EXPECT_EQ(cmd.getWriteData(), Buffer(c.writeSize)) << c.what;
        }
    }
}

TEST(SCSICommandTest, BuildersReuseAndClearTheCdb) {
    SCSICommand cmd;
    ASSERT_TRUE(cmd.initRead(0x01020304, 8, true));
    cmd.initInquiry(0);  // shrinks a 10-byte READ to a clean 6-byte INQUIRY
    EXPECT_EQ(bytesOf(cmd.getScsiCmd()), (std::vector<uint8_t>{0x12, 0, 0, 0, 0xFF, 0}));
    // Both CDBs have six bytes, so this shows that the 0xFF length of the INQUIRY gives way to 8.
    cmd.initReadSES(1, 8);
    EXPECT_EQ(bytesOf(cmd.getScsiCmd()), (std::vector<uint8_t>{0x1C, 0x01, 0x01, 0, 8, 0}));
}

TEST(SCSICommandTest, DataIsCopiedAndOtherBuffersKept) {
    const std::vector<uint8_t> page = {1, 2, 3, 4};
    SCSICommand cmd;
    cmd.initModeSelect(4, page.data());
    EXPECT_EQ(bytesOf(cmd.getWriteData()), page);

    std::vector<uint8_t> blocks(1024);
    // Only the low byte is kept: index 37 gives 259, stored as 3. As 7 is odd, the pattern runs
    // through 256 different values before it repeats, so a copy shifted by a few bytes would not
    // match.
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<uint8_t>(i * 7);
    cmd.initWrite(5, 2, blocks.data(), false);
    EXPECT_EQ(bytesOf(cmd.getWriteData()), blocks);

    const uint8_t held[3] = {9, 8, 7};
    cmd.setReadData(Buffer(3, held));
    // The builder sets a direction without data, so the transfer length is 0 although both buffers
    // still hold bytes.
    cmd.initTestUnitReady();
    EXPECT_EQ(cmd.getMaxTransferLength(), 0u);
    EXPECT_EQ(cmd.getReadData(), Buffer(3, held));
    EXPECT_EQ(bytesOf(cmd.getWriteData()), blocks);
}

// The 10-byte CDB has two bytes for the block count, so 0xFFFF is the largest it can carry and
// 0x10000 would be cut to 0. A refused call must leave the earlier command as it was.
TEST(SCSICommandTest, ReadAndWriteRefuseCountsTheCdbCannotCarry) {
    SCSICommand cmd;
    cmd.initInquiry(0);
    // Taken before the refused calls, as the state that must survive them.
    const SCSICommand before = cmd;
    EXPECT_FALSE(cmd.initRead(0, 0x10000, false));
    EXPECT_FALSE(cmd.initWrite(0, 0x10000, nullptr, false));
    EXPECT_FALSE(cmd.initRead(0, 0xFFFFFFFF, false));
    EXPECT_EQ(bytesOf(cmd.getScsiCmd()), bytesOf(before.getScsiCmd()));
    EXPECT_EQ(cmd.getReadData(), before.getReadData());
    EXPECT_EQ(cmd.getDirection(), before.getDirection());
}

// Runs raw direction numbers, among them 5 and 9, which count as neither read nor write and give
// length 0. Direction 2 is both, and its length is 512, the larger of the two buffers.
TEST(SCSICommandTest, DirectionDecidesReadWriteAndTransferLength) {
    struct Case {
        int32_t direction;
        bool read;
        bool write;
        uint32_t length;
    };
    // 16 bytes to write, 512 to read.
    const Case cases[] = {
        {0, true, false, 512}, {1, false, true, 16}, {2, true, true, 512}, {3, false, true, 16},
        {4, true, false, 512}, {5, false, false, 0}, {9, false, false, 0},
    };
    for (const Case& c : cases) {
        const uint8_t cdb[6] = {0x12};
        SCSICommand cmd(Buffer(6, cdb), static_cast<EnumDirection>(c.direction));
        // Both buffers are filled for every direction, so the reported length can depend only on
        // the direction.
        cmd.setWriteData(Buffer(16u));
        cmd.setReadData(Buffer(512u));
        EXPECT_EQ(cmd.IsRead(), c.read) << c.direction;
        EXPECT_EQ(cmd.IsWrite(), c.write) << c.direction;
        EXPECT_EQ(cmd.getMaxTransferLength(), c.length) << c.direction;
        EXPECT_EQ(cmd.getScsiCmd(), Buffer(6, cdb));
    }
    const SCSICommand fresh;
    EXPECT_EQ(fresh.getDirection(), DIRECTION_IN);
    EXPECT_EQ(fresh.getScsiCmdSize(), 0u);
}

}  // namespace
