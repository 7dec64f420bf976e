// The Vyk provider over the real storkyx, loaded by file name and bound by name as the server binds it, with
// the simulated Kyx controller library behind it: what the configuration of two controllers becomes, and
// what the provider's operations make reach the controllers (the simulator's call log).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <functional>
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
using vds::VykLun;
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

// Filled by make() while SetUp builds the provider and set back to null in TearDown. The tests use
// it to refresh the provider and walk its objects directly, without going through the COM object.
// It is a borrowed pointer: nothing here releases it, and it must not be used once com has been
// released.
vds::VykHwProvider* g_provider = nullptr;

// Factory handed to CVdsHwProvider::create(). Besides answering the new provider it keeps a typed
// pointer in g_provider, which is how the fixture gets at the object behind the COM interface. The
// cast is unchecked, so it holds as long as create() yields a VykHwProvider.
vds::VdsHwProvider* make(CVdsHwProvider* com) {
    auto* provider = vds::VykHwProvider::create(com);
    g_provider = static_cast<vds::VykHwProvider*>(provider);
    return provider;
}

// Null gives an empty string, the same as an empty text, so a comparison cannot tell the two
// apart. Each character is cut to one char, which is exact for the ASCII texts compared here and
// would mangle anything else.
std::string narrowText(const WCHAR* text) {
    std::string result;
    for (; text && *text; ++text) result += static_cast<char>(*text);
    return result;
}

// Brings up the whole chain for each test: simulated controllers, storkyx, the loader's slots,
// then the provider inside its COM object. Tests look objects up through subSystems() and drive(),
// watch notifications through sink, and watch the controllers through controllerCalls().
class VykStorKyxTest : public ::testing::Test {
protected:
    // The order matters. The directory variable has to be set before load() looks for the library,
    // the scenario has to be in place before anything reads a configuration, and OnLoad() comes
    // last because the tests expect the objects to exist when it returns.
    void SetUp() override {
        ::setenv("STOR_DLL_PATH", VDS_STORKYX_DIR, 1);
        // Sleeps are then counted on the seam's clock, which the disk retry test reads back
        // through sleepTotal().
        stor::seam::useVirtualClock();
        kyxsim::installScenario(scenario);
        loader.load();
        com = CVdsHwProvider::create(&make, &recordEvent);
        ASSERT_NE(com, nullptr);
        TestCallback callback(&sink);
        ASSERT_EQ(com->OnLoad(nullptr, &callback), S_OK);
        // Checked here because subSystems() and most tests dereference g_provider without a test
        // of their own.
        ASSERT_NE(g_provider, nullptr);
    }
    void TearDown() override {
        // googletest runs TearDown even when an ASSERT in SetUp ended it early, so com may still
        // be null here. Unloading comes before the release because the call needs the object
        // alive.
        if (com) {
            com->OnUnload(TRUE);
            com->Release();
        }
        // The provider went with com, so the pointer would dangle into the next test.
        g_provider = nullptr;
        // The provider never ends storkyx's library object (the server unloads storkyx at exit); the test
        // does, so that nothing of it is left.
        if (auto finish = reinterpret_cast<decltype(&kyxFinish)>(StorKyxLoader::slot(KyxxSlot::kyxFinish))) finish();
        ::unsetenv("STOR_DLL_PATH");
    }

    // Copies the list under the provider's lock and gives it back after the lock is dropped. The
    // pointers are borrowed and the copy does not follow later changes, so the tests call this
    // again after a refresh instead of keeping an old list.
    std::vector<VykSubSystem*> subSystems() {
        vds::VdsHwProvider::Lock lock(*g_provider);
        std::vector<VykSubSystem*> list;
        for (vds::VdsSubSystem* s : g_provider->subSystems()) list.push_back(static_cast<VykSubSystem*>(s));
        return list;
    }
    // Finds a drive by its device ID alone. The channel is not compared, which is enough for the
    // scenarios written in this file since they have channel 0 only; with more channels the first
    // match would win. Answers null when no drive has the ID, and many callers dereference the
    // result at once, so a wrong ID there crashes instead of failing an expectation.
    VykDrive* drive(VykSubSystem* s, uint32_t device) {
        VdsLockGuard guard(s->lock());
        for (vds::VdsDrive* d : s->drives())
            if (static_cast<VykDrive*>(d)->address().getDeviceID() == device) return static_cast<VykDrive*>(d);
        return nullptr;
    }
    // The controller library calls since the last look that change something or blink.
    static std::vector<std::string> controllerCalls() {
        // No filtering happens here: every line added to the log since the last call is returned,
        // configuration reads included. The acting() helpers pick out the calls that matter.
        std::vector<std::string> lines = kyxsim::callLog();
        // The start is clamped to the log's length so that a log shorter than the last count
        // cannot put the iterator past the end. With seen at 40 and a log of 10 lines the range
        // starts at 10 and is empty, and seen then drops to 10.
        std::vector<std::string> kept(lines.begin() + static_cast<long>(std::min(seen, lines.size())), lines.end());
        seen = lines.size();
        return kept;
    }

    // Derived fixtures replace this text in their constructors, which run before SetUp installs
    // it.
    std::string scenario = kScenario;  // installed before storkyx is loaded
    StorKyxLoader loader;
    // Collects the provider's notifications. takeBatches() hands over what has gathered and
    // empties it, so a test calls it once to discard the arrivals of loading before it checks for
    // new ones.
    TestSink sink;
    CVdsHwProvider* com = nullptr;
    // Static, so it is shared by the tests of a process and not reset between them. A test that
    // reads the call log therefore makes one call first and throws the result away, to step over
    // the lines of SetUp and of earlier tests.
    static inline size_t seen = 0;
};

// The serial is compared as decimal text although the scenario gives it in hexadecimal: 0x77 is
// found as "119". Answers null when no subsystem has it.
VykSubSystem* bySerial(const std::vector<VykSubSystem*>& all, const char* serial) {
    for (VykSubSystem* s : all)
        if (s->serial() == serial) return s;
    return nullptr;
}

// Checks what loading alone produced: SetUp has already read the configuration, so nothing is
// refreshed or changed here.
TEST_F(VykStorKyxTest, TheConfigurationBecomesSubsystemsAndDrives) {
    std::vector<VykSubSystem*> all = subSystems();
    ASSERT_EQ(all.size(), 2u);
    VykSubSystem* first = bySerial(all, "5768609");  // 0x5805A1
    VykSubSystem* second = bySerial(all, "119");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The number in parentheses is the scenario's firmwareVersionBuild, appended to the product
    // text.
    EXPECT_EQ(narrowText(first->properties().pwszFriendlyName), "Corvex KR-5805 (105)");
    // One bit per supported stripe size, each bit being the size in bytes. minChunk 16384 is bit
    // 14 and maxChunk 1048576 is bit 20; bits 14 to 20 together are 0x200000 - 0x4000 = 0x1FC000.
    // KYX1 stops at 524288, bit 19, which gives 0x100000 - 0x4000 = 0xFC000.
    EXPECT_EQ(first->properties().ulStripeSizeFlags, 0x1FC000u);  // 16 KiB .. 1 MiB
    EXPECT_EQ(second->properties().ulStripeSizeFlags, 0xFC000u);  // 16 KiB .. 512 KiB
    // KYX0 has a single channel line, hence one bus. Its three devices have targets 1 to 3, so the
    // slot count of 3 fits both the number of devices and the highest target.
    EXPECT_EQ(first->properties().sNumberOfInternalBuses, 1);
    EXPECT_EQ(first->properties().sMaxNumberOfSlotsEachBus, 3);
    EXPECT_EQ(first->address(), Addr(0));
    EXPECT_EQ(second->address(), Addr(1));

    // The identification is built from channel, target and LUN, three digits each, and the WWN
    // without its 0x. Device 3 of KYX0 is the global spare of the scenario: it carries the hot
    // spare flag and is expected offline, while the unused drives are online.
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
        // ullSize is in bytes and the table in blocks: 900000 usable blocks of 512 bytes are
        // 460800000 bytes. The last row needs 64-bit arithmetic throughout, as 5000000000 blocks
        // do not fit in 32 bits.
        EXPECT_EQ(d->properties().ullSize, c.blocks * 512) << c.identification;
        EXPECT_EQ(d->properties().ulFlags, c.flags) << c.identification;
        EXPECT_EQ(d->properties().status, c.status) << c.identification;
    }
    // The drive above 2 TiB offers all of it.
    ASSERT_NE(drive(second, 3)->largestFree(), nullptr);
    // No 32-bit value can exceed 2^32, so this fails if the size is narrowed anywhere on the way
    // from the configuration. The drive's 5000000000 usable blocks lie above the 4294967296 that
    // make up 2 TiB.
    EXPECT_GT(drive(second, 3)->largestFree()->size, 1ull << 32);
}

// First refreshes with nothing changed, where IDs must stay and no notification may come, then
// takes KYX1 away and counts the departures.
TEST_F(VykStorKyxTest, RefreshesKeepIdsAndARemovedControllerDeparts) {
    // The IDs are copied, not referenced, so they can be compared with those of objects looked up
    // afresh after the refresh.
    const VDS_OBJECT_ID subsystem = bySerial(subSystems(), "119")->id();
    const VDS_OBJECT_ID d0 = drive(bySerial(subSystems(), "119"), 0)->id();
    // Discards the notifications of loading; without this the check for an empty sink below would
    // see them.
    sink.takeBatches();
    ASSERT_EQ(g_provider->RefreshProvider(), S_OK);
    EXPECT_EQ(bySerial(subSystems(), "119")->id(), subsystem);
    EXPECT_EQ(drive(bySerial(subSystems(), "119"), 0)->id(), d0);
    EXPECT_TRUE(sink.takeBatches().empty());

    // A controller that goes takes its drives with it.
    std::string one = kScenario;
    // Cuts the text just before KYX1's line, leaving KYX0 exactly as it was. Any departure that
    // follows can then come from the missing controller alone.
    one = one.substr(0, one.find("controller name=KYX1"));
    kyxsim::installScenario(one);
    ASSERT_EQ(g_provider->RefreshProvider(), S_OK);
    EXPECT_EQ(subSystems().size(), 1u);
    int drivesGone = 0, subsystemsGone = 0;
    for (const auto& batch : sink.takeBatches())
        for (const VDS_NOTIFICATION& n : batch) {
            // The notification is a union whose Drive and SubSystem members both begin with
            // ulEvent, and the event codes differ between the object kinds. Both comparisons can
            // therefore be made on any notification without looking at its type first.
            if (n.Drive.ulEvent == VDS_NF_DRIVE_DEPART) ++drivesGone;
            if (n.SubSystem.ulEvent == VDS_NF_SUB_SYSTEM_DEPART) ++subsystemsGone;
        }
    // KYX1's four drives depart one by one, and their subsystem adds one departure of its own.
    EXPECT_EQ(drivesGone, 4);
    EXPECT_EQ(subsystemsGone, 1);
}

// The controller library cannot list its adapters once: storkyx still answers 0, with no controller and the
// listing's status in the API return. Nothing departs, and the next read finds every object as it was.
TEST_F(VykStorKyxTest, AFailedAdapterListingChangesNothing) {
    const VDS_OBJECT_ID first = bySerial(subSystems(), "5768609")->id();
    const VDS_OBJECT_ID second = bySerial(subSystems(), "119")->id();
    const VDS_OBJECT_ID d0 = drive(bySerial(subSystems(), "119"), 0)->id();
    sink.takeBatches();
    // times=1 limits the fault to a single call: the first round of the loop meets it and the
    // second lists the adapters normally. The same expectations hold in both rounds.
    kyxsim::control("fault fn=KyxEnumAdaptersA status=2 times=1");
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read == 0 ? "the failed read" : "the next read");
        // Even the failed read answers S_OK, so the return value does not show the failure. The
        // unchanged count, IDs and empty sink are what prove that the empty listing was not taken
        // for two removed controllers.
        ASSERT_EQ(g_provider->RefreshProvider(), S_OK);
        ASSERT_EQ(subSystems().size(), 2u);
        EXPECT_EQ(bySerial(subSystems(), "5768609")->id(), first);
        EXPECT_EQ(bySerial(subSystems(), "119")->id(), second);
        EXPECT_EQ(drive(bySerial(subSystems(), "119"), 0)->id(), d0);
        EXPECT_TRUE(sink.takeBatches().empty());
    }
}

// Drives the provider through its maintenance and flag operations and checks two things for each:
// the result, and the calls that reached the simulated controller. A refused operation must leave
// no acting call behind.
TEST_F(VykStorKyxTest, OperationsReachTheController) {
    VykSubSystem* first = bySerial(subSystems(), "5768609");
    ASSERT_NE(first, nullptr);
    // Moves the log position past everything SetUp caused, so the first acting() sees nothing but
    // the operations below.
    controllerCalls();
    // The calls that act on the controller (the configuration reads after each are left out).
    auto acting = [] {
        std::vector<std::string> kept;
        for (const std::string& line : controllerCalls()) {
            // The names end in a space so that they match the whole function name and not a longer
            // one that begins the same way. A line with op=5 is dropped whichever of the four
            // functions it belongs to.
            for (const char* fn : {"fn=KyxStorageDevice ", "fn=KyxFailoverSpace ", "fn=KyxAlarm ", "fn=KyxPauseResumeIo "})
                if (line.find(fn) != std::string::npos && line.find(" op=5 ") == std::string::npos) {
                    // Drops whatever the log puts before fn=, so that lines can be compared from
                    // their first character.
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
    // Start and stop are both logged as op=7 at the same location, so the lines do not tell them
    // apart; the count of two shows that both were sent. The location reads channel:target:lun,
    // here device 1 on channel 0.
    for (const std::string& line : sent) EXPECT_NE(line.find("adapter=KYX0 op=7 location=0:1:0 status=1"), std::string::npos) << line;

    // Making the free drive 2 a global spare takes one controller call, op=3 with a single drive.
    EXPECT_EQ(drive(first, 2)->ISetFlags(VDS_DRF_HOTSPARE), S_OK);
    sent = acting();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("fn=KyxFailoverSpace "), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("adapter=KYX0 op=3 count=1 status=1"), std::string::npos) << sent[0];
    // The test has not called RefreshProvider(), so the new flag shows that the operation read the
    // configuration again by itself. The drive is looked up afresh for the same reason.
    EXPECT_EQ(drive(first, 2)->properties().ulFlags, static_cast<ULONG>(VDS_DRF_HOTSPARE));  // refreshed after
    // The drive is a spare already. The request is refused by the provider before any acting call
    // is sent, which the empty list below confirms.
    EXPECT_EQ(drive(first, 2)->ISetFlags(VDS_DRF_HOTSPARE), VDS_E_NOT_SUPPORTED);
    EXPECT_TRUE(acting().empty());

    EXPECT_EQ(first->IStartMaintenance(VDS_MO_BEEP_ALARM), S_OK);
    EXPECT_EQ(first->IStopMaintenance(VDS_MO_BEEP_ALARM), S_OK);
    sent = acting();
    ASSERT_EQ(sent.size(), 2u);
    for (const std::string& line : sent) EXPECT_NE(line.find("fn=KyxAlarm "), std::string::npos) << line;
    for (const std::string& line : sent) EXPECT_NE(line.find("status=1"), std::string::npos) << line;
    // Blinking is an operation of drives; the subsystem accepts the alarm but refuses this one
    // without sending anything.
    EXPECT_EQ(first->IStartMaintenance(VDS_MO_BLINK_LIGHT), VDS_E_NOT_SUPPORTED);
    EXPECT_TRUE(acting().empty());

    EXPECT_EQ(first->Rescan(), S_OK);
}

// The controller of storkyx's own whole-configuration test, with logical drives of many kinds: every
// top-level logical drive becomes a LUN with its type and state, nested members become plexes, data chunks
// extents.
class VykStorKyxFullControllerTest : public VykStorKyxTest {
protected:
    // Runs before SetUp, so the text read here is the one installed. The file is taken from the
    // source tree through STOR_SOURCE_DIR. If it cannot be opened the scenario is left empty and
    // nothing reports that at this point.
    VykStorKyxFullControllerTest() {
        std::ifstream in(std::string(STOR_SOURCE_DIR) + "/kyx/tests/scenarios/full-controller.txt");
        std::stringstream text;
        text << in.rdbuf();
        scenario = text.str();
    }
};

// Compares each listed logical drive with its expected type, state, size and layout, then
// refreshes to show that an unchanged configuration keeps the IDs of LUNs and plexes.
TEST_F(VykStorKyxFullControllerTest, LogicalDrivesBecomeLunsWithPlexesAndExtents) {
    std::vector<VykSubSystem*> all = subSystems();
    ASSERT_EQ(all.size(), 1u);
    VykSubSystem* s = all[0];
    EXPECT_EQ(s->serial(), "22550");
    // Looks a LUN up by its logical drive ID under the subsystem's lock and answers null when
    // there is none. The null answer is itself used below, to show that a nested member does not
    // appear as a LUN.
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
        // One entry per plex, holding its number of extents. {2} is a single plex with two
        // extents; {2, 2}, for the nested logical drive 7, is two plexes with two extents each.
        std::vector<size_t> extentsPerPlex;
    } cases[] = {
        {0, VDS_LT_STRIPE, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 4194304, {2}},
        {1, VDS_LT_MIRROR, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 2097152, {2}},
        // With the chunk on the placeholder of a missing member (critical, no rebuild running: no
        // redundancy left); the dedicated spare's chunk is no extent.
        {2, VDS_LT_PARITY, VDS_LS_ONLINE, VDS_H_FAILED_REDUNDANCY, VDS_TS_STABLE, 4194304, {3}},
        {3, VDS_LT_MIRROR, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 4194304, {4}},
        {4, VDS_LT_PARITY, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 8388608, {6}},
        {5, VDS_LT_FAULT_TOLERANT, VDS_LS_ONLINE, VDS_H_FAILED_REDUNDANCY, VDS_TS_STABLE, 6291456, {5}},  // critical
        {6, VDS_LT_FAULT_TOLERANT, VDS_LS_ONLINE, VDS_H_FAILING, VDS_TS_STABLE, 6291456, {5}},
        {7, VDS_LT_UNKNOWN, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 6291456, {2, 2}},
        {8, VDS_LT_STRIPE, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_RECONFIGING, 4194304, {2}},  // and a dedicated spare
        {31, VDS_LT_STRIPE, VDS_LS_OFFLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 4194304, {2}},     // and a dedicated spare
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
        // Comparing the vectors checks the number of plexes, their order and the extents of each
        // in one step.
        EXPECT_EQ(extents, c.extentsPerPlex) << c.id;
    }
    EXPECT_EQ(lun(28), nullptr);  // a member: a plex of logical drive 7
    EXPECT_EQ(narrowText(lun(1)->properties().pwszFriendlyName), "Mirror");
    // Container 1 is the second disk the controller presents.
    EXPECT_EQ(narrowText(lun(1)->properties().pwszIdentification), "Adapter:0  Container:1  OS:\\\\.\\PhysicalDrive2");

    // A second read changes nothing.
    const VDS_OBJECT_ID id7 = lun(7)->id();
    // Index 1 is the second of logical drive 7's two plexes, so the comparison after the refresh
    // covers the plexes' order as well as their IDs.
    const VDS_OBJECT_ID plex = lun(7)->plexes()[1]->id();
    sink.takeBatches();
    ASSERT_EQ(g_provider->RefreshProvider(), S_OK);
    EXPECT_EQ(lun(7)->id(), id7);
    EXPECT_EQ(lun(7)->plexes()[1]->id(), plex);
    EXPECT_TRUE(sink.takeBatches().empty());
}

// Logical drives created, changed and removed through the provider, each seen in the controller library's
// call log and in the next configuration. KYX0 holds a RAID 1, a RAID 5 with a dedicated spare, a global hot
// spare and a free drive, and cannot expand a RAID 1; KYX1 is the empty controller of four drives, the last
// above 2 TiB.
const char* const kLunScenario =
    "controller name=KYX0 product=\"Corvex KR-5805\" serial=0x5805A1 adapterType=17\n"
    "info maxNumPorts=4 minChunk=16384 maxChunk=1048576 firmwareVersionBuild=105 expansionOptions=3 "
    "maxPerContainer=32 maxPerStripeSet=34 maxPerRaid5Set=35\n"
    "channel channelNumber=0 channelType=12 speed=300 initiatorId=7\n"
    "device channel=0 target=0 lun=0 peripheralType=0 usage=1 protocol=1 blockSize=512 numBlocks=4300000 numUsableBlocks=4194304 wwn=0x5000EE0003B00001 vendor=HALDEN product=HD7300SS revision=0002\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 protocol=1 blockSize=512 numBlocks=4300000 numUsableBlocks=4194304 wwn=0x5000EE0003B00002 vendor=HALDEN product=HD7300SS revision=0002\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=1 protocol=1 blockSize=512 numBlocks=4300000 numUsableBlocks=4194304 wwn=0x5000EE0003B00003 vendor=HALDEN product=HD7300SS revision=0002\n"
    "device channel=0 target=3 lun=0 peripheralType=0 usage=1 protocol=1 blockSize=512 numBlocks=4300000 numUsableBlocks=4194304 wwn=0x5000EE0003B00004 vendor=HALDEN product=HD7300SS revision=0002\n"
    "device channel=0 target=4 lun=0 peripheralType=0 usage=1 protocol=1 blockSize=512 numBlocks=4300000 numUsableBlocks=4194304 wwn=0x5000EE0003B00005 vendor=HALDEN product=HD7300SS revision=0002\n"
    "device channel=0 target=5 lun=0 peripheralType=0 usage=1 protocol=1 blockSize=512 numBlocks=4300000 numUsableBlocks=4194304 wwn=0x5000EE0003B00006 vendor=HALDEN product=HD7300SS revision=0002\n"
    "device channel=0 target=6 lun=0 peripheralType=0 usage=1 protocol=1 blockSize=512 numBlocks=4300000 numUsableBlocks=4194304 wwn=0x5000EE0003B00007 vendor=HALDEN product=HD7300SS revision=0002\n"
    "container number=0 uid=0xC0DE0000 type=1 diskLevel=1 size=536870912 name=Mirror readCache=1 writeCache=1\n"
    "partition channel=0 target=0 lun=0 start=65536 length=536870912\n"
    "partition channel=0 target=1 lun=0 start=65536 length=536870912\n"
    "container number=1 uid=0xC0DE0001 type=4 diskLevel=1 size=1073741824 name=Parity chunkSize=65536 readCache=1 writeCache=1\n"
    "partition channel=0 target=2 lun=0 start=65536 length=536870912\n"
    "partition channel=0 target=3 lun=0 start=65536 length=536870912\n"
    "partition channel=0 target=4 lun=0 start=65536 length=536870912\n"
    "device channel=0 target=7 lun=0 peripheralType=0 usage=1 protocol=1 blockSize=512 numBlocks=4300000 numUsableBlocks=4194304 wwn=0x5000EE0003B00008 vendor=HALDEN product=HD7300SS revision=0002\n"
    "spare kind=global channel=0 target=5 lun=0\n"
    "spare kind=dedicated container=1 channel=0 target=7 lun=0\n";

// Logical drive IDs are numbered per controller, so the subsystem has to be given: KYX0 and KYX1
// can both have a logical drive 0. The pointer is borrowed and is looked up again after a refresh.
// Null means that no such LUN exists.
VykLun* lunOf(VykSubSystem* s, uint32_t id) {
    VdsLockGuard guard(s->lock());
    for (vds::VdsLun* l : s->luns())
        if (static_cast<VykLun*>(l)->address().getLogicalDriveID() == id) return static_cast<VykLun*>(l);
    return nullptr;
}

// Takes the lock for the count, as a refresh may replace the list.
size_t lunCount(VykSubSystem* s) {
    VdsLockGuard guard(s->lock());
    return s->luns().size();
}

// The extents of every plex of a LUN as "channel:device".
std::vector<std::string> extentDrives(VykLun* l) {
    // The list is flat and keeps the order of plexes and extents, so a comparison with the
    // expected drives also checks the order. An extent without a drive becomes "?", which shows up
    // as a mismatch instead of a null dereference.
    std::vector<std::string> list;
    VdsLockGuard guard(l->subSystem()->lock());
    for (vds::VdsLunPlex* plex : l->plexes())
        for (vds::VdsLunExtent* e : plex->extents()) {
            auto* d = static_cast<VykDrive*>(e->drive());
            list.push_back(d ? std::to_string(d->address().getChannelID()) + ":" + std::to_string(d->address().getDeviceID())
                             : std::string("?"));
        }
    return list;
}

// Runs an asynchronous operation to its end and answers its result.
HRESULT finish(HRESULT started, IVdsAsync* async) {
    if (FAILED(started) || async == nullptr) return started;  // nothing to do is answered at once
    // Starts as a failure so that an operation whose Wait() does not fill it in cannot pass for a
    // success.
    HRESULT result = E_FAIL;
    VDS_ASYNC_OUTPUT output{};
    // Blocks until the operation has ended. Two results come out: hr tells whether the waiting
    // worked and result how the operation itself ended. A refusal by the controller arrives in
    // result, with hr still a success.
    HRESULT hr = async->Wait(&result, &output);
    async->Release();
    // A finished LUN creation hands over a reference to the new LUN's COM object. The tests look
    // the LUN up through the provider instead, so the reference is given back here and not leaked.
    if (output.type == VDS_ASYNCOUT_CREATELUN && output.cl.pLunUnk) output.cl.pLunUnk->Release();
    return FAILED(hr) ? hr : result;
}

// The text must not be null. Each char is widened by value, which is right for ASCII.
std::basic_string<WCHAR> wide(const char* text) {
    std::basic_string<WCHAR> result;
    for (; *text; ++text) result += static_cast<WCHAR>(*text);
    return result;
}

// An array and not a literal, because the provider's methods take non-const WCHAR pointers. It
// stands for an empty text as opposed to a null pointer, both as a name and as the text argument
// of ICreateLun.
WCHAR kNoText[] = {0};

// Adds logical drives to the setup and wraps the provider's asynchronous operations so that a test
// sees one final result. KYX0 holds the existing logical drives and KYX1 starts with none, so
// creation is tested on KYX1 and changes on KYX0.
class VykStorKyxLunTest : public VykStorKyxTest {
protected:
    // Joins the KYX0 of kLunScenario to the KYX1 part cut out of kScenario. KYX0 stays in front,
    // so it remains adapter 0 and KYX1 adapter 1, as the identifications in the disk tests expect.
    VykStorKyxLunTest() {
        const std::string two = kScenario;
        scenario = std::string(kLunScenario) + two.substr(two.find("controller name=KYX1"));
    }
    // Looked up on each call, so the tests need not hold a subsystem pointer over a refresh.
    VykSubSystem* first() { return bySerial(subSystems(), "5768609"); }
    VykSubSystem* second() { return bySerial(subSystems(), "119"); }

    // Translates device IDs to the drives' object IDs, starts the creation and waits for its end.
    // The default hints have an empty mask and so ask for nothing. Every device named has to exist
    // on the subsystem, since drive()'s answer is dereferenced unchecked.
    HRESULT createLun(VykSubSystem* s, VDS_LUN_TYPE type, ULONGLONG bytes, std::vector<uint32_t> devices = {},
                      VDS_HINTS hints = {}) {
        std::vector<VDS_OBJECT_ID> ids;
        for (uint32_t device : devices) ids.push_back(drive(s, device)->id());
        IVdsAsync* async = nullptr;
        // With no devices named the array is null and the count 0, which leaves the choice of
        // drives to the provider.
        HRESULT hr = s->ICreateLun(type, bytes, ids.empty() ? nullptr : ids.data(), static_cast<LONG>(ids.size()), kNoText,
                                   &hints, &async);
        return finish(hr, async);
    }
    HRESULT extend(VykLun* l, ULONGLONG bytes) {
        IVdsAsync* async = nullptr;
        // No drives are named, so the provider itself decides where the extra space goes.
        HRESULT hr = l->IExtend(bytes, nullptr, 0, &async);
        return finish(hr, async);
    }

    // The calls since the last look that change the controller, as "fn=... adapter=... op=..." without the
    // process and handle (the configuration reads each operation is followed by are left out).
    static std::vector<std::string> acting() {
        // Works by leaving out, unlike the helper in the operations test: a call not listed as a
        // read is kept, so an unexpected change to a controller makes a comparison fail. These
        // entries have no trailing space and match as prefixes; "fn=KyxGet" covers any function
        // whose name starts that way.
        static const char* const reads[] = {"fn=KyxGet", "fn=KyxEnum", "fn=KyxOpenAdapter", "fn=KyxCloseAdapter",
                                            "fn=KyxVerifyContainerGetInfo", "fn=KyxBattery", "fn=KyxEnclosureMgt",
                                            "fn=KyxSendScsiCommand", "fn=KyxContainerGetCacheParams",
                                            "fn=KyxIsAdapterPaused", "fn=KyxPollForEvent"};
        std::vector<std::string> kept;
        for (const std::string& line : controllerCalls()) {
            bool read = false;
            for (const char* fn : reads) read = read || line.find(fn) != std::string::npos;
            // KyxFailoverSpace both reads and changes, so the operation number decides: op=5 and
            // op=2 are left out, while op=3 and op=4, which add and remove a spare, are kept.
            if (line.find("fn=KyxFailoverSpace ") != std::string::npos &&
                (line.find(" op=5 ") != std::string::npos || line.find(" op=2 ") != std::string::npos))
                read = true;
            // The space after the name keeps KyxContainerSetCacheParams from matching here; that
            // call changes the controller and must stay in the list.
            if (line.find("fn=KyxContainer ") != std::string::npos && line.find(" op=30 ") != std::string::npos) read = true;
            if (line.find("fn=KyxAlarm ") != std::string::npos && line.find(" op=0 ") != std::string::npos) read = true;
            if (read) continue;
            std::string fn = line.substr(line.find("fn="));
            // Joins the function name to the part from adapter= on. A line "fn=KyxContainer
            // handle=5 adapter=KYX1 op=13 container=0 status=1" becomes "fn=KyxContainer
            // adapter=KYX1 op=13 container=0 status=1", the same from run to run. A line without
            // an adapter is kept as it is.
            if (fn.find(" adapter=") != std::string::npos) fn = fn.substr(0, fn.find(' ')) + fn.substr(fn.find(" adapter="));
            kept.push_back(fn);
        }
        return kept;
    }
};

TEST_F(VykStorKyxLunTest, TheLogicalDrivesAreLuns) {
    const struct {
        uint32_t id;
        const char* name;
        VDS_LUN_TYPE type;
        ULONGLONG bytes;
        std::vector<std::string> extents;
        // Taken from the info line of the scenario: maxPerContainer=32 applies to the mirror and
        // maxPerRaid5Set=35 to the RAID 5. The values differ, along with 34 for stripes, so a
        // limit picked for the wrong level is noticed.
        ULONG maximumDrives;  // the controller's member limit for the level
    } cases[] = {
        {0, "Mirror", VDS_LT_MIRROR, 536870912, {"0:0", "0:1"}, 32},
        {1, "Parity", VDS_LT_PARITY, 1073741824, {"0:2", "0:3", "0:4"}, 35},  // its dedicated spare holds none of it
    };
    ASSERT_EQ(lunCount(first()), 2u);
    for (const auto& c : cases) {
        VykLun* l = lunOf(first(), c.id);
        ASSERT_NE(l, nullptr) << c.name;
        EXPECT_EQ(narrowText(l->properties().pwszFriendlyName), c.name);
        EXPECT_EQ(l->properties().type, c.type) << c.name;
        EXPECT_EQ(l->properties().ullSize, c.bytes) << c.name;
        EXPECT_EQ(l->properties().status, VDS_LS_ONLINE) << c.name;
        // The RAID 5 lists devices 2, 3 and 4. Device 7, its dedicated spare, would appear as
        // "0:7" if it were counted as a member.
        EXPECT_EQ(extentDrives(l), c.extents) << c.name;
        VDS_HINTS hints{};
        ASSERT_EQ(l->IQueryHints(&hints), S_OK) << c.name;
        EXPECT_EQ(hints.ulMaximumDriveCount, c.maximumDrives) << c.name;
    }
    EXPECT_EQ(lunCount(second()), 0u);
}

// Each accepted type over the empty controller: the container the controller was asked for (its type, the
// number of members), the LUN that appears with its plex and extents, and its deletion.
TEST_F(VykStorKyxLunTest, CreateEachTypeThenDeleteIt) {
    // The rows share KYX1 and each must leave it empty for the next. The type asked for and the
    // type seen may differ: the default and the fault tolerant type come back as parity, and a
    // simple LUN over four drives comes back as a span.
    const struct {
        VDS_LUN_TYPE type;
        std::vector<uint32_t> devices;  // none: the provider chooses
        // The operation number depends on the type and on the drives. A mirror over all four
        // drives is asked for with op=13, one over two named drives with op=1.
        const char* created;            // container type and member count
        VDS_LUN_TYPE seen;
        std::vector<std::string> extents;
    } cases[] = {
        {VDS_LT_DEFAULT, {}, "op=4 container=0 count=4", VDS_LT_PARITY, {"0:0", "0:1", "0:2", "0:3"}},
        {VDS_LT_FAULT_TOLERANT, {}, "op=4 container=0 count=4", VDS_LT_PARITY, {"0:0", "0:1", "0:2", "0:3"}},
        {VDS_LT_NON_FAULT_TOLERANT, {}, "op=2 container=0 count=4", VDS_LT_STRIPE, {"0:0", "0:1", "0:2", "0:3"}},
        {VDS_LT_SIMPLE, {}, "op=3 container=0 count=4", VDS_LT_SPAN, {"0:0", "0:1", "0:2", "0:3"}},
        {VDS_LT_SIMPLE, {2}, "op=3 container=0 count=1", VDS_LT_SIMPLE, {"0:2"}},
        {VDS_LT_SPAN, {0, 1}, "op=3 container=0 count=2", VDS_LT_SPAN, {"0:0", "0:1"}},
        {VDS_LT_STRIPE, {}, "op=2 container=0 count=4", VDS_LT_STRIPE, {"0:0", "0:1", "0:2", "0:3"}},
        {VDS_LT_MIRROR, {}, "op=13 container=0 count=4", VDS_LT_MIRROR, {"0:0", "0:1", "0:2", "0:3"}},
        {VDS_LT_MIRROR, {1, 2}, "op=1 container=0 count=2", VDS_LT_MIRROR, {"0:1", "0:2"}},
        // The drive above 2 TiB as a member.
        {VDS_LT_PARITY, {0, 1, 3}, "op=4 container=0 count=3", VDS_LT_PARITY, {"0:0", "0:1", "0:3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " over " << c.devices.size() << " named drives");
        // Discards the lines of SetUp or of the previous row, so that the creation is the first
        // line seen below.
        acting();
        ASSERT_EQ(createLun(second(), c.type, 8ull << 20, c.devices), S_OK) << readLog();
        std::vector<std::string> sent = acting();
        ASSERT_FALSE(sent.empty());
        // Only the first line is compared, the request that creates the container. Whatever acting
        // calls follow it are not checked here.
        EXPECT_EQ(sent[0], std::string("fn=KyxCreatePrimaryContainer adapter=KYX1 ") + c.created + " status=1");
        // The ID is 0 in each round because the previous round's container was deleted. This is
        // also why a failed ASSERT has to end the test: a container left behind would spoil the
        // rows after it.
        VykLun* l = lunOf(second(), 0);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->properties().type, c.seen);
        EXPECT_EQ(l->properties().status, VDS_LS_ONLINE);
        EXPECT_EQ(l->plexes().size(), 1u);
        EXPECT_EQ(extentDrives(l), c.extents);

        EXPECT_EQ(l->IDelete(), S_OK);
        // The op=13 here belongs to KyxContainer and has nothing to do with the op=13 of
        // KyxCreatePrimaryContainer above; operation numbers count per function. Deleting takes
        // exactly one acting call.
        EXPECT_EQ(acting(), (std::vector<std::string>{"fn=KyxContainer adapter=KYX1 op=13 container=0 status=1"}));
        // No refresh is asked for by the test, so the LUN has to be gone by the time IDelete()
        // returns.
        EXPECT_EQ(lunCount(second()), 0u);
    }
}

TEST_F(VykStorKyxLunTest, ExtendAndItsRefusals) {
    acting();
    // KYX0 cannot expand a RAID 1: refused before anything is sent.
    EXPECT_EQ(extend(lunOf(first(), 0), 64ull << 20), VDS_E_NOT_SUPPORTED);
    // The refusal must come from the provider itself, so no call may have reached the controller.
    EXPECT_TRUE(acting().empty());
    // Less than a block per member: nothing to do.
    EXPECT_EQ(extend(lunOf(first(), 1), 100), S_OK);
    // 100 bytes spread over the two data members of the RAID 5 are 50 bytes each, less than a
    // block of 512. The answer is a success without any request.
    EXPECT_TRUE(acting().empty());

    // 16 MiB more over the RAID 5's three members (never its dedicated spare): each grows by 8 MiB, a
    // migration of the controller.
    EXPECT_EQ(extend(lunOf(first(), 1), 16ull << 20), S_OK) << readLog();
    // Two calls in this order: the morph itself, naming container 1 and its three members, and
    // then a KyxContainer call on the same container.
    EXPECT_EQ(acting(), (std::vector<std::string>{"fn=KyxMorphContainer adapter=KYX0 op=4 index=1 container=1 count=3 status=1",
                                                  "fn=KyxContainer adapter=KYX0 op=4 container=1 status=1"}));
    // The growth runs as a task on the simulator's own clock. Moving that clock forward lets it
    // end, so the refresh below reads the final layout.
    kyxsim::control("advance seconds=1000");
    ASSERT_EQ(g_provider->RefreshProvider(), S_OK);
    // Looked up again because the refresh may have changed the LUN's plexes and extents.
    VykLun* l = lunOf(first(), 1);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(extentDrives(l), (std::vector<std::string>{"0:2", "0:3", "0:4"}));
    VdsLockGuard guard(first()->lock());
    // Two of the three members' worth of space holds data, so 16 MiB more means 8 MiB per member.
    // Each extent goes from 512 to 520 MiB, which is 1064960 blocks of 512 bytes.
    for (vds::VdsLunExtent* e : l->plexes()[0]->extents()) EXPECT_EQ(e->size(), ((512ull + 8) << 20) / 512);  // blocks
}

// The rows run in order on the same LUN and each starts from the state the previous one left. The
// 17-character row, for instance, expects the 16-character name still in place, so rows cannot be
// moved or removed freely.
TEST_F(VykStorKyxLunTest, NamesCacheAndState) {
    VDS_HINTS on{};
    // The mask names the one hint that counts. The off variant is a copy with the same mask, so it
    // asks for the caching to be switched off and is not an empty request.
    on.ullHintMask = VDS_HINT_WRITETHROUGHCACHINGENABLED;
    on.bWriteThroughCachingEnabled = TRUE;
    VDS_HINTS off = on;
    off.bWriteThroughCachingEnabled = FALSE;
    // 16 characters is the longest name accepted and 17 the first refused. The refusal happens
    // before anything is sent to the controller.
    const std::basic_string<WCHAR> sixteen = wide("ABCDEFGHIJKLMNOP");
    const std::basic_string<WCHAR> seventeen = wide("ABCDEFGHIJKLMNOPQ");
    const struct {
        const char* name;
        std::function<HRESULT(VykLun*)> op;
        HRESULT hr;
        std::vector<std::string> sent;
        // Evaluated after a refresh, so it sees what the controller reports and not a value the
        // provider may have kept from the request.
        std::function<bool(VykLun*)> seen;  // in the next configuration
    } cases[] = {
        {"no name", [](VykLun* l) { return l->ISetFriendlyName(kNoText); }, E_FAIL, {},
         [](VykLun* l) { return narrowText(l->properties().pwszFriendlyName) == "Parity"; }},
        {"16 characters", [&](VykLun* l) { return l->ISetFriendlyName(const_cast<WCHAR*>(sixteen.c_str())); }, S_OK,
         {"fn=KyxContainer adapter=KYX0 op=22 container=1 status=1"},
         [](VykLun* l) { return narrowText(l->properties().pwszFriendlyName) == "ABCDEFGHIJKLMNOP"; }},
        {"17 characters", [&](VykLun* l) { return l->ISetFriendlyName(const_cast<WCHAR*>(seventeen.c_str())); }, E_FAIL,
         {}, [](VykLun* l) { return narrowText(l->properties().pwszFriendlyName) == "ABCDEFGHIJKLMNOP"; }},
        {"write-through off as it is", [&](VykLun* l) { return l->IApplyHints(&off); }, S_OK, {},
         [](VykLun* l) { return (l->properties().ulFlags & VDS_LF_WRITE_THROUGH_CACHING_ENABLED) == 0; }},
        {"write-through on", [&](VykLun* l) { return l->IApplyHints(&on); }, S_OK,
         {"fn=KyxContainerSetCacheParams adapter=KYX0 container=1 status=1"},
         [](VykLun* l) { return (l->properties().ulFlags & VDS_LF_WRITE_THROUGH_CACHING_ENABLED) != 0; }},
        {"write-through on as it is", [&](VykLun* l) { return l->IApplyHints(&on); }, S_OK, {},
         [](VykLun* l) { return (l->properties().ulFlags & VDS_LF_WRITE_THROUGH_CACHING_ENABLED) != 0; }},
        {"write-through off", [&](VykLun* l) { return l->IApplyHints(&off); }, S_OK,
         {"fn=KyxContainerSetCacheParams adapter=KYX0 container=1 status=1"},
         [](VykLun* l) { return (l->properties().ulFlags & VDS_LF_WRITE_THROUGH_CACHING_ENABLED) == 0; }},
        {"online as it is", [](VykLun* l) { return l->ISetStatus(VDS_LS_ONLINE); }, S_OK, {},
         [](VykLun* l) { return l->properties().status == VDS_LS_ONLINE; }},
        {"take offline", [](VykLun* l) { return l->ISetStatus(VDS_LS_OFFLINE); }, VDS_E_NOT_SUPPORTED, {},
         [](VykLun* l) { return l->properties().status == VDS_LS_ONLINE; }},
    };
    acting();
    for (const auto& c : cases) {
        // The LUN is looked up for each row because the refresh at the end of the previous one may
        // have changed it.
        EXPECT_EQ(c.op(lunOf(first(), 1)), c.hr) << c.name;
        EXPECT_EQ(acting(), c.sent) << c.name;
        ASSERT_EQ(g_provider->RefreshProvider(), S_OK);
        // The lines of the refresh are dropped so that the next row's list holds the calls of its
        // own operation.
        acting();
        EXPECT_TRUE(c.seen(lunOf(first(), 1))) << c.name;
    }
}

TEST_F(VykStorKyxLunTest, HotSpareClearedAndDriveFailed) {
    acting();
    // Device 5 is the global spare of KYX0. Clearing the flag is op=4 of the function whose op=3
    // sets it.
    EXPECT_EQ(drive(first(), 5)->IClearFlags(VDS_DRF_HOTSPARE), S_OK);
    EXPECT_EQ(acting(), (std::vector<std::string>{"fn=KyxFailoverSpace adapter=KYX0 op=4 count=1 status=1"}));
    EXPECT_EQ(drive(first(), 5)->properties().ulFlags, 0u);  // refreshed after
    EXPECT_EQ(drive(first(), 5)->properties().status, VDS_DRS_ONLINE);
    // The drive is no longer a spare, so a second clearing is refused and nothing is sent.
    EXPECT_EQ(drive(first(), 5)->IClearFlags(VDS_DRF_HOTSPARE), VDS_E_NOT_SUPPORTED);
    EXPECT_TRUE(acting().empty());

    // A member of the RAID 1 failed through its partition.
    EXPECT_EQ(drive(first(), 0)->ISetStatus(VDS_DRS_FAILED), S_OK);
    // The controller is told the drive's location and also the container it belongs to, since a
    // drive is failed through its partition there. Device 0 is a member of container 0, the
    // mirror.
    EXPECT_EQ(acting(), (std::vector<std::string>{"fn=KyxFailPartition adapter=KYX0 location=0:0:0 container=0 status=1"}));
    // The test asks for a refresh itself before it looks at the status, unlike the flag checks
    // above.
    ASSERT_EQ(g_provider->RefreshProvider(), S_OK);
    EXPECT_EQ(drive(first(), 0)->properties().status, VDS_DRS_FAILED);
    EXPECT_EQ(drive(first(), 0)->properties().health, VDS_H_FAILED);
}

// Makes the simulator refuse two requests and checks three things for each: E_FAIL as the result,
// the single refused call, and the entry in the log. The provider's objects must be left as they
// were.
TEST_F(VykStorKyxLunTest, ControllerRefusalsAnswerFailAndAreLogged) {
    acting();
    // Starts the log afresh. The first entry is compared from the log's very first character, so
    // nothing may be written between this and the refused operation.
    createLog();
    kyxsim::control("fault fn=KyxCreatePrimaryContainer status=2");
    EXPECT_EQ(createLun(second(), VDS_LT_STRIPE, 4ull << 20, {0, 3}), E_FAIL);
    EXPECT_EQ(acting(), (std::vector<std::string>{"fn=KyxCreatePrimaryContainer adapter=KYX1 op=2 count=2 status=2"}));
    EXPECT_EQ(lunCount(second()), 0u);
    // The API return of 2 is the status of the injected fault. The 4 MiB stripe over two drives
    // gives 2 MiB per segment, the 4096 blocks listed for each, and the segments follow the order
    // in which devices 0 and 3 were named.
    const std::string dump =
        "\n***StorLib function error: getReturn()=-5, getAPIReturn()=2, getSenseKey()=0, function=kyxxCreateLogicalDrive"
        "\n            raidLevel = 0\n            raidLevel = 0\n           stripeSize = 256"
        "\n     readCacheSetting = 2\n    writeCacheSetting = 2\n           initMethod = 0\n         taskPriority = 0"
        "\n           # segments = 2"
        "\n      SEGMENT0:\n        channelID = 0\n         deviceID = 0\n       startBlock = 128"
        "\n        numBlocks = 4096\n          group # = 0"
        "\n      SEGMENT1:\n        channelID = 0\n         deviceID = 3\n       startBlock = 128"
        "\n        numBlocks = 4096\n          group # = 0";
    // rfind() with position 0 tests whether the log starts with the dump; on a mismatch the whole
    // log is printed.
    EXPECT_EQ(readLog().rfind(dump, 0), 0u) << readLog();
    EXPECT_NE(readLog().find("reason=kyxxCreateLogicalDrive() failed"), std::string::npos) << readLog();

    createLog();
    // op=3 confines the fault to the creation of a spare, so the other operations of
    // KyxFailoverSpace, which reading the configuration relies on, still succeed.
    kyxsim::control("fault fn=KyxFailoverSpace op=3 status=2");
    EXPECT_EQ(drive(first(), 6)->ISetFlags(VDS_DRF_HOTSPARE), E_FAIL);
    EXPECT_EQ(acting(), (std::vector<std::string>{"fn=KyxFailoverSpace adapter=KYX0 op=3 status=2"}));
    EXPECT_NE(readLog().find("***StorLib function error: getReturn()=-5, getAPIReturn()=2, getSenseKey()=0, "
                             "function=kyxxCreateGlobalSpare"),
              std::string::npos)
        << readLog();
    // The refused request must not leave the flag set on the provider's drive.
    EXPECT_EQ(drive(first(), 6)->properties().ulFlags, 0u);
}

// The disks the controllers present for their logical drives, read by each LUN's identification: KYX0's
// mirror shows texts of its own and an MBR signature, its RAID 5 the controller's default texts and a GPT id.
class VykStorKyxDiskTest : public VykStorKyxLunTest {
protected:
    // The base constructor has put the scenario together by now, so the fields can be added to its
    // container lines. The mirror gets an identity of its own while the parity drive gets nothing
    // but a partition style and GPT ID, leaving its texts to the defaults.
    VykStorKyxDiskTest() {
        give("name=Mirror ", "diskVendor=KYXV diskProduct=\"Mirror LD\" diskRevision=2.10 diskSerial=MIR-0001 "
                             "partitionStyle=mbr mbrSignature=0x1234ABCD ");
        give("name=Parity ", "partitionStyle=gpt gptId=00112233-4455-6677-8899-AABBCCDDEEFF ");
    }
    // Inserts after the first occurrence of the given text, so that text has to be unique in the
    // scenario. It includes the space after the name and the fields end in a space, which keeps
    // the inserted keys apart from their neighbours. The ASSERT leaves this function alone, not
    // the constructor.
    void give(const std::string& at, const std::string& fields) {
        const size_t where = scenario.find(at);
        ASSERT_NE(where, std::string::npos) << at;
        scenario.insert(where + at.size(), fields);
    }
    // Makes a null pointer visible as "(null)", so that it is not mistaken for an empty text. The
    // test of bad descriptor offsets depends on that difference.
    static std::string text(const char* value) { return value ? value : "(null)"; }
    // Compares the ID as it lies in memory, since an MBR signature uses just its first bytes.
    static std::vector<uint8_t> bytesOf(const GUID& id) {
        std::vector<uint8_t> bytes(16);
        std::memcpy(bytes.data(), &id, 16);
        return bytes;
    }
};

// The ID 00112233-4455-6677-8899-AABBCCDDEEFF as a GUID in memory: the first three fields are
// numbers stored with the low byte first, so 00112233 becomes 33 22 11 00, while the last eight
// bytes keep their written order.
const std::vector<uint8_t> kGptId = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                     0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

TEST_F(VykStorKyxDiskTest, EachLunReadsItsDisk) {
    const struct {
        uint32_t id;
        const char* path;
        const char *vendor, *product, *revision, *serial;
        // For an MBR disk the 4-byte signature comes first, low byte first, and the rest is zero:
        // 0x1234ABCD becomes CD AB 34 12. The default serial number of the second row joins the
        // controller's serial as eight hexadecimal digits, 005805A1, to the container's uid,
        // C0DE0001.
        std::vector<uint8_t> signature;
    } cases[] = {
        {0, "\\\\.\\PhysicalDrive1", "KYXV", "Mirror LD", "2.10", "MIR-0001",
         {0xCD, 0xAB, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1, "\\\\.\\PhysicalDrive2", "Corvex", "KR-5805", "1.0", "005805A1C0DE0001", kGptId},
    };
    for (const auto& c : cases) {
        VykLun* l = lunOf(first(), c.id);
        ASSERT_NE(l, nullptr) << c.id;
        EXPECT_EQ(narrowText(l->properties().pwszIdentification),
                  "Adapter:0  Container:" + std::to_string(c.id) + "  OS:" + c.path);
        VDS_LUN_INFORMATION info{};
        ASSERT_EQ(l->IGetIdentificationData(&info), S_OK) << c.id;
        EXPECT_EQ(info.m_version, 1u);
        EXPECT_EQ(info.m_DeviceType, 0);
        EXPECT_EQ(info.m_DeviceTypeModifier, 0);
        EXPECT_TRUE(info.m_bCommandQueueing);
        EXPECT_EQ(info.m_BusType, VDSBusTypeRAID);
        EXPECT_EQ(text(info.m_szVendorId), c.vendor) << c.id;
        EXPECT_EQ(text(info.m_szProductId), c.product) << c.id;
        EXPECT_EQ(text(info.m_szProductRevision), c.revision) << c.id;
        EXPECT_EQ(text(info.m_szSerialNumber), c.serial) << c.id;
        EXPECT_EQ(bytesOf(info.m_diskSignature), c.signature) << c.id;
        // IGetIdentificationData() hands the four texts over to the caller, who has to free them
        // with the COM allocator.
        for (char* t : {info.m_szVendorId, info.m_szProductId, info.m_szProductRevision, info.m_szSerialNumber})
            CoTaskMemFree(t);
    }

    // The service finds the LUN of a disk by what the disk shows.
    VDS_LUN_INFORMATION asked{};
    // Writable arrays, because the structure's members are plain char pointers. They live on the
    // stack and must not be freed as the ones above are.
    char vendor[] = "Corvex", product[] = "KR-5805", serial[] = "005805A1C0DE0001";
    asked.m_szVendorId = vendor;
    asked.m_szProductId = product;
    asked.m_szSerialNumber = serial;
    std::memcpy(&asked.m_diskSignature, kGptId.data(), 16);
    VDS_OBJECT_ID found{};
    std::basic_string<WCHAR> path = wide("\\\\.\\PhysicalDrive2");
    // The revision was left null in the question, so the LUN is found by vendor, product, serial
    // number, signature and path without it.
    ASSERT_EQ(com->QueryIfCreatedLun(path.data(), &asked, &found), S_OK);
    EXPECT_TRUE(IsEqualGUID(found, lunOf(first(), 1)->id()));
}

// A LUN the provider creates is a disk of the host at once, with the controller's default identity until the
// test (standing in for whoever initialises the disk) gives it one.
TEST_F(VykStorKyxDiskTest, ACreatedLunGetsItsDiskAndItsIdentification) {
    ASSERT_EQ(createLun(second(), VDS_LT_SIMPLE, 8ull << 20, {1}), S_OK);
    ASSERT_EQ(lunCount(second()), 1u);
    VykLun* l = lunOf(second(), 0);
    ASSERT_NE(l, nullptr);
    // KYX0's two logical drives are PhysicalDrive1 and PhysicalDrive2, so the new disk gets the
    // next number. Adapter 1 is KYX1.
    EXPECT_EQ(narrowText(l->properties().pwszIdentification), "Adapter:1  Container:0  OS:\\\\.\\PhysicalDrive3");
    VDS_LUN_INFORMATION& info = l->information();
    EXPECT_EQ(text(info.m_szVendorId), "Corvex");
    EXPECT_EQ(text(info.m_szProductId), "KR-2405");
    // KYX1's serial 0x77 padded to eight digits, followed by the new container's uid.
    EXPECT_EQ(text(info.m_szSerialNumber), "00000077C0DE0000");
    EXPECT_EQ(bytesOf(info.m_diskSignature), std::vector<uint8_t>(16, 0));  // not initialised

    kyxsim::control("disk adapter=KYX1 container=0 diskSerial=NEW-LUN partitionStyle=mbr mbrSignature=0xFEED0001");
    // The changed disk is read during the refresh, so the new serial number and signature are
    // visible only afterwards. The LUN is looked up again before they are compared.
    ASSERT_EQ(g_provider->RefreshProvider(), S_OK);
    l = lunOf(second(), 0);
    EXPECT_EQ(text(l->information().m_szSerialNumber), "NEW-LUN");
    // The signature fills the first four bytes of the GUID, which are Data1, so it can be compared
    // as a number.
    EXPECT_EQ(l->information().m_diskSignature.Data1, 0xFEED0001u);

    // Deleted, its disk is gone with it.
    EXPECT_EQ(l->IDelete(), S_OK);
    ASSERT_EQ(g_provider->RefreshProvider(), S_OK);
    EXPECT_EQ(lunCount(second()), 0u);
    // Opens the disk by its path, the way a program on the host would, to show that the device
    // itself has gone and not just the provider's LUN.
    HANDLE disk = CreateFileA("\\\\.\\PhysicalDrive3", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(disk, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(VykStorKyxDiskTest, ADescriptorPointingPastItsAnswerGivesEmptyTexts) {
    kyxsim::control("disk adapter=KYX0 container=0 diskBadOffsets=1");
    ASSERT_EQ(g_provider->RefreshProvider(), S_OK);
    VDS_LUN_INFORMATION& info = lunOf(first(), 0)->information();
    // The texts must be empty but not null: text() would turn a null pointer into "(null)" and the
    // comparison would fail.
    for (const char* t : {info.m_szVendorId, info.m_szProductId, info.m_szProductRevision, info.m_szSerialNumber})
        EXPECT_EQ(text(t), "");
    EXPECT_EQ(info.m_diskSignature.Data1, 0x1234ABCDu);  // the geometry is still read
    // The fault was set for container 0 alone, so the other LUN of the same controller keeps its
    // identification.
    EXPECT_EQ(text(lunOf(first(), 1)->information().m_szSerialNumber), "005805A1C0DE0001");
}

TEST_F(VykStorKyxDiskTest, AnUnopenableDiskCostsItsRetriesOnTheVirtualClock) {
    // Loading in SetUp may have slept already, so the total is cleared before each measured
    // refresh.
    stor::seam::resetSleepTotal();
    ASSERT_EQ(g_provider->RefreshProvider(), S_OK);
    EXPECT_EQ(stor::seam::sleepTotal(), 0u);  // both disks open at once

    kyxsim::control("disk adapter=KYX0 container=0 diskOpenError=21");  // ERROR_NOT_READY
    stor::seam::resetSleepTotal();
    ASSERT_EQ(g_provider->RefreshProvider(), S_OK);
    // The wait doubles from one attempt to the next: 1 + 2 + 4 + 8 + 16 + 32 + 64 + 128 = 255 ms.
    // The refresh still answers S_OK; the unreadable disk costs time and leaves its texts empty.
    EXPECT_EQ(stor::seam::sleepTotal(), 255u);  // eight attempts, 1 + 2 + ... + 128 ms
    EXPECT_EQ(text(lunOf(first(), 0)->information().m_szSerialNumber), "");

    kyxsim::control("disk adapter=KYX0 container=1 diskOpenError=21");
    stor::seam::resetSleepTotal();
    ASSERT_EQ(g_provider->RefreshProvider(), S_OK);
    // Container 0's fault is still in force, so both LUNs go through the full series in one
    // refresh, 510 ms together.
    EXPECT_EQ(stor::seam::sleepTotal(), 2u * 255);  // per LUN
}

}  // namespace
