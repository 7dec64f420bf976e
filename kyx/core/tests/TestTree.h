// Small node classes for the tree tests: each writes its own id into an address and links itself into its
// parent, the way the real node classes do.
#pragma once

#include <string>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/StorObjectC.h"
#include "storlib/Addr.h"

namespace testtree {

enum class Id { None, Adapter, Array, LogicalDrive, Channel, Device, Chunk };

class Node : public StorObjectC {
public:
    Node(StorObjectC* parent, const char* type, Id kind = Id::None, uint32_t id = 0)
        : type(type), kind(kind), id(id) {
        if (parent != nullptr) parent->addChild(this, true);
    }
    ~Node() override { deleteAllChildren(); }

    bool isInstanceOf(const char* name) const override {
        if (sameName(name, type)) return true;
        // Every drive of the tests is also a "PhysicalDevice".
        if (sameName(type, "HardDrive") && sameName(name, "PhysicalDevice")) return true;
        return StorObjectC::isInstanceOf(name);
    }
    const char* typeName() const override { return type; }
    StorObjectC* addToAddr(Addr& addr) const override {
        switch (kind) {
            case Id::None: return nullptr;
            case Id::Adapter: addr.setAdapterID(id); break;
            case Id::Array: addr.setArrayID(id); break;
            case Id::LogicalDrive: addr.setLogicalDriveID(id); break;
            case Id::Channel: addr.setChannelID(id); break;
            case Id::Device: addr.setDeviceID(id); break;
            case Id::Chunk: addr.setChunkID(id); break;
        }
        return getParent();
    }

private:
    const char* type;
    Id kind;
    uint32_t id;
};

// An array lists drives owned elsewhere: it never deletes its children.
class ArrayNode : public Node {
public:
    ArrayNode(StorObjectC* parent, uint32_t id) : Node(parent, "Array", Id::Array, id) {}
    ~ArrayNode() override {
        while (getChildCount() > 0) removeChild(getChildList().front());
    }
};

inline Addr addrOf(uint32_t adapter, uint32_t array, uint32_t logicalDrive, uint32_t channel, uint32_t device,
                   uint32_t chunk = Addr::kUnset) {
    Addr a(adapter, array, logicalDrive, channel, device);
    a.setChunkID(chunk);
    return a;
}

inline std::string textOf(const ApiXmlWriter& writer) {
    const VStream& s = writer.getStream();
    return s.getText() == nullptr ? std::string() : std::string(s.getText(), s.getLength());
}

}  // namespace testtree
