/*
 * Hands out small logical drive ids per controller and remembers which drives have no serial page,
 * in two lists held in memory for the life of the process. Controllers and paths are first turned
 * into text keys, and all lookups compare those. An id stays with its path until release or clear;
 * the serial marks go only with clear.
 */
#include "tarn/LogicalDriveIds.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tarnids {
namespace {

struct IdEntry {
    std::string controller;
    std::string path;
    int id;
};

struct PathEntry {
    std::string controller;
    std::string path;
};

// Both lists live as long as the process; entries keep their order of insertion.
std::vector<IdEntry>& idList() {
    static std::vector<IdEntry> list;
    return list;
}

std::vector<PathEntry>& noSerialList() {
    static std::vector<PathEntry> list;
    return list;
}

}  // namespace

// The numbers are hexadecimal: bus 10, device 3, function 0 gives "Adapter_a_3_0".
std::string controllerKey(uint32_t pciBus, uint32_t pciDevice, uint32_t pciFunction) {
    char text[64];
    snprintf(text, sizeof text, "Adapter_%x_%x_%x", static_cast<unsigned>(pciBus), static_cast<unsigned>(pciDevice),
             static_cast<unsigned>(pciFunction));
    return text;
}

// Length first, then the bytes in use, two hex digits each: bytes 01 and 0a give "02010a".
// Anything beyond the path's length is ignored, so leftovers there cannot make equal paths differ.
std::string pathKey(const LDPath& path) {
    const unsigned length = std::min<unsigned>(path.length, LDPath::kMaxLength);
    std::string key;
    key.reserve(2 + 2 * length);
    char piece[3];
    snprintf(piece, sizeof piece, "%02x", length);
    key += piece;
    for (unsigned i = 0; i < length; ++i) {
        snprintf(piece, sizeof piece, "%02x", static_cast<unsigned>(path.path[i]));
        key += piece;
    }
    return key;
}

// A known path gets its old id back; otherwise the lowest free one is taken, so with 0, 1 and 3 in
// use the answer is 2. Ids of other controllers do not count.
int allocate(const std::string& controller, const LDPath& path) {
    const std::string key = pathKey(path);
    std::vector<bool> taken(kMaxIds, false);
    for (const IdEntry& e : idList()) {
        if (e.controller != controller) continue;
        if (e.path == key) return e.id;
        if (e.id >= 0 && e.id < kMaxIds) taken[static_cast<size_t>(e.id)] = true;
    }
    const auto freeId = std::find(taken.begin(), taken.end(), false);
    // With every id taken, nothing is stored.
    if (freeId == taken.end()) return kNoId;
    const int id = static_cast<int>(freeId - taken.begin());
    idList().push_back({controller, key, id});
    return id;
}

// Makes the id available to the next new path on that controller; false means the path had none.
bool release(const std::string& controller, const LDPath& path) {
    const std::string key = pathKey(path);
    auto& list = idList();
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const IdEntry& e) { return e.controller == controller && e.path == key; });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

bool hasNoSerialPage(const std::string& controller, const LDPath& path) {
    const std::string key = pathKey(path);
    const auto& list = noSerialList();
    return std::any_of(list.begin(), list.end(),
                       [&](const PathEntry& e) { return e.controller == controller && e.path == key; });
}

void markNoSerialPage(const std::string& controller, const LDPath& path) {
    // The check keeps a repeated mark from adding a duplicate entry.
    if (!hasNoSerialPage(controller, path)) noSerialList().push_back({controller, pathKey(path)});
}

void clear() {
    idList().clear();
    noSerialList().clear();
}

}  // namespace tarnids
