/*
 * Turns a raw controller event record into a typed event and writes that event as one XML element.
 * decodeKyxEvent picks a decoder by the record's kind, and for expanded events by their group as
 * well; the decoder's constructor does all the work, reading fields through Record, which checks
 * the bounds of its number reads, and filling the event's address and its attribute text. That
 * text has a fixed capacity and closes for good at the first attribute that does not fit, so the
 * order in which a decoder writes its attributes decides what survives. kyxEventToXML then wraps
 * time, kind, attributes and address into the element.
 */
#include "kyx/ops/KyxEvent.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/XmlAttributeWriter.h"
#include "platform/seam.h"

namespace kyx {

// ---------------------------------------------------------------------------------------------------------
// Attribute text

namespace {

// One attribute formatted alone, so it can be measured before it goes into the bounded text.
class AttributeScratch {
public:
    AttributeScratch() : writer(64) {}
    // Empties the stream before handing out the writer, so text() and length() cover just the
    // attribute written next.
    XmlAttributeWriter& begin() {
        writer.getStream().reset();
        return writer;
    }
    const char* text() const { return writer.getStream().getText(); }
    size_t length() const { return writer.getStream().getLength(); }

private:
    XmlAttributeWriter writer;
};

}  // namespace

void EventAttributeText::append(const char* attribute, size_t count, bool cuttable) {
    if (full) return;
    // One byte is kept back for the NUL. used never exceeds kCapacity - 1, so the subtraction
    // cannot wrap.
    const size_t room = kCapacity - 1 - used;
    if (count <= room) {
        std::memcpy(buffer + used, attribute, count);
        used += count;
        buffer[used] = '\0';
        return;
    }
    full = true;  // later attributes would follow a gap, so none come after this one
    // A number or byte dump cut short would read as a different value, so such an attribute is
    // left out whole.
    if (!cuttable) return;
    // attribute is ` name="value"`: keep the name and as much value as fits before the closing quote.
    const char* quote = static_cast<const char*>(std::memchr(attribute, '"', count));
    const size_t head = static_cast<size_t>(quote - attribute) + 1;
    // The name, both quotes and the text between must fit; if not even an empty value does,
    // nothing is written.
    if (head + 1 > room) return;
    // Take ` text="a&amp;b"` with room for 12: head is 7 and keep starts at 4, which would end the
    // value in "a&am". The loop below steps back to the '&' at the second place and sets keep to
    // 1, so ` text="a"` is written. With room for 14, keep is 6, the last character kept is the
    // ';', and the whole escape stays.
    size_t keep = room - head - 1;
    // Never end inside an escape ("&amp;" and the like): escaped text is plain ASCII otherwise.
    for (size_t i = keep; i > 0; --i) {
        const char c = attribute[head + i - 1];
        // A ';' met first, going backwards, means the last escape is complete, so the cut may stay
        // where it is.
        if (c == ';') break;
        if (c == '&') {
            keep = i - 1;
            break;
        }
    }
    std::memcpy(buffer + used, attribute, head + keep);
    used += head + keep;
    // The closing quote takes the byte that keep left free, so the text stays well formed after a
    // cut.
    buffer[used++] = '"';
    buffer[used] = '\0';
}

void EventAttributeText::writeUnsigned(const char* name, uint64_t value) {
    AttributeScratch s;
    s.begin().writeUnsigned64(name, value);
    append(s.text(), s.length(), false);
}

void EventAttributeText::writeSigned(const char* name, int64_t value) {
    AttributeScratch s;
    s.begin().writeSigned64(name, value);
    append(s.text(), s.length(), false);
}

// The only writer whose attribute may be shortened, since the start of a text is still of use.
void EventAttributeText::writeText(const char* name, const char* text, size_t maxCount) {
    std::string oneLine;
    if (text != nullptr) {
        // strnlen stops at maxCount, so text that fills its field in the record without a NUL is
        // not read beyond it.
        oneLine.assign(text, strnlen(text, maxCount));
        // Line breaks become spaces one for one, which keeps the event on a single line; a CR LF
        // pair leaves two spaces.
        for (char& c : oneLine)
            if (c == '\n' || c == '\r') c = ' ';
    }
    AttributeScratch s;
    s.begin().writeText(name, text != nullptr ? oneLine.c_str() : nullptr);
    append(s.text(), s.length(), true);
}

void EventAttributeText::writeBytes(const char* name, const uint8_t* bytes, uint32_t count) {
    AttributeScratch s;
    s.begin().writeBytes(name, bytes, count);
    // Not cuttable, like the numbers: the bytes appear in full or not at all.
    append(s.text(), s.length(), false);
}

// ---------------------------------------------------------------------------------------------------------
// The base

KyxEvent::KyxEvent(const char* kindName, uint32_t kindCode)
    : name(kindName),
      code(kindCode),
      seconds(static_cast<uint32_t>(stor::seam::time())),
      attrs(std::make_unique<EventAttributeText>()) {}

KyxEvent::~KyxEvent() = default;

namespace {

struct Named {
    uint32_t code;
    const char* name;
};

// Each kind is a single bit, but the lookup compares whole values: a code with two bits set, such
// as 3, matches no entry. The decoders below repeat these names and codes in their constructors,
// so a change has to be made in both places.
constexpr Named kKinds[] = {
    {1, "KYX_EM_ACKNOWLEDGE"},
    {2, "KYX_EM_CLOSE_HANDLE"},
    {4, "KYX_EM_CONFIG_CHANGE"},
    {8, "KYX_EM_DISK_FAILURE"},
    {16, "KYX_EM_ADAPTER_TEXT"},
    {32, "KYX_EM_CONTAINER_CHANGE"},
    {64, "KYX_EM_DRIVE_LETTER_CHANGE"},
    {128, "KYX_EM_FILE_SYSTEM_CHANGE"},
    {256, "KYX_EM_CONTAINER_EVENT"},
    {512, "KYX_EM_NETWORK_FAILURE"},
    {1024, "KYX_EM_ADAPTER_PAUSED"},
    {2048, "KYX_EM_ADAPTER_RESUMED"},
    {4096, "KYX_EM_FAILOVER_CHANGE"},
    {8192, "KYX_EM_ENCLOSURE_MANAGEMENT"},
    {0x4000, "KYX_EM_BATTERY_CHANGE"},
    {0x8000, "KYX_EM_JOB_PROGRESS"},
    {0x10000, "KYX_EM_GLOBAL_CACHE_CHANGE"},
    {0x20000, "KYX_EM_CONTAINER_ADD"},
    {0x40000, "KYX_EM_CONTAINER_DELETE"},
    {0x80000, "KYX_EM_BATT_RECOND_REQD"},
    {0x100000, "KYX_EM_SMART"},
    {0x200000, "KYX_EM_PRIORITY_CHANGE"},
    {0x400000, "KYX_EM_DISK_SET"},
    {0x800000, "KYX_EM_SS_NO_BACKUP_PRIVILEGE"},
    {0x1000000, "KYX_EM_NETWORK_RECONNECT"},
    {0x2000000, "KYX_EM_CLUSTER"},
    {0x4000000, "KYX_EM_CONTAINER_SCSI_EVENT"},
    {0x8000000, "KYX_EM_ENHANCED_BATTERY_CHANGE"},
    {0x10000000, "KYX_EM_EXPANDED_EVENT"},
    {0x80000000u, "KYX_EM_UNRECOGNIZED_FW_EVENT"},
};

// The name at index code of a dense list, or the list's name for anything else.
template <size_t N>
const char* nameIn(const char* const (&names)[N], uint32_t code, const char* other) {
    // The position in the list is the code, so entries must not be reordered or dropped. code is
    // unsigned, so one comparison is a full range check.
    return code < N ? names[code] : other;
}

// Codes 0 to 29: code 10 gives KYX_CE_R5_REBUILD_START, while 30 falls outside and gets the
// caller's substitute name.
constexpr const char* kContainerNames[] = {
    "KYX_CE_GENERAL_ERROR", "KYX_CE_M_NOT_MIRRORING", "KYX_CE_M_NO_SPACE", "KYX_CE_M_NO_UNMIRROR",
    "KYX_CE_M_FAILOVER_STARTED", "KYX_CE_M_FAILOVER_FAILED", "KYX_CE_M_RESERVED1",
    "KYX_CE_M_NO_KVN_MEM_FOR_CREATE", "KYX_CE_M_NO_FAILOVER_ASSIGNED", "KYX_CE_M_DRIVE_FAILURE",
    "KYX_CE_R5_REBUILD_START", "KYX_CE_R5_REBUILD_RESTART", "KYX_CE_R5_DRIVE_FAILURE",
    "KYX_CE_R5_NO_KVN_MEM_FOR_REBLD", "KYX_CE_R5_NO_KVN_MEM_FOR_SCRUB", "KYX_CE_R5_NO_FAILOVER_ASSIGNED",
    "KYX_CE_R5_NO_SPACE", "KYX_CE_SS_80_PERCENT_FULL", "KYX_CE_SS_BACKING_FULL", "KYX_CE_R5_REBUILD_DONE",
    "KYX_CE_INTERNAL_DL_CHANGE", "KYX_CE_R6_REBUILD_START", "KYX_CE_R6_REBUILD_RESTART",
    "KYX_CE_R6_DRIVE_FAILURE", "KYX_CE_R6_UNKNOWN_DRIVE_FAILURE", "KYX_CE_R6_NO_KVN_MEM_FOR_REBLD",
    "KYX_CE_R6_NO_KVN_MEM_FOR_SCRUB", "KYX_CE_R6_NO_FAILOVER_ASSIGNED", "KYX_CE_R6_NO_SPACE",
    "KYX_CE_R6_REBUILD_DONE",
};

// Codes 0 to 23, by position.
constexpr const char* kEnclosureNames[] = {
    "KYX_ECM_GENERAL_ERROR", "KYX_ECM_FAN_FAILURE", "KYX_ECM_POWER_SUPPLY_FAILURE",
    "KYX_ECM_TEMPERATURE_ABNORMAL", "KYX_ECM_TEMPERATURE_OVER_THRESHOLD",
    "KYX_ECM_TEMPERATURE_CHANGE_THRESHOLD", "KYX_ECM_TEMPERATURE_CHANGED", "KYX_ECM_FAN_SWITCH_ON",
    "KYX_ECM_FAN_SWITCH_OFF", "KYX_ECM_FAN_CHANGE_SPEED", "KYX_ECM_POWER_SUPPLY_SWITCH_ON",
    "KYX_ECM_POWER_SUPPLY_SWITCH_OFF", "KYX_ECM_DOOR_LOCKED", "KYX_ECM_DOOR_UNLOCKED",
    "KYX_ECM_SPEAKER_SWITCH_ON", "KYX_ECM_SPEAKER_SWITCH_OFF", "KYX_ECM_SCSIID_CHANGE",
    "KYX_ECM_SLOT_STATUS_CHANGE", "KYX_ECM_FAN_STATUS_CHANGE", "KYX_ECM_POWER_SUPPLY_STATUS_CHANGE",
    "KYX_ECM_OFFLINE", "KYX_ECM_INCORRECT_CONFIGURATION", "KYX_ECM_CORRECT_CONFIGURATION",
    "KYX_ECM_TEMPERATURE_NORMAL",
};

// Index 0 is no battery code.
constexpr const char* kBatteryNames[] = {
    "INVALID_BATTERY_CHANGE_EVENT", "KYX_BATTERY_DEAD", "KYX_BATTERY_LOW_IMPROVE",
    "KYX_BATTERY_LOW_DEGRADING", "KYX_BATTERY_GOOD", "KYX_BATTERY_RECONDITION",
    "KYX_BATTERY_DEAD_DONE_RECOND", "KYX_BATTERY_LOW_DONE_RECOND", "KYX_BATTERY_GOOD_DONE_RECOND",
};

// Codes 0 to 27, by position. The reserved entries hold their places so that later names keep
// their codes; KYX_TF_CTR_COPYBACK has to stay at 22, which TaskEvent tests for as a number.
constexpr const char* kTaskNames[] = {
    "KYX_TF_SD_ZERO", "KYX_TF_SD_VERIFY", "KYX_TF_SD_EXERCISE", "KYX_TF_CTR_ZERO", "KYX_TF_CTR_COPY",
    "KYX_TF_CTR_MCREATE", "KYX_TF_RESERVED1", "KYX_TF_CTR_MSCRUB", "KYX_TF_CTR_R5REBUILD",
    "KYX_TF_CTR_R5SCRUB", "KYX_TF_RESERVED2", "KYX_TF_RESERVED3", "KYX_TF_SD_VERIFY_REPLACE",
    "KYX_TF_RESERVED4", "KYX_TF_CTR_MORPH", "KYX_TF_CTR_FORMAT_NTFS", "KYX_TF_CTR_FORMAT_FAT",
    "KYX_TF_CTR_MREBUILD", "KYX_TF_CTR_UPDATE_SNAPSHOT", "KYX_TF_ADAPTER_VERIFY", "KYX_TF_UNKNOWN",
    "KYX_TF_CTR_FORMAT_FAT32", "KYX_TF_CTR_COPYBACK", "KYX_TF_CTR_R5EECOMPACT", "KYX_TF_CTR_R5EEEXPAND",
    "KYX_TF_CTR_R6REBUILD", "KYX_TF_CTR_R6SCRUB", "KYX_TF_CTR_SS_BACKUP",
};

constexpr const char* kSmartNames[] = {
    "KYX_SMART_FPT_EXCEEDED", "KYX_SMART_FPT_EXCEEDED_TEST", "KYX_SMART_WARNING",
    "KYX_SMART_WARNING_TEMPERATURE", "KYX_SMART_WARNING_DEGRADED", "KYX_SMART_CONFIG_CHANGE",
};

// The positions 1 to 6 are the same group numbers by which decodeKyxEvent selects a decoder.
constexpr const char* kGroupNames[] = {
    "KYX_EXE_UNKNOWN_GROUP", "KYX_EXE_FIRMWARE_GROUP", "KYX_EXE_SCSI_GROUP", "KYX_EXE_CONTAINER_GROUP",
    "KYX_EXE_CLUSTER_GROUP", "KYX_EXE_ENCLOSURE_GROUP", "KYX_EXE_GENERIC_GROUP",
};

// Subtypes 0 to 16. The switch in ExpandedScsiEvent uses these positions as its case numbers, so
// the two must change together.
constexpr const char* kScsiNames[] = {
    "KYX_EXE_SCSI_UNKNOWN_SUBTYPE", "KYX_EXE_SCSI_GENERIC", "KYX_EXE_SCSI_BUS_RESET",
    "KYX_EXE_SCSI_NEXUS_DEAD", "KYX_EXE_SCSI_SPINUP_FAILED", "KYX_EXE_SCSI_MEDIUM_ERROR",
    "KYX_EXE_SCSI_BAD_BLOCK_REC", "KYX_EXE_SCSI_INVALID_IO_SIZE", "KYX_EXE_SCSI_DISABLING_CHANNEL",
    "KYX_EXE_SCSI_CANNOT_READY_DEVICE", "KYX_EXE_SCSI_CHANNEL_TIMEOUT", "KYX_EXE_SCSI_UNKNOWN_SENSE_DATA",
    "KYX_EXE_SCSI_SENSE_DATA", "KYX_EXE_SCSI_COMMAND_TIMEOUT", "KYX_EXE_SCSI_BAD_STRIPE_ERROR",
    "KYX_EXE_SCSI_IO_RATE_WARNING", "KYX_EXE_SCSI_NEW_DEVICE_FOUND",
};

constexpr size_t kRecordSize = sizeof(KYX_EVENT_RECORD);

// Field reads inside the record; every offset used below lies inside it.
class Record {
public:
    // Keeps a pointer and copies nothing, so the event record must outlive every read made through
    // this object.
    explicit Record(const KYX_EVENT_RECORD& r) : bytes(reinterpret_cast<const uint8_t*>(&r)) {}
    // A read beyond the record yields 0, here and in the wider reads below.
    uint8_t u8(size_t at) const { return at < kRecordSize ? bytes[at] : 0; }
    uint32_t u32(size_t at) const {
        uint32_t v = 0;
        // memcpy lets a field lie at any offset, aligned or not; the value is taken in the
        // machine's own byte order.
        if (at + 4 <= kRecordSize) std::memcpy(&v, bytes + at, 4);
        return v;
    }
    int32_t s32(size_t at) const { return static_cast<int32_t>(u32(at)); }
    uint64_t u64(size_t at) const {
        uint64_t v = 0;
        if (at + 8 <= kRecordSize) std::memcpy(&v, bytes + at, 8);
        return v;
    }
    // Text from at to the record's end at most (writeText stops at a NUL before).
    const char* text(size_t at) const { return reinterpret_cast<const char*>(bytes + at); }
    // The size is compared with what is left after at, never added to at, because callers pass
    // SIZE_MAX for "up to the end" and the sum would wrap.
    static size_t textRoom(size_t at, size_t size) {
        return at >= kRecordSize ? 0 : (size < kRecordSize - at ? size : kRecordSize - at);
    }
    // Has no bounds check of its own: the offset plus the number of bytes the caller reads from
    // there must stay inside the record.
    const uint8_t* at(size_t offset) const { return bytes + offset; }

private:
    const uint8_t* bytes;
};

// ---------------------------------------------------------------------------------------------------------
// Decoders

class ContainerEvent : public KyxEvent {
public:
    ContainerEvent(uint32_t adapter, const Record& r) : KyxEvent("KYX_EM_CONTAINER_EVENT", 256) {
        addr().setAdapterID(adapter);
        addr().setLogicalDriveID(r.u32(KYX_EVENT_CONTAINER_AT));
        const uint32_t c = r.u32(KYX_EVENT_CONTAINER_CODE_AT);
        // SIZE_MAX sets no limit of its own, which is fine for the literal names in these tables;
        // they end in a NUL.
        attributes().writeText("containerEventType", nameIn(kContainerNames, c, "INVALID_CONTAINER_EVENT"),
                               SIZE_MAX);
        // The number is written even when the name is the substitute, so an unknown code can still
        // be told from the output.
        attributes().writeUnsigned("containerEventCode", c);
    }
};

class EnclosureEvent : public KyxEvent {
public:
    EnclosureEvent(uint32_t adapter, const Record& r) : KyxEvent("KYX_EM_ENCLOSURE_MANAGEMENT", 8192) {
        addr().setAdapterID(adapter);
        const uint32_t c = r.u32(KYX_EVENT_CODE_AT);
        attributes().writeText("enclosureEventType",
                               nameIn(kEnclosureNames, c, "INVALID_ENCLOSURE_MGMT_EVENT"), SIZE_MAX);
        attributes().writeUnsigned("enclosureEventCode", c);
    }
};

class BatteryEvent : public KyxEvent {
public:
    BatteryEvent(uint32_t adapter, const Record& r) : KyxEvent("KYX_EM_BATTERY_CHANGE", 0x4000) {
        addr().setAdapterID(adapter);
        const uint32_t c = r.u32(KYX_EVENT_CODE_AT);
        // Index 0 is the name for invalid codes, so 0 counts as unknown just like 9 and above, and
        // nameIn with its plain upper limit would not do.
        const bool known = c >= 1 && c <= 8;
        attributes().writeText("batteryEventType", known ? kBatteryNames[c] : kBatteryNames[0], SIZE_MAX);
        attributes().writeUnsigned("batteryEventCode", c);
        // The two states are left out for an unknown code; the code itself is still written above.
        if (known) {
            attributes().writeUnsigned("priorState", r.u32(8));
            attributes().writeUnsigned("currentState", r.u32(12));
        }
    }
};

class TaskEvent : public KyxEvent {
public:
    TaskEvent(uint32_t adapter, const Record& r) : KyxEvent("KYX_EM_JOB_PROGRESS", 0x8000) {
        addr().setAdapterID(adapter);
        // The flag tells which form the record uses: a task on a container is addressed by logical
        // drive, any other by channel and device.
        if (r.u32(offsetof(KYX_JOB_PROGRESS_EVENT, containerFlag)) != 0) {
            const uint32_t container = r.u32(offsetof(KYX_JOB_PROGRESS_EVENT, containerNumber));
            // All ones means no container number, so the address then carries the adapter alone.
            if (container != 0xFFFFFFFFu) addr().setLogicalDriveID(container);
        } else {
            addr().setChannelID(r.u8(offsetof(KYX_JOB_PROGRESS_EVENT, channel)));
            // The LUN goes into the upper half of the device id: target 5 with LUN 2 gives
            // 0x20005, or 131077.
            addr().setDeviceID(r.u8(offsetof(KYX_JOB_PROGRESS_EVENT, target)) |
                               (static_cast<uint32_t>(r.u8(offsetof(KYX_JOB_PROGRESS_EVENT, lun))) << 16));
        }
        const uint32_t function = r.u32(offsetof(KYX_JOB_PROGRESS_EVENT, function));
        const uint32_t specific1 = r.u32(offsetof(KYX_JOB_PROGRESS_EVENT, specific1));
        const uint32_t specific2 = r.u32(offsetof(KYX_JOB_PROGRESS_EVENT, specific2));
        EventAttributeText& a = attributes();
        a.writeText("taskFunctionType", nameIn(kTaskNames, function, "INVALID_JOB_PROGRESS_EVENT"), SIZE_MAX);
        if (function == 22) {  // copyback: source and destination drives packed in the two words
            // The channel lies in bits 7 to 12 and the device in bits 0 to 3; bits 4 to 6 are not
            // looked at. A word of 0x185 (389) gives channel 3 and device 5. Both raw words are
            // written again further down for every kind of task.
            a.writeUnsigned("srcChannelID", (specific1 >> 7) & 0x3F);
            a.writeUnsigned("srcDeviceID", specific1 & 0xF);
            a.writeUnsigned("destChannelID", (specific2 >> 7) & 0x3F);
            a.writeUnsigned("destDeviceID", specific2 & 0xF);
        }
        a.writeUnsigned("taskFunctionCode", function);
        a.writeUnsigned("taskID", r.u32(offsetof(KYX_JOB_PROGRESS_EVENT, taskId)));
        a.writeUnsigned("taskState", r.u32(offsetof(KYX_JOB_PROGRESS_EVENT, state)));
        a.writeUnsigned("tenthsOfAPercent", r.u32(offsetof(KYX_JOB_PROGRESS_EVENT, progress)));
        a.writeUnsigned("taskSpecific1", specific1);
        a.writeUnsigned("taskSpecific2", specific2);
    }
};

class SmartEvent : public KyxEvent {
public:
    SmartEvent(uint32_t adapter, const Record& r) : KyxEvent("KYX_EM_SMART", 0x100000) {
        addr().setAdapterID(adapter);
        addr().setChannelID(r.u8(KYX_EVENT_CHANNEL_AT));
        // The device id is the byte right after the channel, the same layout the disk-failure kind
        // uses in decodeKyxEvent.
        addr().setDeviceID(r.u8(KYX_EVENT_CHANNEL_AT + 1));
        const uint32_t c = r.u32(KYX_EVENT_CODE_AT);
        attributes().writeText("smartEventType", nameIn(kSmartNames, c, "INVALID_SMART_EVENT"), SIZE_MAX);
        attributes().writeUnsigned("smartEventCode", c);
    }
};

class DiskSetEvent : public KyxEvent {
public:
    DiskSetEvent(uint32_t adapter, const Record& r) : KyxEvent("KYX_EM_DISK_SET", 0x400000) {
        addr().setAdapterID(adapter);
        const uint32_t c = r.u32(offsetof(KYX_DISK_SET_EVENT, code));
        // The sixteen codes 1 to 15 and 100 share one name, so only diskSetEventCode tells them
        // apart. Code 0, 16 to 99 and anything above 100 are reported as invalid.
        const bool managed = (c >= 1 && c <= 15) || c == 100;
        attributes().writeText("diskSetEventType", managed ? "KYX_DSE_OS_MANAGED_CHANGE" : "INVALID_DISKSET_EVENT",
                               SIZE_MAX);
        attributes().writeUnsigned("diskSetEventCode", c);
        attributes().writeUnsigned("handle", r.u64(offsetof(KYX_DISK_SET_EVENT, diskSetId)));
        attributes().writeUnsigned("creatorId", r.u64(offsetof(KYX_DISK_SET_EVENT, creatorId)));
    }
};

class AdapterTextEvent : public KyxEvent {
public:
    // Takes no adapter id, so the address of such an event is left as the base class set it up.
    explicit AdapterTextEvent(const Record& r) : KyxEvent("KYX_EM_ADAPTER_TEXT", 16) {
        const size_t at = offsetof(KYX_ADAPTER_TEXT_EVENT, text);
        // The text may run to the very end of the record without a NUL; textRoom supplies the
        // limit that keeps the read inside.
        attributes().writeText("adapterText", r.text(at), Record::textRoom(at, SIZE_MAX));
    }
};

class ContainerScsiEvent : public KyxEvent {
public:
    // Reads nothing from the record beyond the kind already matched: name and code are fixed, and
    // only the adapter varies.
    explicit ContainerScsiEvent(uint32_t adapter) : KyxEvent("KYX_EM_CONTAINER_SCSI_EVENT", 0x4000000) {
        addr().setAdapterID(adapter);
        attributes().writeText("containerScsiEventType", "KYX_CE_MASTER_BADBLOCK_FAIL", SIZE_MAX);
        attributes().writeUnsigned("containerScsiEventCode", 0);
    }
};

class EnhancedBatteryEvent : public KyxEvent {
public:
    EnhancedBatteryEvent(uint32_t adapter, const Record& r)
        : KyxEvent("KYX_EM_ENHANCED_BATTERY_CHANGE", 0x8000000) {
        addr().setAdapterID(adapter);
        // The order is that of the words in the record, so each name's position fixes its offset:
        // temperature is the fourth entry and is read 12 bytes after capabilities_bits. Inserting
        // or removing a name shifts every reading after it.
        static constexpr const char* kFields[] = {
            "capabilities_bits", "event_bits", "status_bits", "temperature", "current", "designCapacity",
            "fullCapacity", "remainingCapacity", "DramCurrentDraw", "nextReconDate", "lastReconDate",
            "tabStatusRegisterBits", "tabControlRegisterBits", "rombStatusRegisterBits",
            "rombControlRegisterBits", "max_temperature", "voltage", "batSubSysColdStartedDays",
            "batSubSysColdStartedHours", "batSubSysColdStartedMinutes", "batSubSysColdStartedSeconds",
        };
        // The readings are consecutive words from capabilities_bits on.
        size_t at = offsetof(KYX_ENHANCED_BATTERY_EVENT, capabilities_bits);
        for (const char* field : kFields) {
            attributes().writeUnsigned(field, r.u32(at));
            at += 4;
        }
    }
};

// Every expanded event starts with its group, code and priority.
class ExpandedEvent : public KyxEvent {
public:
    // Runs before the constructor of any derived event, which puts group and priority ahead of the
    // subtype attributes and so first in line for the limited room.
    explicit ExpandedEvent(const Record& r) : KyxEvent("KYX_EM_EXPANDED_EVENT", 0x10000000), rec(r) {
        const uint32_t group = r.u32(offsetof(KYX_EXPANDED_EVENT, group));
        attributes().writeText("groupType", nameIn(kGroupNames, group, "INVALID_EXPANDED_EVENT"), SIZE_MAX);
        attributes().writeUnsigned("groupCode", group);
        attributes().writeUnsigned("priority", r.u32(offsetof(KYX_EXPANDED_EVENT, priority)));
    }

protected:
    // The helpers from here on read through rec or write to the attributes, and are meant for the
    // constructors of the derived events.
    uint32_t subtype() const { return rec.u32(offsetof(KYX_EXPANDED_EVENT, subtype)); }
    uint32_t container() const { return rec.u32(offsetof(KYX_EXPANDED_EVENT, container)); }
    void subType(const char* name) { attributes().writeText("subType", name, SIZE_MAX); }
    void subTypeCode(uint32_t code) { attributes().writeUnsigned("subTypeCode", code); }
    void recordText(const char* name, size_t at, size_t size) {
        attributes().writeText(name, rec.text(at), Record::textRoom(at, size));
    }
    void u32At(const char* name, size_t at) { attributes().writeUnsigned(name, rec.u32(at)); }
    void u8At(const char* name, size_t at) { attributes().writeUnsigned(name, rec.u8(at)); }

    // A copy of the Record, which still points into the caller's event record. Reading through it
    // after decodeKyxEvent has returned is valid only while that record exists.
    Record rec;
};

class ExpandedFirmwareEvent : public ExpandedEvent {
public:
    explicit ExpandedFirmwareEvent(const Record& r) : ExpandedEvent(r) {
        // Subtype 0 is a known code with nothing behind it, 1 carries the message, and any higher
        // value keeps its number under a substitute name. File name and text are each limited to
        // the record's end.
        const uint32_t s = subtype();
        if (s == 0) {
            subType("KYX_EXE_FW_UNKNOWN_SUBTYPE");
            subTypeCode(0);
        } else if (s == 1) {
            subType("KYX_EXE_FW_GENERIC");
            subTypeCode(1);
            recordText("filename", KYX_EXPANDED_FW_FILE_AT, KYX_EXPANDED_FW_FILE_SIZE);
            u32At("line", KYX_EXPANDED_FW_LINE_AT);
            recordText("text", KYX_EXPANDED_FW_TEXT_AT, SIZE_MAX);
        } else {
            subType("UNKNOWN_EXPANDED_FIRMWARE_SUBTYPE");
            subTypeCode(s);
        }
    }
};

// The cluster, enclosure and generic groups: only a generic text message is known.
struct TextGroupNames {
    const char* unknown;
    const char* generic;
    const char* other;
    bool ids;  // the generic message names the controller and the logical drive
};

class ExpandedTextGroupEvent : public ExpandedEvent {
public:
    // One class serves three groups; the names passed in and the ids flag are all that differs.
    // They are used during construction only and no reference to them is kept.
    ExpandedTextGroupEvent(uint32_t adapter, const Record& r, const TextGroupNames& names) : ExpandedEvent(r) {
        const uint32_t s = subtype();
        if (s == 0) {
            subType(names.unknown);
            subTypeCode(0);
        } else if (s == 1) {
            subType(names.generic);
            subTypeCode(1);
            recordText("text", KYX_EXPANDED_TEXT_AT, SIZE_MAX);
            // Only the cluster group sets the flag. For the enclosure and generic groups the
            // address stays as the base class made it, although adapter is passed in.
            if (names.ids) {
                addr().setAdapterID(adapter);
                addr().setLogicalDriveID(container());
            }
        } else {
            subType(names.other);
            subTypeCode(s);
        }
    }
};

// The enclosure and generic sets below follow the same field order: name for subtype 0, name for
// subtype 1, name for the rest, ids flag.
constexpr TextGroupNames kClusterGroup{"KYX_EXE_CL_UNKNOWN_SUBTYPE", "KYX_EXE_CL_GENERIC",
                                       "UNKNOWN_EXPANDED_CLUSTER_EVENT", true};
constexpr TextGroupNames kEnclosureGroup{"KYX_EXE_ENC_UNKOWN_SUBTYPE", "KYX_EXE_ENC_GENERIC",
                                         "UNKNOWN_EXPANDED_ENCLOSURE_EVENT", false};
constexpr TextGroupNames kGenericGroup{"KYX_EXE_GENERIC_UNKNOWN_SUBTYPE", "KYX_EXE_GENERIC",
                                       "UNKNOWN_EXPANDED_GENERIC_EVENT", false};

class ExpandedScsiEvent : public ExpandedEvent {
public:
    ExpandedScsiEvent(uint32_t adapter, const Record& r) : ExpandedEvent(r), adapterId(adapter) {
        // Subtypes 0 and 1 and those beyond the table are dealt with first and return, so the
        // switch below sees only 2 to 16 and the table lookup before it stays in range.
        const uint32_t s = subtype();
        if (s == 0) {
            subType(kScsiNames[0]);
            return;
        }
        if (s == 1) {
            subType(kScsiNames[1]);
            recordText("text", KYX_EXPANDED_TEXT_AT, SIZE_MAX);
            subTypeCode(1);
            addr().setAdapterID(adapter);
            return;
        }
        if (s >= std::size(kScsiNames)) {
            subType("UNKNOWN_EXPANDED_SCSI_EVENT_SUBTYPE");
            // No subTypeCode is written for an unlisted subtype here, unlike in the firmware and
            // text groups.
            return;
        }
        subType(kScsiNames[s]);
        subTypeCode(s);
        switch (s) {
        case 2:
            // Subtypes 2, 8 and 10 concern a whole bus, so they do not call tail() and set no
            // address. The bus comes from byte 20, the one tail() would read as the channel.
            u8At("bus", 20);
            u8At("isInBound", 21);
            break;
        case 3:
            u32At("bus", 28);
            tail();
            break;
        case 5:
            // The kind of recovery is at 28, so the block range is read from 32 and 36.
            bbrPossible(28);
            tail();
            break;
        case 6: {
            // Values 1 to 3 have names; index 0 is null and the test keeps it from being used. Any
            // other value gets the placeholder text and no bbrEvtCode.
            const uint32_t v = rec.u32(28);
            static constexpr const char* kNames[] = {nullptr, "KYX_EXE_SCSI_BBR_STARTING",
                                                     "KYX_EXE_SCSI_BBR_COMPLETING",
                                                     "KYX_EXE_SCSI_BBR_CONFLICTING_ACTIONS"};
            if (v >= 1 && v <= 3) {
                attributes().writeText("bbrEvtType", kNames[v], SIZE_MAX);
                attributes().writeUnsigned("bbrEvtCode", v);
            } else {
                attributes().writeText("bbrEvtType", "UNKNOWN bbrEvtType", SIZE_MAX);
            }
            tail();
            break;
        }
        case 7:
            u32At("actualIoBytes", 28);
            u32At("expectedIoBytes", 32);
            tail();
            break;
        case 8:
            u8At("bus", 20);
            u8At("error", 21);
            break;
        case 10:
            u8At("bus", 20);
            u32At("commands", 24);
            break;
        case 11:
            u8At("key", 28);
            u8At("asc", 29);
            u8At("ascq", 30);
            tail();
            break;
        case 12:
            // The two dumps lie back to back: bytes 28 to 39 are the cdb and 40 to 71 the data.
            attributes().writeBytes("cdb", rec.at(28), 12);
            attributes().writeBytes("data", rec.at(40), 32);
            tail();
            break;
        case 13:
            attributes().writeBytes("cdb", rec.at(28), 12);
            tail();
            break;
        case 14:
            // This subtype addresses a logical drive, whose id fills the word at 20 where the
            // others have channel, device and LUN. The recovery word therefore sits at 32, with
            // the block range at 36 and 40, and tail() must not be called.
            bbrPossible(32);
            addr().setAdapterID(adapter);
            addr().setLogicalDriveID(rec.u32(20));
            break;
        default:  // 4, 9, 15, 16
            tail();
            break;
        }
    }

private:
    // The device the event is about: the controller, channel and device ids and the LUN.
    void tail() {
        // Uses the stored adapterId because the constructor's parameter is out of reach here. The
        // LUN becomes an attribute of its own and is not packed into the device id as TaskEvent
        // does.
        addr().setAdapterID(adapterId);
        addr().setChannelID(rec.u8(20));
        addr().setDeviceID(rec.u8(21));
        u8At("lun", 22);
    }
    // Whether bad-block recovery is possible (word at), then the block range in the two words after it.
    void bbrPossible(size_t at) {
        // Same scheme as the recovery type of subtype 6: 1 to 3 are named and bring their code
        // along, others get the placeholder alone. The block range is written in either case.
        const uint32_t v = rec.u32(at);
        static constexpr const char* kNames[] = {nullptr, "KYX_EXE_SCSI_BBR_NOT_POSSIBLE",
                                                 "KYX_EXE_SCSI_BBR_POSSIBLE", "KYX_EXE_SCSI_BBR_UNKNOWN"};
        if (v >= 1 && v <= 3) {
            attributes().writeText("bbrPossibleType", kNames[v], SIZE_MAX);
            attributes().writeUnsigned("bbrPossibleCode", v);
        } else {
            attributes().writeText("bbrPossibleType", "UNKNOWN bbrPossibleType", SIZE_MAX);
        }
        u32At("lbaStart", at + 4);
        u32At("lbaEnd", at + 8);
    }

    uint32_t adapterId;
};

class ExpandedContainerEvent : public ExpandedEvent {
public:
    ExpandedContainerEvent(uint32_t adapter, const Record& r) : ExpandedEvent(r) {
        const uint32_t s = subtype();
        // These subtypes name a logical drive in the address. Subtype 5 addresses a device
        // instead, in its own case, and the others leave the address untouched.
        const bool ids = s == 1 || s == 2 || s == 4 || s == 7 || s == 8;
        if (ids) {
            addr().setAdapterID(adapter);
            addr().setLogicalDriveID(container());
        }
        switch (s) {
        case 0:
            subType("KYX_EXE_CT_UNKNOWN_SUBTYPE");
            subTypeCode(0);
            break;
        case 1:
            subType("KYX_EXE_CT_GENERIC");
            subTypeCode(1);
            recordText("text", KYX_EXPANDED_TEXT_AT, SIZE_MAX);
            break;
        case 2:
            subType("KYX_EXE_CT_SCRUB_MEDIUM_ERROR");
            subTypeCode(2);
            u32At("errorCount", 24);
            break;
        case 3:
            subType("KYX_EXE_CT_PPI_UPDATE");
            subTypeCode(3);
            u32At("age", 24);
            break;
        case 4: {
            subType("KYX_EXE_CT_REPLACED_HOTSPARE");
            subTypeCode(4);
            const uint32_t c = rec.u32(24);
            static constexpr const char* kNames[] = {"KYX_EXE_UNKNOWN_EVENT", "KYX_EXE_REPLACE_SUCCESS",
                                                     "KYX_EXE_REPLACE_TOO_SMALL",
                                                     "KYX_EXE_REPLACE_DEDICATED_NON_EXIST"};
            // Three outcomes: above 3 there is a placeholder and nothing more, 0 gives name and
            // code only, and 1 to 3 add the bytes that identify the hot spare.
            if (c > 3) {
                attributes().writeText("replaceEventType", "UNKNOWN replaceEventType", SIZE_MAX);
                break;
            }
            attributes().writeText("replaceEventType", kNames[c], SIZE_MAX);
            attributes().writeUnsigned("replaceEventCode", c);
            if (c == 0) break;
            u8At("hotSpareBusNumber", 28);
            u8At("hotSpareID", 29);
            u8At("hotSpareLUN", 30);
            // Written for a successful replacement only.
            if (c == 1) u8At("bIsDedicated", 31);
            break;
        }
        case 5: {
            subType("KYX_EXE_CT_METADATA_ERROR");
            subTypeCode(5);
            // The address is set before the error code is judged, so it is there even for an
            // unknown code. It uses bytes 28 and 29, which appear again below as
            // memberWithErrorBusNumber and memberWithErrorID.
            addr().setAdapterID(adapter);
            addr().setChannelID(rec.u8(28));
            addr().setDeviceID(rec.u8(29));
            const uint32_t c = rec.u32(24);
            static constexpr const char* kNames[] = {"KYX_EXE_METADATA_UNKNOWN_EVENT",
                                                     "KYX_EXE_METADATA_READ_ERROR",
                                                     "KYX_EXE_METADATA_CRC_FAILURE"};
            if (c > 2) {
                attributes().writeText("mDataEventType", "UNKNOWN mDataEventType", SIZE_MAX);
                break;
            }
            attributes().writeText("mDataEventType", kNames[c], SIZE_MAX);
            attributes().writeUnsigned("mDataEventCode", c);
            // Codes 1 and 2 go on to name the failing member; 0 stops after its code.
            if (c == 0) break;
            u8At("memberWithErrorBusNumber", 28);
            u8At("memberWithErrorID", 29);
            u8At("memberWithErrorLUN", 30);
            break;
        }
        case 7:
            subType("KYX_EXE_CT_SNAPSHOT_DEAD_BACKING");
            subTypeCode(7);
            u32At("reason", 24);
            break;
        case 8:
            subType("KYX_EXE_CT_SNAPSHOT_USED_TARGET_SPACE");
            subTypeCode(8);
            u32At("totalTargetChunks", 24);
            u32At("usedTargetChunks", 28);
            u32At("chunkSize", 32);
            break;
        default:
            // Takes in 6 and everything above 8. The name is the one used for subtype 0, but
            // without a subTypeCode, which is how the two differ in the output.
            subType("KYX_EXE_CT_UNKNOWN_SUBTYPE");
            break;
        }
    }
};

class FirmwareParamEvent : public KyxEvent {
public:
    FirmwareParamEvent(uint32_t adapter, const Record& r) : KyxEvent("KYX_EM_UNRECOGNIZED_FW_EVENT", 0x80000000u) {
        addr().setAdapterID(adapter);
        uint32_t count = r.u32(offsetof(KYX_FW_PARAM_EVENT, count));
        if (count > KYX_FW_EVENT_MAX_PARAMS) count = KYX_FW_EVENT_MAX_PARAMS;  // what the record holds
        // Room enough for any index: 7 letters, up to 10 digits and the NUL make 18.
        char name[24];
        for (uint32_t i = 0; i < count; ++i) {
            std::snprintf(name, sizeof name, "fwParam%u", i);
            // The parameters are signed words in a row: fwParam2 is read 8 bytes after the start
            // of params.
            attributes().writeSigned(name, r.s32(offsetof(KYX_FW_PARAM_EVENT, params) + 4 * i));
        }
    }
};

}  // namespace

const char* kyxEventKindName(uint32_t kind) {
    // Also accepts codes that are no kind at all, so decodeKyxEvent can call it without a check of
    // its own.
    for (const Named& k : kKinds)
        if (k.code == kind) return k.name;
    return "UNKNOWN";
}

// Never returns null: a kind without a decoder still yields a plain event with its name and code.
std::unique_ptr<KyxEvent> decodeKyxEvent(uint32_t adapterId, const KYX_EVENT_RECORD& record) {
    const Record r(record);
    const uint32_t kind = record.kind;
    std::unique_ptr<KyxEvent> e;
    switch (kind) {
    // Kinds whose record holds nothing but an address need no class of their own; a plain KyxEvent
    // is made and its address filled in here.
    case 8:
        e = std::make_unique<KyxEvent>(kyxEventKindName(kind), kind);
        e->addr().setAdapterID(adapterId);
        e->addr().setChannelID(r.u8(KYX_EVENT_CHANNEL_AT));
        e->addr().setDeviceID(r.u8(KYX_EVENT_CHANNEL_AT + 1));
        return e;
    case 16:
        return std::make_unique<AdapterTextEvent>(r);
    // These kinds concern one logical drive, read from the same place that ContainerEvent uses.
    case 32: case 64: case 128: case 4096: case 0x20000: case 0x40000: case 0x200000:
        e = std::make_unique<KyxEvent>(kyxEventKindName(kind), kind);
        e->addr().setAdapterID(adapterId);
        e->addr().setLogicalDriveID(r.u32(KYX_EVENT_CONTAINER_AT));
        return e;
    case 256:
        return std::make_unique<ContainerEvent>(adapterId, r);
    // These concern the adapter as a whole, so its id is all that is set.
    case 1024: case 2048: case 0x10000: case 0x80000: case 0x800000:
        e = std::make_unique<KyxEvent>(kyxEventKindName(kind), kind);
        e->addr().setAdapterID(adapterId);
        return e;
    case 8192:
        return std::make_unique<EnclosureEvent>(adapterId, r);
    case 0x4000:
        return std::make_unique<BatteryEvent>(adapterId, r);
    case 0x8000:
        return std::make_unique<TaskEvent>(adapterId, r);
    case 0x100000:
        return std::make_unique<SmartEvent>(adapterId, r);
    case 0x400000:
        return std::make_unique<DiskSetEvent>(adapterId, r);
    case 0x4000000:
        return std::make_unique<ContainerScsiEvent>(adapterId);
    case 0x8000000:
        return std::make_unique<EnhancedBatteryEvent>(adapterId, r);
    case 0x10000000:
        // The group is looked at a second time here only to choose the class; ExpandedEvent writes
        // it out. Group 0 and numbers above 6 get that base class, so group and priority are still
        // reported.
        switch (r.u32(offsetof(KYX_EXPANDED_EVENT, group))) {
        case 1: return std::make_unique<ExpandedFirmwareEvent>(r);
        case 2: return std::make_unique<ExpandedScsiEvent>(adapterId, r);
        case 3: return std::make_unique<ExpandedContainerEvent>(adapterId, r);
        case 4: return std::make_unique<ExpandedTextGroupEvent>(adapterId, r, kClusterGroup);
        case 5: return std::make_unique<ExpandedTextGroupEvent>(adapterId, r, kEnclosureGroup);
        case 6: return std::make_unique<ExpandedTextGroupEvent>(adapterId, r, kGenericGroup);
        default: return std::make_unique<ExpandedEvent>(r);
        }
    case 0x80000000u:
        return std::make_unique<FirmwareParamEvent>(adapterId, r);
    default:  // the other named kinds and unknown codes carry nothing more
        return std::make_unique<KyxEvent>(kyxEventKindName(kind), kind);
    }
}

int kyxEventToXML(uint32_t adapterId, const KYX_EVENT_RECORD& record, ApiXmlWriter& data, uint32_t timeOverride) {
    const std::unique_ptr<KyxEvent> e = decodeKyxEvent(adapterId, record);
    // 0 stands for no override and keeps the time of decoding.
    if (timeOverride != 0) e->setTime(timeOverride);
    char code[16];
    // The code is written in hexadecimal, so kind 256 appears as "0x100". Eight digits, the prefix
    // and the NUL need 11 of the 16 bytes.
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(e->kindCode()));
    VStream& out = data.getStream();
    out.writeString("\t<event");
    data.writeUnsigned("Date", e->time());
    data.writeText("eventType", e->kindName());
    data.writeText("eventCode", code);
    // The attributes are already formatted and escaped, each with its leading space, so they go in
    // as raw text; sending them through writeText would escape them a second time.
    out.write(e->attributes().text(), e->attributes().length());
    // The address is written straight to the output and not into the bounded text, so it appears
    // even when that text is full.
    data.writeAddr(e->addr());
    out.writeString("/>\n");
    out.terminate();
    return 0;
}

}  // namespace kyx
