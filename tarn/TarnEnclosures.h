// The enclosures behind a Tarn controller: a SAF-TE enclosure and an SES-2 enclosure, each keeping the
// controller path through which commands reach it, and their factories.
#pragma once

#include <cstdint>
#include <functional>

#include "storlib/Buffer.h"
#include "storlib/Enclosure.h"
#include "storlib/LDPath.h"
#include "storlib/SESEnclosure.h"

class TarnEnclosure : public Enclosure {
public:
    TarnEnclosure(Adapter* controller, Channel* channel, int deviceID, const char* vendor, const char* model,
                  const char* serialNumber, const char* firmwareLevel, EnumPhysicalDeviceState state,
                  const char* fruNumber, LDPath path);
    ~TarnEnclosure() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "TarnEnclosure"; }

    LDPath getLDPath() const { return ldPath; }

protected:
    LDPath ldPath;
};

class TarnSES2EnclosureDevice : public SES2EnclosureDevice {
public:
    // The data area of every command the enclosure is sent.
    static constexpr uint32_t kCommandDataSize = 2048;

    TarnSES2EnclosureDevice(Adapter* controller, Channel* channel, int deviceID, const char* vendor,
                            const char* model, const char* serialNumber, const char* firmwareLevel,
                            EnumPhysicalDeviceState state, const char* fruNumber, LDPath path);
    ~TarnSES2EnclosureDevice() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "TarnSES2EnclosureDevice"; }
    // Lights or darkens the identification indicator of the enclosure itself.
    Ret identifyDevice(bool on) override;
    // Sounds, quiets or disables the enclosure's audible alarms.
    Ret setAlarmState(EnumAlarmState state) override;
    Ret sendDownloadMicrocodeControlPage(unsigned char subenclosureID, unsigned char mode, unsigned char bufferID,
                                         uint32_t offset, uint32_t imageLength, Buffer& data) override;
    Ret getDownloadMicrocodeStatusPage(Buffer& page) override;

    LDPath getLDPath() const { return ldPath; }

    // Called for every element of the control page (not the overall elements): its element type, its index
    // among the elements of that type, and its 4 bytes. Setting bit 7 of byte 0 selects it.
    using ElementEditor = std::function<void(uint8_t elementType, int index, uint8_t* element)>;
    // Builds the enclosure control page from the kept type descriptor headers and status page and sends
    // it: 0 when the enclosure took it, -9 when the send failed, -2 without a controller or a kept status
    // page, -3 when the page would not fit the command's data area.
    Ret sendControlPage(const ElementEditor& edit);
    // The page itself: -2 or -3 as above, else 0 with the page in `page`.
    Ret buildControlPage(const ElementEditor& edit, Buffer& page) const;

protected:
    LDPath ldPath;
};
