// "Nothing built" for the factories of TarnFactories.h whose classes are not in the library yet. When a
// class arrives, its factory's definition moves to the class's own source and leaves this file.
#include "tarn/TarnFactories.h"

#include "storlib/LDPath.h"

HardDrive* buildTarnHardDrive(TarnAdapter&, Channel*, int, int, LDPath, EnumPhysicalDeviceState) { return nullptr; }

// Never reached while buildTarnHardDrive answers no drive.
LDPath getTarnDriveDevicePath(const HardDrive&) { return LDPath{}; }
void setTarnDriveMemberPath(HardDrive&, LDPath) {}
void setTarnDriveArrayUniqueID(HardDrive&, uint32_t) {}
bool isTarnDriveConfiguredSingle(const HardDrive&) { return false; }
void alignTarnDriveSize(HardDrive&) {}

PhysicalDevice* buildTarnEnclosure(TarnAdapter&, Channel*, int, int, LDPath) { return nullptr; }
PhysicalDevice* buildTarnSES2EnclosureDevice(TarnAdapter&, Channel*, int, int, LDPath) { return nullptr; }
PhysicalDevice* buildTarnTapeDrive(TarnAdapter&, Channel*, int, int, LDPath) { return nullptr; }
PhysicalDevice* buildTarnCDROMDrive(TarnAdapter&, Channel*, int, int, LDPath) { return nullptr; }
PhysicalDevice* buildTarnOtherDevice(TarnAdapter&, Channel*, int, int, LDPath) { return nullptr; }

LogicalDrive* buildTarnLogicalDrive(TarnAdapter&, const QrnConfigPage&) { return nullptr; }
LogicalDrive* buildTarnSimpleVolume(TarnAdapter&, HardDrive&, const QrnConfigPage&) { return nullptr; }
