// End-to-end tests over the real SNMP agent and tools: a fixture that gives each test a folder of its own
// with snmpd, snmptrapd and pyx-snmp-agentx running on loopback (free ports, the folder's own configuration
// only), runs the SNMP command-line tools as subprocesses, and stops every process it started by its process
// id when the test ends, failed or not (and the kernel stops them should the test program itself die).
// Every SNMP program a test runs keeps its configuration, its state and its HOME in the test's folder, so
// no result depends on what ran on the machine before (the tools make their state folders on first use, and
// say so) or on the user's own SNMP files.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace stor_test::snmp {

// A process the fixture started; stopped (SIGTERM, then SIGKILL when it lingers) when destroyed.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Starts `argv` with standard output and error appended to `logFile` ("" keeps them).
    bool start(const std::vector<std::string>& argv, const std::string& logFile);
    bool running();
    pid_t pid() const { return pid_; }
    // Sends `signal` and waits (bounded) for the end; the wait status, or -1 when it had to be killed.
    int stop(int signal = SIGTERM);

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

struct ToolResult {
    int exitCode = -1;
    std::string out, err;
};

// Runs a program to its end (bounded), capturing its output.
ToolResult runProgram(const std::vector<std::string>& argv);

// A UDP port on 127.0.0.1 free at the time of asking (0 when none could be had).
int freeUdpPort();

// Polls `done` until it holds or `seconds` pass; never a fixed pause.
bool waitFor(const std::function<bool()>& done, int seconds = 60);

// Leaves at `path` a Unix socket that nobody listens on, as a master that died leaves its socket: "", or why
// it could not.
std::string leaveDeadSocket(const std::string& path);

// The user a test hands a resource to when it checks that someone who is not root may use it: "nobody" when
// the test runs as root (and can take that identity), else the test's own user.
struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    bool another = false;  // not the test's own user
};
Account userWhoIsNotRoot();

// Connects to the Unix socket `path` as `uid` and `gid` (no other group) when the test runs as root, else as
// itself: 0, or the errno of the failure.
int connectAs(uid_t uid, gid_t gid, const std::string& path);

std::string readFile(const std::string& path);
std::vector<std::string> lines(const std::string& text);

// A folder of the test's own, and the environment that keeps every SNMP program the test runs to it: this
// folder's configuration only (SNMPCONFPATH, which loads no MIB module), its state folder
// (SNMP_PERSISTENT_DIR) and HOME. The environment is put back when the test ends, so the tests of one
// program can also run in one process.
class PrivateSnmpState : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // What a tool wrote on standard error, but its notes that it made its state folders in this test's folder
    // ("Created directory: ..."), which every first use of a fresh state folder writes.
    std::string complaints(const ToolResult& result) const;

    std::string folder_;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
};

class SnmpdFixture : public PrivateSnmpState {
protected:
    void SetUp() override;
    void TearDown() override;

    // snmpd and snmptrapd (in the test's folder; the host is started by the test).
    void startSnmpd();
    void startTrapReceiver();
    // pyx-snmp-agentx serving what the registry lists; returns when snmpd answers `readyOid` (when given).
    void startHost(const std::string& readyOid = "");
    // Writes the registration as the installation would (pyx-snmp-agentx register).
    void registerAgent(const std::string& pathname);

    // An SNMP tool against snmpd: tool("snmpget", "2c", {"-On"}, {oid}).
    ToolResult tool(const std::string& program, const std::string& version, const std::vector<std::string>& options,
                    const std::vector<std::string>& names, const std::string& community = "public");
    // snmpget's answer for one name in -On form ("" when the tool failed).
    std::string get(const std::string& oid, const std::string& version = "2c");

    std::string root_;
    int snmpPort_ = 0, trapPortV1_ = 0, trapPortV2_ = 0;
    std::unique_ptr<Child> snmpd_, trapd_, host_;
};

}  // namespace stor_test::snmp
