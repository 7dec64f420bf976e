// The system configuration text as the VDS provider reads it from storkyx: the element tree, a search for
// every element kind the provider looks for, the Addr of every element and the conversions of every
// attribute value. The text gets the NUL behind its length that the fetch guarantees.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kyx/core/SimpleXmlReader.h"
#include "vds/SimpleXml.h"
#include "vds/SystemConfigDocument.h"

namespace {

void visit(const SimpleXmlElement* element) {
    Addr addr;
    addrFromElement(element, addr);
    const SimpleXmlAttributeList& attributes = element->getAttributes();
    for (size_t i = 0; i < attributes.getCount(); ++i) {
        const SimpleXmlText value = attributes.getValue(i);
        (void)value.toUnsigned32();
        (void)value.toSigned32();
        (void)value.toUnsigned64();
        if (attributes.getName(i).isEmpty()) __builtin_trap();  // empty names are never kept
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto text = std::make_unique<char[]>(size + 1);
    if (size != 0) std::memcpy(text.get(), data, size);
    text[size] = '\0';
    SimpleXmlDocument document;
    try {
        document.parse(text.get(), size);
    } catch (const SimpleXmlException&) {
        // What was built before the bad tag stays and is read like any tree.
    }
    SimpleXmlElementList found;
    for (const char* name : {"Controller", "Channel", "HardDrive", "LogicalDrive", "Chunk", "Enclosure"}) {
        SimpleXmlElementList::findAll(found, document.getElements(), name, true);
        for (size_t i = 0; i < found.getCount(); ++i) visit(found.getItem(i));
    }
    // Every element, by a walk of its own that checks the parent links.
    std::vector<const SimpleXmlElement*> pending;
    for (size_t i = 0; i < document.getElements().getCount(); ++i) {
        const SimpleXmlElement* top = document.getElements().getItem(i);
        if (top->getParent() != nullptr) __builtin_trap();
        pending.push_back(top);
    }
    while (!pending.empty()) {
        const SimpleXmlElement* element = pending.back();
        pending.pop_back();
        visit(element);
        for (size_t i = 0; i < element->getChildren().getCount(); ++i) {
            const SimpleXmlElement* child = element->getChildren().getItem(i);
            if (child->getParent() != element) __builtin_trap();
            pending.push_back(child);
        }
    }
    if (text[size] != '\0') __builtin_trap();
    return 0;
}
