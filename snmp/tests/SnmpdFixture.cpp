/*
 * Runs SNMP daemons and tools as child processes and keeps their files and environment private to
 * one test. Process starts go through one fork-and-exec helper, and waits for readiness or exit go
 * through one polling loop. SetUp must run first, because it makes the folder the configurations,
 * logs and sockets live in and sets the environment that children inherit. A trap receiver has to
 * start before snmpd, whose configuration is written from the receiver's ports, and the host then
 * attaches through the socket in that folder. TearDown stops the processes before the folder goes.
 */
#include "snmp/tests/SnmpdFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace stor_test::snmp {
namespace {

// How long a polled condition may take; generous, since it only bounds a failing test.
constexpr int kReadySeconds = 60;

// Returns the child's pid, or -1 when the fork failed. A program that cannot be executed still
// yields a pid and shows up later as exit status 127.
pid_t spawn(const std::vector<std::string>& argv, int outFd, int errFd) {
    // The pointers lead into the strings of `argv`, and the array is built before the fork, so the
    // child allocates nothing before execvp.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Ends with the test program, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork and prctl, and then no death signal would come. A
        // changed parent pid reveals that.
        if (::getppid() != parent) ::_exit(127);
        // dup2 leaves close-on-exec off on the copy, so a log opened with O_CLOEXEC still reaches
        // the program as descriptors 1 and 2.
        if (outFd >= 0) ::dup2(outFd, 1);
        if (errFd >= 0) ::dup2(errFd, 2);
        // A program that reads its input meets end of file instead of waiting on the terminal.
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for `pid` at most `seconds`; true with its status when it ended.
bool waitEnd(pid_t pid, int seconds, int& status) {
    bool ended = waitFor(
        [&] {
            // 0 means still running. An error, such as no such child, also ends the wait, and
            // `status` then keeps the caller's value.
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            return done == pid || done < 0;
        },
        seconds);
    return ended;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

}  // namespace

// Binding to port 0 lets the kernel choose, and getsockname tells which port it chose. The port is
// released again on return, so callers that start a daemon on it retry with another.
int freeUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

Child::~Child() { stop(SIGTERM); }

// True means only that the fork worked; a missing program is noticed through running().
bool Child::start(const std::vector<std::string>& argv, const std::string& logFile) {
    int fd = -1;
    if (!logFile.empty()) fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = spawn(argv, fd, fd);
    // The child holds its own copy of the descriptor by now.
    if (fd >= 0) ::close(fd);
    status_ = -1;
    return pid_ > 0;
}

// Asking also reaps a process that has ended. Its status is kept for stop(), and the pid is
// forgotten so that no later signal can hit a process that reuses the number.
bool Child::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    status_ = status;
    pid_ = -1;
    return false;
}

// The result is a raw wait status, not an exit code: 0 for a plain exit 0, but 15 for a process
// that SIGTERM ended. For a process already reaped it is the stored status.
int Child::stop(int signal) {
    if (pid_ <= 0) return status_;
    ::kill(pid_, signal);
    int status = 0;
    if (!waitEnd(pid_, 20, status)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        status = -1;
    }
    pid_ = -1;
    status_ = status;
    return status;
}

// Output goes to temporary files rather than pipes, so a program that writes a lot cannot block on
// a full pipe while this side merely waits for its end.
ToolResult runProgram(const std::vector<std::string>& argv) {
    ToolResult result;
    char outName[] = "/tmp/stor-snmp-out-XXXXXX";
    char errName[] = "/tmp/stor-snmp-err-XXXXXX";
    int out = ::mkstemp(outName);
    int err = ::mkstemp(errName);
    pid_t pid = spawn(argv, out, err);
    int status = 0;
    if (!waitEnd(pid, 120, status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(out);
    ::close(err);
    result.out = readFile(outName);
    result.err = readFile(errName);
    ::unlink(outName);
    ::unlink(errName);
    // A program ended by a signal, including the SIGKILL after 120 seconds, gives -1; one that
    // could not be executed gives 127.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The condition is tested before the clock, so one that already holds succeeds even with 0
// seconds. The deadline is looked at between calls, so a slow condition can overrun it.
bool waitFor(const std::function<bool()>& done, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// bind creates the socket's file and close does not remove it, so the name stays behind with no
// listener.
std::string leaveDeadSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108-byte sun_path, a path of 107 characters
    // passes and one of 108 is refused.
    if (path.size() >= sizeof address.sun_path) return "path too long";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string why;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return why;
}

// The name stays empty when the account cannot be looked up.
Account userWhoIsNotRoot() {
    Account account;
    const bool root = ::geteuid() == 0;
    const passwd* user = root ? ::getpwnam("nobody") : ::getpwuid(::geteuid());
    if (user) account = {user->pw_name, user->pw_uid, user->pw_gid, root};
    return account;
}

// The attempt is made in a forked child, because an identity given up with setuid cannot be taken
// back. The errno travels as the exit status, so EACCES arrives as 13; 255 means the identity
// could not be changed, and -1 that the child could not be run or waited for.
int connectAs(uid_t uid, gid_t gid, const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The user id goes last: once it is dropped, the process may no longer change its groups.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(255);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::_exit(result == 0 ? 0 : errno);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that does not exist reads as "", so a poll may begin before a daemon has created its log.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A final newline adds no empty entry: "a\nb\n" gives two lines, while an empty line in the middle
// is kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// What the fixtures and their tests set in the environment; put back at the end.
const char* const kEnvironment[] = {"SNMPCONFPATH", "SNMP_PERSISTENT_DIR", "HOME", "MIBS", "STOR_ROOT",
                                    "SNMP_TESTAGENT_CLOSED", "SNMP_TESTAGENT_REFUSE"};

void PrivateSnmpState::SetUp() {
    savedEnvironment_.clear();
    for (const char* name : kEnvironment) {
        const char* value = std::getenv(name);
        // An unset variable is stored as nullopt, apart from one set to "", so TearDown can unset
        // the first and restore the second.
        savedEnvironment_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    char pattern[] = "/tmp/stor-snmp-XXXXXX";
    // mkdtemp writes the chosen name into `pattern`, which is why it is an array and is copied to
    // folder_ only afterwards.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::filesystem::create_directories(folder_ + "/persist");
    std::filesystem::create_directories(folder_ + "/home");
    // This folder's configuration only: no system or user file, no MIB loading.
    writeFile(folder_ + "/snmp.conf", "mibs :\n");
    ::setenv("SNMPCONFPATH", folder_.c_str(), 1);
    ::setenv("SNMP_PERSISTENT_DIR", (folder_ + "/persist").c_str(), 1);
    ::setenv("HOME", (folder_ + "/home").c_str(), 1);
    ::setenv("MIBS", "", 1);
}

void PrivateSnmpState::TearDown() {
    // A failed test keeps its folder with the logs; the environment is restored either way.
    if (!HasFailure()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    } else {
        std::printf("kept for inspection: %s\n", folder_.c_str());
    }
    for (const auto& [name, value] : savedEnvironment_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

std::string PrivateSnmpState::complaints(const ToolResult& result) const {
    const std::string ownNote = "Created directory: " + folder_ + "/";
    std::string kept;
    for (const auto& line : lines(result.err))
        if (line.rfind(ownNote, 0) != 0) kept += line + "\n";
    return kept;
}

void SnmpdFixture::SetUp() {
    PrivateSnmpState::SetUp();
    // A fatal assertion returns only from the base SetUp. Going on with an empty folder_ would
    // make root_ the machine's own "/root".
    if (HasFatalFailure()) return;
    root_ = folder_ + "/root";
    std::filesystem::create_directories(root_);
    ::setenv("STOR_ROOT", root_.c_str(), 1);
    for (const char* program : {"snmpd", "snmptrapd", "snmpget"}) {
        ASSERT_EQ(runProgram({"sh", "-c", std::string("command -v ") + program}).exitCode, 0)
            << program << " is missing: scripts/setup.sh installs the SNMP packages";
    }
}

void SnmpdFixture::TearDown() {
    // The host goes first, while its master still runs, and all three end before the folder they
    // write to is removed.
    host_.reset();
    snmpd_.reset();
    trapd_.reset();
    PrivateSnmpState::TearDown();
}

void SnmpdFixture::startTrapReceiver() {
    // A port another test took between our look and snmptrapd's bind makes it end: take new ones.
    for (int attempt = 0; attempt < 5; ++attempt) {
        trapPortV1_ = freeUdpPort();
        trapPortV2_ = freeUdpPort();
        writeFile(folder_ + "/snmptrapd.conf", "disableAuthorization yes\n");
        // An old log would still hold the version banner and make the new process look ready at
        // once.
        std::filesystem::remove(folder_ + "/traps.log");
        trapd_ = std::make_unique<Child>();
        // -X: the receiver does not attach itself, as an AgentX subagent, to whatever master the machine
        // runs.
        ASSERT_TRUE(trapd_->start({"snmptrapd", "-f", "-C", "-c", folder_ + "/snmptrapd.conf", "-X", "-Lf",
                                   folder_ + "/traps.log", "-n", "-On", "-F", "%s|%b|%N|%w|%q|%v\n",
                                   "udp:127.0.0.1:" + std::to_string(trapPortV1_),
                                   "udp:127.0.0.1:" + std::to_string(trapPortV2_)},
                                  folder_ + "/snmptrapd.out"));
        // An early exit also ends the wait, so a lost port costs moments rather than the full
        // kReadySeconds.
        bool ready = waitFor(
            [&] { return !trapd_->running() || readFile(folder_ + "/traps.log").find("NET-SNMP version") != std::string::npos; },
            kReadySeconds);
        if (ready && trapd_->running()) return;
    }
    FAIL() << "snmptrapd did not start: " << readFile(folder_ + "/traps.log");
}

void SnmpdFixture::startSnmpd() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A port already set is kept on the first attempt, so a second call brings snmpd back
        // where clients expect it. Later attempts take a new one.
        if (snmpPort_ == 0 || attempt > 0) snmpPort_ = freeUdpPort();
        std::ostringstream conf;
        conf << "agentAddress udp:127.0.0.1:" << snmpPort_ << "\n"
             << "master agentx\n"
             << "agentXSocket " << folder_ << "/agentx.sock\n"
             << "agentXTimeout 10\n"
             << "rocommunity public 127.0.0.1\n"
             << "rwcommunity private 127.0.0.1\n";
        // Port 0 means no receiver was started, and the sink line is left out.
        if (trapPortV1_) conf << "trapsink 127.0.0.1:" << trapPortV1_ << " public\n";
        if (trapPortV2_) conf << "trap2sink 127.0.0.1:" << trapPortV2_ << " public\n";
        writeFile(folder_ + "/snmpd.conf", conf.str());
        std::filesystem::remove(folder_ + "/snmpd.log");
        // Replacing the pointer destroys the former Child, which stops an snmpd still running from
        // an earlier call or attempt.
        snmpd_ = std::make_unique<Child>();
        ASSERT_TRUE(snmpd_->start({"snmpd", "-f", "-C", "-c", folder_ + "/snmpd.conf", "-Lf", folder_ + "/snmpd.log",
                                   "-I", "-smux"},
                                  folder_ + "/snmpd.out"));
        bool ready = waitFor(
            [&] {
                // Both signs are needed: the banner shows that this process has started, and the
                // socket's file that a subagent has somewhere to connect.
                return !snmpd_->running() ||
                       (readFile(folder_ + "/snmpd.log").find("NET-SNMP version") != std::string::npos &&
                        std::filesystem::exists(folder_ + "/agentx.sock"));
            },
            kReadySeconds);
        if (ready && snmpd_->running()) return;
    }
    FAIL() << "snmpd did not start: " << readFile(folder_ + "/snmpd.log");
}

void SnmpdFixture::registerAgent(const std::string& pathname) {
    // The command inherits STOR_ROOT, which SetUp pointed at root_.
    ToolResult result = runProgram({PYX_SNMP_AGENTX, "register", "--pathname", pathname});
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

void SnmpdFixture::startHost(const std::string& readyOid) {
    host_ = std::make_unique<Child>();
    ASSERT_TRUE(host_->start({PYX_SNMP_AGENTX, "--agentx-socket", folder_ + "/agentx.sock", "--ping-interval", "1",
                              "--log", folder_ + "/host.log"},
                             folder_ + "/host.out"));
    // Without an OID nothing is waited for, so a test can start the host while no master is there.
    if (readyOid.empty()) return;
    bool ready = waitFor([&] {
        if (!host_->running()) return true;
        ToolResult result = runProgram({"snmpget", "-v2c", "-c", "public", "-On", "-t", "1", "-r", "0",
                                        "127.0.0.1:" + std::to_string(snmpPort_), readyOid});
        // SNMPv2c reports a missing object as a value, with exit status 0, so the text must be
        // checked as well.
        return result.exitCode == 0 && result.out.find("No Such") == std::string::npos;
    }, kReadySeconds);
    ASSERT_TRUE(ready && host_->running()) << "the host did not come up: " << readFile(folder_ + "/host.log");
}

ToolResult SnmpdFixture::tool(const std::string& program, const std::string& version,
                              const std::vector<std::string>& options, const std::vector<std::string>& names,
                              const std::string& community) {
    // One retry of 10 seconds each allows about 20 seconds for an unanswered request, well inside
    // runProgram's limit.
    std::vector<std::string> argv = {program, "-v" + version, "-c", community, "-t", "10", "-r", "1"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("127.0.0.1:" + std::to_string(snmpPort_));
    argv.insert(argv.end(), names.begin(), names.end());
    return runProgram(argv);
}

std::string SnmpdFixture::get(const std::string& oid, const std::string& version) {
    ToolResult result = tool("snmpget", version, {"-On"}, {oid});
    // Over SNMPv2c a missing object is not a failure here: its "No Such" text is returned.
    if (result.exitCode != 0) return "";
    while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result.out;
}

}  // namespace stor_test::snmp
