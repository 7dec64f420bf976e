// Ties the device models to the simulated controller: the parts of them that follow from the controller's
// drives (a SAS drive's phys, the drive shown in an SES-2 slot, the controller's CSMI phys and identity),
// and the entry points the request dispatcher calls for enclosure, port-mode-page and CSMI requests.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "sim/tarn/Model.h"

namespace tarnsim {

// Brings what follows from the drives up to date. The request entry points below call it when the
// controller's modelsLinked is clear and set it; whoever changes the controller clears it.
void linkDeviceModels(Controller& c);

// Answers an enclosure or port-mode-page command addressed to drive `d`; nothing when the drive has no
// model that takes the command (the dispatcher then rejects it as any unknown command). `changed` tells
// whether the model's state changed (so it is saved).
std::optional<ScsiReply> deviceModelCommand(Controller& c, Drive& d, const ScsiRequest& req, bool& changed);

// Answers a CSMI request of controller `c` in place.
CsmiOutcome controllerCsmi(Controller& c, std::span<const uint8_t> in, std::span<uint8_t> out, bool& changed);

// Adds to a standard INQUIRY answer what the drive's models show there (the SAF-TE mark at bytes 44-49).
void amendInquiry(const Drive& d, std::vector<uint8_t>& answer);

// A control request that changes a model: a scenario line of devicemodels.h with port= (and channel=, id=
// and lun= for a device line), e.g. "nv-fault port=5 op=write segment=0x90000000 at=1" or
// "safte-change port=5 channel=0 id=9 after=1 slot=0 device=none". Answers an empty text or what is wrong.
std::string controlDeviceModels(std::vector<Controller>& controllers, const std::string& request);

// SAS address of controller phy `i` (the drive attached to it sees this address).
uint64_t controllerPhyAddress(const Controller& c, int i);

}  // namespace tarnsim
