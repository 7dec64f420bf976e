// The reader of the configuration tool's text report: devices with their state words, and the slot masks
// made from them.
#pragma once

#include <cstdint>
#include <vector>

#include "hotplug/DiskStatus.h"

class DebugLog;

struct ReportDevice {
    int32_t channel = -1;
    int32_t deviceNo = -1;
    char state[32] = {};  // at most 31 characters of the state text
    int32_t stateCode = -1;
};

// The state code of a state text: the first entry of the state table whose text begins the state (case
// matters); -1 when none does.
int32_t reportStateCode(const char* state);

// The slot of a device number: numbers above 5 are reduced by 2; bits are taken modulo 32.
uint32_t slotBitOfDevice(int32_t deviceNo);

// Reads the devices of a report. `length` bytes at most, a NUL ends the text earlier. Answers -20 for an
// empty text, else 0 (a report without controllers or devices gives no devices).
int parseReport(const char* text, int length, std::vector<ReportDevice>& devices, DebugLog* log);

// Clears the record's masks and fills them from a report: the parser's negative result, -1 when no device
// was found, else 0.
int parseResultInto(DiskStatus& record, const char* text, int length, DebugLog* log);
