// What a container of each type holds: the controller's RAID arithmetic over the sizes of its members (see
// sim/kyxapi/README.md, "Capacity").
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kyxsim {

// How a container type lays its data over its members.
enum class Layout {
    Unknown,   // a type the controller cannot make (snapshot, pair and unlisted types)
    Span,      // volumes: one member after the other
    Stripe,    // RAID 0: equal parts of every member
    Mirror,    // RAID 1, 1E, 10: every block twice
    Parity,    // RAID 3, 4, 5, 5EE, 6: `redundant` members' worth of parity (and spare) space
    Grouped,   // RAID 50, 60: a stripe over groups, each a parity set with `redundant` members' worth
};

struct Level {
    Layout layout = Layout::Unknown;
    uint32_t redundant = 0;   // Parity and Grouped: members' worth of space that holds no data (per group)
    uint32_t minMembers = 0;  // the fewest members (per group for Grouped)
    bool pairs = false;       // Mirror: members in whole pairs (RAID 1 exactly one pair)
    bool onePair = false;
};

// The level of a container type (`type` is the extended type when that is set).
Level levelOf(uint32_t type);

// Whether members of these sizes make a container of the type (count, groups): `groups` splits them into
// that many equal groups (grouped levels only; 0 means 2 for them).
bool validShape(uint32_t type, std::size_t members, uint32_t groups);

// The bytes a container of the type holds over members of these sizes, in whole 512-byte blocks; 0 when the
// members do not make that type. Striped, mirrored and parity levels use the smallest member's size on
// every member (a larger member's rest holds nothing); volumes hold all of every member. `ofContainers`: the
// members are containers, so a RAID 10, 50 or 60 type is a stripe over them (each already a mirror or group);
// any other type takes container members by its own rules.
uint64_t usableSize(uint32_t type, const std::vector<uint64_t>& members, uint32_t groups, bool ofContainers = false);

}  // namespace kyxsim
