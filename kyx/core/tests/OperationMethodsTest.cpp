// Each operation method's execute: the request text it reads and the typed call it makes, or the bad
// request answer with its badParam text. Every method is a recording subclass registered on one node.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RecordingMethods.h"
#include "TestTree.h"
#include "kyx/core/ApiParameterReader.h"

using testtree::textOf;

namespace {

// Written into the data writer before each execute, so a row can tell a method that leaves the
// writer alone from one that clears or replaces its content.
constexpr const char* kOld = "old";
// A null request is a different case from "". With setTaskPriority both return -2, but "" also
// yields a badParam text while null leaves the status empty.
const char* const kNoText = nullptr;

// The description is pasted in unescaped and the value is fixed at 0. The result has no trailing
// newline, and the status is compared as a whole string.
std::string bad(const char* description) {
    return std::string("<badParam description=\"") + description + "\" value=\"0\"/>";
}

// Rows are filled by position, so reordering or inserting fields shifts every table below. The
// last three fields may be left out, but setting a later one means spelling out those before it,
// as buildConfig does with "", kOld, 4 to reach result.
struct Row {
    const char* method;
    const char* request;  // null: a reader without text
    // What execute itself returns. When the typed call is made its answer comes through, so a
    // result of 4 is expected back as 4; the negative codes in the tables go with an empty log.
    int expected;
    std::string log;  // the typed calls made
    std::string status = "";
    // Leaving this at the default asserts that the method did not touch the writer; an explicit ""
    // asserts that it emptied it, which several methods do even when they then refuse the request.
    std::string data = kOld;  // what the data writer holds afterwards (it starts with "old")
    int result = 0;           // what the typed call answers
};

void run(const std::vector<Row>& rows) {
    testtree::Node owner(nullptr, "Owner");
    recording::Calls calls;
    recording::registerAll(&owner, calls);
    for (const Row& row : rows) {
        const std::string what = std::string(row.method) + " " + (row.request ? row.request : "(no text)");
        // All rows share one set of registered methods, so the record is reset in place here;
        // otherwise the log of one row would run into the next.
        calls = recording::Calls();
        calls.result = row.result;
        std::vector<char> text;
        // The reader gets a writable copy that includes the terminator, while the length passed
        // below leaves it out. An empty request thus becomes a one-byte buffer with length 0. The
        // null case needs its own branch, since size() - 1 on an empty vector would wrap around.
        if (row.request != nullptr) text.assign(row.request, row.request + std::strlen(row.request) + 1);
        ApiParameterReader reader(row.request ? text.data() : nullptr, row.request ? text.size() - 1 : 0);
        // The 64 does not cap the text: the longest expected status, the one naming
        // writeCacheSetting, is 75 characters.
        ApiXmlWriter data(64), status(64);
        data.getStream().writeString(kOld);
        ApiMethod* method = owner.findMethod(row.method);
        // A fatal failure leaves run at once, so a misspelt method name skips the remaining rows
        // instead of calling through null.
        ASSERT_NE(method, nullptr) << what;
        EXPECT_EQ(method->execute(reader, data, status), row.expected) << what;
        // The whole log is compared, so an extra or repeated typed call fails the row as well as a
        // missing one.
        EXPECT_EQ(calls.log, row.log) << what;
        EXPECT_EQ(textOf(status), row.status) << what;
        EXPECT_EQ(textOf(data), row.data) << what;
    }
}

// Repeated parameters are not resolved alike. setTaskPriority takes the last taskID, 4 over 3, and
// setAlarmState the last state, while setControllerDataScrubbingRate keeps the first value, -1
// over 3. upgradeControllerFirmware looks at the first element alone: with baseFilename in front,
// the doOemCheck of 0 behind it is missed and the flag stays true; with doOemCheck in front, the
// file name stays empty.
TEST(OperationMethodsTest, ControllerOperations) {
    // Boolean text also differs by method: verify is true for "true" but false for "1", whereas
    // doOemCheck is false for "0" and "false" and true for "no". Missing values may have defaults,
    // such as 7 for clearControllerLog. getControllerCount writes its element even when the call
    // answers 5, with a count of 0, while testAllSpares writes nothing when it answers 3.
    run({
        {"buildConfig", kNoText, 0, "buildConfig()"},
        {"buildConfig", "", 4, "buildConfig()", "", kOld, 4},
        {"getControllerCount", "", 0, "getControllerCount(out)", "", "<param controllerCount=\"7\"/>\n"},
        {"getControllerCount", "", 5, "getControllerCount(out)", "", "<param controllerCount=\"0\"/>\n", 5},
        {"getEvents", "", 0, "getEvents(data)", "", "<data/>"},
        {"getTasks", kNoText, 0, "getTasks(data)", "", "<data/>"},
        {"setTaskPriority", "<param taskID=\"3\"/><param taskPriority=\"1\"/><param taskID=\"4\"/>", 0,
         "setTaskPriority(4, 1)"},
        {"setTaskPriority", "<param taskID=\"3\"/>", -2, "", bad("Must pass in priorityLevel variable")},
        {"setTaskPriority", "<param taskPriority=\"3\"/>", -2, "", bad("Must pass in taskID variable")},
        {"setTaskPriority", "", -2, "", bad("Must pass in taskID variable")},
        {"setTaskPriority", kNoText, -2, ""},
        {"abortTask", "<param taskID=\"0x10\"/>", 0, "abortTask(16)"},
        {"abortTask", "<exec method=\"abortTask\"/>", -2, ""},
        {"abortTask", "", -2, ""},
        {"setAlarmState", "<param alarmStateIN=\"ALARM_DISABLED\"/>", 0, "setAlarmState(2)"},
        {"setAlarmState", "<param alarmStateIN=\"ALARM_SOUND\"/><param alarmStateIN=\"ALARM_QUIET\"/>", 0,
         "setAlarmState(4)"},
        {"setAlarmState", "<param alarmStateIN=\"alarm_quiet\"/>", -2, ""},
        {"setAlarmState", "<param state=\"1\"/>", -2, ""},
        {"syncRescan", kNoText, 0, "syncRescan()", "", ""},
        {"asyncRescan", "", 0, "asyncRescan()", "", ""},
        {"startBatteryCalibration", "", 0, "startBatteryCalibration()", "", ""},
        {"setControllerDataScrubbing", "<param verify=\"true\"/>", 0, "setControllerDataScrubbing(true)", "",
         ""},
        {"setControllerDataScrubbing", "<param verify=\"1\"/>", 0, "setControllerDataScrubbing(false)", "",
         ""},
        {"setControllerDataScrubbing", "<param other=\"1\"/>", -2, "", bad("Must pass in verify variable"),
         ""},
        {"setControllerDataScrubbingRate", "<param taskPriority=\"-1\"/><param taskPriority=\"3\"/>", 0,
         "setControllerDataScrubbingRate(-1)", "", ""},
        {"setControllerDataScrubbingRate", "", 0, "setControllerDataScrubbingRate(0)", "", ""},
        {"getControllerLog", "<param logType=\"1\"/>", -1, "", "", ""},
        {"getControllerLog", kNoText, -2, "", "", ""},
        {"clearControllerLog", "<param logType=\"3\"/>", 0, "clearControllerLog(3)", "", ""},
        {"clearControllerLog", "", 0, "clearControllerLog(7)", "", ""},
        {"pauseResumeIO", "<param timeout=\"30\"/>", 0, "pauseResumeIO(30)", "", ""},
        {"pauseResumeIO", "", 0, "pauseResumeIO(0)", "", ""},
        {"testAllSpares", kNoText, 3, "testAllSpares(out)", "", "", 3},
        {"upgradeControllerFirmware", "<param baseFilename=\"fw.bin\"/><param doOemCheck=\"0\"/>", 0,
         "upgradeControllerFirmware('fw.bin', true)", "", ""},
        {"upgradeControllerFirmware", "<param doOemCheck=\"0\"/>", 0, "upgradeControllerFirmware('', false)",
         "", ""},
        {"upgradeControllerFirmware", "<param doOemCheck=\"false\"/><param baseFilename=\"fw.bin\"/>", 0,
         "upgradeControllerFirmware('', false)", "", ""},
        {"upgradeControllerFirmware", "<param doOemCheck=\"no\"/>", 0, "upgradeControllerFirmware('', true)",
         "", ""},
        {"setCopybackEnabled", "<param bEnable=\"1\"/>", 0, "setCopybackEnabled(true)", "", ""},
        {"setCopybackEnabled", "", 0, "setCopybackEnabled(false)", "", ""},
        {"isControllerPaused", "", 0, "isControllerPaused(out)", "",
         "<param isControllerPaused=\"true\"/>\n"},
        {"isControllerPaused", kNoText, -2, "", "", ""},
        {"scsiPassThru", "", -1, "", "", ""},
        {"scsiPassThru", kNoText, -2, "", "", ""},
        {"controllerDiagnostic", "<param type=\"1\"/>", -1, "", "", ""},
    });
}

// Chunk fields carry over from one ChunkSpec to the next: in increaseLogicalDriveSize the second
// chunk gives just deviceID 3 and chunkType, and still comes out as 0:3:10+20/1 with the start and
// length of the first. A stripeSize of 1 is treated as if none was given: alone it is refused, and
// after 0x10 it leaves 16 in place.
TEST(OperationMethodsTest, LogicalDriveOperations) {
    // Required values are checked in a fixed order and the first one missing is named, so an empty
    // setLogicalDriveCache request reports readCacheSetting, not writeCacheSetting.
    // initializeLogicalDrive collects its five values across several elements. A missing name is
    // no error for setLogicalDriveName, which passes null on.
    run({
        {"synchronizeLogicalDrive", "<param fix=\"false\"/>", 0, "synchronizeLogicalDrive(false)", "", ""},
        {"synchronizeLogicalDrive", "<param fix=\"0\"/><param fix=\"1\"/>", 0,
         "synchronizeLogicalDrive(false)", "", ""},
        {"synchronizeLogicalDrive", "<param fix=\"yes\"/>", 0, "synchronizeLogicalDrive(true)", "", ""},
        {"synchronizeLogicalDrive", "<param other=\"1\"/>", -2, "", bad("Must pass in fix variable"), ""},
        {"synchronizeLogicalDrive", kNoText, -2, "", "", ""},
        {"deleteLogicalDrive", kNoText, 0, "deleteLogicalDrive()", "", ""},
        {"setLogicalDriveName", "<param name=\"Data 1\"/><param name=\"x\"/>", 0,
         "setLogicalDriveName('Data 1')"},
        {"setLogicalDriveName", "<param other=\"1\"/>", 0, "setLogicalDriveName(null)"},
        {"setLogicalDriveName", kNoText, -2, ""},
        {"createLogicalDrive",
         "<param raidLevel=\"5\"/><param stripeSize=\"6\"/><param logicalName=\"LD\"/>"
         "<ChunkSpec channelID=\"0\" deviceID=\"1\" startBlock=\"0\" numBlocks=\"100\" chunkType=\"1\"/>",
         0, "createLogicalDrive(raid 5 stripe 6 name 'LD' chunks [0:1:0+100/1])"},
        {"createLogicalDrive", kNoText, -2, ""},
        {"modifyLogicalDrive", "<param raidLevel=\"1\"/>", 0,
         "modifyLogicalDrive(raid 1 stripe 1 name '' chunks [])"},
        {"setStripeSize", "<param stripeSize=\"0x10\"/><param stripeSize=\"1\"/>", 0, "setStripeSize(16)"},
        {"setStripeSize", "<param stripeSize=\"1\"/>", -2, ""},
        {"setStripeSize", "", -2, ""},
        {"increaseLogicalDriveSize",
         "<ChunkSpec channelID=\"0\" deviceID=\"2\" startBlock=\"10\" numBlocks=\"20\" chunkType=\"1\"/>"
         "<ChunkSpec deviceID=\"3\" chunkType=\"1\"/><param taskPriority=\"3\"/>",
         0, "increaseLogicalDriveSize([0:2:10+20/1 0:3:10+20/1], 3)"},
        {"increaseLogicalDriveSize", "", 0, "increaseLogicalDriveSize([], 2)"},
        {"setLogicalDriveCache", "<param readCacheSetting=\"1\" writeCacheSetting=\"2\"/>", 0,
         "setLogicalDriveCache(1, 2)", "", ""},
        {"setLogicalDriveCache", "", -2, "", bad("Must pass in readCacheSetting variable"), ""},
        {"setLogicalDriveCache", "<param writeCacheSetting=\"2\"/>", -2, "",
         bad("Must pass in readCacheSetting variable"), ""},
        {"setLogicalDriveCache", "<param readCacheSetting=\"0\"/>", -2, "",
         bad("Must pass in writeCacheSetting variable"), ""},
        {"initializeLogicalDrive",
         "<param highBlocks=\"1\" lowBlocks=\"2\"/><param highOffset=\"3\" lowOffset=\"4\" "
         "blockMultiplier=\"512\"/>",
         0, "initializeLogicalDrive(1, 2, 3, 4, 512)", "", ""},
        {"initializeLogicalDrive", "<param highBlocks=\"1\" lowBlocks=\"2\" highOffset=\"3\"/>", -2, "",
         bad("Must pass in lowOffset variable"), ""},
        {"initializeLogicalDrive", "<param blockMultiplier=\"1\"/>", -2, "",
         bad("Must pass in highBlocks variable"), ""},
        {"initializeLogicalDrive", "", -2, "", bad("Must pass in highBlocks variable"), ""},
        {"restartLogicalDriveMigration", "", 0, "restartLogicalDriveMigration()", "", ""},
        {"restartLogicalDriveMigration", kNoText, -2, "", "", ""},
        {"setLogicalDriveState", "<param state=\"5\"/>", 0, "setLogicalDriveState(5)", "", ""},
        {"setLogicalDriveState", "", 0, "setLogicalDriveState(2)", "", ""},
        {"snapshot", "<param x=\"1\"/>", -1, "", "", ""},
    });
}

// Device addresses are logged as six dotted places with a dash for each unset one. An address is
// complete once its needed IDs have been seen, even over several elements: adapterID 0 followed by
// logicalDriveID 2 gives 0.-.2.-.-.- as the second spare. An incomplete address makes
// createDedicatedSpare return -2, but removeDrivesFromDiskSet goes ahead with an empty list.
TEST(OperationMethodsTest, DeviceSpareAndDiskSetOperations) {
    // An hdtask of 0 counts as no task, the same as leaving it out. For label, name and
    // deviceState the last value wins, and any nonzero spareEnabled such as 2 becomes true.
    run({
        {"createGlobalSpare", "", 0, "createGlobalSpare()"},
        {"createGlobalSpare", kNoText, -2, ""},
        {"createDedicatedSpare",
         "<param adapterID=\"0\" logicalDriveID=\"1\"/><param adapterID=\"0\"/><param logicalDriveID=\"2\"/>",
         0, "createDedicatedSpare([0.-.1.-.-.- 0.-.2.-.-.-])"},
        {"createDedicatedSpare", "<param adapterID=\"0\"/>", -2, ""},
        {"deleteSpare", "", 0, "deleteSpare()"},
        {"setDeviceState", "<param deviceState=\"2\"/><param deviceState=\"3\"/>", 0, "setDeviceState(3)"},
        {"setDeviceState", "<param state=\"2\"/>", -2, "", bad("Must pass in deviceState variable")},
        {"identifyDevice", "<param enumOption=\"1\"/>", 0, "identifyDevice(1)"},
        {"identifyDevice", "", -2, "", bad("Must pass in enumOption variable")},
        {"startHardDriveTask", "<param hdtask=\"2\"/>", 0, "startHardDriveTask(2)", "", ""},
        {"startHardDriveTask", "<param hdtask=\"0\"/>", -2, "", bad("No task specified"), ""},
        {"startHardDriveTask", "", -2, "", bad("No task specified"), ""},
        {"createDiskSet",
         "<param adapterID=\"0\" channelID=\"1\" deviceID=\"2\"/><param adapterID=\"0\" channelID=\"1\" "
         "deviceID=\"3\"/><param label=\"A\"/><param label=\"B\"/>",
         0, "createDiskSet([0.-.-.1.2.- 0.-.-.1.3.-], 'B')", "", ""},
        {"createDiskSet", "<param label=\"A\"/>", 0, "createDiskSet([], 'A')", "", ""},
        {"createDiskSet", "", 0, "createDiskSet([], null)", "", ""},
        {"addDrivesToDiskSet", "<param adapterID=\"1\"/><param channelID=\"0\"/><param deviceID=\"5\"/>", 0,
         "addDrivesToDiskSet([1.-.-.0.5.-])", "", ""},
        {"removeDrivesFromDiskSet", "<param adapterID=\"1\" channelID=\"0\"/>", 0,
         "removeDrivesFromDiskSet([])", "", ""},
        {"setDiskSetOwnership", "<param owner=\"1\"/>", 0, "setDiskSetOwnership(1)", "", ""},
        {"setDiskSetOwnership", "<param other=\"1\"/>", -2, "", "", ""},
        {"setDiskSetOwnership", "", -2, "", "", ""},
        {"setDiskSetName", "<param name=\"A\"/><param name=\"B\"/>", 0, "setDiskSetName('B')", "", ""},
        {"setDiskSetName", "<param label=\"A\"/>", -2, "", "", ""},
        {"setDiskSetSpareEnabled", "<param spareEnabled=\"2\"/>", 0, "setDiskSetSpareEnabled(true)", "", ""},
        {"setDiskSetSpareEnabled", "<param spareEnabled=\"0\"/>", 0, "setDiskSetSpareEnabled(false)", "", ""},
        {"deleteDiskSet", "", 0, "deleteDiskSet()", "", ""},
        {"deleteAllArrays", "", 0, "deleteAllArrays()", "", ""},
        {"initializeHardDrive", "", 0, "initializeHardDrive()", "", ""},
        {"initializeHardDrive", kNoText, -2, "", "", ""},
        {"downHardDrive", "<param forceDown=\"1\"/>", 0, "downHardDrive(true)", "", ""},
        {"downHardDrive", "", 0, "downHardDrive(false)", "", ""},
        {"createCandidateSpare", "", 0, "createCandidateSpare()", "", ""},
        {"diskDiagnostic", "", -1, "", "", ""},
    });
}

// These four methods replace or clear the data text in the tables above. With writers of size 0
// they must return -14 before the typed call is made, so nothing is changed on a request whose
// answer cannot be written.
TEST(OperationMethodsTest, DataWriterWithoutBufferOverflows) {
    testtree::Node owner(nullptr, "Owner");
    recording::Calls calls;
    recording::registerAll(&owner, calls);
    for (const char* name :
         {"getControllerCount", "synchronizeLogicalDrive", "deleteLogicalDrive", "setLogicalDriveCache"}) {
        // One request carries the parameters of all four methods, so a missing value cannot be the
        // reason for the refusal. sizeof counts the terminator, hence the - 1 below.
        char text[] = "<param fix=\"1\" readCacheSetting=\"1\" writeCacheSetting=\"1\"/>";
        ApiParameterReader reader(text, sizeof text - 1);
        ApiXmlWriter data(0), status(0);
        EXPECT_EQ(owner.findMethod(name)->execute(reader, data, status), -14) << name;
        // The record is not reset between names, so a call made by one method would show up under
        // the later names too.
        EXPECT_EQ(calls.log, "") << name;
    }
}

// The flags are read without executing anything. They do not follow from the names: adding drives
// to a disk set is marked destructive, removing them is not.
TEST(OperationMethodsTest, MethodFlags) {
    testtree::Node owner(nullptr, "Owner");
    recording::Calls calls;
    recording::registerAll(&owner, calls);
    for (const char* name : {"addDrivesToDiskSet", "initializeHardDrive", "getControllerLog", "snapshot"})
        EXPECT_TRUE(owner.findMethod(name)->isDestructive()) << name;
    for (const char* name : {"buildConfig", "getEvents", "removeDrivesFromDiskSet", "setDiskSetName"})
        EXPECT_FALSE(owner.findMethod(name)->isDestructive()) << name;
    EXPECT_TRUE(owner.findMethod("setAlarmState")->isValidInContext());
}

}  // namespace
