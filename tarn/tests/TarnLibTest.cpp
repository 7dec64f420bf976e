// The Tarn library object: routing of every operation to its target node with the kind checks, the lock
// around each node call, the texts it hands out, and the names it announces. The routing table runs over a
// tree built in memory from recording nodes; the rebuild and the pass-through run against simulated
// controllers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "storlib/Buffer.h"
#include "storlib/LogicalDriveSpec.h"
#include "storlib/Progress.h"
#include "storlib/SCSICommand.h"
#include "tarn/StorLibSDK.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnBasicLogicalDrive.h"
#include "tarn/TarnChannels.h"
#include "tarn/TarnEnclosures.h"
#include "tarn/TarnHardDrive.h"
#include "tarn/TarnLib.h"
#include "tarn/TarnOtherDevices.h"
#include "tarn/TarnSystem.h"
#include "tarn/tests/TarnSimMachine.h"
#include "tarn/tests/TarnTestRoot.h"

namespace {

// Marks an address field as not given. Judging by the helpers below, the five fields are adapter,
// array, logical drive, channel and device, so Addr(0, U, U, 0, 8) names device 8 on channel 0 and
// Addr(0, U, 0, U, U) names logical drive 0.
constexpr uint32_t U = Addr::kUnset;
// The value differs from the codes 0, -1, -2 and -4 that the cases expect from elsewhere, so a 23
// coming out of the library shows that the node's own answer was passed on unchanged.
constexpr int kRouted = 23;  // what every recording node answers

// The calls the recording nodes saw, in order. A call made while the caller did not hold "StorLock" is
// marked, so a missing lock shows in the comparison.
std::vector<std::string> calls;

// Tells whether some thread other than the probe owns the mutex at this moment. The wait has to
// run on a thread of its own: a Windows mutex can be taken again by the thread that owns it, so
// asking from the calling thread would succeed whether or not the library had locked it.
bool storLockHeldByAnotherThread() {
    bool held = false;
    std::thread probe([&held] {
        // Opens the existing mutex and does not create one. If there is none under that name, held
        // stays false and the recorded call gets marked as unlocked.
        HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, "StorLock");
        if (h == nullptr) return;
        // A zero timeout makes this a pure test that returns at once. With any real waiting time
        // the probe would hold up the library call that is being recorded, because that call
        // cannot release the lock until record returns.
        const DWORD w = WaitForSingleObject(h, 0);
        // Both results mean that the probe now owns the mutex, an abandoned one included, so it
        // must give it back before the thread ends. Otherwise the probe itself would leave the
        // mutex abandoned for the next wait.
        if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) ReleaseMutex(h);
        held = w == WAIT_TIMEOUT;
        CloseHandle(h);
    });
    // The join has to come before the read of held, which the probe writes through a reference to
    // this stack frame.
    probe.join();
    return held;
}

// Logs one call and gives the common answer. The overrides below go through here, so the lock is
// probed while the library is still inside the node call. A call made without the lock is logged
// as, for example, "ld0.verify unlocked" and then matches no expected entry.
Ret record(const std::string& call) {
    calls.push_back(storLockHeldByAnotherThread() ? call : call + " unlocked");
    return Ret(kRouted);
}

// Takes a long long so that booleans, unscoped enums and ids all convert to it. True is logged as
// 1 and an enum as its number, which is why the expected texts read "drive0.setState(3)" and not a
// state's name.
std::string n(long long v) { return std::to_string(v); }

// Builds a path whose length is the number of bytes listed and whose remaining bytes are zero. The
// list has to fit the path array, since nothing is cut off; the callers here pass at most five
// bytes.
LDPath pathOf(std::initializer_list<uint8_t> bytes) {
    LDPath p{};
    p.length = static_cast<uint16_t>(bytes.size());
    size_t i = 0;
    for (uint8_t b : bytes) p.path[i++] = b;
    return p;
}

// A controller that logs what reaches it and talks to no driver in the methods it overrides.
// Creation of logical drives is not overridden, so the creation tests below run into the real
// TarnAdapter checks and leave nothing in the log.
class RecordingAdapter : public TarnAdapter {
public:
    // The features object is passed in and not created here, because the fixture also hangs it
    // into the tree as a child of this adapter.
    explicit RecordingAdapter(TarnAdapterFeatures* features)
        : TarnAdapter(512, 0, CONTROLLER_STATUS_OK, "", "", "", 0, 8, 8, 0, 1, 15, 8, 4, 16, 4, 2, 3, 1, pathOf({0}),
                      features, 0, 0) {}
    using Adapter::getEvents;
    Ret scanForDrives(bool async) override { return record("adapter.scanForDrives(" + n(async) + ")"); }
    // Hands out whatever the test has put into the events field before it logs the call. The using
    // declaration above keeps any other getEvents of Adapter visible, which this override would
    // otherwise hide by name.
    Ret getEvents(uint32_t from, std::string& xml) override {
        xml = events;
        return record("adapter.getEvents(" + n(from) + ")");
    }
    Ret identifyDevice(bool on) override { return record("adapter.identifyDevice(" + n(on) + ")"); }
    Ret getConfiguration(Buffer&) override { return record("adapter.getConfiguration"); }
    // Logs only the size of the blob, so a case that passes Buffer(3) expects
    // "adapter.setConfiguration(3)". The contents are not compared.
    Ret setConfiguration(Buffer& blob) override { return record("adapter.setConfiguration(" + n(blob.Size()) + ")"); }
    Ret testAllSpares() override { return record("adapter.testAllSpares"); }
    Ret upgradeControllerFirmware(const char* file, bool force) override {
        return record("adapter.upgradeControllerFirmware(" + std::string(file) + "," + n(force) + ")");
    }

    // Text that getEvents hands out. It starts empty, which is the case of a controller with no
    // events.
    std::string events;
};

// A disk that logs each overridden call under its own name, so that a request routed to the wrong
// one of the three drives shows up as a different text. Spare operations that need more than
// setState still run the real TarnHardDrive code.
class RecordingDrive : public TarnHardDrive {
public:
    // The device id is used three times: as the id itself, as the last byte of the path and in the
    // log name. Drive 2 thus sits at path 0,0,0,0,2 and logs as "drive2".
    RecordingDrive(Adapter* a, Channel* c, int id)
        : TarnHardDrive(a, c, id, 1000, EnumPhysicalDeviceState(1), "V", "M", "S", "F", false,
                        HD_CACHE_WRITE_BACK, true, false, false, "", pathOf({0, 0, 0, 0, uint8_t(id)}), false, false),
          name("drive" + n(id)) {}
    // Several library operations end here with different numbers: the cases expect 4 for a global
    // spare, 0 for deleting a spare, 2 for down and 1 for up.
    Ret setState(EnumPhysicalDeviceState s) override { return record(name + ".setState(" + n(s) + ")"); }
    Ret setITNexusLossTime(uint16_t t) override { return record(name + ".setITNexusLossTime(" + n(t) + ")"); }
    Ret identifyDevice(bool on) override { return record(name + ".identifyDevice(" + n(on) + ")"); }
    // The library turns a cache mode into this flag: write back arrives as 1 and write through as
    // 0.
    Ret setWriteCacheEnable(bool on) override { return record(name + ".setWriteCacheEnable(" + n(on) + ")"); }
    Ret upgradeFirmware(const char* file, bool force) override {
        return record(name + ".upgradeFirmware(" + std::string(file) + "," + n(force) + ")");
    }

    // Prefix of the log entries, fixed at construction from the device id.
    std::string name;
};

// The only enclosure in the tree, so its log prefix "ses2" carries no id. It overrides setState
// and upgradeFirmware just as the disk does, which lets the cases check that both kinds of device
// are accepted for these operations and that only this one takes an alarm state.
class RecordingEnclosure : public TarnSES2EnclosureDevice {
public:
    RecordingEnclosure(Adapter* a, Channel* c, int id)
        : TarnSES2EnclosureDevice(a, c, id, "V", "ENCL", "S", "F", EnumPhysicalDeviceState(1), "", pathOf({0, 0, 0, 0,
                                                                                                          uint8_t(id)})) {}
    Ret setAlarmState(EnumAlarmState s) override { return record("ses2.setAlarmState(" + n(s) + ")"); }
    Ret setState(EnumPhysicalDeviceState s) override { return record("ses2.setState(" + n(s) + ")"); }
    Ret upgradeFirmware(const char* file, bool force) override {
        return record("ses2.upgradeFirmware(" + std::string(file) + "," + n(force) + ")");
    }
};

// A Tarn logical drive with the fixed log prefix "ld0", so it suits only logical drive 0. The
// cache and dedicated-spare work is left to the real class, and those cases therefore recognise
// success in routing by an error code and not by a log entry.
class RecordingLogicalDrive : public TarnBasicLogicalDrive {
public:
    RecordingLogicalDrive(Adapter* a, int id)
        : TarnBasicLogicalDrive(a, id, EnumLogicalDeviceState(0), EnumRaidLevel(1), 1000, 1000, false,
                                EnumLogicalDriveCacheMode(1), false, 0, pathOf({0, 1, uint8_t(id)}), false, 0x1234,
                                EnumLogicalDeviceSubState(0), 0, 0) {}
    Ret verify() override { return record("ld0.verify"); }
    Ret synchronize() override { return record("ld0.synchronize"); }
    // Hands out a fixed task with 40 as its last value, and the task text test looks for that
    // number in the text it gets back.
    Ret getProgress(Progress& p) override {
        p = Progress(EnumTaskType(2), 0, EnumTaskState(1), 40);
        return record("ld0.getProgress");
    }
    Ret setName(const char* text) override { return record("ld0.setName(" + std::string(text) + ")"); }
    Ret setState(EnumLogicalDeviceState s) override { return record("ld0.setState(" + n(s) + ")"); }
    Ret deleteLogicalDrive() override { return record("ld0.deleteLogicalDrive"); }
    Ret identifyDevice(bool on) override { return record("ld0.identifyDevice(" + n(on) + ")"); }
    Ret setTaskPriority(uint32_t task, EnumPriorityLevel p) override {
        return record("ld0.setTaskPriority(" + n(task) + "," + n(p) + ")");
    }
    Ret initialize(EnumInitMethod m, EnumPriorityLevel p) override {
        return record("ld0.initialize(" + n(m) + "," + n(p) + ")");
    }
    Ret abortTask(uint32_t task) override { return record("ld0.abortTask(" + n(task) + ")"); }
};

// Controller 0 with one SAS channel: drive 0 (SAS, nexus time changeable), drive 1 (SAS, not changeable),
// drive 2 (parallel SCSI, changeable), an SES-2 enclosure at 8, another device at 9, Tarn logical drive 0
// and a plain logical drive 1.
class Library : public tarntest::FreshMachine {
protected:
    // Builds a fresh tree for each test by hand, so no rebuild is needed and the nodes can be the
    // recording ones. The order matters: the machine is reset first, then the log, the mutex, the
    // library and finally the nodes from the controller downwards.
    void SetUp() override {
        FreshMachine::SetUp();
        // The log is a global of this file and survives from one test to the next, so entries of
        // the previous test would otherwise spoil the comparison.
        calls.clear();
        // As the agent's library does when it loads: the mutex exists, unowned.
        storLock = CreateMutexA(nullptr, FALSE, "StorLock");
        // Stops here if the mutex is not there. Without it the probe could not open anything, and
        // each recorded call would be reported as unlocked.
        ASSERT_NE(storLock, nullptr);
        lib = std::make_unique<TarnLib>();
        System* root = lib->getSystem();
        // Created before the adapter because its constructor takes the pointer. It then becomes a
        // child of the adapter, so this test never deletes it itself.
        auto* features = new TarnAdapterFeatures();
        adapter = new RecordingAdapter(features);
        adapter->addChild(features);
        root->addChild(adapter);
        auto* channel = new TarnSASChannel(adapter, 0, EnumSpeed(0));
        adapter->addChild(channel);
        for (int id = 0; id < 3; ++id) {
            auto* d = new RecordingDrive(adapter, channel, id);
            d->setInterfaceType(EnumChannelType(id == 2 ? 0 : 4));
            // Together with the interface type this leaves drive 0 as the only one that is both
            // SAS and changeable. Drive 1 fails on the flag and drive 2 on the interface, and the
            // case that sets the nexus time of the whole controller relies on exactly this split.
            d->setITNexus(10, id != 1);
            channel->addChild(d);
        }
        channel->addChild(new RecordingEnclosure(adapter, channel, 8));
        // Not a recording node, because no case expects a call to reach it. It is there to show
        // that pass-through refuses a device that exists but is not a disk.
        channel->addChild(new TarnOtherDevice(adapter, channel, 9, EnumPhysicalDeviceType(3), "V", "M", "S", "F", "",
                                              pathOf({0, 0, 0, 0, 9})));
        // Both logical drives hang under this configuration node and not directly under the
        // adapter.
        auto* config = new TarnConfig(adapter);
        adapter->addChild(config);
        config->addChild(new RecordingLogicalDrive(adapter, 0));
        // A drive of the base class, to tell "no such logical drive" from "wrong kind of logical
        // drive". Most operations answer -2 for it, but setLogicalDriveName reaches its own
        // setName and brings back -1.
        config->addChild(new BasicLogicalDrive(adapter, nullptr, 1, EnumLogicalDeviceState(0), EnumRaidLevel(0), 10,
                                               0, false, EnumLogicalDriveCacheMode(1), false, false));
    }
    // The library goes first, so the tree is torn down while the mutex still exists. Only then is
    // the handle closed and the machine put back.
    void TearDown() override {
        lib.reset();
        CloseHandle(storLock);
        FreshMachine::TearDown();
    }

    // Kept open for the whole test. A named mutex vanishes with its last handle, and the probe
    // opens it by name again for each call it records.
    HANDLE storLock = nullptr;
    // Owns the tree together with any copies made of it. One test resets it early to check that a
    // copy can carry on alone.
    std::unique_ptr<TarnLib> lib;
    // Borrowed from the tree and valid only as long as some library still holds that tree. It lets
    // a test set the event text.
    RecordingAdapter* adapter = nullptr;
};

// One row of the routing table: an operation to run on the library, the code it must answer and
// the node calls it must cause.
struct RouteCase {
    const char* name;
    std::function<Ret(TarnLib&)> call;
    // Compared with getReturn. It is 23 when a recording node's answer comes through, -2 when the
    // target is missing or of the wrong kind, and some other number where the library or a real
    // node gives its own answer.
    int code;
    // The complete log after the operation, in order. An empty list demands that no recording node
    // was touched at all, which is how the refusals are told from calls that merely failed.
    std::vector<std::string> calls;
};

// Names a controller alone; the remaining fields keep what Addr gives them by default.
Addr ctl(uint32_t id = 0) { return Addr(id); }
// Names a device on channel 0 of controller 0, where the fixture puts the three disks, the
// enclosure and the other device.
Addr dev(uint32_t id) { return Addr(0, U, U, 0, id); }
// Names a logical drive by its id alone, without array, channel or device.
Addr ld(uint32_t id) { return Addr(0, U, id, U, U); }

// Adds one address per id in the order given, repeats included. The order counts for lds({1, 0}),
// which puts the plain logical drive before the Tarn one.
AddrCollection lds(std::initializer_list<uint32_t> ids) {
    AddrCollection c;
    for (uint32_t id : ids) c.addAddr(Addr(0, 5, id, 1, 1));  // array, channel and device ids are not looked at
    return c;
}

// The table is a local static, built on the first call and then handed out by reference. Each row
// runs on a fixture of its own, so rows do not depend on their order, but their names must stay
// different after the conversion to test names further down.
const std::vector<RouteCase>& routeCases() {
    static const std::vector<RouteCase> cases = {
        {"alarm on SES-2 enclosure", [](TarnLib& l) { return l.setAlarmState(dev(8), EnumAlarmState(2)); }, kRouted,
         {"ses2.setAlarmState(2)"}},
        {"alarm on disk", [](TarnLib& l) { return l.setAlarmState(dev(0), EnumAlarmState(2)); }, -2, {}},
        {"alarm on controller", [](TarnLib& l) { return l.setAlarmState(ctl(), EnumAlarmState(2)); }, -2, {}},
        {"set configuration from buffer, by a device address",
         [](TarnLib& l) { return l.setControllerConfiguration(dev(0), CONFIG_SOURCE_BUFFER, Buffer(3)); }, kRouted,
         {"adapter.setConfiguration(3)"}},
        {"set configuration from another source",
         [](TarnLib& l) { return l.setControllerConfiguration(ctl(), EnumConfigurationSource(1), Buffer(3)); }, -2,
         {}},
        {"set configuration of a missing controller",
         [](TarnLib& l) { return l.setControllerConfiguration(ctl(2), CONFIG_SOURCE_BUFFER, Buffer(3)); }, -2, {}},
        {"get configuration by a logical-drive address",
         [](TarnLib& l) {
             // The recording adapter leaves the buffer untouched, so this row checks only that a
             // logical-drive address leads to its controller.
             Buffer b;
             return l.getControllerConfiguration(ld(0), b);
         },
         kRouted, {"adapter.getConfiguration"}},
        {"get configuration of a missing controller",
         [](TarnLib& l) {
             // There is no controller 3 in the tree, so the request must end before any node sees
             // the buffer.
             Buffer b;
             return l.getControllerConfiguration(ctl(3), b);
         },
         -2, {}},
        {"firmware of a disk", [](TarnLib& l) { return l.upgradeControllerFirmware(dev(0), "fw.bin", true); },
         kRouted, {"drive0.upgradeFirmware(fw.bin,1)"}},
        {"firmware of an enclosure", [](TarnLib& l) { return l.upgradeControllerFirmware(dev(8), "e.bin", false); },
         kRouted, {"ses2.upgradeFirmware(e.bin,0)"}},
        {"firmware of the controller", [](TarnLib& l) { return l.upgradeControllerFirmware(ctl(), "c.bin", false); },
         kRouted, {"adapter.upgradeControllerFirmware(c.bin,0)"}},
        {"firmware of a logical drive", [](TarnLib& l) { return l.upgradeControllerFirmware(ld(0), "c.bin", false); },
         -2, {}},
        {"name of a Tarn logical drive", [](TarnLib& l) { return l.setLogicalDriveName(ld(0), "Backup"); }, kRouted,
         {"ld0.setName(Backup)"}},
        {"name of a plain logical drive keeps its own answer",
         [](TarnLib& l) { return l.setLogicalDriveName(ld(1), "Backup"); }, -1, {}},
        {"name of a disk", [](TarnLib& l) { return l.setLogicalDriveName(dev(0), "Backup"); }, -2, {}},
        {"logical-drive cache of a plain logical drive",
         [](TarnLib& l) { return l.setLogicalDriveCache(ld(1), LD_CACHE_OFF, LD_CACHE_ON); }, -2, {}},
        {"logical-drive cache of a disk",
         [](TarnLib& l) { return l.setLogicalDriveCache(dev(0), LD_CACHE_OFF, LD_CACHE_ON); }, -2, {}},
        {"disk cache write back", [](TarnLib& l) { return l.setPhysicalDriveCache(dev(0), HD_CACHE_WRITE_BACK); },
         kRouted, {"drive0.setWriteCacheEnable(1)"}},
        {"disk cache write through",
         [](TarnLib& l) { return l.setPhysicalDriveCache(dev(0), HD_CACHE_WRITE_THROUGH); }, kRouted,
         {"drive0.setWriteCacheEnable(0)"}},
        {"disk cache of an enclosure", [](TarnLib& l) { return l.setPhysicalDriveCache(dev(8), HD_CACHE_WRITE_BACK); },
         -2, {}},
        {"verify", [](TarnLib& l) { return l.synchronizeLogicalDrive(ld(0), true); }, kRouted, {"ld0.verify"}},
        {"synchronize", [](TarnLib& l) { return l.synchronizeLogicalDrive(ld(0), false); }, kRouted,
         {"ld0.synchronize"}},
        {"synchronize a missing logical drive", [](TarnLib& l) { return l.synchronizeLogicalDrive(ld(7), false); },
         -2, {}},
        {"initialize a plain logical drive",
         [](TarnLib& l) { return l.initializeLogicalDrive(ld(1), EnumInitMethod(2), EnumPriorityLevel(1)); }, -2, {}},
        {"delete", [](TarnLib& l) { return l.deleteLogicalDrive(ld(0)); }, kRouted, {"ld0.deleteLogicalDrive"}},
        {"delete the controller", [](TarnLib& l) { return l.deleteLogicalDrive(ctl()); }, -2, {}},
        {"logical-drive state", [](TarnLib& l) { return l.setLogicalDriveState(ld(0), EnumLogicalDeviceState(2)); },
         kRouted, {"ld0.setState(2)"}},
        {"device state of a disk", [](TarnLib& l) { return l.setDeviceState(dev(0), EnumPhysicalDeviceState(3)); },
         kRouted, {"drive0.setState(3)"}},
        {"device state of an enclosure",
         [](TarnLib& l) { return l.setDeviceState(dev(8), EnumPhysicalDeviceState(3)); }, kRouted,
         {"ses2.setState(3)"}},
        {"device state of a logical drive",
         [](TarnLib& l) { return l.setDeviceState(ld(0), EnumPhysicalDeviceState(3)); }, -2, {}},
        {"global spare", [](TarnLib& l) { return l.createGlobalSpare(dev(1)); }, kRouted, {"drive1.setState(4)"}},
        {"delete spare", [](TarnLib& l) { return l.deleteSpare(dev(1)); }, kRouted, {"drive1.setState(0)"}},
        {"down", [](TarnLib& l) { return l.downHardDrive(dev(2), true); }, kRouted, {"drive2.setState(2)"}},
        {"up", [](TarnLib& l) { return l.downHardDrive(dev(2), false); }, kRouted, {"drive2.setState(1)"}},
        {"spare of a missing disk", [](TarnLib& l) { return l.createGlobalSpare(dev(5)); }, -2, {}},
        {"identify a disk", [](TarnLib& l) { return l.identifyDevice(dev(0), IDENTIFY_START); }, kRouted,
         {"drive0.identifyDevice(1)"}},
        {"stop identifying a logical drive", [](TarnLib& l) { return l.identifyDevice(ld(0), IDENTIFY_STOP); },
         kRouted, {"ld0.identifyDevice(0)"}},
        {"any other option stops identifying the controller",
         [](TarnLib& l) { return l.identifyDevice(ctl(), EnumIdentifyOption(5)); }, kRouted,
         {"adapter.identifyDevice(0)"}},
        {"identify a missing device", [](TarnLib& l) { return l.identifyDevice(dev(4), IDENTIFY_START); }, -2, {}},
        {"sync rescan", [](TarnLib& l) { return l.syncRescan(ctl()); }, kRouted, {"adapter.scanForDrives(0)"}},
        {"async rescan", [](TarnLib& l) { return l.asyncRescan(ctl()); }, kRouted, {"adapter.scanForDrives(1)"}},
        {"rescan a disk", [](TarnLib& l) { return l.syncRescan(dev(0)); }, -2, {}},
        {"tasks of a Tarn logical drive",
         [](TarnLib& l) {
             // One entry is expected although the node answers 23 and not 0: the progress lands in
             // the collection and the node's code is still passed on.
             ProgressCollection tasks;
             Ret r = l.getTasks(ld(0), tasks);
             EXPECT_EQ(tasks.getSize(), 1u);
             return r;
         },
         kRouted, {"ld0.getProgress"}},
        {"tasks of a plain logical drive",
         [](TarnLib& l) {
             // A plain logical drive is refused for its kind, and the collection must then stay
             // empty.
             ProgressCollection tasks;
             Ret r = l.getTasks(ld(1), tasks);
             EXPECT_EQ(tasks.getSize(), 0u);
             return r;
         },
         -2, {}},
        {"task priority", [](TarnLib& l) { return l.setTaskPriority(ld(0), 9, EnumPriorityLevel(3)); }, kRouted,
         {"ld0.setTaskPriority(9,3)"}},
        {"abort on a plain logical drive", [](TarnLib& l) { return l.abortTask(ld(1), 1); }, -2, {}},
        {"abort", [](TarnLib& l) { return l.abortTask(ld(0), 6); }, kRouted, {"ld0.abortTask(6)"}},
        {"initialize",
         [](TarnLib& l) { return l.initializeLogicalDrive(ld(0), EnumInitMethod(2), EnumPriorityLevel(1)); }, kRouted,
         {"ld0.initialize(2,1)"}},
        // The cache and spare operations send their commands; controller 0's port is not served here, so
        // reaching the node shows as the transport's failure, or as the drive's own refusal (the drives here
        // are array members, which cannot become spares).
        {"logical-drive cache of a Tarn logical drive",
         [](TarnLib& l) { return l.setLogicalDriveCache(ld(0), LD_CACHE_OFF, LD_CACHE_ON); }, -4, {}},
        {"dedicated spare for a Tarn logical drive after a plain one",
         [](TarnLib& l) {
             // The plain drive 1 comes first and must be passed over, so that Tarn drive 0 is
             // still reached. The code -2 alone would look the same as a missing target; the API
             // code 6 is what shows that the disk itself refused.
             const Ret r = l.createDedicatedSpare(dev(2), lds({1, 0}));
             EXPECT_EQ(r.getAPIReturn(), 6);
             return r;
         },
         -2, {}},
        {"test spares", [](TarnLib& l) { return l.testAllSpares(ctl()); }, kRouted, {"adapter.testAllSpares"}},
        {"test spares of a logical drive", [](TarnLib& l) { return l.testAllSpares(ld(0)); }, -2, {}},
        {"nexus time of a device is its own, whatever its interface",
         [](TarnLib& l) { return l.setITNexusLossTime(dev(2), 30); }, kRouted, {"drive2.setITNexusLossTime(30)"}},
        {"nexus time of a controller reaches its changeable SAS devices only",
         [](TarnLib& l) { return l.setITNexusLossTime(ctl(), 30); }, 0, {"drive0.setITNexusLossTime(30)"}},
        {"nexus time of a logical drive", [](TarnLib& l) { return l.setITNexusLossTime(ld(0), 30); }, -2, {}},
        {"events of a controller",
         [](TarnLib& l) {
             // Must start as null, because getEvents replaces the text it is pointed to. The
             // expected code of this row is 0 and not 23: for events the library does not pass on
             // the adapter's answer.
             char* xml = nullptr;
             Ret r = l.getEvents(ctl(), 7, &xml);
             l.freeBuffer(xml);
             return r;
         },
         0, {"adapter.getEvents(7)"}},
        {"create on a missing controller",
         [](TarnLib& l) { return l.createLogicalDrive(ctl(4), LogicalDriveSpec()); }, -2, {}},
        {"dedicated spare for no logical drive", [](TarnLib& l) { return l.createDedicatedSpare(dev(2), lds({})); },
         -2, {}},
        {"dedicated spare for a missing logical drive",
         [](TarnLib& l) { return l.createDedicatedSpare(dev(2), lds({3})); }, -2, {}},
        {"dedicated spare for plain logical drives only",
         [](TarnLib& l) { return l.createDedicatedSpare(dev(2), lds({1, 1})); }, -2, {}},
        {"dedicated spare that is missing", [](TarnLib& l) { return l.createDedicatedSpare(dev(6), lds({0})); }, -2,
         {}},
        {"dedicated spare that is an enclosure", [](TarnLib& l) { return l.createDedicatedSpare(dev(8), lds({0})); },
         -2, {}},
        {"pass-through to another device",
         [](TarnLib& l) {
             // Device 9 exists but is no disk, so the command must be refused before it is sent
             // anywhere.
             SCSICommand c;
             c.initTestUnitReady();
             return l.scsiPassThruCommand(dev(9), c);
         },
         -2, {}},
        {"pass-through to a logical drive",
         [](TarnLib& l) {
             // The same refusal for a target that is no physical device at all.
             SCSICommand c;
             c.initTestUnitReady();
             return l.scsiPassThruCommand(ld(0), c);
         },
         -2, {}},
    };
    return cases;
}

// Adds the table row to the Library fixture. Each row gets a new tree and an empty log.
class Routing : public Library, public testing::WithParamInterface<RouteCase> {};

// Runs one row and compares first the answer and then the log. The lock needs no check of its own,
// because record has already written its absence into the log text.
TEST_P(Routing, ReachesTheTargetUnderTheLockOrAnswersNoSuchObject) {
    const RouteCase& c = GetParam();
    EXPECT_EQ(c.call(*lib).getReturn(), c.code);
    // Compares the global log with the list of the row. An extra call, a different order, another
    // argument or the suffix " unlocked" each make it fail.
    EXPECT_EQ(calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(TarnLib, Routing, testing::ValuesIn(routeCases()),
                         [](const testing::TestParamInfo<RouteCase>& info) {
                             // Test names may hold only letters, digits and underscores, so any
                             // other character becomes an underscore: "alarm on SES-2 enclosure"
                             // turns into "alarm_on_SES_2_enclosure". Two rows whose names differ
                             // only in punctuation would collide.
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values, which a plain char can have.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// A default request names no RAID level the controller builds: unsupported, after the target and its kind
// were found.
TEST_F(Library, ADefaultCreationRequestAnswersNotSupported) {
    const struct {
        const char* name;
        std::function<Ret(TarnLib&)> call;
    } cases[] = {
        {"create", [](TarnLib& l) { return l.createLogicalDrive(ctl(), LogicalDriveSpec()); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(*lib).getReturn(), -1) << c.name;
    // Creation is not one of the recorded methods, so the log stays empty even though the
    // controller was found. It is the -1 that shows this, since a missing controller answers -2.
    EXPECT_TRUE(calls.empty());
}

// Follows one text pointer through three calls: a text replaced by another, replaced by an empty
// one, and kept on a refusal. The test frees it only once, at the end.
TEST_F(Library, EventTextReplacesTheCallersTextAndLeavesItAloneOnAWrongTarget) {
    adapter->events = "<Event id=\"1\"/>";
    // Allocated with malloc because getEvents takes over the old text and replaces it. The four
    // bytes hold "old" and its terminator.
    char* xml = static_cast<char*>(std::malloc(4));
    std::strcpy(xml, "old");
    EXPECT_EQ(lib->getEvents(ctl(), 0, &xml).getReturn(), 0);
    EXPECT_STREQ(xml, "<Event id=\"1\"/>");

    // With no events the caller still gets a valid, empty string and not a null pointer.
    adapter->events.clear();
    EXPECT_EQ(lib->getEvents(ctl(), 0, &xml).getReturn(), 0);
    ASSERT_NE(xml, nullptr);
    EXPECT_STREQ(xml, "");

    // On a wrong target the pointer must stay as it was, because the caller still owns that text
    // and is going to free it.
    char* before = xml;
    EXPECT_EQ(lib->getEvents(ld(0), 0, &xml).getReturn(), -2);
    EXPECT_EQ(xml, before);
    lib->freeBuffer(xml);
}

TEST_F(Library, TaskTextWrapsTheWrittenCollection) {
    ProgressCollection expected;
    expected.add(Progress(EnumTaskType(2), 0, EnumTaskState(1), 40));
    std::string body = expected.toXML();
    body = body.substr(std::strlen("<ProgressCollection>"));
    body = body.substr(0, body.size() - std::strlen("</ProgressCollection>"));

    char* xml = nullptr;
    // The node's code 23 comes through and the text is handed out all the same.
    EXPECT_EQ(lib->getTasks(ld(0), &xml).getReturn(), kRouted);
    ASSERT_NE(xml, nullptr);
    const std::string text = xml;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. Note the blank after the opening tag, which the library's text has here, and its
    // counterpart before the closing tag.
    EXPECT_EQ(text.rfind("<ProgressCollection> ", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - std::strlen(" </ProgressCollection>")), " </ProgressCollection>") << text;
    // 40 is the last value of the task that the recording drive reports, so its presence shows
    // that the task itself made it into the text.
    EXPECT_NE(text.find("40"), std::string::npos) << text;

    // A disk has no tasks, so the call is refused and the earlier text remains the caller's to
    // free.
    char* before = xml;
    EXPECT_EQ(lib->getTasks(dev(0), &xml).getReturn(), -2);
    EXPECT_EQ(xml, before);
    lib->freeBuffer(xml);
}

// A copy refers to the same System object and does not duplicate the nodes, so changes seen
// through one library are seen through the other.
TEST_F(Library, CopiesShareTheTreeAndTheLastOneDeletesIt) {
    auto copy = std::make_unique<TarnLib>(*lib);
    EXPECT_EQ(copy->getSystem(), lib->getSystem());
    // Drops the original first. If it took the tree with it, the next call would work on deleted
    // nodes.
    lib.reset();
    EXPECT_EQ(copy->setDeviceState(dev(0), EnumPhysicalDeviceState(3)).getReturn(), kRouted);
    EXPECT_EQ(calls, std::vector<std::string>{"drive0.setState(3)"});
}

// Checks the announced names in both directions without any controller or tree, so a plain test
// without a fixture is enough.
TEST(TarnLibNames, SupportsExactlyTheAnnouncedNames) {
    // The names are compared as exact text, including "setTaskPiority", which is the spelling
    // announced. Code that asks for support has to use the same spelling.
    const char* supported[] = {
        "abortTask", "asyncRescan", "createLogicalDrive", "createDedicatedSpare", "createGlobalSpare",
        "deleteLogicalDrive", "deleteSpare", "downHardDrive", "getControllerCount", "getControllerConfiguration",
        "getEvents", "getTasks", "getSystem", "getSystemConfig", "identifyDevice", "initializeLogicalDrive",
        "scsiPassThruCommand", "setDeviceState", "setLogicalDriveCache", "setLogicalDriveName",
        "setLogicalDriveState", "setPhysicalDriveCache", "setControllerConfiguration", "setTaskPiority",
        "syncRescan", "synchronizeLogicalDrive", "testAllSpares", "upgradeControllerFirmware"};
    // Covers near misses as well as unknown names: other letter case, a trailing blank, a mere
    // beginning such as "abort", and the empty string. Operations that exist but are not
    // announced, such as setAlarmState, also belong here.
    const char* unsupported[] = {"setTaskPriority", "setAlarmState", "setITNexusLossTime", "setDebugMask",
                                 "freeBuffer", "getevents", "getEvents ", "abort", "", "modifyLogicalDrive"};
    TarnLib lib;
    for (const char* name : supported) EXPECT_TRUE(lib.supportsMethod(name)) << name;
    for (const char* name : unsupported) EXPECT_FALSE(lib.supportsMethod(name)) << name;
    // A null name is answered with false and must not be read as a string.
    EXPECT_FALSE(lib.supportsMethod(nullptr));
}

// Creation goes to the controller of the address's adapter id, whatever else the address names: an empty
// request reaches its first check, a level the controller family cannot build its level gate.
TEST_F(Library, CreateReachesTheControllersCreationByAnyAddressOfIt) {
    // The three addresses share adapter id 0 and differ only in the rest, so all of them must give
    // the same results.
    for (const Addr& a : {ctl(), dev(0), ld(0)}) {
        // Has no chunks at all, so creation stops at its first check.
        LogicalDriveSpec empty(RAID_LEVEL_0, STRIPE_SIZE_16K, "New");
        const Ret r = lib->createLogicalDrive(a, empty);
        EXPECT_EQ(r.getReturn(), -2);
        // The API code 1 tells this refusal apart from a controller that was not found, as both
        // answer -2.
        EXPECT_EQ(r.getAPIReturn(), 1);
        LogicalDriveSpec raid5(RAID_LEVEL_5, STRIPE_SIZE_16K, "New");
        // One chunk is enough to get past the check for an empty request, so the RAID 5 request
        // fails on its level with -1.
        raid5.addChunk(0, 0, 0, 100, 0, CHUNK_TYPE_NORMAL);
        EXPECT_EQ(lib->createLogicalDrive(a, raid5).getReturn(), -1);
    }
    EXPECT_TRUE(calls.empty());
}

// Starts from a reset machine without building a tree, for libraries that have not been rebuilt
// yet.
class FreshLibrary : public tarntest::FreshMachine {};

// Two sources are set against each other: the controller count comes from the registered port
// drivers, while the operations search the tree, which is empty until getSystemConfig has run.
TEST_F(FreshLibrary, FindsNothingBeforeTheFirstRebuildButCountsTheRegistry) {
    // Two ports are registered, but only this one belongs to the driver that the library counts,
    // hence the expected count of 1.
    tarntest::setPortDriver(1, "tarnraid");
    tarntest::setPortDriver(2, "otherdrv");
    TarnLib lib;
    // Starts at a value that cannot be right, so a count that was never written is noticed.
    uint32_t count = 99;
    EXPECT_EQ(lib.getControllerCount(count).getReturn(), 0);
    EXPECT_EQ(count, 1u);

    const std::function<Ret(TarnLib&)> ops[] = {
        [](TarnLib& l) { return l.syncRescan(ctl()); },
        [](TarnLib& l) { return l.setDeviceState(dev(0), EnumPhysicalDeviceState(1)); },
        [](TarnLib& l) { return l.deleteLogicalDrive(ld(0)); },
        [](TarnLib& l) { return l.identifyDevice(ctl(), IDENTIFY_START); },
        [](TarnLib& l) { return l.createLogicalDrive(ctl(), LogicalDriveSpec()); },
        [](TarnLib& l) { return l.setITNexusLossTime(ctl(), 5); },
        [](TarnLib& l) { return l.createDedicatedSpare(dev(0), lds({0})); },
        [](TarnLib& l) {
            // Needs no freeBuffer, because a refused call leaves the pointer null.
            char* xml = nullptr;
            return l.getEvents(ctl(), 0, &xml);
        },
    };
    // The index in the message is the only hint at which operation failed, since these rows have
    // no names.
    for (size_t i = 0; i < std::size(ops); ++i) EXPECT_EQ(ops[i](lib).getReturn(), -2) << "operation " << i;
}

// The holder creates the library but does not delete it when it goes out of scope, so each library
// obtained here has to be deleted by the test exactly once.
TEST_F(FreshLibrary, TheHolderCreatesATarnLibraryAndLeavesItsLifeToTheCaller) {
    StorLib* handle = nullptr;
    {
        StorLibSDK sdk;
        handle = sdk.getLibHandle();
        StorLibSDK other;
        // Saved before the assignment below, which overwrites the holder's handle. Without this
        // pointer nobody could delete the second library any more.
        StorLib* otherHandle = other.getLibHandle();
        other = sdk;
        // Assigning a holder copies the handle, so both now name one library and only one delete
        // may follow.
        EXPECT_EQ(other.getLibHandle(), handle);
        delete otherHandle;
    }
    // Both holders are gone by now, and the library must still be usable.
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(handle->supportsMethod("getSystemConfig"));
    EXPECT_NE(dynamic_cast<TarnLib*>(handle), nullptr);
    delete handle;
}

// Runs the library against simulated controllers described by text, so trees come from a real
// rebuild.
class LibraryOnControllers : public tarntest::SimulatedControllers {};

TEST_F(LibraryOnControllers, RebuildsTheTreeAndReplacesTheText) {
    load("controller port=2 driver=tarnraid interface=scsi\ndrive channel=0 id=0 blocks=1000\n"
         "drive channel=0 id=1 blocks=1000\n");
    TarnLib lib;
    char* xml = nullptr;
    EXPECT_EQ(lib.getSystemConfig(&xml).getReturn(), 0);
    ASSERT_NE(xml, nullptr);
    const std::string first = xml;
    EXPECT_NE(first.find("<System"), std::string::npos) << first;
    EXPECT_NE(first.find("<Controller"), std::string::npos) << first;
    // One simulated controller gives one child of the root.
    ASSERT_EQ(lib.getSystem()->getChildCount(), 1u);

    // The second rebuild frees the first text and gives the same document for the same controllers.
    EXPECT_EQ(lib.getSystemConfig(&xml).getReturn(), 0);
    EXPECT_EQ(std::string(xml), first);
    // The root must still be the Tarn system after a rebuild, not a plain System put in its place.
    EXPECT_TRUE(lib.getSystem()->isInstanceOf("TarnSystem"));
    lib.freeBuffer(xml);

    // Without a text pointer the tree is still rebuilt.
    EXPECT_EQ(lib.getSystemConfig(nullptr).getReturn(), 0);
    // The count stays at one after three rebuilds, so a rebuild replaces the controllers and does
    // not add to them.
    EXPECT_EQ(lib.getSystem()->getChildCount(), 1u);
}

TEST_F(LibraryOnControllers, PassThroughTravelsTheDrivesPath) {
    load("controller port=2 driver=tarnraid interface=scsi\ndrive channel=0 id=3 blocks=1000 vendor=PASSVEND\n");
    TarnLib lib;
    char* xml = nullptr;
    // Needed for the tree and not for the text: before the first rebuild the drive could not be
    // found and the command would be refused.
    lib.getSystemConfig(&xml);
    lib.freeBuffer(xml);
    // Forgets the requests sent so far, so that the counts below cover only the pass-through
    // commands.
    machine.clearRequestLog();

    SCSICommand inquiry;
    inquiry.initInquiry(0, 96, false);
    EXPECT_EQ(lib.scsiPassThruCommand(Addr(0, U, U, 0, 3), inquiry).getReturn(), 0);
    // 0x12 is the SCSI operation code of INQUIRY.
    const auto sent = requests(0x12);
    ASSERT_EQ(sent.size(), 1u);
    // In standard INQUIRY data the vendor name takes the eight bytes from offset 8, which
    // "PASSVEND" fills exactly.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inquiry.getReadData().Ptr()) + 8, 8), "PASSVEND");

    // There is no drive 4. The request count must stay at 1 after this, which shows that nothing
    // was sent for it.
    EXPECT_EQ(lib.scsiPassThruCommand(Addr(0, U, U, 0, 4), inquiry).getReturn(), -2);
    EXPECT_EQ(requests(0x12).size(), 1u);
}

// Events, the configuration blob and its restore reach the controller of a real tree through the library.
TEST_F(LibraryOnControllers, EventsAndTheConfigurationBlobOfAController) {
    load("controller port=2 driver=tarnraid interface=scsi\nlimits metaslots=5\n"
         "drive channel=0 id=0 blocks=100000\ndrive channel=0 id=1 blocks=100000\n"
         "array number=0 level=1 name=Lib uniqueid=0x11 members=0:0,0:1\n");
    TarnLib lib;
    char* xml = nullptr;
    ASSERT_EQ(lib.getSystemConfig(&xml).getReturn(), 0);
    lib.freeBuffer(xml);
    // The freed pointer has to be cleared, because getEvents takes a non-null pointer for a text
    // to be replaced.
    xml = nullptr;

    ASSERT_NE(machine.control("event port=2 path=0100 key=6 asc=20").find("ok"), std::string::npos);
    ASSERT_EQ(lib.getEvents(Addr(0), 0, &xml).getReturn(), 0);
    ASSERT_NE(xml, nullptr);
    // Another prefix test: the injected event must come first in the log and carry sequence number
    // 0.
    EXPECT_EQ(std::string(xml).rfind("<EventLog><Event Sequence=\"0\" ", 0), 0u) << xml;
    EXPECT_NE(std::string(xml).find("VerifyCompleted"), std::string::npos) << xml;
    lib.freeBuffer(xml);

    Buffer blob(16 * 1024);
    ASSERT_EQ(lib.getControllerConfiguration(Addr(0), blob).getReturn(), 0);
    EXPECT_EQ(std::memcmp(blob.Ptr(), "TARN", 4), 0);
    EXPECT_EQ(blob[12], 2);  // a drive record for each mirror member
    // Only the requests of the restore are to be counted.
    machine.clearRequestLog();
    EXPECT_EQ(lib.setControllerConfiguration(Addr(0), CONFIG_SOURCE_BUFFER, blob).getReturn(), 0);
    // Two requests for a blob that holds two drive records.
    EXPECT_EQ(requests(0x99).size(), 2u);
}

// An operation looks its target up only once it holds the lock, so a rebuild on another thread can never
// delete the node under it (the address sanitizer reports any use of a deleted node).
TEST_F(LibraryOnControllers, ARebuildOnAnotherThreadNeverDeletesATargetInUse) {
    load("controller port=2 driver=tarnraid interface=scsi\ndrive channel=0 id=0 blocks=1000\n");
    // Both threads meet at this named mutex. It is created unowned, so that whichever thread comes
    // first can take it.
    HANDLE storLock = CreateMutexA(nullptr, FALSE, "StorLock");
    ASSERT_NE(storLock, nullptr);
    {
        // The inner block makes the library go away before the mutex handle is closed.
        TarnLib lib;
        char* xml = nullptr;
        lib.getSystemConfig(&xml);
        // Each round deletes and rebuilds the nodes that the main thread is looking up. The thread
        // uses a text pointer of its own, because the one outside belongs to the main thread.
        std::thread rebuilds([&lib] {
            for (int i = 0; i < 20; ++i) {
                char* text = nullptr;
                lib.getSystemConfig(&text);
                lib.freeBuffer(text);
            }
        });
        for (int i = 0; i < 200; ++i) {
            const int code = lib.setPhysicalDriveCache(Addr(0, U, U, 0, 0), HD_CACHE_WRITE_BACK).getReturn();
            // Both a success and the drive's own refusal are fine here. A -2 is not: it would mean
            // that the lookup had seen the tree half rebuilt, without the drive.
            EXPECT_TRUE(code == 0 || code == -1) << code;
        }
        // The thread uses the library by reference, so it must have ended before the block
        // destroys it.
        rebuilds.join();
        lib.freeBuffer(xml);
    }
    CloseHandle(storLock);
}

}  // namespace
