// The identifiers of pyx-snmp's MIB: the enterprise subtree it answers for (also the enterprise of its
// traps), the end marker a walk is handed past the last variable, the tables and the trap bindings. The
// MIB module, the Linux host and the tests take them from here.
#pragma once

#include <cstdint>

namespace stor::snmp {

inline constexpr uint32_t kEnterpriseNumber = 32473;

// 1.3.6.1.4.1.E.14.1: the view, and the enterprise of every trap.
inline constexpr uint32_t kViewIds[] = {1, 3, 6, 1, 4, 1, kEnterpriseNumber, 14, 1};
inline constexpr uint32_t kViewLength = 9;
// 1.3.6.1.4.1.E.14.2: the name a GETNEXT past the last variable answers (outside the view).
inline constexpr uint32_t kEndMarkerIds[] = {1, 3, 6, 1, 4, 1, kEnterpriseNumber, 14, 2};
inline constexpr uint32_t kEndMarkerLength = 9;

// Groups below the view.
inline constexpr uint32_t kAgentInfoGroup = 100;  // view.100.1 .. view.100.5, instance .0
inline constexpr uint32_t kGroup2000 = 2000;      // view.2000.1, instance .0
inline constexpr uint32_t kTrapBindingGroup = 9000;

// Scalars of the agent-info group.
inline constexpr uint32_t kScalarMibVersion = 1;      // integer 1
inline constexpr uint32_t kScalarAgentVersion = 2;    // integer 2
inline constexpr uint32_t kScalarUptime = 3;          // seconds since the library was initialised
inline constexpr uint32_t kScalarNotice = 4;          // "Copyright (c) <year> Corvane"
inline constexpr uint32_t kScalarOverallStatus = 5;   // worst adapter status, remapped

// Tables: view.T.1.1 is the table's entry; a cell is view.T.1.1.column.row.
enum MibTable : uint32_t {
    kTable200 = 200,
    kAdapterTable = 201,
    kTable202 = 202,
    kAdapterType1024Table = 210,
    kAdapterType1280Table = 211,
    kAdapterType512Table = 212,
    kAdapterType1to17Table = 213,
    kChannelTable = 300,
    kTable301 = 301,
    kDeviceTable = 400,
    kDeviceLocationTable = 401,
    kHardDriveTable = 410,
    kEnclosureTable = 411,
    kTable412 = 412,
    kTable499 = 499,
    kFanTable = 500,
    kPowerSupplyTable = 501,
    kTemperatureSensorTable = 502,
    kEnclosureSlotTable = 503,
    kLogicalDriveTable = 1000,
    kLogicalDriveChunkTable = 1001,
    kHotSpareTable = 1002,
};

// Trap bindings: view.9000.N.
enum TrapBinding : uint32_t {
    kTrapMessage = 1,          // text, traps 1001
    kTrapObject = 2,           // adapter, logical drive, or 1 for enclosure traps
    kTrapDeviceCode = 5,       // traps 1010-1012
    kTrapEnclosureCode = 6,    // traps 1020-1022
    kTrapEnclosureFlag = 7,    // 1, traps 1020-1022
    kTrapLogicalDriveCode = 8, // traps 1030-1032
    kTrapText = 11,            // text, every trap but 1001
};

}  // namespace stor::snmp
