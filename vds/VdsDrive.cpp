// The generic drive, its free areas, and the extents of plexes on drives.
#include <algorithm>
#include <cstring>
#include <new>

#include "vds/VdsException.h"
#include "vds/VdsHandler.h"
#include "vds/VdsModel.h"
#include "vds/VdsText.h"
#include "vds/VdsWrappers.h"

namespace vds {

namespace {

constexpr ULONGLONG kAlignment = 128;   // blocks: where a free area may start
constexpr ULONGLONG kGranule = 2048;    // blocks: free areas are whole multiples of this, longer than one
// Each round yields at most one area, so this also bounds the number of areas reported.
constexpr int kMaxRounds = 202;

// The checks read the integers the caller passed; only a value that passes becomes its enumeration.
bool validDriveStatus(LONG status) {
    switch (status) {
    case VDS_DRS_ONLINE:
    case VDS_DRS_NOT_READY:
    case VDS_DRS_OFFLINE:
    case VDS_DRS_FAILED:
        return true;
    default:
        return false;
    }
}

}  // namespace

// All values are in blocks. Each round starts with a window up to the usable end and lets every
// extent shrink it from the left or the right; what is left is one gap. As the window only shrinks
// within a round, extents may come in any order and may overlap.
std::vector<VdsFreeArea> computeFreeAreas(ULONGLONG reservedStart, ULONGLONG reservedEnd, ULONGLONG total,
                                          const std::vector<VdsFreeArea>& extents) {
    std::vector<VdsFreeArea> areas;
    // Reserved areas that reach past the drive leave nothing usable (and must not wrap around).
    if (reservedStart >= total || reservedEnd >= total - reservedStart) return areas;
    const ULONGLONG usableStart = reservedStart;
    const ULONGLONG usableEnd = total - reservedEnd;
    ULONGLONG start = usableStart;
    // At least 1, because the test above has shown that both reserved areas together are smaller
    // than the drive.
    ULONGLONG length = usableEnd - usableStart;
    // Example: nothing reserved at the start, 1000 at the end, total 101000, one extent at 10000
    // of size 20000. Round one cuts the window 0-100000 to 0-10000 and reports 8192 blocks at 0.
    // Round two starts at 10000, moves to 30000, aligns to 30080 and reports 69632 of the 69920
    // blocks left.
    for (int round = 0; round < kMaxRounds; ++round) {
        for (const VdsFreeArea& extent : extents) {
            const ULONGLONG o = extent.offset;
            const ULONGLONG end = extent.offset + extent.size;
            if (o > start) {
                if (o < start + length) length = o - start;
            } else if (end >= start + length) {
                // The extent covers the whole window. An empty window is left at its old end, so
                // this round reports nothing and the next one goes on from there.
                start = start + length;
                length = 0;
                break;
            } else if (end > start) {
                length = start + length - end;
                start = end;
            }
        }
        const ULONGLONG candidateEnd = start + length;
        ULONGLONG aligned = (start + kAlignment - 1) / kAlignment * kAlignment;
        ULONGLONG usable = 0;
        // Fails when rounding up the start reaches or passes the end of the gap, and so keeps the
        // unsigned subtraction below from wrapping.
        if (aligned - start < length) {
            usable = length - (aligned - start);
            usable = usable > kGranule ? usable / kGranule * kGranule : 0;
        }
        // Tested again after rounding down: 4095 blocks become 2048 and are dropped, so the
        // smallest area reported is 4096 blocks.
        if (usable > kGranule) areas.push_back({aligned, usable});
        if (candidateEnd >= usableEnd) break;
        // The next window begins where this gap ended, which is normally the start of the extent
        // that cut it.
        start = candidateEnd;
        length = usableEnd - candidateEnd;
    }
    return areas;
}

// ---- VdsDrive ----

VdsDrive::VdsDrive(VdsSubSystem* subSystem) : VdsSubSystemOwned(VDS_OT_DRIVE, subSystem) {
    m_com = CVdsDrive::create(this);
    setWrapper(static_cast<IVdsDrive*>(m_com));
    m_prop.id = id();
    // These point into the drive's own text buffers, so a copy of m_prop must not leave the object
    // with them. IGetProperties replaces them with duplicates.
    m_prop.pwszFriendlyName = m_friendlyName;
    m_prop.pwszIdentification = m_identification;
    // Registered last, once the wrapper and the property record are filled in.
    subSystem->addDrive(this);
}

VdsDrive::~VdsDrive() {
    // A retired drive was already detached in retire, which leaves m_com set, so detach is called
    // a second time here.
    if (m_com) m_com->detach();
}

HRESULT VdsDrive::SetFlags(ULONG) { return VDS_E_NOT_SUPPORTED; }
HRESULT VdsDrive::ClearFlags(ULONG) { return VDS_E_NOT_SUPPORTED; }
HRESULT VdsDrive::SetStatus(VDS_DRIVE_STATUS status) {
    VdsLockGuard guard(subSystem()->lock());
    // Setting the status the drive already has succeeds without doing anything; a change is not
    // supported.
    return status == m_prop.status ? S_OK : VDS_E_NOT_SUPPORTED;
}
HRESULT VdsDrive::StartMaintenance(VDS_MAINTENANCE_OPERATION) { return VDS_E_NOT_SUPPORTED; }
HRESULT VdsDrive::StopMaintenance(VDS_MAINTENANCE_OPERATION) { return VDS_E_NOT_SUPPORTED; }
HRESULT VdsDrive::PulseMaintenance(VDS_MAINTENANCE_OPERATION, ULONG) { return VDS_E_NOT_SUPPORTED; }

void VdsDrive::setLayout(ULONGLONG reservedStart, ULONGLONG reservedEnd, ULONGLONG total) {
    VdsLockGuard guard(subSystem()->lock());
    m_reservedStart = reservedStart;
    m_reservedEnd = reservedEnd;
    m_total = total;
    // Takes the subsystem lock again while it is held here, so that lock must be re-entrant. The
    // same goes for addExtent and removeExtent.
    RecomputeFreeAreas();
}

void VdsDrive::RecomputeFreeAreas() {
    VdsLockGuard guard(subSystem()->lock());
    std::vector<VdsFreeArea> extents;
    extents.reserve(m_extents.size());
    for (VdsLunExtent* extent : m_extents) extents.push_back({extent->offset(), extent->size()});
    // Rebuilt from scratch on each change of layout or extents, so totals and areas cannot drift
    // apart.
    m_freeAreas = computeFreeAreas(m_reservedStart, m_reservedEnd, m_total, extents);
    m_totalFree = 0;
    // Stays -1 when there is no free area. Among areas of equal size the first one is kept.
    m_largest = -1;
    for (size_t i = 0; i < m_freeAreas.size(); ++i) {
        m_totalFree += m_freeAreas[i].size;
        if (m_largest < 0 || m_freeAreas[i].size > m_freeAreas[m_largest].size) m_largest = static_cast<long>(i);
    }
}

void VdsDrive::addExtent(VdsLunExtent* extent) {
    VdsLockGuard guard(subSystem()->lock());
    // The list does not own the extent. The extent's destructor takes it out again through
    // removeExtent.
    m_extents.push_back(extent);
    RecomputeFreeAreas();
}

void VdsDrive::removeExtent(VdsLunExtent* extent) {
    VdsLockGuard guard(subSystem()->lock());
    auto it = std::find(m_extents.begin(), m_extents.end(), extent);
    if (it == m_extents.end()) return;
    m_extents.erase(it);
    RecomputeFreeAreas();
}

void VdsDrive::retire() {
    // The provider lock is taken before the subsystem lock, as in the constructor and destructor
    // of VdsLunExtent. Another order could deadlock against them.
    VdsHwProvider::Lock lock(*provider());
    if (retired()) return;
    {
        VdsLockGuard guard(subSystem()->lock());
        // The extents outlive the drive's retirement. With their drive cleared, their destructors
        // no longer reach for it.
        for (VdsLunExtent* extent : m_extents) extent->clearDrive();
        m_extents.clear();
    }
    beginRetire();
    m_com->detach();
    // Comes last because it may drop the final reference to the drive.
    release();
}

HRESULT VdsDrive::IGetSubSystem(IVdsSubSystem** ppSubSystemOUT) {
    return handleMethod("VdsDrive::IGetSubSystem()", E_FAIL, [&](Answer& answer) {
        answer.require(ppSubSystemOUT != nullptr, "ppSubSystemOUT==NULL");
        IVdsSubSystem* com = subSystem()->com();
        // The caller receives a reference of its own and has to release it.
        com->AddRef();
        *ppSubSystemOUT = com;
        answer = S_OK;
    });
}

HRESULT VdsDrive::IGetProperties(VDS_DRIVE_PROP* pPropOUT) {
    return handleMethod(
        "VdsDrive::IGetProperties()", E_FAIL,
        [&](Answer& answer) {
            answer.require(pPropOUT != nullptr, "pPropOUT==NULL");
            VdsLockGuard guard(subSystem()->lock());
            *pPropOUT = m_prop;
            // The record copied above still holds the drive's own text pointers. They are cleared
            // before the first duplication, because the cleanup below passes both to
            // CoTaskMemFree, which accepts null but not a member buffer.
            pPropOUT->pwszFriendlyName = nullptr;
            pPropOUT->pwszIdentification = nullptr;
            pPropOUT->pwszFriendlyName = duplicateText(m_prop.pwszFriendlyName, answer);
            pPropOUT->pwszIdentification = duplicateText(m_prop.pwszIdentification, answer);
            answer = S_OK;
        },
        [&] {
            if (!pPropOUT) return;
            CoTaskMemFree(pPropOUT->pwszFriendlyName);
            CoTaskMemFree(pPropOUT->pwszIdentification);
            *pPropOUT = VDS_DRIVE_PROP{};
        });
}

HRESULT VdsDrive::IQueryExtents(VDS_DRIVE_EXTENT** ppExtentArrayOUT, LONG* pNumExtentsOUT) {
    return handleMethod("VdsDrive::IQueryExtents()", E_FAIL, [&](Answer& answer) {
        answer.require(ppExtentArrayOUT != nullptr, "ppExtentArrayOUT==NULL");
        answer.require(pNumExtentsOUT != nullptr, "pNumExtentsOUT==NULL");
        *pNumExtentsOUT = 0;
        VdsLockGuard guard(subSystem()->lock());
        size_t count = m_extents.size() + m_freeAreas.size();
        // The extra byte keeps the request above zero for a drive without extents or free areas.
        // The caller frees the array with CoTaskMemFree.
        auto* records = static_cast<VDS_DRIVE_EXTENT*>(CoTaskMemAlloc(count * sizeof(VDS_DRIVE_EXTENT) + 1));
        if (!records) {
            answer = E_OUTOFMEMORY;
            throw VdsException("VdsDrive::IQueryExtents()", "failed to allocate VDS_DRIVE_EXTENT object", E_OUTOFMEMORY);
        }
        // Fields not set below read as zero, such as the LunId of a free area.
        std::memset(records, 0, count * sizeof(VDS_DRIVE_EXTENT));
        size_t i = 0;
        for (VdsLunExtent* extent : m_extents) {
            records[i].id = id();
            records[i].LunId = extent->lun()->id();
            // Sizes are kept in blocks of 512 bytes but reported in bytes: 8192 blocks give
            // 4194304.
            records[i].ullSize = extent->size() * 512;
            records[i].bUsed = TRUE;
            ++i;
        }
        for (const VdsFreeArea& area : m_freeAreas) {
            records[i].id = id();
            records[i].ullSize = area.size * 512;
            records[i].bUsed = FALSE;
            ++i;
        }
        *ppExtentArrayOUT = records;
        *pNumExtentsOUT = static_cast<LONG>(count);
        answer = S_OK;
    });
}

HRESULT VdsDrive::ISetFlags(ULONG flagsIN) {
    return handleMethod("VdsDrive::ISetFlags()", E_FAIL, [&](Answer& answer) {
        answer = SetFlags(flagsIN);
        // Refreshes after any answer but "not supported", so other failures lead to a refresh too.
        if (answer.get() != VDS_E_NOT_SUPPORTED) provider()->RefreshProvider();
    });
}

HRESULT VdsDrive::IClearFlags(ULONG flagsIN) {
    return handleMethod("VdsDrive::IClearFlags()", E_FAIL, [&](Answer& answer) {
        answer = ClearFlags(flagsIN);
        if (answer.get() != VDS_E_NOT_SUPPORTED) provider()->RefreshProvider();
    });
}

HRESULT VdsDrive::ISetStatus(LONG statusIN) {
    return handleMethod("VdsDrive::ISetStatus()", E_FAIL, [&](Answer& answer) {
        answer.require(validDriveStatus(statusIN), "statusIN==INVALID");
        answer = SetStatus(static_cast<VDS_DRIVE_STATUS>(statusIN));
        // Naming the current status gives S_OK and so also refreshes the provider.
        if (answer.get() != VDS_E_NOT_SUPPORTED) provider()->RefreshProvider();
    });
}

HRESULT VdsDrive::IStartMaintenance(LONG operationIN) {
    return handleMethod("VdsDrive::IStartMaintenance()", E_FAIL, [&](Answer& answer) {
        answer.require(validMaintenance(operationIN), "operationIN==INVALID");
        answer = StartMaintenance(static_cast<VDS_MAINTENANCE_OPERATION>(operationIN));
    });
}

HRESULT VdsDrive::IStopMaintenance(LONG operationIN) {
    return handleMethod("VdsDrive::IStopMaintenance()", E_FAIL, [&](Answer& answer) {
        answer.require(validMaintenance(operationIN), "operationIN==INVALID");
        answer = StopMaintenance(static_cast<VDS_MAINTENANCE_OPERATION>(operationIN));
    });
}

HRESULT VdsDrive::IPulseMaintenance(LONG operationIN, ULONG countIN) {
    return handleMethod("VdsDrive::IPulseMaintenance()", E_FAIL, [&](Answer& answer) {
        answer.require(validMaintenance(operationIN), "operationIN==INVALID");
        // Only the operation is checked here; the count is passed on as it came.
        answer = PulseMaintenance(static_cast<VDS_MAINTENANCE_OPERATION>(operationIN), countIN);
    });
}

// ---- VdsLunExtent ----

VdsLunExtent::VdsLunExtent(VdsLunPlex* plex, VdsDrive* drive, ULONGLONG offset, ULONGLONG size)
    : m_offset(offset), m_size(size), m_drive(drive), m_lun(nullptr), m_plex(plex) {
    // Both checks come before the first use of either pointer, which is why m_lun starts as null
    // and is filled in below.
    if (!plex) throw VdsException("VdsLunExtent::VdsLunExtent()", "pLunPlexIN == NULL", 0);
    if (!drive) throw VdsException("VdsLunExtent::VdsLunExtent()", "pDriveIN == NULL", 0);
    m_driveId = drive->id();
    m_lun = plex->lun();
    VdsHwProvider::Lock lock(*plex->provider());
    VdsLockGuard guard(plex->subSystem()->lock());
    // Plex and drive learn of the extent under one lock. Offset and size are already set, as
    // addExtent needs them at once to recompute the free areas.
    plex->addExtent(this);
    drive->addExtent(this);
    plex->provider()->ObjectModified(*drive);
}

VdsLunExtent::~VdsLunExtent() {
    VdsHwProvider::Lock lock(*m_plex->provider());
    VdsLockGuard guard(m_plex->subSystem()->lock());
    // Null once the drive has been retired; then only the plex still lists this extent.
    if (m_drive) {
        // An exception leaving a destructor would end the process. Catching it here also lets the
        // plex drop its pointer below.
        try {
            m_drive->removeExtent(this);
            m_plex->provider()->ObjectModified(*m_drive);
        } catch (...) {
        }
    }
    m_plex->removeExtent(this);
}

}  // namespace vds
