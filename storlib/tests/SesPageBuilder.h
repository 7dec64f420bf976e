// Builds SES-2 diagnostic pages and SAF-TE blocks from a small description of an enclosure, as an enclosure
// would answer them. Tests of the enclosure nodes use it, and so can a simulated enclosure: it depends on
// nothing but the standard library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sespage {

using Bytes = std::vector<uint8_t>;

// One phy of a SAS device slot, as the additional element status page reports it.
struct Phy {
    uint8_t phyID = 0;
    uint64_t sasAddress = 0;          // the device's own address
    uint64_t attachedSasAddress = 0;  // the address of what the phy is attached to
};

// One element of a type group: its 4-byte status (byte 0 first, as a little-endian word), its descriptor
// text, and for device and array device slots the additional element status.
struct Element {
    uint32_t status = 0;
    std::string descriptor;
    uint8_t protocol = 6;  // additional status protocol identifier: 6 is SAS
    bool notAllPhys = false;
    // Give every SAS slot its phys, an empty slot too (with zero addresses): a SAS descriptor without phys
    // has the length byte 2 that readers take for a type's 4-byte overall descriptor.
    std::vector<Phy> phys;
};

// All elements of one element type, as one type descriptor header announces them.
struct TypeGroup {
    uint8_t elementType = 0;
    uint8_t subenclosureID = 0;
    std::string text;                // type descriptor text (may be empty)
    uint32_t overallStatus = 0;      // the overall status element
    std::string overallDescriptor;   // the overall element descriptor
    bool overallAdditional = false;  // emit a 4-byte overall descriptor (length byte 2) in the additional page
    std::vector<Element> elements;
    // Number of possible elements announced in the header; the element count when not set.
    int possibleElements = -1;
    uint8_t announced() const { return uint8_t(possibleElements >= 0 ? possibleElements : int(elements.size())); }
};

struct Subenclosure {
    uint8_t id = 0;
    std::string vendor = "VENDOR";
    std::string product = "ENCLOSURE";
    std::string revision = "0001";
};

// One subenclosure's entry of the download microcode status page.
struct DownloadStatus {
    uint8_t subenclosureID = 0;
    uint8_t status = 0;
    uint8_t additionalStatus = 0;
};

inline Element element(uint32_t status, std::string descriptor = "") {
    Element e;
    e.status = status;
    e.descriptor = std::move(descriptor);
    return e;
}

inline TypeGroup group(uint8_t elementType, std::vector<Element> elements = {}, std::string text = "",
                       uint8_t subenclosureID = 0) {
    TypeGroup g;
    g.elementType = elementType;
    g.elements = std::move(elements);
    g.text = std::move(text);
    g.subenclosureID = subenclosureID;
    return g;
}

inline Subenclosure subenclosure(uint8_t id) {
    Subenclosure s;
    s.id = id;
    return s;
}

inline void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

inline void put32le(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

inline void put64be(Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * (7 - i)));
}

inline void putText(Bytes& b, size_t at, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i) b[at + i] = i < text.size() ? uint8_t(text[i]) : uint8_t(' ');
}

// Sets the page length (bytes 2-3) from the page's size.
inline void finishPage(Bytes& page) { put16(page, 2, uint32_t(page.size() - 4)); }

// Appends `count` bytes of text (cut or zero-padded).
inline void appendText(Bytes& b, const std::string& text, size_t count) {
    for (size_t i = 0; i < count; ++i) b.push_back(i < text.size() ? uint8_t(text[i]) : 0);
}

class Enclosure {
public:
    std::vector<Subenclosure> subenclosures{Subenclosure{}};  // the primary first
    std::vector<TypeGroup> groups;
    uint32_t generation = 1;

    // Page 0: the page codes the enclosure supports.
    static Bytes supportedPages(const std::vector<uint8_t>& codes) {
        Bytes page(4, 0);
        page.insert(page.end(), codes.begin(), codes.end());
        finishPage(page);
        return page;
    }

    // Page 1 (SES-2 layout): the subenclosure descriptors, the type headers in group order, then the texts.
    Bytes configurationPage() const {
        Bytes page(8, 0);
        page[0] = 0x01;
        page[1] = uint8_t(subenclosures.size() - 1);
        putGeneration(page);
        for (const Subenclosure& sub : subenclosures) {
            Bytes d(40, 0);
            d[1] = sub.id;
            d[2] = uint8_t(std::count_if(groups.begin(), groups.end(),
                                         [&](const TypeGroup& g) { return g.subenclosureID == sub.id; }));
            d[3] = uint8_t(d.size() - 4);
            putText(d, 12, sub.vendor, 8);
            putText(d, 20, sub.product, 16);
            putText(d, 36, sub.revision, 4);
            page.insert(page.end(), d.begin(), d.end());
        }
        appendHeadersAndTexts(page);
        finishPage(page);
        return page;
    }

    // Page 1 in the single-enclosure layout: byte 10 holds the number of type headers and byte 11 the length
    // of the enclosure descriptor that the headers follow.
    Bytes singleEnclosureConfigurationPage() const {
        Bytes page(12, 0);
        page[0] = 0x01;
        putGeneration(page);
        page[10] = uint8_t(groups.size());
        page[11] = 36;
        page.resize(12 + 36, 0);
        appendHeadersAndTexts(page);
        finishPage(page);
        return page;
    }

    // Page 2: per group an overall status element, then one element per possible element.
    Bytes statusPage() const {
        Bytes page(8, 0);
        page[0] = 0x02;
        putGeneration(page);
        for (const TypeGroup& g : groups) {
            appendWord(page, g.overallStatus);
            for (int i = 0; i < g.announced(); ++i) {
                appendWord(page, i < int(g.elements.size()) ? g.elements[size_t(i)].status : 0);
            }
        }
        finishPage(page);
        return page;
    }

    // Page 7: per group an overall descriptor, then one descriptor per possible element.
    Bytes elementDescriptorPage() const {
        Bytes page(8, 0);
        page[0] = 0x07;
        putGeneration(page);
        for (const TypeGroup& g : groups) {
            appendDescriptor(page, g.overallDescriptor);
            for (int i = 0; i < g.announced(); ++i) {
                appendDescriptor(page, i < int(g.elements.size()) ? g.elements[size_t(i)].descriptor : "");
            }
        }
        finishPage(page);
        return page;
    }

    // Page 0x0A: one descriptor per device and array device slot element (SAS: the phy descriptors).
    Bytes additionalElementStatusPage() const {
        Bytes page(8, 0);
        page[0] = 0x0A;
        putGeneration(page);
        for (const TypeGroup& g : groups) {
            if (g.overallAdditional) page.insert(page.end(), {uint8_t(0x06), 2, 0, 0});
            if (g.elementType != 1 && g.elementType != 23) continue;
            for (int i = 0; i < g.announced(); ++i) {
                Element e = i < int(g.elements.size()) ? g.elements[size_t(i)] : Element{};
                appendAdditional(page, e);
            }
        }
        finishPage(page);
        return page;
    }

    // Page 0x0E: one 16-byte descriptor per entry.
    static Bytes downloadStatusPage(const std::vector<DownloadStatus>& entries, uint32_t generation = 1) {
        Bytes page(8, 0);
        page[0] = 0x0E;
        page[1] = uint8_t(entries.empty() ? 0 : entries.size() - 1);
        put32be(page, 4, generation);
        for (const DownloadStatus& e : entries) {
            Bytes d(16, 0);
            d[1] = e.subenclosureID;
            d[2] = e.status;
            d[3] = e.additionalStatus;
            page.insert(page.end(), d.begin(), d.end());
        }
        finishPage(page);
        return page;
    }

    static void put32be(Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * (3 - i)));
    }

private:
    void putGeneration(Bytes& page) const { put32be(page, 4, generation); }

    void appendHeadersAndTexts(Bytes& page) const {
        for (const TypeGroup& g : groups) {
            page.insert(page.end(), {g.elementType, g.announced(), g.subenclosureID, uint8_t(g.text.size())});
        }
        for (const TypeGroup& g : groups) appendText(page, g.text, g.text.size());
    }

    static void appendWord(Bytes& page, uint32_t word) {
        size_t at = page.size();
        page.resize(at + 4, 0);
        put32le(page, at, word);
    }

    static void appendDescriptor(Bytes& page, const std::string& text) {
        size_t at = page.size();
        page.resize(at + 4, 0);
        put16(page, at + 2, uint32_t(text.size()));
        appendText(page, text, text.size());
    }

    static void appendAdditional(Bytes& page, const Element& e) {
        if (e.protocol != 6) {
            // Another protocol: a descriptor of its own length the walk steps over.
            page.insert(page.end(), {uint8_t(e.protocol & 0x0F), 6, 0, 0, 0, 0, 0, 0});
            return;
        }
        size_t at = page.size();
        page.resize(at + 4 + 28 * e.phys.size(), 0);
        page[at] = 0x06;
        page[at + 1] = uint8_t(2 + 28 * e.phys.size());
        page[at + 2] = uint8_t(e.phys.size());
        page[at + 3] = e.notAllPhys ? 0x01 : 0x00;
        for (size_t p = 0; p < e.phys.size(); ++p) {
            size_t d = at + 4 + 28 * p;
            page[d] = 0x10;  // attached device type: end device
            put64be(page, d + 4, e.phys[p].attachedSasAddress);
            put64be(page, d + 12, e.phys[p].sasAddress);
            page[d + 20] = e.phys[p].phyID;
        }
    }
};

// SAF-TE enclosure: the configuration block (counts in bytes 0-5, bit 7 of byte 6 for Celsius, 64 bytes)
// and the status block in the order the configuration gives.
struct SafteEnclosure {
    std::vector<uint8_t> fans;
    std::vector<uint8_t> powerSupplies;
    std::vector<uint8_t> slots;  // the device id in each slot
    uint8_t doorLockPresent = 0;
    uint8_t doorLock = 0;
    uint8_t speakerPresent = 0;
    uint8_t speaker = 0;
    std::vector<uint8_t> temperatures;
    uint8_t tempFlags1 = 0;
    uint8_t tempFlags2 = 0;
    bool celsius = true;

    Bytes configBlock() const {
        Bytes b(64, 0);
        b[0] = uint8_t(fans.size());
        b[1] = uint8_t(powerSupplies.size());
        b[2] = uint8_t(slots.size());
        b[3] = doorLockPresent;
        b[4] = uint8_t(temperatures.size());
        b[5] = speakerPresent;
        b[6] = celsius ? 0x80 : 0x00;
        return b;
    }

    Bytes statusBlock() const {
        Bytes b;
        b.insert(b.end(), fans.begin(), fans.end());
        b.insert(b.end(), powerSupplies.begin(), powerSupplies.end());
        b.insert(b.end(), slots.begin(), slots.end());
        b.push_back(doorLock);
        b.push_back(speaker);
        b.insert(b.end(), temperatures.begin(), temperatures.end());
        b.push_back(tempFlags1);
        b.push_back(tempFlags2);
        b.push_back(0);
        return b;
    }
};

}  // namespace sespage
