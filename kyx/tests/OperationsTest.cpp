// The device, spare, enclosure and controller operations end to end: kyxExecute requests as the agent sends
// them, over the simulated controller library, each followed by what the next configuration (or the
// controller's own state) shows of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kyx/kyxx.h"
#include "sim/kyxapi/Store.h"

namespace {

// Drive 1 in slot 0 of the SAF-TE enclosure at target 6, drive 2 free, drive 3 a global spare, logical drive 0
// on drive 4.
const char* const kScenario =
    "controller name=KYX0 product=P serial=1 alarm=0 copyback=0\n"
    "info supportedOptions=0x800 supportedOptions2=0x80000000\n"
    "battery validMask=1\n"
    "channel channelNumber=0 channelType=2 speed=320\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=0 numBlocks=100000 numUsableBlocks=90000\n"
    "device channel=0 target=3 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
    "device channel=0 target=6 lun=0 peripheralType=3 usage=1 vendor=VEK product=TLM\n"
    "enclosure index=0 kind=safte channel=0 target=6 lun=0 vendor=VEK product=TLM slots=2 speaker=1 slotIds=1,9 "
    "slotStatus=0,0\n"
    "device channel=0 target=4 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
    "container number=0 uid=0xC0 type=2 diskLevel=1 size=51200 name=LD0\n"
    "partition status=0 channel=0 target=4 lun=0 start=65536 length=51200\n"
    "spare kind=global channel=0 target=3 lun=0\n";

// Each call makes the library build the configuration anew, so a case that asks for it sees what
// the requests before it did. The buffer is zero filled and read as a C string, so the text ends
// at the first zero byte. The return is checked with EXPECT because ASSERT needs a void function.
std::string configuration() {
    std::vector<char> buffer(1 << 20, '\0');
    EXPECT_EQ(kyxxGetSystemConfig(buffer.data(), KyxxULong(buffer.size())).getReturn(), 0);
    return buffer.data();
}

// Returns the first line that holds all the fragments, in any order. The checks rest on each
// element having a line of its own, so that matching fragments describe the same element.
// Fragments are plain substrings: the closing quote in deviceID="1" keeps it from matching
// deviceID="12".
std::string lineWith(const std::string& text, std::initializer_list<std::string> fragments) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (std::all_of(fragments.begin(), fragments.end(),
                        [&](const std::string& f) { return line.find(f) != std::string::npos; }))
            return line;
    // No match gives an empty string, which cases compare with NE to demand an element and with EQ
    // to demand its absence.
    return "";
}

std::string state(std::initializer_list<std::string> fragments) {
    return lineWith(kyxsim::control("state"), fragments);
}

struct Result {
    int code;
    std::string data;
    std::string status;
};

Result execute(const std::string& exec, const std::string& param) {
    std::vector<char> data(1 << 20, '\0'), status(4096, '\0');
    // Both lengths go in as the room available and are read back as the number of bytes written.
    // The minus one keeps a zero byte behind the text even when a buffer is filled.
    KyxxULong dataLength = KyxxULong(data.size() - 1), statusLength = KyxxULong(status.size() - 1);
    const int code = kyxExecute(exec.c_str(), KyxxULong(exec.size()), param.c_str(), KyxxULong(param.size()),
                                data.data(), &dataLength, status.data(), &statusLength);
    // Taking the strings by returned length lets an exact comparison catch a missing or extra
    // trailing newline as well.
    return {code, std::string(data.data(), dataLength), std::string(status.data(), statusLength)};
}

// Adapter 0 and channel 0 are fixed and the scenario's target becomes deviceID, so the enclosure
// at target 6 is addressed the same way as a drive.
std::string onDrive(const char* method, int target) {
    return std::string("<exec method=\"") + method + "\" adapterID=\"0\" channelID=\"0\" deviceID=\"" +
           std::to_string(target) + "\"/>";
}

std::string onController(const char* method) {
    return std::string("<exec method=\"") + method + "\" adapterID=\"0\"/>";
}

class Operations : public ::testing::Test {
protected:
    void SetUp() override {
        kyxsim::installScenario(kScenario);
        // The text is dropped; the build is what matters, since the requests work on the nodes it
        // makes. It has to follow installScenario to find these devices.
        configuration();
        kyxsim::control("clearlog");
    }
    // Drops the library object, so the next test's first build starts from its own scenario.
    void TearDown() override { kyxFinish(); }
};

// Runs the cases as one sequence on one scenario, so each starts from the state its predecessors
// left. Drive 2, for instance, becomes a global spare, is released and becomes one again before it
// is initialized and taken down. Moving or removing a case can change what a later one finds.
TEST_F(Operations, ThroughExecute) {
    struct Case {
        std::string exec;
        std::string param;
        int result;
        std::function<void()> shows;
    };
    // pauseResumeIO shows how the order matters: timeout 0 is expected to give -2 at first, then
    // 30 pauses the controller, and the same timeout 0 now returns 0 and resumes it. Drive 3
    // starts as the global spare and is made a dedicated one before its task and the spare test.
    const Case cases[] = {
        {onDrive("createGlobalSpare", 2), "<param/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"<HardDrive", "deviceID=\"2\"", "spareType=\"1\""}), ""); }},
        {onDrive("deleteSpare", 2), "<param/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"<HardDrive", "deviceID=\"2\"", "spareType=\"0\""}), ""); }},
        {onDrive("createGlobalSpare", 2), "<param/>", 0, [] {}},
        {onDrive("createCandidateSpare", 1), "<param/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"deviceID=\"1\"", "kyxIsCandidateSpare=\"true\""}), ""); }},
        {"<exec method=\"identifyDevice\" adapterID=\"0\" logicalDriveID=\"0\"/>", "<param enumOption=\"0\"/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"deviceID=\"4\"", "kyxIsBlinking=\"true\""}), ""); }},
        {onDrive("createDedicatedSpare", 3), "<param adapterID=\"0\" logicalDriveID=\"0\"/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"<HardDrive", "deviceID=\"3\"", "assignedTo=\"0\""}), ""); }},
        {onDrive("setDeviceState", 1), "<param deviceState=\"5\"/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"deviceID=\"1\"", "kyxTaskInProgress=\"true\""}), ""); }},
        {onDrive("setDeviceState", 1), "<param deviceState=\"4\"/>", -2, [] {}},
        {onDrive("identifyDevice", 2), "<param enumOption=\"0\"/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"deviceID=\"2\"", "kyxIsBlinking=\"true\""}), ""); }},
        {onDrive("identifyDevice", 1), "<param enumOption=\"0\"/>", 0,
         [] { EXPECT_NE(state({"enclosure ", "slotIdentify=1,"}), ""); }},
        {onDrive("identifyDevice", 6), "<param enumOption=\"0\"/>", 0,
         [] { EXPECT_NE(state({"enclosure ", "identify=1"}), ""); }},
        {onDrive("setAlarmState", 6), "<param alarmStateIN=\"ALARM_SOUND\"/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"deviceID=\"6\"", "speakerStatus=\"1\""}), ""); }},
        {onDrive("startHardDriveTask", 3), "<param hdtask=\"3\"/>", 0,
         [] { EXPECT_NE(state({"task id=", "function=2", "target=3 "}), ""); }},
        {onDrive("initializeHardDrive", 2), "<param/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"deviceID=\"2\"", "kyxStorageDeviceUsage=\"1\""}), ""); }},
        {onDrive("downHardDrive", 2), "<param forceDown=\"1\"/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"<HardDrive", "deviceID=\"2\"", "deviceState=\"2\""}), ""); }},
        {onController("setAlarmState"), "<param alarmStateIN=\"ALARM_SOUND\"/>", 0,
         [] {
             // The log is copied before configuration() is called below, because the build makes
             // library calls of its own that would spoil the count of four.
             const auto log = kyxsim::callLog();
             // ASSERT guards the indexing that follows. It leaves just this lambda, so the
             // remaining cases still run.
             ASSERT_EQ(log.size(), 4u);  // open, enable, sound, close
             for (size_t i : {1u, 2u}) {  // enable (operation 1), then sound (2)
                 EXPECT_NE(log[i].find(" fn=KyxAlarm "), std::string::npos) << log[i];
                 // The loop value is both the position in the log and the operation number: log[1]
                 // must hold op=1 and log[2] op=2. The trailing space keeps op=1 from matching
                 // op=10.
                 EXPECT_NE(log[i].find("access=rw adapter=KYX0 op=" + std::to_string(i) + " "), std::string::npos);
             }
             EXPECT_NE(lineWith(configuration(), {"<Controller ", "alarmState=\"1\""}), "");
         }},
        {onController("setControllerDataScrubbing"), "<param verify=\"true\"/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"<Controller ", "dataScrubbingActive=\"true\""}), ""); }},
        {onController("setControllerDataScrubbingRate"), "<param taskPriority=\"2\"/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"<Controller ", "dataScrubRate=\"2\""}), ""); }},
        {onController("setCopybackEnabled"), "<param bEnable=\"1\"/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"<Controller ", "copyBackEnabled=\"true\""}), ""); }},
        {onController("syncRescan"), "<param/>", 0, [] { EXPECT_NE(state({"controller ", "rescans=1"}), ""); }},
        {onController("asyncRescan"), "<param/>", 0,
         [] {
             // The node itself shows it until the next build makes a new one.
             const Result object = execute(onController("getObject"), "");
             EXPECT_NE(lineWith(object.data, {"<Controller ", "asyncRescanActive=\"true\""}), "");
         }},
        {onController("startBatteryCalibration"), "<param/>", 0,
         [] { EXPECT_NE(state({"controller ", "reconditioning=1"}), ""); }},
        {onController("testAllSpares"), "<param/>", 0, [] { EXPECT_NE(kyxsim::control("log").find("location=0:3:0"), std::string::npos); }},
        {onController("pauseResumeIO"), "<param timeout=\"0\"/>", -2, [] {}},
        {onController("pauseResumeIO"), "<param timeout=\"30\"/>", 0,
         [] {
             // The pause is read back with a second request, whose data must match to the last
             // character, newline included.
             const Result paused = execute(onController("isControllerPaused"), "<param/>");
             EXPECT_EQ(paused.data, "<param isControllerPaused=\"true\"/>\n");
         }},
        {onController("pauseResumeIO"), "<param timeout=\"0\"/>", 0,
         [] {
             const Result paused = execute(onController("isControllerPaused"), "<param/>");
             EXPECT_EQ(paused.data, "<param isControllerPaused=\"false\"/>\n");
         }},
        {onController("upgradeControllerFirmware"), "<param baseFilename=\"/no/such/image\"/>", -5,
         [] {}},
    };
    for (const Case& c : cases) {
        // Cleared for each case so that the log holds this request's calls alone. Otherwise the
        // alarm case would count more than four entries, and the spare test could find
        // location=0:3:0 left by an earlier read of drive 3.
        kyxsim::control("clearlog");
        const Result r = execute(c.exec, c.param);
        // EXPECT lets the sequence go on after a mismatch, so one failed request can bring down
        // later cases that build on it; the first failure is the one to look at.
        EXPECT_EQ(r.code, c.result) << c.exec << " " << c.param << " " << r.status;
        c.shows();
    }
}

// Disk sets: a controller (owner id 0x11) with one set of drives 1 and 2, and drives 3 and 4 in none.
TEST(DiskSetOperations, ThroughExecute) {
    // ownerId and creatorId are both 0x11, so the existing set counts as made by this controller.
    // The ownership case later expects the computer and controller names joined as \\HOSTA\KYX0.
    kyxsim::installScenario(
        "controller name=KYX0 product=P serial=1 ownerId=0x11\n"
        "info computerName=HOSTA\n"
        "channel channelNumber=0 channelType=2 speed=320\n"
        "device channel=0 target=1 lun=0 peripheralType=0 usage=1 numBlocks=100000 diskSetId=0xD1\n"
        "device channel=0 target=2 lun=0 peripheralType=0 usage=1 numBlocks=100000 diskSetId=0xD1\n"
        "device channel=0 target=3 lun=0 peripheralType=0 usage=1 numBlocks=100000\n"
        "device channel=0 target=4 lun=0 peripheralType=0 usage=1 numBlocks=100000\n"
        "diskset id=0xD1 creatorId=0x11 label=First\n"
        "member channel=0 target=1 lun=0\n"
        "member channel=0 target=2 lun=0\n");
    configuration();
    // Array 0 is the scenario's set First; array 1 exists once the first case has created Second.
    auto onSet = [&](const char* method, int array) {
        return std::string("<exec method=\"") + method + "\" adapterID=\"0\" arrayID=\"" + std::to_string(array) +
               "\"/>";
    };
    struct Case {
        std::string exec;
        std::string param;
        int result;
        std::function<void()> shows;
    };
    // Second starts with drive 3, grows to two members with drive 4, answers -12 when asked to
    // give up drive 1, which belongs to First, and shrinks to one when drive 3 leaves. Deleting it
    // leaves the renamed First for deleteAllArrays, so the last check finds no array at all.
    const Case cases[] = {
        {onController("createDiskSet"),
         "<param adapterID=\"0\" channelID=\"0\" deviceID=\"3\"/><param label=\"Second\"/>", 0,
         [] {
             // One build serves all three checks. If no such line exists the string is empty, and
             // each find then fails its expectation.
             const std::string array = lineWith(configuration(), {"<Array ", "kyxDiskSetLabel=\"Second\""});
             EXPECT_NE(array.find("arrayID=\"1\""), std::string::npos) << array;
             EXPECT_NE(array.find("clusterState=\"1\""), std::string::npos) << array;
             EXPECT_NE(array.find("kyxDiskSetOnline=\"1\""), std::string::npos) << array;
         }},
        {onSet("addDrivesToDiskSet", 1), "<param adapterID=\"0\" channelID=\"0\" deviceID=\"4\"/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"<Array ", "kyxDiskSetLabel=\"Second\"", "kyxDiskSetMemberCount=\"2\""}), ""); }},
        {onSet("removeDrivesFromDiskSet", 1), "<param adapterID=\"0\" channelID=\"0\" deviceID=\"1\"/>", -12, [] {}},
        {onSet("removeDrivesFromDiskSet", 1), "<param adapterID=\"0\" channelID=\"0\" deviceID=\"3\"/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"<Array ", "kyxDiskSetLabel=\"Second\"", "kyxDiskSetMemberCount=\"1\""}), ""); }},
        {onSet("setDiskSetOwnership", 0), "<param owner=\"1\"/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"<Array ", "kyxDiskSetLabel=\"First\"", "kyxDiskSetOwner=\"\\\\HOSTA\\KYX0\""}), ""); }},
        {onSet("setDiskSetName", 0), "<param name=\"Renamed\"/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"<Array ", "kyxDiskSetLabel=\"Renamed\""}), ""); }},
        {onSet("setDiskSetSpareEnabled", 0), "<param spareEnabled=\"1\"/>", 0,
         [] { EXPECT_NE(lineWith(configuration(), {"<Array ", "kyxDiskSetSparePool=\"1\""}), ""); }},
        {onSet("deleteDiskSet", 1), "<param/>", 0,
         [] { EXPECT_EQ(lineWith(configuration(), {"<Array ", "kyxDiskSetLabel=\"Second\""}), ""); }},
        {onController("deleteAllArrays"), "<param/>", 0, [] { EXPECT_EQ(lineWith(configuration(), {"<Array "}), ""); }},
    };
    for (const Case& c : cases) {
        const Result r = execute(c.exec, c.param);
        EXPECT_EQ(r.code, c.result) << c.exec << " " << c.param << " " << r.status;
        c.shows();
    }
    // With no fixture to tear down, the object is dropped here. The body uses EXPECT throughout,
    // so a failed check does not skip this line.
    kyxFinish();
}

}  // namespace
