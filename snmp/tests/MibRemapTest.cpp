// Every mapping of an agent code to the MIB's code, with the value every unlisted code takes, and the
// transfer speeds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "snmp/MibTables.h"

using namespace stor::snmp;

namespace {

// Holds the mapping functions to tables of expected pairs. A row of the first table is a label, a
// callable and its pairs, and one loop runs every row, so another mapping needs only another row.
// The SMART texts and the transfer speeds have tables of their own, because their input or their
// result has another shape. The checks are EXPECT, so a wrong pair does not hide the ones after
// it, and the message names the input that failed.
struct Remap {
    const char* name;
    // A std::function, so that a row can hold a lambda: remapDeviceType returns two codes in one
    // result and remapLogicalDriveState takes two arguments, so neither fits the one-in, one-out
    // form directly.
    std::function<int32_t(int32_t)> remap;
    std::vector<std::pair<int32_t, int32_t>> codes;  // agent value -> MIB value, unlisted ones included
};

TEST(MibRemaps, EveryAgentCodeMapsToItsMibCode) {
    // The fallback is not the same for every row: an unlisted status gives 1, an unlisted priority
    // 3 and an unlisted device class 5. Many rows try both ends of the range; adapter status lists
    // 0 and 1, so 2 and -1 must both fall back to 1.
    const Remap remaps[] = {
        {"status", remapStatus, {{0, 3}, {1, 4}, {2, 5}, {3, 1}, {-1, 1}}},
        {"adapter status", remapAdapterStatus, {{0, 3}, {1, 5}, {2, 1}, {-1, 1}}},
        {"alarm", remapAlarm, {{0, 4}, {1, 6}, {2, 5}, {3, 6}, {4, 6}, {5, 1}, {-1, 1}}},
        {"battery", remapBattery, {{0, 1}, {1, 1}, {2, 2}, {5, 5}, {9, 9}, {10, 1}, {-2, 1}}},
        {"item status", remapItemStatus, {{0, 3}, {1, 5}, {2, 6}, {3, 1}, {-1, 1}}},
        {"channel type", remapChannelType, {{0, 3}, {1, 6}, {2, 4}, {3, 5}, {4, 7}, {5, 1}, {-1, 1}}},
        {"device type", [](int32_t v) { return remapDeviceType(v).type; },
         {{0, 3}, {1, 4}, {2, 5}, {3, 6}, {4, 2}, {5, 8}, {6, 9}, {7, 10}, {8, 11}, {9, 12}, {10, 1}, {-1, 1}}},
        {"device class", [](int32_t v) { return remapDeviceType(v).deviceClass; },
         {{0, 2}, {1, 2}, {2, 5}, {3, 3}, {4, 5}, {5, 5}, {9, 5}, {10, 5}, {-1, 5}}},
        {"speaker", remapSpeaker, {{0, 6}, {1, 5}, {2, 4}, {3, 1}}},
        {"door lock", remapDoorLock, {{0, 5}, {1, 6}, {2, 4}, {3, 1}}},
        {"hot-spare type", remapHotSpareType, {{0, 5}, {1, 1}, {2, 2}, {3, 6}, {4, 5}}},
        {"RAID level", remapRaidLevel,
         {{0, 3}, {1, 4}, {2, 16}, {3, 6}, {4, 7}, {5, 8}, {6, 2}, {7, 17}, {8, 2}, {9, 10}, {10, 2}, {11, 11},
          {12, 2}, {13, 12}, {14, 18}, {15, 12}, {16, 9}, {17, 19}, {18, 1}, {-1, 1}}},
        {"task", remapTask,
         {{0, 3}, {1, 5}, {2, 2}, {3, 1}, {4, 7}, {5, 7}, {6, 4}, {7, 8}, {8, 2}, {9, 9}, {10, 10}, {11, 11},
          {12, 12}, {13, 1}, {-1, 1}}},
        {"priority", remapPriority, {{0, 6}, {1, 7}, {2, 8}, {3, 3}, {-1, 3}}},
        {"write cache", remapWriteCache, {{0, 2}, {1, 5}, {2, 4}, {3, 4}, {4, 1}, {-1, 1}}},
        {"logical-drive state, substate 0", [](int32_t v) { return remapLogicalDriveState(v, 0); },
         {{0, 2}, {1, 7}, {2, 3}, {3, 6}, {4, 3}, {5, 2}, {6, 6}, {8, 6}, {10, 6}, {11, 1}, {-1, 1}}},
        {"logical-drive state 2 by substate", [](int32_t sub) { return remapLogicalDriveState(2, sub); },
         {{1, 8}, {7, 5}, {8, 4}, {3, 3}, {-1, 3}}},
    };
    for (const Remap& r : remaps) {
        for (const auto& [agent, mib] : r.codes) EXPECT_EQ(r.remap(agent), mib) << r.name << " of " << agent;
    }
}

TEST(MibRemaps, SmartTexts) {
    // The match is exact, case included: "true" gives 5, but "True" gives 1, the same as the empty
    // text.
    const std::pair<const char*, int32_t> texts[] = {
        {"true", 5}, {"false", 4}, {"notSupported", 2}, {"notEnabled", 3}, {"", 1}, {"True", 1}, {"0", 1}};
    for (const auto& [text, mib] : texts) EXPECT_EQ(remapSmart(text), mib) << text;
}

TEST(MibRemaps, TransferSpeeds) {
    // A speed of -1 does not by itself mean an unknown code: ATA 33 has a text and still gives -1.
    // The codes 0, 55 and 403 lie outside the listed groups and must give the fallback text as
    // well.
    const std::tuple<int32_t, std::string, int32_t> speeds[] = {
        {1, "SCSI 5", 5},          {2, "SCSI 10", 10},          {3, "SCSI 20", 20},
        {4, "SCSI 40", 40},        {5, "SCSI 80", 80},          {6, "SCSI Ultra 160", 160},
        {7, "SCSI Ultra 320", 320}, {100, "ATA 33", -1},        {101, "ATA 66", -1},
        {102, "ATA 100", -1},      {103, "ATA 133", -1},        {200, "Fibre 1 GB", 100},
        {201, "Fibre 2 GB", 200},  {202, "Fibre 4 GB", 400},    {203, "Fibre 10 GB", 1000},
        {300, "Serial ATA 150", 150}, {301, "Serial ATA 300", 300}, {302, "Serial ATA 600", 600},
        {400, "SAS 150", 150},     {401, "SAS 300", 300},       {402, "SAS 600", 600},
        {0, "No further information", -1}, {55, "No further information", -1}, {403, "No further information", -1},
    };
    for (const auto& [code, text, megabytes] : speeds) {
        EXPECT_EQ(transferSpeed(code).text, text) << code;
        EXPECT_EQ(transferSpeed(code).megabytesPerSecond, megabytes) << code;
    }
}

}  // namespace
