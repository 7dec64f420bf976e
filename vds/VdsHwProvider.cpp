// The object base, the owner bases, the notifier and the internal provider.
#include <algorithm>

#include "vds/VdsEnum.h"
#include "vds/VdsException.h"
#include "vds/VdsHandler.h"
#include "vds/VdsModel.h"
#include "vds/VdsText.h"
#include "vds/VdsWrappers.h"

namespace vds {

namespace {

// How deep this thread holds some provider's lock: notifications wait for the outermost holder, so that no
// advise sink is ever called with a provider lock held.
thread_local int t_providerLockDepth = 0;

// Compares plain addresses through const void*, so item must have the same address as the T
// pointer in the list. An absent item is no error, which lets callers remove something that has
// already gone.
template <class T>
void eraseFirst(std::vector<T*>& list, const void* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}

// The checks read the integers the caller passed; only a value that passes becomes its enumeration.
bool validObjectType(LONG type) {
    switch (type) {
    case VDS_OT_UNKNOWN:
    case VDS_OT_PROVIDER:
    case VDS_OT_SUB_SYSTEM:
    case VDS_OT_CONTROLLER:
    case VDS_OT_DRIVE:
    case VDS_OT_LUN:
    case VDS_OT_LUN_PLEX:
    case VDS_OT_ASYNC:
    case VDS_OT_ENUM:
        return true;
    default:
        return false;
    }
}

bool validPathStatus(LONG status) {
    switch (status) {
    case VDS_MPS_UNKNOWN:
    case VDS_MPS_ONLINE:
    case VDS_MPS_FAILED:
    case VDS_MPS_STANDBY:
        return true;
    default:
        return false;
    }
}

}  // namespace

// ---- VdsObject and the owner bases ----

VdsObject::VdsObject(VDS_OBJECT_TYPE type) : m_type(type) {
    // A failed GUID aborts construction, so no object exists without an id for FindObject and the
    // notifications to use.
    HRESULT hr = CoCreateGuid(&m_id);
    if (FAILED(hr)) throw VdsException("VdsObject::VdsObject()", "CoCreateGuid() failed", hr);
}

VdsObject::~VdsObject() {
    if (m_wrapper) m_wrapper->Release();
}

// The destructor does not run when a constructor throws, so a refused Register must give the
// provider reference back here. m_registered is set last and marks that there is something to
// undo.
VdsProviderOwned::VdsProviderOwned(VDS_OBJECT_TYPE type, VdsHwProvider* provider)
    : VdsObject(type), m_provider(provider) {
    m_provider->addRef();
    try {
        m_provider->Register(this);
    } catch (...) {
        m_provider->release();
        throw;
    }
    m_registered = true;
}

VdsProviderOwned::~VdsProviderOwned() {
    // Still registered only when a derived constructor failed.
    if (m_registered) m_provider->Unregister(this);
    // Released after Unregister, because this may be the last reference keeping the provider
    // alive.
    m_provider->release();
}

// Returns true on the first call only, so that an overriding step can tell whether its own part is
// still to be done. m_registered is cleared before Unregister, and the destructor then does not
// unregister a second time.
bool VdsProviderOwned::beginRetire() {
    if (m_retired) return false;
    m_retired = true;
    if (m_registered) {
        m_registered = false;
        m_provider->Unregister(this);
    }
    return true;
}

VdsSubSystemOwned::VdsSubSystemOwned(VDS_OBJECT_TYPE type, VdsSubSystem* subSystem)
    : VdsProviderOwned(type, subSystem->provider()), m_subSystem(subSystem) {
    m_subSystem->addRef();
    m_subSystem->AddChild(this);
    m_child = true;
}

// m_child is still set only when beginRetire has not run. The subsystem reference goes after
// RemoveChild, which needs the subsystem alive; the base destructor then drops the provider.
VdsSubSystemOwned::~VdsSubSystemOwned() {
    if (m_child) m_subSystem->RemoveChild(this);
    m_subSystem->release();
}

// The base step runs first, so the object leaves the provider's lists and the snapshots before it
// leaves its subsystem. A repeated call stops at the first line.
bool VdsSubSystemOwned::beginRetire() {
    if (!VdsProviderOwned::beginRetire()) return false;
    if (m_child) {
        m_child = false;
        m_subSystem->RemoveChild(this);
    }
    return true;
}

VdsLunOwned::VdsLunOwned(VDS_OBJECT_TYPE type, VdsLun* lun) : VdsSubSystemOwned(type, lun->subSystem()), m_lun(lun) {
    m_lun->addRef();
}

VdsLunOwned::~VdsLunOwned() { m_lun->release(); }

// ---- VdsNotifier ----

VdsNotifier::VdsNotifier(IVdsAdviseSink* sink) : m_sink(sink) {
    if (m_sink) m_sink->AddRef();
}

VdsNotifier::~VdsNotifier() {
    if (m_sink) m_sink->Release();
}

// Queues a record without calling the sink; flush delivers it. Running out of memory loses the
// record rather than failing the operation that caused it.
void VdsNotifier::post(const VdsObject& object, ULONG event, bool deduplicate) {
    try {
        VdsLockGuard guard(m_lock);
        auto target = static_cast<VDS_NOTIFICATION_TARGET_TYPE>(object.type());
        // The event is not compared, only type and id. A LUN that arrives and is modified before
        // the next flush therefore sends just the arrival. Batches already cut from the queue are
        // not searched, so a later change is reported again.
        if (deduplicate) {
            for (const VDS_NOTIFICATION& queued : m_queue)
                if (queued.objectType == target && queued.SubSystem.subSystemId == object.id()) return;
        }
        VDS_NOTIFICATION record{};
        record.objectType = target;
        // Every hardware record is {event, object id}: the subsystem member stands for all four.
        record.SubSystem.ulEvent = event;
        record.SubSystem.subSystemId = object.id();
        m_queue.push_back(record);
    } catch (...) {
    }
}

void VdsNotifier::postArrival(const VdsObject& object) {
    switch (object.type()) {
    case VDS_OT_SUB_SYSTEM: post(object, VDS_NF_SUB_SYSTEM_ARRIVE, false); break;
    case VDS_OT_CONTROLLER: post(object, VDS_NF_CONTROLLER_ARRIVE, false); break;
    case VDS_OT_DRIVE: post(object, VDS_NF_DRIVE_ARRIVE, false); break;
    case VDS_OT_LUN: post(object, VDS_NF_LUN_ARRIVE, false); break;
    default: break;
    }
}

void VdsNotifier::postDeparture(const VdsObject& object) {
    switch (object.type()) {
    case VDS_OT_SUB_SYSTEM: post(object, VDS_NF_SUB_SYSTEM_DEPART, false); break;
    case VDS_OT_CONTROLLER: post(object, VDS_NF_CONTROLLER_DEPART, false); break;
    case VDS_OT_DRIVE: post(object, VDS_NF_DRIVE_DEPART, false); break;
    case VDS_OT_LUN: post(object, VDS_NF_LUN_DEPART, false); break;
    default: break;
    }
}

// Only drives and LUNs report changes, and these are the only records posted with deduplication;
// arrivals and departures are queued every time.
void VdsNotifier::postModify(const VdsObject& object) {
    switch (object.type()) {
    case VDS_OT_DRIVE: post(object, VDS_NF_DRIVE_MODIFY, true); break;
    case VDS_OT_LUN: post(object, VDS_NF_LUN_MODIFY, true); break;
    default: break;
    }
}

// The records of this flush become one batch. Only one thread hands batches to the sink at a time, and it
// hands over every batch queued meanwhile before it stops, so batches arrive in order and nobody waits for
// a sink while holding a lock (the sink may call the provider back from another thread).
void VdsNotifier::flush() {
    try {
        IVdsAdviseSink* sink = nullptr;
        std::vector<VDS_NOTIFICATION> batch;
        {
            VdsLockGuard guard(m_lock);
            if (!m_queue.empty()) {
                m_batches.push_back(std::move(m_queue));
                // A moved-from vector has no guaranteed content, so it is emptied explicitly
                // before new records go in.
                m_queue.clear();
            }
            // When another thread is delivering, the batch just added is left to its loop.
            if (m_delivering || m_batches.empty() || !m_sink) return;
            m_delivering = true;
            sink = m_sink;
            // The extra reference keeps the sink alive for the calls below, which run without
            // m_lock.
            sink->AddRef();
        }
        for (;;) {
            {
                VdsLockGuard guard(m_lock);
                // The empty test and the reset of m_delivering share one lock hold. A batch added
                // concurrently is either seen here or its thread finds the flag false and delivers
                // it itself; none is left stranded between the two.
                if (m_batches.empty()) {
                    m_delivering = false;
                    break;
                }
                batch = std::move(m_batches.front());
                m_batches.erase(m_batches.begin());
            }
            // An exception from the sink costs only this batch; the loop goes on with the next.
            try {
                sink->OnNotify(static_cast<LONG>(batch.size()), batch.data());
            } catch (...) {
            }
        }
        sink->Release();
    } catch (...) {
        VdsLockGuard guard(m_lock);
        m_delivering = false;
    }
}

// ---- VdsHwProvider ----

VdsHwProvider::Lock::Lock(VdsHwProvider& provider) : m_guard(provider.m_lock) { ++t_providerLockDepth; }

// The depth drops before m_guard is destroyed, as the constructor raises it only after the guard
// has the lock. Nested holds count up: IGetObject calling FindObject reaches 2, so the provider's
// lock must be one that its holder can take again.
VdsHwProvider::Lock::~Lock() { --t_providerLockDepth; }

VdsHwProvider::VdsHwProvider(CVdsHwProvider* comProvider) : VdsObject(VDS_OT_PROVIDER), m_comProvider(comProvider) {
    m_prop.pwszName = m_name;
    m_prop.pwszVersion = m_version;
    m_comProvider->AddRef();
    setWrapper(static_cast<IVdsProvider*>(m_comProvider));
}

VdsHwProvider::~VdsHwProvider() {
    // The notifier's share is dropped before m_onFreed runs; the wrapper is released later still,
    // by the base destructor.
    m_notifier.reset();
    if (m_onFreed) m_onFreed();
}

HRESULT VdsHwProvider::SetAllPathStatusesFromHbaPort(VDS_HBAPORT_PROP, VDS_PATH_STATUS) { return VDS_E_NOT_SUPPORTED; }

// Once closed, the provider takes no new objects: the throw makes the constructor of the object
// fail. The arrival is only queued here.
void VdsHwProvider::Register(VdsProviderOwned* object) {
    Lock lock(*this);
    if (m_closed) throw VdsException("VdsHwProvider::Register()", "provider unloaded", VDS_E_OBJECT_DELETED);
    m_objects.push_back(object);
    if (m_notifier) m_notifier->postArrival(*object);
}

// The object must still be intact, since its type and id go into the departure record. The
// enumerators' locks are taken inside the provider's lock, the same order as in CVdsEnum::Next.
void VdsHwProvider::Unregister(VdsProviderOwned* object) {
    Lock lock(*this);
    eraseFirst(m_objects, object);
    if (object->type() == VDS_OT_SUB_SYSTEM) eraseFirst(m_subSystems, object);
    for (CVdsEnum* enumerator : m_enumerators) enumerator->remove(object);
    if (m_notifier) m_notifier->postDeparture(*object);
}

void VdsHwProvider::addSubSystem(VdsSubSystem* subSystem) {
    Lock lock(*this);
    m_subSystems.push_back(subSystem);
}

void VdsHwProvider::ObjectModified(const VdsObject& object) {
    Lock lock(*this);
    if (m_notifier) m_notifier->postModify(object);
}

// The pointer comes without a reference. A caller must hold its own Lock around both the search
// and the use, as IGetObject does, or the object may be retired in between.
VdsProviderOwned* VdsHwProvider::FindObject(const VDS_OBJECT_ID& id, VDS_OBJECT_TYPE type) {
    Lock lock(*this);
    for (VdsProviderOwned* object : m_objects)
        if (object->type() == type && object->id() == id) return object;
    return nullptr;
}

CVdsEnum* VdsHwProvider::CreateEnumerator() {
    CVdsEnum* enumerator = CVdsEnum::create();
    // The cast makes the thrown type exactly HRESULT, which is what the bare HRESULT handler in
    // logCaughtException catches.
    if (!enumerator) throw static_cast<HRESULT>(E_OUTOFMEMORY);
    Lock lock(*this);
    if (m_closed) return enumerator;  // stays detached: its Next and Clone fail
    enumerator->attach(this);
    AddEnumerator(enumerator);
    return enumerator;
}

// The list keeps a bare pointer without a reference. It stays valid because the enumerator's final
// Release calls RemoveEnumerator before the memory goes.
void VdsHwProvider::AddEnumerator(CVdsEnum* enumerator) {
    Lock lock(*this);
    m_enumerators.push_back(enumerator);
}

void VdsHwProvider::RemoveEnumerator(CVdsEnum* enumerator) {
    Lock lock(*this);
    eraseFirst(m_enumerators, enumerator);
}

// Clears the marks that deleteMatching tests with unrefreshedOnly: an object not marked again
// before such a call is retired by it.
void VdsHwProvider::ClearRefreshedMarks() {
    Lock lock(*this);
    for (VdsProviderOwned* object : m_objects) object->setRefreshed(false);
}

void VdsHwProvider::deleteMatching(const std::vector<VdsProviderOwned*>& list, VDS_OBJECT_TYPE type,
                                   bool unrefreshedOnly) {
    Lock lock(*this);
    // Held references: retiring one object may retire others of the list (a LUN its plexes).
    std::vector<VdsRef<VdsProviderOwned>> matching;
    // With unrefreshedOnly set, a refreshed object of the type stays and an unrefreshed one is
    // collected; without it, the mark is ignored. Collecting first also matters because retiring
    // removes entries from m_objects, which would upset a loop over that list.
    for (VdsProviderOwned* object : list)
        if (object->type() == type && !(unrefreshedOnly && object->refreshed()))
            matching.emplace_back(object);
    for (auto& object : matching) object->retire();
}

std::shared_ptr<VdsNotifier> VdsHwProvider::notifier() {
    Lock lock(*this);
    return m_notifier;
}

void VdsHwProvider::FlushNotifications() {
    if (t_providerLockDepth > 0) return;  // the outermost holder flushes
    // notifier() returns a shared copy and lets go of the lock, so the sink is called unlocked and
    // the queue survives a Close on another thread.
    if (std::shared_ptr<VdsNotifier> queue = notifier()) queue->flush();
}

// Uses up one reference of the caller's, whether or not the sink is adopted; the notifier adds its
// own. The first sink stays for good: a later one is just released, as is one that comes after
// Close.
void VdsHwProvider::SetAdviseSink(IVdsAdviseSink* sink) {
    {
        Lock lock(*this);
        if (!m_notifier && !m_closed && sink) m_notifier = std::make_shared<VdsNotifier>(sink);
    }
    if (sink) sink->Release();
}

HRESULT VdsHwProvider::RefreshProvider() {
    HRESULT hr = S_OK;
    try {
        Lock lock(*this);
        if (m_closed) return S_OK;
        hr = Refresh();
    } catch (...) {
        FinishRemovedSubSystems();
        throw;
    }
    FinishRemovedSubSystems();
    FlushNotifications();
    return hr;
}

void VdsHwProvider::RemoveSubSystem(VdsSubSystem* subSystem) { subSystem->retire(); }

// Stores the pointer without adding a reference, so the subsystem must stay alive until
// FinishRemovedSubSystems has called Finish on it.
void VdsHwProvider::deferFinish(VdsSubSystem* subSystem) {
    Lock lock(*this);
    m_removed.push_back(subSystem);
}

void VdsHwProvider::FinishRemovedSubSystems() {
    if (t_providerLockDepth > 0) return;  // joins never run under a provider lock
    std::vector<VdsSubSystem*> removed;
    {
        Lock lock(*this);
        // The swap hands each entry to exactly one thread. Subsystems deferred while Finish runs
        // land in the emptied list and wait for the next call.
        removed.swap(m_removed);
    }
    for (VdsSubSystem* subSystem : removed) subSystem->Finish();
}

void VdsHwProvider::Close() {
    std::shared_ptr<VdsNotifier> dropped;
    {
        Lock lock(*this);
        if (m_closed) return;
        // Set before anything is retired, so that Register refuses new objects from here on. A
        // second Close returns above without effect.
        m_closed = true;
        // With the notifier gone first, the retirements below queue no departure records.
        dropped = std::move(m_notifier);  // no final flush
        for (CVdsEnum* enumerator : m_enumerators) enumerator->detach();
        m_enumerators.clear();
        std::vector<VdsRef<VdsSubSystem>> subSystems;
        // References are collected first because retiring a subsystem unregisters it, which erases
        // it from m_subSystems during the loop.
        for (VdsSubSystem* subSystem : m_subSystems) subSystems.emplace_back(subSystem);
        for (auto& subSystem : subSystems) subSystem->retire();
    }
    // Done outside the lock, since dropping the last share releases the sink, which is a call into
    // foreign code.
    dropped.reset();
    FinishRemovedSubSystems();
}

// ---- COM-facing methods ----

HRESULT VdsHwProvider::IGetProperties(VDS_PROVIDER_PROP* pPropOUT) {
    return handleMethod(
        "VdsHwProvider::IGetProperties()", E_FAIL,
        [&](Answer& answer) {
            answer.require(pPropOUT != nullptr, "pPropOUT==NULL");
            Lock lock(*this);
            *pPropOUT = m_prop;
            // The copied pointers refer to the provider's own texts. They are cleared before the
            // first duplicateText, because a throw there would make the release step free storage
            // that CoTaskMemAlloc never gave out.
            pPropOUT->pwszName = nullptr;
            pPropOUT->pwszVersion = nullptr;
            pPropOUT->pwszName = duplicateText(m_prop.pwszName, answer);
            pPropOUT->pwszVersion = duplicateText(m_prop.pwszVersion, answer);
            answer = S_OK;
        },
        [&] {
            // The release step also runs after the failed null check, when there is nothing to
            // clear.
            if (!pPropOUT) return;
            CoTaskMemFree(pPropOUT->pwszName);
            CoTaskMemFree(pPropOUT->pwszVersion);
            *pPropOUT = VDS_PROVIDER_PROP{};
        });
}

HRESULT VdsHwProvider::IGetObject(VDS_OBJECT_ID id, LONG typeIN, IUnknown** ppIUnknownOUT) {
    return handleMethod("VdsHwProvider::IGetObject()", VDS_E_OBJECT_NOT_FOUND, [&](Answer& answer) {
        answer.require(ppIUnknownOUT != nullptr, "ppIUnknownOUT==NULL");
        *ppIUnknownOUT = nullptr;
        // The output is already null at this point, so a caller that ignores E_INVALIDARG does not
        // read a stale pointer.
        answer.require(validObjectType(typeIN), "typeIN==INVALID");
        Lock lock(*this);
        VdsProviderOwned* object = FindObject(id, static_cast<VDS_OBJECT_TYPE>(typeIN));
        // An object that has no wrapper is reported as not found. AddRef happens under the lock
        // taken above, before another thread can retire the object.
        if (object && object->wrapper()) {
            object->wrapper()->AddRef();
            *ppIUnknownOUT = object->wrapper();
            answer = S_OK;
        } else {
            answer = VDS_E_OBJECT_NOT_FOUND;
        }
    });
}

HRESULT VdsHwProvider::IQueryIfCreatedLun(LPWSTR pwszDevicePathIN, VDS_LUN_INFORMATION* pLunInfoIN,
                                          VDS_OBJECT_ID* pLunIdOUT) {
    return handleMethod("VdsHwProvider::IQueryIfCreatedLun()", VDS_E_OBJECT_NOT_FOUND, [&](Answer& answer) {
        answer.require(pwszDevicePathIN != nullptr, "pwszDevicePathIN==NULL");
        answer.require(pLunInfoIN != nullptr, "pLunInfoIN==NULL");
        answer.require(pLunIdOUT != nullptr, "pLunIdOUT==NULL");
        Lock lock(*this);
        for (VdsProviderOwned* object : m_objects) {
            if (object->type() != VDS_OT_LUN) continue;
            // The type test above makes the downcast valid. The first matching LUN ends the
            // search, and without a match *pLunIdOUT is left untouched.
            if (static_cast<VdsLun*>(object)->MatchesIdentification(pwszDevicePathIN, pLunInfoIN)) {
                *pLunIdOUT = object->id();
                answer = S_OK;
                return;
            }
        }
        answer = VDS_E_OBJECT_NOT_FOUND;
    });
}

HRESULT VdsHwProvider::ISetAllPathStatusesFromHbaPort(const VDS_HBAPORT_PROP& hbaPortPropIN, LONG statusIN) {
    return handleMethod("VdsHwProvider::ISetAllPathStatusesFromHbaPort()", E_FAIL, [&](Answer& answer) {
        // The port record is passed on as it came and never read here.
        answer.require(validPathStatus(statusIN), "statusIN==INVALID");
        // Whatever SetAllPathStatusesFromHbaPort returns becomes the answer, failures included;
        // E_FAIL would stand only if nothing were assigned.
        answer = SetAllPathStatusesFromHbaPort(hbaPortPropIN, static_cast<VDS_PATH_STATUS>(statusIN));
    });
}

HRESULT VdsHwProvider::IQuerySubSystems(IEnumVdsObject** ppEnumOUT) {
    // Declared outside both lambdas so that the release step can drop an enumerator created before
    // a failure.
    CVdsEnum* enumerator = nullptr;
    return handleMethod(
        "VdsHwProvider::IQuerySubSystems()", S_OK,
        [&](Answer& answer) {
            answer.require(ppEnumOUT != nullptr, "ppEnumOUT==NULL");
            *ppEnumOUT = nullptr;
            enumerator = CreateEnumerator();
            {
                // CreateEnumerator has released its lock by now, so it is taken again:
                // m_subSystems must not change while it is copied. Success needs no assignment, as
                // the default answer is S_OK; a failed allocation thus ends as E_UNEXPECTED.
                Lock lock(*this);
                enumerator->appendAll(m_subSystems);
            }
            *ppEnumOUT = enumerator;
        },
        [&] {
            if (enumerator) enumerator->Release();
            if (ppEnumOUT) *ppEnumOUT = nullptr;
        });
}

HRESULT VdsHwProvider::IGetProviderType(VDS_HWPROVIDER_TYPE* pTypeOUT) {
    return handleMethod("VdsHwProvider::IGetProviderType()", S_OK, [&](Answer& answer) {
        answer.require(pTypeOUT != nullptr, "pTypeOUT==NULL");
        answer = GetProviderType(pTypeOUT);
    });
}

}  // namespace vds
