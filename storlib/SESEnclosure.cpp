/*
 * Turns SCSI Enclosure Services pages into objects and updates enclosure firmware. Pages arrive
 * through setters, and the order matters: the configuration page supplies the type headers that
 * tell how many elements of which type the other pages list. SESEnclosureDevice sorts status words
 * into lists by type, which initSafteData condenses into a SafteConfig and a SafteStatus child.
 * SES2EnclosureDevice keeps its pages until initSESData walks them side by side and adds a child
 * node per element; the drive index lookups then search those nodes. flashTessely sends an image
 * in pieces and steers by the status that getDownloadMicrocodeStatus reads back.
 */
#include "storlib/SESEnclosure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/win32.h"
#include "storlib/Debug.h"
#include "storlib/FilterCollection.h"
#include "storlib/Writer.h"

namespace {

bool named(const char* name, const char* expected) { return name != nullptr && std::strcmp(name, expected) == 0; }

// The end of the bytes that belong to an SES page: those present in the buffer, and no more than the
// page's own length (bytes 2-3) after its 4-byte header. Controllers hand pages over in fixed-size buffers,
// so the bytes behind the page are not page data.
uint32_t pageEnd(const Buffer& page) {
    uint32_t size = page.Size();
    // Without a whole header there is no length field to read, so the bytes present are the only
    // limit.
    if (size < 4) return size;
    // The length field does not count the header: bytes 0x00 0x1C give 4 + 28 = 32. A 255-byte
    // buffer then ends at 32, and a 20-byte buffer at 20.
    uint32_t claimed = 4 + ((uint32_t(page[2]) << 8) | page[3]);
    return std::min(size, claimed);
}

// Like le32 and sasAddressText, this does not check bounds; the caller must have shown that the
// bytes lie before the page end.
uint32_t be16(const Buffer& page, uint32_t at) { return (uint32_t(page[at]) << 8) | page[at + 1]; }

// Byte 0 of a status element lands in the lowest bits, so the status code is in bits 0-3 and byte
// 3 starts at bit 24. The masks and shifts in initSafteData depend on this order.
uint32_t le32(const Buffer& page, uint32_t at) {
    return uint32_t(page[at]) | (uint32_t(page[at + 1]) << 8) | (uint32_t(page[at + 2]) << 16) |
           (uint32_t(page[at + 3]) << 24);
}

// A text of at most `length` bytes, ended early by a zero byte.
std::string textAt(const Buffer& page, uint32_t at, uint32_t length) {
    // The page text needs no terminator because strnlen stops after length bytes, but the caller
    // must have checked that this many bytes are present.
    const char* p = reinterpret_cast<const char*>(page.Ptr()) + at;
    return std::string(p, strnlen(p, length));
}

std::string sasAddressText(const Buffer& page, uint32_t at) {
    // Eight bytes give 16 upper-case hex digits plus the terminator. indexForDrive compares
    // addresses as text, so digit case and width matter.
    char text[17];
    std::snprintf(text, sizeof(text), "%02X%02X%02X%02X%02X%02X%02X%02X", page[at], page[at + 1], page[at + 2],
                  page[at + 3], page[at + 4], page[at + 5], page[at + 6], page[at + 7]);
    return text;
}

// The supported diagnostic pages: page 0 with n = bytes 2-3 codes from byte 4, at most those present.
bool readSupportedPages(const Buffer& page, std::vector<uint8_t>& codes) {
    // Clearing comes before the page check, so a rejected page leaves an empty list and not the
    // codes of an earlier page.
    codes.clear();
    if (page.Size() <= 4 || page[0] != SES_PAGE_SUPPORTED) return false;
    uint32_t end = pageEnd(page);
    for (uint32_t i = 4; i < end; ++i) codes.push_back(page[i]);
    return true;
}

// Type descriptor headers starting at `at`, followed by their texts. Nothing is taken unless the page holds
// all of them.
bool readTypeHeaders(const Buffer& page, uint32_t at, uint32_t count,
                     std::vector<KVNT_SES_TYPE_DESCRIPTOR_HEADER>& headers, std::vector<std::string>& texts) {
    uint32_t end = pageEnd(page);
    // Results are collected aside and appended only at the end, so a false return leaves the
    // caller's lists as they were.
    std::vector<KVNT_SES_TYPE_DESCRIPTOR_HEADER> newHeaders;
    std::vector<std::string> newTexts;
    uint32_t pos = at;
    for (uint32_t i = 0; i < count; ++i) {
        // Testing pos > end first keeps the unsigned subtraction from wrapping to a huge
        // remainder.
        if (pos > end || end - pos < 4) return false;
        newHeaders.push_back({page[pos], page[pos + 1], page[pos + 2], page[pos + 3]});
        pos += 4;
    }
    for (const auto& h : newHeaders) {
        uint32_t length = h.typeDescriptorTextLength;
        // A header without text adds no entry, so positions in the text list need not match
        // positions in the header list.
        if (length == 0) continue;
        // The header loop leaves pos at or before end, and each accepted text keeps it there, so
        // this subtraction cannot wrap.
        if (end - pos < length) return false;
        newTexts.push_back(textAt(page, pos, length));
        pos += length;
    }
    headers.insert(headers.end(), newHeaders.begin(), newHeaders.end());
    texts.insert(texts.end(), newTexts.begin(), newTexts.end());
    return true;
}

// Only the low four bits hold the status code; the flag bits above them in byte 0 must not affect
// the match.
bool codeIs(uint32_t word, std::initializer_list<uint32_t> codes) {
    uint32_t code = word & 0x0F;
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool anyBits(const std::vector<KVNT_SES_DEVICE_STATUS>& words, uint32_t mask) {
    return std::any_of(words.begin(), words.end(), [mask](uint32_t w) { return (w & mask) != 0; });
}

}  // namespace

// ---- SES element nodes -------------------------------------------------------------------------------------

SESElement::SESElement(uint32_t s, const char* text, int type)
    : status(s), descriptor(text != nullptr ? text : ""), elementType(type) {}

bool SESElement::isInstanceOf(const char* name) const { return named(name, "SESElement"); }

void SESElement::writeTo(Writer* writer) const {
    writer->writeAttribute("status", static_cast<unsigned long>(status));
    writer->writeAttribute("descriptor", descriptor.c_str());
    writer->writeAttribute("elementType", elementType);
}

SESDevice::SESDevice(uint32_t s, const char* text, int protocol)
    : SESElement(s, text, SES_ELEMENT_DEVICE), protocolIdentifier(protocol) {}

// A class answers to its own name and then asks its base, so a SESDeviceSAS also counts as a
// SESDevice. indexForDrive needs this to count SAS and other slots together.
bool SESDevice::isInstanceOf(const char* name) const {
    return named(name, "SESDevice") || SESElement::isInstanceOf(name);
}

void SESDevice::writeTo(Writer* writer) const {
    SESElement::writeTo(writer);
    writer->writeAttribute("protocolIdentifier", protocolIdentifier);
}

// 6 is the SCSI protocol identifier for SAS, the same value initSESData tests for in the
// additional status page.
SESDeviceSAS::SESDeviceSAS(uint32_t s, const char* text, bool notAll) : SESDevice(s, text, 6), notAllPhys(notAll) {}

bool SESDeviceSAS::isInstanceOf(const char* name) const {
    return named(name, "SESDeviceSAS") || SESDevice::isInstanceOf(name);
}

void SESDeviceSAS::writeTo(Writer* writer) const {
    SESDevice::writeTo(writer);
    writer->writeAttribute("notAllPhys", notAllPhys);
}

SESArrayDevice::SESArrayDevice(uint32_t s, const char* text, int protocol)
    : SESElement(s, text, SES_ELEMENT_ARRAY_DEVICE), protocolIdentifier(protocol) {}

// Array devices derive from SESElement and not from SESDevice, so a search for SESDevice does not
// match them and the two kinds of slot are indexed separately.
bool SESArrayDevice::isInstanceOf(const char* name) const {
    return named(name, "SESArrayDevice") || SESElement::isInstanceOf(name);
}

void SESArrayDevice::writeTo(Writer* writer) const {
    SESElement::writeTo(writer);
    writer->writeAttribute("protocolIdentifier", protocolIdentifier);
}

SESArrayDeviceSAS::SESArrayDeviceSAS(uint32_t s, const char* text, bool notAll)
    : SESArrayDevice(s, text, 6), notAllPhys(notAll) {}

bool SESArrayDeviceSAS::isInstanceOf(const char* name) const {
    return named(name, "SESArrayDeviceSAS") || SESArrayDevice::isInstanceOf(name);
}

void SESArrayDeviceSAS::writeTo(Writer* writer) const {
    SESArrayDevice::writeTo(writer);
    writer->writeAttribute("notAllPhys", notAllPhys);
}

// ---- SESEnclosureDevice ------------------------------------------------------------------------------------

SESEnclosureDevice::SESEnclosureDevice(Adapter* controller, Channel* channel, int deviceID, const char* vendor,
                                       const char* model, const char* serialNumber, const char* firmwareLevel,
                                       EnumPhysicalDeviceState state, const char* fruNumber)
    : PhysicalDevice(controller, channel, deviceID, PD_TYPE_ENCLOSURE, vendor, model, serialNumber, firmwareLevel,
                     state, fruNumber) {
    traceConstruct("SESEnclosureDevice");
}

SESEnclosureDevice::~SESEnclosureDevice() { traceDestruct("SESEnclosureDevice"); }

bool SESEnclosureDevice::isInstanceOf(const char* name) const {
    return named(name, "SESEnclosureDevice") || PhysicalDevice::isInstanceOf(name);
}

void SESEnclosureDevice::writeTo(Writer* writer) const {
    PhysicalDevice::writeTo(writer);
    writer->writeAttribute("safteDataValid", safteDataValid);
}

void SESEnclosureDevice::setSupportedDiagnosticPages(const Buffer& page) { readSupportedPages(page, supportedPages); }

bool SESEnclosureDevice::supportsDiagnosticPage(uint8_t code) const {
    return std::find(supportedPages.begin(), supportedPages.end(), code) != supportedPages.end();
}

void SESEnclosureDevice::setConfigurationPage(const Buffer& page) {
    configurationPage = page;
    // One enclosure descriptor at byte 8: byte 10 is its number of type headers, byte 11 its length.
    if (page.Size() < 12) return;
    // Byte 11 counts the descriptor bytes after the first four, so the headers start at 12 plus
    // that value: with 36 in byte 11 they start at byte 48.
    readTypeHeaders(page, 12 + uint32_t(page[11]), page[10], typeHeaders, typeTexts);
}

// Needs the configuration page first, since the type headers say how to cut up the words. After 8
// header bytes, each type has one overall word and then its elements: with 2 and 1 elements, the
// overall words are at 8 and 20 and the elements at 12, 16 and 24.
void SESEnclosureDevice::setStatusPage(const Buffer& page) {
    statusPage = page;
    // Stays false until the whole page has been walked. A page that ends early leaves the lists
    // partly filled, with this flag marking them as incomplete.
    sesDataValid = false;
    // The order must follow the element type numbers, because elementType - 1 is used as the index
    // below.
    std::vector<KVNT_SES_DEVICE_STATUS>* lists[] = {&deviceElements,      &powerSupplyElements, &coolingElements,
                                                    &temperatureElements, &doorLockElements,    &alarmElements};
    for (auto* list : lists) list->clear();

    uint32_t end = pageEnd(page);
    // Taking the smaller count keeps the walk inside typeHeaders even if the page's own header
    // count is larger than what was parsed.
    uint32_t headerCount = std::min<uint32_t>(configurationPage.getByte(10), uint32_t(typeHeaders.size()));
    uint32_t pos = 8;
    for (uint32_t h = 0; h < headerCount; ++h) {
        const auto& header = typeHeaders[h];
        if (pos > end || end - pos < 4) return;  // the overall element is missing
        // The overall word is skipped and not stored, so list sizes equal the number of real
        // elements.
        pos += 4;
        for (uint32_t e = 0; e < header.numberOfPossibleElements; ++e) {
            if (end - pos < 4) return;
            uint32_t word = le32(page, pos);
            pos += 4;
            // Other types have no list, but their words were already stepped over, which keeps pos
            // aligned for the next type.
            if (header.elementType >= SES_ELEMENT_DEVICE && header.elementType <= SES_ELEMENT_AUDIBLE_ALARM) {
                lists[header.elementType - 1]->push_back(word);
            }
        }
    }
    sesDataValid = true;
}

void SESEnclosureDevice::setElementDescriptorPage(const Buffer& page) { elementDescriptorPage = page; }

// Reads the lists that setStatusPage filled, so it belongs after that call. Old children go first,
// so a repeated call replaces the pair and does not add a second one.
void SESEnclosureDevice::initSafteData() {
    deleteAllChildren();
    auto* config = new SafteConfig();
    auto* status = new SafteStatus();

    // The counts give the full list sizes, while the loops below stop at the fixed capacities of
    // SafteStatus. A count can therefore exceed the number of entries that carry a status.
    config->setFanCount(uint16_t(coolingElements.size()));
    config->setPowerSupplyCount(uint16_t(powerSupplyElements.size()));
    config->setSlotCount(uint16_t(deviceElements.size()));
    config->setDoorLockPresent(uint16_t(doorLockElements.size()));
    config->setTempSensorCount(uint16_t(temperatureElements.size()));
    config->setSpeakerPresent(uint16_t(alarmElements.size()));
    config->setCelsius(true);
    status->setFanCount(int(coolingElements.size()));
    status->setPowerSupplyCount(int(powerSupplyElements.size()));
    status->setSlotCount(int(deviceElements.size()));
    status->setTempSensorCount(int(temperatureElements.size()));

    for (size_t i = 0; i < coolingElements.size() && i < size_t(SafteStatus::kMaxFans); ++i) {
        uint32_t w = coolingElements[i];
        // Codes 1 and 3 map to 0, codes 2 and 4 to 1, code 5 to 2, and anything else to 0x80. A
        // word of 0x00000003 thus gives 0.
        uint8_t fan = codeIs(w, {1, 3}) ? 0 : codeIs(w, {2, 4}) ? 1 : codeIs(w, {5}) ? 2 : 0x80;
        status->setFanStatus(int(i), fan);
    }
    for (size_t i = 0; i < powerSupplyElements.size() && i < size_t(SafteStatus::kMaxPowerSupplies); ++i) {
        uint32_t w = powerSupplyElements[i];
        // Bit 28 is bit 4 of element byte 3. It chooses the low digit of the result for codes 1 to
        // 4: 0x10000002 has code 2 with the bit set and gives 0x11, while 0x00000002 gives 0x10.
        bool on = (w & (1u << 28)) != 0;
        uint8_t ps = codeIs(w, {1, 3})   ? (on ? 0x01 : 0x00)
                     : codeIs(w, {2, 4}) ? (on ? 0x11 : 0x10)
                     : codeIs(w, {5})    ? 0x20
                     : codeIs(w, {7})    ? 0x21
                                         : 0x80;
        status->setPowerSupplyStatus(int(i), ps);
    }
    for (size_t i = 0; i < deviceElements.size() && i < size_t(SafteStatus::kMaxSlots); ++i) {
        // Takes element byte 1: a word of 0x00000501 yields slot ID 5.
        status->setSlotID(int(i), uint8_t(deviceElements[i] >> 8));
    }
    for (size_t i = 0; i < temperatureElements.size() && i < size_t(SafteStatus::kMaxTempSensors); ++i) {
        // Takes element byte 2 unchanged, so 0x00280001 is passed on as 0x28.
        status->setTemperature(int(i), uint8_t(temperatureElements[i] >> 16));
    }
    // One sensor with any of the low four bits of byte 3 set is enough to raise the common flag;
    // the other flag bits are kept.
    if (anyBits(temperatureElements, 0x0F000000)) status->setTempFlags1(status->getTempFlags1() | 0x80);
    // Having no lock elements is reported as 0x80, distinct from the 0 and 1 of locks that exist.
    if (doorLockElements.empty()) {
        status->setDoorLockStatus(0x80);
    } else {
        status->setDoorLockStatus(anyBits(doorLockElements, 0x01000000) ? 1 : 0);
    }
    status->setSpeakerStatus(anyBits(alarmElements, 0x0F000000) ? 1 : 0);

    addChild(config);
    addChild(status);
    safteDataValid = true;
}

// ---- SES2EnclosureDevice -----------------------------------------------------------------------------------

SES2EnclosureDevice::SES2EnclosureDevice(Adapter* controller, Channel* channel, int deviceID, const char* vendor,
                                         const char* model, const char* serialNumber, const char* firmwareLevel,
                                         EnumPhysicalDeviceState state, const char* fruNumber)
    : PhysicalDevice(controller, channel, deviceID, PD_TYPE_ENCLOSURE_SERVICES, vendor, model, serialNumber,
                     firmwareLevel, state, fruNumber) {
    traceConstruct("SES2EnclosureDevice");
}

SES2EnclosureDevice::~SES2EnclosureDevice() { traceDestruct("SES2EnclosureDevice"); }

bool SES2EnclosureDevice::isInstanceOf(const char* name) const {
    return named(name, "SES2EnclosureDevice") || PhysicalDevice::isInstanceOf(name);
}

void SES2EnclosureDevice::writeTo(Writer* writer) const {
    PhysicalDevice::writeTo(writer);
    writer->writeAttribute("sesVersionDescriptor", kSesVersionDescriptor);
}

Ret SES2EnclosureDevice::upgradeFirmware(const char* file, bool flag) {
    // Compares only the first seven characters, so a model name with a suffix or trailing padding
    // still qualifies. Other models are refused before the file is opened.
    if (std::strncmp(model, "TKV-208", 7) == 0) return flashTessely(file, flag);
    return Ret(Ret::kNotSupported);
}

Ret SES2EnclosureDevice::setAlarmState(EnumAlarmState) { return Ret(Ret::kNotSupported); }

// Succeeds without doing anything, so the quiesce step of flashTessely passes where no pause is
// needed.
Ret SES2EnclosureDevice::quiesceForDownload(bool) { return Ret(Ret::kSuccess); }

Ret SES2EnclosureDevice::sendDownloadMicrocodeControlPage(unsigned char, unsigned char, unsigned char, uint32_t,
                                                          uint32_t, Buffer&) {
    return Ret(Ret::kNotSupported);
}

// With this implementation in force, flashTessely stops at its status check before it has sent any
// of the image.
Ret SES2EnclosureDevice::getDownloadMicrocodeStatusPage(Buffer&) { return Ret(Ret::kNotSupported); }

void SES2EnclosureDevice::setSupportedDiagnosticPages(const Buffer& page) {
    if (readSupportedPages(page, supportedPages)) supportedPagesValid = true;
}

bool SES2EnclosureDevice::supportsDiagnosticPage(uint8_t code) const {
    return std::find(supportedPages.begin(), supportedPages.end(), code) != supportedPages.end();
}

void SES2EnclosureDevice::setConfigurationPage(const Buffer& page) {
    // A page with another code is ignored, and the page and flag already stored stay as they are.
    // The setters for the other pages follow the same rule.
    if (page.Size() == 0 || page[0] != SES_PAGE_CONFIGURATION) return;
    configurationPage = page;
    // The primary and the secondary subenclosures' descriptors follow one another from byte 8; their
    // header counts add up to the number of type headers that follow them.
    uint32_t end = pageEnd(page);
    // Byte 1 counts only the secondary subenclosures, so the primary adds one.
    uint32_t subenclosures = uint32_t(page.getByte(1)) + 1;
    uint32_t pos = 8;
    uint32_t headerCount = 0;
    for (uint32_t i = 0; i < subenclosures; ++i) {
        if (pos > end || end - pos < 4) return;
        headerCount += page[pos + 2];
        // The length byte leaves out the descriptor's first four bytes. Two descriptors with
        // length 36 start at 8 and 48, and the type headers at 88.
        pos += uint32_t(page[pos + 3]) + 4;
    }
    if (pos > end) return;
    if (readTypeHeaders(page, pos, headerCount, typeHeaders, typeTexts)) configurationPageValid = true;
}

void SES2EnclosureDevice::setStatusPage(const Buffer& page) {
    if (page.Size() == 0 || page[0] != SES_PAGE_STATUS) return;
    statusPage = page;
    statusPageValid = true;
}

void SES2EnclosureDevice::setElementDescriptorPage(const Buffer& page) {
    if (page.Size() == 0 || page[0] != SES_PAGE_ELEMENT_DESCRIPTOR) return;
    elementDescriptorPage = page;
    elementDescriptorPageValid = true;
}

void SES2EnclosureDevice::setDeviceElementStatusPage(const Buffer& page) {
    if (page.Size() == 0 || page[0] != SES_PAGE_ADDITIONAL_STATUS) return;
    additionalStatusPage = page;
    additionalStatusValid = true;
}

// Call after the page setters. Three cursors advance in step, one for each page: s through status
// words, d through descriptor texts and x through additional status. A skipped or miscounted entry
// on one page would pair later elements with the wrong data. The walk stops at the first entry
// that does not fit; nodes added by then stay in the tree, but dataValid is not set.
void SES2EnclosureDevice::initSESData() {
    if (!statusPageValid) return;
    const Buffer& sp = statusPage;
    const Buffer& dp = elementDescriptorPage;
    const Buffer& xp = additionalStatusPage;
    const uint32_t sEnd = pageEnd(sp);
    const uint32_t dEnd = elementDescriptorPageValid ? pageEnd(dp) : 0;
    const uint32_t xEnd = additionalStatusValid ? pageEnd(xp) : 0;
    uint32_t s = 8, d = 8, x = 8;
    // Checking pos <= end before subtracting prevents unsigned wraparound, which would make a
    // position past the end look as if it had plenty of room.
    auto fits = [](uint32_t pos, uint32_t need, uint32_t end) { return pos <= end && end - pos >= need; };

    for (const auto& header : typeHeaders) {
        const int t = header.elementType;
        if (!fits(s, 4, sEnd)) return;
        s += 4;  // overall status element
        if (elementDescriptorPageValid) {
            if (!fits(d, 4, dEnd)) return;
            uint32_t length = be16(dp, d + 2);
            if (!fits(d + 4, length, dEnd)) return;
            d += 4 + length;  // overall descriptor, not used
        }
        // A leading entry whose length byte is 2, so 4 bytes in all, is stepped over without
        // creating a node. The first real element's descriptor must be at x when the inner loop
        // begins.
        if (additionalStatusValid && fits(x, 2, xEnd) && xp[x + 1] == 2) x += 4;

        for (uint32_t e = 0; e < header.numberOfPossibleElements; ++e) {
            if (!fits(s, 4, sEnd)) return;
            uint32_t status = le32(sp, s);
            s += 4;
            std::string text;
            if (elementDescriptorPageValid) {
                if (!fits(d, 4, dEnd)) return;
                uint32_t length = be16(dp, d + 2);
                if (!fits(d + 4, length, dEnd)) return;
                text = textAt(dp, d + 4, length);
                d += 4 + length;
            }
            // Owned by a unique_ptr because the returns below can leave before the node reaches
            // the tree; it is then freed automatically.
            std::unique_ptr<RaidObject> node;
            if (t == SES_ELEMENT_DEVICE) {
                node = std::make_unique<SESDevice>(status, text.c_str(), 15);
            } else if (t == SES_ELEMENT_ARRAY_DEVICE) {
                node = std::make_unique<SESArrayDevice>(status, text.c_str(), 15);
            } else {
                node = std::make_unique<SESElement>(status, text.c_str(), t);
            }

            // Only device and array device elements consume an additional status descriptor.
            // Advancing x for other types would shift the descriptors of the slots that follow.
            if ((t == SES_ELEMENT_DEVICE || t == SES_ELEMENT_ARRAY_DEVICE) && additionalStatusValid) {
                if (!fits(x, 2, xEnd)) return;
                // The length byte does not count itself or the byte before it, hence the 2.
                const uint32_t descriptorLength = uint32_t(xp[x + 1]) + 2;
                if (!fits(x, descriptorLength, xEnd)) return;
                if ((xp[x] & 0x0F) == 6) {  // SAS
                    bool notAllPhys = descriptorLength > 3 && (xp[x + 3] & 0x01) != 0;
                    if (t == SES_ELEMENT_DEVICE) {
                        // The generic node is replaced, and thereby deleted, once the descriptor
                        // shows a SAS slot. Status and text carry over unchanged.
                        node = std::make_unique<SESDeviceSAS>(status, text.c_str(), notAllPhys);
                    } else {
                        node = std::make_unique<SESArrayDeviceSAS>(status, text.c_str(), notAllPhys);
                    }
                    // Only the phy descriptors that lie inside this element's descriptor are read.
                    uint32_t phys = descriptorLength > 2 ? xp[x + 2] : 0;
                    // Phy descriptors are 28 bytes each and begin at offset 4. A 60-byte element
                    // descriptor has room for (60 - 4) / 28 = 2, so if it claims 4 phys, 2 are
                    // read.
                    uint32_t room = descriptorLength > 4 ? (descriptorLength - 4) / 28 : 0;
                    phys = std::min(phys, room);
                    for (uint32_t p = 0; p < phys; ++p) {
                        uint32_t at = x + 4 + 28 * p;
                        // Within a phy descriptor, the slot device's own address is at offset 12
                        // and the address it is attached to at offset 4. Only the first is matched
                        // against drives, so swapping them would break the index lookup.
                        std::string address = sasAddressText(xp, at + 12);
                        std::string attached = sasAddressText(xp, at + 4);
                        node->addChild(new SASPhy(xp[at + 20], address.c_str(), 0, 0, 0, attached.c_str(), 0, 0, 0,
                                                  0, 0, 0, 9, 9, 0, false, 0, 0));
                    }
                }
                // Moves on by the stated length and not by the phys read, so unread trailing bytes
                // and other protocols do not upset the next element.
                x += descriptorLength;
            }
            // release stops the unique_ptr from deleting the node, which now has to live on in the
            // tree.
            addChild(node.release());
        }
    }
    // Reached only after every element was read. indexForDrive refuses to answer without it, since
    // a partial tree could hide the matching slot.
    dataValid = true;
}

uint32_t SES2EnclosureDevice::getDeviceIndexForDrive(const PhysicalDevice& drive) {
    return indexForDrive("SESDevice", drive);
}

uint32_t SES2EnclosureDevice::getArrayDeviceIndexForDrive(const PhysicalDevice& drive) {
    return indexForDrive("SESArrayDevice", drive);
}

// The index counts every element of the slot's element type, SAS or not, because a control page selects a
// slot by that position; only SAS slots carry phys to match. An all-zero address names no device (an empty
// slot reports one), so it never matches.
uint32_t SES2EnclosureDevice::indexForDrive(const char* className, const PhysicalDevice& drive) {
    if (!dataValid) return kNoIndex;
    // If a drive has no phy with a nonzero address, this list stays empty and the result is
    // kNoIndex.
    std::vector<std::string> driveAddresses;
    for (RaidObject* phy : drive.getSASPhys()) {
        std::string address = static_cast<SASPhy*>(phy)->getSASAddress();
        if (address.find_first_not_of('0') != std::string::npos) driveAddresses.push_back(address);
    }
    uint32_t result = kNoIndex;
    FilterCollection elements(this);
    elements.apply(className, false);
    for (int i = 0; i < elements.size(); ++i) {
        for (RaidObject* phy : elements.elementAt(i)->getSASPhys()) {
            std::string address = static_cast<SASPhy*>(phy)->getSASAddress();
            if (std::find(driveAddresses.begin(), driveAddresses.end(), address) != driveAddresses.end()) {
                // The search does not stop at a match, so if several slots carry one of the
                // drive's addresses the last one wins: matches at 2 and 5 return 5.
                result = uint32_t(i);
            }
        }
    }
    return result;
}

Ret SES2EnclosureDevice::getDownloadMicrocodeStatus(int subenclosureID, unsigned char& status,
                                                    unsigned char& additionalStatus) {
    std::fprintf(traceStream(), "SES2EnclosureDevice::getDownloadMicrocodeStatus IN\n");
    // Both outputs start at 0xFF, so after a failed return they never hold values left from an
    // earlier query.
    status = 0xFF;
    additionalStatus = 0xFF;
    Buffer page(1);
    Ret r = getDownloadMicrocodeStatusPage(page);
    if (r.getReturn() != Ret::kSuccess) return r;
    if (page.getByte(0) == SES_PAGE_DOWNLOAD_MICROCODE) {
        const uint32_t end = pageEnd(page);
        const uint32_t descriptors = uint32_t(page.getByte(1)) + 1;  // a short answer may end before byte 1
        for (uint32_t i = 0; i < descriptors; ++i) {
            // Descriptors are 16 bytes long after an 8-byte header, so the second begins at 24.
            // Each must fit completely before its ID, status and additional status at offsets 1 to
            // 3 are read.
            const uint32_t at = 8 + 16 * i;
            if (at > end || end - at < 16) break;
            if (int(page[at + 1]) == subenclosureID) {
                status = page[at + 2];
                additionalStatus = page[at + 3];
                std::fprintf(traceStream(), "SES2EnclosureDevice::getDownloadMicrocodeStatus OUT %02x %02x\n", status,
                             additionalStatus);
                return Ret(Ret::kSuccess);
            }
        }
    }
    // Covers both a page with a different code and a page without a descriptor for the requested
    // subenclosure.
    return Ret(Ret::kNoSuchObject);
}

namespace {

bool downloadError(unsigned char status) { return status >= 0x80 && status <= 0x84; }

Ret downloadFailure(unsigned char status) {
    Ret r(Ret::kDownloadError);
    // Here the unsigned return holds the enclosure's status, while atStep puts a step number
    // there. Callers must look at the return code first to know which of the two they have.
    r.setUnsignedReturn(status);
    return r;
}

// A file that holds no image the enclosure could take.
Ret unreadableImage() {
    Ret r(Ret::kNoSuchObject);
    r.setAPIReturn(SES2EnclosureDevice::kImageUnreadable);
    return r;
}

// The image bytes of one packet go to the trace only when command buffers are traced.
void tracePacket(const uint8_t* bytes, uint32_t count) {
    if (!debugEnabled(kDebugInputDump)) return;
    for (uint32_t i = 0; i < count; ++i) std::fprintf(traceStream(), "%c", bytes[i]);
}

}  // namespace

// Reads the whole file, checks that the enclosure is idle, quiesces it, sends the image in order
// and waits until it is stored. Everything that can be checked about the file comes before the
// first send, so an unreadable image never leaves a download half done. The bool argument has no
// effect.
Ret SES2EnclosureDevice::flashTessely(const char* file, bool) {
    FILE* trace = traceStream();
    std::fprintf(trace, "SES2EnclosureDevice::flashTessely, %s\n", file != nullptr ? file : "");
    unsigned char status = 0;
    unsigned char additional = 0;
    // The result is ignored here; the query that decides whether to go on comes after the file has
    // been read.
    getDownloadMicrocodeStatus(0, status, additional);

    if (file == nullptr) return unreadableImage();
    FILE* f = std::fopen(file, "rb");
    if (f == nullptr) return unreadableImage();
    // A read that fills the whole limit has not met the end of the file: such an image is refused.
    Buffer image(kMaxImageSize);
    size_t got = std::fread(image.Ptr(), 1, kMaxImageSize, f);
    // A short read alone could also be an error, so the end-of-file mark is required too. Both
    // stream flags must be read before fclose.
    bool atEnd = got < kMaxImageSize && std::feof(f) != 0;
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (!atEnd || failed) return unreadableImage();
    // An empty image would send nothing and then read the idle enclosure's status as a finished download.
    if (got == 0) return unreadableImage();
    const uint32_t length = uint32_t(got);
    // The pieces are cut from this buffer, so shrinking it to the file's length has to keep the
    // bytes already read.
    image.Alloc(length, true);
    std::fprintf(trace, "Bytes read from file = %d\n", int(length));

    // An image of 1300 bytes gives 2 full packets and a runt of 276 bytes, sent at offset 1024.
    const uint32_t packets = length / 512;
    const uint32_t runt = length % 512;

    Ret r = getDownloadMicrocodeStatus(0, status, additional);
    if (r.getReturn() != Ret::kSuccess) return atStep(r, kStepStatusBefore);
    // Any status other than 0 counts as a download under way, and the enclosure is left alone: no
    // quiesce and no data.
    if (status != 0) return Ret(Ret::kDownloadBusy);

    r = quiesceForDownload(true);
    if (r.getReturn() != Ret::kSuccess) return atStep(r, kStepQuiesce);

    // Once the enclosure has taken the whole image, a status that cannot be read leaves open whether it
    // stored the image: the answer then says so with the image's length as its signed return value.
    auto unchecked = [length](Ret r) {
        r.setSignedReturn(int32_t(length));
        return r;
    };

    // Sends one piece and checks what the enclosure makes of it.
    auto sendPiece = [&](uint32_t offset, uint32_t count) -> Ret {
        Buffer piece(count, image.Ptr() + offset);
        // Each piece travels with its own offset and the length of the whole image, not just the
        // length of the piece.
        Ret sent = sendDownloadMicrocodeControlPage(0, 7, 1, offset, length, piece);
        if (sent.getReturn() != Ret::kSuccess) return atStep(sent, kStepSend);
        Ret got = getDownloadMicrocodeStatus(0, status, additional);
        if (got.getReturn() != Ret::kSuccess) {
            got = atStep(got, kStepStatusAfterPiece);
            // Only the piece that reaches the end gets the image length added: at 1300 bytes that
            // is offset 1024 with 276 bytes. After an earlier piece the image is known to be
            // incomplete, so the plain error is enough.
            return offset + count == length ? unchecked(got) : got;
        }
        // Only 0x80 to 0x84 stop the transfer. Other values, including 2, let the next piece go
        // out.
        if (downloadError(status)) return downloadFailure(status);
        return Ret(Ret::kSuccess);
    };

    for (uint32_t j = 0; j < packets; ++j) {
        std::fprintf(trace, "Packet %d data (%d bytes):\n", int(j), 512);
        tracePacket(image.Ptr() + 512 * j, 512);
        std::fprintf(trace, "\n\n");
        std::fprintf(trace, "Sending download microcode control page\n");
        r = sendPiece(512 * j, 512);
        if (r.getReturn() != Ret::kSuccess) return r;
    }
    // When the length is a multiple of 512, the last full packet has already completed the image
    // and an empty piece must not follow.
    if (runt != 0) {
        std::fprintf(trace, "Runt packet data (%d bytes):\n", int(runt));
        tracePacket(image.Ptr() + 512 * packets, runt);
        std::fprintf(trace, "\n\n");
        std::fprintf(trace, "Sending download microcode control page, runt size = %d\n", int(runt));
        r = sendPiece(512 * packets, runt);
        if (r.getReturn() != Ret::kSuccess) return r;
    }

    // The enclosure reports 2 while it stores the image; wait for it, pausing between polls, but not
    // forever.
    std::fprintf(trace, "Download finished\n");
    const DWORD start = GetTickCount();
    for (;;) {
        r = getDownloadMicrocodeStatus(0, status, additional);
        if (r.getReturn() != Ret::kSuccess) return unchecked(atStep(r, kStepStatusWhileStoring));
        if (status != 2) break;
        // Unsigned subtraction stays correct when the tick counter wraps: from 0xFFFFFF00 to
        // 0x00000100 it gives 512 ms. On timeout the caller gets kDownloadError with 2 as the
        // unsigned return, which tells it apart from a reported failure.
        if (GetTickCount() - start >= kFinishTimeoutMillis) return downloadFailure(status);
        Sleep(kFinishPollMillis);
    }
    // Statuses 0 and 0x10 to 0x12 count as finished; any other value that ends the wait is
    // returned as a failure together with the status.
    if (status == 0 || (status >= 0x10 && status <= 0x12)) {
        // The return value is dropped because the download has already succeeded, and ending the
        // quiesce does not change that answer.
        quiesceForDownload(false);
        return Ret(Ret::kSuccess);
    }
    return downloadFailure(status);
}
