// The controller's log records as the controller lays them out (bytes at their offsets) -> the exact XML.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/ops/KyxControllerLog.h"
#include "platform/seam_control.h"

namespace {

constexpr uint32_t kAdapter = 2;

// Raw bytes filled at offsets, copied into the record type the controller library fills.
struct Bytes {
    std::vector<uint8_t> bytes;
    // Starts zeroed, so offsets a test does not set read as zero in the record.
    explicit Bytes(size_t size) : bytes(size, 0) {}
    Bytes& u8(size_t at, uint8_t v) {
        bytes.at(at) = v;
        return *this;
    }
    // Words go in lowest byte first: 2026 is 0x07EA, so 0xEA lands at the offset and 0x07 after
    // it. The wider writers build on this one, and the bounds check of at() in u8 covers them too.
    Bytes& u16(size_t at, uint16_t v) { return u8(at, uint8_t(v)).u8(at + 1, uint8_t(v >> 8)); }
    Bytes& u32(size_t at, uint32_t v) { return u16(at, uint16_t(v)).u16(at + 2, uint16_t(v >> 16)); }
    Bytes& u64(size_t at, uint64_t v) { return u32(at, uint32_t(v)).u32(at + 4, uint32_t(v >> 32)); }
    // Copies n bytes as they are, zeros included, without the bounds check of u8; the caller keeps
    // at + n inside the buffer.
    Bytes& raw(size_t at, const char* s, size_t n) {
        std::memcpy(bytes.data() + at, s, n);
        return *this;
    }
    template <class T>
    void into(T& record) const {
        // A size mismatch ends this function before the copy, because ASSERT_EQ returns from it;
        // the record then keeps its old contents.
        ASSERT_EQ(sizeof record, bytes.size());
        std::memcpy(&record, bytes.data(), sizeof record);
    }
};

std::string textOf(ApiXmlWriter& out) { return std::string(out.getStream().getText(), out.getStream().getLength()); }

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The sizes fix how many entries fit: 2016 is 42 entries of 48 bytes, and 4092 is 341 of 12. In
// the NVRAM log, entries of 336 bytes start at offset 8, so 59 fit whole and a sixtieth would end
// at 20168. The test of the counts at the end relies on these numbers.
TEST(KyxControllerLog, RecordSizes) {
    EXPECT_EQ(sizeof(KYX_NVRAM_LOG), 20160u);
    EXPECT_EQ(sizeof(kyx::KyxDeadDriveLog), 2016u);
    EXPECT_EQ(sizeof(kyx::KyxDriveErrorLog), 4092u);
}

TEST(KyxControllerLog, NvramEntriesKeepTheirTimeAndUndatedOnesAreDatedNow) {
    // Fixes the current time, which becomes the date of entry 1, whose own time is zero.
    stor::seam::useVirtualClock(1700000000);
    Bytes log(20160);
    log.u8(0, 3);
    log.u32(8, 1650000000).u32(16, 1024);                         // entry 0: time, then the event record
    log.u32(8 + 336, 0).u32(16 + 336, 32).u32(20 + 336, 4);       // entry 1: no time; container 4 changed
    log.u32(8 + 672, 1650000500).u32(16 + 672, 3);                 // entry 2: a kind nobody decodes
    log.u32(8 + 1008, 1650000900).u32(16 + 1008, 2048);            // past the count: not written
    auto record = std::make_unique<KYX_NVRAM_LOG>();
    log.into(*record);
    ApiXmlWriter out(256);
    kyx::writeNvramEventLog(kAdapter, *record, out);
    EXPECT_EQ(textOf(out),
              "<eventlog>\n"
              "\t<event Date=\"1650000000\" eventType=\"KYX_EM_ADAPTER_PAUSED\" eventCode=\"0x400\" adapterID=\"2\"/>\n"
              "\t<event Date=\"1700000000\" eventType=\"KYX_EM_CONTAINER_CHANGE\" eventCode=\"0x20\" adapterID=\"2\" "
              "logicalDriveID=\"4\"/>\n"
              "\t<event Date=\"1650000500\" eventType=\"UNKNOWN\" eventCode=\"0x3\"/>\n"
              "</eventlog>\n");
}

// A controller's text with line breaks in it stays inside its event's one line.
TEST(KyxControllerLog, EachNvramEntryIsOneLine) {
    Bytes log(20160);
    log.u8(0, 2);
    // The 15 bytes take in the terminator. Each line break character turns into one space, so the
    // carriage return and line feed at the end give two.
    log.u32(8, 1650000000).u32(16, 16).raw(20, "first\nsecond\r\n", 15);  // adapter text
    log.u32(8 + 336, 1650000001).u32(16 + 336, 1024);
    auto record = std::make_unique<KYX_NVRAM_LOG>();
    log.into(*record);
    ApiXmlWriter out(256);
    kyx::writeNvramEventLog(kAdapter, *record, out);
    EXPECT_EQ(textOf(out),
              "<eventlog>\n"
              "\t<event Date=\"1650000000\" eventType=\"KYX_EM_ADAPTER_TEXT\" eventCode=\"0x10\" "
              "adapterText=\"first second  \"/>\n"
              "\t<event Date=\"1650000001\" eventType=\"KYX_EM_ADAPTER_PAUSED\" eventCode=\"0x400\" adapterID=\"2\"/>\n"
              "</eventlog>\n");
}

TEST(KyxControllerLog, DeadDriveEntries) {
    Bytes sense(48), plain(48);
    sense.u8(1, 5).u8(2, 2).u8(3, 1).u8(5, 10).u8(6, 20).u8(7, 3).u8(8, 17).u8(9, 12).u16(10, 2026);
    sense.raw(12, "SN1\x01", 4);                           // then zeros: dropped
    sense.raw(20, "VEND\x01\xff<&\"PROD", 13);             // then three zeros: kept as "?"
    // The reason code splits by bytes: 0x04031100 is major reason 4, sense key 3, ASC 0x11 = 17
    // and ASCQ 0. The whole is also written in decimal, as 67309824.
    sense.u32(36, 0x04031100).u64(40, 0x5000C500DEADBEEFull);
    // The zero between A and B is inside the text and becomes a question mark; just the zeros
    // after B are dropped. Major reason 2 carries no sense bytes, so the sense attributes are
    // absent.
    plain.u8(1, 1).u8(2, 0).u16(10, 2025).raw(12, "A\0B", 3).raw(20, "VENDOR  PRODUCT1", 16);
    plain.u32(36, 0x02000005).u64(40, 7);
    kyx::KyxDeadDriveLog log{};
    sense.into(log[0]);
    plain.into(log[1]);
    ApiXmlWriter out(256);
    kyx::writeDeadDriveEntries(kAdapter, log, 2, out);
    EXPECT_EQ(textOf(out),
              "    <deadDriveEntry adapterID=\"2\" channelID=\"2\" deviceID=\"5\" entryType=\"1\" rtcSeconds=\"10\" "
              "rtcMinutes=\"20\" rtcHours=\"3\" rtcDay=\"17\" rtcMonth=\"12\" rtcYear=\"2026\" serialNumber=\"SN1?\" "
              "vendorProductID=\"VEND??&lt;&amp;&quot;PROD???\" failureReasonCode=\"67309824\" majorReasonCode=\"4\" "
              "senseKey=\"3\" senseASC=\"17\" senseASCQ=\"0\" deviceAddress=\"5764824130560835311\"/>\n"
              "    <deadDriveEntry adapterID=\"2\" channelID=\"0\" deviceID=\"1\" entryType=\"0\" rtcSeconds=\"0\" "
              "rtcMinutes=\"0\" rtcHours=\"0\" rtcDay=\"0\" rtcMonth=\"0\" rtcYear=\"2025\" serialNumber=\"A?B\" "
              "vendorProductID=\"VENDOR  PRODUCT1\" failureReasonCode=\"33554437\" majorReasonCode=\"2\" "
              "deviceAddress=\"7\"/>\n");
}

TEST(KyxControllerLog, SenseBytesOnlyForTheMajorReasonsThatCarryThem) {
    for (uint32_t major = 0; major < 8; ++major) {
        kyx::KyxDeadDriveLog log{};
        // The shift binds tighter than the or, so major 4 gives 0x04010203. The low bytes 1, 2 and
        // 3 tell key, ASC and ASCQ apart.
        Bytes(48).u32(36, major << 24 | 0x010203).into(log[0]);
        ApiXmlWriter out(256);
        kyx::writeDeadDriveEntries(kAdapter, log, 1, out);
        const bool carries = major == 1 || major == 4 || major == 6;
        EXPECT_EQ(textOf(out).find(" senseKey=\"1\" senseASC=\"2\" senseASCQ=\"3\" ") != std::string::npos, carries)
            << "major " << major;
    }
}

TEST(KyxControllerLog, DriveErrorEntriesLocateTheDriveFromTheFirstWord) {
    kyx::KyxDriveErrorLog log{};
    // Bits 0 to 3 of the first word are the low part of the device ID, bits 4 to 6 its high part,
    // worth 65536 each, and bits 7 to 12 the channel. 0x1A3 gives 3, 2 and 3, so the device ID is
    // 2 x 65536 + 3 = 131075. All ones give 15, 7 and 63, so it is 7 x 65536 + 15 = 458767.
    Bytes(12).u32(0, 0x1A3).u8(4, 7).u8(5, 8).u8(6, 9).into(log[0]);
    Bytes(12).u32(0, 0xFFFFFFFF).u8(4, 255).into(log[1]);  // bits above the channel's ignored
    ApiXmlWriter out(256);
    kyx::writeDriveErrorEntries(kAdapter, log, 2, out);
    EXPECT_EQ(textOf(out),
              "    <driveErrorEntry adapterID=\"2\" channelID=\"3\" deviceID=\"131075\" numParityErrors=\"7\" "
              "linkFailures=\"8\" hwErrors=\"9\"/>\n"
              "    <driveErrorEntry adapterID=\"2\" channelID=\"63\" deviceID=\"458767\" numParityErrors=\"255\" "
              "linkFailures=\"0\" hwErrors=\"0\"/>\n");
}

// A count the controller answers past what its record holds writes only the entries the record holds.
TEST(KyxControllerLog, CountsAreBoundedByTheRecords) {
    stor::seam::useVirtualClock(1700000000);
    auto nvram = std::make_unique<KYX_NVRAM_LOG>();
    Bytes nvramBytes(20160);
    nvramBytes.u8(0, 255);
    nvramBytes.into(*nvram);
    ApiXmlWriter events(256);
    kyx::writeNvramEventLog(kAdapter, *nvram, events);
    // The tab and the trailing space keep the enclosing eventlog tag out of the count.
    EXPECT_EQ(countOf(textOf(events), "\t<event "), 59u);

    kyx::KyxDeadDriveLog dead{};
    kyx::KyxDriveErrorLog errors{};
    // The counts sit on both sides of each record's limit, 42 and 341, and end with the largest
    // 32-bit value.
    for (uint32_t count : {0u, 1u, 42u, 43u, 341u, 342u, 0xFFFFFFFFu}) {
        ApiXmlWriter a(256), b(256);
        kyx::writeDeadDriveEntries(kAdapter, dead, count, a);
        kyx::writeDriveErrorEntries(kAdapter, errors, count, b);
        EXPECT_EQ(countOf(textOf(a), "<deadDriveEntry "), std::min(count, 42u)) << count;
        EXPECT_EQ(countOf(textOf(b), "<driveErrorEntry "), std::min(count, 341u)) << count;
    }
}

}  // namespace
