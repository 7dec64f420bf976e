// The Vyk provider over the real storkyx, loaded by file name and bound by name as the server binds it, with
// the simulated Kyx controller library behind it: what the configuration of two controllers becomes, and
// what the provider's operations make reach the controllers (the simulator's call log).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/seam_control.h"
#include "sim/kyxapi/Store.h"
#include "vds/StorKyxLoader.h"
#include "vds/VdsWrappers.h"
#include "vds/Vyk.h"
#include "vds/tests/LogFixture.h"
#include "vds/tests/TestBackEnd.h"

namespace {

using namespace vdstest;
using vds::VykDrive;
using vds::VykSubSystem;

// Controller KYX0: two drives and a global hot spare; KYX1: four drives of different sizes, the last above
// 2 TiB.
const char* const kScenario =
    "controller name=KYX0 product=\"Corvex KR-5805\" serial=0x5805A1 adapterType=17 alarm=1\n"
    "info maxNumPorts=4 minChunk=16384 maxChunk=1048576 firmwareVersionBuild=105\n"
    "channel channelNumber=0 channelType=12 speed=300 initiatorId=7\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 protocol=1 blockSize=512 numBlocks=1000000 "
    "numUsableBlocks=900000 wwn=0x5000EE0003A00011 vendor=HALDEN product=HD7300SS revision=0002\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=1 protocol=1 blockSize=512 numBlocks=1000000 "
    "numUsableBlocks=900000 wwn=0x5000EE0003A00021 vendor=HALDEN product=HD7300SS revision=0002\n"
    "device channel=0 target=3 lun=0 peripheralType=0 usage=1 protocol=1 blockSize=512 numBlocks=1000000 "
    "numUsableBlocks=900000 wwn=0x5000EE0003A00031 vendor=HALDEN product=HD7300SS revision=0002\n"
    "spare kind=global channel=0 target=3 lun=0\n"
    "controller name=KYX1 product=\"Corvex KR-2405\" serial=0x77\n"
    "info maxNumPorts=4 minChunk=16384 maxChunk=524288\n"
    "channel channelNumber=0 channelType=12 speed=300 initiatorId=7\n"
    "device channel=0 target=0 lun=0 peripheralType=0 usage=1 protocol=1 blockSize=512 numBlocks=60000 "
    "numUsableBlocks=50000 wwn=0x5000EE0004000001 vendor=VEK product=V1 revision=1\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 protocol=1 blockSize=512 numBlocks=90000 "
    "numUsableBlocks=80000 wwn=0x5000EE0004000002 vendor=VEK product=V1 revision=1\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=1 protocol=1 blockSize=512 numBlocks=130000 "
    "numUsableBlocks=120000 wwn=0x5000EE0004000003 vendor=VEK product=V1 revision=1\n"
    "device channel=0 target=3 lun=0 peripheralType=0 usage=1 protocol=1 blockSize=512 numBlocks=5000010000 "
    "numUsableBlocks=5000000000 wwn=0x5000EE0004000004 vendor=VEK product=V9 revision=1\n";

vds::VykHwProvider* g_provider = nullptr;

vds::VdsHwProvider* make(CVdsHwProvider* com) {
    auto* provider = vds::VykHwProvider::create(com);
    g_provider = static_cast<vds::VykHwProvider*>(provider);
    return provider;
}

std::string narrowText(const WCHAR* text) {
    std::string result;
    for (; text && *text; ++text) result += static_cast<char>(*text);
    return result;
}

class VykStorKyxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("STOR_DLL_PATH", VDS_STORKYX_DIR, 1);
        stor::seam::useVirtualClock();
        kyxsim::installScenario(scenario);
        loader.load();
        com = CVdsHwProvider::create(&make, &recordEvent);
        ASSERT_NE(com, nullptr);
        TestCallback callback(&sink);
        ASSERT_EQ(com->OnLoad(nullptr, &callback), S_OK);
        ASSERT_NE(g_provider, nullptr);
    }
    void TearDown() override {
        if (com) {
            com->OnUnload(TRUE);
            com->Release();
        }
        g_provider = nullptr;
        // The provider never ends storkyx's library object (the server unloads storkyx at exit); the test
        // does, so that nothing of it is left.
        if (auto finish = reinterpret_cast<decltype(&kyxFinish)>(StorKyxLoader::slot(KyxxSlot::kyxFinish))) finish();
        ::unsetenv("STOR_DLL_PATH");
    }

    std::vector<VykSubSystem*> subSystems() {
        vds::VdsHwProvider::Lock lock(*g_provider);
        std::vector<VykSubSystem*> list;
        for (vds::VdsSubSystem* s : g_provider->subSystems()) list.push_back(static_cast<VykSubSystem*>(s));
        return list;
    }
    VykDrive* drive(VykSubSystem* s, uint32_t device) {
        VdsLockGuard guard(s->lock());
        for (vds::VdsDrive* d : s->drives())
            if (static_cast<VykDrive*>(d)->address().getDeviceID() == device) return static_cast<VykDrive*>(d);
        return nullptr;
    }
    // The controller library calls since the last look that change something or blink.
    static std::vector<std::string> controllerCalls() {
        std::vector<std::string> lines = kyxsim::callLog();
        std::vector<std::string> kept(lines.begin() + static_cast<long>(std::min(seen, lines.size())), lines.end());
        seen = lines.size();
        return kept;
    }

    std::string scenario = kScenario;  // installed before storkyx is loaded
    StorKyxLoader loader;
    TestSink sink;
    CVdsHwProvider* com = nullptr;
    static inline size_t seen = 0;
};

VykSubSystem* bySerial(const std::vector<VykSubSystem*>& all, const char* serial) {
    for (VykSubSystem* s : all)
        if (s->serial() == serial) return s;
    return nullptr;
}

TEST_F(VykStorKyxTest, TheConfigurationBecomesSubsystemsAndDrives) {
    std::vector<VykSubSystem*> all = subSystems();
    ASSERT_EQ(all.size(), 2u);
    VykSubSystem* first = bySerial(all, "5768609");  // 0x5805A1
    VykSubSystem* second = bySerial(all, "119");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(narrowText(first->properties().pwszFriendlyName), "Corvex KR-5805 (105)");
    EXPECT_EQ(first->properties().ulStripeSizeFlags, 0x1FC000u);  // 16 KiB .. 1 MiB
    EXPECT_EQ(second->properties().ulStripeSizeFlags, 0xFC000u);  // 16 KiB .. 512 KiB
    EXPECT_EQ(first->properties().sNumberOfInternalBuses, 1);
    EXPECT_EQ(first->properties().sMaxNumberOfSlotsEachBus, 3);
    EXPECT_EQ(first->address(), Addr(0));
    EXPECT_EQ(second->address(), Addr(1));

    const struct {
        VykSubSystem* subSystem;
        uint32_t device;
        const char* name;
        const char* identification;
        ULONGLONG blocks;  // the usable blocks: the controller's reserved chunks are outside
        ULONG flags;
        VDS_DRIVE_STATUS status;
    } cases[] = {
        {first, 1, "HALDEN HD7300SS v0002", "BUS:000  ID:001  LUN:000  WWN:5000EE0003A00011", 900000, 0, VDS_DRS_ONLINE},
        {first, 2, "HALDEN HD7300SS v0002", "BUS:000  ID:002  LUN:000  WWN:5000EE0003A00021", 900000, 0, VDS_DRS_ONLINE},
        {first, 3, "HALDEN HD7300SS v0002", "BUS:000  ID:003  LUN:000  WWN:5000EE0003A00031", 900000,
         VDS_DRF_HOTSPARE, VDS_DRS_OFFLINE},
        {second, 0, "VEK V1 v1", "BUS:000  ID:000  LUN:000  WWN:5000EE0004000001", 50000, 0, VDS_DRS_ONLINE},
        {second, 3, "VEK V9 v1", "BUS:000  ID:003  LUN:000  WWN:5000EE0004000004", 5000000000ull, 0, VDS_DRS_ONLINE},
    };
    for (const auto& c : cases) {
        VykDrive* d = drive(c.subSystem, c.device);
        ASSERT_NE(d, nullptr) << c.identification;
        EXPECT_EQ(narrowText(d->properties().pwszFriendlyName), c.name);
        EXPECT_EQ(narrowText(d->properties().pwszIdentification), c.identification);
        EXPECT_EQ(d->properties().ullSize, c.blocks * 512) << c.identification;
        EXPECT_EQ(d->properties().ulFlags, c.flags) << c.identification;
        EXPECT_EQ(d->properties().status, c.status) << c.identification;
    }
    // The drive above 2 TiB offers all of it.
    ASSERT_NE(drive(second, 3)->largestFree(), nullptr);
    EXPECT_GT(drive(second, 3)->largestFree()->size, 1ull << 32);
}

TEST_F(VykStorKyxTest, RefreshesKeepIdsAndARemovedControllerDeparts) {
    const VDS_OBJECT_ID subsystem = bySerial(subSystems(), "119")->id();
    const VDS_OBJECT_ID d0 = drive(bySerial(subSystems(), "119"), 0)->id();
    sink.takeBatches();
    ASSERT_EQ(g_provider->RefreshProvider(), S_OK);
    EXPECT_EQ(bySerial(subSystems(), "119")->id(), subsystem);
    EXPECT_EQ(drive(bySerial(subSystems(), "119"), 0)->id(), d0);
    EXPECT_TRUE(sink.takeBatches().empty());

    // A controller that goes takes its drives with it.
    std::string one = kScenario;
    one = one.substr(0, one.find("controller name=KYX1"));
    kyxsim::installScenario(one);
    ASSERT_EQ(g_provider->RefreshProvider(), S_OK);
    EXPECT_EQ(subSystems().size(), 1u);
    int drivesGone = 0, subsystemsGone = 0;
    for (const auto& batch : sink.takeBatches())
        for (const VDS_NOTIFICATION& n : batch) {
            if (n.Drive.ulEvent == VDS_NF_DRIVE_DEPART) ++drivesGone;
            if (n.SubSystem.ulEvent == VDS_NF_SUB_SYSTEM_DEPART) ++subsystemsGone;
        }
    EXPECT_EQ(drivesGone, 4);
    EXPECT_EQ(subsystemsGone, 1);
}

TEST_F(VykStorKyxTest, OperationsReachTheController) {
    VykSubSystem* first = bySerial(subSystems(), "5768609");
    ASSERT_NE(first, nullptr);
    controllerCalls();
    // The calls that act on the controller (the configuration reads after each are left out).
    auto acting = [] {
        std::vector<std::string> kept;
        for (const std::string& line : controllerCalls()) {
            for (const char* fn : {"fn=KyxStorageDevice ", "fn=KyxFailoverSpace ", "fn=KyxAlarm ", "fn=KyxPauseResumeIo "})
                if (line.find(fn) != std::string::npos && line.find(" op=5 ") == std::string::npos) {
                    kept.push_back(line.substr(line.find("fn=")));
                }
        }
        return kept;
    };
    EXPECT_EQ(drive(first, 1)->IStartMaintenance(VDS_MO_BLINK_LIGHT), S_OK);
    EXPECT_EQ(drive(first, 1)->IStopMaintenance(VDS_MO_BLINK_LIGHT), S_OK);
    std::vector<std::string> sent = acting();
    ASSERT_EQ(sent.size(), 2u);
    for (const std::string& line : sent)
        EXPECT_EQ(line.rfind("fn=KyxStorageDevice handle=", 0), 0u) << line;
    for (const std::string& line : sent) EXPECT_NE(line.find("adapter=KYX0 op=7 location=0:1:0 status=1"), std::string::npos) << line;

    EXPECT_EQ(drive(first, 2)->ISetFlags(VDS_DRF_HOTSPARE), S_OK);
    sent = acting();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("fn=KyxFailoverSpace "), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("adapter=KYX0 op=3 count=1 status=1"), std::string::npos) << sent[0];
    EXPECT_EQ(drive(first, 2)->properties().ulFlags, static_cast<ULONG>(VDS_DRF_HOTSPARE));  // refreshed after
    EXPECT_EQ(drive(first, 2)->ISetFlags(VDS_DRF_HOTSPARE), VDS_E_NOT_SUPPORTED);
    EXPECT_TRUE(acting().empty());

    EXPECT_EQ(first->IStartMaintenance(VDS_MO_BEEP_ALARM), S_OK);
    EXPECT_EQ(first->IStopMaintenance(VDS_MO_BEEP_ALARM), S_OK);
    sent = acting();
    ASSERT_EQ(sent.size(), 2u);
    for (const std::string& line : sent) EXPECT_NE(line.find("fn=KyxAlarm "), std::string::npos) << line;
    for (const std::string& line : sent) EXPECT_NE(line.find("status=1"), std::string::npos) << line;
    EXPECT_EQ(first->IStartMaintenance(VDS_MO_BLINK_LIGHT), VDS_E_NOT_SUPPORTED);
    EXPECT_TRUE(acting().empty());

    EXPECT_EQ(first->Rescan(), S_OK);
}

// The controller of storkyx's own whole-configuration test, with logical drives of many kinds: every
// top-level logical drive becomes a LUN with its type and state, nested members become plexes, data chunks
// extents.
class VykStorKyxFullControllerTest : public VykStorKyxTest {
protected:
    VykStorKyxFullControllerTest() {
        std::ifstream in(std::string(STOR_SOURCE_DIR) + "/kyx/tests/scenarios/full-controller.txt");
        std::stringstream text;
        text << in.rdbuf();
        scenario = text.str();
    }
};

TEST_F(VykStorKyxFullControllerTest, LogicalDrivesBecomeLunsWithPlexesAndExtents) {
    std::vector<VykSubSystem*> all = subSystems();
    ASSERT_EQ(all.size(), 1u);
    VykSubSystem* s = all[0];
    EXPECT_EQ(s->serial(), "22550");
    auto lun = [&](uint32_t id) -> vds::VykLun* {
        VdsLockGuard guard(s->lock());
        for (vds::VdsLun* l : s->luns())
            if (static_cast<vds::VykLun*>(l)->address().getLogicalDriveID() == id) return static_cast<vds::VykLun*>(l);
        return nullptr;
    };
    const struct {
        uint32_t id;
        VDS_LUN_TYPE type;
        VDS_LUN_STATUS status;
        VDS_HEALTH health;
        VDS_TRANSITION_STATE transition;
        ULONGLONG blocks;
        std::vector<size_t> extentsPerPlex;
    } cases[] = {
        {0, VDS_LT_STRIPE, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 4194304, {2}},
        {1, VDS_LT_MIRROR, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 2097152, {2}},
        // With the chunk on the placeholder of a missing member and the dedicated spare's chunk.
        {2, VDS_LT_PARITY, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 4194304, {4}},
        {3, VDS_LT_MIRROR, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 4194304, {4}},
        {4, VDS_LT_PARITY, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 8388608, {6}},
        {5, VDS_LT_FAULT_TOLERANT, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 6291456, {5}},
        {6, VDS_LT_FAULT_TOLERANT, VDS_LS_ONLINE, VDS_H_FAILING, VDS_TS_STABLE, 6291456, {5}},
        {7, VDS_LT_UNKNOWN, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 6291456, {2, 2}},
        {8, VDS_LT_STRIPE, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_RECONFIGING, 4194304, {3}},
        {31, VDS_LT_STRIPE, VDS_LS_OFFLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 4194304, {3}},
    };
    for (const auto& c : cases) {
        vds::VykLun* l = lun(c.id);
        ASSERT_NE(l, nullptr) << c.id;
        const VDS_LUN_PROP& p = l->properties();
        EXPECT_EQ(p.type, c.type) << c.id;
        EXPECT_EQ(p.status, c.status) << c.id;
        EXPECT_EQ(p.health, c.health) << c.id;
        EXPECT_EQ(p.TransitionState, c.transition) << c.id;
        EXPECT_EQ(p.ullSize, c.blocks * 512) << c.id;
        std::vector<size_t> extents;
        for (vds::VdsLunPlex* plex : l->plexes()) extents.push_back(plex->extents().size());
        EXPECT_EQ(extents, c.extentsPerPlex) << c.id;
    }
    EXPECT_EQ(lun(28), nullptr);  // a member: a plex of logical drive 7
    EXPECT_EQ(narrowText(lun(1)->properties().pwszFriendlyName), "Mirror");
    EXPECT_EQ(narrowText(lun(1)->properties().pwszIdentification), "Adapter:0  Container:1  OS:\\\\.\\PhysicalDrive0");

    // A second read changes nothing.
    const VDS_OBJECT_ID id7 = lun(7)->id();
    const VDS_OBJECT_ID plex = lun(7)->plexes()[1]->id();
    sink.takeBatches();
    ASSERT_EQ(g_provider->RefreshProvider(), S_OK);
    EXPECT_EQ(lun(7)->id(), id7);
    EXPECT_EQ(lun(7)->plexes()[1]->id(), plex);
    EXPECT_TRUE(sink.takeBatches().empty());
}

}  // namespace
