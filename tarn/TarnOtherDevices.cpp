/*
 * Builds the tree nodes for tape drives, CD-ROM drives and other devices, and answers questions
 * about their class. Each constructor hands the identity strings to its storlib base and keeps
 * just the controller path itself. Type checks start at the concrete class and climb to the base,
 * so a node answers to its own name as well as to those its base accepts.
 */
#include "tarn/TarnOtherDevices.h"

#include <cstring>

#include "storlib/Debug.h"

namespace {
// The null test must come first, because strcmp on a null pointer is undefined; a null name simply
// matches nothing here.
bool named(const char* name, const char* expected) { return name != nullptr && std::strcmp(name, expected) == 0; }
}  // namespace

TarnTapeDrive::TarnTapeDrive(Adapter* controller, Channel* channel, int deviceID, const char* vendor,
                             const char* model, const char* serialNumber, const char* firmwareLevel,
                             const char* fruNumber, LDPath path)
    : TapeDrive(controller, channel, deviceID, vendor, model, serialNumber, firmwareLevel, fruNumber), ldPath(path) {
    traceConstruct("TarnTapeDrive");
}

TarnTapeDrive::~TarnTapeDrive() { traceDestruct("TarnTapeDrive"); }

// "TarnTapeDrive" matches at once and ends the check; any other name, null included, is passed on
// to TapeDrive. The comparison is case-sensitive.
bool TarnTapeDrive::isInstanceOf(const char* name) const {
    return named(name, "TarnTapeDrive") || TapeDrive::isInstanceOf(name);
}

TarnCDROMDrive::TarnCDROMDrive(Adapter* controller, Channel* channel, int deviceID, const char* vendor,
                               const char* model, const char* serialNumber, const char* firmwareLevel,
                               const char* fruNumber, LDPath path)
    : CDROMDrive(controller, channel, deviceID, vendor, model, serialNumber, firmwareLevel, fruNumber), ldPath(path) {
    traceConstruct("TarnCDROMDrive");
}

TarnCDROMDrive::~TarnCDROMDrive() { traceDestruct("TarnCDROMDrive"); }

bool TarnCDROMDrive::isInstanceOf(const char* name) const {
    return named(name, "TarnCDROMDrive") || CDROMDrive::isInstanceOf(name);
}

// Unlike the tape and CD-ROM classes, this one takes the device type from its caller and passes it
// to OtherDevice.
TarnOtherDevice::TarnOtherDevice(Adapter* controller, Channel* channel, int deviceID,
                                 EnumPhysicalDeviceType deviceType, const char* vendor, const char* model,
                                 const char* serialNumber, const char* firmwareLevel, const char* fruNumber,
                                 LDPath path)
    : OtherDevice(controller, channel, deviceID, deviceType, vendor, model, serialNumber, firmwareLevel, fruNumber),
      ldPath(path) {
    traceConstruct("TarnOtherDevice");
}

TarnOtherDevice::~TarnOtherDevice() { traceDestruct("TarnOtherDevice"); }

bool TarnOtherDevice::isInstanceOf(const char* name) const {
    return named(name, "TarnOtherDevice") || OtherDevice::isInstanceOf(name);
}
