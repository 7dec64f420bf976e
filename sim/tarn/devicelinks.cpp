/*
 * Fills in the parts of the device models that follow from a controller's drives, and routes
 * requests to those models. A request first passes ensureLinked, which rebuilds the derived parts
 * only if modelsLinked is clear; deviceModelCommand or controllerCsmi then hands it to the
 * matching model. Both clear modelsLinked again when the request may have changed a model, so the
 * next request links afresh. Control requests take another path: controlDeviceModels finds the
 * controller or drive named by the address fields and passes the rest of the line to the scenario
 * line readers.
 */
#include "sim/tarn/devicelinks.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

namespace tarnsim {

namespace {

bool sasController(const Controller& c) { return c.iface == Interface::Sas || c.iface == Interface::SataOnSas; }

bool present(const Drive& d) { return d.presence != Presence::Pulled; }

// A drive on a SAS controller that answers the SAS port mode page: a SAS (not SATA) disk.
bool hasPortPage(const Controller& c, const Drive& d) {
    return sasController(c) && !d.sataDevice && d.deviceType == 0;
}

// Looks at LUN 0 only, so a drive is found once per phy however many LUNs it has. A pulled drive
// leaves its phy looking empty.
const Drive* driveOnPhy(const Controller& c, int phy) {
    for (const Drive& d : c.drives)
        if (d.phy == phy && d.lun == 0 && present(d)) return &d;
    return nullptr;
}

// Creates a page for a SAS disk that has none, so such a disk answers port page requests without a
// portpage line. Relinking replaces the phy list and block count but keeps the page's timers and
// other settings. Only the first phy is attached to the controller here.
void linkPortPage(const Controller& c, Drive& d) {
    if (!hasPortPage(c, d)) return;
    if (!d.models.portPage) d.models.portPage = SasPortModePage{};
    SasPortModePage& p = *d.models.portPage;
    p.phys = standardDrivePhys(d.effectiveSasAddress(), controllerPhyAddress(c, d.phy), d.models.portPhys);
    if (!p.phys.empty()) {
        p.phys[0].attachedPhyId = uint8_t(d.phy);
        p.phys[0].attachedDeviceType = 1;  // the controller's phy: an initiator end device
        p.phys[0].attachedInitiatorPorts = 0x0E;
        p.phys[0].attachedTargetPorts = 0;
    }
    p.blockCount = d.blocks;
}

void linkSlots(Controller& c, Drive& enclosure) {
    if (!enclosure.models.ses2) return;
    Ses2Enclosure& e = *enclosure.models.ses2;
    for (const SlotLink& link : enclosure.models.slotLinks) {
        // Links are stored apart from the type groups, so one that points past the present groups
        // or elements is skipped rather than followed.
        if (link.group >= e.types.size() || link.element >= e.types[link.group].elements.size()) continue;
        SesElement& el = e.types[link.group].elements[link.element];
        const Drive* d = nullptr;
        for (const Drive& x : c.drives)
            if (x.channel == link.channel && x.id == link.id && x.lun == 0 && present(x)) d = &x;
        el.phys.clear();
        // Only the low four bits are replaced: a status byte of 0x80 becomes 0x81 with a drive in
        // the slot and 0x85 without.
        el.status[0] = uint8_t((el.status[0] & 0xF0) | (d ? 0x01 : 0x05));  // OK or not installed
        if (!d) continue;
        SesPhy phy;
        phy.deviceType = 1;
        phy.targetProtocols = d->sataDevice ? 0x01 : 0x08;
        phy.sasAddress = d->effectiveSasAddress();
        phy.attachedSasAddress = e.subenclosures.empty() ? 0 : e.subenclosures[0].logicalId;
        el.phys.push_back(phy);
    }
}

void linkCsmi(Controller& c) {
    CsmiController& ctl = c.csmi.controller;
    ctl.pciVendor = c.pciVendor;
    ctl.pciDevice = c.pciDevice;
    ctl.pciSubsystemVendor = c.pciSubVendor;
    ctl.pciSubsystem = c.pciSubDevice;
    // The list is rebuilt from nothing, so linking twice does not double the phys, and a
    // controller that is not SAS ends up with none.
    ctl.phys.clear();
    if (!sasController(c)) return;
    for (int i = 0; i < c.csmi.phyCount; ++i) {
        CsmiPhy p;
        p.sasAddress = controllerPhyAddress(c, i);
        p.portId = uint8_t(i);
        if (const Drive* d = driveOnPhy(c, i)) {
            p.attachedDeviceType = kCsmiEndDevice;
            p.attachedTargetProtocols = d->sataDevice ? 0x01 : 0x08;
            p.attachedSasAddress = d->effectiveSasAddress();
        } else {
            p.attachedDeviceType = kCsmiNoDevice;
            p.attachedTargetProtocols = 0;
            p.negotiatedRate = 0;
        }
        ctl.phys.push_back(p);
    }
}

}  // namespace

// Without a configured base, the port number goes into the second lowest byte: port 5, phy 2 gives
// 0x5000EEA000000502. Only the low eight bits of the port count, so ports 256 apart get the same
// addresses.
uint64_t controllerPhyAddress(const Controller& c, int i) {
    uint64_t base = c.csmi.phyAddress ? c.csmi.phyAddress : 0x5000EEA000000000ull + (uint64_t(c.port & 0xFF) << 8);
    return base + uint64_t(i);
}

void linkDeviceModels(Controller& c) {
    for (Drive& d : c.drives) linkPortPage(c, d);
    for (Drive& d : c.drives) linkSlots(c, d);
    linkCsmi(c);
}

namespace {

// Linking walks every drive, so it runs once per change of the controller, not once per request.
void ensureLinked(Controller& c) {
    if (c.modelsLinked) return;
    linkDeviceModels(c);
    c.modelsLinked = true;
}

}  // namespace

// Chooses the model by operation code and by what the drive carries. `changed` is decided from the
// command before the model runs, so it can be true for a command that the model then refuses.
std::optional<ScsiReply> deviceModelCommand(Controller& c, Drive& d, const ScsiRequest& req, bool& changed) {
    changed = false;
    if (req.cdb.empty()) return std::nullopt;
    ensureLinked(c);
    // A request that changes a model may change what linking sets: link again before the next one.
    struct Relink {
        Controller& c;
        bool& changed;
        ~Relink() {
            // Runs on every way out of the function, so no return below has to clear the mark
            // itself.
            if (changed) c.modelsLinked = false;
        }
    } relink{c, changed};
    const uint8_t op = req.cdb[0];
    if ((op == 0x3C || op == 0x3B) && d.models.safte) {
        // Writes and slot-status reads (which let queued slot changes show) change the enclosure.
        changed = op == 0x3B || (req.cdb.size() > 2 && req.cdb[2] == 4);
        return safteCommand(*d.models.safte, req);
    }
    if ((op == 0x1C || op == 0x1D) && d.models.ses2) {
        // Control pages and the download state machine (moved on by sends and status reads) change it.
        changed = op == 0x1D || (req.cdb.size() > 2 && req.cdb[2] == 0x0E);
        return ses2Command(*d.models.ses2, req);
    }
    if ((op == 0x1A || op == 0x15) && d.models.portPage) {
        changed = op == 0x15;
        return sasPortModeCommand(*d.models.portPage, req);
    }
    return std::nullopt;
}

CsmiOutcome controllerCsmi(Controller& c, std::span<const uint8_t> in, std::span<uint8_t> out, bool& changed) {
    ensureLinked(c);
    // The length is tested first, so a short request is never read past its end; it simply does
    // not count as a segment call.
    const bool segmentCall = in.size() >= 20 && (in[16] == 0x03 || in[16] == 0x04) && in[17] == 0x80;
    changed = segmentCall;  // segment writes, and fault counters moved by any segment call
    if (changed) c.modelsLinked = false;
    return csmiRequest(c.csmi.controller, in, out);
}

std::string controlDeviceModels(std::vector<Controller>& controllers, const std::string& request) {
    std::map<std::string, std::string> target;
    std::string error;
    std::string line = takeFields(request, {"port", "channel", "id", "lun"}, target, error);
    if (!error.empty()) return error;
    // Base 0 accepts decimal, 0x hex and leading-zero octal, so id=0x10 means 16. A bad value
    // fills `error` and returns -1, so callers must test `error` before using the result.
    auto number = [&](const char* key, int fallback) -> int {
        auto it = target.find(key);
        if (it == target.end()) return fallback;
        char* end = nullptr;
        long v = strtol(it->second.c_str(), &end, 0);
        if (it->second.empty() || *end || v < 0 || v > 255) {
            error = std::string("field ") + key + ": '" + it->second + "' is not a number from 0 to 255";
            return -1;
        }
        return int(v);
    };
    if (!target.count("port")) return "field port: missing";
    const int port = number("port", 0);
    if (!error.empty()) return error;
    Controller* c = nullptr;
    for (Controller& x : controllers)
        if (x.port == port) c = &x;
    if (!c) return "field port: no controller on port " + std::to_string(port);
    const std::string keyword = line.substr(0, line.find(' '));
    // Controller lines need only the port. Device lines also need an id, while channel and lun
    // fall back to 0.
    if (isControllerKeyword(keyword)) return readControllerLine(line, c->csmi);
    if (!isDeviceKeyword(keyword)) return "unknown keyword '" + keyword + "'";
    if (!target.count("id")) return "field id: missing";
    const int channel = number("channel", 0), id = number("id", 0), lun = number("lun", 0);
    if (!error.empty()) return error;
    Drive* d = c->findDrive(channel, id, lun);
    if (!d) return "field id: no drive " + std::to_string(channel) + ":" + std::to_string(id);
    return readDeviceLine(line, d->models);
}

void amendInquiry(const Drive& d, std::vector<uint8_t>& answer) {
    if (!d.models.safte || answer.size() < 54) return;
    // Skipping 8 bytes of a tail that starts at byte 36 makes the copy begin at byte 44; the size
    // test above guarantees room up to byte 53.
    auto tail = safteInquiryTail();  // bytes 36-53; the serial number keeps bytes 36-43
    std::copy(tail.begin() + 8, tail.end(), answer.begin() + 44);
}

}  // namespace tarnsim
