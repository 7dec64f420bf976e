// Hosted test programs, in a shared library the platform tests load (loadHostedPrograms):
//   storcomtest   a COM local server of CLSID_StorComTest, as a plain server ("-Embedding" in its command
//                 line), as the service "StorComTest" (no -Embedding), or one that never registers
//                 ("-NoRegister"). A plain server ends when its server lock count reaches zero.
//   storsecurity  calls CoInitializeSecurity twice and writes both answers.
// Each writes what it saw to its standard output, which the tests read back.
#include <atomic>
#include <cstring>
#include <string>

#include "platform/hosted.h"
#include "platform/tests/helper/hosted_server.h"
#include "platform/win32.h"

using namespace hosted_test;

namespace {

// Globals are shared by every instance of the program: each entry sets them afresh.
std::atomic<DWORD> mainThread{0};
std::atomic<DWORD> serverProcessId{0};
std::atomic<bool> serviceMode{false};
SERVICE_STATUS_HANDLE statusHandle = nullptr;

// A plain server counts its objects and locks with COM's server count and ends when it reaches zero; a
// service runs until it is stopped.
void lockServer() {
    if (!serviceMode) CoAddRefServerProcess();
}
void releaseServer() {
    if (!serviceMode && CoReleaseServerProcess() == 0) PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
}

class Counter final : public IStorCounter {
public:
    Counter() { lockServer(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IStorCounter) {
            *ppv = static_cast<IStorCounter*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&references_);
        if (left == 0) {
            delete this;
            releaseServer();
        }
        return static_cast<ULONG>(left);
    }
    LONG STDMETHODCALLTYPE Add(LONG amount) override { return total_.fetch_add(amount) + amount; }
    DWORD STDMETHODCALLTYPE ServerProcess() override { return process_; }

private:
    LONG references_ = 1;
    std::atomic<LONG> total_{0};
    DWORD process_ = serverProcessId;
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The class object lives as long as the program's library: its references are not counted.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* object = new Counter;
        HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            lockServer();
        else
            releaseServer();
        return S_OK;
    }
};
Factory factory;

bool hasWord(const std::string& line, const char* word) {
    size_t length = std::strlen(word);
    for (size_t pos = line.find(word); pos != std::string::npos; pos = line.find(word, pos + 1)) {
        bool startOk = pos == 0 || line[pos - 1] == ' ';
        bool endOk = pos + length == line.size() || line[pos + length] == ' ';
        if (startOk && endOk) return true;
    }
    return false;
}

DWORD runServer() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HRESULT security = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                            RPC_C_IMP_LEVEL_IDENTIFY, nullptr, EOAC_NONE, nullptr);
    std::fprintf(STOR_STDOUT, "security 0x%08x\n", static_cast<unsigned>(security));
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, before anyone can post to it
    mainThread = GetCurrentThreadId();
    serverProcessId = stor::platform::currentHostedProcess();
    DWORD cookie = 0;
    HRESULT hr = CoRegisterClassObject(CLSID_StorComTest, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    std::fprintf(STOR_STDOUT, "registered 0x%08x\n", static_cast<unsigned>(hr));
    std::fflush(STOR_STDOUT);
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    CoRevokeClassObject(cookie);
    CoUninitialize();
    std::fprintf(STOR_STDOUT, "ended\n");
    return kServerExit;
}

void WINAPI handler(DWORD control) {
    if (control != SERVICE_CONTROL_STOP) return;
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOP_PENDING, 0, 0, 0, 0, 0};
    SetServiceStatus(statusHandle, &status);
    PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
}

void WINAPI serviceMain(DWORD argc, LPSTR* argv) {
    std::string line = "service";
    for (DWORD i = 0; i < argc; ++i) line += std::string(" ") + argv[i];
    std::fprintf(STOR_STDOUT, "%s\n", line.c_str());
    statusHandle = RegisterServiceCtrlHandlerA(kServiceName, handler);
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
    SetServiceStatus(statusHandle, &status);
    runServer();
    status.dwCurrentState = SERVICE_STOPPED;
    status.dwControlsAccepted = 0;
    SetServiceStatus(statusHandle, &status);
}

int storComTest(HINSTANCE instance, LPSTR commandLine) {
    std::string line = commandLine ? commandLine : "";
    char path[1024] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    WCHAR name[64] = {};
    LoadStringW(nullptr, 100, name, 64);
    std::string narrowName;
    for (const WCHAR* c = name; *c; ++c) narrowName += static_cast<char>(*c);
    std::fprintf(STOR_STDOUT, "command %s\npath %s\nstring %s\ninstance %s\n", line.c_str(), path, narrowName.c_str(),
                 instance == stor::platform::moduleOfAddress(&factory) ? "own" : "other");
    std::fflush(STOR_STDOUT);
    serviceMode = false;
    if (hasWord(line, "-NoRegister")) return static_cast<int>(kNoRegisterExit);
    if (hasWord(line, "-Embedding")) return static_cast<int>(runServer());
    serviceMode = true;
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<LPSTR>(kServiceName), serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        std::fprintf(STOR_STDERR, "no service dispatcher: %lu\n", static_cast<unsigned long>(GetLastError()));
        return static_cast<int>(GetLastError());
    }
    return 0;
}

int storSecurity(HINSTANCE, LPSTR) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (int i = 0; i < 2; ++i) {
        HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_CONNECT,
                                          RPC_C_IMP_LEVEL_IDENTIFY, nullptr, EOAC_NONE, nullptr);
        std::fprintf(STOR_STDOUT, "security 0x%08x\n", static_cast<unsigned>(hr));
    }
    CoUninitialize();
    return 0;
}

}  // namespace

STOR_STRING_TABLE({100, u"StorComTest"})
STOR_HOSTED_PROGRAM("storcomtest", storComTest)
STOR_HOSTED_PROGRAM("storsecurity", storSecurity)
