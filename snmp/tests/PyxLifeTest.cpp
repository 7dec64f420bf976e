// pyx-snmp's refresh thread and life cycle: queries never wait for the agent, SnmpExtensionClose ends the
// thread wherever it waits, the pause while the agent is away, and unloading without closing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/machine_root.h"
#include "platform/seam_control.h"
#include "snmp/Extension.h"
#include "snmp/tests/PyxHost.h"

using namespace pyx_test;

namespace {

// One adapter without drives. Its typeName comes back as view.201.1.1.4.1 = "T", and its
// overallStatus 2 comes back as view.100.5.0 = 5.
const char kConfig[] = "<config><adapter><typeName>T</typeName><overallStatus>2</overallStatus></adapter></config>";

using PyxLife = PyxFixture;

// What the library writes to standard error while it lives.
class StandardErrorCapture {
public:
    // Flushing first sends text still buffered to the old standard error, so the file holds only
    // what is written after this point.
    StandardErrorCapture() {
        std::fflush(stderr);
        // An array and not a string literal, because mkstemp writes the real file name over the
        // XXXXXX.
        char pattern[] = "/tmp/stor-pyx-stderr-XXXXXX";
        fd_ = ::mkstemp(pattern);
        path_ = pattern;
        // The duplicate keeps the original standard error open while descriptor 2 points to the
        // file; restore() needs it to switch back.
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(fd_, STDERR_FILENO);
    }
    ~StandardErrorCapture() {
        restore();
        ::unlink(path_.c_str());
    }
    // Everything written so far; standard error is its own again from here.
    std::string text() {
        // Restoring first flushes what is still buffered into the file, so the read below sees it.
        restore();
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    void restore() {
        // text() and the destructor both come here. Once saved_ is -1 the second call does
        // nothing, so no descriptor is closed twice.
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::close(fd_);
        // Marks standard error as restored for the next call.
        saved_ = -1;
    }
    int fd_ = -1, saved_ = -1;
    std::string path_;
};

TEST_F(PyxLife, QueriesAreAnsweredWhileTheAgentStallsAFetch) {
    auto agent = startAgent(kConfig);
    PyxHost host;
    ASSERT_TRUE(host.init());
    ASSERT_TRUE(agent->waitForHeld(1));  // the thread waits for the next event
    // The fault is set only now, with the thread held in its wait, so that the two fetches of init
    // have passed and the "once" is spent on the getConfig that the event causes.
    agent->addFault(agent::parseFault({"stall", "once", "on", "getConfig"}));
    agent->postEvent(event(201, 1, "wake up"));
    ASSERT_TRUE(agent->waitForRecords(3));  // the init's two fetches and the answered wait
    ASSERT_TRUE(agent->waitForHeld(1));     // the stalled getConfig
    // Asked while getConfig is still held: a query that waited for the agent would hang here.
    Answer answer = host.get({"view.201.1.1.4.1", "view.100.5.0"});
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.vars[0].str(), "view.201.1.1.4.1 = \"T\"") << "the rows of the last cycle";
    EXPECT_EQ(answer.vars[1].str(), "view.100.5.0 = 5");
    host.close();  // ends the stalled fetch
    // The stalled request enters the log only when its connection ends, so the fourth record shows
    // that closing cut it off.
    ASSERT_TRUE(agent->waitForRecords(4));
    const auto log = agent->log();
    ASSERT_EQ(log.size(), 4u) << "no connection after the stop";
    EXPECT_EQ(log[3].method, "getConfig");
    EXPECT_EQ(log[3].faults, "stall");
    EXPECT_EQ(log[3].closedBy, "client");
}

TEST_F(PyxLife, CloseEndsAHeldWaitForTheNextEvent) {
    auto agent = startAgent(kConfig);
    PyxHost host;
    ASSERT_TRUE(host.init());
    ASSERT_TRUE(agent->waitForHeld(1));
    host.close();
    // The two fetches of init are records 0 and 1; the wait becomes record 2 once the close has
    // ended it.
    ASSERT_TRUE(agent->waitForRecords(3));
    EXPECT_EQ(agent->log()[2].method, "waitNextEvent");
    EXPECT_EQ(agent->log()[2].closedBy, "client");
    // Closed, the library starts again from nothing.
    ASSERT_TRUE(host.init());
    EXPECT_EQ(host.get({"view.201.1.1.4.1"}).vars[0].str(), "view.201.1.1.4.1 = \"T\"");
}

TEST_F(PyxLife, WhileTheAgentIsAwayTheTablesAreEmptyAndTheThreadPaces) {
    // Declared first and so destroyed last: the real clock returns after the host, the capture and
    // the agent are gone, also when an ASSERT leaves the test early.
    struct RealClockAfterwards {
        ~RealClockAfterwards() { stor::seam::useRealClock(); }
    } realClockAfterwards;
    // Set before init() starts the thread, so its first pause already runs on the virtual clock.
    stor::seam::useVirtualClock();
    auto agent = startAgent(kConfig);
    agent->addFault(agent::parseFault({"down", "always"}));
    StandardErrorCapture capture;
    PyxHost host;
    ASSERT_TRUE(host.init()) << "the library starts without the agent";
    EXPECT_EQ(host.get({"view.201.1.1.4.1"}).status, SNMP_ERRORSTATUS_NOSUCHNAME);
    // With no rows in any table, GETNEXT from the last scalar of group 100 goes straight to group
    // 2000.
    EXPECT_EQ(host.next({"view.100.5.0"}).vars[0].str(), "view.2000.1.0 = 0");
    // Each failed attempt is followed by a pause on the seam clock: 1, 2, 4, 8, 16, then 30 s each.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 1000u * (1 + 2 + 4 + 8 + 16 + 30 + 30)) std::this_thread::yield();

    // The pauses waited for above add up to 91 virtual seconds, past the point where the pause
    // stops growing.
    agent->clearFaults();
    ASSERT_TRUE(agent->waitForHeld(1));  // back: the thread waits for its next event
    agent->postEvent(event(201, 1, "agent back"));
    ASSERT_TRUE(agent->waitForRecords(3));
    // Held again means the thread has finished the refresh the event caused, so the query below
    // finds the new rows.
    ASSERT_TRUE(agent->waitForHeld(1));
    EXPECT_EQ(host.get({"view.201.1.1.4.1"}).vars[0].str(), "view.201.1.1.4.1 = \"T\"");

    // Seven cycles without the agent, one line saying so: the port tried and the file that named it.
    const std::string port = "127.0.0.1:" + std::to_string(agent->port());
    // The message names the path as the platform layer resolves it, so the expected text must go
    // through the same call.
    const std::string properties =
        stor::platform::resolvePath("C:\\Program Files\\Corvane\\SNMP\\Wexfold.pps");
    // The whole text is compared, so a line repeated for a later failed attempt would fail the
    // test.
    EXPECT_EQ(capture.text(), "pyx-snmp: the management agent does not answer: " + port +
                                  ", the port named by " + properties +
                                  "\npyx-snmp: the management agent answers again on " + port + "\n");
}

TEST(AgentOutageReport, OneLinePerOutageNamingThePortAndWhereItCameFrom) {
    using stor::snmp::AgentPortLookup;
    using stor::snmp::AgentWait;
    const AgentPortLookup fromFile{40000, AgentPortLookup::Origin::PropertiesFile, "/r/c/pyx/wexfold.pps",
                                   ""};
    const AgentPortLookup moved{40001, AgentPortLookup::Origin::PropertiesFile, "/r/c/pyx/wexfold.pps", ""};
    // With the default port, the last field gives the reason the file was not used, and the line
    // shows it in brackets.
    const AgentPortLookup byDefault{34572, AgentPortLookup::Origin::Default, "/r/c/pyx/wexfold.pps",
                                    "no properties file /r/c/pyx/wexfold.pps"};
    // Port 0 cannot be connected to, so the line says "no usable port" and quotes the 0 in place
    // of an address.
    const AgentPortLookup unusable{0, AgentPortLookup::Origin::PropertiesFile, "/r/c/pyx/wexfold.pps", ""};
    struct Step {
        AgentWait wait;
        AgentPortLookup lookup;
        std::string line;
    };
    const std::string away = "the management agent does not answer: ";
    // The order matters, since each expected line depends on the steps before it. Within one
    // outage a repeated failure or a timeout is silent, but a changed port, 40000 to 40001, is
    // reported anew. The first answer after an outage gives a line; the next answer gives none.
    const Step steps[] = {
        {AgentWait::Answered, fromFile, ""},
        {AgentWait::Failed, fromFile, away + "127.0.0.1:40000, the port named by /r/c/pyx/wexfold.pps"},
        {AgentWait::Failed, fromFile, ""},
        {AgentWait::TimedOut, fromFile, ""},
        {AgentWait::Failed, fromFile, ""},
        {AgentWait::Failed, moved, away + "127.0.0.1:40001, the port named by /r/c/pyx/wexfold.pps"},
        {AgentWait::Failed, moved, ""},
        {AgentWait::Answered, moved, "the management agent answers again on 127.0.0.1:40001"},
        {AgentWait::Answered, moved, ""},
        {AgentWait::Failed, byDefault,
         away + "127.0.0.1:34572, the default port (no properties file /r/c/pyx/wexfold.pps)"},
        {AgentWait::Stopped, byDefault, ""},
        {AgentWait::Failed, unusable, away + "no usable port: /r/c/pyx/wexfold.pps names 0"},
        {AgentWait::Failed, unusable, ""},
    };
    // One object for all steps, because it must remember the outage from one call to the next.
    stor::snmp::AgentOutageReport report;
    int index = 0;
    for (const Step& step : steps) {
        EXPECT_EQ(report.after(step.wait, [&] { return step.lookup; }), step.line) << "step " << index;
        ++index;
    }
}

TEST_F(PyxLife, UnloadedWithoutCloseTheThreadKeepsTheLibraryLoaded) {
    auto agent = startAgent(kConfig);
    {
        PyxHost host;
        ASSERT_TRUE(host.init());
        // The thread must be up and in its wait before the host lets go, since it is the thread
        // that keeps the library loaded.
        ASSERT_TRUE(agent->waitForHeld(1));
        host.forget();  // the host unloads it without SnmpExtensionClose
    }
    PyxHost again;  // the same library, still loaded by the thread's own reference, still running
    ASSERT_TRUE(again.loaded());
    // There is no second init() here: the row comes from the tables that the first one filled.
    EXPECT_EQ(again.get({"view.201.1.1.4.1"}).vars[0].str(), "view.201.1.1.4.1 = \"T\"");
    // Ends the thread, whose held wait then becomes the third record, while the agent is still
    // there to log it.
    again.close();
    ASSERT_TRUE(agent->waitForRecords(3));
}

TEST(RefreshBackoff, DoublesWhileTheAgentStaysAwayAndResetsOnAnAnswer) {
    using stor::snmp::AgentWait;
    stor::snmp::RefreshBackoff backoff;
    // A timeout counts as a failure: 2000 becomes 4000. Doubling 16000 would give 32000, so the
    // pause stops at 30000. An answer gives 0, and the next failure starts at 1000 again.
    const std::pair<AgentWait, DWORD> steps[] = {
        {AgentWait::Answered, 0},    {AgentWait::Failed, 1000},   {AgentWait::Failed, 2000},
        {AgentWait::TimedOut, 4000}, {AgentWait::Failed, 8000},   {AgentWait::Failed, 16000},
        {AgentWait::Failed, 30000},  {AgentWait::Failed, 30000},  {AgentWait::Answered, 0},
        {AgentWait::Failed, 1000},
    };
    for (const auto& [wait, pause] : steps) EXPECT_EQ(backoff.after(wait), pause);
}

}  // namespace
