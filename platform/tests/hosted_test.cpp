// Hosted programs and local-server activation: programs started from the registry (LocalServer32, a
// service through the AppID's LocalService), their command lines, modules, streams and exit codes, the
// server lock count ending a server, revocation and suspension, and per-program COM security.
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/hosted.h"
#include "platform/sim_com.h"
#include "platform/sim_services.h"
#include "platform/tests/helper/hosted_server.h"
#include "platform/tests/test_support.h"
#include "platform/win32.h"

namespace {

using namespace hosted_test;

// Copies the file through its stream buffer in one step. A file that can't be opened yields an
// empty string instead of an error, so missing output shows up as a failed text comparison in the
// calling test.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The braced form takes 38 characters, so 39 with the terminator fills the buffer exactly. The
// loop drops the terminator and narrows the rest, which loses nothing because braces, hyphens and
// hex digits are ASCII.
std::string guidText(REFGUID guid) {
    WCHAR wide[39];
    StringFromGUID2(guid, wide, 39);
    std::string text;
    for (WCHAR c : wide)
        if (c) text += static_cast<char>(c);
    return text;
}

// Creates the key if it isn't there yet, or opens it, and writes one REG_SZ value; an empty name
// addresses the key's default value. The ASSERT macros return from this helper alone, so after a
// failure here the calling test is marked failed but runs on.
void setString(const std::string& keyPath, const char* name, const std::string& value) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The size counts the terminator, as REG_SZ data should: "storcomtest" has 11 characters and
    // is stored as 12 bytes.
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Used both as the class's AppID value and as the key name under AppID, which must be the same
// text for an activation to get from one to the other.
const std::string kAppId = "{5D2A8C11-7E40-4B9F-A3C6-19F0E27B4D85}";

// Gives a test its own root, fresh COM state and a view of just the hosted processes it started
// itself. The platform's process list carries on from test to test, so SetUp notes its length and
// startedHere() skips that many records.
class HostedTest : public platform_test::FreshRoot {
protected:
    // Hosted programs must be loaded before a test can start one. ActivationTest inherits this
    // function and is a suite of its own, so the load can run more than once in one process and
    // has to bear that.
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(stor::platform::loadHostedPrograms(STOR_PLATFORM_HOSTED_TEST_LIBRARY, error)) << error;
    }
    void SetUp() override {
        FreshRoot::SetUp();
        // COM state belongs to the process and would carry over from an earlier test. The security
        // test, for one, expects the host's CoInitializeSecurity to be the first call and to
        // succeed.
        stor::platform::resetComProcessState();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // Taken last, so that whatever ran before the test body isn't counted as started by it.
        firstProcess_ = stor::platform::hostedProcesses().size();
    }
    // Undoes SetUp in reverse, after the wait. The wait has no time limit: a test that keeps a
    // reference, or leaves its service running, hangs here instead of failing.
    void TearDown() override {
        // Every server this test started has ended before the next test's root is made.
        for (auto& record : startedHere()) waitFor(record.id);
        CoUninitialize();
        stor::platform::resetComProcessState();
        FreshRoot::TearDown();
    }

    // With 3 records at SetUp and 5 now, the last two come back, oldest first. The result is a
    // snapshot, so a test must call this again to see that a process has ended since.
    std::vector<stor::platform::HostedProcessRecord> startedHere() {
        auto all = stor::platform::hostedProcesses();
        return {all.begin() + static_cast<long>(firstProcess_), all.end()};
    }
    // Waits until a hosted process has ended and answers its exit code.
    static DWORD waitFor(DWORD id) {
        HANDLE process = stor::platform::openHostedProcess(id);
        EXPECT_NE(process, nullptr);
        // EXPECT_NE records the failure but doesn't leave the function, so this return keeps a
        // null handle out of the wait. The 0 could pass for an exit code, yet the test has failed
        // by then.
        if (!process) return 0;
        EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        // Read after the wait, because a process that still runs answers STILL_ACTIVE in place of
        // its exit code.
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        CloseHandle(process);
        return code;
    }
    static std::string output(DWORD id) { return readFile(stor::platform::hostedOutputPath(id)); }

    static std::string classKey() { return "CLSID\\" + guidText(CLSID_StorComTest); }
    // Registers a demand-start service, so it doesn't run until something starts it. Closing both
    // handles leaves the service in the database, where the activation finds it by name.
    static void createService(const std::string& imagePath) {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr);
        SC_HANDLE service = CreateServiceA(manager, kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                           imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr);
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
    }

    // Length of the platform's process list when the test began; records from this index on belong
    // to the test.
    size_t firstProcess_ = 0;
};

// Starts a program directly, without COM or the registry, and reads back what it saw of itself.
// The Windows path, with its folders, mixed case and .EXE, has to lead to the hosted program
// "storcomtest".
TEST_F(HostedTest, AProgramRunsWithItsOwnCommandLineModuleOutputAndExitCode) {
    DWORD id = 0;
    HANDLE process = stor::platform::startHostedProgram("C:\\Program Files\\Stor\\StorComTest.EXE",
                                                        "-NoRegister and more", &id);
    ASSERT_NE(process, nullptr);
    ASSERT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, kNoRegisterExit);  // all 32 bits
    // Cleared first, so that the code checked below comes from TerminateProcess and not from an
    // earlier call.
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(process, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(process);

    std::string library = STOR_PLATFORM_HOSTED_TEST_LIBRARY;
    // The program's own path is expected next to the library that holds it: a library at
    // /build/libx.so makes the folder "/build" and the path "/build/storcomtest".
    std::string folder = library.substr(0, library.rfind('/'));
    // Compared in full, so extra or reordered lines fail too. The command line is the arguments
    // exactly as passed, without the program's name.
    EXPECT_EQ(output(id), "command -NoRegister and more\npath " + folder +
                              "/storcomtest\nstring StorComTest\ninstance own\n");
    // The host is a process of its own: no hosted program, its own module.
    EXPECT_EQ(stor::platform::currentHostedProcess(), 0u);
    WCHAR text[16] = {};
    // A null instance means the caller's own module. The host asks for string 100 from itself and
    // must not get the hosted program's text; the zeroed buffer stays a valid string if nothing is
    // loaded.
    LoadStringW(nullptr, 100, text, 16);
    EXPECT_NE(std::u16string(text), u"StorComTest");

    SetLastError(0);
    EXPECT_EQ(stor::platform::startHostedProgram("notepad", ""), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// One row of the activation table: the first fields say what goes into the registry, the rest what
// the activation must lead to. In startedWith, null means that no process starts, which is
// different from an empty command line.
struct ActivationCase {
    const char* name;
    const char* localServer;  // HKCR CLSID\{clsid}\LocalServer32, nullptr: none
    // Links the class to an AppID key that has a name but no LocalService value.
    bool appIdWithoutService;
    HRESULT expected;
    const char* startedWith;  // the command line the server was started with, nullptr: none started
    const char* stderrText;   // a part of what the host's standard error says
};

// Runs the table on the HostedTest fixture, so each row gets a fresh root and leaves no server
// running for the next.
class ActivationTest : public HostedTest, public ::testing::WithParamInterface<ActivationCase> {};

// Writes just the values the row asks for, activates the class once, and checks the result, the
// error text and the process list before it uses the object. A row with neither registry entry
// leaves the class unregistered.
TEST_P(ActivationTest, TheRegistryDecidesWhatStarts) {
    const ActivationCase& c = GetParam();
    if (c.localServer) setString(classKey() + "\\LocalServer32", "", c.localServer);
    if (c.appIdWithoutService) {
        setString(classKey(), "AppID", kAppId);
        setString("AppID\\" + kAppId, "", "StorComTest");
    }
    IStorCounter* counter = nullptr;
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this call alone, so the text compared below is what the
    // activation itself reports. A row without stderrText demands complete silence.
    HRESULT hr = CoCreateInstance(CLSID_StorComTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IStorCounter,
                                  reinterpret_cast<void**>(&counter));
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(hr, c.expected);
    if (c.stderrText)
        EXPECT_NE(errors.find(c.stderrText), std::string::npos) << errors;
    else
        EXPECT_EQ(errors, "");
    // Checked apart from the HRESULT, because a failed activation may still have started a
    // process: the NeverRegisters row expects CO_E_SERVER_EXEC_FAILURE and one started server.
    auto started = startedHere();
    if (!c.startedWith) {
        EXPECT_TRUE(started.empty());
    } else {
        // Has to be an ASSERT, since started[0] is read next and again further down.
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].program, "storcomtest");
        EXPECT_EQ(started[0].commandLine, c.startedWith);
    }
    // The rows that expect S_OK all name a command line, so the size check above has run and
    // started[0] exists.
    if (SUCCEEDED(hr)) {
        ASSERT_NE(counter, nullptr);
        // A new counter starts at zero and Add answers the new total, so 5 comes back as 5.
        EXPECT_EQ(counter->Add(5), 5);
        EXPECT_EQ(counter->ServerProcess(), started[0].id);
        counter->Release();  // the last reference: the server ends
        EXPECT_EQ(waitFor(started[0].id), kServerExit);
        // Searched for as one piece: security set up with S_OK, directly followed by the class
        // registration with S_OK. Other lines may stand around them.
        EXPECT_EQ(output(started[0].id).find("security 0x00000000\nregistered 0x00000000\n") != std::string::npos,
                  true);
    } else {
        EXPECT_EQ(counter, nullptr);
    }
}

// The server's arguments are what follows the program in LocalServer32, with -Embedding added at
// the end: a quoted path followed by "-Quiet /x" gives "-Quiet /x -Embedding". The first row has
// an unquoted path with a space in it, which must still be taken as one program. The name field
// becomes part of the test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActivationTest,
    ::testing::Values(
        ActivationCase{"LocalServer32", "C:\\Program Files\\Stor\\StorComTest.EXE", false, S_OK, "-Embedding",
                       nullptr},
        ActivationCase{"LocalServer32WithArguments", "\"C:\\Program Files\\Stor\\storcomtest.exe\" -Quiet /x",
                       false, S_OK, "-Quiet /x -Embedding", nullptr},
        ActivationCase{"AnAppIdWithoutServiceUsesLocalServer32", "storcomtest", true, S_OK, "-Embedding", nullptr},
        ActivationCase{"NeverRegisters", "storcomtest.exe -NoRegister", false, CO_E_SERVER_EXEC_FAILURE,
                       "-NoRegister -Embedding", nullptr},
        ActivationCase{"NotHosted", "C:\\Windows\\notepad.exe", false, CO_E_SERVER_EXEC_FAILURE, nullptr,
                       "\"C:\\Windows\\notepad.exe\" of class {3F0C9A41-6B2E-4D7A-951C-0E842B6D13A7}: it is not a "
                       "hosted program"},
        ActivationCase{"NotRegistered", nullptr, false, REGDB_E_CLASSNOTREG, nullptr, nullptr},
        ActivationCase{"AnAppIdAloneIsNoServer", nullptr, true, REGDB_E_CLASSNOTREG, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<ActivationCase>& info) { return std::string(info.param.name); });

// Activates the class twice through a service. LocalService has to win over LocalServer32, and the
// second activation has to reach the service that the first one started.
TEST_F(HostedTest, ALocalServiceIsStartedWithItsServiceParametersAndOutlivesItsObjects) {
    createService("\"C:\\Program Files\\Stor\\storcomtest.exe\"");
    setString(classKey(), "AppID", kAppId);
    setString("AppID\\" + kAppId, "LocalService", kServiceName);
    // Two spaces on purpose: the split must give two arguments with no empty one between them.
    setString("AppID\\" + kAppId, "ServiceParameters", "-Service  -Verbose");
    // Names a different program, so an activation that preferred LocalServer32 would not reach the
    // service.
    setString(classKey() + "\\LocalServer32", "", "C:\\Other\\never-started.exe");

    for (int round = 0; round < 2; ++round) {
        IStorCounter* counter = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_StorComTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IStorCounter,
                                   reinterpret_cast<void**>(&counter)),
                  S_OK);
        // Both rounds expect 2 although the service runs on, so the total belongs to the object
        // and not to the server.
        EXPECT_EQ(counter->Add(2), 2);
        counter->Release();  // a service keeps running without objects
    }
    auto started = startedHere();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].commandLine, "");  // the image path's arguments
    stor::platform::ServiceRecord record;
    ASSERT_TRUE(stor::platform::readServiceRecord(kServiceName, record));
    // The service parameters arrive as start arguments, while the process's command line holds
    // just what follows the program in the image path, here nothing.
    EXPECT_EQ(record.startArgs, (std::vector<std::string>{"-Service", "-Verbose"}));
    EXPECT_EQ(record.status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
    SERVICE_STATUS status{};
    // Releasing the objects doesn't end a service, so it is stopped by hand; otherwise the wait
    // below and the one in TearDown would not return.
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    EXPECT_EQ(waitFor(started[0].id), 0u);
    EXPECT_NE(output(started[0].id).find("service StorComTest -Service -Verbose\n"), std::string::npos);
    // Read again because the record above is a copy from the time when the service was running.
    // The process has ended by now, so its final state is written.
    ASSERT_TRUE(stor::platform::readServiceRecord(kServiceName, record));
    EXPECT_EQ(record.status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

// Eight threads share one object while each also activates its own from the same server. After
// that, the last release must end the server, and the next activation must get a new process.
TEST_F(HostedTest, AServerCalledFromManyThreadsEndsWithItsLastReferenceAndALaterActivationStartsAnew) {
    setString(classKey() + "\\LocalServer32", "", "storcomtest.exe");
    constexpr int kThreads = 8;
    constexpr int kAdds = 200;
    IStorCounter* shared = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_StorComTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IStorCounter,
                               reinterpret_cast<void**>(&shared)),
              S_OK);
    std::vector<std::thread> threads;
    // Starts as E_FAIL, so a thread that never stores its result is noticed. Each thread writes
    // its own element, which needs no lock.
    std::vector<HRESULT> results(kThreads, E_FAIL);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // COM is initialised per thread. These threads join the multithreaded apartment, where
            // the shared pointer may be called directly without marshalling.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            IStorCounter* own = nullptr;  // each thread activates too: the running server answers
            results[t] = CoCreateInstance(CLSID_StorComTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IStorCounter,
                                          reinterpret_cast<void**>(&own));
            for (int i = 0; i < kAdds; ++i) {
                shared->Add(1);
                if (own) own->Add(1);
            }
            if (own) own->Release();
            CoUninitialize();
        });
    // The results and the shared total are complete once the threads are joined, not before.
    for (auto& thread : threads) thread.join();
    for (HRESULT hr : results) EXPECT_EQ(hr, S_OK);
    // Adding 0 reads the total: 8 threads times 200 adds make 1600. The adds to the threads' own
    // objects don't count here, and a lost update would give less.
    EXPECT_EQ(shared->Add(0), kThreads * kAdds);
    auto started = startedHere();
    ASSERT_EQ(started.size(), 1u);
    // The threads have released their objects, but the shared reference still holds the server.
    EXPECT_FALSE(started[0].ended);

    shared->Release();  // the server's lock count reaches zero: its class object is out of reach at once
    IStorCounter* next = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_StorComTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IStorCounter,
                               reinterpret_cast<void**>(&next)),
              S_OK);
    // A new snapshot is needed: the earlier one shows the first server as running and lacks the
    // second.
    started = startedHere();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_TRUE(started[0].ended);  // the new one was started only once the old one had ended
    EXPECT_EQ(started[0].exitCode, kServerExit);
    EXPECT_EQ(next->ServerProcess(), started[1].id);
    next->Release();
    EXPECT_EQ(waitFor(started[1].id), kServerExit);
}

// LockServer(TRUE) must keep the server alive when its last object goes. The same process id after
// the release proves that it wasn't replaced by a new server.
TEST_F(HostedTest, ALockedServerStaysUntilUnlocked) {
    setString(classKey() + "\\LocalServer32", "", "storcomtest.exe");
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_StorComTest, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    IStorCounter* counter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IStorCounter, reinterpret_cast<void**>(&counter)), S_OK);
    counter->Release();
    auto started = startedHere();
    ASSERT_EQ(started.size(), 1u);
    // Still locked: a new activation reaches the same server.
    ASSERT_EQ(CoCreateInstance(CLSID_StorComTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IStorCounter,
                               reinterpret_cast<void**>(&counter)),
              S_OK);
    EXPECT_EQ(counter->ServerProcess(), started[0].id);
    counter->Release();
    EXPECT_EQ(startedHere().size(), 1u);
    // The unlock goes through the factory, so it must come before that pointer is released.
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_EQ(waitFor(started[0].id), kServerExit);
}

// The host's own registrations: revocation and suspension take effect at once.
class HostFactory final : public IClassFactory {
public:
    // Hands itself out without counting a reference, in keeping with the fixed counts below.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the object lives on the test's stack; a Release must not
    // delete it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** ppv) override {
        *ppv = nullptr;
        // No object is ever needed: the test asks whether the class object can be found, and
        // doesn't create anything from it.
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// Walks one registration through suspended, resumed, suspended, resumed and revoked, looking it up
// after each change that matters. The factory is a local, so it has to be revoked before the test
// returns.
TEST_F(HostedTest, RevokingOrSuspendingStopsActivationAtOnce) {
    HostFactory factory;
    // Makes a new lookup each time and answers its result. The pointer found isn't released, which
    // HostFactory's fixed counts allow.
    auto reachable = [] {
        IClassFactory* found = nullptr;
        HRESULT hr = CoGetClassObject(CLSID_StorComTest, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(&found));
        return hr;
    };
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_StorComTest, &factory, CLSCTX_LOCAL_SERVER, REGCLS_SUSPENDED, &cookie), S_OK);
    EXPECT_EQ(reachable(), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoResumeClassObjects(), S_OK);
    EXPECT_EQ(reachable(), S_OK);
    EXPECT_EQ(CoSuspendClassObjects(), S_OK);
    EXPECT_EQ(reachable(), REGDB_E_CLASSNOTREG);
    // Resumed before the revocation, so that the last failed lookup is due to the revocation and
    // not to a suspension still in force.
    EXPECT_EQ(CoResumeClassObjects(), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(reachable(), REGDB_E_CLASSNOTREG);
    // The host's own class object answered, so no server process was needed.
    EXPECT_TRUE(startedHere().empty());
}

// Runs the same program twice. In both runs the first security call succeeds and the second fails
// with RPC_E_TOO_LATE (0x80010119), so the state belongs to a process and starts anew with the
// next one.
TEST_F(HostedTest, EachHostedProgramInitialisesItsSecurityOnce) {
    std::vector<DWORD> ids(2);
    for (DWORD& id : ids) {
        HANDLE process = stor::platform::startHostedProgram("storsecurity", "", &id);
        ASSERT_NE(process, nullptr);
        // The first program has ended before the second starts, and both before the host's own
        // call, which fixes the order of the records read below.
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }
    EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_IMP_LEVEL_IDENTIFY,
                                   nullptr, EOAC_NONE, nullptr),
              S_OK);  // the host's own first call
    for (DWORD id : ids) EXPECT_EQ(output(id), "security 0x00000000\nsecurity 0x80010119\n");
    auto records = stor::platform::readComSecurity();
    // Two programs with two calls each, plus the host's one, make five; failed calls are recorded
    // as well. The ASSERT guards the indexing that follows.
    ASSERT_EQ(records.size(), 5u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(records[i].program, "storsecurity");
    // The host is not a hosted program, so its record carries no program name.
    EXPECT_EQ(records[4].program, "");
    EXPECT_EQ(records[4].result, S_OK);
}

}  // namespace
