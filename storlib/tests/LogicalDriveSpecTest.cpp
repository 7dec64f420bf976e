/*
 * Pins what ChunkSpec and LogicalDriveSpec promise through their public calls: their defaults, how
 * a logical drive id and a channel and device pair displace one another, the 31-character name
 * limit and the copying of chunks. The tests build their own objects, so they can run in any
 * order. Only the trace test touches shared state, as it swaps the debug mask and captures stderr.
 */
#include <gtest/gtest.h>

#include <string>

#include "storlib/LogicalDriveSpec.h"
#include "storlib/tests/TestSupport.h"

namespace {

constexpr uint32_t U = ChunkSpec::kUnset;

TEST(ChunkSpecTest, ConstructionAndDefaults) {
    const ChunkSpec fresh;
    EXPECT_EQ(fresh.getLogicalDriveID(), U);
    EXPECT_EQ(fresh.getChannelID(), U);
    EXPECT_EQ(fresh.getDeviceID(), U);
    EXPECT_EQ(fresh.getStartBlock(), 0u);
    EXPECT_EQ(fresh.getNumBlocks(), 0u);
    EXPECT_EQ(fresh.getGroupNum(), 0u);
    EXPECT_EQ(fresh.getChunkType(), CHUNK_TYPE_NORMAL);

    // Both block values need more than 32 bits; a field narrowed to 32 bits would hand back 2 and
    // 0 here.
    const ChunkSpec region(1, 4, 0x1'0000'0002ull, 0x2'0000'0000ull, 3, CHUNK_TYPE_DATA);
    EXPECT_EQ(region.getLogicalDriveID(), U);
    EXPECT_EQ(region.getChannelID(), 1u);
    EXPECT_EQ(region.getDeviceID(), 4u);
    EXPECT_EQ(region.getStartBlock(), 0x1'0000'0002ull);
    EXPECT_EQ(region.getNumBlocks(), 0x2'0000'0000ull);
    EXPECT_EQ(region.getGroupNum(), 3u);
    EXPECT_EQ(region.getChunkType(), CHUNK_TYPE_DATA);
    EXPECT_EQ(region.getChunkID(), 2u);  // low half of the start block

    // The start has all 32 bits set and must come back as 4294967295, not sign-extended to 64
    // bits.
    const chunkspec rec{7, U, U, 0xFFFFFFFF, 100, 2, 0};
    const ChunkSpec fromRecord(rec);
    EXPECT_EQ(fromRecord.getLogicalDriveID(), 7u);
    EXPECT_EQ(fromRecord.getStartBlock(), 0xFFFFFFFFull);
    EXPECT_EQ(fromRecord.getNumBlocks(), 100u);
    EXPECT_EQ(fromRecord.getGroupNum(), 2u);

    ChunkSpec copy = region;
    copy.reset();
    EXPECT_EQ(copy.getChannelID(), U);
    EXPECT_EQ(copy.getStartBlock(), 0u);
}

TEST(ChunkSpecTest, LogicalAndHardDriveIdsExcludeEachOther) {
    struct Case {
        const char* what;
        void (*change)(ChunkSpec&);
        uint32_t ld, channel, device;
    };
    // A complete new address pushes out the other kind, an incomplete one does not. From 5/1/2,
    // setHardDriveID(0, U) stores channel 0 and an unset device but keeps logical id 5, while
    // setHardDriveID(0, 6) drops the 5.
    const Case cases[] = {
        {"unset logical id keeps the drive", [](ChunkSpec& c) { c.setLogicalID(U); }, U, 1, 2},
        {"logical id unsets the drive", [](ChunkSpec& c) { c.setLogicalID(3); }, 3, U, U},
        {"half a drive keeps the logical id", [](ChunkSpec& c) { c.setHardDriveID(0, U); }, 5, 0, U},
        {"whole drive unsets the logical id", [](ChunkSpec& c) { c.setHardDriveID(0, 6); }, U, 0, 6},
        {"plain setters store only", [](ChunkSpec& c) { c.setChannelID(9); }, 5, 9, 2},
    };
    for (const Case& c : cases) {
        // Names both a logical drive and a hard drive, as a caller filling fields one by one may leave it.
        ChunkSpec chunk;
        // The logical id has to be set first: setLogicalID with a real id would unset a channel
        // and device stored before it.
        chunk.setLogicalID(5);
        chunk.setChannelID(1);
        chunk.setDeviceID(2);
        c.change(chunk);
        EXPECT_EQ(chunk.getLogicalDriveID(), c.ld) << c.what;
        EXPECT_EQ(chunk.getChannelID(), c.channel) << c.what;
        EXPECT_EQ(chunk.getDeviceID(), c.device) << c.what;
    }
}

TEST(ChunkSpecTest, Traces) {
    DebugMaskScope mask(kDebugConstruct | kDebugDestruct);
    testing::internal::CaptureStderr();
    {
        // The inner block makes the destructors run before the captured text is read.
        ChunkSpec a;
        ChunkSpec b(0, 1, 0, 10, 0, CHUNK_TYPE_NORMAL);
        ChunkSpec c(chunkspec{1, U, U, 0, 0, 0, 0});
    }
    // Three objects give three destruction lines but only two construction lines, so one of the
    // two constructors that take arguments writes nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Constructing ChunkSpec (default constructor)\n"
              "Constructing ChunkSpec\n"
              "Destructing ChunkSpec\n"
              "Destructing ChunkSpec\n"
              "Destructing ChunkSpec\n");
}

TEST(LogicalDriveSpecTest, DefaultsAndReset) {
    LogicalDriveSpec spec;
    // The numbers are spelled out, so renumbering an enum fails here even where code using the
    // names still compiles.
    EXPECT_EQ(spec.raidLevel, 0x7FFFFFFF);
    EXPECT_EQ(spec.stripeSize, 1);
    EXPECT_EQ(spec.readCache, 2);
    EXPECT_EQ(spec.writeCache, 2);
    EXPECT_EQ(spec.initMethod, 0);
    EXPECT_EQ(spec.taskPriority, 2);
    EXPECT_STREQ(spec.getName(), "");
    EXPECT_EQ(spec.getChunkCount(), 0u);

    LogicalDriveSpec named(RAID_LEVEL_10, STRIPE_SIZE_64K, "data");
    EXPECT_EQ(named.raidLevel, RAID_LEVEL_10);
    // The stored value is not the level's usual number: RAID 10 is held as 9.
    EXPECT_EQ(static_cast<int32_t>(named.raidLevel), 9);
    EXPECT_EQ(named.stripeSize, 64);
    EXPECT_STREQ(named.getName(), "data");

    named.addChunk(0, 1, 0, 100, 0, CHUNK_TYPE_NORMAL);
    named.readCache = 1;
    named.reset();
    EXPECT_EQ(named.getChunkCount(), 0u);
    EXPECT_EQ(named.raidLevel, RAID_LEVEL_UNSET);
    EXPECT_EQ(named.readCache, 2);
    EXPECT_STREQ(named.getName(), "");
}

TEST(LogicalDriveSpecTest, NameIsCutTo31Characters) {
    struct Case {
        const char* given;
        std::string stored;
    };
    const std::string forty(40, 'n');
    // The last two rows sit on the limit: 31 characters are kept whole, and of 32 the final one is
    // dropped. A null name counts as an empty one.
    const Case cases[] = {
        {nullptr, ""},
        {"", ""},
        {"Volume 1", "Volume 1"},
        {forty.c_str(), std::string(31, 'n')},
        {"0123456789012345678901234567890", "0123456789012345678901234567890"},
        {"01234567890123456789012345678901", "0123456789012345678901234567890"},
    };
    for (const Case& c : cases) {
        LogicalDriveSpec spec;
        // An earlier name is set so that a null or empty one has to erase it, not merely leave a
        // fresh spec untouched.
        spec.setName("previous");
        spec.setName(c.given);
        // Streaming a null char pointer is undefined, hence the replacement text.
        EXPECT_EQ(std::string(spec.getName()), c.stored) << (c.given ? c.given : "(null)");
    }
}

TEST(LogicalDriveSpecTest, ChunksAreCopiedInOrder) {
    LogicalDriveSpec spec(RAID_LEVEL_1, STRIPE_SIZE_DEFAULT, "mirror");
    ChunkSpec first;
    first.setLogicalID(4);
    spec.addChunk(first);
    first.setLogicalID(5);  // the spec holds a copy
    spec.addChunk(2, 3, 0x10, 0x1'0000'0000ull, 1, CHUNK_TYPE_NORMAL);
    // Stops the test here if a chunk is absent, before the indexed reads below.
    ASSERT_EQ(spec.getChunkCount(), 2u);
    EXPECT_EQ(spec.getChunk(0).getLogicalDriveID(), 4u);
    EXPECT_EQ(spec.getChunk(1).getDeviceID(), 3u);
    EXPECT_EQ(spec.getChunk(1).getNumBlocks(), 0x1'0000'0000ull);

    LogicalDriveSpec copy = spec;
    copy.setName("other");
    copy.taskPriority = 0;
    EXPECT_EQ(copy.getChunkCount(), 2u);
    EXPECT_STREQ(spec.getName(), "mirror");
    EXPECT_EQ(spec.taskPriority, 2);
    // Assignment is a separate path from the copy constructor above and has to carry name, level
    // and chunks as well.
    LogicalDriveSpec assigned;
    assigned = spec;
    EXPECT_STREQ(assigned.getName(), "mirror");
    EXPECT_EQ(assigned.raidLevel, RAID_LEVEL_1);
    EXPECT_EQ(assigned.getChunks().size(), 2u);
}

}  // namespace
