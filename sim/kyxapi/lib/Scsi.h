// The SCSI commands a simulated device answers through KyxSendScsiCommand.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/kyxapi/Model.h"

namespace kyxsim {

struct ScsiAnswer {
    DWORD status = KYX_SCSI_STS_GOOD;  // KYX_SCSI_STS_GOOD or KYX_SCSI_STS_CHECK_CONDITION
    std::vector<uint8_t> data;         // what the device has to send (the caller's buffer takes what fits)
    uint8_t sense[18]{};               // fixed-format sense data of a check condition
};

// `enclosure`: the enclosure this device is, if any (it answers RECEIVE DIAGNOSTIC RESULTS).
ScsiAnswer scsiCommand(const Device& device, const Enclosure* enclosure, const uint8_t* cdb, size_t cdbLength,
                       bool dataIn);

}  // namespace kyxsim
