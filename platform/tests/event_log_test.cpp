// The event log of the simulated machine.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim_services.h"
#include "platform/tests/test_support.h"
#include "platform/win32.h"

namespace {

using platform_test::FreshRoot;
using stor::platform::readEventLog;

// Reports three entries, two through the narrow calls and one through the wide, and reads them
// back by position, so the report order must match the indexes checked. It ends with the refusals:
// a source already deregistered, and a source on another machine.
TEST_F(FreshRoot, EventLogKeepsEveryEntryWithItsStringsAndData) {
    HANDLE source = RegisterEventSourceA(nullptr, "Baywarden");
    ASSERT_NE(source, nullptr);
    // A trailing space, a tab, a newline and a backslash would be lost or split an entry if the
    // log stored text unescaped.
    LPCSTR strings[] = {"Disk on Slot 2 was ", "tab\there\nand line\\"};
    // The leading zero byte would cut the data to nothing if it were handled as a C string.
    BYTE data[] = {0x00, 0xAB, 0x10};
    ASSERT_TRUE(ReportEventA(source, EVENTLOG_WARNING_TYPE, 0, 91, nullptr, 2, sizeof data, strings, data));
    HANDLE wide = RegisterEventSourceW(nullptr, u"Wide");
    LPCWSTR wideStrings[] = {u"\u00e9t\u00e9"};
    ASSERT_TRUE(ReportEventW(wide, EVENTLOG_ERROR_TYPE, 3, 0xC0000046u, nullptr, 1, 0, wideStrings, nullptr));
    ASSERT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 70, nullptr, 0, 0, nullptr, nullptr));

    auto log = readEventLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].source, "Baywarden");
    EXPECT_EQ(log[0].type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(log[0].eventId, 91u);
    EXPECT_EQ(log[0].strings, (std::vector<std::string>{strings[0], strings[1]}));
    EXPECT_EQ(log[0].data, (std::vector<uint8_t>{0x00, 0xAB, 0x10}));
    EXPECT_EQ(log[1].source, "Wide");
    EXPECT_EQ(log[1].category, 3);
    // The id must keep all 32 bits; its low 16 alone would read back as 70.
    EXPECT_EQ(log[1].eventId, 0xC0000046u);
    // Wide text comes back as UTF-8: each U+00E9 becomes C3 A9, so three UTF-16 units give five
    // bytes.
    EXPECT_EQ(log[1].strings, (std::vector<std::string>{"\xc3\xa9t\xc3\xa9"}));
    EXPECT_TRUE(log[2].strings.empty());

    EXPECT_TRUE(DeregisterEventSource(source));
    EXPECT_FALSE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 70, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(DeregisterEventSource(source));
    EXPECT_EQ(RegisterEventSourceA("\\\\remote", "Baywarden"), nullptr);
    DeregisterEventSource(wide);
}

}  // namespace
