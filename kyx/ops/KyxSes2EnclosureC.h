// An SES-2 enclosure behind a Kyx controller: its five diagnostic pages are read through the controller
// library's enclosure management (not by SCSI commands to the enclosure), kept in page buffers of fixed
// size for as long as the node lives, and parsed into its elements. With /var/log/storses.txt present the
// pages are also dumped there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <cstdio>
#include <vector>

#include "kyx/core/Ses2EnclosureC.h"

class KyxAdapterC;

class KyxSes2EnclosureC : public Ses2EnclosureC {
public:
    // The page buffers' sizes.
    static constexpr size_t kPage0Size = 512;
    static constexpr size_t kPage1Size = 2048;
    static constexpr size_t kPage2Size = 512;
    static constexpr size_t kPage7Size = 2048;
    static constexpr size_t kPage10Size = 2048;

    // Adds itself to the channel and reads and parses the pages, when the channel belongs to a Kyx
    // controller (else it stays without pages and elements).
    KyxSes2EnclosureC(ChannelC* channel, DeviceInterfaceC* deviceInterface, uint32_t enclosureIndex);
    // Unlinks the devices its elements hold, deletes the elements while the pages they point into are still
    // there, then frees the pages.
    ~KyxSes2EnclosureC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;

    uint32_t getEnclosureIndex() const { return enclosureIndex; }
    // The controller of the channel, or null when the channel is not a Kyx controller's.
    KyxAdapterC* getKyxController() const { return kyxController; }
    // One of the five page buffers (codes 0, 1, 2, 7, 10) with its whole size; an empty page for any other
    // code. What a read put there is only valid when pageRead says so.
    SesPage page(uint8_t code) const;
    bool pageRead(uint8_t code) const;

private:
    struct Buffer {
        uint8_t code;
        const char* title;
        std::vector<uint8_t> bytes;
        bool read = false;
    };

    void readPages();
    void dumpPages(FILE* file) const;
    const Buffer* buffer(uint8_t code) const;

    uint32_t enclosureIndex;
    KyxAdapterC* kyxController = nullptr;
    Buffer buffers[5];
};

namespace kyx {

// The SAS addresses of an element's first and second phy (as big-endian numbers, 0 where there is no
// phy): what names the device in a device slot.
std::array<uint64_t, 2> sesElementAddresses(const Ses2ElementC& element);

}  // namespace kyx
