/*
 * Implements the connection data of a physical device, from which the device's id within its
 * channel is derived. The SCSI class packs LUN and SCSI id into that id and writes both as
 * attributes; the SAS and SATA classes inherit this and fix only the interface type and their
 * names. The Fibre class stands beside them, directly under the base, with the same packing but no
 * attributes of its own.
 */
#include "kyx/core/DeviceInterfaceC.h"

#include "kyx/core/AttributeWriter.h"
#include "storlib/Debug.h"

DeviceInterfaceC::DeviceInterfaceC(int32_t negotiatedSpeed, int32_t interfaceType)
    : negotiatedSpeed(negotiatedSpeed), interfaceType(interfaceType) {
    traceConstruct("DeviceInterfaceC");
}

DeviceInterfaceC::~DeviceInterfaceC() { traceDestruct("DeviceInterfaceC"); }

bool DeviceInterfaceC::isInstanceOf(const char* name) const {
    return sameName(name, "DeviceInterface") || Serializable::isInstanceOf(name);
}

// The interface type is left out because the owning device writes it.
void DeviceInterfaceC::writeAttributes(AttributeWriter& writer) const {
    writer.writeSigned64("negotiatedSpeed", negotiatedSpeed);
}

ScsiDeviceInterfaceC::ScsiDeviceInterfaceC(int32_t negotiatedSpeed, uint32_t scsiId, uint32_t lun,
                                           uint32_t scsiDeviceType, int32_t interfaceType)
    : DeviceInterfaceC(negotiatedSpeed, interfaceType), scsiId(scsiId), lun(lun), scsiDeviceType(scsiDeviceType) {
    traceConstruct("ScsiDeviceInterfaceC");
}

ScsiDeviceInterfaceC::~ScsiDeviceInterfaceC() { traceDestruct("ScsiDeviceInterfaceC"); }

bool ScsiDeviceInterfaceC::isInstanceOf(const char* name) const {
    return sameName(name, "ScsiDeviceInterface") || DeviceInterfaceC::isInstanceOf(name);
}

const char* ScsiDeviceInterfaceC::typeName() const { return "ScsiDeviceInterface"; }

void ScsiDeviceInterfaceC::writeAttributes(AttributeWriter& writer) const {
    DeviceInterfaceC::writeAttributes(writer);
    writer.writeUnsigned64("scsiID", scsiId);
    writer.writeUnsigned64("scsiLUN", lun);
    writer.writeUnsigned64("scsiDeviceType", scsiDeviceType);
}

// LUN 2 with SCSI id 5 gives 131072 + 5 = 131077; with LUN 0 the result is the SCSI id itself. The
// two parts stay separate only while the SCSI id is below 65536, and LUN bits above the low 16 are
// shifted out.
uint32_t ScsiDeviceInterfaceC::deviceId() const { return (lun << 16) | scsiId; }

SasDeviceInterfaceC::SasDeviceInterfaceC(int32_t negotiatedSpeed, uint32_t scsiId, uint32_t lun,
                                         uint32_t scsiDeviceType)
    : ScsiDeviceInterfaceC(negotiatedSpeed, scsiId, lun, scsiDeviceType, 4) {
    traceConstruct("SasDeviceInterfaceC");
}

SasDeviceInterfaceC::~SasDeviceInterfaceC() { traceDestruct("SasDeviceInterfaceC"); }

// A SAS interface also answers true for "ScsiDeviceInterface" and "DeviceInterface", so a caller
// telling kinds apart has to test the narrower name first.
bool SasDeviceInterfaceC::isInstanceOf(const char* name) const {
    return sameName(name, "SasDeviceInterface") || ScsiDeviceInterfaceC::isInstanceOf(name);
}

const char* SasDeviceInterfaceC::typeName() const { return "SasDeviceInterface"; }

SataDeviceInterfaceC::SataDeviceInterfaceC(int32_t negotiatedSpeed, uint32_t scsiId, uint32_t lun,
                                           uint32_t scsiDeviceType)
    : ScsiDeviceInterfaceC(negotiatedSpeed, scsiId, lun, scsiDeviceType, 1) {
    traceConstruct("SataDeviceInterfaceC");
}

SataDeviceInterfaceC::~SataDeviceInterfaceC() { traceDestruct("SataDeviceInterfaceC"); }

bool SataDeviceInterfaceC::isInstanceOf(const char* name) const {
    return sameName(name, "SataDeviceInterface") || ScsiDeviceInterfaceC::isInstanceOf(name);
}

const char* SataDeviceInterfaceC::typeName() const { return "SataDeviceInterface"; }

FibreDeviceInterfaceC::FibreDeviceInterfaceC(int32_t negotiatedSpeed, uint32_t target, uint32_t lun,
                                             uint32_t deviceType)
    : DeviceInterfaceC(negotiatedSpeed, 3), target(target), lun(lun), deviceType(deviceType) {
    traceConstruct("FibreDeviceInterfaceC");
}

FibreDeviceInterfaceC::~FibreDeviceInterfaceC() { traceDestruct("FibreDeviceInterfaceC"); }

// The chain skips the SCSI class, so a Fibre interface does not match "ScsiDeviceInterface"
// through it although both pack their ids alike.
bool FibreDeviceInterfaceC::isInstanceOf(const char* name) const {
    return sameName(name, "FibreDeviceInterface") || DeviceInterfaceC::isInstanceOf(name);
}

const char* FibreDeviceInterfaceC::typeName() const { return "FibreDeviceInterface"; }

// Target 9 on LUN 1 gives 65536 + 9 = 65545; the target must stay below 65536 to keep clear of the
// LUN bits.
uint32_t FibreDeviceInterfaceC::deviceId() const { return (lun << 16) | target; }
