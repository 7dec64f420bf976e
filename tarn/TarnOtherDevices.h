// Tape drives, CD-ROM drives and other SCSI devices behind a Tarn controller, each keeping the controller
// path through which pass-through commands reach it, and their factories.
#pragma once

#include "storlib/LDPath.h"
#include "storlib/PhysicalDevice.h"

// The path is fixed at construction: no method here changes it, so a device that moves to another
// path needs a new node.
class TarnTapeDrive : public TapeDrive {
public:
    TarnTapeDrive(Adapter* controller, Channel* channel, int deviceID, const char* vendor, const char* model,
                  const char* serialNumber, const char* firmwareLevel, const char* fruNumber, LDPath path);
    ~TarnTapeDrive() override;
    bool isInstanceOf(const char* name) const override;
    // Keep this text equal to the name tested in isInstanceOf; the two are separate literals, and
    // nothing ties them together.
    const char* typeName() const override { return "TarnTapeDrive"; }
    // Returns a copy, so a caller may extend or alter the path without changing the node's own.
    LDPath getLDPath() const { return ldPath; }

protected:
    // Held by value, so the node doesn't depend on the lifetime of the path its creator passed in.
    LDPath ldPath;
};

class TarnCDROMDrive : public CDROMDrive {
public:
    TarnCDROMDrive(Adapter* controller, Channel* channel, int deviceID, const char* vendor, const char* model,
                   const char* serialNumber, const char* firmwareLevel, const char* fruNumber, LDPath path);
    ~TarnCDROMDrive() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "TarnCDROMDrive"; }
    LDPath getLDPath() const { return ldPath; }

protected:
    LDPath ldPath;
};

// Covers devices with no class of their own here; the deviceType argument tells them apart, while
// typeName gives the same text for each.
class TarnOtherDevice : public OtherDevice {
public:
    TarnOtherDevice(Adapter* controller, Channel* channel, int deviceID, EnumPhysicalDeviceType deviceType,
                    const char* vendor, const char* model, const char* serialNumber, const char* firmwareLevel,
                    const char* fruNumber, LDPath path);
    ~TarnOtherDevice() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "TarnOtherDevice"; }
    LDPath getLDPath() const { return ldPath; }

protected:
    LDPath ldPath;
};
