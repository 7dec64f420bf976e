#include "sim/kyxapi/Ses.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kyxsim {

namespace {

constexpr uint8_t kProtocolSas = 6;
constexpr size_t kPhyDescriptorSize = 28;

bool isDeviceSlot(uint8_t type) { return type == 1 || type == 23; }

void putBE16(std::vector<uint8_t>& p, size_t at, size_t v) {
    p[at] = uint8_t(v >> 8);
    p[at + 1] = uint8_t(v);
}

void appendAddress(std::vector<uint8_t>& p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p.push_back(uint8_t(v >> (56 - 8 * i)));
}

// A descriptor of page 7: a 4-byte header whose bytes 2-3 give the text length, then the text.
void appendDescriptor(std::vector<uint8_t>& p, const std::string& text) {
    size_t n = std::min<size_t>(text.size(), 0xFFFF);
    p.push_back(0);
    p.push_back(0);
    p.push_back(uint8_t(n >> 8));
    p.push_back(uint8_t(n));
    p.insert(p.end(), text.begin(), text.begin() + std::ptrdiff_t(n));
}

std::vector<uint8_t> header(uint8_t code) {
    return std::vector<uint8_t>(code == 0 ? 4 : 8, 0);
}

void finish(std::vector<uint8_t>& p, uint8_t code) {
    p[0] = code;
    putBE16(p, 2, p.size() - 4);
}

}  // namespace

std::vector<uint8_t> sesPage(const Enclosure& e, uint8_t code) {
    std::vector<uint8_t> p;
    switch (code) {
    case 0:
        p = header(0);
        for (uint8_t c : {0, 1, 2, 7, 10}) p.push_back(c);
        break;
    case 1: {
        p = header(1);
        // One enclosure descriptor (no secondary subenclosures): 4 bytes, then 36 of identity.
        p.push_back(0);                        // relative enclosure services process id
        p.push_back(0);                        // subenclosure id
        p.push_back(uint8_t(e.types.size()));  // type descriptor headers
        p.push_back(36);                       // length of what follows
        for (int i = 0; i < 8; ++i) p.push_back(uint8_t(0x50 + i));  // logical identifier
        std::string vendor = e.vendor, product = e.product;
        vendor.resize(8, ' ');
        product.resize(16, ' ');
        p.insert(p.end(), vendor.begin(), vendor.end());
        p.insert(p.end(), product.begin(), product.end());
        for (char ch : std::string("0001")) p.push_back(uint8_t(ch));
        for (const SesType& t : e.types) {
            p.push_back(t.elementType);
            p.push_back(uint8_t(t.elements.size()));
            p.push_back(0);
            p.push_back(uint8_t(t.text.size()));
        }
        for (const SesType& t : e.types) p.insert(p.end(), t.text.begin(), t.text.end());
        break;
    }
    case 2:
        p = header(2);
        for (const SesType& t : e.types) {
            p.insert(p.end(), t.overallStatus, t.overallStatus + 4);
            for (const SesElement& el : t.elements) p.insert(p.end(), el.status, el.status + 4);
        }
        break;
    case 7:
        p = header(7);
        for (const SesType& t : e.types) {
            appendDescriptor(p, t.overallDescriptor);
            for (const SesElement& el : t.elements) appendDescriptor(p, el.descriptor);
        }
        break;
    case 10:
        p = header(10);
        for (const SesType& t : e.types) {
            if (!isDeviceSlot(t.elementType)) continue;
            for (const SesElement& el : t.elements) {
                uint8_t phys = el.sasAddress2 ? 2 : el.sasAddress ? 1 : 0;
                // SAS descriptor: protocol, length of what follows byte 1, phy count, flags; the phy
                // descriptors. A slot without phys still carries 4 reserved bytes so that no descriptor
                // is only 4 bytes long.
                size_t body = phys ? kPhyDescriptorSize * phys : 4;
                p.push_back(kProtocolSas);
                p.push_back(uint8_t(2 + body));
                p.push_back(phys);
                p.push_back(0);
                if (!phys) p.insert(p.end(), 4, 0);
                for (uint8_t i = 0; i < phys; ++i) {
                    size_t start = p.size();
                    p.push_back(0x10);  // end device
                    p.push_back(0);
                    p.push_back(0);     // initiator protocols
                    p.push_back(0x08);  // target: SSP
                    appendAddress(p, el.attachedAddress);
                    appendAddress(p, i == 0 ? el.sasAddress : el.sasAddress2);
                    p.push_back(i);     // phy identifier
                    p.resize(start + kPhyDescriptorSize, 0);
                }
            }
        }
        break;
    default:
        return {};
    }
    finish(p, code);
    return p;
}

}  // namespace kyxsim
