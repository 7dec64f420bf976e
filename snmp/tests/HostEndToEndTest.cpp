// pyx-snmp-agentx through a real snmpd, with the tests' small extension agent: what managers read with the
// SNMP tools (values and their types, errors, writes refused, walks that end), traps at both kinds of trap
// sink, and the host's life beside snmpd (reconnection, stop).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "snmp/AgentRegistration.h"
#include "snmp/tests/SnmpdFixture.h"

namespace stor_test::snmp {
namespace {

using stor::snmp::kExtensionAgentsKey;
using stor::snmp::kPathnameValue;

// The subtree served by the test agent, in the fully numeric form that the tools print with -On,
// so that it can be compared with their output directly.
const std::string kView = ".1.3.6.1.4.1.32473.99.1";

void setString(const char* keyName, const char* valueName, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Starts the whole chain for each test: trap receiver, snmpd, then the host with the test agent.
// Tests read through snmpd as a manager would and never call the agent directly.
class HostEndToEnd : public SnmpdFixture {
protected:
    void SetUp() override {
        SnmpdFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so it has to be
        // checked here before anything is started on top of it.
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(startTrapReceiver());
        ASSERT_NO_FATAL_FAILURE(startSnmpd());
        ::setenv("SNMP_TESTAGENT_CLOSED", (folder_ + "/closed").c_str(), 1);
        // The registration and the environment variable above must be in place before the host
        // starts: a child process receives its environment at the start, and the host loads the
        // agents it finds registered.
        ASSERT_NO_FATAL_FAILURE(registerAgent(SNMP_TESTAGENT));
        ASSERT_NO_FATAL_FAILURE(startHost(kView + ".1.0"));
    }

    // The trap receiver's lines that carry `text`, once `count` of them are there.
    std::vector<std::string> trapLines(const std::string& text, size_t count) {
        // Polls the log, since traps arrive some time after the request that caused them. If the
        // wait runs out, whatever was found is returned, so callers check the size before they
        // index.
        std::vector<std::string> found;
        waitFor([&] {
            // Each attempt reads the whole log again; without this the lines of earlier attempts
            // would be counted twice.
            found.clear();
            for (const auto& line : lines(readFile(folder_ + "/traps.log")))
                if (line.find(text) != std::string::npos) found.push_back(line);
            return found.size() >= count;
        });
        return found;
    }
};

// Expected output and source of the requested names at once, in ascending order of identifier,
// which the walks rely on. Other tests use entries 0 and 1 by index, so new lines must not go in
// front of them. Timeticks count hundredths of a second: 900 prints as 0:00:09.00.
const std::vector<std::string> kScalars = {
    kView + ".1.0 = INTEGER: 42",
    kView + ".2.0 = STRING: \"test agent\"",
    kView + ".3.0 = OID: .1.3.6.1.4.1.32473.99",
    kView + ".4.0 = Counter32: 7",
    kView + ".5.0 = Gauge32: 8",
    kView + ".6.0 = Timeticks: (900) 0:00:09.00",
    kView + ".7.0 = IpAddress: 127.0.0.1",
};

// A walk goes through a table column by column, not row by row: first .10.1.1.1 to .3, then
// .10.1.2.1 to .3. With the seven scalars that makes 13 lines.
std::vector<std::string> expectedWalk() {
    std::vector<std::string> walk = kScalars;
    for (int row = 1; row <= 3; ++row) walk.push_back(kView + ".10.1.1." + std::to_string(row) + " = INTEGER: " + std::to_string(row));
    for (int row = 1; row <= 3; ++row)
        walk.push_back(kView + ".10.1.2." + std::to_string(row) + " = STRING: \"row " + std::to_string(row) + "\"");
    return walk;
}

TEST_F(HostEndToEnd, GetAnswersEveryValueTypeInBothVersions) {
    for (const std::string version : {"1", "2c"}) {
        std::vector<std::string> names;
        // Everything before the first blank is the identifier. All seven go into one request, so
        // the answer must also keep their order.
        for (const auto& line : kScalars) names.push_back(line.substr(0, line.find(' ')));
        ToolResult result = tool("snmpget", version, {"-On"}, names);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(lines(result.out), kScalars) << "SNMP version " << version;
    }
}

TEST_F(HostEndToEnd, GetErrorsReachTheManagerAsEachVersionSaysThem) {
    struct Case {
        std::string version, name, expected;
    };
    // SNMPv1 has one error for the whole request and names the object that failed, while v2c marks
    // the single variable and lets the request succeed. The texts are those of the tools and are
    // matched literally, "occured" included.
    const std::vector<Case> cases = {
        {"1", kView + ".9.0", "(noSuchName) There is no such variable name in this MIB."},
        {"1", kView + ".9.0", "Failed object: " + kView + ".9.0"},
        {"2c", kView + ".9.0", kView + ".9.0 = No Such Object available on this agent at this OID"},
        {"2c", kView + ".1", kView + ".1 = No Such Object available on this agent at this OID"},
        {"2c", kView + ".8.0", "(genError) A general failure occured"},
    };
    for (const auto& c : cases) {
        ToolResult result = tool("snmpget", c.version, {"-On"}, {c.name});
        // Both streams are searched because an error for the whole request is printed on standard
        // error, but a v2c exception takes the place of the value on standard output.
        EXPECT_NE((result.out + result.err).find(c.expected), std::string::npos)
            << "v" << c.version << " " << c.name << ":\n" << result.out << result.err;
    }
}

TEST_F(HostEndToEnd, SetIsRefusedAndChangesNothing) {
    // Sent with the community "private", unlike the reads. SNMPv1 has no notWritable error, so the
    // same refusal appears there as noSuchName.
    ToolResult v2 = tool("snmpset", "2c", {"-On"}, {kView + ".1.0", "i", "5"}, "private");
    EXPECT_NE(v2.err.find("notWritable"), std::string::npos) << v2.out << v2.err;
    ToolResult v1 = tool("snmpset", "1", {"-On"}, {kView + ".1.0", "i", "5"}, "private");
    EXPECT_NE(v1.err.find("noSuchName"), std::string::npos) << v1.out << v1.err;
    // The refusal alone does not prove that nothing was written, so the value is read back and
    // must still be 42.
    EXPECT_EQ(get(kView + ".1.0"), kScalars[0]);
}

TEST_F(HostEndToEnd, WalksShowTheViewInOrderAndEndCleanly) {
    struct Case {
        std::string program, version;
    };
    for (const Case& c : {Case{"snmpwalk", "1"}, Case{"snmpwalk", "2c"}, Case{"snmpbulkwalk", "2c"}}) {
        // Starts above the view, so the walk has to enter it and leave it again. Objects such as
        // .8.0 and .30.0, which other tests ask for by name, are not in the expected list.
        ToolResult result = tool(c.program, c.version, {"-On"}, {".1.3.6.1.4.1.32473"});
        EXPECT_EQ(result.exitCode, 0) << c.program << " v" << c.version << ": " << result.err;
        // The tools complain on standard error about identifiers that do not increase, so an empty
        // stream is part of a clean end.
        EXPECT_EQ(result.err, "") << c.program << " v" << c.version;
        EXPECT_EQ(lines(result.out), expectedWalk()) << c.program << " v" << c.version;
    }
}

TEST_F(HostEndToEnd, AnAnswerThatDoesNotMoveOnEndsTheView) {
    // The agent answers the successor of V.30.5 with V.30.0: the host must not pass that back, and snmpd
    // moves on to what follows the view.
    ToolResult stuck = tool("snmpgetnext", "2c", {"-On"}, {kView + ".30.5"});
    // Success, no name from the view and at least one value together show that snmpd went on to an
    // object behind the view and did not report an error.
    EXPECT_EQ(stuck.exitCode, 0) << stuck.err;
    EXPECT_EQ(stuck.out.find(kView), std::string::npos) << stuck.out;
    EXPECT_NE(stuck.out.find(" = "), std::string::npos) << stuck.out;
    // The counterpart: from .30 the successor .30.0 does move forward and must be passed on, so
    // the check may not reject the whole branch.
    ToolResult fine = tool("snmpgetnext", "2c", {"-On"}, {kView + ".30"});
    EXPECT_EQ(lines(fine.out), std::vector<std::string>{kView + ".30.0 = INTEGER: 30"}) << fine.err;
}

TEST_F(HostEndToEnd, TrapsReachBothSinksOldestFirst) {
    // GET of V.20.2.0 makes the agent queue the enterprise-specific traps 1 and 2.
    EXPECT_EQ(get(kView + ".20.2.0"), kView + ".20.2.0 = INTEGER: 2");
    // The colon and the bar enclose the number, so a port cannot match as part of a longer one.
    const std::string portA = ":" + std::to_string(trapPortV1_) + "|";
    const std::string portB = ":" + std::to_string(trapPortV2_) + "|";

    // In SNMPv1 the generic number 6 means enterprise-specific; the specific number follows it in
    // the log line.
    std::vector<std::string> v1Traps = trapLines(std::string("|") + kView + "|6|", 2);
    ASSERT_EQ(v1Traps.size(), 2u);
    for (int k = 1; k <= 2; ++k) {
        // The receiver appends to its log, so comparing line k - 1 with trap k checks the order as
        // well as the contents.
        const std::string& line = v1Traps[k - 1];
        EXPECT_EQ(line.rfind("0|", 0), 0u) << line;  // SNMPv1
        EXPECT_NE(line.find(portA), std::string::npos) << line;
        EXPECT_NE(line.find("|6|." + std::to_string(k) + "|" + kView + ".1.0 = INTEGER: " + std::to_string(k) + "\t" +
                            kView + ".2.0 = STRING: \"trap " + std::to_string(k) + "\""),
                  std::string::npos)
            << line;
    }
    // In v2c the trap identifier is made from the enterprise, a 0 and the specific number: trap 2
    // becomes kView + ".0.2".
    std::vector<std::string> v2Traps = trapLines("OID: " + kView + ".0.", 2);
    ASSERT_EQ(v2Traps.size(), 2u);
    for (int k = 1; k <= 2; ++k) {
        const std::string& line = v2Traps[k - 1];
        EXPECT_EQ(line.rfind("1|", 0), 0u) << line;  // SNMPv2c
        EXPECT_NE(line.find(portB), std::string::npos) << line;
        // The trap identifier comes first, then the agent's own variables, and last the
        // enterprise, which v2c has no header field for and so carries as a variable.
        EXPECT_NE(line.find(".1.3.6.1.6.3.1.1.4.1.0 = OID: " + kView + ".0." + std::to_string(k) + "\t" + kView +
                            ".1.0 = INTEGER: " + std::to_string(k) + "\t" + kView + ".2.0 = STRING: \"trap " +
                            std::to_string(k) + "\"\t.1.3.6.1.6.3.1.1.4.3.0 = OID: " + kView),
                  std::string::npos)
            << line;
    }
}

// Generic trap 1 is warmStart. Its v2c identifier ends in the generic number plus one, so 1
// becomes ...1.1.5.2, and the enterprise appears only in the extra variable.
TEST_F(HostEndToEnd, AGenericTrapTakesTheStandardIdentifier) {
    EXPECT_EQ(get(kView + ".21.0"), kView + ".21.0 = INTEGER: 1");
    std::vector<std::string> v2 = trapLines(".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.2", 1);
    ASSERT_EQ(v2.size(), 1u);
    EXPECT_NE(v2[0].find(".1.3.6.1.6.3.1.1.4.3.0 = OID: " + kView), std::string::npos) << v2[0];
    std::vector<std::string> v1 = trapLines(std::string("|") + kView + "|1|", 1);
    ASSERT_EQ(v1.size(), 1u) << readFile(folder_ + "/traps.log");
}

TEST_F(HostEndToEnd, TheHostReconnectsWhenSnmpdRestarts) {
    snmpd_->stop();
    ASSERT_NO_FATAL_FAILURE(startSnmpd());
    // The host reconnects in its own time and reads fail until then, so the value is polled. The
    // host process is never restarted, which the last check confirms.
    bool back = waitFor([&] { return get(kView + ".1.0") == kScalars[0]; });
    EXPECT_TRUE(back) << readFile(folder_ + "/host.log");
    EXPECT_TRUE(host_->running());
}

TEST_F(HostEndToEnd, SigtermUnregistersClosesTheAgentAndEndsCleanly) {
    int status = host_->stop(SIGTERM);
    // Tells an ordinary exit from death by the signal; the exit code means something only in the
    // first case.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(folder_ + "/host.out");
    // Left by the test agent when it is closed, at the path that SetUp put into the environment.
    EXPECT_EQ(readFile(folder_ + "/closed"), "closed");
    // snmpd is still running and answers by itself, so this reply means the subtree was withdrawn
    // and not that the request timed out.
    EXPECT_EQ(get(kView + ".1.0"), kView + ".1.0 = No Such Object available on this agent at this OID");
}

// Registration problems the host logs and survives, as long as one agent is left to serve.
class HostStart : public SnmpdFixture {};

// No snmpd is started here: with no agent left the host must end by itself, before a master
// matters. Each case has to log both its own reason and the final message that nothing is left to
// serve.
TEST_F(HostStart, AgentsThatCannotServeAreSkippedAndNoneLeftEndsWithOne) {
    struct Case {
        const char* what;
        std::string pathname;
        const char* refuse;
        std::string logged;
    };
    // The cases fail at successive stages: loading the library, finding its entry points, and
    // initialising it. The second uses a library that does load but is not an extension agent.
    const std::vector<Case> cases = {
        {"missing library", "/nonexistent/libnothing.so", "0", "cannot load /nonexistent/libnothing.so (error 126)"},
        {"no entry points", PYX_SNMP_PLATFORM_LIBRARY, "0", "does not export SnmpExtensionInit"},
        {"initialisation refused", SNMP_TESTAGENT, "1", "did not initialise"},
    };
    for (const auto& c : cases) {
        ::setenv("SNMP_TESTAGENT_REFUSE", c.refuse, 1);
        registerAgent(c.pathname);
        // One log per case, so a message from an earlier case cannot satisfy a later check.
        std::string log = folder_ + "/" + c.what + ".log";
        ToolResult result = runProgram({PYX_SNMP_AGENTX, "--log", log});
        EXPECT_EQ(result.exitCode, 1) << c.what;
        std::string text = readFile(log);
        EXPECT_NE(text.find(c.logged), std::string::npos) << c.what << ": " << text;
        EXPECT_NE(text.find("no extension agent to serve"), std::string::npos) << c.what << ": " << text;
    }
    ::unsetenv("SNMP_TESTAGENT_REFUSE");
}

TEST_F(HostStart, AGoodAgentIsServedBesideABadOne) {
    ASSERT_NO_FATAL_FAILURE(startSnmpd());
    // First in the extension-agent list an agent whose library is missing, then the test agent.
    setString(kExtensionAgentsKey, "0other", "SOFTWARE\\Other\\Agent");
    setString("SOFTWARE\\Other\\Agent", kPathnameValue, "/nonexistent/libother.so");
    registerAgent(SNMP_TESTAGENT);
    ASSERT_NO_FATAL_FAILURE(startHost(kView + ".1.0"));
    EXPECT_EQ(get(kView + ".2.0"), kScalars[1]);
    EXPECT_NE(readFile(folder_ + "/host.log").find("extension agent 0other: cannot load /nonexistent/libother.so"),
              std::string::npos)
        << readFile(folder_ + "/host.log");
}

// A log file the host cannot open: it says which and why on standard error and ends before it serves, so
// that none of its lines is lost without a word.
TEST_F(HostStart, ALogFileThatCannotBeOpenedEndsTheHostBeforeItServes) {
    // A master is available so that a host which wrongly carried on could really serve, and the
    // test would notice.
    ASSERT_NO_FATAL_FAILURE(startSnmpd());
    ::setenv("SNMP_TESTAGENT_CLOSED", (folder_ + "/closed").c_str(), 1);
    registerAgent(SNMP_TESTAGENT);
    std::ofstream(folder_ + "/file") << "a file\n";
    struct Case {
        std::string what, path, why;
    };
    std::vector<Case> cases = {
        {"a missing folder", folder_ + "/missing/host.log", "No such file or directory"},
        {"a folder", folder_, "Is a directory"},
        {"a file taken for a folder", folder_ + "/file/host.log", "Not a directory"},
    };
    if (::geteuid() != 0) {  // root may write anywhere
        std::filesystem::create_directories(folder_ + "/locked");
        // The owner may still enter the folder but not create anything in it, so the failure is
        // the missing write permission and not an unreachable path.
        std::filesystem::permissions(folder_ + "/locked",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        cases.push_back({"a folder without write permission", folder_ + "/locked/host.log", "Permission denied"});
    }
    for (const auto& c : cases) {
        Child host;
        const std::string out = folder_ + "/" + c.what + ".out";
        ASSERT_TRUE(host.start({PYX_SNMP_AGENTX, "--agentx-socket", folder_ + "/agentx.sock", "--ping-interval", "1",
                                "--log", c.path},
                               out));
        // It ends; a host that went on would serve the agent's view.
        waitFor([&] { return !host.running() || get(kView + ".1.0") == kScalars[0]; });
        // Collects the exit status of a host that has already ended; the only accepted outcome is
        // its own exit with code 1.
        int status = host.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.what << ": " << status;
        // Compared as a whole, so the message has to be the only output.
        EXPECT_EQ(readFile(out), "pyx-snmp-agentx: cannot open the log file " + c.path + ": " + c.why + "\n") << c.what;
        // The agent writes this file when it is closed, so its absence shows that the host gave up
        // before it had an agent to close.
        EXPECT_FALSE(std::filesystem::exists(folder_ + "/closed")) << c.what << ": the agent was loaded";
    }
}

// Without a master the host says once where it looked and why, again when the reason changes, and when it
// connects; so again when the master goes and comes back. The library's own line for every failed attempt,
// which named no reason, is gone.
TEST_F(HostStart, AMissingMasterIsToldOnceWithItsSocketAndWhyAndSoIsTheConnection) {
    registerAgent(SNMP_TESTAGENT);
    const std::string socket = folder_ + "/agentx.sock";
    const std::string log = folder_ + "/host.log";
    // The log lines whose message (after the date and time) starts with `text`.
    auto told = [&](const std::string& text) {
        size_t count = 0;
        std::smatch message;
        for (const auto& line : lines(readFile(log)))
            if (std::regex_match(line, message, std::regex("[0-9-]+ [0-9:]+ (.*)")) &&
                message[1].str().rfind(text, 0) == 0)
                ++count;
        return count;
    };
    const std::string missing =
        "cannot reach the AgentX master at " + socket + ": No such file or directory (trying again every 1 s)";
    const std::string refused = "still cannot reach the AgentX master at " + socket + ": Connection refused";
    // Ends before the reason, so it counts the first line of every outage, whatever its cause.
    const std::string outage = "cannot reach the AgentX master at " + socket + ": ";
    const std::string connected = "connected to the AgentX master at " + socket;

    ASSERT_NO_FATAL_FAILURE(startHost());
    EXPECT_TRUE(waitFor([&] { return told(missing) == 1; })) << readFile(log);
    // A socket file without a listener changes the reason from "No such file or directory" to
    // "Connection refused", which must bring one new line.
    ASSERT_EQ(leaveDeadSocket(socket), "");
    EXPECT_TRUE(waitFor([&] { return told(refused) == 1; })) << readFile(log);
    ASSERT_NO_FATAL_FAILURE(startSnmpd());
    EXPECT_TRUE(waitFor([&] { return told(connected) == 1 && get(kView + ".1.0") == kScalars[0]; })) << readFile(log);

    snmpd_->stop();
    // Two in total: one from the start without a master and one from this stop.
    EXPECT_TRUE(waitFor([&] { return told(outage) == 2; })) << readFile(log);
    ASSERT_NO_FATAL_FAILURE(startSnmpd());
    EXPECT_TRUE(waitFor([&] { return told(connected) == 2 && get(kView + ".1.0") == kScalars[0]; })) << readFile(log);

    // The host tries again every second, so counts still at 1 show that repeated attempts with an
    // unchanged reason stay silent.
    EXPECT_EQ(told(missing), 1u) << readFile(log);
    EXPECT_EQ(told(refused), 1u) << readFile(log);
    EXPECT_EQ(readFile(log).find("Failed to connect"), std::string::npos) << readFile(log);
}

TEST_F(HostStart, RegisterWritesWhatTheInstallationWritesAndUnregisterRemovesIt) {
    // Returns different markers for a missing key and a missing value, because unregistering must
    // remove the agent's own key entirely but only one value from the shared list. A value of a
    // type other than REG_SZ counts as missing.
    auto read = [](const char* keyName, const char* valueName) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::string("<no key>");
        char data[512] = {};
        // One byte is held back so that the zeroed buffer always ends in a NUL, even if the stored
        // string has none.
        DWORD size = sizeof data - 1, type = 0;
        LSTATUS status = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS && type == REG_SZ ? std::string(data) : std::string("<no value>");
    };
    ASSERT_EQ(runProgram({PYX_SNMP_AGENTX, "register"}).exitCode, 0);
    EXPECT_EQ(read(kExtensionAgentsKey, stor::snmp::kExtensionAgentValue), stor::snmp::kAgentKey);
    EXPECT_EQ(read(stor::snmp::kAgentKey, kPathnameValue), stor::snmp::kDefaultPathname);
    // Registering over an existing entry replaces the pathname.
    registerAgent("/opt/pyx/libpyx-snmp.so");
    EXPECT_EQ(read(stor::snmp::kAgentKey, kPathnameValue), "/opt/pyx/libpyx-snmp.so");

    setString(kExtensionAgentsKey, "other", "SOFTWARE\\Other\\Agent");
    ASSERT_EQ(runProgram({PYX_SNMP_AGENTX, "unregister"}).exitCode, 0);
    EXPECT_EQ(read(kExtensionAgentsKey, stor::snmp::kExtensionAgentValue), "<no value>");
    EXPECT_EQ(read(stor::snmp::kAgentKey, kPathnameValue), "<no key>");
    EXPECT_EQ(read(kExtensionAgentsKey, "other"), "SOFTWARE\\Other\\Agent");  // another product's entry stays
    EXPECT_EQ(runProgram({PYX_SNMP_AGENTX, "unregister"}).exitCode, 0);         // nothing left to remove
    // Wrong usage has its own exit code, 2, apart from the 1 of a host that cannot serve.
    EXPECT_EQ(runProgram({PYX_SNMP_AGENTX, "register", "extra"}).exitCode, 2);
}

}  // namespace
}  // namespace stor_test::snmp
