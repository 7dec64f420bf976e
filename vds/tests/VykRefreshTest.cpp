// The Vyk provider's refresh: objects keep their ids while their elements stay, drives are told apart by a
// wwn only when it identifies them, a failed fetch changes nothing, and what leaves the configuration
// departs.
#include <algorithm>
#include <functional>

#include "vds/tests/VykFixture.h"

namespace {

using namespace vdstest;

class VykRefreshTest : public VykFixture {
protected:
    // The provider's objects as text: ids and what a refresh fills, subsystems in serial order.
    std::vector<std::string> snapshot() {
        vds::VykHwProvider& provider = *g_vyk;
        std::vector<std::string> lines;
        std::vector<vds::VykSubSystem*> all;
        {
            vds::VdsHwProvider::Lock lock(provider);
            for (vds::VdsSubSystem* s : provider.subSystems())
                all.push_back(static_cast<vds::VykSubSystem*>(s));
        }
        std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->serial() < b->serial(); });
        for (vds::VykSubSystem* s : all) {
            VdsLockGuard guard(s->lock());
            lines.push_back("subsystem " + vds::guidText(s->id()) + " " + narrow(s->friendlyNameBuffer()) +
                            " buses=" + std::to_string(s->properties().sNumberOfInternalBuses));
            for (vds::VdsDrive* d : s->drives()) {
                const VDS_DRIVE_PROP& p = d->properties();
                lines.push_back("  drive " + vds::guidText(d->id()) + " " +
                                narrow(d->identificationBuffer()) + " " + narrow(d->friendlyNameBuffer()) +
                                " size=" + std::to_string(p.ullSize) + " flags=" + std::to_string(p.ulFlags) +
                                " status=" + std::to_string(p.status) +
                                " health=" + std::to_string(p.health));
            }
            for (vds::VdsLun* l : s->luns()) {
                const VDS_LUN_PROP& p = l->properties();
                lines.push_back("  lun " + vds::guidText(l->id()) + " size=" + std::to_string(p.ullSize) +
                                " flags=" + std::to_string(p.ulFlags) + " status=" +
                                std::to_string(p.status) + " health=" + std::to_string(p.health) +
                                " transition=" + std::to_string(p.TransitionState));
                for (vds::VdsLunPlex* x : l->plexes())
                    lines.push_back("    plex " + vds::guidText(x->id()) +
                                    " status=" + std::to_string(x->properties().status) +
                                    " health=" + std::to_string(x->properties().health));
            }
        }
        for (vds::VykSubSystem* s : all)
            for (vds::VdsLun* l : s->luns())
                for (const std::string& e : extentsOf(static_cast<vds::VykLun*>(l)))
                    lines.push_back("  extent " + e);
        return lines;
    }
};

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

// A drive the controller lost, after a whole read: storkyx writes a failed stand-in without a wwn at its
// place in its logical drive. It is the same drive, failed; when it is back it is found by its wwn again.
TEST_F(VykRefreshTest, ADriveTheControllerLostKeepsItsIdentity) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns()}));
    const VDS_OBJECT_ID id = drive("22533", 0, 3)->id();
    XController lost = controllerWithLuns();
    lost.drives[2].more = {{"wwn", "<none>"}, {"deviceState", "2"}};
    serve(configuration({lost}));
    refresh();
    ASSERT_NE(drive("22533", 0, 3), nullptr);
    EXPECT_EQ(drive("22533", 0, 3)->id(), id);
    EXPECT_EQ(drive("22533", 0, 3)->properties().status, VDS_DRS_FAILED);

    serve(configuration({controllerWithLuns()}));
    refresh();
    ASSERT_NE(drive("22533", 0, 3), nullptr);
    EXPECT_EQ(drive("22533", 0, 3)->id(), id);
    EXPECT_EQ(drive("22533", 0, 3)->properties().status, VDS_DRS_ONLINE);
    std::map<ULONG, int> counts = events(sink.takeBatches());
    EXPECT_EQ(counts[VDS_NF_DRIVE_DEPART], 0);
    EXPECT_EQ(counts[VDS_NF_DRIVE_ARRIVE], 0);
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

// The number of configuration reads since the stand-in's record was last looked at.
size_t reads(const std::string& record, size_t& seen) {
    size_t count = 0, at = 0;
    for (size_t from = 0; (at = record.find("kyxxGetSystemConfig ", from)) != std::string::npos;
         from = at + 1)
        ++count;
    const size_t fresh = count - seen;
    seen = count;
    return fresh;
}

// storkyx names what it could not read (readFailures). Each configuration below is the scenario's machine
// as storkyx shows it when one read fails: parts missing, stand-ins in their place, values it could not
// read. None of it is taken: every object stays as it was read before, nothing departs or arrives, and each
// refresh reads again, kReadAttempts times in all, before it leaves the rest to the next refresh.
TEST_F(VykRefreshTest, WhatStorkyxCouldNotReadStaysAsItWas) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns(), emptyController()}));
    const std::vector<std::string> before = snapshot();
    const std::string whole = configuration({controllerWithLuns(), emptyController()});
    // A drive the device walk did not reach, where a logical drive or the spare list names it.
    auto standIn = [](uint32_t device, const char* spareType) {
        return "<HardDrive typeName=\"HardDrive\" channelID=\"0\" deviceID=\"" + std::to_string(device) +
               "\" vendor=\"\" model=\"\" firmwareLevel=\"\" deviceState=\"2\" numBlocks=\"0\" spareType=\"" +
               spareType + "\" readFailures=\"device\"/>";
    };
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    auto with = [](std::function<void(XController&)> change) {
        XController c = controllerWithLuns();
        change(c);
        return configuration({c, emptyController()});
    };
    auto parityWith = [&](Attributes more) { return with([&](XController& c) { c.luns[1].more = more; }); };

    XController unopened = controllerWithLuns();
    unopened.drives.clear();
    unopened.luns.clear();
    unopened.more = {{"readFailures", "controller"}, {"kyxBuildNum", "<none>"}, {"vendor", "<none>"}};
    const struct {
        const char* what;
        std::string configuration;
    } cases[] = {
        {"the adapter listing left a controller out",
         replaced(configuration({controllerWithLuns()}), "<System typeName=\"System\"",
                  "<System typeName=\"System\" readFailures=\"controllers\"")},
        {"a controller that could not be opened", configuration({unopened, emptyController()})},
        {"the device walk stopped before drive 3",
         replaced(with([](XController& c) {
                      c.more = {{"readFailures", "devices"}};
                      c.drives.resize(2);
                      c.luns[1].more = {{"state", "1"}, {"readFailures", "members"}};
                  }),
                  "</Channel>",
                  standIn(3, "0") + standIn(4, "0") + standIn(5, "0") + standIn(6, "1") + "</Channel>")},
        {"the global spare list could not be read", with([](XController& c) {
             c.more = {{"readFailures", "globalSpares"}};
             c.drives[5].more = {};
         })},
        {"the dedicated spare list of a logical drive could not be read", with([](XController& c) {
             c.more = {{"readFailures", "dedicatedSpares"}};
             c.drives[5].more = {};
         })},
        {"the container walk stopped after logical drive 0", with([](XController& c) {
             c.more = {{"readFailures", "containers"}};
             c.luns.pop_back();
         })},
        {"a logical drive's cache flags could not be read", parityWith({{"readFailures", "cache"},
                                                                        {"readCacheSetting", "1"},
                                                                        {"writeCacheSetting", "1"},
                                                                        {"writeCacheState", "1"}})},
        {"a member's partition could not be read", parityWith({{"readFailures", "members"}, {"state", "3"}})},
        {"a running task could not be read",
         parityWith({{"readFailures", "tasks"}, {"state", "1"}, {"kyxTaskInProgress", "1"}})},
        {"the channel list could not be read",
         replaced(with([](XController& c) {
                      c.more = {{"readFailures", "channels"}};
                  }),
                  "</Channel>", "</Channel><Channel typeName=\"Channel\" adapterID=\"0\" channelID=\"1\"/>")},
    };
    size_t seen = 0;
    reads(record(), seen);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve(c.configuration);
        refresh();
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(sink.takeBatches().empty());
        EXPECT_EQ(reads(record(), seen), static_cast<size_t>(vds::VykHwProvider::kReadAttempts));
        EXPECT_FALSE(g_vyk->LastReadComplete());
    }
    // A whole read is read once, and is taken.
    serve(whole);
    refresh();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(reads(record(), seen), 1u);
    EXPECT_TRUE(g_vyk->LastReadComplete());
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
