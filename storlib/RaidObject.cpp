/*
 * Keeps the links of the configuration tree and searches it. Each node holds raw pointers to its
 * children and its parent, and addChild sets both sides together. Searches go up through the
 * parent links or down through the child lists, and rely on the virtual isInstanceOf and address
 * comparison that derived types override. Destroying a node leaves its children alone; a subtree
 * is freed through deleteAllChildren.
 */
#include "storlib/RaidObject.h"

#include <cstring>

#include "storlib/Adapter.h"
#include "storlib/FilterCollection.h"
#include "storlib/LogicalDrive.h"
#include "storlib/Debug.h"

RaidObject::RaidObject() { traceConstruct("RaidObject"); }

RaidObject::RaidObject(const RaidObject& other) : children(other.children), parent(other.parent) {}

RaidObject& RaidObject::operator=(const RaidObject& other) {
    // The parent is left as it was, so the assigned node keeps its place in its own tree.
    children = other.children;
    return *this;
}

RaidObject::~RaidObject() { traceDestruct("RaidObject"); }

bool RaidObject::operator==(const Addr&) const { return false; }

bool RaidObject::operator!=(const RaidObject& other) const { return !(*this == other); }

bool RaidObject::operator==(const RaidObject& other) const {
    // Children are compared as pointers, so two separately built subtrees with the same contents
    // are unequal.
    return parent == other.parent && children == other.children;
}

void RaidObject::sortChildren() {}

bool RaidObject::isInstanceOf(const char* name) const {
    return name != nullptr && std::strcmp(name, "RaidObject") == 0;
}

void RaidObject::readFrom(Reader*) {}

void RaidObject::writeTo(Writer*) const {}

const char* RaidObject::typeName() const { return "RaidObject"; }

const char* RaidObject::serializedName() const { return typeName(); }

void RaidObject::addChild(RaidObject* child) {
    if (child == nullptr) return;
    children.push_back(child);
    child->setParent(this);
}

void RaidObject::addChild(RaidObject* child, uint16_t index) {
    if (child == nullptr) return;
    // With three children, index 1 inserts between the first and second, while 3 or more appends.
    if (index < children.size()) {
        children.insert(children.begin() + index, child);
    } else {
        children.push_back(child);
    }
    child->setParent(this);
}

// The walk starts at the parent, so a node does not count as its own ancestor.
bool RaidObject::hasAncestor(const RaidObject* node) const {
    // Walk up to and including the root's missing parent, so a null node matches there.
    const RaidObject* p = parent;
    while (true) {
        if (p == node) return true;
        if (p == nullptr) return false;
        p = p->parent;
    }
}

bool RaidObject::isAncestorOf(const RaidObject* node) const {
    return node != nullptr && node->hasAncestor(this);
}

RaidObject* RaidObject::getRoot() {
    RaidObject* n = this;
    while (n->parent != nullptr) n = n->parent;
    return n;
}

const RaidObject* RaidObject::getRoot() const {
    const RaidObject* n = this;
    while (n->parent != nullptr) n = n->parent;
    return n;
}

void RaidObject::deleteAllChildren() {
    for (RaidObject* child : children) {
        // The child's destructor does not free its descendants, so they must go first. Nodes below
        // this one must therefore come from new and hang in one list only.
        child->deleteAllChildren();
        delete child;
    }
    children.clear();
}

void RaidObject::deleteChild(RaidObject* child) {
    if (child != nullptr) child->deleteAllChildren();
}

std::vector<RaidObject*> RaidObject::getSASPhys() const {
    std::vector<RaidObject*> phys;
    for (RaidObject* child : children) {
        if (child->isInstanceOf("SASPhy")) phys.push_back(child);
    }
    return phys;
}

RaidObject* RaidObject::getObject(const Addr& a) {
    // Type 2 addresses are matched by adapter and logical drive id over the whole tree, starting
    // at the root; drives without an adapter are skipped.
    if (a.getType() == 2) {
        FilterCollection drives(getRoot());
        drives.apply("LogicalDrive", false);
        for (int i = 0, n = drives.size(); i < n; ++i) {
            auto* ld = static_cast<LogicalDrive*>(drives.elementAt(i));
            Adapter* controller = ld->getAdapter();
            if (controller != nullptr && uint32_t(controller->getAdapterID()) == a.getAdapterID() &&
                uint32_t(ld->getLogicalDriveID()) == a.getLogicalDriveID()) {
                return ld;
            }
        }
        return nullptr;
    }
    // Pre-order, iteratively: the tree may be a few thousand nodes and deep chains must not matter.
    std::vector<RaidObject*> pending{this};
    while (!pending.empty()) {
        RaidObject* n = pending.back();
        pending.pop_back();
        if (*n == a) return n;
        // Children are pushed last to first because the stack pops from the back. With children A
        // and B, A is popped next and its whole subtree is searched before B.
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) pending.push_back(*it);
    }
    return nullptr;
}

RaidObject* RaidObject::getObject(uint32_t adapter, uint32_t array, uint32_t logicalDrive, uint32_t channel,
                                  uint32_t device) {
    return getObject(Addr(adapter, array, logicalDrive, channel, device));
}

System::System() { traceConstruct("System"); }

System::~System() { traceDestruct("System"); }

bool System::isInstanceOf(const char* name) const {
    // Falling back to the base makes the node answer to its own name and to RaidObject.
    return (name != nullptr && std::strcmp(name, "System") == 0) || RaidObject::isInstanceOf(name);
}

int System::getControllerCount() { return 0; }
