// The controller's logs as XML: the NVRAM event log, the dead-drive log and the drive error table, written
// from the records the controller library fills.
//
// The records come from the controller, so the counts it answers are bounded by the entries the records
// hold, texts are read only inside their fields and written escaped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kyx/api/kyxapi.h"

class ApiXmlWriter;

namespace kyx {

constexpr uint32_t kDeadDriveLogEntries = 42;    // the 2016-byte dead-drive log
constexpr uint32_t kDriveErrorLogEntries = 341;  // the 4092-byte drive error table

using KyxDeadDriveLog = std::array<KYX_DEAD_DRIVE_ENTRY, kDeadDriveLogEntries>;
using KyxDriveErrorLog = std::array<KYX_DRIVE_ERROR_ENTRY, kDriveErrorLogEntries>;

// "<eventlog>\n", one event line per entry (its stored time as the event's date; an entry stored without a
// time is dated now), "</eventlog>\n". At most the 59 entries the record holds, whatever its count byte says.
void writeNvramEventLog(uint32_t adapterId, const KYX_NVRAM_LOG& log, ApiXmlWriter& out);

// One "    <deadDriveEntry .../>\n" line per entry, at most the log's 42. Texts: the serial number without
// its trailing NULs and the 16 vendor and product bytes, every byte below 32 or above 127 as "?". The sense
// bytes of the reason code are written for major reasons 1, 4 and 6.
void writeDeadDriveEntries(uint32_t adapterId, const KyxDeadDriveLog& entries, uint32_t count, ApiXmlWriter& out);

// One "    <driveErrorEntry .../>\n" line per entry, at most the table's 341; the first word of an entry
// locates the drive (bits 0-3 target, 4-6 LUN, 7-12 channel).
void writeDriveErrorEntries(uint32_t adapterId, const KyxDriveErrorLog& entries, uint32_t count, ApiXmlWriter& out);

}  // namespace kyx
