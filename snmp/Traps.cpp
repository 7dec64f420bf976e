/*
 * Turns cached controller events into SNMP traps. generateTraps walks the event list, passes over
 * what was already reported and gives each remaining event to trapOfEvent, which looks up a rule
 * by event code and fills in the trap's specific code and variable bindings. The finished trap
 * goes to the caller's sink. The only state kept between runs is the caller's highest sequence
 * number seen, while the rule lookup table is built once and then only read.
 */
#include "snmp/Traps.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace stor::snmp {

namespace {

// Selects which bindings a trap carries and in which order; trapOfEvent has one case for each
// shape.
enum class Shape {
    Generic,       // view.9000.1 = text
    Adapter,       // view.9000.2 = adapter, view.9000.5 = code, view.9000.11 = text
    LogicalDrive,  // view.9000.2 = logical drive, view.9000.8 = code, view.9000.11 = text
    Enclosure,     // view.9000.2 = 1, view.9000.6 = code, view.9000.11 = text, view.9000.7 = 1
};

// One row covers the events that share a trap. The events member only refers to its codes and does
// not own them, which works here because the rows are static.
struct TrapRule {
    std::initializer_list<int32_t> events;
    int32_t specific;
    Shape shape;
    // Sent as the shape's code binding; the Generic shape has none and ignores it.
    int32_t code;
};

// Event 207, for example, gives specific code 1010 in the Adapter shape with code 2. A code
// belongs in one row only, because a later row would replace an earlier one in the lookup table.
const TrapRule kRules[] = {
    {{201}, 1001, Shape::Generic, 0},
    {{202}, 1012, Shape::Adapter, 4},
    {{203, 204, 205, 206, 211, 213, 214, 401}, 1011, Shape::Adapter, 1},
    {{406}, 1011, Shape::Adapter, 6},
    {{207, 407}, 1010, Shape::Adapter, 2},
    {{208, 209, 210, 212, 216, 217, 218, 402, 403, 404, 405}, 1010, Shape::Adapter, 1},
    {{408}, 1010, Shape::Adapter, 3},
    {{301, 338}, 1032, Shape::LogicalDrive, 2},
    {{302}, 1031, Shape::LogicalDrive, 4},
    {{303, 327}, 1031, Shape::LogicalDrive, 3},
    {{306, 309, 312, 315, 318, 321, 324, 330, 334, 337, 341}, 1031, Shape::LogicalDrive, 1},
    {{304, 305, 307, 308, 310, 311, 313, 314, 316, 317, 319, 320, 322, 323, 326, 328, 329, 332, 333, 335, 336, 339,
      340, 345, 346, 347},
     1030, Shape::LogicalDrive, 1},
    {{325}, 1030, Shape::LogicalDrive, 3},
    {{331}, 1030, Shape::LogicalDrive, 5},
    {{501}, 1020, Shape::Enclosure, 1},
    {{502}, 1022, Shape::Enclosure, 2},
    {{503}, 1020, Shape::Enclosure, 4},
    {{504}, 1021, Shape::Enclosure, 5},
    {{505}, 1020, Shape::Enclosure, 6},
    {{506}, 1020, Shape::Enclosure, 5},
    {{507}, 1020, Shape::Enclosure, 7},
    {{508}, 1021, Shape::Enclosure, 8},
    {{509}, 1020, Shape::Enclosure, 10},
    {{510}, 1021, Shape::Enclosure, 9},
    {{511}, 1020, Shape::Enclosure, 12},
    {{512}, 1021, Shape::Enclosure, 11},
};

// Event code -> rule, for codes 0..599 (every listed code lies there).
const TrapRule* ruleOf(int32_t eventCode) {
    // Built on the first call and kept for the life of the program; the pointers stay valid
    // because kRules is static.
    static const auto table = [] {
        // The fill below does not check its index, so a new rule with a code of 600 or more needs
        // a larger table.
        std::vector<const TrapRule*> byCode(600, nullptr);
        for (const TrapRule& rule : kRules) {
            for (int32_t code : rule.events) byCode[static_cast<size_t>(code)] = &rule;
        }
        return byCode;
    }();
    // The sign is tested before the cast, which would make a negative code huge. An unlisted code
    // inside the range, such as 215, finds an empty slot and also gives nullptr.
    return eventCode >= 0 && static_cast<size_t>(eventCode) < table.size() ? table[static_cast<size_t>(eventCode)]
                                                                           : nullptr;
}

// Builds the object name from the view's identifiers, then the group, then the number of the
// binding. The order matters because it is the path in the MIB tree.
MibVarBind binding(uint32_t which) {
    MibVarBind b;
    b.name.assign(kViewIds, kViewIds + kViewLength);
    b.name.push_back(kTrapBindingGroup);
    b.name.push_back(which);
    return b;
}

MibVarBind integerBinding(uint32_t which, int32_t value) {
    MibVarBind b = binding(which);
    b.value.kind = kMibInteger;
    b.value.number = value;
    return b;
}

MibVarBind textBinding(uint32_t which, const std::string& text) {
    MibVarBind b = binding(which);
    b.value.kind = kMibText;
    b.value.text = text;
    return b;
}

}  // namespace

// Returns false only for an event that has no rule and too short a text; trap then holds no
// bindings and must not be sent.
bool trapOfEvent(const EventNode& event, EventTrap& trap) {
    // The message travels as at most 255 characters.
    const std::string text(event.string, strnlen(event.string, 255));
    const TrapRule* rule = ruleOf(event.eventCode);
    // generateTraps reuses one trap, so bindings of the previous event would otherwise be sent
    // again.
    trap.bindings.clear();
    if (!rule) {
        // Without a rule the text is all there is to report, so four characters give no trap and
        // five do. An event with a rule is reported even when its text is empty.
        if (text.size() < 5) return false;
        trap.specificCode = kTrapGeneric;
        trap.bindings.push_back(textBinding(kTrapMessage, text));
        return true;
    }
    trap.specificCode = rule->specific;
    switch (rule->shape) {
    case Shape::Generic:
        trap.bindings.push_back(textBinding(kTrapMessage, text));
        break;
    case Shape::Adapter:
        trap.bindings.push_back(integerBinding(kTrapObject, event.adapter));
        trap.bindings.push_back(integerBinding(kTrapDeviceCode, rule->code));
        trap.bindings.push_back(textBinding(kTrapText, text));
        break;
    case Shape::LogicalDrive:
        trap.bindings.push_back(integerBinding(kTrapObject, event.logicalDrive));
        trap.bindings.push_back(integerBinding(kTrapLogicalDriveCode, rule->code));
        trap.bindings.push_back(textBinding(kTrapText, text));
        break;
    case Shape::Enclosure:
        // Object and flag are the constant 1 here; nothing in the event is consulted for them.
        trap.bindings.push_back(integerBinding(kTrapObject, 1));
        trap.bindings.push_back(integerBinding(kTrapEnclosureCode, rule->code));
        trap.bindings.push_back(textBinding(kTrapText, text));
        trap.bindings.push_back(integerBinding(kTrapEnclosureFlag, 1));
        break;
    }
    return true;
}

// Returns whether at least one trap was queued. With lastSeen 10 and events 12, 9, 11 in the list,
// it queues 12 and then 11 and leaves lastSeen at 12.
bool generateTraps(const AgentCache& cache, int32_t& lastSeen, const TrapSink& queue) {
    if (cache.eventList.empty()) return false;
    // Events are compared with this fixed value and not with the growing maximum, so the list need
    // not be sorted: 11 still passes after 12.
    const int32_t reportedUpTo = lastSeen;
    int32_t newest = lastSeen;
    bool queued = false;
    // Refilled for each event, so a sink must not keep a reference to it after the call.
    EventTrap trap;
    for (const EventNode& event : cache.eventList.nodes()) {
        if (event.sequenceNumber <= reportedUpTo) continue;
        // Counted before the trap is built, so an event that yields no trap is also treated as
        // seen and is not examined again.
        newest = std::max(newest, event.sequenceNumber);
        if (trapOfEvent(event, trap)) {
            queue(trap);
            queued = true;
        }
    }
    // Stored only after the whole walk. If the sink throws, lastSeen keeps its old value and the
    // next run offers the same events again.
    lastSeen = newest;
    return queued;
}

}  // namespace stor::snmp
