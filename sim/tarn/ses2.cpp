/*
 * Plays the enclosure's side of the SES diagnostic commands on a Ses2Enclosure that the caller
 * owns. ses2Command checks opcode and CDB length; receive then builds the requested page from the
 * model, while send passes a page to enclosureControl or downloadControl, which change the model.
 * Later reads show the effects. Pages that list elements share the order given by pageOrder, so
 * entries are matched by position, and the generation code ties control pages to that layout.
 * Reading the download status also advances the download state.
 */
#include "sim/tarn/ses2.h"

#include <algorithm>
#include <cstring>

namespace tarnsim {

namespace {

constexpr uint8_t kReceiveDiagnostic = 0x1C;
constexpr uint8_t kSendDiagnostic = 0x1D;
constexpr uint8_t kPageFormat = 0x10;
constexpr uint8_t kSelfTestBits = 0xE4;  // self-test code and SELFTEST: not supported here
constexpr uint8_t kSelect = 0x80;
constexpr size_t kEnclosureDescriptorLength = 40;
constexpr size_t kSasPhyDescriptorLength = 28;
constexpr uint8_t kProtocolSas = 6;

void putText(std::vector<uint8_t>& b, size_t at, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i) b[at + i] = i < text.size() ? uint8_t(text[i]) : ' ';
}

// Fills the page length (bytes 2-3) and the generation code (bytes 4-7) of a page that has them.
void finishPage(std::vector<uint8_t>& page, uint32_t generation, bool withGeneration = true) {
    // The length is taken from the vector's size, so this has to run after the last byte is
    // appended. It leaves out the first four bytes: a 20-byte page stores 16.
    putBe16(page, 2, uint32_t(page.size() - 4));
    if (withGeneration) putBe32(page, 4, generation);
}

void appendDescriptor(std::vector<uint8_t>& page, const std::string& text) {
    size_t at = page.size();
    page.resize(at + 4 + text.size(), 0);
    putBe16(page, at + 2, uint32_t(text.size()));
    std::memcpy(&page[at + 4], text.data(), text.size());
}

bool hasSasStatus(uint8_t type) { return type == kSesDevice || type == kSesArrayDevice; }

// The status element as the host reads it: the configured status with what the controls changed.
std::array<uint8_t, 4> currentStatus(uint8_t type, const SesElement& e) {
    std::array<uint8_t, 4> s = e.status;
    switch (type) {
        case kSesDevice:
        case kSesArrayDevice:
            // The controlled bit replaces the configured one, so a status set up with 0x02 here
            // still reads as clear until identify is set. The other bits pass through.
            s[2] = uint8_t((s[2] & ~0x02) | (e.identify ? 0x02 : 0));
            s[3] = uint8_t((s[3] & ~0x20) | (e.fault ? 0x20 : 0));
            break;
        case kSesEnclosure: s[1] = uint8_t((s[1] & ~0x80) | (e.identify ? 0x80 : 0)); break;
        default: break;
    }
    return s;
}

// Acts on one selected control element.
void applyControl(uint8_t type, SesElement& e, const uint8_t* c) {
    std::array<uint8_t, 4> control{c[0], c[1], c[2], c[3]};
    // Recorded before the type is looked at, so controls for types the switch ignores are kept
    // too.
    e.controls.push_back(control);
    switch (type) {
        case kSesDevice:
        case kSesArrayDevice:
            e.identify = (c[2] & 0x02) != 0;
            e.fault = (c[3] & 0x20) != 0;
            break;
        case kSesEnclosure: e.identify = (c[1] & 0x80) != 0; break;
        case kSesAudibleAlarm:
            // Mute (0x40), remind (0x10) and the four tone urgencies (0x0F) are reported back as set.
            e.status[3] = uint8_t(c[3] & 0x5F);
            break;
        default: break;
    }
}

// Walks the page in step with pageOrder, four bytes for each overall element and each single
// element, selected or not. The size is checked in full before the second loop, so its indexing
// stays inside the page and a rejected page changes nothing. One group with two elements needs 8 +
// 4 + 8 = 20 bytes.
ScsiReply enclosureControl(Ses2Enclosure& enc, std::span<const uint8_t> page) {
    // The size test comes first because the generation code is read from bytes 4 to 7.
    if (page.size() < 8 || be32(page, 4) != enc.generation)
        return ScsiReply::illegal(sense::kInvalidFieldInParameters);
    size_t expected = 8;
    for (const SesTypeGroup* g : enc.pageOrder()) expected += 4 + 4 * g->elements.size();
    if (page.size() != expected) return ScsiReply::illegal(sense::kParameterListLength);
    size_t at = 8;
    for (SesTypeGroup* g : enc.pageOrder()) {
        if (page[at] & kSelect) g->overallControls.push_back({page[at], page[at + 1], page[at + 2], page[at + 3]});
        at += 4;
        for (SesElement& e : g->elements) {
            if (page[at] & kSelect) applyControl(g->elementType, e, &page[at]);
            at += 4;
        }
    }
    return ScsiReply::good();
}

// Drops the partial image and sets the status that the next download status read reports.
// segmentOffsets is left alone, so the offsets taken before the failure can still be looked up.
void failDownload(SesDownload& dl, uint8_t status, uint8_t additional) {
    dl.status = status;
    dl.additionalStatus = additional;
    dl.received.clear();
    dl.expectedOffset = 0;
    dl.imageLength = 0;
    dl.segments = 0;
}

// Takes one segment and moves the subenclosure's download on. A malformed page gets a check
// condition, but a download that goes wrong is answered with good status: the host learns of the
// error from the download status page.
ScsiReply downloadControl(Ses2Enclosure& enc, std::span<const uint8_t> page) {
    if (page.size() < 24) return ScsiReply::illegal(sense::kParameterListLength);
    SesSubenclosure* sub = enc.subenclosure(page[1]);
    if (!sub || be32(page, 4) != enc.generation) return ScsiReply::illegal(sense::kInvalidFieldInParameters);
    const uint8_t mode = page[8];
    const uint8_t bufferId = page[11];
    const uint32_t offset = be32(page, 12);
    const uint32_t imageLength = be32(page, 16);
    const uint32_t dataLength = be32(page, 20);
    // The subtraction cannot wrap because at least 24 bytes are known to be present. The page may
    // be longer than the data it declares; the surplus is ignored.
    if (dataLength > page.size() - 24) return ScsiReply::illegal(sense::kInvalidFieldInParameters);
    // Modes 6 and 7: download microcode with offsets (7 also saves and activates it).
    if (mode != 6 && mode != 7) return ScsiReply::illegal(sense::kInvalidFieldInParameters);

    SesDownload& dl = sub->download;
    const bool running = dl.status == kDlInProgress;
    // No control page can end this state. Only reads of the download status page count it down, so
    // the host has to poll before it sends another image.
    if (dl.status == kDlUpdating) return ScsiReply::check(sense::kNotReady, 0x04, 0x00);
    if (!running) {
        if (offset != 0) {  // a segment of a download that never started
            failDownload(dl, kDlErrorDiscarded, 0);
            return ScsiReply::good();
        }
        // A finished or failed download need not be read out before a new one begins. The expected
        // values set here let the first segment pass the comparison below.
        dl.received.clear();
        dl.segmentOffsets.clear();
        dl.segments = 0;
        dl.expectedOffset = 0;
        dl.imageLength = imageLength;
        dl.expectedBufferId = bufferId;
        if (imageLength == 0 || imageLength > dl.maximumSize) {
            failDownload(dl, kDlImageError, 0);
            return ScsiReply::good();
        }
        dl.status = kDlInProgress;
    }
    // Segments must come in order, for the same image and buffer, and stay inside the image.
    if (offset != dl.expectedOffset || imageLength != dl.imageLength || bufferId != dl.expectedBufferId ||
        dataLength == 0 || uint64_t(offset) + dataLength > imageLength) {
        // The end offset is added in 64 bits, since 0xFFFFFFF0 plus 0x20 would wrap to 0x10 in 32
        // bits and seem to fit. One bad segment discards the whole download, not just itself.
        failDownload(dl, kDlErrorDiscarded, 0);
        return ScsiReply::good();
    }
    dl.received.insert(dl.received.end(), page.begin() + 24, page.begin() + 24 + dataLength);
    dl.segmentOffsets.push_back(offset);
    dl.expectedOffset = offset + dataLength;
    // The index is the count before this segment, so the first is 0, as in atSegment. For an image
    // of 10000 bytes sent as 4096, 4096 and 1808, the expected offset goes 4096, 8192, 10000, and
    // segment 2 makes it whole.
    const uint32_t index = dl.segments++;
    const bool whole = dl.expectedOffset == dl.imageLength;
    // The fault strikes after the segment was taken, so its offset is already in segmentOffsets.
    // It stays set, so a repeated download fails the same way. An atSegment past the last segment
    // never matches.
    if (dl.fault && ((dl.fault->atSegment && *dl.fault->atSegment == index) || (!dl.fault->atSegment && whole))) {
        failDownload(dl, dl.fault->status, dl.fault->additionalStatus);
        return ScsiReply::good();
    }
    if (whole) {
        dl.lastImage = std::move(dl.received);
        // A moved-from vector has an unspecified value; the clear makes it empty for certain.
        dl.received.clear();
        ++dl.completed;
        dl.expectedOffset = 0;
        dl.segments = 0;
        if (dl.updatingPolls > 0) {
            dl.status = kDlUpdating;
            dl.updatingLeft = dl.updatingPolls;
        } else {
            dl.status = dl.finalStatus;
        }
    }
    return ScsiReply::good();
}

ScsiReply receive(Ses2Enclosure& enc, const ScsiRequest& req) {
    const auto& cdb = req.cdb;
    if (!(cdb[1] & 0x01)) return ScsiReply::illegal(sense::kInvalidFieldInCdb);  // page code valid
    const uint8_t code = cdb[2];
    const uint32_t allocation = be16(cdb, 3);
    // Every page starts with a 4-byte header; a read that cannot hold it is not one the host makes.
    if (allocation < 4 || allocation > req.dataInRoom) return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    if (!enc.supports(code)) return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    std::vector<uint8_t> page;
    switch (code) {
        case 0x00: page = enc.supportedPagesPage(); break;
        case 0x01: page = enc.configurationPage(); break;
        case 0x02: page = enc.statusPage(); break;
        case 0x07: page = enc.elementDescriptorPage(); break;
        case 0x0A: page = enc.additionalElementStatusPage(); break;
        // This builder changes the model, so a read advances the download state even if the
        // allocation cuts the page short.
        case 0x0E: page = enc.downloadStatusPage(); break;
        default: return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    }
    // A page longer than the allocation is cut, as its own length field tells the host.
    return ScsiReply::withData(std::move(page), allocation, req.dataInRoom);
}

ScsiReply send(Ses2Enclosure& enc, const ScsiRequest& req) {
    const auto& cdb = req.cdb;
    if (!(cdb[1] & kPageFormat) || (cdb[1] & kSelfTestBits)) return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    const uint32_t listLength = be16(cdb, 3);
    if (listLength < 4 || listLength > req.dataOut.size()) return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    std::span<const uint8_t> list = req.dataOut.first(listLength);
    // The page's length field counts from byte 4, so 0x0010 means 20 bytes. List bytes beyond that
    // are dropped, and the handlers see exactly one page.
    const size_t pageLength = be16(list, 2) + 4;
    if (pageLength > list.size()) return ScsiReply::illegal(sense::kParameterListLength);
    std::span<const uint8_t> page = list.first(pageLength);
    if (!enc.supports(page[0])) return ScsiReply::illegal(sense::kEnclosureServices, 0x01);
    switch (page[0]) {
        case 0x02: return enclosureControl(enc, page);
        case 0x0E: return downloadControl(enc, page);
        default: return ScsiReply::illegal(sense::kEnclosureServices, 0x01);
    }
}

}  // namespace

bool Ses2Enclosure::supports(uint8_t page) const {
    return std::find(supportedPages.begin(), supportedPages.end(), page) != supportedPages.end();
}

SesSubenclosure* Ses2Enclosure::subenclosure(uint8_t id) {
    for (auto& s : subenclosures)
        if (s.id == id) return &s;
    return nullptr;
}

// Orders the groups without moving them: with subenclosures 0 and 1 and groups A (1), B (0), C
// (1), the result is B, A, C. A group with an unknown subenclosure id would be left out, and a
// repeated id would list groups twice; validate rejects both.
std::vector<const SesTypeGroup*> Ses2Enclosure::pageOrder() const {
    std::vector<const SesTypeGroup*> order;
    for (const auto& sub : subenclosures)
        for (const auto& g : types)
            if (g.subenclosureId == sub.id) order.push_back(&g);
    return order;
}

std::vector<SesTypeGroup*> Ses2Enclosure::pageOrder() {
    std::vector<SesTypeGroup*> order;
    for (const auto& sub : subenclosures)
        for (auto& g : types)
            if (g.subenclosureId == sub.id) order.push_back(&g);
    return order;
}

std::vector<uint8_t> Ses2Enclosure::supportedPagesPage() const {
    std::vector<uint8_t> page(4, 0);
    page.insert(page.end(), supportedPages.begin(), supportedPages.end());
    putBe16(page, 2, uint32_t(supportedPages.size()));
    return page;
}

std::vector<uint8_t> Ses2Enclosure::configurationPage() const {
    std::vector<uint8_t> page(8, 0);
    page[0] = 0x01;
    // Holds the number of subenclosures beyond the first, so one is stored as 0. An empty list
    // would wrap to 255; validate requires at least one.
    page[1] = uint8_t(subenclosures.size() - 1);
    for (const auto& sub : subenclosures) {
        size_t at = page.size();
        page.resize(at + kEnclosureDescriptorLength, 0);
        page[at] = 0x11;  // enclosure services process 1 of 1
        page[at + 1] = sub.id;
        page[at + 2] = uint8_t(std::count_if(types.begin(), types.end(),
                                             [&](const SesTypeGroup& g) { return g.subenclosureId == sub.id; }));
        page[at + 3] = uint8_t(kEnclosureDescriptorLength - 4);
        putBe64(page, at + 4, sub.logicalId);
        putText(page, at + 12, sub.vendor, 8);
        putText(page, at + 20, sub.product, 16);
        putText(page, at + 36, sub.revision, 4);
    }
    const auto order = pageOrder();
    for (const SesTypeGroup* g : order) {
        page.push_back(g->elementType);
        page.push_back(uint8_t(g->elements.size()));
        page.push_back(g->subenclosureId);
        page.push_back(uint8_t(g->text.size()));
    }
    // The texts carry no length of their own. A host finds them by adding up the text lengths in
    // the headers, so both loops must use the same order.
    for (const SesTypeGroup* g : order) page.insert(page.end(), g->text.begin(), g->text.end());
    finishPage(page, generation);
    return page;
}

std::vector<uint8_t> Ses2Enclosure::statusPage() const {
    std::vector<uint8_t> page(8, 0);
    page[0] = 0x02;
    page[1] = statusFlags;
    // Each overall element precedes the elements of its group. enclosureControl expects the same
    // layout, so a control page is exactly as long as the status page.
    for (const SesTypeGroup* g : pageOrder()) {
        page.insert(page.end(), g->overallStatus.begin(), g->overallStatus.end());
        for (const SesElement& e : g->elements) {
            auto s = currentStatus(g->elementType, e);
            page.insert(page.end(), s.begin(), s.end());
        }
    }
    finishPage(page, generation);
    return page;
}

std::vector<uint8_t> Ses2Enclosure::elementDescriptorPage() const {
    std::vector<uint8_t> page(8, 0);
    page[0] = 0x07;
    for (const SesTypeGroup* g : pageOrder()) {
        appendDescriptor(page, g->overallDescriptor);
        for (const SesElement& e : g->elements) appendDescriptor(page, e.descriptor);
    }
    finishPage(page, generation);
    return page;
}

std::vector<uint8_t> Ses2Enclosure::additionalElementStatusPage() const {
    std::vector<uint8_t> page(8, 0);
    page[0] = 0x0A;
    for (const SesTypeGroup* g : pageOrder()) {
        if (!hasSasStatus(g->elementType)) continue;
        for (const SesElement& e : g->elements) {
            // A slot always reports at least one phy; an empty slot reports one without addresses.
            std::vector<SesPhy> phys = e.phys;
            // The zeros have to be spelled out, because a default SesPhy claims an end device with
            // target protocol 0x08. The phys were copied, so the element itself stays empty.
            if (phys.empty()) phys.push_back(SesPhy{0, 0, 0, 0, 0, 0});
            size_t at = page.size();
            page.resize(at + 4 + kSasPhyDescriptorLength * phys.size(), 0);
            page[at] = kProtocolSas;
            // Counts the bytes after this one: two more header bytes and 28 per phy. Nine phys
            // give 254, which still fits a byte; ten would need 282.
            page[at + 1] = uint8_t(2 + kSasPhyDescriptorLength * phys.size());
            page[at + 2] = uint8_t(phys.size());
            page[at + 3] = e.notAllPhys ? 0x01 : 0x00;
            for (size_t i = 0; i < phys.size(); ++i) {
                const SesPhy& p = phys[i];
                size_t d = at + 4 + kSasPhyDescriptorLength * i;
                page[d] = uint8_t((p.deviceType & 0x07) << 4);
                page[d + 2] = p.initiatorProtocols;
                page[d + 3] = p.targetProtocols;
                putBe64(page, d + 4, p.attachedSasAddress);
                putBe64(page, d + 12, p.sasAddress);
                page[d + 20] = p.phyId;
            }
        }
    }
    finishPage(page, generation);
    return page;
}

std::vector<uint8_t> Ses2Enclosure::downloadStatusPage() {
    std::vector<uint8_t> page(8 + 16 * subenclosures.size(), 0);
    page[0] = 0x0E;
    page[1] = uint8_t(subenclosures.size() - 1);
    for (size_t i = 0; i < subenclosures.size(); ++i) {
        SesSubenclosure& sub = subenclosures[i];
        SesDownload& dl = sub.download;
        size_t at = 8 + 16 * i;
        page[at + 1] = sub.id;
        // The fields are copied out before the state moves on below, so a read reports the state
        // as it was when the read arrived.
        page[at + 2] = dl.status;
        page[at + 3] = dl.additionalStatus;
        putBe32(page, at + 4, dl.maximumSize);
        page[at + 11] = dl.expectedBufferId;
        putBe32(page, at + 12, dl.expectedOffset);
        // Move on: "updating" lasts a set number of reads; a final status is reported once, after which
        // the subenclosure runs the new microcode (or the old one after an error) and is idle again.
        if (dl.status == kDlUpdating) {
            // With updatingPolls at 2, the reads after the whole image show updating, updating,
            // the final status, then idle.
            if (dl.updatingLeft > 0) --dl.updatingLeft;
            if (dl.updatingLeft == 0) dl.status = dl.finalStatus;
        } else if (dl.status >= kDlCompleteActive) {
            // Codes from 0x10 up include completion and both error codes. A download still in
            // progress, at 0x01, is not touched by reads.
            dl.status = kDlIdle;
            dl.additionalStatus = 0;
        }
    }
    finishPage(page, generation);
    return page;
}

ScsiReply ses2Command(Ses2Enclosure& enc, const ScsiRequest& req) {
    if (req.cdb.empty()) return ScsiReply::illegal(sense::kInvalidOpcode);
    const uint8_t op = req.cdb[0];
    if (op != kReceiveDiagnostic && op != kSendDiagnostic) return ScsiReply::illegal(sense::kInvalidOpcode);
    if (req.cdb.size() < 6) return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    return op == kReceiveDiagnostic ? receive(enc, req) : send(enc, req);
}

std::string validate(const Ses2Enclosure& enc) {
    if (enc.subenclosures.empty() || enc.subenclosures.size() > 256) return "1 to 256 subenclosures";
    for (size_t i = 0; i < enc.subenclosures.size(); ++i)
        for (size_t j = i + 1; j < enc.subenclosures.size(); ++j)
            if (enc.subenclosures[i].id == enc.subenclosures[j].id) return "subenclosure ids must differ";
    for (const auto& g : enc.types) {
        // The element count and the text length each go into a single byte of the configuration
        // page.
        if (g.elements.size() > 255) return "at most 255 elements of one type";
        if (g.text.size() > 255) return "type descriptor text longer than 255";
        bool known = false;
        for (const auto& s : enc.subenclosures) known = known || s.id == g.subenclosureId;
        if (!known) return "element type of an unknown subenclosure";
        for (const auto& e : g.elements) {
            if (e.phys.size() > 9) return "at most 9 phys per slot";
            if (!e.phys.empty() && !hasSasStatus(g.elementType)) return "phys on an element that is no slot";
        }
    }
    for (const auto& s : enc.subenclosures) {
        size_t n = std::count_if(enc.types.begin(), enc.types.end(),
                                 [&](const SesTypeGroup& g) { return g.subenclosureId == s.id; });
        if (n > 255) return "at most 255 element types per subenclosure";
    }
    // Every page must fit its 16-bit length field.
    const size_t limit = 0xFFFF + 4;
    // The pages are really built and measured, which relies on the checks above. The download
    // status page needs no check: 256 subenclosures take 8 + 16 * 256 = 4104 bytes.
    if (enc.configurationPage().size() > limit || enc.elementDescriptorPage().size() > limit ||
        enc.additionalElementStatusPage().size() > limit || enc.statusPage().size() > limit)
        return "pages too large";
    return {};
}

}  // namespace tarnsim
