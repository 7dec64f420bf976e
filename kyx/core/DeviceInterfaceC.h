// How a physical device is connected to its bus. The device owns its interface, writes the interface type
// as its interfaceType attribute and then the interface's own attributes; the interface also decides the
// device's id within its channel.
#pragma once

#include <cstdint>

#include "kyx/core/Serializable.h"

class DeviceInterfaceC : public Serializable {
public:
    DeviceInterfaceC(int32_t negotiatedSpeed, int32_t interfaceType);
    ~DeviceInterfaceC() override;

    // True for "DeviceInterface" (each concrete class answers its own type name).
    bool isInstanceOf(const char* name) const override;
    // negotiatedSpeed.
    void writeAttributes(AttributeWriter& writer) const override;
    // The id a device on this interface takes in its channel.
    virtual uint32_t deviceId() const { return 0; }

    int32_t getNegotiatedSpeed() const { return negotiatedSpeed; }
    void setNegotiatedSpeed(int32_t value) { negotiatedSpeed = value; }
    int32_t getInterfaceType() const { return interfaceType; }

private:
    int32_t negotiatedSpeed;
    int32_t interfaceType;
};

class ScsiDeviceInterfaceC : public DeviceInterfaceC {
public:
    ScsiDeviceInterfaceC(int32_t negotiatedSpeed, uint32_t scsiId, uint32_t lun, uint32_t scsiDeviceType,
                         int32_t interfaceType);
    ~ScsiDeviceInterfaceC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // negotiatedSpeed, scsiID, scsiLUN, scsiDeviceType.
    void writeAttributes(AttributeWriter& writer) const override;
    // The LUN in the high 16 bits, the SCSI id in the low ones.
    uint32_t deviceId() const override;

    uint32_t getScsiId() const { return scsiId; }
    uint32_t getLun() const { return lun; }
    uint32_t getScsiDeviceType() const { return scsiDeviceType; }

private:
    uint32_t scsiId;
    uint32_t lun;
    uint32_t scsiDeviceType;
};

// Interface type 4.
class SasDeviceInterfaceC : public ScsiDeviceInterfaceC {
public:
    SasDeviceInterfaceC(int32_t negotiatedSpeed, uint32_t scsiId, uint32_t lun, uint32_t scsiDeviceType);
    ~SasDeviceInterfaceC() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
};

// Interface type 1.
class SataDeviceInterfaceC : public ScsiDeviceInterfaceC {
public:
    SataDeviceInterfaceC(int32_t negotiatedSpeed, uint32_t scsiId, uint32_t lun, uint32_t scsiDeviceType);
    ~SataDeviceInterfaceC() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
};

// Interface type 3. It carries the device's target and LUN, which make the device's id as on SCSI, so the
// drives of one Fibre Channel loop are told apart; it writes only the speed.
class FibreDeviceInterfaceC : public DeviceInterfaceC {
public:
    FibreDeviceInterfaceC(int32_t negotiatedSpeed, uint32_t target, uint32_t lun, uint32_t deviceType);
    ~FibreDeviceInterfaceC() override;
    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // The LUN in the high 16 bits, the target in the low ones.
    uint32_t deviceId() const override;

    uint32_t getTarget() const { return target; }
    uint32_t getLun() const { return lun; }
    uint32_t getDeviceType() const { return deviceType; }

private:
    uint32_t target;
    uint32_t lun;
    uint32_t deviceType;
};
