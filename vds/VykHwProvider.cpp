// The Vyk provider and subsystem: the refresh from the configuration, subsystem properties, drive and LUN
// matching, rescans, the alarm, and LUN creation.
#include <algorithm>
#include <cinttypes>
#include <map>
#include <new>

#include "kyx/core/ReadFailures.h"
#include "vds/StorKyxLoader.h"
#include "vds/VdsHandler.h"
#include "vds/VdsLog.h"
#include "vds/VdsWrappers.h"
#include "vds/Vyk.h"
#include "vds/VykText.h"

namespace vds {

using vyk::Candidate;

namespace {

constexpr ULONG kSubSystemFlags = 0xFF88;  // drive extents, write-through caching, every LUN type

// A null text counts as empty, so two missing values compare equal. Callers therefore check first
// that there is something to compare, through hasSerial(), hasUniqueId() or wwnIdentifies().
bool sameText(const std::string& mine, const char* theirs) { return mine == (theirs ? theirs : ""); }

// Running out of memory leaves here as a thrown HRESULT, neither std::bad_alloc nor a
// VdsException, so a handler for those two types does not catch it.
template <class T>
T* allocate(auto&&... args) {
    try {
        return new T(args...);
    } catch (const std::bad_alloc&) {
        throw static_cast<HRESULT>(E_OUTOFMEMORY);
    }
}

}  // namespace

void logRefusedPriority(const Ret& ret, const char* function, uint32_t adapter, uint32_t logicalDrive) {
    // A return of 0 with a nonzero API status is the one combination handled here: the logical
    // drive exists, but its priority was refused. That is logged and not raised, and a nonzero
    // return is left to the caller.
    if (ret.getReturn() != 0 || ret.getAPIReturn() == 0) return;
    logRetError(ret, function);
    logText(
        "\n***Rebuild priority of logical drive %u of adapter %u refused by the controller (status %d): it "
        "keeps the controller's own",
        static_cast<unsigned>(logicalDrive), static_cast<unsigned>(adapter),
        static_cast<int>(ret.getAPIReturn()));
}

// Null, an empty text and a text made of zeros alone identify nothing: "0000" gives false and
// "0001" gives true. Without this, all drives that report no wwn would look like the same drive.
bool wwnIdentifies(const char* wwn) {
    if (!wwn || !*wwn) return false;
    for (const char* p = wwn; *p; ++p)
        if (*p != '0') return true;
    return false;
}

uint32_t readFailuresOf(const SimpleXmlElement& element) {
    return readfailure::parse(element.getAttribute("readFailures"));
}

// Lower-case hexadecimal without braces, 36 characters long. The first two bytes of Data4 form the
// fourth group and the other six the last.
std::string guidText(const GUID& g) {
    return vyk::format("%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned long>(g.Data1),
                       static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1],
                       g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// ---- VykHwProvider ----

VykHwProvider::VykHwProvider(CVdsHwProvider* comProvider) : VdsHwProvider(comProvider) {}

VdsHwProvider* VykHwProvider::create(CVdsHwProvider* comProvider) {
    // A failed allocation gives null rather than an exception, so the caller has to test the
    // result.
    return new (std::nothrow) VykHwProvider(comProvider);
}

HRESULT VykHwProvider::Init() {
    {
        // The lock covers just the properties; its block ends before the refresh below, which
        // locks for itself.
        Lock lock(*this);
        VDS_PROVIDER_PROP& prop = properties();
        prop.id = kVdsProviderId;
        vyk::setProperty(nameBuffer(), vyk::wideOf(kVdsProviderName));
        vyk::setProperty(versionBuffer(), vyk::wideOf(kVdsProviderVersion));
        prop.guidVersionId = kVdsProviderVersionId;
        prop.type = VDS_PT_HARDWARE;
        prop.ulFlags = VDS_PF_INTERNAL_HARDWARE_PROVIDER;
        prop.ulStripeSizeFlags = 0;
        prop.sRebuildPriority = 0;
    }
    return RefreshProvider();
}

HRESULT VykHwProvider::GetProviderType(VDS_HWPROVIDER_TYPE* type) {
    *type = VDS_HWT_PCI_RAID;
    return S_OK;
}

HRESULT VykHwProvider::RescanAll() {
    Lock lock(*this);
    HRESULT first = S_OK;
    // The loop runs over a copy of the list, so a change to subSystems() during a rescan does not
    // disturb it.
    std::vector<VdsRef<VdsSubSystem>> all(subSystems().begin(), subSystems().end());
    for (auto& subSystem : all) {
        HRESULT hr = subSystem->Rescan();
        // The first failure is the one reported, but the remaining subsystems are still rescanned.
        // Results of S_OK, E_FAIL and E_OUTOFMEMORY return E_FAIL.
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
}

VykSubSystem* VykHwProvider::FindSubSystem(const SimpleXmlElement& controller) {
    SimpleXmlText serial = controller.getAttribute("serialNum");
    // A controller without a serial number cannot be recognised again. It matches nothing, and
    // Update() makes a new subsystem for it.
    if (serial.isEmpty()) return nullptr;
    Lock lock(*this);
    for (VdsSubSystem* subSystem : subSystems()) {
        auto* vyk = static_cast<VykSubSystem*>(subSystem);
        if (vyk->hasSerial() && sameText(vyk->serial(), serial)) return vyk;
    }
    return nullptr;
}

HRESULT VykHwProvider::Refresh() {
    Lock lock(*this);
    // A failed fetch keeps every object as it is and sends nothing; a read that missed something applies
    // what it read. Either way the controllers are read again at once, so that a change that succeeded
    // shows now rather than at some later refresh; past the bound the next refresh tries again.
    m_complete = false;
    for (int attempt = 0; attempt < kReadAttempts && !m_complete; ++attempt) {
        // Two documents take turns. The fetch goes into the one not in use, so a failed fetch
        // leaves the current configuration untouched.
        SystemConfigDocument& next = m_documents[1 - m_current];
        // A failed fetch uses up one attempt and leaves both the objects and m_current as they
        // were.
        if (!next.fetch()) continue;
        m_complete = Update(next);
        // The documents change places even after an incomplete read, because Update() has already
        // applied what that read contained.
        m_current = 1 - m_current;
    }
    if (!m_complete)
        logText("\n***Configuration not read whole in %d attempts: what was not read is kept", kReadAttempts);
    // The result is S_OK even when the read stayed incomplete. A caller that depends on a whole
    // read has to ask LastReadComplete().
    return S_OK;
}

bool VykHwProvider::LastReadComplete() {
    // The answer belongs to the latest refresh, whichever thread ran it. CreateLun() therefore
    // holds the provider lock across its LUN lookup and this question, so that both speak of the
    // same read.
    Lock lock(*this);
    return m_complete;
}

// Applies one configuration by mark and sweep and tells whether it was read whole. Refresh()
// already holds the provider lock when it calls this, so the lock must allow the same thread to
// enter twice.
bool VykHwProvider::Update(const SimpleXmlDocument& configuration) {
    Lock lock(*this);
    // This has to come before any update: the matching passes over drives and LUNs that are still
    // marked, and the sweep keeps subsystems that are.
    ClearRefreshedMarks();
    // A listing that failed or left a controller out retires no subsystem.
    bool listed = true;
    SimpleXmlElementList systems;
    SimpleXmlElementList::findAll(systems, configuration.getElements(), "System", true);
    for (size_t i = 0; i < systems.getCount(); ++i)
        if ((readFailuresOf(*systems.getItem(i)) & readfailure::kControllers) != 0) listed = false;
    // A failed listing already makes the read incomplete, even if every controller that was found
    // updates without a problem.
    bool complete = listed;
    SimpleXmlElementList controllers;
    SimpleXmlElementList::findAll(controllers, configuration.getElements(), "Controller", true);
    for (size_t i = 0; i < controllers.getCount(); ++i) {
        const SimpleXmlElement& element = *controllers.getItem(i);
        VykSubSystem* subSystem = FindSubSystem(element);
        if (!subSystem) subSystem = allocate<VykSubSystem>(this);
        // The update runs for every listed controller, and one incomplete result does not stop the
        // others.
        if (!subSystem->update(element)) complete = false;
    }
    if (listed) DeleteUnrefreshed(subSystems(), VDS_OT_SUB_SYSTEM);
    return complete;
}

// ---- VykSubSystem ----

VykSubSystem::VykSubSystem(VykHwProvider* provider) : VdsSubSystem(provider) {}

Addr VykSubSystem::address() {
    VdsLockGuard guard(lock());
    return m_address;
}

bool VykSubSystem::canExpand(int32_t raidLevel) {
    VdsLockGuard guard(lock());
    // The attribute test comes first, so m_expand is read just for levels that have an attribute.
    return vyk::expandFeatureAttribute(raidLevel) != nullptr && m_expand[raidLevel] != 0;
}

// Striped levels and parity levels have limits of their own. All others, mirrors included, get the
// general limit for logical drives.
uint32_t VykSubSystem::maxMembers(int32_t raidLevel) const {
    switch (raidLevel) {
    case 0:
    case 8:
        return m_maxRaid0Members;
    case 5:
    case 6:
    case 7:
    case 11:
    case 12:
        return m_maxRaid5Members;
    default:
        return m_maxLogicalDriveMembers;
    }
}

// Returns true when nothing about the controller, its drives or its LUNs was missed; Refresh()
// reads again otherwise.
bool VykSubSystem::update(const SimpleXmlElement& controller) {
    // The mark is set before the early return below, so a controller that could not be reached is
    // still kept by the sweep in Update().
    setRefreshed(true);
    const uint32_t unread = readFailuresOf(controller);
    // storkyx could not reach the controller: what it shows is what it kept from an earlier read, or
    // nothing. What this subsystem was last read as stays, drives and LUNs included.
    if ((unread & readfailure::kController) != 0 && m_read) return false;
    {
        VdsLockGuard guard(lock());
        // Set only when the controller itself was reached. Until then, each read fills the
        // subsystem with whatever the element shows.
        if ((unread & readfailure::kController) == 0) m_read = true;
        addrFromElement(&controller, m_address);
        SimpleXmlText serial = controller.getAttribute("serialNum");
        m_serial = serial.get();
        // Kept beside the text so that FindSubSystem() can tell a missing serial number from one
        // to compare.
        m_hasSerial = !serial.isEmpty();
        m_minStripeKiB = controller.getAttribute("minStripeSize").toUnsigned32();
        m_maxStripeKiB = controller.getAttribute("maxStripeSize").toUnsigned32();
        m_maxRaid0Members = controller.getAttribute("maxRaid0Members").toUnsigned32();
        m_maxRaid5Members = controller.getAttribute("maxRaid5Members").toUnsigned32();
        m_maxLogicalDriveMembers = controller.getAttribute("maxLogicalDriveMembers").toUnsigned32();
        // Levels 0 to 15 are filled in on every read. A level without an attribute gets 0, which
        // canExpand() takes as no.
        for (int32_t level = 0; level < 16; ++level) {
            const char* attribute = vyk::expandFeatureAttribute(level);
            m_expand[level] = attribute ? controller.getAttribute(attribute).toSigned32() : 0;
        }

        VDS_SUB_SYSTEM_PROP& prop = properties();
        vyk::WideText name;
        vyk::appendUtf8(name, controller.getAttribute("vendor"));
        vyk::appendUtf8(name, " ");
        vyk::appendUtf8(name, controller.getAttribute("model"));
        vyk::appendUtf8(name, " (");
        vyk::appendUtf8(name, controller.getAttribute("kyxBuildNum"));
        vyk::appendUtf8(name, ")");
        vyk::setProperty(friendlyNameBuffer(), name);
        vyk::setProperty(identificationBuffer(), vyk::wideOf(guidText(id()).c_str()));
        prop.ulFlags = kSubSystemFlags;
        prop.ulStripeSizeFlags = vyk::stripeSizeFlags(m_minStripeKiB, m_maxStripeKiB);
        prop.status = VDS_SSS_ONLINE;
        prop.health = VDS_H_HEALTHY;
        SimpleXmlElementList channels;
        // The count is stored only if the channels were read without a failure; otherwise the
        // earlier number of buses stays.
        SimpleXmlElementList::findAll(channels, controller.getChildren(), "Channel", false);
        if ((unread & readfailure::kChannels) == 0)
            prop.sNumberOfInternalBuses = static_cast<SHORT>(channels.getCount());
        prop.sMaxNumberOfSlotsEachBus = static_cast<SHORT>(controller.getAttribute("maxTargetID").toSigned32());
        prop.sMaxNumberOfControllers = 0;
        prop.sRebuildPriority = 16;
    }
    // Nothing is retired on a read that did not reach the controller.
    const uint32_t lists =
        (unread & readfailure::kController) != 0 ? readfailure::kDevices | readfailure::kContainers : 0;
    // Drives go before LUNs because the plexes look up their extents' drives by address with
    // FindDriveByAddr(). The added bits act as if both lists had failed, which prevents deletions.
    const bool drivesRead = updateDrives(controller, unread | lists);
    const bool lunsRead = updateLuns(controller, unread | lists);
    // Both results are stored first, so an incomplete drive read does not keep the LUNs from being
    // updated.
    return unread == 0 && drivesRead && lunsRead;
}

bool VykSubSystem::updateDrives(const SimpleXmlElement& controller, uint32_t unread) {
    // Either missing spare list is enough to make the spare information unreliable, and
    // VykDrive::update() then keeps a known hot spare as it was.
    const bool sparesRead = (unread & (readfailure::kGlobalSpares | readfailure::kDedicatedSpares)) == 0;
    bool complete = true;
    SimpleXmlElementList elements;
    SimpleXmlElementList::findAll(elements, controller.getChildren(), "HardDrive", true);
    // A wwn identifies a drive only when no other drive of the controller shows the same one.
    std::map<std::string, int> wwnCount;
    for (size_t i = 0; i < elements.getCount(); ++i) {
        const char* wwn = elements.getItem(i)->getAttribute("wwn");
        // Only identifying texts are counted. If two drives show the same wwn its count is 2, and
        // both are matched by address instead.
        if (wwnIdentifies(wwn)) ++wwnCount[wwn];
    }
    for (size_t i = 0; i < elements.getCount(); ++i) {
        const SimpleXmlElement& element = *elements.getItem(i);
        // A stand-in for a drive the device walk did not reach says nothing of the drive at its place.
        if ((readFailuresOf(element) & readfailure::kDevice) != 0) {
            // Besides asking for another read, this prevents the deletion below, because the drive
            // behind the skipped element was not marked.
            complete = false;
            continue;
        }
        const char* wwn = element.getAttribute("wwn");
        // wwnIdentifies() must be tested first: it rejects null, which could not be used as a key
        // of the map.
        const bool byWwn = wwnIdentifies(wwn) && wwnCount[wwn] == 1;
        Addr addr;
        addrFromElement(&element, addr);
        VykDrive* match = nullptr;
        {
            // The lock covers the search alone. VykDrive::update() takes it again for itself.
            VdsLockGuard guard(lock());
            for (VdsDrive* drive : drives()) {
                auto* vyk = static_cast<VykDrive*>(drive);
                // A drive already updated by this refresh is taken.
                if (vyk->refreshed()) continue;
                // By wwn, a drive moved to another slot keeps its object and its id. Without a
                // unique wwn the address decides, so an object then stands for a place rather than
                // for a particular drive.
                if (byWwn ? sameText(vyk->wwn(), wwn) : vyk->address() == addr) {
                    match = vyk;
                    break;
                }
            }
        }
        // No match means a drive not seen before, or one whose object is already taken in this
        // pass.
        if (!match) match = allocate<VykDrive>(this);
        match->update(element, sparesRead);
    }
    // Drives after the point where the walk failed are not in the list, but may well be there.
    if ((unread & readfailure::kDevices) == 0 && complete) DeleteUnrefreshedDrives();
    return complete;
}

bool VykSubSystem::updateLuns(const SimpleXmlElement& controller, uint32_t unread) {
    bool complete = true;
    SimpleXmlElementList elements;
    SimpleXmlElementList::findAll(elements, controller.getChildren(), "LogicalDrive", false);
    for (size_t i = 0; i < elements.getCount(); ++i) {
        const SimpleXmlElement& element = *elements.getItem(i);
        SimpleXmlText uid = element.getAttribute("kyxUID");
        VykLun* match = nullptr;
        // A logical drive without a UID is not searched for and gets a new object.
        if (!uid.isEmpty()) {
            VdsLockGuard guard(lock());
            for (VdsLun* lun : luns()) {
                auto* vyk = static_cast<VykLun*>(lun);
                // Skipping LUNs that are already marked gives two elements with the same UID
                // separate objects, instead of letting the second overwrite the first.
                if (!vyk->refreshed() && vyk->hasUniqueId() && sameText(vyk->uniqueId(), uid)) {
                    match = vyk;
                    break;
                }
            }
        }
        if (!match) match = allocate<VykLun>(this);
        if (!match->update(element)) complete = false;
    }
    // Unlike with drives, an incomplete update does not block this: every listed element was given
    // a LUN object, so what remains unmarked was not in the list.
    if ((unread & readfailure::kContainers) == 0) DeleteUnrefreshedLuns();
    return complete;
}

VykDrive* VykSubSystem::FindDriveByAddr(const Addr& addr) {
    // The lock protects the search, not the returned pointer, which carries no reference. A caller
    // that goes on using it must keep the drive from being retired meanwhile.
    VdsLockGuard guard(lock());
    for (VdsDrive* drive : drives())
        if (static_cast<VykDrive*>(drive)->address() == addr) return static_cast<VykDrive*>(drive);
    return nullptr;
}

VykLun* VykSubSystem::FindLunByAddr(const Addr& addr) {
    // As with the drives, the pointer carries no reference. CreateLun() holds the provider lock
    // from this search until it has added one.
    VdsLockGuard guard(lock());
    for (VdsLun* lun : luns())
        if (static_cast<VykLun*>(lun)->address() == addr) return static_cast<VykLun*>(lun);
    return nullptr;
}

HRESULT VykSubSystem::Rescan() {
    // The address is copied first, so the subsystem lock is not held during the controller call.
    Addr addr = address();
    return checkRet(callKyxx<KyxxSlot::kyxxSyncRescan>(addr), "kyxxSyncRescan");
}

HRESULT VykSubSystem::setAlarm(VDS_MAINTENANCE_OPERATION operation, int32_t state) {
    if (operation != VDS_MO_BEEP_ALARM) return VDS_E_NOT_SUPPORTED;
    Addr addr = address();
    return checkRet(callKyxx<KyxxSlot::kyxxSetAlarmState>(addr, static_cast<EnumAlarmState>(state)),
                    "kyxxSetAlarmState");
}

// Start and stop differ only in the state sent: 4 turns the alarm on and 3 turns it off.
HRESULT VykSubSystem::StartMaintenance(VDS_MAINTENANCE_OPERATION operation) { return setAlarm(operation, 4); }
HRESULT VykSubSystem::StopMaintenance(VDS_MAINTENANCE_OPERATION operation) { return setAlarm(operation, 3); }

void VykSubSystem::addDriveCandidates(std::vector<Candidate>& candidates, const std::vector<VDS_OBJECT_ID>& driveIds) {
    // The provider lock is taken before the subsystem lock, the same order as in CreateLun() when
    // it looks up the new LUN. Taking them the other way round could deadlock.
    VdsHwProvider::Lock providerLock(*provider());
    VdsLockGuard guard(lock());
    auto add = [&](VykDrive* drive) {
        // Each drive offers one area, its largest. A drive with no free area adds nothing and
        // raises no error, even when it was named.
        const VdsFreeArea* area = drive->largestFree();
        if (!area) return;
        const uint32_t channel = drive->address().getChannelID();
        const uint32_t device = drive->address().getDeviceID();
        // A drive named twice is added once. Two candidates on one drive would count as two
        // members and could give a level whose redundancy rests on a single drive.
        for (const Candidate& c : candidates)
            if (c.channel == channel && c.device == device) return;
        candidates.push_back({channel, device, area->offset, area->size});
    };
    // With no drives named, unusable ones are passed over silently. A named drive that is unusable
    // raises an error instead, further down.
    if (driveIds.empty()) {
        for (VdsDrive* drive : drives())
            if (static_cast<VykDrive*>(drive)->usableAsMember()) add(static_cast<VykDrive*>(drive));
        return;
    }
    for (const VDS_OBJECT_ID& id : driveIds) {
        auto* drive = static_cast<VykDrive*>(FindDrive(id));
        // An id that belongs to no drive of this subsystem is skipped, so the plan works with the
        // drives that were found.
        if (!drive) continue;
        if (!drive->usableAsMember()) {
            // A member that cannot serve would change the level or fail the logical drive: refuse by name.
            std::string identification;
            for (const WCHAR* p = drive->identificationBuffer(); *p; ++p) identification += static_cast<char>(*p);
            logText("\n***Drive not usable as a LUN member: %s (%s)", identification.c_str(),
                    drive->isHotSpare() ? "hot spare" : "not online");
            throw VdsException("VykSubSystem::AddDriveCandidates()",
                               drive->isHotSpare() ? "Specified drive is a hot spare" : "Specified drive is not online",
                               E_INVALIDARG);
        }
        add(drive);
    }
}

namespace {

// The request as the log shows it after a failed creation.
void dumpCreateRequest(const LogicalDriveSpec& spec) {
    logText("\n            raidLevel = %d", static_cast<int>(spec.raidLevel));
    logText("\n            raidLevel = %d", static_cast<int>(spec.raidLevel));
    logText("\n           stripeSize = %d", static_cast<int>(spec.stripeSize));
    logText("\n     readCacheSetting = %d", static_cast<int>(spec.readCache));
    logText("\n    writeCacheSetting = %d", static_cast<int>(spec.writeCache));
    logText("\n           initMethod = %d", static_cast<int>(spec.initMethod));
    logText("\n         taskPriority = %d", static_cast<int>(spec.taskPriority));
    logText("\n           # segments = %u", static_cast<unsigned>(spec.getChunkCount()));
    for (size_t i = 0; i < spec.getChunkCount(); ++i) {
        const ChunkSpec& chunk = spec.getChunk(i);
        logText("\n      SEGMENT%u:", static_cast<unsigned>(i));
        logText("\n        channelID = %u", static_cast<unsigned>(chunk.getChannelID()));
        logText("\n         deviceID = %u", static_cast<unsigned>(chunk.getDeviceID()));
        logText("\n       startBlock = %" PRIu64, static_cast<uint64_t>(chunk.getStartBlock()));
        logText("\n        numBlocks = %" PRIu64, static_cast<uint64_t>(chunk.getNumBlocks()));
        logText("\n          group # = %u", static_cast<unsigned>(chunk.getGroupNum()));
    }
}

// Candidates for a new LUN and the level they make; the shortages raise.
uint32_t plan(VykSubSystem& subSystem, VDS_LUN_TYPE type, uint64_t request, const std::vector<VDS_OBJECT_ID>& driveIds,
              std::vector<Candidate>& candidates, uint64_t& capacity) {
    // Can raise by itself when a named drive is a hot spare or not online.
    subSystem.addDriveCandidates(candidates, driveIds);
    if (candidates.empty())
        throw VdsException("VykSubSystem::DoCreateLun()", "No usable drive with free space", VDS_E_NOT_ENOUGH_DRIVE);
    // The level is first chosen from the number of candidates; too few drives for the type raise
    // inside the call. The final level is known only after the list has been cut.
    uint32_t level = vyk::chooseRaidLevel(type, candidates.size());
    if (level == vyk::kNoLevel) throw VdsException("VykSubSystem::DoCreateLun()", "Failed to determine a RAID level", E_FAIL);
    // The level is passed by reference and may change with the list. Dropping small drives is
    // allowed only when the caller named none, because a named drive is expected to take part.
    capacity = vyk::fitToSize(level, request, candidates, driveIds.empty());
    return level;
}

}  // namespace

HRESULT VykSubSystem::CreateLun(VDS_LUN_TYPE type, ULONGLONG sizeInBytes, const std::vector<VDS_OBJECT_ID>& driveIds,
                                const WCHAR*, const VDS_HINTS& hints, VDS_ASYNC_OUTPUT& output) {
    constexpr const char* kWhere = "VykSubSystem::DoCreateLun()";
    try {
        // Rounds down to whole blocks: 1049000 bytes give 2048. A request of 0 asks for the
        // largest LUN the drives allow, so the shortage test below leaves it out.
        const uint64_t request = sizeInBytes / 512;
        std::vector<Candidate> candidates;
        uint64_t capacity = 0;
        const uint32_t level = plan(*this, type, request, driveIds, candidates, capacity);
        // The drives cannot give what was asked: refuse rather than make a smaller LUN.
        if (request != 0 && capacity < request)
            throw VdsException(kWhere, "Not enough free space for the requested size", VDS_E_NOT_ENOUGH_SPACE);

        uint32_t minKiB = 0, maxKiB = 0;
        Addr controller;
        {
            // The limits and the address are copied together under the lock, so that they belong
            // to one read and the controller call runs without it.
            VdsLockGuard guard(lock());
            minKiB = m_minStripeKiB;
            maxKiB = m_maxStripeKiB;
            controller = m_address;
        }
        LogicalDriveSpec spec;
        spec.raidLevel = static_cast<EnumRaidLevel>(level);
        // The hint is in bytes, while the limits and the result are in KiB.
        spec.stripeSize = static_cast<EnumStripeSize>(vyk::chooseStripeSize(minKiB, maxKiB, hints.ulStripeSize));
        spec.readCache = 2;
        spec.writeCache = vyk::writeCacheFromHints(hints);
        spec.initMethod = 0;
        spec.taskPriority = vyk::taskPriorityFromRebuild(hints.sRebuildPriority);
        // The chunks are added in the order the plan left them, all with group number 0.
        for (const Candidate& c : candidates)
            spec.addChunk(c.channel, c.device, c.offset, c.size, 0, static_cast<EnumChunkType>(0));

        Ret ret = callKyxx<KyxxSlot::kyxxCreateLogicalDrive>(controller, spec);
        if (ret.getReturn() != 0) {
            // checkRet() supplies the HRESULT that the exception carries; the handler at the end
            // of the method turns it into the return value.
            HRESULT hr = checkRet(ret, "kyxxCreateLogicalDrive");
            if (debugLogExists()) dumpCreateRequest(spec);
            throw VdsException(kWhere, "kyxxCreateLogicalDrive() failed", hr);
        }

        // On success the return value carries the number of the new logical drive, which together
        // with the adapter forms the address to look for.
        const uint32_t number = ret.getUnsignedReturn();
        logRefusedPriority(ret, "kyxxCreateLogicalDrive", controller.getAdapterID(), number);
        Addr created;
        created.setAdapterID(controller.getAdapterID());
        created.setLogicalDriveID(number);
        // The controller made the logical drive: only a read that saw the whole controller without it says
        // it is gone. A read that missed part of the controller is made again, a bounded number of times.
        auto* vykProvider = static_cast<VykHwProvider*>(provider());
        // The loop ends in one of three ways: the LUN is found, a complete read does not show it,
        // or the number of reads reaches kReadAttempts.
        for (int read = 1;; ++read) {
            provider()->RefreshProvider();
            // Taken after the refresh and held until the method leaves or reads again, so that no
            // other refresh can retire the LUN between the search and AddRef().
            VdsHwProvider::Lock providerLock(*provider());
            VykLun* lun = FindLunByAddr(created);
            // A LUN without a wrapper has no interface to hand out yet and is treated as not
            // found.
            if (lun && lun->wrapper()) {
                // This reference belongs to the caller, who receives the pointer through the
                // output.
                lun->wrapper()->AddRef();
                output.cl.pLunUnk = lun->wrapper();
                return S_OK;
            }
            if (vykProvider->LastReadComplete())
                throw VdsException(kWhere, "Failed to find the newly created VykLun object", E_FAIL);
            if (read == VykHwProvider::kReadAttempts) {
                logText("\n***Logical drive %u of adapter %u was created but could not be read back",
                        static_cast<unsigned>(number), static_cast<unsigned>(controller.getAdapterID()));
                throw VdsException(kWhere, "The newly created logical drive could not be read", E_FAIL);
            }
        }
    } catch (...) {
        // Every exception ends here and becomes an HRESULT, including the HRESULT values thrown by
        // allocate().
        logCaughtException("VykSubSystem::CreateLun()");
        return resultOfCaughtException();
    }
}

HRESULT VykSubSystem::QueryMaxLunCreateSize(VDS_LUN_TYPE type, const std::vector<VDS_OBJECT_ID>& driveIds,
                                            const VDS_HINTS&, ULONGLONG* maxBytes) {
    std::vector<Candidate> candidates;
    uint64_t capacity = 0;
    try {
        // A request of 0 makes the plan as large as possible, by the same steps CreateLun() takes,
        // so the answer agrees with what a creation on unchanged drives would reach. The level is
        // not needed.
        plan(*this, type, 0, driveIds, candidates, capacity);
    } catch (const VdsException& e) {
        // A drive that may not be a member is the caller's mistake; every other failure stays the method's.
        if (e.getResult() != E_INVALIDARG) throw;
        logVdsException("VykSubSystem::QueryMaxLunCreateSize()", e);
        return E_INVALIDARG;
    }
    *maxBytes = capacity * 512;
    return S_OK;
}

}  // namespace vds
