/*
 * Builds the element children of an enclosure from five diagnostic pages and writes each element
 * as XML. parseSesPages first makes type records from the configuration page, then walks the other
 * pages in the same type order, hanging pointers into the page buffers on each record. Only then
 * does it cut each type to its usable elements and create the Ses2ElementC objects. These point at
 * the records as well as the buffers, so elements must be deleted before the records are changed
 * or freed.
 */
#include "kyx/core/Ses2EnclosureC.h"

#include <algorithm>

#include "kyx/core/AttributeWriter.h"
#include "kyx/core/SASPhyC.h"
#include "storlib/Debug.h"

namespace {

// A page limited to its own length and the caller's buffer.
class PageView {
public:
    explicit PageView(SesPage page) : bytes(page.bytes), limit(page.bytes != nullptr ? page.size : 0) {
        // While be16 runs here, limit is still the buffer size, which keeps the read of the length
        // field inside the buffer. A length field of 16 gives a limit of 20 in a 64-byte buffer,
        // but 12 in a 12-byte one.
        if (limit >= 4) limit = std::min(limit, 4 + static_cast<size_t>(be16(2)));
    }

    // n bytes from offset lie inside the page.
    bool fits(size_t offset, size_t n) const { return offset <= limit && n <= limit - offset; }
    uint8_t at(size_t offset) const { return fits(offset, 1) ? bytes[offset] : 0; }
    uint16_t be16(size_t offset) const { return static_cast<uint16_t>(at(offset) << 8 | at(offset + 1)); }
    // Does no check of its own; call fits for the range first.
    const uint8_t* pointer(size_t offset) const { return bytes + offset; }

private:
    const uint8_t* bytes;
    // The fits test subtracts from this instead of adding offset and n, so a large length cannot
    // wrap around and pass.
    size_t limit;
};

bool hasCode(SesPage page, uint8_t code) { return page.bytes != nullptr && page.size >= 1 && page.bytes[0] == code; }

constexpr uint8_t kProtocolSas = 6;
constexpr size_t kPhyDescriptorSize = 28;

}  // namespace

// ---- Ses2EnclosureC -------------------------------------------------------------------------------------

Ses2EnclosureC::Ses2EnclosureC(ChannelC* channel, DeviceInterfaceC* deviceInterface, const char* vendor,
                               const char* model, const char* firmwareLevel, const char* serialNumber,
                               const char* fruNumber)
    : EnclosureC(channel, deviceInterface, vendor, model, firmwareLevel, serialNumber, fruNumber) {
    traceConstruct("Ses2EnclosureC");
}

Ses2EnclosureC::~Ses2EnclosureC() {
    traceDestruct("Ses2EnclosureC");
    // Elements go first, while the type records they point to still exist.
    deleteAllChildren();
    typeRecords.clear();
}

bool Ses2EnclosureC::isInstanceOf(const char* name) const {
    return sameName(name, "SESEnclosureDevice") || EnclosureC::isInstanceOf(name);
}

const char* Ses2EnclosureC::typeName() const { return "SESEnclosureDevice"; }

void Ses2EnclosureC::dropElements() {
    // Same order as in the destructor: elements before records. Children of other types stay.
    deleteChildrenOfType("SESElement");
    typeRecords.clear();
    supportedPages.clear();
}

void Ses2EnclosureC::parseSesPages(SesPage page0, SesPage page1, SesPage page2, SesPage page7, SesPage page10) {
    // All five pages are checked before anything is dropped, so an incomplete set leaves the
    // earlier elements in place.
    if (!hasCode(page0, 0) || !hasCode(page1, 1) || !hasCode(page2, 2) || !hasCode(page7, 7) ||
        !hasCode(page10, 10))
        return;
    // From here the old elements are gone; a return during the enclosure descriptor walk below
    // leaves the enclosure with none.
    dropElements();

    // Supported pages: codes from offset 4 up to the page length, ending at 0 or at a code of 32 and above.
    const PageView supported(page0);
    for (size_t i = 0; i < supported.be16(2) && supported.fits(4 + i, 1); ++i) {
        const uint8_t code = supported.at(4 + i);
        if (code == 0 || code >= 32) break;
        supportedPages.push_back(code);
    }

    // Configuration: enclosure descriptors from offset 8, then all type descriptor headers, then their texts.
    const PageView config(page1);
    if (!config.fits(1, 1)) return;
    // Byte 1 counts the enclosures beyond the first, so 0 still means one descriptor.
    const size_t enclosures = static_cast<size_t>(config.at(1)) + 1;
    size_t pos = 8;
    size_t headerCount = 0;
    for (size_t e = 0; e < enclosures; ++e) {
        if (!config.fits(pos, 4)) return;
        // Byte 3 counts what follows the first 4 bytes: 36 makes a 40-byte descriptor, and the
        // next one starts at 48.
        const size_t length = 4 + static_cast<size_t>(config.at(pos + 3));
        if (!config.fits(pos, length)) return;
        headerCount += config.at(pos + 2);
        pos += length;
    }
    // The texts start behind the last header: with pos at 48 and 3 headers, at 60.
    size_t textPos = pos + 4 * headerCount;
    for (size_t h = 0; h < headerCount && config.fits(pos + 4 * h, 4); ++h) {
        // Each record is allocated on its own, so its address holds while the vector grows; the
        // elements keep that address.
        auto record = std::make_unique<SesTypeRecord>();
        record->header = config.pointer(pos + 4 * h);
        const size_t textLength = record->header[3];
        if (config.fits(textPos, textLength)) {
            record->text = config.pointer(textPos);
            record->textLength = textLength;
        }
        // Moves on even when the text did not fit; the type then stays without a text, and so do
        // the types after it.
        textPos += textLength;
        record->elements.resize(record->possibleElements());
        typeRecords.push_back(std::move(record));
    }

    // For each type, how many of its elements have a status element and a descriptor inside their pages.
    std::vector<size_t> usable(typeRecords.size(), 0);

    // Enclosure status: per type the overall status element, then one per possible element, 4 bytes each.
    const PageView status(page2);
    pos = 8;
    for (size_t t = 0; t < typeRecords.size(); ++t) {
        SesTypeRecord& record = *typeRecords[t];
        if (status.fits(pos, 4)) record.overallStatus = status.pointer(pos);
        pos += 4;
        for (SesElementRecord& element : record.elements) {
            // Leaves pos where it is, so the later types find no room either and get no status.
            if (!status.fits(pos, 4)) break;
            element.status = status.pointer(pos);
            ++usable[t];
            pos += 4;
        }
    }

    // Element descriptors: per type the overall one, then one per possible element, each a 4-byte header
    // whose bytes 2-3 give the length of the text behind it. One that does not fit ends the walk.
    const PageView descriptors(page7);
    pos = 8;
    bool walking = true;
    auto nextDescriptor = [&](const uint8_t*& where, size_t* textLength) {
        // The assignment also yields the false that is returned. Once walking is false, each later
        // call fails at once, because the position of the next descriptor is unknown.
        if (!walking || !descriptors.fits(pos, 4)) return walking = false;
        const size_t length = descriptors.be16(pos + 2);
        if (!descriptors.fits(pos, 4 + length)) return walking = false;
        where = descriptors.pointer(pos);
        if (textLength != nullptr) *textLength = length;
        pos += 4 + length;
        return true;
    };
    for (size_t t = 0; t < typeRecords.size(); ++t) {
        SesTypeRecord& record = *typeRecords[t];
        size_t described = 0;
        if (nextDescriptor(record.overallDescriptor, nullptr)) {
            for (SesElementRecord& element : record.elements) {
                if (!nextDescriptor(element.descriptor, &element.descriptorLength)) break;
                ++described;
            }
        }
        // An element needs both parts: 12 with a status but 10 with a descriptor leave 10. A
        // missing overall descriptor leaves the type none.
        usable[t] = std::min(usable[t], described);
    }

    // Additional element status: only device-slot (1) and array-device-slot (23) types take descriptors,
    // one per possible element, each byte 1 + 2 bytes long.
    const PageView additional(page10);
    pos = 8;
    walking = true;
    for (auto& recordPointer : typeRecords) {
        SesTypeRecord& record = *recordPointer;
        if (record.elementType() != 1 && record.elementType() != 23) continue;
        if (!walking || !additional.fits(pos, 2)) {
            walking = false;
            continue;
        }
        // Taken before the possible 4-byte skip below, so with pos at 8 it can point to 8 while
        // the first element's descriptor is read at 12.
        record.additionalStart = additional.pointer(pos);
        if (additional.at(pos + 1) == 2) pos += 4;
        for (SesElementRecord& element : record.elements) {
            if (!additional.fits(pos, 2)) {
                walking = false;
                break;
            }
            const size_t length = static_cast<size_t>(additional.at(pos + 1)) + 2;
            if (!additional.fits(pos, length)) {
                walking = false;
                break;
            }
            element.additional = additional.pointer(pos);
            element.additionalLength = length;
            pos += length;
        }
    }

    for (size_t t = 0; t < typeRecords.size(); ++t) {
        SesTypeRecord& record = *typeRecords[t];
        // Must come before the elements are made, as each keeps a pointer into this vector. An
        // element without an additional descriptor is still kept.
        record.elements.resize(usable[t]);
        // The pointer is not stored here because the constructor adds the new element to this
        // enclosure.
        for (const SesElementRecord& element : record.elements) new Ses2ElementC(this, &record, &element);
    }
}

// ---- Ses2ElementC ---------------------------------------------------------------------------------------

Ses2ElementC::Ses2ElementC(Ses2EnclosureC* enclosure, const SesTypeRecord* type, const SesElementRecord* element)
    : enclosure(enclosure), type(type), element(element) {
    traceConstruct("Ses2ElementC");
    if (enclosure != nullptr) enclosure->addChild(this, true);
    // At least 3 bytes are needed for the phy count in byte 2 read below.
    if (element == nullptr || element->additional == nullptr || element->additionalLength < 3) return;
    const uint8_t* descriptor = element->additional;
    if ((descriptor[0] & 0x0F) != kProtocolSas || descriptor[2] == 0) return;
    // Only the first two phys are represented.
    const size_t phys = std::min<size_t>(descriptor[2], 2);
    for (size_t i = 0; i < phys; ++i) {
        const size_t offset = i == 0 ? 4 : 32;
        // With 36 bytes, the first phy ends at 32 and fits; the second would end at 60 and is left
        // out.
        if (offset + kPhyDescriptorSize > element->additionalLength) break;
        addChild(new SASPhyC(SASPhyC::Form::SesPhy, descriptor + offset, kPhyDescriptorSize), true);
    }
}

Ses2ElementC::~Ses2ElementC() {
    traceDestruct("Ses2ElementC");
    deleteAllChildren();
    // Takes the element out of its parent's children, so the parent must still be alive at this
    // point.
    if (StorObjectC* parent = getParent()) parent->removeChild(this);
}

bool Ses2ElementC::isInstanceOf(const char* name) const {
    return sameName(name, "SESElement") || StorObjectC::isInstanceOf(name);
}

const char* Ses2ElementC::typeName() const { return "SESElement"; }

void Ses2ElementC::writeAttributes(AttributeWriter& writer) const {
    StorObjectC::writeAttributes(writer);
    writer.writeUnsigned64("elementType", type != nullptr ? type->elementType() : 0);
    uint32_t statusValue = 0;
    if (element != nullptr && element->status != nullptr) {
        const uint8_t* s = element->status;
        // Byte 0 is the lowest: 01 00 02 00 gives 131073.
        statusValue = uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16 | uint32_t{s[3]} << 24;
    }
    writer.writeUnsigned64("status", statusValue);
    if (element != nullptr && element->descriptor != nullptr) {
        // The text follows the 4-byte header and is bounded by its length, not by a NUL.
        writer.writeCountedText("descriptor", static_cast<uint32_t>(element->descriptorLength),
                                reinterpret_cast<const char*>(element->descriptor + 4));
    } else {
        writer.writeCountedText("descriptor", 0, "");
    }
    if (element != nullptr && element->additional != nullptr) {
        const uint8_t protocol = element->additional[0] & 0x0F;
        writer.writeUnsigned64("protocolIdentifier", protocol);
        if (protocol == kProtocolSas) {
            writer.writeUnsigned64("notAllPhys",
                                   element->additionalLength >= 4 ? (element->additional[3] & 1u) : 0u);
        }
    }
    // The IDs are read from the device at the time of writing, so a linked device must outlive the
    // link or be unset with setDevice.
    if (linkedDevice != nullptr) {
        writer.writeUnsigned64("deviceID", linkedDevice->getDeviceId());
        writer.writeUnsigned64("channelID", linkedDevice->getChannelId());
    }
}
