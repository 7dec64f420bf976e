// The factories of the devices behind a Tarn controller that are not disks: the common start (the
// controller's record and a standard INQUIRY), then what each kind reads of itself.
#include <cstring>

#include "storlib/Channel.h"
#include "storlib/Debug.h"
#include "tarn/QrnCommands.h"
#include "tarn/QrnEnclosure.h"
#include "tarn/QrnPages.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnDeviceText.h"
#include "tarn/TarnEnclosures.h"
#include "tarn/TarnFactories.h"
#include "tarn/TarnHardDrive.h"
#include "tarn/TarnOtherDevices.h"

namespace {

// What every factory learns before it constructs its object.
struct Identity {
    // Filled from the controller's record, not from the INQUIRY; applySpeeds takes the bus width
    // and rates from it, and buildTarnOtherDevice the device type.
    QrnDeviceDef def;
    DeviceText vendor, model, revision;
};

// The controller's record of the device and a standard INQUIRY of allocationLength bytes; false when either
// is missing. The texts are kept as the device sent them.
bool identify(TarnAdapter& controller, Channel* channel, int deviceID, int lun, LDPath path, int allocationLength,
              Identity& out, char* inquiryBytes = nullptr) {
    // Checked before the record lookup, which needs the channel's ID. The factories rely on this
    // check too, since they use the channel afterwards without testing it.
    if (channel == nullptr) return false;
    if (!controller.getDeviceDef(channel->getChannelID(), deviceID, lun, out.def)) return false;
    QrnInquiry inquiry(controller.getAdapterID(), path, allocationLength, lun);
    if (!inquiry.isOK()) return false;
    // INQUIRY text fields follow each other without terminators, so the counts are what ends each
    // copy.
    out.vendor.assign(inquiry.getVendorID(), 8);
    out.model.assign(inquiry.getProductID(), 14);
    out.revision.assign(inquiry.getProductRevision(), 4);
    // Copies the full allocationLength, so the caller's buffer must hold at least that many bytes.
    if (inquiryBytes != nullptr) std::memcpy(inquiryBytes, inquiry.getData(), size_t(allocationLength));
    return true;
}

// Transfer speeds of tape, CD-ROM and other devices, from the record whatever its layout.
template <class Device>
void applySpeeds(Device* device, const QrnDeviceDef& def, Channel* channel) {
    // A 16-bit bus moves two bytes per transfer, so its rates count double.
    const int factor = def.getBusWidth() == 16 ? 2 : 1;
    // The fraction is cut off before doubling: a requested rate of 805 on a 16-bit bus gives 80 *
    // 2 = 160, not 161.
    const int set = int(def.getRequestedRate() / 10) * factor;
    const int negotiated = int(def.getNegotiatedRate() / 10) * factor;
    const int type = channel->getChannelType();
    device->setSpeeds(set, enumerateSpeed(set, type), negotiated, enumerateSpeed(negotiated, type));
}

}  // namespace

PhysicalDevice* buildTarnEnclosure(TarnAdapter& controller, Channel* channel, int deviceID, int lun, LDPath path) {
    // Long enough for the signature test below, which reads bytes 44 to 49. The same constant
    // sizes the buffer and the request, so the copy in identify fits.
    constexpr int kLength = 54;
    Identity id;
    char inquiry[kLength] = {};
    if (!identify(controller, channel, deviceID, lun, path, kLength, id, inquiry)) return nullptr;
    trace(kDebugBuilder, "new TarnEnclosure\n");
    auto* enclosure = new TarnEnclosure(&controller, channel, deviceID, id.vendor.c_str(), id.model.c_str(), "none",
                                        id.revision.c_str(), PD_STATE_STANDBY, "", path);
    if (std::memcmp(inquiry + 44, "SAF-TE", 6) == 0) {
        QrnSafteCommand safte(controller.getAdapterID(), path, 2048, true);
        // Configuration and status are taken together or not at all. Without them the enclosure is
        // still returned, only with its SAF-TE data not marked valid.
        if (safte.isOK() && safte.getConfig() != nullptr && safte.getStatus() != nullptr) {
            // The children and the objects given to the setters are separate copies, so replacing
            // or changing one does not touch the other.
            enclosure->addChild(new SafteConfig(*safte.getConfig()));
            enclosure->addChild(new SafteStatus(*safte.getStatus()));
            enclosure->setSafteConfig(new SafteConfig(*safte.getConfig()));
            enclosure->setSafteStatus(new SafteStatus(*safte.getStatus()));
            enclosure->setSafteDataValid(true);
        }
    }
    return enclosure;
}

PhysicalDevice* buildTarnSES2EnclosureDevice(TarnAdapter& controller, Channel* channel, int deviceID,
                                                      int lun, LDPath path) {
    Identity id;
    // 36 bytes is the standard INQUIRY length and already covers vendor, product and revision; no
    // signature is looked for here.
    if (!identify(controller, channel, deviceID, lun, path, 36, id)) return nullptr;
    trace(kDebugBuilder, "new TarnSES2EnclosureDevice\n");
    auto* enclosure = new TarnSES2EnclosureDevice(&controller, channel, deviceID, id.vendor.c_str(), id.model.c_str(),
                                                  "", id.revision.c_str(), PD_STATE_STANDBY, "", path);
    QrnSES2Command command(controller.getAdapterID(), path, int(TarnSES2EnclosureDevice::kCommandDataSize));
    Buffer supported;
    if (command.getSupportedPages(supported)) {
        // Stored first because the supportsDiagnosticPage calls below ask the enclosure, not the
        // command.
        enclosure->setSupportedDiagnosticPages(supported);
        if (enclosure->supportsDiagnosticPage(SES_PAGE_CONFIGURATION) &&
            enclosure->supportsDiagnosticPage(SES_PAGE_STATUS)) {
            Buffer configuration, status;
            // Both pages are read before either is stored, so a failed status read does not leave
            // a configuration page on its own. The optional pages below are still tried after such
            // a failure.
            if (command.getConfigurationPage(configuration) && command.getStatusPage(status)) {
                enclosure->setConfigurationPage(configuration);
                enclosure->setStatusPage(status);
            }
            Buffer page;
            if (enclosure->supportsDiagnosticPage(SES_PAGE_ELEMENT_DESCRIPTOR) &&
                command.getElementDescriptorPage(page)) {
                enclosure->setElementDescriptorPage(page);
            }
            if (enclosure->supportsDiagnosticPage(SES_PAGE_ADDITIONAL_STATUS) &&
                command.getAdditionalElementStatusPage(page)) {
                enclosure->setDeviceElementStatusPage(page);
            }
        }
        // Runs after the page setters, and also when some pages could not be read; it is skipped
        // only when the list of supported pages is unavailable.
        enclosure->initSESData();
    }
    return enclosure;
}

PhysicalDevice* buildTarnTapeDrive(TarnAdapter& controller, Channel* channel, int deviceID, int lun, LDPath path) {
    Identity id;
    if (!identify(controller, channel, deviceID, lun, path, 54, id)) return nullptr;
    // These defaults stay for other vendors and when the longer INQUIRY below fails.
    DeviceText serial("none"), fru("none");
    if (std::strncmp(id.vendor.c_str(), "VEK", 3) == 0) {
        // A second request is needed because identify keeps only the identity texts of its own,
        // shorter answer.
        QrnInquiry inquiry(controller.getAdapterID(), path, 164, 0);
        if (inquiry.isOK()) {
            // assign clears the text first, so a field that starts with a zero byte yields an
            // empty serial, not "none".
            serial.assign(inquiry.getVendorSpecific36(), 8);
            fru.assign(inquiry.getVendorSpecific114(), 12);
        }
    }
    trace(kDebugBuilder, "new TarnTapeDrive\n");
    auto* tape = new TarnTapeDrive(&controller, channel, deviceID, id.vendor.c_str(), id.model.c_str(), serial.c_str(),
                                   id.revision.c_str(), fru.c_str(), path);
    applySpeeds(tape, id.def, channel);
    return tape;
}

PhysicalDevice* buildTarnCDROMDrive(TarnAdapter& controller, Channel* channel, int deviceID, int lun, LDPath path) {
    Identity id;
    if (!identify(controller, channel, deviceID, lun, path, 54, id)) return nullptr;
    trace(kDebugBuilder, "new TarnCDROMDrive\n");
    auto* drive = new TarnCDROMDrive(&controller, channel, deviceID, id.vendor.c_str(), id.model.c_str(), "none",
                                     id.revision.c_str(), "none", path);
    applySpeeds(drive, id.def, channel);
    return drive;
}

PhysicalDevice* buildTarnOtherDevice(TarnAdapter& controller, Channel* channel, int deviceID, int lun,
                                      LDPath path) {
    Identity id;
    if (!identify(controller, channel, deviceID, lun, path, 54, id)) return nullptr;
    trace(kDebugBuilder, "new TarnOtherDevice\n");
    // The cast does not check the record's value, so a type without a named enumerator is passed
    // on as it is.
    auto* device = new TarnOtherDevice(&controller, channel, deviceID, EnumPhysicalDeviceType(id.def.getDeviceType()),
                                       id.vendor.c_str(), id.model.c_str(), "none", id.revision.c_str(), "none", path);
    applySpeeds(device, id.def, channel);
    return device;
}
