// The report reader: slot masks from the configuration tool's report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HotplugTestSupport.h"
#include "hotplug/ReportParser.h"

namespace {

using hotplug_test::report;

// Checks how the configuration tool's text becomes four slot masks and a list of device records.
// The mask cases feed in whole reports from the shared report() or small ones that devicesOnly()
// builds around device() blocks, and compare both the result code and the masks. The later tests
// look at the records behind the masks, at where reading starts and stops, at overlong lines and
// at the number given to a state text. The tests use no fixture and pass their text directly, so
// they need no machine root and no order among themselves.
struct MaskCase {
    const char* name;
    std::string text;
    int result;
    DiskStatus expected;
};

// The controller line has to stay in this short form: the cases that lack it, or that count 0
// controllers, get -1 even with a device listed.
std::string devicesOnly(const std::string& blocks) {
    return "Controllers found: 1\n" + std::string(70, '-') + "\nPhysical device information\n" +
           std::string(70, '-') + "\n" + blocks;
}

// The middle line keeps the state readable, because the reader skips the line right after a device
// header. One case puts a defunct state there and the slot still counts as ok.
std::string device(int number, const std::string& state) {
    return "      Device #" + std::to_string(number) + "\n         Device is a Hard drive\n" +
           "         State                    : " + state + "\n";
}

// Masks are listed as present, ok, failed and rebuilding, with bit n for slot n. In the first case
// slot 3 is rebuilding and also ok, so ok is 0x0B (slots 0, 1 and 3). Devices 6, 8 and 40 lose two
// on the way to a slot: 8 gives slot 6, mask 0x40, and 40 gives 38, which wraps to bit 6. The
// substr(21) calls cut off the first line, 20 characters and its newline.
TEST(ReportParser, MasksFromReports) {
    const std::vector<MaskCase> cases = {
        {"four states",
         report("Online (ONL)|Ready (RDY)|Defunct Disk Drive (DDD)|Rebuilding (RBL)"),
         0,
         {0x0F, 0x0B, 0x04, 0x08}},
        {"empty slot is failed", devicesOnly(device(0, "Does Not Exist (EMP)")), 0, {0x01, 0, 0x01, 0}},
        {"fail word", devicesOnly(device(1, "failed")), 0, {0x02, 0, 0x02, 0}},
        {"case matters", devicesOnly(device(1, "FAILED")), 0, {0x02, 0x02, 0, 0}},
        {"unknown state is ok", devicesOnly(device(2, "Something else")), 0, {0x04, 0x04, 0, 0}},
        {"no state line is ok",
         devicesOnly("Device #3\nDevice is a Hard drive\nVendor : X\n"),
         0,
         {0x08, 0x08, 0, 0}},
        {"device 8 is slot 6", devicesOnly(device(8, "Online")), 0, {0x40, 0x40, 0, 0}},
        {"device 6 is slot 4", devicesOnly(device(6, "Online")), 0, {0x10, 0x10, 0, 0}},
        {"device 5 stays slot 5", devicesOnly(device(5, "Online")), 0, {0x20, 0x20, 0, 0}},
        {"bits wrap at 32", devicesOnly(device(40, "Online")), 0, {0x40, 0x40, 0, 0}},
        {"no controllers", "Controllers found: 0\n" + report("Online").substr(21), -1, {0, 0, 0, 0}},
        {"no controller line", report("Online").substr(21), -1, {0, 0, 0, 0}},
        {"no devices",
         "Controllers found: 1\nPhysical device information\n   Channel #0:\n",
         -1,
         {0, 0, 0, 0}},
        {"empty text", "", -20, {0, 0, 0, 0}},
        {"carriage returns and tabs",
         "Controllers found: 2\r\n\r\nPhysical device information\r\n\tChannel #1:\r\n"
         "\t Device #2\r\n\tDevice is a Hard drive\r\n\tState\t: Hot Spare (HSP)\r\n",
         0,
         {0x04, 0x04, 0, 0}},
        {"two colons are no state",
         devicesOnly("Device #0\nDevice is\nState :: Defunct Disk Drive\n"),
         0,
         {0x01, 0x01, 0, 0}},
        {"empty state value", devicesOnly("Device #0\nDevice is\nState   :   \n"), 0, {0x01, 0x01, 0, 0}},
        {"line after device header is skipped",
         devicesOnly("Device #0\nState : Defunct Disk Drive\n"),
         0,
         {0x01, 0x01, 0, 0}},
        {"device without number names no slot",
         devicesOnly(device(0, "Online") + "Device #x\nis\nState : fail\n"),
         0,
         {0x01, 0x01, 0, 0}},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every bit starts set, so a mask left unwritten shows up, also in the failing cases,
        // which expect zeros.
        DiskStatus status{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
        EXPECT_EQ(parseResultInto(status, c.text.c_str(), static_cast<int>(c.text.size()), nullptr),
                  c.result);
        EXPECT_EQ(status.present, c.expected.present);
        EXPECT_EQ(status.ok, c.expected.ok);
        EXPECT_EQ(status.failed, c.expected.failed);
        EXPECT_EQ(status.rebuilding, c.expected.rebuilding);
    }
}

TEST(ReportParser, DeviceRecordsKeepChannelAndStateText) {
    std::string text =
        devicesOnly("   Channel #2:\n" + device(1, "Online (ONL) with a very long explanation after it"));
    std::vector<ReportDevice> devices;
    ASSERT_EQ(parseReport(text.c_str(), static_cast<int>(text.size()), devices, nullptr), 0);
    ASSERT_EQ(devices.size(), 1u);
    // The channel comes from the header line above the device block, which does not name it
    // itself.
    EXPECT_EQ(devices[0].channel, 2);
    EXPECT_EQ(devices[0].deviceNo, 1);
    EXPECT_STREQ(devices[0].state, "Online (ONL) with a very long e");  // 31 characters kept
    // Cutting the kept text does not disturb the code, which is still the one for Online.
    EXPECT_EQ(devices[0].stateCode, 5);
}

TEST(ReportParser, DriveListLineStartsTheDeviceSectionAtTheNextSeparator) {
    // Without the "Physical device information" title, the separator after a drive list opens the devices.
    std::string text = "Controllers found: 1\n   Drive(s) (Channel,Device)      : 0,0 0,1\n" +
                       std::string(70, '-') + "\n" + device(3, "Online");
    std::vector<ReportDevice> devices;
    ASSERT_EQ(parseReport(text.c_str(), static_cast<int>(text.size()), devices, nullptr), 0);
    // The pairs 0,0 and 0,1 in the drive list must not turn into records of their own.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].deviceNo, 3);
}

TEST(ReportParser, TextEndsAtLengthOrNul) {
    std::string text = devicesOnly(device(0, "Online") + device(1, "Online"));
    std::string cut = text.substr(0, text.find("Device #1"));
    DiskStatus status{};
    // The pointer still reaches both devices and just the length stops short of the second. A
    // reader that ignored the length would report 0x03.
    EXPECT_EQ(parseResultInto(status, text.c_str(), static_cast<int>(cut.size()), nullptr), 0);
    EXPECT_EQ(status.present, 0x01u);
    // Here the length covers device 1 as well, so the NUL in front of it has to end the text.
    std::string withNul = cut + std::string(1, '\0') + device(1, "Online");
    EXPECT_EQ(parseResultInto(status, withNul.c_str(), static_cast<int>(withNul.size()), nullptr), 0);
    EXPECT_EQ(status.present, 0x01u);
}

TEST(ReportParser, OverlongLinesAreCut) {
    // The part of a line beyond the line limit is dropped, never read as a line of its own.
    std::string text =
        devicesOnly(device(0, "Online") + "   Vendor : " + std::string(600, 'x') + "Device #3\n");
    DiskStatus status{};
    EXPECT_EQ(parseResultInto(status, text.c_str(), static_cast<int>(text.size()), nullptr), 0);
    // A tail read as its own line would add slot 3 and make this 0x09.
    EXPECT_EQ(status.present, 0x01u);
}

// The match respects case, so "online" gets -1 like the empty text. "fail" shares code 2 with the
// defunct drive, which is why both end up in the failed mask.
TEST(ReportParser, StateTable) {
    const std::vector<std::pair<const char*, int>> cases = {
        {"Does Not Exist (EMP)", 0},
        {"Standby (SBY)", 1},
        {"Defunct Disk Drive (DDD)", 2},
        {"fail", 2},
        {"Ready (RDY)", 3},
        {"Hot Spare (HSP)", 4},
        {"Online (ONL)", 5},
        {"Rebuilding (RBL)", 6},
        {"Partition", 7},
        {"online", -1},
        {"", -1},
    };
    for (const auto& [state, code] : cases) EXPECT_EQ(reportStateCode(state), code) << state;
}

}  // namespace
