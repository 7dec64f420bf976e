/*
 * Sends SES diagnostic pages to an enclosure behind the controller, each command addressed by the
 * adapter number and the kept controller path. Identification and alarm requests pass an editor to
 * sendControlPage, which has buildControlPage lay out a page from the kept status page and type
 * descriptor headers, lets the editor mark elements, and sends the result. The microcode download
 * instead reads the configuration page afresh and sends its own page on the same command object.
 * The SAF-TE class adds just its path and type name to its base.
 */
#include "tarn/TarnEnclosures.h"

#include <cstring>

#include "storlib/Adapter.h"
#include "storlib/Debug.h"
#include "tarn/QrnEnclosure.h"

namespace {

bool named(const char* name, const char* expected) { return name != nullptr && std::strcmp(name, expected) == 0; }

constexpr uint8_t kSelect = 0x80;  // byte 0 of a control element: apply this element's bits

// Stores the most significant byte first, the order SES pages use, whatever the host's byte order.
void put32be(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v >> 24);
    at[1] = uint8_t(v >> 16);
    at[2] = uint8_t(v >> 8);
    at[3] = uint8_t(v);
}

// The answer `code` for a request of the command that did not do: the command's own words (a request that
// never reached the controller, the controller's status and sense data) go with it, so that the caller can
// say why.
Ret answerOf(const QrnSES2Command& command, int code) {
    Ret r = command.getResult();
    r.setReturn(code);
    return r;
}

}  // namespace

// ---- TarnEnclosure ---------------------------------------------------------------------------------------

TarnEnclosure::TarnEnclosure(Adapter* controller, Channel* channel, int deviceID, const char* vendor,
                             const char* model, const char* serialNumber, const char* firmwareLevel,
                             EnumPhysicalDeviceState state, const char* fruNumber, LDPath path)
    : Enclosure(controller, channel, deviceID, vendor, model, serialNumber, firmwareLevel, state, fruNumber),
      ldPath(path) {
    traceConstruct("TarnEnclosure");
}

TarnEnclosure::~TarnEnclosure() { traceDestruct("TarnEnclosure"); }

// Tries its own name, then asks the base class, so a node also answers to the names its bases
// accept.
bool TarnEnclosure::isInstanceOf(const char* name) const {
    return named(name, "TarnEnclosure") || Enclosure::isInstanceOf(name);
}

// ---- TarnSES2EnclosureDevice -----------------------------------------------------------------------------

TarnSES2EnclosureDevice::TarnSES2EnclosureDevice(Adapter* controller, Channel* channel, int deviceID,
                                                 const char* vendor, const char* model, const char* serialNumber,
                                                 const char* firmwareLevel, EnumPhysicalDeviceState state,
                                                 const char* fruNumber, LDPath path)
    : SES2EnclosureDevice(controller, channel, deviceID, vendor, model, serialNumber, firmwareLevel, state,
                          fruNumber),
      ldPath(path) {
    traceConstruct("TarnSES2EnclosureDevice");
}

TarnSES2EnclosureDevice::~TarnSES2EnclosureDevice() { traceDestruct("TarnSES2EnclosureDevice"); }

bool TarnSES2EnclosureDevice::isInstanceOf(const char* name) const {
    return named(name, "TarnSES2EnclosureDevice") || SES2EnclosureDevice::isInstanceOf(name);
}

Ret TarnSES2EnclosureDevice::buildControlPage(const ElementEditor& edit, Buffer& page) const {
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    // The page copies the page length and generation code of the kept status page; without one there is
    // nothing the enclosure would accept.
    const Buffer status = getStatusPage();
    // Bytes 2 to 7 are copied below, so a missing or truncated status page must be turned away
    // here.
    if (status.Size() < 8) return Ret(Ret::kNoSuchObject);
    const std::vector<KVNT_SES_TYPE_DESCRIPTOR_HEADER> headers = getTypeDescriptorHeaders();
    // 8 header bytes, then per type one overall element and its possible elements, 4 bytes each.
    // Types with 1 and 3 elements give 8 + (4 + 4) + (4 + 12) = 32.
    uint32_t length = 8;
    for (const KVNT_SES_TYPE_DESCRIPTOR_HEADER& header : headers) {
        length += 4 + 4 * uint32_t(header.numberOfPossibleElements);
    }
    // An enclosure describing more elements than one command carries is refused, not overflowed.
    if (length > kCommandDataSize) return Ret(Ret::kNoMemory);

    page.Alloc(length, false);
    page[0] = SES_PAGE_STATUS;  // the enclosure control page shares the status page's code
    // The generation code must match the enclosure's present configuration or the page is refused.
    // The page length also comes from the status page, not from `length`, so the headers and the
    // status page must describe the same elements. Byte 1 carries status bits and is not copied.
    for (uint32_t i = 2; i < 8; ++i) page[i] = status[i];
    uint32_t at = 8;
    for (const KVNT_SES_TYPE_DESCRIPTOR_HEADER& header : headers) {
        at += 4;  // the overall element stays zero
        // An element is identified by its position alone, so `at` advances past every element,
        // edited or not, in header order.
        for (int i = 0; i < header.numberOfPossibleElements; ++i, at += 4) {
            if (edit) edit(header.elementType, i, page.Ptr() + at);
        }
    }
    return Ret(Ret::kSuccess);
}

Ret TarnSES2EnclosureDevice::sendControlPage(const ElementEditor& edit) {
    Buffer page;
    Ret built = buildControlPage(edit, page);
    // buildControlPage has also checked the controller, which is dereferenced next; sending
    // without this test could use a null pointer.
    if (built.getReturn() != Ret::kSuccess) return built;
    QrnSES2Command command(controller->getAdapterID(), ldPath, int(kCommandDataSize));
    return Ret(command.sendControlPage(page) ? Ret::kSuccess : Ret::kNoLibrary);
}

Ret TarnSES2EnclosureDevice::identifyDevice(bool on) {
    return sendControlPage([on](uint8_t type, int, uint8_t* element) {
        if (type != SES_ELEMENT_ENCLOSURE) return;
        // Select is set for switching off as well; an unselected element is ignored and the
        // indicator would stay lit.
        element[0] |= kSelect;
        element[1] = on ? 0x80 : 0x00;
    });
}

Ret TarnSES2EnclosureDevice::setAlarmState(EnumAlarmState alarm) {
    uint8_t bits = 0x00;
    switch (int(alarm)) {
        case 4:  // sound
            bits = 0x0F;
            break;
        case 2:  // disabled
            bits = 0x40;
            break;
        default:  // quiet, and anything else: select only
            bits = 0x00;
            break;
    }
    // Every audible alarm element is edited, whatever its index; elements of other types stay
    // unselected and keep their settings.
    return sendControlPage([bits](uint8_t type, int, uint8_t* element) {
        if (type != SES_ELEMENT_AUDIBLE_ALARM) return;
        element[0] |= kSelect;
        element[3] = bits;
    });
}

Ret TarnSES2EnclosureDevice::sendDownloadMicrocodeControlPage(unsigned char subenclosureID, unsigned char mode,
                                                              unsigned char bufferID, uint32_t offset,
                                                              uint32_t imageLength, Buffer& data) {
    if (!isSESDataValid() || controller == nullptr) return Ret(Ret::kNoSuchObject);
    if (!supportsDiagnosticPage(SES_PAGE_DOWNLOAD_MICROCODE)) return Ret(Ret::kNotSupported);
    constexpr uint32_t kHeader = 24;
    // At most 2024 data bytes pass. With the header that is 2048, already a multiple of 4, so the
    // padding below cannot outgrow the command's data area.
    if (data.Size() > kCommandDataSize - kHeader) return Ret(Ret::kNoMemory);

    QrnSES2Command command(controller->getAdapterID(), ldPath, int(kCommandDataSize));
    Buffer configuration;
    // The page code is checked even after a successful command, because bytes 4 to 7 are a
    // generation code only in a configuration page.
    if (!command.getConfigurationPage(configuration) || configuration.getByte(0) != SES_PAGE_CONFIGURATION) {
        return answerOf(command, Ret::kNoSuchObject);
    }
    // Rounds up to a multiple of 4: 10 data bytes give (10 + 24 + 3) / 4 * 4 = 36.
    const uint32_t size = (data.Size() + kHeader + 3) / 4 * 4;
    Buffer page(size);
    page[0] = SES_PAGE_DOWNLOAD_MICROCODE;
    page[1] = subenclosureID;
    // The page length leaves out the first 4 bytes: a page of 36 bytes states 32.
    page[2] = uint8_t((size - 4) >> 8);
    page[3] = uint8_t(size - 4);
    for (uint32_t i = 4; i < 8; ++i) page[i] = configuration.getByte(i);
    page[8] = mode;
    page[11] = bufferID;
    put32be(page.Ptr() + 12, offset);
    put32be(page.Ptr() + 16, imageLength);
    // The data length is the unpadded one, 10 in the example above, so the pad bytes are not taken
    // for microcode.
    put32be(page.Ptr() + 20, data.Size());
    if (data.Size() != 0) std::memcpy(page.Ptr() + kHeader, data.Ptr(), data.Size());
    if (command.sendDownloadMicrocodeControlPage(page)) return Ret(Ret::kSuccess);
    return answerOf(command, Ret::kNoLibrary);
}

Ret TarnSES2EnclosureDevice::getDownloadMicrocodeStatusPage(Buffer& page) {
    if (!isSESDataValid() || controller == nullptr) return Ret(Ret::kNoSuchObject);
    if (!supportsDiagnosticPage(SES_PAGE_DOWNLOAD_MICROCODE)) return Ret(Ret::kNotSupported);
    QrnSES2Command command(controller->getAdapterID(), ldPath, int(kCommandDataSize));
    command.getDownloadMicrocodeStatusPage(page);
    // The page code decides success, not the command's own answer; the command's result is used
    // just to explain a failure.
    if (page.getByte(0) == SES_PAGE_DOWNLOAD_MICROCODE) return Ret(Ret::kSuccess);
    return answerOf(command, Ret::kNoSuchObject);
}
