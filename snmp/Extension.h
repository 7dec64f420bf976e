// The frame of pyx-snmp: what its exports do (the library's own source, pyx-snmp/PyxSnmp.cpp, only
// forwards to these), the process-wide state, the refresh thread and the trap queue.
//
// Locks: the cache mutex guards the rows and the last-seen sequence number, the trap mutex the trap queue,
// taken in that order. The network is never waited on under either: the refresh thread fetches the
// agent's configuration and events into a cache of its own, then takes the cache mutex only to rebuild
// the rows from it and queue the traps. A query waits at most for one row build.
//
// Stopping: SnmpExtensionClose stops the refresh thread (ending its network wait or its pause at once),
// joins it and frees everything. The thread holds its own reference to the library while it runs, so a
// host that unloads the library without closing it never unmaps code the thread still runs; the process
// detach frees the state only when the thread has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/win32.h"
#include "snmp/AgentCache.h"
#include "snmp/AgentLink.h"

namespace stor::snmp {

BOOL extensionInit(DWORD uptimeReference, HANDLE* trapEvent, AsnObjectIdentifier* supportedView);
BOOL extensionQuery(BYTE requestType, SnmpVarBindList* bindings, AsnInteger32* errorStatus, AsnInteger32* errorIndex);
BOOL extensionTrap(AsnObjectIdentifier* enterprise, AsnInteger32* genericTrap, AsnInteger32* specificTrap,
                   AsnTimeticks* timeStamp, SnmpVarBindList* bindings);
void extensionClose();
// DllMain's process detach.
void extensionProcessDetach();

// The most traps kept for the host: what one refresh can produce. Older ones are dropped beyond it.
inline constexpr size_t kTrapQueueLimit = 10001;

// The pause of the refresh thread after a wait for the agent's next event: none after an answer; 1 s
// after the first wait that got none, doubling to 30 s while the agent stays away.
class RefreshBackoff {
public:
    DWORD after(AgentWait wait);

private:
    DWORD next_ = 1000;
};

// What the refresh thread tells standard error about the agent being away: one line when a wait for its
// next event finds no agent (the port tried and where that port came from), another should the port
// change while it stays away, and one when it answers again; nothing for the cycles in between.
class AgentOutageReport {
public:
    // The line for this wait's outcome, or "" for none; `lookup` is asked only when a line may be due.
    std::string after(AgentWait wait, const std::function<AgentPortLookup()>& lookup);

private:
    bool away_ = false;
    std::string reported_;  // the port and its origin named by the last line
};

// For in-process use without the agent (benchmarks): sets the library up as SnmpExtensionInit does, with
// `cache` in place of the agent's answers and no refresh thread. extensionClose ends it.
BOOL extensionInitWithCache(AgentCache cache, DWORD uptimeReference, HANDLE* trapEvent,
                            AsnObjectIdentifier* supportedView);
// One refresh cycle's locked half with `cache` as the new answers: rebuild the rows, queue the traps.
void extensionRefreshWithCache(AgentCache cache);

}  // namespace stor::snmp
