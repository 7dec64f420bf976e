/*
 * Reads an enclosure's diagnostic pages through the controller library and turns them into child
 * elements. The constructor finds the controller through the channel's parent, then readPages
 * fills the buffers in order and parses them once the last one has arrived. The parsed elements
 * refer to those buffers, which is why the destructor takes the elements down before the buffers
 * go. A separate helper reads the phy addresses below one element.
 */
#include "kyx/ops/KyxSes2EnclosureC.h"

#include <cstdlib>
#include <cstring>

#include "kyx/api/kyxapi.h"
#include "kyx/core/ChannelC.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/core/SASPhyC.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxAttachments.h"
#include "platform/machine_root.h"
#include "storlib/Debug.h"

namespace {

constexpr DWORD kOperationSesPage = 100;
constexpr DWORD kSubCodeReadPage = 8194;
constexpr uint8_t kFill = 0xCD;
const char* const kDebugFile = "/var/log/storses.txt";

}  // namespace

KyxSes2EnclosureC::KyxSes2EnclosureC(ChannelC* channel, DeviceInterfaceC* deviceInterface, uint32_t enclosureIndex)
    : Ses2EnclosureC(channel, deviceInterface, "", "", "", "", ""),
      enclosureIndex(enclosureIndex),
      buffers{{0, "\nSES Page0 (supported pages)", std::vector<uint8_t>(kPage0Size)},
              {1, "\n\nSES Page1 (configuration page)", std::vector<uint8_t>(kPage1Size)},
              {2, "\n\nSES Page2 (enclosure status page)", std::vector<uint8_t>(kPage2Size)},
              {7, "\n\nSES Page7 (element descriptor page)", std::vector<uint8_t>(kPage7Size)},
              {10, "\n\nSES Page10 (device element status page)", std::vector<uint8_t>(kPage10Size)}} {
    traceConstruct("KyxSes2EnclosureC");
    StorObjectC* owner = channel != nullptr ? channel->getParent() : nullptr;
    // The exact type name is compared, so a channel under another kind of owner leaves
    // kyxController null. No page is then requested, which matters because readPages uses that
    // pointer unchecked.
    if (owner == nullptr || std::strcmp(owner->typeName(), "KyxController") != 0) return;
    kyxController = dynamic_cast<KyxAdapterC*>(owner);
    if (kyxController == nullptr) return;
    readPages();
}

KyxSes2EnclosureC::~KyxSes2EnclosureC() {
    traceDestruct("KyxSes2EnclosureC");
    // The devices in the slots outlive nothing here: they forget their element before it goes.
    for (StorObjectC* child : getChildList()) {
        auto* element = dynamic_cast<Ses2ElementC*>(child);
        if (element == nullptr || element->getDevice() == nullptr) continue;
        // The attachment's link is cleared only when it still points at this element, so a link to
        // some other element survives.
        if (auto* attach = dynamic_cast<KyxPhysicalDeviceAttach*>(element->getDevice()->getAttachment());
            attach != nullptr && attach->getSesElement() == element)
            attach->setSesElement(nullptr);
        element->setDevice(nullptr);
    }
    // This has to happen in the destructor body: the buffers are members and are destroyed right
    // after it, before the base class destructor runs.
    deleteChildrenOfType("SESElement");
}

bool KyxSes2EnclosureC::isInstanceOf(const char* name) const {
    return sameName(name, "KYXSESEnclosureDevice") || Ses2EnclosureC::isInstanceOf(name);
}

const char* KyxSes2EnclosureC::typeName() const { return "KYXSESEnclosureDevice"; }

const KyxSes2EnclosureC::Buffer* KyxSes2EnclosureC::buffer(uint8_t code) const {
    for (const Buffer& b : buffers)
        if (b.code == code) return &b;
    return nullptr;
}

SesPage KyxSes2EnclosureC::page(uint8_t code) const {
    const Buffer* b = buffer(code);
    return b != nullptr ? SesPage{b->bytes.data(), b->bytes.size()} : SesPage{};
}

bool KyxSes2EnclosureC::pageRead(uint8_t code) const {
    const Buffer* b = buffer(code);
    return b != nullptr && b->read;
}

void KyxSes2EnclosureC::readPages() {
    // Mode "r+" opens an existing file and does not create one, so the file's presence alone
    // switches the dump on.
    FILE* debug = stor::platform::fopen(kDebugFile, "r+");
    // With a dump wanted, the buffers are prefilled so that bytes the library did not write show
    // up as cd. Otherwise they keep the zeros the vectors were built with.
    if (debug != nullptr)
        for (Buffer& b : buffers) std::memset(b.bytes.data(), kFill, b.bytes.size());
    for (Buffer& b : buffers) {
        KYX_ENCLOSURE_REQUEST request{};
        request.operation = kOperationSesPage;
        request.subCode = kSubCodeReadPage;
        request.enclosureIndex = enclosureIndex;
        request.pageCode = b.code;
        request.bufferLength = DWORD(b.bytes.size());
        request.buffer = b.bytes.data();
        b.read = KyxEnclosureMgt(kyxController->getHandle(), &request) == KYX_STS_SUCCESS;
        // The first failure ends the reading, and the later buffers keep read == false. If page 2
        // fails, pages 7 and 10 are not requested.
        if (!b.read) break;
    }
    if (debug != nullptr) {
        dumpPages(debug);
        std::fclose(debug);
    }
    // Page 10 is last in the buffer order and a failure stops the loop, so its success means that
    // the other four were read as well. Reordering the buffers would break this test.
    if (pageRead(10)) parseSesPages(page(0), page(1), page(2), page(7), page(10));
}

void KyxSes2EnclosureC::dumpPages(FILE* file) const {
    // The file opens at its start, so without this seek a new dump would overwrite the earlier
    // ones.
    if (std::fseek(file, 0, SEEK_END) != 0) return;
    for (const Buffer& b : buffers) {
        std::fprintf(file, "%s, allocSize=%ld bytes, retrieved successfully=%s\n", b.title, long(b.bytes.size()),
                     b.read ? "yes" : "no");
        // Rows hold eight bytes and only full rows are printed: 512 bytes give 64 rows. The page
        // sizes are multiples of eight, so no tail is lost.
        for (size_t at = 0; at + 8 <= b.bytes.size(); at += 8) {
            const uint8_t* p = b.bytes.data() + at;
            std::fprintf(file, "%04x:  %02x %02x %02x %02x %02x %02x %02x %02x  ", unsigned(at), p[0], p[1], p[2],
                         p[3], p[4], p[5], p[6], p[7]);
            for (size_t i = 0; i < 8; ++i) std::fputc(p[i] < 32 || p[i] > 127 ? '.' : p[i], file);
            std::fputc('\n', file);
        }
    }
}

namespace kyx {

std::array<uint64_t, 2> sesElementAddresses(const Ses2ElementC& element) {
    std::array<uint64_t, 2> addresses{};
    size_t next = 0;
    for (StorObjectC* child : element.getChildList()) {
        auto* phy = dynamic_cast<SASPhyC*>(child);
        if (phy == nullptr) continue;
        // The address text is parsed as hexadecimal, so "1f" becomes 31, and parsing stops at the
        // first character that is no hex digit.
        addresses[next++] = std::strtoull(phy->getSasAddress(), nullptr, 16);
        // Stopping here keeps next within the two-entry array when an element has more phys.
        if (next == addresses.size()) break;
    }
    return addresses;
}

}  // namespace kyx
