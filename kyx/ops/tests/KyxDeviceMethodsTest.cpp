// The device, spare and enclosure operations against the simulated controller library: target checks,
// refusals and their texts, what each does to the controller, and the read-write handle closed on every path.
#include <functional>

#include "kyx/core/ChunkC.h"
#include "kyx/core/EnclosureC.h"
#include "kyx/core/LogicalDriveC.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/core/Ses2EnclosureC.h"
#include "kyx/ops/KyxAttachments.h"
#include "kyx/ops/KyxDeviceMethods.h"
#include "kyx/ops/KyxSes2EnclosureC.h"
#include "kyx/ops/tests/KyxOpsFixture.h"
#include "storlib/SCSICommand.h"

namespace {

using namespace kyxtest;

// Drive 1 sits in slot 0 of the SAF-TE enclosure at target 6, drive 2 is free (not prepared for the
// controller), drive 3 a global spare, drive 5 holds container 0; a second global spare at target 9 is not
// reported by the device walk (a placeholder without attachment); target 4 is a tape drive.
const char* const kDevices =
    "controller name=KYX0 product=P serial=1\n"
    "info supportedOptions=0x800\n"
    "channel channelNumber=0 channelType=2 speed=320\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=0 numBlocks=100000 numUsableBlocks=90000\n"
    "device channel=0 target=3 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
    "device channel=0 target=4 lun=0 peripheralType=1 usage=0\n"
    "device channel=0 target=5 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
    "device channel=0 target=6 lun=0 peripheralType=3 usage=1 vendor=VEK product=TLM\n"
    "enclosure index=0 kind=safte channel=0 target=6 lun=0 vendor=VEK product=TLM slots=2 slotIds=1,9 "
    "slotStatus=0,0\n"
    "container number=0 uid=0xC0 type=2 diskLevel=1 size=51200 name=D0\n"
    "partition status=0 channel=0 target=5 lun=0 start=65536 length=51200\n"
    "spare kind=global channel=0 target=3 lun=0\n"
    "spare kind=global channel=0 target=9 lun=0\n";

// Builds the same device tree for each test and names its nodes by target, so a test reads as an
// operation on a drive, the tape, the placeholder or the enclosure.
class DeviceMethods : public KyxOps {
protected:
    void SetUp() override { build(kDevices); }

    // The node's method of that class, made on it when it has none (a target of the wrong kind).
    template <class M>
    M& method(StorObjectC* on, const char* name) {
        // A cast of a null result is null as well, so a node without the method and one whose
        // method has another class both end in a new method on that node. This is how an operation
        // can be run on a target that would not offer it, such as the tape.
        if (auto* found = dynamic_cast<M*>(on->findMethod(name))) return *found;
        return *new M(on);
    }
    StorObjectC* drive(uint32_t target) { return node(0, target); }
    StorObjectC* tape() { return node(0, 4); }
    StorObjectC* placeholder() { return node(0, 9); }
    StorObjectC* enclosure() { return node(0, 6); }
};

struct Case {
    const char* what;
    // The call is stored and not made while the table is built, so runCases can empty the log and
    // the writer just before it.
    std::function<int()> call;
    int result;
    std::string status;
    size_t opens;  // read-write opens tried; each one that succeeded is closed again
};

// Runs each row and compares its result, status text and handle use. The writer passed in must be
// the one the rows' calls write to, since it is emptied before each row and read after it. The
// device tree is not rebuilt, so a row sees what earlier rows changed.
void runCases(const std::vector<Case>& cases, ApiXmlWriter& status) {
    for (const Case& c : cases) {
        kyxsim::control("clearlog");
        status.getStream().reset();
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(textOf(status), c.status) << c.what;
        EXPECT_EQ(readWriteOpens(), c.opens) << c.what << "\n" << kyxsim::control("log");
        // Compared with the opens that succeeded and not with those tried: a refused open counts
        // in opens but leaves nothing to close.
        EXPECT_EQ(closes(), openedReadWrite()) << c.what;
    }
}

// The text expected for a refused parameter. The value defaults to 0; a row passes another where
// the operation reports one, such as task type 4.
std::string bad(const std::string& description, int value = 0) {
    return "<badParam description=\"" + description + "\" value=\"" + std::to_string(value) + "\"/>";
}

// The text expected when a controller library call is refused, with the status that call returned.
std::string api(const std::string& method, int code) {
    return "<api method=\"" + method + "\" returnCode=\"" + std::to_string(code) + "\"/>";
}

// Checks made on the target and the arguments, with no fault set. The opens column tells whether a
// check comes before or after the read-write open, so moving a check across the open breaks its
// row.
TEST_F(DeviceMethods, TargetAndAttachmentChecks) {
    ApiXmlWriter s(1024);
    const std::string noAttach = bad("HardDrive had no KYX attachment");
    // An enclosure put on drive 1's channel by hand without an attachment; the one from the
    // scenario has one and would pass the check.
    auto* bare = new EnclosureC(static_cast<PhysicalDeviceC*>(drive(1))->getChannel(), nullptr, "", "", "", "", "");
    // A wrong kind of target is refused before the open. A missing attachment is found after it by
    // the state, spare, down and diagnostic operations, but before it by the task, initialise,
    // identify, alarm and pass-through ones. Some refusals write no text, so only the return code
    // tells of them. For the placeholder, identify reports its target number, 9, as the value.
    const std::vector<Case> cases = {
        {"state 4", [&] { return method<KyxSetDeviceStateMethod>(drive(1), "setDeviceState").setDeviceState(PD_STATE_HOT_SPARE, s); }, -2, "", 0},
        {"state of a tape", [&] { return method<KyxSetDeviceStateMethod>(tape(), "setDeviceState").setDeviceState(PD_STATE_REBUILDING, s); }, -2, "", 0},
        {"state 5 without attachment", [&] { return method<KyxSetDeviceStateMethod>(placeholder(), "setDeviceState").setDeviceState(PD_STATE_REBUILDING, s); }, -2, noAttach, 1},
        {"state 2 of a drive no logical drive uses", [&] { return method<KyxSetDeviceStateMethod>(drive(1), "setDeviceState").setDeviceState(PD_STATE_DEFUNCT, s); }, -2, "", 1},
        {"global spare of a tape", [&] { return method<KyxCreateGlobalSpareMethod>(tape(), "createGlobalSpare").createGlobalSpare(s); }, -2, "", 0},
        {"global spare without attachment", [&] { return method<KyxCreateGlobalSpareMethod>(placeholder(), "createGlobalSpare").createGlobalSpare(s); }, -2, noAttach, 1},
        {"candidate of a tape", [&] { return method<KyxCreateCandidateSpareMethod>(tape(), "createCandidateSpare").createCandidateSpare(s); }, -2, bad("Could not find HardDrive"), 0},
        {"candidate without attachment", [&] { return method<KyxCreateCandidateSpareMethod>(placeholder(), "createCandidateSpare").createCandidateSpare(s); }, -2, noAttach, 1},
        {"task of a tape", [&] { return method<KyxStartHardDriveTaskMethod>(tape(), "startHardDriveTask").startHardDriveTask(HD_TASK_1, s); }, -2, bad("Target object not a HardDrive object"), 0},
        {"task without attachment", [&] { return method<KyxStartHardDriveTaskMethod>(placeholder(), "startHardDriveTask").startHardDriveTask(HD_TASK_1, s); }, -2, bad("HardDrive object had no KyxPhysicalDeviceAttach structure."), 0},
        {"task 4", [&] { return method<KyxStartHardDriveTaskMethod>(drive(1), "startHardDriveTask").startHardDriveTask(EnumHardDriveTask(4), s); }, -2, bad("Invalid hard drive task type.", 4), 0},
        {"initialise a tape", [&] { return method<KyxInitializeHardDriveMethod>(tape(), "initializeHardDrive").initializeHardDrive(s); }, -2, bad("Object not a hard drive"), 0},
        {"initialise without attachment", [&] { return method<KyxInitializeHardDriveMethod>(placeholder(), "initializeHardDrive").initializeHardDrive(s); }, -2, bad("Hard drive object had no attachment"), 0},
        {"down a tape", [&] { return method<KyxDownHardDriveMethod>(tape(), "downHardDrive").downHardDrive(true, s); }, -2, bad("Could not find HardDrive"), 0},
        {"down without attachment", [&] { return method<KyxDownHardDriveMethod>(placeholder(), "downHardDrive").downHardDrive(true, s); }, -2, noAttach, 1},
        {"diagnostic of a tape", [&] { return method<KyxDiskDiagnosticMethod>(tape(), "diskDiagnostic").startDiskDiagnostic(EnumDiskDiagType(1), s); }, -2, bad("Could not find HardDrive"), 0},
        {"diagnostic without attachment", [&] { return method<KyxDiskDiagnosticMethod>(placeholder(), "diskDiagnostic").abortDiskDiagnostic(s); }, -2, noAttach, 1},
        {"identify without attachment", [&] { return method<KyxIdentifyDeviceMethod>(placeholder(), "identifyDevice").identifyDevice(IDENTIFY_START, s); }, -2, bad("HardDrive had no KYX attachment", 9), 0},
        {"identify an enclosure without attachment", [&] { return method<KyxIdentifyDeviceMethod>(bare, "identifyDevice").identifyDevice(IDENTIFY_START, s); }, -2, bad("Enclosure had no KYX attachment"), 0},
        {"alarm of a drive", [&] { return method<KyxSetEnclosureAlarmStateMethod>(drive(1), "setAlarmState").setAlarmState(ALARM_STATE_SOUND, s); }, -2, bad("Could not find Enclosure"), 0},
        {"alarm without attachment", [&] { return method<KyxSetEnclosureAlarmStateMethod>(bare, "setAlarmState").setAlarmState(ALARM_STATE_SOUND, s); }, -2, bad("Bad attachement type"), 0},
        {"alarm state 1", [&] { return method<KyxSetEnclosureAlarmStateMethod>(enclosure(), "setAlarmState").setAlarmState(ALARM_STATE_ENABLED, s); }, -2, bad("Invalid Alarm State"), 1},
        {"pass-through of a controller", [&] { SCSICommand c; c.initTestUnitReady(); return method<KyxScsiPassThruMethod>(controller, "scsiPassThru").scsiPassThru(c, s); }, -2, bad("Object not a physical device"), 0},
        {"pass-through without attachment", [&] { SCSICommand c; c.initTestUnitReady(); return method<KyxScsiPassThruMethod>(placeholder(), "scsiPassThru").scsiPassThru(c, s); }, -2, bad("Hard drive object had no attachment"), 0},
    };
    runCases(cases, s);
}

TEST_F(DeviceMethods, RefusalsAndTheirTexts) {
    ApiXmlWriter s(1024);
    // Puts the fault into the call itself, because runCases clears the log but not the faults.
    // Clearing first keeps the fault of one row out of the next. The fault text and the call are
    // copied into the returned function, which runs after the arguments here are gone.
    auto faulting = [&](const std::string& fault, std::function<int()> call) {
        return [fault, call] {
            kyxsim::control("clearfaults");
            kyxsim::control("fault " + fault);
            return call();
        };
    };
    // Shared by the two rows that read a diagnostic; both are refused, and only their code and
    // text are compared.
    DISK_DIAGNOSTIC_STATE state{};
    // Each fault names the function and, where needed, the op and sub of the one call it must
    // stop, so the rest of the operation runs as usual. A refused open answers -6, any later
    // refusal -5. Two rows expect no read-write open: blinking drive 2, which is in no enclosure,
    // and the pass-through.
    const std::vector<Case> cases = {
        {"read-write open", faulting("fn=KyxOpenAdapter2A op=1 status=8", [&] { return method<KyxSetDeviceStateMethod>(drive(1), "setDeviceState").setDeviceState(PD_STATE_REBUILDING, s); }), -6, api("KyxOpenAdapter2A(KYX_ACC_READ_WRITE)", 8), 1},
        {"verify-replace", faulting("fn=KyxStorageDevice op=1 status=9", [&] { return method<KyxSetDeviceStateMethod>(drive(1), "setDeviceState").setDeviceState(PD_STATE_REBUILDING, s); }), -5, api("KyxStorageDevice(x,x,KYX_SDO_VERIFY_REPLACE,x)", 9), 1},
        {"preparing a free drive", faulting("fn=KyxInitStorageDeviceForKyx status=2", [&] { return method<KyxCreateGlobalSpareMethod>(drive(2), "createGlobalSpare").createGlobalSpare(s); }), -5, api("KyxInitStorageDeviceForKyx()", 2), 1},
        {"global spare", faulting("fn=KyxFailoverSpace op=3 status=9", [&] { return method<KyxCreateGlobalSpareMethod>(drive(1), "createGlobalSpare").createGlobalSpare(s); }), -5, api("KyxFailoverSpace(x,x,KYX_FF_ADD_GLOBAL_SPARE,x,x)", 9), 1},
        {"candidate spare", faulting("fn=KyxFailoverSpace op=7 status=9", [&] { return method<KyxCreateCandidateSpareMethod>(drive(1), "createCandidateSpare").createCandidateSpare(s); }), -5, api("KyxFailoverSpace(x,x,KYX_FF_ADD_CANDIDATE_SPARE,x,x)", 9), 1},
        {"drive task", faulting("fn=KyxStorageDevice status=9", [&] { return method<KyxStartHardDriveTaskMethod>(drive(1), "startHardDriveTask").startHardDriveTask(HD_TASK_3, s); }), -5, api("KyxStorageDevice(x,x,x,x)", 9), 1},
        {"initialise", faulting("fn=KyxInitStorageDeviceForKyx status=2", [&] { return method<KyxInitializeHardDriveMethod>(drive(2), "initializeHardDrive").initializeHardDrive(s); }), -5, api("KyxInitStorageDeviceForKyx()", 2), 1},
        {"down", faulting("fn=KyxStorageDevice op=10 status=2", [&] { return method<KyxDownHardDriveMethod>(drive(1), "downHardDrive").downHardDrive(true, s); }), -5, api("KyxStorageDevice(x,x,x,x)", 2), 1},
        {"diagnostic start", faulting("fn=KyxOnlineDiskDiagnostic op=6 status=9", [&] { return method<KyxDiskDiagnosticMethod>(drive(1), "diskDiagnostic").startDiskDiagnostic(EnumDiskDiagType(5), s); }), -5, api("KyxOnlineDiskDiagnostic(START)", 9), 1},
        {"diagnostic abort", faulting("fn=KyxOnlineDiskDiagnostic op=1 status=2", [&] { return method<KyxDiskDiagnosticMethod>(drive(1), "diskDiagnostic").abortDiskDiagnostic(s); }), -5, api("KyxOnlineDiskDiagnostic(ABORT)", 2), 1},
        {"diagnostic progress", faulting("fn=KyxOnlineDiskDiagnostic op=4 status=2", [&] { return method<KyxDiskDiagnosticMethod>(drive(1), "diskDiagnostic").getDiskDiagnosticProgress(state, s); }), -5, api("KyxOnlineDiskDiagnostic(GET_PROGRESS)", 2), 1},
        {"diagnostic results", faulting("fn=KyxOnlineDiskDiagnostic op=5 status=2", [&] { return method<KyxDiskDiagnosticMethod>(drive(1), "diskDiagnostic").getDiskDiagnosticResults(state, s); }), -5, api("KyxOnlineDiskDiagnostic(GET_PROGRESS)", 2), 1},
        {"blink", faulting("fn=KyxStorageDevice op=7 status=7", [&] { return method<KyxIdentifyDeviceMethod>(drive(2), "identifyDevice").identifyDevice(IDENTIFY_START, s); }), -5, api("KyxStorageDevice(x,x,KYX_SDO_BLINK_DRIVE,x)", 7), 0},
        {"slot identify", faulting("fn=KyxEnclosureMgt op=3 status=2", [&] { return method<KyxIdentifyDeviceMethod>(drive(1), "identifyDevice").identifyDevice(IDENTIFY_START, s); }), -5, api("KyxEnclosureMgt()", 2), 1},
        {"enclosure identify", faulting("fn=KyxEnclosureMgt op=2 sub=645 status=2", [&] { return method<KyxIdentifyDeviceMethod>(enclosure(), "identifyDevice").identifyDevice(IDENTIFY_START, s); }), -5, api("KyxEnclosureMgt()", 2), 1},
        {"enclosure alarm", faulting("fn=KyxEnclosureMgt op=2 sub=256 status=2", [&] { return method<KyxSetEnclosureAlarmStateMethod>(enclosure(), "setAlarmState").setAlarmState(ALARM_STATE_SOUND, s); }), -5, api("KyxEnclosureMgt()", 2), 1},
        {"pass-through", faulting("fn=KyxSendScsiCommand status=3", [&] { SCSICommand c; c.initTestUnitReady(); return method<KyxScsiPassThruMethod>(drive(1), "scsiPassThru").scsiPassThru(c, s); }), -5, api("KyxSendScsiCommand()", 3), 0},
    };
    runCases(cases, s);
}

// Each operation through the library object as its callers reach it, and what the controller then holds.
TEST_F(DeviceMethods, WhatEachOperationDoes) {
    // These operations are reached by address through the library object, so finding the node and
    // its method is tested along with the call.
    const Addr d1 = deviceAddr(0, 1), d2 = deviceAddr(0, 2), d3 = deviceAddr(0, 3);

    EXPECT_EQ(library->createGlobalSpare(d2).getReturn(), 0) << status();
    EXPECT_EQ(countCalls("KyxInitStorageDeviceForKyx", {"location=0:2:0 status=1"}), 1u);  // free: prepared first
    // stateLine answers an empty text when no state line holds all the parts, so a result that is
    // not empty means the spare exists.
    EXPECT_NE(stateLine({"spare kind=global", "target=2 "}), "");
    EXPECT_EQ(library->createCandidateSpare(d1).getReturn(), 0) << status();
    // The log has not been cleared since drive 2 was prepared, so the count stays at 1 only if
    // drive 1 caused no second preparation.
    EXPECT_EQ(countCalls("KyxInitStorageDeviceForKyx"), 1u);  // in use: not prepared again
    EXPECT_NE(stateLine({"spare kind=candidate", "target=1 "}), "");

    kyxsim::control("clearlog");
    // One operation and the words its log line must hold. The first word is compared whole, the
    // rest as one piece of text.
    struct Call {
        std::function<Ret()> call;
        const char* logged;  // the call's line holds " op=N " and then this
    };
    // The order matters. The diagnostic of type 2 is aborted before type 1 is started on the same
    // drive, and the type 1 run left at the end is the one read back below. In the log the
    // diagnostic's op is one above its type: type 1 gives op 2, type 2 gives op 3.
    const Call calls[] = {
        {[&] { return library->setDeviceState(d1, PD_STATE_REBUILDING); }, "op=1 location=0:1:0"},
        {[&] { return library->startHardDriveTask(d3, HD_TASK_1); }, "op=0 location=0:3:0"},
        {[&] { return library->startHardDriveTask(d2, HD_TASK_3); }, "op=5 location=0:2:0"},
        {[&] { return library->initializeHardDrive(d2); }, "fn=KyxInitStorageDeviceForKyx"},
        {[&] { return library->downHardDrive(d1, true); }, "op=10 location=0:1:0"},
        {[&] { return library->downHardDrive(d1, false); }, "op=11 location=0:1:0"},
        {[&] { return library->startDiskDiagnostic(d3, EnumDiskDiagType(2)); }, "op=3 location=0:3:0"},
        {[&] { return library->abortDiskDiagnostic(d3); }, "op=1 location=0:3:0"},
        {[&] { return library->startDiskDiagnostic(d3, EnumDiskDiagType(1)); }, "op=2 location=0:3:0"},
    };
    for (const Call& c : calls) {
        // Each operation must account for exactly one open and one close of its own, which needs
        // an empty log.
        kyxsim::control("clearlog");
        const Ret ret = c.call();
        EXPECT_EQ(ret.getReturn(), 0) << c.logged << " " << status();
        const auto log = kyxsim::callLog();
        // All parts must stand in the same line. "op=1 location=0:1:0" is split at its first blank
        // and the first word is searched with blanks around it, so op=1 does not match op=10 or
        // op=11. The initialise row has no blank and is compared by its function name alone. The
        // call must also have used a read-write handle and succeeded.
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
            const std::string logged = c.logged;
            const size_t space = logged.find(' ');
            return l.find(" " + logged.substr(0, space) + " ") != std::string::npos &&
                   (space == std::string::npos || l.find(logged.substr(space + 1)) != std::string::npos) &&
                   l.find("access=rw") != std::string::npos &&
                   l.find("status=1") != std::string::npos;
        })) << c.logged << "\n" << kyxsim::control("log");
        EXPECT_EQ(readWriteOpens(), 1u) << c.logged;
        EXPECT_EQ(closes(), 1u) << c.logged;
    }
    // These lines come from the controller's state and not the call log, so they still show what
    // earlier rows started although the log was cleared between rows.
    EXPECT_NE(stateLine({"task id=", "function=12", "target=1 "}), "");  // verify-replace
    EXPECT_NE(stateLine({"task id=", "function=2", "target=2 "}), "");   // exercise
    EXPECT_NE(stateLine({"diag ", "target=3 ", "type=1"}), "");

    DISK_DIAGNOSTIC_STATE state{};
    // The diagnostic started last in the table is still running, since no simulated time has
    // passed.
    ASSERT_EQ(library->getDiskDiagnosticProgress(d3, state).getReturn(), 0);
    EXPECT_EQ(state.type, 1u);
    EXPECT_EQ(state.state, 1u);  // running
    // Results are refused with -5 while the diagnostic still runs.
    EXPECT_EQ(library->getDiskDiagnosticResults(d3, state).getReturn(), -5);
    // Moves the simulated clock on by a minute, which is enough for the diagnostic to finish, so
    // the same request now succeeds.
    kyxsim::control("advance seconds=60");
    ASSERT_EQ(library->getDiskDiagnosticResults(d3, state).getReturn(), 0) << status();
    EXPECT_EQ(state.state, 2u);  // complete
    EXPECT_EQ(state.percentComplete, 100u);
}

TEST_F(DeviceMethods, DeviceStateFailsTheDriveThroughItsFirstPartition) {
    // Drive 5 holds a partition of container 0: the build made its logical drive, whose data chunk on the
    // drive carries the partition's record.
    auto* drive5 = static_cast<HardDriveC*>(drive(5));
    HardDriveDataChunk* chunk = nullptr;
    // Stops assigning after the first match, so the chunk is the drive's first partition.
    for (StorObjectC* child : drive5->getChildList())
        if (chunk == nullptr && child->isInstanceOf("HardDriveDataChunk"))
            chunk = static_cast<HardDriveDataChunk*>(child);
    // The steps below use the chunk through its pointer, so the test ends here if the build made
    // none.
    ASSERT_NE(chunk, nullptr);
    ASSERT_TRUE(chunk->getConsumer()->isInstanceOf("KyxLogicalDrive"));
    ASSERT_NE(dynamic_cast<KyxChunkAttach*>(chunk->getAttachment()), nullptr);
    ApiXmlWriter s(512);
    auto& method = *dynamic_cast<KyxSetDeviceStateMethod*>(drive5->findMethod("setDeviceState"));
    // The log must hold only what the method does, because the opens and closes are compared
    // below.
    kyxsim::control("clearlog");
    EXPECT_EQ(method.setDeviceState(PD_STATE_DEFUNCT, s), 0) << textOf(s);
    EXPECT_EQ(countCalls("KyxFailPartition", {"location=0:5:0 container=0 status=1"}), 1u) << kyxsim::control("log");
    // The drive itself now reads as failed (usage 3), although the call named only its partition.
    EXPECT_NE(stateLine({"device ", "target=5 ", "usage=3"}), "");
    EXPECT_EQ(closes(), readWriteOpens());

    // The drive has already failed, yet the method still makes the call: nothing earlier stops a
    // second request, so the fault is reached and reported.
    kyxsim::control("fault fn=KyxFailPartition status=2");
    s.getStream().reset();
    EXPECT_EQ(method.setDeviceState(PD_STATE_DEFUNCT, s), -5);
    EXPECT_EQ(textOf(s), api("KyxFailPartition(x,x,x)", 2));

    // Without the partition's record the drive cannot be named to the controller.
    kyxsim::control("clearfaults");
    // This comes last because the chunk has no record from here on, and both requests above need
    // it.
    chunk->setAttachment(nullptr);
    s.getStream().reset();
    EXPECT_EQ(method.setDeviceState(PD_STATE_DEFUNCT, s), -2);
    EXPECT_EQ(textOf(s), bad("HardDriveDataChunk had no KYX attachment"));
}

TEST_F(DeviceMethods, Identify) {
    ApiXmlWriter s(1024);
    // Empties the writer and the log before each request, so every count and text below belongs to
    // the latest identify alone.
    auto identify = [&](StorObjectC* target, EnumIdentifyOption option) {
        s.getStream().reset();
        kyxsim::control("clearlog");
        return method<KyxIdentifyDeviceMethod>(target, "identifyDevice").identifyDevice(option, s);
    };
    // A drive outside enclosures blinks through the controller's own handle, until told to stop.
    EXPECT_EQ(identify(drive(2), IDENTIFY_START), 0);
    // The line says access=ro, and no read-write open is counted, which shows that no handle of
    // its own was opened for the blink.
    EXPECT_EQ(countCalls("KyxStorageDevice", {"access=ro adapter=KYX0 op=7 location=0:2:0 status=1"}), 1u) << kyxsim::control("log");
    EXPECT_EQ(readWriteOpens(), 0u);
    EXPECT_NE(stateLine({"device ", "target=2 ", "isBlinking=1"}), "");
    EXPECT_EQ(identify(drive(2), IDENTIFY_STOP), 0);
    // The empty answer means that no line for drive 2 still says it is blinking.
    EXPECT_EQ(stateLine({"device ", "target=2 ", "isBlinking=1"}), "");

    // A drive in a SAF-TE slot: the enclosure lights the slot.
    EXPECT_EQ(identify(drive(1), IDENTIFY_START), 0);
    // Drive 1 sits in the enclosure's slot 0, so the request goes to the enclosure as op 3 and not
    // to the drive. Start is sent as sub 1026 and stop as sub 1027. Unlike the blink, this needs a
    // read-write handle.
    EXPECT_EQ(countCalls("KyxEnclosureMgt", {"access=rw adapter=KYX0 op=3 sub=1026 index=0 status=1"}), 1u) << kyxsim::control("log");
    EXPECT_EQ(closes(), 1u);
    EXPECT_EQ(identify(drive(1), IDENTIFY_STOP), 0);
    EXPECT_EQ(countCalls("KyxEnclosureMgt", {"op=3 sub=1027 index=0 status=1"}), 1u);

    // The enclosure itself.
    EXPECT_EQ(identify(enclosure(), IDENTIFY_START), 0);
    // For the enclosure as a whole the op is 2 instead of 3, and the state shows the result on the
    // enclosure's own line.
    EXPECT_EQ(countCalls("KyxEnclosureMgt", {"access=rw adapter=KYX0 op=2 sub=645 index=0 status=1"}), 1u) << kyxsim::control("log");
    EXPECT_NE(stateLine({"enclosure ", "identify=1"}), "");
    EXPECT_EQ(identify(enclosure(), IDENTIFY_STOP), 0);
    EXPECT_EQ(stateLine({"enclosure ", "identify=1"}), "");

    // The controller and the channel: every drive below is tried, the placeholder's failure is reported.
    for (StorObjectC* above : {static_cast<StorObjectC*>(controller), controller->getChildList().at(0)}) {
        // The result is -2 although the other drives were identified: a failure neither ends the
        // walk nor gets lost behind a later success.
        EXPECT_EQ(identify(above, IDENTIFY_START), -2) << above->typeName();
        EXPECT_EQ(textOf(s), bad("HardDrive had no KYX attachment", 9));
        // The tape at target 4 and the enclosure at target 6 get no blink request, and the
        // placeholder fails before one is made.
        EXPECT_EQ(countCalls("KyxStorageDevice", {"op=7"}), 3u);  // drives 2, 3, 5
        EXPECT_EQ(countCalls("KyxEnclosureMgt", {"op=3 sub=1026"}), 1u);  // drive 1
    }

    // A logical drive over four drives: four identifies, the last failure answered.
    auto* logical = new LogicalDriveC(controller, nullptr, 7, 0, 400, 0, 0, false);
    // The new logical drive is given these four drives through data chunks, which the identify
    // then follows. Drive 1 is among them on purpose, since it is reached through its enclosure
    // slot and the others by a blink.
    for (uint32_t target : {1u, 2u, 3u, 5u})
        new HardDriveDataChunk(logical, static_cast<HardDriveC*>(drive(target)), 128, 100, 0, 0, 0);
    // Two drives fail with different statuses, so the text can show that both were reported and in
    // which order.
    kyxsim::control("fault fn=KyxStorageDevice op=7 location=0:3:0 status=7");
    kyxsim::control("fault fn=KyxStorageDevice op=7 location=0:5:0 status=2");
    EXPECT_EQ(identify(logical, IDENTIFY_START), -5);
    EXPECT_EQ(textOf(s), api("KyxStorageDevice(x,x,KYX_SDO_BLINK_DRIVE,x)", 7) +
                             api("KyxStorageDevice(x,x,KYX_SDO_BLINK_DRIVE,x)", 2));
    // Refused calls are logged too: drives 2, 3 and 5 give three requests although only drive 2's
    // succeeds.
    EXPECT_EQ(countCalls("KyxStorageDevice", {"op=7"}), 3u);
    EXPECT_EQ(countCalls("KyxEnclosureMgt", {"op=3 sub=1026"}), 1u);
}

// Sounds and silences the alarm through the library object. Both requests are op 2 of the
// enclosure call, told apart by sub 256 for sounding and 257 for quiet.
TEST_F(DeviceMethods, EnclosureAlarm) {
    EXPECT_EQ(library->setAlarmState(deviceAddr(0, 6), ALARM_STATE_SOUND).getReturn(), 0) << status();
    EXPECT_EQ(countCalls("KyxEnclosureMgt", {"access=rw adapter=KYX0 op=2 sub=256 index=0 status=1"}), 1u);
    EXPECT_NE(stateLine({"enclosure ", "alarmOn=1"}), "");
    EXPECT_EQ(library->setAlarmState(deviceAddr(0, 6), ALARM_STATE_QUIET).getReturn(), 0) << status();
    EXPECT_EQ(countCalls("KyxEnclosureMgt", {"access=rw adapter=KYX0 op=2 sub=257 index=0 status=1"}), 1u);
    EXPECT_EQ(stateLine({"enclosure ", "alarmOn=1"}), "");
    // The log was not cleared between the two requests, so two closes mean one for each.
    EXPECT_EQ(closes(), 2u);
}

// Shows which outcomes of a SCSI command count as success. A length that does not match is
// accepted both ways, and a drive that fails the command is reported.
TEST_F(DeviceMethods, PassThroughStatuses) {
    struct PassCase {
        const char* what;
        uint32_t target;
        uint32_t length;
        int result;
        std::string status;
    };
    // INQUIRY answers 128 bytes: a larger buffer is an underrun (18), a smaller one an overrun (35), both
    // good; a failed drive's READ a check condition.
    const PassCase cases[] = {
        {"underrun", 1, 255, 0, ""},
        {"overrun", 1, 36, 0, ""},
    };
    for (const PassCase& c : cases) {
        SCSICommand command;
        // The row's length is the size asked for: 255 is more than the 128 bytes the drive
        // answers, 36 is less. Both must come back as 0 with no status text.
        command.initInquiry(0, c.length, false);
        const Ret ret = library->scsiPassThru(deviceAddr(0, c.target), command);
        EXPECT_EQ(ret.getReturn(), c.result) << c.what;
        EXPECT_EQ(status(), c.status) << c.what;
    }
    // Taking the drive down first is what makes its READ fail. The INQUIRY rows above need the
    // drive as built, so this comes after them.
    ASSERT_EQ(library->downHardDrive(deviceAddr(0, 1), true).getReturn(), 0);
    SCSICommand read;
    read.initRead(0, 1, false);
    // This answers -4 and not the -5 of a refused library call.
    EXPECT_EQ(library->scsiPassThru(deviceAddr(0, 1), read).getReturn(), -4);
    EXPECT_EQ(status(), api("KyxSendScsiCommand(): possible check condition", 2));
}

}  // namespace

namespace {

using namespace kyxtest;

// A SAS channel behind an SES backplane whose first slot element names drive 0 by its phy's SAS address.
const char* const kSes =
    "controller name=KYX0 product=P serial=1\n"
    "channel channelNumber=0 channelType=12 speed=300\n"
    "device channel=0 target=0 lun=0 peripheralType=0 usage=1 protocol=1 numBlocks=100000\n"
    "diskphy phyId=0 sasAddress=5000EE0003A00001\n"
    "device channel=0 target=8 lun=0 peripheralType=13 usage=1 protocol=1 vendor=CORVEX product=SES\n"
    "enclosure index=0 kind=ses channel=0 target=8 lun=0 vendor=CORVEX product=SES\n"
    "sestype type=23 text=Slots status=0x01000000\n"
    "seselement status=0x01000000 descriptor=\"Slot 00\" sas=5000EE0003A00001\n"
    "seselement status=0x01000000 descriptor=\"Slot 01\"\n";

// Builds the SAS scenario for each test. Its drive 0 belongs to the first slot element, so
// identifying it goes through an SES page and not through a SAF-TE slot command.
class SesIdentify : public KyxOps {
protected:
    void SetUp() override { build(kSes); }
};

// Follows one identify from the drive to its slot element in the enclosure: what is sent, what the
// neighbouring slot keeps, and that the page read earlier is not changed by it.
TEST_F(SesIdentify, TheSlotElementIsSelectedInAControlPageAndTheReadPageStays) {
    auto* enclosure = dynamic_cast<KyxSes2EnclosureC*>(node(0, 8));
    ASSERT_NE(enclosure, nullptr);
    const SesPage page = enclosure->page(2);
    // A copy of the bytes, because the page itself only points at the enclosure's data; comparing
    // through the pointer alone could not show a change.
    const std::vector<uint8_t> before(page.bytes, page.bytes + page.size);
    auto& identify = *dynamic_cast<KyxIdentifyDeviceMethod*>(node(0, 0)->findMethod("identifyDevice"));
    ApiXmlWriter s(512);
    ASSERT_EQ(identify.identifyDevice(IDENTIFY_START, s), 0) << textOf(s);
    // Exactly one control page 2 must be sent, through a read-write handle.
    EXPECT_EQ(countCalls("KyxEnclosureMgt", {"access=rw adapter=KYX0 op=100 sub=8192 index=0 page=2 status=1"}), 1u)
        << kyxsim::control("log");
    // Start sends 0x80000200 and stop 0x80000000 for this slot. The top bit is in both and marks
    // the element as selected, while 0x200 is present only while identifying.
    EXPECT_NE(stateLine({"seselement ", "Slot 00", "control=0x80000200"}), "") << kyxsim::control("state");
    EXPECT_NE(stateLine({"seselement ", "Slot 01", "control=0x00000000"}), "");  // not selected: untouched
    // Building the control page in place would alter these bytes and leave later readers with
    // control values instead of status.
    EXPECT_EQ(std::vector<uint8_t>(page.bytes, page.bytes + page.size), before);
    EXPECT_EQ(closes(), 1u);

    ASSERT_EQ(identify.identifyDevice(IDENTIFY_STOP, s), 0) << textOf(s);
    EXPECT_NE(stateLine({"seselement ", "Slot 00", "control=0x80000000"}), "") << kyxsim::control("state");

    // Only the sending of the control page fails, so the handle is already open and must still be
    // closed.
    kyxsim::control("fault fn=KyxEnclosureMgt op=100 sub=8192 status=2");
    EXPECT_EQ(identify.identifyDevice(IDENTIFY_START, s), -5);
    // The writer was not emptied since the start of the test, so this also shows that the two
    // successful requests wrote nothing.
    EXPECT_EQ(textOf(s), "<api method=\"KyxEnclosureMgt()\" returnCode=\"2\"/>");
    EXPECT_EQ(closes(), readWriteOpens());

    // An element whose status bytes are not in the enclosure's page is never written through.
    static const uint8_t header[4] = {23, 1, 0, 0};
    // These bytes lie outside the enclosure's page, so no position in the page can be worked out
    // from them. They and the records are static because the element is given pointers to them.
    static const uint8_t elsewhere[4] = {1, 0, 0, 0};
    static SesTypeRecord type;
    type.header = header;
    static SesElementRecord record;
    record.status = elsewhere;
    auto* attach = dynamic_cast<KyxPhysicalDeviceAttach*>(node(0, 0)->getAttachment());
    // Kept so that the drive can get back the element the build gave it.
    Ses2ElementC* linked = attach->getSesElement();
    attach->setSesElement(new Ses2ElementC(enclosure, &type, &record));
    s.getStream().reset();
    kyxsim::control("clearlog");
    // The element belongs to the right enclosure, but its status pointer does not lead into that
    // enclosure's page, so the request must be refused.
    EXPECT_EQ(identify.identifyDevice(IDENTIFY_START, s), -2);
    EXPECT_EQ(textOf(s), "<badParam description=\"SES element had no status in its enclosure's page\" value=\"0\"/>");
    // No call at all: the check comes before the handle is opened.
    EXPECT_EQ(kyxsim::callLog().size(), 0u);
    attach->setSesElement(linked);
}

}  // namespace

namespace {

using namespace kyxtest;

// Logical drives 0 and 1 on drives 1 and 2, logical drive 2 on drives 5 and 6. Drive 3 is a global spare and
// a dedicated spare of logical drives 0 and 1, drive 4 a candidate spare; drive 7 is in use and spares
// nothing, drive 8 is free (not prepared for the controller); target 9 is a tape drive.
const char* const kSpares =
    "controller name=KYX0 product=P serial=1\n"
    "channel channelNumber=0 channelType=2 speed=320\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
    "device channel=0 target=3 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
    "device channel=0 target=4 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000 isCandidateSpare=1\n"
    "device channel=0 target=5 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
    "device channel=0 target=6 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
    "device channel=0 target=7 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
    "device channel=0 target=8 lun=0 peripheralType=0 usage=0 numBlocks=100000 numUsableBlocks=90000\n"
    "device channel=0 target=9 lun=0 peripheralType=1 usage=0\n"
    "container number=0 uid=0xC0 type=2 diskLevel=1 size=51200 name=LD0\n"
    "partition status=0 channel=0 target=1 lun=0 start=65536 length=51200\n"
    "container number=1 uid=0xC1 type=2 diskLevel=1 size=51200 name=LD1\n"
    "partition status=0 channel=0 target=2 lun=0 start=65536 length=51200\n"
    "container number=2 uid=0xC2 type=2 diskLevel=1 size=102400 name=LD2\n"
    "partition status=0 channel=0 target=5 lun=0 start=65536 length=51200\n"
    "partition status=0 channel=0 target=6 lun=0 start=65536 length=51200\n"
    "spare kind=global channel=0 target=3 lun=0\n"
    "spare kind=dedicated container=0 channel=0 target=3 lun=0\n"
    "spare kind=dedicated container=1 channel=0 target=3 lun=0\n"
    "spare kind=candidate channel=0 target=4 lun=0\n";

// Builds the spare scenario before each test and offers the log as a short text, so that a test
// can compare which failover changes were made and in which order.
class Spares : public KyxOps {
protected:
    void SetUp() override { build(kSpares); }

    // The failover changes in the call log: "operation:container" ("-" for none), in order.
    static std::string failoverCalls() {
        // Joins the calls with commas: removing drive 3 from the global pool and then from
        // containers 0 and 1 reads "4:-,1:0,1:1". Refused calls appear as well, because each
        // logged line is used whatever its status.
        std::string calls;
        for (const std::string& line : kyxsim::callLog()) {
            if (line.find(" fn=KyxFailoverSpace ") == std::string::npos) continue;
            // The skipped lengths are those of the searched texts: 4 for " op=" and, below, 11 for
            // " container=". Each value ends at the next blank.
            const size_t op = line.find(" op=") + 4;
            const size_t container = line.find(" container=");
            calls += (calls.empty() ? "" : ",") + line.substr(op, line.find(' ', op) - op) + ":" +
                     (container == std::string::npos ? "-"
                                                      : line.substr(container + 11, line.find(' ', container + 11) -
                                                                                        container - 11));
        }
        return calls;
    }
    // Sets only the controller and the logical drive's number. The other parts stay unset, so the
    // address names no physical device.
    static Addr logicalDrive(uint32_t id) { return Addr(0, Addr::kUnset, id, Addr::kUnset, Addr::kUnset); }
};

TEST_F(Spares, DeleteSpareRemovesEveryRoleOfTheDrive) {
    // Also dedicated to two logical drives, the global spare still knows it is global.
    EXPECT_EQ(static_cast<HardDriveC*>(node(0, 3))->getSpareType(), 2);
    ASSERT_EQ(library->deleteSpare(deviceAddr(0, 3)).getReturn(), 0) << status();
    // The global role goes first (op 4), then the dedicated role for each container in turn (op
    // 1). Every role must go, or the drive would still be a spare.
    EXPECT_EQ(failoverCalls(), "4:-,1:0,1:1");
    EXPECT_EQ(stateLine({"spare ", "target=3 "}), "");
    kyxsim::control("clearlog");
    ASSERT_EQ(library->deleteSpare(deviceAddr(0, 4)).getReturn(), 0) << status();
    // A candidate spare has an operation of its own, 8, which takes no container.
    EXPECT_EQ(failoverCalls(), "8:-");
    EXPECT_EQ(stateLine({"spare ", "target=4 "}), "");
    // The log was cleared before this request, so one open and one close belong to it alone.
    EXPECT_EQ(readWriteOpens(), 1u);
    EXPECT_EQ(closes(), 1u);
    kyxsim::control("clearlog");
    // Drive 7 is in use but spares nothing, which counts as success and makes no failover change.
    ASSERT_EQ(library->deleteSpare(deviceAddr(0, 7)).getReturn(), 0);  // no spare: nothing to remove
    EXPECT_EQ(failoverCalls(), "");
}

// A pair container (a morph at status 3): both halves take their spares from the second half's container,
// so the spare serves both logical drives through one container and is removed from it once.
TEST_F(Spares, DeleteSpareOfAPairRemovesItOnceFromTheOneContainer) {
    // Replaces the tree from SetUp. Containers 30 and 31 are the halves of pair 0, and the
    // dedicated spare is entered for 31 only.
    build("controller name=KYX0 product=P serial=1\n"
          "channel channelNumber=0 channelType=2 speed=320\n"
          "device channel=0 target=1 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
          "device channel=0 target=2 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
          "device channel=0 target=3 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
          "container number=0 uid=0xC0 type=16 size=51200 name=Pair pair1=30 pair2=31 pair3=32\n"
          "container number=30 uid=0xC30 type=2 diskLevel=1 size=51200 morphStatus=3\n"
          "partition status=0 channel=0 target=1 lun=0 start=65536 length=51200\n"
          "container number=31 uid=0xC31 type=2 diskLevel=1 size=51200\n"
          "partition status=0 channel=0 target=2 lun=0 start=65536 length=51200\n"
          "container number=32 uid=0xC32 type=2 usage=3 size=0\n"
          "spare kind=dedicated container=31 channel=0 target=3 lun=0\n");
    // Both logical drives count the spare as theirs, so removing it once for each of them would
    // send the same request twice.
    ASSERT_EQ(static_cast<HardDriveC*>(node(0, 3))->getConsumers().size(), 2u);
    ASSERT_EQ(library->deleteSpare(deviceAddr(0, 3)).getReturn(), 0) << status();
    EXPECT_EQ(status(), "");
    // One removal, and it names container 31, not the pair's number 0 or the first half's 30.
    EXPECT_EQ(failoverCalls(), "1:31");
    EXPECT_EQ(stateLine({"spare ", "target=3 "}), "");
}

TEST_F(Spares, CreateDedicatedSpare) {
    AddrCollection both;
    both.push_back(logicalDrive(0));
    both.push_back(logicalDrive(2));
    ASSERT_EQ(library->createDedicatedSpare(deviceAddr(0, 7), both).getReturn(), 0) << status();
    // Op 0 adds a dedicated spare. There is one call per logical drive, in the order of the
    // collection.
    EXPECT_EQ(failoverCalls(), "0:0,0:2");
    EXPECT_NE(stateLine({"spare kind=dedicated", "container=2 ", "target=7 "}), "") << kyxsim::control("state");

    // A free drive is prepared first; the spares show in the next build.
    kyxsim::control("clearlog");
    AddrCollection one;
    one.push_back(logicalDrive(1));
    ASSERT_EQ(library->createDedicatedSpare(deviceAddr(0, 8), one).getReturn(), 0) << status();
    // The call names drive 8 and must have succeeded, since the drive was not yet prepared for the
    // controller when asked to serve as a spare.
    EXPECT_EQ(countCalls("KyxInitStorageDeviceForKyx", {"location=0:8:0 status=1"}), 1u);
    // The tree is a picture of the controller at build time, so the new spares are read from a
    // fresh one.
    rebuild();
    EXPECT_EQ(static_cast<HardDriveC*>(node(0, 8))->getConsumers().size(), 1u);
    // Drive 7 still serves logical drives 0 and 2 from the first request, which gives two
    // consumers; drive 8 serves logical drive 1 only.
    EXPECT_EQ(static_cast<HardDriveC*>(node(0, 7))->getConsumers().size(), 2u);
}

TEST_F(Spares, ChecksAndRefusals) {
    AddrCollection notLogical, empty, first;
    // The valid logical drive comes first and the physical drive second, so the row can show how
    // far the request got before it was refused.
    notLogical.push_back(logicalDrive(0));
    notLogical.push_back(deviceAddr(0, 1));
    first.push_back(logicalDrive(0));
    struct Case {
        const char* what;
        const char* fault;
        std::function<Ret()> call;
        int result;
        std::string status;
        // The failover calls expected, including refused ones, in the form failoverCalls gives.
        const char* calls;
    };
    // Changes are made one at a time and stop at the first refusal, without undoing those before
    // it. With a physical drive second in the list, logical drive 0 has already got its spare. A
    // refused global removal leaves the dedicated roles untouched ("4:-"), and a refusal for
    // container 1 comes after the global role and container 0 are gone. An empty list of logical
    // drives is a success that changes nothing.
    const Case cases[] = {
        {"a drive among the logical drives", nullptr, [&] { return library->createDedicatedSpare(deviceAddr(0, 7), notLogical); }, -2, "", "0:0"},
        {"no logical drive", nullptr, [&] { return library->createDedicatedSpare(deviceAddr(0, 7), empty); }, 0, "", ""},
        {"dedicated refused", "fn=KyxFailoverSpace op=0 status=9", [&] { return library->createDedicatedSpare(deviceAddr(0, 7), first); }, -5, "<api method=\"KyxFailoverSpace(x,x,KYX_FF_ADDFAILOVER,x,x)\" returnCode=\"9\"/>", "0:0"},
        {"candidate removal refused", "fn=KyxFailoverSpace op=8 status=2", [&] { return library->deleteSpare(deviceAddr(0, 4)); }, -5, "<api method=\"KyxFailoverSpace(x,x,KYX_FF_REMOVE_CANDIDATE_SPARE,x,x)\" returnCode=\"2\"/>", "8:-"},
        {"global removal refused", "fn=KyxFailoverSpace op=4 status=2", [&] { return library->deleteSpare(deviceAddr(0, 3)); }, -5, "<api method=\"KyxFailoverSpace(x,x,KYX_FF_REMOVE_GLOBAL_SPARE,x,x)\" returnCode=\"2\"/>", "4:-"},
        {"dedicated removal refused", "fn=KyxFailoverSpace op=1 container=1 status=2", [&] { return library->deleteSpare(deviceAddr(0, 3)); }, -5, "<api method=\"KyxFailoverSpace(x,x,KYX_FF_REMOVEFAILOVER,x,x)\" returnCode=\"2\"/>", "4:-,1:0,1:1"},
        {"read-write open refused", "fn=KyxOpenAdapter2A op=1 status=8", [&] { return library->deleteSpare(deviceAddr(0, 3)); }, -6, "<api method=\"KyxOpenAdapter2A(KYX_ACC_READ_WRITE)\" returnCode=\"8\"/>", ""},
    };
    for (const Case& c : cases) {
        // Rows change the spares, so each starts from a new build. This must also drop the fault
        // of the row before: the refused dedicated removal expects op 4 to succeed although the
        // row above it made op 4 fail.
        build(kSpares);
        if (c.fault != nullptr) kyxsim::control(std::string("fault ") + c.fault);
        EXPECT_EQ(c.call().getReturn(), c.result) << c.what;
        EXPECT_EQ(status(), c.status) << c.what;
        EXPECT_EQ(failoverCalls(), c.calls) << c.what;
        // The row with the refused open expects no close, because only opens that succeeded are
        // compared.
        EXPECT_EQ(closes(), openedReadWrite()) << c.what;
    }

    // Target and attachment checks on nodes that do not carry the methods.
    build(kSpares);
    ApiXmlWriter s(512);
    StorObjectC* tape = node(0, 9);
    // The tape has no spare methods of its own, so they are made on it here and called without the
    // library.
    EXPECT_EQ((new KyxDeleteSpareMethod(tape))->deleteSpare(s), -2);
    EXPECT_EQ((new KyxCreateDedicatedSpareMethod(tape))->createDedicatedSpare(first, s), -2);
    // The wrong kind of target answers only with its code, so the writer is still empty for the
    // checks that follow.
    EXPECT_EQ(textOf(s), "");
    // A real drive object on the tape's channel but without an attachment, so the check on the
    // kind of target passes and the one on the attachment is reached.
    auto* bare = new HardDriveC(static_cast<PhysicalDeviceC*>(tape)->getChannel(), nullptr, 0, nullptr, nullptr,
                                nullptr, nullptr, 0, nullptr, nullptr, 0, 0);
    EXPECT_EQ((new KyxDeleteSpareMethod(bare))->deleteSpare(s), -2);
    EXPECT_EQ((new KyxCreateDedicatedSpareMethod(bare))->createDedicatedSpare(first, s), -2);
    // One text for each of the two requests, as the writer is not emptied between them.
    EXPECT_EQ(textOf(s), "<badParam description=\"HardDrive had no KYX attachment\" value=\"0\"/>"
                         "<badParam description=\"HardDrive had no KYX attachment\" value=\"0\"/>");
    // Both methods look for the attachment before opening a handle, unlike the global and
    // candidate spare operations, which open one first.
    EXPECT_EQ(readWriteOpens(), 0u);
}

// Reaches the logical drive by its address and expects the request to be handed down to the drives
// that hold its partitions, 5 and 6.
TEST_F(Spares, IdentifyALogicalDriveBlinksItsDrives) {
    ASSERT_EQ(library->identifyDevice(logicalDrive(2), IDENTIFY_START).getReturn(), 0) << status();
    EXPECT_EQ(countCalls("KyxStorageDevice", {"op=7 location=0:5:0 status=1"}), 1u) << kyxsim::control("log");
    EXPECT_EQ(countCalls("KyxStorageDevice", {"op=7 location=0:6:0 status=1"}), 1u);
    // Two requests in all, so no drive outside the logical drive was made to blink.
    EXPECT_EQ(countCalls("KyxStorageDevice", {"op=7"}), 2u);
}

}  // namespace
