// The controller operations against the simulated controller library: target checks, refusals and their
// texts, what each does to the controller, the pause's saved handle (also across a rebuild), and the
// read-write handle closed on every path.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/ops/KyxControllerMethods.h"
#include "kyx/ops/tests/KyxOpsFixture.h"

namespace {

using namespace kyxtest;

// KYX0: alarm disabled, copyback and a battery, global spares at targets 1 and 2 (2 failed, so its read
// fails), and drive 3 no spare. KYX1: neither copyback nor battery.
const char* const kControllers =
    "controller name=KYX0 product=P serial=1 alarm=0 copyback=0\n"
    "info supportedOptions=0x800 supportedOptions2=0x80000000\n"
    "battery validMask=1\n"
    "pci vendor=0x1A0B device=0x0120\n"
    "channel channelNumber=0 channelType=2 speed=320\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=3 numBlocks=100000 numUsableBlocks=90000\n"
    "device channel=0 target=3 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
    "spare kind=global channel=0 target=1 lun=0\n"
    "spare kind=global channel=0 target=2 lun=0\n"
    "controller name=KYX1 product=P serial=2 alarm=1\n"
    "info supportedOptions=0x800\n"
    "channel channelNumber=0 channelType=2 speed=320\n";

// The XML written when a method refuses its target or a parameter; the result that goes with it
// here is -2.
std::string bad(const std::string& description) {
    return "<badParam description=\"" + description + "\" value=\"0\"/>";
}

// The XML left by a controller library call that failed, with that call's status. The result is
// -5, or -6 when the read-write open itself failed.
std::string api(const std::string& method, int code) {
    return "<api method=\"" + method + "\" returnCode=\"" + std::to_string(code) + "\"/>";
}

class ControllerMethods : public KyxOps {
protected:
    void SetUp() override { build(kControllers); }

    // Returns the method the node offers, or makes one bound to the node when it offers none. This
    // is how a controller method gets to run on a drive, so that the target check inside it is
    // reached; the library answers -1 for a missing method before any such check.
    template <class M>
    M& method(StorObjectC* on, const char* name) {
        if (auto* found = dynamic_cast<M*>(on->findMethod(name))) return *found;
        return *new M(on);
    }
    const Addr kyx0 = Addr(0), kyx1 = Addr(1);
};

struct Case {
    const char* what;
    std::function<int(StorObjectC*, ApiXmlWriter&)> call;
    const char* refusedWith;  // the fault that makes the controller library refuse, or null
    std::string refusal;      // its status text
};

// The methods in the table share one order of checks: the wrong kind of target gives -2 before a
// handle is opened, a read-write open that fails gives -6, and a refusal by the controller library
// gives -5 with the handle closed again.
TEST_F(ControllerMethods, TargetChecksRefusalsAndHandles) {
    unsigned long count = 0;
    bool paused = false;
    const char* adapter = "Could not find KyxAdapter";
    const char* kyxController = "Could not find KyxController";
    struct Row {
        Case c;
        const char* notController;
    };
    // Each fault hits the library call that the row's method makes, and the expected text names
    // the same call. Both rescans and the pause go through KyxPauseResumeIo, so those three rows
    // share one refusal.
    const std::vector<Row> rows = {
        {{"alarm", [&](StorObjectC* n, ApiXmlWriter& s) { return method<KyxSetAlarmStateMethod>(n, "setAlarmState").setAlarmState(ALARM_STATE_ENABLED, s); },
          "fn=KyxAlarm status=2", api("KyxAlarm(x,x,x)", 2)}, adapter},
        {{"sync rescan", [&](StorObjectC* n, ApiXmlWriter& s) { return method<KyxSyncRescanMethod>(n, "syncRescan").syncRescan(s); },
          "fn=KyxPauseResumeIo status=2", api("KyxPauseResumeIo(x,x)", 2)}, kyxController},
        {{"async rescan", [&](StorObjectC* n, ApiXmlWriter& s) { return method<KyxAsyncRescanMethod>(n, "asyncRescan").asyncRescan(s); },
          "fn=KyxPauseResumeIo status=2", api("KyxPauseResumeIo(x,x)", 2)}, kyxController},
        {{"battery", [&](StorObjectC* n, ApiXmlWriter& s) { return method<KyxStartBatteryCalibrationMethod>(n, "startBatteryCalibration").startBatteryCalibration(s); },
          "fn=KyxNvram status=9", api("KyxNvram(x, KYX_NVO_START_BATT_RECONDITION, x)", 9)}, adapter},
        {{"scrubbing", [&](StorObjectC* n, ApiXmlWriter& s) { return method<KyxSetControllerDataScrubbingMethod>(n, "setControllerDataScrubbing").setControllerDataScrubbing(true, s); },
          "fn=KyxVerifyContainer status=2", api("KyxVerifyContainer(x,x)", 2)}, kyxController},
        {{"scrubbing rate", [&](StorObjectC* n, ApiXmlWriter& s) { return method<KyxSetControllerDataScrubbingRateMethod>(n, "setControllerDataScrubbingRate").setControllerDataScrubbingRate(PRIORITY_HIGH, s); },
          "fn=KyxVerifyContainer2 status=2", api("KyxVerifyContainer2(x,KYX_BG_VERIFY_ADJUST_PRIORITY,x)", 2)}, kyxController},
        {{"pause", [&](StorObjectC* n, ApiXmlWriter& s) { return method<KyxPauseResumeIOMethod>(n, "pauseResumeIO").pauseResumeIO(30, s); },
          "fn=KyxPauseResumeIo status=2", api("KyxPauseResumeIo(x,x)", 2)}, kyxController},
        {{"spare test", [&](StorObjectC* n, ApiXmlWriter& s) { return method<KyxTestAllSparesMethod>(n, "testAllSpares").testAllSpares(count, s); },
          nullptr, ""}, kyxController},
        {{"firmware", [&](StorObjectC* n, ApiXmlWriter& s) { return method<KyxUpgradeControllerFirmwareMethod>(n, "upgradeControllerFirmware").upgradeControllerFirmware("/nowhere/image.ufi", true, s); },
          "fn=KyxCreateUFIfromFile status=7", api("KyxCreateUFIfromFile()", 7)}, kyxController},
        {{"copyback", [&](StorObjectC* n, ApiXmlWriter& s) { return method<KyxSetCopybackEnabledMethod>(n, "setCopybackEnabled").setCopybackEnabled(true, s); },
          "fn=KyxSetCopyback status=2", api("KyxSetCopyback()", 2)}, kyxController},
        {{"diagnostic", [&](StorObjectC* n, ApiXmlWriter& s) { return method<KyxControllerDiagnosticMethod>(n, "controllerDiagnostic").startControllerDiagnostic(EnumAdapterDiagType(0), s); },
          "fn=KyxOnlineControllerDiagnostic status=9", api("KyxOnlineControllerDiagnostic()", 9)}, kyxController},
    };
    StorObjectC* drive = node(0, 3);
    for (const Row& row : rows) {
        const Case& c = row.c;
        ApiXmlWriter s(1024);
        // Clears the log so that the counts of opens below belong to this row alone.
        kyxsim::control("clearlog");
        EXPECT_EQ(c.call(drive, s), -2) << c.what;
        EXPECT_EQ(textOf(s), bad(row.notController)) << c.what;
        EXPECT_EQ(readWriteOpens(), 0u) << c.what;

        s.getStream().reset();
        // Op 1 singles out the read-write open, the one these methods make for themselves.
        kyxsim::control("fault fn=KyxOpenAdapter2A op=1 status=8");
        EXPECT_EQ(c.call(controller, s), -6) << c.what;
        EXPECT_EQ(textOf(s), api("KyxOpenAdapter2A(KYX_ACC_READ_WRITE)", 8)) << c.what;
        kyxsim::control("clearfaults");

        // The spare test has no refusal to check: a read that fails is what it counts, so it is
        // not reported as an error.
        if (c.refusedWith == nullptr) continue;
        s.getStream().reset();
        kyxsim::control("clearlog");
        kyxsim::control(std::string("fault ") + c.refusedWith);
        EXPECT_EQ(c.call(controller, s), -5) << c.what;
        EXPECT_EQ(textOf(s), c.refusal) << c.what;
        EXPECT_EQ(readWriteOpens(), 1u) << c.what;
        EXPECT_EQ(closes(), 1u) << c.what;  // the pause refused at once keeps nothing open either
        kyxsim::control("clearfaults");
    }

    // The paused query uses the controller's own handle.
    ApiXmlWriter s(1024);
    EXPECT_EQ(method<KyxIsControllerPausedMethod>(drive, "isControllerPaused").isControllerPaused(paused, s), -2);
    EXPECT_EQ(textOf(s), bad(kyxController));
    s.getStream().reset();
    kyxsim::control("clearlog");
    kyxsim::control("fault fn=KyxIsAdapterPausedEx status=3");
    // Set to true beforehand so that the check after the refused call shows the method itself
    // cleared it.
    paused = true;
    EXPECT_EQ(library->findObject(kyx0, true), controller);
    EXPECT_EQ(method<KyxIsControllerPausedMethod>(controller, "isControllerPaused").isControllerPaused(paused, s), -5);
    EXPECT_FALSE(paused);
    EXPECT_EQ(textOf(s), api("KyxIsAdapterPausedEx()", 3));
    EXPECT_EQ(readWriteOpens(), 0u);
}

// Quiet and sound take two operations over one read-write handle, 1 to enable and then 2; enable
// and disable need operation 1 alone. State 5 is rejected as a parameter before a handle is
// opened.
TEST_F(ControllerMethods, Alarm) {
    struct AlarmCase {
        EnumAlarmState state;
        int result;
        const char* calls;  // the KyxAlarm operations sent, in order
        const char* alarm;  // the controller's alarm afterwards
    };
    // The tree read the alarm as disabled; each case starts from that tree and that controller.
    const AlarmCase cases[] = {
        {ALARM_STATE_ENABLED, 0, "1", "alarm=1"},
        {ALARM_STATE_DISABLED, 0, "1", ""},
        {ALARM_STATE_QUIET, 0, "1,2", "alarm=1"},
        {ALARM_STATE_SOUND, 0, "1,2", "alarmSounding=1"},
        {EnumAlarmState(5), -2, "", ""},
    };
    ASSERT_EQ(controller->getAlarmState(), ALARM_STATE_DISABLED);
    for (const AlarmCase& c : cases) {
        build(kControllers);
        EXPECT_EQ(library->setAlarmState(kyx0, c.state).getReturn(), c.result) << c.state;
        std::string calls;
        // Picks the one digit after op= from each KyxAlarm line in log order, so quiet becomes
        // 1,2.
        for (const std::string& line : kyxsim::callLog())
            if (line.find(" fn=KyxAlarm ") != std::string::npos)
                calls += (calls.empty() ? "" : ",") + line.substr(line.find(" op=") + 4, 1);
        EXPECT_EQ(calls, c.calls) << c.state;
        if (*c.alarm != '\0') {
            EXPECT_NE(stateLine({"controller name=KYX0", c.alarm}), "") << c.state;
        }
        EXPECT_EQ(readWriteOpens(), c.result == 0 ? 1u : 0u) << c.state;
        EXPECT_EQ(closes(), readWriteOpens()) << c.state;
    }
    // Relies on the invalid state being the last case: the status text and the controller are the
    // ones it left behind.
    EXPECT_EQ(status(), bad("Invalid Alarm State"));
    EXPECT_EQ(stateLine({"controller name=KYX0", "alarm=1"}), "");  // the last build's controller: untouched

    // An enable that the controller refuses stops before the sound.
    kyxsim::control("fault fn=KyxAlarm op=1 status=2");
    EXPECT_EQ(library->setAlarmState(kyx0, ALARM_STATE_SOUND).getReturn(), -5);
    EXPECT_EQ(status(), api("KyxAlarm(x,x,x)", 2));
    EXPECT_EQ(countCalls("KyxAlarm", {" op=2 "}), 0u);
}

TEST_F(ControllerMethods, RescansScrubbingBatteryCopybackAndDiagnostic) {
    EXPECT_EQ(library->startControllerDiagnostic(kyx0, EnumAdapterDiagType(3)).getReturn(), 0);
    EXPECT_NE(stateLine({"controller name=KYX0", "diagnostics=1"}), "");

    // Both rescans use the same library call and differ in its count, 0 for sync and 1 for async.
    // The sync one has to run first: the async one sets the active flag, which the check after the
    // sync one expects to be clear.
    EXPECT_EQ(library->syncRescan(kyx0).getReturn(), 0);
    EXPECT_FALSE(controller->isAsyncRescanActive());
    EXPECT_EQ(library->asyncRescan(kyx0).getReturn(), 0);
    EXPECT_TRUE(controller->isAsyncRescanActive());
    EXPECT_EQ(countCalls("KyxPauseResumeIo", {"count=0 status=1"}), 1u) << kyxsim::control("log");
    EXPECT_EQ(countCalls("KyxPauseResumeIo", {"count=1 status=1"}), 1u);
    EXPECT_NE(stateLine({"controller name=KYX0", "rescans=2"}), "");

    EXPECT_EQ(library->setControllerDataScrubbing(kyx0, true).getReturn(), 0);
    EXPECT_NE(stateLine({"controller name=KYX0", "verify=1"}), "");
    struct Rate {
        EnumPriorityLevel priority;
        int result;
        const char* rate;  // the controller's rate afterwards ("" for the default, low)
    };
    // Low comes after high, so it has to bring the rate back to the default, and the invalid
    // priority 3 then has to leave it there. That value gets -5, the result of a refused library
    // call, and not the -2 of a parameter check.
    for (const Rate& r : {Rate{PRIORITY_MEDIUM, 0, "verifyRate=2"}, Rate{PRIORITY_HIGH, 0, "verifyRate=3"},
                          Rate{PRIORITY_LOW, 0, ""}, Rate{EnumPriorityLevel(3), -5, ""}}) {
        EXPECT_EQ(library->setControllerDataScrubbingRate(kyx0, r.priority).getReturn(), r.result) << r.priority;
        const std::string line = stateLine({"controller name=KYX0"});
        // Cuts the word that starts with verifyRate= out of the state line. When it is the last
        // word, find returns npos and the length becomes huge, which substr limits to the end of
        // the line.
        const size_t at = line.find(" verifyRate=");
        EXPECT_EQ(at == std::string::npos ? "" : line.substr(at + 1, line.find(' ', at + 1) - at - 1), r.rate)
            << r.priority;
    }
    EXPECT_EQ(library->setControllerDataScrubbing(kyx0, false).getReturn(), 0);
    EXPECT_EQ(stateLine({"controller name=KYX0", "verify=1"}), "");

    EXPECT_EQ(library->startBatteryCalibration(kyx0).getReturn(), 0);
    EXPECT_NE(stateLine({"controller name=KYX0", "reconditioning=1"}), "");
    EXPECT_EQ(library->startBatteryCalibration(kyx1).getReturn(), -1);  // no battery: no such method

    // The copyback call on KYX1 must open nothing, so the opens of the calls above are cleared
    // from the log first.
    kyxsim::control("clearlog");
    EXPECT_EQ(library->setCopybackEnabled(kyx1, true).getReturn(), -1);  // not a copyback controller
    EXPECT_EQ(readWriteOpens(), 0u);
    EXPECT_EQ(library->setCopybackEnabled(kyx0, true).getReturn(), 0);
    EXPECT_NE(stateLine({"controller name=KYX0", "copyback=1"}), "");
    EXPECT_EQ(closes(), readWriteOpens());
}

// A pause keeps its read-write handle open, saved on the controller node, until the resume closes
// it. An argument of 0 is the resume; the other values start the pause or extend it.
TEST_F(ControllerMethods, PauseAndResumeShareOneHandle) {
    EXPECT_EQ(library->pauseResumeIO(kyx0, 0).getReturn(), -2);  // nothing to resume
    EXPECT_EQ(status(), bad("No saved KYX API read-write handle available"));
    EXPECT_EQ(readWriteOpens(), 0u);

    ASSERT_EQ(library->pauseResumeIO(kyx0, 30).getReturn(), 0) << status();
    // The pause sets the active rescan flag too, as the async rescan does through the same library
    // call.
    EXPECT_TRUE(controller->isAsyncRescanActive());
    EXPECT_NE(controller->getSavedReadWriteHandle(), nullptr);
    bool paused = false;
    ASSERT_EQ(library->isControllerPaused(kyx0, paused).getReturn(), 0);
    EXPECT_TRUE(paused);
    // The value is cut to the largest signed 32-bit number, 0x7FFFFFFF = 2147483647, before it
    // reaches the library call. The second pause reuses the saved handle instead of opening
    // another.
    ASSERT_EQ(library->pauseResumeIO(kyx0, 0xFFFFFFFFul).getReturn(), 0);  // longer: the same handle
    EXPECT_EQ(countCalls("KyxPauseResumeIo", {"count=2147483647 status=1"}), 1u) << kyxsim::control("log");
    EXPECT_EQ(closes(), 0u);

    // A rebuild hands the pause on to the controller's new node, and the resume finds it there.
    rebuild();
    EXPECT_EQ(closes(), 0u);
    ASSERT_EQ(library->pauseResumeIO(kyx0, 0).getReturn(), 0) << status();
    EXPECT_EQ(controller->getSavedReadWriteHandle(), nullptr);
    EXPECT_EQ(readWriteOpens(), 1u);
    EXPECT_EQ(closes(), 1u);
    const auto pauses = kyxsim::callLog();
    std::vector<std::string> handles;
    // Collects the handle of each pause call and each close. Four lines are expected, on one
    // handle: two pauses, the resume and its close. The resume refused at the start never reached
    // the library call and adds none.
    for (const std::string& line : pauses)
        if (line.find(" fn=KyxPauseResumeIo ") != std::string::npos || line.find(" fn=KyxCloseAdapter ") != std::string::npos)
            handles.push_back(line.substr(line.find(" handle="), line.find(" access=") - line.find(" handle=")));
    ASSERT_EQ(handles.size(), 4u);
    EXPECT_EQ(std::count(handles.begin(), handles.end(), handles[0]), 4) << kyxsim::control("log");
    ASSERT_EQ(library->isControllerPaused(kyx0, paused).getReturn(), 0);
    EXPECT_FALSE(paused);
    // The first resume gave up the saved handle, so a second one has nothing to work on.
    EXPECT_EQ(library->pauseResumeIO(kyx0, 0).getReturn(), -2);

    // A pause nobody resumes is closed with its controller.
    ASSERT_EQ(library->pauseResumeIO(kyx0, 30).getReturn(), 0);
    // The log is cleared while the pause is still open, so the closes counted next are those made
    // by tearing down the library.
    kyxsim::control("clearlog");
    library.reset();
    EXPECT_EQ(closes(), 3u);  // the pause's handle and both controllers' own
}

// Whatever fails between a pause and its resume, the resume still finds the pause's handle and ends the
// pause on it; nothing closes that handle before.
TEST_F(ControllerMethods, APauseSurvivesFailedRebuildsAndAFailedResume) {
    // Each fault fires once. This one lets the rebuild open KYX0 but not read it; the next hits op
    // 0, the open a rebuild makes, rather than the read-write open of op 1.
    const std::string unreadable = "fault fn=KyxGetGeneralInformation2Ex adapter=KYX0 status=2 times=1";
    const std::string unopenable = "fault fn=KyxOpenAdapter2A adapter=KYX0 op=0 status=8 times=1";
    struct Row {
        const char* what;
        std::vector<std::string> faultsThenRebuild;  // each fault is followed by a rebuild
        int firstResume;                             // what the first resume answers
    };
    // The second row strings two failed rebuilds together, so the handle has to pass through both.
    // In the last row the fault hits the resume itself.
    const std::vector<Row> rows = {
        {"a rebuild that cannot read the controller", {unreadable}, 0},
        {"then one that cannot open it", {unreadable, unopenable}, 0},
        {"a resume the controller refuses once", {"fault fn=KyxPauseResumeIo status=2 times=1"}, -5},
    };
    for (const Row& row : rows) {
        build(kControllers);
        ASSERT_EQ(library->pauseResumeIO(kyx0, 30).getReturn(), 0) << row.what << status();
        const KYX_HANDLE pause = controller->getSavedReadWriteHandle();
        for (const std::string& fault : row.faultsThenRebuild) {
            kyxsim::control(fault);
            // A fault on the pause call has to stay armed for the resume, so no rebuild follows
            // it.
            if (fault.find("KyxPauseResumeIo") == std::string::npos) rebuild();
        }
        EXPECT_EQ(library->pauseResumeIO(kyx0, 0).getReturn(), row.firstResume) << row.what << status();
        // A refused resume must not give up the handle: it stays saved, and the next try ends the
        // pause on it.
        if (row.firstResume != 0) {
            EXPECT_EQ(controller->getSavedReadWriteHandle(), pause) << row.what;
            EXPECT_EQ(library->pauseResumeIO(kyx0, 0).getReturn(), 0) << row.what << status();
        }
        EXPECT_EQ(controller->getSavedReadWriteHandle(), nullptr) << row.what;
        EXPECT_EQ(stateLine({"controller name=KYX0", " paused=1"}), "") << row.what;
        // The pause's handle, and no other, was closed by the resume that ended it.
        const auto handlesOf = [](const std::vector<std::string>& lines) {
            std::vector<std::string> handles;
            for (const std::string& line : lines) {
                const size_t at = line.find(" handle=");
                handles.push_back(line.substr(at + 8, line.find(' ', at + 1) - at - 8));
            }
            return handles;
        };
        const std::vector<std::string> thePause = {std::to_string(reinterpret_cast<uintptr_t>(pause))};
        // Comparing with a list of one checks the handle and the number of calls together. Status
        // 1 marks an accepted call, so the refused resume of the last row is left out.
        EXPECT_EQ(handlesOf(calls("KyxPauseResumeIo", {"count=0 status=1"})), thePause) << row.what;
        // Restricting this to access=rw leaves out closes of the handles the controllers hold for
        // their own use.
        EXPECT_EQ(handlesOf(calls("KyxCloseAdapter", {" access=rw "})), thePause) << row.what;
        kyxsim::control("clearfaults");
    }
}

TEST_F(ControllerMethods, TestAllSparesCountsTheSparesWhoseReadFails) {
    // Starts at 99 so that a result of 1 shows the method sets the count rather than adding to it.
    unsigned long count = 99;
    ApiXmlWriter s(1024);
    auto& method = *dynamic_cast<KyxTestAllSparesMethod*>(controller->findMethod("testAllSpares"));
    EXPECT_EQ(method.testAllSpares(count, s), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(countCalls("KyxSendScsiCommand", {"op=40 location=0:1:0 count=51200 status=1"}), 1u) << kyxsim::control("log");
    // The library accepts the read of the failed drive, status 1, but with a count of 0 where the
    // working spare has 51200. The status of the call therefore does not tell the two apart.
    EXPECT_EQ(countCalls("KyxSendScsiCommand", {"location=0:2:0 count=0 status=1"}), 1u);
    EXPECT_EQ(countCalls("KyxSendScsiCommand", {"location=0:3:0"}), 0u);  // no spare
    EXPECT_EQ(readWriteOpens(), 1u);
    EXPECT_EQ(closes(), 1u);
    EXPECT_EQ(library->testAllSpares(kyx0).getUnsignedReturn(), 1u);
}

TEST_F(ControllerMethods, FirmwareUpgrade) {
    const char* root = std::getenv("STOR_ROOT");
    ASSERT_NE(root, nullptr);
    const std::string path = std::string(root) + "/image.ufi";
    KYX_UFI_HEADER header{};
    std::memcpy(header.magic, KYX_UFI_MAGIC, 8);
    // The PCI IDs are those of KYX0 in kControllers, and the payload length matches the 16 bytes
    // written after the header.
    header.pciVendor = 0x1A0B;
    header.pciDevice = 0x0120;
    header.version = 0x05020001;
    header.build = 4711;
    header.payloadLength = 16;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(&header, sizeof header, 1, file);
    std::fwrite("0123456789abcdef", 16, 1, file);
    // Closing the file gets the buffered bytes out before the library opens it by its path.
    std::fclose(file);

    EXPECT_EQ(library->upgradeControllerFirmware(kyx0, path.c_str(), false).getReturn(), 0) << status();
    // The state line shows the version in decimal: 0x05020001 is 84017153.
    EXPECT_NE(stateLine({"info ", "stagedFirmwareVersion=84017153 stagedFirmwareVersionBuild=4711"}), "") << kyxsim::control("state");
    // A null path is not turned away as a parameter with -2; it fails when the image is loaded,
    // with -5 and status 7.
    EXPECT_EQ(library->upgradeControllerFirmware(kyx0, nullptr, true).getReturn(), -5);
    EXPECT_EQ(status(), api("KyxCreateUFIfromFile()", 7));
    // This time the image loads and the fault hits the later flash update, so the text names that
    // call.
    kyxsim::control("fault fn=KyxUpdateFlashImages status=2");
    EXPECT_EQ(library->upgradeControllerFirmware(kyx0, path.c_str(), true).getReturn(), -5);
    EXPECT_EQ(status(), api("KyxUpdateFlashImages()", 2));
    // Three upgrades, one close each, the two that failed included.
    EXPECT_EQ(closes(), 3u);
}

}  // namespace
