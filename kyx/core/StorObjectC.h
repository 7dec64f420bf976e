// A node of the Kyx configuration tree: ordered children with a parent link, an owned attachment, the
// table of named method objects run on it, its address and the traversal with a visitor.
//
// Ownership: a node owns its method objects and its attachment. Whether it owns its children is its
// class's business (most delete them in their destructor; a node that only lists nodes owned elsewhere
// deletes none), so this base class never deletes children on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_set>
#include <vector>

#include "kyx/core/Serializable.h"

class Addr;
class ApiMethod;
class ApiXmlWriter;
class StorObjectC;

class StorObjectVisitor {
public:
    virtual ~StorObjectVisitor() = default;
    // False leaves the node's children out.
    virtual bool enter(StorObjectC& node) = 0;
    // False stops the whole walk.
    virtual bool leave(StorObjectC& node) = 0;
};

class StorObjectPredicate {
public:
    virtual ~StorObjectPredicate() = default;
    virtual bool test(StorObjectC& node) = 0;
};

class StorObjectC : public Serializable {
public:
    using Children = std::vector<StorObjectC*>;

    // Registers the built-in methods "enumMethods", "getObject" and "getObjectTree".
    StorObjectC();
    // Deletes the method objects and the attachment, never the children.
    ~StorObjectC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // typeName, then attachmentType (the attachment's type name followed by its own attributes, or "none").
    void writeAttributes(AttributeWriter& writer) const override;
    // Writes this node's own id into addr and returns the node whose id comes next (normally the parent);
    // nodes without an id write nothing and return null, which ends the walk.
    virtual StorObjectC* addToAddr(Addr& addr) const;
    // This node and its subtree as XML: step spaces more per level, starting at indent spaces.
    virtual void writeTree(ApiXmlWriter& writer, int step, int indent);

    // Method table; the key is the method object's own name. Registering a second object under a name
    // already taken replaces (and deletes) the first.
    void registerMethod(ApiMethod* method);
    ApiMethod* findMethod(const char* name) const;
    // One "<method .../>" line per method, in byte-wise name order.
    void writeMethods(ApiXmlWriter& writer) const;

    size_t getChildCount() const { return children.size(); }
    const Children& getChildList() const { return children; }
    StorObjectC* getParent() const { return parent; }
    // Nothing for a null child or one already listed.
    void addChild(StorObjectC* child, bool setParent);
    // Nothing for a null child or one already listed before index; else inserted at index (appended when
    // the list is shorter).
    void insertChild(StorObjectC* child, size_t index, bool setParent);
    // Takes the child out without deleting it.
    void removeChild(StorObjectC* child);
    void deleteChild(StorObjectC* child);
    void deleteAllChildren();
    void deleteChildrenOfType(const char* name);
    void deleteChildrenIf(StorObjectPredicate& predicate);
    // Appends the children in order; recursive: each child's subtree follows it (pre-order). unique: a
    // node already in the list is not appended again (the levels below the first are always unique).
    void getChildren(Children& list, bool recursive, bool unique) const;
    // The same for the children with isInstanceOf(name); the walk still descends through the others.
    void getChildrenOfType(Children& list, const char* name, bool recursive, bool unique) const;

    // Replaces (and deletes) the previous attachment.
    void setAttachment(Serializable* attachment);
    Serializable* getAttachment() const { return attachment; }

    // What the build could not read at this node (readfailure:: bits); the tree writer writes them after
    // the node's own attributes.
    void addReadFailures(uint32_t failures) { readFailures |= failures; }
    void setReadFailures(uint32_t failures) { readFailures = failures; }
    uint32_t getReadFailures() const { return readFailures; }

    // The ids of this node and of every node up its addToAddr chain; no id set for nodes without one.
    void computeAddr(Addr& addr) const;
    // The first child whose address equals addr in all six ids; recursive: then each child's own search in
    // turn. The node the search starts on is never a result.
    StorObjectC* findObject(const Addr& addr, bool recursive) const;

    // enter; when it allows, every child in turn (a false child ends the walk at once, without leave);
    // then leave's answer.
    bool accept(StorObjectVisitor& visitor);

protected:
    void setParentNode(StorObjectC* node) { parent = node; }

private:
    struct NameLess {
        bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
    };

    using Seen = std::unordered_set<const StorObjectC*>;
    void collect(Children& list, const char* name, bool recursive, bool unique, Seen& seen) const;

    Children children;
    StorObjectC* parent = nullptr;
    Serializable* attachment = nullptr;
    uint32_t readFailures = 0;
    std::map<const char*, ApiMethod*, NameLess> methods;
};
