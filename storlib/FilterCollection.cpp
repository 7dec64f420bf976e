/*
 * Selects nodes from an object tree by narrowing a list step by step. The list starts as the whole
 * tree below the root, and each apply call replaces rejected nodes with null and then repacks, so
 * successive filters combine as a logical AND. Filtering keeps the existing order unless a sort by
 * class is requested. resetFilters walks the tree again and undoes the earlier narrowing.
 */
#include "storlib/FilterCollection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "storlib/Adapter.h"
#include "storlib/Array.h"
#include "storlib/Channel.h"
#include "storlib/LogicalDrive.h"
#include "storlib/PhysicalDevice.h"
#include "storlib/RaidObject.h"
#include "storlib/Debug.h"

namespace {

// Any one of these bits is enough, so turning on the construct or destruct trace also shows the
// filter calls.
constexpr uint32_t kFilterTraceBits = 0x10 | 0x20 | 0x40 | 0x80;

bool nameIn(const char* name, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (std::strcmp(name, n) == 0) return true;
    }
    return false;
}

bool byAdapter(RaidObject* a, RaidObject* b) {
    return static_cast<Adapter*>(a)->getAdapterID() < static_cast<Adapter*>(b)->getAdapterID();
}

int channelOf(RaidObject* node) {
    Channel* c = static_cast<PhysicalDevice*>(node)->getChannel();
    // The -1 places devices without a channel ahead of those on channel 0 and up.
    return c != nullptr ? c->getChannelID() : -1;
}

bool byDevice(RaidObject* a, RaidObject* b) {
    int ca = channelOf(a), cb = channelOf(b);
    if (ca != cb) return ca < cb;
    return static_cast<PhysicalDevice*>(a)->getDeviceID() < static_cast<PhysicalDevice*>(b)->getDeviceID();
}

bool byArray(RaidObject* a, RaidObject* b) {
    return static_cast<Array*>(a)->getArrayID() < static_cast<Array*>(b)->getArrayID();
}

bool byLogicalDrive(RaidObject* a, RaidObject* b) {
    return static_cast<LogicalDrive*>(a)->getLogicalDriveID() < static_cast<LogicalDrive*>(b)->getLogicalDriveID();
}

bool byChunk(RaidObject* a, RaidObject* b) {
    auto* x = static_cast<Chunk*>(a);
    auto* y = static_cast<Chunk*>(b);
    if (x->getChannelID() != y->getChannelID()) return x->getChannelID() < y->getChannelID();
    return x->getDeviceID() < y->getDeviceID();
}

bool byChannel(RaidObject* a, RaidObject* b) {
    return static_cast<Channel*>(a)->getChannelID() < static_cast<Channel*>(b)->getChannelID();
}

// The natural order of a class; null for classes that are not sorted. Every node reaching a comparison is an
// instance of the named class, so the casts hold.
RaidObjectLess sortKeyFor(const char* className) {
    // Names are compared exactly, without regard to inheritance, so a class missing from these
    // lists stays unsorted. A name may only be listed with a comparison whose cast type it derives
    // from.
    if (nameIn(className, {"Adapter"})) return byAdapter;
    if (nameIn(className, {"PhysicalDevice", "CDROMDrive", "Enclosure", "HardDrive", "OtherDevice", "TapeDrive"}))
        return byDevice;
    if (nameIn(className, {"Array", "BasicArray", "SpannedArray"})) return byArray;
    if (nameIn(className, {"LogicalDrive", "BasicLogicalDrive", "HLogicalDrive"})) return byLogicalDrive;
    if (nameIn(className, {"Chunk"})) return byChunk;
    if (nameIn(className, {"Channel", "EthernetInterface", "iScsiInterface", "FibreInterface", "SATAChannel",
                           "SCSIChannel"}))
        return byChannel;
    return nullptr;
}

}  // namespace

FilterCollection::FilterCollection(RaidObject* r) : root(r) {
    traceConstruct("FilterCollection");
    resetFilters();
}

// Copies node pointers, not nodes: both collections refer to the same tree but can be narrowed
// separately.
FilterCollection::FilterCollection(const FilterCollection& other) = default;

FilterCollection& FilterCollection::operator=(const FilterCollection& other) = default;

FilterCollection::~FilterCollection() { traceDestruct("FilterCollection"); }

FilterCollection& FilterCollection::resetFilters() {
    trace(kFilterTraceBits, "FilterCollection::resetFilters()\n");
    resultSet.clear();
    if (root != nullptr) {
        // The list grows while it is walked, hence indexes, which stay valid when push_back
        // reallocates. A root R with children A and B, where A has child C, gives R, A, B, C. A
        // cycle in the tree would never end.
        resultSet.push_back(root);
        // The result set itself is the breadth-first queue.
        for (size_t i = 0; i < resultSet.size(); ++i) {
            for (size_t c = 0, n = resultSet[i]->getChildCount(); c < n; ++c) {
                resultSet.push_back(resultSet[i]->getChild(c));
            }
        }
    }
    repackResultSet();
    return *this;
}

FilterCollection& FilterCollection::apply(const char* className, bool sortResult) {
    trace(kFilterTraceBits, "FilterCollection::apply(%s)\n", className != nullptr ? className : "(null)");
    for (RaidObject*& node : resultSet) {
        if (node != nullptr && !node->isInstanceOf(className)) node = nullptr;
    }
    repackResultSet();
    // Sorting has to follow the repacking, because the comparisons dereference every node.
    if (sortResult && className != nullptr) sort(sortKeyFor(className));
    return *this;
}

FilterCollection& FilterCollection::apply(RaidFilter* filter) {
    trace(kFilterTraceBits, "FilterCollection::apply(RaidFilter*)\n");
    if (filter != nullptr) {
        for (RaidObject*& node : resultSet) {
            if (node != nullptr && !filter->filter(node)) node = nullptr;
        }
        // The collection takes over the filter and deletes it after one pass, so it must come from
        // new and cannot be reused by the caller.
        delete filter;
    }
    repackResultSet();
    return *this;
}

void FilterCollection::sort(RaidObjectLess less) {
    // A stable sort leaves nodes with equal keys in their previous order; a null comparison
    // changes nothing.
    if (less != nullptr) std::stable_sort(resultSet.begin(), resultSet.end(), less);
}

int FilterCollection::size() const {
    trace(kFilterTraceBits, "FilterCollection::size\n");
    return int(resultSet.size());
}

RaidObject* FilterCollection::elementAt(int i) const {
    trace(kFilterTraceBits, "FilterCollection::elementAt(%d)\n", i);
    if (i < 0 || size_t(i) >= resultSet.size()) return nullptr;
    return resultSet[size_t(i)];
}

void FilterCollection::repackResultSet() {
    trace(kFilterTraceBits, "FilterCollection::repackResultSet\n");
    scratch.clear();
    for (RaidObject* node : resultSet) {
        if (node != nullptr) scratch.push_back(node);
    }
    // Swapping hands over the packed list without copying it back, and both vectors keep their
    // storage for the next pass.
    resultSet.swap(scratch);
    scratch.clear();
}
