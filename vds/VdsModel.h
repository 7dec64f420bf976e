// The provider's generic object model: every VDS object (provider, subsystem, drive, LUN, plex) is an
// internal object with a VDS type and a GUID id, behind a COM wrapper (VdsWrappers.h). The back end of a
// controller family derives from these classes and supplies the operations marked as its own.
//
// Lifetime. Internal objects are counted (VdsRef.h). Taking an object out of the model is retire(): it
// leaves every list, queues its departure, detaches its wrapper (which then answers as a wrapper without an
// object) and drops its owner's reference; the memory goes when the last call that was still inside it
// returns. Children hold a reference to their owner, so an object's provider, subsystem or LUN is always
// there for a call that reached the object.
//
// Locks, always taken in this order: the provider lock, then one subsystem lock, then the notifier lock or
// one enumerator lock; the kyxx lock innermost. Notifications are delivered with none of them held.
//
// Objects are created and retired under the provider lock (inside a refresh).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/vds.h"
#include "vds/VdsAsync.h"
#include "vds/VdsLock.h"
#include "vds/VdsRef.h"

namespace vds {

class VdsHwProvider;
class VdsSubSystem;
class VdsDrive;
class VdsLun;
class VdsLunPlex;
class VdsLunExtent;
class CVdsEnum;
class CVdsHwProvider;
class CVdsSubSystem;
class CVdsDrive;
class CVdsLun;
class CVdsLunPlex;

// Sizes of the text buffers of the properties records, in wide characters with the terminator.
inline constexpr size_t kVdsTextChars = 128;

// Base of every internal object.
class VdsObject : public VdsRefCounted {
public:
    VDS_OBJECT_TYPE type() const { return m_type; }
    const VDS_OBJECT_ID& id() const { return m_id; }
    // The COM wrapper (one reference held until the memory goes); null while it is being made.
    IUnknown* wrapper() const { return m_wrapper; }
    // Takes the object out of the model (see the top of this file); a second call does nothing.
    virtual void retire() {}

protected:
    // A new id from CoCreateGuid; its failure raises VdsException("VdsObject::VdsObject()", ...).
    explicit VdsObject(VDS_OBJECT_TYPE type);
    ~VdsObject() override;
    void setWrapper(IUnknown* wrapper) { m_wrapper = wrapper; }  // takes the reference

private:
    VDS_OBJECT_TYPE m_type;
    VDS_OBJECT_ID m_id{};
    IUnknown* m_wrapper = nullptr;
};

// Registered with its provider from construction until it is retired.
class VdsProviderOwned : public VdsObject {
public:
    VdsHwProvider* provider() const { return m_provider; }
    // Guarded by the provider lock.
    bool refreshed() const { return m_refreshed; }
    void setRefreshed(bool refreshed) { m_refreshed = refreshed; }
    bool retired() const { return m_retired; }

protected:
    VdsProviderOwned(VDS_OBJECT_TYPE type, VdsHwProvider* provider);
    ~VdsProviderOwned() override;
    // Leaves the provider's registry (departure queued); true the first time.
    bool beginRetire();

private:
    VdsHwProvider* m_provider;
    bool m_refreshed = true;
    bool m_registered = false;
    bool m_retired = false;
};

// Also a child of a subsystem, in its child lists from construction until it is retired.
class VdsSubSystemOwned : public VdsProviderOwned {
public:
    VdsSubSystem* subSystem() const { return m_subSystem; }

protected:
    VdsSubSystemOwned(VDS_OBJECT_TYPE type, VdsSubSystem* subSystem);
    ~VdsSubSystemOwned() override;
    bool beginRetire();

private:
    VdsSubSystem* m_subSystem;
    bool m_child = false;
};

// Also in a LUN's plex list.
class VdsLunOwned : public VdsSubSystemOwned {
public:
    VdsLun* lun() const { return m_lun; }

protected:
    VdsLunOwned(VDS_OBJECT_TYPE type, VdsLun* lun);
    ~VdsLunOwned() override;

private:
    VdsLun* m_lun;
};

// The queue of notifications for the service's advise sink. Records are queued under its lock and handed
// to the sink with no lock held, one batch (the records of one flush) at a time, in queue order.
class VdsNotifier {
public:
    explicit VdsNotifier(IVdsAdviseSink* sink);  // takes a reference of its own
    ~VdsNotifier();
    VdsNotifier(const VdsNotifier&) = delete;
    VdsNotifier& operator=(const VdsNotifier&) = delete;

    void postArrival(const VdsObject& object);
    void postDeparture(const VdsObject& object);
    void postModify(const VdsObject& object);  // dropped when one for the same target and id is queued
    // Call with no provider, subsystem or notifier lock held.
    void flush();

private:
    void post(const VdsObject& object, ULONG event, bool deduplicate);

    VdsLock m_lock;
    IVdsAdviseSink* m_sink;
    std::vector<VDS_NOTIFICATION> m_queue;
    std::vector<std::vector<VDS_NOTIFICATION>> m_batches;  // flushed, not yet handed over
    bool m_delivering = false;
};

// The internal provider: registry of objects, subsystems and enumerators, the notifier, and the
// provider's COM-facing methods.
class VdsHwProvider : public VdsObject {
public:
    // Holds the provider lock for its scope. Notifications are not delivered while the thread holds it.
    class Lock {
    public:
        explicit Lock(VdsHwProvider& provider);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        VdsLockGuard m_guard;
    };

    // Keeps the COM provider and takes a reference on it.
    explicit VdsHwProvider(CVdsHwProvider* comProvider);

    // ---- Operations of the concrete provider ----
    virtual HRESULT SetAllPathStatusesFromHbaPort(VDS_HBAPORT_PROP hbaPortProp, VDS_PATH_STATUS status);
    virtual HRESULT RescanAll() = 0;
    // Runs with the provider lock held (by RefreshProvider).
    virtual HRESULT Refresh() = 0;
    virtual HRESULT GetProviderType(VDS_HWPROVIDER_TYPE* type) = 0;
    virtual HRESULT Init() = 0;

    // ---- Registry ----
    void Register(VdsProviderOwned* object);
    void Unregister(VdsProviderOwned* object);
    void ObjectModified(const VdsObject& object);
    // The first registered object with that id and type (no reference added: use under the provider lock).
    VdsProviderOwned* FindObject(const VDS_OBJECT_ID& id, VDS_OBJECT_TYPE type);
    // A new enumerator pointed at this provider, with one reference (E_OUTOFMEMORY thrown bare).
    CVdsEnum* CreateEnumerator();
    void AddEnumerator(CVdsEnum* enumerator);
    void RemoveEnumerator(CVdsEnum* enumerator);
    void ClearRefreshedMarks();
    // Retire every object of the type in the list whose refreshed mark is clear / every object of the type.
    // The matching objects are copied first, since retiring changes the list. Subsystems are unlinked and
    // finished once the provider lock is released (RefreshProvider).
    template <class T>
    void DeleteUnrefreshed(const std::vector<T*>& list, VDS_OBJECT_TYPE type) {
        deleteMatching(std::vector<VdsProviderOwned*>(list.begin(), list.end()), type, true);
    }
    template <class T>
    void DeleteAll(const std::vector<T*>& list, VDS_OBJECT_TYPE type) {
        deleteMatching(std::vector<VdsProviderOwned*>(list.begin(), list.end()), type, false);
    }
    // Delivers what is queued. With the provider lock held by this thread the batch waits for the
    // outermost holder's flush.
    void FlushNotifications();
    // Creates the notifier on the first call; the caller's reference is released either way.
    void SetAdviseSink(IVdsAdviseSink* sink);

    // Refresh under the provider lock, then, with every lock released, finish the subsystems it removed and
    // deliver its notifications. Does nothing once the provider is closed.
    HRESULT RefreshProvider();
    // Takes the subsystem out of the model now and finishes it (stop and join its worker, free it) once no
    // lock is held: on another thread than its own worker's.
    void RemoveSubSystem(VdsSubSystem* subSystem);
    // Finishes the removed subsystems; call with no lock held.
    void FinishRemovedSubSystems();
    // Takes everything out (enumerators detached, subsystems removed and finished, notifier dropped): the
    // destruction of the provider. Later refreshes do nothing and no object can register.
    void Close();
    bool closed() const { return m_closed; }
    // For the subsystem's own construction and retirement.
    void addSubSystem(VdsSubSystem* subSystem);
    void deferFinish(VdsSubSystem* subSystem);

    // ---- COM-facing methods ----
    HRESULT IGetProperties(VDS_PROVIDER_PROP* pPropOUT);
    // Enumeration-typed arguments arrive as the integers the caller passed (enumArgument), and are checked
    // before they are used as their enumerations.
    HRESULT IGetObject(VDS_OBJECT_ID id, LONG typeIN, IUnknown** ppIUnknownOUT);
    HRESULT IQueryIfCreatedLun(LPWSTR pwszDevicePathIN, VDS_LUN_INFORMATION* pLunInfoIN, VDS_OBJECT_ID* pLunIdOUT);
    HRESULT ISetAllPathStatusesFromHbaPort(const VDS_HBAPORT_PROP& hbaPortPropIN, LONG statusIN);
    HRESULT IQuerySubSystems(IEnumVdsObject** ppEnumOUT);
    HRESULT IGetProviderType(VDS_HWPROVIDER_TYPE* pTypeOUT);

    // ---- For the back end and the objects ----
    CVdsHwProvider* comProvider() const { return m_comProvider; }
    VDS_PROVIDER_PROP& properties() { return m_prop; }
    WCHAR* nameBuffer() { return m_name; }
    WCHAR* versionBuffer() { return m_version; }
    // Guarded by the provider lock.
    const std::vector<VdsProviderOwned*>& allObjects() const { return m_objects; }
    const std::vector<VdsSubSystem*>& subSystems() const { return m_subSystems; }
    // Called once the last reference is gone (the COM provider's unload waits for it).
    void setOnFreed(std::function<void()> onFreed) { m_onFreed = std::move(onFreed); }

protected:
    ~VdsHwProvider() override;

private:
    friend class Lock;
    void deleteMatching(const std::vector<VdsProviderOwned*>& matching, VDS_OBJECT_TYPE type, bool unrefreshedOnly);
    std::shared_ptr<VdsNotifier> notifier();

    CVdsHwProvider* m_comProvider;
    VdsLock m_lock;
    std::shared_ptr<VdsNotifier> m_notifier;
    std::vector<VdsProviderOwned*> m_objects;
    std::vector<VdsSubSystem*> m_subSystems;
    std::vector<CVdsEnum*> m_enumerators;
    std::vector<VdsSubSystem*> m_removed;  // taken out, not yet finished (each holds its owner reference)
    VDS_PROVIDER_PROP m_prop{};
    WCHAR m_name[kVdsTextChars]{};
    WCHAR m_version[kVdsTextChars]{};
    bool m_closed = false;
    std::function<void()> m_onFreed;
};

// ---- Subsystem ----

class VdsSubSystem : public VdsProviderOwned {
public:
    explicit VdsSubSystem(VdsHwProvider* provider);

    // ---- Operations (back end, or the generic default) ----
    virtual HRESULT Rescan() = 0;
    virtual HRESULT SetControllerStatus(const std::vector<VDS_OBJECT_ID>& online,
                                        const std::vector<VDS_OBJECT_ID>& offline);
    // Runs on the worker thread.
    virtual HRESULT CreateLun(VDS_LUN_TYPE type, ULONGLONG sizeInBytes, const std::vector<VDS_OBJECT_ID>& driveIds,
                              const WCHAR* unmaskingList, const VDS_HINTS& hints, VDS_ASYNC_OUTPUT& output) = 0;
    virtual HRESULT ReplaceDrive(const VDS_OBJECT_ID& replaced, const VDS_OBJECT_ID& replacement);
    virtual HRESULT SetStatus(VDS_SUB_SYSTEM_STATUS status);
    virtual HRESULT QueryMaxLunCreateSize(VDS_LUN_TYPE type, const std::vector<VDS_OBJECT_ID>& driveIds,
                                          const VDS_HINTS& hints, ULONGLONG* maxBytes) = 0;
    virtual HRESULT PulseMaintenance(VDS_MAINTENANCE_OPERATION operation, ULONG count);
    virtual HRESULT StartMaintenance(VDS_MAINTENANCE_OPERATION operation);
    virtual HRESULT StopMaintenance(VDS_MAINTENANCE_OPERATION operation);
    virtual HRESULT SetFriendlyName(const WCHAR* name);

    // ---- For the back end ----
    void AddChild(VdsSubSystemOwned* child);     // the child list; the typed lists by the classes below
    void RemoveChild(VdsSubSystemOwned* child);  // out of every list
    void addDrive(VdsDrive* drive);
    void addLun(VdsLun* lun);
    void DeleteUnrefreshedDrives();
    void DeleteUnrefreshedLuns();
    // VDS_E_OBJECT_NOT_FOUND when no drive has the id, VDS_E_NOT_ENOUGH_SPACE when it has no free area.
    HRESULT ValidateDriveForCreation(const VDS_OBJECT_ID& driveId);
    VdsDrive* FindDrive(const VDS_OBJECT_ID& id);
    VdsLun* FindLun(const VDS_OBJECT_ID& id);
    VdsLunPlex* FindPlex(const VDS_OBJECT_ID& id);
    VdsSubSystemOwned* FindController(const VDS_OBJECT_ID& id);
    void Queue(VdsAsync* operation) { m_worker.Enqueue(operation); }
    VdsAsyncWorkerThread& worker() { return m_worker; }
    VdsLock& lock() { return m_lock; }
    // Guarded by the subsystem lock.
    const std::vector<VdsSubSystemOwned*>& children() const { return m_children; }
    const std::vector<VdsDrive*>& drives() const { return m_drives; }
    const std::vector<VdsLun*>& luns() const { return m_luns; }
    VDS_SUB_SYSTEM_PROP& properties() { return m_prop; }
    WCHAR* friendlyNameBuffer() { return m_friendlyName; }
    WCHAR* identificationBuffer() { return m_identification; }
    CVdsSubSystem* com() const { return m_com; }

    // Out of the provider (RemoveSubSystem), children retired, wrapper detached; the worker is stopped
    // later by Finish.
    void retire() override;
    // Stops the worker (joining its thread) and drops the owner's reference. Not on the worker's thread.
    void Finish();

    // ---- COM-facing methods ----
    HRESULT IGetProvider(IVdsProvider** ppProviderOUT);
    HRESULT IGetProperties(VDS_SUB_SYSTEM_PROP* pSubSystemPropOUT);
    HRESULT QueryObjects(VDS_OBJECT_TYPE type, IEnumVdsObject** ppEnumOUT);
    HRESULT IGetDrive(SHORT busNumber, SHORT slotNumber, IVdsDrive** ppDriveOUT);
    HRESULT IReenumerate();
    HRESULT ISetControllerStatus(VDS_OBJECT_ID* pOnlineControllerIdArrayIN, LONG numOnlineControllersIN,
                                 VDS_OBJECT_ID* pOfflineControllerIdArrayIN, LONG numOfflineControllersIN);
    // Enumeration-typed arguments arrive as the integers the caller passed (enumArgument).
    HRESULT ICreateLun(LONG typeIN, ULONGLONG sizeIN, VDS_OBJECT_ID* pDriveIdArrayIN, LONG numDrivesIN,
                       LPWSTR pwszUnmaskingListIN, VDS_HINTS* pHintsIN, IVdsAsync** ppAsyncOUT);
    HRESULT IReplaceDrive(VDS_OBJECT_ID driveToBeReplaced, VDS_OBJECT_ID replacementDrive);
    HRESULT ISetStatus(LONG statusIN);
    HRESULT IQueryMaxLunCreateSize(LONG typeIN, VDS_OBJECT_ID* pDriveIdArrayIN, LONG numDrivesIN,
                                   VDS_HINTS* pHintsIN, ULONGLONG* pMaxLunSizeOUT);
    HRESULT IPulseMaintenance(LONG operationIN, ULONG countIN);
    HRESULT IStartMaintenance(LONG operationIN);
    HRESULT IStopMaintenance(LONG operationIN);
    HRESULT ISetFriendlyName(LPWSTR pwszFriendlyNameIN);

protected:
    ~VdsSubSystem() override;

private:
    static void finishOnWorker(void* subSystem);

    CVdsSubSystem* m_com = nullptr;
    VdsAsyncWorkerThread m_worker;
    std::vector<VdsSubSystemOwned*> m_children;
    std::vector<VdsDrive*> m_drives;
    std::vector<VdsLun*> m_luns;
    std::vector<VdsSubSystemOwned*> m_controllers;
    VdsLock m_lock;
    VDS_SUB_SYSTEM_PROP m_prop{};
    WCHAR m_friendlyName[kVdsTextChars]{};
    WCHAR m_identification[kVdsTextChars]{};
};

// ---- Drive ----

struct VdsFreeArea {
    ULONGLONG offset;  // blocks
    ULONGLONG size;    // blocks
    bool operator==(const VdsFreeArea&) const = default;
};

// The free areas of a drive of `total` blocks with the given reserved blocks at its start and end, around
// the extents {offset, size} taken in the order given: areas start on a multiple of 128 blocks, are whole
// multiples of 2,048 blocks and longer than 2,048; at most 202 candidates are examined.
std::vector<VdsFreeArea> computeFreeAreas(ULONGLONG reservedStart, ULONGLONG reservedEnd, ULONGLONG total,
                                          const std::vector<VdsFreeArea>& extents);

class VdsDrive : public VdsSubSystemOwned {
public:
    explicit VdsDrive(VdsSubSystem* subSystem);

    virtual HRESULT SetFlags(ULONG flags);
    virtual HRESULT ClearFlags(ULONG flags);
    virtual HRESULT SetStatus(VDS_DRIVE_STATUS status);
    virtual HRESULT StartMaintenance(VDS_MAINTENANCE_OPERATION operation);
    virtual HRESULT StopMaintenance(VDS_MAINTENANCE_OPERATION operation);
    virtual HRESULT PulseMaintenance(VDS_MAINTENANCE_OPERATION operation, ULONG count);

    // ---- For the back end (under the subsystem lock) ----
    void setLayout(ULONGLONG reservedStart, ULONGLONG reservedEnd, ULONGLONG total);
    ULONGLONG reservedStart() const { return m_reservedStart; }
    ULONGLONG reservedEnd() const { return m_reservedEnd; }
    ULONGLONG total() const { return m_total; }
    void RecomputeFreeAreas();
    const std::vector<VdsFreeArea>& freeAreas() const { return m_freeAreas; }
    ULONGLONG totalFree() const { return m_totalFree; }
    const VdsFreeArea* largestFree() const { return m_largest < 0 ? nullptr : &m_freeAreas[m_largest]; }
    const std::vector<VdsLunExtent*>& extents() const { return m_extents; }
    void addExtent(VdsLunExtent* extent);
    void removeExtent(VdsLunExtent* extent);
    VDS_DRIVE_PROP& properties() { return m_prop; }
    WCHAR* friendlyNameBuffer() { return m_friendlyName; }
    WCHAR* identificationBuffer() { return m_identification; }
    CVdsDrive* com() const { return m_com; }

    void retire() override;

    // ---- COM-facing methods ----
    HRESULT IGetSubSystem(IVdsSubSystem** ppSubSystemOUT);
    HRESULT IGetProperties(VDS_DRIVE_PROP* pPropOUT);
    HRESULT IQueryExtents(VDS_DRIVE_EXTENT** ppExtentArrayOUT, LONG* pNumExtentsOUT);
    HRESULT ISetFlags(ULONG flagsIN);
    HRESULT IClearFlags(ULONG flagsIN);
    // Enumeration-typed arguments arrive as the integers the caller passed (enumArgument).
    HRESULT ISetStatus(LONG statusIN);
    HRESULT IStartMaintenance(LONG operationIN);
    HRESULT IStopMaintenance(LONG operationIN);
    HRESULT IPulseMaintenance(LONG operationIN, ULONG countIN);

protected:
    ~VdsDrive() override;

private:
    CVdsDrive* m_com = nullptr;
    std::vector<VdsLunExtent*> m_extents;
    std::vector<VdsFreeArea> m_freeAreas;
    ULONGLONG m_reservedStart = 0;
    ULONGLONG m_reservedEnd = 0;
    ULONGLONG m_total = 0;
    ULONGLONG m_totalFree = 0;
    long m_largest = -1;
    VDS_DRIVE_PROP m_prop{};
    WCHAR m_friendlyName[kVdsTextChars]{};
    WCHAR m_identification[kVdsTextChars]{};
};

// ---- LUN ----

class VdsLun : public VdsSubSystemOwned {
public:
    explicit VdsLun(VdsSubSystem* subSystem);

    // Runs on the worker thread.
    virtual HRESULT Extend(ULONGLONG bytesToAdd, const std::vector<VDS_OBJECT_ID>& driveIds, VDS_ASYNC_OUTPUT& output) = 0;
    virtual HRESULT Shrink(ULONGLONG bytesToRemove, VDS_ASYNC_OUTPUT& output);
    virtual HRESULT AddPlex(const VDS_OBJECT_ID& lunId, VDS_ASYNC_OUTPUT& output);
    virtual HRESULT RemovePlex(const VDS_OBJECT_ID& plexId, VDS_ASYNC_OUTPUT& output);
    virtual HRESULT Recover(VDS_ASYNC_OUTPUT& output);
    virtual HRESULT SetMask(const WCHAR* unmaskingList);
    virtual HRESULT Delete() = 0;
    virtual HRESULT QueryHints(VDS_HINTS* hints);
    virtual HRESULT ApplyHints(const VDS_HINTS* hints);
    virtual HRESULT SetStatus(VDS_LUN_STATUS status);
    virtual HRESULT QueryMaxLunExtendSize(const std::vector<VDS_OBJECT_ID>& driveIds, ULONGLONG* maxBytes) = 0;
    virtual HRESULT SetFriendlyName(const WCHAR* name) = 0;
    virtual HRESULT AssociateControllerPorts(const std::vector<VDS_OBJECT_ID>& active,
                                             const std::vector<VDS_OBJECT_ID>& inactive) = 0;
    virtual HRESULT GetPathInfo(VDS_PATH_INFO** paths, LONG* numberOfPaths);
    virtual HRESULT GetLoadBalancePolicy(VDS_LOADBALANCE_POLICY_ENUM* policy, VDS_PATH_POLICY** paths,
                                         LONG* numberOfPaths);
    virtual HRESULT SetLoadBalancePolicy(VDS_LOADBALANCE_POLICY_ENUM policy, VDS_PATH_POLICY* paths,
                                         LONG numberOfPaths);
    virtual HRESULT GetSupportedLbPolicies(ULONG* flags);

    // ---- For the back end (under the subsystem lock) ----
    void addPlex(VdsLunPlex* plex);
    void removePlex(VdsLunPlex* plex);
    const std::vector<VdsLunPlex*>& plexes() const { return m_plexes; }
    VDS_LUN_PROP& properties() { return m_prop; }
    WCHAR* friendlyNameBuffer() { return m_friendlyName; }
    WCHAR* identificationBuffer() { return m_identification; }
    WCHAR* unmaskingListBuffer() { return m_unmaskingList; }
    // The record's four texts point at these buffers (32, 32, 32 and 64 bytes).
    VDS_LUN_INFORMATION& information() { return m_info; }
    char* vendorBuffer() { return m_vendor; }
    char* productBuffer() { return m_product; }
    char* revisionBuffer() { return m_revision; }
    char* serialBuffer() { return m_serial; }
    // Vendor, product and serial texts present on both sides and equal, and the disk signatures equal.
    bool MatchesIdentification(const WCHAR* devicePath, const VDS_LUN_INFORMATION* info) const;
    CVdsLun* com() const { return m_com; }

    void retire() override;

    // ---- COM-facing methods ----
    HRESULT IGetSubSystem(IVdsSubSystem** ppSubSystemOUT);
    HRESULT IGetProperties(VDS_LUN_PROP* pPropOUT);
    HRESULT IGetIdentificationData(VDS_LUN_INFORMATION* pLunInfoOUT);
    HRESULT IExtend(ULONGLONG sizeIN, VDS_OBJECT_ID* pDriveIdArrayIN, LONG numDrivesIN, IVdsAsync** ppAsyncOUT);
    HRESULT IShrink(ULONGLONG sizeIN, IVdsAsync** ppAsyncOUT);
    HRESULT IQueryPlexes(IEnumVdsObject** ppEnumOUT);
    HRESULT IAddPlex(VDS_OBJECT_ID lunIdIN, IVdsAsync** ppAsyncOUT);
    HRESULT IRemovePlex(VDS_OBJECT_ID plexIdIN, IVdsAsync** ppAsyncOUT);
    HRESULT IRecover(IVdsAsync** ppAsyncOUT);
    HRESULT ISetMask(LPWSTR pwszUnmaskingListIN);
    HRESULT IDelete();
    HRESULT IQueryHints(VDS_HINTS* pHintsOUT);
    HRESULT IApplyHints(VDS_HINTS* pHintsIN);
    // Enumeration-typed arguments arrive as the integers the caller passed (enumArgument).
    HRESULT ISetStatus(LONG statusIN);
    HRESULT IQueryMaxLunExtendSize(VDS_OBJECT_ID* pDriveIdArrayIN, LONG numDrivesIN, ULONGLONG* pMaxBytesToBeAddedOUT);
    HRESULT ISetFriendlyName(LPWSTR pwszFriendlyNameIN);
    HRESULT IAssociateControllerPorts(VDS_OBJECT_ID* pActiveControllerPortIdArrayIN, LONG numActiveControllerPortsIN,
                                      VDS_OBJECT_ID* pInactiveControllerPortIdArrayIN,
                                      LONG numInactiveControllerPortsIN);
    HRESULT IQueryActiveControllerPorts(IEnumVdsObject** ppEnumOUT);
    HRESULT IGetPathInfo(VDS_PATH_INFO** ppPathsOUT, LONG* pNumberOfPathsOUT);
    HRESULT IGetLoadBalancePolicy(VDS_LOADBALANCE_POLICY_ENUM* pPolicyOUT, VDS_PATH_POLICY** ppPathsOUT,
                                  LONG* pNumberOfPathsOUT);
    HRESULT ISetLoadBalancePolicy(LONG policyIN, VDS_PATH_POLICY* pPathsIN,
                                  LONG numberOfPathsIN);
    HRESULT IGetSupportedLbPolicies(ULONG* pFlagsOUT);

protected:
    ~VdsLun() override;

private:
    // Creates the operation, hands its IVdsAsync out with a reference, queues it.
    void queueOperation(VdsAsync* operation, IVdsAsync** ppAsyncOUT);

    CVdsLun* m_com = nullptr;
    std::vector<VdsLunPlex*> m_plexes;
    VDS_LUN_PROP m_prop{};
    VDS_LUN_INFORMATION m_info{};
    WCHAR m_friendlyName[kVdsTextChars]{};
    WCHAR m_identification[kVdsTextChars]{};
    WCHAR m_unmaskingList[kVdsTextChars]{};
    char m_vendor[32]{};
    char m_product[32]{};
    char m_revision[32]{};
    char m_serial[64]{};
};

// ---- Plex and extent ----

class VdsLunPlex : public VdsLunOwned {
public:
    explicit VdsLunPlex(VdsLun* lun);

    virtual HRESULT QueryHints(VDS_HINTS* hints);
    virtual HRESULT ApplyHints(const VDS_HINTS* hints);

    // Under the subsystem lock.
    void addExtent(VdsLunExtent* extent);
    void removeExtent(VdsLunExtent* extent);
    const std::vector<VdsLunExtent*>& extents() const { return m_extents; }
    VDS_LUN_PLEX_PROP& properties() { return m_prop; }
    CVdsLunPlex* com() const { return m_com; }

    void retire() override;

    HRESULT IGetProperties(VDS_LUN_PLEX_PROP* pPropOUT);
    HRESULT IGetLun(IVdsLun** ppLunOUT);
    HRESULT IQueryExtents(VDS_DRIVE_EXTENT** ppExtentArrayOUT, LONG* pNumExtentsOUT);
    HRESULT IQueryHints(VDS_HINTS* pHintsOUT);
    HRESULT IApplyHints(VDS_HINTS* pHintsIN);

protected:
    ~VdsLunPlex() override;

private:
    CVdsLunPlex* m_com = nullptr;
    std::vector<VdsLunExtent*> m_extents;
    VDS_LUN_PLEX_PROP m_prop{};
};

// One piece of a plex on a drive. Not a VDS object; owned by its plex and guarded by the subsystem lock.
class VdsLunExtent {
public:
    // Create under the subsystem lock. A missing plex or drive raises VdsException.
    VdsLunExtent(VdsLunPlex* plex, VdsDrive* drive, ULONGLONG offset, ULONGLONG size);
    virtual ~VdsLunExtent();
    VdsLunExtent(const VdsLunExtent&) = delete;
    VdsLunExtent& operator=(const VdsLunExtent&) = delete;

    ULONGLONG offset() const { return m_offset; }
    ULONGLONG size() const { return m_size; }
    const VDS_OBJECT_ID& driveId() const { return m_driveId; }
    VdsDrive* drive() const { return m_drive; }
    void clearDrive() { m_drive = nullptr; }
    VdsLun* lun() const { return m_lun; }
    VdsLunPlex* plex() const { return m_plex; }
    bool refreshed() const { return m_refreshed; }
    void setRefreshed(bool refreshed) { m_refreshed = refreshed; }

private:
    ULONGLONG m_offset;
    ULONGLONG m_size;
    VDS_OBJECT_ID m_driveId{};
    VdsDrive* m_drive;
    VdsLun* m_lun;
    VdsLunPlex* m_plex;
    bool m_refreshed = true;
};

}  // namespace vds
