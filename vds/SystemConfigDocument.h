// The system configuration of storkyx as an element tree, the Addr of an element of it, and the fetch that
// refills it.
#pragma once

#include <cstdint>

#include "kyx/core/DynamicBuffer.h"
#include "storlib/Addr.h"
#include "vds/SimpleXml.h"

class SystemConfigDocument : public SimpleXmlDocument {
public:
    // The first buffer, and the size past which the fetch stops doubling it.
    static constexpr uint32_t kFirstSize = 64 * 1024;
    static constexpr uint32_t kLargestSize = 1024 * 1024;

    SystemConfigDocument();

    // Refills the tree from kyxxGetSystemConfig: starts with 64 KiB and doubles while storkyx answers -14
    // (buffer too small) and the size is under 1 MiB, so 64, 128, 256, 512 KiB and 1 MiB are tried; parses
    // the text up to the NUL storkyx wrote. Any other answer, a configuration above 1 MiB or any exception
    // (a malformed text, an allocation) leaves the document empty and invalid; a failing answer is logged
    // by the kyxx result check. An answer 0 whose Ret carries a failure of the controller library (a
    // non-zero API return) with a configuration that holds no Controller is a failed fetch too: storkyx
    // answers a failed adapter listing so. The buffer keeps its grown size for the next fetch. Returns
    // isValid().
    bool fetch();

    bool isValid() const { return valid; }
    // The size storkyx is offered (0 before the first fetch).
    uint32_t getBufferSize() const { return size; }

private:
    bool holdsController() const;

    // One byte more than size: the text is NUL-terminated after its end even when storkyx wrote none,
    // as the reader needs.
    DynamicBuffer buffer;
    uint32_t size = 0;
    bool valid = false;
};

// The Addr of a configuration element: Controller, Channel, LogicalDrive, the device elements (HardDrive,
// PhysicalDevice, Enclosure, SESEnclosureDevice, TapeDrive, CDROMDrive, under a parent that holds the
// adapter id) and Chunk (under a LogicalDrive, or under a HardDrive that has a parent). Every id not named
// stays unset; numbers are read as strtoul in base 10, so a missing attribute gives 0. Anything else,
// null included, gives an Addr with no id set.
void addrFromElement(const SimpleXmlElement* element, Addr& addr);
