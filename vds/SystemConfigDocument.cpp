#include "vds/SystemConfigDocument.h"

#include <cstring>

#include "vds/StorKyxLoader.h"
#include "vds/VdsLog.h"

namespace {

constexpr int32_t kBufferTooSmall = -14;

}  // namespace

SystemConfigDocument::SystemConfigDocument() = default;

bool SystemConfigDocument::fetch() {
    valid = false;
    try {
        clear();
        if (buffer.getData() == nullptr) {
            buffer.allocate(static_cast<int32_t>(kFirstSize + 1));
            size = kFirstSize;
        }
        Ret ret;
        for (;;) {
            buffer.getData()[size] = '\0';
            ret = vds::callKyxx<KyxxSlot::kyxxGetSystemConfig>(buffer.getData(), KyxxULong{size});
            if (ret.getReturn() == 0) break;
            if (ret.getReturn() == kBufferTooSmall && size < kLargestSize) {
                buffer.allocate(static_cast<int32_t>(size * 2 + 1));
                size *= 2;
                continue;
            }
            vds::checkRet(ret, "kyxxGetSystemConfig");
            return false;
        }
        // Only the text storkyx wrote this time: the buffer may still hold the tail of an earlier, longer
        // configuration behind its NUL.
        char* text = buffer.getData();
        const void* end = std::memchr(text, '\0', size);
        parse(text, end ? static_cast<size_t>(static_cast<const char*>(end) - text) : size);
        // When storkyx cannot list the adapters it still answers 0, with a configuration that holds no
        // controller and the listing's failure in the API return. Taken as it reads, every subsystem
        // would leave now and come back under new ids at the next good read: it is a failed fetch.
        if (ret.getAPIReturn() != 0 && !holdsController()) {
            vds::logRetError(ret, "kyxxGetSystemConfig");
            clear();
            return false;
        }
        valid = true;
    } catch (...) {
        // An invalid document is an empty one, whatever the parse had built before it failed.
        try {
            clear();
        } catch (...) {
        }
    }
    return valid;
}

bool SystemConfigDocument::holdsController() const {
    SimpleXmlElementList controllers;
    SimpleXmlElementList::findAll(controllers, getElements(), "Controller", true);
    return controllers.getCount() != 0;
}

namespace {

bool named(const SimpleXmlElement* element, const char* name) {
    return element != nullptr && element->getName().equals(name);
}

uint32_t id(const SimpleXmlElement* element, const char* attribute) {
    return SimpleXmlText::toUnsigned32(element->getAttribute(attribute));
}

bool isDevice(const SimpleXmlElement* element) {
    for (const char* name : {"HardDrive", "PhysicalDevice", "Enclosure", "SESEnclosureDevice", "TapeDrive", "CDROMDrive"})
        if (named(element, name)) return true;
    return false;
}

}  // namespace

void addrFromElement(const SimpleXmlElement* element, Addr& addr) {
    addr.clear();
    if (element == nullptr) return;
    const SimpleXmlElement* parent = element->getParent();
    if (named(element, "Controller")) {
        addr.setAdapterID(id(element, "controllerID"));
    } else if (named(element, "Channel")) {
        addr.setAdapterID(id(element, "adapterID"));
        addr.setChannelID(id(element, "channelID"));
    } else if (named(element, "LogicalDrive")) {
        addr.setAdapterID(id(element, "adapterID"));
        addr.setLogicalDriveID(id(element, "logicalDriveID"));
    } else if (isDevice(element)) {
        if (parent == nullptr) return;
        addr.setAdapterID(id(parent, "adapterID"));
        addr.setChannelID(id(element, "channelID"));
        addr.setDeviceID(id(element, "deviceID"));
    } else if (named(element, "Chunk")) {
        if (named(parent, "LogicalDrive")) {
            addr.setAdapterID(id(parent, "adapterID"));
            addr.setLogicalDriveID(id(parent, "logicalDriveID"));
            addr.setChunkID(id(element, "chunkID"));
        } else if (named(parent, "HardDrive") && parent->getParent() != nullptr) {
            addr.setAdapterID(id(parent->getParent(), "adapterID"));
            addr.setChannelID(id(parent, "channelID"));
            addr.setDeviceID(id(parent, "deviceID"));
            addr.setChunkID(id(element, "chunkID"));
        }
    }
}
