/*
 * Answers a host's mode commands from a SasPortModePage that the caller owns. sasPortModeCommand
 * checks the opcode and CDB length first, so modeSense and modeSelect can index six CDB bytes
 * without further tests. A sense builds its reply front to back in one vector: header, optional
 * block descriptor, then one of two page bodies. A select writes the nexus loss time into the
 * page, where later senses find it. standardDrivePhys supplies phys for such a page, and validate
 * checks that they fit.
 */
#include "sim/tarn/sasmodepage.h"

namespace tarnsim {

namespace {

constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kModeSelect6 = 0x15;
constexpr uint8_t kPortPage = 0x19;
constexpr uint8_t kSubpageFormat = 0x40;
constexpr uint8_t kSavable = 0x80;
constexpr uint8_t kProtocolSas = 6;
constexpr size_t kPhyDescriptorLength = 48;
// The largest answer is a 4-byte header, an 8-byte block descriptor, 8 bytes of page header and 48
// bytes per phy: four phys give 212 bytes, five would give 260.
constexpr size_t kMaxPhys = 4;  // a MODE SENSE(6) answer cannot exceed 255 bytes

enum PageControl { Current = 0, Changeable = 1, Default = 2, Saved = 3 };

std::vector<uint8_t> header(const SasPortModePage& p, bool withBlockDescriptor) {
    std::vector<uint8_t> b(withBlockDescriptor ? 12 : 4, 0);
    if (withBlockDescriptor) {
        b[3] = 8;
        uint32_t blocks = p.blockCount > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(p.blockCount);
        putBe32(b, 4, blocks);
        b[9] = uint8_t(p.blockLength >> 16);
        b[10] = uint8_t(p.blockLength >> 8);
        b[11] = uint8_t(p.blockLength);
    }
    return b;
}

void appendShortPage(std::vector<uint8_t>& b, const SasPortModePage& p, int pc) {
    size_t at = b.size();
    b.resize(at + 8, 0);
    b[at] = kSavable | kPortPage;
    b[at + 1] = 6;
    // Both start at zero, so the changeable mask shows the timeout as fixed; only the nexus loss
    // time can become 0xFFFF, meaning that all its bits may be changed.
    uint16_t time = 0, timeout = 0;
    switch (pc) {
        case Current: time = p.itNexusLossTime; timeout = p.initiatorResponseTimeout; break;
        case Changeable: time = p.itNexusLossTimeChangeable ? 0xFFFF : 0; break;
        case Default: time = p.defaultItNexusLossTime; timeout = p.initiatorResponseTimeout; break;
        case Saved: time = p.savedItNexusLossTime; timeout = p.initiatorResponseTimeout; break;
    }
    // Protocol identifier: in the changeable mask it is not changeable, but the host reads the page's
    // identity from the current values only.
    b[at + 2] = pc == Changeable ? 0 : kProtocolSas;
    putBe16(b, at + 4, time);
    putBe16(b, at + 6, timeout);
}

void appendPhyPage(std::vector<uint8_t>& b, const SasPortModePage& p, int pc) {
    size_t at = b.size();
    size_t length = 8 + kPhyDescriptorLength * p.phys.size();
    b.resize(at + length, 0);
    b[at] = kSavable | kSubpageFormat | kPortPage;
    b[at + 1] = 1;
    // The length leaves out the four bytes up to and including itself: two phys make 8 + 96 = 104
    // bytes, stored as 100.
    putBe16(b, at + 2, uint32_t(length - 4));
    b[at + 5] = kProtocolSas;
    b[at + 6] = p.phyGeneration;
    b[at + 7] = uint8_t(p.phys.size());
    if (pc == Changeable) return;  // nothing in the phy descriptors can be changed
    for (size_t i = 0; i < p.phys.size(); ++i) {
        const SasDrivePhy& phy = p.phys[i];
        size_t d = at + 8 + kPhyDescriptorLength * i;
        b[d + 1] = phy.phyId;
        b[d + 4] = uint8_t((phy.attachedDeviceType & 0x07) << 4);
        b[d + 5] = uint8_t(phy.negotiatedRate & 0x0F);
        b[d + 6] = uint8_t(phy.attachedInitiatorPorts & 0x0E);
        b[d + 7] = uint8_t(phy.attachedTargetPorts & 0x0E);
        putBe64(b, d + 8, phy.sasAddress);
        putBe64(b, d + 16, phy.attachedSasAddress);
        b[d + 24] = phy.attachedPhyId;
        b[d + 32] = uint8_t((phy.programmedMinRate << 4) | (phy.hardwareMinRate & 0x0F));
        b[d + 33] = uint8_t((phy.programmedMaxRate << 4) | (phy.hardwareMaxRate & 0x0F));
    }
}

ScsiReply modeSense(SasPortModePage& p, const ScsiRequest& req) {
    const auto& cdb = req.cdb;
    const bool dbd = (cdb[1] & 0x08) != 0;
    const int pc = cdb[2] >> 6;
    const uint8_t code = cdb[2] & 0x3F;
    const uint8_t subpage = cdb[3];
    const uint32_t allocation = cdb[4];
    if (code != kPortPage || subpage > 1) return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    // An answer must at least carry the mode parameter header.
    if (allocation < 4 || allocation > req.dataInRoom) return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    std::vector<uint8_t> b = header(p, !dbd);
    if (subpage == 0)
        appendShortPage(b, p, pc);
    else
        appendPhyPage(b, p, pc);
    // Set from the full size before withData cuts the reply, so a host with a short allocation
    // still learns how much there is. With a block descriptor the short page gives 4 + 8 + 8 = 20
    // bytes, stored as 19.
    b[0] = uint8_t(b.size() - 1);  // mode data length
    return ScsiReply::withData(std::move(b), allocation, req.dataInRoom);
}

// Makes every check before the first write, so a rejected list leaves the page as it was. An empty
// list succeeds but is not counted in selects.
ScsiReply modeSelect(SasPortModePage& p, const ScsiRequest& req) {
    const auto& cdb = req.cdb;
    const bool pageFormat = (cdb[1] & 0x10) != 0;
    const bool save = (cdb[1] & 0x01) != 0;
    const uint32_t listLength = cdb[4];
    if (!pageFormat) return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    if (listLength == 0) return ScsiReply::good();  // nothing to change
    if (listLength > req.dataOut.size()) return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    std::span<const uint8_t> list = req.dataOut.first(listLength);
    if (list.size() < 4) return ScsiReply::illegal(sense::kParameterListLength);
    const size_t bdl = list[3];
    if (list[0] != 0 || (bdl != 0 && bdl != 8)) return ScsiReply::illegal(sense::kInvalidFieldInParameters);
    // Skips the block descriptor, whose contents are not looked at. The list must end exactly with
    // the 8-byte page: 12 bytes in all without a descriptor, 20 with one.
    const size_t at = 4 + bdl;
    if (list.size() != at + 8) return ScsiReply::illegal(sense::kParameterListLength);
    std::span<const uint8_t> page = list.subspan(at);
    // Only the short port page of SAS can be selected; PS is reserved in a MODE SELECT.
    if (page[0] != kPortPage || page[1] != 6 || (page[2] & 0x0F) != kProtocolSas)
        return ScsiReply::illegal(sense::kInvalidFieldInParameters);
    const uint16_t time = uint16_t(be16(page, 4));
    const uint16_t timeout = uint16_t(be16(page, 6));
    // The host must send the fixed timeout back unchanged. A nexus loss time that is not
    // changeable is treated alike: repeating the current value passes, another value fails.
    if (timeout != p.initiatorResponseTimeout) return ScsiReply::illegal(sense::kInvalidFieldInParameters);
    if (time != p.itNexusLossTime && !p.itNexusLossTimeChangeable)
        return ScsiReply::illegal(sense::kInvalidFieldInParameters);
    p.itNexusLossTime = time;
    if (save) p.savedItNexusLossTime = time;
    ++p.selects;
    return ScsiReply::good();
}

}  // namespace

ScsiReply sasPortModeCommand(SasPortModePage& page, const ScsiRequest& req) {
    if (req.cdb.empty()) return ScsiReply::illegal(sense::kInvalidOpcode);
    if (req.cdb[0] != kModeSense6 && req.cdb[0] != kModeSelect6) return ScsiReply::illegal(sense::kInvalidOpcode);
    if (req.cdb.size() < 6) return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    return req.cdb[0] == kModeSense6 ? modeSense(page, req) : modeSelect(page, req);
}

std::vector<SasDrivePhy> standardDrivePhys(uint64_t sasAddress, uint64_t attachedSasAddress, uint8_t count) {
    std::vector<SasDrivePhy> phys;
    for (uint8_t i = 0; i < count; ++i) {
        SasDrivePhy phy;
        phy.phyId = i;
        phy.sasAddress = sasAddress + i;
        // The first phy keeps the struct's defaults for attached type, ports and rate, which
        // describe an edge expander at 3 Gbit/s.
        if (i == 0) {
            phy.attachedSasAddress = attachedSasAddress;
        } else {
            phy.attachedDeviceType = 0;
            phy.attachedInitiatorPorts = 0;
            phy.attachedTargetPorts = 0;
            phy.negotiatedRate = 0;  // not connected
        }
        phys.push_back(phy);
    }
    return phys;
}

std::string validate(const SasPortModePage& page) {
    // modeSense does not repeat this check. With five phys its one-byte length would wrap, and 259
    // would be stored as 3.
    if (page.phys.size() > kMaxPhys) return "at most 4 phys on a SAS drive";
    return {};
}

}  // namespace tarnsim
