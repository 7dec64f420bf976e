// The process-wide lists behind the logical-drive ids of the Tarn tree.
//
// A Tarn controller names its logical drives only by their device path, while callers address a logical
// drive by a small number. The tree is rebuilt from the controllers on every refresh, so the numbers are
// kept here, outside the tree, for the life of the process: the same controller and path get the same id
// after every rebuild, and a new logical drive gets the smallest id that is free on its controller.
// A second list remembers the drives whose serial-number page could not be read, so they are not asked
// again on every rebuild.
//
// Keys: a controller is keyed by its PCI location ("Adapter_<bus>_<device>_<function>", lower-case hex);
// a path by its length and every meaningful byte, each as two hex digits, so two different paths never
// share a key (the plain "%x" form would make 1,23 and 12,3 the same text).
//
// The lists take no lock of their own: every caller runs under the library's cross-process lock.
#pragma once

#include <cstdint>
#include <string>

#include "storlib/LDPath.h"

namespace tarnids {

// Ids lie from 0 to kMaxIds - 1 on each controller.
constexpr int kMaxIds = 1000;
// The id answered when every id of a controller is taken: no logical drive can be addressed with it, so a
// drive beyond the limit is never confused with one that holds a real id.
constexpr int kNoId = 0x7FFFFFFF;

// "Adapter_%x_%x_%x" of the PCI bus, device and function.
std::string controllerKey(uint32_t pciBus, uint32_t pciDevice, uint32_t pciFunction);
// The path's meaningful length and bytes (at most 48), each as two lower-case hex digits.
std::string pathKey(const LDPath& path);

// The id of the logical drive at `path` on the controller; a path seen for the first time gets the smallest
// free id of its controller (kNoId, and nothing recorded, when all are taken).
int allocate(const std::string& controller, const LDPath& path);
// Removes the entry of the controller and path; false when there was none.
bool release(const std::string& controller, const LDPath& path);

bool hasNoSerialPage(const std::string& controller, const LDPath& path);
// Adds the drive to the no-serial-page list unless it is already there.
void markNoSerialPage(const std::string& controller, const LDPath& path);

// Empties both lists, as a fresh process finds them: each test starts from there, whatever ran before it in
// the same process.
void clear();

}  // namespace tarnids
