// The configuration build and its XML end to end: storkyx's entry points over the simulated controller
// library, each test on a machine root of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kyx/kyxx.h"
#include "platform/machine_root.h"
#include "sim/kyxapi/Store.h"

namespace {

size_t countCalls(const std::string& fn, const std::string& also = "") {
    const std::string needle = " fn=" + fn + " ";
    const auto log = kyxsim::callLog();
    return size_t(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.find(needle) != std::string::npos && (also.empty() || line.find(also) != std::string::npos);
    }));
}

std::string configuration() {
    std::vector<char> buffer(1 << 20, '\0');
    const Ret ret = kyxxGetSystemConfig(buffer.data(), KyxxULong(buffer.size()));
    EXPECT_EQ(ret.getReturn(), 0);
    return buffer.data();
}

// The first line holding every fragment.
std::string lineWith(const std::string& xml, std::initializer_list<std::string> fragments) {
    std::istringstream lines(xml);
    for (std::string line; std::getline(lines, line);)
        if (std::all_of(fragments.begin(), fragments.end(),
                        [&](const std::string& f) { return line.find(f) != std::string::npos; }))
            return line;
    return "";
}

std::string attribute(const std::string& line, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "<absent>";
    const size_t start = at + key.size();
    return line.substr(start, line.find('"', start) - start);
}

// What the probe program printed: storkyx loaded by name in a process of its own, over this test's machine
// root; its exit code checked.
std::string probeOutput() {
    const std::string root = stor::platform::machineRoot();
    const std::string library = STORKYX_FILE;
    const std::string output = root + "/probe.txt";
    const std::string command = "STOR_ROOT='" + root + "' STOR_DLL_PATH='" + library.substr(0, library.rfind('/')) +
                                "' '" CONFIG_PROBE "' > '" + output + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(output);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string readDebugLog() {
    std::ifstream in(stor::platform::resolvePath("/var/log/stordbg.txt"));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void createDebugLog() {
    const std::string path = stor::platform::resolvePath("/var/log/stordbg.txt");
    std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::ofstream(path).flush();
}

class Configuration : public ::testing::Test {
protected:
    void TearDown() override { kyxFinish(); }
    void install(const std::string& scenario) {
        kyxsim::installScenario(scenario);
        kyxsim::control("clearlog");
    }
};

const char* const kOneDrive =
    "controller name=KYX0 product=\"Corvex KR\" serial=10\n"
    "channel channelNumber=0 channelType=2 speed=320 initiatorId=7\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 transferSpeed=320 numBlocks=1000 "
    "numUsableBlocks=800 blockSize=512 wwn=0x11 vendor=HALDEN product=HD1 revision=1 vpd=0,0x80 serial=SN1\n";

TEST_F(Configuration, OpenAnswering418IsASuccess) {
    install(std::string(kOneDrive) + "controller name=KYX1 product=P serial=11 open=418\n"
                                     "channel channelNumber=0 channelType=2\n");
    const std::string xml = configuration();
    for (const char* id : {"controllerID=\"0\"", "controllerID=\"1\""})
        EXPECT_EQ(attribute(lineWith(xml, {"<Controller ", id}), "controllerStatus"), "0") << id;
    EXPECT_NE(lineWith(xml, {"<Channel", "adapterID=\"1\""}), "");
}

TEST_F(Configuration, AControllerThatCannotBeOpenedStaysWithoutChildren) {
    install(kOneDrive);
    kyxsim::control("fault fn=KyxOpenAdapter2A status=2");
    const std::string xml = configuration();
    const std::string controller = lineWith(xml, {"<Controller "});
    EXPECT_EQ(attribute(controller, "controllerStatus"), "5");
    EXPECT_EQ(controller.substr(controller.size() - 2), "/>");
    EXPECT_EQ(attribute(controller, "vendor"), "Corvex");  // what the adapter record gave
    EXPECT_EQ(attribute(controller, "model"), "KR");
    EXPECT_EQ(lineWith(xml, {"<Channel"}), "");
    EXPECT_EQ(countCalls("KyxGetGeneralInformation2Ex"), 0u);
}

TEST_F(Configuration, ARebuildTakesTheHandlesOver) {
    install(kOneDrive);
    configuration();
    configuration();
    configuration();
    EXPECT_EQ(countCalls("KyxOpenAdapter2A"), 1u);
    EXPECT_EQ(countCalls("KyxCloseAdapter"), 0u);
    kyxFinish();
    EXPECT_EQ(countCalls("KyxCloseAdapter"), 1u);
    EXPECT_EQ(countCalls("KyxUnloadAPI"), 1u);
}

TEST_F(Configuration, AControllerFailingOnARebuildKeepsItsOldSubtree) {
    install(kOneDrive);
    const std::string before = configuration();
    ASSERT_NE(lineWith(before, {"<HardDrive", "deviceID=\"1\""}), "");
    kyxsim::control("fault fn=KyxGetGeneralInformation2Ex status=2 times=1");
    const std::string after = configuration();
    EXPECT_EQ(attribute(lineWith(after, {"<Controller "}), "controllerStatus"), "5");
    EXPECT_EQ(lineWith(after, {"<HardDrive", "deviceID=\"1\""}), lineWith(before, {"<HardDrive", "deviceID=\"1\""}));
    // The next build reaches the controller again, in the same library object, and shows all of it.
    const std::string again = configuration();
    EXPECT_EQ(attribute(lineWith(again, {"<Controller "}), "controllerStatus"), "0");
    EXPECT_EQ(again, before);
    EXPECT_EQ(countCalls("KyxOpenAdapter2A"), 2u);  // the failed read closed the first one
}

// A controller that could not be opened, or whose general information could not be read, is opened again by
// each later build of the same library object until it answers; meanwhile it shows status 5.
TEST_F(Configuration, AControllerThatFailedToOpenIsOpenedAgain) {
    const struct {
        const char* what;
        const char* fault;
    } cases[] = {
        {"open refused", "fault fn=KyxOpenAdapter2A status=2 times=2"},
        {"general information unreadable", "fault fn=KyxGetGeneralInformation2Ex status=2 times=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        install(kOneDrive);
        kyxsim::control(c.fault);
        for (int build = 0; build < 2; ++build) {
            const std::string failing = configuration();
            EXPECT_EQ(attribute(lineWith(failing, {"<Controller "}), "controllerStatus"), "5") << build;
            EXPECT_EQ(lineWith(failing, {"<Channel"}), "") << build;
        }
        EXPECT_EQ(countCalls("KyxOpenAdapter2A"), 2u);
        const std::string xml = configuration();
        EXPECT_EQ(attribute(lineWith(xml, {"<Controller "}), "controllerStatus"), "0");
        EXPECT_NE(lineWith(xml, {"<HardDrive", "deviceID=\"1\"", "serialNumber=\"SN1\""}), "") << xml;
        EXPECT_EQ(countCalls("KyxOpenAdapter2A"), 3u);
        kyxFinish();
    }
}

TEST_F(Configuration, SystemConfigBuffers) {
    install(kOneDrive);
    EXPECT_EQ(kyxxGetSystemConfig(nullptr, 4096).getReturn(), -14);
    std::vector<char> small(63, 'x');
    EXPECT_EQ(kyxxGetSystemConfig(small.data(), 63).getReturn(), -14);
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(63, 'x'));
    EXPECT_EQ(countCalls("KyxEnumAdaptersA"), 0u);  // refused before anything else

    std::vector<char> tight(64, 'x');
    EXPECT_EQ(kyxxGetSystemConfig(tight.data(), 64).getReturn(), -14);
    EXPECT_EQ(countCalls("KyxEnumAdaptersA"), 1u);  // after the rebuild
}

TEST_F(Configuration, ExecuteRunsTheTreesMethods) {
    install(kOneDrive);
    ASSERT_EQ(kyxxBuildSystemConfig().getReturn(), 0);
    auto run = [](const std::string& exec, std::string& data) {
        std::vector<char> dataBuffer(1 << 16, '\0'), statusBuffer(4096, '\0');
        KyxxULong dataLength = KyxxULong(dataBuffer.size()), statusLength = KyxxULong(statusBuffer.size());
        const int result = kyxExecute(exec.c_str(), KyxxULong(exec.size()), "", 0, dataBuffer.data(), &dataLength,
                                      statusBuffer.data(), &statusLength);
        data.assign(dataBuffer.data(), dataLength);
        return result;
    };
    std::string data;
    EXPECT_EQ(run("<exec method=\"getControllerCount\"/>", data), 0);
    EXPECT_EQ(data, "<param controllerCount=\"1\"/>\n");

    EXPECT_EQ(run("<exec method=\"enumMethods\" adapterID=\"0\"/>", data), 0);
    for (const char* name : {"buildConfig", "createLogicalDrive", "getEvents", "controllerDiagnostic", "syncRescan"})
        EXPECT_NE(data.find(std::string("name=\"") + name + "\""), std::string::npos) << name;
    EXPECT_NE(data.find("name=\"upgradeControllerFirmware\" destructive=\"true\""), std::string::npos);

    EXPECT_EQ(run("<exec method=\"getObjectTree\" adapterID=\"0\" channelID=\"0\" deviceID=\"1\"/>", data), 0);
    EXPECT_EQ(data.rfind("<HardDrive ", 0), 0u) << data;

    EXPECT_EQ(run("<exec method=\"syncRescan\" adapterID=\"0\"/>", data), 0);
    // A create request without the new logical drive's description.
    EXPECT_EQ(run("<exec method=\"createLogicalDrive\" adapterID=\"0\"/>", data), -2);
}

TEST_F(Configuration, GlobalSpares) {
    install(std::string(kOneDrive) +
            "device channel=0 target=2 lun=0 peripheralType=0 usage=3 vendor=HALDEN product=HD1 wwn=0x12\n"
            "spare kind=global channel=0 target=1 lun=0\n"
            "spare kind=global channel=0 target=2 lun=0\n"
            "spare kind=global channel=3 target=4 lun=1\n");
    const std::string xml = configuration();
    const std::string ready = lineWith(xml, {"<HardDrive", "channelID=\"0\" deviceID=\"1\""});
    EXPECT_EQ(attribute(ready, "deviceState"), "4");
    EXPECT_EQ(attribute(ready, "spareType"), "1");
    const std::string failed = lineWith(xml, {"<HardDrive", "channelID=\"0\" deviceID=\"2\""});
    EXPECT_EQ(attribute(failed, "deviceState"), "2");  // a failed spare stays failed
    EXPECT_EQ(attribute(failed, "spareType"), "1");
    // Not reported by the device walk: a placeholder on a channel made for it.
    EXPECT_NE(lineWith(xml, {"<Channel", "channelID=\"3\""}), "");
    const std::string missing = lineWith(xml, {"<HardDrive", "channelID=\"3\" deviceID=\"65540\""});
    EXPECT_EQ(attribute(missing, "deviceState"), "2");
    EXPECT_EQ(attribute(missing, "spareType"), "1");
    EXPECT_EQ(attribute(missing, "attachmentType"), "none");
}

// Drives on a Fibre Channel channel take their ids from target and LUN as on SCSI: two drives on one channel
// are two nodes, and a logical drive on the second finds it.
TEST_F(Configuration, FibreChannelDrivesTakeTheirIdsFromTargetAndLun) {
    install("controller name=KYX0 product=\"Corvex KR\" serial=10\n"
            "channel channelNumber=0 channelType=8 speed=400\n"
            "device channel=0 target=1 lun=0 peripheralType=0 usage=1 transferSpeed=400 numBlocks=100000 "
            "numUsableBlocks=90000 wwn=0x21 vendor=HALDEN product=FC1 vpd=0,0x80 serial=FC1\n"
            "device channel=0 target=2 lun=1 peripheralType=0 usage=1 transferSpeed=400 numBlocks=100000 "
            "numUsableBlocks=90000 wwn=0x22 vendor=HALDEN product=FC2 vpd=0,0x80 serial=FC2\n"
            "container number=0 uid=0xC0 type=2 diskLevel=1 size=51200 name=LD0\n"
            "partition status=0 channel=0 target=2 lun=1 start=65536 length=51200\n");
    const std::string xml = configuration();
    EXPECT_NE(lineWith(xml, {"<Channel", "typeName=\"FibreChannel\""}), "") << xml;
    const std::string first = lineWith(xml, {"<HardDrive", "serialNumber=\"FC1\""});
    const std::string second = lineWith(xml, {"<HardDrive", "serialNumber=\"FC2\""});
    EXPECT_EQ(attribute(first, "deviceID"), "1") << xml;
    EXPECT_EQ(attribute(second, "deviceID"), "65538");
    EXPECT_EQ(attribute(first, "deviceState"), "0");  // ready
    EXPECT_EQ(attribute(second, "deviceState"), "1");  // online: the logical drive's member
    for (const std::string& drive : {first, second}) EXPECT_EQ(attribute(drive, "interfaceType"), "3");
    EXPECT_EQ(lineWith(xml, {"<HardDrive", "deviceState=\"2\""}), "") << "no placeholder";
    EXPECT_EQ(attribute(lineWith(xml, {"<LogicalDrive", "logicalDriveID=\"0\""}), "state"), "2");  // okay
    EXPECT_NE(lineWith(xml, {"<Chunk", "HardDriveDataChunk", "deviceID=\"65538\" consumerLogicalID=\"0\""}), "");
}

TEST_F(Configuration, ReservedChunks) {
    install(std::string(kOneDrive) +
            "device channel=0 target=2 lun=0 peripheralType=0 usage=1 numBlocks=900 numUsableBlocks=800 wwn=0x13\n");
    const std::string xml = configuration();
    EXPECT_NE(lineWith(xml, {"<Chunk", "deviceID=\"1\"", "startBlock=\"0\" numBlocks=\"128\""}), "");
    EXPECT_NE(lineWith(xml, {"<Chunk", "deviceID=\"1\"", "startBlock=\"928\" numBlocks=\"72\""}), "");
    // Fewer blocks than the usable ones and the margin: an empty end chunk.
    EXPECT_NE(lineWith(xml, {"<Chunk", "deviceID=\"2\"", "startBlock=\"928\" numBlocks=\"0\""}), "");
}

TEST_F(Configuration, SerialNumbers) {
    createDebugLog();
    install("controller name=KYX0 product=P serial=10\n"
            "channel channelNumber=0 channelType=2 speed=320\n"
            "device channel=0 target=1 lun=0 peripheralType=0 vendor=SEAGATE product=ST1 wwn=0x21 vpd=0,0x80 "
            "serial=3LQ0ABCD1234567890AB\n"
            "device channel=0 target=2 lun=0 peripheralType=0 vendor=HALDEN product=HD1 wwn=0x22 vpd=0,0x80 "
            "failPage=0x80\n"
            "device channel=0 target=3 lun=0 peripheralType=0 vendor=HALDEN product=HD1 wwn=0x23 vpd=0,0x83\n"
            "device channel=0 target=4 lun=0 peripheralType=0 vendor=VEK product=VK1 wwn=0x24 "
            "inquirySerial=\"VK000001\" inquiryFru=\"FRU-VK-00001\"\n"
            "device channel=0 target=5 lun=0 peripheralType=0 vendor=VEK product=VK1 wwn=0x25 "
            "inquirySerial=\"\\x13VK00001\" inquiryFru=\"FRU-VK-02\"\n"
            "device channel=0 target=6 lun=0 peripheralType=0 vendor=HALDEN product=HD1 wwn=0 vpd=0,0x80 "
            "failPage=0x80\n");
    std::string xml = configuration();
    auto drive = [&xml](int target) {
        return lineWith(xml, {"<HardDrive", "deviceID=\"" + std::to_string(target) + "\""});
    };
    EXPECT_EQ(attribute(drive(1), "serialNumber"), "3LQ0ABCD");
    EXPECT_EQ(attribute(drive(2), "serialNumber"), "");
    EXPECT_EQ(attribute(drive(4), "serialNumber"), "VK000001");
    EXPECT_EQ(attribute(drive(4), "fruNumber"), "FRU-VK-00001");
    EXPECT_EQ(attribute(drive(5), "serialNumber"), "");  // a control byte in the field
    EXPECT_EQ(attribute(drive(5), "fruNumber"), "");  // zero padding counts as control bytes
    EXPECT_EQ(countCalls("KyxSendScsiCommand", "location=0:2:0 page=128"), 1u);

    const std::string log = readDebugLog();
    EXPECT_NE(log.find("Device 0/0/2 page80 read failed.\nAdding device 0/0/2 to do not query list.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Device 0/0/3 page80 not supported.\nAdding device 0/0/3 to do not query list.\n"),
              std::string::npos);

    // Never asked again while the library stays loaded, also after kyxFinish; each skip logged. A drive
    // without a WWN is asked every time.
    kyxFinish();
    xml = configuration();
    EXPECT_EQ(countCalls("KyxSendScsiCommand", "location=0:2:0 page=128"), 1u);
    EXPECT_EQ(countCalls("KyxSendScsiCommand", "location=0:3:0"), 2u);
    EXPECT_EQ(countCalls("KyxSendScsiCommand", "location=0:6:0 page=128"), 2u);
    EXPECT_NE(readDebugLog().find("Device 0/0/2 skipped for serial number query.\n"), std::string::npos);
    EXPECT_NE(readDebugLog().find("Device 0/0/3 skipped for serial number query.\n"), std::string::npos);
}

TEST_F(Configuration, DebugLogOnlyWhenItExists) {
    std::remove(stor::platform::resolvePath("/var/log/stordbg.txt").c_str());
    install(kOneDrive);
    configuration();
    std::ifstream in(stor::platform::resolvePath("/var/log/stordbg.txt"));
    EXPECT_FALSE(in.good());
}

}  // namespace

namespace {

// The controller's alarm and battery as the node shows them, over what the controller library answers.
TEST_F(Configuration, AlarmAndBattery) {
    struct Case {
        const char* what;
        int alarm;          // the controller's alarm word
        std::string lines;  // after the controller line
        const char* fault;  // or null
        const char* alarmState;
        const char* batStatus;
        bool calibration;
    };
    const Case cases[] = {
        {"no alarm, no battery", 1, "info supportedOptions=0\n", nullptr, "0", "3", false},
        {"alarm enabled", 1, "info supportedOptions=0x800\n", nullptr, "1", "3", false},
        {"alarm disabled", 0, "info supportedOptions=0x800\n", nullptr, "2", "3", false},
        {"alarm read fails", 1, "info supportedOptions=0x800\n", "fault fn=KyxAlarm status=2", "0", "3", false},
        {"battery read fails", 1, "battery validMask=1 statusMask=0x9\n", "fault fn=KyxBattery status=2", "0", "1", true},
        {"good battery", 1, "battery validMask=0x87 statusMask=0x9 currentDraw=5\n", nullptr, "0", "5", true},
        {"charging", 1, "battery validMask=1 statusMask=0xD\n", nullptr, "0", "7", true},
        {"no general information: nothing read", 1, "info supportedOptions=0x800\nbattery validMask=1\n",
         "fault fn=KyxGetGeneralInformation2Ex status=2", "0", "1", true},
    };
    for (const Case& c : cases) {
        kyxFinish();
        install("controller name=KYX0 product=P serial=10 alarm=" + std::to_string(c.alarm) + "\n" + c.lines);
        if (c.fault != nullptr) kyxsim::control(c.fault);
        const std::string controller = lineWith(configuration(), {"<Controller "});
        EXPECT_EQ(attribute(controller, "alarmState"), c.alarmState) << c.what;
        EXPECT_EQ(attribute(controller, "batStatus"), c.batStatus) << c.what;

        std::vector<char> data(1 << 14, '\0'), status(1024, '\0');
        KyxxULong dataLength = KyxxULong(data.size()), statusLength = KyxxULong(status.size());
        const char exec[] = "<exec method=\"enumMethods\" adapterID=\"0\"/>";
        kyxExecute(exec, sizeof exec - 1, "", 0, data.data(), &dataLength, status.data(), &statusLength);
        EXPECT_EQ(std::string(data.data(), dataLength).find("startBatteryCalibration") != std::string::npos,
                  c.calibration)
            << c.what;
    }
    EXPECT_EQ(countCalls("KyxAlarm", "status=1") + countCalls("KyxBattery"), 0u);  // the last case read neither
}

}  // namespace

namespace {

// Across a process boundary: the controller's state written by the simulator's tool, storkyx loaded by
// name by another program on the same machine root.
TEST(ConfigurationAcrossProcesses, AProgramLoadsStorkyxByName) {
    const std::string root = stor::platform::machineRoot();
    const std::string scenario = root + "/scenario.txt";
    std::ofstream(scenario) << kOneDrive;
    ASSERT_EQ(std::system(("STOR_ROOT='" + root + "' '" KYXSIM_PROGRAM "' load '" + scenario + "'").c_str()), 0);
    kyxsim::control("clearlog");

    const std::string printed = probeOutput();
    EXPECT_EQ(printed.rfind("kyxxGetSystemConfig 0\n<StorLib ", 0), 0u) << printed;
    EXPECT_NE(lineWith(printed, {"<HardDrive", "serialNumber=\"SN1\""}), "") << printed;
    EXPECT_NE(printed.find("enumMethods 0\n"), std::string::npos);
    EXPECT_NE(printed.find("name=\"buildConfig\""), std::string::npos);

    // The program's controller library came from the same state: its calls are in the one call log.
    EXPECT_EQ(countCalls("KyxUnloadAPI"), 1u);
}

}  // namespace

namespace {

// The configuration as a program that has just loaded storkyx by name reads it from the machine as it
// stands: a process of its own, so nothing that storkyx keeps while it stays loaded (the drives it no longer
// asks for a serial number) comes from the tests before.
std::string configurationOfAFreshProcess() {
    // "kyxxGetSystemConfig 0", the configuration, then the method list from "enumMethods 0" on.
    const std::string printed = probeOutput();
    const std::string first = "kyxxGetSystemConfig 0\n";
    const size_t end = printed.rfind("\nenumMethods ");
    EXPECT_EQ(printed.rfind(first, 0), 0u) << printed;
    if (printed.rfind(first, 0) != 0 || end == std::string::npos) return printed;
    return printed.substr(first.size(), end + 1 - first.size());
}

// Whole configuration texts, byte for byte: a parallel-SCSI controller with a SAF-TE enclosure, a SAS
// cluster controller with SAS and SATA drives, spares and SAS phys, and a controller with a logical drive of
// every kind (nested members, a volume, a pair, a snapshot, failed members, dedicated spares), SES-2 and
// SAF-TE slots and disk sets of each owner. Each is read by a fresh process, whatever ran before.
TEST(ConfigurationText, Golden) {
    for (const char* name : {"scsi-safte", "sas-cluster", "full-controller"}) {
        const std::string folder = std::string(STOR_SOURCE_DIR) + "/kyx/tests/";
        std::ifstream scenario(folder + "scenarios/" + name + ".txt"), golden(folder + "golden/" + name + ".xml");
        std::ostringstream scenarioText, goldenText;
        scenarioText << scenario.rdbuf();
        goldenText << golden.rdbuf();
        ASSERT_FALSE(goldenText.str().empty()) << name;
        kyxsim::installScenario(scenarioText.str());
        const std::string xml = configurationOfAFreshProcess();
        // The first line that differs, for a readable failure.
        std::istringstream got(xml), want(goldenText.str());
        std::string gotLine, wantLine;
        for (int line = 1; std::getline(want, wantLine); ++line) {
            std::getline(got, gotLine);
            ASSERT_EQ(gotLine, wantLine) << name << " line " << line;
        }
        EXPECT_EQ(xml, goldenText.str()) << name;
    }
}

}  // namespace

namespace {

// getObjectTree of a logical drive answers its subtree: a volume with its member logical drives and their
// chunks; a member is found at its own address, through the controller it was built for.
TEST_F(Configuration, ObjectTreeOfLogicalDrives) {
    std::ifstream in(std::string(STOR_SOURCE_DIR) + "/kyx/tests/scenarios/full-controller.txt");
    std::ostringstream scenario;
    scenario << in.rdbuf();
    install(scenario.str());
    ASSERT_EQ(kyxxBuildSystemConfig().getReturn(), 0);
    auto tree = [](const std::string& exec) {
        std::vector<char> data(1 << 16, '\0'), status(4096, '\0');
        KyxxULong dataLength = KyxxULong(data.size()), statusLength = KyxxULong(status.size());
        EXPECT_EQ(kyxExecute(exec.c_str(), KyxxULong(exec.size()), "", 0, data.data(), &dataLength, status.data(),
                             &statusLength),
                  0)
            << exec;
        return std::string(data.data(), dataLength);
    };
    const std::string volume = tree("<exec method=\"getObjectTree\" adapterID=\"0\" logicalDriveID=\"7\"/>");
    EXPECT_EQ(volume.rfind("<LogicalDrive typeName=\"KyxLogicalDrive\"", 0), 0u) << volume;
    EXPECT_NE(lineWith(volume, {"<LogicalDrive", "logicalDriveID=\"28\""}), "");
    EXPECT_NE(lineWith(volume, {"<LogicalDrive", "logicalDriveID=\"29\""}), "");
    EXPECT_NE(lineWith(volume, {"<Chunk", "LogicalDriveDataChunk", "logicalDriveID=\"28\" consumerLogicalID=\"7\""}),
              "");
    const std::string member = tree("<exec method=\"getObjectTree\" adapterID=\"0\" logicalDriveID=\"28\"/>");
    EXPECT_EQ(member.rfind("<LogicalDrive typeName=\"KyxLogicalDrive\"", 0), 0u) << member;
    EXPECT_EQ(attribute(lineWith(member, {"<LogicalDrive"}), "raidLevel"), "0");
}

}  // namespace
