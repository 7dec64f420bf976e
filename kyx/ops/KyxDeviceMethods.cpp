#include "kyx/ops/KyxDeviceMethods.h"

#include "kyx/api/kyxapi.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxAttachments.h"
#include "storlib/Debug.h"
#include "storlib/SCSICommand.h"

KyxScsiPassThruMethod::KyxScsiPassThruMethod(StorObjectC* owner) : ScsiPassThruMethod(owner) {
    traceConstruct("KyxScsiPassThruMethod");
}

KyxScsiPassThruMethod::~KyxScsiPassThruMethod() { traceDestruct("KyxScsiPassThruMethod"); }

int KyxScsiPassThruMethod::scsiPassThru(SCSICommand& command, ApiXmlWriter& status) {
    uint32_t moved = 0;
    return passThrough(command, status, moved);
}

int KyxScsiPassThruMethod::passThrough(SCSICommand& command, ApiXmlWriter& status, uint32_t& moved) {
    moved = 0;
    StorObjectC* owner = getOwner();
    if (owner == nullptr || !owner->isInstanceOf("PhysicalDevice")) {
        status.writeBadParam("Object not a physical device", 0);
        return -2;
    }
    auto* attach = dynamic_cast<KyxPhysicalDeviceAttach*>(owner->getAttachment());
    if (attach == nullptr) {
        status.writeBadParam("Hard drive object had no attachment", 0);
        return -2;
    }
    Buffer* data = nullptr;
    DWORD direction = KYX_DIR_NONE;
    switch (command.getDirection()) {
    case DIRECTION_IN:
    case DIRECTION_BOTH:
    case DIRECTION_IN_WITH_SENSE:
        data = &command.getReadData();
        direction = KYX_DIR_IN;
        break;
    case DIRECTION_OUT:
    case DIRECTION_OUT_WITH_SENSE:
        data = &command.getWriteData();
        direction = KYX_DIR_OUT;
        break;
    default:
        break;
    }
    DWORD length = data != nullptr ? data->Size() : 0;
    Buffer& sense = command.getSenseData();
    const Buffer& cdb = command.getScsiCmd();
    KyxAdapterC* controller = controllerOf(owner);
    DWORD scsiStatus = 0;
    const KYX_STATUS result = KyxSendScsiCommand(
        controller != nullptr ? controller->getHandle() : nullptr, &attach->getDevice(),
        static_cast<const BYTE*>(cdb.getAddr()), cdb.Size(), data != nullptr ? data->getAddr() : nullptr, &length,
        direction, sense.Size() != 0 ? 1 : 0, static_cast<BYTE*>(sense.getAddr()), sense.Size(), &scsiStatus);
    if (result != KYX_STS_SUCCESS) {
        status.writeApiResult("KyxSendScsiCommand()", result);
        return -5;
    }
    // The library never claims more than the buffer holds; a claim that does is cut to the buffer.
    moved = data != nullptr ? std::min<uint32_t>(length, data->Size()) : 0;
    if (scsiStatus != KYX_SCSI_STS_GOOD && scsiStatus != KYX_SCSI_STS_UNDERRUN && scsiStatus != KYX_SCSI_STS_OVERRUN) {
        status.writeApiResult("KyxSendScsiCommand(): possible check condition", int32_t(scsiStatus));
        return -4;
    }
    return 0;
}

namespace kyx {

int passThrough(StorObjectC* node, SCSICommand& command, uint32_t& moved) {
    moved = 0;
    auto* method = node != nullptr ? dynamic_cast<KyxScsiPassThruMethod*>(node->findMethod("scsiPassThru")) : nullptr;
    if (method == nullptr) return -1;
    ApiXmlWriter status(256);
    return method->passThrough(command, status, moved);
}

}  // namespace kyx
