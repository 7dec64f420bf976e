// The service control manager of the simulated machine.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sim_services.h"
#include "platform/tests/test_support.h"
#include "platform/win32.h"

namespace {

using platform_test::FreshRoot;
using stor::platform::readServiceRecord;
using stor::platform::readServiceStatusHistory;
using stor::platform::ServiceRecord;

// Drives the simulated service control manager through the Win32 service calls and checks three
// views of the outcome: return values with the last error, the registry under the Services key,
// and the simulator's own service record and status history. The fixture gives a test a fresh root
// and an open manager handle, through which services are created, then started, controlled or
// deleted. For the dispatcher test the code also plays the service program: a second thread runs
// the dispatcher, and its service main and handler report states through globals. A start has to
// be waiting before that program can connect.
class ServiceTest : public FreshRoot {
protected:
    // The base set-up runs first, so the manager is opened on this test's own root. TearDown works
    // in the opposite order and closes the handle before the base cleans up.
    void SetUp() override {
        FreshRoot::SetUp();
        manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override {
        CloseServiceHandle(manager_);
        FreshRoot::TearDown();
    }
    // The caller owns the returned handle. On failure it is null and the last error is still the
    // one CreateServiceA left, which the error tests read straight afterwards.
    SC_HANDLE create(const char* name, DWORD type = SERVICE_WIN32_OWN_PROCESS) {
        return CreateServiceA(manager_, name, "Display Name", SERVICE_ALL_ACCESS, type, SERVICE_AUTO_START,
                              SERVICE_ERROR_NORMAL, "C:\\Program Files\\x\\prog.exe", nullptr, nullptr, "",
                              nullptr, nullptr);
    }
    // Joins the text and the registry type into one string, so that a single comparison checks
    // both: "LocalSystem" stored as REG_SZ gives "LocalSystem/1". Failures come back as marker
    // texts, which then show in the test output.
    static std::string stringValue(const char* key, const char* value) {
        char data[512] = {};
        DWORD size = sizeof data, type = 0;
        HKEY h;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return "<no key>";
        LSTATUS status = RegQueryValueExA(h, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(h);
        return status == ERROR_SUCCESS ? std::string(data) + "/" + std::to_string(type) : "<no value>";
    }
    SC_HANDLE manager_ = nullptr;
};

TEST_F(ServiceTest, CreateStoresTheConfigurationInTheRegistry) {
    SC_HANDLE service = create("TestSvc", SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS);
    ASSERT_NE(service, nullptr);
    const char* key = "SYSTEM\\CurrentControlSet\\Services\\TestSvc";
    // The suffix 2 is REG_EXPAND_SZ, so the image path is stored as expandable text, while the two
    // names below are plain REG_SZ, 1.
    EXPECT_EQ(stringValue(key, "ImagePath"), "C:\\Program Files\\x\\prog.exe/2");
    EXPECT_EQ(stringValue(key, "DisplayName"), "Display Name/1");
    // create passes a null account name, and the manager stores that as LocalSystem.
    EXPECT_EQ(stringValue(key, "ObjectName"), "LocalSystem/1");
    HKEY h;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h), ERROR_SUCCESS);
    // 0x110 is own process, 0x10, plus interactive, 0x100. Start 2 is automatic start and
    // ErrorControl 1 is the normal level.
    for (auto [value, expected] : {std::pair{"Type", 0x110u}, {"Start", 2u}, {"ErrorControl", 1u}}) {
        DWORD data = 0, size = sizeof data;
        EXPECT_EQ(RegQueryValueExA(h, value, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(data, expected) << value;
    }
    RegCloseKey(h);
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_STOPPED));
    // The status leaves out the interactive bit that the registry keeps: 0x10 here against 0x110
    // above.
    EXPECT_EQ(status.dwServiceType, DWORD(SERVICE_WIN32_OWN_PROCESS));
    CloseServiceHandle(service);
}

TEST_F(ServiceTest, ErrorsOfTheManagerCalls) {
    SC_HANDLE service = create("TestSvc");
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(create("testsvc"), nullptr);  // names are compared without regard to case
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_EXISTS));
    EXPECT_EQ(OpenServiceA(manager_, "Missing", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_EQ(create("bad\\name"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
    EXPECT_EQ(OpenServiceA(reinterpret_cast<SC_HANDLE>(service), "TestSvc", 0), nullptr);  // not a manager
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SERVICE_STATUS status{};
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_NOT_ACTIVE));
    // The service is still stopped, yet the error differs from the one above: an invalid control
    // code is refused before the state is looked at.
    EXPECT_FALSE(ControlService(service, 0, &status));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_SERVICE_CONTROL));
    ASSERT_TRUE(StartServiceA(service, 0, nullptr));
    // No program has connected, but the waiting start is enough for a second start to be refused.
    EXPECT_FALSE(StartServiceA(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_ALREADY_RUNNING));
    EXPECT_EQ(RegisterServiceCtrlHandlerA("TestSvc", [](DWORD) {}), nullptr);  // no dispatcher runs it here
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_NOT_IN_EXE));
    ASSERT_TRUE(DeleteService(service));
    // Deletion takes effect while the handle is still open: the name and the registry key are gone
    // at once, and the same handle now reports a service that does not exist.
    EXPECT_FALSE(DeleteService(service));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_EQ(OpenServiceA(manager_, "TestSvc", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(stringValue("SYSTEM\\CurrentControlSet\\Services\\TestSvc", "ImagePath"), "<no key>");
    // The handle outlives its service. It closes once, and the second close fails because the
    // handle is no longer known.
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_FALSE(CloseServiceHandle(service));
    EXPECT_EQ(OpenSCManagerA("\\\\elsewhere", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
}

TEST_F(ServiceTest, AStartedServiceWhoseProgramNeverCameUpStopsAtOnce) {
    SC_HANDLE service = create("TestSvc");
    LPCSTR args[] = {"one", "two words"};
    ASSERT_TRUE(StartServiceA(service, 2, args));
    ServiceRecord record;
    ASSERT_TRUE(readServiceRecord("testsvc", record));
    // StartServiceA succeeds with no program behind it. The record shows the start as pending
    // until the stop control below clears it.
    EXPECT_TRUE(record.startPending);
    EXPECT_EQ(record.startCount, 1u);
    // The record holds just the caller's arguments. The service name is put in front when the
    // service main is called, as the dispatcher test shows.
    EXPECT_EQ(record.startArgs, (std::vector<std::string>{"one", "two words"}));
    SERVICE_STATUS status{};
    // There is no handler to deliver the stop to, so the service goes straight to stopped without
    // a stop-pending state.
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_STOPPED));
    ASSERT_TRUE(readServiceRecord("TestSvc", record));
    EXPECT_FALSE(record.startPending);
    // Without a start waiting, a program cannot connect as the service.
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<LPSTR>("TestSvc"), [](DWORD, LPSTR*) {}}, {nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    CloseServiceHandle(service);
}

// A service program of the test: reports start pending and running, stops on the stop control.
std::atomic<SERVICE_STATUS_HANDLE> testStatusHandle{nullptr};
// Raised by testHandler for a control other than stop.
std::atomic<int> interrogations{0};
// A plain string, so the test reads it after joining the program thread.
std::string receivedArgs;

// Accepted controls are 0 while the start is pending and 1, SERVICE_ACCEPT_STOP, in the other
// states, so a stop is accepted once running is reported. testStatusHandle must be set before the
// first call.
void report(DWORD state, DWORD checkPoint, DWORD waitHint) {
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS,
                          state,
                          state == SERVICE_START_PENDING ? 0u : 1u,
                          0,
                          0,
                          checkPoint,
                          waitHint};
    SetServiceStatus(testStatusHandle, &status);
}

void WINAPI testHandler(DWORD control) {
    if (control == SERVICE_CONTROL_STOP) {
        // Both states are reported from inside the handler, so the history gets stop pending
        // before stopped. The stopped report is what lets the dispatcher return.
        report(SERVICE_STOP_PENDING, 1, 0);
        report(SERVICE_STOPPED, 0, 0);
    } else {
        ++interrogations;
    }
}

void WINAPI testServiceMainW(DWORD argc, LPWSTR* argv) {
    receivedArgs.clear();
    for (DWORD i = 0; i < argc; ++i) {
        // Narrowing each unit to a char keeps ASCII text intact, which is what the test passes.
        for (const char16_t* p = argv[i]; *p; ++p) receivedArgs += static_cast<char>(*p);
        // A separator follows each argument, so the name and "arg" become "TestSvc|arg|" and an
        // empty argument would still be visible.
        receivedArgs += '|';
    }
    // The handle is stored before the reports below, because report sends through it.
    testStatusHandle = RegisterServiceCtrlHandlerW(u"TestSvc", testHandler);
    report(SERVICE_START_PENDING, 1, 3000);
    report(SERVICE_RUNNING, 0, 0);
}

TEST_F(ServiceTest, TheDispatcherRunsTheServiceAndDeliversControlsUntilItStops) {
    SC_HANDLE service = create("TestSvc");
    LPCWSTR args[] = {u"arg"};
    // The start comes before the program thread, since the dispatcher fails to connect when no
    // start is waiting.
    ASSERT_TRUE(StartServiceW(service, 1, args));
    // -1 is neither TRUE nor FALSE, so the final check passes only if the dispatcher's result was
    // stored.
    std::atomic<BOOL> dispatched{-1};
    std::thread program([&] {
        SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(u"TestSvc"), testServiceMainW},
                                        {nullptr, nullptr}};
        dispatched = StartServiceCtrlDispatcherW(table);
    });
    SERVICE_STATUS status{};
    // Controls are sent after running is seen, when the handler is registered and a stop is
    // accepted. A failing query also ends the loop.
    while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_RUNNING)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Goes to the handler's other branch and makes the count 1. It has to precede the stop, after
    // which the service is not active.
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    // Returns once the dispatcher has returned, so the results below are read after the program
    // thread has finished with them.
    program.join();
    EXPECT_EQ(dispatched, TRUE);
    EXPECT_EQ(interrogations, 1);
    EXPECT_EQ(receivedArgs, "TestSvc|arg|");
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_STOPPED));
    // The history holds the program's four reports and nothing for creation or the start call. The
    // 3000 hint identifies the first entry as the service main's own report.
    auto history = readServiceStatusHistory("TestSvc");
    std::vector<DWORD> states, hints;
    for (const auto& s : history) {
        states.push_back(s.dwCurrentState);
        hints.push_back(s.dwWaitHint);
    }
    EXPECT_EQ(states, (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING,
                                          SERVICE_STOPPED}));
    EXPECT_EQ(hints, (std::vector<DWORD>{3000, 0, 0, 0}));
    // A second run needs a new start.
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_NOT_ACTIVE));
    ASSERT_TRUE(StartServiceA(service, 0, nullptr));
    ServiceRecord record;
    ASSERT_TRUE(readServiceRecord("TestSvc", record));
    // The count runs on across stops: one start before the dispatcher run and one now.
    EXPECT_EQ(record.startCount, 2u);
    CloseServiceHandle(service);
}

}  // namespace
