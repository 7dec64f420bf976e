#include "snmp/Extension.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <utility>

#include "platform/seam.h"
#include "snmp/Mib.h"
#include "snmp/MibIdentifiers.h"
#include "snmp/Traps.h"

namespace stor::snmp {

namespace {

struct TrapRecord {
    AsnInteger32 specificCode;
    UINT count;
    SnmpVarBind* bindings;  // SnmpUtilMemAlloc'ed; handed to the host with the trap
};

// Process-wide state. Only pointers and plain values, so nothing here is destroyed at process exit while
// a refresh thread might still run.
struct State {
    LONG initialised = 0;
    HANDLE trapEvent = nullptr;
    HANDLE trapMutex = nullptr;
    HANDLE cacheMutex = nullptr;
    HANDLE stopEvent = nullptr;  // manual reset: ends the refresh thread's pause
    HANDLE thread = nullptr;
    HMODULE threadModule = nullptr;  // the refresh thread's own reference to this library
    std::deque<TrapRecord>* queue = nullptr;  // guarded by trapMutex
    MibRows* rows = nullptr;                  // guarded by cacheMutex
    DWORD uptimeReference = 0;
    int32_t lastSeen = 0;                     // guarded by cacheMutex
    LONG rebuildNeeded = 0;
    time_t loadTime = 0;
    uint64_t droppedTraps = 0;                // guarded by trapMutex
    std::atomic<bool> stop{false};
    std::atomic<bool> threadEnded{false};
};
State g;

UINT gViewIds[kViewLength] = {kViewIds[0], kViewIds[1], kViewIds[2], kViewIds[3], kViewIds[4],
                              kViewIds[5], kViewIds[6], kViewIds[7], kViewIds[8]};

// Conversion results: 0, an SNMP error status, or a value of no known kind (the trap path fails on it,
// the query path leaves the value as it was).
constexpr int kUnknownKind = -1;

void freeBindings(SnmpVarBind* bindings, UINT count) {
    for (UINT i = 0; i < count; ++i) SnmpUtilVarBindFree(&bindings[i]);
    SnmpUtilMemFree(bindings);
}

// Frees a value the host's binding holds, by its type, as SnmpUtilAsnAnyFree does (which the 32-bit
// import library of the cross build lacks): an object identifier's sub-identifiers, a dynamic octet
// string's bytes.
void freeValue(AsnAny& any) {
    switch (any.asnType) {
    case ASN_OBJECTIDENTIFIER: {
        AsnObjectIdentifier object = any.asnValue.object;
        SnmpUtilOidFree(&object);
        break;
    }
    case ASN_OCTETSTRING:
    case ASN_BITS:
    case ASN_SEQUENCE:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
        if (any.asnValue.string.dynamic && any.asnValue.string.stream) SnmpUtilMemFree(any.asnValue.string.stream);
        break;
    default:
        break;
    }
    std::memset(&any.asnValue, 0, sizeof any.asnValue);
    any.asnType = ASN_NULL;
}

// Writes a binding of ours into one of the host's. The host's records are packed, so their members are
// copied out and back rather than referenced.
int writeBinding(SnmpVarBind* target, const MibVarBind& source) {
    AsnObjectIdentifier name;
    std::memcpy(&name, &target->name, sizeof name);
    if (name.ids) SnmpUtilOidFree(&name);
    name = {};
    AsnObjectIdentifier from{static_cast<UINT>(source.name.size()), const_cast<UINT*>(source.name.data())};
    const bool copied = SnmpUtilOidCpy(&name, &from) != 0;
    std::memcpy(&target->name, &name, sizeof name);
    if (!copied) return SNMP_ERRORSTATUS_GENERR;

    const MibValue& value = source.value;
    AsnAny any;
    std::memcpy(&any, &target->value, sizeof any);
    switch (value.kind) {
    case kMibInteger:
    case kMibInteger2:
        freeValue(any);
        any.asnType = ASN_INTEGER;
        any.asnValue.number = value.number;
        break;
    case kMibText:
    case kMibCellText: {
        freeValue(any);
        const UINT length = static_cast<UINT>(value.text.size());
        auto* bytes = static_cast<BYTE*>(SnmpUtilMemAlloc(length ? length : 1));
        if (!bytes) {
            std::memcpy(&target->value, &any, sizeof any);
            return SNMP_ERRORSTATUS_GENERR;
        }
        std::memcpy(bytes, value.text.data(), length);
        any.asnType = ASN_OCTETSTRING;
        any.asnValue.string.stream = bytes;
        any.asnValue.string.length = length;
        any.asnValue.string.dynamic = TRUE;
        break;
    }
    case kMibObjectId: {
        freeValue(any);
        AsnObjectIdentifier oid{};
        AsnObjectIdentifier oidFrom{static_cast<UINT>(source.oid.size()), const_cast<UINT*>(source.oid.data())};
        if (!SnmpUtilOidCpy(&oid, &oidFrom)) {
            std::memcpy(&target->value, &any, sizeof any);
            return SNMP_ERRORSTATUS_GENERR;
        }
        any.asnType = ASN_OBJECTIDENTIFIER;
        any.asnValue.object = oid;
        break;
    }
    default:
        return kUnknownKind;
    }
    std::memcpy(&target->value, &any, sizeof any);
    return SNMP_ERRORSTATUS_NOERROR;
}

// Converts the bindings and appends the trap; 0 when queued (or when there is no queue), else the status
// of the binding that could not be converted (the trap is dropped).
int queueTrap(int32_t specificCode, const std::vector<MibVarBind>& bindings) {
    if (!g.queue) return 0;
    const UINT count = static_cast<UINT>(bindings.size());
    SnmpVarBind* list = nullptr;
    if (count) {
        list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(count * static_cast<UINT>(sizeof(SnmpVarBind))));
        if (!list) return SNMP_ERRORSTATUS_GENERR;
    }
    for (UINT i = 0; i < count; ++i) {
        int status = writeBinding(&list[i], bindings[i]);
        if (status != SNMP_ERRORSTATUS_NOERROR) {
            freeBindings(list, i + 1);
            return status == kUnknownKind ? SNMP_ERRORSTATUS_GENERR : status;
        }
    }
    WaitForSingleObject(g.trapMutex, INFINITE);
    try {
        if (g.queue->size() >= kTrapQueueLimit) {
            TrapRecord oldest = g.queue->front();
            g.queue->pop_front();
            freeBindings(oldest.bindings, oldest.count);
            ++g.droppedTraps;
        }
        g.queue->push_back({specificCode, count, list});
    } catch (const std::bad_alloc&) {
        ReleaseMutex(g.trapMutex);
        freeBindings(list, count);
        return SNMP_ERRORSTATUS_GENERR;
    }
    ReleaseMutex(g.trapMutex);
    SetEvent(g.trapEvent);
    return 0;
}

// The locked half of a refresh cycle: the rows built from the new cache replace the old ones, and the
// new events become traps. The build itself runs before the mutex is taken; the old rows are freed after.
void applyCache(AgentCache cache) {
    auto* rows = new (std::nothrow) MibRows;
    const bool rebuild = InterlockedExchange(&g.rebuildNeeded, 0) != 0;
    if (rows && rebuild) {
        WaitForSingleObject(g.cacheMutex, INFINITE);
        const time_t loadTime = g.loadTime;
        ReleaseMutex(g.cacheMutex);
        rebuildMibRows(*rows, cache, loadTime, stor::seam::time());
    }
    uint64_t droppedBefore = 0;
    uint64_t droppedAfter = 0;
    WaitForSingleObject(g.cacheMutex, INFINITE);
    if (rows && rebuild) std::swap(rows, g.rows);
    if (g.trapMutex) {
        WaitForSingleObject(g.trapMutex, INFINITE);
        droppedBefore = g.droppedTraps;
        ReleaseMutex(g.trapMutex);
    }
    try {
        generateTraps(cache, g.lastSeen, [](const EventTrap& trap) { queueTrap(trap.specificCode, trap.bindings); });
    } catch (const std::bad_alloc&) {
        // The traps queued so far stay; the rest of this cycle's events are not reported.
    }
    if (g.trapMutex) {
        WaitForSingleObject(g.trapMutex, INFINITE);
        droppedAfter = g.droppedTraps;
        ReleaseMutex(g.trapMutex);
    }
    ReleaseMutex(g.cacheMutex);
    delete rows;  // the rows replaced, or the unused new ones
    freeAgentCacheLists(cache);
    if (droppedAfter != droppedBefore) {
        std::fprintf(stderr, "pyx-snmp: trap queue full, %llu oldest traps dropped (%llu in all)\n",
                     static_cast<unsigned long long>(droppedAfter - droppedBefore),
                     static_cast<unsigned long long>(droppedAfter));
    }
}

void closeHandle(HANDLE& handle) {
    if (handle) CloseHandle(handle);
    handle = nullptr;
}

// Frees everything; the refresh thread has ended or never started.
void cleanUp() {
    delete g.rows;
    g.rows = nullptr;
    closeHandle(g.cacheMutex);
    if (g.queue) {
        for (const TrapRecord& record : *g.queue) freeBindings(record.bindings, record.count);
        delete g.queue;
        g.queue = nullptr;
    }
    closeHandle(g.trapMutex);
    closeHandle(g.trapEvent);
    closeHandle(g.stopEvent);
    closeHandle(g.thread);
    g.threadModule = nullptr;
    g.lastSeen = 0;
    g.rebuildNeeded = 0;
    g.droppedTraps = 0;
    g.initialised = 0;
}

// Creates the event, the mutexes, the queue and the rows, and answers the host's out values. False (and
// nothing left behind) when one of them cannot be had.
BOOL setUp(DWORD uptimeReference, HANDLE* trapEvent, AsnObjectIdentifier* supportedView) {
    g.initialised = 1;
    g.stop = false;
    g.threadEnded = false;
    clearAgentLinkStop();
    g.trapEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g.trapMutex = CreateMutexA(nullptr, FALSE, nullptr);
    g.cacheMutex = CreateMutexA(nullptr, FALSE, nullptr);
    g.stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g.queue = new (std::nothrow) std::deque<TrapRecord>;
    g.rows = new (std::nothrow) MibRows;
    if (!g.trapEvent || !g.trapMutex || !g.cacheMutex || !g.stopEvent || !g.queue || !g.rows) {
        cleanUp();
        return FALSE;
    }
    g.uptimeReference = uptimeReference;
    if (trapEvent) *trapEvent = g.trapEvent;
    if (supportedView) {
        AsnObjectIdentifier view{kViewLength, gViewIds};
        std::memcpy(supportedView, &view, sizeof view);
    }
    return TRUE;
}

// The first rows, built from the cache fetched at initialisation; no traps.
void installFirstCache(AgentCache& cache) {
    WaitForSingleObject(g.cacheMutex, INFINITE);
    g.loadTime = stor::seam::time();
    rebuildMibRows(*g.rows, cache, g.loadTime, g.loadTime);
    ReleaseMutex(g.cacheMutex);
    freeAgentCacheLists(cache);
}

DWORD WINAPI refreshThread(LPVOID) {
    {  // everything of the cycle ends here: the thread leaves without returning through this frame
        RefreshBackoff backoff;
        AgentOutageReport outage;
        while (!g.stop) {
            const AgentWait wait = waitForAgentEvent(g.lastSeen);  // only this thread writes lastSeen
            if (g.stop || wait == AgentWait::Stopped) break;
            const std::string line = outage.after(wait, lookupAgentPort);
            if (!line.empty()) std::fprintf(stderr, "pyx-snmp: %s\n", line.c_str());
            InterlockedExchange(&g.rebuildNeeded, 1);
            {
                AgentCache cache;
                fetchAgentCache(cache);
                if (g.stop) break;
                applyCache(std::move(cache));
            }
            const DWORD pause = backoff.after(wait);
            if (pause && WaitForSingleObject(g.stopEvent, pause) == WAIT_OBJECT_0) break;
        }
    }
    HMODULE module = g.threadModule;
    g.threadEnded = true;
    // Nothing of this frame needs destroying past this point: the thread leaves without coming back here.
    if (module) FreeLibraryAndExitThread(module, 0);
    return 0;
}

}  // namespace

DWORD RefreshBackoff::after(AgentWait wait) {
    if (wait == AgentWait::Answered) {
        next_ = 1000;
        return 0;
    }
    const DWORD pause = next_;
    next_ = next_ >= 15000 ? 30000 : next_ * 2;
    return pause;
}

std::string AgentOutageReport::after(AgentWait wait, const std::function<AgentPortLookup()>& lookup) {
    if (wait == AgentWait::Answered) {
        if (!away_) return {};
        away_ = false;
        reported_.clear();
        return "the management agent answers again on 127.0.0.1:" + std::to_string(lookup().port);
    }
    if (wait != AgentWait::Failed) return {};  // held too long or stopped: it was there
    const AgentPortLookup port = lookup();
    std::string where;
    if (port.port < 1 || port.port > 65535) {
        where = "no usable port: " + port.propertiesFile + " names " + std::to_string(port.port);
    } else {
        where = "127.0.0.1:" + std::to_string(port.port) + ", " +
                (port.origin == AgentPortLookup::Origin::PropertiesFile
                     ? "the port named by " + port.propertiesFile
                     : "the default port (" + port.reason + ")");
    }
    const bool news = !away_ || where != reported_;
    away_ = true;
    reported_ = where;
    return news ? "the management agent does not answer: " + where : std::string();
}

BOOL extensionInit(DWORD uptimeReference, HANDLE* trapEvent, AsnObjectIdentifier* supportedView) {
    if (g.initialised) {  // initialised twice: the same trap event and view, nothing started again
        if (trapEvent) *trapEvent = g.trapEvent;
        if (supportedView) {
            AsnObjectIdentifier view{kViewLength, gViewIds};
            std::memcpy(supportedView, &view, sizeof view);
        }
        return TRUE;
    }
    if (!setUp(uptimeReference, trapEvent, supportedView)) return FALSE;
    {
        AgentCache cache;
        fetchAgentCache(cache);
        installFirstCache(cache);
    }
    // The thread's own reference to this library, released as the thread ends.
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&refreshThread), &self))
        self = nullptr;
    g.threadModule = self;
    g.thread = CreateThread(nullptr, 0, refreshThread, nullptr, 0, nullptr);
    if (!g.thread) {
        if (self) FreeLibrary(self);
        cleanUp();
        return FALSE;
    }
    return TRUE;
}

BOOL extensionInitWithCache(AgentCache cache, DWORD uptimeReference, HANDLE* trapEvent,
                            AsnObjectIdentifier* supportedView) {
    if (g.initialised) return FALSE;
    if (!setUp(uptimeReference, trapEvent, supportedView)) return FALSE;
    installFirstCache(cache);
    return TRUE;
}

void extensionRefreshWithCache(AgentCache cache) {
    if (!g.initialised) return;
    InterlockedExchange(&g.rebuildNeeded, 1);
    applyCache(std::move(cache));
}

BOOL extensionQuery(BYTE requestType, SnmpVarBindList* bindings, AsnInteger32* errorStatus,
                    AsnInteger32* errorIndex) {
    AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR;
    AsnInteger32 index = 0;
    SnmpVarBindList list{};
    if (bindings) std::memcpy(&list, bindings, sizeof list);
    if (!list.list) list.len = 0;
    if (requestType != SNMP_PDU_GET && requestType != SNMP_PDU_GETNEXT && requestType != SNMP_PDU_SET) {
        status = SNMP_ERRORSTATUS_GENERR;
        index = 1;
    } else {
        for (UINT i = 0; i < list.len; ++i) {
            SnmpVarBind* target = &list.list[i];
            AsnInteger32 result = SNMP_ERRORSTATUS_NOERROR;
            if (requestType == SNMP_PDU_SET) {
                result = SNMP_ERRORSTATUS_READONLY;
            } else {
                MibVarBind binding;
                bool copied = true;
                try {
                    AsnObjectIdentifier name;
                    std::memcpy(&name, &target->name, sizeof name);
                    if (name.ids) binding.name.assign(name.ids, name.ids + name.idLength);
                } catch (const std::bad_alloc&) {
                    copied = false;
                }
                if (!copied) {
                    result = SNMP_ERRORSTATUS_GENERR;
                } else {
                    int found = kMibNoSuchName;
                    if (g.cacheMutex) WaitForSingleObject(g.cacheMutex, INFINITE);
                    static const MibRows kNoRows;
                    const MibRows& rows = g.rows ? *g.rows : kNoRows;
                    try {
                        found = requestType == SNMP_PDU_GET ? mibGet(rows, binding) : mibGetNext(rows, binding);
                    } catch (const std::bad_alloc&) {
                        found = 0;
                    }
                    if (g.cacheMutex) ReleaseMutex(g.cacheMutex);
                    if (found == kMibFound) {
                        result = SNMP_ERRORSTATUS_NOERROR;
                    } else if (found == kMibNoSuchName) {
                        result = SNMP_ERRORSTATUS_NOSUCHNAME;
                    } else if (requestType == SNMP_PDU_GETNEXT && found == kMibAboveUpperBound) {
                        binding.name.assign(kEndMarkerIds, kEndMarkerIds + kEndMarkerLength);
                        binding.value = MibValue{};
                        result = SNMP_ERRORSTATUS_NOERROR;
                    } else {
                        result = SNMP_ERRORSTATUS_GENERR;
                    }
                    const int written = writeBinding(target, binding);
                    if (written != SNMP_ERRORSTATUS_NOERROR && written != kUnknownKind) result = written;
                }
            }
            if (result != SNMP_ERRORSTATUS_NOERROR) {
                status = result;
                index = static_cast<AsnInteger32>(i + 1);
            }
        }
    }
    if (errorStatus) *errorStatus = status;
    if (errorIndex) *errorIndex = index;
    return TRUE;
}

BOOL extensionTrap(AsnObjectIdentifier* enterprise, AsnInteger32* genericTrap, AsnInteger32* specificTrap,
                   AsnTimeticks* timeStamp, SnmpVarBindList* bindings) {
    if (!g.queue) return FALSE;
    // Hundredths of a second since the host started, as every manager reads a trap's time stamp.
    if (timeStamp) *timeStamp = SnmpSvcGetUptime();
    if (genericTrap) *genericTrap = SNMP_GENERICTRAP_ENTERSPECIFIC;
    WaitForSingleObject(g.trapMutex, INFINITE);
    if (g.queue->empty()) {
        ReleaseMutex(g.trapMutex);
        return FALSE;
    }
    TrapRecord record = g.queue->front();
    g.queue->pop_front();
    ReleaseMutex(g.trapMutex);
    if (enterprise) {
        AsnObjectIdentifier view{kViewLength, gViewIds};
        std::memcpy(enterprise, &view, sizeof view);
    }
    if (specificTrap) *specificTrap = record.specificCode;
    SnmpVarBindList handed{record.bindings, record.count};
    if (bindings) {
        std::memcpy(bindings, &handed, sizeof handed);
    } else {
        freeBindings(record.bindings, record.count);
    }
    return TRUE;
}

void extensionClose() {
    if (!g.initialised) return;
    g.stop = true;
    requestAgentLinkStop();
    if (g.stopEvent) SetEvent(g.stopEvent);
    if (g.thread) {
        WaitForSingleObject(g.thread, INFINITE);
        closeHandle(g.thread);
    }
    cleanUp();
}

void extensionProcessDetach() {
    if (!g.initialised) return;
    if (g.thread && !g.threadEnded) {
        // The thread may still use everything: ask it to stop and free nothing.
        g.stop = true;
        requestAgentLinkStop();
        if (g.stopEvent) SetEvent(g.stopEvent);
        return;
    }
    cleanUp();
}

}  // namespace stor::snmp
