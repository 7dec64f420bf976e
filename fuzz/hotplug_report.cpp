// The configuration tool's text report as the hot-plug plug-in reads it into the slot masks.
#include <climits>

#include "hotplug/DiskStatus.h"
#include "hotplug/ReportParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT_MAX) return 0;
    DiskStatus record{};
    parseResultInto(record, reinterpret_cast<const char*>(data), static_cast<int>(size), nullptr);
    return 0;
}
