// The operations of a Tarn disk: each sends one controller command along one of the drive's two paths.
#include <cstdint>

#include "storlib/Adapter.h"
#include "tarn/QrnCommands.h"
#include "tarn/QrnEnclosure.h"
#include "tarn/TarnHardDrive.h"
#include "tarn/TarnSlotIdentify.h"

namespace {

constexpr int kDriveCacheOn = 2;
constexpr int kDriveCacheOff = 1;

}  // namespace

Ret TarnHardDrive::setState(EnumPhysicalDeviceState newState) {
    switch (newState) {
        case PD_STATE_READY:
            // Only a spare returns to the pool of free drives.
            if (state != PD_STATE_HOT_SPARE) return Ret(-2);
            return isDedicated() ? removeDedicatedSpare() : removeGlobalSpare();
        case PD_STATE_DEFUNCT: {
            if (controller == nullptr || controller->getFeature(featDownDrive) == 0) return Ret(-1);
            if (configuredSingle) return Ret(-2);
            if (state != PD_STATE_READY && state != PD_STATE_ONLINE && state != PD_STATE_HOT_SPARE &&
                state != PD_STATE_REBUILDING) {
                return Ret(-2);
            }
            QrnFailDrive command(controller->getAdapterID(), memberPath);
            return command.send();
        }
        case PD_STATE_HOT_SPARE:
            if (arrayUniqueID != 0 || state != PD_STATE_READY) return Ret(-2);
            return makeGlobalSpare();
        case PD_STATE_REBUILDING: {
            if (state != PD_STATE_DEFUNCT || !rebuildCandidate || controller == nullptr) return Ret(-2);
            QrnRecreateDevice command(controller->getAdapterID(), memberPath);
            return command.send();
        }
        default:
            return Ret(-1);
    }
}

Ret TarnHardDrive::setWriteCacheEnable(bool on) {
    if (!writeCacheEnableSupported || controller == nullptr) return Ret(-1);
    QrnDriveCacheSettings command(controller->getAdapterID(), memberPath, on ? kDriveCacheOn : kDriveCacheOff);
    return command.send();
}

Ret TarnHardDrive::setITNexusLossTime(uint16_t time) {
    if (!isITNexusLossTimeChangeable() || controller == nullptr) return Ret(-1);
    QrnProtocolSpecificPort port(controller->getAdapterID(), devicePath, getWWN());
    if (port.setITNexusLossTime(time)) return port.getResult();
    // Nothing was written. The result of the page reads alone could read as success, so say why.
    if (!port.isITNexusLossTimeChangeable()) return Ret(Ret::kNotSupported);
    const Ret last = port.getResult();
    return last.getReturn() != Ret::kSuccess ? last : Ret(Ret::kNoSuchObject);
}

Ret TarnHardDrive::identifyDevice(bool on) {
    // The SES-2 enclosures of the controller first; when none of them holds the disk, the SAF-TE ones on
    // its channel.
    Ret r = tarnslots::identifySes2Slot(*this, on);
    if (r.getReturn() != 0) r = tarnslots::identifySafteSlot(*this, on);
    return r;
}

Ret TarnHardDrive::clearBootBlock() {
    if (controller == nullptr) return Ret(-2);
    static const uint8_t kZeros[512] = {};
    QrnWriteDevice command(controller->getAdapterID(), devicePath);
    return command.write(kZeros, 0);
}
