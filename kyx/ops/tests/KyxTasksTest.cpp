// Tasks over the simulated controller library: the lists of a controller and a hard drive, priorities and
// aborts.
#include <string>

#include "kyx/core/Task.h"
#include "kyx/ops/KyxTasks.h"
#include "kyx/ops/tests/OpsFixture.h"

namespace {

using opstest::calls;
using opstest::countCalls;
using opstest::readWriteOpens;

// Containers 0 (with a rebuild at 45.5 percent, a task of a function that is no task type, and a delay of a
// medium priority), 1 (whose partner is 2) and 3 (a migration naming four containers that exist and one
// past the controller's numbers); a clear on drive 0:2 and two on drive 0:3.
const char* const kScenario =
    "controller name=KYX0 product=P serial=1\n"
    "info maxContainerNum=63\n"
    "channel channelNumber=0 channelType=2 speed=320\n"
    "device channel=0 target=0 usage=1 numBlocks=100000 numUsableBlocks=100000\n"
    "device channel=0 target=1 usage=1 numBlocks=100000 numUsableBlocks=100000\n"
    "device channel=0 target=2 usage=1 numBlocks=100000 numUsableBlocks=100000\n"
    "device channel=0 target=3 usage=1 numBlocks=100000 numUsableBlocks=100000\n"
    "container number=0 uid=0x100 type=4 diskLevel=1 size=1024000 delay=50 morphOriginal=0xFFFFFFFF "
    "morphSource=0xFFFFFFFF morphDestination=0xFFFFFFFF morphTemp=0xFFFFFFFF morphCopy=0xFFFFFFFF "
    "partnerContainer=0xFFFFFFFF snapshotPartner=0xFFFFFFFF\n"
    "partition channel=0 target=0 start=0 length=512000\n"
    "partition channel=0 target=1 start=0 length=512000\n"
    "container number=1 uid=0x101 type=2 diskLevel=1 size=512000 partnerContainer=2 morphOriginal=0xFFFFFFFF\n"
    "partition channel=0 target=0 start=1024000 length=512000\n"
    "container number=2 uid=0x102 type=2 diskLevel=1 size=512000 partnerContainer=0xFFFFFFFF "
    "morphOriginal=0xFFFFFFFF\n"
    "partition channel=0 target=1 start=1024000 length=512000\n"
    "container number=3 uid=0x103 type=2 diskLevel=1 size=512000 partnerContainer=0xFFFFFFFF morphStatus=1 "
    "morphOriginal=4 morphSource=5 morphDestination=6 morphTemp=7 morphCopy=300\n"
    "partition channel=0 target=1 start=2048000 length=512000\n"
    "container number=4 uid=0x104 type=2 diskLevel=1 size=512000 morphOriginal=0xFFFFFFFF\n"
    "partition channel=0 target=2 start=0 length=512000\n"
    "container number=5 uid=0x105 type=2 diskLevel=1 size=512000 morphOriginal=0xFFFFFFFF\n"
    "partition channel=0 target=2 start=1024000 length=512000\n"
    "container number=6 uid=0x106 type=2 diskLevel=1 size=512000 morphOriginal=0xFFFFFFFF\n"
    "partition channel=0 target=2 start=2048000 length=512000\n"
    "container number=7 uid=0x107 type=2 diskLevel=1 size=512000 morphOriginal=0xFFFFFFFF\n"
    "partition channel=0 target=2 start=3072000 length=512000\n"
    "task id=11 function=8 container=0 uid=0x100 stuckAt=455\n"
    "task id=12 function=20 container=0 uid=0x100 stuckAt=100\n"
    "task id=13 function=9 container=1 uid=0x101 stuckAt=300 further=2\n"
    "task id=14 function=14 container=3 uid=0x103 stuckAt=10\n"
    "task id=15 function=0 channel=0 target=2 lun=0 stuckAt=700\n"
    "task id=16 function=1 channel=0 target=3 lun=0 stuckAt=200\n"
    "task id=17 function=0 channel=0 target=3 lun=0 stuckAt=250\n";

// A change of one task that fails: the fault set (null: none), the task, the result and the status.
struct TaskFailure {
    // Names the case in the failure message, since the cases share one loop.
    const char* what;
    const char* fault;
    unsigned long task;
    // In these cases -5 means that a controller call was refused and -6 that no read-write handle
    // could be had.
    int result;
    const char* status;
};

// The scenario is loaded anew for each test, so tasks aborted in one are present again in the
// next.
class Tasks : public opstest::Ops {
protected:
    void SetUp() override { load(kScenario); }

    // Gives the XML back and leaves the operation's result in last, so last is only meaningful
    // after a call of this.
    std::string taskXml(const Addr& addr) {
        ApiXmlWriter data(4096);
        last = library->getTasks(addr, data);
        return data.getStream().terminate();
    }

    Ret last;
};

TEST_F(Tasks, Maps) {
    // Indexed by the controller's function number, with 0 for a function that is no task type.
    // Function 8, the scenario's rebuild, gives 6; function 20, that of task 12, gives 0, which is
    // why the task lists leave it out.
    const int32_t types[] = {1, 5, 0, 1, 0, 6, 0, 4, 6, 4, 0, 0, 3, 0, 7, 2, 2, 6, 0, 4, 0, 2, 9, 10, 11, 6, 4, 12, 0};
    for (uint32_t function = 0; function < std::size(types); ++function)
        EXPECT_EQ(kyx::taskTypeOfFunction(function), types[function]) << function;
    // A number far past the end of the table must give 0 like an unknown function.
    EXPECT_EQ(kyx::taskTypeOfFunction(0xFFFFFFFF), 0);

    // Indexed by the state in the task's details: state 0 becomes 2, the taskState seen throughout
    // the lists below. State 5 and negative values become 0.
    const int32_t states[] = {2, 4, 1, 3, 5, 0};
    for (int32_t state = 0; state < int32_t(std::size(states)); ++state)
        EXPECT_EQ(kyx::taskStateOfDetail(state), states[state]) << state;
    EXPECT_EQ(kyx::taskStateOfDetail(-1), 0);

    // A higher priority means a shorter delay. A priority that is none of the three, such as 7,
    // gets the medium delay of 50.
    EXPECT_EQ(kyx::taskDelayOfPriority(PRIORITY_LOW), 100u);
    EXPECT_EQ(kyx::taskDelayOfPriority(PRIORITY_MEDIUM), 50u);
    EXPECT_EQ(kyx::taskDelayOfPriority(PRIORITY_HIGH), 0u);
    EXPECT_EQ(kyx::taskDelayOfPriority(7), 50u);

    // The upper bound of 28 applies to the whole expression, so the last range is 21 to 27, and 28
    // and 29 are refused. Being changeable does not follow from having a task type: function 4 has
    // type 0 and is changeable, while functions 0 and 1, the drive tasks, have types and are not.
    for (uint32_t function = 0; function < 30; ++function) {
        const bool changeable = (function >= 3 && function <= 5) || function == 7 || function == 8 ||
                                function == 9 || (function >= 14 && function <= 18) || function >= 21;
        EXPECT_EQ(kyx::taskPriorityChangeable(function), changeable && function < 28) << function;
    }
}

TEST_F(Tasks, ControllerList) {
    const std::string xml = taskXml(Addr(0));
    EXPECT_EQ(last.getReturn(), 0) << status();
    // Progress is kept in tenths of a percent and cut to whole ones: 455 shows as 45 and 10 as 1.
    // Container 0's delay of 50 shows as priority 1, while the other tasks show 2. A container
    // task is addressed by logicalDriveID, a drive task by channelID and deviceID. Task 12 is
    // missing because of its function.
    EXPECT_EQ(xml,
              "<TaskCollection>\n"
              "    <task adapterID=\"0\" logicalDriveID=\"0\" taskType=\"6\" taskState=\"2\" taskID=\"11\" "
              "taskPriority=\"1\" percentComplete=\"45\" furtherInformation=\"0\"/>\n"
              "    <task adapterID=\"0\" logicalDriveID=\"1\" taskType=\"4\" taskState=\"2\" taskID=\"13\" "
              "taskPriority=\"2\" percentComplete=\"30\" furtherInformation=\"2\"/>\n"
              "    <task adapterID=\"0\" logicalDriveID=\"3\" taskType=\"7\" taskState=\"2\" taskID=\"14\" "
              "taskPriority=\"2\" percentComplete=\"1\" furtherInformation=\"0\"/>\n"
              "    <task adapterID=\"0\" channelID=\"0\" deviceID=\"2\" taskType=\"1\" taskState=\"2\" taskID=\"15\" "
              "taskPriority=\"2\" percentComplete=\"70\" furtherInformation=\"0\"/>\n"
              "    <task adapterID=\"0\" channelID=\"0\" deviceID=\"3\" taskType=\"5\" taskState=\"2\" taskID=\"16\" "
              "taskPriority=\"2\" percentComplete=\"20\" furtherInformation=\"0\"/>\n"
              "    <task adapterID=\"0\" channelID=\"0\" deviceID=\"3\" taskType=\"1\" taskState=\"2\" taskID=\"17\" "
              "taskPriority=\"2\" percentComplete=\"25\" furtherInformation=\"0\"/>\n"
              "</TaskCollection>\n");
    // The count, then the list; the details of each listed task (function 20 is no task type) on the
    // controller's own handle.
    EXPECT_EQ(countCalls("KyxGetTaskList"), 2u);
    // Seven tasks less task 12 make six reads: its function is already known from the list, so its
    // details are not fetched.
    EXPECT_EQ(countCalls("KyxGetTaskDetails", {"access=ro"}), 6u);
    // Listing changes nothing on the controller and must not take a read-write handle.
    EXPECT_EQ(readWriteOpens(), 0u);
}

TEST_F(Tasks, ControllerListFailures) {
    struct Case {
        const char* what;
        const char* fault;
        int result;
        size_t tasks;
        const char* status;  // null: one api element per task, not compared
    };
    // With times=1 only the first matching call fails, which for the list is the call that asks
    // for the count. A single unreadable task costs only itself, 6 - 1 = 5, and the result stays 0
    // although the status names the failure. With times=0 the fault stays in force, no task can be
    // read, and the result turns to -5.
    const Case cases[] = {
        {"the count refused", "fault fn=KyxGetTaskList status=2 times=1", -5, 0,
         "<api method=\"GetAdapterTasks()...KyxGetTaskList()\" returnCode=\"2\"/><misc u32=\"0\" s32=\"0\"/>"},
        // One task whose details cannot be read is left out; the others are shown.
        {"one task's details refused", "fault fn=KyxGetTaskDetails status=7 times=1", 0, 5,
         "<api method=\"KyxGetTaskDetails(x,x,x)\" returnCode=\"7\"/>"},
        {"every task's details refused", "fault fn=KyxGetTaskDetails status=7 times=0", -5, 0, nullptr},
    };
    for (const Case& c : cases) {
        // A fault with times=0 does not wear off, so each case starts by dropping the one before.
        kyxsim::control("clearfaults");
        kyxsim::control(c.fault);
        TaskCollection tasks;
        EXPECT_EQ(library->getTasks(Addr(0), tasks).getReturn(), c.result) << c.what;
        EXPECT_EQ(tasks.getTaskCount(), c.tasks) << c.what;
        if (c.status != nullptr) {
            EXPECT_EQ(status(), c.status) << c.what;
        }
    }
    // The last case's fault would also make the aborts below fail, since an abort reads the task's
    // details first.
    kyxsim::control("clearfaults");
    // A controller without tasks.
    for (unsigned long id = 11; id <= 17; ++id) ASSERT_EQ(library->abortTask(Addr(0), id).getReturn(), 0) << id;
    TaskCollection none;
    // An empty list is a success; only a list whose tasks could all not be read gives -5. The XML
    // still has its outer element.
    EXPECT_EQ(library->getTasks(Addr(0), none).getReturn(), 0);
    EXPECT_EQ(none.getTaskCount(), 0u);
    EXPECT_EQ(taskXml(Addr(0)), "<TaskCollection>\n</TaskCollection>\n");
}

TEST_F(Tasks, HardDriveList) {
    EXPECT_EQ(taskXml(Addr(0, Addr::kUnset, Addr::kUnset, 0, 2)),
              "<TaskCollection>\n"
              "    <task adapterID=\"0\" channelID=\"0\" deviceID=\"2\" taskType=\"1\" taskState=\"2\" taskID=\"15\" "
              "taskPriority=\"2\" percentComplete=\"70\" furtherInformation=\"0\"/>\n"
              "</TaskCollection>\n");
    // A drive with a single task needs one call, as the first one already has room for it.
    EXPECT_EQ(countCalls("KyxGetTaskList", {"location=0:2:0"}), 1u);

    // Two tasks: room for one, then for both; the first is the drive's task.
    kyxsim::control("clearlog");
    // The controller's list shows both 16 and 17 for this drive; the drive's own list shows only
    // 16, the first.
    EXPECT_EQ(taskXml(Addr(0, Addr::kUnset, Addr::kUnset, 0, 3)),
              "<TaskCollection>\n"
              "    <task adapterID=\"0\" channelID=\"0\" deviceID=\"3\" taskType=\"5\" taskState=\"2\" taskID=\"16\" "
              "taskPriority=\"2\" percentComplete=\"20\" furtherInformation=\"0\"/>\n"
              "</TaskCollection>\n");
    // The first call, with room for one, is answered with status 5, and the repeat with enough
    // room succeeds with status 1.
    EXPECT_EQ(countCalls("KyxGetTaskList", {"location=0:3:0", "status=5"}), 1u) << kyxsim::control("log");
    EXPECT_EQ(countCalls("KyxGetTaskList", {"location=0:3:0", "status=1"}), 1u);

    // Drive 0:0 holds partitions of containers 0 and 1, which both have tasks, but a container's
    // task does not count as a task of its drives.
    EXPECT_EQ(taskXml(Addr(0, Addr::kUnset, Addr::kUnset, 0, 0)), "<TaskCollection>\n</TaskCollection>\n");
    EXPECT_EQ(last.getReturn(), 0);

    // The same refusal as in the controller's list, but the status names the hard drive operation
    // as the caller.
    kyxsim::control("fault fn=KyxGetTaskList status=2 times=0");
    TaskCollection tasks;
    EXPECT_EQ(library->getTasks(Addr(0, Addr::kUnset, Addr::kUnset, 0, 2), tasks).getReturn(), -5);
    EXPECT_EQ(status(), "<api method=\"GetHardDriveTasks()...KyxGetTaskList()\" returnCode=\"2\"/><misc u32=\"0\" s32=\"0\"/>");
}

TEST_F(Tasks, Priority) {
    // A device verify keeps its priority: refused before any handle is opened.
    EXPECT_EQ(library->setTaskPriority(Addr(0), 16, PRIORITY_LOW).getReturn(), -1);
    EXPECT_EQ(readWriteOpens(), 0u);

    // A rebuild: its own container's delay.
    kyxsim::control("clearlog");
    // Task 11 runs function 8 on container 0, so container 0 is the one whose delay is set.
    EXPECT_EQ(library->setTaskPriority(Addr(0), 11, PRIORITY_LOW).getReturn(), 0) << status();
    EXPECT_EQ(countCalls("KyxContainer", {"access=rw", " op=4 ", " container=0 "}), 1u) << kyxsim::control("log");
    // One change takes one read-write handle and gives it back before returning.
    EXPECT_EQ(readWriteOpens(), 1u);
    EXPECT_EQ(countCalls("KyxCloseAdapter"), 1u);

    // A verify of a container that names a partner: the partner's delay.
    kyxsim::control("clearlog");
    EXPECT_EQ(library->setTaskPriority(Addr(0), 13, PRIORITY_HIGH).getReturn(), 0);
    // The two counts belong together: one delay was set in all, and it was that of container 2, so
    // container 1, which the task runs on, was left alone.
    EXPECT_EQ(countCalls("KyxContainer", {" op=4 "}), 1u);
    EXPECT_EQ(countCalls("KyxContainer", {" op=4 ", " container=2 "}), 1u);

    // A migration: each container it names, in order, up to the controller's numbers.
    kyxsim::control("clearlog");
    // Container 3 names 4, 5, 6 and 7, and 300 as the copy. As 300 is past maxContainerNum=63 it
    // is skipped without an error, which leaves four calls. Container 3 itself gets no new delay.
    EXPECT_EQ(library->setTaskPriority(Addr(0), 14, PRIORITY_MEDIUM).getReturn(), 0);
    const auto set = calls("KyxContainer", {" op=4 "});
    ASSERT_EQ(set.size(), 4u);
    // Checks the order too: call 0 must be for container 4 and call 3 for container 7.
    for (size_t i = 0; i < set.size(); ++i)
        EXPECT_NE(set[i].find(" container=" + std::to_string(4 + i) + " "), std::string::npos) << set[i];

    // One of them refused: named, and the whole change fails even though the later ones succeed.
    kyxsim::control("fault fn=KyxContainer op=4 container=5 status=9");
    // Container 5 is the migration's morphSource, hence the name at the end of the status text.
    // Only this one element is there because the calls for the other containers succeed.
    EXPECT_EQ(library->setTaskPriority(Addr(0), 14, PRIORITY_MEDIUM).getReturn(), -5);
    EXPECT_EQ(status(), "<api method=\"KyxContainer(x,x,KYX_CO_SET_DELAY,x,x) - MorphSource\" returnCode=\"9\"/>");
    kyxsim::control("clearfaults");

    // Task 99 fails at the reading of its details, which comes before any change. The refused
    // delay carries no container role in its text, unlike the migration above, because a rebuild
    // sets only one container.
    const TaskFailure cases[] = {
        {"no such task", nullptr, 99, -5, "<api method=\"KyxGetTaskDetails(x,x,x)\" returnCode=\"7\"/>"},
        {"no read-write handle", "fault fn=KyxOpenAdapter2A op=1 status=8", 11, -6,
         "<api method=\"KyxOpenAdapter2A(KYX_ACC_READ_WRITE)\" returnCode=\"8\"/>"},
        {"the delay refused", "fault fn=KyxContainer op=4 status=2", 11, -5,
         "<api method=\"KyxContainer(x,x,KYX_CO_SET_DELAY,x,x)\" returnCode=\"2\"/>"},
    };
    for (const TaskFailure& c : cases) {
        // The old fault is cleared before the new one is set; otherwise the refused open would
        // also hit the case after it and hide the refused delay.
        kyxsim::control("clearfaults");
        if (c.fault != nullptr) kyxsim::control(c.fault);
        EXPECT_EQ(library->setTaskPriority(Addr(0), c.task, PRIORITY_LOW).getReturn(), c.result) << c.what;
        EXPECT_EQ(status(), c.status) << c.what;
    }
}

TEST_F(Tasks, Abort) {
    EXPECT_EQ(library->abortTask(Addr(0), 11).getReturn(), 0) << status();
    // The task's ID goes to the controller as the index of the call, on a read-write handle.
    EXPECT_EQ(countCalls("KyxTask", {"access=rw", " index=11 ", "status=1"}), 1u) << kyxsim::control("log");
    EXPECT_EQ(readWriteOpens(), 1u);
    EXPECT_EQ(countCalls("KyxCloseAdapter"), 1u);
    TaskCollection tasks;
    // Lists the tasks afresh, so the abort is checked by its effect on the controller and not only
    // by its result.
    ASSERT_EQ(library->getTasks(Addr(0), tasks).getReturn(), 0);
    for (const Task& t : tasks) EXPECT_NE(t.getTaskID(), 11u);

    // Task 11 is unknown here only because the abort above removed it, so this table depends on
    // running after it. Task 13 can serve two cases since a failed abort leaves it in place.
    const TaskFailure cases[] = {
        {"no such task", nullptr, 11, -5, "<api method=\"KyxGetTaskDetails(x,x,x)\" returnCode=\"7\"/>"},
        {"no read-write handle", "fault fn=KyxOpenAdapter2A op=1 status=8", 13, -6,
         "<api method=\"KyxOpenAdapter2A(KYX_ACC_READ_WRITE)\" returnCode=\"8\"/>"},
        {"the abort refused", "fault fn=KyxTask status=9", 13, -5, "<api method=\"KyxTask(x,x,x)\" returnCode=\"9\"/>"},
    };
    for (const TaskFailure& c : cases) {
        kyxsim::control("clearfaults");
        // The log is emptied for each case, as the opens and closes compared at the end must be
        // those of this case alone.
        kyxsim::control("clearlog");
        if (c.fault != nullptr) kyxsim::control(c.fault);
        EXPECT_EQ(library->abortTask(Addr(0), c.task).getReturn(), c.result) << c.what;
        EXPECT_EQ(status(), c.status) << c.what;
        // Opens are counted as attempts, refused ones included. When the open is refused there is
        // one attempt and no close, 1 - 1 = 0; in the other cases each open must be matched by a
        // close, even when the abort itself fails.
        EXPECT_EQ(countCalls("KyxCloseAdapter"), readWriteOpens() - (c.result == -6 ? 1 : 0)) << c.what;
    }
}

}  // namespace
