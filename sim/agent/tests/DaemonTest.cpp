// The agentsim daemon across processes: serving, the properties file, control from a shell, the log, and
// its clear errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/tests/FreshRoot.h"
#include "sim/agent/AgentSim.h"
#include "sim/agent/tests/Client.h"

// POSIX leaves this declaration to the program; posix_spawn needs it to hand the test's
// environment on to the daemon.
extern char** environ;

using namespace agentsim_test;

namespace {

const std::string kScenarios = std::string(STOR_SOURCE_DIR) + "/sim/agent/scenarios";

// Makes one shell word of any text, because popen runs its command through a shell. A single quote
// inside closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs agentsim with `args` to its end; answers its exit code and its output (both streams).
int run(const std::vector<std::string>& args, std::string& output) {
    std::string command = quoted(AGENTSIM_PROGRAM);
    for (const auto& a : args) command += " " + quoted(a);
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buffer[4096];
    size_t n;
    // Cleared first, so a test can use one string for several runs and see just the last output.
    output.clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
    int status = ::pclose(p);
    // A program ended by a signal has no exit code and gives -1, which none of the expected codes
    // match.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A daemon in its own process, read through its standard output.
class Daemon {
public:
    // The arguments are taken by value because argv needs writable pointers into strings that live
    // until the spawn.
    explicit Daemon(std::vector<std::string> args) {
        int out[2];
        // Both ends close themselves when the daemon's program starts. The copies made by dup2 do
        // not inherit that flag, so the daemon keeps just its standard output and error.
        if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        args.insert(args.begin(), AGENTSIM_PROGRAM);
        std::vector<char*> argv;
        // These pointers hold only while the vector and its strings stay unchanged, so the program
        // name is inserted before this loop.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, AGENTSIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The write end is closed in this process by now, so reading reaches end of file when the
        // daemon exits without a line instead of waiting out the deadline.
        out_ = out[0];
    }
    // A daemon already waited for has pid_ at -1 and is skipped; kill() with -1 would signal every
    // process it may reach. The wait after the kill leaves no zombie.
    ~Daemon() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    // The first line it prints (bounded: a daemon that says nothing fails the test).
    std::string firstLine() {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char c;
            // One byte at a time, so nothing after the line feed is taken out of the pipe.
            if (::read(out_, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }
    // Stops it with `sig` and answers its exit code.
    int stop(int sig = SIGTERM) {
        ::kill(pid_, sig);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The process is reaped and its number may be reused, so the destructor must not signal
        // it.
        pid_ = -1;
        // A daemon that merely died of the signal gives -1, so expecting 0 shows that it caught
        // the signal and ended by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Waits for its end and answers its exit code.
    int exitCode() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

uint16_t portOf(const std::string& line) {
    const std::string prefix = "agentsim: serving 127.0.0.1:";
    return line.rfind(prefix, 0) == 0 ? static_cast<uint16_t>(std::stoi(line.substr(prefix.size()))) : 0;
}

using AgentSimDaemon = stor_test::FreshRoot;

TEST_F(AgentSimDaemon, ServesAndIsControlledFromAnotherProcess) {
    Daemon daemon({"--root", root_, "--register", "--scenario", kScenarios + "/one-adapter.txt"});
    uint16_t port = portOf(daemon.firstLine());
    ASSERT_NE(port, 0);

    // The path is worked out in the test process, yet must lead to the file the daemon wrote.
    std::ifstream properties(stor::sim::agent::propertiesFilePath());
    std::stringstream text;
    text << properties.rdbuf();
    EXPECT_NE(text.str().find("agent.startupPortNum=" + std::to_string(port) + "\n"), std::string::npos) << text.str();

    EXPECT_EQ(parseAnswer(talk(port, getConfigRequest())).status, 200);
    std::string output;
    EXPECT_EQ(run({"--root", root_, "post-event", "301", "12", "Logical drive 1 rebuilt", "adapter", "1"}, output), 0)
        << output;
    // Event 12 is newer than the 9 given as last retrieved, and it was posted before this request,
    // so the answer can carry it.
    Answer event = parseAnswer(talk(port, waitRequest(9)));
    EXPECT_NE(event.body.find("<string>Logical drive 1 rebuilt</string><sequenceNumber>12</sequenceNumber>"),
              std::string::npos);

    // With "once" the fault is used up by the next request: the first getConfig answers 500 and
    // the one after the config change succeeds.
    EXPECT_EQ(run({"--root", root_, "fault", "http500", "once"}, output), 0) << output;
    EXPECT_EQ(parseAnswer(talk(port, getConfigRequest())).status, 500);
    EXPECT_EQ(run({"--root", root_, "config", kScenarios + "/empty.xml"}, output), 0) << output;
    EXPECT_NE(parseAnswer(talk(port, getConfigRequest())).body.find("<config></config>"), std::string::npos);

    EXPECT_EQ(run({"--root", root_, "fault", "melt"}, output), 1);
    EXPECT_NE(output.find("unknown fault \"melt\""), std::string::npos) << output;

    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(run({"--root", root_, "log"}, output), 0);
    auto records = stor::sim::agent::readRequestLog(root_ + "/agentsim/requests.log");
    // Four HTTP requests were sent; the shell commands are not among the records. Connections
    // count from 1, so the getConfig that met the fault is number 3.
    ASSERT_EQ(records.size(), 4u);
    for (const auto& r : records) EXPECT_EQ(r.faults, r.connection == 3 ? "http500" : "-") << r.connection;
    EXPECT_NE(output.find("method=waitNextEvent\tlastRetrieved=9"), std::string::npos);
}

TEST_F(AgentSimDaemon, ClearErrors) {
    Daemon first({"--root", root_, "--scenario", kScenarios + "/empty.txt"});
    uint16_t port = portOf(first.firstLine());
    ASSERT_NE(port, 0);

    std::string other = root_ + "/other";
    // A root of its own leaves the port as the one thing both daemons compete for.
    Daemon taken({"--root", other, "--port", std::to_string(port), "--scenario", kScenarios + "/empty.txt"});
    EXPECT_NE(taken.firstLine().find("port " + std::to_string(port) + " on 127.0.0.1 is already in use"), std::string::npos);
    EXPECT_EQ(taken.exitCode(), 1);

    std::string bad = root_ + "/bad.txt";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the daemon reads it. The faulty hold is on its second line, the number the message must
    // name.
    std::ofstream(bad) << "config " << kScenarios << "/empty.xml\nhold soon\n";
    Daemon badScenario({"--root", other, "--scenario", bad});
    EXPECT_NE(badScenario.firstLine().find("scenario line 2: hold needs"), std::string::npos);
    EXPECT_EQ(badScenario.exitCode(), 1);

    std::string output;
    // Both daemons started on this root have ended with an error, so no one serves it, although
    // the first daemon still runs on the other root. A refused command exits with 1, an unknown
    // one with 2.
    EXPECT_EQ(run({"--root", other, "hold", "5"}, output), 1);
    EXPECT_NE(output.find("no agentsim serves"), std::string::npos) << output;
    EXPECT_EQ(run({"--root", other, "dance"}, output), 2);
    EXPECT_EQ(first.stop(SIGINT), 0);
}

}  // namespace
