/*
 * Hosts a Java agent as a Windows service or in a console, and installs or removes that service,
 * as the first command-line argument decides. Both ways of running meet in runAgentHost, which
 * probes the network, creates the VM, starts the agent thread and then blocks in waitForAgent. A
 * stop arrives on another thread through controlHandler or consoleHandler; it sets stopAsked and
 * runs the agent's cleanup, and the waiting thread sees the flag and bounds its wait. Status goes
 * out through reportStatus, which fills the shared record under statusLock.
 */
#include "agentsvc/AgentService.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "agentsvc/JvmServices.h"
#include "platform/command.h"

namespace agentsvc {
namespace {

SERVICE_STATUS serviceStatus{};
SERVICE_STATUS_HANDLE statusHandle = nullptr;
bool consoleMode = false;
// Advances with each pending report; running and stopped report 0 and leave it alone, so start
// pending 1 and 2 are followed by stop pending 3.
DWORD checkPoint = 1;
bool stoppedReported = false;
// The handler threads and the service thread report; one report at a time.
std::mutex statusLock;
JvmServices* jvmServices = nullptr;  // written before the agent thread starts, read afterwards
AgentThreadArgument agentArgument;
std::atomic<bool> stopAsked{false};

// The first stop asks the agent to clean up (once); the thread that waits for its main reports the rest.
void askAgentToStop() {
    // exchange gives the old value false to one caller only, so a second Ctrl+C or stop control
    // cannot run cleanup again.
    if (stopAsked.exchange(true)) return;
    if (jvmServices) jvmServices->stopAgent();
}

// Reports stop pending before asking, because stopAgent runs the agent's cleanup on this very
// thread and may take time. Other controls, and a repeated stop, send the current state and hint
// again.
void WINAPI controlHandler(DWORD control) {
    if (control == SERVICE_CONTROL_STOP && !stopAsked.load()) {
        reportStatus(SERVICE_STOP_PENDING, NO_ERROR, kStopWaitHintMs);
        askAgentToStop();
    } else {
        DWORD state = 0, hint = 0;
        {
            // Scoped to end before reportStatus, which takes the same non-recursive mutex; holding
            // it across that call would deadlock.
            std::lock_guard guard(statusLock);
            state = serviceStatus.dwCurrentState;
            hint = serviceStatus.dwWaitHint;
        }
        reportStatus(state, NO_ERROR, hint);
    }
}

// An interactive service must outlive the log-off of the user whose session it shares.
BOOL WINAPI logOffHandler(DWORD event) { return event == CTRL_LOGOFF_EVENT ? TRUE : FALSE; }

// Ctrl+C and Ctrl+Break only begin the stop: TRUE keeps the default handler from ending the
// process, so runAgentHost can wait for main to return.
BOOL WINAPI consoleHandler(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    std::printf("Stopping %s.\n", kDisplayName);
    std::fflush(stdout);
    askAgentToStop();
    return TRUE;
}

void WINAPI serviceMain(DWORD, LPSTR*) {
    statusHandle = RegisterServiceCtrlHandlerA(kServiceName, controlHandler);
    if (!statusHandle) return;
    serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    serviceStatus.dwServiceSpecificExitCode = 0;
    reportStatus(SERVICE_START_PENDING, NO_ERROR, 10000);
    DWORD result = runAgentHost();
    if (result == 0)
        reportStatus(SERVICE_STOPPED, NO_ERROR, 0);
    else
        reportStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 0, result);
}

void reportAgentDidNotEnd() {
    if (consoleMode) {
        std::fprintf(stderr, "%s\n", kAgentDidNotEndMessage);
        return;
    }
    HANDLE source = RegisterEventSourceA(nullptr, kServiceName);
    if (!source) return;
    LPCSTR strings[1] = {kAgentDidNotEndMessage};
    ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, kEventAgentDidNotEnd, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

// Waits for the agent thread: without limit until a stop is asked for, then kStopTimeoutMs at most,
// reporting stop-pending meanwhile. Answers whether the agent ended.
bool waitForAgent() {
    DWORD waitedAfterStop = 0;
    for (;;) {
        // Sampled before the wait, so a wait already under way when the stop arrives is not
        // counted. With waits of 1000 ms the sum reaches 30000 on the 30th, which returns false;
        // the 29 before it each report stop pending.
        bool stopping = stopAsked.load();
        if (WaitForSingleObject(agentThread, kStopReportMs) == WAIT_OBJECT_0) return true;
        if (!stopping) continue;
        waitedAfterStop += kStopReportMs;
        if (waitedAfterStop >= kStopTimeoutMs) return false;
        reportStatus(SERVICE_STOP_PENDING, NO_ERROR, kStopWaitHintMs);
    }
}

// True once "ping localhost" succeeds; a failed run is retried after 10 seconds, 30 times at most.
bool networkAnswers() {
    // The first run is not a retry: up to 31 runs with 30 waits between them, 300 seconds of
    // sleep, before giving up.
    bool answered = stor::platform::system(kProbeCommand) == 0;
    for (int waits = 0; !answered && waits < kProbeMaxWaits; ++waits) {
        Sleep(kProbeWaitMs);
        answered = stor::platform::system(kProbeCommand) == 0;
    }
    return answered;
}

std::string modulePath() {
    char path[512];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length equal to the buffer size means the path was cut off; the empty answer makes
    // installService give up rather than register a truncated path.
    if (length == 0 || length >= sizeof path) return {};
    return std::string(path, length);
}

}  // namespace

std::string errorText(DWORD error) {
    char message[256];
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), message, sizeof message, nullptr);
    // The suffix needs up to 14 bytes: 4 for " (0x", 8 hex digits, 1 for ")" and the terminator. A
    // message of 242 characters still passes, one of 243 does not.
    if (length == 0 || length + 14 > sizeof message) return {};
    std::string text(message, length);
    text.erase(text.size() >= 2 ? text.size() - 2 : 0);
    char code[32];
    std::snprintf(code, sizeof code, " (0x%x)", static_cast<unsigned>(error));
    return text + code;
}

BOOL reportStatus(DWORD state, DWORD exitCode, DWORD waitHint, DWORD serviceExitCode) {
    if (consoleMode) return TRUE;
    std::lock_guard guard(statusLock);
    // Stopped is the last word: a late control must not make a stopped service look alive.
    if (stoppedReported) return TRUE;
    serviceStatus.dwCurrentState = state;
    // Stop is accepted in every state but start pending, so controlHandler is sent no stop before
    // runAgentHost reports running, when jvmServices is already set.
    serviceStatus.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
    serviceStatus.dwWin32ExitCode = exitCode;
    serviceStatus.dwServiceSpecificExitCode = exitCode == ERROR_SERVICE_SPECIFIC_ERROR ? serviceExitCode : 0;
    serviceStatus.dwWaitHint = waitHint;
    serviceStatus.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : checkPoint++;
    if (state == SERVICE_STOPPED) stoppedReported = true;
    return SetServiceStatus(statusHandle, &serviceStatus);
}

DWORD runAgentHost() {
    bool networkUp = networkAnswers();
    reportStatus(SERVICE_START_PENDING, NO_ERROR, 0);
    jvmServices = new JvmServices;
    // createJvm stands first, so the VM is created even when the probe failed. Either failure
    // gives the low beep and 0, which serviceMain reports as stopped without an error.
    if (!jvmServices->createJvm() || !networkUp) {
        Beep(2000, 500);
        return 0;
    }
    Beep(5000, 125);
    agentArgument.className = kAgentClass;
    agentArgument.services = jvmServices;
    agentArgument.arguments.clear();
    reportStatus(SERVICE_RUNNING, NO_ERROR, 0);
    if (!jvmServices->startAgentThread(&agentArgument)) return 0;
    // Handlers are called last-registered first: this one declines Ctrl+C, which then reaches
    // consoleHandler in a console run.
    SetConsoleCtrlHandler(logOffHandler, TRUE);
    bool ended = waitForAgent();
    CloseHandle(agentThread);
    if (ended) return 0;
    reportAgentDidNotEnd();
    return kAgentDidNotEnd;
}

void installService() {
    std::string path = modulePath();
    if (path.empty()) {
        std::printf("Unable to install %s - %s\n", kDisplayName, errorText(GetLastError()).c_str());
        return;
    }
    // Quoted, so that a folder with spaces can never name another program.
    std::string imagePath = "\"" + path + "\"";
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = nullptr;
    if (!manager) {
        std::printf("OpenSCManager failed - %s\n", errorText(GetLastError()).c_str());
    } else {
        service =
            CreateServiceA(manager, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
                           SERVICE_ERROR_NORMAL, imagePath.c_str(), nullptr, nullptr, "", nullptr, nullptr);
        if (!service) {
            std::printf("CreateService failed - %s\n", errorText(GetLastError()).c_str());
        } else {
            std::printf("%s installed.\n", kDisplayName);
            if (StartServiceA(service, 0, nullptr)) std::printf("Service started.\n");
        }
    }
    std::fflush(stdout);
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    Sleep(2000);
}

void removeService() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        std::printf("OpenSCManager failed - %s\n", errorText(GetLastError()).c_str());
        std::fflush(stdout);
        return;
    }
    SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
    if (!service) {
        std::printf("Service not present - %s\n", errorText(GetLastError()).c_str());
    } else {
        SERVICE_STATUS status{};
        if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
            std::printf("Stopping %s.", kDisplayName);
            std::fflush(stdout);
            Sleep(1000);
            while (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOP_PENDING) {
                std::printf(".");
                std::fflush(stdout);
                Sleep(1000);
            }
            if (status.dwCurrentState == SERVICE_STOPPED)
                std::printf("\n%s stopped.\n", kDisplayName);
            else
                std::printf("\n%s failed to stop.\n", kDisplayName);
        }
        if (DeleteService(service))
            std::printf("%s removed.\n", kDisplayName);
        else
            std::printf("DeleteService failed - %s\n", errorText(GetLastError()).c_str());
        // DeleteService only marks the service; it disappears when its last handle closes, so -ri
        // needs this one closed before installService creates the same name.
        CloseServiceHandle(service);
    }
    std::fflush(stdout);
    CloseServiceHandle(manager);
}

void runInConsole() {
    // Must come before runAgentHost: it turns reportStatus into a no-op, as a console run has no
    // status handle.
    consoleMode = true;
    SetConsoleCtrlHandler(consoleHandler, TRUE);
    runAgentHost();
}

int run(int argc, char** argv) {
    if (argc > 1 && (argv[1][0] == '-' || argv[1][0] == '/')) {
        const char* option = argv[1] + 1;
        auto is = [option](const char* word) { return _stricmp(option, word) == 0; };
        if (is("i")) {
            installService();
            return 0;
        }
        if (is("r") || is("UNREGSERVER")) {
            removeService();
            return 0;
        }
        if (is("ri") || is("REGSERVER")) {
            removeService();
            installService();
            return 0;
        }
        if (is("d")) {
            runInConsole();
            return 0;
        }
    }
    std::printf("Wait while service is started...\n");
    std::fflush(stdout);
    // The null entry ends the table. The dispatcher runs serviceMain on a thread of its own and
    // returns once the service has stopped, or early when it cannot connect.
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<LPSTR>(kServiceName), serviceMain}, {nullptr, nullptr}};
    StartServiceCtrlDispatcherA(table);
    return 0;
}

}  // namespace agentsvc
