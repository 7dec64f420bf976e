// Vyk drives, LUN plexes and their extents, and the status tables they share with the LUN.
#include <cstring>

#include "kyx/core/ReadFailures.h"
#include "vds/StorKyxLoader.h"
#include "vds/VdsHandler.h"
#include "vds/VdsLog.h"
#include "vds/Vyk.h"
#include "vds/VykText.h"

namespace vds {

using vyk::Candidate;

// ---- Tables ----

VykStatus lunStatusOf(int32_t state, int32_t subState, int32_t taskInProgress) {
    // Sub-states 2 and 3 mark a reconfiguration in most states, while states 4, 6 and 9 report one
    // whatever the sub-state is. State 3 with subState 2 and no running task, for example, gives
    // online, failed redundancy, reconfiguring.
    const VDS_TRANSITION_STATE bySubState = (subState == 2 || subState == 3) ? VDS_TS_RECONFIGING : VDS_TS_STABLE;
    switch (state) {
    case 0:
    case 2:
        return {VDS_LS_ONLINE, VDS_H_HEALTHY, bySubState};
    case 1:
        // Sub-state 6 tells a logical drive that is merely offline from one that has failed. The
        // health is unknown in both cases.
        return {subState == 6 ? VDS_LS_OFFLINE : VDS_LS_FAILED, VDS_H_UNKNOWN, bySubState};
    case 3:
        // Critical: a member is lost. It serves, but without redundancy until a rebuild has run.
        return {VDS_LS_ONLINE, taskInProgress != 0 ? VDS_H_REBUILDING : VDS_H_FAILED_REDUNDANCY, bySubState};
    case 4:
        return {VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_RECONFIGING};
    case 5:
        return {VDS_LS_OFFLINE, VDS_H_HEALTHY, bySubState};
    case 6:
        return {VDS_LS_ONLINE, VDS_H_FAILING, VDS_TS_RECONFIGING};
    case 7:
    case 10:
        return {VDS_LS_OFFLINE, VDS_H_FAILING, bySubState};
    case 8:
        return {VDS_LS_ONLINE, VDS_H_FAILING, bySubState};
    case 9:
        return {VDS_LS_ONLINE, VDS_H_FAILING, VDS_TS_RECONFIGING};
    default:
        return {VDS_LS_UNKNOWN, VDS_H_UNKNOWN, bySubState};
    }
}

// The transition is filled in because the structure is shared with the LUN table.
// VykDrive::update() takes just the status and the health from the result.
VykStatus driveStatusOf(int32_t deviceState) {
    switch (deviceState) {
    case 0:
    case 1:
        return {VDS_DRS_ONLINE, VDS_H_HEALTHY, VDS_TS_UNKNOWN};
    case 2:
        return {VDS_DRS_FAILED, VDS_H_FAILED, VDS_TS_UNKNOWN};
    case 3:
        return {VDS_DRS_OFFLINE, VDS_H_UNKNOWN, VDS_TS_UNKNOWN};
    case 4:
        return {VDS_DRS_OFFLINE, VDS_H_HEALTHY, VDS_TS_UNKNOWN};
    case 5:
        return {VDS_DRS_ONLINE, VDS_H_REBUILDING, VDS_TS_UNKNOWN};
    case 6:
    case 7:
        return {VDS_DRS_OFFLINE, VDS_H_UNKNOWN, VDS_TS_UNKNOWN};
    default:
        return {VDS_DRS_UNKNOWN, VDS_H_UNKNOWN, VDS_TS_UNKNOWN};
    }
}

// Several controller levels fold into one VDS type, so the level cannot be recovered from the
// answer. Level 14, negative values and values above 17 reach the default.
VDS_LUN_TYPE lunTypeOf(int32_t raidLevel) {
    switch (raidLevel) {
    case 0:
    case 8:
        return VDS_LT_STRIPE;
    case 1:
    case 2:
    case 9:
    case 10:
        return VDS_LT_MIRROR;
    case 3:
    case 4:
    case 16:
    case 17:
        return VDS_LT_FAULT_TOLERANT;
    case 5:
    case 6:
    case 7:
    case 11:
    case 12:
        return VDS_LT_PARITY;
    case 13:
        return VDS_LT_SPAN;
    case 15:
        return VDS_LT_SIMPLE;
    default:
        return VDS_LT_UNKNOWN;
    }
}

// VDS has no plex type for mirrors or fault-tolerant sets, so levels 1 to 4, 9, 10, 16 and 17 give
// unknown here although lunTypeOf() names them.
VDS_LUN_PLEX_TYPE plexTypeOf(int32_t raidLevel) {
    switch (raidLevel) {
    case 0:
    case 8:
        return VDS_LPT_STRIPE;
    case 5:
    case 6:
    case 7:
    case 11:
    case 12:
        return VDS_LPT_PARITY;
    case 13:
        return VDS_LPT_SPAN;
    case 15:
        return VDS_LPT_SIMPLE;
    default:
        return VDS_LPT_UNKNOWN;
    }
}

VykStatus lunStatusOf(const SimpleXmlElement& logicalDrive) {
    return lunStatusOf(logicalDrive.getAttribute("state").toSigned32(),
                       logicalDrive.getAttribute("subState").toSigned32(),
                       logicalDrive.getAttribute("kyxTaskInProgress").toSigned32());
}

std::optional<VykStatus> lunStatusToShow(const SimpleXmlElement& logicalDrive, bool readBefore) {
    // Just these two failure bits make the state unreliable. A read that missed something else
    // still goes through the normal table.
    const bool unread = (readFailuresOf(logicalDrive) & (readfailure::kMembers | readfailure::kTasks)) != 0;
    if (!unread) return lunStatusOf(logicalDrive);
    // An empty answer tells the caller to leave its status, health and transition as they are. It
    // is not the same as an unknown status, which would overwrite them.
    if (readBefore) return std::nullopt;
    // The status 0 is the unknown value of the LUN status and of the plex status alike, so a
    // caller can cast it to either.
    return VykStatus{0, VDS_H_UNKNOWN, VDS_TS_UNKNOWN};
}

// ---- VykDrive ----

VykDrive::VykDrive(VykSubSystem* subSystem) : VdsDrive(subSystem) {}

// Hands out a copy so that a controller call can use the address after the lock is released.
Addr VykDrive::addressCopy() {
    VdsLockGuard guard(subSystem()->lock());
    return m_address;
}

void VykDrive::update(const SimpleXmlElement& hardDrive, bool sparesRead) {
    // The mark makes updateDrives() skip this drive for the remaining elements of the pass, and
    // keeps it from being deleted as unrefreshed.
    setRefreshed(true);
    VdsLockGuard guard(subSystem()->lock());
    addrFromElement(&hardDrive, m_address);
    // A drive that shows no wwn now (one the controller lost, at its place in a logical drive) is still the
    // drive it was: it keeps the wwn that identifies it, so that it is found again when it is back.
    const SimpleXmlText wwn = hardDrive.getAttribute("wwn");
    // The new text is refused in one case: the old wwn identifies the drive and the new one does
    // not. With "5000C5" stored, an empty or all-zero reading changes nothing, while a different
    // identifying wwn replaces it.
    if (!wwnIdentifies(m_wwn.c_str()) || wwnIdentifies(wwn)) m_wwn = wwn.get();

    const uint64_t total = hardDrive.getAttribute("numBlocks").toUnsigned64();
    // The search starts from the sizes already known, so an element that lists no reserved chunk
    // leaves them unchanged instead of resetting them to zero.
    uint64_t reservedStart = this->reservedStart();
    uint64_t reservedEnd = this->reservedEnd();
    SimpleXmlElementList chunks;
    SimpleXmlElementList::findAll(chunks, hardDrive.getChildren(), "Chunk", true);
    for (size_t i = 0; i < chunks.getCount(); ++i) {
        const SimpleXmlElement& chunk = *chunks.getItem(i);
        // Chunk type 1 is the one counted as reserved area; chunks of other types do not change
        // the two sizes.
        if (chunk.getAttribute("chunkType").toSigned32() != 1) continue;
        const uint64_t blocks = chunk.getAttribute("numBlocks").toUnsigned64();
        // A reserved chunk at block 0 is the area at the head of the drive, and one that starts
        // anywhere else is taken as the tail. If several fall on the same side, the last one
        // listed counts.
        if (chunk.getAttribute("startBlock").toUnsigned64() != 0)
            reservedEnd = blocks;
        else
            reservedStart = blocks;
    }

    VDS_DRIVE_PROP& prop = properties();
    // Reserved areas larger than the drive leave nothing (and must not wrap around).
    const bool fits = reservedStart <= total && reservedEnd <= total - reservedStart;
    // Blocks become bytes here. With 1000000 blocks in total, 2048 reserved at the start and 1024
    // at the end, 996928 blocks remain, which is 510427136 bytes.
    prop.ullSize = fits ? (total - reservedStart - reservedEnd) * 512 : 0;

    vyk::WideText name;
    vyk::appendUtf8(name, hardDrive.getAttribute("vendor"));
    vyk::appendUtf8(name, " ");
    vyk::appendUtf8(name, hardDrive.getAttribute("model"));
    vyk::appendUtf8(name, " v");
    vyk::appendUtf8(name, hardDrive.getAttribute("firmwareLevel"));
    vyk::setProperty(friendlyNameBuffer(), name);

    const uint32_t channel = m_address.getChannelID();
    // The device ID packs two numbers: the low 16 bits are the target and the high 16 bits the
    // LUN. 0x00010005 is shown as ID:005 LUN:001, and the slot number set further down uses the
    // low half alone.
    const uint32_t device = m_address.getDeviceID();
    vyk::WideText identification =
        vyk::wideOf(vyk::format("BUS:%03d  ID:%03d  LUN:%03d  WWN:", static_cast<int>(channel),
                                static_cast<int>(device & 0xFFFF), static_cast<int>(device >> 16))
                        .c_str());
    // This takes the stored wwn rather than the element's, so a lost drive is still shown under
    // the wwn it was known by.
    vyk::appendUtf8(identification, m_wwn.c_str());
    vyk::setProperty(identificationBuffer(), identification);

    // The earlier values must be saved before the assignments below overwrite them, because the
    // hot spare rule further down may put them back.
    const ULONG wasFlags = prop.ulFlags;
    const VDS_DRIVE_STATUS wasStatus = prop.status;
    const VDS_HEALTH wasHealth = prop.health;
    const int32_t deviceState = hardDrive.getAttribute("deviceState").toSigned32();
    prop.ulFlags = hardDrive.getAttribute("spareType").toSigned32() != 0 ? VDS_DRF_HOTSPARE : 0;
    const VykStatus status = driveStatusOf(deviceState);
    prop.status = static_cast<VDS_DRIVE_STATUS>(status.status);
    prop.health = status.health;
    // All three attributes must read "true" before a SMART error counts. It then replaces the
    // health from the table, while the status stays as it was.
    if (hardDrive.getAttribute("smartSupported").equals("true") && hardDrive.getAttribute("smartEnabled").equals("true") &&
        hardDrive.getAttribute("smartError").equals("true"))
        prop.health = VDS_H_FAILING;
    // Without the spare lists a hot spare reads as a ready drive: it stays the hot spare it was, unless the
    // drive itself now reads as failed.
    constexpr int32_t kFailed = 2;
    // m_read limits this to drives that an earlier update has filled in; on a first read there is
    // nothing to fall back on. Flag, status and health are restored together, so that the drive
    // does not appear as a spare with a ready drive's state.
    if (!sparesRead && m_read && (wasFlags & VDS_DRF_HOTSPARE) != 0 &&
        (prop.ulFlags & VDS_DRF_HOTSPARE) == 0 && deviceState != kFailed) {
        prop.ulFlags |= VDS_DRF_HOTSPARE;
        prop.status = wasStatus;
        prop.health = wasHealth;
    }
    // Set after the hot spare test, which has to know whether there was an update before this one.
    m_read = true;
    prop.sInternalBusNumber = static_cast<SHORT>(channel);
    prop.sSlotNumber = static_cast<SHORT>(device & 0xFFFF);

    setLayout(reservedStart, reservedEnd, total);
}

// Gives the size an extent could reach in place. The free area has to begin exactly where the
// extent ends: an extent at 2048 of 10000 blocks with a free area of 5000 at 12048 gives 15000. A
// gap of even one block gives the size unchanged.
uint64_t VykDrive::grownSize(uint64_t offset, uint64_t size) {
    VdsLockGuard guard(subSystem()->lock());
    for (const VdsFreeArea& area : freeAreas())
        if (area.offset == offset + size) return size + area.size;
    return size;
}

HRESULT VykDrive::SetFlags(ULONG flags) {
    // The hot spare bit must be present; other bits passed along with it are ignored.
    if ((flags & VDS_DRF_HOTSPARE) == 0) return VDS_E_NOT_SUPPORTED;
    Addr addr;
    {
        // The check and the address copy share one lock, and the inner block ends it before the
        // controller call. The flag is not changed here: update() sets it from the spareType it
        // reads.
        VdsLockGuard guard(subSystem()->lock());
        if (isHotSpare()) return VDS_E_NOT_SUPPORTED;
        addr = m_address;
    }
    return checkRet(callKyxx<KyxxSlot::kyxxCreateGlobalSpare>(addr), "kyxxCreateGlobalSpare");
}

HRESULT VykDrive::ClearFlags(ULONG flags) {
    if ((flags & VDS_DRF_HOTSPARE) == 0) return VDS_E_NOT_SUPPORTED;
    Addr addr;
    {
        VdsLockGuard guard(subSystem()->lock());
        // The opposite of the test in SetFlags(): a drive that is not a hot spare now has nothing
        // to delete.
        if (!isHotSpare()) return VDS_E_NOT_SUPPORTED;
        addr = m_address;
    }
    return checkRet(callKyxx<KyxxSlot::kyxxDeleteSpare>(addr), "kyxxDeleteSpare");
}

HRESULT VykDrive::SetStatus(VDS_DRIVE_STATUS status) {
    Addr addr;
    {
        VdsLockGuard guard(subSystem()->lock());
        // Asking for the status the drive already has succeeds without a controller call. This
        // test must come before the next one, otherwise setting an online drive online would be
        // refused.
        if (status == properties().status) return S_OK;
        if (status != VDS_DRS_FAILED) return VDS_E_NOT_SUPPORTED;
        addr = m_address;
    }
    // Device state 2 is the one that driveStatusOf() shows as failed, so a later refresh reads
    // back what was asked for.
    return checkRet(callKyxx<KyxxSlot::kyxxSetDeviceState>(addr, static_cast<EnumPhysicalDeviceState>(2)),
                    "kyxxSetDeviceState");
}

HRESULT VykDrive::StartMaintenance(VDS_MAINTENANCE_OPERATION operation) {
    if (operation != VDS_MO_BLINK_LIGHT) return VDS_E_NOT_SUPPORTED;
    // Option 0 starts the blinking, and option 1 in StopMaintenance() ends it.
    return checkRet(callKyxx<KyxxSlot::kyxxIdentifyDevice>(addressCopy(), static_cast<EnumIdentifyOption>(0)),
                    "kyxxIdentifyDevice");
}

HRESULT VykDrive::StopMaintenance(VDS_MAINTENANCE_OPERATION operation) {
    if (operation != VDS_MO_BLINK_LIGHT) return VDS_E_NOT_SUPPORTED;
    return checkRet(callKyxx<KyxxSlot::kyxxIdentifyDevice>(addressCopy(), static_cast<EnumIdentifyOption>(1)),
                    "kyxxIdentifyDevice");
}

// ---- VykLunPlex ----

VykLunPlex::VykLunPlex(VykLun* lun) : VdsLunPlex(lun) {}

void VykLunPlex::update(const SimpleXmlElement& logicalDrive, SHORT rebuildPriority) {
    setRefreshed(true);
    {
        VdsLockGuard guard(subSystem()->lock());
        VDS_LUN_PLEX_PROP& prop = properties();
        const int32_t raidLevel = logicalDrive.getAttribute("raidLevel").toSigned32();
        // dataSpace is counted in blocks of 512 bytes, and VDS wants bytes.
        prop.ullSize = logicalDrive.getAttribute("dataSpace").toUnsigned64() * 512;
        prop.type = plexTypeOf(raidLevel);
        // A state that counts a member as failed only because it could not be read is not taken: the plex
        // keeps what it showed, or shows it unknown when it is new.
        if (const std::optional<VykStatus> status = lunStatusToShow(logicalDrive, m_read)) {
            // The table yields LUN status values. The cast works because VDS numbers the plex
            // statuses used here the same way.
            prop.status = static_cast<VDS_LUN_PLEX_STATUS>(status->status);
            prop.health = status->health;
            prop.TransitionState = status->transition;
        }
        // Set after lunStatusToShow() has used the old value. Once set, a later read with unread
        // members or tasks keeps the shown state, even if that state is the unknown one.
        m_read = true;
        prop.ulFlags = 0;
        // The controller gives KiB and VDS wants bytes: 64 becomes 65536.
        prop.ulStripeSize = static_cast<ULONG>(logicalDrive.getAttribute("stripeSize").toSigned32()) * 1024;
        prop.sRebuildPriority = rebuildPriority;
    }
    // Called after the lock is released, because updateExtents() takes it in short sections and
    // makes, deletes and logs outside them.
    updateExtents(logicalDrive);
}

namespace {
constexpr int32_t kDedicatedSpareChunk = 3;
}  // namespace

// Brings the extents in line with the chunks by mark and sweep: all marks are cleared, each chunk
// marks an extent that matches it or a new one, and what is left unmarked is deleted.
void VykLunPlex::updateExtents(const SimpleXmlElement& logicalDrive) {
    constexpr const char* kWhere = "VykLunPlex::InitExtents()";
    auto* owner = static_cast<VykSubSystem*>(subSystem());
    {
        VdsLockGuard guard(owner->lock());
        for (VdsLunExtent* extent : extents()) extent->setRefreshed(false);
    }
    const uint32_t adapter = owner->address().getAdapterID();
    SimpleXmlElementList chunks;
    SimpleXmlElementList::findAll(chunks, logicalDrive.getChildren(), "Chunk", true);
    for (size_t i = 0; i < chunks.getCount(); ++i) {
        const SimpleXmlElement& chunk = *chunks.getItem(i);
        if (!chunk.getAttribute("typeName").equals("HardDriveDataChunk")) continue;
        // A dedicated spare is listed under the logical drive it serves as a whole-drive data chunk of type 3;
        // it holds none of the LUN's data, so it is no extent (an extension would otherwise name the spare as
        // a member to grow).
        if (chunk.getAttribute("chunkType").toSigned32() == kDedicatedSpareChunk) continue;
        // Each chunk has its own try block, so one that cannot be resolved is logged and the
        // remaining chunks are still handled. Its extent stays unmarked and goes in the sweep.
        try {
            Addr driveAddr;
            driveAddr.setAdapterID(adapter);
            driveAddr.setChannelID(chunk.getAttribute("channelID").toUnsigned32());
            driveAddr.setDeviceID(chunk.getAttribute("deviceID").toUnsigned32());
            // The drive must already carry its current address, so the drives have to be updated
            // before the plexes.
            VykDrive* drive = owner->FindDriveByAddr(driveAddr);
            if (!drive) throw VdsException(kWhere, "pVykDrive not found (NULL)", 0);
            const uint64_t offset = chunk.getAttribute("startBlock").toUnsigned64();
            const uint64_t size = chunk.getAttribute("numBlocks").toUnsigned64();
            VdsLunExtent* match = nullptr;
            {
                VdsLockGuard guard(owner->lock());
                // Drive, offset and size must all agree. An extent that grew from 10000 to 15000
                // blocks therefore becomes a new object and the old one is swept. Skipping marked
                // extents keeps two chunks from sharing one object.
                for (VdsLunExtent* extent : extents())
                    if (!extent->refreshed() && extent->driveId() == drive->id() && extent->offset() == offset &&
                        extent->size() == size) {
                        match = extent;
                        break;
                    }
            }
            if (!match) {
                try {
                    match = new VykExtent(this, drive, offset, size);
                } catch (const std::bad_alloc&) {
                    throw VdsException(kWhere, "failed to allocate pVykExtent", 0);
                }
            }
            match->setRefreshed(true);
        } catch (...) {
            logCaughtException(kWhere);
        }
    }
    // Gathered first and deleted after the loop, so that the walk over extents() does not run
    // while one of them is being destroyed.
    std::vector<VdsLunExtent*> stale;
    {
        VdsLockGuard guard(owner->lock());
        for (VdsLunExtent* extent : extents())
            if (!extent->refreshed()) stale.push_back(extent);
    }
    for (VdsLunExtent* extent : stale) delete extent;
}

void VykLunPlex::addExtentCandidates(std::vector<Candidate>& candidates) {
    VdsLockGuard guard(subSystem()->lock());
    for (VdsLunExtent* extent : extents()) {
        auto* drive = static_cast<VykDrive*>(extent->drive());
        // An extent without a drive is left out, so the list can be shorter than the number of
        // extents.
        if (!drive) continue;
        // The size is the extent plus the free area directly behind it, not its present size.
        // grownSize() takes the subsystem lock that is already held here, so the lock must allow
        // the same thread to enter twice.
        candidates.push_back({drive->address().getChannelID(), drive->address().getDeviceID(), extent->offset(),
                              drive->grownSize(extent->offset(), extent->size())});
    }
}

}  // namespace vds
