// A whole GETNEXT walk of a rich configuration, against the rows written out by hand from what the MIB
// defines for each table: every column, every remap, texts and the scalars.
#include <gtest/gtest.h>

#include <ctime>
#include <variant>

#include "snmp/tests/PyxHost.h"

using namespace pyx_test;

namespace {

// Four adapters, one of each type group; a device on a channel that is no channel of the configuration;
// channels of three types; two enclosures; logical drives with and without a running task.
const char kRich[] =
    "<config>"
    "<adapter><typeName>Tarn 4200</typeName><firmwareVersion>7.1.0</firmwareVersion><serialNumber>SIM1</serialNumber>"
    "<installedMemorySize>256</installedMemorySize><overallStatus>0</overallStatus><adapterStatus>0</adapterStatus>"
    "<type>1024</type><alarmStatus>0</alarmStatus><batteryStatus>2</batteryStatus><pciBus>2</pciBus>"
    "<pciDevice>4</pciDevice><pciFunction>0</pciFunction><rebuildRate>1</rebuildRate><physicalSlot>3</physicalSlot>"
    "<limits><maxDeviceID>15</maxDeviceID></limits>"
    "<progress><type>6</type><status>2</status><percentComplete>40</percentComplete><priority>1</priority></progress>"
    "<channel><hardDrive><deviceID>9</deviceID><type>2</type><vendor>VD</vendor><model>MD</model>"
    "<firmwareLevel>F0</firmwareLevel><serialNumber>S0</serialNumber><overallStatus>1</overallStatus></hardDrive></channel>"
    "<physicalDrives>"
    "<channel><channelID>0</channelID><type>0</type><transferSpeed>401</transferSpeed><initiatorID>7</initiatorID>"
    "<overallStatus>1</overallStatus>"
    "<hardDrive><deviceID>0</deviceID><vendor>VA</vendor><model>MA</model><firmwareLevel>F1</firmwareLevel>"
    "<serialNumber>S1</serialNumber><type>0</type><overallStatus>0</overallStatus><size>1000</size>"
    "<smartError>notEnabled</smartError><hotSpareType>0</hotSpareType></hardDrive>"
    "<hardDrive><deviceID>1</deviceID><vendor>VA</vendor><model>MA</model><firmwareLevel>F2</firmwareLevel>"
    "<serialNumber>S2</serialNumber><type>0</type><overallStatus>2</overallStatus><size>2000</size>"
    "<smartError>true</smartError><hotSpareType>3</hotSpareType></hardDrive>"
    "<enclosure><deviceID>6</deviceID><vendor>OB</vendor><model>Bay4</model><firmwareLevel>E1F</firmwareLevel>"
    "<serialNumber>E1S</serialNumber><type>3</type><overallStatus>1</overallStatus>"
    "<fan><status>0</status></fan><fan><status>1</status></fan><powerSupply><status>2</status></powerSupply>"
    "<tempSensor><status>1</status></tempSensor><speaker><status>1</status></speaker>"
    "<doorLock><status>0</status></doorLock>"
    "<deviceSlotID><index>0</index><slotID>4</slotID></deviceSlotID><deviceSlotID><index>11</index></deviceSlotID>"
    "</enclosure></channel>"
    "<channel><channelID>2</channelID><type>3</type><transferSpeed>55</transferSpeed><overallStatus>2</overallStatus>"
    "<hardDrive><deviceID>3</deviceID><vendor>VB</vendor><model>MB</model><firmwareLevel>F4</firmwareLevel>"
    "<serialNumber>S4</serialNumber><type>1</type><overallStatus>0</overallStatus><size>5</size>"
    "<smartError>false</smartError><hotSpareType>7</hotSpareType></hardDrive></channel>"
    "</physicalDrives>"
    "<logicalDrives>"
    "<logicalDrive><name>Data</name><dataSpace>3000</dataSpace><raidLevel>5</raidLevel><stripeUnitSize>64</stripeUnitSize>"
    "<state>2</state><substate>7</substate><writeCacheMode>1</writeCacheMode><overallStatus>1</overallStatus>"
    "<chunk><numSectors>1000</numSectors><startSector>10</startSector>"
    "<deviceID><channelID>0</channelID><deviceID>0</deviceID></deviceID></chunk></logicalDrive>"
    "<logicalDrive><name>Scratch</name><dataSpace>10</dataSpace><raidLevel>1</raidLevel><stripeUnitSize>0</stripeUnitSize>"
    "<state>2</state><substate>3</substate><writeCacheMode>3</writeCacheMode><overallStatus>0</overallStatus>"
    "<progress><type>1</type><status>1</status><percentComplete>70</percentComplete><priority>2</priority></progress>"
    "<chunk><numSectors>500</numSectors><startSector>0</startSector>"
    "<deviceID><channelID>5</channelID><deviceID>1</deviceID></deviceID></chunk></logicalDrive>"
    "</logicalDrives></adapter>"
    "<adapter><typeName>Kyx 10</typeName><installedMemorySize>512</installedMemorySize><overallStatus>2</overallStatus>"
    "<adapterStatus>1</adapterStatus><type>1280</type><alarmStatus>3</alarmStatus><batteryStatus>10</batteryStatus>"
    "<physicalSlot>48</physicalSlot><limits><maxDeviceID>31</maxDeviceID></limits>"
    "<physicalDrives><channel><channelID>1</channelID><type>1</type><transferSpeed>6</transferSpeed>"
    "<overallStatus>0</overallStatus>"
    "<enclosure><deviceID>2</deviceID><vendor>OB</vendor><model>Bay8</model><firmwareLevel>E2F</firmwareLevel>"
    "<serialNumber>E2S</serialNumber><type>4</type><overallStatus>2</overallStatus>"
    "<fan><status>2</status></fan><speaker><status>2</status></speaker><doorLock><status>9</status></doorLock>"
    "</enclosure></channel></physicalDrives></adapter>"
    "<adapter><typeName>Kyx 20</typeName><firmwareVersion>2.0</firmwareVersion><serialNumber>K20</serialNumber>"
    "<overallStatus>1</overallStatus><adapterStatus>7</adapterStatus><type>512</type><alarmStatus>2</alarmStatus>"
    "<batteryStatus>9</batteryStatus><pciBus>5</pciBus><pciDevice>6</pciDevice><pciFunction>1</pciFunction></adapter>"
    "<adapter><typeName>Old</typeName><firmwareVersion>0.9</firmwareVersion><serialNumber>O1</serialNumber>"
    "<overallStatus>9</overallStatus><adapterStatus>0</adapterStatus><type>5</type><alarmStatus>9</alarmStatus>"
    "<batteryStatus>0</batteryStatus><rebuildRate>2</rebuildRate><physicalSlot>47</physicalSlot></adapter>"
    "</config>";

using Cell = std::variant<int32_t, const char*>;
using Rows = std::vector<std::vector<Cell>>;

struct Table {
    // The sub-identifier that follows the view. The tables must be listed in rising order, since
    // the walk meets them that way.
    uint32_t number;
    // Stated apart from the rows so that the test can check the length of each row against it, and
    // so that a table without rows still shows its width.
    uint32_t columns;
    // Each inner vector is one row with its cells in column order, so column 1 is element 0. An
    // empty list adds nothing to the expected walk, which is how a table without rows looks from
    // outside: GETNEXT passes over it.
    Rows rows;
};

// The rows of the configuration above, table by table in walk order.
std::vector<Table> expectedTables() {
    // Table 410 spells this text with capitals, and the comparison is exact, so the two must not
    // be merged. The pointer stays valid after the return because a string literal lives as long
    // as the program.
    const char* nad = "No additional description";
    // Rows are numbered across all adapters, and many cells point to rows of other tables.
    // Statuses are remapped: overallStatus 0, 1, 2 and 9 of the adapters become 3, 4, 5 and 1 in
    // the last column of table 201. The drive on the channel outside physicalDrives is row 1 of
    // table 400 with channel "0"; the others name their row in table 300. The first chunk in table
    // 1001 lies on channel 0, device 0, hence row 2 of table 400, and 1000 sectors less start 10
    // leave 990. The second names channel 5, which does not exist, hence -1.
    return {
        {200, 2, {}},
        {201, 16,
         {{1, "None", "Corvane", "Tarn 4200", "7.1.0", "SIM1", nad, 4, -1, 2, 2, 256, 4, 2, 3, 3},
          {2, "None", "Corvane", "Kyx 10", "Unknown", "Unknown", nad, 4, -1, 1, 1, 512, 6, 1, 5, 5},
          {3, "None", "Corvane", "Kyx 20", "2.0", "K20", nad, 4, -1, 0, 0, 0, 5, 9, 1, 4},
          {4, "None", "Corvane", "Old", "0.9", "O1", nad, 4, -1, 0, 0, 0, 1, 1, 3, 1}}},
        {202, 4, {}},
        {210, 6, {{1, -1, -1, "7.1.0", "Unknown", 1}}},
        {211, 5, {{1, -1, -1, "", 2}}},
        {212, 5, {{1, 5, 6, 1, 3}}},
        {213, 5, {{1, "0.9", 5, 47, 4}}},
        {300, 12,
         {{1, 1, 1, 0, 3, "SAS 300", "7", "0", 16, 300, 15, 4},
          {2, 1, 1, 2, 5, "No further information", "Unknown", "Unknown", 1, -1, 15, 5},
          {3, 1, 2, 1, 6, "SCSI Ultra 160", "Unknown", "Unknown", 1, 160, 31, 3}}},
        {301, 3, {}},
        {400, 11,
         {{1, "Unknown", "0", 5, 5, "VD", "MD", "F0", "S0", 1, 4},
          {2, "Unknown", "1", 3, 2, "VA", "MA", "F1", "S1", 1, 3},
          {3, "Unknown", "1", 3, 2, "VA", "MA", "F2", "S2", 1, 5},
          {4, "Unknown", "1", 6, 3, "OB", "Bay4", "E1F", "E1S", 1, 4},
          {5, "Unknown", "2", 4, 2, "VB", "MB", "F4", "S4", 1, 3},
          {6, "Unknown", "3", 2, 5, "OB", "Bay8", "E2F", "E2S", 1, 5}}},
        {401, 11,
         {{1, "Unknown", 1, 0, 0, "Unknown", "Unknown", -1, -1, -1, 3},
          {2, "Unknown", 2, 0, 1, "0", "0", -1, -1, -1, 3},
          {3, "Unknown", 3, 0, 1, "1", "0", -1, -1, -1, 3},
          {4, "Unknown", 4, 0, 1, "6", "0", -1, -1, -1, 3},
          {5, "Unknown", 5, 0, 2, "Unknown", "Unknown", 1, -1, -1, 3},
          {6, "Unknown", 6, 0, 3, "Unknown", "Unknown", 1, -1, -1, 3}}},
        {410, 9,
         {{1, "No Additional Description", 1000, 512, -1, -1, 2, 3, 2},
          {2, "No Additional Description", 2000, 512, -1, -1, 2, 5, 3}}},
        {411, 16,
         {{1, "Bay4", 4, 2, 1, 2, 1, -1, -1, "Unknown", -1, -1, 5, 5, 4, 4},
          {2, "Bay8", 4, 1, 0, 0, 0, -1, -1, "Unknown", -1, -1, 4, 1, 0, 6}}},
        {412, 7, {}},
        {499, 3, {}},
        {500, 5, {{1, 1, 0, 1, 3}, {2, 1, 1, 1, 5}, {3, 2, 0, 1, 6}}},
        {501, 4, {{1, 1, 0, 6}}},
        {502, 5, {{1, 1, 0, 5, -1}}},
        {503, 5, {{1, 1, 0, "4", -1}, {2, 1, 11, "Unknown", -1}}},
        {1000, 14,
         {{1, "Data", 3000, 8, 64, 4, 40, 7, 1, 1, 4, 5, 5, 0},
          {2, "Scratch", 10, 4, -1, 3, 100, 8, 1, 1, 3, 3, 4, 0}}},
        {1001, 8, {{1, 2, 1000, 10, 0, 990, 0, 1}, {2, -1, 500, 0, 0, 500, 0, 2}}},
        {1002, 4, {{1, 3, 6, 1}, {2, 5, 5, 1}}},
    };
}

// Writes a cell in the form Var::str() gives a walked variable, so that both sides can be compared
// as text: a number stands bare, a text in double quotes.
std::string show(const std::string& name, const Cell& cell) {
    // The variant decides the form by type, not by content: the text "7" in table 300 keeps its
    // quotes, while a number 7 has none. A value answered with the wrong SNMP type therefore fails
    // too.
    if (std::holds_alternative<int32_t>(cell)) return name + " = " + std::to_string(std::get<int32_t>(cell));
    return name + " = \"" + std::get<const char*>(cell) + "\"";
}

using PyxWalk = PyxFixture;

TEST_F(PyxWalk, EveryVariableOfARichConfiguration) {
    // The adapter types 1024, 1280, 512 and 5 lead to one row each in tables 210, 211, 212 and
    // 213; the last column there is the adapter's number, 1 to 4. Left-out elements matter as
    // much: the second adapter has no firmwareVersion, which table 201 shows as "Unknown" and
    // table 211 as an empty text. The enclosure slot with index 11 has no slotID and shows
    // "Unknown" in table 503.
    auto agent = startAgent(kRich);
    PyxHost host;
    ASSERT_TRUE(host.loaded());
    ASSERT_TRUE(host.init());

    struct tm local {};
    time_t now = std::time(nullptr);
    localtime_r(&now, &local);
    // The scalars of group 100 come before the tables. The adapters' statuses are 3, 5, 4 and 1
    // after the remap, and view.100.5.0 shows the 5. tm_year counts from 1900, so 124 stands for
    // 2024.
    std::vector<std::string> expected = {
        "view.100.1.0 = 1",
        "view.100.2.0 = 2",
        "view.100.3.0 = 0",
        "view.100.4.0 = \"Copyright (c) " + std::to_string(local.tm_year + 1900) + " Corvane\"",
        "view.100.5.0 = 5",
    };
    for (const Table& table : expectedTables()) {
        // Columns outside, rows inside: GETNEXT order puts the column number before the row number
        // in the name. Table 410 with two rows gives 1.1, 1.2, 2.1, 2.2 and so on up to 9.2.
        for (uint32_t column = 1; column <= table.columns; ++column) {
            for (size_t row = 0; row < table.rows.size(); ++row) {
                // Catches a slip in the rows written by hand before the cell is read: a short row
                // would make the index below run past its end, and a long one would hide its last
                // cells.
                ASSERT_EQ(table.rows[row].size(), table.columns) << table.number << " row " << row + 1;
                expected.push_back(show("view." + std::to_string(table.number) + ".1.1." + std::to_string(column) + "." +
                                            std::to_string(row + 1),
                                        table.rows[row][column - 1]));
            }
        }
    }
    // Group 2000 sorts after the last table, 1002, so its scalar closes the walk.
    expected.push_back("view.2000.1.0 = 0");

    std::vector<std::string> walked;
    for (const Var& var : host.walk()) walked.push_back(var.str());
    // Comparing the whole lists checks names, values and order at once; a variable missing,
    // doubled or out of place fails as a wrong value does.
    EXPECT_EQ(walked, expected);
}

}  // namespace
