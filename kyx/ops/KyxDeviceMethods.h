// Operations on devices behind a Kyx controller.
#pragma once

#include <cstdint>

#include "kyx/core/OperationMethods.h"

class SCSICommand;

// "scsiPassThru": one SCSI command to the device through the controller's primary handle. 0 when the
// device answered good (also with fewer or more data bytes than the buffer holds); -2 not a physical device
// or no attachment; -5 the controller library refused (an "api" element with its status); -4 any other
// SCSI status (an "api" element with it).
class KyxScsiPassThruMethod : public ScsiPassThruMethod {
public:
    explicit KyxScsiPassThruMethod(StorObjectC* owner);
    ~KyxScsiPassThruMethod() override;
    int scsiPassThru(SCSICommand& command, ApiXmlWriter& status) override;
    // The same, also giving the data bytes the device moved (0 when nothing was sent).
    int passThrough(SCSICommand& command, ApiXmlWriter& status, uint32_t& moved);
};

namespace kyx {
// Runs a node's own "scsiPassThru" method, its status elements discarded. -1 when the node has none.
int passThrough(StorObjectC* node, SCSICommand& command, uint32_t& moved);
}  // namespace kyx
