// The COM classes the service sees. Each holds a pointer to its internal object and forwards every method
// to one I method of it; CVdsHwProvider also loads and unloads the provider.
//
// The internal object holds one reference on its wrapper and detaches it when retired; a wrapper that VDS
// still holds then answers VDS_E_OBJECT_DELETED (E_FAIL for eight subsystem methods). A forwarded call reads
// the pointer and takes a reference on the internal object under the wrapper's link lock, the same lock
// under which the detach clears it, so the object stays alive until the call returns.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/vds.h"
#include "vds/VdsCom.h"
#include "vds/VdsLock.h"
#include "vds/VdsModel.h"

namespace vds {

// Pairs a raw pointer with the lock that guards it, so that a call on a wrapper and the retirement
// of its internal object can run on different threads. The link owns no reference: a counted
// pointer here would close a cycle with the reference the internal object holds on its wrapper,
// and neither would be freed.
template <class T>
class VdsWrapperLink {
public:
    // The null default lets a wrapper exist before its internal object, as CVdsHwProvider must:
    // its factory takes the wrapper as argument.
    explicit VdsWrapperLink(T* object = nullptr) : m_object(object) {}
    VdsRef<T> acquire() {
        VdsLockGuard guard(m_lock);
        // The returned reference is built before the guard's destructor runs, so the count goes up
        // while the lock still keeps detach out. Counting after unlocking would let the object be
        // freed in between. A null pointer gives an empty reference, which vdsForward tests for.
        return VdsRef<T>(m_object);
    }
    // Overwrites the former pointer without handing it back; a caller that still needs that object
    // takes it out through detach first.
    void set(T* object) {
        VdsLockGuard guard(m_lock);
        m_object = object;
    }
    // Clears the pointer and answers what it was.
    T* detach() {
        // Reading and clearing in one locked step hands the pointer to one caller alone: of two
        // threads detaching at once, the second gets null.
        VdsLockGuard guard(m_lock);
        T* object = m_object;
        m_object = nullptr;
        return object;
    }

private:
    // Held for the pointer access only, not while a forwarded call runs, so a call that ends up
    // detaching its own wrapper does not block on this lock.
    VdsLock m_lock;
    T* m_object;
};

// Calls f(object) on the wrapper's internal object, answering `none` without one and E_UNEXPECTED for an
// escaping exception.
template <class T, class F>
HRESULT vdsForward(VdsWrapperLink<T>& link, HRESULT none, F&& f) noexcept {
    // The try block covers acquire as well as f because the function is noexcept: an exception
    // leaving it would end the process instead of reaching the COM caller as an HRESULT.
    try {
        // This local reference outlives the call to f. If another thread detaches the wrapper
        // meanwhile, the running call finishes on a live object and only later calls get `none`.
        VdsRef<T> object = link.acquire();
        if (!object) return none;
        return f(*object);
    } catch (...) {
        // Whatever was thrown is dropped, its code included: a VdsException carrying
        // VDS_E_NOT_ENOUGH_DRIVE that got this far would be answered as E_UNEXPECTED. Code below
        // the wrapper has to turn it into its HRESULT first if the service is to see it.
        return E_UNEXPECTED;
    }
}

// Makes the concrete provider for a COM provider object; null when memory is short.
using VdsProviderFactory = VdsHwProvider* (*)(CVdsHwProvider* comProvider);
// Where OnLoad reports that the callback object has no advise sink (the process event log).
using VdsEventLogger = void (*)(const char* text);

// Six COM interfaces on one object. Unlike the wrappers below, it is created with a factory
// instead of an existing internal object, so it can exist with nothing behind it.
class CVdsHwProvider final : public IVdsProvider,
                             public IVdsHwProvider,
                             public IVdsHwProviderType,
                             public IVdsProviderPrivate,
                             public IVdsHwProviderPrivate,
                             public IVdsHwProviderPrivateMpio,
                             public VdsComRefCount {
public:
    // Null when memory is short. The logger defaults to a line on standard output.
    static CVdsHwProvider* create(VdsProviderFactory factory, VdsEventLogger logger = nullptr);

    STOR_VDS_IUNKNOWN
    // IVdsProvider
    HRESULT STDMETHODCALLTYPE GetProperties(VDS_PROVIDER_PROP* pProviderProp) override;
    // IVdsHwProvider
    HRESULT STDMETHODCALLTYPE QuerySubSystems(IEnumVdsObject** ppEnum) override;
    HRESULT STDMETHODCALLTYPE Reenumerate() override;
    HRESULT STDMETHODCALLTYPE Refresh() override;
    // IVdsHwProviderType
    HRESULT STDMETHODCALLTYPE GetProviderType(VDS_HWPROVIDER_TYPE* pType) override;
    // IVdsProviderPrivate
    HRESULT STDMETHODCALLTYPE GetObject(VDS_OBJECT_ID ObjectId, VDS_OBJECT_TYPE type, IUnknown** ppObjectUnk) override;
    HRESULT STDMETHODCALLTYPE OnLoad(LPWSTR pwszMachineName, IUnknown* pCallbackObject) override;
    HRESULT STDMETHODCALLTYPE OnUnload(BOOL bForceUnload) override;
    // IVdsHwProviderPrivate
    HRESULT STDMETHODCALLTYPE QueryIfCreatedLun(LPWSTR pwszDevicePath, VDS_LUN_INFORMATION* pVdsLunInformation,
                                                VDS_OBJECT_ID* pLunId) override;
    // IVdsHwProviderPrivateMpio
    HRESULT STDMETHODCALLTYPE SetAllPathStatusesFromHbaPort(VDS_HBAPORT_PROP hbaPortProp,
                                                            VDS_PATH_STATUS status) override;

    // For the server's shutdown (VdsModule.h): a reference unless the object is being destroyed, and
    // whether OnLoad made a provider that OnUnload has not taken down yet.
    bool tryAddRef() { return tryAddRefCount(); }
    // The answer is a snapshot: another thread may load or unload as soon as it is returned.
    bool isLoaded();

private:
    CVdsHwProvider(VdsProviderFactory factory, VdsEventLogger logger);
    // Private, so outside code can neither delete the object nor place it on the stack; its life
    // is ruled by the reference count. It overrides a virtual destructor, so destruction through
    // that base still runs it.
    ~CVdsHwProvider() override;
    // The interface bases lie at different addresses within the object, so `this` has to be cast
    // to the wanted interface before it becomes a void pointer; a direct conversion would hand out
    // the wrong vtable. IUnknown needs one fixed base, since COM compares that pointer to tell
    // objects apart.
    void* interfaceFor(REFIID riid);

    VdsProviderFactory m_factory;
    VdsEventLogger m_logger;
    // Separate from the link's own lock: vdsForward takes only the latter, so holding this one
    // through a long load or unload does not by itself stall a forwarded call.
    VdsLock m_loadLock;  // the object lock: load and unload
    VdsWrapperLink<VdsHwProvider> m_link;
};

// Naming and maintenance are further interfaces of the same object, reached through
// QueryInterface. The methods take raw COM arrays with LONG counts, while the back end's
// VykSubSystem takes vectors, so the conversion happens between the two.
class CVdsSubSystem final : public IVdsSubSystem,
                            public IVdsSubSystemNaming,
                            public IVdsMaintenance,
                            public VdsComRefCount {
public:
    // Failure arrives as an exception here, whereas CVdsHwProvider::create answers null, so a null
    // check does not catch it.
    static CVdsSubSystem* create(VdsSubSystem* object);  // E_OUTOFMEMORY thrown bare
    // The returned pointer can be ignored because the link held no reference that would need
    // releasing. A second call does nothing.
    void detach() { m_link.detach(); }

    STOR_VDS_IUNKNOWN
    HRESULT STDMETHODCALLTYPE GetProperties(VDS_SUB_SYSTEM_PROP* pSubSystemProp) override;
    HRESULT STDMETHODCALLTYPE GetProvider(IVdsProvider** ppProvider) override;
    HRESULT STDMETHODCALLTYPE QueryControllers(IEnumVdsObject** ppEnum) override;
    HRESULT STDMETHODCALLTYPE QueryLuns(IEnumVdsObject** ppEnum) override;
    HRESULT STDMETHODCALLTYPE QueryDrives(IEnumVdsObject** ppEnum) override;
    HRESULT STDMETHODCALLTYPE GetDrive(SHORT sBusNumber, SHORT sSlotNumber, IVdsDrive** ppDrive) override;
    HRESULT STDMETHODCALLTYPE Reenumerate() override;
    HRESULT STDMETHODCALLTYPE SetControllerStatus(VDS_OBJECT_ID* pOnlineControllerIdArray,
                                                  LONG lNumberOfOnlineControllers,
                                                  VDS_OBJECT_ID* pOfflineControllerIdArray,
                                                  LONG lNumberOfOfflineControllers) override;
    // The HRESULT and the IVdsAsync object are separate answers: the first covers the request, the
    // second is where the caller waits for the outcome of the creation.
    HRESULT STDMETHODCALLTYPE CreateLun(VDS_LUN_TYPE type, ULONGLONG ullSizeInBytes, VDS_OBJECT_ID* pDriveIdArray,
                                        LONG lNumberOfDrives, LPWSTR pwszUnmaskingList, VDS_HINTS* pHints,
                                        IVdsAsync** ppAsync) override;
    HRESULT STDMETHODCALLTYPE ReplaceDrive(VDS_OBJECT_ID DriveToBeReplaced, VDS_OBJECT_ID ReplacementDrive) override;
    HRESULT STDMETHODCALLTYPE SetStatus(VDS_SUB_SYSTEM_STATUS status) override;
    // Takes the same type, drives and hints as CreateLun, so the answer holds for a creation with
    // those same arguments, as long as the free space has not changed in between.
    HRESULT STDMETHODCALLTYPE QueryMaxLunCreateSize(VDS_LUN_TYPE type, VDS_OBJECT_ID* pDriveIdArray,
                                                    LONG lNumberOfDrives, VDS_HINTS* pHints,
                                                    ULONGLONG* pullMaxLunSize) override;
    HRESULT STDMETHODCALLTYPE SetFriendlyName(LPWSTR pwszFriendlyName) override;
    HRESULT STDMETHODCALLTYPE StartMaintenance(VDS_MAINTENANCE_OPERATION operation) override;
    HRESULT STDMETHODCALLTYPE StopMaintenance(VDS_MAINTENANCE_OPERATION operation) override;
    // VykSubSystem overrides the start and stop operations but not this one, so with the Vyk back
    // end a pulse is left to the generic VdsSubSystem.
    HRESULT STDMETHODCALLTYPE PulseMaintenance(VDS_MAINTENANCE_OPERATION operation, ULONG ulCount) override;

private:
    explicit CVdsSubSystem(VdsSubSystem* object) : m_link(object) {}
    ~CVdsSubSystem() override = default;
    void* interfaceFor(REFIID riid);
    VdsWrapperLink<VdsSubSystem> m_link;
};

class CVdsDrive final : public IVdsDrive, public IVdsMaintenance, public VdsComRefCount {
public:
    static CVdsDrive* create(VdsDrive* object);
    // Has to run before the VdsDrive is freed: the link's pointer is raw, and a later acquire
    // would count a reference on freed memory.
    void detach() { m_link.detach(); }

    STOR_VDS_IUNKNOWN
    HRESULT STDMETHODCALLTYPE GetProperties(VDS_DRIVE_PROP* pDriveProp) override;
    HRESULT STDMETHODCALLTYPE GetSubSystem(IVdsSubSystem** ppSubSystem) override;
    HRESULT STDMETHODCALLTYPE QueryExtents(VDS_DRIVE_EXTENT** ppExtentArray, LONG* plNumberOfExtents) override;
    // The argument is a mask of VDS_DRF_ bits. Marking a drive VDS_DRF_HOTSPARE matters beyond the
    // drive itself: VykDrive::usableAsMember then refuses it for new or extended LUNs until the
    // flag is cleared.
    HRESULT STDMETHODCALLTYPE SetFlags(ULONG ulFlags) override;
    HRESULT STDMETHODCALLTYPE ClearFlags(ULONG ulFlags) override;
    HRESULT STDMETHODCALLTYPE SetStatus(VDS_DRIVE_STATUS status) override;
    HRESULT STDMETHODCALLTYPE StartMaintenance(VDS_MAINTENANCE_OPERATION operation) override;
    HRESULT STDMETHODCALLTYPE StopMaintenance(VDS_MAINTENANCE_OPERATION operation) override;
    HRESULT STDMETHODCALLTYPE PulseMaintenance(VDS_MAINTENANCE_OPERATION operation, ULONG ulCount) override;

private:
    explicit CVdsDrive(VdsDrive* object) : m_link(object) {}
    ~CVdsDrive() override = default;
    void* interfaceFor(REFIID riid);
    VdsWrapperLink<VdsDrive> m_link;
};

// One LUN behind four interfaces, with a single link shared by them, so a detach cuts off all four
// at once.
class CVdsLun final : public IVdsLun,
                      public IVdsLunNaming,
                      public IVdsLunControllerPorts,
                      public IVdsLunMpio,
                      public VdsComRefCount {
public:
    static CVdsLun* create(VdsLun* object);
    void detach() { m_link.detach(); }

    STOR_VDS_IUNKNOWN
    HRESULT STDMETHODCALLTYPE GetProperties(VDS_LUN_PROP* pLunProp) override;
    HRESULT STDMETHODCALLTYPE GetSubSystem(IVdsSubSystem** ppSubSystem) override;
    HRESULT STDMETHODCALLTYPE GetIdentificationData(VDS_LUN_INFORMATION* pLunInfo) override;
    HRESULT STDMETHODCALLTYPE QueryActiveControllers(IEnumVdsObject** ppEnum) override;
    HRESULT STDMETHODCALLTYPE Extend(ULONGLONG ullNumberOfBytesToAdd, VDS_OBJECT_ID* pDriveIdArray,
                                     LONG lNumberOfDrives, IVdsAsync** ppAsync) override;
    // VykLun has no override for shrinking, nor for adding or removing plexes or recovery; these
    // calls end in the generic VdsLun.
    HRESULT STDMETHODCALLTYPE Shrink(ULONGLONG ullNumberOfBytesToRemove, IVdsAsync** ppAsync) override;
    HRESULT STDMETHODCALLTYPE QueryPlexes(IEnumVdsObject** ppEnum) override;
    HRESULT STDMETHODCALLTYPE AddPlex(VDS_OBJECT_ID lunId, IVdsAsync** ppAsync) override;
    HRESULT STDMETHODCALLTYPE RemovePlex(VDS_OBJECT_ID plexId, IVdsAsync** ppAsync) override;
    HRESULT STDMETHODCALLTYPE Recover(IVdsAsync** ppAsync) override;
    HRESULT STDMETHODCALLTYPE SetMask(LPWSTR pwszUnmaskingList) override;
    // The internal object may be retired while this very call is running. The reference vdsForward
    // holds keeps it alive until the result is returned, and a client still holding this wrapper
    // can go on calling it.
    HRESULT STDMETHODCALLTYPE Delete() override;
    HRESULT STDMETHODCALLTYPE AssociateControllers(VDS_OBJECT_ID* pActiveControllerIdArray,
                                                   LONG lNumberOfActiveControllers,
                                                   VDS_OBJECT_ID* pInactiveControllerIdArray,
                                                   LONG lNumberOfInactiveControllers) override;
    HRESULT STDMETHODCALLTYPE QueryHints(VDS_HINTS* pHints) override;
    HRESULT STDMETHODCALLTYPE ApplyHints(VDS_HINTS* pHints) override;
    HRESULT STDMETHODCALLTYPE SetStatus(VDS_LUN_STATUS status) override;
    HRESULT STDMETHODCALLTYPE QueryMaxLunExtendSize(VDS_OBJECT_ID* pDriveIdArray, LONG lNumberOfDrives,
                                                    ULONGLONG* pullMaxBytesToBeAdded) override;
    HRESULT STDMETHODCALLTYPE SetFriendlyName(LPWSTR pwszFriendlyName) override;
    HRESULT STDMETHODCALLTYPE AssociateControllerPorts(VDS_OBJECT_ID* pActiveControllerPortIdArray,
                                                       LONG lNumberOfActiveControllerPorts,
                                                       VDS_OBJECT_ID* pInactiveControllerPortIdArray,
                                                       LONG lNumberOfInactiveControllerPorts) override;
    HRESULT STDMETHODCALLTYPE QueryActiveControllerPorts(IEnumVdsObject** ppEnum) override;
    HRESULT STDMETHODCALLTYPE GetPathInfo(VDS_PATH_INFO** ppPaths, LONG* plNumberOfPaths) override;
    HRESULT STDMETHODCALLTYPE GetLoadBalancePolicy(VDS_LOADBALANCE_POLICY_ENUM* pPolicy, VDS_PATH_POLICY** ppPaths,
                                                   LONG* plNumberOfPaths) override;
    HRESULT STDMETHODCALLTYPE SetLoadBalancePolicy(VDS_LOADBALANCE_POLICY_ENUM policy, VDS_PATH_POLICY* pPaths,
                                                   LONG lNumberOfPaths) override;
    HRESULT STDMETHODCALLTYPE GetSupportedLbPolicies(ULONG* pulLbFlags) override;

private:
    explicit CVdsLun(VdsLun* object) : m_link(object) {}
    ~CVdsLun() override = default;
    void* interfaceFor(REFIID riid);
    VdsWrapperLink<VdsLun> m_link;
};

// VykLunPlex overrides none of these operations; it only fills the plex during a refresh, so the
// answers come from the generic VdsLunPlex.
class CVdsLunPlex final : public IVdsLunPlex, public VdsComRefCount {
public:
    static CVdsLunPlex* create(VdsLunPlex* object);
    void detach() { m_link.detach(); }

    STOR_VDS_IUNKNOWN
    HRESULT STDMETHODCALLTYPE GetProperties(VDS_LUN_PLEX_PROP* pPlexProp) override;
    HRESULT STDMETHODCALLTYPE GetLun(IVdsLun** ppLun) override;
    HRESULT STDMETHODCALLTYPE QueryExtents(VDS_DRIVE_EXTENT** ppExtentArray, LONG* plNumberOfExtents) override;
    HRESULT STDMETHODCALLTYPE QueryHints(VDS_HINTS* pHints) override;
    HRESULT STDMETHODCALLTYPE ApplyHints(VDS_HINTS* pHints) override;

private:
    explicit CVdsLunPlex(VdsLunPlex* object) : m_link(object) {}
    ~CVdsLunPlex() override = default;
    void* interfaceFor(REFIID riid);
    VdsWrapperLink<VdsLunPlex> m_link;
};

}  // namespace vds
