// The traps of the agent's events: which events are reported, the specific trap of each event code and
// the variable bindings each trap carries, in their order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "snmp/AgentCache.h"
#include "snmp/Mib.h"

namespace stor::snmp {

// Specific trap codes.
inline constexpr int32_t kTrapGeneric = 1001;

// The trap of one event, or none (a trap 1001 needs a message of at least 5 characters).
struct EventTrap {
    int32_t specificCode = 0;
    std::vector<MibVarBind> bindings;
};
bool trapOfEvent(const EventNode& event, EventTrap& trap);

// Reports every cached event whose sequence number is above `lastSeen`, in list order, through `queue`;
// `lastSeen` becomes the largest sequence number reported, so each event gives one trap at most. Answers
// whether a trap was handed to `queue`.
using TrapSink = std::function<void(const EventTrap&)>;
bool generateTraps(const AgentCache& cache, int32_t& lastSeen, const TrapSink& queue);

}  // namespace stor::snmp
