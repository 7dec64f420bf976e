/*
 * Keeps a tree node's child list, method table and attachment, and walks the tree both ways.
 * Addresses are gathered upward through addToAddr, while searches, collecting and visitor walks go
 * downward through the child list. Every deletion of children here first takes the doomed nodes
 * off the list, because a child's destructor may come back to its parent. Method objects enter the
 * table as they are constructed on a node and are then found by name.
 */
#include "kyx/core/StorObjectC.h"

#include <algorithm>

#include "kyx/core/ApiMethod.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/AttributeWriter.h"
#include "kyx/core/TreeXmlWriter.h"
#include "storlib/Addr.h"
#include "storlib/Debug.h"

// The built-in methods go in before a subclass constructor body runs, so a subclass that registers
// its own object under one of these names replaces the built-in one.
StorObjectC::StorObjectC() {
    traceConstruct("StorObjectC");
    // The method objects register themselves on this node.
    new EnumMethodsMethod(this);
    new GetObjectMethod(this);
    new GetObjectTreeMethod(this);
}

StorObjectC::~StorObjectC() {
    traceDestruct("StorObjectC");
    for (auto& entry : methods) delete entry.second;
    methods.clear();
    delete attachment;
    attachment = nullptr;
}

bool StorObjectC::isInstanceOf(const char* name) const {
    return sameName(name, "StorObject") || Serializable::isInstanceOf(name);
}

const char* StorObjectC::typeName() const { return "StorObject"; }

void StorObjectC::writeAttributes(AttributeWriter& writer) const {
    writer.writeText("typeName", typeName());
    if (attachment != nullptr) {
        writer.writeText("attachmentType", attachment->typeName());
        attachment->writeAttributes(writer);
    } else {
        writer.writeText("attachmentType", "none");
    }
}

StorObjectC* StorObjectC::addToAddr(Addr&) const { return nullptr; }

void StorObjectC::writeTree(ApiXmlWriter& writer, int step, int indent) {
    TreeXmlWriter visitor(writer, step, indent);
    accept(visitor);
}

void StorObjectC::registerMethod(ApiMethod* method) {
    if (method == nullptr || method->getName() == nullptr) return;
    auto found = methods.find(method->getName());
    if (found != methods.end()) {
        // Registering the same object twice must stop here, or the code below would delete the
        // object it is about to store.
        if (found->second == method) return;
        ApiMethod* old = found->second;
        // The key is the old object's own name pointer, so the entry has to leave the map before
        // that object is deleted. The new entry then gets the new object's pointer as its key.
        methods.erase(found);
        delete old;
    }
    methods.emplace(method->getName(), method);
}

ApiMethod* StorObjectC::findMethod(const char* name) const {
    // The map compares keys with strcmp, which must not be given a null pointer.
    if (name == nullptr) return nullptr;
    auto found = methods.find(name);
    return found == methods.end() ? nullptr : found->second;
}

void StorObjectC::writeMethods(ApiXmlWriter& writer) const {
    for (const auto& entry : methods) {
        entry.second->writeMethod(writer);
        writer.getStream().writeChar('\n');
    }
}

void StorObjectC::addChild(StorObjectC* child, bool setParent) {
    if (child == nullptr || std::find(children.begin(), children.end(), child) != children.end()) return;
    children.push_back(child);
    // Without setParent the child keeps the parent link it had, so a node can be listed here while
    // still belonging elsewhere in the tree.
    if (setParent) child->parent = this;
}

void StorObjectC::insertChild(StorObjectC* child, size_t index, bool setParent) {
    if (child == nullptr) return;
    // An index past the end is cut to the list size: index 9 with three children gives 3, which
    // appends.
    const size_t limit = std::min(index, children.size());
    if (std::find(children.begin(), children.begin() + static_cast<std::ptrdiff_t>(limit), child) !=
        children.begin() + static_cast<std::ptrdiff_t>(limit))
        return;
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(limit), child);
    if (setParent) child->parent = this;
}

void StorObjectC::removeChild(StorObjectC* child) {
    auto found = std::find(children.begin(), children.end(), child);
    // Only the list entry goes; the child's parent link stays as it was.
    if (found != children.end()) children.erase(found);
}

void StorObjectC::deleteChild(StorObjectC* child) {
    auto found = std::find(children.begin(), children.end(), child);
    if (found == children.end()) return;
    children.erase(found);
    delete child;
}

void StorObjectC::deleteAllChildren() {
    // A destructor may look at this list (a child taking itself out of its parent), so the list is
    // emptied first.
    Children doomed;
    doomed.swap(children);
    for (StorObjectC* child : doomed) delete child;
}

namespace {

class TypePredicate : public StorObjectPredicate {
public:
    explicit TypePredicate(const char* name) : name(name) {}
    bool test(StorObjectC& node) override { return node.isInstanceOf(name); }

private:
    const char* name;
};

}  // namespace

void StorObjectC::deleteChildrenOfType(const char* name) {
    TypePredicate predicate(name);
    deleteChildrenIf(predicate);
}

void StorObjectC::deleteChildrenIf(StorObjectPredicate& predicate) {
    Children doomed;
    Children kept;
    // All children are tested before any is deleted, and those kept stay in their order.
    for (StorObjectC* child : children) (predicate.test(*child) ? doomed : kept).push_back(child);
    children.swap(kept);
    for (StorObjectC* child : doomed) delete child;
}

void StorObjectC::getChildren(Children& list, bool recursive, bool unique) const {
    // Seeding from the caller's list makes nodes it already holds count as duplicates.
    Seen seen(list.begin(), list.end());
    collect(list, nullptr, recursive, unique, seen);
}

void StorObjectC::getChildrenOfType(Children& list, const char* name, bool recursive, bool unique) const {
    Seen seen(list.begin(), list.end());
    collect(list, name, recursive, unique, seen);
}

// seen mirrors the list, so the unique test costs no scan of the list.
void StorObjectC::collect(Children& list, const char* name, bool recursive, bool unique, Seen& seen) const {
    for (StorObjectC* child : children) {
        if (name == nullptr || child->isInstanceOf(name)) {
            if (!unique || !seen.contains(child)) {
                list.push_back(child);
                // Recorded even when unique is false, since the deeper levels, which always run
                // with unique set, rely on it.
                seen.insert(child);
            }
        }
        // The descent doesn't depend on the tests above, so the subtree of a child that was
        // skipped is still searched.
        if (recursive) child->collect(list, name, true, true, seen);
    }
}

void StorObjectC::setAttachment(Serializable* newAttachment) {
    // Setting the current attachment again must do nothing, or it would be deleted and then kept.
    if (newAttachment == attachment) return;
    delete attachment;
    attachment = newAttachment;
}

void StorObjectC::computeAddr(Addr& addr) const {
    addr.clear();
    const StorObjectC* node = this;
    while (node != nullptr) node = node->addToAddr(addr);
}

StorObjectC* StorObjectC::findObject(const Addr& addr, bool recursive) const {
    Addr childAddr;
    for (StorObjectC* child : children) {
        // computeAddr clears its argument first, so one Addr serves all the children.
        child->computeAddr(childAddr);
        if (childAddr == addr) return child;
    }
    if (!recursive) return nullptr;
    // Direct children are all compared before any subtree is searched, so a match at this level
    // wins over a deeper one.
    for (StorObjectC* child : children) {
        if (StorObjectC* found = child->findObject(addr, true)) return found;
    }
    return nullptr;
}

bool StorObjectC::accept(StorObjectVisitor& visitor) {
    if (visitor.enter(*this)) {
        for (StorObjectC* child : children) {
            if (!child->accept(visitor)) return false;
        }
    }
    // Also reached when enter refused the children, so leave still runs for that node.
    return visitor.leave(*this);
}
