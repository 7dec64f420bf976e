// The five SES-2 diagnostic pages an enclosure answers (supported pages, configuration, enclosure status,
// element descriptors, additional element status), parsed into elements and SAS phys and written as XML.
// The input holds the pages in that order, each as a 2-byte big-endian size followed by that many bytes (the
// last page takes what is left when the input is shorter). Each page is copied into a block of exactly its
// size, as the caller's buffer, so any read beyond a page is reported.
#include <cstdint>
#include <cstring>
#include <memory>

#include "kyx/core/AdapterC.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/ChannelC.h"
#include "kyx/core/DeviceInterfaceC.h"
#include "kyx/core/Ses2EnclosureC.h"
#include "kyx/core/SystemC.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> blocks[5];
    SesPage pages[5];
    size_t pos = 0;
    for (int i = 0; i < 5; ++i) {
        size_t length = 0;
        if (pos + 2 <= size) {
            length = static_cast<size_t>(data[pos]) << 8 | data[pos + 1];
            pos += 2;
        } else {
            pos = size;
        }
        if (length > size - pos) length = size - pos;
        blocks[i] = std::make_unique<uint8_t[]>(length == 0 ? 1 : length);
        if (length != 0) std::memcpy(blocks[i].get(), data + pos, length);
        pages[i] = {blocks[i].get(), length};
        pos += length;
    }

    SystemC system(nullptr);
    auto* controller = new AdapterC(&system, 0, 0, 0, "", "", "", 0, false);
    auto* channel = new SasChannelC(controller, 0, 0, false, false);
    auto* enclosure = new Ses2EnclosureC(channel, new SasDeviceInterfaceC(0, 9, 0, 13), "", "", "", "", "");
    enclosure->parseSesPages(pages[0], pages[1], pages[2], pages[3], pages[4]);
    ApiXmlWriter writer(0);
    system.writeTree(writer, 1, 0);
    // The tree dies here, before the pages it refers into.
    controller->deleteConfiguration();
    return 0;
}
