// vdssim against the stand-in provider: registration through the loader, the load sequence and its call log,
// script commands, the notification modes, and the program end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device_server.h"
#include "platform/hosted.h"
#include "platform/sim_com.h"
#include "platform/tests/FreshRoot.h"
#include "sim/vds/VdsSim.h"

namespace {

// Reads the whole call log afresh, one element a line, in the order written. A log that doesn't
// exist gives an empty vector, so the caller's comparison or size check reports it. Tests that
// load a provider through a Service call this after unload(), so that the final OnUnload line is
// already there.
std::vector<std::string> logLines() {
    std::ifstream in(vdssim::callLogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A file that can't be opened gives an empty string instead of an error; the comparison in the
// test then shows the difference.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a hosted program to its end: its exit code and standard output.
DWORD runHosted(const std::string& commandLine, std::string* output = nullptr) {
    DWORD id = 0;
    HANDLE process = stor::platform::startHostedProgram("vdsstandin", commandLine, &id);
    // A failed start is recorded as a test failure here. The 0 returned next is also the exit code
    // of a successful run, so it is this record that marks the test, not the return value.
    EXPECT_NE(process, nullptr);
    if (!process) return 0;
    // The wait has to come before the exit code and the output are read. GetExitCodeProcess gives
    // STILL_ACTIVE for a process that is still running, and the output file might not be complete
    // yet.
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    // The output is found by process id, not by handle, so it can still be read after CloseHandle.
    if (output) *output = readFile(stor::platform::hostedOutputPath(id));
    return code;
}

const char* const kProviderLine =
    "IVdsAdmin::RegisterProvider({1E9B5F70-C2D4-4A83-B61F-0D5297E834C6}, clsid={6A41C0D2-3B7E-4F15-9D28-70E15C84A239}, "
    "name=\"Stand-in Provider\", type=2, machine=null, version=\"1.0\", "
    "versionId={93D07A1B-58E2-4C6F-81A4-2F6BD0197E55}) -> ";

// Gives each test its own root, a fresh COM state and a check that the provider processes it
// started have ended. The parameterized fixtures below derive from it and get the same treatment.
class VdsSimTest : public stor_test::FreshRoot {
protected:
    // Runs once for each suite that uses this fixture, not once for each test. The library brings
    // in the program "vdsstandin" that runHosted starts by name, so without it no test here can
    // register a provider.
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(stor::platform::loadHostedPrograms(VDS_STANDIN_LIBRARY, error)) << error;
    }
    void SetUp() override {
        // The root is renewed first, so that the COM state and the registrations made afterwards
        // belong to this test. COM is reset before CoInitializeEx, because a reset after it would
        // undo the initialization the test relies on.
        FreshRoot::SetUp();
        stor::platform::resetComProcessState();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // The process list can already hold entries when a test begins. Remembering its length
        // lets TearDown wait for the processes this test added and leave the earlier ones alone.
        firstProcess_ = stor::platform::hostedProcesses().size();
    }
    void TearDown() override {
        // Every provider process started here has ended (its last reference went with the unload).
        auto all = stor::platform::hostedProcesses();
        // The wait has no time limit: a reference to the provider that nobody released keeps its
        // process alive, and the test then hangs here instead of passing. With 2 processes before
        // the test and 4 after it, entries 2 and 3 are waited for.
        for (size_t i = firstProcess_; i < all.size(); ++i) {
            HANDLE process = stor::platform::openHostedProcess(all[i].id);
            EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
            CloseHandle(process);
        }
        // Teardown mirrors SetUp in reverse: COM is closed, then its state reset, and the root
        // goes last.
        CoUninitialize();
        stor::platform::resetComProcessState();
        FreshRoot::TearDown();
    }
    // A service with the stand-in registered, its log emptied.
    void registerStandIn(vdssim::Service& service) {
        // The loader has to be registered first, since -RegServer creates the loader's class to
        // reach RegisterProvider. The function returns void because the ASSERT macros leave it
        // with a plain return.
        ASSERT_EQ(service.registerLoader(), S_OK);
        ASSERT_EQ(runHosted("-RegServer"), 0u);
        // Registering has already written a RegisterProvider line. Removing the log lets a test
        // compare the complete log of its load without allowing for that line.
        std::remove(vdssim::callLogPath().c_str());
    }
    size_t firstProcess_ = 0;
};

// Runs the same two command lines twice each, so that both the first answer and the answer to a
// repeat are covered. The provider is never loaded here: the calls go from the hosted program to
// the loader, and the log holds these four and nothing else.
TEST_F(VdsSimTest, ProvidersRegisterThroughTheLoaderOnceAndUnregister) {
    vdssim::Service service;
    ASSERT_EQ(service.registerLoader(), S_OK);
    std::string output;
    EXPECT_EQ(runHosted("-RegServer", &output), 0u);
    EXPECT_EQ(output, "RegServer 0x00000000\n");
    EXPECT_EQ(runHosted("-RegServer"), static_cast<DWORD>(VDS_E_ALREADY_REGISTERED));
    // Exactly one entry proves that the refused second registration did not add a duplicate.
    auto registrations = vdssim::readRegistrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].name, "Stand-in Provider");
    EXPECT_EQ(registrations[0].type, VDS_PT_HARDWARE);
    EXPECT_EQ(registrations[0].version, "1.0");
    // The provider passes a null machine name; it is read back as an empty string, while the log
    // shows it as null.
    EXPECT_EQ(registrations[0].machineName, "");

    EXPECT_EQ(runHosted("-UnregServer"), 0u);
    EXPECT_EQ(runHosted("-UnregServer"), static_cast<DWORD>(VDS_E_OBJECT_NOT_FOUND));
    EXPECT_TRUE(vdssim::readRegistrations().empty());
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              std::string(kProviderLine) + "S_OK",
                              std::string(kProviderLine) + "VDS_E_ALREADY_REGISTERED",
                              "IVdsAdmin::UnregisterProvider({1E9B5F70-C2D4-4A83-B61F-0D5297E834C6}) -> S_OK",
                              "IVdsAdmin::UnregisterProvider({1E9B5F70-C2D4-4A83-B61F-0D5297E834C6}) -> "
                              "VDS_E_OBJECT_NOT_FOUND",
                          }));
}

// Compares the complete log of a load, so an added, dropped or reordered call fails the test. The
// object ids are new GUIDs at each load; the log uses labels such as S1.D1 in their place, and
// that makes a fixed expected text possible.
TEST_F(VdsSimTest, LoadingWalksEveryObjectAsTheServiceDoesAndUnloadingEndsTheProvider) {
    {
        // The inner block destroys the service before the log and the process list are examined,
        // so nothing it holds can keep the provider's process alive.
        vdssim::Service service;
        registerStandIn(service);
        ASSERT_TRUE(service.load());
        service.unload();
    }
    // Text shared by both subsystems, and below it by all five drives. The subsystem part closes
    // its line, while the drive part is followed by the slot number that ends the drive's name.
    const std::string subsystem =
        " status=1 health=1 buses=1 slots=8 controllers=1 rebuild=0";
    const std::string drive = " size=1073741824 name=\"Drive ";
    // Within each subsystem the order is properties, drives, LUNs, then the extents of each drive,
    // and after those the details of the LUN. Drive labels count from 1 and slots from 0, so S1.D3
    // is "Drive 2" in slot 2. Flags 0x2 mark the two drives under the LUN, 0x4 the unassigned
    // ones.
    std::vector<std::string> expected = {
        "CoCreateInstance(P1 \"Stand-in Provider\", {6A41C0D2-3B7E-4F15-9D28-70E15C84A239}, IVdsProviderPrivate) -> S_OK",
        "IVdsProviderPrivate::OnLoad(P1, machine=null) -> S_OK",
        "IUnknown::QueryInterface(P1, IVdsProvider) -> S_OK",
        "IUnknown::QueryInterface(P1, IVdsHwProvider) -> S_OK",
        "IUnknown::QueryInterface(P1, IVdsHwProviderType) -> S_OK",
        "IVdsProvider::GetProperties(P1) -> S_OK id={1E9B5F70-C2D4-4A83-B61F-0D5297E834C6} name=\"Stand-in Provider\" "
        "versionId={93D07A1B-58E2-4C6F-81A4-2F6BD0197E55} version=\"1.0\" type=2 flags=0x0 stripes=0x0 rebuild=0",
        "IVdsHwProviderType::GetProviderType(P1) -> S_OK type=1",
        "IVdsHwProvider::QuerySubSystems(P1) -> S_OK 2 objects",
        "IVdsSubSystem::GetProperties(S1) -> S_OK name=\"Stand-in A\" identification=\"SI-0001\" flags=0x0 stripes=0x0" +
            subsystem,
        "IVdsSubSystem::QueryDrives(S1) -> S_OK 3 objects",
        "IVdsDrive::GetProperties(S1.D1) -> S_OK" + drive +
            "0\" identification=\"SERIAL\" flags=0x2 status=1 health=1 bus=0 slot=0",
        "IVdsDrive::GetProperties(S1.D2) -> S_OK" + drive +
            "1\" identification=\"SERIAL\" flags=0x2 status=1 health=1 bus=0 slot=1",
        "IVdsDrive::GetProperties(S1.D3) -> S_OK" + drive +
            "2\" identification=\"SERIAL\" flags=0x4 status=1 health=1 bus=0 slot=2",
        "IVdsSubSystem::QueryLuns(S1) -> S_OK 1 objects",
        "IVdsLun::GetProperties(S1.L1) -> S_OK size=536870912 name=\"Mirror\" identification=\"LUN\" unmasking=\"*\" "
        "flags=0x0 type=13 status=1 health=1 transition=0 rebuild=0",
        "IVdsDrive::QueryExtents(S1.D1) -> S_OK 2 extents [drive=S1.D1 lun=S1.L1 size=268435456 used=1] "
        "[drive=S1.D1 lun=- size=536870912 used=0]",
        "IVdsDrive::QueryExtents(S1.D2) -> S_OK 2 extents [drive=S1.D2 lun=S1.L1 size=268435456 used=1] "
        "[drive=S1.D2 lun=- size=536870912 used=0]",
        "IVdsDrive::QueryExtents(S1.D3) -> S_OK 1 extents [drive=S1.D3 lun=- size=1073741824 used=0]",
        "IVdsLun::GetIdentificationData(S1.L1) -> S_OK version=1 type=0 bus=0 vendor=\"STANDIN\" product=\"LOGICAL\" "
        "revision=\"1.0\" serial=\"0001\" signature={0A1B2C3D-4E5F-4A6B-8C7D-6E5F40312213} identifiers=1 "
        "interconnects=0",
        "IVdsLun::QueryPlexes(S1.L1) -> S_OK 1 objects",
        "IVdsLunPlex::GetProperties(S1.L1.P1) -> S_OK size=536870912 type=10 status=1 health=1 transition=0 flags=0x0 "
        "stripe=0 rebuild=0",
        "IVdsLunPlex::QueryExtents(S1.L1.P1) -> S_OK 2 extents [drive=S1.D1 lun=S1.L1 size=268435456 used=1] "
        "[drive=S1.D2 lun=S1.L1 size=268435456 used=1]",
        "IVdsSubSystem::GetProperties(S2) -> S_OK name=\"Stand-in B\" identification=\"SI-0002\" flags=0x0 stripes=0x0" +
            subsystem,
        "IVdsSubSystem::QueryDrives(S2) -> S_OK 2 objects",
        "IVdsDrive::GetProperties(S2.D1) -> S_OK" + drive +
            "0\" identification=\"SERIAL\" flags=0x4 status=1 health=1 bus=0 slot=0",
        "IVdsDrive::GetProperties(S2.D2) -> S_OK" + drive +
            "1\" identification=\"SERIAL\" flags=0x4 status=1 health=1 bus=0 slot=1",
        "IVdsSubSystem::QueryLuns(S2) -> S_OK 0 objects",
        "IVdsDrive::QueryExtents(S2.D1) -> S_OK 1 extents [drive=S2.D1 lun=- size=1073741824 used=0]",
        "IVdsDrive::QueryExtents(S2.D2) -> S_OK 1 extents [drive=S2.D2 lun=- size=1073741824 used=0]",
        "IVdsProviderPrivate::OnUnload(P1, FALSE) -> S_OK",
    };
    EXPECT_EQ(logLines(), expected);
    // The provider's server ended once vdssim released the last of its objects.
    auto processes = stor::platform::hostedProcesses();
    // At least two processes ran: the -RegServer one from registerStandIn and the server that COM
    // started for the class. The later one is last in the list, and its -Embedding argument shows
    // that it was started by COM. TearDown then waits for its end.
    ASSERT_FALSE(processes.empty());
    EXPECT_EQ(processes.back().commandLine, "-Embedding");
}

// One notification mode with the log it should produce. The name becomes the last part of the
// test's name, so it may hold only letters and digits.
struct NotifyCase {
    const char* name;
    vdssim::NotifyMode mode;
    std::vector<std::string> expected;  // the log after the load
};

class NotifyTest : public VdsSimTest, public ::testing::WithParamInterface<NotifyCase> {};

// Runs one script in each mode. The provider does the same work every time; the modes differ in
// whether its notifications are received and in when the new LUN is looked up, and this shows in
// the order of the lines.
TEST_P(NotifyTest, NotificationsAreRecordedAndArrivalsLookedUp) {
    const NotifyCase& c = GetParam();
    {
        vdssim::Service service(c.mode);
        registerStandIn(service);
        ASSERT_TRUE(service.load());
        // Loading is covered by its own test, so its lines are dropped here and the expected list
        // starts with the script's first call.
        std::remove(vdssim::callLogPath().c_str());
        std::string error;
        // createlun only queues the work; the LUN comes into being, and its notifications are
        // sent, during "wait A1". The setflags line then causes a second, separate batch with one
        // record. The text after # checks that a comment may follow a command on its line.
        ASSERT_TRUE(service.runScript("createlun S1 10 1048576 S1.D3 stripe=65536  # a simple LUN\n"
                                      "wait A1\n"
                                      "setflags S1.D3 0x1\n",
                                      error))
            << error;
        service.unload();
    }
    auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    lines.pop_back();  // OnUnload
    EXPECT_EQ(lines, c.expected);
}

// CreateLun returns before any LUN exists, so its line ends with the operation's label A1, not
// with a LUN.
const std::string kCreate =
    "IVdsSubSystem::CreateLun(S1, type=10, size=1048576, 1 drives, mask=0x0 size=0 drives=0 stripe=65536 fastcrash=0 "
    "mostlyreads=0 writethrough=0 rebuild=0) -> S_OK async=A1";
// One batch of two records: the LUN (type 33) arrived and its drive (type 32) was modified. The
// new LUN is plain L1, without the S1 prefix that loaded objects have, because it is first heard
// of through this notification.
const std::string kNotifyCreate =
    "IVdsAdviseSink::OnNotify(2) -> S_OK\n  notify type=33 event=108 object=L1\n  notify type=32 event=107 "
    "object=S1.D3";
// 33 is the object type of a LUN, the same number the notification record carries; the provider
// compares both the type and the id.
const std::string kLookUp = "IVdsProviderPrivate::GetObject(L1, 33) -> S_OK";
const std::string kNewLun =
    "IVdsLun::GetProperties(L1) -> S_OK size=1048576 name=\"New\" identification=\"LUN\" unmasking=\"*\" flags=0x0 "
    "type=10 status=1 health=1 transition=0 rebuild=0";
// The output kind 50 belongs to a created LUN, and the operation hands over the LUN itself,
// already known as L1 from the notification.
const std::string kWait = "IVdsAsync::Wait(A1) -> S_OK result=S_OK output=50 lun=L1";
const std::string kFlags = "IVdsDrive::SetFlags(S1.D3, 0x1) -> S_OK";
const std::string kNotifyFlags = "IVdsAdviseSink::OnNotify(1) -> S_OK\n  notify type=32 event=107 object=S1.D3";

// A notification's record lines follow its OnNotify line in the same log entry.
std::vector<std::string> split(const std::vector<std::string>& entries) {
    std::vector<std::string> lines;
    for (const auto& entry : entries) {
        // An entry with line breaks becomes several elements, to match what logLines() returns:
        // kNotifyCreate turns into three lines, kWait stays one.
        std::istringstream in(entry);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
}

// A call's own line is written when it returns, so a notification sent during Wait stands before
// the Wait line. Outside puts the look-up after the Wait line, and Inside puts it before, because
// OnNotify has not returned yet. NoSink has neither batch nor look-up.
INSTANTIATE_TEST_SUITE_P(
    Modes, NotifyTest,
    ::testing::Values(
        // The service's way: the batch is recorded; the new LUN is looked up after the call that announced it.
        NotifyCase{"Outside", vdssim::NotifyMode::Outside,
                   split({kCreate, kNotifyCreate, kWait, kLookUp, kNewLun, kNotifyFlags, kFlags})},
        // A client that looks the LUN up from inside OnNotify, on another thread.
        NotifyCase{"Inside", vdssim::NotifyMode::Inside,
                   split({kCreate, kNotifyCreate, kLookUp, kNewLun, kWait, kNotifyFlags, kFlags})},
        // A callback object without IVdsAdviseSink: no notifications, the calls still work.
        NotifyCase{"NoSink", vdssim::NotifyMode::NoSink, split({kCreate, kWait, kFlags})}),
    [](const ::testing::TestParamInfo<NotifyCase>& info) { return std::string(info.param.name); });

// A LUN vdssim learns of after the load gets a label the script can name in its later commands, one that
// repeats no label of the loaded objects.
TEST_F(VdsSimTest, ALunCreatedByTheScriptIsNamedByItsLabel) {
    {
        // Outside mode is used because the label L1 has to exist before the script's third line:
        // the LUN is announced during "wait A1" and looked up right after that call.
        vdssim::Service service(vdssim::NotifyMode::Outside);
        registerStandIn(service);
        ASSERT_TRUE(service.load());
        std::remove(vdssim::callLogPath().c_str());
        std::string error;
        ASSERT_TRUE(service.runScript("createlun S1 10 1048576 S1.D3\nwait A1\n"
                                      "name L1 Scratch\nproperties L1\ndelete L1\nproperties L1\n",
                                      error))
            << error;
        // The leading line break ties the match to the start of a line, so that a label ending in
        // L1 doesn't count. The inventory shows what was last read: the LUN still appears, under
        // its new name, although the script has deleted it and the second properties call failed.
        EXPECT_NE(service.inventory().find("\nL1 lun size=1048576 name=\"Scratch\""), std::string::npos)
            << service.inventory();
        service.unload();
    }
    auto lines = split(logLines());
    // The creation is covered by the notification tests, so the comparison starts after the new
    // LUN's first properties line. The assertion comes before at + 1, which would be invalid if
    // nothing had been found.
    auto at = std::find(lines.begin(), lines.end(), kNewLun);
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(std::vector<std::string>(at + 1, lines.end()),
              (std::vector<std::string>{
                  "IVdsAdviseSink::OnNotify(1) -> S_OK",
                  "  notify type=33 event=110 object=L1",
                  "IVdsLunNaming::SetFriendlyName(L1, \"Scratch\") -> S_OK",
                  "IVdsLun::GetProperties(L1) -> S_OK size=1048576 name=\"Scratch\" identification=\"LUN\" "
                  "unmasking=\"*\" flags=0x0 type=10 status=1 health=1 transition=0 rebuild=0",
                  "IVdsAdviseSink::OnNotify(2) -> S_OK",
                  "  notify type=33 event=109 object=L1",
                  "  notify type=32 event=107 object=S1.D3",
                  "IVdsLun::Delete(L1) -> S_OK",
                  "IVdsLun::GetProperties(L1) -> VDS_E_OBJECT_DELETED",
                  "IVdsProviderPrivate::OnUnload(P1, FALSE) -> S_OK",
              }));
}

// Sends one script through most of the commands and checks the order, arguments and result of each
// call. A single expected failure, such as a refused status or a deleted LUN, is logged and the
// script goes on to its next line.
TEST_F(VdsSimTest, ScriptCommandsReachTheirMethodsAndDepartedObjectsAnswerAsDeleted) {
    {
        // Without a sink no notification lines come between the calls, which keeps the log at one
        // line a command.
        vdssim::Service service(vdssim::NotifyMode::NoSink);
        registerStandIn(service);
        ASSERT_TRUE(service.load());
        std::remove(vdssim::callLogPath().c_str());
        std::string error;
        // A1 is cancelled before anyone waits for it, so its work never runs; A2 is waited for and
        // is then too late to cancel. The name command takes the rest of its line, blanks
        // included, as "Data Volume" shows. The last three lines use a LUN that is deleted between
        // them.
        ASSERT_TRUE(service.runScript("maxcreate S1 10 S1.D1 S1.D3\n"
                                      "extend S1.L1 1048576 S1.D1\n"
                                      "cancel A1\n"
                                      "wait A1\n"
                                      "extend S1.L1 1048576\n"
                                      "status A2\n"
                                      "wait A2\n"
                                      "status A2\n"
                                      "cancel A2\n"
                                      "name S1.L1 Data Volume\n"
                                      "applyhints S1.L1 stripe=4096 mostlyreads=1\n"
                                      "queryhints S1.L1\n"
                                      "getdrive S2 0 1\n"
                                      "getdrive S2 3 3\n"
                                      "maintenance pulse S1.D1 1 3\n"
                                      "setstatus S1 4\n"
                                      "together setflags S2.D1 1 ; clearflags S2.D2 1\n"
                                      "delete S1.L1\n"
                                      "properties S1.L1\n"
                                      "delete S1.L1\n",
                                      error))
            << error;
        std::string bad;
        // These two scripts fail before they reach the provider: the message names the line and
        // the cause, and the exact comparison of the log's end below shows that they wrote
        // nothing.
        EXPECT_FALSE(service.runScript("wait A9\n", bad));
        EXPECT_EQ(bad, "line 1: wait: no asynchronous operation A9");
        EXPECT_FALSE(service.runScript("frobnicate S1\n", bad));
        EXPECT_EQ(bad, "line 1: unknown command: frobnicate");
        service.unload();
    }
    auto lines = logLines();
    // The first value is the smallest free space times the number of drives: S1.D1 has 536870912
    // bytes free and S1.D3 has 1073741824, so 536870912 times 2 gives 1073741824. A2 reports 0
    // percent until Wait runs it, and 100 afterwards.
    std::vector<std::string> expected = {
        "IVdsSubSystem::QueryMaxLunCreateSize(S1, type=10, 2 drives) -> S_OK max=1073741824",
        "IVdsLun::Extend(S1.L1, bytes=1048576, 1 drives) -> S_OK async=A1",
        "IVdsAsync::Cancel(A1) -> S_OK",
        "IVdsAsync::Wait(A1) -> S_OK result=VDS_E_OPERATION_CANCELED output=54",
        "IVdsLun::Extend(S1.L1, bytes=1048576, 0 drives) -> S_OK async=A2",
        "IVdsAsync::QueryStatus(A2) -> S_OK result=VDS_E_OPERATION_PENDING percent=0",
        "IVdsAsync::Wait(A2) -> S_OK result=S_OK output=54",
        "IVdsAsync::QueryStatus(A2) -> S_OK result=S_OK percent=100",
        "IVdsAsync::Cancel(A2) -> VDS_E_CANCEL_TOO_LATE",
        "IVdsLunNaming::SetFriendlyName(S1.L1, \"Data Volume\") -> S_OK",
        "IVdsLun::ApplyHints(S1.L1, mask=0x0 size=0 drives=0 stripe=4096 fastcrash=0 mostlyreads=1 writethrough=0 rebuild=0) -> S_OK",
        "IVdsLun::QueryHints(S1.L1) -> S_OK mask=0x0 size=0 drives=0 stripe=4096 fastcrash=0 mostlyreads=1 writethrough=0 rebuild=0",
        "IVdsSubSystem::GetDrive(S2, 0, 1) -> S_OK drive=S2.D2",
        "IVdsSubSystem::GetDrive(S2, 3, 3) -> VDS_E_OBJECT_NOT_FOUND",
        "IVdsMaintenance::PulseMaintenance(S1.D1, 1, 3) -> S_OK",
        "IVdsSubSystem::SetStatus(S1, 4) -> VDS_E_NOT_SUPPORTED",
    };
    // Six more lines follow the fixed part: two from the concurrent pair and four at the end.
    // Checking the size first keeps the iterators below within the log.
    ASSERT_GE(lines.size(), expected.size() + 6);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);
    // The two commands ran at once: both are there, in either order.
    std::vector<std::string> together(lines.begin() + static_cast<long>(expected.size()),
                                      lines.begin() + static_cast<long>(expected.size()) + 2);
    // Sorting removes the chance order of the two threads; ClearFlags comes before SetFlags in the
    // alphabet.
    std::sort(together.begin(), together.end());
    EXPECT_EQ(together, (std::vector<std::string>{"IVdsDrive::ClearFlags(S2.D2, 0x1) -> S_OK",
                                                  "IVdsDrive::SetFlags(S2.D1, 0x1) -> S_OK"}));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(expected.size()) + 2, lines.end()),
              (std::vector<std::string>{
                  "IVdsLun::Delete(S1.L1) -> S_OK",
                  "IVdsLun::GetProperties(S1.L1) -> VDS_E_OBJECT_DELETED",  // the wrapper outlives its LUN
                  "IVdsLun::Delete(S1.L1) -> VDS_E_OBJECT_DELETED",
                  "IVdsProviderPrivate::OnUnload(P1, FALSE) -> S_OK",
              }));
}

// A script may name any number where a method takes an enumeration, beyond the enumeration's range too: the
// call carries it as it is and the log shows the number.
TEST_F(VdsSimTest, EnumerationArgumentsBeyondTheirRangeReachTheProviderAsTheNumbersGiven) {
    {
        vdssim::Service service(vdssim::NotifyMode::NoSink);
        registerStandIn(service);
        ASSERT_TRUE(service.load());
        std::remove(vdssim::callLogPath().c_str());
        std::string error;
        // The provider doesn't look at the LUN type when it computes a maximum, so type 99
        // succeeds. The subsystem refuses maintenance whatever the operation, so the two other
        // lines show that the numbers arrive and are logged unchanged. 4294967295 is the largest
        // 32-bit value and must not be printed as -1.
        ASSERT_TRUE(service.runScript("maxcreate S1 99 S1.D1\n"
                                      "maintenance start S1 99\n"
                                      "maintenance pulse S1 4294967295 2\n",
                                      error))
            << error;
        service.unload();
    }
    auto lines = logLines();
    ASSERT_GE(lines.size(), 3u);
    // rfind with position 0 tests for a prefix. The maximum after "max=" is left open, since this
    // test is about the type number.
    EXPECT_EQ(lines[0].rfind("IVdsSubSystem::QueryMaxLunCreateSize(S1, type=99, 1 drives) -> S_OK max=", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[1], "IVdsMaintenance::StartMaintenance(S1, 99) -> VDS_E_NOT_SUPPORTED");
    EXPECT_EQ(lines[2], "IVdsMaintenance::PulseMaintenance(S1, 4294967295, 2) -> VDS_E_NOT_SUPPORTED");
}

// A physical disk as the system reads it: the storage device descriptor and the extended geometry with the
// partition information, laid out as Windows defines them.
class TestDisk : public stor::platform::DeviceHandler {
public:
    TestDisk(std::string serial, DWORD style, std::vector<uint8_t> signature)
        : serial_(std::move(serial)), style_(style), signature_(std::move(signature)) {}
    // Builds the complete reply for the control code and then copies as much of it as the caller's
    // buffer holds. The input is ignored, so each storage property query gets the device
    // descriptor.
    stor::platform::IoctlResult ioctl(uint32_t code, std::span<const uint8_t>, std::span<uint8_t> out) override {
        std::vector<uint8_t> bytes;
        // Writes at a byte offset with memcpy, which needs no alignment. The vector has to be long
        // enough beforehand, so each branch sizes it first.
        auto put32 = [&](size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
        if (code == 0x2D1400) {  // IOCTL_STORAGE_QUERY_PROPERTY: STORAGE_DEVICE_DESCRIPTOR
            // The fixed part takes 40 bytes, and the texts are appended behind it.
            bytes.assign(40, 0);
            bytes[8] = 0;   // direct-access device
            bytes[11] = 1;  // command queueing
            put32(28, 8);   // RAID bus
            const std::string texts[] = {"STANDIN", "LOGICAL", "1.0", serial_};
            for (size_t i = 0; i < 4; ++i) {
                // The offset is stored before the text is appended, while the vector's size is
                // still the place where the text will start. The four offsets stand at 12, 16, 20
                // and 24: "STANDIN" starts at 40, "LOGICAL" at 48, "1.0" at 56 and the serial at
                // 60.
                put32(12 + 4 * i, static_cast<uint32_t>(bytes.size()));
                bytes.insert(bytes.end(), texts[i].begin(), texts[i].end());
                bytes.push_back(0);
            }
            // The total size is known only now that the texts are in place; with the serial "0001"
            // it is 65.
            put32(4, static_cast<uint32_t>(bytes.size()));
        } else if (code == 0x700A0) {  // IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: geometry, size, partition information
            // The geometry takes 24 bytes and the disk size 8, so the partition information starts
            // at 32: its own length, 24, then the style at 36 and the signature or disk GUID at
            // 40. A GUID of 16 bytes just fills the 56.
            bytes.assign(56, 0);
            put32(32, 24);
            put32(36, style_);
            // A four-byte MBR signature leaves the 12 bytes after it zero. The signature may have
            // at most 16 bytes, or the copy would run past the buffer.
            std::memcpy(bytes.data() + 40, signature_.data(), signature_.size());
        } else {
            return {ERROR_INVALID_FUNCTION, 0};
        }
        // A caller with a short buffer, for instance one that first asks for the header to learn
        // the full size, gets the leading bytes and the number copied.
        size_t n = std::min(bytes.size(), out.size());
        std::memcpy(out.data(), bytes.data(), n);
        return {0, static_cast<uint32_t>(n)};
    }

private:
    std::string serial_;
    DWORD style_;
    std::vector<uint8_t> signature_;
};

// One disk identity and how the provider should answer it. The expected text starts at the
// signature, because the part of the line before it is the same for all cases apart from the
// serial.
struct DiskCase {
    const char* name;
    const char* serial;
    DWORD style;  // 0 MBR, 1 GPT
    std::vector<uint8_t> signature;
    std::string expected;  // the end of the log line
};

class CreatedLunTest : public VdsSimTest, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(CreatedLunTest, TheDiskIdentificationFindsItsLun) {
    const DiskCase& c = GetParam();
    // The disk has to be served before the script opens it. PhysicalDrive7 is never served, so
    // opening it fails.
    stor::platform::serveInProcess("\\\\.\\PhysicalDrive1", std::make_shared<TestDisk>(c.serial, c.style, c.signature));
    {
        vdssim::Service service(vdssim::NotifyMode::NoSink);
        registerStandIn(service);
        ASSERT_TRUE(service.load());
        std::remove(vdssim::callLogPath().c_str());
        std::string error;
        // A disk that can't be opened is logged and does not stop the script, so runScript
        // succeeds although its second line finds no device.
        ASSERT_TRUE(service.runScript("createdlun \\\\.\\PhysicalDrive1\ncreatedlun \\\\.\\PhysicalDrive7\n", error)) << error;
        service.unload();
    }
    stor::platform::stopServingInProcess("\\\\.\\PhysicalDrive1");
    auto lines = logLines();
    // One line for each disk and one for the unload. For the second disk no QueryIfCreatedLun line
    // may appear, as there is no identification to pass on.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "IVdsHwProviderPrivate::QueryIfCreatedLun(P1, \"\\\\.\\PhysicalDrive1\", vendor=\"STANDIN\" "
                        "product=\"LOGICAL\" serial=\"" + std::string(c.serial) + "\" signature=" + c.expected);
    EXPECT_EQ(lines[1], "CreateFileA(\"\\\\.\\PhysicalDrive7\") -> error 2");
}

// The provider's mirror signature as it lies in memory: the first three GUID fields have their low
// byte first, so 0x0a1b2c3d becomes 3d 2c 1b 0a, and the last eight bytes keep their order.
const std::vector<uint8_t> kMirror = {0x3d, 0x2c, 0x1b, 0x0a, 0x5f, 0x4e, 0x6b, 0x4a,
                                      0x8c, 0x7d, 0x6e, 0x5f, 0x40, 0x31, 0x22, 0x13};

// The cases vary one thing at a time. OtherSerial has the right signature but fails the text
// comparison, which comes first; MbrSignature passes that and fails on the signature.
INSTANTIATE_TEST_SUITE_P(
    Disks, CreatedLunTest,
    ::testing::Values(
        DiskCase{"GptOfTheLun", "0001", 1, kMirror, "{0A1B2C3D-4E5F-4A6B-8C7D-6E5F40312213}) -> S_OK lun=S1.L1"},
        DiskCase{"OtherSerial", "0002", 1, kMirror,
                 "{0A1B2C3D-4E5F-4A6B-8C7D-6E5F40312213}) -> VDS_E_OBJECT_NOT_FOUND"},
        // An MBR disk has only four bytes of signature: the rest stays zero and matches no LUN here.
        DiskCase{"MbrSignature", "0001", 0, {0x3d, 0x2c, 0x1b, 0x0a},
                 "{0A1B2C3D-0000-0000-0000-000000000000}) -> VDS_E_OBJECT_NOT_FOUND"}),
    [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

TEST_F(VdsSimTest, OnUnloadWhileCallsAreInFlightLeavesWrappersThatAnswerDeleted) {
    {
        vdssim::Service service(vdssim::NotifyMode::Outside);
        registerStandIn(service);
        ASSERT_TRUE(service.load());
        std::remove(vdssim::callLogPath().c_str());
        std::string error;
        // The first command runs OnUnload at the same time as the properties call; the two lines
        // after it run once the provider's objects are gone, through wrappers vdssim still holds.
        ASSERT_TRUE(service.runScript("onunload properties S1.D1\n"
                                      "properties S1.L1\n"
                                      "setflags S1.D3 1\n",
                                      error))
            << error;
        service.unload();
    }
    auto lines = logLines();
    // Three script lines give four calls, because the first makes two. The fifth is the OnUnload
    // of the regular unload(), which succeeds a second time as the provider then has nothing left
    // to drop.
    ASSERT_EQ(lines.size(), 5u);
    // The first two ran at once: the drive answers as before or as deleted, whichever came first.
    std::vector<std::string> first(lines.begin(), lines.begin() + 2);
    // After sorting, the drive's line is first and OnUnload second, since "IVdsDrive" comes before
    // "IVdsProvider".
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first[1], "IVdsProviderPrivate::OnUnload(P1, FALSE) -> S_OK");
    EXPECT_TRUE(first[0] == "IVdsDrive::GetProperties(S1.D1) -> VDS_E_OBJECT_DELETED" ||
                first[0].rfind("IVdsDrive::GetProperties(S1.D1) -> S_OK size=1073741824", 0) == 0)
        << first[0];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"IVdsLun::GetProperties(S1.L1) -> VDS_E_OBJECT_DELETED",
                                        "IVdsDrive::SetFlags(S1.D3, 0x1) -> VDS_E_OBJECT_DELETED",
                                        "IVdsProviderPrivate::OnUnload(P1, FALSE) -> S_OK"}));
}

TEST_F(VdsSimTest, TheProgramRegistersLoadsAndPrintsTheInventory) {
    // Runs the real program through a shell and returns its exit code, or -1 if it couldn't be
    // started or didn't exit normally. The pipe is read to its end before pclose, so that a long
    // output can't block the program.
    auto run = [](const std::string& arguments, std::string& output) {
        std::string command = std::string(VDSSIM_PROGRAM) + " --load " + VDS_STANDIN_LIBRARY + " " + arguments;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return -1;
        char buffer[4096];
        output.clear();
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        int status = ::pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string output;
    ASSERT_EQ(run("exec vdsstandin -RegServer", output), 0);
    EXPECT_EQ(output, "RegServer 0x00000000\nexit code 0x0\n");
    // A failure the program ends with is named beside its number.
    ASSERT_EQ(run("exec vdsstandin -RegServer", output), 3);
    EXPECT_EQ(output, "RegServer 0x80042403\nexit code 0x80042403 (VDS_E_ALREADY_REGISTERED)\n");
    std::string script = root_ + "/script.txt";
    // The stream is a temporary: it is closed at the end of this statement, so the script is
    // complete on disk before the program opens it.
    std::ofstream(script) << "delete S1.L1\n";
    ASSERT_EQ(run("run " + script, output), 0);
    // The inventory after the load, then after the script, read again: the deleted LUN is gone.
    const std::string before = "Inventory before the script:\n", after = "Inventory after the script:\n";
    ASSERT_EQ(output.rfind(before, 0), 0u) << output;
    // The second heading divides the output, so that a line can be required in one inventory and
    // forbidden in the other.
    const size_t split = output.find(after);
    ASSERT_NE(split, std::string::npos) << output;
    const std::string first = output.substr(0, split), second = output.substr(split);
    for (const std::string& inventory : {first, second}) {
        EXPECT_NE(
            inventory.find("\nP1 provider \"Stand-in Provider\" {1E9B5F70-C2D4-4A83-B61F-0D5297E834C6}\n"),
            std::string::npos);
        EXPECT_NE(inventory.find("\nS2.D2 drive size=1073741824"), std::string::npos);
    }
    EXPECT_NE(first.find("\nS1.L1 lun size=536870912 name=\"Mirror\""), std::string::npos);
    EXPECT_EQ(second.find("S1.L1"), std::string::npos) << second;
    // Each run's part of the log begins with its command; the objects are walked again after the script.
    auto lines = logLines();
    // Gives the index of a line, or the number of lines if it isn't there. For that reason the
    // index is checked against the size before it is used to read the following line.
    auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "=== vdssim exec vdsstandin -RegServer");
    // Two headings from two runs show that the program appends to the log and doesn't start it
    // anew.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "=== vdssim exec vdsstandin -RegServer"), 2);
    const auto runStart = at("=== vdssim run " + script), deleted = at("IVdsLun::Delete(S1.L1) -> S_OK");
    ASSERT_LT(deleted, static_cast<long>(lines.size()));
    EXPECT_LT(runStart, deleted);
    // The line directly after the deletion is the start of a new walk over the subsystems, and
    // that is what makes the second inventory differ from the first.
    EXPECT_EQ(lines[static_cast<size_t>(deleted) + 1],
              "IVdsHwProvider::QuerySubSystems(P1) -> S_OK 2 objects");
    EXPECT_EQ(lines.back(), "IVdsProviderPrivate::OnUnload(P1, FALSE) -> S_OK");
}

}  // namespace
