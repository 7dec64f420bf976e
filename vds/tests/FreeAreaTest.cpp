// Free areas of a drive around its extents, and what IQueryExtents reports of them.
#include <gtest/gtest.h>

#include "vds/tests/TestBackEnd.h"

namespace vdstest {
namespace {

// Checks the free-area arithmetic on plain numbers first, then through the provider. The table
// hands computeFreeAreas the reserved blocks, the drive size and the extents, and compares the
// whole returned list, order included. The fixture tests put similar layouts into the back-end
// model, load it and read the areas back through QueryExtents and freeAreas, so they depend on the
// same rounding. Areas are a start and a length in 512-byte blocks, while the COM answers are in
// bytes.
struct FreeAreaCase {
    const char* name;
    // reservedEnd is a length taken off the end of the drive, not a position: 4,096 of 100,000
    // leaves the blocks below 95,904.
    ULONGLONG reservedStart, reservedEnd, total;
    std::vector<VdsFreeArea> extents;
    std::vector<VdsFreeArea> expected;
};

TEST(FreeAreas, AroundExtents) {
    // A start is rounded up to a multiple of 128, a length down to a multiple of 2,048, and only
    // results above 2,048 are listed. In the first row the extent ends at 100,064, so the area
    // starts at 100,096, and the remaining 899,904 blocks shrink to 439 * 2,048 = 899,072.
    const FreeAreaCase cases[] = {
        {"one extent at the reserved start", 64, 0, 1000000, {{64, 100000}}, {{100096, 899072}}},
        {"empty drive", 64, 0, 1000000, {}, {{128, 999424}}},
        {"gap of 3,000 is too small", 0, 0, 100000, {{0, 10000}, {13000, 87000}}, {}},
        {"gap of 5,000 aligned gives 4,096", 0, 0, 100000, {{0, 10240}, {15240, 84760}}, {{10240, 4096}}},
        {"gap before and after one extent", 0, 0, 100000, {{50000, 10000}}, {{0, 49152}, {60032, 38912}}},
        {"extent covering the start and the whole drive", 64, 0, 100000, {{0, 100000}}, {}},
        {"extent covering the start only", 64, 0, 100000, {{0, 20000}}, {{20096, 79872}}},
        {"reserved end is kept free", 0, 4096, 100000, {}, {{0, 94208}}},
        {"reserved start larger than the drive", 200000, 0, 100000, {}, {}},
        {"reserved end larger than the drive", 0, 200000, 100000, {}, {}},
        {"reserved areas together larger than the drive", 60000, 60000, 100000, {}, {}},
        {"exactly 2,048 blocks are not reported", 0, 0, 2048, {}, {}},
        {"4,096 blocks are", 0, 0, 4096, {}, {{0, 4096}}},
    };
    for (const FreeAreaCase& c : cases) {
        EXPECT_EQ(computeFreeAreas(c.reservedStart, c.reservedEnd, c.total, c.extents), c.expected) << c.name;
    }
}

// Every gap between 300 extents is large enough, but only 202 candidates are examined.
TEST(FreeAreas, StopsAfter202Rounds) {
    std::vector<VdsFreeArea> extents;
    // Each extent fills the first 2,048 of its 10,240 blocks, which leaves a gap of 8,192, already
    // a multiple of 2,048.
    for (ULONGLONG i = 0; i < 300; ++i) extents.push_back({i * 10240, 2048});
    std::vector<VdsFreeArea> areas = computeFreeAreas(0, 0, 300 * 10240, extents);
    EXPECT_EQ(areas.size(), 202u);
    EXPECT_EQ(areas.front(), (VdsFreeArea{2048, 8192}));
}

class DriveExtents : public ProviderFixture {};

// Two extents of one LUN on a drive and one free area: the extents first, then the area, in bytes.
TEST_F(DriveExtents, QueryExtentsListsExtentsThenFreeAreas) {
    SubSystemEntry entry = simpleSubSystem("A", 1);
    entry.luns.push_back(LunEntry{"L", 0, {{"A-d0", 64, 100000}, {"A-d0", 100096, 100000}}, "V", "P", "S"});
    model.setSubSystems({entry});
    load();
    TestDrive* drive = subSystem("A")->findDrive("A-d0");
    TestLun* lun = subSystem("A")->findLun("L");
    ASSERT_TRUE(drive && lun);

    VDS_DRIVE_EXTENT* extents = nullptr;
    LONG count = -1;
    ASSERT_EQ(drive->com()->QueryExtents(&extents, &count), S_OK);
    // The 32 blocks between the extents give no area: 100,064 rounds up to 100,096, where the
    // second extent begins.
    ASSERT_EQ(count, 3);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(extents[i].id, drive->id());
        EXPECT_EQ(extents[i].LunId, lun->id());
        EXPECT_EQ(extents[i].ullSize, 100000ull * 512);
        EXPECT_TRUE(extents[i].bUsed);
    }
    // The second extent ends at 200,096, which rounds up to 200,192; the 799,808 blocks left round
    // down to 390 * 2,048 = 798,720.
    EXPECT_EQ(extents[2].id, drive->id());
    EXPECT_EQ(extents[2].LunId, GUID{});
    EXPECT_EQ(extents[2].ullSize, 798720ull * 512);  // the area at 200,192
    EXPECT_FALSE(extents[2].bUsed);
    CoTaskMemFree(extents);

    // The plex reports its own extents with the drive's id.
    IEnumVdsObject* plexes = nullptr;
    ASSERT_EQ(lun->com()->QueryPlexes(&plexes), S_OK);
    std::vector<IUnknown*> all = takeAll(plexes);
    plexes->Release();
    ASSERT_EQ(all.size(), 1u);
    IVdsLunPlex* plex = nullptr;
    ASSERT_EQ(all[0]->QueryInterface(IID_IVdsLunPlex, reinterpret_cast<void**>(&plex)), S_OK);
    // QueryInterface gave plex its own reference, so the one from the enumeration can go.
    all[0]->Release();
    ASSERT_EQ(plex->QueryExtents(&extents, &count), S_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(extents[1].id, drive->id());
    EXPECT_EQ(extents[1].LunId, lun->id());
    EXPECT_EQ(extents[1].ullSize, 100000ull * 512);
    CoTaskMemFree(extents);
    plex->Release();
}

// A LUN that goes away frees its extents: the drive is whole again and a modify notification is queued.
TEST_F(DriveExtents, RemovedLunGivesItsSpaceBack) {
    SubSystemEntry entry = simpleSubSystem("A", 1);
    entry.luns.push_back(LunEntry{"L", 0, {{"A-d0", 64, 100000}}, "V", "P", "S"});
    model.setSubSystems({entry});
    load();
    TestDrive* drive = subSystem("A")->findDrive("A-d0");
    EXPECT_EQ(drive->freeAreas(), (std::vector<VdsFreeArea>{{100096, 899072}}));
    // Drops what the load announced, so that the batch read below comes from the refresh alone.
    sink.takeBatches();

    model.removeLun("L");
    refresh();
    EXPECT_EQ(drive->freeAreas(), (std::vector<VdsFreeArea>{{128, 999424}}));
    ASSERT_NE(drive->largestFree(), nullptr);
    EXPECT_EQ(drive->totalFree(), 999424u);
    auto batches = sink.takeBatches();
    ASSERT_EQ(batches.size(), 1u);
    bool driveModified = false;
    // The object type is tested first because it tells which member of the notification's union is
    // valid.
    for (const VDS_NOTIFICATION& n : batches[0])
        driveModified |= n.objectType == VDS_NTT_DRIVE && n.Drive.ulEvent == VDS_NF_DRIVE_MODIFY && n.Drive.driveId == drive->id();
    EXPECT_TRUE(driveModified);
}

}  // namespace
}  // namespace vdstest
