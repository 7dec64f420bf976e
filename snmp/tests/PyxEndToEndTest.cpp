// pyx-snmp itself through pyx-snmp-agentx and a real snmpd, fed by agentsim: what managers read with the SNMP
// tools, the traps made from the agent's events at both kinds of trap sink, the agent going away and coming
// back, and the host's stop while the library waits on the agent.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "snmp/tests/PyxHost.h"
#include "snmp/tests/SnmpdFixture.h"

namespace stor_test::snmp {
namespace {

// Runs the whole chain as separate processes and looks at it from outside, through the SNMP tools
// and the trap log. For each test the fixture starts the trap receiver, snmpd, the agent and the
// host, in that order. The agent's data comes out as variables, and events posted to it come out
// as traps, one at each sink. Both sinks end up in one log, where a line starting with "0|" is a
// version 1 trap and one with "1|" a version 2c trap. Refreshes happen in their own time, so the
// tests that depend on one poll for its effect.
const std::string kView = ".1.3.6.1.4.1.32473.14.1";
const std::string kScenarios = std::string(STOR_SOURCE_DIR) + "/sim/agent/scenarios";

// The chain is built anew for each test, so a test may stop the agent or the host without
// disturbing the next one.
class PyxEndToEnd : public SnmpdFixture {
protected:
    void SetUp() override {
        SnmpdFixture::SetUp();
        // A fatal failure in the base class only returns from its own SetUp, so it has to be asked
        // for here; ASSERT_NO_FATAL_FAILURE does the same for the helpers below.
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(startTrapReceiver());
        ASSERT_NO_FATAL_FAILURE(startSnmpd());
        // The library where the installation puts it, under the machine root; the registration names it there.
        std::string folder = root_ + "/c/program files/corvane/snmp";
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(PYX_SNMP_LIBRARY, folder + "/libpyx-snmp.so");
        ASSERT_EQ(runProgram({PYX_SNMP_AGENTX, "register"}).exitCode, 0);
        // startAgent returns once the agent is serving, so the host starts with an agent already
        // there to be read.
        ASSERT_NO_FATAL_FAILURE(startAgent(scenario()));
        ASSERT_NO_FATAL_FAILURE(startHost(kView + ".100.1.0"));
    }

    // Called from SetUp and not from a constructor, so a derived fixture's override takes effect.
    virtual std::string scenario() const { return kScenarios + "/one-adapter.txt"; }

    void startAgent(const std::string& scenarioPath) {
        agent_ = std::make_unique<Child>();
        std::string out = folder_ + "/agentsim.out";
        // A test may start the agent a second time. The serving line left by the first run would
        // end the wait below before the new agent is ready.
        std::filesystem::remove(out);
        ASSERT_TRUE(agent_->start({AGENTSIM_PROGRAM, "--root", root_, "--register", "--scenario", scenarioPath}, out));
        // The wait also ends when the process exits, so an agent that fails at start is reported
        // at once with its output; the check after it tells the two outcomes apart.
        ASSERT_TRUE(waitFor([&] { return !agent_->running() || readFile(out).find("agentsim: serving") != std::string::npos; }))
            << readFile(out);
        ASSERT_TRUE(agent_->running()) << readFile(out);
    }

    // Runs agentsim once more as a command, on the same root as the serving one. A failed ASSERT
    // leaves only this helper: the test is marked as failed, but its body goes on.
    void agentsim(const std::vector<std::string>& command) {
        std::vector<std::string> argv = {AGENTSIM_PROGRAM, "--root", root_};
        argv.insert(argv.end(), command.begin(), command.end());
        ToolResult result = runProgram(argv);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    }

    // Polls the log until at least `count` lines contain the text. When the time runs out it
    // returns what it has, so callers check the size themselves. The lines keep the order of the
    // log, which the test of the event order relies on.
    std::vector<std::string> trapLines(const std::string& text, size_t count) {
        std::vector<std::string> found;
        waitFor([&] {
            // Each poll reads the log from its beginning, so lines kept from the poll before would
            // be counted twice.
            found.clear();
            for (const auto& line : lines(readFile(folder_ + "/traps.log")))
                if (line.find(text) != std::string::npos) found.push_back(line);
            return found.size() >= count;
        });
        return found;
    }

    void TearDown() override {
        // The reverse of the start order: the host, then the agent, then what the base class
        // holds.
        host_.reset();
        agent_.reset();
        SnmpdFixture::TearDown();
    }

    std::unique_ptr<Child> agent_;
};

class PyxEmptyAgent : public PyxEndToEnd {
protected:
    std::string scenario() const override { return kScenarios + "/empty.txt"; }
};

TEST_F(PyxEndToEnd, ScalarsInBothVersions) {
    for (const std::string version : {"1", "2c"}) {
        ToolResult result = tool("snmpget", version, {"-On"},
                                 {kView + ".100.1.0", kView + ".100.2.0", kView + ".100.3.0", kView + ".100.4.0",
                                  kView + ".100.5.0", kView + ".2000.1.0"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::vector<std::string> got = lines(result.out);
        ASSERT_EQ(got.size(), 6u) << result.out;
        EXPECT_EQ(got[0], kView + ".100.1.0 = INTEGER: 1");
        EXPECT_EQ(got[1], kView + ".100.2.0 = INTEGER: 2");
        // Only the name and type are fixed here, since the uptime differs from run to run.
        EXPECT_EQ(got[2].rfind(kView + ".100.3.0 = INTEGER: ", 0), 0u) << got[2];
        EXPECT_EQ(got[3].rfind(kView + ".100.4.0 = STRING: \"", 0), 0u) << got[3];
        EXPECT_NE(got[3].find("Corvane"), std::string::npos) << got[3];
        EXPECT_EQ(got[4], kView + ".100.5.0 = INTEGER: 5");  // the adapter's overall status 2, remapped
        EXPECT_EQ(got[5], kView + ".2000.1.0 = INTEGER: 0");
    }
}

TEST_F(PyxEndToEnd, MissingNamesAndWrites) {
    // The same missing name shows differently by version: version 1 fails the whole request with
    // noSuchName, while 2c answers normally and puts the exception in the variable's place.
    ToolResult v1 = tool("snmpget", "1", {"-On"}, {kView + ".100.6.0"});
    EXPECT_NE(v1.err.find("(noSuchName)"), std::string::npos) << v1.out << v1.err;
    EXPECT_NE(v1.err.find("Failed object: " + kView + ".100.6.0"), std::string::npos) << v1.err;
    EXPECT_EQ(get(kView + ".100.6.0"), kView + ".100.6.0 = No Such Object available on this agent at this OID");

    ToolResult set2 = tool("snmpset", "2c", {"-On"}, {kView + ".100.1.0", "i", "7"}, "private");
    EXPECT_NE(set2.err.find("notWritable"), std::string::npos) << set2.err;
    // Version 1 has no notWritable error on the wire, so the same refusal reaches its manager as
    // noSuchName.
    ToolResult set1 = tool("snmpset", "1", {"-On"}, {kView + ".100.1.0", "i", "7"}, "private");
    EXPECT_NE(set1.err.find("noSuchName"), std::string::npos) << set1.err;
    // Both writes offered 7, so reading 1 shows that neither took effect.
    EXPECT_EQ(get(kView + ".100.1.0"), kView + ".100.1.0 = INTEGER: 1");
}

TEST_F(PyxEndToEnd, EnclosureEventBecomesATrapAtBothSinks) {
    agentsim({"post-event", "509", "10", "Enclosure 1 door opened"});
    // Generic code 6 means enterprise-specific, so the number after it, 1020, identifies the trap.
    std::vector<std::string> v1 = trapLines("|" + kView + "|6|.1020|", 1);
    ASSERT_EQ(v1.size(), 1u) << readFile(folder_ + "/traps.log");
    EXPECT_EQ(v1[0].rfind("0|", 0), 0u);
    // The port shows which sink the line came through, not only which form the trap has.
    EXPECT_NE(v1[0].find(":" + std::to_string(trapPortV1_) + "|"), std::string::npos) << v1[0];
    // One string for all four bindings, so their order is checked as well as their values.
    EXPECT_NE(v1[0].find("|6|.1020|" + kView + ".9000.2 = INTEGER: 1\t" + kView + ".9000.6 = INTEGER: 10\t" + kView +
                         ".9000.11 = STRING: \"Enclosure 1 door opened\"\t" + kView + ".9000.7 = INTEGER: 1"),
              std::string::npos)
        << v1[0];
    // Version 2c has no generic and specific fields. The trap's identity is an OID made of the
    // enterprise, a 0 and the specific code, here the view followed by .0.1020.
    std::vector<std::string> v2 = trapLines(".1.3.6.1.6.3.1.1.4.1.0 = OID: " + kView + ".0.1020", 1);
    ASSERT_EQ(v2.size(), 1u) << readFile(folder_ + "/traps.log");
    EXPECT_EQ(v2[0].rfind("1|", 0), 0u);
    EXPECT_NE(v2[0].find(":" + std::to_string(trapPortV2_) + "|"), std::string::npos) << v2[0];
}

// The uptime scalar counts seconds since each library's own start: masked where two walks are compared.
std::vector<std::string> masked(std::vector<std::string> walk) {
    // Only the value is replaced. The line stays in place, so a missing or misplaced uptime still
    // makes the walks differ.
    for (auto& line : walk)
        if (line.rfind(kView + ".100.3.0 = ", 0) == 0) line = kView + ".100.3.0 = (uptime)";
    return walk;
}

// The walk pyx-snmp gives a host in the test's own process, written as snmpwalk -On writes it.
std::vector<std::string> inProcessWalk() {
    pyx_test::PyxHost pyx;
    EXPECT_TRUE(pyx.loaded());
    if (!pyx.loaded() || !pyx.init()) return {};
    std::vector<std::string> walk;
    for (const auto& var : pyx.walk()) {
        // PyxHost writes names as "view.100.1.0"; dropping the four letters of "view" leaves
        // ".100.1.0" to append to the numeric view.
        std::string name = kView + var.name.substr(4);
        if (var.type == ASN_INTEGER) walk.push_back(name + " = INTEGER: " + std::to_string(var.number));
        else if (var.type == ASN_OCTETSTRING) walk.push_back(name + " = STRING: \"" + var.text + "\"");
        else walk.push_back(name + " = ?");
    }
    pyx.close();
    return walk;
}

TEST_F(PyxEndToEnd, WalksThroughSnmpdEqualTheLibrarysOwnWalk) {
    std::vector<std::string> expected = masked(inProcessWalk());
    // Six scalars are there even without tables, so more than six shows that table cells take part
    // in the comparison. It also stops the test when the library could not be loaded or
    // initialised.
    ASSERT_GT(expected.size(), 6u);
    struct Case {
        std::string program, version;
    };
    for (const Case& c : {Case{"snmpwalk", "2c"}, Case{"snmpwalk", "1"}, Case{"snmpbulkwalk", "2c"}}) {
        // The walk starts above the view, so a variable answered beside it would show up as an
        // extra line.
        ToolResult result = tool(c.program, c.version, {"-On"}, {".1.3.6.1.4.1.32473"});
        EXPECT_EQ(result.exitCode, 0) << c.program << " v" << c.version << ": " << result.err;
        EXPECT_EQ(result.err, "") << c.program << " v" << c.version;
        EXPECT_EQ(masked(lines(result.out)), expected) << c.program << " v" << c.version;
    }
}

TEST_F(PyxEndToEnd, WithTheMibModuleEveryLineShowsAName) {
    ToolResult result = tool(
        "snmpwalk", "2c", {"-M", "-" + std::string(STOR_SOURCE_DIR) + "/snmp/mib", "-m", "CORVANE-PYX-MIB"},
        {".1.3.6.1.4.1.32473"});
    // Complaints of the MIB parser go to standard error, so it must stay empty.
    EXPECT_EQ(result.err, "");
    std::vector<std::string> walked = lines(result.out);
    ASSERT_GT(walked.size(), 6u);
    for (const auto& line : walked) EXPECT_EQ(line.rfind("CORVANE-PYX-MIB::", 0), 0u) << line;
    EXPECT_EQ(walked.front(), "CORVANE-PYX-MIB::agentInfoAttribute1.0 = INTEGER: 1");
    EXPECT_EQ(walked.back(), "CORVANE-PYX-MIB::pyxGroup2000Value.0 = INTEGER: 0");
}

TEST_F(PyxEndToEnd, EventsPostedTogetherArriveOldestFirstAndOnlyOnce) {
    // The scenario's own events were reported at the first refresh; wait for the last of them.
    ASSERT_EQ(trapLines("Logical drive 1 is degraded", 2).size(), 2u) << readFile(folder_ + "/traps.log");
    agentsim({"post-event", "509", "20", "first together"});
    agentsim({"post-event", "505", "21", "second together"});
    // Two events at two sinks make four lines.
    std::vector<std::string> both = trapLines(" together\"", 4);
    ASSERT_EQ(both.size(), 4u) << readFile(folder_ + "/traps.log");
    std::vector<std::string> firstV1, firstV2;
    // The two sinks' lines may interleave in the log, so the order is checked for each sink
    // separately.
    for (const auto& line : both) (line.rfind("0|", 0) == 0 ? firstV1 : firstV2).push_back(line);
    ASSERT_EQ(firstV1.size(), 2u);
    EXPECT_NE(firstV1[0].find("first together"), std::string::npos) << firstV1[0];
    EXPECT_NE(firstV1[1].find("second together"), std::string::npos) << firstV1[1];
    ASSERT_EQ(firstV2.size(), 2u);
    EXPECT_NE(firstV2[0].find("first together"), std::string::npos) << firstV2[0];

    // A later event makes another refresh: the ones reported before are not sent again.
    agentsim({"post-event", "201", "22", "after the pair"});
    ASSERT_EQ(trapLines("after the pair", 2).size(), 2u);
    // The later event has arrived by now, so a repeat sent ahead of it would already be in the log
    // and raise the count above 4.
    EXPECT_EQ(trapLines(" together\"", 4).size(), 4u);
    EXPECT_EQ(trapLines("Adapter 1 started", 2).size(), 2u);
}

TEST_F(PyxEndToEnd, AgentDownEmptiesTheTablesAndTheyFillAgainWhenItIsBack) {
    auto walk = [&] { return lines(tool("snmpwalk", "2c", {"-On"}, {kView}).out); };
    size_t full = walk().size();
    ASSERT_GT(full, 6u);
    agent_->stop();
    // Six lines are the scalars 100.1 to 100.5 and 2000.1: the library must go on answering them
    // without its agent.
    EXPECT_TRUE(waitFor([&] { return walk().size() == 6; })) << "the tables did not empty";
    EXPECT_TRUE(host_->running());
    ASSERT_NO_FATAL_FAILURE(startAgent(scenario()));
    // The library refreshes when the agent answers its wait for the next event: the agent's next event.
    agentsim({"post-event", "201", "30", "agent back"});
    // The agent came back with the same scenario, so the walk must return to its former length.
    EXPECT_TRUE(waitFor([&] { return walk().size() == full; })) << "the tables did not fill again";
}

TEST_F(PyxEndToEnd, SigtermEndsTheHostWhileTheLibraryWaitsOnTheAgent) {
    int status = host_->stop(SIGTERM);
    // False when a signal killed the process, so a host that merely dies of SIGTERM fails here; it
    // has to catch the signal and exit with 0.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(folder_ + "/host.out") << readFile(folder_ + "/host.log");
    // snmpd is still running and answers for itself, now without the host's part of the tree.
    EXPECT_EQ(get(kView + ".100.1.0"), kView + ".100.1.0 = No Such Object available on this agent at this OID");
}

TEST_F(PyxEmptyAgent, AnEmptyConfigurationShowsTheScalarsOnly) {
    ToolResult result = tool("snmpwalk", "2c", {"-On"}, {kView});
    std::vector<std::string> walked = masked(lines(result.out));
    ASSERT_EQ(walked.size(), 6u) << result.out;
    // With no adapter the overall status is 1, where the one-adapter scenario gives 5.
    EXPECT_EQ(walked[4], kView + ".100.5.0 = INTEGER: 1");
    EXPECT_EQ(walked[5], kView + ".2000.1.0 = INTEGER: 0");
}

}  // namespace
}  // namespace stor_test::snmp
