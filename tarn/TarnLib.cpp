/*
 * Carries out management requests on a RAID controller tree by turning an address into a node and
 * handing that node the work. Copies of a library share one tree root and one lock through a
 * shared pointer. A typical request takes the lock, looks up the node, checks its kind by name,
 * casts it and returns what the node's own method answers. getSystemConfig is the exception: it
 * throws the old tree away, builds and scans a new one and writes it out as XML, so node pointers
 * obtained earlier stop being valid. Results that are text go back through a caller's pointer as
 * heap memory the caller owns.
 */
#include "tarn/TarnLib.h"

#include "tarn/TarnDiscovery.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/seam.h"
#include "storlib/Adapter.h"
#include "storlib/Buffer.h"
#include "storlib/Debug.h"
#include "storlib/FilterCollection.h"
#include "storlib/LDPath.h"
#include "storlib/LogicalDrive.h"
#include "storlib/PhysicalDevice.h"
#include "storlib/Progress.h"
#include "storlib/SCSICommand.h"
#include "storlib/SESEnclosure.h"
#include "storlib/StorLock.h"
#include "storlib/XmlWriter.h"
#include "tarn/QrnCommands.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnBasicLogicalDrive.h"
#include "tarn/TarnEnclosures.h"
#include "tarn/TarnHardDrive.h"
#include "tarn/TarnOtherDevices.h"
#include "tarn/TarnSystem.h"

namespace {

// The answer for an address that finds nothing and for a node of the wrong kind, but also for an
// empty spare list, a configuration source other than a buffer and a device without a pass-through
// path. The XML form of getTasks tests for this value, so changing it affects more than the
// returned code.
constexpr int kNoSuchObject = -2;

// Device states the spare and down operations set.
constexpr EnumPhysicalDeviceState kStateReady = EnumPhysicalDeviceState(0);
constexpr EnumPhysicalDeviceState kStateOnline = EnumPhysicalDeviceState(1);
constexpr EnumPhysicalDeviceState kStateDown = EnumPhysicalDeviceState(2);
constexpr EnumPhysicalDeviceState kStateHotSpare = EnumPhysicalDeviceState(4);

// Interface type of a device on a SAS channel.
constexpr EnumChannelType kSASInterface = EnumChannelType(4);

// The operations a caller may ask for by name. "setTaskPiority" is the name callers have always asked for;
// setAlarmState and setITNexusLossTime work but were never announced, and callers rely on both answers.
constexpr const char* kSupportedMethods[] = {
    "abortTask",
    "asyncRescan",
    "createLogicalDrive",
    "createDedicatedSpare",
    "createGlobalSpare",
    "deleteLogicalDrive",
    "deleteSpare",
    "downHardDrive",
    "getControllerCount",
    "getControllerConfiguration",
    "getEvents",
    "getTasks",
    "getSystem",
    "getSystemConfig",
    "identifyDevice",
    "initializeLogicalDrive",
    "scsiPassThruCommand",
    "setDeviceState",
    "setLogicalDriveCache",
    "setLogicalDriveName",
    "setLogicalDriveState",
    "setPhysicalDriveCache",
    "setControllerConfiguration",
    "setTaskPiority",
    "syncRescan",
    "synchronizeLogicalDrive",
    "testAllSpares",
    "upgradeControllerFirmware",
};

// Accepts null, so one test covers both a failed lookup and a node of the wrong kind. The
// static_casts in this code have no check of their own; each relies on a true answer from here for
// a kind that fits the cast.
bool is(const RaidObject* node, const char* kind) { return node != nullptr && node->isInstanceOf(kind); }

// A heap text the caller releases with StorLib::freeBuffer.
char* copyText(const std::string& s) {
    // One byte more than the text for the terminator: "abc" takes 4 bytes, and an empty string
    // still gets a valid 1-byte allocation. The length comes from the string, so zero bytes inside
    // it are copied too.
    char* text = static_cast<char*>(std::malloc(s.size() + 1));
    if (text == nullptr) return nullptr;
    std::memcpy(text, s.data(), s.size());
    text[s.size()] = '\0';
    return text;
}

// Stores a finished text in the caller's pointer, releasing the text it held; without a pointer the text
// is not wanted.
void handOut(char** xml, char* text) {
    // The caller's pointer must be null or hold a text from an earlier call, because whatever it
    // holds is freed. An uninitialised pointer would be passed to free. Ownership of text moves
    // here in both cases, so the calling method must not touch it afterwards.
    if (xml == nullptr) {
        std::free(text);
        return;
    }
    if (*xml != nullptr) std::free(*xml);
    *xml = text;
}

// Node operations of the controller, logical drives and disks the library hands requests to.
Ret createOnController(TarnAdapter& adapter, const Addr& a, const LogicalDriveSpec& spec) {
    return adapter.createLogicalDriveFromSpec(a, spec);
}
Ret setWriteCache(TarnBasicLogicalDrive& drive, bool on) { return drive.setWriteCache(on); }
Ret initializeDrive(TarnBasicLogicalDrive& drive, EnumInitMethod method, EnumPriorityLevel priority) {
    return drive.initialize(method, priority);
}
Ret abortDriveTask(TarnBasicLogicalDrive& drive, uint32_t taskID) { return drive.abortTask(taskID); }
// Makes the drive the dedicated spare of every logical drive of the list, in order, or of none: every
// check that needs nothing written is made for each logical drive first; each assignment then works from
// what the ones before it changed, and a refusal takes back the assignments already made.
Ret assignDedicatedSpares(TarnHardDrive& spare, const std::vector<TarnBasicLogicalDrive*>& targets) {
    // This pass changes nothing, so a refusal here can return at once with no assignment to undo.
    for (TarnBasicLogicalDrive* target : targets) {
        const Ret r = spare.checkDedicatedSpare(*target);
        if (r.getReturn() != 0) return r;
    }
    std::vector<DedicatedSpareAssignment> made;
    // This value survives only when the list is empty; otherwise the loop overwrites it with the
    // result of each assignment.
    Ret last(kNoSuchObject);
    for (TarnBasicLogicalDrive* target : targets) {
        DedicatedSpareAssignment done;
        last = spare.assignDedicatedSpare(*target, done);
        if (last.getReturn() != 0) {
            // Undone newest first, since each assignment was built on the state left by the one
            // before. With targets A, B and C and a refusal at C, B is withdrawn, then A, and the
            // caller gets C's result. C itself is not in the list, because an assignment is
            // recorded only after it succeeds.
            for (auto it = made.rbegin(); it != made.rend(); ++it) spare.withdrawDedicatedSpare(*it);
            return last;
        }
        made.push_back(std::move(done));
    }
    return last;
}

// The controller path a pass-through command to the device travels, by the device's kind.
bool passThroughPath(RaidObject* device, LDPath& path) {
    // Each kind is cast to its own class before its path is read, and a hard drive's path comes
    // from a differently named method than the others'. A new kind of device needs its own branch
    // here, or pass-through to it is refused.
    if (is(device, "TarnHardDrive")) {
        path = static_cast<TarnHardDrive*>(device)->getDevicePath();
    } else if (is(device, "TarnCDROMDrive")) {
        path = static_cast<TarnCDROMDrive*>(device)->getLDPath();
    } else if (is(device, "TarnEnclosure")) {
        path = static_cast<TarnEnclosure*>(device)->getLDPath();
    } else if (is(device, "TarnSES2EnclosureDevice")) {
        path = static_cast<TarnSES2EnclosureDevice*>(device)->getLDPath();
    } else if (is(device, "TarnTapeDrive")) {
        path = static_cast<TarnTapeDrive*>(device)->getLDPath();
    } else {
        // The path is left as the caller passed it, so it must not be used after a false answer.
        return false;
    }
    return true;
}

}  // namespace

// What the copies of one library share: the tree and the lock.
struct TarnLib::Shared {
    // Owned here and replaced as a whole by getSystemConfig; null only before the constructor of
    // the library fills it or between dropping one tree and storing the next.
    System* root = nullptr;
    StorLock* lock = nullptr;

    Shared() : lock(new StorLock(0, nullptr)) {}
    ~Shared() {
        // The tree goes first, so the lock still exists while the nodes are being destroyed.
        dropTree();
        delete lock;
    }
    // Both pointers are owned, so a copy would delete the tree and the lock twice. Sharing goes
    // through the shared_ptr instead.
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    void dropTree() {
        if (root == nullptr) return;
        // The children are deleted through the root, so this has to come before the root itself is
        // deleted.
        root->deleteAllChildren();
        delete root;
        // Makes a second call harmless and lets find answer null rather than follow a dead
        // pointer.
        root = nullptr;
    }
};

// Holds the library's lock for one scope. Without the mutex (no process created it) the work runs
// unserialised, as the lock itself does then.
class TarnLib::Locked {
public:
    // Inside the body, lock means the parameter, which hides the member of the same name; both
    // hold the same pointer. The destructor releases the lock on every way out of the scope, which
    // is what allows the early returns in the methods below.
    explicit Locked(StorLock* lock) : lock(lock) { lock->lock(); }
    ~Locked() { lock->unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    StorLock* lock;
};

// Gives the library a root straight away, so lookups have something to search, but no rescan is
// requested here; getSystemConfig does that.
TarnLib::TarnLib() : shared(std::make_shared<Shared>()) {
    traceConstruct("RaidLib");
    shared->root = new TarnSystem();
    stor::seam::srand(static_cast<unsigned>(stor::seam::time()));
}

// The shared pointer does the cleaning up: the tree and the lock are destroyed when the last copy
// of the library goes, not with each copy.
TarnLib::~TarnLib() { traceDestruct("RaidLib"); }

// Compares the exact spelling, case included. "setTaskPiority" is therefore answered with true and
// "setTaskPriority" with false, although the method itself has the second spelling.
bool TarnLib::supportsMethod(const char* name) {
    if (name == nullptr) return false;
    for (const char* known : kSupportedMethods) {
        if (std::strcmp(name, known) == 0) return true;
    }
    return false;
}

// The library keeps ownership. The pointer is good only until getSystemConfig runs on any copy or
// the last copy is destroyed, so callers should fetch it again after either.
System* TarnLib::getSystem() const { return shared->root; }

// Takes no lock. The node found belongs to the tree, so the calling method must hold the lock from
// the lookup until it has finished with the node.
RaidObject* TarnLib::find(const Addr& a) const {
    if (shared->root == nullptr) return nullptr;
    return shared->root->getObject(a);
}

// Searches with the adapter ID alone, so an address that names a disk or logical drive still leads
// to its controller. Methods that use find instead need an address that resolves to the controller
// itself.
RaidObject* TarnLib::findController(const Addr& a) const { return find(Addr(a.getAdapterID())); }

Ret TarnLib::getSystemConfig(char** xml) {
    char* text = newXmlText();
    Ret read;
    {
        // Held from dropping the old tree until the new one is written out, so no other locked
        // request sees a missing or half-scanned tree.
        Locked held(shared->lock);
        shared->dropTree();
        stor::seam::srand(static_cast<unsigned>(stor::seam::time()));
        TarnSystem* system = new TarnSystem();
        // Stored before the scan, so the new root is already owned by the shared state whatever
        // the scan answers. The XML is written in either case, and the scan's result is returned
        // beside it.
        shared->root = system;
        read = system->rescan();
        // The writer works on the address of text, so its block ends before text is handed out.
        XmlWriter writer(&text);
        writer.writeTree(shared->root);
    }
    handOut(xml, text);
    return read;
}

Ret TarnLib::getControllerCount(uint32_t& count) {
    // The count comes from the registry, not from the tree, and this call takes no lock: it must not touch
    // the root, which a getSystemConfig on another thread may be deleting. The library always holds a Tarn
    // root, whose count is exactly this one.
    count = static_cast<uint32_t>(countTarnControllers());
    return Ret(0);
}

Ret TarnLib::createLogicalDrive(const Addr& a, const LogicalDriveSpec& spec) {
    Locked held(shared->lock);
    RaidObject* controller = findController(a);
    if (!is(controller, "TarnAdapter")) return Ret(kNoSuchObject);
    // Only the adapter ID chose the controller, but the full address is passed on to it.
    return createOnController(*static_cast<TarnAdapter*>(controller), a, spec);
}

Ret TarnLib::getEvents(const Addr& a, uint32_t fromSequence, char** xml) {
    std::string events;
    {
        // The events are gathered into a local string under the lock; copying them for the caller
        // needs nothing from the tree and happens after release.
        Locked held(shared->lock);
        RaidObject* node = find(a);
        if (!is(node, "TarnAdapter")) return Ret(kNoSuchObject);
        static_cast<Adapter*>(node)->getEvents(fromSequence, events);
    }
    char* text = copyText(events);
    // Out of memory. The caller's pointer has not been touched, so an earlier text it holds stays
    // valid.
    if (text == nullptr) return Ret(-3);
    handOut(xml, text);
    return Ret(0);
}

Ret TarnLib::setAlarmState(const Addr& a, EnumAlarmState state) {
    Locked held(shared->lock);
    RaidObject* node = find(a);
    if (!is(node, "SES2EnclosureDevice")) return Ret(kNoSuchObject);
    return static_cast<SES2EnclosureDevice*>(node)->setAlarmState(state);
}

Ret TarnLib::setControllerConfiguration(const Addr& a, EnumConfigurationSource source, const Buffer& blob) {
    Locked held(shared->lock);
    RaidObject* controller = findController(a);
    if (!is(controller, "Adapter")) return Ret(kNoSuchObject);
    // Only a configuration supplied in the buffer is accepted; any other source is refused before
    // the controller is asked.
    if (source != CONFIG_SOURCE_BUFFER) return Ret(kNoSuchObject);
    // The controller's operation takes a buffer it may change; the caller's stays as it was.
    Buffer copy(blob);
    return static_cast<Adapter*>(controller)->setConfiguration(copy);
}

Ret TarnLib::getControllerConfiguration(const Addr& a, Buffer& blob) {
    Locked held(shared->lock);
    RaidObject* controller = findController(a);
    if (!is(controller, "Adapter")) return Ret(kNoSuchObject);
    return static_cast<Adapter*>(controller)->getConfiguration(blob);
}

Ret TarnLib::upgradeControllerFirmware(const Addr& a, const char* file, bool force) {
    Locked held(shared->lock);
    RaidObject* node = find(a);
    // The address decides what is upgraded: a physical device takes the file itself, and only an
    // address that resolves to a controller upgrades the controller.
    if (is(node, "PhysicalDevice")) return static_cast<PhysicalDevice*>(node)->upgradeFirmware(file, force);
    if (is(node, "TarnAdapter")) return static_cast<Adapter*>(node)->upgradeControllerFirmware(file, force);
    return Ret(kNoSuchObject);
}

Ret TarnLib::setLogicalDriveName(const Addr& a, const char* name) {
    Locked held(shared->lock);
    RaidObject* node = find(a);
    if (!is(node, "LogicalDrive")) return Ret(kNoSuchObject);
    return static_cast<LogicalDrive*>(node)->setName(name);
}

Ret TarnLib::setLogicalDriveCache(const Addr& a, EnumLogicalDriveCacheMode, EnumLogicalDriveCacheMode write) {
    Locked held(shared->lock);
    RaidObject* node = find(a);
    if (!is(node, "TarnBasicLogicalDrive")) return Ret(kNoSuchObject);
    // Only LD_CACHE_ON switches the write cache on; every other write mode switches it off.
    return setWriteCache(*static_cast<TarnBasicLogicalDrive*>(node), write == LD_CACHE_ON);
}

Ret TarnLib::setPhysicalDriveCache(const Addr& a, EnumHardDriveCacheMode mode) {
    Locked held(shared->lock);
    RaidObject* node = find(a);
    if (!is(node, "HardDrive")) return Ret(kNoSuchObject);
    // Write-back enables the drive's cache, and any other mode disables it.
    return static_cast<HardDrive*>(node)->setWriteCacheEnable(mode == HD_CACHE_WRITE_BACK);
}

Ret TarnLib::synchronizeLogicalDrive(const Addr& a, bool verify) {
    Locked held(shared->lock);
    RaidObject* node = find(a);
    if (!is(node, "LogicalDrive")) return Ret(kNoSuchObject);
    LogicalDrive* drive = static_cast<LogicalDrive*>(node);
    return verify ? drive->verify() : drive->synchronize();
}

Ret TarnLib::initializeLogicalDrive(const Addr& a, EnumInitMethod method, EnumPriorityLevel priority) {
    Locked held(shared->lock);
    RaidObject* node = find(a);
    if (!is(node, "TarnBasicLogicalDrive")) return Ret(kNoSuchObject);
    return initializeDrive(*static_cast<TarnBasicLogicalDrive*>(node), method, priority);
}

Ret TarnLib::deleteLogicalDrive(const Addr& a) {
    Locked held(shared->lock);
    RaidObject* node = find(a);
    if (!is(node, "LogicalDrive")) return Ret(kNoSuchObject);
    return static_cast<LogicalDrive*>(node)->deleteLogicalDrive();
}

Ret TarnLib::setLogicalDriveState(const Addr& a, EnumLogicalDeviceState state) {
    Locked held(shared->lock);
    RaidObject* node = find(a);
    if (!is(node, "LogicalDrive")) return Ret(kNoSuchObject);
    return static_cast<LogicalDrive*>(node)->setState(state);
}

Ret TarnLib::setDeviceState(const Addr& a, EnumPhysicalDeviceState state) {
    Locked held(shared->lock);
    RaidObject* node = find(a);
    if (!is(node, "PhysicalDevice")) return Ret(kNoSuchObject);
    return static_cast<PhysicalDevice*>(node)->setState(state);
}

// This and the next two methods take no lock, because setDeviceState takes it; locking here as
// well would lock twice on one thread.
Ret TarnLib::createGlobalSpare(const Addr& a) { return setDeviceState(a, kStateHotSpare); }

Ret TarnLib::deleteSpare(const Addr& a) { return setDeviceState(a, kStateReady); }

// Bringing a drive back up asks for the online state, 1, and not the ready state, 0, that
// deleteSpare sets.
Ret TarnLib::downHardDrive(const Addr& a, bool down) { return setDeviceState(a, down ? kStateDown : kStateOnline); }

Ret TarnLib::createDedicatedSpare(const Addr& drive, const AddrCollection& logicalDrives) {
    if (logicalDrives.getAddrCount() == 0) return Ret(kNoSuchObject);
    Addr driveAddr(drive);
    // Array and logical drive IDs are cleared so that the lookup names the disk itself, whatever
    // array the caller's address placed it in.
    driveAddr.setArrayID(Addr::kUnset);
    driveAddr.setLogicalDriveID(Addr::kUnset);
    // The list is assigned as a whole or not at all, so no other work may run in between.
    Locked held(shared->lock);
    TarnHardDrive* spare = nullptr;
    std::vector<TarnBasicLogicalDrive*> targets;
    for (size_t i = 0; i < logicalDrives.getAddrCount(); ++i) {
        const Addr element = logicalDrives.getAddr(i);
        RaidObject* logical =
            find(Addr(element.getAdapterID(), Addr::kUnset, element.getLogicalDriveID(), Addr::kUnset, Addr::kUnset));
        // One unknown logical drive refuses the whole list. Nothing has been assigned yet, since
        // this loop only collects targets.
        if (logical == nullptr) return Ret(kNoSuchObject);
        // A logical drive of another kind is passed over without failing the request. If [A, X, B]
        // holds such a drive at X, the targets are A and B.
        if (!is(logical, "TarnBasicLogicalDrive")) continue;
        RaidObject* node = find(driveAddr);
        if (!is(node, "TarnHardDrive")) return Ret(kNoSuchObject);
        spare = static_cast<TarnHardDrive*>(node);
        targets.push_back(static_cast<TarnBasicLogicalDrive*>(logical));
    }
    // Also guards the dereference below: spare is set in the same step that adds a target, so a
    // list with at least one target means spare is not null.
    if (targets.empty()) return Ret(kNoSuchObject);
    return assignDedicatedSpares(*spare, targets);
}

Ret TarnLib::identifyDevice(const Addr& a, EnumIdentifyOption option) {
    // Any option other than IDENTIFY_START turns identification off.
    const bool on = option == IDENTIFY_START;
    Locked held(shared->lock);
    RaidObject* node = find(a);
    if (is(node, "PhysicalDevice")) return static_cast<PhysicalDevice*>(node)->identifyDevice(on);
    if (is(node, "LogicalDrive")) return static_cast<LogicalDrive*>(node)->identifyDevice(on);
    if (is(node, "Adapter")) return static_cast<Adapter*>(node)->identifyDevice(on);
    return Ret(kNoSuchObject);
}

Ret TarnLib::scsiPassThruCommand(const Addr& a, SCSICommand& command) {
    Locked held(shared->lock);
    // Two lookups from one address: the controller supplies the adapter ID the command is sent to,
    // and the device supplies the path behind it.
    RaidObject* controller = findController(a);
    RaidObject* device = find(a);
    if (!is(controller, "Adapter") || device == nullptr) return Ret(kNoSuchObject);
    LDPath path;
    if (!passThroughPath(device, path)) return Ret(kNoSuchObject);
    QrnSCSIPassthrough passThrough(static_cast<Adapter*>(controller)->getAdapterID(), path, command);
    return passThrough.send();
}

Ret TarnLib::syncRescan(const Addr& a) {
    Locked held(shared->lock);
    RaidObject* node = find(a);
    if (!is(node, "TarnAdapter")) return Ret(kNoSuchObject);
    return static_cast<Adapter*>(node)->scanForDrives(false);
}

Ret TarnLib::asyncRescan(const Addr& a) {
    Locked held(shared->lock);
    RaidObject* node = find(a);
    if (!is(node, "TarnAdapter")) return Ret(kNoSuchObject);
    return static_cast<Adapter*>(node)->scanForDrives(true);
}

Ret TarnLib::getTasks(const Addr& a, ProgressCollection& tasks) {
    Progress progress;
    Ret ret;
    {
        // The lock covers only the tree. The caller's collection is filled after release, and it
        // stays unchanged when the lookup fails.
        Locked held(shared->lock);
        RaidObject* node = find(a);
        if (!is(node, "TarnBasicLogicalDrive")) return Ret(kNoSuchObject);
        ret = static_cast<LogicalDrive*>(node)->getProgress(progress);
    }
    tasks.add(progress);
    return ret;
}

Ret TarnLib::getTasks(const Addr& a, char** xml) {
    ProgressCollection tasks;
    Ret ret = getTasks(a, tasks);
    // An empty collection shows that the lookup failed, so no XML is made. If the drive's own
    // getProgress answers -2, the entry has already been added, and the XML is still written and
    // returned with that code.
    if (ret.getReturn() == kNoSuchObject && tasks.getSize() == 0) return ret;
    char* text = newXmlText();
    {
        XmlWriter writer(&text);
        writer.writeRaw("<ProgressCollection> ");
        tasks.writeTo(&writer);
        writer.writeRaw(" </ProgressCollection>");
    }
    handOut(xml, text);
    return ret;
}

Ret TarnLib::setTaskPriority(const Addr& a, uint32_t taskID, EnumPriorityLevel priority) {
    Locked held(shared->lock);
    RaidObject* node = find(a);
    if (!is(node, "LogicalDrive")) return Ret(kNoSuchObject);
    return static_cast<LogicalDrive*>(node)->setTaskPriority(taskID, priority);
}

Ret TarnLib::abortTask(const Addr& a, uint32_t taskID) {
    Locked held(shared->lock);
    RaidObject* node = find(a);
    if (!is(node, "TarnBasicLogicalDrive")) return Ret(kNoSuchObject);
    return abortDriveTask(*static_cast<TarnBasicLogicalDrive*>(node), taskID);
}

Ret TarnLib::testAllSpares(const Addr& a) {
    Locked held(shared->lock);
    RaidObject* node = find(a);
    if (!is(node, "Adapter")) return Ret(kNoSuchObject);
    return static_cast<Adapter*>(node)->testAllSpares();
}

Ret TarnLib::setITNexusLossTime(const Addr& a, uint16_t time) {
    Locked held(shared->lock);
    RaidObject* node = find(a);
    // An address of a single device sets just that device and returns its answer; a controller
    // address goes on to the devices below it.
    if (is(node, "PhysicalDevice")) return static_cast<PhysicalDevice*>(node)->setITNexusLossTime(time);
    if (!is(node, "Adapter")) return Ret(kNoSuchObject);
    FilterCollection devices(node);
    devices.apply("PhysicalDevice", false);
    for (int i = 0; i < devices.size(); ++i) {
        PhysicalDevice* device = static_cast<PhysicalDevice*>(devices.elementAt(i));
        // Devices on other interfaces, and those that report the time as fixed, are passed over,
        // so a mixed controller does not fail the request.
        if (device->getInterfaceType() == kSASInterface && device->isITNexusLossTimeChangeable()) {
            device->setITNexusLossTime(time);
        }
    }
    return Ret(0);
}
