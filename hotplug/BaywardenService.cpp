// baywarden's program start and service frame.
#include <cstring>

#include "hotplug/Baywarden.h"

namespace baywarden {
namespace {

bool debugMode = false;
// serviceMain receives no instance handle, so run() leaves it here for the watchdog.
HINSTANCE programInstance = nullptr;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS serviceStatus{};
DWORD checkPoint = 1;
// Made before the control handler is registered, so a stop can never arrive before there is an event.
HANDLE stopEvent = nullptr;
// Points at serviceMain's local watchdog while that object is in use; when null, the control
// handler sets stopEvent instead.
Watchdog* activeWatchdog = nullptr;

bool reportStatus(DWORD state, DWORD waitHint) {
    if (debugMode) return true;
    serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    serviceStatus.dwCurrentState = state;
    // No control is accepted during start-up; the other states announce that a stop is taken.
    serviceStatus.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
    serviceStatus.dwWin32ExitCode = 0;
    serviceStatus.dwServiceSpecificExitCode = 0;
    // Pending reports carry a rising number as a sign of progress: 1 for the first start report, 2
    // for the next pending one. Running and stopped send 0 and leave the counter alone.
    serviceStatus.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : checkPoint++;
    serviceStatus.dwWaitHint = waitHint;
    return SetServiceStatus(statusHandle, &serviceStatus) != FALSE;
}

bool reportRunning() { return reportStatus(SERVICE_RUNNING, 0); }
bool reportNothing() { return true; }

void WINAPI serviceCtrlHandler(DWORD control) {
    if (control == SERVICE_CONTROL_STOP) {
        reportStatus(SERVICE_STOP_PENDING, 0);
        if (activeWatchdog)
            activeWatchdog->stop();
        else if (stopEvent)
            SetEvent(stopEvent);
        return;
    }
    // Any other control, such as an interrogation, is answered by repeating the last reported
    // state.
    reportStatus(serviceStatus.dwCurrentState, 0);
}

bool sameWord(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    // The loop ends at the shorter word, so both must be at their NUL here: "-debug" against
    // "-debugger" leaves NUL against 'g' and fails.
    return *a == *b;
}

void WINAPI serviceMain(DWORD, LPSTR*) {
    // Manual reset keeps an early stop signalled until the check further down, however long
    // start-up takes.
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    statusHandle = RegisterServiceCtrlHandlerA(kServiceName, serviceCtrlHandler);
    if (!statusHandle) return;
    checkPoint = 1;
    reportStatus(SERVICE_START_PENDING, 3000);
    Driver driver;
    if (!driver.open()) {
        reportEvent(EVENT_SERVICE_INFO, "Open driver fail");
        reportStatus(SERVICE_STOPPED, 0);
        return;
    }
    Plugin plugin;
    if (!loadPlugin(programFolder(), plugin)) {
        driver.close();
        reportStatus(SERVICE_STOPPED, 0);
        return;
    }
    reportEvent(EVENT_SERVICE_INFO, "Baywarden service begin.");
    {
        Watchdog watchdog(driver, plugin, programInstance);
        // Must be set before stopEvent is checked. In the opposite order, a stop arriving between
        // the two steps would set an event that is not looked at again.
        activeWatchdog = &watchdog;
        // A stop that came while the service was starting.
        if (WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) watchdog.stop();
        watchdog.run(reportRunning);
        // Cleared while the watchdog still exists, because the end of the block destroys it.
        activeWatchdog = nullptr;
    }
    // The alarm and the slot lights need the driver, so they are switched off before it is closed.
    driver.setAlarm(false);
    for (int slot = 0; slot < kWatchedSlots; ++slot) driver.ledOff(slot);
    reportEvent(EVENT_SERVICE_INFO, "Baywarden service stopped.");
    driver.close();
    reportStatus(SERVICE_STOPPED, 0);
}

}  // namespace

int run(const char* commandLine, HINSTANCE instance) {
    programInstance = instance;
    // The whole command line is compared, ignoring ASCII case; "-debug x" therefore takes the
    // service path.
    if (commandLine && sameWord(commandLine, "-debug")) {
        debugMode = true;
        Driver driver;
        if (!driver.open()) {
            reportEvent(EVENT_SERVICE_INFO, "Open driver fail");
            return 0;
        }
        Plugin plugin;
        if (!loadPlugin(programFolder(), plugin)) return 0;
        for (int slot = 0; slot < kWatchedSlots; ++slot) driver.ledOn(slot);
        Watchdog watchdog(driver, plugin, instance);
        watchdog.run(reportNothing);
        return 0;
    }
    char name[] = "Baywarden service";
    SERVICE_TABLE_ENTRYA table[] = {{name, serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        // Fetched before the event is reported, since later calls may overwrite the thread's last
        // error.
        DWORD error = GetLastError();
        reportEvent(EVENT_SERVICE_INFO, "StartServiceCtrlDispatcher failed.");
        return static_cast<int>(error);
    }
    return 0;
}

}  // namespace baywarden
