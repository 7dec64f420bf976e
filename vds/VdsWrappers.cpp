// The COM wrapper classes: forwarding, and the provider's load and unload.
#include "vds/VdsWrappers.h"

#include <cstdio>
#include <new>

#include "vds/VdsEnum.h"
#include "vds/VdsException.h"
#include "vds/VdsHandler.h"
#include "vds/VdsModule.h"

namespace vds {

namespace {

// Default logger, used when the creator of the provider wrapper passes none. fputs adds no line
// end, so the newline is written separately. The flush makes the line visible at once even when
// standard output is a pipe or a file, where it would otherwise sit in the buffer.
void logToStandardOutput(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Turns the null result of a nothrow allocation into a thrown HRESULT for the create methods of
// the subsystem, drive, LUN and plex wrappers, so their callers get a usable pointer or an
// exception. The cast fixes the thrown type: a catch clause for HRESULT matches by exact type and
// would not convert another integer type.
template <class T>
T* created(T* wrapper) {
    if (!wrapper) throw static_cast<HRESULT>(E_OUTOFMEMORY);
    return wrapper;
}

}  // namespace

// ---- CVdsHwProvider ----

CVdsHwProvider::CVdsHwProvider(VdsProviderFactory factory, VdsEventLogger logger)
    : m_factory(factory), m_logger(logger ? logger : &logToStandardOutput) {
    // Registration is the last step, so code that finds the wrapper in the live list sees the
    // factory and logger already set. The wrapper is listed before any provider is loaded; being
    // in the list does not mean that OnLoad has succeeded.
    addLiveProvider(this);
}

// Undoes the registration made in the constructor, so the live list does not keep a pointer to a
// destroyed wrapper.
CVdsHwProvider::~CVdsHwProvider() { removeLiveProvider(this); }

// Takes the same lock as OnLoad and OnUnload, so a caller waits for a load or unload in progress
// and gets the state after it, not one from the middle. The answer can be outdated as soon as the
// lock is released.
bool CVdsHwProvider::isLoaded() {
    VdsLockGuard load(m_loadLock);
    return static_cast<bool>(m_link.acquire());
}

// Returns null when the allocation fails, so the caller must test the result. The other wrappers
// differ: their create methods pass through created and throw E_OUTOFMEMORY instead. The new
// wrapper has no provider behind it until OnLoad succeeds.
CVdsHwProvider* CVdsHwProvider::create(VdsProviderFactory factory, VdsEventLogger logger) {
    return new (std::nothrow) CVdsHwProvider(factory, logger);
}

// Maps an interface id to the matching base of this object, or null for an id it does not support.
// The casts matter because each interface base has its own address and method table; returning
// plain this for all ids would make callers use the wrong table. IUnknown always goes through
// IVdsProvider, since COM requires the same IUnknown pointer on every query for one object. No
// reference is counted here. A newly implemented interface needs its own line, or clients cannot
// reach it.
void* CVdsHwProvider::interfaceFor(REFIID riid) {
    if (sameIid(riid, IID_IUnknown) || sameIid(riid, IID_IVdsProvider)) return static_cast<IVdsProvider*>(this);
    if (sameIid(riid, IID_IVdsHwProvider)) return static_cast<IVdsHwProvider*>(this);
    if (sameIid(riid, IID_IVdsHwProviderType)) return static_cast<IVdsHwProviderType*>(this);
    if (sameIid(riid, IID_IVdsProviderPrivate)) return static_cast<IVdsProviderPrivate*>(this);
    if (sameIid(riid, IID_IVdsHwProviderPrivate)) return static_cast<IVdsHwProviderPrivate*>(this);
    if (sameIid(riid, IID_IVdsHwProviderPrivateMpio)) return static_cast<IVdsHwProviderPrivateMpio*>(this);
    return nullptr;
}

// Pattern of the forwarding methods: the link supplies the provider object, the lambda calls its
// I-prefixed counterpart, and the second argument is the answer when no object is linked. Before
// OnLoad and after OnUnload a client therefore gets VDS_E_OBJECT_DELETED. The lambda captures the
// parameters by reference, so it must have run before this method returns.
HRESULT STDMETHODCALLTYPE CVdsHwProvider::GetProperties(VDS_PROVIDER_PROP* pProviderProp) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsHwProvider& p) { return p.IGetProperties(pProviderProp); });
}

HRESULT STDMETHODCALLTYPE CVdsHwProvider::QuerySubSystems(IEnumVdsObject** ppEnum) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsHwProvider& p) { return p.IQuerySubSystems(ppEnum); });
}

// Succeeds without reaching the provider, even when none is loaded. CVdsSubSystem::Reenumerate, in
// contrast, is forwarded to its object.
HRESULT STDMETHODCALLTYPE CVdsHwProvider::Reenumerate() { return S_OK; }

// Answers success without doing any work and without looking at the link, as Reenumerate above.
HRESULT STDMETHODCALLTYPE CVdsHwProvider::Refresh() { return S_OK; }

HRESULT STDMETHODCALLTYPE CVdsHwProvider::GetProviderType(VDS_HWPROVIDER_TYPE* pType) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsHwProvider& p) { return p.IGetProviderType(pType); });
}

HRESULT STDMETHODCALLTYPE CVdsHwProvider::GetObject(VDS_OBJECT_ID ObjectId, VDS_OBJECT_TYPE type,
                                                    IUnknown** ppObjectUnk) {
    // Every enumeration-typed argument is read as the integer the caller passed, never as the enumeration.
    const LONG typeValue = enumArgument(type);
    return vdsForward(m_link, VDS_E_OBJECT_DELETED,
                      [&](VdsHwProvider& p) { return p.IGetObject(ObjectId, typeValue, ppObjectUnk); });
}

HRESULT STDMETHODCALLTYPE CVdsHwProvider::QueryIfCreatedLun(LPWSTR pwszDevicePath, VDS_LUN_INFORMATION* pVdsLunInformation,
                                                            VDS_OBJECT_ID* pLunId) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsHwProvider& p) {
        return p.IQueryIfCreatedLun(pwszDevicePath, pVdsLunInformation, pLunId);
    });
}

// The port properties arrive by value, so the lambda refers to this call's own copy, which lives
// until the method returns. Only the status is an enumeration argument and needs the conversion to
// LONG.
HRESULT STDMETHODCALLTYPE CVdsHwProvider::SetAllPathStatusesFromHbaPort(VDS_HBAPORT_PROP hbaPortProp,
                                                                        VDS_PATH_STATUS status) {
    const LONG statusValue = enumArgument(status);
    return vdsForward(m_link, VDS_E_OBJECT_DELETED,
                      [&](VdsHwProvider& p) { return p.ISetAllPathStatusesFromHbaPort(hbaPortProp, statusValue); });
}

// Creates, initialises and publishes the provider. The load lock is held throughout, so of two
// simultaneous calls the second waits and then finds the provider of the first instead of creating
// another. The first parameter is ignored. Failures inside the first lambda are thrown; the second
// lambda takes apart whatever was created but not yet published.
HRESULT STDMETHODCALLTYPE CVdsHwProvider::OnLoad(LPWSTR, IUnknown* pCallbackObject) {
    constexpr const char* kMethod = "CVdsHwProvider::OnLoad()";
    VdsLockGuard load(m_loadLock);
    // A repeated load succeeds and keeps the existing provider; the new callback object is not
    // looked at. This test comes before the one for a stopping server, so a provider that is still
    // loaded answers S_OK even then.
    if (m_link.acquire()) return S_OK;
    // A server that is stopping has unloaded every provider and is about to free storkyx.
    if (!isServing()) return CO_E_SERVER_STOPPING;
    // Declared outside both lambdas because they share it: non-null means that the provider exists
    // and still belongs to this method.
    VdsHwProvider* provider = nullptr;
    return handleMethod(
        kMethod, S_OK,
        [&](Answer&) {
            // A missing factory is treated like a factory that returns null: both end in the
            // exception below. The factory receives this wrapper, so the provider it builds can
            // refer back to it.
            provider = m_factory ? m_factory(this) : nullptr;
            if (!provider) throw VdsException(kMethod, "Failed to allocate VdsHwProvider derived object", 0);
            provider->Init();
            // The sink is optional. Without a callback object the result is set to E_NOINTERFACE
            // and the load goes on, only with a log line. The null test on the sink also covers a
            // QueryInterface that reports success but delivers no pointer.
            IVdsAdviseSink* sink = nullptr;
            HRESULT hr = pCallbackObject ? pCallbackObject->QueryInterface(IID_IVdsAdviseSink, reinterpret_cast<void**>(&sink))
                                         : E_NOINTERFACE;
            if (FAILED(hr) || !sink) {
                // The text is fixed apart from at most eight hexadecimal digits, so 96 bytes are
                // ample. With no callback object the line reads "Unable to get IVdsAdviseSink
                // interface (0x80004002)", 51 characters and the terminator.
                char text[96];
                std::snprintf(text, sizeof text, "Unable to get IVdsAdviseSink interface (0x%0x)",
                              static_cast<unsigned>(hr));
                m_logger(text);
            } else {
                provider->SetAdviseSink(sink);
            }
            // Published last: until this line, forwarded calls find no object and get
            // VDS_E_OBJECT_DELETED, so no client reaches a provider that is not yet initialised or
            // has no sink set.
            m_link.set(provider);
            // The link has the provider now. Clearing the local pointer keeps the cleanup lambda
            // from closing and releasing a provider that is in use.
            provider = nullptr;
        },
        [&] {
            // A provider that failed to load is taken apart at once.
            if (provider) {
                // Close comes before release, the same order as in OnUnload, because the pointer
                // must not be used after this method has given up its reference.
                provider->Close();
                provider->release();
            }
        });
}

// Detaches the provider, closes it and waits for its end. The load lock stays held during the
// wait, so a new OnLoad cannot start a second provider beside the one going away. For the same
// reason, a thread that the provider waits for must not call OnLoad, OnUnload or isLoaded on this
// wrapper, or both sides would wait forever. The BOOL argument is ignored.
HRESULT STDMETHODCALLTYPE CVdsHwProvider::OnUnload(BOOL) {
    VdsLockGuard load(m_loadLock);
    // Detaching comes first, so that calls arriving from now on find no provider while it is being
    // closed. A null result means that nothing was loaded, which makes a second unload a harmless
    // success.
    VdsHwProvider* provider = m_link.detach();
    if (!provider) return S_OK;
    try {
        // Returns only when the provider's memory is gone: no call is inside any of its objects, and every
        // worker thread of its subsystems has ended.
        std::mutex freedLock;
        // These three locals are used by the callback through references. They stay valid because
        // this method does not leave the normal path before the callback has set the flag.
        std::condition_variable freedSignal;
        bool freed = false;
        // Must be installed before Close and release: the release may drop the last reference and
        // free the provider at once, and a callback set later would never be called. The signal is
        // sent while the mutex is held, so the waiting thread cannot wake, return and destroy the
        // condition variable while notify_all is still using it.
        provider->setOnFreed([&] {
            std::lock_guard<std::mutex> guard(freedLock);
            freed = true;
            freedSignal.notify_all();
        });
        provider->Close();
        provider->release();
        // Locked only after release, because release may run the callback on this very thread. The
        // callback locks the same non-recursive mutex, so taking it earlier would block the thread
        // on itself.
        std::unique_lock<std::mutex> guard(freedLock);
        // The flag covers both orders. If the provider was freed inside release, freed is already
        // true and the wait ends at once; otherwise the thread sleeps until the callback signals.
        // Testing the flag also absorbs spurious wake-ups.
        freedSignal.wait(guard, [&] { return freed; });
    } catch (...) {
    }
    return S_OK;
}

// ---- CVdsSubSystem ----

CVdsSubSystem* CVdsSubSystem::create(VdsSubSystem* object) { return created(new (std::nothrow) CVdsSubSystem(object)); }

// Same scheme as CVdsHwProvider::interfaceFor: IVdsSubSystem stands for IUnknown, so the identity
// pointer is the same on each query, and each further interface is returned through its own base.
void* CVdsSubSystem::interfaceFor(REFIID riid) {
    if (sameIid(riid, IID_IUnknown) || sameIid(riid, IID_IVdsSubSystem)) return static_cast<IVdsSubSystem*>(this);
    if (sameIid(riid, IID_IVdsSubSystemNaming)) return static_cast<IVdsSubSystemNaming*>(this);
    if (sameIid(riid, IID_IVdsMaintenance)) return static_cast<IVdsMaintenance*>(this);
    return nullptr;
}

// Eight subsystem methods answer E_FAIL without an object, the rest VDS_E_OBJECT_DELETED.
HRESULT STDMETHODCALLTYPE CVdsSubSystem::GetProperties(VDS_SUB_SYSTEM_PROP* p) {
    return vdsForward(m_link, E_FAIL, [&](VdsSubSystem& s) { return s.IGetProperties(p); });
}
HRESULT STDMETHODCALLTYPE CVdsSubSystem::GetProvider(IVdsProvider** p) {
    return vdsForward(m_link, E_FAIL, [&](VdsSubSystem& s) { return s.IGetProvider(p); });
}
// This query and the two for LUNs and drives share QueryObjects on the subsystem and differ only
// in the object type they pass.
HRESULT STDMETHODCALLTYPE CVdsSubSystem::QueryControllers(IEnumVdsObject** p) {
    return vdsForward(m_link, E_FAIL, [&](VdsSubSystem& s) { return s.QueryObjects(VDS_OT_CONTROLLER, p); });
}
HRESULT STDMETHODCALLTYPE CVdsSubSystem::QueryLuns(IEnumVdsObject** p) {
    return vdsForward(m_link, E_FAIL, [&](VdsSubSystem& s) { return s.QueryObjects(VDS_OT_LUN, p); });
}
HRESULT STDMETHODCALLTYPE CVdsSubSystem::QueryDrives(IEnumVdsObject** p) {
    return vdsForward(m_link, E_FAIL, [&](VdsSubSystem& s) { return s.QueryObjects(VDS_OT_DRIVE, p); });
}
HRESULT STDMETHODCALLTYPE CVdsSubSystem::GetDrive(SHORT bus, SHORT slot, IVdsDrive** p) {
    return vdsForward(m_link, E_FAIL, [&](VdsSubSystem& s) { return s.IGetDrive(bus, slot, p); });
}
// Unlike the provider's method of the same name, this one reaches the object, and its result is
// what the object reports.
HRESULT STDMETHODCALLTYPE CVdsSubSystem::Reenumerate() {
    return vdsForward(m_link, E_FAIL, [&](VdsSubSystem& s) { return s.IReenumerate(); });
}
// Each array travels with its own count, in the order online, then offline. Swapping the pairs
// would still compile, since both have the same types.
HRESULT STDMETHODCALLTYPE CVdsSubSystem::SetControllerStatus(VDS_OBJECT_ID* online, LONG numOnline,
                                                             VDS_OBJECT_ID* offline, LONG numOffline) {
    return vdsForward(m_link, E_FAIL,
                      [&](VdsSubSystem& s) { return s.ISetControllerStatus(online, numOnline, offline, numOffline); });
}
// From here on the subsystem methods answer VDS_E_OBJECT_DELETED without an object, where those
// above answer E_FAIL. Clients can see the difference, so keep the second argument as it is when
// editing a method.
HRESULT STDMETHODCALLTYPE CVdsSubSystem::CreateLun(VDS_LUN_TYPE type, ULONGLONG size, VDS_OBJECT_ID* drives,
                                                   LONG numDrives, LPWSTR unmask, VDS_HINTS* hints,
                                                   IVdsAsync** async) {
    const LONG typeValue = enumArgument(type);
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsSubSystem& s) {
        return s.ICreateLun(typeValue, size, drives, numDrives, unmask, hints, async);
    });
}
// The order is first the drive being replaced, then its replacement. Both are ids of the same
// type, so the compiler does not notice an exchange.
HRESULT STDMETHODCALLTYPE CVdsSubSystem::ReplaceDrive(VDS_OBJECT_ID replaced, VDS_OBJECT_ID replacement) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsSubSystem& s) { return s.IReplaceDrive(replaced, replacement); });
}
HRESULT STDMETHODCALLTYPE CVdsSubSystem::SetStatus(VDS_SUB_SYSTEM_STATUS status) {
    const LONG statusValue = enumArgument(status);
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsSubSystem& s) { return s.ISetStatus(statusValue); });
}
HRESULT STDMETHODCALLTYPE CVdsSubSystem::QueryMaxLunCreateSize(VDS_LUN_TYPE type, VDS_OBJECT_ID* drives,
                                                               LONG numDrives, VDS_HINTS* hints, ULONGLONG* max) {
    const LONG typeValue = enumArgument(type);
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsSubSystem& s) {
        return s.IQueryMaxLunCreateSize(typeValue, drives, numDrives, hints, max);
    });
}
HRESULT STDMETHODCALLTYPE CVdsSubSystem::SetFriendlyName(LPWSTR name) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsSubSystem& s) { return s.ISetFriendlyName(name); });
}
// The three maintenance methods pass the operation on as a LONG without checking its range here,
// so an unknown value reaches the subsystem object, which has to decide about it.
HRESULT STDMETHODCALLTYPE CVdsSubSystem::StartMaintenance(VDS_MAINTENANCE_OPERATION operation) {
    const LONG value = enumArgument(operation);
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsSubSystem& s) { return s.IStartMaintenance(value); });
}
HRESULT STDMETHODCALLTYPE CVdsSubSystem::StopMaintenance(VDS_MAINTENANCE_OPERATION operation) {
    const LONG value = enumArgument(operation);
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsSubSystem& s) { return s.IStopMaintenance(value); });
}
HRESULT STDMETHODCALLTYPE CVdsSubSystem::PulseMaintenance(VDS_MAINTENANCE_OPERATION operation, ULONG count) {
    const LONG value = enumArgument(operation);
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsSubSystem& s) { return s.IPulseMaintenance(value, count); });
}

// ---- CVdsDrive ----

CVdsDrive* CVdsDrive::create(VdsDrive* object) { return created(new (std::nothrow) CVdsDrive(object)); }

// IVdsMaintenance is offered by the drive as well as by the subsystem, but each wrapper returns
// its own base, so a maintenance call acts on the object whose wrapper was queried.
void* CVdsDrive::interfaceFor(REFIID riid) {
    if (sameIid(riid, IID_IUnknown) || sameIid(riid, IID_IVdsDrive)) return static_cast<IVdsDrive*>(this);
    if (sameIid(riid, IID_IVdsMaintenance)) return static_cast<IVdsMaintenance*>(this);
    return nullptr;
}

// A drive without an object answers VDS_E_OBJECT_DELETED here, while the subsystem's GetProperties
// answers E_FAIL in the same situation.
HRESULT STDMETHODCALLTYPE CVdsDrive::GetProperties(VDS_DRIVE_PROP* p) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsDrive& d) { return d.IGetProperties(p); });
}
HRESULT STDMETHODCALLTYPE CVdsDrive::GetSubSystem(IVdsSubSystem** p) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsDrive& d) { return d.IGetSubSystem(p); });
}
HRESULT STDMETHODCALLTYPE CVdsDrive::QueryExtents(VDS_DRIVE_EXTENT** extents, LONG* count) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsDrive& d) { return d.IQueryExtents(extents, count); });
}
// The flags are a plain ULONG and not an enumeration, so they go through without enumArgument, as
// in ClearFlags.
HRESULT STDMETHODCALLTYPE CVdsDrive::SetFlags(ULONG flags) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsDrive& d) { return d.ISetFlags(flags); });
}
HRESULT STDMETHODCALLTYPE CVdsDrive::ClearFlags(ULONG flags) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsDrive& d) { return d.IClearFlags(flags); });
}
HRESULT STDMETHODCALLTYPE CVdsDrive::SetStatus(VDS_DRIVE_STATUS status) {
    const LONG statusValue = enumArgument(status);
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsDrive& d) { return d.ISetStatus(statusValue); });
}
HRESULT STDMETHODCALLTYPE CVdsDrive::StartMaintenance(VDS_MAINTENANCE_OPERATION operation) {
    const LONG value = enumArgument(operation);
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsDrive& d) { return d.IStartMaintenance(value); });
}
HRESULT STDMETHODCALLTYPE CVdsDrive::StopMaintenance(VDS_MAINTENANCE_OPERATION operation) {
    const LONG value = enumArgument(operation);
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsDrive& d) { return d.IStopMaintenance(value); });
}
HRESULT STDMETHODCALLTYPE CVdsDrive::PulseMaintenance(VDS_MAINTENANCE_OPERATION operation, ULONG count) {
    const LONG value = enumArgument(operation);
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsDrive& d) { return d.IPulseMaintenance(value, count); });
}

// ---- CVdsLun ----

CVdsLun* CVdsLun::create(VdsLun* object) { return created(new (std::nothrow) CVdsLun(object)); }

// IVdsLun stands for IUnknown here. The naming, controller port and multipath interfaces are
// separate bases, so a client must query for them and cannot simply cast an IVdsLun pointer.
void* CVdsLun::interfaceFor(REFIID riid) {
    if (sameIid(riid, IID_IUnknown) || sameIid(riid, IID_IVdsLun)) return static_cast<IVdsLun*>(this);
    if (sameIid(riid, IID_IVdsLunNaming)) return static_cast<IVdsLunNaming*>(this);
    if (sameIid(riid, IID_IVdsLunControllerPorts)) return static_cast<IVdsLunControllerPorts*>(this);
    if (sameIid(riid, IID_IVdsLunMpio)) return static_cast<IVdsLunMpio*>(this);
    return nullptr;
}

HRESULT STDMETHODCALLTYPE CVdsLun::GetProperties(VDS_LUN_PROP* p) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.IGetProperties(p); });
}
HRESULT STDMETHODCALLTYPE CVdsLun::GetSubSystem(IVdsSubSystem** p) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.IGetSubSystem(p); });
}
HRESULT STDMETHODCALLTYPE CVdsLun::GetIdentificationData(VDS_LUN_INFORMATION* p) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.IGetIdentificationData(p); });
}
// Refused without looking at the link, so a LUN whose object is gone gives the same answer. The
// output pointer is not written; a caller must test the result before using it. The query by
// controller port, QueryActiveControllerPorts, is forwarded.
HRESULT STDMETHODCALLTYPE CVdsLun::QueryActiveControllers(IEnumVdsObject**) { return VDS_E_NOT_SUPPORTED; }
HRESULT STDMETHODCALLTYPE CVdsLun::Extend(ULONGLONG bytes, VDS_OBJECT_ID* drives, LONG numDrives, IVdsAsync** async) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.IExtend(bytes, drives, numDrives, async); });
}
HRESULT STDMETHODCALLTYPE CVdsLun::Shrink(ULONGLONG bytes, IVdsAsync** async) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.IShrink(bytes, async); });
}
HRESULT STDMETHODCALLTYPE CVdsLun::QueryPlexes(IEnumVdsObject** p) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.IQueryPlexes(p); });
}
HRESULT STDMETHODCALLTYPE CVdsLun::AddPlex(VDS_OBJECT_ID lunId, IVdsAsync** async) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.IAddPlex(lunId, async); });
}
HRESULT STDMETHODCALLTYPE CVdsLun::RemovePlex(VDS_OBJECT_ID plexId, IVdsAsync** async) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.IRemovePlex(plexId, async); });
}
HRESULT STDMETHODCALLTYPE CVdsLun::Recover(IVdsAsync** async) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.IRecover(async); });
}
HRESULT STDMETHODCALLTYPE CVdsLun::SetMask(LPWSTR list) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.ISetMask(list); });
}
// Only the object behind the link is asked to delete. The wrapper is not freed here, because
// clients may still hold COM references to it.
HRESULT STDMETHODCALLTYPE CVdsLun::Delete() {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.IDelete(); });
}
// Refused like QueryActiveControllers, whatever the arguments. The variant for ports,
// AssociateControllerPorts, is the one that reaches the LUN.
HRESULT STDMETHODCALLTYPE CVdsLun::AssociateControllers(VDS_OBJECT_ID*, LONG, VDS_OBJECT_ID*, LONG) {
    return VDS_E_NOT_SUPPORTED;
}
HRESULT STDMETHODCALLTYPE CVdsLun::QueryHints(VDS_HINTS* hints) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.IQueryHints(hints); });
}
HRESULT STDMETHODCALLTYPE CVdsLun::ApplyHints(VDS_HINTS* hints) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.IApplyHints(hints); });
}
HRESULT STDMETHODCALLTYPE CVdsLun::SetStatus(VDS_LUN_STATUS status) {
    const LONG statusValue = enumArgument(status);
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.ISetStatus(statusValue); });
}
HRESULT STDMETHODCALLTYPE CVdsLun::QueryMaxLunExtendSize(VDS_OBJECT_ID* drives, LONG numDrives, ULONGLONG* max) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED,
                      [&](VdsLun& l) { return l.IQueryMaxLunExtendSize(drives, numDrives, max); });
}
HRESULT STDMETHODCALLTYPE CVdsLun::SetFriendlyName(LPWSTR name) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.ISetFriendlyName(name); });
}
// The active ports and their count come first, then the inactive ones, and the LUN object receives
// them in the same order.
HRESULT STDMETHODCALLTYPE CVdsLun::AssociateControllerPorts(VDS_OBJECT_ID* active, LONG numActive,
                                                            VDS_OBJECT_ID* inactive, LONG numInactive) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) {
        return l.IAssociateControllerPorts(active, numActive, inactive, numInactive);
    });
}
HRESULT STDMETHODCALLTYPE CVdsLun::QueryActiveControllerPorts(IEnumVdsObject** p) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.IQueryActiveControllerPorts(p); });
}
HRESULT STDMETHODCALLTYPE CVdsLun::GetPathInfo(VDS_PATH_INFO** paths, LONG* count) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.IGetPathInfo(paths, count); });
}
// The policy is an output here, so its pointer is passed on unchanged. SetLoadBalancePolicy takes
// the policy by value and therefore converts it to a LONG first.
HRESULT STDMETHODCALLTYPE CVdsLun::GetLoadBalancePolicy(VDS_LOADBALANCE_POLICY_ENUM* policy, VDS_PATH_POLICY** paths,
                                                        LONG* count) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED,
                      [&](VdsLun& l) { return l.IGetLoadBalancePolicy(policy, paths, count); });
}
HRESULT STDMETHODCALLTYPE CVdsLun::SetLoadBalancePolicy(VDS_LOADBALANCE_POLICY_ENUM policy, VDS_PATH_POLICY* paths,
                                                        LONG count) {
    const LONG policyValue = enumArgument(policy);
    return vdsForward(m_link, VDS_E_OBJECT_DELETED,
                      [&](VdsLun& l) { return l.ISetLoadBalancePolicy(policyValue, paths, count); });
}
HRESULT STDMETHODCALLTYPE CVdsLun::GetSupportedLbPolicies(ULONG* flags) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLun& l) { return l.IGetSupportedLbPolicies(flags); });
}

// ---- CVdsLunPlex ----

CVdsLunPlex* CVdsLunPlex::create(VdsLunPlex* object) { return created(new (std::nothrow) CVdsLunPlex(object)); }

// A plex has a single interface, which also serves as its IUnknown; any other id gives null.
void* CVdsLunPlex::interfaceFor(REFIID riid) {
    if (sameIid(riid, IID_IUnknown) || sameIid(riid, IID_IVdsLunPlex)) return static_cast<IVdsLunPlex*>(this);
    return nullptr;
}

HRESULT STDMETHODCALLTYPE CVdsLunPlex::GetProperties(VDS_LUN_PLEX_PROP* p) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLunPlex& x) { return x.IGetProperties(p); });
}
// Leads from the plex back to its LUN. The output parameter is filled, if at all, by the plex
// object, so without an object this call leaves it to the caller to rely on the error code alone.
HRESULT STDMETHODCALLTYPE CVdsLunPlex::GetLun(IVdsLun** p) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLunPlex& x) { return x.IGetLun(p); });
}
HRESULT STDMETHODCALLTYPE CVdsLunPlex::QueryExtents(VDS_DRIVE_EXTENT** extents, LONG* count) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLunPlex& x) { return x.IQueryExtents(extents, count); });
}
HRESULT STDMETHODCALLTYPE CVdsLunPlex::QueryHints(VDS_HINTS* hints) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLunPlex& x) { return x.IQueryHints(hints); });
}
HRESULT STDMETHODCALLTYPE CVdsLunPlex::ApplyHints(VDS_HINTS* hints) {
    return vdsForward(m_link, VDS_E_OBJECT_DELETED, [&](VdsLunPlex& x) { return x.IApplyHints(hints); });
}

}  // namespace vds
