// tarnsim: serves the simulated Tarn controllers of one machine root to every process under that root.
//
//   tarnsim [--root DIR] [--scenario FILE] [--reset]    run until SIGTERM, SIGINT or a "stop" request
//   tarnsim [--root DIR] ctl REQUEST...                  send one control request to the running daemon
//
// The machine root is --root, else STOR_ROOT, else the platform's default. The daemon keeps its files in
// <root>/tarnsim: "state" (the whole state in the scenario format, loaded at start unless --reset),
// "requests.log" (one line per request), "control" (the control socket), "pid" and "lock".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine_root.h"
#include "sim/tarn/ControlSocket.h"
#include "sim/tarn/TarnSim.h"

namespace {

int usage() {
    std::fputs(
        "usage: tarnsim [--root DIR] [--scenario FILE] [--reset]\n"
        "       tarnsim [--root DIR] ctl REQUEST...\n",
        stderr);
    return 2;
}

// Repeats write until the whole text is out, since a socket may take only part of it in one call.
// A call interrupted by a signal is tried again; any other failure, or a write that takes nothing,
// returns false, perhaps after part of the text has gone. An empty text makes no call and
// succeeds.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Writes to state.tmp and renames that over "state", so whoever opens "state" finds the old text
// or the new one, not a half-written file. If the flush fails, the rename is skipped and the
// previous state stays in place. The inner block closes the stream before the rename.
bool saveState(tarnsim::Machine& machine, const std::string& dir) {
    std::string tmp = dir + "/state.tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << machine.save();
        if (!out.flush()) return false;
    }
    return std::rename(tmp.c_str(), (dir + "/state").c_str()) == 0;
}

// Joins the arguments with single spaces into one request. The exit status is 0 only when the
// daemon took the request; a refused one still has its answer printed, but ends with 1.
int control(const std::string& dir, const std::vector<std::string>& words) {
    std::string request;
    for (auto& w : words) request += (request.empty() ? "" : " ") + w;
    std::string answer;
    if (!tarnsim::askDaemon(dir, request, answer)) {
        std::fprintf(stderr, "tarnsim: no tarnsim is running under %s\n", dir.c_str());
        return 1;
    }
    std::fputs(answer.c_str(), stdout);
    return tarnsim::requestTaken(answer) ? 0 : 1;
}

// Reads one request line from a control connection (at most 64 KiB).
std::string readRequest(int fd) {
    std::string line;
    char buf[1024];
    while (line.size() < 65536 && line.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // Each wait lasts at most two seconds, so a client that connects and sends nothing cannot
        // block main's loop, which reads requests itself. Whatever arrived by then becomes the
        // request.
        if (::poll(&p, 1, 2000) <= 0) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buf, size_t(n));
    }
    // Cuts at the newline; when there is none, find gives npos and substr keeps the whole text.
    return line.substr(0, line.find('\n'));
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenario;
    bool reset = false;
    std::vector<std::string> ctl;
    bool isControl = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Everything after ctl belongs to the request, even a word spelled like an option, so
        // --root must come before ctl.
        if (isControl) {
            ctl.push_back(a);
        } else if (a == "--root" && i + 1 < argc) {
            ::setenv("STOR_ROOT", argv[++i], 1);
        } else if (a == "--scenario" && i + 1 < argc) {
            scenario = argv[++i];
        } else if (a == "--reset") {
            reset = true;
        } else if (a == "ctl") {
            isControl = true;
        } else {
            return usage();
        }
    }
    // Must follow the option loop, because --root reaches machineRoot through the STOR_ROOT
    // variable set there.
    std::string root = stor::platform::machineRoot();
    std::string dir = root + "/tarnsim";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // A control call leaves before the lock is tried, since the daemon it wants to reach holds
    // that lock.
    if (isControl) return ctl.empty() ? usage() : control(dir, ctl);

    // One daemon per machine root.
    int lockFd = ::open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // The lock belongs to the open descriptor, so lockFd stays open until the process ends and the
    // kernel then releases it. A lock file left on disk therefore blocks nobody. LOCK_NB makes a
    // second daemon fail at once instead of waiting.
    if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        std::string pid;
        std::ifstream(dir + "/pid") >> pid;
        std::fprintf(stderr, "tarnsim: the machine root %s is already served by a running tarnsim%s\n",
                     root.c_str(), pid.empty() ? "" : (" (pid " + pid + ")").c_str());
        return 1;
    }

    auto machine = std::make_shared<tarnsim::Machine>(tarnsim::seamClock());
    try {
        std::string statePath = dir + "/state";
        // A saved state wins over --scenario; --reset turns that round. With --reset but no
        // scenario the path is empty and the start is refused.
        bool haveState = !reset && std::filesystem::exists(statePath);
        std::string path = haveState ? statePath : scenario;
        if (path.empty()) {
            std::fputs("tarnsim: no --scenario given and no saved state under the machine root\n", stderr);
            return 2;
        }
        std::ifstream in(path);
        if (!in) {
            std::fprintf(stderr, "tarnsim: cannot read %s\n", path.c_str());
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        machine->load(text.str());
    } catch (const tarnsim::ScenarioError& e) {
        std::fprintf(stderr, "tarnsim: %s: %s\n", reset || scenario.size() ? scenario.c_str() : "state",
                     e.what());
        return 1;
    }

    FILE* log = std::fopen((dir + "/requests.log").c_str(), "a");
    if (log) {
        machine->setLogSink([log](const tarnsim::LogEntry& e) {
            std::fprintf(log, "%s\n", e.format().c_str());
            std::fflush(log);
        });
    }
    // Starts true so that the first pass of the loop writes a state file even if nothing has
    // changed yet.
    std::atomic<bool> dirty{true};
    machine->setChangeHook([&dirty] { dirty = true; });

    // Signals are taken through a signalfd: block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A blocked signal stays pending and makes sigFd readable, so the loop sees it as an ordinary
    // event and the shutdown steps after the loop still run.
    int sigFd = ::signalfd(-1, &signals, SFD_CLOEXEC);

    std::string controlPath = dir + "/control";
    int controlDirFd = -1;
    // The returned path may depend on controlDirFd, so that descriptor is closed only after bind
    // has used the path.
    const std::string reachable = tarnsim::controlSocketPath(dir, controlDirFd);
    if (reachable.empty()) {
        std::fprintf(stderr, "tarnsim: the control socket path %s is too long\n", controlPath.c_str());
        return 1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, reachable.c_str(), reachable.size() + 1);
    ::unlink(controlPath.c_str());  // left by a daemon that did not stop cleanly (we hold the lock)
    int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd, 16) != 0) {
        std::fprintf(stderr, "tarnsim: cannot listen on %s: %s\n", controlPath.c_str(), std::strerror(errno));
        return 1;
    }
    if (controlDirFd >= 0) ::close(controlDirFd);

    std::unique_ptr<tarnsim::TarnSim> sim;
    try {
        sim = std::make_unique<tarnsim::TarnSim>(machine, tarnsim::TarnSim::Serving::Shared);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnsim: %s\n", e.what());
        ::unlink(controlPath.c_str());
        return 1;
    }
    std::ofstream(dir + "/pid") << ::getpid() << "\n";
    std::string ports;
    for (int p : machine->ports()) ports += " " + std::to_string(p);
    std::printf("tarnsim: serving SCSI port%s under %s\n", ports.c_str(), root.c_str());
    std::fflush(stdout);

    // The 200 ms timeout bounds how long a change waits to be saved when no control request
    // arrives to wake the loop.
    while (!machine->stopRequested()) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {sigFd, POLLIN, 0}};
        int n = ::poll(fds, 2, 200);
        if (n < 0 && errno != EINTR) break;
        if (n > 0 && (fds[1].revents & POLLIN)) break;
        if (n > 0 && (fds[0].revents & POLLIN)) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // One request per connection, answered on this thread; further clients wait in the
                // listen queue.
                writeAll(fd, machine->control(readRequest(fd)));
                ::close(fd);
            }
        }
        // The flag is cleared before saving, so a change made during the save sets it again and is
        // written on the next pass.
        if (dirty.exchange(false) && !saveState(*machine, dir))
            std::fprintf(stderr, "tarnsim: cannot save the state under %s\n", dir.c_str());
    }
    // The simulator goes first, so the last save comes after serving has ended, and the log is
    // closed after that.
    sim.reset();
    if (!saveState(*machine, dir))
        std::fprintf(stderr, "tarnsim: cannot save the state under %s\n", dir.c_str());
    ::close(listenFd);
    ::unlink(controlPath.c_str());
    ::unlink((dir + "/pid").c_str());
    if (log) std::fclose(log);
    return 0;
}
