// The protocol-specific port mode page (0x19) of a simulated SAS drive: MODE SENSE(6) of subpage 0 (the
// I_T nexus loss time, as current, changeable, default or saved values) and of subpage 1 (the drive's
// phys), and MODE SELECT(6) of subpage 0, which stores a new I_T nexus loss time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/tarn/scsiexchange.h"

namespace tarnsim {

struct SasDrivePhy {
    uint8_t phyId = 0;
    uint64_t sasAddress = 0;          // the drive's own port address on this phy
    uint64_t attachedSasAddress = 0;  // what the phy is attached to (0 when not connected)
    uint8_t attachedPhyId = 0;
    uint8_t attachedDeviceType = 2;   // 0 none, 1 end device, 2 edge expander, 3 fanout expander
    uint8_t attachedInitiatorPorts = 0x08;  // SSP 0x08, STP 0x04, SMP 0x02
    uint8_t attachedTargetPorts = 0x02;
    uint8_t negotiatedRate = 0x09;    // 8 1.5 Gbit/s, 9 3 Gbit/s, 0x0A 6 Gbit/s
    uint8_t programmedMinRate = 0x08, programmedMaxRate = 0x09;
    uint8_t hardwareMinRate = 0x08, hardwareMaxRate = 0x09;
};

struct SasPortModePage {
    uint16_t itNexusLossTime = 2000;  // milliseconds
    uint16_t savedItNexusLossTime = 2000;
    uint16_t defaultItNexusLossTime = 2000;
    bool itNexusLossTimeChangeable = true;
    uint16_t initiatorResponseTimeout = 0;  // not changeable
    uint8_t phyGeneration = 0;
    std::vector<SasDrivePhy> phys;
    uint64_t blockCount = 0;  // for the block descriptor
    uint32_t blockLength = 512;
    uint32_t selects = 0;  // accepted MODE SELECTs
};

// Answers MODE SENSE(6) (0x1A) of page 0x19 and MODE SELECT(6) (0x15); anything else is rejected.
ScsiReply sasPortModeCommand(SasPortModePage& page, const ScsiRequest& req);

// The phys of a drive with `count` phys (1 or 2) whose first port address is `sasAddress` and whose first
// phy is attached to `attachedSasAddress`; the second port has the next address and is not connected.
std::vector<SasDrivePhy> standardDrivePhys(uint64_t sasAddress, uint64_t attachedSasAddress, uint8_t count);

// Checks what a scenario set up; an empty text means the page is usable.
std::string validate(const SasPortModePage& page);

}  // namespace tarnsim
