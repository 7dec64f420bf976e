// The device models one scenario drive entry can carry (a SAF-TE or SES-2 enclosure, the port mode page
// of a SAS drive), the CSMI side of a controller, and their scenario lines.
//
// Scenario lines (same "keyword key=value" form as the rest of the scenario file; a value with spaces is
// quoted). Device lines belong to the drive line above them, controller lines to the controller above.
//
//   safte fans=0,1 supplies=0,0x11 slots=8 doorlock=1 speaker=0 temps=40,45 celsius=on flags=0x80,0
//       a SAF-TE enclosure (give the drive type=3); doorlock and speaker are left out when not fitted
//   safte-slot slot=0 device=3|none identify=off status=1,0,0
//   safte-change after=2 slot=0 device=3|none      slot change seen once the slot status was read 2 times
//   ses2 pages=0,1,2,7,10,14 generation=1 flags=0   an SES-2 enclosure (give the drive type=13)
//   ses2-sub id=0 vendor=VEK product="TKV-208 SES-2" revision=0100 logicalid=0x5000EE0000AA0000
//            maxsize=1048576 status=0 updating=1 final=0x10 completed=0 lastimage=<hex>
//   ses2-fault sub=0 segment=3|end status=0x80 additional=0
//   ses2-type type=1 sub=0 count=4 text="Disk slots" overall=01000000 overalltext=""
//   ses2-element group=0 index=1 status=01000000 text="Slot 1" drive=0:3 identify=off fault=off
//            notallphys=off sas=0x5000EE0000000010,...   (drive= links the slot to a scenario drive whose
//            phy shows in the slot while it is present; sas= lists phys of a device the scenario lacks)
//   portpage time=2000 saved=2000 default=2000 changeable=on timeout=0 phys=2 generation=0
//   csmi fw=1.0.0.0 bios=1.0.0.0 flashstate=0 flashchip=0x20:0x22D7 phys=8 phyaddress=0x5000EEA000000000
//        checkflags=0 fwcapacity=8388608
//   nv-fault op=write segment=0x90000000 at=1|every status=1 csmi=0
//   nv-corrupt segment=0x90000000 offset=65536
//   nv-data segment=0x90000000 hex=<bytes>          contents of a segment (saved state)
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/tarn/csmi.h"
#include "sim/tarn/safte.h"
#include "sim/tarn/sasmodepage.h"
#include "sim/tarn/ses2.h"

namespace tarnsim {

// Scenario link of an SES-2 slot element (group and element index) to a drive of the controller.
struct SlotLink {
    size_t group = 0, element = 0;
    int channel = 0, id = 0;
};

struct DeviceModels {
    std::optional<SafteEnclosure> safte;
    std::optional<Ses2Enclosure> ses2;
    std::optional<SasPortModePage> portPage;
    uint8_t portPhys = 2;  // phys of a SAS drive whose page is derived from the drive
    std::vector<SlotLink> slotLinks;
};

// The CSMI face of a controller and what the scenario says of its phys.
struct CsmiModel {
    CsmiController controller;
    uint8_t phyCount = 8;
    uint64_t phyAddress = 0;  // SAS address of phy 0 (the others count up); 0: derived from the port
    bool configured = false;  // a csmi line was given
};

// Whether `keyword` starts a device line or a controller line of these models.
bool isDeviceKeyword(const std::string& keyword);
bool isControllerKeyword(const std::string& keyword);

// Reads one line (its keyword included). Answers an empty text, or what is wrong, naming the field.
std::string readDeviceLine(const std::string& line, DeviceModels& models);
std::string readControllerLine(const std::string& line, CsmiModel& model);

// Takes the fields named in `keys` out of a line (into `taken`) and answers the line without them, or sets
// `error` when the line cannot be read.
std::string takeFields(const std::string& line, const std::vector<std::string>& keys,
                       std::map<std::string, std::string>& taken, std::string& error);

// The lines that give the same models back.
std::vector<std::string> deviceLines(const DeviceModels& models);
std::vector<std::string> controllerLines(const CsmiModel& model);

}  // namespace tarnsim
