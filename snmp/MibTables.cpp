// The builders of the filled tables: one row per cache node, every column as the MIB defines it.
#include "snmp/MibTables.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "snmp/Mib.h"

namespace stor::snmp {

namespace {

// One pair of a remapping table: the agent's value and the MIB value answered for it. A value
// without a pair gets the fallback its remap function passes to lookup.
struct Code {
    int32_t from;
    int32_t to;
};

// The array length is deduced, so a pair can be added to a table without touching anything else.
// The first match wins; since no table repeats a `from` value, the order of the pairs does not
// matter, and kAlarm can list 2 before 1.
template <size_t N>
int32_t lookup(const Code (&table)[N], int32_t value, int32_t other) {
    for (const Code& code : table) {
        if (code.from == value) return code.to;
    }
    return other;
}

// The results rise with the agent's value, and the fallback 1 lies below them all. buildAdapters
// depends on this when it finds the worst status with std::max, so a new pair has to keep that
// order.
const Code kStatus[] = {{0, 3}, {1, 4}, {2, 5}};
const Code kAdapterStatus[] = {{0, 3}, {1, 5}};
const Code kAlarm[] = {{0, 4}, {2, 5}, {1, 6}, {3, 6}, {4, 6}};
const Code kItemStatus[] = {{0, 3}, {1, 5}, {2, 6}};
const Code kChannelType[] = {{0, 3}, {1, 6}, {2, 4}, {3, 5}, {4, 7}};
const Code kSpeaker[] = {{0, 6}, {1, 5}, {2, 4}};
const Code kDoorLock[] = {{0, 5}, {1, 6}, {2, 4}};
const Code kHotSpareType[] = {{1, 1}, {2, 2}, {3, 6}};
// Several levels share a result, so the mapping cannot be reversed: 6, 8, 10 and 12 all give 2,
// while 13 and 15 both give 12. buildLogicalDrives tests for the result 4, which level 1 alone
// produces.
const Code kRaidLevel[] = {{0, 3},  {1, 4},   {2, 16},  {3, 6},   {4, 7},   {5, 8},   {6, 2},   {7, 17},  {8, 2},
                           {9, 10}, {10, 2},  {11, 11}, {12, 2},  {13, 12}, {14, 18}, {15, 12}, {16, 9},  {17, 19}};
// buildLogicalDrives passes 0 for a drive without a running task, so the first pair also supplies
// the idle answer, 3.
const Code kTask[] = {{0, 3}, {1, 5}, {2, 2}, {3, 1}, {4, 7}, {5, 7}, {6, 4},
                      {7, 8}, {8, 2}, {9, 9}, {10, 10}, {11, 11}, {12, 12}};
const Code kPriority[] = {{0, 6}, {1, 7}, {2, 8}};
const Code kWriteCache[] = {{0, 2}, {1, 5}, {2, 4}, {3, 4}};

struct Speed {
    int32_t code;
    TransferSpeed speed;
};
// The ATA entries name their speed in the text only and answer -1 in the numeric column, the same
// number transferSpeed gives for a code not listed here.
const Speed kSpeeds[] = {
    {1, {"SCSI 5", 5}},           {2, {"SCSI 10", 10}},          {3, {"SCSI 20", 20}},
    {4, {"SCSI 40", 40}},         {5, {"SCSI 80", 80}},          {6, {"SCSI Ultra 160", 160}},
    {7, {"SCSI Ultra 320", 320}}, {100, {"ATA 33", -1}},         {101, {"ATA 66", -1}},
    {102, {"ATA 100", -1}},       {103, {"ATA 133", -1}},        {200, {"Fibre 1 GB", 100}},
    {201, {"Fibre 2 GB", 200}},   {202, {"Fibre 4 GB", 400}},    {203, {"Fibre 10 GB", 1000}},
    {300, {"Serial ATA 150", 150}}, {301, {"Serial ATA 300", 300}}, {302, {"Serial ATA 600", 600}},
    {400, {"SAS 150", 150}},      {401, {"SAS 300", 300}},       {402, {"SAS 600", 600}},
};

// Builds one row cell by cell, in column order.
class RowBuilder {
public:
    // The width only reserves memory; nothing checks it afterwards. Each call appends one cell, so
    // the number and order of the calls decide which column a value lands in. A row with too few
    // cells would make tableHandler read past its end, because it checks the column against the
    // registered count and not against the row.
    explicit RowBuilder(size_t columns) { row_.reserve(columns); }
    RowBuilder& integer(int32_t value) {
        MibValue v;
        v.kind = kMibInteger;
        v.number = value;
        row_.push_back(std::move(v));
        return *this;
    }
    // Texts are fields of 255 characters at most.
    RowBuilder& text(const char* value) {
        // strnlen stops at 255 bytes, so a text of 300 is cut to its first 255 and a longer buffer
        // is not scanned to its end. The bytes are copied into the cell, which therefore does not
        // depend on the cache staying alive.
        MibValue v;
        v.kind = kMibCellText;
        v.text.assign(value, strnlen(value, 255));
        row_.push_back(std::move(v));
        return *this;
    }
    // Goes through the C string, so the 255-byte limit applies here too and an embedded NUL ends
    // the text.
    RowBuilder& text(const std::string& value) { return text(value.c_str()); }
    // Moves the cells out, so a builder serves for one row and is not to be used again afterwards.
    MibRow take() { return std::move(row_); }

private:
    MibRow row_;
};

// Replaces an empty text only. The pointer is dereferenced at once and must not be null.
const char* orUnknown(const char* text) { return text[0] ? text : "Unknown"; }
// Slots 1 to 47 pass unchanged; others, such as 0 or 48, are answered as -1.
int32_t slotOrUnset(int32_t slot) { return slot >= 1 && slot <= 47 ? slot : -1; }

// Rows follow the order of the adapter list and are numbered from 1. Of all the builders this is
// the one that raises rows.overallStatus, which later becomes the scalar view.100.5.
void buildAdapters(MibRows& rows, const AgentCache& cache) {
    MibRows::Table& table = *rows.table(kAdapterTable);
    table.rows.reserve(cache.adapterList.size());
    int32_t i = 0;
    for (const AdapterNode& adapter : cache.adapterList.nodes()) {
        ++i;
        const int32_t overall = remapStatus(adapter.overallStatus);
        // Adapters with agent statuses 0 and 1 remap to 3 and 4, so the overall status ends at 4.
        // An unlisted status remaps to 1 and cannot raise it. With no adapters it stays at the 1
        // that rebuildMibRows set.
        rows.overallStatus = std::max(rows.overallStatus, overall);
        table.rows.push_back(RowBuilder(16)
                                 .integer(i)
                                 .text("None")
                                 .text("Corvane")
                                 .text(adapter.typeName)
                                 .text(orUnknown(adapter.firmwareVersion))
                                 .text(orUnknown(adapter.serialNumber))
                                 .text("No additional description")
                                 .integer(4)
                                 .integer(-1)
                                 .integer(channelCountOfAdapter(cache, adapter.index))
                                 .integer(largestChannelIdOfAdapter(cache, adapter.index))
                                 .integer(adapter.installedMemorySize)
                                 .integer(remapAlarm(adapter.alarmStatus))
                                 .integer(remapBattery(adapter.batteryStatus))
                                 .integer(remapAdapterStatus(adapter.adapterStatus))
                                 .integer(overall)
                                 .take());
    }
}

// Gives the adapters of four type groups a table each. Row numbers restart at 1 in every table, so
// they differ from the row numbers of the adapter table; the last column carries the adapter's own
// index to link the two.
void buildAdapterGroups(MibRows& rows, const AgentCache& cache) {
    struct Group {
        uint32_t table;
        AdapterGroup group;
    };
    const Group groups[] = {{kAdapterType1024Table, AdapterGroup::Type1024},
                            {kAdapterType1280Table, AdapterGroup::Type1280},
                            {kAdapterType512Table, AdapterGroup::Type512},
                            {kAdapterType1to17Table, AdapterGroup::Types1To17}};
    for (const Group& g : groups) {
        MibRows::Table& table = *rows.table(g.table);
        const int32_t count = adapterCountOfGroup(cache, g.group);
        for (int32_t i = 1; i <= count; ++i) {
            // The result is dereferenced unchecked, so `i` must stay within the count taken from
            // the same cache and group.
            const AdapterNode& a = *nthAdapterOfGroup(cache, g.group, i);
            RowBuilder row(table.columns);
            row.integer(i);
            // The row number is already in place, so each case has to add exactly the remaining
            // cells: five for Type1024, whose table has 6 columns, and four for the others, which
            // have 5.
            switch (g.group) {
            case AdapterGroup::Type1024:
                row.integer(-1).integer(-1).text(a.firmwareVersion).text("Unknown").integer(a.index);
                break;
            case AdapterGroup::Type1280:
                row.integer(-1).integer(slotOrUnset(a.physicalSlot)).text(a.firmwareVersion).integer(a.index);
                break;
            case AdapterGroup::Type512:
                row.integer(a.pciBus).integer(a.pciDevice).integer(a.pciFunction).integer(a.index);
                break;
            case AdapterGroup::Types1To17:
                // rebuildRate goes through the status mapping: 0, 1 and 2 become 3, 4 and 5, and
                // other values become 1.
                row.text(a.firmwareVersion)
                    .integer(remapStatus(a.rebuildRate))
                    .integer(slotOrUnset(a.physicalSlot))
                    .integer(a.index);
                break;
            }
            table.rows.push_back(row.take());
        }
    }
}

void buildChannels(MibRows& rows, const AgentCache& cache) {
    MibRows::Table& table = *rows.table(kChannelTable);
    table.rows.reserve(cache.channelList.size());
    int32_t i = 0;
    for (const ChannelNode& channel : cache.channelList.nodes()) {
        ++i;
        const int32_t type = remapChannelType(channel.type);
        const TransferSpeed speed = transferSpeed(channel.transferSpeed);
        // Tests the remapped type: 3 comes from the agent's channel type 0 alone. buildDevices
        // makes the same distinction on the unmapped value.
        const bool parallel = type == 3;
        // Columns 7 and 8 are texts even when they hold a number, so that "Unknown" fits the same
        // column. Column 9 is 16 for a parallel channel, 1 for the remapped types 5, 6 and 7, and
        // -1 for the rest: agent type 1 remaps to 6 and gets 1, agent type 2 remaps to 4 and gets
        // -1.
        table.rows.push_back(RowBuilder(12)
                                 .integer(i)
                                 .integer(1)
                                 .integer(channel.adapter)
                                 .integer(channel.channelID)
                                 .integer(type)
                                 .text(speed.text)
                                 .text(parallel ? std::to_string(channel.initiatorID) : "Unknown")
                                 .text(parallel ? "0" : "Unknown")
                                 .integer(parallel ? 16 : (type == 5 || type == 6 || type == 7) ? 1 : -1)
                                 .integer(speed.megabytesPerSecond)
                                 .integer(maxDeviceIdOfAdapter(cache, channel.adapter))
                                 .integer(remapStatus(channel.overallStatus))
                                 .take());
    }
}

// Fills two tables in one pass, so row r of the device table and row r of the location table
// describe the same device. Skipping a device in one of them would break that pairing, and with it
// column 3 of the location table, which repeats the row number.
void buildDevices(MibRows& rows, const AgentCache& cache) {
    MibRows::Table& devices = *rows.table(kDeviceTable);
    MibRows::Table& locations = *rows.table(kDeviceLocationTable);
    devices.rows.reserve(cache.deviceList.size());
    locations.rows.reserve(cache.deviceList.size());
    int32_t i = 0;
    for (const DeviceNode& device : cache.deviceList.nodes()) {
        ++i;
        const DeviceTypeCode type = remapDeviceType(device.type);
        // The channel index is a text in this table but an integer in the location table below.
        devices.rows.push_back(RowBuilder(11)
                                   .integer(i)
                                   .text("Unknown")
                                   .text(std::to_string(device.channel))
                                   .integer(type.type)
                                   .integer(type.deviceClass)
                                   .text(device.vendor)
                                   .text(device.model)
                                   .text(device.firmwareLevel)
                                   .text(device.serialNumber)
                                   .integer(1)
                                   .integer(remapStatus(device.overallStatus))
                                   .take());
        // Where the device sits depends on its channel's own type; a device whose channel is not in the
        // configuration is answered as on a channel of unknown type.
        const ChannelNode* channel = channelByIndex(cache, device.channel);
        // These are the agent's own channel types, before remapping. Type 0 shows the device ID;
        // types 1, 3 and 4 answer 1 in column 8. Type 2, or no channel found, gives "Unknown" and
        // -1.
        const bool parallel = channel && channel->type == 0;
        const bool oneTarget = channel && (channel->type == 1 || channel->type == 3 || channel->type == 4);
        locations.rows.push_back(RowBuilder(11)
                                     .integer(i)
                                     .text("Unknown")
                                     .integer(i)
                                     .integer(0)
                                     .integer(device.channel)
                                     .text(parallel ? std::to_string(device.deviceID) : "Unknown")
                                     .text(parallel ? "0" : "Unknown")
                                     .integer(oneTarget ? 1 : -1)
                                     .integer(-1)
                                     .integer(-1)
                                     .integer(3)
                                     .take());
    }
}

// Covers only the devices listed in hardDrivePositions. Row numbers count hard drives, not
// devices: positions 0 and 2 become rows 1 and 2, and the last column holds the device's own index
// to lead back to it.
void buildHardDrives(MibRows& rows, const AgentCache& cache) {
    MibRows::Table& table = *rows.table(kHardDriveTable);
    table.rows.reserve(cache.derived.hardDrivePositions.size());
    int32_t i = 0;
    for (size_t position : cache.derived.hardDrivePositions) {
        // A position is a zero-based offset into the device list and is not checked here, so it
        // must come from the same cache as that list.
        const DeviceNode& drive = cache.deviceList.nodes()[position];
        ++i;
        table.rows.push_back(RowBuilder(9)
                                 .integer(i)
                                 .text("No Additional Description")
                                 .integer(drive.size)
                                 .integer(512)
                                 .integer(-1)
                                 .integer(-1)
                                 .integer(2)
                                 .integer(remapSmart(drive.smartError))
                                 .integer(drive.index)
                                 .take());
    }
}

void buildEnclosures(MibRows& rows, const AgentCache& cache) {
    MibRows::Table& table = *rows.table(kEnclosureTable);
    int32_t i = 0;
    for (const EnclosureNode& enclosure : cache.enclosureList.nodes()) {
        ++i;
        // Columns 4 to 7 are the item counts as the cache holds them. Speaker and door lock states
        // are remapped, with 1 for unlisted values, whereas temperatureState is answered as it
        // stands. The last column links the enclosure to its device.
        table.rows.push_back(RowBuilder(16)
                                 .integer(i)
                                 .text(enclosure.model)
                                 .integer(4)
                                 .integer(enclosure.fans)
                                 .integer(enclosure.powerSupplies)
                                 .integer(enclosure.slots)
                                 .integer(enclosure.temperatureSensors)
                                 .integer(-1)
                                 .integer(-1)
                                 .text("Unknown")
                                 .integer(-1)
                                 .integer(-1)
                                 .integer(remapSpeaker(enclosure.speakerState))
                                 .integer(remapDoorLock(enclosure.doorLockState))
                                 .integer(enclosure.temperatureState)
                                 .integer(enclosure.device)
                                 .take());
    }
}

// Fans, power supplies and temperature sensors of every enclosure, in document order.
void buildItems(MibRows& rows, const AgentCache& cache) {
    // The counter is incremented while the row is being built and goes back to 0 before each list,
    // so all four tables number their rows from 1.
    int32_t i = 0;
    for (const ItemNode& fan : cache.fanList.nodes()) {
        rows.table(kFanTable)->rows.push_back(
            RowBuilder(5).integer(++i).integer(fan.a).integer(fan.b).integer(1).integer(remapItemStatus(fan.c)).take());
    }
    i = 0;
    for (const ItemNode& supply : cache.powerSupplyList.nodes()) {
        rows.table(kPowerSupplyTable)
            ->rows.push_back(
                RowBuilder(4).integer(++i).integer(supply.a).integer(supply.b).integer(remapItemStatus(supply.c)).take());
    }
    i = 0;
    for (const ItemNode& sensor : cache.temperatureSensorList.nodes()) {
        rows.table(kTemperatureSensorTable)
            ->rows.push_back(RowBuilder(5)
                                 .integer(++i)
                                 .integer(sensor.a)
                                 .integer(sensor.b)
                                 .integer(remapItemStatus(sensor.c))
                                 .integer(-1)
                                 .take());
    }
    // Here `c` is answered as text instead of being remapped as a status: a negative value gives
    // "Unknown", while 0 is a real value and gives "0".
    i = 0;
    for (const ItemNode& slot : cache.slotList.nodes()) {
        rows.table(kEnclosureSlotTable)
            ->rows.push_back(RowBuilder(5)
                                 .integer(++i)
                                 .integer(slot.a)
                                 .integer(slot.b)
                                 .text(slot.c < 0 ? std::string("Unknown") : std::to_string(slot.c))
                                 .integer(-1)
                                 .take());
    }
}

// One row per logical drive in list order. Several columns depend on each other: the RAID level
// decides whether a stripe size is shown, and the task decides whether the percentage is.
void buildLogicalDrives(MibRows& rows, const AgentCache& cache) {
    MibRows::Table& table = *rows.table(kLogicalDriveTable);
    table.rows.reserve(cache.logicalDriveList.size());
    int32_t i = 0;
    for (const LogicalDriveNode& drive : cache.logicalDriveList.nodes()) {
        ++i;
        const int32_t raid = remapRaidLevel(drive.raidLevel);
        // The progress type counts only while progressStatus is 2; otherwise the drive is treated
        // as having task 0.
        const int32_t taskOf = drive.progressStatus == 2 ? drive.progressType : 0;
        // Without a task the drive answers task 3 and 100 percent, whatever percentComplete still
        // holds. With progressStatus 2, type 6 and 40 percent done it answers task 4 and 40. The
        // stripe size is -1 when it is not positive or when `raid` is 4, a remapped value: agent
        // level 1 loses its stripe size, agent level 4 remaps to 7 and keeps it.
        table.rows.push_back(RowBuilder(14)
                                 .integer(i)
                                 .text(drive.name)
                                 .integer(drive.dataSpace)
                                 .integer(raid)
                                 .integer(drive.stripeUnitSize <= 0 || raid == 4 ? -1 : drive.stripeUnitSize)
                                 .integer(remapTask(taskOf))
                                 .integer(taskOf == 0 ? 100 : drive.percentComplete)
                                 .integer(remapPriority(drive.priority))
                                 .integer(1)
                                 .integer(drive.adapter)
                                 .integer(remapStatus(drive.overallStatus))
                                 .integer(remapLogicalDriveState(drive.state, drive.substate))
                                 .integer(remapWriteCache(drive.writeCacheMode))
                                 .integer(0)
                                 .take());
    }
}

// One row per chunk in list order. Column 2 gives the device found through deviceOfChunk, and the
// last column the logical drive the chunk belongs to.
void buildChunks(MibRows& rows, const AgentCache& cache) {
    MibRows::Table& table = *rows.table(kLogicalDriveChunkTable);
    table.rows.reserve(cache.chunkList.size());
    int32_t i = 0;
    for (const ChunkNode& chunk : cache.chunkList.nodes()) {
        ++i;
        // The subtraction runs in 64 bits because two 32-bit values can differ by more than an
        // int32_t holds, and signed overflow is undefined. The later cast through uint32_t keeps
        // the low 32 bits: 1000 and 200 give 800, while a difference of 2147483648 is answered as
        // -2147483648.
        const int64_t length = int64_t{chunk.numSectors} - int64_t{chunk.startSector};
        table.rows.push_back(RowBuilder(8)
                                 .integer(i)
                                 .integer(deviceOfChunk(cache, chunk))
                                 .integer(chunk.numSectors)
                                 .integer(chunk.startSector)
                                 .integer(0)
                                 .integer(static_cast<int32_t>(static_cast<uint32_t>(length)))
                                 .integer(0)
                                 .integer(chunk.logicalDrive)
                                 .take());
    }
}

// The cells take the node's members in the order c, b, a, unlike the item tables above, and `b` is
// the one that is remapped.
void buildHotSpares(MibRows& rows, const AgentCache& cache) {
    MibRows::Table& table = *rows.table(kHotSpareTable);
    int32_t i = 0;
    for (const ItemNode& spare : cache.hotSpareList.nodes()) {
        table.rows.push_back(
            RowBuilder(4).integer(++i).integer(spare.c).integer(remapHotSpareType(spare.b)).integer(spare.a).take());
    }
}

}  // namespace

// Like most of the remap functions, answers 1 for a value its table does not list, so a new agent
// code yields a valid cell instead of failing the build.
int32_t remapStatus(int32_t value) { return lookup(kStatus, value, 1); }
int32_t remapAdapterStatus(int32_t value) { return lookup(kAdapterStatus, value, 1); }
int32_t remapAlarm(int32_t value) { return lookup(kAlarm, value, 1); }
// The agent's values 2 to 9 are passed on unchanged; anything outside that range, including 0 and
// 1, gives 1.
int32_t remapBattery(int32_t value) { return value >= 2 && value <= 9 ? value : 1; }
int32_t remapItemStatus(int32_t value) { return lookup(kItemStatus, value, 1); }
int32_t remapChannelType(int32_t value) { return lookup(kChannelType, value, 1); }

// Yields the type and the class of a device together, for two neighbouring columns. Values 5 to 9
// are shifted by 3, so 7 becomes type 10, all with class 5; unlisted values give type 1 with class
// 5.
DeviceTypeCode remapDeviceType(int32_t value) {
    switch (value) {
    case 0: return {3, 2};
    case 1: return {4, 2};
    case 2: return {5, 5};
    case 3: return {6, 3};
    case 4: return {2, 5};
    case 5: case 6: case 7: case 8: case 9: return {value + 3, 5};
    default: return {1, 5};
    }
}

// The comparison is exact and case-sensitive: "True" or an empty text falls through to 1. strcmp
// needs a terminated string, so the pointer must not be null.
int32_t remapSmart(const char* smartError) {
    if (std::strcmp(smartError, "true") == 0) return 5;
    if (std::strcmp(smartError, "false") == 0) return 4;
    if (std::strcmp(smartError, "notSupported") == 0) return 2;
    if (std::strcmp(smartError, "notEnabled") == 0) return 3;
    return 1;
}

int32_t remapSpeaker(int32_t value) { return lookup(kSpeaker, value, 1); }
int32_t remapDoorLock(int32_t value) { return lookup(kDoorLock, value, 1); }
// Falls back to 5, not to 1 as most of the others do, because 1 is already the result for agent
// type 1.
int32_t remapHotSpareType(int32_t value) { return lookup(kHotSpareType, value, 5); }
int32_t remapRaidLevel(int32_t value) { return lookup(kRaidLevel, value, 1); }
int32_t remapTask(int32_t value) { return lookup(kTask, value, 1); }
// Falls back to 3 for a priority outside 0 to 2.
int32_t remapPriority(int32_t value) { return lookup(kPriority, value, 3); }

// Only state 2 looks at the substate; for the other states it is ignored. States 0 and 5 both give
// 2, and state 3 gives the same 6 as states 6 to 10.
int32_t remapLogicalDriveState(int32_t state, int32_t substate) {
    switch (state) {
    case 0: return 2;
    case 1: return 7;
    // Substates 1, 7 and 8 have answers of their own: 8, 5 and 4. Any other substate gives 3, the
    // same as state 4.
    case 2: return substate == 1 ? 8 : substate == 7 ? 5 : substate == 8 ? 4 : 3;
    case 3: return 6;
    case 4: return 3;
    case 5: return 2;
    case 6: case 7: case 8: case 9: case 10: return 6;
    default: return 1;
    }
}

int32_t remapWriteCache(int32_t value) { return lookup(kWriteCache, value, 1); }

// Returns the text and the number as one pair, so the two channel columns cannot disagree: code
// 201 gives "Fibre 2 GB" and 200.
TransferSpeed transferSpeed(int32_t code) {
    for (const Speed& speed : kSpeeds) {
        if (speed.code == code) return speed.speed;
    }
    return {"No further information", -1};
}

// Expects every registered table to be present and empty: the builders append, so a second run on
// the same rows would duplicate them. Tables without a builder, such as kTable200, stay empty and
// a walk passes over them. An allocation failure is not caught here but in rebuildMibRows, which
// then drops all the rows, so no half-built table is answered.
void buildMibTables(MibRows& rows, const AgentCache& cache) {
    buildAdapters(rows, cache);
    buildAdapterGroups(rows, cache);
    buildChannels(rows, cache);
    buildDevices(rows, cache);
    buildHardDrives(rows, cache);
    buildEnclosures(rows, cache);
    buildItems(rows, cache);
    buildLogicalDrives(rows, cache);
    buildChunks(rows, cache);
    buildHotSpares(rows, cache);
}

}  // namespace stor::snmp
