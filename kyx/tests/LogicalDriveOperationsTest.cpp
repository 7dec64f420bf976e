// A logical drive's life through storkyx's entry points, as a program drives it: created, renamed, cached,
// verified with its task followed on the controller's clock, re-prioritised, aborted, snapshotted, forced OKAY
// and deleted, each result read back from the next configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kyx/kyxx.h"
#include "sim/kyxapi/Store.h"

namespace {

// Both tests run against the one simulated controller this text describes. Each starts with no
// library object, reads the configuration once, sends exec and parameter texts through kyxExecute
// or calls the typed functions, and then checks a return code, a status text or an attribute in a
// newly read configuration. The four drives matter to the steps: targets 0 and 1 carry the first
// logical drive and targets 2 and 3 the second, and target 1 alone has usage=0, which makes it the
// free drive of the mirror.
const char* const kScenario =
    "clock at=1800000000\n"
    "controller name=KYX0 product=\"Corvex KR-5805\" serial=1\n"
    "info maxContainerNum=63 supportedOptions=0x1\n"
    "channel channelNumber=0 channelType=2 speed=320\n"
    "device channel=0 target=0 usage=1 numBlocks=1000000 numUsableBlocks=1000000\n"
    "device channel=0 target=1 usage=0 numBlocks=1000000 numUsableBlocks=1000000\n"
    "device channel=0 target=2 usage=1 numBlocks=1000000 numUsableBlocks=1000000\n"
    "device channel=0 target=3 usage=1 numBlocks=1000000 numUsableBlocks=1000000\n";

// Owns copies of both texts, so an answer outlives the buffers the call wrote into.
struct Answer {
    int result;
    std::string data;
    std::string status;
};

Answer execute(const std::string& exec, const std::string& params) {
    std::vector<char> data(8192, '\0'), status(4096, '\0');
    // Each length goes in as the room available and comes back as the length of the text, which is
    // what the strings below are cut to. Offering one byte less than the buffer, 8191 of 8192 for
    // the data, leaves a zero after the longest text.
    KyxxULong dataLength = KyxxULong(data.size() - 1), statusLength = KyxxULong(status.size() - 1);
    const int result = kyxExecute(exec.c_str(), KyxxULong(exec.size()), params.c_str(), KyxxULong(params.size()),
                                  data.data(), &dataLength, status.data(), &statusLength);
    return {result, std::string(data.data(), dataLength), std::string(status.data(), statusLength)};
}

// No length comes back from this call, so the result is read up to the first zero byte of the
// zero-filled buffer. A failure is recorded without stopping the test, and the caller then
// searches whatever text there is.
std::string configuration() {
    std::vector<char> buffer(1 << 20, '\0');
    EXPECT_EQ(kyxxGetSystemConfig(buffer.data(), KyxxULong(buffer.size())).getReturn(), 0);
    return buffer.data();
}

// The LogicalDrive element of a logical drive, up to its end; empty when there is none.
std::string element(const std::string& xml, uint32_t id) {
    // The leading space and the closing quote make the match exact: id 1 does not match
    // logicalDriveID="10", nor an attribute whose name merely ends the same way.
    const std::string wanted = " logicalDriveID=\"" + std::to_string(id) + "\"";
    for (size_t at = xml.find("<LogicalDrive "); at != std::string::npos; at = xml.find("<LogicalDrive ", at + 1)) {
        // The text stops before the first '>', so it holds the start tag's attributes and nothing
        // from nested elements.
        const std::string text = xml.substr(at, xml.find('>', at) - at);
        if (text.find(wanted) != std::string::npos) return text;
    }
    return "";
}

// The task XML of the node the exec text's ids name.
std::string tasks(const std::string& ids) {
    const Answer answer = execute("<exec method=\"getTasks\" " + ids + "/>", "");
    EXPECT_EQ(answer.result, 0) << answer.status;
    return answer.data;
}

// The scenario is installed anew for each test and the library object deleted after it, so drives,
// tasks and clock changes of one test do not reach the next.
class LogicalDriveOperations : public ::testing::Test {
protected:
    void SetUp() override { kyxsim::installScenario(kScenario); }
    void TearDown() override { kyxFinish(); }
};

TEST_F(LogicalDriveOperations, ALogicalDrivesLife) {
    // The text is dropped; the call is made so that the library has read the controller before the
    // first request.
    configuration();
    // A mirror of the controller's drive and the free one, which is prepared for the controller first.
    const Answer made = execute("<exec method=\"createLogicalDrive\" adapterID=\"0\"/>",
                                "<param raidLevel=\"1\" stripeSize=\"64\" logicalName=\"Data\" taskPriority=\"1\"/>"
                                "<ChunkSpec channelID=\"0\" deviceID=\"0\" startBlock=\"0\" numBlocks=\"200000\" "
                                "chunkType=\"1\"/>"
                                "<ChunkSpec channelID=\"0\" deviceID=\"1\" startBlock=\"0\" numBlocks=\"200000\" "
                                "chunkType=\"1\"/>");
    // Everything below addresses logical drive 0, so the test stops here if it was not created.
    ASSERT_EQ(made.result, 0) << made.status;
    EXPECT_EQ(made.status, "<misc u32=\"0\" s32=\"0\"/>");
    std::string xml = configuration();
    // The searched text spans neighbouring attributes, so their order and spacing are checked
    // along with their values.
    EXPECT_NE(element(xml, 0).find("logicalName=\"Data\" state=\"2\" subState=\"2147483647\" raidLevel=\"1\""),
              std::string::npos)
        << element(xml, 0);
    // Priority 1 shows as a delay of 50; the change to priority 0 further down turns it into 100.
    EXPECT_NE(element(xml, 0).find("kyxContainerDelay=\"50\" taskPriority=\"1\""), std::string::npos);

    // Renamed and cached.
    Answer answer = execute("<exec method=\"setLogicalDriveName\" adapterID=\"0\" logicalDriveID=\"0\"/>",
                            "<param name=\"Renamed\"/>");
    EXPECT_EQ(answer.result, 0) << answer.status;
    answer = execute("<exec method=\"setLogicalDriveCache\" adapterID=\"0\" logicalDriveID=\"0\"/>",
                     "<param readCacheSetting=\"1\" writeCacheSetting=\"3\"/>");
    EXPECT_EQ(answer.result, 0) << answer.status;
    answer = execute("<exec method=\"setLogicalDriveName\" adapterID=\"0\" logicalDriveID=\"0\"/>",
                     "<param name=\"seventeen-chars-x\"/>");
    // The name has 17 characters. The configuration read next must still say "Renamed", so a
    // refused name leaves the old one in place.
    EXPECT_EQ(answer.result, -8);
    xml = configuration();
    EXPECT_NE(element(xml, 0).find("logicalName=\"Renamed\""), std::string::npos) << element(xml, 0);
    EXPECT_NE(element(xml, 0).find("readCacheSetting=\"1\" writeCacheSetting=\"3\""), std::string::npos);

    // A verify that repairs: its progress follows the controller's clock.
    answer = execute("<exec method=\"synchronizeLogicalDrive\" adapterID=\"0\" logicalDriveID=\"0\"/>",
                     "<param fix=\"true\"/>");
    ASSERT_EQ(answer.result, 0) << answer.status;
    // No real waiting: the simulated clock jumps 455 seconds, and the 45 percent expected below
    // depends on that number, so the two change together.
    kyxsim::control("advance seconds=455");
    EXPECT_EQ(tasks("adapterID=\"0\""),
              "<TaskCollection>\n"
              "    <task adapterID=\"0\" logicalDriveID=\"0\" taskType=\"4\" taskState=\"2\" taskID=\"1\" "
              "taskPriority=\"1\" percentComplete=\"45\" furtherInformation=\"2\"/>\n"
              "</TaskCollection>\n");
    // The typed entry gives the same text.
    std::vector<char> typed(4096, '\0');
    KyxxULong length = KyxxULong(typed.size());
    // The two texts come from separate queries, so they are equal only while the task makes no
    // progress in between.
    ASSERT_EQ(kyxxGetTasks(Addr(0), typed.data(), length).getReturn(), 0);
    EXPECT_EQ(std::string(typed.data(), length), tasks("adapterID=\"0\""));
    // Asked for by logical drive instead of by controller, the same task 1 is listed with taskType
    // 5 rather than 4; the other attributes agree.
    EXPECT_EQ(tasks("adapterID=\"0\" logicalDriveID=\"0\""),
              "<TaskCollection>\n"
              "    <task adapterID=\"0\" logicalDriveID=\"0\" taskType=\"5\" taskState=\"2\" taskID=\"1\" "
              "taskPriority=\"1\" percentComplete=\"45\" furtherInformation=\"2\"/>\n"
              "</TaskCollection>\n");

    // Low priority, then aborted.
    answer = execute("<exec method=\"setTaskPriority\" adapterID=\"0\"/>",
                     "<param taskID=\"1\"/><param taskPriority=\"0\"/>");
    EXPECT_EQ(answer.result, 0) << answer.status;
    // The priority was set through the task's id, yet it is read back from the logical drive's own
    // attributes.
    EXPECT_NE(element(configuration(), 0).find("kyxContainerDelay=\"100\" taskPriority=\"0\""), std::string::npos);
    answer = execute("<exec method=\"abortTask\" adapterID=\"0\"/>", "<param taskID=\"1\"/>");
    EXPECT_EQ(answer.result, 0) << answer.status;
    // An aborted task disappears from the list rather than staying in it with another state.
    EXPECT_EQ(tasks("adapterID=\"0\""), "<TaskCollection>\n</TaskCollection>\n");

    // A second drive beside it.
    ASSERT_EQ(execute("<exec method=\"createLogicalDrive\" adapterID=\"0\"/>",
                      "<param raidLevel=\"0\" stripeSize=\"64\" logicalName=\"Copy\"/>"
                      "<ChunkSpec channelID=\"0\" deviceID=\"2\" startBlock=\"0\" numBlocks=\"200000\" "
                      "chunkType=\"1\"/>"
                      "<ChunkSpec channelID=\"0\" deviceID=\"3\" startBlock=\"0\" numBlocks=\"200000\" "
                      "chunkType=\"1\"/>")
                  .result,
              0);
    configuration();

    // A snapshot of the first onto it, removed from the target's side.
    const Addr first(0, Addr::kUnset, 0, Addr::kUnset, Addr::kUnset);
    // Only the third part, the logical drive, differs between the two addresses: 0 is the mirror,
    // 1 the drive just created.
    const Addr copy(0, Addr::kUnset, 1, Addr::kUnset, Addr::kUnset);
    ASSERT_EQ(kyxxCreateSnapshot(first, copy, false).getReturn(), 0);
    xml = configuration();
    EXPECT_NE(element(xml, 1).find("snapshotType=\"2\""), std::string::npos) << element(xml, 1);
    // Removal takes the target's address alone, and the target's snapshotType goes from 2 back to
    // 0.
    ASSERT_EQ(kyxxRemoveSnapshot(copy).getReturn(), 0);
    EXPECT_NE(element(configuration(), 1).find("snapshotType=\"0\""), std::string::npos);

    // Forced back to OKAY (a drive that never failed counts as restored), then deleted.
    answer = execute("<exec method=\"setLogicalDriveState\" adapterID=\"0\" logicalDriveID=\"0\"/>",
                     "<param state=\"2\"/>");
    EXPECT_EQ(answer.result, 0) << answer.status;
    answer = execute("<exec method=\"deleteLogicalDrive\" adapterID=\"0\" logicalDriveID=\"0\"/>", "");
    EXPECT_EQ(answer.result, 0) << answer.status;
    xml = configuration();
    EXPECT_EQ(element(xml, 0), "");
    // Drive 1 keeps its id after drive 0 is gone; the remaining drives are not renumbered.
    EXPECT_NE(element(xml, 1), "");
}

// The third chunk names group 2 while the first two name none, so no chunk names group 1. The
// refusal comes back twice, as the code -2 and as a badParam element in the status text that gives
// the reason.
TEST_F(LogicalDriveOperations, ARefusedCreateThroughARequest) {
    configuration();
    const Answer answer = execute("<exec method=\"createLogicalDrive\" adapterID=\"0\"/>",
                                  "<param raidLevel=\"11\" stripeSize=\"64\" logicalName=\"Fifty\"/>"
                                  "<ChunkSpec channelID=\"0\" deviceID=\"0\" numBlocks=\"1000\" chunkType=\"1\"/>"
                                  "<ChunkSpec channelID=\"0\" deviceID=\"2\" numBlocks=\"1000\" chunkType=\"1\"/>"
                                  "<ChunkSpec channelID=\"0\" deviceID=\"3\" numBlocks=\"1000\" groupNum=\"2\" "
                                  "chunkType=\"1\"/>");
    EXPECT_EQ(answer.result, -2);
    EXPECT_EQ(answer.status, "<badParam description=\"discontiguous RAID group numbers\" value=\"0\"/>");
}

}  // namespace
