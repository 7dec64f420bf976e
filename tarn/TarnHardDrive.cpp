/*
 * Keeps a disk's description and reports it, and supplies two helpers for speeds and device text.
 * The constructor stores what the caller found out about the disk; the drive state and array id
 * change later through setters and the spare sequences. The spare type, size alignment and
 * attribute output read those fields as they stand at the time of the call, so they follow such
 * changes.
 */
#include "tarn/TarnHardDrive.h"

#include <cstring>

#include "storlib/Adapter.h"
#include "storlib/Debug.h"
#include "storlib/Writer.h"

// Both paths start out equal; setMemberPath replaces the second one later. The array id starts at
// 0, meaning no array.
TarnHardDrive::TarnHardDrive(Adapter* controller, Channel* channel, int id, uint32_t sectors,
                             EnumPhysicalDeviceState st, const char* vendorText, const char* modelText,
                             const char* serialText, const char* firmwareText, bool pfa,
                             EnumHardDriveCacheMode writeCache, bool writeCacheSupported, bool selfTest,
                             bool osPartition, const char* fruText, LDPath path, bool single, bool pfaSupport)
    : HardDrive(controller, channel, id, sectors, st, vendorText, modelText, serialText, firmwareText, pfa,
                writeCache, writeCacheSupported, selfTest, osPartition, fruText, pfaSupport),
      devicePath(path),
      memberPath(path),
      configuredSingle(single) {
    traceConstruct("TarnHardDrive");
}

TarnHardDrive::~TarnHardDrive() { traceDestruct("TarnHardDrive"); }

// The spare sequences static_cast a drive after this test, so the name must stay true of this
// class and its descendants alone.
bool TarnHardDrive::isInstanceOf(const char* name) const {
    return (name != nullptr && std::strcmp(name, "TarnHardDrive") == 0) || HardDrive::isInstanceOf(name);
}

void TarnHardDrive::writeTo(Writer* w) const {
    HardDrive::writeTo(w);
    // The signed cast makes a global spare's id, 0xFFFFFFFF, appear as -1.
    w->writeAttribute("arrayUniqueID", int(int32_t(arrayUniqueID)));
    char pathText[48];
    formatLDPath(devicePath, pathText, sizeof pathText);
    w->writeAttribute("LDPath", static_cast<const char*>(pathText));
    const uint32_t atStart = controller != nullptr ? controller->getReservedInBeginning() : 0;
    const uint32_t atEnd = controller != nullptr ? controller->getReservedInEnd() : 0;
    w->writeAttribute("reservedSectorsAtStart", int(atStart));
    w->writeAttribute("reservedSectorsAtEnd", int(atEnd));
    w->writeAttribute("configuredSingle", configuredSingle);
    w->writeAttribute("rebuildCandidate", rebuildCandidate);
}

EnumSpareType TarnHardDrive::getSpareType() const {
    return state == PD_STATE_HOT_SPARE ? SPARE_TYPE_GLOBAL : SPARE_TYPE_NONE;
}

void TarnHardDrive::alignSize() {
    if (state == PD_STATE_PARTITIONED) return;
    constexpr uint64_t kUnit = 100000000;  // bytes
    // Needs 64 bits: 32 would overflow from 8388608 sectors on.
    const uint64_t bytes = uint64_t(size) * 512;
    // 976773168 sectors are 5001 whole units and become 976757812 sectors. The division by 512
    // rounds down too, so a second call can take off another unit; a drive below one unit ends at
    // 0.
    size = uint32_t(bytes / kUnit * kUnit / 512);
}

EnumSpeed enumerateSpeed(int speed, int channelType) {
    struct Row {
        int channelType;
        int speed;
        EnumSpeed enumerated;
    };
    static constexpr Row kTable[] = {
        {CHANNEL_TYPE_SCSI, 5, SPEED_SCSI},          {CHANNEL_TYPE_SCSI, 10, SPEED_SCSI2},
        {CHANNEL_TYPE_SCSI, 20, SPEED_FAST_SCSI2},   {CHANNEL_TYPE_SCSI, 40, SPEED_ULTRA_SCSI},
        {CHANNEL_TYPE_SCSI, 80, SPEED_ULTRA2_SCSI},  {CHANNEL_TYPE_SCSI, 160, SPEED_ULTRA160},
        {CHANNEL_TYPE_SCSI, 320, SPEED_ULTRA320},    {CHANNEL_TYPE_SATA, 150, SPEED_SATA_1_5G},
        {CHANNEL_TYPE_SATA, 300, SPEED_SATA_3_0G},   {CHANNEL_TYPE_SATA, 600, SPEED_SATA_6_0G},
        {CHANNEL_TYPE_SAS, 150, SPEED_SAS_1_5G},     {CHANNEL_TYPE_SAS, 300, SPEED_SAS_3_0G},
        {CHANNEL_TYPE_SAS, 600, SPEED_SAS_6_0G},
    };
    for (const Row& row : kTable) {
        // Matches exactly, without rounding to a neighbour: 300 on a SAS channel is found, 299 is
        // not.
        if (row.channelType == channelType && row.speed == speed) return row.enumerated;
    }
    return SPEED_UNDETERMINED;
}

char* trimDeviceText(char* text) {
    if (text == nullptr) return text;
    auto blank = [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The unsigned value matters, since plain char may be signed and bytes from 0x80 up would
        // then compare as negative.
        return u <= 0x20 || u >= 0x80;
    };
    size_t start = 0;
    while (text[start] != '\0' && blank(text[start])) ++start;
    size_t length = std::strlen(text + start);
    // The ranges overlap, hence memmove; the extra byte carries the terminator. An all-blank text
    // has length 0 here and becomes empty.
    std::memmove(text, text + start, length + 1);
    while (length > 0 && blank(text[length - 1])) text[--length] = '\0';
    return text;
}
