/*
 * Turns the numeric codes of the configuration tree into fixed words for the reports. The codes
 * live in small constant tables of value and text pairs, which lookup scans by value, so a code
 * missing from its table comes out as "Unknown". Task types and logical drive states first settle
 * a few cases that depend on a second argument, and the drive functions ask the HardDrive itself
 * instead of a table. Nothing here changes after start-up, and the results point at string
 * literals, so callers never free them.
 */
#include "tarncfg/TextTables.h"

#include "storlib/Addr.h"
#include "storlib/PhysicalDevice.h"

namespace {

struct Entry {
    int32_t value;
    const char* text;
};

// The array is taken by reference so that N is deduced, and a table can grow without a count to
// keep in step. The first match wins, so a duplicate value further down would never be reached.
template <size_t N>
const char* lookup(const Entry (&table)[N], int32_t value) {
    for (const Entry& e : table) {
        if (e.value == value) return e.text;
    }
    return "Unknown";
}

constexpr Entry kTaskStates[] = {{0, "None"}, {1, "Complete"}, {2, "In Progress"}};

// Value 4 is left out on purpose: taskTypeText answers it before the lookup because its text
// depends on the target.
constexpr Entry kTaskTypes[] = {
    {0, "None"},    {1, "Clear"},    {2, "Format"},   {3, "Verify with fix"}, {5, "Verify"},
    {6, "Rebuild"}, {7, "Migrate"},  {8, "Snapshot"}, {9, "Copyback"},        {10, "Compacting"},
    {11, "Expanding"}, {12, "Backup Snapshot"},
};

constexpr Entry kControllerStatuses[] = {
    {0, "OK"},     {1, "Failed"},          {2, "Passive"}, {3, "Removed"},
    {4, "Signature Error"}, {5, "Inaccessible"}, {7, "Down"},
};

// The value is a code and not the RAID number: 6 gives "5E", while RAID 6 is code 16.
constexpr Entry kRaidLevels[] = {
    {0, "0"},   {1, "1"},    {2, "1E"},  {5, "5"},   {6, "5E"},   {7, "5EE"},
    {8, "00"},  {9, "10"},   {10, "1E0"}, {11, "50"}, {12, "5E0"}, {13, "Spanned volume"},
    {14, "RAID volume"}, {15, "Simple volume"}, {16, "6"}, {17, "60"},
};

constexpr Entry kLogicalDriveStates[] = {
    {0, "Does Not Exist (FRE)"},
    {1, "Offline (OFL)"},
    {2, "Okay (OKY)"},
    {3, "Critical (CRT)"},
    {4, "Logical Drive Migration (LDM)"},
    {5, "System (SYS)"},
    {6, "Critical, Migration (CRM)"},
    {7, "Critical, System (CRS)"},
    {8, "Degraded"},
    {9, "Degraded, Migration"},
    {10, "Degraded, System"},
};

constexpr Entry kPhysicalDeviceStates[] = {
    {0, "Ready (RDY)"},   {1, "Online (ONL)"},     {2, "Defunct Disk Drive (DDD)"}, {3, "Standby (SBY)"},
    {4, "Hot Spare (HSP)"}, {5, "Rebuilding (RBL)"}, {6, "Partitioned (PRT)"},      {7, "Does Not Exist (EMP)"},
};

// The codes jump from 7 to 300 and from 302 to 400, which is why tables are searched by value and
// not indexed.
constexpr Entry kSpeeds[] = {
    {1, "Basic SCSI"},    {2, "SCSI 2"},        {3, "Fast SCSI 2"},   {4, "Ultra SCSI"},
    {5, "Ultra2 SCSI"},   {6, "Ultra160"},      {7, "Ultra320"},      {300, "SATA 1.5 Gb/s"},
    {301, "SATA 3.0 Gb/s"}, {302, "SATA 6.0 Gb/s"}, {400, "SAS 1.5 Gb/s"}, {401, "SAS 3.0 Gb/s"},
    {402, "SAS 6.0 Gb/s"},
};

constexpr Entry kDeviceTypes[] = {
    {0, "Hard drive"}, {1, "Tape drive"},     {3, "Enclosure"},                {5, "CD ROM"},
    {7, "Optical"},    {8, "Media changer"}, {12, "Storage array controller"}, {13, "Enclosure services device"},
};

}  // namespace

const char* taskStateText(int32_t state) { return lookup(kTaskStates, state); }

const char* taskTypeText(int32_t type, const Addr& target) {
    if (type == 4) return target.getLogicalDriveID() == Addr::kUnset ? "Data Scrub" : "Verify";
    return lookup(kTaskTypes, type);
}

const char* controllerStatusText(int32_t status) { return lookup(kControllerStatuses, status); }

const char* raidLevelText(int32_t level) { return lookup(kRaidLevels, level); }

// The sub-state counts only beside the state it refines: state 2 with sub-state 7 is "Impacted",
// but state 3 with sub-state 7 stays "Critical (CRT)".
const char* logicalDriveStateText(int32_t state, int32_t subState) {
    if (state == 1) {
        if (subState == 5) return "Uninitialized";
        if (subState == 6) return "Clearing";
    } else if (state == 2 && subState == 7) {
        return "Impacted";
    }
    return lookup(kLogicalDriveStates, state);
}

const char* physicalDeviceStateText(int32_t state) { return lookup(kPhysicalDeviceStates, state); }

const char* speedText(int32_t speed) { return lookup(kSpeeds, speed); }

const char* deviceTypeText(int32_t type) { return lookup(kDeviceTypes, type); }

const char* writeCacheText(const HardDrive& drive) {
    if (!drive.getWriteCacheEnableSupported()) return "Unknown";
    return drive.getWriteCacheEnable() == 0 ? "Write back (WB)" : "Write through (WT)";
}

const char* pfaText(const HardDrive& drive) { return drive.getPfaError() ? "Yes" : "No"; }
