// The node factories the tree builder calls for the devices and logical drives it finds in a controller's
// configuration: hard drives, enclosures, tape, CD-ROM and other devices, and logical drives. They live with
// their classes (TarnHardDriveFactory.cpp, TarnDeviceFactories.cpp, TarnLogicalDrive.cpp).
//
// Every factory answers a new node the caller attaches, or null when it builds nothing.
#pragma once

#include <cstdint>

#include "storlib/Enums.h"
#include "storlib/LDPath.h"

class Channel;
class HardDrive;
class LogicalDrive;
class PhysicalDevice;
class QrnConfigPage;
class TarnAdapter;

// A TarnHardDrive for the record (channel, deviceID, lun) of the controller, with `state` as its initial
// state.
HardDrive* buildTarnHardDrive(TarnAdapter& controller, Channel* channel, int deviceID, int lun, LDPath path,
                              EnumPhysicalDeviceState state);

// The builder's use of a drive the factory above answered.
// The drive's first controller path (INQUIRY, metadata, pass-through).
LDPath getTarnDriveDevicePath(const HardDrive& drive);
// The drive's second controller path (block, cache, fail, spare and array commands).
void setTarnDriveMemberPath(HardDrive& drive, LDPath path);
// The unique id of the array the drive belongs to or is a spare of (0xFFFFFFFF: a global spare).
void setTarnDriveArrayUniqueID(HardDrive& drive, uint32_t uniqueID);
// The controller shows the drive as a single-drive volume.
bool isTarnDriveConfiguredSingle(const HardDrive& drive);
// Cuts the drive's size down to a whole multiple of 100,000,000 bytes (capacity coercion).
void alignTarnDriveSize(HardDrive& drive);

// Enclosures and other devices, by the SCSI device type of their record: 3 SAF-TE enclosure, 13 SES-2
// enclosure, 1 tape, 5 CD-ROM, 2, 4 and 6 to 10 other devices.
PhysicalDevice* buildTarnEnclosure(TarnAdapter& controller, Channel* channel, int deviceID, int lun, LDPath path);
PhysicalDevice* buildTarnSES2EnclosureDevice(TarnAdapter& controller, Channel* channel, int deviceID, int lun,
                                             LDPath path);
PhysicalDevice* buildTarnTapeDrive(TarnAdapter& controller, Channel* channel, int deviceID, int lun, LDPath path);
PhysicalDevice* buildTarnCDROMDrive(TarnAdapter& controller, Channel* channel, int deviceID, int lun, LDPath path);
PhysicalDevice* buildTarnOtherDevice(TarnAdapter& controller, Channel* channel, int deviceID, int lun, LDPath path);

// An array (RAID 0, 1, 10) described by the metadata on its members; member drives are attached under their
// channels as a side effect.
LogicalDrive* buildTarnLogicalDrive(TarnAdapter& controller, const QrnConfigPage& entry);
// A simple volume over a drive already in the tree.
LogicalDrive* buildTarnSimpleVolume(TarnAdapter& controller, HardDrive& drive, const QrnConfigPage& entry);
