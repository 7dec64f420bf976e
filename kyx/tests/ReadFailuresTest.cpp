// What the configuration says of the reads the build could not make: one read of the simulated controller
// library fails, and the elements it concerns name it (readFailures) while the answer stays a success with
// the library's status in its API return.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kyx/kyxx.h"
#include "sim/kyxapi/Store.h"

// A namespace of its own: the unity build compiles this file together with its neighbours.
namespace storkyx_read_failures {

// KYX0: a RAID 1 (container 0) on drives 1 and 2, a RAID 5 (container 1, a task running on it) on drives 3
// to 5, a global hot spare (drive 6) and a dedicated one of the RAID 5 (drive 7); KYX1: one drive.
const char* const kScenario =
    "clock at=1800000000\n"
    "controller name=KYX0 product=\"Corvex KR\" serial=20\n"
    "channel channelNumber=0 channelType=2 speed=320 initiatorId=7\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 wwn=0x31\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 wwn=0x32\n"
    "device channel=0 target=3 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 wwn=0x33\n"
    "device channel=0 target=4 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 wwn=0x34\n"
    "device channel=0 target=5 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 wwn=0x35\n"
    "device channel=0 target=6 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 wwn=0x36\n"
    "device channel=0 target=7 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 wwn=0x37\n"
    "container number=0 uid=0xC0DE0000 type=1 diskLevel=1 size=268435456 name=Mirror readCache=1 "
    "writeCache=1\n"
    "partition channel=0 target=1 lun=0 start=65536 length=268435456\n"
    "partition channel=0 target=2 lun=0 start=65536 length=268435456\n"
    "container number=1 uid=0xC0DE0001 type=4 diskLevel=1 size=536870912 name=Parity taskInProgress=1 "
    "readCache=1 writeCache=1\n"
    "partition channel=0 target=3 lun=0 start=65536 length=268435456\n"
    "partition channel=0 target=4 lun=0 start=65536 length=268435456\n"
    "partition channel=0 target=5 lun=0 start=65536 length=268435456\n"
    "spare kind=global channel=0 target=6 lun=0\n"
    "spare kind=dedicated container=1 channel=0 target=7 lun=0\n"
    "task id=1 function=9 container=1 uid=0xC0DE0001 start=1800000000 duration=1000\n"
    "controller name=KYX1 product=\"Corvex KR\" serial=21\n"
    "channel channelNumber=0 channelType=2 speed=320 initiatorId=7\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=2000000 "
    "numUsableBlocks=1900000 wwn=0x41\n";

// The element on the first line that holds every fragment, and what its readFailures names.
struct Marked {
    std::vector<std::string> line;
    std::string failures;  // "<absent>": the line is not there
};

struct ReadFailureCase {
    const char* what;
    const char* fault;
    int32_t apiReturn;  // of the answer: the status of a list or record read that failed, 0 for the others
    std::vector<Marked> marked;
};

void PrintTo(const ReadFailureCase& c, std::ostream* out) { *out << c.what; }

const std::vector<std::string> kSystem = {"<System "};
const std::vector<std::string> kFirst = {"<Controller ", "serialNum=\"20\""};
const std::vector<std::string> kSecond = {"<Controller ", "serialNum=\"21\""};
std::vector<std::string> drive(int device) {
    return {"<HardDrive ", "deviceID=\"" + std::to_string(device) + "\""};
}
std::vector<std::string> logical(int id) {
    return {"<LogicalDrive ", "adapterID=\"0\"", "logicalDriveID=\"" + std::to_string(id) + "\""};
}

const ReadFailureCase kCases[] = {
    {"the adapter listing fails",
     "fault fn=KyxEnumAdaptersA status=2 times=1",
     2,
     {{kSystem, "controllers"}, {kFirst, "<absent>"}}},
    {"the listing reports a controller with a failure",
     "fault fn=KyxEnumAdaptersA record=1 status=2 times=1",
     2,
     {{kSystem, "controllers"}, {kFirst, ""}, {kSecond, "<absent>"}}},
    {"a controller's general information cannot be read",
     "fault fn=KyxGetGeneralInformation2Ex adapter=KYX1 status=2 times=1",
     0,
     {{kSystem, ""}, {kFirst, ""}, {kSecond, "controller"}}},
    {"the channel list fails",
     "fault fn=KyxEnumChannels adapter=KYX0 status=2 times=1",
     2,
     {{kFirst, "channels"}}},
    {"the device walk fails at drive 3",
     "fault fn=KyxGetStorageDeviceInfo adapter=KYX0 location=0:3:0 status=2 times=1",
     2,
     {{kFirst, "devices"},
      {drive(2), ""},
      {drive(3), "device"},
      {drive(6), "device"},
      {logical(0), ""},
      {logical(1), "members"}}},
    {"the global spare list fails",
     "fault fn=KyxFailoverSpace adapter=KYX0 op=5 status=2 times=1",
     2,
     {{kFirst, "globalSpares"}, {drive(6), ""}}},
    {"a dedicated spare list fails",
     "fault fn=KyxFailoverSpace adapter=KYX0 op=2 status=2 times=1",
     2,
     {{kFirst, "dedicatedSpares"}}},
    {"the container walk fails at container 1",
     "fault fn=KyxGetContainerInfo2 adapter=KYX0 container=1 status=2 times=1",
     2,
     {{kFirst, "containers"}, {logical(0), ""}, {logical(1), "<absent>"}}},
    {"the cache flags of container 0 cannot be read",
     "fault fn=KyxContainerGetCacheParams adapter=KYX0 container=0 status=2 times=1",
     2,
     {{kFirst, "containers"}, {logical(0), "cache"}, {logical(1), "<absent>"}}},
    {"a partition record cannot be read",
     "fault fn=KyxGetKyxPartitionInfo adapter=KYX0 container=1 status=2 times=1",
     0,
     {{kFirst, ""}, {logical(0), ""}, {logical(1), "members"}}},
    {"the task running on a logical drive cannot be read",
     "fault fn=KyxGetTaskList adapter=KYX0 container=1 status=2 times=1",
     0,
     {{logical(0), ""}, {logical(1), "tasks"}}},
};

std::string attribute(const std::string& line, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    return line.substr(start, line.find('"', start) - start);
}

std::string failuresOn(const std::string& xml, const std::vector<std::string>& fragments) {
    std::istringstream lines(xml);
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const std::string& f : fragments) all = all && line.find(f) != std::string::npos;
        if (all) return attribute(line, "readFailures");
    }
    return "<absent>";
}

class ReadFailures : public ::testing::TestWithParam<ReadFailureCase> {
protected:
    void TearDown() override { kyxFinish(); }
    static Ret read(std::string& xml) {
        std::vector<char> buffer(1 << 20, '\0');
        const Ret ret = kyxxGetSystemConfig(buffer.data(), KyxxULong(buffer.size()));
        xml = buffer.data();
        return ret;
    }
};

TEST_P(ReadFailures, TheConfigurationNamesWhatWasNotRead) {
    const ReadFailureCase& c = GetParam();
    kyxsim::installScenario(kScenario);
    // A whole read first: a controller read before keeps its last subtree when it cannot be read again.
    std::string xml;
    ASSERT_EQ(read(xml).getReturn(), 0);
    EXPECT_EQ(xml.find("readFailures"), std::string::npos) << xml;

    kyxsim::control(c.fault);
    const Ret ret = read(xml);
    EXPECT_EQ(kyxsim::control("faults"), "");
    // Still an answer: what was read, with a list's failure in the API return.
    EXPECT_EQ(ret.getReturn(), 0);
    EXPECT_EQ(ret.getAPIReturn(), c.apiReturn);
    for (const Marked& m : c.marked) {
        std::string where;
        for (const std::string& f : m.line) where += f + " ";
        EXPECT_EQ(failuresOn(xml, m.line), m.failures) << where << "\n" << xml;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFailures, ::testing::ValuesIn(kCases));

}  // namespace storkyx_read_failures
