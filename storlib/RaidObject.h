// The configuration tree: the node base every controller, channel, device, array, logical drive and chunk
// derives from, and the System root.
#pragma once

#include <cstdint>
#include <vector>

#include "storlib/Addr.h"

class Writer;
class Reader;

class RaidObject {
public:
    RaidObject();
    // Copying a node copies its links (the same parent and child pointers), not the subtree.
    RaidObject(const RaidObject& other);
    RaidObject& operator=(const RaidObject& other);

    virtual ~RaidObject();
    // True when this node is the one the address names; the base class names nothing.
    virtual bool operator==(const Addr& a) const;
    virtual bool operator!=(const RaidObject& other) const;
    virtual void sortChildren();
    virtual bool isInstanceOf(const char* name) const;
    virtual void readFrom(Reader* reader);
    virtual void writeTo(Writer* writer) const;
    virtual const char* typeName() const;
    virtual const char* serializedName() const;

    // Same parent and the same child pointers in the same order.
    bool operator==(const RaidObject& other) const;

    RaidObject* getParent() const { return parent; }
    void setParent(RaidObject* node) { parent = node; }

    // A null child is not added.
    void addChild(RaidObject* child);
    // Inserts before the child at index when there is one, else appends.
    void addChild(RaidObject* child, uint16_t index);
    std::vector<RaidObject*> getChildren() const { return children; }
    RaidObject* getChild(size_t i) const { return children[i]; }
    size_t getChildCount() const { return children.size(); }

    // Walks up from the parent; a null node matches the root's missing parent.
    bool hasAncestor(const RaidObject* node) const;
    bool isAncestorOf(const RaidObject* node) const;
    RaidObject* getRoot();
    const RaidObject* getRoot() const;

    // Deletes every descendant, depth first, and empties the child list.
    void deleteAllChildren();
    // Deletes the descendants of the given child; the child itself stays in the list.
    void deleteChild(RaidObject* child);

    // The direct children that are SAS phys, in order.
    std::vector<RaidObject*> getSASPhys() const;

    // Logical-drive addresses are looked up across the whole tree (wherever the drive hangs); every other
    // address by a pre-order search from this node.
    RaidObject* getObject(const Addr& a);
    RaidObject* getObject(uint32_t adapter, uint32_t array, uint32_t logicalDrive, uint32_t channel,
                          uint32_t device);

protected:
    std::vector<RaidObject*> children;
    RaidObject* parent = nullptr;
};

class System : public RaidObject {
public:
    System();
    ~System() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "System"; }
    const char* serializedName() const override { return "System"; }

    virtual int getControllerCount();
};
