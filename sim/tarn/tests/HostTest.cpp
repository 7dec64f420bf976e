// The simulator on the simulated machine: registry entries and port devices reached through the Windows
// calls the system makes, in this process and from the daemon in another process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/tests/FreshRoot.h"
#include "platform/win32.h"
#include "sim/tarn/TarnSim.h"
#include "sim/tarn/tests/Scenarios.h"
#include "sim/tarn/tests/Wire.h"

// Handed to posix_spawn so that the child sees the same environment, including a STOR_ROOT set by
// a test.
extern char** environ;

using namespace simtest;

namespace {

using stor_test::FreshRoot;

// What discovery reads: the "Driver" value of a SCSI port key, or "" when there is none.
std::string driverOfPort(int port) {
    HKEY key;
    std::string name = "HARDWARE\\DEVICEMAP\\SCSI\\SCSI PORT " + std::to_string(port);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
    // Zero-filled, so a value shorter than the buffer is a terminated string in any case.
    char value[64] = {};
    DWORD type = 0, size = sizeof value;
    LSTATUS rc = RegQueryValueExA(key, "Driver", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    // A question mark means the port key exists but its Driver value is missing or not a string,
    // which keeps that case apart from a port without a key.
    return rc == ERROR_SUCCESS && type == REG_SZ ? value : "?";
}

// One request through CreateFileA and DeviceIoControl, as the transport sends it.
Answer viaDevice(int port, const Request& r, DWORD* error = nullptr) {
    Answer a;
    a.buffer = r.build();
    std::string name = "\\\\.\\Scsi" + std::to_string(port) + ":";
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        a.error = GetLastError();
    } else {
        DWORD got = 0;
        if (!DeviceIoControl(h, IOCTL_SCSI_MINIPORT, a.buffer.data(), DWORD(a.buffer.size()), a.buffer.data(),
                             DWORD(a.buffer.size()), &got, nullptr))
            a.error = GetLastError();
        CloseHandle(h);
        a.status = uint16_t(rle(a.buffer, 28 + 78, 2));
    }
    if (error) *error = a.error;
    return a;
}

// A read that changes nothing, used throughout as a probe of whether a port answers.
Request functionPageRequest() {
    Request r;
    r.cdb = pageCdb(3, 0);
    return r;
}

}  // namespace

using InProcess = FreshRoot;

TEST_F(InProcess, ControllersAppearInTheRegistryAndAnswerOnTheirPorts) {
    {
        // The two scenarios are joined into one text, so a single simulator serves ports 2 and 5
        // and leaves 3 free for the negative checks. The inner scope destroys it before the last
        // two checks, which expect its registry key and device to be gone.
        tarnsim::TarnSim sim(std::string(kScsiScenario) + kSasScenario);
        EXPECT_EQ(driverOfPort(2), "tarnraid");
        EXPECT_EQ(driverOfPort(5), "tarnraid");
        EXPECT_EQ(driverOfPort(3), "");
        Answer a = viaDevice(2, functionPageRequest());
        ASSERT_TRUE(a.ok());
        EXPECT_EQ(a.b(8), 4);
        EXPECT_TRUE(viaDevice(5, functionPageRequest()).ok());
        EXPECT_EQ(viaDevice(3, functionPageRequest()).error, DWORD(ERROR_FILE_NOT_FOUND));
        // an injected open failure is what CreateFileA reports
        EXPECT_EQ(sim.control("fault kind=open port=2 error=5"), "ok\n");
        EXPECT_EQ(viaDevice(2, functionPageRequest()).error, 5u);
        // A refused open never gets as far as a request, yet it still has to leave an entry in the
        // log.
        EXPECT_EQ(sim.machine().requestLog().back().note, "open-fault");
    }
    EXPECT_EQ(driverOfPort(2), "");
    EXPECT_EQ(viaDevice(2, functionPageRequest()).error, DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(InProcess, ControlRequestsAnswerOkOrNameTheError) {
    tarnsim::TarnSim sim(kScsiScenario);
    // The rows run in order against one simulator and build on each other: the drive is pulled
    // before it is inserted, and the second verify is refused because the first is still running.
    // Only the start of each answer is compared.
    struct Case {
        const char* request;
        const char* answerStart;
    } cases[] = {
        {"advance seconds=10", "ok\n"},
        {"fault kind=reject port=2 op=0x5a b2=3 key=4 asc=0x44 times=1", "ok\n"},
        {"fault kind=sideways", "error: field kind: 'sideways' is not reject, ioctl or open"},
        {"event port=2 path=0100 key=6 asc=20", "ok\n"},
        {"event port=2 path=xyz", "error: field path: not hex text"},
        {"event path=0100", "error: field port: missing"},
        {"pull port=2 channel=0 id=2", "ok\n"},
        {"pull port=2 channel=0 id=9", "error: no drive 0:9"},
        {"insert port=2 channel=0 id=2", "ok\n"},
        {"task port=2 array=0 kind=verify", "ok\n"},
        {"task port=2 array=0 kind=verify", "error: array 0 already runs a task"},
        {"stuck port=2 array=0", "ok\n"},
        {"stuck port=2 array=4", "error: no array 4 on port 2"},
        {"dance", "error: unknown request 'dance'"},
    };
    for (auto& c : cases) {
        std::string answer = sim.control(c.request);
        EXPECT_EQ(answer.rfind(c.answerStart, 0), 0u) << c.request << " -> " << answer;
    }
    // This probe meets the reject fault armed by the second row, and the log and state checks
    // below rely on what the rows left behind.
    Answer a = viaDevice(2, functionPageRequest());
    EXPECT_EQ(a.status, 2);
    EXPECT_NE(sim.control("log").find(" status=2 "), std::string::npos);
    EXPECT_NE(sim.control("state").find("task=verify"), std::string::npos);
}

// The daemon in a second process.
class Daemon : public FreshRoot {
protected:
    std::string binary() {
        const char* dir = std::getenv("STOR_TEST_BIN_DIR");
        return std::string(dir ? dir : ".") + "/sim/tarn/tarnsim";
    }
    pid_t spawn(std::vector<std::string> args, int* exitCode = nullptr) {
        // Holds bare pointers into bin and args, so both have to stay alive and unchanged until
        // posix_spawn returns. args is taken by value to give writable strings.
        std::vector<char*> argv;
        std::string bin = binary();
        argv.push_back(bin.data());
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A daemon's standard output comes back through a pipe, where it says when it serves.
        int out[2] = {-1, -1};
        // Close-on-exec keeps the pipe ends out of the children, except for the copy that dup2
        // puts on descriptor 1, which does not inherit the flag. If no pipe can be made, the
        // output is dropped and ready later returns false.
        if (exitCode == nullptr && ::pipe2(out, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its write end: otherwise the read in ready would never see the
        // end of the output when a daemon dies before serving.
        if (out[1] >= 0) {
            ::close(out[1]);
            outputs_[pid] = out[0];
        }
        // A command that was killed by a signal gives -1, so it cannot be taken for a normal exit
        // code.
        if (exitCode) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else {
            daemons_.push_back(pid);
        }
        return pid;
    }
    // A daemon left running by a failed assertion is killed before its root goes away.
    void TearDown() override {
        // With WNOHANG, waitpid returns 0 only for a child that is still running. For one a test
        // has already waited for it returns -1, so no signal goes to a process number that may
        // since belong to another process.
        for (pid_t pid : daemons_)
            if (::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        for (const auto& [pid, fd] : outputs_) ::close(fd);
        FreshRoot::TearDown();
    }
    std::vector<pid_t> daemons_;
    std::map<pid_t, int> outputs_;  // read ends of the daemons' standard output
    // Waits until the daemon says it serves (false when it ends first), and then answers on its control
    // socket.
    bool ready(pid_t pid) {
        auto it = outputs_.find(pid);
        if (it == outputs_.end()) return false;
        std::string line;
        // Reads byte by byte up to the newline and blocks until the daemon prints its line or
        // closes its output.
        char c = 0;
        while (::read(it->second, &c, 1) == 1 && c != '\n') line += c;
        if (line.rfind("tarnsim: serving", 0) != 0) return false;
        int rc = -1;
        // Advancing by zero seconds changes nothing, so it is a free way to learn whether the
        // control socket answers.
        spawn({"ctl", "advance", "seconds=0"}, &rc);
        return rc == 0;
    }
    // Asks for an orderly end and waits for it, so the state is saved and the devices are gone
    // when this returns.
    int stop(pid_t pid) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string scenarioFile() {
        std::string path = root_ + "/scenario.txt";
        // The stream is a temporary and closes at the end of the statement, so the text is on disk
        // before a daemon opens the file.
        std::ofstream(path) << kScsiScenario;
        return path;
    }
};

TEST_F(Daemon, ServesAnotherProcessAndKeepsItsStateAcrossARestart) {
    std::string scenario = scenarioFile();
    pid_t pid = spawn({"--scenario", scenario});
    ASSERT_TRUE(ready(pid));
    EXPECT_EQ(driverOfPort(2), "tarnraid");

    // a second daemon on the same root is refused
    int rc = 0;
    spawn({"--scenario", scenario}, &rc);
    EXPECT_EQ(rc, 1);

    // Writes one 512-byte block at address 9, filled with 0x3C, as a mark to look for after the
    // restart.
    Request w;
    w.path = drivePath(0, 2);
    w.direction = 1;
    w.dataSize = 512;
    w.dataOut.assign(512, 0x3C);
    w.cdb = {0x2A, 0, 0, 0, 0, 9, 0, 0, 1, 0};
    ASSERT_TRUE(viaDevice(2, w).ok());
    spawn({"ctl", "pull", "port=2", "channel=0", "id=3"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(stop(pid), 0);
    EXPECT_EQ(driverOfPort(2), "");
    EXPECT_EQ(viaDevice(2, functionPageRequest()).error, DWORD(ERROR_FILE_NOT_FOUND));

    // The same scenario is given again, but the saved state wins over it: the written block and
    // the pulled drive are both still there.
    pid = spawn({"--scenario", scenario});
    ASSERT_TRUE(ready(pid));
    // The same request turned into a read of block 9: only the direction, the outgoing data and
    // the opcode differ.
    Request r = w;
    r.direction = 0;
    r.dataOut.clear();
    r.cdb[0] = 0x28;
    Answer back = viaDevice(2, r);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.b(511), 0x3C);
    Request pulled;
    pulled.path = drivePath(0, 3);
    // Six zero bytes are TEST UNIT READY, which moves no data. Status 2 shows that the pull of
    // drive 0:3 outlived the restart.
    pulled.cdb = {0, 0, 0, 0, 0, 0};
    pulled.direction = 1;
    pulled.noData = true;
    EXPECT_EQ(viaDevice(2, pulled).status, 2);
    spawn({"ctl", "stop"}, &rc);
    EXPECT_EQ(rc, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // --reset starts from the scenario again; the request log names every request
    pid = spawn({"--scenario", scenario, "--reset"});
    ASSERT_TRUE(ready(pid));
    Answer fresh = viaDevice(2, r);
    EXPECT_EQ(fresh.b(511), 0);
    EXPECT_EQ(stop(pid), 0);
    std::ifstream log(root_ + "/tarnsim/requests.log");
    std::string line;
    int lines = 0;
    while (std::getline(log, line)) lines += line.find(" port=2 code=0004d008 ") != std::string::npos;
    // The four are the write, the read back, the command to the pulled drive and the read after
    // the reset. The log therefore survives --reset, and the probe made while no daemon ran is not
    // in it.
    EXPECT_EQ(lines, 4);
}

TEST_F(Daemon, AnswersControlRequestsUnderADeepMachineRoot) {
    // deeper than a socket address can name
    std::string deep = root_ + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    std::filesystem::create_directories(deep);
    ::setenv("STOR_ROOT", deep.c_str(), 1);
    std::string path = deep + "/scenario.txt";
    std::ofstream(path) << kScsiScenario;
    // Started after STOR_ROOT has been changed, so the daemon and the calls made in this process
    // agree on the deep root.
    pid_t pid = spawn({"--scenario", path});
    ASSERT_TRUE(ready(pid));
    int rc = -1;
    spawn({"ctl", "advance", "seconds=1"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(viaDevice(2, functionPageRequest()).ok());
    spawn({"ctl", "stop"}, &rc);
    EXPECT_EQ(rc, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Daemon, RefusesABadScenarioNamingTheLine) {
    std::string path = root_ + "/bad.txt";
    std::ofstream(path) << "controller port=2\ndrive id=1\n";
    // Each spawn below overwrites rc with the exit code of its own child: a scenario whose second
    // line is refused, a file that does not exist, and a control request without a daemon.
    int rc = 0;
    spawn({"--scenario", path}, &rc);
    EXPECT_EQ(rc, 1);
    spawn({"--scenario", root_ + "/missing.txt"}, &rc);
    EXPECT_EQ(rc, 1);
    spawn({"ctl", "advance"}, &rc);  // nobody is running
    EXPECT_EQ(rc, 1);
}

namespace {

// Every disk SetupAPI lists, as the disk-number lookup probes it: (path id, target id) -> disk number.
std::map<std::pair<int, int>, int> listDisks() {
    std::map<std::pair<int, int>, int> found;
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_DISK, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return found;
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_DISK, i, &data)) break;
        DWORD size = 0;
        // The first call has no buffer and only reports the size needed, so its result is ignored.
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
        std::vector<char> block(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
        // SetupAPI wants the size of the fixed structure here, not that of the allocated block,
        // which also holds the path.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr)) break;
        HANDLE h = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) break;
        STORAGE_DEVICE_NUMBER number{};
        SCSI_ADDRESS address{};
        DWORD got = 0;
        bool ok =
            DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &got,
                            nullptr) &&
            DeviceIoControl(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address, &got, nullptr);
        CloseHandle(h);
        if (ok) found[{address.PathId, address.TargetId}] = int(number.DeviceNumber);
    }
    // The breaks above leave only the loop, so the device list is freed on those ways out too.
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

}  // namespace

TEST_F(InProcess, LogicalDrivesShowAsWindowsDisks) {
    tarnsim::TarnSim sim(kScsiScenario);
    using Disks = std::map<std::pair<int, int>, int>;
    // The mirror shows at path 8, target 0 as disk 1.
    EXPECT_EQ(listDisks(), (Disks{{{8, 0}, 1}}));
    // configuring drive 2 as a single-drive volume adds its disk; deleting the mirror removes the first
    Request single;
    single.path = drivePath(0, 2);
    single.direction = 1;
    single.cdb = {0x4A, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(viaDevice(2, single).ok());
    // A volume made of a single drive shows under that drive's own channel and id, here 0 and 2,
    // and takes the next disk number.
    EXPECT_EQ(listDisks(), (Disks{{{8, 0}, 1}, {{0, 2}, 2}}));
    Request del;
    del.path = arrayPath(0);
    del.direction = 1;
    del.cdb = {0xBB, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(viaDevice(2, del).ok());
    // The remaining disk keeps number 2 after the first one is gone; numbers are not moved up.
    EXPECT_EQ(listDisks(), (Disks{{{0, 2}, 2}}));
    EXPECT_EQ(sim.diskNumber("2-drive-0-2"), 2);
    EXPECT_EQ(sim.diskNumber("2-array-0"), -1);
}

TEST_F(Daemon, ServesTheDisksOfItsLogicalDrivesToo) {
    pid_t pid = spawn({"--scenario", scenarioFile()});
    ASSERT_TRUE(ready(pid));
    using Disks = std::map<std::pair<int, int>, int>;
    EXPECT_EQ(listDisks(), (Disks{{{8, 0}, 1}}));
    // the port devices are taken: a second simulator of the same scenario is refused
    EXPECT_THROW(tarnsim::TarnSim(kScsiScenario, tarnsim::TarnSim::Serving::Shared), std::runtime_error);
    // The refused simulator must not take away or add to what the running daemon has listed.
    EXPECT_EQ(listDisks(), (Disks{{{8, 0}, 1}}));
    // a daemon killed outright leaves its disks listed; the next one clears them before serving its own
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The killed daemon had no chance to clean up. A leftover entry would show here as an
    // additional disk or another number, so the same single disk proves the clearing worked.
    pid = spawn({"--scenario", scenarioFile()});
    ASSERT_TRUE(ready(pid));
    EXPECT_EQ(listDisks(), (Disks{{{8, 0}, 1}}));
    EXPECT_EQ(stop(pid), 0);
    EXPECT_TRUE(listDisks().empty());
}
