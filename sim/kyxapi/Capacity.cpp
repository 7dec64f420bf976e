// The controller's capacity rules, from what each RAID level keeps on its members.
#include "sim/kyxapi/Capacity.h"

#include <algorithm>

namespace kyxsim {

namespace {

bool in(uint32_t type, std::initializer_list<uint32_t> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

constexpr uint64_t kBlock = 512;

}  // namespace

Level levelOf(uint32_t type) {
    // Volumes (spanned and simple) and volumes of containers.
    if (in(type, {0, 3, 21, 15, 17, 18, 19, 20, 24, 33, 39, 44})) return {Layout::Span, 0, 1};
    if (in(type, {2, 14})) return {Layout::Stripe, 0, 1};
    if (in(type, {1, 23, 28, 29})) return {Layout::Mirror, 0, 2, true, true};   // RAID 1: one pair
    if (in(type, {13, 25, 31})) return {Layout::Mirror, 0, 4, true, false};     // RAID 10: a stripe of pairs
    if (in(type, {40, 41, 42, 43})) return {Layout::Mirror, 0, 2, false, false}; // RAID 1E: mirrored stripes
    if (in(type, {4, 7, 8, 30, 9, 10, 11, 12})) return {Layout::Parity, 1, 3};   // RAID 5, 4, 3
    if (in(type, {34, 35, 36, 38})) return {Layout::Parity, 2, 4};               // RAID 5EE: parity and spare
    if (in(type, {45, 46, 47, 48})) return {Layout::Parity, 2, 4};               // RAID 6
    if (in(type, {26, 27, 32})) return {Layout::Grouped, 1, 3};                  // RAID 50
    if (in(type, {49, 50, 51, 52, 53})) return {Layout::Grouped, 2, 4};          // RAID 60
    return {};
}

bool validShape(uint32_t type, std::size_t members, uint32_t groups) {
    const Level l = levelOf(type);
    switch (l.layout) {
        case Layout::Unknown:
            return false;
        case Layout::Mirror:
            if (l.onePair) return members == 2;
            return members >= l.minMembers && (!l.pairs || members % 2 == 0);
        case Layout::Grouped: {
            const uint32_t g = groups ? groups : 2;
            return g >= 2 && members % g == 0 && members / g >= l.minMembers;
        }
        default:
            return members >= l.minMembers;
    }
}

uint64_t usableSize(uint32_t type, const std::vector<uint64_t>& members, uint32_t groups, bool ofContainers) {
    Level l = levelOf(type);
    // Over containers a RAID 10 or 50/60 is the stripe over its mirrors or parity groups, at least two of
    // them. Every other level lays its data over container members as over partitions of drives, with the
    // same member counts: a RAID 1 mirrors exactly two.
    const bool stripeOfSets =
        ofContainers && (l.layout == Layout::Grouped || (l.layout == Layout::Mirror && l.pairs && !l.onePair));
    if (stripeOfSets) {
        l = {Layout::Stripe, 0, 2};
        if (members.size() < l.minMembers) return 0;
    } else if (!validShape(type, members.size(), groups)) {
        return 0;
    }
    if (members.empty()) return 0;
    const uint64_t n = members.size();
    const uint64_t smallest = *std::min_element(members.begin(), members.end()) / kBlock * kBlock;
    switch (l.layout) {
        case Layout::Span: {
            uint64_t sum = 0;
            for (uint64_t m : members) sum += m / kBlock * kBlock;
            return sum;
        }
        case Layout::Stripe:
            return smallest * n;
        case Layout::Mirror:
            return smallest * n / 2 / kBlock * kBlock;
        case Layout::Parity:
            return smallest * (n - l.redundant);
        case Layout::Grouped: {
            const uint64_t g = groups ? groups : 2;
            return smallest * (n - g * l.redundant);
        }
        case Layout::Unknown:
            break;
    }
    return 0;
}

}  // namespace kyxsim
