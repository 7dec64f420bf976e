// The generic subsystem: child lists, drive validation, the worker, and the subsystem's COM-facing methods.
#include <algorithm>
#include <new>

#include "vds/VdsEnum.h"
#include "vds/VdsException.h"
#include "vds/VdsHandler.h"
#include "vds/VdsModel.h"
#include "vds/VdsText.h"
#include "vds/VdsWrappers.h"

namespace vds {

namespace {

// Matches by raw address and removes at most one entry; an item that isn't in the list is simply
// ignored. Because the item arrives as const void*, a VdsDrive* is found through its
// VdsSubSystemOwned* only while both pointers hold the same address.
template <class T>
void eraseFirst(std::vector<T*>& list, const void* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}

// The checks read the integers the caller passed; only a value that passes becomes its enumeration.
bool validLunType(LONG type) {
    // Works on the raw LONG, so a number outside the enumeration falls to default and is refused
    // before any cast. VDS_LT_UNKNOWN is refused the same way.
    switch (type) {
    case VDS_LT_DEFAULT:
    case VDS_LT_FAULT_TOLERANT:
    case VDS_LT_NON_FAULT_TOLERANT:
    case VDS_LT_SIMPLE:
    case VDS_LT_SPAN:
    case VDS_LT_STRIPE:
    case VDS_LT_MIRROR:
    case VDS_LT_PARITY:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Registration with the provider comes last, once the wrapper, the id and the property texts are
// in place.
VdsSubSystem::VdsSubSystem(VdsHwProvider* provider) : VdsProviderOwned(VDS_OT_SUB_SYSTEM, provider) {
    m_com = CVdsSubSystem::create(this);
    setWrapper(static_cast<IVdsSubSystem*>(m_com));
    m_prop.id = id();
    // m_prop only borrows these texts; the memory belongs to the object's own members. That is why
    // IGetProperties must give its caller duplicates instead of these pointers.
    m_prop.pwszFriendlyName = m_friendlyName;
    m_prop.pwszIdentification = m_identification;
    provider->addSubSystem(this);
}

VdsSubSystem::~VdsSubSystem() {
    // Cuts the wrapper loose even if retire never ran. After retire this can be the second detach
    // on the same wrapper, so detach has to tolerate being repeated.
    if (m_com) m_com->detach();
}

// ---- Defaults ----

HRESULT VdsSubSystem::SetControllerStatus(const std::vector<VDS_OBJECT_ID>&, const std::vector<VDS_OBJECT_ID>&) {
    // The default for a subsystem that doesn't override the operation. IReplaceDrive and
    // ISetStatus test for this very code to skip the provider refresh, so an override should
    // return it only when nothing was attempted.
    return VDS_E_NOT_SUPPORTED;
}
HRESULT VdsSubSystem::ReplaceDrive(const VDS_OBJECT_ID&, const VDS_OBJECT_ID&) { return VDS_E_NOT_SUPPORTED; }
// Asking for the status the subsystem already has succeeds without doing anything. With
// m_prop.status at VDS_SSS_ONLINE, a request for ONLINE gives S_OK and one for OFFLINE gives
// VDS_E_NOT_SUPPORTED.
HRESULT VdsSubSystem::SetStatus(VDS_SUB_SYSTEM_STATUS status) {
    VdsLockGuard guard(m_lock);
    return status == m_prop.status ? S_OK : VDS_E_NOT_SUPPORTED;
}
HRESULT VdsSubSystem::PulseMaintenance(VDS_MAINTENANCE_OPERATION, ULONG) { return VDS_E_NOT_SUPPORTED; }
HRESULT VdsSubSystem::StartMaintenance(VDS_MAINTENANCE_OPERATION) { return VDS_E_NOT_SUPPORTED; }
HRESULT VdsSubSystem::StopMaintenance(VDS_MAINTENANCE_OPERATION) { return VDS_E_NOT_SUPPORTED; }
HRESULT VdsSubSystem::SetFriendlyName(const WCHAR*) { return VDS_E_NOT_SUPPORTED; }

// ---- Children ----

void VdsSubSystem::AddChild(VdsSubSystemOwned* child) {
    // The list stores a plain pointer and takes no reference, so a child must be taken out through
    // RemoveChild before its memory goes.
    VdsLockGuard guard(m_lock);
    m_children.push_back(child);
}

void VdsSubSystem::addDrive(VdsDrive* drive) {
    VdsLockGuard guard(m_lock);
    m_drives.push_back(drive);
}

void VdsSubSystem::addLun(VdsLun* lun) {
    VdsLockGuard guard(m_lock);
    m_luns.push_back(lun);
}

// Tries every list without looking at the child's type, since a child can stand in m_children and
// in a typed list as well. Lists that don't contain it stay unchanged.
void VdsSubSystem::RemoveChild(VdsSubSystemOwned* child) {
    VdsLockGuard guard(m_lock);
    eraseFirst(m_children, child);
    eraseFirst(m_drives, child);
    eraseFirst(m_luns, child);
    eraseFirst(m_controllers, child);
}

void VdsSubSystem::DeleteUnrefreshedDrives() {
    // The provider lock is taken before m_lock, here and wherever both are needed. Taking them the
    // other way round could deadlock against these methods.
    VdsHwProvider::Lock lock(*provider());
    std::vector<VdsDrive*> drives;
    {
        VdsLockGuard guard(m_lock);
        // The provider works on a copy, with m_lock already released, so drives can leave m_drives
        // during the call without upsetting the iteration.
        drives = m_drives;
    }
    provider()->DeleteUnrefreshed(drives, VDS_OT_DRIVE);
}

// Follows the same steps as DeleteUnrefreshedDrives: provider lock first, then a copy of the list
// made under m_lock, then the provider's pass over that copy.
void VdsSubSystem::DeleteUnrefreshedLuns() {
    VdsHwProvider::Lock lock(*provider());
    std::vector<VdsLun*> luns;
    {
        VdsLockGuard guard(m_lock);
        luns = m_luns;
    }
    provider()->DeleteUnrefreshed(luns, VDS_OT_LUN);
}

HRESULT VdsSubSystem::ValidateDriveForCreation(const VDS_OBJECT_ID& driveId) {
    // Held over both the search and the use of the drive, so RemoveChild can't take it out in
    // between. FindDrive locks m_lock again on the same thread, so the lock must be recursive.
    VdsLockGuard guard(m_lock);
    VdsDrive* drive = FindDrive(driveId);
    if (!drive) return VDS_E_OBJECT_NOT_FOUND;
    // Only asks whether there is a free extent at all, not whether it is big enough for a
    // particular LUN.
    if (!drive->largestFree()) return VDS_E_NOT_ENOUGH_SPACE;
    return S_OK;
}

// Returns a borrowed pointer without a reference, and its own guard ends on return. A caller that
// goes on to use the drive must already hold a lock that keeps it in place; one that only tests
// for null needs none.
VdsDrive* VdsSubSystem::FindDrive(const VDS_OBJECT_ID& id) {
    VdsLockGuard guard(m_lock);
    for (VdsDrive* drive : m_drives)
        if (drive->id() == id) return drive;
    return nullptr;
}

VdsLun* VdsSubSystem::FindLun(const VDS_OBJECT_ID& id) {
    VdsLockGuard guard(m_lock);
    for (VdsLun* lun : m_luns)
        if (lun->id() == id) return lun;
    return nullptr;
}

// Plexes have no list of their own here, so the search runs over all children. The type test must
// come before the cast, as m_children mixes kinds and static_cast checks nothing.
VdsLunPlex* VdsSubSystem::FindPlex(const VDS_OBJECT_ID& id) {
    VdsLockGuard guard(m_lock);
    for (VdsSubSystemOwned* child : m_children)
        if (child->type() == VDS_OT_LUN_PLEX && child->id() == id) return static_cast<VdsLunPlex*>(child);
    return nullptr;
}

VdsSubSystemOwned* VdsSubSystem::FindController(const VDS_OBJECT_ID& id) {
    VdsLockGuard guard(m_lock);
    for (VdsSubSystemOwned* controller : m_controllers)
        if (controller->id() == id) return controller;
    return nullptr;
}

// ---- Retirement ----

void VdsSubSystem::retire() {
    VdsHwProvider* owner = provider();
    VdsHwProvider::Lock lock(*owner);
    // Tested under the provider lock, so of two threads retiring the same subsystem only the first
    // does the work and only one Finish is deferred.
    if (retired()) return;
    // These references keep each child's memory alive until the loops below are done, even if its
    // retire drops the owner's reference. Being copies, they also let the member lists shrink
    // meanwhile.
    std::vector<VdsRef<VdsSubSystemOwned>> controllers, luns, drives;
    {
        VdsLockGuard guard(m_lock);
        for (auto* controller : m_controllers) controllers.emplace_back(controller);
        for (auto* lun : m_luns) luns.emplace_back(lun);
        for (auto* drive : m_drives) drives.emplace_back(drive);
    }
    for (auto& controller : controllers) controller->retire();
    for (auto& lun : luns) lun->retire();
    for (auto& drive : drives) drive->retire();
    beginRetire();
    m_com->detach();
    // Operations queued from now on end cancelled, and so do those still waiting: their drives and LUNs are
    // gone, so running them could only fail for the wrong reason or act on a controller nobody manages any
    // more. The one the thread runs ends, and the thread is joined by Finish.
    m_worker.requestStop();
    // Must follow requestStop: in the opposite order, an operation queued between the two calls
    // would miss the cancellation and stay waiting.
    m_worker.cancelQueued();
    // Finish joins the worker thread, and the provider lock is still held here. Joining now could
    // hang if the running operation needs that lock, so the join is left for later.
    owner->deferFinish(this);
}

// Drops the reference Finish would otherwise drop. It may be the last one and delete the
// subsystem, so the thread must not touch the object afterwards.
void VdsSubSystem::finishOnWorker(void* subSystem) { static_cast<VdsSubSystem*>(subSystem)->release(); }

// Gives up one reference on either path: through finishOnWorker when the worker's own thread calls
// it, or directly after joining the thread.
void VdsSubSystem::Finish() {
    // Its own worker cannot join itself: the thread finishes the subsystem as its last act.
    if (m_worker.isCurrentThread() && m_worker.finishOnExit(&VdsSubSystem::finishOnWorker, this)) return;
    // The worker is a member, so its thread has to be over before release, which may destroy the
    // whole object.
    m_worker.Stop();
    release();
}

// ---- COM-facing methods ----

HRESULT VdsSubSystem::IGetProvider(IVdsProvider** ppProviderOUT) {
    return handleMethod("VdsSubSystem::IGetProvider()", E_FAIL, [&](Answer& answer) {
        answer.require(ppProviderOUT != nullptr, "ppProviderOUT==NULL");
        IVdsProvider* com = provider()->comProvider();
        // The caller receives a counted reference and must release it, as COM requires for
        // returned interfaces.
        com->AddRef();
        *ppProviderOUT = com;
        answer = S_OK;
    });
}

HRESULT VdsSubSystem::IGetProperties(VDS_SUB_SYSTEM_PROP* pSubSystemPropOUT) {
    return handleMethod(
        "VdsSubSystem::IGetProperties()", E_FAIL,
        [&](Answer& answer) {
            answer.require(pSubSystemPropOUT != nullptr, "pSubSystemPropOUT==NULL");
            VdsLockGuard guard(m_lock);
            *pSubSystemPropOUT = m_prop;
            // The struct copy brought along the pointers to the object's own texts. Both are
            // cleared before the first duplication, so if one fails, the cleanup frees only real
            // duplicates and never memory belonging to the subsystem.
            pSubSystemPropOUT->pwszFriendlyName = nullptr;
            pSubSystemPropOUT->pwszIdentification = nullptr;
            pSubSystemPropOUT->pwszFriendlyName = duplicateText(m_prop.pwszFriendlyName, answer);
            pSubSystemPropOUT->pwszIdentification = duplicateText(m_prop.pwszIdentification, answer);
            answer = S_OK;
        },
        [&] {
            // The cleanup also has to cope with the call that was refused because this pointer is
            // null. If only the second duplication failed, the first text is freed and
            // CoTaskMemFree ignores the null one.
            if (!pSubSystemPropOUT) return;
            CoTaskMemFree(pSubSystemPropOUT->pwszFriendlyName);
            CoTaskMemFree(pSubSystemPropOUT->pwszIdentification);
            *pSubSystemPropOUT = VDS_SUB_SYSTEM_PROP{};
        });
}

HRESULT VdsSubSystem::QueryObjects(VDS_OBJECT_TYPE type, IEnumVdsObject** ppEnumOUT) {
    CVdsEnum* enumerator = nullptr;
    // Starts from S_OK, unlike the other methods, because the body never assigns an answer on
    // success.
    return handleMethod(
        "VdsSubSystem::QueryObjects()", S_OK,
        [&](Answer& answer) {
            answer.require(ppEnumOUT != nullptr, "ppEnumOUT==NULL");
            *ppEnumOUT = nullptr;
            enumerator = provider()->CreateEnumerator();
            VdsHwProvider::Lock lock(*provider());
            VdsLockGuard guard(m_lock);
            // Filters m_children by type, so a type with no children gives an empty enumerator and
            // still succeeds.
            enumerator->appendOfType(m_children, type);
            *ppEnumOUT = enumerator;
        },
        [&] {
            // If filling the enumerator fails, its creation reference is still held here and must
            // be dropped; on success that reference passes to the caller.
            if (enumerator) enumerator->Release();
            if (ppEnumOUT) *ppEnumOUT = nullptr;
        });
}

HRESULT VdsSubSystem::IGetDrive(SHORT busNumber, SHORT slotNumber, IVdsDrive** ppDriveOUT) {
    return handleMethod("VdsSubSystem::IGetDrive()", E_FAIL, [&](Answer& answer) {
        answer.require(ppDriveOUT != nullptr, "ppDriveOUT==NULL");
        *ppDriveOUT = nullptr;
        VdsHwProvider::Lock lock(*provider());
        VdsLockGuard guard(m_lock);
        for (VdsDrive* drive : m_drives) {
            // Both numbers must match. With drives at bus 0 slot 3 and bus 1 slot 3, a request for
            // (1, 3) passes over the first and returns the second.
            if (drive->properties().sInternalBusNumber == busNumber && drive->properties().sSlotNumber == slotNumber) {
                IVdsDrive* com = drive->com();
                // Counted while both locks are held, so the drive can't be removed between being
                // found and being referenced.
                com->AddRef();
                *ppDriveOUT = com;
                answer = S_OK;
                return;
            }
        }
        answer = VDS_E_OBJECT_NOT_FOUND;
    });
}

HRESULT VdsSubSystem::IReenumerate() {
    return handleMethod("VdsSubSystem::IReenumerate()", E_FAIL, [&](Answer& answer) {
        // The caller gets the result of Rescan, but the provider is refreshed whatever that result
        // is, since a failed scan may have changed part of the model.
        answer = Rescan();
        provider()->RefreshProvider();
    });
}

HRESULT VdsSubSystem::ISetControllerStatus(VDS_OBJECT_ID* pOnlineControllerIdArrayIN, LONG numOnlineControllersIN,
                                           VDS_OBJECT_ID* pOfflineControllerIdArrayIN, LONG numOfflineControllersIN) {
    constexpr const char* kMethod = "VdsSubSystem::ISetControllerStatus()";
    HRESULT hr = handleMethod(kMethod, E_FAIL, [&](Answer& answer) {
        // A null array is fine as long as its count is zero. A negative count with a non-null
        // array gets past this test and is stopped by the sign checks below.
        answer.require(!(numOnlineControllersIN != 0 && !pOnlineControllerIdArrayIN),
                       "numOnlineControllersIN!=0, pOnlineControllerIdArrayIN==NULL");
        answer.require(!(numOfflineControllersIN != 0 && !pOfflineControllerIdArrayIN),
                       "numOfflineControllersIN!=0, pOfflineControllerIdArrayIN==NULL");
        answer.require(numOnlineControllersIN >= 0, "numOnlineControllersIN<0");
        answer.require(numOfflineControllersIN >= 0, "numOfflineControllersIN<0");
        std::vector<VDS_OBJECT_ID> online, offline;
        if (numOnlineControllersIN > 0)
            online.assign(pOnlineControllerIdArrayIN, pOnlineControllerIdArrayIN + numOnlineControllersIN);
        if (numOfflineControllersIN > 0)
            offline.assign(pOfflineControllerIdArrayIN, pOfflineControllerIdArrayIN + numOfflineControllersIN);
        // Every id in both lists is looked up before SetControllerStatus is called, so one unknown
        // controller refuses the whole request with nothing changed.
        for (const VDS_OBJECT_ID& id : online) {
            if (!FindController(id)) {
                answer = VDS_E_OBJECT_NOT_FOUND;
                throw VdsException(kMethod, "Invalid online controller GUID", VDS_E_OBJECT_NOT_FOUND);
            }
        }
        for (const VDS_OBJECT_ID& id : offline) {
            if (!FindController(id)) {
                answer = VDS_E_OBJECT_NOT_FOUND;
                throw VdsException(kMethod, "Invalid offline controller GUID", VDS_E_OBJECT_NOT_FOUND);
            }
        }
        answer = SetControllerStatus(online, offline);
    });
    // Runs after handleMethod has returned, so pending notifications go out for failed calls too.
    provider()->FlushNotifications();
    return hr;
}

HRESULT VdsSubSystem::ICreateLun(LONG typeIN, ULONGLONG sizeIN, VDS_OBJECT_ID* pDriveIdArrayIN,
                                 LONG numDrivesIN, LPWSTR pwszUnmaskingListIN, VDS_HINTS* pHintsIN,
                                 IVdsAsync** ppAsyncOUT) {
    constexpr const char* kMethod = "VdsSubSystem::ICreateLun()";
    return handleMethod(kMethod, E_FAIL, [&](Answer& answer) {
        answer.require(ppAsyncOUT != nullptr, "ppAsyncOUT==NULL");
        answer.require(pwszUnmaskingListIN != nullptr, "pwszUnmaskingListIN==NULL");
        answer.require(pHintsIN != nullptr, "pHintsIN==NULL");
        // Either a size or a drive list is enough. Size 0 with two drives passes, as does a size
        // with no drives; size 0 with a count of 2 but a null array is refused.
        answer.require(!(sizeIN == 0 && (numDrivesIN == 0 || !pDriveIdArrayIN)), "no size or drives specified");
        answer.require(!(numDrivesIN != 0 && !pDriveIdArrayIN), "numDrivesIN!=0, pDriveIdArrayIN==NULL");
        answer.require(validLunType(typeIN), "typeIN==INVALID");
        answer.require(numDrivesIN >= 0, "numDrivesIN<0");
        *ppAsyncOUT = nullptr;
        VdsAsync* operation = nullptr;
        // Whether the constructor runs out of memory or throws an HRESULT, the client sees
        // E_OUTOFMEMORY; the thrown code itself is not passed on.
        try {
            operation = new VdsAsyncCreateLun(this, static_cast<VDS_LUN_TYPE>(typeIN), sizeIN, pDriveIdArrayIN,
                                              numDrivesIN, pwszUnmaskingListIN, *pHintsIN);
        } catch (const std::bad_alloc&) {
            answer = E_OUTOFMEMORY;
            throw VdsException(kMethod, "Failed to create VdsAsyncCreateLun object", E_OUTOFMEMORY);
        } catch (HRESULT) {
            answer = E_OUTOFMEMORY;
            throw VdsException(kMethod, "Failed to create VdsAsyncCreateLun object", E_OUTOFMEMORY);
        }
        // The caller's reference and pointer are taken before queueing. Once queued, the operation
        // may run and be released on the worker thread at any moment, so it isn't touched after
        // Queue.
        operation->async()->AddRef();
        *ppAsyncOUT = operation->async();
        Queue(operation);
        // S_OK means only that the operation was queued; the outcome of the creation is reported
        // through the async object.
        answer = S_OK;
    });
}

HRESULT VdsSubSystem::IReplaceDrive(VDS_OBJECT_ID driveToBeReplaced, VDS_OBJECT_ID replacementDrive) {
    constexpr const char* kMethod = "VdsSubSystem::IReplaceDrive()";
    return handleMethod(kMethod, E_FAIL, [&](Answer& answer) {
        {
            // One hold of the locks covers both lookups, so the two drives are known to exist at
            // the same moment. The scope ends before ReplaceDrive, which therefore gets ids, not
            // pointers that could go stale.
            VdsHwProvider::Lock lock(*provider());
            VdsLockGuard guard(m_lock);
            if (!FindDrive(driveToBeReplaced)) {
                answer = VDS_E_OBJECT_NOT_FOUND;
                throw VdsException(kMethod, "pDriveToBeReplaced==NULL", VDS_E_OBJECT_NOT_FOUND);
            }
            if (!FindDrive(replacementDrive)) {
                answer = VDS_E_OBJECT_NOT_FOUND;
                throw VdsException(kMethod, "pReplacementDrive==NULL", VDS_E_OBJECT_NOT_FOUND);
            }
        }
        answer = ReplaceDrive(driveToBeReplaced, replacementDrive);
        // Any other result, failures included, may have left the model changed, so only an
        // unsupported operation skips the refresh.
        if (answer.get() != VDS_E_NOT_SUPPORTED) provider()->RefreshProvider();
    });
}

HRESULT VdsSubSystem::ISetStatus(LONG statusIN) {
    return handleMethod("VdsSubSystem::ISetStatus()", E_FAIL, [&](Answer& answer) {
        // Only these two states can be requested; others that a subsystem may report, such as
        // VDS_SSS_NOT_READY, are refused before the cast.
        answer.require(statusIN == LONG{VDS_SSS_ONLINE} || statusIN == LONG{VDS_SSS_OFFLINE},
                       "statusIN==INVALID");
        answer = SetStatus(static_cast<VDS_SUB_SYSTEM_STATUS>(statusIN));
        if (answer.get() != VDS_E_NOT_SUPPORTED) provider()->RefreshProvider();
    });
}

HRESULT VdsSubSystem::IQueryMaxLunCreateSize(LONG typeIN, VDS_OBJECT_ID* pDriveIdArrayIN, LONG numDrivesIN,
                                             VDS_HINTS* pHintsIN, ULONGLONG* pMaxLunSizeOUT) {
    constexpr const char* kMethod = "VdsSubSystem::IQueryMaxLunCreateSize()";
    return handleMethod(kMethod, E_FAIL, [&](Answer& answer) {
        answer.require(validLunType(typeIN), "typeIN==INVALID");
        answer.require(pMaxLunSizeOUT != nullptr, "pMaxLunSizeOUT==NULL");
        answer.require(pHintsIN != nullptr, "pHintsIN==NULL");
        answer.require(!(numDrivesIN != 0 && !pDriveIdArrayIN), "numDrivesIN!=0, pDriveIdArrayIN==NULL");
        answer.require(numDrivesIN >= 0, "numDrivesIN<0");
        std::vector<VDS_OBJECT_ID> drives;
        // A count of zero leaves the vector empty; the loop then checks nothing and the query runs
        // without named drives.
        if (numDrivesIN > 0) drives.assign(pDriveIdArrayIN, pDriveIdArrayIN + numDrivesIN);
        for (const VDS_OBJECT_ID& id : drives) {
            HRESULT valid = ValidateDriveForCreation(id);
            // An unknown id and a full drive are told apart only to give each its own message;
            // either one ends the query at the first bad drive.
            if (valid == VDS_E_OBJECT_NOT_FOUND) {
                answer = valid;
                throw VdsException(kMethod, "Invalid drive GUID", valid);
            }
            if (FAILED(valid)) {
                answer = valid;
                throw VdsException(kMethod, "Specified drive has no free space", valid);
            }
        }
        answer = QueryMaxLunCreateSize(static_cast<VDS_LUN_TYPE>(typeIN), drives, *pHintsIN, pMaxLunSizeOUT);
    });
}

HRESULT VdsSubSystem::IPulseMaintenance(LONG operationIN, ULONG countIN) {
    return handleMethod("VdsSubSystem::IPulseMaintenance()", E_FAIL, [&](Answer& answer) {
        // Checked as a plain integer before the cast, so overrides receive only valid operations.
        // The count is passed on unchecked, and an override has to handle zero itself.
        answer.require(validMaintenance(operationIN), "operationIN==INVALID");
        answer = PulseMaintenance(static_cast<VDS_MAINTENANCE_OPERATION>(operationIN), countIN);
    });
}

HRESULT VdsSubSystem::IStartMaintenance(LONG operationIN) {
    return handleMethod("VdsSubSystem::IStartMaintenance()", E_FAIL, [&](Answer& answer) {
        answer.require(validMaintenance(operationIN), "operationIN==INVALID");
        answer = StartMaintenance(static_cast<VDS_MAINTENANCE_OPERATION>(operationIN));
    });
}

HRESULT VdsSubSystem::IStopMaintenance(LONG operationIN) {
    return handleMethod("VdsSubSystem::IStopMaintenance()", E_FAIL, [&](Answer& answer) {
        answer.require(validMaintenance(operationIN), "operationIN==INVALID");
        answer = StopMaintenance(static_cast<VDS_MAINTENANCE_OPERATION>(operationIN));
    });
}

HRESULT VdsSubSystem::ISetFriendlyName(LPWSTR pwszFriendlyNameIN) {
    return handleMethod("VdsSubSystem::ISetFriendlyName()", E_FAIL, [&](Answer& answer) {
        // Only null is refused here; limits on length or content are up to the SetFriendlyName
        // override.
        answer.require(pwszFriendlyNameIN != nullptr, "pwszFriendlyNameIN==NULL");
        answer = SetFriendlyName(pwszFriendlyNameIN);
    });
}

}  // namespace vds
