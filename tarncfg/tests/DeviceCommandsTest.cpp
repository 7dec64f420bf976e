// SETSTATE, GETSTATUS and RESCAN run in-process against a tree of the test's own: what each prints, how it
// exits and which controller operation it asks for, with the refusals that must leave the controller alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storlib/Channel.h"
#include "storlib/PhysicalDevice.h"
#include "tarncfg/DeviceCommands.h"
#include "tarncfg/tests/RecordingLibrary.h"

namespace {

// Each test builds a small device tree, scripts the answers its operations will give, runs one
// command line through the tool, then checks the exit code and the printed text, and in many tests
// also the library calls made. Trees and answers must be in place before the run, because the
// command reads them while it executes. Controllers and logical drives are numbered from 1 on the
// command line and from 0 in the tree, while channel and device numbers are the same in both. In
// the expectations, exit code 0 goes with completion, 2 with an aborted command, and 1 with a
// usage text, a failed operation or an invalid controller number.
constexpr uint32_t U = Addr::kUnset;

// Printed before the command's own output, even when the command is then refused with its usage or
// an invalid controller number, so the exact comparisons of standard output put it in front.
const std::string kCount = "Controllers found: 1\n";
// The closing lines begin with a newline of their own. A message ending in one newline is
// therefore followed by one blank line, and a message ending in two by two blank lines; the
// expected texts depend on that difference.
const std::string kDone = "\nCommand completed successfully.\n";
const std::string kAborted = "\nCommand aborted.\n";
const std::string kFailed = "\nCommand failed.\n";

// Compared character for character, including the spaces after the row of equals signs. The three
// states listed are the ones the grammar takes: ONL, DDD, EMP and SBY get this text back instead
// of a refused state change.
const std::string kSetStateUsage =
    "\n Usage: SETSTATE <Controller#> <Channel#> <Device#> <State>\n"
    " =========================================          \n\n"
    " Redefine the state of a physical device from its\n current state to the designated state.\n\n"
    "    State: HSP, Create a hot spare from a ready drive.\n"
    "           RDY, Remove a hot spare designation.\n"
    "           RBL, Rebuild drive.\n";
const std::string kGetStatusUsage =
    "\n Usage: GETSTATUS <Controller#>\n =========================================          \n\n"
    " The GETSTATUS function displays the status of any\n background command that is currently running.\n";
const std::string kRescanUsage =
    "\n Usage: RESCAN <Controller#>\n =========================================          \n\n"
    " Scan for any change in available drives.\n\n";

// A Tarn controller with, on channel 0: an online drive (0), two ready drives (1, 2), a hot spare (3), a
// defunct drive (4) and an enclosure (6); logical drives 1 to 4 of RAID 5, 0, 1 and spanned volume.
System* buildStateTree(int globalSpares, int dedicatedSpares) {
    // The tree is built with plain new and returned as a raw pointer, which callers pass straight
    // to RecordingLibrary or runWithTree. A new tree is built for every run, so no case sees
    // changes left by another.
    auto* root = new System;
    // Id 0 here is controller 1 on the command line. The two spare counts are the limits the
    // controller reports: with a limit of 0 the tool refuses that kind of spare without calling
    // the library, while with a higher one it makes the call and lets the answer decide.
    auto* controller = new TestTarnAdapter(0, globalSpares, dedicatedSpares);
    root->addChild(controller);
    auto* channel = new SCSIChannel(controller, 0, 7, SPEED_ULTRA320);
    controller->addChild(channel);
    // The position in this array is the device id, so the cases rely on the order: device 0 is
    // refused as online, 1 and 2 can become spares, 3 can be released and 4 can be rebuilt.
    const EnumPhysicalDeviceState states[] = {PD_STATE_ONLINE, PD_STATE_READY, PD_STATE_READY, PD_STATE_HOT_SPARE,
                                              PD_STATE_DEFUNCT};
    // The bound must match the length of the states array. Ids 5 and 9 stay free, and the
    // missing-device case uses 9, so a drive added there would change that case.
    for (int id = 0; id < 5; ++id) channel->addChild(new TestHardDrive(controller, channel, id, 143374000, states[id]));
    // This device is not a hard drive, yet the tool still reports a state for it, Standby (SBY),
    // so HSP on 0,6 is refused as an impossible state change and not as a missing device.
    channel->addChild(new OtherDevice(controller, channel, 6, PD_TYPE_ENCLOSURE, "VENDE", "BP", "", "1.0", ""));
    // The position is the zero-based logical drive id, so LOGICALDRIVE 1 and 3 name the RAID 5 and
    // RAID 1 drives, which may have a dedicated spare, while 2 and 4 name the RAID 0 drive and the
    // spanned volume, which are refused.
    const EnumRaidLevel levels[] = {RAID_LEVEL_5, RAID_LEVEL_0, RAID_LEVEL_1, RAID_LEVEL_SPANNED_VOLUME};
    for (int id = 0; id < 4; ++id) controller->addChild(new TaskLogicalDrive(controller, id, levels[id]));
    return root;
}

// The cases fill this struct by position, so a field added or moved here shifts the values of
// every case below without necessarily failing to compile.
struct StateCase {
    // Becomes part of the generated test name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    int globalSpares;
    int dedicatedSpares;
    // Matters only if the command gets as far as an operation. GlobalSpareLimitReached and
    // GlobalBesideAnotherSpare have the same words and limits and differ only here: -8 yields the
    // message about the maximum number of spares and exit code 2, and 0 yields success.
    int answer;  // what the controller operation answers
    int exitCode;
    std::string out;  // after the controller count
    std::string err;
    // The operations in call order, each written as a name followed by its addresses and values.
    // An address reads controller, an unused second part, logical drive, channel, device, with a
    // dash for an unset part: 0,-,-,0,2 is device 2 on channel 0, and 0,-,2,-,- is logical drive
    // 3. An empty list demands that the controller was not touched.
    std::vector<std::string> calls;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StateCase. Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class SetState : public testing::TestWithParam<StateCase> {};

TEST_P(SetState, PrintsExitsAndCalls) {
    const StateCase& c = GetParam();
    // The library is a local object and the tool gets it only through LentLibrary, so its record
    // of calls can still be read after the run.
    RecordingLibrary library(buildStateTree(c.globalSpares, c.dedicatedSpares));
    library.answer = c.answer;
    LentLibrary lent(&library);
    // The first word takes the place of the program name. This plain name leaves tracing off,
    // which is why the cases can expect exact, mostly empty, error output.
    std::vector<std::string> words{"tarncfg", "SETSTATE"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    RunResult r = runTool(words, lent);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, kCount + c.out);
    EXPECT_EQ(r.err, c.err);
    // Compares the whole list, so an extra call, a missing one or a different order fails the case
    // even when the printed text is right.
    EXPECT_EQ(library.calls, c.calls);
}

// Each case that uses it appends the old and the new state with their short codes, as in Ready
// (RDY) to Rebuilding (RBL).
const std::string kNoChange = "\nCannot change device state from ";

// A list of logical drives is accepted or refused as a whole: with LOGICALDRIVE 1 2, drive 1 would
// do, but drive 2 is RAID 0, so no call is made. Number 0 is reported as a drive that does not
// exist, while x aborts with no reason given. Channel and device joined as 0,2 get the usage
// whatever words follow. An invalid controller number is the one refusal here that goes to the
// error output.
INSTANTIATE_TEST_SUITE_P(
    Tool, SetState,
    testing::Values(
        StateCase{"GlobalSpareFromReady", {"1", "0", "2", "HSP"}, 2, 1, 0, 0, "\n" + kDone, "",
                  {"createGlobalSpare 0,-,-,0,2"}},
        StateCase{"StateWordInAnyCase", {"1", "0", "1", "hsp"}, 2, 1, 0, 0, "\n" + kDone, "",
                  {"createGlobalSpare 0,-,-,0,1"}},
        StateCase{"GlobalSpareFromOnline", {"1", "0", "0", "HSP"}, 2, 1, 0, 2,
                  kNoChange + "Online (ONL) to Hot Spare (HSP)\n\n" + kAborted, "", {}},
        // The global limit counts the global spares only, which the library counts: its refusal is said as
        // the limit, and nothing was changed.
        StateCase{"GlobalSpareLimitReached", {"1", "0", "2", "HSP"}, 1, 1, -8, 2,
                  "\nThe maximum number of spares allowed for this controller\nhave already been configured.\n\n" +
                      kAborted,
                  "", {"createGlobalSpare 0,-,-,0,2"}},
        // The hot spare 0,3 may be a dedicated one: it does not count against the global limit.
        StateCase{"GlobalBesideAnotherSpare", {"1", "0", "2", "HSP"}, 1, 1, 0, 0, "\n" + kDone, "",
                  {"createGlobalSpare 0,-,-,0,2"}},
        StateCase{"NoGlobalSpares", {"1", "0", "2", "HSP"}, 0, 1, 0, 2,
                  "\nThe maximum number of spares allowed for this controller\nhave already been configured.\n\n" +
                      kAborted,
                  "", {}},
        StateCase{"DedicatedSpare", {"1", "0", "2", "HSP", "LOGICALDRIVE", "1", "3"}, 1, 2, 0, 0, "\n" + kDone, "",
                  {"createDedicatedSpare 0,-,-,0,2 0,-,0,-,- 0,-,2,-,-"}},
        StateCase{"DedicatedSpareKeywordInAnyCase", {"1", "0", "1", "HSP", "logicaldrive", "1"}, 1, 2, 0, 0,
                  "\n" + kDone, "", {"createDedicatedSpare 0,-,-,0,1 0,-,0,-,-"}},
        StateCase{"DedicatedLimitReached", {"1", "0", "2", "HSP", "LOGICALDRIVE", "1"}, 2, 0, 0, 2,
                  "\nThe maximum number of spares allowed for this controller\nhave already been configured.\n\n" +
                      kAborted,
                  "", {}},
        // The hot spare 0,3 may be a global one: only the spares dedicated to the logical drive count against
        // the per-array limit, which the library checks in the logical drive's record.
        StateCase{"DedicatedBesideAnotherSpare", {"1", "0", "2", "HSP", "LOGICALDRIVE", "1"}, 2, 1, 0, 0,
                  "\n" + kDone, "", {"createDedicatedSpare 0,-,-,0,2 0,-,0,-,-"}},
        StateCase{"DedicatedToRaid0", {"1", "0", "2", "HSP", "LOGICALDRIVE", "1", "2"}, 1, 2, 0, 2,
                  "\nCannot assign a dedicated hot spare to an array of raid level 0.\n" + kAborted, "", {}},
        StateCase{"DedicatedToSpannedVolume", {"1", "0", "2", "HSP", "LOGICALDRIVE", "4"}, 1, 2, 0, 2,
                  "\nCannot assign a dedicated hot spare to an array of raid level Spanned volume.\n" + kAborted, "",
                  {}},
        // The level is checked before the drive's state: an online drive still names the level.
        StateCase{"DedicatedToRaid0FromOnline", {"1", "0", "0", "HSP", "LOGICALDRIVE", "2"}, 1, 2, 0, 2,
                  "\nCannot assign a dedicated hot spare to an array of raid level 0.\n" + kAborted, "", {}},
        StateCase{"DedicatedToMissingDrive", {"1", "0", "2", "HSP", "LOGICALDRIVE", "1", "9"}, 1, 2, 0, 2,
                  "\nLogical drive does not exist.\n" + kAborted, "", {}},
        StateCase{"DedicatedToDriveZero", {"1", "0", "2", "HSP", "LOGICALDRIVE", "0"}, 1, 2, 0, 2,
                  "\nLogical drive does not exist.\n" + kAborted, "", {}},
        StateCase{"DedicatedToInvalidNumber", {"1", "0", "2", "HSP", "LOGICALDRIVE", "1", "x"}, 1, 2, 0, 2,
                  kAborted, "", {}},
        StateCase{"RemoveHotSpare", {"1", "0", "3", "RDY"}, 2, 1, 0, 0, "\n" + kDone, "", {"deleteSpare 0,-,-,0,3"}},
        StateCase{"ReadyToReady", {"1", "0", "2", "RDY"}, 2, 1, 0, 2,
                  kNoChange + "Ready (RDY) to Ready (RDY)\n\n" + kAborted, "", {}},
        StateCase{"RebuildDefunct", {"1", "0", "4", "RBL"}, 2, 1, 0, 0, "\n" + kDone, "",
                  {"setDeviceState 0,-,-,0,4 5"}},
        StateCase{"RebuildReady", {"1", "0", "1", "rbl"}, 2, 1, 0, 2,
                  kNoChange + "Ready (RDY) to Rebuilding (RBL)\n\n" + kAborted, "", {}},
        StateCase{"EnclosureIsNoSpare", {"1", "0", "6", "HSP"}, 2, 1, 0, 2,
                  kNoChange + "Standby (SBY) to Hot Spare (HSP)\n\n" + kAborted, "", {}},
        StateCase{"CommaForm", {"1", "0,2", "HSP", "x"}, 2, 1, 0, 1, kSetStateUsage, "", {}},
        StateCase{"LibraryCallFails", {"1", "0", "3", "RDY"}, 2, 1, -5, 1,
                  "\nReturning drive 0,3 to ready failed at the controller releasing the spare: the controller "
                  "refused it (status 00h).\nNothing was changed.\n" +
                      kFailed,
                  "", {"deleteSpare 0,-,-,0,3"}},
        StateCase{"NoSuchDevice", {"1", "0", "9", "HSP"}, 2, 1, 0, 2,
                  "\nThe device specified does not exist.\n" + kAborted, "", {}},
        StateCase{"NoSuchController", {"2", "0", "2", "HSP"}, 2, 1, 0, 1, "", "Invalid controller number.\n", {}},
        // Refused with the usage: word counts, numbers and state words outside the grammar.
        StateCase{"CommaFormNeedsSixWords", {"1", "0,2", "RDY"}, 2, 1, 0, 1, kSetStateUsage, "", {}},
        StateCase{"ExtraWord", {"1", "0", "2", "HSP", "EXTRA"}, 2, 1, 0, 1, kSetStateUsage, "", {}},
        StateCase{"ExtraWordAfterReady", {"1", "0", "3", "RDY", "EXTRA"}, 2, 1, 0, 1, kSetStateUsage, "", {}},
        StateCase{"LogicalDriveWithoutNumbers", {"1", "0", "2", "HSP", "LOGICALDRIVE"}, 2, 1, 0, 1, kSetStateUsage,
                  "", {}},
        StateCase{"LogicalDriveAfterCommaForm", {"1", "0,2", "HSP", "LOGICALDRIVE", "1"}, 2, 2, 0, 1,
                  kSetStateUsage, "", {}},
        StateCase{"LogicalDriveForReady", {"1", "0", "3", "RDY", "LOGICALDRIVE", "1"}, 2, 2, 0, 1, kSetStateUsage,
                  "", {}},
        StateCase{"Online", {"1", "0", "2", "ONL"}, 2, 1, 0, 1, kSetStateUsage, "", {}},
        StateCase{"Defunct", {"1", "0", "2", "ddd"}, 2, 1, 0, 1, kSetStateUsage, "", {}},
        StateCase{"Empty", {"1", "0", "2", "EMP"}, 2, 1, 0, 1, kSetStateUsage, "", {}},
        StateCase{"UnknownState", {"1", "0", "2", "SBY"}, 2, 1, 0, 1, kSetStateUsage, "", {}},
        StateCase{"ChannelNotANumber", {"1", "a", "2", "HSP"}, 2, 1, 0, 1, kSetStateUsage, "", {}},
        StateCase{"EmptyChannelNumber", {"1", "", "2", "HSP"}, 2, 1, 0, 1, kSetStateUsage, "", {}},
        StateCase{"NoStateWord", {"1", "0", "2"}, 2, 1, 0, 1, kSetStateUsage, "", {}}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// The same words succeed on the Tarn tree in GlobalSpareFromReady, so only the kind of controller
// causes the refusal. The controller does exist, and the answer is therefore the usage and not the
// invalid controller message.
TEST(SetStateCommand, RefusesAControllerOfAnotherFamily) {
    RunResult r = runWithTree({"tarncfg", "SETSTATE", "1", "0", "2", "HSP"}, buildScsiTree());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kCount + kSetStateUsage);
}

// The library refuses a second dedicated spare for a logical drive (-2, API return 18) before changing
// anything: the tool says why and aborts. Other refusals stay failures.
TEST(SetStateCommand, ASecondDedicatedSpareIsRefusedWithItsReason) {
    const struct {
        const char* name;
        std::vector<std::string> drives;
        // The more detailed code behind the library's -2. It alone separates the outcomes, since
        // the first and last cases have the same words: 18 aborts with exit code 2, and 6 is a
        // failure with exit code 1.
        int api;
        int exitCode;
        std::string out;
    } cases[] = {
        {"one logical drive", {"3"}, 18, 2,
         "\nLogical drive 3 already has a dedicated hot spare.\nA logical drive can have only one.\n" + kAborted},
        {"several logical drives", {"1", "3"}, 18, 2,
         "\nOne of the logical drives listed already has a dedicated hot spare.\n"
         "A logical drive can have only one.\n" +
             kAborted},
        {"another refusal", {"3"}, 6, 1,
         "\nMaking drive 0,2 a dedicated hot spare failed: the drive is not free.\nNothing was changed.\n" + kFailed},
    };
    for (const auto& c : cases) {
        // The dedicated limit has to be above 0, or the tool would refuse before calling the
        // library and the scripted refusal would never be reached. Drives 1 and 3 also have RAID
        // levels that pass the tool's own check.
        RecordingLibrary library(buildStateTree(1, 2));
        library.answer = -2;
        library.apiAnswer = c.api;
        LentLibrary lent(&library);
        std::vector<std::string> words{"tarncfg", "SETSTATE", "1", "0", "2", "HSP", "LOGICALDRIVE"};
        words.insert(words.end(), c.drives.begin(), c.drives.end());
        RunResult r = runTool(words, lent);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(r.out, kCount + c.out) << c.name;
        // The refusal has to come from the library, so exactly one call is expected: none would
        // mean the tool decided by itself, and two would mean it tried again.
        EXPECT_EQ(library.calls.size(), 1u) << c.name;
    }
}

// The debug form of the program name switches tracing on, and the trace goes to the error output.
TEST(SetStateCommand, TracesTheLineAndTheResult) {
    RecordingLibrary library(buildStateTree(2, 1));
    LentLibrary lent(&library);
    RunResult r = runTool({"tarncfg-debug1", "SETSTATE", "1", "0", "2", "HSP"}, lent);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the trace begins with the line naming the command.
    EXPECT_EQ(r.err.rfind("SETSTATE: EXECUTING\n", 0), 0u) << r.err;
    // The position is left open because other trace lines may come before the return code.
    EXPECT_NE(r.err.find("GetReturnCode()=0x0"), std::string::npos) << r.err;
}

// GETSTATUS over logical drives whose progress reads answer the test's tasks.
struct StatusCase {
    const char* name;
    std::vector<Progress> tasks;  // one per logical drive
    std::vector<int> answers;     // the progress reads' return codes, 0 where missing
    // The return code of the controller's own progress read. Only ControllerReadWouldFail sets it
    // to something other than 0, to show that GETSTATUS does not depend on that read.
    int controllerAnswer;
    int exitCode;
    // The text after the controller count and the blank line that follows it.
    std::string out;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class GetStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(GetStatus, PrintsTheTasks) {
    const StatusCase& c = GetParam();
    // The tree has no channels or physical drives. The device 1,3 printed in RebuildOfADevice can
    // therefore come only from the address in the task, not from a node.
    auto* root = new System;
    auto* controller = new TestTarnAdapter(0, 2, 1);
    controller->progressAnswer = c.controllerAnswer;
    root->addChild(controller);
    for (size_t i = 0; i < c.tasks.size(); ++i) {
        // The index serves as the logical drive id, so the first task belongs to the drive the
        // tool calls 1. The task's target is set separately and decides whether the report shows a
        // logical drive or a device.
        auto* drive = (new TaskLogicalDrive(controller, int(i), RAID_LEVEL_5))->running(c.tasks[i]);
        // The list of answers may be shorter than the list of tasks. In FailedReadOfOneDrive it
        // holds only -5, so drive 1 fails and drive 2 is still read and reported.
        if (i < c.answers.size()) drive->failing(c.answers[i]);
        controller->addChild(drive);
    }
    RunResult r = runWithTree({"tarncfg", "GETSTATUS", "1"}, root);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, kCount + "\n" + c.out);
    // Failed reads are reported in the standard output with the rest of the status, so the error
    // output stays empty even when the exit code is 1.
    EXPECT_EQ(r.err, "");
}

Progress task(EnumTaskType type, Addr target, EnumTaskState state, uint32_t percent) {
    return Progress(type, target, state, percent);
}

// The third part is the logical drive counted from 0, so this address is printed as 1 and the next
// one as 2.
const Addr kDrive1(0, U, 0, U, U);
const Addr kDrive2(0, U, 1, U, U);
// Only the controller part is given, so a task with this target belongs to neither a logical drive
// nor a device, and the report leaves it out.
const Addr kController(0);
// Expected once for the whole report, when every read succeeded and no task can be shown. It must
// not appear when a read failed, since the unread drive might have a task.
const std::string kNone = "   Current operation              : None\n";

// Task blocks come first, in drive order, followed by one line for each failed read, and a single
// failure is enough to make the command end as failed. The return code picks the cause: -5 reads
// as refused by the controller, and -2 as a logical drive the library does not know.
INSTANTIATE_TEST_SUITE_P(
    Tool, GetStatus,
    testing::Values(
        StatusCase{"NoLogicalDrives", {}, {}, 0, 0, kNone + kDone},
        StatusCase{"NoTask", {task(TASK_TYPE_NONE, kDrive1, TASK_STATE_NONE, 0)}, {}, 0, 0, kNone + kDone},
        StatusCase{"RebuildOfALogicalDrive",
                   {task(TASK_TYPE_NONE, kDrive1, TASK_STATE_NONE, 0), task(TASK_TYPE_REBUILD, kDrive2,
                                                                            TASK_STATE_IN_PROGRESS, 40)},
                   {},
                   0,
                   0,
                   "   Current operation              : Rebuild\n"
                   "   Logical drive                  : 2\n"
                   "   Status                         : In Progress\n"
                   "   Percentage complete            : 40\n\n" +
                       kDone},
        StatusCase{"RebuildOfADevice",
                   {task(TASK_TYPE_REBUILD, Addr(0, U, U, 1, 3), TASK_STATE_IN_PROGRESS, 7)},
                   {},
                   0,
                   0,
                   "   Current operation              : Rebuild\n"
                   "   Device                         : 1,3\n"
                   "   Status                         : In Progress\n"
                   "   Percentage complete            : 7\n\n" +
                       kDone},
        // A finished task shows no percentage; a scrub of a logical drive reads as a verify.
        StatusCase{"TwoTasks",
                   {task(TASK_TYPE_FORMAT, kDrive1, TASK_STATE_COMPLETE, 100), task(EnumTaskType(4), kDrive2,
                                                                                    TASK_STATE_IN_PROGRESS, 5)},
                   {},
                   0,
                   0,
                   "   Current operation              : Format\n"
                   "   Logical drive                  : 1\n"
                   "   Status                         : Complete\n\n"
                   "   Current operation              : Verify\n"
                   "   Logical drive                  : 2\n"
                   "   Status                         : In Progress\n"
                   "   Percentage complete            : 5\n\n" +
                       kDone},
        // A controller-wide scrub is not shown.
        StatusCase{"ControllerScrub", {task(EnumTaskType(4), kController, TASK_STATE_IN_PROGRESS, 5)}, {}, 0, 0,
                   kNone + kDone},
        // A drive whose read fails is named with the cause, not shown as one without a task (its rebuild
        // would pass for none), and the report does not pass for complete.
        StatusCase{"FailedReadOfOneDrive",
                   {task(TASK_TYPE_REBUILD, kDrive1, TASK_STATE_IN_PROGRESS, 40),
                    task(TASK_TYPE_VERIFY, kDrive2, TASK_STATE_IN_PROGRESS, 60)},
                   {-5},
                   0,
                   1,
                   "   Current operation              : Verify\n"
                   "   Logical drive                  : 2\n"
                   "   Status                         : In Progress\n"
                   "   Percentage complete            : 60\n\n"
                   "The task of logical drive 1 could not be read: the controller refused it (status 00h).\n" +
                       kFailed},
        StatusCase{"FailedReadOfEveryDrive",
                   {task(TASK_TYPE_REBUILD, kDrive1, TASK_STATE_IN_PROGRESS, 40),
                    task(TASK_TYPE_NONE, kDrive2, TASK_STATE_NONE, 0)},
                   {-5, -2},
                   0,
                   1,
                   "The task of logical drive 1 could not be read: the controller refused it (status 00h).\n"
                   "The task of logical drive 2 could not be read: the logical drive is not in the library's "
                   "view.\n" +
                       kFailed},
        // Only the drives are read, through the library: the controller's own progress read is not made, so
        // its failure changes nothing.
        StatusCase{"ControllerReadWouldFail", {task(TASK_TYPE_REBUILD, kDrive1, TASK_STATE_IN_PROGRESS, 40)}, {}, -4,
                   0,
                   "   Current operation              : Rebuild\n"
                   "   Logical drive                  : 1\n"
                   "   Status                         : In Progress\n"
                   "   Percentage complete            : 40\n\n" +
                       kDone}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// The progress of each logical drive is read through the library (which takes its lock), by the drive's
// address, never from the tree's nodes directly.
TEST(GetStatusCommand, ReadsEachDriveThroughTheLibrary) {
    RecordingLibrary library(buildStateTree(2, 1));
    LentLibrary lent(&library);
    RunResult r = runTool({"tarncfg", "GETSTATUS", "1"}, lent);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kCount + "\n" + kNone + kDone);
    // One read for each of the four logical drives in the tree. The count must follow if
    // buildStateTree gets more or fewer of them.
    EXPECT_EQ(library.taskReads, 4);
}

TEST(GetStatusCommand, Arguments) {
    // A word that is not a number gets the usage on standard output, while 3, a valid number with
    // no controller behind it, gets a message on the error output. The lower-case command word
    // still leads to the GETSTATUS usage, so its case does not matter.
    struct {
        std::vector<std::string> words;
        int exitCode;
        std::string out;
        std::string err;
    } cases[] = {
        {{"tarncfg", "GETSTATUS"}, 1, kGetStatusUsage, ""},
        {{"tarncfg", "getstatus", "1", "x"}, 1, kGetStatusUsage, ""},
        {{"tarncfg", "GETSTATUS", "one"}, 1, kGetStatusUsage, ""},
        {{"tarncfg", "GETSTATUS", "3"}, 1, "", "Invalid controller number.\n"},
    };
    for (const auto& c : cases) {
        RunResult r = runWithTree(c.words, buildStateTree(2, 1));
        // The last word differs in every case, so it is enough to tell which one failed.
        EXPECT_EQ(r.exitCode, c.exitCode) << c.words.back();
        EXPECT_EQ(r.out, kCount + c.out) << c.words.back();
        EXPECT_EQ(r.err, c.err) << c.words.back();
    }
}

// RESCAN on a parallel-SCSI and a SAS controller, with and without the force word.
TEST(RescanCommand, RescansUnlessSasWithoutForce) {
    // Without the force word a SAS controller is left alone and the command aborts with exit code
    // 2. The word is matched by its beginning and in lower case only: forced works like force, but
    // Force gets the usage, unlike HSP and LOGICALDRIVE in SETSTATE, which are taken in any case.
    struct {
        const char* name;
        bool sas;
        std::vector<std::string> args;
        // Used only when the rescan is actually requested. In ScsiFails, -4 becomes the message
        // that the request did not reach the controller, and the recorded call shows that the
        // attempt was made.
        int answer;
        int exitCode;
        std::string out;
        std::vector<std::string> calls;
    } cases[] = {
        {"Scsi", false, {"1"}, 0, 0, "\nRescan complete.\n" + kDone, {"syncRescan 0,-,-,-,-"}},
        {"ScsiFails", false, {"1"}, -4, 1,
         "\nRescanning the controller failed: the request did not reach the controller (error 0).\n" + kFailed,
         {"syncRescan 0,-,-,-,-"}},
        {"Sas", true, {"1"}, 0, 2, "\nCommand not supported for SAS controllers\n" + kAborted, {}},
        {"SasForced", true, {"1", "force"}, 0, 0, "\nRescan complete.\n" + kDone, {"syncRescan 0,-,-,-,-"}},
        {"ForceWordIsAPrefix", true, {"1", "forced"}, 0, 0, "\nRescan complete.\n" + kDone,
         {"syncRescan 0,-,-,-,-"}},
        {"ForceWordHasItsCase", true, {"1", "Force"}, 0, 1, kRescanUsage, {}},
        {"TooManyWords", false, {"1", "force", "x"}, 0, 1, kRescanUsage, {}},
        {"NoController", false, {}, 0, 1, kRescanUsage, {}},
    };
    for (const auto& c : cases) {
        // The tree is chosen per case and built anew, as is the library, so the recorded calls
        // belong to this case alone.
        RecordingLibrary library(c.sas ? buildSasTree() : buildScsiTree());
        library.answer = c.answer;
        LentLibrary lent(&library);
        std::vector<std::string> words{"tarncfg", "RESCAN"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        RunResult r = runTool(words, lent);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(r.out, kCount + c.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        // For the SAS refusal and the usage cases this list is empty, which proves that no rescan
        // was started behind the printed refusal.
        EXPECT_EQ(library.calls, c.calls) << c.name;
    }
}

}  // namespace
