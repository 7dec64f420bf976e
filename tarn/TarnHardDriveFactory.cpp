// Builds a Tarn disk during a rescan from the controller's device-definition record and a few commands
// sent to the disk itself.
#include <cstring>
#include <string>

#include "storlib/Channel.h"
#include "storlib/Debug.h"
#include "storlib/PhysicalDevice.h"
#include "tarn/QrnCommands.h"
#include "tarn/QrnEnclosure.h"
#include "tarn/QrnPages.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnDeviceText.h"
#include "tarn/TarnFactories.h"
#include "tarn/TarnHardDrive.h"

namespace {

// A text shorter than the prefix does not match, because its terminator differs.
bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Block 0 holds a partition table: the boot signature and at least one partition entry with a type.
bool hasOSPartition(const uint8_t* block) {
    // Reads up to index 511, so the caller must hand over at least 512 bytes.
    if (block[510] != 0x55 || block[511] != 0xAA) return false;
    // The type bytes of the four 16-byte entries: the table starts at 446 and the type is byte 4
    // of an entry, giving 450, 466 and so on.
    for (int offset : {450, 466, 482, 498}) {
        if (block[offset] != 0) return true;
    }
    return false;
}

struct Speeds {
    int set = 0;
    int negotiated = 0;
    EnumSpeed enumeratedSet = SPEED_UNDETERMINED;
    EnumSpeed enumeratedNegotiated = SPEED_UNDETERMINED;
};

// The long layout carries rate codes: 0 for 1.5 Gb/s links, 1 for 3 Gb/s. Any other code is unknown.
void longLayoutRate(uint32_t code, bool sata, int& speed, EnumSpeed& enumerated) {
    switch (code) {
        case 0:
            speed = 150;
            enumerated = sata ? SPEED_SATA_1_5G : SPEED_SAS_1_5G;
            break;
        case 1:
            speed = 300;
            enumerated = sata ? SPEED_SATA_3_0G : SPEED_SAS_3_0G;
            break;
        // Speed 0 goes with the undetermined value, so an unknown code is not shown as a real
        // rate.
        default:
            speed = 0;
            enumerated = SPEED_UNDETERMINED;
            break;
    }
}

}  // namespace

// Answers null without a channel or a device definition. Once those are there a drive is built
// even if the disk answers none of the commands; the fields concerned then keep their defaults.
HardDrive* buildTarnHardDrive(TarnAdapter& controller, Channel* channel, int deviceID, int lun, LDPath path,
                              EnumPhysicalDeviceState state) {
    if (channel == nullptr) return nullptr;
    QrnDeviceDef def;
    if (!controller.getDeviceDef(channel->getChannelID(), deviceID, lun, def)) return nullptr;
    const int adapter = controller.getAdapterID();
    const int channelType = channel->getChannelType();
    const bool sataChannel = channelType == CHANNEL_TYPE_SATA;
    // The SATA bit is consulted in the long layout alone.
    const bool sataDevice = def.isLong() && (def.getFlags() & 0x08) != 0;

    // Parallel SCSI and SATA controllers address a disk by its target id alone.
    if ((channelType == CHANNEL_TYPE_SCSI || channelType == CHANNEL_TYPE_SATA) && !def.isLong()) {
        // Replaces the caller's path before any command uses it, so the queries below and the
        // finished drive share the same one. Target 3 gives a path of length 5 with 3 in its last
        // byte.
        path = LDPath{};
        path.length = 5;
        path.path[4] = static_cast<uint8_t>(deviceID);
    }

    const uint32_t size = def.getSize();
    const bool pfaError = (def.getFlags() & 0x02) != 0;
    const bool configuredSingle = (def.getFlags() & 0x01) != 0;
    const bool pfaSupported = (def.getAttributes() & 0x04) != 0;
    bool writeCacheSupported = false;
    EnumHardDriveCacheMode writeCache = HD_CACHE_NOT_SUPPORTED;
    // Without the controller feature the cache bit is ignored and the cache is reported as
    // unsupported, not as write-through.
    if (controller.getFeature(featEnableHDDCache) != 0) {
        writeCacheSupported = true;
        writeCache = (def.getFlags() & 0x04) != 0 ? HD_CACHE_WRITE_BACK : HD_CACHE_WRITE_THROUGH;
    }

    DeviceText vendor, model, revision;
    {
        // The fixed lengths bound each copy, and trimming then removes the padding. Vendor must be
        // trimmed here because the serial number lookup below tests its beginning.
        QrnInquiry inquiry(adapter, path, 36, lun);
        if (inquiry.isOK()) {
            vendor.assign(inquiry.getVendorID(), 8);
            model.assign(inquiry.getProductID(), 14);
            revision.assign(inquiry.getProductRevision(), 4);
            vendor.trim();
            model.trim();
            revision.trim();
        }
    }

    bool osPartition = false;
    QrnTestUnitReady ready(adapter, path);
    // Block 0 is read from a ready disk only; otherwise the disk counts as having no partitions.
    if (ready.isOK() && ready.isReady()) {
        QrnReadDevice block0(adapter, path, 0);
        if (block0.isOK() && block0.getDataSize() >= 512) osPartition = hasOSPartition(block0.getData());
    }
    // A single-drive volume is online with or without partitions. Partitions on any other disk
    // override the caller's state, and the partitioned state later keeps alignSize from cutting
    // the size.
    if (osPartition) {
        state = configuredSingle ? PD_STATE_ONLINE : PD_STATE_PARTITIONED;
    } else if (configuredSingle) {
        state = PD_STATE_ONLINE;
    }

    // These texts stay in place when the disk gives no answer.
    DeviceText serial("none"), fru("none");
    if (startsWith(vendor.c_str(), "VEK")) {
        // For these disks serial and FRU number both come from one longer inquiry, and the serial
        // number page is not asked for.
        QrnInquiry inquiry(adapter, path, 164, lun);
        if (inquiry.isOK()) {
            serial.assign(inquiry.getVendorSpecific36(), 8);
            fru.assign(inquiry.getVendorSpecific114(), 12);
            serial.trim();
            fru.trim();
        }
    } else if (!controller.hasNoSerialPage(path)) {
        QrnInquiryVPD vpd(adapter, path, lun);
        if (vpd.isOK()) {
            const std::string text = vpd.getSerialNumber();
            // Keeps at most the first 8 characters for this vendor and the whole text for others.
            serial.assign(text.c_str(), startsWith(vendor.c_str(), "SEAGATE") ? 8 : text.size());
            serial.trim();
        } else {
            // Remembers the path after a failed query of whatever cause, so that a later build can
            // skip the page. The serial stays "none".
            controller.markNoSerialPage(path);
        }
    }

    trace(kDebugBuilder, "new TarnHardDrive\n");
    auto* drive = new TarnHardDrive(&controller, channel, deviceID, size, state, vendor.c_str(), model.c_str(),
                                    serial.c_str(), revision.c_str(), pfaError, writeCache, writeCacheSupported,
                                    false, osPartition, fru.c_str(), path, configuredSingle, pfaSupported);

    Speeds speeds;
    if (!def.isLong()) {
        // A 16-bit bus doubles the rate. A requested rate of 1600 gives 160 * 2 = 320, which
        // enumerateSpeed names SPEED_ULTRA320 on a SCSI channel; on a narrow bus it stays 160.
        const int factor = def.getBusWidth() == 16 ? 2 : 1;
        speeds.set = int(def.getRequestedRate() / 10) * factor;
        speeds.negotiated = int(def.getNegotiatedRate() / 10) * factor;
        speeds.enumeratedSet = enumerateSpeed(speeds.set, channelType);
        speeds.enumeratedNegotiated = enumerateSpeed(speeds.negotiated, channelType);
    } else {
        // A SATA disk may also sit on a SAS channel, so either sign selects the SATA names.
        const bool sata = sataChannel || sataDevice;
        longLayoutRate(def.getRequestedRate(), sata, speeds.set, speeds.enumeratedSet);
        longLayoutRate(def.getNegotiatedRate(), sata, speeds.negotiated, speeds.enumeratedNegotiated);
        // Must come before the interface type is tested below, so that a SATA disk behind SAS
        // takes the SATA branch.
        if (sataDevice) drive->setInterfaceType(CHANNEL_TYPE_SATA);
        if (sataChannel) drive->setSataPort(int(def.getPhyNumber()));
    }
    drive->setSpeeds(speeds.set, speeds.enumeratedSet, speeds.negotiated, speeds.enumeratedNegotiated);

    if (drive->getInterfaceType() == CHANNEL_TYPE_SAS) {
        uint32_t high = 0, low = 0;  // identifier bytes 4-7 and 0-3
        bool named = false;
        {
            QrnInquiryVPD vpd(adapter, path, lun);
            // Both halves come from the same source: the name the disk reports, or else the
            // address in the definition, never a mix.
            if (vpd.isOK() && vpd.getDeviceIdentification() != nullptr) named = vpd.getDeviceName(high, low);
        }
        drive->setWWN0(named ? low : def.getSASAddress0());
        drive->setWWN1(named ? high : def.getSASAddress1());
        // Uses the WWN just stored, so it has to follow the two setters.
        QrnProtocolSpecificPort port(adapter, path, drive->getWWN());
        drive->setITNexus(port.getITNexusLossTime(), port.isITNexusLossTimeChangeable());
        // Each phy the port page reports becomes a child of the drive in the tree.
        for (int i = 0; i < port.getPhyCount(); ++i) drive->addChild(port.createPhy(i));
    } else if (drive->getInterfaceType() == CHANNEL_TYPE_SATA) {
        // For SATA the address comes straight from the definition; the disk is not asked for a
        // name.
        drive->setWWN0(def.getSASAddress0());
        drive->setWWN1(def.getSASAddress1());
    }
    return drive;
}

// The tree builder's view of the drives it attached.

LDPath getTarnDriveDevicePath(const HardDrive& drive) {
    // The cast lets the tree builder pass any hard drive: one of another class yields an empty
    // path here, and the setters below leave it untouched.
    const auto* tarn = dynamic_cast<const TarnHardDrive*>(&drive);
    return tarn != nullptr ? tarn->getDevicePath() : LDPath{};
}

void setTarnDriveMemberPath(HardDrive& drive, LDPath path) {
    if (auto* tarn = dynamic_cast<TarnHardDrive*>(&drive)) tarn->setMemberPath(path);
}

void setTarnDriveArrayUniqueID(HardDrive& drive, uint32_t uniqueID) {
    if (auto* tarn = dynamic_cast<TarnHardDrive*>(&drive)) tarn->setArrayUniqueID(uniqueID);
}

bool isTarnDriveConfiguredSingle(const HardDrive& drive) {
    const auto* tarn = dynamic_cast<const TarnHardDrive*>(&drive);
    // A drive of another class counts as not configured single.
    return tarn != nullptr && tarn->isConfiguredSingle();
}

void alignTarnDriveSize(HardDrive& drive) {
    // Relies on the state chosen at build time, since a partitioned drive keeps its full size.
    if (auto* tarn = dynamic_cast<TarnHardDrive*>(&drive)) tarn->alignSize();
}
