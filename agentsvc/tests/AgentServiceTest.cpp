// agentsvc: its switches, its service run with a real Java VM hosting the agent stand-in, the console run,
// and the reading of the install folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "agentsvc/AgentService.h"
#include "agentsvc/JvmServices.h"
#include "platform/machine_root.h"
#include "platform/sim_services.h"
#include "platform/win32.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using stor::platform::readServiceStatusHistory;

constexpr const char* kService = "CorvaneHalvornAgent";
constexpr const char* kInstallFolder = "C:\\Program Files\\Quillet";

// A file that cannot be opened gives an empty string, so the agent's log can be polled before it
// exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run of agentsvc.exe in its own process, on the test's machine root and the virtual clock.
class Program {
public:
    // Inherited ASAN_OPTIONS and STOR_VIRTUAL_CLOCK entries are dropped so that the values set
    // here have no older duplicate. The rest of the environment passes through, STOR_ROOT
    // included, which puts the child on the same root as the test's own registry and service
    // calls.
    Program(const std::string& root, std::vector<std::string> arguments,
            std::vector<std::string> extraEnv = {}) {
        // The counter gives each run its own file; several runs share one root and would otherwise
        // overwrite each other's output.
        output_ = root + "/agentsvc-out-" + std::to_string(counter_++) + ".txt";
        std::vector<std::string> args{STOR_AGENTSVC_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("ASAN_OPTIONS=", 0) != 0 && entry.rfind("STOR_VIRTUAL_CLOCK=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("STOR_VIRTUAL_CLOCK=1");
        if (*STOR_AGENTSVC_ASAN_OPTIONS)
            env.push_back(std::string("ASAN_OPTIONS=") + STOR_AGENTSVC_ASAN_OPTIONS);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        // argv and envp point into the strings of args and env, so both vectors must be complete
        // by now and live until posix_spawn returns. Each pointer array ends with a null pointer.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only descriptor 1 is redirected: output() shows what the program prints to stdout, while
        // its stderr goes where the test's own does.
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // posix_spawn leaves the pid undefined on failure; -1 makes wait() answer -1 and keeps the
        // destructor from signalling anything.
        if (posix_spawn(&pid_, STOR_AGENTSVC_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // A test that fails early leaves its child running. It is killed and reaped here before
    // TearDown deletes the root, because each Program is a local of its test body or of a helper.
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    // The exit code (-1 when it did not exit normally).
    int wait() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
        // Once reaped, the pid may be given to another process; clearing it keeps the destructor
        // from killing that one, and a second wait() answers -1.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Call this before wait(), while pid_ still names the child; afterwards it is -1, which kill
    // takes as every process the caller may signal.
    void signal(int number) { ::kill(pid_, number); }
    std::string output() const { return readFile(output_); }

private:
    static inline int counter_ = 0;
    pid_t pid_ = -1;
    std::string output_;
};

class AgentServiceTest : public ::testing::Test {
protected:
    // Gives the test an empty root of its own. Tests that loop over cases call TearDown and SetUp
    // again, so logs, registry values and services of one case do not reach the next.
    void SetUp() override {
        char pattern[] = "/tmp/stor-agentsvc-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::setenv("STOR_ROOT", root_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root_); }

    // The install folder of the agent: App Paths "Quillet" with its "Path", the agent's jar and the Java VM.
    void installAgentFiles(bool withJvm = true) {
        setInstallFolderValues({{"Path", kInstallFolder}});
        std::string folder = stor::platform::resolvePath(kInstallFolder);
        fs::create_directories(folder + "/jre/bin/client");
        fs::copy_file(STOR_AGENT_STANDIN_JAR, folder + "/Pelcora.jar");
        // createJvm finds this through the jre\bin\client entry that setupEnvironment puts on
        // PATH; without the link the library does not load and no VM is created.
        if (withJvm) fs::create_symlink(STOR_LIBJVM, folder + "/jre/bin/client/libjvm.so");
    }
    static void setInstallFolderValues(const std::vector<std::pair<std::string, std::string>>& values) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, agentsvc::kInstallFolderKey, 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size counts the terminating NUL, as REG_SZ data expects: "C:\Q" is stored as 5
        // bytes. An empty name writes the key's default value.
        for (const auto& [name, data] : values)
            RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>(data.size() + 1));
        RegCloseKey(key);
    }
    // The program has ended and been reaped before its output is read, so the text is whole.
    // exitCode may be null.
    std::string runToEnd(std::vector<std::string> arguments, int* exitCode = nullptr) {
        Program program(root_, std::move(arguments));
        int code = program.wait();
        if (exitCode) *exitCode = code;
        return program.output();
    }
    std::string agentLog() const { return readFile(root_ + "/agent/agent.log"); }
    // Waits (a minute at most) until the agent's main has noted that it runs.
    bool waitForAgentMain() const {
        for (int i = 0; i < 6000; ++i) {
            if (agentLog().find("main 0") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits (a minute at most) until the service reports `state`.
    static bool waitForState(SC_HANDLE service, DWORD state) {
        SERVICE_STATUS status{};
        for (int i = 0; i < 60000; ++i) {
            if (QueryServiceStatus(service, &status) && status.dwCurrentState == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::vector<DWORD> reportedStates() const {
        std::vector<DWORD> states;
        for (const auto& s : readServiceStatusHistory(kService)) states.push_back(s.dwCurrentState);
        return states;
    }
    std::vector<std::pair<DWORD, DWORD>> beeps() const {
        std::vector<std::pair<DWORD, DWORD>> out;
        for (const auto& b : stor::platform::readBeeps()) out.emplace_back(b.frequency, b.duration);
        return out;
    }
    size_t pings() const {
        size_t count = 0;
        // Counts every attempt, failed ones too: 30 failures followed by a success give 31.
        for (const auto& line : stor::platform::readCommandLog()) count += line == "ping localhost";
        return count;
    }
    std::string root_;
};

TEST_F(AgentServiceTest, SwitchesInstallRemoveAndReinstallTheService) {
    std::string image = "\"" + fs::canonical(STOR_AGENTSVC_PROGRAM).string() + "\"";
    // The steps share one root and depend on their order: the second finds the service the first
    // installed, the fourth finds nothing because the third removed it, and the last leaves it
    // installed for the registry checks below. They also mix both prefixes and letter cases, which
    // run() treats alike.
    struct Step {
        std::vector<std::string> arguments;
        std::string output;
    } steps[] = {
        {{"/I"}, "Corvane Halvorn Agent installed.\nService started.\n"},
        {{"-i"}, "CreateService failed - The specified service already exists. (0x431)\n"},
        // Started, but no program came up as the service: it stops at once.
        {{"-r"},
         "Stopping Corvane Halvorn Agent.\nCorvane Halvorn Agent stopped.\nCorvane Halvorn Agent removed.\n"},
        {{"-UNREGSERVER"},
         "Service not present - The specified service does not exist as an installed service. (0x424)\n"},
        {{"/regserver"},
         "Service not present - The specified service does not exist as an installed service. (0x424)\n"
         "Corvane Halvorn Agent installed.\nService started.\n"},
    };
    for (const auto& step : steps) {
        int code = -1;
        EXPECT_EQ(runToEnd(step.arguments, &code), step.output) << step.arguments[0];
        EXPECT_EQ(code, 0) << step.arguments[0];
    }
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\CorvaneHalvornAgent", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    char text[1024] = {};
    DWORD size = sizeof text, type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "ImagePath", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(text), image);
    EXPECT_NE(image.find("agentsvc.exe\""), std::string::npos);
    size = sizeof text;
    ASSERT_EQ(RegQueryValueExA(key, "DisplayName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(text), "Corvane Halvorn Agent");
    DWORD value = 0;
    size = sizeof value;
    ASSERT_EQ(RegQueryValueExA(key, "Type", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    // 0x110 is SERVICE_WIN32_OWN_PROCESS (0x10) with SERVICE_INTERACTIVE_PROCESS (0x100), the two
    // flags installService passes.
    EXPECT_EQ(value, 0x110u);
    size = sizeof value;
    ASSERT_EQ(RegQueryValueExA(key, "Start", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, DWORD(SERVICE_AUTO_START));
    RegCloseKey(key);
}

TEST_F(AgentServiceTest, WithoutAKnownSwitchTheProgramHandsItselfToTheServiceControlManager) {
    // An unknown switch, no argument, and a known letter without its prefix all fall through to
    // the dispatcher.
    for (std::vector<std::string> arguments : {std::vector<std::string>{"-x"}, {}, {"i"}}) {
        int code = -1;
        // No start is waiting for the service, so the dispatcher cannot connect; that is not reported.
        EXPECT_EQ(runToEnd(arguments, &code), "Wait while service is started...\n");
        EXPECT_EQ(code, 0);
    }
}

TEST_F(AgentServiceTest, TheServiceRunsTheAgentUntilStoppedAndCallsCleanupOnce) {
    installAgentFiles();
    stor::platform::setPingFailures(30);  // the network answers the 31st ping, after the 30th wait
    ASSERT_EQ(runToEnd({"-i"}), "Corvane Halvorn Agent installed.\nService started.\n");
    // The agent takes a moment to return from main after its clean-up.
    Program service(root_, {}, {"STOR_AGENT_RETURN_DELAY_MS=300"});
    ASSERT_TRUE(waitForAgentMain()) << service.output();
    SERVICE_STATUS status{};
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE handle = OpenServiceA(manager, kService, SERVICE_ALL_ACCESS);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(QueryServiceStatus(handle, &status));
    // Already certain here: runAgentHost reports running before it starts the thread whose main
    // has just been seen in the log.
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_RUNNING));
    EXPECT_EQ(status.dwControlsAccepted, DWORD(SERVICE_ACCEPT_STOP));
    ASSERT_TRUE(ControlService(handle, SERVICE_CONTROL_STOP, &status));
    // Stopped is reported only once main has returned.
    ASSERT_TRUE(waitForState(handle, SERVICE_STOPPED));
    EXPECT_NE(agentLog().find("main returns"), std::string::npos);
    EXPECT_EQ(service.wait(), 0);
    CloseServiceHandle(handle);
    CloseServiceHandle(manager);

    EXPECT_EQ(service.output(), "Wait while service is started...\n");
    EXPECT_EQ(
        agentLog(),
        "main 0 language=en region=US classpath-has-Pelcora=true thread=false\ncleanup\nmain returns\n");
    EXPECT_EQ(pings(), 31u);
    EXPECT_EQ(beeps(), (std::vector<std::pair<DWORD, DWORD>>{{5000, 125}}));
    auto history = readServiceStatusHistory(kService);
    // Two start pending, running, one stop pending from the control handler and stopped make five.
    // waitForAgent may add more stop-pending reports in between, so the count is only bounded from
    // below.
    ASSERT_GE(history.size(), 5u);
    // Start pending (10 s hint, nothing accepted), start pending again after the probe, running, then
    // stop pending on the stop control and stopped; the check point grows while pending.
    EXPECT_EQ(history[0].dwCurrentState, DWORD(SERVICE_START_PENDING));
    EXPECT_EQ(history[0].dwWaitHint, 10000u);
    EXPECT_EQ(history[0].dwControlsAccepted, 0u);
    EXPECT_EQ(history[0].dwCheckPoint, 1u);
    EXPECT_EQ(history[1].dwCurrentState, DWORD(SERVICE_START_PENDING));
    EXPECT_EQ(history[1].dwCheckPoint, 2u);
    EXPECT_EQ(history[2].dwCurrentState, DWORD(SERVICE_RUNNING));
    EXPECT_EQ(history[2].dwCheckPoint, 0u);
    EXPECT_EQ(history[3].dwCurrentState, DWORD(SERVICE_STOP_PENDING));
    // The two start reports used 1 and 2; running reports 0 without using up a number, so the
    // first stop pending gets 3.
    EXPECT_EQ(history[3].dwCheckPoint, 3u);
    EXPECT_EQ(history[3].dwControlsAccepted, DWORD(SERVICE_ACCEPT_STOP));
    // Stop pending, with a wait hint and a growing check point, until main returns; then stopped, once.
    for (size_t i = 3; i + 1 < history.size(); ++i) {
        EXPECT_EQ(history[i].dwCurrentState, DWORD(SERVICE_STOP_PENDING)) << i;
        EXPECT_GT(history[i].dwWaitHint, 0u) << i;
        if (i > 3) {
            EXPECT_GT(history[i].dwCheckPoint, history[i - 1].dwCheckPoint) << i;
        }
    }
    EXPECT_EQ(history.back().dwCurrentState, DWORD(SERVICE_STOPPED));
    EXPECT_EQ(history.back().dwCheckPoint, 0u);
    for (const auto& s : history) {
        EXPECT_EQ(s.dwServiceType, DWORD(SERVICE_WIN32_OWN_PROCESS));
        EXPECT_EQ(s.dwWin32ExitCode, 0u);
    }
    EXPECT_TRUE(stor::platform::readEventLog().empty());
}

TEST_F(AgentServiceTest, AnAgentThatDoesNotEndAfterTheStopIsLeftAfterThirtySeconds) {
    installAgentFiles();
    ASSERT_EQ(runToEnd({"-i"}), "Corvane Halvorn Agent installed.\nService started.\n");
    // The agent's main runs on after its clean-up. The host waits on the agent thread in real time, a little
    // of it at most here before the virtual clock moves on.
    Program service(root_, {}, {"STOR_AGENT_IGNORES_CLEANUP=1", "STOR_REAL_WAIT_LIMIT=20"});
    ASSERT_TRUE(waitForAgentMain()) << service.output();
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE handle = OpenServiceA(manager, kService, SERVICE_ALL_ACCESS);
    ASSERT_NE(handle, nullptr);
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(handle, SERVICE_CONTROL_STOP, &status));
    // run() answers 0 whatever the service reported; the failure shows in the status record and
    // the event log instead.
    EXPECT_EQ(service.wait(), 0);
    CloseServiceHandle(handle);
    CloseServiceHandle(manager);

    auto history = readServiceStatusHistory(kService);
    ASSERT_GE(history.size(), 4u);
    EXPECT_EQ(history[2].dwCurrentState, DWORD(SERVICE_RUNNING));
    // Stop pending once a second for 30 seconds (the stop control's report and 29 more), then stopped with
    // the service's own exit code.
    ASSERT_EQ(history.size(), 3u + 30u + 1u);
    for (size_t i = 3; i < 33; ++i) {
        EXPECT_EQ(history[i].dwCurrentState, DWORD(SERVICE_STOP_PENDING)) << i;
        // Check point and index agree because the start reports at indexes 0 and 1 took 1 and 2,
        // and running at index 2 took none; index 3 then has 3 and index 32 has 32.
        EXPECT_EQ(history[i].dwCheckPoint, DWORD(i)) << i;
        EXPECT_EQ(history[i].dwWaitHint, 3000u) << i;
        EXPECT_EQ(history[i].dwWin32ExitCode, 0u) << i;
    }
    EXPECT_EQ(history.back().dwCurrentState, DWORD(SERVICE_STOPPED));
    EXPECT_EQ(history.back().dwWin32ExitCode, DWORD(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(history.back().dwServiceSpecificExitCode, 1u);
    auto log = stor::platform::readEventLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].source, "CorvaneHalvornAgent");
    EXPECT_EQ(log[0].eventId, 1u);
    EXPECT_EQ(log[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(log[0].strings,
              (std::vector<std::string>{"The agent did not end within 30 seconds of the stop; "
                                        "the service stopped without it."}));
    // There is no "main returns" line: the agent was left behind after its one cleanup.
    EXPECT_EQ(agentLog(), "main 0 language=en region=US classpath-has-Pelcora=true thread=false\ncleanup\n");
}

TEST_F(AgentServiceTest, RemovingARunningServiceStopsTheAgentFirst) {
    installAgentFiles();
    ASSERT_EQ(runToEnd({"-i"}), "Corvane Halvorn Agent installed.\nService started.\n");
    Program service(root_, {});
    ASSERT_TRUE(waitForAgentMain()) << service.output();
    int code = -1;
    std::string output = runToEnd({"-r"}, &code);
    EXPECT_EQ(code, 0);
    // A dot for each second the service still reports stop pending, while the agent's main returns.
    EXPECT_TRUE(std::regex_match(output, std::regex("Stopping Corvane Halvorn Agent\\.+\n"
                                                    "Corvane Halvorn Agent stopped\\.\n"
                                                    "Corvane Halvorn Agent removed\\.\n")))
        << output;
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(
        agentLog(),
        "main 0 language=en region=US classpath-has-Pelcora=true thread=false\ncleanup\nmain returns\n");
}

TEST_F(AgentServiceTest, AServiceThatCannotStartTheAgentReportsStoppedAndBeeps) {
    // pingFailures is how many pings fail first, pings how many must be made. With 0 failures the
    // first one succeeds, so 1; with 31 the first try and all 30 retries fail, and the probe gives
    // up after 31.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        unsigned pingFailures;
        size_t pings;
    } cases[] = {
        {"no App Paths key", [] {}, 0, 1},
        {"no Path value",
         [] {
             // The key exists and opens but holds no value named "Path", so setupEnvironment gets
             // through its loop with found still false.
             setInstallFolderValues({{"Other", "C:\\x"}, {"", "C:\\y"}});
         },
         0, 1},
        {"no Java library", [this] { installAgentFiles(false); }, 0, 1},
        {"network never answers", [this] { installAgentFiles(); }, 31, 31},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        c.prepare();
        stor::platform::setPingFailures(c.pingFailures);
        ASSERT_EQ(runToEnd({"-i"}), "Corvane Halvorn Agent installed.\nService started.\n") << c.what;
        Program service(root_, {});
        EXPECT_EQ(service.wait(), 0) << c.what;
        // Running is missing because runAgentHost returns before that report when the VM or the
        // network fails. The second start pending comes right after the probe, whatever its
        // result.
        EXPECT_EQ(reportedStates(),
                  (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_START_PENDING, SERVICE_STOPPED}))
            << c.what;
        EXPECT_EQ(beeps(), (std::vector<std::pair<DWORD, DWORD>>{{2000, 500}})) << c.what;
        EXPECT_EQ(pings(), c.pings) << c.what;
        EXPECT_EQ(agentLog(), "") << c.what;
    }
}

TEST_F(AgentServiceTest, InTheConsoleCtrlCStopsTheAgent) {
    installAgentFiles();
    Program console(root_, {"-d"});
    // The signal has to wait for main: consoleHandler is registered before the agent starts, so by
    // now Ctrl+C is caught and there is a running agent to clean up.
    ASSERT_TRUE(waitForAgentMain()) << console.output();
    console.signal(SIGINT);
    EXPECT_EQ(console.wait(), 0);
    // The line "Wait while service is started..." is missing because run() returns from the -d
    // branch before printing it.
    EXPECT_EQ(console.output(), "Stopping Corvane Halvorn Agent.\n");
    EXPECT_EQ(
        agentLog(),
        "main 0 language=en region=US classpath-has-Pelcora=true thread=false\ncleanup\nmain returns\n");
    EXPECT_TRUE(readServiceStatusHistory(kService).empty());  // nothing is reported in console mode
}

TEST_F(AgentServiceTest, AnAgentWhoseMainReturnsEndsTheConsoleRun) {
    installAgentFiles();
    Program console(root_, {"-d"}, {"STOR_AGENT_MAIN_RETURNS=1"});
    EXPECT_EQ(console.wait(), 0);
    // There is no cleanup line: main returned by itself, so waitForAgent ended without a stop
    // being asked for.
    EXPECT_EQ(agentLog(),
              "main 0 language=en region=US classpath-has-Pelcora=true thread=false\nmain returns\n");
}

TEST_F(AgentServiceTest, TheInstallFolderIsThePathValueWhereverItStandsAndReadWhole) {
    std::string longFolder = "C:\\" + std::string(1500, 'q');
    // First, a short "Path" beside long values shows that the sizes are reset for each value. Then
    // 1503 characters and a NUL, 1504 bytes, exceed the 1024-byte minimum, so the buffer has to
    // grow to the key's longest value. In the last case the key is never created, so opening it
    // fails.
    struct Case {
        std::vector<std::pair<std::string, std::string>> values;
        bool found;
        std::string folder;
    } cases[] = {
        {{{"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", std::string(900, 'a')},
          {"", std::string(1000, 'b')},
          {"Path", "C:\\Q"}},
         true,
         "C:\\Q"},
        {{{"Path", longFolder}}, true, longFolder},
        {{{"path", "C:\\lower"}}, false, ""},  // the name is compared with its case
        {{}, false, ""},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        ::setenv("PATH", "/usr/bin", 1);
        if (!c.values.empty()) setInstallFolderValues(c.values);
        // installFolder and classPath are globals of this process, which setupEnvironment leaves
        // alone when it finds nothing; a folder kept from the case before would fail the check for
        // an empty one.
        agentsvc::installFolder.clear();
        agentsvc::classPath.clear();
        JvmServices services;
        EXPECT_EQ(services.setupEnvironment(), c.found);
        EXPECT_EQ(agentsvc::installFolder, c.folder);
        if (!c.found) continue;
        const std::string& d = c.folder;
        // Both lists keep Windows folders and ';' here; only createJvm turns the class path into
        // the host's form. The class path ends with ';', PATH with its former value.
        EXPECT_EQ(agentsvc::classPath, d + ";" + d + "\\patchset.jar;" + d + "\\Pelcora.jar;");
        EXPECT_EQ(std::string(std::getenv("PATH")),
                  d + ";" + d + "\\jre\\bin;" + d + "\\jre\\bin\\client;/usr/bin");
    }
}

TEST(AgentErrorTextTest, SystemMessageWithoutLineEndAndTheCode) {
    EXPECT_EQ(agentsvc::errorText(ERROR_SERVICE_EXISTS), "The specified service already exists. (0x431)");
    EXPECT_EQ(agentsvc::errorText(ERROR_ACCESS_DENIED), "Access is denied. (0x5)");
    // The system has no message for this code, so errorText returns an empty string, without even
    // the number.
    EXPECT_EQ(agentsvc::errorText(0xDEAD), "");
}

}  // namespace
