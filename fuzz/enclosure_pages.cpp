// The enclosure pages as the tree build hands them over: the SES-2 diagnostic pages (supported pages,
// configuration, status, element descriptors, additional element status) and the SAF-TE configuration and
// status blocks, then the enclosure written as XML.
#include "fuzz/Pieces.h"
#include "storlib/Buffer.h"
#include "storlib/Enclosure.h"
#include "storlib/SESEnclosure.h"
#include "storlib/XmlWriter.h"

namespace {

Buffer bufferOf(const std::vector<uint8_t>& bytes) {
    return Buffer(static_cast<uint32_t>(bytes.size()), bytes.data());
}

void writeXml(const RaidObject& node) {
    char* text = newXmlText();
    {
        XmlWriter writer(&text);
        writer.writeObject(node);
    }
    freeXmlText(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto page = fuzzing::pieces(data, size, 7);
    SES2EnclosureDevice enclosure(nullptr, nullptr, 8, "VENDOR", "MODEL", "", "0100", PD_STATE_STANDBY, "");
    enclosure.setSupportedDiagnosticPages(bufferOf(page[0]));
    if (enclosure.supportsDiagnosticPage(SES_PAGE_CONFIGURATION) && enclosure.supportsDiagnosticPage(SES_PAGE_STATUS)) {
        enclosure.setConfigurationPage(bufferOf(page[1]));
        enclosure.setStatusPage(bufferOf(page[2]));
        if (enclosure.supportsDiagnosticPage(SES_PAGE_ELEMENT_DESCRIPTOR)) {
            enclosure.setElementDescriptorPage(bufferOf(page[3]));
        }
        if (enclosure.supportsDiagnosticPage(SES_PAGE_ADDITIONAL_STATUS)) {
            enclosure.setDeviceElementStatusPage(bufferOf(page[4]));
        }
    }
    enclosure.initSESData();
    writeXml(enclosure);
    unsigned char status = 0, additional = 0;
    enclosure.getDownloadMicrocodeStatus(0, status, additional);

    SafteConfig config;
    config.setConfig(page[5].data(), page[5].size());
    SafteStatus safteStatus;
    safteStatus.setStatus(config, page[6].data(), page[6].size());
    writeXml(config);
    writeXml(safteStatus);
    enclosure.deleteAllChildren();
    return 0;
}
