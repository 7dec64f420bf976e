// The loader behind LoadLibraryA, GetProcAddress and FreeLibrary.
//
// Names: the Windows libraries the platform layer implements itself ("kernel32.dll", "advapi32.dll",
// "setupapi.dll", "ws2_32.dll", "snmpapi.dll", any case, with or without ".dll" or a folder) are built in: loading them always succeeds
// and GetProcAddress answers our own functions. Any other "Name.dll" (or "Name") is the shared library
// "libname.so" (lower case); a name ending in ".so" is taken as it is. It is looked for in the folder the
// name gives (a Windows folder resolves under the machine root), then in each folder of STOR_DLL_PATH
// (colon-separated), then beside the running program, then in each folder of the Windows-style PATH
// (semicolon-separated Windows folders, resolved under the machine root), then on the system's library path. A library not
// found fails with ERROR_MOD_NOT_FOUND (126), one found but not loadable with ERROR_BAD_EXE_FORMAT (193).
//
// STOR_MISSING_DLLS (environment, read on every load) lists names, separated by commas or semicolons, that
// fail as if absent ("setupapi.dll,foo.dll"), so tests can take a library away, built-in ones included.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/linux/internal.h"

namespace stor::platform::detail {
namespace {

struct Module : HINSTANCE__ {
    std::string name;                         // built-in name, or the file loaded
    void* dl = nullptr;                       // dlopen handle; nullptr for a built-in module
    const std::map<std::string, FARPROC>* exports = nullptr;  // built-in exports
    int references = 0;
    unsigned long long loadOrder = 0;  // the libraries still loaded at exit are detached last loaded first
};

template <class F>
FARPROC asProc(F* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

const std::map<std::string, FARPROC>& kernel32Exports() {
    static const std::map<std::string, FARPROC> exports = {
        {"GetLastError", asProc(&GetLastError)},
        {"SetLastError", asProc(&SetLastError)},
        {"CloseHandle", asProc(&CloseHandle)},
        {"CreateMutexA", asProc(&CreateMutexA)},
        {"OpenMutexA", asProc(&OpenMutexA)},
        {"ReleaseMutex", asProc(&ReleaseMutex)},
        {"WaitForSingleObject", asProc(&WaitForSingleObject)},
        {"GetWindowsDirectoryA", asProc(&GetWindowsDirectoryA)},
        {"GetTempPathA", asProc(&GetTempPathA)},
        {"CreateFileA", asProc(&CreateFileA)},
        {"DeviceIoControl", asProc(&DeviceIoControl)},
        {"LoadLibraryA", asProc(&LoadLibraryA)},
        {"GetProcAddress", asProc(&GetProcAddress)},
        {"FreeLibrary", asProc(&FreeLibrary)},
        {"GetModuleHandleExA", asProc(&GetModuleHandleExA)},
        {"FreeLibraryAndExitThread", asProc(&FreeLibraryAndExitThread)},
        {"Sleep", asProc(&Sleep)},
        {"GetTickCount", asProc(&GetTickCount)},
        {"ExpandEnvironmentStringsA", asProc(&ExpandEnvironmentStringsA)},
    };
    return exports;
}

const std::map<std::string, FARPROC>& advapi32Exports() {
    static const std::map<std::string, FARPROC> exports = {
        {"RegOpenKeyExA", asProc(&RegOpenKeyExA)},       {"RegCreateKeyExA", asProc(&RegCreateKeyExA)},
        {"RegQueryValueExA", asProc(&RegQueryValueExA)}, {"RegSetValueExA", asProc(&RegSetValueExA)},
        {"RegEnumValueA", asProc(&RegEnumValueA)},       {"RegEnumKeyExA", asProc(&RegEnumKeyExA)},
        {"RegQueryInfoKeyA", asProc(&RegQueryInfoKeyA)}, {"RegDeleteValueA", asProc(&RegDeleteValueA)},
        {"RegDeleteKeyA", asProc(&RegDeleteKeyA)},       {"RegCloseKey", asProc(&RegCloseKey)},
    };
    return exports;
}

const std::map<std::string, FARPROC>& setupapiExports() {
    static const std::map<std::string, FARPROC> exports = {
        {"SetupDiGetClassDevsA", asProc(&SetupDiGetClassDevsA)},
        {"SetupDiEnumDeviceInterfaces", asProc(&SetupDiEnumDeviceInterfaces)},
        {"SetupDiGetDeviceInterfaceDetailA", asProc(&SetupDiGetDeviceInterfaceDetailA)},
        {"SetupDiDestroyDeviceInfoList", asProc(&SetupDiDestroyDeviceInfoList)},
    };
    return exports;
}

const std::map<std::string, FARPROC>& ws2_32Exports() {
    static const std::map<std::string, FARPROC> exports = {
        {"WSAStartup", asProc(&WSAStartup)},
        {"WSACleanup", asProc(&WSACleanup)},
        {"WSAGetLastError", asProc(&WSAGetLastError)},
        {"WSASetLastError", asProc(&WSASetLastError)},
        {"socket", asProc<SOCKET WINAPI(int, int, int)>(&socket)},
        {"closesocket", asProc(&closesocket)},
        {"connect", asProc<int WINAPI(SOCKET, const sockaddr*, int)>(&connect)},
        {"bind", asProc<int WINAPI(SOCKET, const sockaddr*, int)>(&bind)},
        {"listen", asProc<int WINAPI(SOCKET, int)>(&listen)},
        {"accept", asProc<SOCKET WINAPI(SOCKET, sockaddr*, int*)>(&accept)},
        {"getsockname", asProc<int WINAPI(SOCKET, sockaddr*, int*)>(&getsockname)},
        {"send", asProc<int WINAPI(SOCKET, const char*, int, int)>(&send)},
        {"recv", asProc<int WINAPI(SOCKET, char*, int, int)>(&recv)},
        {"shutdown", asProc<int WINAPI(SOCKET, int)>(&shutdown)},
        {"setsockopt", asProc<int WINAPI(SOCKET, int, int, const char*, int)>(&setsockopt)},
        {"getsockopt", asProc<int WINAPI(SOCKET, int, int, char*, int*)>(&getsockopt)},
        {"ioctlsocket", asProc(&ioctlsocket)},
        {"select", asProc<int WINAPI(int, fd_set*, fd_set*, fd_set*, TIMEVAL*)>(&select)},
        {"__WSAFDIsSet", asProc(&__WSAFDIsSet)},
        {"htons", asProc<u_short WINAPI(u_short)>(&htons)},
        {"ntohs", asProc<u_short WINAPI(u_short)>(&ntohs)},
        {"htonl", asProc<u_long WINAPI(u_long)>(&htonl)},
        {"ntohl", asProc<u_long WINAPI(u_long)>(&ntohl)},
        {"inet_addr", asProc<u_long WINAPI(const char*)>(&inet_addr)},
    };
    return exports;
}

const std::map<std::string, FARPROC>& snmpapiExports() {
    static const std::map<std::string, FARPROC> exports = {
        {"SnmpUtilMemAlloc", asProc(&SnmpUtilMemAlloc)},
        {"SnmpUtilMemReAlloc", asProc(&SnmpUtilMemReAlloc)},
        {"SnmpUtilMemFree", asProc(&SnmpUtilMemFree)},
        {"SnmpUtilOidCpy", asProc(&SnmpUtilOidCpy)},
        {"SnmpUtilOidAppend", asProc(&SnmpUtilOidAppend)},
        {"SnmpUtilOidCmp", asProc(&SnmpUtilOidCmp)},
        {"SnmpUtilOidNCmp", asProc(&SnmpUtilOidNCmp)},
        {"SnmpUtilOidFree", asProc(&SnmpUtilOidFree)},
        {"SnmpUtilOctetsCpy", asProc(&SnmpUtilOctetsCpy)},
        {"SnmpUtilOctetsFree", asProc(&SnmpUtilOctetsFree)},
        {"SnmpUtilAsnAnyCpy", asProc(&SnmpUtilAsnAnyCpy)},
        {"SnmpUtilAsnAnyFree", asProc(&SnmpUtilAsnAnyFree)},
        {"SnmpUtilVarBindCpy", asProc(&SnmpUtilVarBindCpy)},
        {"SnmpUtilVarBindFree", asProc(&SnmpUtilVarBindFree)},
        {"SnmpUtilVarBindListCpy", asProc(&SnmpUtilVarBindListCpy)},
        {"SnmpUtilVarBindListFree", asProc(&SnmpUtilVarBindListFree)},
        {"SnmpSvcGetUptime", asProc(&SnmpSvcGetUptime)},
    };
    return exports;
}

std::mutex lock;
std::set<HMODULE>& modules() {  // checked before a handle is taken for a Module
    static auto* m = new std::set<HMODULE>;
    return *m;
}

Module* builtIn(const std::string& base) {
    static Module kernel32{{}, "kernel32", nullptr, &kernel32Exports(), 1};
    static Module advapi32{{}, "advapi32", nullptr, &advapi32Exports(), 1};
    static Module setupapi{{}, "setupapi", nullptr, &setupapiExports(), 1};
    static Module ws2_32{{}, "ws2_32", nullptr, &ws2_32Exports(), 1};
    static Module snmpapi{{}, "snmpapi", nullptr, &snmpapiExports(), 1};
    Module* found = base == "kernel32"   ? &kernel32
                    : base == "advapi32" ? &advapi32
                    : base == "setupapi" ? &setupapi
                    : base == "ws2_32"   ? &ws2_32
                    : base == "snmpapi"  ? &snmpapi
                                         : nullptr;
    if (found) modules().insert(found);
    return found;
}

// At exit, as when a Windows process ends, every library still loaded has its detach while the platform is
// whole. glibc would run a library's unload destructor only after every exit handler and static destructor,
// the platform's own state (the machine root, the registry cache) among them, and after the library's own
// statics. So the first load registers this handler once the library's constructors have run: exit handlers
// run last registered first, so it runs before anything registered up to that load is torn down. One handler
// serves the process: it detaches every library still loaded at exit, and a process that loads and frees
// libraries again and again adds nothing to its exit. What a detach may use is never torn down (the
// platform's state a detach reads lives for the whole process; the libraries keep their own in plain values).
// A library detached here stays mapped (another thread may still be inside it) and its unload destructor then
// does nothing, since the entry point reports each detach once.
unsigned long long nextLoadOrder = 0;
bool exitHandlerRegistered = false;  // guarded by lock

void detachLibrariesStillLoaded() {
    std::vector<Module*> loaded;
    {
        std::lock_guard guard(lock);
        for (HMODULE handle : modules()) {
            auto* module = static_cast<Module*>(handle);
            if (!module->exports) loaded.push_back(module);
        }
        for (Module* module : loaded) modules().erase(module);
    }
    std::sort(loaded.begin(), loaded.end(), [](Module* a, Module* b) { return a->loadOrder > b->loadOrder; });
    for (Module* module : loaded) {
        if (auto detach = reinterpret_cast<void (*)()>(::dlsym(module->dl, "stor_dll_process_detach"))) detach();
        delete module;
    }
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "C:\x\Foo.DLL" -> folder "C:\x\", base "foo".
void splitName(const std::string& name, std::string& folder, std::string& base) {
    size_t slash = name.find_last_of("\\/");
    folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    base = lower(slash == std::string::npos ? name : name.substr(slash + 1));
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dll") == 0) base.resize(base.size() - 4);
}

bool listedMissing(const std::string& base) {
    const char* env = std::getenv("STOR_MISSING_DLLS");
    if (!env) return false;
    std::string list = lower(env);
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of(",;", start);
        if (end == std::string::npos) end = list.size();
        std::string folder, entry;
        splitName(list.substr(start, end - start), folder, entry);
        if (!entry.empty() && entry == base) return true;
        start = end + 1;
    }
    return false;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string programFolder() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string text(path, static_cast<size_t>(n));
    return text.substr(0, text.rfind('/'));
}

// The file to load for `name`, or "" when there is none.
std::string findLibrary(const std::string& folder, const std::string& file) {
    std::vector<std::string> folders;
    if (!folder.empty()) {
        if (exists(folder)) folders.push_back(folder);
        folders.push_back(stor::platform::resolvePath(folder.c_str()));
    } else {
        if (const char* path = std::getenv("STOR_DLL_PATH")) {
            std::string list = path;
            size_t start = 0;
            while (start <= list.size()) {
                size_t end = list.find(':', start);
                if (end == std::string::npos) end = list.size();
                if (end > start) folders.push_back(list.substr(start, end - start));
                start = end + 1;
            }
        }
        folders.push_back(programFolder());
        // A program that sets PATH the Windows way ("C:\\x;C:\\y") finds its libraries there.
        if (const char* path = std::getenv("PATH"); path && std::strchr(path, ';')) {
            std::string list = path;
            size_t start = 0;
            while (start <= list.size()) {
                size_t end = list.find(';', start);
                if (end == std::string::npos) end = list.size();
                if (end > start) folders.push_back(stor::platform::resolvePath(list.substr(start, end - start).c_str()));
                start = end + 1;
            }
        }
    }
    for (auto f : folders) {
        if (!f.empty() && f.back() != '/') f += '/';
        if (exists(f + file)) return f + file;
    }
    return {};
}

}  // namespace

HMODULE loadLibrary(const char* name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string folder, base;
    splitName(name, folder, base);
    if (base.empty() || listedMissing(base)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard guard(lock);
    if (Module* module = builtIn(base)) return module;

    bool shared = base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0;
    std::string file = shared ? std::string(name).substr(folder.size()) : "lib" + base + ".so";
    std::string path = findLibrary(folder, file);
    void* dl = nullptr;
    if (!path.empty()) {
        dl = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!dl) {
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
    } else if (folder.empty()) {
        dl = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);  // the system's library path
    }
    if (!dl) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    for (HMODULE handle : modules()) {
        auto* module = static_cast<Module*>(handle);
        if (module->dl == dl) {  // loaded before: one module, one more reference
            ++module->references;
            ::dlclose(dl);
            return module;
        }
    }
    // The load constructor attached it; a library that stayed mapped after an earlier FreeLibrary is
    // attached again here.
    if (auto attach = reinterpret_cast<void (*)()>(::dlsym(dl, "stor_dll_process_attach"))) attach();
    auto* module = new Module;
    module->name = path.empty() ? file : path;
    module->dl = dl;
    module->references = 1;
    module->loadOrder = ++nextLoadOrder;
    modules().insert(module);
    if (!exitHandlerRegistered) {
        exitHandlerRegistered = true;
        std::atexit(detachLibrariesStillLoaded);
    }
    return module;
}

FARPROC getProcAddress(HMODULE handle, const char* name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (reinterpret_cast<uintptr_t>(name) < 0x10000) {  // an ordinal: none is exported here
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard guard(lock);
    void* symbol = nullptr;
    if (!handle) {
        symbol = ::dlsym(RTLD_DEFAULT, name);  // the program itself
    } else {
        if (!modules().count(handle)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        auto* module = static_cast<Module*>(handle);
        if (module->exports) {
            auto it = module->exports->find(name);
            if (it != module->exports->end()) return it->second;
        } else {
            symbol = ::dlsym(module->dl, name);
        }
    }
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

bool moduleFileName(HMODULE handle, std::string& path) {
    std::lock_guard guard(lock);
    if (!handle || !modules().count(handle)) return false;
    auto* module = static_cast<Module*>(handle);
    if (module->exports) return false;  // built in: no file of its own
    path = module->name;
    return true;
}

HMODULE moduleOfLoadedAddress(const void* address, bool addReference) {
    Dl_info info{};
    if (!::dladdr(address, &info) || !info.dli_fname) return nullptr;
    void* dl = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!dl) return nullptr;
    HMODULE found = nullptr;
    {
        std::lock_guard guard(lock);
        for (HMODULE handle : modules()) {
            auto* module = static_cast<Module*>(handle);
            if (module->dl == dl) {
                if (addReference) ++module->references;
                found = module;
                break;
            }
        }
    }
    ::dlclose(dl);  // the reference the lookup took
    return found;
}

BOOL freeLibrary(HMODULE handle) {
    void* dl = nullptr;
    {
        std::lock_guard guard(lock);
        if (!handle || !modules().count(handle)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        auto* module = static_cast<Module*>(handle);
        if (module->exports) return TRUE;  // built in: never unloaded
        if (--module->references > 0) return TRUE;
        modules().erase(handle);
        dl = module->dl;
        delete module;
    }
    // The detach runs now, outside our lock, even when the library stays mapped after dlclose.
    if (auto detach = reinterpret_cast<void (*)()>(::dlsym(dl, "stor_dll_process_detach"))) detach();
    ::dlclose(dl);
    return TRUE;
}

}  // namespace stor::platform::detail

using namespace stor::platform::detail;

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) { return loadLibrary(lpLibFileName); }

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) { return getProcAddress(hModule, lpProcName); }

BOOL WINAPI FreeLibrary(HMODULE hLibModule) { return freeLibrary(hLibModule); }

BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) {
    if (phModule) *phModule = nullptr;
    if (!phModule || !(dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) ||
        (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN && dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
        SetLastError(phModule && !(dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) ? ERROR_NOT_SUPPORTED
                                                                                       : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HMODULE module = moduleOfLoadedAddress(lpModuleName, !(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT));
    if (!module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    *phModule = module;
    return TRUE;
}
