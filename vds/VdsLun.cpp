// The generic LUN and plex.
#include <algorithm>
#include <cstring>
#include <new>

#include "vds/VdsEnum.h"
#include "vds/VdsException.h"
#include "vds/VdsHandler.h"
#include "vds/VdsModel.h"
#include "vds/VdsText.h"
#include "vds/VdsWrappers.h"

namespace vds {

namespace {

// The checks read the integers the caller passed; only a value that passes becomes its enumeration.
bool validLunStatus(LONG status) {
    // VDS_LS_UNKNOWN is not in the list, so it is refused like any number outside the enumeration.
    // ISetStatus casts its argument only after this check.
    switch (status) {
    case VDS_LS_ONLINE:
    case VDS_LS_NOT_READY:
    case VDS_LS_OFFLINE:
    case VDS_LS_FAILED:
        return true;
    default:
        return false;
    }
}

// Runs make() to build an operation; an allocation failure becomes E_OUTOFMEMORY with the given reason.
template <class Make>
VdsAsync* makeOperation(Answer& answer, const char* method, const char* reason, Make&& make) {
    // Two kinds of exception end here: std::bad_alloc and a bare HRESULT, whatever its value.
    // Anything else thrown by make(), such as a VdsException, passes straight through to the
    // caller's handler.
    try {
        return make();
    } catch (const std::bad_alloc&) {
    } catch (HRESULT) {
    }
    // The code goes into the answer as well as into the exception, so both report the same
    // failure.
    answer = E_OUTOFMEMORY;
    throw VdsException(method, reason, E_OUTOFMEMORY);
}

// Copies the caller's array into a vector of its own, so the operations take a list and need no
// pointer and count. A null array, a zero count and a negative count all give an empty list.
std::vector<VDS_OBJECT_ID> idList(const VDS_OBJECT_ID* ids, LONG count) {
    std::vector<VDS_OBJECT_ID> list;
    // The count must be positive before it is used as a pointer offset: with -1, ids + count would
    // lie before ids and the range would be invalid.
    if (ids && count > 0) list.assign(ids, ids + count);
    return list;
}

}  // namespace

// ---- VdsLun ----

VdsLun::VdsLun(VdsSubSystem* subSystem) : VdsSubSystemOwned(VDS_OT_LUN, subSystem) {
    // The wrapper, the id and the text pointers are set before addLun, so a LUN found in the
    // subsystem's LUN list already has them all.
    m_com = CVdsLun::create(this);
    setWrapper(static_cast<IVdsLun*>(m_com));
    m_prop.id = id();
    // The texts of both records point into this object's own buffers, so the back end changes a
    // text by writing to the buffer and the record follows. For the same reason neither record may
    // be handed out as it stands: IGetProperties and IGetIdentificationData replace these pointers
    // with copies.
    m_prop.pwszFriendlyName = m_friendlyName;
    m_prop.pwszIdentification = m_identification;
    m_prop.pwszUnmaskingList = m_unmaskingList;
    m_info.m_szVendorId = m_vendor;
    m_info.m_szProductId = m_product;
    m_info.m_szProductRevision = m_revision;
    m_info.m_szSerialNumber = m_serial;
    subSystem->addLun(this);
}

// Covers a LUN that is freed without having been retired. After a retire() this is the second
// detach() on the same wrapper, because m_com is not cleared there; the pointer is still valid
// since the base holds its reference until the memory goes.
VdsLun::~VdsLun() {
    if (m_com) m_com->detach();
}

// Generic defaults for a back end that does not override them. The synchronous ones reach the COM
// caller directly as the answer of the matching I... method. Shrink, AddPlex, RemovePlex and
// Recover do not: IShrink and its siblings answer S_OK once the operation is queued, without
// calling these methods themselves.
HRESULT VdsLun::Shrink(ULONGLONG, VDS_ASYNC_OUTPUT&) { return VDS_E_NOT_SUPPORTED; }
HRESULT VdsLun::AddPlex(const VDS_OBJECT_ID&, VDS_ASYNC_OUTPUT&) { return VDS_E_NOT_SUPPORTED; }
HRESULT VdsLun::RemovePlex(const VDS_OBJECT_ID&, VDS_ASYNC_OUTPUT&) { return VDS_E_NOT_SUPPORTED; }
HRESULT VdsLun::Recover(VDS_ASYNC_OUTPUT&) { return VDS_E_NOT_SUPPORTED; }
HRESULT VdsLun::SetMask(const WCHAR*) { return VDS_E_NOT_SUPPORTED; }
HRESULT VdsLun::QueryHints(VDS_HINTS*) { return VDS_E_NOT_SUPPORTED; }
HRESULT VdsLun::ApplyHints(const VDS_HINTS*) { return VDS_E_NOT_SUPPORTED; }
// The default cannot change a status. It succeeds only when the LUN already has the requested one:
// asking an online LUN for VDS_LS_ONLINE gives S_OK, asking it for VDS_LS_OFFLINE gives
// VDS_E_NOT_SUPPORTED.
HRESULT VdsLun::SetStatus(VDS_LUN_STATUS status) {
    VdsLockGuard guard(subSystem()->lock());
    return status == m_prop.status ? S_OK : VDS_E_NOT_SUPPORTED;
}
HRESULT VdsLun::GetPathInfo(VDS_PATH_INFO**, LONG*) { return VDS_E_NOT_SUPPORTED; }
HRESULT VdsLun::GetLoadBalancePolicy(VDS_LOADBALANCE_POLICY_ENUM*, VDS_PATH_POLICY**, LONG*) {
    return VDS_E_NOT_SUPPORTED;
}
HRESULT VdsLun::SetLoadBalancePolicy(VDS_LOADBALANCE_POLICY_ENUM, VDS_PATH_POLICY*, LONG) { return VDS_E_NOT_SUPPORTED; }
HRESULT VdsLun::GetSupportedLbPolicies(ULONG*) { return VDS_E_NOT_SUPPORTED; }

// Called by the plex's own constructor. The list holds plain pointers and adds no reference, so a
// plex must leave it through removePlex before its memory goes.
void VdsLun::addPlex(VdsLunPlex* plex) {
    VdsLockGuard guard(subSystem()->lock());
    m_plexes.push_back(plex);
}

void VdsLun::removePlex(VdsLunPlex* plex) {
    VdsLockGuard guard(subSystem()->lock());
    auto it = std::find(m_plexes.begin(), m_plexes.end(), plex);
    // A plex that is not in the list is ignored, so a repeated removal does no harm.
    if (it != m_plexes.end()) m_plexes.erase(it);
}

// The device path must be present but is not compared; the match rests on the vendor, product and
// serial texts and the disk signature. The product revision is left out, so two records that
// differ only in revision still match.
bool VdsLun::MatchesIdentification(const WCHAR* devicePath, const VDS_LUN_INFORMATION* info) const {
    if (!devicePath || !info) return false;
    VdsLockGuard guard(subSystem()->lock());
    const char* mine[] = {m_info.m_szVendorId, m_info.m_szProductId, m_info.m_szSerialNumber};
    const char* theirs[] = {info->m_szVendorId, info->m_szProductId, info->m_szSerialNumber};
    for (int i = 0; i < 3; ++i) {
        // A text missing on either side counts as a difference, even when it is missing on both.
        if (!mine[i] || !theirs[i] || std::strcmp(mine[i], theirs[i]) != 0) return false;
    }
    return std::memcmp(&m_info.m_diskSignature, &info->m_diskSignature, sizeof(GUID)) == 0;
}

// Takes the LUN out of the model from the inside out: first its plexes, then the LUN itself. The
// provider lock is held throughout, so two threads cannot both get past the retired() check, and
// it is taken before the subsystem lock as the lock order demands.
void VdsLun::retire() {
    VdsHwProvider::Lock lock(*provider());
    if (retired()) return;
    // Each plex removes itself from m_plexes while it retires, so the loop has to run over a copy.
    // The copy holds counted references, which keep every plex alive through its own retire()
    // although that call drops the owner's reference.
    std::vector<VdsRef<VdsLunPlex>> plexes;
    {
        VdsLockGuard guard(subSystem()->lock());
        for (VdsLunPlex* plex : m_plexes) plexes.emplace_back(plex);
    }
    for (auto& plex : plexes) plex->retire();
    // Order matters from here: the LUN leaves the registry and the subsystem, then its wrapper is
    // cut off, and release() comes last because it may free this object. No member may be touched
    // after it.
    beginRetire();
    m_com->detach();
    release();
}

void VdsLun::queueOperation(VdsAsync* operation, IVdsAsync** ppAsyncOUT) {
    // The caller's reference is taken and the pointer stored before the operation is queued. Once
    // queued, the worker thread may run and finish it at any moment, so taking the reference
    // afterwards could touch an object that is already gone.
    operation->async()->AddRef();
    *ppAsyncOUT = operation->async();
    subSystem()->Queue(operation);
}

HRESULT VdsLun::IGetSubSystem(IVdsSubSystem** ppSubSystemOUT) {
    return handleMethod("VdsLun::IGetSubSystem()", E_FAIL, [&](Answer& answer) {
        answer.require(ppSubSystemOUT != nullptr, "ppSubSystemOUT==NULL");
        IVdsSubSystem* com = subSystem()->com();
        // The reference belongs to the caller, who has to release it.
        com->AddRef();
        *ppSubSystemOUT = com;
        answer = S_OK;
    });
}

HRESULT VdsLun::IGetProperties(VDS_LUN_PROP* pPropOUT) {
    return handleMethod(
        "VdsLun::IGetProperties()", E_FAIL,
        [&](Answer& answer) {
            answer.require(pPropOUT != nullptr, "pPropOUT==NULL");
            VdsLockGuard guard(subSystem()->lock());
            *pPropOUT = m_prop;
            // The record copy has just brought in pointers to this object's own buffers. They are
            // cleared before the first duplication because the cleanup below frees whatever the
            // three fields hold: if the second text could not be copied, it would free the first
            // copy and two nulls, and never a member buffer.
            pPropOUT->pwszFriendlyName = nullptr;
            pPropOUT->pwszIdentification = nullptr;
            pPropOUT->pwszUnmaskingList = nullptr;
            pPropOUT->pwszFriendlyName = duplicateText(m_prop.pwszFriendlyName, answer);
            pPropOUT->pwszIdentification = duplicateText(m_prop.pwszIdentification, answer);
            pPropOUT->pwszUnmaskingList = duplicateText(m_prop.pwszUnmaskingList, answer);
            answer = S_OK;
        },
        [&] {
            // The null check is needed because a null pPropOUT is itself one of the failures.
            // CoTaskMemFree ignores null, so texts not yet copied need no test, and the emptied
            // record leaves the caller no pointer to freed memory.
            if (!pPropOUT) return;
            CoTaskMemFree(pPropOUT->pwszFriendlyName);
            CoTaskMemFree(pPropOUT->pwszIdentification);
            CoTaskMemFree(pPropOUT->pwszUnmaskingList);
            *pPropOUT = VDS_LUN_PROP{};
        });
}

HRESULT VdsLun::IGetIdentificationData(VDS_LUN_INFORMATION* pLunInfoOUT) {
    return handleMethod(
        "VdsLun::IGetIdentificationData()", E_FAIL,
        [&](Answer& answer) {
            answer.require(pLunInfoOUT != nullptr, "pLunInfoOUT==NULL");
            VdsLockGuard guard(subSystem()->lock());
            *pLunInfoOUT = m_info;
            // Same order as in IGetProperties: the four pointers into the member buffers are
            // cleared first, so that a failure part way through frees only copies made here.
            pLunInfoOUT->m_szVendorId = nullptr;
            pLunInfoOUT->m_szProductId = nullptr;
            pLunInfoOUT->m_szProductRevision = nullptr;
            pLunInfoOUT->m_szSerialNumber = nullptr;
            pLunInfoOUT->m_szVendorId = duplicateBytes(m_info.m_szVendorId, answer);
            pLunInfoOUT->m_szProductId = duplicateBytes(m_info.m_szProductId, answer);
            pLunInfoOUT->m_szProductRevision = duplicateBytes(m_info.m_szProductRevision, answer);
            pLunInfoOUT->m_szSerialNumber = duplicateBytes(m_info.m_szSerialNumber, answer);
            answer = S_OK;
        },
        [&] {
            if (!pLunInfoOUT) return;
            CoTaskMemFree(pLunInfoOUT->m_szVendorId);
            CoTaskMemFree(pLunInfoOUT->m_szProductId);
            CoTaskMemFree(pLunInfoOUT->m_szProductRevision);
            CoTaskMemFree(pLunInfoOUT->m_szSerialNumber);
            *pLunInfoOUT = VDS_LUN_INFORMATION{};
        });
}

HRESULT VdsLun::IExtend(ULONGLONG sizeIN, VDS_OBJECT_ID* pDriveIdArrayIN, LONG numDrivesIN, IVdsAsync** ppAsyncOUT) {
    constexpr const char* kMethod = "VdsLun::IExtend()";
    return handleMethod(kMethod, E_FAIL, [&](Answer& answer) {
        // A null array is accepted together with a count of 0 and then means that no drives are
        // named. Null with 2 is refused here, and an array with -1 is refused by the third check.
        answer.require(!(pDriveIdArrayIN == nullptr && numDrivesIN != 0), "pDriveIdArrayIN==NULL, numDrivesIN!=0");
        answer.require(ppAsyncOUT != nullptr, "ppAsyncOUT==NULL");
        answer.require(numDrivesIN >= 0, "numDrivesIN<0");
        *ppAsyncOUT = nullptr;
        VdsAsync* operation = makeOperation(answer, kMethod, "Failed to create VdsAsyncExtendLun object", [&] {
            return new VdsAsyncExtendLun(this, sizeIN, pDriveIdArrayIN, numDrivesIN);
        });
        queueOperation(operation, ppAsyncOUT);
        // S_OK means that the operation was accepted and queued, not that the LUN has grown. The
        // outcome has to be taken from the IVdsAsync handed out.
        answer = S_OK;
    });
}

HRESULT VdsLun::IShrink(ULONGLONG sizeIN, IVdsAsync** ppAsyncOUT) {
    constexpr const char* kMethod = "VdsLun::IShrink()";
    return handleMethod(kMethod, E_FAIL, [&](Answer& answer) {
        answer.require(ppAsyncOUT != nullptr, "ppAsyncOUT==NULL");
        *ppAsyncOUT = nullptr;
        // The output is already null at this point, so a caller whose operation could not be
        // created does not see a stale pointer.
        VdsAsync* operation = makeOperation(answer, kMethod, "Failed to create VdsAsyncShrinkLun object",
                                            [&] { return new VdsAsyncShrinkLun(this, sizeIN); });
        queueOperation(operation, ppAsyncOUT);
        answer = S_OK;
    });
}

HRESULT VdsLun::IQueryPlexes(IEnumVdsObject** ppEnumOUT) {
    // Declared outside the body so that the cleanup can release an enumerator that was created
    // before a later step failed.
    CVdsEnum* enumerator = nullptr;
    // The answer starts as S_OK because the body does not set it on success; only a failure
    // changes it.
    return handleMethod(
        "VdsLun::IQueryPlexes()", S_OK,
        [&](Answer& answer) {
            answer.require(ppEnumOUT != nullptr, "ppEnumOUT==NULL");
            *ppEnumOUT = nullptr;
            enumerator = provider()->CreateEnumerator();
            // Provider lock before subsystem lock, the fixed order. Both are held while the plexes
            // are appended, so no plex can be retired or leave the list in the middle of the copy.
            VdsHwProvider::Lock lock(*provider());
            VdsLockGuard guard(subSystem()->lock());
            enumerator->appendAll(m_plexes);
            *ppEnumOUT = enumerator;
        },
        [&] {
            if (enumerator) enumerator->Release();
            if (ppEnumOUT) *ppEnumOUT = nullptr;
        });
}

HRESULT VdsLun::IAddPlex(VDS_OBJECT_ID lunIdIN, IVdsAsync** ppAsyncOUT) {
    constexpr const char* kMethod = "VdsLun::IAddPlex()";
    return handleMethod(kMethod, E_FAIL, [&](Answer& answer) {
        answer.require(ppAsyncOUT != nullptr, "ppAsyncOUT==NULL");
        *ppAsyncOUT = nullptr;
        VdsAsync* operation = makeOperation(answer, kMethod, "Failed to create VdsAsyncAddPlex object",
                                            [&] { return new VdsAsyncAddPlex(this, lunIdIN); });
        queueOperation(operation, ppAsyncOUT);
        answer = S_OK;
    });
}

HRESULT VdsLun::IRemovePlex(VDS_OBJECT_ID plexIdIN, IVdsAsync** ppAsyncOUT) {
    constexpr const char* kMethod = "VdsLun::IRemovePlex()";
    return handleMethod(kMethod, E_FAIL, [&](Answer& answer) {
        answer.require(ppAsyncOUT != nullptr, "ppAsyncOUT==NULL");
        *ppAsyncOUT = nullptr;
        VdsAsync* operation = makeOperation(answer, kMethod, "Failed to create VdsAsyncRemovePlex object",
                                            [&] { return new VdsAsyncRemovePlex(this, plexIdIN); });
        queueOperation(operation, ppAsyncOUT);
        answer = S_OK;
    });
}

HRESULT VdsLun::IRecover(IVdsAsync** ppAsyncOUT) {
    constexpr const char* kMethod = "VdsLun::IRecover()";
    return handleMethod(kMethod, E_FAIL, [&](Answer& answer) {
        answer.require(ppAsyncOUT != nullptr, "ppAsyncOUT==NULL");
        *ppAsyncOUT = nullptr;
        VdsAsync* operation = makeOperation(answer, kMethod, "Failed to create VdsAsyncRecover object",
                                            [&] { return new VdsAsyncRecover(this); });
        queueOperation(operation, ppAsyncOUT);
        answer = S_OK;
    });
}

HRESULT VdsLun::ISetMask(LPWSTR pwszUnmaskingListIN) {
    return handleMethod("VdsLun::ISetMask()", E_FAIL, [&](Answer& answer) {
        // Only null is refused; an empty list is passed on, and its meaning is left to SetMask.
        answer.require(pwszUnmaskingListIN != nullptr, "pwszUnmaskingListIN==NULL");
        answer = SetMask(pwszUnmaskingListIN);
    });
}

HRESULT VdsLun::IDelete() {
    return handleMethod("VdsLun::IDelete()", E_FAIL, [&](Answer& answer) {
        // The refresh runs whatever Delete() answered, so the model is brought up to date even
        // after a failed deletion. The result of the refresh is not used: the caller gets the
        // answer of Delete().
        answer = Delete();
        provider()->RefreshProvider();
    });
}

HRESULT VdsLun::IQueryHints(VDS_HINTS* pHintsOUT) {
    return handleMethod("VdsLun::IQueryHints()", E_FAIL, [&](Answer& answer) {
        answer.require(pHintsOUT != nullptr, "pHintsOUT==NULL");
        answer = QueryHints(pHintsOUT);
    });
}

HRESULT VdsLun::IApplyHints(VDS_HINTS* pHintsIN) {
    return handleMethod("VdsLun::IApplyHints()", E_FAIL, [&](Answer& answer) {
        answer.require(pHintsIN != nullptr, "pHintsIN==NULL");
        answer = ApplyHints(pHintsIN);
    });
}

HRESULT VdsLun::ISetStatus(LONG statusIN) {
    return handleMethod("VdsLun::ISetStatus()", E_FAIL, [&](Answer& answer) {
        answer.require(validLunStatus(statusIN), "statusIN==INVALID");
        answer = SetStatus(static_cast<VDS_LUN_STATUS>(statusIN));
        // Any answer other than VDS_E_NOT_SUPPORTED leads to a refresh, other failures included,
        // since the back end may have changed something before it failed. SetStatus has given up
        // its subsystem lock by now, which RefreshProvider needs because it delivers notifications
        // with no lock held.
        if (answer.get() != VDS_E_NOT_SUPPORTED) provider()->RefreshProvider();
    });
}

HRESULT VdsLun::IQueryMaxLunExtendSize(VDS_OBJECT_ID* pDriveIdArrayIN, LONG numDrivesIN,
                                       ULONGLONG* pMaxBytesToBeAddedOUT) {
    constexpr const char* kMethod = "VdsLun::IQueryMaxLunExtendSize()";
    return handleMethod(kMethod, E_FAIL, [&](Answer& answer) {
        answer.require(pMaxBytesToBeAddedOUT != nullptr, "pMaxBytesToBeAddedOUT==NULL");
        answer.require(!(pDriveIdArrayIN == nullptr && numDrivesIN != 0), "pDriveIdArrayIN==NULL, numDrivesIN!=0");
        answer.require(numDrivesIN >= 0, "numDrivesIN<0");
        std::vector<VDS_OBJECT_ID> drives = idList(pDriveIdArrayIN, numDrivesIN);
        // Every named drive is checked before the size is computed, and the first bad one ends the
        // call. With no drives named the loop does nothing and QueryMaxLunExtendSize receives an
        // empty list.
        for (const VDS_OBJECT_ID& id : drives) {
            HRESULT valid = subSystem()->ValidateDriveForCreation(id);
            // An unknown id is told apart from the other failures only to give the exception a
            // fitting reason; in both cases the caller's code is the one from
            // ValidateDriveForCreation.
            if (valid == VDS_E_OBJECT_NOT_FOUND) {
                answer = valid;
                throw VdsException(kMethod, "Invalid drive GUID", valid);
            }
            if (FAILED(valid)) {
                answer = valid;
                throw VdsException(kMethod, "Specified drive has no free space", valid);
            }
        }
        answer = QueryMaxLunExtendSize(drives, pMaxBytesToBeAddedOUT);
    });
}

HRESULT VdsLun::ISetFriendlyName(LPWSTR pwszFriendlyNameIN) {
    return handleMethod("VdsLun::ISetFriendlyName()", E_FAIL, [&](Answer& answer) {
        answer.require(pwszFriendlyNameIN != nullptr, "pwszFriendlyNameIN==NULL");
        answer = SetFriendlyName(pwszFriendlyNameIN);
    });
}

HRESULT VdsLun::IAssociateControllerPorts(VDS_OBJECT_ID* pActiveControllerPortIdArrayIN,
                                          LONG numActiveControllerPortsIN,
                                          VDS_OBJECT_ID* pInactiveControllerPortIdArrayIN,
                                          LONG numInactiveControllerPortsIN) {
    return handleMethod("VdsLun::IAssociateControllerPorts()", E_FAIL, [&](Answer& answer) {
        answer.require(!(pActiveControllerPortIdArrayIN == nullptr && numActiveControllerPortsIN != 0),
                       "pActiveControllerPortIdArrayIN==NULL, numActiveControllerPortsIN!=0");
        answer.require(!(pInactiveControllerPortIdArrayIN == nullptr && numInactiveControllerPortsIN != 0),
                       "pInactiveControllerPortIdArrayIN==NULL, numInactiveControllerPortsIN!=0");
        // Both lists are passed by value of their contents, so the back end does not depend on the
        // caller's arrays. Either may be empty: null with 0 for the inactive ports gives an empty
        // second list.
        answer = AssociateControllerPorts(idList(pActiveControllerPortIdArrayIN, numActiveControllerPortsIN),
                                          idList(pInactiveControllerPortIdArrayIN, numInactiveControllerPortsIN));
    });
}

HRESULT VdsLun::IQueryActiveControllerPorts(IEnumVdsObject** ppEnumOUT) {
    CVdsEnum* enumerator = nullptr;
    return handleMethod(
        "VdsLun::IQueryActiveControllerPorts()", S_OK,
        [&](Answer& answer) {
            answer.require(ppEnumOUT != nullptr, "ppEnumOUT==NULL");
            *ppEnumOUT = nullptr;
            // Nothing is appended, so this method reports no active ports: the caller gets an
            // enumerator without entries and S_OK, not an error.
            enumerator = provider()->CreateEnumerator();
            *ppEnumOUT = enumerator;
        },
        [&] {
            if (enumerator) enumerator->Release();
            if (ppEnumOUT) *ppEnumOUT = nullptr;
        });
}

HRESULT VdsLun::IGetPathInfo(VDS_PATH_INFO** ppPathsOUT, LONG* pNumberOfPathsOUT) {
    return handleMethod("VdsLun::IGetPathInfo()", E_FAIL, [&](Answer& answer) {
        answer.require(ppPathsOUT != nullptr, "ppPathsOUT==NULL");
        answer.require(pNumberOfPathsOUT != nullptr, "pNumberOfPathsOUT==NULL");
        answer = GetPathInfo(ppPathsOUT, pNumberOfPathsOUT);
    });
}

HRESULT VdsLun::IGetLoadBalancePolicy(VDS_LOADBALANCE_POLICY_ENUM* pPolicyOUT, VDS_PATH_POLICY** ppPathsOUT,
                                      LONG* pNumberOfPathsOUT) {
    return handleMethod("VdsLun::IGetLoadBalancePolicy()", E_FAIL, [&](Answer& answer) {
        answer.require(pPolicyOUT != nullptr, "pPolicyOUT==NULL");
        answer.require(ppPathsOUT != nullptr, "ppPathsOUT==NULL");
        answer.require(pNumberOfPathsOUT != nullptr, "pNumberOfPathsOUT==NULL");
        answer = GetLoadBalancePolicy(pPolicyOUT, ppPathsOUT, pNumberOfPathsOUT);
    });
}

HRESULT VdsLun::ISetLoadBalancePolicy(LONG policyIN, VDS_PATH_POLICY* pPathsIN, LONG numberOfPathsIN) {
    return handleMethod("VdsLun::ISetLoadBalancePolicy()", E_FAIL, [&](Answer& answer) {
        answer.require(pPathsIN != nullptr, "pPathsIN==NULL");
        // The policy is checked as an integer, before the cast. A range test is enough because the
        // VDS policies are numbered consecutively from VDS_LBP_FAILOVER to
        // VDS_LBP_VENDOR_SPECIFIC.
        answer.require(policyIN >= LONG{VDS_LBP_FAILOVER} && policyIN <= LONG{VDS_LBP_VENDOR_SPECIFIC},
                       "policyIN==INVALID");
        answer = SetLoadBalancePolicy(static_cast<VDS_LOADBALANCE_POLICY_ENUM>(policyIN), pPathsIN,
                                      numberOfPathsIN);
    });
}

HRESULT VdsLun::IGetSupportedLbPolicies(ULONG* pFlagsOUT) {
    return handleMethod("VdsLun::IGetSupportedLbPolicies()", E_FAIL, [&](Answer& answer) {
        answer.require(pFlagsOUT != nullptr, "pFlagsOUT==NULL");
        answer = GetSupportedLbPolicies(pFlagsOUT);
    });
}

// ---- VdsLunPlex ----

VdsLunPlex::VdsLunPlex(VdsLun* lun) : VdsLunOwned(VDS_OT_LUN_PLEX, lun) {
    m_com = CVdsLunPlex::create(this);
    setWrapper(static_cast<IVdsLunPlex*>(m_com));
    m_prop.id = id();
    // Last step, so a plex found in the LUN's list already has its wrapper and id.
    lun->addPlex(this);
}

VdsLunPlex::~VdsLunPlex() {
    if (m_com) m_com->detach();
}

HRESULT VdsLunPlex::QueryHints(VDS_HINTS*) { return VDS_E_NOT_SUPPORTED; }
HRESULT VdsLunPlex::ApplyHints(const VDS_HINTS*) { return VDS_E_NOT_SUPPORTED; }

// Stores a plain pointer, but the plex owns the extent: retire() deletes whatever is still in the
// list.
void VdsLunPlex::addExtent(VdsLunExtent* extent) {
    VdsLockGuard guard(subSystem()->lock());
    m_extents.push_back(extent);
}

void VdsLunPlex::removeExtent(VdsLunExtent* extent) {
    VdsLockGuard guard(subSystem()->lock());
    auto it = std::find(m_extents.begin(), m_extents.end(), extent);
    if (it != m_extents.end()) m_extents.erase(it);
}

// Normally called by VdsLun::retire, which already holds the provider lock; the lock can be
// entered again by the same thread, so a direct call works as well.
void VdsLunPlex::retire() {
    VdsHwProvider::Lock lock(*provider());
    if (retired()) return;
    {
        VdsLockGuard guard(subSystem()->lock());
        // Iterating over a copy keeps the loop valid even if m_extents changes while the extents
        // are being deleted.
        std::vector<VdsLunExtent*> extents = m_extents;
        for (VdsLunExtent* extent : extents) delete extent;
        m_extents.clear();
        // Done in the same locked section as the deletions, so no thread holding the subsystem
        // lock finds this plex in the LUN's list with its extents already gone. removePlex enters
        // that lock a second time, which the critical section allows.
        lun()->removePlex(this);
    }
    beginRetire();
    m_com->detach();
    // Drops the owner's reference and may free the plex, so it has to stay the last statement that
    // uses it.
    release();
}

HRESULT VdsLunPlex::IGetProperties(VDS_LUN_PLEX_PROP* pPropOUT) {
    return handleMethod("VdsLunPlex::IGetProperties()", E_FAIL, [&](Answer& answer) {
        answer.require(pPropOUT != nullptr, "pPropOUT==NULL");
        // The record is copied under the lock so that the caller does not get a mixture of old and
        // new fields. It has no texts to duplicate, hence no cleanup step as in
        // VdsLun::IGetProperties.
        VdsLockGuard guard(subSystem()->lock());
        *pPropOUT = m_prop;
        answer = S_OK;
    });
}

HRESULT VdsLunPlex::IGetLun(IVdsLun** ppLunOUT) {
    return handleMethod("VdsLunPlex::IGetLun()", E_FAIL, [&](Answer& answer) {
        answer.require(ppLunOUT != nullptr, "ppLunOUT==NULL");
        IVdsLun* com = lun()->com();
        com->AddRef();
        *ppLunOUT = com;
        answer = S_OK;
    });
}

HRESULT VdsLunPlex::IQueryExtents(VDS_DRIVE_EXTENT** ppExtentArrayOUT, LONG* pNumExtentsOUT) {
    return handleMethod("VdsLunPlex::IQueryExtents()", S_OK, [&](Answer& answer) {
        answer.require(ppExtentArrayOUT != nullptr, "ppExtentArrayOUT==NULL");
        answer.require(pNumExtentsOUT != nullptr, "pNumExtentsOUT==NULL");
        *pNumExtentsOUT = 0;
        // Held until the array is filled: the count, the allocation size and the extents read in
        // the loop must all belong to the same state of the list.
        VdsLockGuard guard(subSystem()->lock());
        size_t count = m_extents.size();
        // The extra byte keeps the request above zero. A plex without extents asks for 1 byte, and
        // the caller receives a valid pointer to free together with a count of 0.
        auto* records = static_cast<VDS_DRIVE_EXTENT*>(CoTaskMemAlloc(count * sizeof(VDS_DRIVE_EXTENT) + 1));
        if (!records) {
            answer = E_OUTOFMEMORY;
            throw VdsException("VdsLunPlex::IQueryExtents()", "failed to allocate VDS_DRIVE_EXTENT object",
                               E_OUTOFMEMORY);
        }
        std::memset(records, 0, count * sizeof(VDS_DRIVE_EXTENT));
        for (size_t i = 0; i < count; ++i) {
            records[i].id = m_extents[i]->driveId();
            records[i].LunId = lun()->id();
            // Converts blocks of 512 bytes to bytes: an extent of 2,048 blocks is reported as
            // 1,048,576.
            records[i].ullSize = m_extents[i]->size() * 512;
            records[i].bUsed = TRUE;
        }
        *ppExtentArrayOUT = records;
        *pNumExtentsOUT = static_cast<LONG>(count);
    });
}

HRESULT VdsLunPlex::IQueryHints(VDS_HINTS* pHintsOUT) {
    return handleMethod("VdsLunPlex::IQueryHints()", E_FAIL, [&](Answer& answer) {
        answer.require(pHintsOUT != nullptr, "pHintsOUT==NULL");
        answer = QueryHints(pHintsOUT);
    });
}

HRESULT VdsLunPlex::IApplyHints(VDS_HINTS* pHintsIN) {
    return handleMethod("VdsLunPlex::IApplyHints()", E_FAIL, [&](Answer& answer) {
        answer.require(pHintsIN != nullptr, "pHintsIN==NULL");
        answer = ApplyHints(pHintsIN);
    });
}

}  // namespace vds
