/*
 * Turns a controller's fixed-size log records into XML on the stream behind an ApiXmlWriter. The
 * three writers work alike: each cuts the stated count to what its record can hold, then walks the
 * entries in stored order. Tags go straight to the stream while attributes go through the writer,
 * so the order of the calls is the order of the output. The event log is wrapped in its own
 * element; the other two write bare entry lines.
 */
#include "kyx/ops/KyxControllerLog.h"

#include <algorithm>
#include <string>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/ops/KyxEvent.h"

namespace {

// A text field of a log record: its bytes, the ones no reader can show as "?".
std::string printable(const char* bytes, size_t count) {
    std::string text(bytes, count);
    for (char& c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Replacing bytes below 32 also removes every NUL, so callers can pass c_str() on without
        // the text being cut short.
        if (b < 32 || b > 127) c = '?';
    }
    return text;
}

}  // namespace

namespace kyx {

void writeNvramEventLog(uint32_t adapterId, const KYX_NVRAM_LOG& log, ApiXmlWriter& out) {
    VStream& stream = out.getStream();
    stream.writeString("<eventlog>\n");
    const uint32_t count = std::min<uint32_t>(log.count, KYX_NVRAM_LOG_MAX_ENTRIES);
    // The first event that gives a non-zero result ends the walk and later entries are left out,
    // but the closing tag is still written.
    for (uint32_t i = 0; i < count; ++i)
        if (kyxEventToXML(adapterId, log.entries[i].event, out, log.entries[i].time) != 0) break;
    stream.writeString("</eventlog>\n");
}

void writeDeadDriveEntries(uint32_t adapterId, const KyxDeadDriveLog& entries, uint32_t count, ApiXmlWriter& out) {
    VStream& stream = out.getStream();
    count = std::min(count, kDeadDriveLogEntries);
    for (uint32_t i = 0; i < count; ++i) {
        const KYX_DEAD_DRIVE_ENTRY& e = entries[i];
        // Trimming runs back from the end of the field, which need not be terminated. Only
        // trailing NULs go: "AB\0C\0\0" keeps length 4 and prints as "AB?C", and a field of
        // nothing but NULs gives an empty text.
        size_t serialLength = sizeof e.serialNumber;
        while (serialLength > 0 && e.serialNumber[serialLength - 1] == '\0') --serialLength;
        const uint32_t reason = e.failureReasonCode;
        // The top byte selects the major reason. For example 0x04031100 gives major 4, so the
        // sense fields follow as key 3, ASC 17 and ASCQ 0.
        const uint32_t major = reason >> 24;
        stream.writeString("    <deadDriveEntry");
        out.writeUnsigned("adapterID", adapterId);
        out.writeUnsigned("channelID", e.channelId);
        out.writeUnsigned("deviceID", e.deviceId);
        out.writeUnsigned("entryType", e.entryType);
        out.writeUnsigned("rtcSeconds", e.rtcSeconds);
        out.writeUnsigned("rtcMinutes", e.rtcMinutes);
        out.writeUnsigned("rtcHours", e.rtcHours);
        out.writeUnsigned("rtcDay", e.rtcDay);
        out.writeUnsigned("rtcMonth", e.rtcMonth);
        out.writeUnsigned("rtcYear", e.rtcYear);
        out.writeText("serialNumber", printable(e.serialNumber, serialLength).c_str());
        out.writeText("vendorProductID", printable(e.vendorProductId, sizeof e.vendorProductId).c_str());
        out.writeUnsigned("failureReasonCode", reason);
        out.writeUnsigned("majorReasonCode", major);
        // Only these reasons carry the drive's sense data in their low three bytes.
        if (major == 1 || major == 4 || major == 6) {
            out.writeUnsigned("senseKey", (reason >> 16) & 0xFF);
            out.writeUnsigned("senseASC", (reason >> 8) & 0xFF);
            out.writeUnsigned("senseASCQ", reason & 0xFF);
        }
        out.writeUnsigned64("deviceAddress", e.deviceAddress);
        stream.writeString("/>\n");
    }
}

void writeDriveErrorEntries(uint32_t adapterId, const KyxDriveErrorLog& entries, uint32_t count,
                            ApiXmlWriter& out) {
    VStream& stream = out.getStream();
    count = std::min(count, kDriveErrorLogEntries);
    for (uint32_t i = 0; i < count; ++i) {
        const KYX_DRIVE_ERROR_ENTRY& e = entries[i];
        // One word packs the whole address. For example 0x195 is target 5, LUN 1 and channel 3,
        // written as channelID 3 and deviceID 65541 (5 + (1 << 16)). Bits above 12 are ignored.
        const uint32_t w = e.location;
        stream.writeString("    <driveErrorEntry");
        out.writeUnsigned("adapterID", adapterId);
        out.writeUnsigned("channelID", (w >> 7) & 0x3F);
        // The device id as the tree numbers devices: target in the low half, LUN above it.
        out.writeUnsigned("deviceID", (w & 0xF) | (((w >> 4) & 7) << 16));
        out.writeUnsigned("numParityErrors", e.numParityErrors);
        out.writeUnsigned("linkFailures", e.linkFailures);
        out.writeUnsigned("hwErrors", e.hwErrors);
        stream.writeString("/>\n");
    }
}

}  // namespace kyx
