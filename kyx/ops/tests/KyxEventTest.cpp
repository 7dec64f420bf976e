// Event records as the controller lays them out (bytes at their offsets) -> the exact event line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/ops/KyxEvent.h"
#include "platform/seam_control.h"

namespace {

using kyx::kyxEventToXML;

// A nonzero adapter number, so an adapterID="7" in a line can't come from a zeroed record field.
constexpr uint32_t kAdapter = 7;
// Passed as the override date. It must stay nonzero, because a time of 0 makes the converter read
// the clock, and head() spells the same 1000 out as text, so the two change together.
constexpr uint32_t kTime = 1000;

// A 328-byte record filled at raw offsets.
struct Rec {
    // Zero-filled, so an offset a case doesn't set reads as 0, and expected lines count on that,
    // such as channelID="0" in the SMART case with code 6. The array must be at least as large as
    // KYX_EVENT_RECORD, since record() copies sizeof r bytes out of it.
    uint8_t bytes[328] = {};
    explicit Rec(uint32_t kind) { u32(0, kind); }
    // Returns the record itself so that a case can chain its fields in one expression. Nothing
    // checks the offset, here or in the other setters, so a write must end by byte 328. A later
    // write wins over an earlier one at the same offset.
    Rec& u8(size_t at, uint8_t v) {
        bytes[at] = v;
        return *this;
    }
    // Stores the low byte first whatever the host's own order is: 0x1000 at offset 0 becomes 00 10
    // 00 00. Neighbouring u8 values can therefore be read back as one word, which some expanded
    // cases rely on.
    Rec& u32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    // The low word goes first, so 0x100000002 at offset 8 puts 2 at bytes 8 to 11 and 1 at bytes
    // 12 to 15.
    Rec& u64(size_t at, uint64_t v) {
        u32(at, static_cast<uint32_t>(v));
        return u32(at + 4, static_cast<uint32_t>(v >> 32));
    }
    // The terminating NUL is not copied. The text ends because the bytes after it are still zero,
    // so a text laid over an earlier fill() would run on into the filled bytes.
    Rec& text(size_t at, const char* s) {
        std::memcpy(bytes + at, s, std::strlen(s));
        return *this;
    }
    // Writes no terminator either, which is how the cases build fields without a NUL: fill(4, 324,
    // 'A') ends exactly at byte 328.
    Rec& fill(size_t at, size_t count, char c) {
        std::memset(bytes + at, c, count);
        return *this;
    }
    // Copies the bytes into a real record instead of casting the pointer, which avoids alignment
    // and aliasing trouble. The record type has to stay trivially copyable for this to hold.
    KYX_EVENT_RECORD record() const {
        KYX_EVENT_RECORD r;
        std::memcpy(&r, bytes, sizeof r);
        return r;
    }
};

// Converts one record into a fresh writer. The writer starts at 256 bytes and has to grow for the
// longer lines, such as the 324-character text. The result is checked with EXPECT because gtest's
// ASSERT macros can't be used in a function that returns a value. The string is built from the
// reported length, so a stray NUL inside the line would show up as a difference.
std::string lineOf(const Rec& rec, uint32_t time = kTime) {
    ApiXmlWriter data(256);
    EXPECT_EQ(kyxEventToXML(kAdapter, rec.record(), data, time), 0);
    return std::string(data.getStream().getText(), data.getStream().getLength());
}

// Gives the line up to the closing quote of eventCode and leaves the element open. Each case adds
// its attributes and the final "/>" with its newline. The code is passed as text because the lines
// carry it in lowercase hex without padding, 512 being 0x200.
std::string head(const char* type, const char* code) {
    return std::string("\t<event Date=\"1000\" eventType=\"") + type + "\" eventCode=\"" + code + "\"";
}

struct Case {
    Rec rec;
    std::string line;
};

// Goes on after a mismatch, so one run reports each failing case of a table. The kind is printed
// in decimal there: 0x8000 shows up as 32768.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(lineOf(c.rec), c.line) << "kind word " << c.rec.record().kind;
}

// Starts with a space so it can be appended straight after another attribute. Channel, device and
// logical drive ids follow it in the lines that have them.
const std::string kIds = " adapterID=\"7\"";

// Sorts the kinds by the ids they put on the line: none, adapter with channel and device, adapter
// with logical drive, or adapter alone.
TEST(KyxEvent, KindsWithoutDecoderData) {
    // The configuration change has 3 at offset 4 and still prints no logical drive, so the word
    // counts only for the kinds that use it. Drive 0 is a real drive and is printed, as the
    // failover case shows. Kinds are matched as whole values: 3 is unknown although 1 and 2 are
    // both known.
    check({
        {Rec(1), head("KYX_EM_ACKNOWLEDGE", "0x1") + "/>\n"},
        {Rec(2), head("KYX_EM_CLOSE_HANDLE", "0x2") + "/>\n"},
        {Rec(4).u32(4, 3), head("KYX_EM_CONFIG_CHANGE", "0x4") + "/>\n"},
        {Rec(512), head("KYX_EM_NETWORK_FAILURE", "0x200") + "/>\n"},
        {Rec(0x1000000), head("KYX_EM_NETWORK_RECONNECT", "0x1000000") + "/>\n"},
        {Rec(0x2000000), head("KYX_EM_CLUSTER", "0x2000000") + "/>\n"},
        // disk failure: channel byte 12, target byte 13
        {Rec(8).u8(12, 2).u8(13, 5).u8(14, 1), head("KYX_EM_DISK_FAILURE", "0x8") + kIds +
                                                   " channelID=\"2\" deviceID=\"5\"/>\n"},
        // the container number at 4
        {Rec(32).u32(4, 3), head("KYX_EM_CONTAINER_CHANGE", "0x20") + kIds + " logicalDriveID=\"3\"/>\n"},
        {Rec(64).u32(4, 3), head("KYX_EM_DRIVE_LETTER_CHANGE", "0x40") + kIds + " logicalDriveID=\"3\"/>\n"},
        {Rec(128).u32(4, 3), head("KYX_EM_FILE_SYSTEM_CHANGE", "0x80") + kIds + " logicalDriveID=\"3\"/>\n"},
        {Rec(4096).u32(4, 0), head("KYX_EM_FAILOVER_CHANGE", "0x1000") + kIds + " logicalDriveID=\"0\"/>\n"},
        {Rec(0x20000).u32(4, 9), head("KYX_EM_CONTAINER_ADD", "0x20000") + kIds + " logicalDriveID=\"9\"/>\n"},
        {Rec(0x40000).u32(4, 9), head("KYX_EM_CONTAINER_DELETE", "0x40000") + kIds + " logicalDriveID=\"9\"/>\n"},
        {Rec(0x200000).u32(4, 1), head("KYX_EM_PRIORITY_CHANGE", "0x200000") + kIds + " logicalDriveID=\"1\"/>\n"},
        {Rec(1024), head("KYX_EM_ADAPTER_PAUSED", "0x400") + kIds + "/>\n"},
        {Rec(2048), head("KYX_EM_ADAPTER_RESUMED", "0x800") + kIds + "/>\n"},
        {Rec(0x10000), head("KYX_EM_GLOBAL_CACHE_CHANGE", "0x10000") + kIds + "/>\n"},
        {Rec(0x80000), head("KYX_EM_BATT_RECOND_REQD", "0x80000") + kIds + "/>\n"},
        {Rec(0x800000), head("KYX_EM_SS_NO_BACKUP_PRIVILEGE", "0x800000") + kIds + "/>\n"},
        // a kind no decoder knows keeps its own line, nothing more
        {Rec(3).u32(4, 5), head("UNKNOWN", "0x3") + "/>\n"},
        {Rec(0x20000000), head("UNKNOWN", "0x20000000") + "/>\n"},
        {Rec(0), head("UNKNOWN", "0x0") + "/>\n"},
    });
}

// Probes each code list at its edges. Container codes run from 0 to 29, enclosure codes from 0 to
// 23, battery codes from 1 to 8 and SMART codes from 0 to 5. The next value past the end, and 0
// for the battery, gives the INVALID name but keeps the number and the ids, so an unknown code can
// still be looked up.
TEST(KyxEvent, CodeLists) {
    // Container events have the drive number at 4 and their code at 8, while the other lists in
    // this test have the code at 4.
    const std::string ld = kIds + " logicalDriveID=\"4\"/>\n";
    // An unknown SMART code still prints its channel and device, unlike an unknown battery code,
    // which drops both states even though the word at 8 holds 5.
    check({
        {Rec(256).u32(4, 4).u32(8, 0), head("KYX_EM_CONTAINER_EVENT", "0x100") +
                                           " containerEventType=\"KYX_CE_GENERAL_ERROR\" containerEventCode=\"0\"" + ld},
        {Rec(256).u32(4, 4).u32(8, 12), head("KYX_EM_CONTAINER_EVENT", "0x100") +
                                            " containerEventType=\"KYX_CE_R5_DRIVE_FAILURE\" containerEventCode=\"12\"" + ld},
        {Rec(256).u32(4, 4).u32(8, 29), head("KYX_EM_CONTAINER_EVENT", "0x100") +
                                            " containerEventType=\"KYX_CE_R6_REBUILD_DONE\" containerEventCode=\"29\"" + ld},
        {Rec(256).u32(4, 4).u32(8, 30), head("KYX_EM_CONTAINER_EVENT", "0x100") +
                                            " containerEventType=\"INVALID_CONTAINER_EVENT\" containerEventCode=\"30\"" + ld},
        {Rec(8192).u32(4, 0), head("KYX_EM_ENCLOSURE_MANAGEMENT", "0x2000") +
                                  " enclosureEventType=\"KYX_ECM_GENERAL_ERROR\" enclosureEventCode=\"0\"" + kIds + "/>\n"},
        {Rec(8192).u32(4, 17), head("KYX_EM_ENCLOSURE_MANAGEMENT", "0x2000") +
                                   " enclosureEventType=\"KYX_ECM_SLOT_STATUS_CHANGE\" enclosureEventCode=\"17\"" + kIds + "/>\n"},
        {Rec(8192).u32(4, 23), head("KYX_EM_ENCLOSURE_MANAGEMENT", "0x2000") +
                                   " enclosureEventType=\"KYX_ECM_TEMPERATURE_NORMAL\" enclosureEventCode=\"23\"" + kIds + "/>\n"},
        {Rec(8192).u32(4, 24), head("KYX_EM_ENCLOSURE_MANAGEMENT", "0x2000") +
                                   " enclosureEventType=\"INVALID_ENCLOSURE_MGMT_EVENT\" enclosureEventCode=\"24\"" + kIds + "/>\n"},
        // battery: states at 8 and 12 only for a known code
        {Rec(0x4000).u32(4, 1).u32(8, 4).u32(12, 1), head("KYX_EM_BATTERY_CHANGE", "0x4000") +
             " batteryEventType=\"KYX_BATTERY_DEAD\" batteryEventCode=\"1\" priorState=\"4\" currentState=\"1\"" + kIds + "/>\n"},
        {Rec(0x4000).u32(4, 8).u32(8, 5).u32(12, 4), head("KYX_EM_BATTERY_CHANGE", "0x4000") +
             " batteryEventType=\"KYX_BATTERY_GOOD_DONE_RECOND\" batteryEventCode=\"8\" priorState=\"5\" currentState=\"4\"" + kIds + "/>\n"},
        {Rec(0x4000).u32(4, 0).u32(8, 5), head("KYX_EM_BATTERY_CHANGE", "0x4000") +
             " batteryEventType=\"INVALID_BATTERY_CHANGE_EVENT\" batteryEventCode=\"0\"" + kIds + "/>\n"},
        {Rec(0x4000).u32(4, 9).u32(8, 5), head("KYX_EM_BATTERY_CHANGE", "0x4000") +
             " batteryEventType=\"INVALID_BATTERY_CHANGE_EVENT\" batteryEventCode=\"9\"" + kIds + "/>\n"},
        // SMART: code at 4, channel byte 12, target byte 13
        {Rec(0x100000).u32(4, 0).u8(12, 1).u8(13, 3), head("KYX_EM_SMART", "0x100000") +
             " smartEventType=\"KYX_SMART_FPT_EXCEEDED\" smartEventCode=\"0\"" + kIds + " channelID=\"1\" deviceID=\"3\"/>\n"},
        {Rec(0x100000).u32(4, 5).u8(12, 1).u8(13, 3), head("KYX_EM_SMART", "0x100000") +
             " smartEventType=\"KYX_SMART_CONFIG_CHANGE\" smartEventCode=\"5\"" + kIds + " channelID=\"1\" deviceID=\"3\"/>\n"},
        {Rec(0x100000).u32(4, 6), head("KYX_EM_SMART", "0x100000") +
             " smartEventType=\"INVALID_SMART_EVENT\" smartEventCode=\"6\"" + kIds + " channelID=\"0\" deviceID=\"0\"/>\n"},
    });
}

// The container flag decides which object the line names. With 0 it is the channel and device, and
// the container number is ignored, as in the last case, which has container 3. With 1 it is the
// logical drive, unless the container is 0xFFFFFFFF, which leaves the adapter alone.
TEST(KyxEvent, JobProgress) {
    // words: container flag 4, container 8, channel/target/LUN bytes 12-14, function 16, task id 20,
    // state 24, progress 28, specific words 32 and 36
    const uint32_t s1 = (3u << 7) | 5, s2 = (1u << 7) | 10;  // copyback source 3:5, destination 1:10
    // Fills each word of the record, so the cases differ only in flag, container and function. The
    // device is expected as target plus LUN shifted by 16 bits: target 4 and LUN 2 give 2 * 65536
    // + 4 = 131076.
    const auto task = [&](uint32_t flag, uint32_t container, uint32_t function) {
        return Rec(0x8000).u32(4, flag).u32(8, container).u8(12, 1).u8(13, 4).u8(14, 2).u32(16, function)
            .u32(20, 9).u32(24, 1).u32(28, 1000).u32(32, s1).u32(36, s2);
    };
    // The two specific words are printed raw for each function, known or not: 3 * 128 + 5 = 389
    // and 1 * 128 + 10 = 138. Of the functions tried here, 22 alone also splits them into source
    // and destination ids. A progress of 1000 tenths is 100 percent.
    const std::string tail = " taskID=\"9\" taskState=\"1\" tenthsOfAPercent=\"1000\" taskSpecific1=\"389\" taskSpecific2=\"138\"";
    const std::string h = head("KYX_EM_JOB_PROGRESS", "0x8000");
    check({
        {task(0, 0, 22), h + " taskFunctionType=\"KYX_TF_CTR_COPYBACK\" srcChannelID=\"3\" srcDeviceID=\"5\""
                             " destChannelID=\"1\" destDeviceID=\"10\" taskFunctionCode=\"22\"" + tail + kIds +
                             " channelID=\"1\" deviceID=\"131076\"/>\n"},
        {task(1, 2, 21), h + " taskFunctionType=\"KYX_TF_CTR_FORMAT_FAT32\" taskFunctionCode=\"21\"" + tail + kIds +
                             " logicalDriveID=\"2\"/>\n"},
        {task(1, 0xFFFFFFFF, 0), h + " taskFunctionType=\"KYX_TF_SD_ZERO\" taskFunctionCode=\"0\"" + tail + kIds + "/>\n"},
        {task(1, 3, 27), h + " taskFunctionType=\"KYX_TF_CTR_SS_BACKUP\" taskFunctionCode=\"27\"" + tail + kIds +
                             " logicalDriveID=\"3\"/>\n"},
        {task(0, 3, 28), h + " taskFunctionType=\"INVALID_JOB_PROGRESS_EVENT\" taskFunctionCode=\"28\"" + tail + kIds +
                             " channelID=\"1\" deviceID=\"131076\"/>\n"},
    });
}

TEST(KyxEvent, DiskSetAdapterTextAndBatteryReadings) {
    // The handle needs more than 32 bits: 0x100000002 is 4294967298, and a converter that read
    // just the low word would print 2.
    const auto diskSet = [](uint32_t code) { return Rec(0x400000).u32(4, code).u64(8, 0x100000002ull).u64(16, 5); };
    // Handle and creator are expected for invalid codes too, so one helper serves both kinds of
    // case.
    const auto ds = [](const char* type, const char* code) {
        return head("KYX_EM_DISK_SET", "0x400000") + " diskSetEventType=\"" + type + "\" diskSetEventCode=\"" + code +
               "\" handle=\"4294967298\" creatorId=\"5\"" + kIds + "/>\n";
    };
    std::string readings;
    Rec battery(0x8000000);
    // These stand in the order of the record's words, starting at offset 4. The loop below runs to
    // 21, so a name added or removed here needs the same change there.
    const char* names[] = {"capabilities_bits", "event_bits", "status_bits", "temperature", "current",
                           "designCapacity", "fullCapacity", "remainingCapacity", "DramCurrentDraw",
                           "nextReconDate", "lastReconDate", "tabStatusRegisterBits", "tabControlRegisterBits",
                           "rombStatusRegisterBits", "rombControlRegisterBits", "max_temperature", "voltage",
                           "batSubSysColdStartedDays", "batSubSysColdStartedHours",
                           "batSubSysColdStartedMinutes", "batSubSysColdStartedSeconds"};
    // Gives each word its own value, so two swapped or skipped readings can't cancel out. For i =
    // 3 the word at offset 16 holds 103 and the line must say temperature="103".
    for (uint32_t i = 0; i < 21; ++i) {
        battery.u32(4 + 4 * i, 100 + i);
        readings += std::string(" ") + names[i] + "=\"" + std::to_string(100 + i) + "\"";
    }
    // Disk set codes 1, 15 and 100 share one name while 16 is invalid, so the valid codes have a
    // gap between 15 and 100. In adapter text a control byte such as \x01 turns into one space,
    // and a carriage return with a line feed into two, one space per byte. The 324 characters are
    // what is left of 328 bytes after the kind word.
    check({
        {diskSet(1), ds("KYX_DSE_OS_MANAGED_CHANGE", "1")},
        {diskSet(15), ds("KYX_DSE_OS_MANAGED_CHANGE", "15")},
        {diskSet(100), ds("KYX_DSE_OS_MANAGED_CHANGE", "100")},
        {diskSet(0), ds("INVALID_DISKSET_EVENT", "0")},
        {diskSet(16), ds("INVALID_DISKSET_EVENT", "16")},
        // the controller's text is escaped, and names no object
        {Rec(16).text(4, "Fan <1> & \"2\" failed\x01"), head("KYX_EM_ADAPTER_TEXT", "0x10") +
             " adapterText=\"Fan &lt;1&gt; &amp; &quot;2&quot; failed \"/>\n"},
        // line breaks become spaces: an event stays one line
        {Rec(16).text(4, "Fan 1 failed\r\nreplace it\n"),
         head("KYX_EM_ADAPTER_TEXT", "0x10") + " adapterText=\"Fan 1 failed  replace it \"/>\n"},
        // a text that fills the record ends with the record
        {Rec(16).fill(4, 324, 'A'), head("KYX_EM_ADAPTER_TEXT", "0x10") + " adapterText=\"" + std::string(324, 'A') + "\"/>\n"},
        {Rec(0x4000000).u32(4, 3), head("KYX_EM_CONTAINER_SCSI_EVENT", "0x4000000") +
             " containerScsiEventType=\"KYX_CE_MASTER_BADBLOCK_FAIL\" containerScsiEventCode=\"0\"" + kIds + "/>\n"},
        {battery, head("KYX_EM_ENHANCED_BATTERY_CHANGE", "0x8000000") + readings + kIds + "/>\n"},
    });
}

// Expanded events: group 4, subtype 8, priority 12, container 16, bytes 20-22, the subtype's data from 24.
Rec expanded(uint32_t group, uint32_t subtype) {
    // Bytes 20, 21 and 22 come out as channel 2, device 3 and LUN 1 in the SCSI lines. Read as one
    // little-endian word, the same bytes give 2 + 3 * 256 + 1 * 65536 = 66306, the logical drive
    // of the bad stripe case.
    return Rec(0x10000000).u32(4, group).u32(8, subtype).u32(12, 1).u32(16, 6).u8(20, 2).u8(21, 3).u8(22, 1);
}

// The fixed priority matches the 1 that expanded() stores at offset 12. A record with another
// priority needs its own expected text.
std::string exHead(const char* group, uint32_t code) {
    return head("KYX_EM_EXPANDED_EVENT", "0x10000000") + " groupType=\"" + group + "\" groupCode=\"" +
           std::to_string(code) + "\" priority=\"1\"";
}

// Covers the groups whose generic subtype carries free text. Groups 0 and 7 stop after the
// priority and print no subtype, although the record holds subtype 1.
TEST(KyxEvent, ExpandedGroupsOfText) {
    const std::string fw = exHead("KYX_EXE_FIRMWARE_GROUP", 1);
    const std::string cl = exHead("KYX_EXE_CLUSTER_GROUP", 4);
    const std::string en = exHead("KYX_EXE_ENCLOSURE_GROUP", 5);
    const std::string ge = exHead("KYX_EXE_GENERIC_GROUP", 6);
    // Of these groups the cluster text alone names objects, taking logical drive 6 from the word
    // at 16. The firmware text starts at 28 + 64 = 92, right behind the file name, so a name
    // without a NUL would swallow the "x" if its length were not bounded. The other groups have
    // their text at 28.
    check({
        {expanded(0, 1), exHead("KYX_EXE_UNKNOWN_GROUP", 0) + "/>\n"},
        {expanded(7, 1), exHead("INVALID_EXPANDED_EVENT", 7) + "/>\n"},
        {expanded(1, 0), fw + " subType=\"KYX_EXE_FW_UNKNOWN_SUBTYPE\" subTypeCode=\"0\"/>\n"},
        // firmware generic: the line at 24, the file name at 28 (64 bytes), the text at 92
        {expanded(1, 1).u32(24, 42).text(28, "cache.c").text(92, "dirty > 90%"),
         fw + " subType=\"KYX_EXE_FW_GENERIC\" subTypeCode=\"1\" filename=\"cache.c\" line=\"42\" text=\"dirty &gt; 90%\"/>\n"},
        // a file name without its NUL stops at its 64 bytes
        {expanded(1, 1).fill(28, 64, 'f').text(92, "x"),
         fw + " subType=\"KYX_EXE_FW_GENERIC\" subTypeCode=\"1\" filename=\"" + std::string(64, 'f') +
             "\" line=\"0\" text=\"x\"/>\n"},
        {expanded(1, 9), fw + " subType=\"UNKNOWN_EXPANDED_FIRMWARE_SUBTYPE\" subTypeCode=\"9\"/>\n"},
        {expanded(4, 0), cl + " subType=\"KYX_EXE_CL_UNKNOWN_SUBTYPE\" subTypeCode=\"0\"/>\n"},
        {expanded(4, 1).text(28, "peer lost"),
         cl + " subType=\"KYX_EXE_CL_GENERIC\" subTypeCode=\"1\" text=\"peer lost\"" + kIds + " logicalDriveID=\"6\"/>\n"},
        {expanded(4, 2), cl + " subType=\"UNKNOWN_EXPANDED_CLUSTER_EVENT\" subTypeCode=\"2\"/>\n"},
        {expanded(5, 0), en + " subType=\"KYX_EXE_ENC_UNKOWN_SUBTYPE\" subTypeCode=\"0\"/>\n"},
        {expanded(5, 1).text(28, "door"), en + " subType=\"KYX_EXE_ENC_GENERIC\" subTypeCode=\"1\" text=\"door\"/>\n"},
        {expanded(5, 3), en + " subType=\"UNKNOWN_EXPANDED_ENCLOSURE_EVENT\" subTypeCode=\"3\"/>\n"},
        {expanded(6, 0), ge + " subType=\"KYX_EXE_GENERIC_UNKNOWN_SUBTYPE\" subTypeCode=\"0\"/>\n"},
        {expanded(6, 1).text(28, "hello"), ge + " subType=\"KYX_EXE_GENERIC\" subTypeCode=\"1\" text=\"hello\"/>\n"},
        {expanded(6, 1).text(28, "\rhello\nworld"),
         ge + " subType=\"KYX_EXE_GENERIC\" subTypeCode=\"1\" text=\" hello world\"/>\n"},
        {expanded(6, 4), ge + " subType=\"UNKNOWN_EXPANDED_GENERIC_EVENT\" subTypeCode=\"4\"/>\n"},
    });
}

TEST(KyxEvent, ExpandedScsiGroup) {
    // word 24 = 77; words 28, 32, 36, 40 = 2, 100, 200, 300
    const auto scsi = [](uint32_t subtype, uint32_t w28 = 2) {
        // The word at 28 is the one the cases vary, because its meaning depends on the subtype: a
        // code for subtypes 5 and 6, a byte count for 7, packed sense bytes for 11.
        return expanded(2, subtype).u32(24, 77).u32(28, w28).u32(32, 100).u32(36, 200).u32(40, 300);
    };
    const std::string h = exHead("KYX_EXE_SCSI_GROUP", 2);
    // Serves the subtypes whose code directly follows the name. The generic subtype puts its text
    // in between, and the two unknown ones print no code, so those three lines are written out in
    // the table.
    const auto sub = [&](const char* name, uint32_t code) {
        return h + " subType=\"" + name + "\" subTypeCode=\"" + std::to_string(code) + "\"";
    };
    // LUN, channel and device come from bytes 22, 20 and 21 as expanded() sets them.
    const std::string tail = " lun=\"1\"" + kIds + " channelID=\"2\" deviceID=\"3\"/>\n";
    // Twelve bytes from offset 28, in memory order: the words 2, 100 and 200 appear as 02, 64 and
    // c8, each followed by three zero bytes.
    const std::string cdb = " cdb=\"02 00 00 00 64 00 00 00 c8 00 00 00\"";
    // The data starts at 28 + 12 = 40, where the word 300 is 0x12c and so reads 2c 01 00 00. With
    // the 28 zero bytes added below, that makes 32 bytes.
    std::string data = " data=\"2c 01 00 00";
    for (int i = 0; i < 28; ++i) data += " 00";
    data += "\"";
    // An unknown repair code leaves out the code attribute as well as the name, as in the cases
    // (5, 4) and (6, 0). The sense word 0x00290603 is taken from its low byte up: key 3, asc 6,
    // ascq 0x29 = 41. Subtype 14 overwrites the 100 at offset 32 with its repair code, so its
    // range comes from the words at 36 and 40 instead of 32 and 36.
    check({
        {scsi(0), h + " subType=\"KYX_EXE_SCSI_UNKNOWN_SUBTYPE\"/>\n"},
        {expanded(2, 1).text(28, "bus hung"),
         h + " subType=\"KYX_EXE_SCSI_GENERIC\" text=\"bus hung\" subTypeCode=\"1\"" + kIds + "/>\n"},
        {scsi(2), sub("KYX_EXE_SCSI_BUS_RESET", 2) + " bus=\"2\" isInBound=\"3\"/>\n"},
        {scsi(3), sub("KYX_EXE_SCSI_NEXUS_DEAD", 3) + " bus=\"2\"" + tail},
        {scsi(4), sub("KYX_EXE_SCSI_SPINUP_FAILED", 4) + tail},
        {scsi(5, 1), sub("KYX_EXE_SCSI_MEDIUM_ERROR", 5) +
             " bbrPossibleType=\"KYX_EXE_SCSI_BBR_NOT_POSSIBLE\" bbrPossibleCode=\"1\" lbaStart=\"100\" lbaEnd=\"200\"" + tail},
        {scsi(5, 2), sub("KYX_EXE_SCSI_MEDIUM_ERROR", 5) +
             " bbrPossibleType=\"KYX_EXE_SCSI_BBR_POSSIBLE\" bbrPossibleCode=\"2\" lbaStart=\"100\" lbaEnd=\"200\"" + tail},
        {scsi(5, 3), sub("KYX_EXE_SCSI_MEDIUM_ERROR", 5) +
             " bbrPossibleType=\"KYX_EXE_SCSI_BBR_UNKNOWN\" bbrPossibleCode=\"3\" lbaStart=\"100\" lbaEnd=\"200\"" + tail},
        {scsi(5, 4), sub("KYX_EXE_SCSI_MEDIUM_ERROR", 5) +
             " bbrPossibleType=\"UNKNOWN bbrPossibleType\" lbaStart=\"100\" lbaEnd=\"200\"" + tail},
        {scsi(6, 1), sub("KYX_EXE_SCSI_BAD_BLOCK_REC", 6) + " bbrEvtType=\"KYX_EXE_SCSI_BBR_STARTING\" bbrEvtCode=\"1\"" + tail},
        {scsi(6, 2), sub("KYX_EXE_SCSI_BAD_BLOCK_REC", 6) + " bbrEvtType=\"KYX_EXE_SCSI_BBR_COMPLETING\" bbrEvtCode=\"2\"" + tail},
        {scsi(6, 3), sub("KYX_EXE_SCSI_BAD_BLOCK_REC", 6) +
             " bbrEvtType=\"KYX_EXE_SCSI_BBR_CONFLICTING_ACTIONS\" bbrEvtCode=\"3\"" + tail},
        {scsi(6, 0), sub("KYX_EXE_SCSI_BAD_BLOCK_REC", 6) + " bbrEvtType=\"UNKNOWN bbrEvtType\"" + tail},
        {scsi(7), sub("KYX_EXE_SCSI_INVALID_IO_SIZE", 7) + " actualIoBytes=\"2\" expectedIoBytes=\"100\"" + tail},
        // no ids for subtype 8
        {scsi(8), sub("KYX_EXE_SCSI_DISABLING_CHANNEL", 8) + " bus=\"2\" error=\"3\"/>\n"},
        {scsi(9), sub("KYX_EXE_SCSI_CANNOT_READY_DEVICE", 9) + tail},
        {scsi(10), sub("KYX_EXE_SCSI_CHANNEL_TIMEOUT", 10) + " bus=\"2\" commands=\"77\"/>\n"},
        {scsi(11, 0x00290603), sub("KYX_EXE_SCSI_UNKNOWN_SENSE_DATA", 11) + " key=\"3\" asc=\"6\" ascq=\"41\"" + tail},
        {scsi(12), sub("KYX_EXE_SCSI_SENSE_DATA", 12) + cdb + data + tail},
        {scsi(13), sub("KYX_EXE_SCSI_COMMAND_TIMEOUT", 13) + cdb + tail},
        // the block range after the word at 32; the logical drive is the word at 20 (bytes 2, 3, 1, 0)
        {scsi(14).u32(32, 2), sub("KYX_EXE_SCSI_BAD_STRIPE_ERROR", 14) +
             " bbrPossibleType=\"KYX_EXE_SCSI_BBR_POSSIBLE\" bbrPossibleCode=\"2\" lbaStart=\"200\" lbaEnd=\"300\"" + kIds +
             " logicalDriveID=\"66306\"/>\n"},
        {scsi(15), sub("KYX_EXE_SCSI_IO_RATE_WARNING", 15) + tail},
        {scsi(16), sub("KYX_EXE_SCSI_NEW_DEVICE_FOUND", 16) + tail},
        {scsi(17), h + " subType=\"UNKNOWN_EXPANDED_SCSI_EVENT_SUBTYPE\"/>\n"},
    });
}

// Covers subtypes 0 to 9 of the container group, where the bytes from 28 on are read as a drive
// address, as text or as a number, depending on the subtype.
TEST(KyxEvent, ExpandedContainerGroup) {
    const std::string h = exHead("KYX_EXE_CONTAINER_GROUP", 3);
    const auto sub = [&](const char* name, uint32_t code) {
        return h + " subType=\"" + name + "\" subTypeCode=\"" + std::to_string(code) + "\"";
    };
    // Logical drive 6 is the container word that expanded() puts at offset 16.
    const std::string ld = kIds + " logicalDriveID=\"6\"/>\n";
    // word 24 the code or first value; drive bus, id, LUN bytes 28-30, dedicated flag byte 31
    const auto ct = [](uint32_t subtype, uint32_t w24) {
        // As one word, bytes 28 to 31 are 1 + 4 * 256 + 0 + 1 * 16777216 = 16778241, which the
        // used-space case expects as its chunk count.
        return expanded(3, subtype).u32(24, w24).u8(28, 1).u8(29, 4).u8(30, 0).u8(31, 1).u32(32, 64);
    };
    const std::string spare = " hotSpareBusNumber=\"1\" hotSpareID=\"4\" hotSpareLUN=\"0\"";
    const std::string member = " memberWithErrorBusNumber=\"1\" memberWithErrorID=\"4\" memberWithErrorLUN=\"0\"";
    // Channel and device repeat bus 1 and id 4 of the failing member. They are expected for
    // metadata codes 0 and 3 too, where the member attributes themselves are left out.
    const std::string memberIds = kIds + " channelID=\"1\" deviceID=\"4\"/>\n";
    const std::string replaced = sub("KYX_EXE_CT_REPLACED_HOTSPARE", 4);
    const std::string metadata = sub("KYX_EXE_CT_METADATA_ERROR", 5);
    // The dedicated flag is printed only for replacement code 1, though the byte is set in the
    // other cases as well. Codes 2 and 3 keep the spare's address, 0 and 4 drop it. Subtypes 6 and
    // 9 share the name of subtype 0 but print no code, which is why their lines don't use sub().
    check({
        {ct(0, 0), sub("KYX_EXE_CT_UNKNOWN_SUBTYPE", 0) + "/>\n"},
        {expanded(3, 1).text(28, "rebuilt"), sub("KYX_EXE_CT_GENERIC", 1) + " text=\"rebuilt\"" + ld},
        {ct(2, 12), sub("KYX_EXE_CT_SCRUB_MEDIUM_ERROR", 2) + " errorCount=\"12\"" + ld},
        {ct(3, 40), sub("KYX_EXE_CT_PPI_UPDATE", 3) + " age=\"40\"/>\n"},
        {ct(4, 0), replaced + " replaceEventType=\"KYX_EXE_UNKNOWN_EVENT\" replaceEventCode=\"0\"" + ld},
        {ct(4, 1), replaced + " replaceEventType=\"KYX_EXE_REPLACE_SUCCESS\" replaceEventCode=\"1\"" + spare +
                       " bIsDedicated=\"1\"" + ld},
        {ct(4, 2), replaced + " replaceEventType=\"KYX_EXE_REPLACE_TOO_SMALL\" replaceEventCode=\"2\"" + spare + ld},
        {ct(4, 3), replaced + " replaceEventType=\"KYX_EXE_REPLACE_DEDICATED_NON_EXIST\" replaceEventCode=\"3\"" + spare + ld},
        {ct(4, 4), replaced + " replaceEventType=\"UNKNOWN replaceEventType\"" + ld},
        {ct(5, 0), metadata + " mDataEventType=\"KYX_EXE_METADATA_UNKNOWN_EVENT\" mDataEventCode=\"0\"" + memberIds},
        {ct(5, 1), metadata + " mDataEventType=\"KYX_EXE_METADATA_READ_ERROR\" mDataEventCode=\"1\"" + member + memberIds},
        {ct(5, 2), metadata + " mDataEventType=\"KYX_EXE_METADATA_CRC_FAILURE\" mDataEventCode=\"2\"" + member + memberIds},
        {ct(5, 3), metadata + " mDataEventType=\"UNKNOWN mDataEventType\"" + memberIds},
        {ct(6, 0), h + " subType=\"KYX_EXE_CT_UNKNOWN_SUBTYPE\"/>\n"},
        {ct(7, 2), sub("KYX_EXE_CT_SNAPSHOT_DEAD_BACKING", 7) + " reason=\"2\"" + ld},
        // total chunks at 24, used at 28 (bytes 1, 4, 0, 1), chunk size at 32
        {ct(8, 1000), sub("KYX_EXE_CT_SNAPSHOT_USED_TARGET_SPACE", 8) +
             " totalTargetChunks=\"1000\" usedTargetChunks=\"16778241\" chunkSize=\"64\"" + ld},
        {ct(9, 0), h + " subType=\"KYX_EXE_CT_UNKNOWN_SUBTYPE\"/>\n"},
    });
}

// Parameters start at offset 8 behind their count, so the record has room for (328 - 8) / 4 = 80
// of them. Whatever count the controller reports, reading must stop there.
TEST(KyxEvent, FirmwareParameters) {
    const std::string h = head("KYX_EM_UNRECOGNIZED_FW_EVENT", "0x80000000");
    std::string all;
    Rec full(0x80000000u);
    full.u32(4, 0xFFFFFFFF);  // a count past what the record holds: its 80 parameters
    for (uint32_t i = 0; i < 80; ++i) {
        // The most negative 32-bit value is also the widest when printed, 11 characters. The last
        // one, for i = 79, is at offset 324 and ends with the record.
        full.u32(8 + 4 * i, 0x80000000u);
        all += " fwParam" + std::to_string(i) + "=\"-2147483648\"";
    }
    // The count limits the output, not the data: the fourth word, 9, is left out when the count is
    // 3, and the 4 at offset 8 when it is 0. Values are signed, so 0xFFFFFFFF prints as -1.
    check({
        {Rec(0x80000000u).u32(4, 3).u32(8, 0xFFFFFFFF).u32(12, 0).u32(16, 5).u32(20, 9),
         h + " fwParam0=\"-1\" fwParam1=\"0\" fwParam2=\"5\"" + kIds + "/>\n"},
        {Rec(0x80000000u).u32(4, 0).u32(8, 4), h + kIds + "/>\n"},
        {full, h + all + kIds + "/>\n"},
    });
}

TEST(KyxEvent, DateIsTheOverrideOrTheClock) {
    // The virtual clock is shared by the whole process. The checks below use EXPECT, so a mismatch
    // can't return early and skip the switch back to the real clock.
    stor::seam::useVirtualClock(1700000000);
    EXPECT_EQ(lineOf(Rec(1), 0), "\t<event Date=\"1700000000\" eventType=\"KYX_EM_ACKNOWLEDGE\" eventCode=\"0x1\"/>\n");
    EXPECT_EQ(lineOf(Rec(1), 5), "\t<event Date=\"5\" eventType=\"KYX_EM_ACKNOWLEDGE\" eventCode=\"0x1\"/>\n");
    stor::seam::useRealClock();
}

TEST(KyxEvent, LinesFollowEachOtherAndStayUnderTheLongestLine) {
    // The records whose lines are longest: all text escaped, every parameter at its widest.
    Rec fw = expanded(1, 1).u32(24, 0xFFFFFFFF).u32(4, 1).u32(12, 0xFFFFFFFF).fill(28, 300, '"');
    Rec params(0x80000000u);
    params.u32(4, 80);
    for (uint32_t i = 0; i < 80; ++i) params.u32(8 + 4 * i, 0x80000000u);
    // A quote grows to six bytes and an ampersand to five, so 324 quotes become 1944 bytes. The
    // short record comes last to show that a normal line still follows the long ones.
    const Rec records[] = {Rec(16).fill(4, 324, '"'), fw, expanded(4, 1).u32(16, 0x7FFFFFFE).fill(28, 300, '&'),
                           params, Rec(0x800000)};
    // Starts far below the length of one line, so the stream has to grow while earlier lines are
    // already in it and must keep them.
    ApiXmlWriter data(64);
    size_t before = 0;
    for (const Rec& r : records) {
        // ASSERT, because the length differences below mean nothing once a conversion has failed.
        // The date 0xFFFFFFFF is the widest one, ten digits.
        ASSERT_EQ(kyxEventToXML(kAdapter, r.record(), data, 0xFFFFFFFF), 0);
        const size_t length = data.getStream().getLength();
        // The stream accumulates, so the difference is the length of this line alone. getEvents
        // reserves this maximum before it takes an event from a fixed buffer's queue, and a longer
        // line would have no room once its event was drained.
        EXPECT_LE(length - before, kyx::kKyxEventLineMax);
        before = length;
    }
    const std::string text(data.getStream().getText(), data.getStream().getLength());
    size_t lines = 0;
    // Stepping one past each hit keeps the search from finding the same line again.
    for (size_t at = 0; (at = text.find("\t<event Date=\"4294967295\"", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, std::size(records));
    EXPECT_EQ(text.back(), '\n');
    // The length does not count the terminator, but the byte after the text must still be NUL for
    // callers that treat it as a C string.
    EXPECT_EQ(data.getStream().getText()[text.size()], '\0');
}

TEST(KyxEvent, AttributeTextIsCutAtACharacterBoundary) {
    kyx::EventAttributeText a;
    // Each quote is escaped to six bytes, so one value grows to 2400 bytes and five of them go far
    // past the capacity.
    const std::string quotes(400, '"');
    for (int i = 0; i < 5; ++i) a.writeText("t", quotes.c_str(), quotes.size());  // 5 x 2406 escaped bytes
    a.writeUnsigned("after", 1);
    const std::string text(a.text(), a.length());
    EXPECT_LE(text.size(), kyx::EventAttributeText::kCapacity - 1);
    // Together with the check above, this allows at most five unused bytes: the cut gives up less
    // than one whole escape.
    EXPECT_GT(text.size(), kyx::EventAttributeText::kCapacity - 1 - 6);
    EXPECT_EQ(text.find(" after="), std::string::npos);
    // Only whole escapes, and every value closed.
    ASSERT_EQ(text.back(), '"');
    // Quotes inside a value are escaped, so a bare quote can only open or close one. An odd count
    // would mean a value was left open.
    size_t quotesSeen = 0;
    for (char c : text) quotesSeen += c == '"';
    EXPECT_EQ(quotesSeen % 2, 0u);
    const std::string body = text.substr(0, text.size() - 1);
    // The last value is the one that may have been cut. Its content consists of six-byte escapes
    // only, so a remainder after division by 6 reveals an escape cut in the middle.
    const size_t lastValue = body.rfind("=\"");
    const std::string value = body.substr(lastValue + 2);
    EXPECT_EQ(value.size() % 6, 0u) << value.substr(value.size() > 12 ? value.size() - 12 : 0);
    // A number that does not fit is left out whole.
    kyx::EventAttributeText b;
    // With its name and quotes this takes 2035 bytes and fits, while the number attribute needs 20
    // more and does not. A number cut short would read as a different, valid number, so it must
    // vanish entirely.
    const std::string fill(2030, 'x');
    b.writeText("f", fill.c_str(), fill.size());
    b.writeUnsigned("number", 1234567890);
    EXPECT_EQ(std::string(b.text(), b.length()), " f=\"" + fill + "\"");
}

}  // namespace
