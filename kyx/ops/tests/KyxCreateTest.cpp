// Logical-drive creation over the simulated controller library: the refusals, what the controller library
// is asked and what comes back.
#include <string>
#include <vector>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/ChannelC.h"
#include "kyx/ops/KyxCreateMethods.h"
#include "kyx/ops/tests/OpsFixture.h"
#include "storlib/LogicalDriveSpec.h"

namespace {

using opstest::calls;
using opstest::countCalls;
using opstest::readWriteOpens;

// KYX0 creates every level; KYX1 has none of the optional ones. Drives 0:0-0:7 belong to the controller,
// 0:8 is free, 0:9 foreign, 0:10 failed, 0:11 a tape; 0:15 is a global spare the device walk did not report.
const char* const kScenario =
    "controller name=KYX0 product=P serial=1\n"
    "info maxContainerNum=64 supportedOptions2=0x78000000\n"
    "channel channelNumber=0 channelType=2 speed=320\n"
    "device channel=0 target=0 usage=1 numBlocks=100000 numUsableBlocks=100000\n"
    "device channel=0 target=1 usage=1 numBlocks=100000 numUsableBlocks=100000\n"
    "device channel=0 target=2 usage=1 numBlocks=100000 numUsableBlocks=100000\n"
    "device channel=0 target=3 usage=1 numBlocks=100000 numUsableBlocks=100000\n"
    "device channel=0 target=4 usage=1 numBlocks=100000 numUsableBlocks=100000\n"
    "device channel=0 target=5 usage=1 numBlocks=100000 numUsableBlocks=100000\n"
    "device channel=0 target=6 usage=1 numBlocks=100000 numUsableBlocks=100000\n"
    "device channel=0 target=7 usage=1 numBlocks=100000 numUsableBlocks=100000\n"
    "device channel=0 target=8 usage=0 numBlocks=100000 numUsableBlocks=100000\n"
    "device channel=0 target=9 usage=2 numBlocks=100000 numUsableBlocks=100000\n"
    "device channel=0 target=10 usage=3 numBlocks=100000 numUsableBlocks=100000\n"
    "device channel=0 target=11 peripheralType=1\n"
    "spare kind=global channel=0 target=15 lun=0\n"
    "controller name=KYX1 product=P serial=2\n"
    "info maxContainerNum=64\n"
    "channel channelNumber=0 channelType=2 speed=320\n"
    "device channel=0 target=0 usage=1 numBlocks=100000 numUsableBlocks=100000\n"
    "device channel=0 target=1 usage=1 numBlocks=100000 numUsableBlocks=100000\n";

// One member of a requested logical drive: a target on channel 0 and the RAID group it goes into.
// The group defaults to 0, so {0} is target 0 in the first group and {3, 1} is target 3 in group
// 1.
struct Member {
    uint32_t device;
    uint32_t group = 0;
};

// Adds one data chunk per member in the order given, all with the same start and length. The order
// counts: several refusals report the member's position as their value, so {8}, {0}, {10} with a
// bad target 10 gives value 2. Nothing is checked here, and the cast lets through a level the
// create call must refuse.
LogicalDriveSpec specOf(int32_t level, const std::vector<Member>& members, uint64_t start = 0,
                        uint64_t blocks = 1000) {
    LogicalDriveSpec spec(EnumRaidLevel(level), STRIPE_SIZE_64K, "New");
    for (const Member& m : members) spec.addChunk(0, m.device, start, blocks, m.group, CHUNK_TYPE_DATA);
    return spec;
}

// Loads the scenario afresh for each test, so a drive created in one test takes no space in
// another.
class Create : public opstest::Ops {
protected:
    void SetUp() override { load(kScenario); }
    // Goes through the library object, so adapter 0 reaches KYX0 and adapter 1 reaches KYX1, which
    // lacks the optional levels.
    Ret create(const LogicalDriveSpec& spec, uint32_t adapter = 0) {
        return library->createLogicalDrive(Addr(adapter), spec);
    }
};

// All rows run against one loaded scenario with no reload between them. A refusal that left
// something behind would therefore show in the comparison after the loop.
TEST_F(Create, RefusalsChangeNothing) {
    struct Case {
        const char* what;
        const char* fault;  // a control request before the call, or null
        uint32_t adapter;
        LogicalDriveSpec spec;
        // In the rows, -2 is a bad parameter, -1 a level the adapter lacks, -6 a refused
        // read-write open and -5 a library call refused after the open.
        int result;
        std::string status;
        size_t opens;  // read-write opens, each closed again
    };
    LogicalDriveSpec noMembers(RAID_LEVEL_5, STRIPE_SIZE_64K, "New");
    LogicalDriveSpec logicalMember(RAID_LEVEL_5, STRIPE_SIZE_64K, "New");
    // specOf can only name physical drives, so this chunk is built by hand. The scenario defines
    // no logical drive, so number 7 cannot be found.
    ChunkSpec missingDrive;
    missingDrive.setLogicalID(7);
    logicalMember.addChunk(missingDrive);
    // The first nine rows are refused before a read-write handle is opened, the other eight at the
    // open or after it. Group sizes are compared before the open (three against four members
    // answers value 1), while a gap in the group numbers, such as 0 and 2, is found only after it.
    const Case cases[] = {
        {"a member that is not there", nullptr, 0, specOf(5, {{0}, {20}, {1}}), -2,
         "<badParam description=\"member not found\" value=\"1\"/>", 0},
        {"a logical drive that is not there", nullptr, 0, logicalMember, -2,
         "<badParam description=\"member not found\" value=\"0\"/>", 0},
        {"a tape drive", nullptr, 0, specOf(5, {{0}, {11}}), -2,
         "<badParam description=\"illegal member object type (not a HardDrive or LogicalDrive)\" value=\"0\"/>", 0},
        {"no members", nullptr, 0, noMembers, -2, "<badParam description=\"no valid members specified\" value=\"0\"/>",
         0},
        {"a volume of hard drives", nullptr, 0, specOf(14, {{0}, {1}}), -2,
         "<badParam description=\"too few RAID Volume members\" value=\"0\"/>", 0},
        {"RAID 5E", nullptr, 0, specOf(6, {{0}, {1}, {2}}), -2,
         "<badParam description=\"invalid RAID level\" value=\"6\"/>", 0},
        {"RAID 1E without the feature", nullptr, 1, specOf(2, {{0}, {1}}), -1,
         "<badParam description=\"RAID level not supported by adapter\" value=\"0\"/>", 0},
        {"RAID 60 without the feature", nullptr, 1, specOf(17, {{0}, {1, 1}}), -1,
         "<badParam description=\"RAID level not supported by adapter\" value=\"0\"/>", 0},
        {"RAID 50 groups of three and four", nullptr, 0,
         specOf(11, {{0}, {1}, {2}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}), -2,
         "<badParam description=\"unequal RAID group sizes\" value=\"1\"/>", 0},
        {"no read-write handle", "fault fn=KyxOpenAdapter2A op=1 status=8", 0, specOf(5, {{0}, {1}, {2}}), -6,
         "<api method=\"KyxOpenAdapter2A(KYX_ACC_READ_WRITE)\" returnCode=\"8\"/>", 1},
        {"RAID 50 without group 1", nullptr, 0, specOf(11, {{0}, {1}, {2}, {3, 2}, {4, 2}, {5, 2}}), -2,
         "<badParam description=\"discontiguous RAID group numbers\" value=\"0\"/>", 1},
        {"group numbers far past the members", nullptr, 0, specOf(11, {{0}, {1}, {2, 0xFFFFFFFF}}), -2,
         "<badParam description=\"discontiguous RAID group numbers\" value=\"0\"/>", 1},
        {"a failed drive after a free one", nullptr, 0, specOf(5, {{8}, {0}, {10}}), -2,
         "<badParam description=\"invalid member state\" value=\"2\"/>", 1},
        {"a drive without attachment", nullptr, 0, specOf(1, {{0}, {15}}), -2,
         "<badParam description=\"HardDrive had no KYX attachment\" value=\"1\"/>", 1},
        {"preparing the free drive refused", "fault fn=KyxInitStorageDeviceForKyx status=2", 0,
         specOf(5, {{0}, {8}, {1}}), -5, "<api method=\"KyxInitStorageDeviceForKyx()\" returnCode=\"2\"/>", 1},
        {"the create call refused", "fault fn=KyxCreatePrimaryContainer status=9", 0, specOf(5, {{0}, {1}, {2}}), -5,
         "<api method=\"KyxCreatePrimaryContainer()\" returnCode=\"9\"/><misc u32=\"0\" s32=\"0\"/>", 1},
        {"RAID 50 refused", "fault fn=KyxCreateRAID50 status=6", 0,
         specOf(11, {{0}, {1}, {2}, {3, 1}, {4, 1}, {5, 1}}), -5,
         "<api method=\"KyxCreateRAID50()\" returnCode=\"6\"/><misc u32=\"0\" s32=\"0\"/>", 1},
    };
    // Taken after the load and before the first request, as the state each refusal must leave as
    // it was.
    const std::string before = configuration();
    for (const Case& c : cases) {
        // The fault of the row before must be gone before this row sets its own, and an empty log
        // makes the counts below cover this request alone.
        kyxsim::control("clearfaults");
        kyxsim::control("clearlog");
        if (c.fault != nullptr) kyxsim::control(c.fault);
        const Ret ret = create(c.spec, c.adapter);
        EXPECT_EQ(ret.getReturn(), c.result) << c.what;
        EXPECT_EQ(status(), c.status) << c.what;
        // A refused open is counted too. The -6 row therefore expects one open but no close, since
        // no handle came back.
        EXPECT_EQ(readWriteOpens(), c.opens) << c.what << "\n" << kyxsim::control("log");
        // The handle is closed on every path; a request refused before it makes no call at all.
        EXPECT_EQ(countCalls("KyxCloseAdapter"), c.opens > 0 && c.result != -6 ? 1u : 0u) << c.what;
        if (c.opens == 0) {
            EXPECT_EQ(kyxsim::callLog().size(), 0u) << c.what << "\n" << kyxsim::control("log");
        }
        // Every member is checked before any drive is prepared: in the row {8}, {0}, {10} the free
        // drive 8 comes first, yet the failed drive 10 must stop the request before 8 is touched.
        // Rows answering -5 are left out because one of them fails in the preparing call itself.
        if (c.result != -5) {
            EXPECT_EQ(countCalls("KyxInitStorageDeviceForKyx"), 0u) << c.what;
        }
    }
    kyxsim::control("clearfaults");
    EXPECT_EQ(configuration(), before);
}

// Creates one logical drive per level on the same controller, then follows its number from the
// call log through the status text and the return value to the configuration.
TEST_F(Create, EveryCreatableLevelReadsBack) {
    struct Case {
        int32_t level;
        std::vector<Member> members;
        const char* call;
        // The container type expected as op in the call's log line. It does not identify the level
        // by itself: 13 and 15 both expect 3.
        uint32_t type;
    };
    const Case cases[] = {
        {0, {{0}, {1}}, "KyxCreatePrimaryContainer", 2},
        {1, {{0}, {1}}, "KyxCreatePrimaryContainer", 1},
        {2, {{0}, {1}, {2}}, "KyxCreatePrimaryContainer", 40},
        {5, {{0}, {1}, {2}}, "KyxCreatePrimaryContainer", 4},
        {7, {{0}, {1}, {2}, {3}}, "KyxCreatePrimaryContainer", 34},
        {9, {{0}, {1}, {2}, {3}}, "KyxCreatePrimaryContainer", 13},
        {11, {{0}, {1}, {2}, {3, 1}, {4, 1}, {5, 1}}, "KyxCreateRAID50", 26},
        {13, {{0}, {1}}, "KyxCreatePrimaryContainer", 3},
        {15, {{0}}, "KyxCreatePrimaryContainer", 3},
        {16, {{0}, {1}, {2}, {3}}, "KyxCreatePrimaryContainer", 45},
        {17, {{0}, {1}, {2}, {3}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}, "KyxCreateRAID60", 50},
    };
    // Each row starts 1000 blocks further on, the default length in specOf, so rows that share
    // drives do not overlap: the first takes blocks 0 to 999, the second 1000 to 1999. Eleven rows
    // end at block 10999, well inside the 100000 of each drive.
    uint64_t start = 0;
    for (const Case& c : cases) {
        kyxsim::control("clearlog");
        const Ret ret = create(specOf(c.level, c.members, start));
        start += 1000;
        ASSERT_EQ(ret.getReturn(), 0) << c.level << " " << status() << "\n" << kyxsim::control("log");
        // The blanks around each value make it match whole: " op=4 " does not match op=40 or
        // op=45, which other rows use. The count is that of all members, so six for two groups of
        // three.
        const std::vector<std::string> made =
            calls(c.call, {" op=" + std::to_string(c.type) + " ", " count=" + std::to_string(c.members.size()) + " "});
        ASSERT_EQ(made.size(), 1u) << c.level << "\n" << kyxsim::control("log");
        // The number is chosen by the controller library, so it is read from the log. "
        // container=" is 11 characters long, and stoul stops at the first character that is not a
        // digit.
        const size_t at = made[0].find(" container=");
        ASSERT_NE(at, std::string::npos);
        const uint32_t number = uint32_t(std::stoul(made[0].substr(at + 11)));
        EXPECT_EQ(status(), "<misc u32=\"" + std::to_string(number) + "\" s32=\"0\"/>") << c.level;
        EXPECT_EQ(ret.getUnsignedReturn(), number);
        // High priority: the controller's shortest delay.
        EXPECT_EQ(countCalls("KyxContainer", {" op=4 ", " container=" + std::to_string(number) + " ", "status=1"}), 1u);
        EXPECT_EQ(readWriteOpens(), 1u);
        EXPECT_EQ(countCalls("KyxCloseAdapter"), 1u);
        // The level must read back as requested even where two levels share a container type, as
        // 13 with two members and 15 with one do.
        EXPECT_NE(configuration().find("logicalDriveID=\"" + std::to_string(number) +
                                       "\" logicalName=\"New\" state=\"2\" subState=\"2147483647\" raidLevel=\"" +
                                       std::to_string(c.level) + "\""),
                  std::string::npos)
            << c.level;
    }
}

TEST_F(Create, DrivesArePreparedOnlyWhenNotTheControllers) {
    // The foreign drive twice (two partitions on it): prepared once, before the create call.
    LogicalDriveSpec spec = specOf(0, {{0}, {9}});
    // Starts at block 5000, clear of the first chunk's blocks 0 to 999 on the same drive.
    spec.addChunk(0, 9, 5000, 1000, 0, CHUNK_TYPE_DATA);
    ASSERT_EQ(create(spec).getReturn(), 0) << status() << "\n" << kyxsim::control("log");
    const std::vector<std::string> log = kyxsim::callLog();
    // The log keeps the calls in order, so comparing the two positions compares the times of the
    // calls.
    const auto prepare = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.find(" fn=KyxInitStorageDeviceForKyx ") != std::string::npos;
    });
    const auto made = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.find(" fn=KyxCreatePrimaryContainer ") != std::string::npos;
    });
    ASSERT_NE(prepare, log.end());
    EXPECT_LT(prepare, made);
    // One preparation in all and one for 0:9:0 together show that drive 0, already the
    // controller's, was left alone.
    EXPECT_EQ(countCalls("KyxInitStorageDeviceForKyx"), 1u);
    EXPECT_EQ(countCalls("KyxInitStorageDeviceForKyx", {" location=0:9:0 "}), 1u);
}

TEST_F(Create, LowPriorityAndARefusedDelay) {
    LogicalDriveSpec spec = specOf(1, {{0}, {1}});
    spec.taskPriority = PRIORITY_LOW;
    // Only op 4 of KyxContainer, the delay call, is made to fail; the create call before it
    // succeeds.
    kyxsim::control("fault fn=KyxContainer op=4 status=2");
    const Ret ret = create(spec);
    // The drive exists: a delay the controller refused changes no result.
    EXPECT_EQ(ret.getReturn(), 0);
    // On success the status begins with the new drive's number, so the comparison starts at the
    // api element that follows it.
    EXPECT_EQ(status().substr(status().find("<api")),
              "<api method=\"KyxContainer(x, x, KYX_CO_SET_DELAY, x)\" returnCode=\"2\"/>");
    kyxsim::control("clearfaults");
    // Blocks 0 to 999 of drives 0 and 1 now belong to the first logical drive, so the second one
    // takes drives 2 and 3.
    spec = specOf(1, {{2}, {3}});
    spec.taskPriority = PRIORITY_LOW;
    ASSERT_EQ(create(spec).getReturn(), 0);
    // Low priority reads back as a delay of 100, which shows that the setting reached the
    // controller.
    EXPECT_NE(configuration().find("kyxContainerDelay=\"100\""), std::string::npos);
}

TEST_F(Create, OnlyOnAKyxController) {
    // The method of a controller moved onto another node finds no controller to create on.
    StorObjectC* channel = controller()->getChildList().at(0);
    ASSERT_TRUE(channel->isInstanceOf("Channel"));
    auto* method = new KyxCreateLogicalDriveMethod(channel);  // the channel owns it
    // The method is called directly and not through the library, so it needs a writer of its own.
    ApiXmlWriter status(256);
    EXPECT_EQ(method->createLogicalDrive(specOf(1, {{0}, {1}}), status), -9);
    // The refusal comes before any library call, even before a handle is opened.
    EXPECT_EQ(kyxsim::callLog().size(), 0u);
}

}  // namespace
