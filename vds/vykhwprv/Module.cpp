// vykhwprv's module: start-up, registration, the service and the server loop.
#include "vds/vykhwprv/Module.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/vds.h"
#include "vds/ProductIds.h"
#include "vds/StorKyxLoader.h"
#include "vds/VdsModule.h"

namespace vykhwprv {

namespace {

// Counted in WCHARs with the terminator included, so a name holds at most 255 characters. logEvent
// uses the same constant both to size its byte buffer and to cut the message.
constexpr int kServiceNameLength = 256;
constexpr int kPathLength = 260;

// The process-wide record. Every start of the program sets each field afresh: a hosted program shares its
// globals with the instances before it.
WCHAR serviceName[kServiceNameLength];
// Atomic, as are the thread id below, because the lock hooks and the control handler can run on
// other threads than the one that runs the server loop.
std::atomic<bool> serviceMode{true};
std::atomic<DWORD> mainThreadId{0};
SERVICE_STATUS serviceStatus;
SERVICE_STATUS_HANDLE statusHandle = nullptr;

// Must run before anything else in programMain: logging, the service calls and the lock hooks all
// read these fields. serviceMode starts as true, so until startServer decides otherwise messages
// go to the event log.
void resetRecord(HINSTANCE instance) {
    // The fallback copy below writes no terminator of its own; the zeroed buffer supplies it.
    std::memset(serviceName, 0, sizeof serviceName);
    // LoadStringW returns the number of characters copied, so zero means the string resource is
    // missing and the built-in name is used.
    if (LoadStringW(instance, 100, serviceName, kServiceNameLength) <= 0) {
        const char* fallback = "VykHwPrv";
        for (int i = 0; fallback[i]; ++i) serviceName[i] = static_cast<WCHAR>(fallback[i]);
    }
    serviceMode = true;
    mainThreadId = 0;
    // Only the stop control is accepted. The exit code starts at zero and setServiceState leaves
    // it alone, as it changes nothing but the state.
    serviceStatus = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
    statusHandle = nullptr;
}

// Converts UTF-8 in two passes, the first to measure and the second to fill. The source length is
// passed explicitly, so the measured length has no terminator in it and the string gets exactly
// that size. Empty text and a failed measurement both give an empty string.
std::basic_string<WCHAR> wide(const std::string& text) {
    std::basic_string<WCHAR> out;
    if (text.empty()) return out;
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return out;
    out.resize(static_cast<size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

// Passing -1 makes the measured length include the terminator: "abc" measures 4, is converted into
// 4 bytes and is then cut to 3. A length of 1 is an empty string and 0 a failure, and both return
// empty.
std::string narrow(const WCHAR* text) {
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return std::string();
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.resize(static_cast<size_t>(length - 1));
    return out;
}

// Folds only the ASCII letters, so the result does not depend on the locale. Both strings must
// also end together: "service" equals "Service", but "Service2" does not, since the loop stops
// with '2' against the terminator.
bool sameIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

// The state is recorded even without a status handle, and reported only once serviceMain has
// obtained one. A plain local server therefore passes through here without calling the service
// manager.
void setServiceState(DWORD state) {
    serviceStatus.dwCurrentState = state;
    if (statusHandle) SetServiceStatus(statusHandle, &serviceStatus);
}

// MB_SERVICE_NOTIFICATION lets a process without a desktop of its own show the box, and it
// requires the owner window to be null.
void messageBox(const char* text) {
    MessageBoxW(nullptr, wide(text).c_str(), serviceName, MB_OK | MB_SERVICE_NOTIFICATION);
}

// ---- The lock count ----

// A local server counts its objects and locks with COM's server count, which stops activations reaching
// the server at once when it drops to zero; it then leaves its message loop. A service runs until stopped.
void onLocked(LONG) {
    if (!serviceMode) CoAddRefServerProcess();
}

// The last release may come in on any COM worker thread, so the quit message is posted to the
// recorded loop thread; PostQuitMessage would reach only the calling thread's own queue.
void onUnlocked(LONG) {
    if (!serviceMode && CoReleaseServerProcess() == 0) PostThreadMessageA(mainThreadId, WM_QUIT, 0, 0);
}

// Passes the text as an argument rather than as the format, so a percent sign in it is printed as
// it stands.
void logLine(const char* text) { logEvent("%s", text); }

// ---- The class object ----

class ClassFactory final : public IClassFactory {
public:
    // Hands out the pointer without calling AddRef, which would change nothing here. On an unknown
    // interface the out pointer is nulled, as COM requires.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The class object lives as long as the program: its references are not counted.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Gives each caller a new provider, built with the back end that providerFactory supplies.
    // Aggregation is refused, so outer must be null.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        vds::CVdsHwProvider* provider = vds::CVdsHwProvider::create(providerFactory(), &logLine);
        if (!provider) return E_OUTOFMEMORY;
        HRESULT hr = provider->QueryInterface(riid, ppv);
        // Drops the reference held since creation. After a successful QueryInterface the client's
        // own reference keeps the provider alive; after a failed one nothing here holds on to it.
        provider->Release();
        return hr;
    }
    // Lets a client keep the server running while it holds no provider, by taking part in the same
    // module count as the objects.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            vds::moduleLock();
        else
            vds::moduleUnlock();
        return S_OK;
    }
};
ClassFactory classFactory;

// ---- The server loop ----

// Ends storkyx's library object when the server loop ends, whichever way it does once storkyx is bound.
// Declared after the loader, it runs before the loader frees storkyx: with no provider left to call it, the
// library object goes with the tree and controller handles it holds; a library freed with it still alive
// would leave them behind for the rest of the process (a hosted server shares its host's process).
struct FinishStorKyx {
    FinishStorKyx() = default;
    // Not copyable, because a copy's destructor would call kyxFinish a second time.
    FinishStorKyx(const FinishStorKyx&) = delete;
    FinishStorKyx& operator=(const FinishStorKyx&) = delete;
    // A destructor must not let an exception out, as that would end the process; hence the catch
    // around the call.
    ~FinishStorKyx() {
        try {
            vds::callKyxx<KyxxSlot::kyxFinish>();
        } catch (...) {
            // Nothing bound: nothing to finish.
        }
    }
};

// Runs the whole life of the server on the calling thread: load storkyx, set up COM security,
// register the class object, pump messages until WM_QUIT, then undo it in reverse. Both
// serviceMain and startServer use it. Every return after CoInitializeEx has to call CoUninitialize
// itself, while the two local objects clean up on their own.
void runServer() {
    StorKyxLoader loader;
    try {
        loader.load();
    } catch (const StorKyxLoaderException&) {
        logEvent("Failed to load storkyx.dll");
        return;  // the loader frees whatever it loaded
    }
    FinishStorKyx finish;
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before anyone posts to it
    // The thread that runs this loop is not always the program's first one: in service mode it is
    // the thread on which serviceMain was started. Recording it here makes the stop request and
    // the last unlock reach the right queue.
    mainThreadId = GetCurrentThreadId();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    SECURITY_DESCRIPTOR descriptor;
    PACL acl = nullptr;
    // Nulled so that freeSecurityParts can be called whatever buildSecurityDescriptor managed to
    // allocate.
    PSID sids[3] = {};
    if (buildSecurityDescriptor(&descriptor, &acl, sids) != 0 || !IsValidSecurityDescriptor(&descriptor)) {
        freeSecurityParts(acl, sids);
        logEvent("Failed to initialize the security descriptor");
        CoUninitialize();
        return;
    }
    // Has to come before the class object is registered, because COM fixes the process's security
    // settings at first use if nobody has set them. The -1 leaves the choice of authentication
    // services to COM; packet privacy means calls are encrypted.
    HRESULT hr = CoInitializeSecurity(&descriptor, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                      RPC_C_IMP_LEVEL_IDENTIFY, nullptr,
                                      EOAC_NO_CUSTOM_MARSHAL | EOAC_SECURE_REFS, nullptr);
    // The descriptor only points at the ACL and the SIDs, so they can be released no earlier than
    // this, and the descriptor must not be used afterwards.
    freeSecurityParts(acl, sids);
    if (FAILED(hr)) {
        logEvent("Failed to initialize the security descriptor");
        CoUninitialize();
        return;
    }

    // Comes before registration because clients can reach the class object as soon as
    // CoRegisterClassObject succeeds.
    vds::resumeServing();
    DWORD cookie = 0;
    hr = CoRegisterClassObject(vds::kProviderClassId, &classFactory, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                               REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) {
        logEvent("Failed to register the class objects");
        CoUninitialize();
        return;
    }
    logEvent("Service started");
    // Reported only now, so that the service manager does not see a running service before clients
    // can activate the class.
    if (serviceMode) setServiceState(SERVICE_RUNNING);

    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);

    // Revoked first so that no new activation can create a provider while the existing ones are
    // being taken down.
    CoRevokeClassObject(cookie);
    // Clients may still hold providers (a service stopped while loaded): take each down, its workers
    // joined and no call left inside it, before storkyx goes. Later calls find their objects gone.
    vds::unloadAllProviders();
    CoUninitialize();
}

// ---- The service ----

void WINAPI controlHandler(DWORD control) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
        // Only announces the stop. The loop ends on WM_QUIT, runServer cleans up, and serviceMain
        // then reports SERVICE_STOPPED.
        setServiceState(SERVICE_STOP_PENDING);
        PostThreadMessageA(mainThreadId, WM_QUIT, 0, 0);
        break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SHUTDOWN:
        break;
    default:
        logEvent("Bad service request");
    }
}

// Entered through the service dispatcher. It registers the control handler before reporting any
// state, since SetServiceStatus needs the handle that registration returns, and stays here until
// runServer comes back.
void WINAPI serviceMain(DWORD, LPWSTR*) {
    serviceStatus.dwCurrentState = SERVICE_START_PENDING;
    statusHandle = RegisterServiceCtrlHandlerW(serviceName, controlHandler);
    if (!statusHandle) {
        logEvent("Handler not installed");
        return;
    }
    setServiceState(SERVICE_START_PENDING);
    serviceStatus.dwWin32ExitCode = 0;
    serviceStatus.dwCheckPoint = 0;
    serviceStatus.dwWaitHint = 0;
    runServer();
    setServiceState(SERVICE_STOPPED);
    logEvent("Service stopped");
}

// Chooses between service and plain local server by looking under the program's AppID key. If that
// key cannot be opened, the registry error becomes the exit code and no server starts.
int startServer() {
    HKEY appIds = nullptr;
    LONG error = RegOpenKeyExW(HKEY_CLASSES_ROOT, wide("AppID").c_str(), 0, KEY_READ, &appIds);
    if (error != ERROR_SUCCESS) return static_cast<int>(error);
    HKEY appId = nullptr;
    error = RegOpenKeyExW(appIds, wide(vds::kProviderAppIdText).c_str(), 0, KEY_READ, &appId);
    RegCloseKey(appIds);
    if (error != ERROR_SUCCESS) return static_cast<int>(error);
    WCHAR localService[kPathLength] = {};
    DWORD size = sizeof localService;
    // Only the presence of the LocalService value matters; its text is not used. registerServer
    // writes the value for a service and deletes it for a plain server.
    serviceMode = RegQueryValueExW(appId, wide("LocalService").c_str(), nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(localService), &size) == ERROR_SUCCESS;
    RegCloseKey(appId);

    if (serviceMode) {
        // The table ends with a null entry. The dispatcher call blocks until the service has
        // stopped, and fails when the process was not started by the service manager, for example
        // from a console; the program then serves as a plain local server instead.
        SERVICE_TABLE_ENTRYW table[] = {{serviceName, serviceMain}, {nullptr, nullptr}};
        if (!StartServiceCtrlDispatcherW(table)) serviceMode = false;
    }
    if (!serviceMode) runServer();
    return static_cast<int>(serviceStatus.dwWin32ExitCode);
}

// ---- Registration ----

bool isInstalled() {
    // A false result can also mean that the service manager could not be opened, not just that the
    // service is absent. install then tries to open it again and reports the failure in a message
    // box.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return false;
    SC_HANDLE service = OpenServiceW(manager, serviceName, SERVICE_QUERY_CONFIG);
    bool installed = service != nullptr;
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return installed;
}

bool install() {
    if (isInstalled()) return true;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        messageBox("Couldn't open service manager");
        return false;
    }
    WCHAR path[kPathLength] = {};
    GetModuleFileNameW(nullptr, path, kPathLength);
    // The service manager expects a list of names, each ended by a zero, with one more zero to end
    // the list. The single name here makes RPCSS start first, which COM needs.
    static const WCHAR dependencies[] = {'R', 'P', 'C', 'S', 'S', 0, 0};
    // Started on demand, by COM activation or by hand, not at boot. The null account name means
    // the local system account.
    SC_HANDLE service = CreateServiceW(manager, serviceName, serviceName, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path,
                                       nullptr, nullptr, dependencies, nullptr, nullptr);
    if (!service) {
        CloseServiceHandle(manager);
        messageBox("Couldn't create service");
        return false;
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return true;
}

bool uninstall() {
    if (!isInstalled()) return true;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        messageBox("Couldn't open service manager");
        return false;
    }
    SC_HANDLE service = OpenServiceW(manager, serviceName, SERVICE_STOP | DELETE);
    if (!service) {
        CloseServiceHandle(manager);
        messageBox("Couldn't open service");
        return false;
    }
    SERVICE_STATUS status;
    // The result is not needed: stopping fails when the service is not running, and deletion goes
    // ahead either way. A service that is still running is only marked, and disappears once it has
    // stopped and its handles are closed.
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    BOOL deleted = DeleteService(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (!deleted) {
        messageBox("Service could not be deleted");
        return false;
    }
    return true;
}

// An empty name writes the key's default value. REG_SZ data is sized in bytes with the terminator,
// so "VykHwPrv" is stored as 9 WCHARs.
LONG setText(HKEY key, const std::string& name, const std::string& text) {
    std::basic_string<WCHAR> value = wide(text);
    return RegSetValueExW(key, name.empty() ? nullptr : wide(name).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

// Applies the entries in order and stops at the first error, leaving the earlier ones in place.
// Because forceRemove deletes the whole tree below a key, a parent entry must stand before its
// children or it would wipe them out.
HRESULT applyScript(const std::vector<RegistryKey>& script) {
    for (const RegistryKey& entry : script) {
        std::basic_string<WCHAR> path = wide(entry.path);
        if (entry.forceRemove) RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
        HKEY key = nullptr;
        LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                     nullptr);
        if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<unsigned long>(error));
        if (entry.hasDefault && error == ERROR_SUCCESS) error = setText(key, "", entry.defaultValue);
        if (!entry.valueName.empty() && error == ERROR_SUCCESS) error = setText(key, entry.valueName, entry.value);
        // Closed before the error is examined, so a failed write does not leak the key.
        RegCloseKey(key);
        if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<unsigned long>(error));
    }
    return S_OK;
}

// Removes every key of the script that may be removed, with what lies below it; the keys that are never
// removed stay with whatever else they hold.
void removeScript(const std::vector<RegistryKey>& script) {
    // Walks backwards so that child keys go before their parents. Failures are ignored, as a key
    // may already be gone.
    for (auto it = script.rbegin(); it != script.rend(); ++it)
        if (!it->neverRemoved) RegDeleteTreeW(HKEY_CLASSES_ROOT, wide(it->path).c_str());
}

std::string modulePath() {
    // A null module asks for the executable of the running process; registerServer stores this
    // path as the command COM starts.
    WCHAR path[kPathLength] = {};
    GetModuleFileNameW(nullptr, path, kPathLength);
    return narrow(path);
}

IVdsAdmin* vdsAdmin() {
    IVdsAdmin* admin = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_VdsLoader, nullptr, CLSCTX_LOCAL_SERVER, IID_IVdsAdmin,
                                  reinterpret_cast<void**>(&admin));
    return SUCCEEDED(hr) ? admin : nullptr;
}

}  // namespace

// Tries the text after each '-' or '/' in turn. The comparison runs to the end of the command
// line, so a switch counts only as the last thing on it: with "-x /RegServer" the candidate "x
// /RegServer" fails and "RegServer" then matches.
Switch scanCommandLine(const char* commandLine) {
    if (!commandLine) return Switch::None;
    const char* token = std::strpbrk(commandLine, "-/");
    while (token) {
        ++token;
        if (sameIgnoringCase(token, "UnregServer")) return Switch::UnregServer;
        if (sameIgnoringCase(token, "RegServer")) return Switch::RegServer;
        if (sameIgnoringCase(token, "Service")) return Switch::Service;
        token = std::strpbrk(token, "-/");
    }
    return Switch::None;
}

// Ties the executable's name to the AppID, under which startServer later looks for LocalService.
// "AppID" itself is shared by all COM programs on the machine.
std::vector<RegistryKey> appIdScript() {
    const std::string appId = vds::kProviderAppIdText;
    return {
        {"AppID", false, "", "", "", true, false},
        {"AppID\\" + appId, true, "VykHwPrv", "", "", false, false},
        {"AppID\\vykhwprv.exe", false, "", "AppId", appId, false, false},
    };
}

// The ProgIDs lead to the class id and the class key leads back to them and to the executable.
// CurVer points the version-independent name at the current one, so a new version has to be
// changed in both places.
std::vector<RegistryKey> classScript(const std::string& module) {
    const std::string appId = vds::kProviderAppIdText;
    const std::string clsid = vds::kProviderClassIdText;
    const std::string classKey = "CLSID\\" + clsid;
    return {
        {"VykHwPrv.VykHwProvider.1", true, "VykHwProvider Class", "", "", false, false},
        {"VykHwPrv.VykHwProvider.1\\CLSID", true, clsid, "", "", false, false},
        {"VykHwPrv.VykHwProvider", true, "VykHwProvider Class", "", "", false, false},
        {"VykHwPrv.VykHwProvider\\CLSID", true, clsid, "", "", false, false},
        {"VykHwPrv.VykHwProvider\\CurVer", true, "VykHwPrv.VykHwProvider.1", "", "", false, false},
        {"CLSID", false, "", "", "", true, false},
        {classKey, true, "VykHwProvider Class", "AppId", appId, false, true},
        {classKey + "\\ProgID", true, "VykHwPrv.VykHwProvider.1", "", "", false, false},
        {classKey + "\\VersionIndependentProgID", true, "VykHwPrv.VykHwProvider", "", "", false, false},
        {classKey + "\\LocalServer32", true, module, "", "", false, false},
    };
}

HRESULT registerServer(bool service) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return hr;
    // Removes an earlier service first, so that registering as a plain server leaves none behind
    // and registering as a service creates it anew with the present path.
    uninstall();
    hr = applyScript(appIdScript());
    if (SUCCEEDED(hr)) {
        HKEY appIds = nullptr;
        LONG error = RegOpenKeyExW(HKEY_CLASSES_ROOT, wide("AppID").c_str(), 0, KEY_WRITE, &appIds);
        if (error != ERROR_SUCCESS) {
            CoUninitialize();
            return static_cast<HRESULT>(error);
        }
        HKEY appId = nullptr;
        error = RegOpenKeyExW(appIds, wide(vds::kProviderAppIdText).c_str(), 0, KEY_WRITE, &appId);
        RegCloseKey(appIds);
        if (error != ERROR_SUCCESS) {
            CoUninitialize();
            return static_cast<HRESULT>(error);
        }
        // Deleted in either case, since its mere presence makes startServer choose service mode;
        // it is written again just below for a service.
        RegDeleteValueW(appId, wide("LocalService").c_str());
        if (service) {
            error = setText(appId, "LocalService", "VykHwPrv");
            if (error == ERROR_SUCCESS) error = setText(appId, "ServiceParameters", "-Service");
            if (error != ERROR_SUCCESS) hr = HRESULT_FROM_WIN32(static_cast<unsigned long>(error));
        }
        RegCloseKey(appId);
        if (SUCCEEDED(hr) && service && !install()) hr = E_FAIL;
    }
    // The class keys are written only after the AppID and any service are in place, and the
    // Virtual Disk Service is told last, once COM can find the class.
    if (SUCCEEDED(hr)) hr = applyScript(classScript(modulePath()));
    if (SUCCEEDED(hr)) {
        IVdsAdmin* admin = nullptr;
        hr = CoCreateInstance(CLSID_VdsLoader, nullptr, CLSCTX_LOCAL_SERVER, IID_IVdsAdmin,
                              reinterpret_cast<void**>(&admin));
        if (SUCCEEDED(hr)) {
            std::basic_string<WCHAR> name = wide(vds::kVdsProviderName);
            std::basic_string<WCHAR> version = wide(vds::kVdsProviderVersion);
            hr = admin->RegisterProvider(vds::kVdsProviderId, vds::kProviderClassId, name.data(), VDS_PT_HARDWARE,
                                         nullptr, version.data(), vds::kVdsProviderVersionId);
            admin->Release();
        }
    }
    CoUninitialize();
    return hr;
}

HRESULT unregisterServer() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return hr;
    // Unlike registration, removal goes on when the Virtual Disk Service cannot be reached, so the
    // registry keys and the service are still cleared. Past COM's start-up the result is S_OK.
    if (IVdsAdmin* admin = vdsAdmin()) {
        admin->UnregisterProvider(vds::kVdsProviderId);
        admin->Release();
    }
    removeScript(appIdScript());
    uninstall();
    removeScript(classScript(modulePath()));
    CoUninitialize();
    return S_OK;
}

void logEvent(const char* format, ...) {
    // 768 bytes, enough for 255 UTF-16 units at up to 3 UTF-8 bytes each (765) and the terminator.
    // Longer text is cut by vsnprintf.
    char text[kServiceNameLength * 3];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // At most 255 characters, as the event log's buffer holds.
    std::basic_string<WCHAR> message = wide(text);
    // Cut after conversion, so the limit counts wide characters and not bytes: 300 ASCII
    // characters become 255.
    if (message.size() > kServiceNameLength - 1) message.resize(kServiceNameLength - 1);
    if (serviceMode) {
        HANDLE source = RegisterEventSourceW(nullptr, serviceName);
        if (source) {
            const WCHAR* strings[] = {message.c_str()};
            ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
            DeregisterEventSource(source);
        }
    } else {
        std::fprintf(STOR_STDOUT, "%s\n", narrow(message.c_str()).c_str());
        std::fflush(STOR_STDOUT);
    }
}

// Grants COM execute rights to the administrators, the local system and the backup operators. On
// success the caller owns the ACL and SIDs and must keep them while the descriptor is in use; on
// failure everything is freed and the outputs are null. Once error is set, each later step is
// skipped.
DWORD buildSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor, PACL* aclOut, PSID sids[3]) {
    if (!descriptor || !aclOut || !sids) return ERROR_INVALID_PARAMETER;
    *aclOut = nullptr;
    sids[0] = sids[1] = sids[2] = nullptr;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    DWORD error = 0;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &sids[0]) ||
        !AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &sids[1]) ||
        !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_BACKUP_OPS, 0, 0, 0, 0, 0,
                                  0, &sids[2])) {
        error = GetLastError();
    }
    DWORD size = sizeof(ACL);
    // An ACCESS_ALLOWED_ACE already contains the first DWORD of its SID, which is subtracted so as
    // not to count it twice. With SIDs of 16, 12 and 16 bytes this gives 8 + 24 + 20 + 24 = 76.
    if (!error)
        for (int i = 0; i < 3; ++i) size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sids[i]);
    PACL acl = nullptr;
    if (!error) {
        acl = static_cast<PACL>(CoTaskMemAlloc(size));
        if (!acl) error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (!error && !InitializeAcl(acl, size, ACL_REVISION_DS)) error = GetLastError();
    for (int i = 0; i < 3 && !error; ++i)
        if (!AddAccessAllowedAce(acl, ACL_REVISION_DS, COM_RIGHTS_EXECUTE, sids[i])) error = GetLastError();
    if (!error && !InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION)) error = GetLastError();
    if (!error && !SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE)) error = GetLastError();
    if (!error && !SetSecurityDescriptorOwner(descriptor, sids[0], FALSE)) error = GetLastError();
    if (!error && !SetSecurityDescriptorGroup(descriptor, sids[0], FALSE)) error = GetLastError();
    if (error) {
        if (acl) CoTaskMemFree(acl);
        freeSecurityParts(nullptr, sids);
        return error;
    }
    *aclOut = acl;
    return 0;
}

// Skips null entries and clears the SIDs it frees, so it accepts a partly filled array and a
// second call does not free them again. The ACL pointer is passed by value and stays set in the
// caller.
void freeSecurityParts(PACL acl, PSID sids[3]) {
    if (acl) CoTaskMemFree(acl);
    for (int i = 0; i < 3; ++i) {
        if (sids[i]) FreeSid(sids[i]);
        sids[i] = nullptr;
    }
}

int programMain(HINSTANCE instance, LPSTR commandLine) {
    resetRecord(instance);
    // Installed before any server starts, so that no object or lock goes uncounted.
    vds::setModuleCounting(&onLocked, &onUnlocked);
    switch (scanCommandLine(commandLine)) {
    case Switch::UnregServer:
        return static_cast<int>(unregisterServer());
    case Switch::RegServer:
        return static_cast<int>(registerServer(false));
    case Switch::Service:
        return static_cast<int>(registerServer(true));
    case Switch::None:
        break;
    }
    return startServer();
}

}  // namespace vykhwprv
