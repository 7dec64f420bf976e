// The Vyk provider's refresh: objects keep their ids while their elements stay, drives are told apart by a
// wwn only when it identifies them, a failed fetch changes nothing, and what leaves the configuration
// departs.
#include "vds/tests/VykFixture.h"

namespace {

using namespace vdstest;

using VykRefreshTest = VykFixture;

// Counts of the events of a batch list, by event code.
std::map<ULONG, int> events(const std::vector<std::vector<VDS_NOTIFICATION>>& batches) {
    std::map<ULONG, int> counts;
    for (const auto& batch : batches)
        for (const VDS_NOTIFICATION& n : batch) ++counts[n.SubSystem.ulEvent];  // ulEvent leads every record
    return counts;
}

TEST_F(VykRefreshTest, ObjectsKeepTheirIdsAcrossRefreshes) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns(), emptyController()}));
    const VDS_OBJECT_ID subsystem = subSystem("22533")->id();
    const VDS_OBJECT_ID d1 = drive("22533", 0, 1)->id();
    const VDS_OBJECT_ID parity = lun("22533", 1)->id();
    const VDS_OBJECT_ID plex = lun("22533", 1)->plexes()[0]->id();
    const std::vector<std::string> extents = extentsOf(lun("22533", 1));

    refresh();
    EXPECT_EQ(subSystem("22533")->id(), subsystem);
    EXPECT_EQ(drive("22533", 0, 1)->id(), d1);
    EXPECT_EQ(lun("22533", 1)->id(), parity);
    EXPECT_EQ(lun("22533", 1)->plexes()[0]->id(), plex);
    EXPECT_EQ(extentsOf(lun("22533", 1)), extents);
    EXPECT_TRUE(sink.takeBatches().empty());
}

TEST_F(VykRefreshTest, DrivesWithoutAUsableWwnKeepTheirIdsThroughTheirAddress) {
    XController x{0, "1", {}, {}, {}, {}};
    x.drives = {{0, 0, 100000, {{"wwn", "<none>"}}, {}},
                {0, 1, 100000, {{"wwn", "0000000000000000"}}, {}},
                {0, 2, 100000, {{"wwn", "5000EE0000000777"}}, {}},
                {0, 3, 100000, {{"wwn", "5000EE0000000777"}}, {}},
                {0, 4, 100000, {{"wwn", "5000EE0000000004"}}, {}}};
    ASSERT_NO_FATAL_FAILURE(start({x}));
    std::vector<VDS_OBJECT_ID> ids;
    for (uint32_t d = 0; d < 5; ++d) {
        ASSERT_NE(drive("1", 0, d), nullptr) << d;
        ids.push_back(drive("1", 0, d)->id());
    }
    refresh();
    for (uint32_t d = 0; d < 5; ++d) EXPECT_EQ(drive("1", 0, d)->id(), ids[d]) << d;

    // A drive with a wwn of its own keeps its id when it moves to another slot.
    x.drives[4].device = 9;
    serve(configuration({x}));
    refresh();
    ASSERT_NE(drive("1", 0, 9), nullptr);
    EXPECT_EQ(drive("1", 0, 9)->id(), ids[4]);
    EXPECT_EQ(subSystem("1")->drives().size(), 5u);
    EXPECT_TRUE(sink.takeBatches().empty());  // nothing left and nothing arrived
}

TEST_F(VykRefreshTest, AFailedFetchKeepsEveryObjectAndSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns(), emptyController()}));
    const VDS_OBJECT_ID subsystem = subSystem("22534")->id();
    const VDS_OBJECT_ID parity = lun("22533", 1)->id();
    const VDS_OBJECT_ID d0 = drive("22534", 0, 0)->id();
    for (const char* failure : {"-5", "-14"}) {
        set("STANDIN_CONFIG_RESULT", failure);
        refresh();
        EXPECT_TRUE(sink.takeBatches().empty()) << failure;
        ASSERT_NE(subSystem("22534"), nullptr) << failure;
        EXPECT_EQ(subSystem("22534")->id(), subsystem);
        EXPECT_EQ(lun("22533", 1)->id(), parity);
        EXPECT_EQ(drive("22534", 0, 0)->id(), d0);
        EXPECT_EQ(subSystem("22533")->drives().size(), 6u);
    }
    ::unsetenv("STANDIN_CONFIG_RESULT");
    refresh();
    EXPECT_TRUE(sink.takeBatches().empty());
    EXPECT_EQ(subSystem("22534")->id(), subsystem);
}

// storkyx answers a failed adapter listing with result 0 and a configuration without controllers, the
// listing's status in the API return: nothing departs, and the next good read finds every object as it was.
TEST_F(VykRefreshTest, AConfigurationWithoutControllersThatReportsAFailureIsAFailedFetch) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns(), emptyController()}));
    const VDS_OBJECT_ID subsystem = subSystem("22534")->id();
    const VDS_OBJECT_ID parity = lun("22533", 1)->id();
    const VDS_OBJECT_ID d0 = drive("22534", 0, 0)->id();
    serve(configuration({}));
    set("STANDIN_CONFIG_API", "2");
    refresh();
    EXPECT_TRUE(sink.takeBatches().empty());
    ASSERT_NE(subSystem("22534"), nullptr);
    EXPECT_EQ(subSystem("22534")->id(), subsystem);
    EXPECT_EQ(subSystem("22533")->drives().size(), 6u);

    ::unsetenv("STANDIN_CONFIG_API");
    serve(configuration({controllerWithLuns(), emptyController()}));
    refresh();
    EXPECT_TRUE(sink.takeBatches().empty());
    EXPECT_EQ(subSystem("22534")->id(), subsystem);
    EXPECT_EQ(lun("22533", 1)->id(), parity);
    EXPECT_EQ(drive("22534", 0, 0)->id(), d0);

    // Without the failure an empty configuration is a machine whose controllers are gone.
    serve(configuration({}));
    refresh();
    EXPECT_EQ(subSystem("22533"), nullptr);
    EXPECT_EQ(subSystem("22534"), nullptr);
    std::map<ULONG, int> counts = events(sink.takeBatches());
    EXPECT_EQ(counts[VDS_NF_SUB_SYSTEM_DEPART], 2);
}

TEST_F(VykRefreshTest, ARemovedControllerDepartsWithItsDrivesAndLuns) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns(), emptyController()}));
    serve(configuration({emptyController()}));
    refresh();
    EXPECT_EQ(subSystem("22533"), nullptr);
    ASSERT_NE(subSystem("22534"), nullptr);
    std::map<ULONG, int> counts = events(sink.takeBatches());
    EXPECT_EQ(counts[VDS_NF_SUB_SYSTEM_DEPART], 1);
    EXPECT_EQ(counts[VDS_NF_DRIVE_DEPART], 6);
    EXPECT_EQ(counts[VDS_NF_LUN_DEPART], 2);
    EXPECT_EQ(counts[VDS_NF_SUB_SYSTEM_ARRIVE], 0);

    // And comes back as new objects.
    serve(configuration({controllerWithLuns(), emptyController()}));
    refresh();
    counts = events(sink.takeBatches());
    EXPECT_EQ(counts[VDS_NF_SUB_SYSTEM_ARRIVE], 1);
    EXPECT_EQ(counts[VDS_NF_DRIVE_ARRIVE], 6);
    EXPECT_EQ(counts[VDS_NF_LUN_ARRIVE], 2);
}

TEST_F(VykRefreshTest, DrivesAndLunsFollowTheirElements) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns()}));
    XController a = controllerWithLuns();
    a.drives.pop_back();   // the hot spare goes
    a.luns.erase(a.luns.begin());  // and the RAID 1
    serve(configuration({a}));
    refresh();
    EXPECT_EQ(drive("22533", 0, 6), nullptr);
    EXPECT_EQ(lun("22533", 0), nullptr);
    ASSERT_NE(lun("22533", 1), nullptr);
    // The drives of the deleted RAID 1 have their space back.
    ASSERT_NE(drive("22533", 0, 1)->largestFree(), nullptr);
    EXPECT_EQ(drive("22533", 0, 1)->largestFree()->offset, 128u);
    std::map<ULONG, int> counts = events(sink.takeBatches());
    EXPECT_EQ(counts[VDS_NF_DRIVE_DEPART], 1);
    EXPECT_EQ(counts[VDS_NF_LUN_DEPART], 1);
}

TEST_F(VykRefreshTest, SubsystemsAreMatchedBySerialNumber) {
    // Two controllers with one serial number are one subsystem.
    XController first{0, "77", {}, {}, {}, {}};
    XController second{1, "77", {}, {}, {}, {}};
    ASSERT_NO_FATAL_FAILURE(start({first, second}));
    EXPECT_EQ(g_vyk->subSystems().size(), 1u);

    // A controller without one is new at every refresh.
    XController anonymous{2, "", {}, {}, {{"serialNum", "<none>"}}, {}};
    serve(configuration({first, anonymous}));
    refresh();
    ASSERT_EQ(g_vyk->subSystems().size(), 2u);
    VDS_OBJECT_ID before{};
    for (vds::VdsSubSystem* s : g_vyk->subSystems())
        if (!static_cast<vds::VykSubSystem*>(s)->hasSerial()) before = s->id();
    sink.takeBatches();
    refresh();
    ASSERT_EQ(g_vyk->subSystems().size(), 2u);
    for (vds::VdsSubSystem* s : g_vyk->subSystems())
        if (!static_cast<vds::VykSubSystem*>(s)->hasSerial()) {
            EXPECT_NE(s->id(), before);
        }
    std::map<ULONG, int> counts = events(sink.takeBatches());
    EXPECT_EQ(counts[VDS_NF_SUB_SYSTEM_ARRIVE], 1);
    EXPECT_EQ(counts[VDS_NF_SUB_SYSTEM_DEPART], 1);
}

}  // namespace
