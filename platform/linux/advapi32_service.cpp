// advapi32: the service control manager.
//
// Configuration: HKEY_LOCAL_MACHINE "SYSTEM\CurrentControlSet\Services\<name>", written and read through the
// registry functions, so a program reading "ImagePath" there sees what CreateService stored.
//
// Run-time state, under <root>/services/ with the lower-case service name encoded as a file name:
//   <name>.status   the last status, the pending-start flag, the start count and the last start's arguments
//   <name>.history  one line per SetServiceStatus (tests read the sequence of reports)
//   <name>.controls controls sent by ControlService that the service's dispatcher has not delivered yet
//   <name>.sent, <name>.done  how many controls were sent and how many the handler has returned from:
//                   ControlService returns once its control was handled, as on Windows
//   <name>.live     locked by the process whose dispatcher runs the service
//   <name>.lock     guards the files above
// StartService records a start and launches nothing, except a program this process hosts
// (platform/hosted.h), which it starts hosted with the ImagePath's command line. A program that calls
// StartServiceCtrlDispatcher in the same machine root claims the start (a program started by hand, with no
// start waiting, fails with 1063, as on Windows), runs ServiceMain on a thread of its own (in the
// dispatcher's hosted program) and delivers controls to the handler on the calling thread until the
// service reports stopped. A stop sent to a started service whose program never came up
// stops it at once.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/hosted.h"
#include "platform/linux/internal.h"
#include "platform/sim_services.h"

namespace {

using namespace stor::platform::detail;

// serviceKeyPath appends a backslash and the service's name, so the configuration of a service Foo
// sits in SYSTEM\CurrentControlSet\Services\Foo.
constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// The cast to unsigned char is required because std::tolower is undefined for the negative values
// a plain char takes for bytes above 127.
std::string lowerName(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Folding the case first makes "Foo" and "FOO" share one set of files and one lock. The suffix is
// added after the encoding, so its dot reaches the file name unchanged.
std::string servicePath(const std::string& name, const char* suffix) {
    return rootFolder("services") + "/" + encodeFileName(lowerName(name), 120) + suffix;
}

// ---- run-time record ----

struct Record {
    // The defaults describe a stopped service that accepts no controls. Callers that ignore
    // loadRecord's result work with these values when there is no status file.
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
    // Set by startService, cleared when runDispatcher claims the start or when a stop ends it
    // unclaimed. It is separate from the SERVICE_START_PENDING state, which outlasts the claim
    // until the service reports something else.
    bool startPending = false;
    // Counts the starts startService accepted since the service was created; refused starts are
    // not counted.
    DWORD startCount = 0;
    // The arguments without the service's name, which runDispatcher puts in front.
    std::vector<std::string> startArgs;
};

// Returns false when the file is missing or its ten leading numbers do not parse; in the second
// case some fields of the record may already be overwritten.
bool loadRecord(const std::string& name, Record& record) {
    std::ifstream in(servicePath(name, ".status"));
    if (!in) return false;
    SERVICE_STATUS& s = record.status;
    int pending = 0;
    size_t argCount = 0;
    if (!(in >> s.dwServiceType >> s.dwCurrentState >> s.dwControlsAccepted >> s.dwWin32ExitCode >>
          s.dwServiceSpecificExitCode >> s.dwCheckPoint >> s.dwWaitHint >> pending >> record.startCount >>
          argCount))
        return false;
    record.startPending = pending != 0;
    std::string line;
    // The extraction above stops before the line's end. Without this read the first argument would
    // come back as an empty string and the last one would be lost.
    std::getline(in, line);
    record.startArgs.clear();
    // Reading by line keeps arguments that are empty or contain spaces. A file that ends early
    // yields fewer arguments than its count says.
    for (size_t i = 0; i < argCount && std::getline(in, line); ++i) record.startArgs.push_back(line);
    return true;
}

// Call this with the service's .lock held: the temporary file has a fixed name, so two writers at
// once would mix their output.
void saveRecord(const std::string& name, const Record& record) {
    std::string path = servicePath(name, ".status");
    std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        const SERVICE_STATUS& s = record.status;
        // Field order must match loadRecord. A new own-process service gives "16 1 0 0 0 0 0 0 0
        // 0"; after a start with two arguments it reads "16 2 0 0 0 0 0 1 1 2", followed by one
        // line for each argument.
        out << s.dwServiceType << ' ' << s.dwCurrentState << ' ' << s.dwControlsAccepted << ' '
            << s.dwWin32ExitCode << ' ' << s.dwServiceSpecificExitCode << ' ' << s.dwCheckPoint << ' '
            << s.dwWaitHint << ' ' << (record.startPending ? 1 : 0) << ' ' << record.startCount << ' '
            << record.startArgs.size() << '\n';
        for (const auto& arg : record.startArgs) {
            // Each argument occupies one line, so line breaks become spaces here; otherwise the
            // rest of an argument would be read back as the next one. The copy leaves the caller's
            // record unchanged.
            std::string oneLine = arg;
            for (char& c : oneLine)
                if (c == '\n' || c == '\r') c = ' ';
            out << oneLine << '\n';
        }
    }
    // The block above has closed the stream, so its buffer is written out before the rename
    // replaces the old file in one step.
    std::rename(temp.c_str(), path.c_str());
}

void appendLine(const std::string& path, const std::string& line) {
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
}

// Takes the whole queue in the order it was sent. The caller must hold the service's .lock,
// because a control appended between the read and the remove would be lost.
std::vector<DWORD> takeControls(const std::string& name) {
    std::string path = servicePath(name, ".controls");
    std::vector<DWORD> controls;
    std::ifstream in(path);
    DWORD control;
    while (in >> control) controls.push_back(control);
    in.close();
    if (!controls.empty()) std::remove(path.c_str());
    return controls;
}

// A missing or unreadable file counts as 0, so the counters need no file to begin with.
DWORD readNumber(const std::string& path) {
    std::ifstream in(path);
    DWORD value = 0;
    in >> value;
    return value;
}

void writeNumber(const std::string& path, DWORD value) {
    std::ofstream(path, std::ios::trunc) << value << '\n';
}

// Controls are numbered: ControlService waits until the dispatcher has handled its number, as the control
// manager waits for a service's handler to return.
void resetControls(const std::string& name) {
    // Both counters must restart together. If a run ended with .sent at 3 and .done at 2, the next
    // run's first control would get number 4, yet handling it would raise .done only to 3 and its
    // sender would go on waiting.
    std::remove(servicePath(name, ".controls").c_str());
    writeNumber(servicePath(name, ".sent"), 0);
    writeNumber(servicePath(name, ".done"), 0);
}

// True when a process's dispatcher holds the service's live lock.
bool dispatcherLive(const std::string& name) {
    // A flock lock belongs to the open file description, so this fresh open conflicts with the
    // dispatcher's descriptor even when both are in the same process.
    int fd = ::open(servicePath(name, ".live").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // A successful probe holds the lock for a moment. Callers hold the service's .lock, under
    // which runDispatcher also takes the live lock, so a probe cannot make a dispatcher's claim
    // fail.
    bool live = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);  // releases the lock when we got it
    return live;
}

// ---- handles ----

struct ScObject {
    // Tells a manager handle from a service handle; scObject refuses one where the other is
    // expected.
    bool manager = false;
    std::string name;  // the service's name as created (services only)
};

// Guards the set below and the objects in it.
std::mutex handlesLock;
std::set<ScObject*>& scHandles() {
    // The set is allocated once and not destroyed, so calls made while the process's static
    // objects are being torn down still find it.
    static auto* set = new std::set<ScObject*>;
    return *set;
}

// The handle is the object's address, and membership in the set is what makes it valid. The object
// lives until CloseServiceHandle removes and deletes it.
SC_HANDLE newScHandle(bool manager, std::string name) {
    auto* object = new ScObject{manager, std::move(name)};
    std::lock_guard guard(handlesLock);
    scHandles().insert(object);
    return reinterpret_cast<SC_HANDLE>(object);
}

// A copy of the object behind a handle; false (with ERROR_INVALID_HANDLE) for anything else.
bool scObject(SC_HANDLE handle, bool manager, ScObject& out) {
    std::lock_guard guard(handlesLock);
    auto* object = reinterpret_cast<ScObject*>(handle);
    // The set lookup has to come before the read of object->manager: a closed or foreign handle is
    // then rejected by its address alone, without touching the memory it points to.
    if (!handle || !scHandles().count(object) || object->manager != manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Copying under the lock lets the caller go on working even if another thread closes the
    // handle right afterwards.
    out = *object;
    return true;
}

// ---- registry configuration ----

std::string serviceKeyPath(const std::string& name) { return std::string(kServicesKey) + "\\" + name; }

// A name with a slash or backslash is refused before the lookup, since "Foo\Bar" would otherwise
// reach a subkey of the service Foo.
bool serviceExists(const std::string& name) {
    if (name.empty() || name.find('\\') != std::string::npos || name.find('/') != std::string::npos)
        return false;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, serviceKeyPath(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = sizeof(DWORD), value = 0;
    // Only the presence of "Type" matters, not its value: a key without it is not taken for a
    // service.
    bool exists = RegQueryValueExA(key, "Type", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                  ERROR_SUCCESS;
    RegCloseKey(key);
    return exists;
}

// The size includes the terminating null, so "abc" is stored as 4 bytes.
bool setString(HKEY key, const char* name, DWORD type, const std::string& value) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

bool setDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

// The list of a double-null-terminated text (dependencies), as REG_MULTI_SZ bytes.
std::string multiString(const char* list) {
    std::string out;
    if (!list) return out;
    // For "a\0bc\0\0" the loop appends "a\0" and then "bc\0", 5 bytes in all, and stops at the
    // empty item. The closing null is left out here; createService adds it.
    while (*list) {
        size_t n = std::strlen(list);
        out.append(list, n + 1);
        list += n + 1;
    }
    return out;
}

// Checks the handle, the name, the path and then for a duplicate, and the first failure decides
// the error code. The registry key is written before the run-time files, and the result is an open
// service handle that the caller must close.
SC_HANDLE createService(SC_HANDLE manager, const std::string& name, const std::string& displayName,
                        DWORD serviceType, DWORD startType, DWORD errorControl, const char* binaryPath,
                        const char* group, const std::string& dependencies, const char* account) {
    ScObject object;
    if (!scObject(manager, true, object)) return nullptr;
    if (name.empty() || name.size() > 256 || name.find('\\') != std::string::npos ||
        name.find('/') != std::string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (!binaryPath || !*binaryPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // DeleteService removes the registry key this looks for, so the name of a deleted service can
    // be used again.
    if (serviceExists(name)) {
        SetLastError(ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, serviceKeyPath(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    bool ok = setDword(key, "Type", serviceType) && setDword(key, "Start", startType) &&
              setDword(key, "ErrorControl", errorControl) &&
              setString(key, "ImagePath", REG_EXPAND_SZ, binaryPath) &&
              setString(key, "DisplayName", REG_SZ, displayName.empty() ? name : displayName) &&
              setString(key, "ObjectName", REG_SZ, account && *account ? account : "LocalSystem");
    if (ok && group && *group) ok = setString(key, "Group", REG_SZ, group);
    if (ok && !dependencies.empty()) {
        // The second null ends the list: "a\0b\0" becomes "a\0b\0\0", 5 bytes. The size has to
        // come from bytes.size(), because strlen would stop after the first item.
        std::string bytes = dependencies + '\0';
        ok = RegSetValueExA(key, "DependOnService", 0, REG_MULTI_SZ,
                            reinterpret_cast<const BYTE*>(bytes.data()),
                            static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    if (!ok) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    {
        // DeleteService leaves the run-time files behind, so a service created again under an old
        // name must have its record, history and controls reset here, or it would inherit those of
        // its predecessor.
        FileLock lock(servicePath(name, ".lock"));
        Record record;
        // The interactive flag stays in the registry but not in the run-time status: type 0x110 is
        // stored there as 0x110 and reported here as 0x10.
        record.status.dwServiceType = serviceType & ~static_cast<DWORD>(SERVICE_INTERACTIVE_PROCESS);
        saveRecord(name, record);
        std::remove(servicePath(name, ".history").c_str());
        resetControls(name);
    }
    SetLastError(ERROR_SUCCESS);
    return newScHandle(false, name);
}

// Looks only at the registry, so a service can be opened whatever its run-time state is.
SC_HANDLE openService(SC_HANDLE manager, const std::string& name) {
    ScObject object;
    if (!scObject(manager, true, object)) return nullptr;
    if (!serviceExists(name)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    return newScHandle(false, name);
}

// The service behind a handle, which must still exist.
bool liveService(SC_HANDLE handle, std::string& name) {
    ScObject object;
    if (!scObject(handle, false, object)) return false;
    // Existence is checked again on each use because the service may have been deleted after the
    // handle was opened. The handle itself stays valid for CloseServiceHandle.
    if (!serviceExists(object.name)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return false;
    }
    name = object.name;
    return true;
}

// Success means that the start was recorded, not that the service runs: the state stays
// SERVICE_START_PENDING until the service's program claims the start and reports through
// SetServiceStatus.
BOOL startService(SC_HANDLE handle, std::vector<std::string> args) {
    std::string name;
    if (!liveService(handle, name)) return FALSE;
    HKEY key;
    // Applies when the "Start" value cannot be read, so such a service counts as startable.
    DWORD startType = SERVICE_DEMAND_START;
    std::string imagePath;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, serviceKeyPath(name).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD size = sizeof startType;
        RegQueryValueExA(key, "Start", nullptr, nullptr, reinterpret_cast<BYTE*>(&startType), &size);
        char path[1024] = {};
        // One byte of the zeroed buffer is held back, so the path ends with a null even if the
        // stored value has none.
        size = sizeof path - 1;
        if (RegQueryValueExA(key, "ImagePath", nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size) ==
            ERROR_SUCCESS)
            imagePath = path;
        RegCloseKey(key);
    }
    if (startType == SERVICE_DISABLED) {
        SetLastError(ERROR_SERVICE_DISABLED);
        return FALSE;
    }
    {
        // The check and the save share one lock, so of two callers starting the service at the
        // same time only one gets past the check.
        FileLock lock(servicePath(name, ".lock"));
        Record record;
        loadRecord(name, record);
        if (record.status.dwCurrentState != SERVICE_STOPPED || record.startPending) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        // Clears what the previous run last reported, so a query made before the new program
        // reports does not show its old exit code, accepted controls or progress.
        record.status.dwCurrentState = SERVICE_START_PENDING;
        record.status.dwControlsAccepted = 0;
        record.status.dwCheckPoint = 0;
        record.status.dwWaitHint = 0;
        record.status.dwWin32ExitCode = 0;
        record.startPending = true;
        ++record.startCount;
        record.startArgs = std::move(args);
        saveRecord(name, record);
        // Done under the same lock as the start, so no dispatcher can claim it while controls left
        // from the previous run are still queued.
        resetControls(name);
    }
    // A program this process hosts is started here, with the image path's command line; its dispatcher then
    // claims the start. Any other program is left to be started by hand, as there is no process start here.
    std::string program, arguments;
    // The service's lock is released by now; the hosted program's dispatcher needs that same lock
    // to claim the start.
    splitCommandLine(imagePath, program, arguments);
    if (!program.empty() && stor::platform::isHostedProgram(program)) startHosted(program, arguments, nullptr);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// ---- the dispatcher side, within this process ----

struct Registration {
    // The name as passed to registerHandler. SetServiceStatus gets from a status handle to the
    // service's files through it.
    std::string name;
    LPHANDLER_FUNCTION handler = nullptr;
};

// Guards the two collections below. It is not recursive, so it must not be held while a service's
// handler runs.
std::mutex dispatchLock;
std::map<std::string, Registration>& registrations() {  // by lower-case name; nodes never move
    static auto* map = new std::map<std::string, Registration>;
    return *map;
}
std::set<std::string>& dispatchedHere() {  // lower-case names this process's dispatcher runs
    static auto* set = new std::set<std::string>;
    return *set;
}

// Claims a waiting start, runs serviceMain on a second thread and stays in the delivery loop on
// the calling thread. It returns TRUE only after the service has reported stopped and serviceMain
// has returned; a claim that fails returns FALSE without calling serviceMain.
BOOL runDispatcher(const std::string& name,
                   const std::function<void(const std::vector<std::string>&)>& serviceMain) {
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int liveFd = -1;
    std::vector<std::string> args;
    {
        FileLock lock(servicePath(name, ".lock"));
        Record record;
        if (!serviceExists(name) || !loadRecord(name, record) || !record.startPending) {
            SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
            return FALSE;
        }
        // The descriptor stays open for the whole run. If the process dies, the kernel closes it
        // and frees the lock, and dispatcherLive then sees that nobody runs the service.
        liveFd = ::open(servicePath(name, ".live").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (liveFd < 0 || ::flock(liveFd, LOCK_EX | LOCK_NB) != 0) {
            if (liveFd >= 0) ::close(liveFd);
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        // Clearing the flag under the lock makes the claim exclusive: another dispatcher for this
        // name finds no start waiting. The state is left as it is until the service reports.
        record.startPending = false;
        saveRecord(name, record);
        args = record.startArgs;
    }
    // ServiceMain expects the service's name as its first argument: a start with "x" for Foo gives
    // {"Foo", "x"}.
    args.insert(args.begin(), name);
    {
        std::lock_guard guard(dispatchLock);
        // This must happen before the thread starts, because registerHandler refuses names that
        // are not in this set and ServiceMain may call it at once.
        dispatchedHere().insert(lowerName(name));
    }
    std::atomic<bool> mainReturned{false};
    // The locals captured by reference outlive the thread because it is joined below.
    // currentProcess() is evaluated here, on the dispatcher's thread, and its result is carried
    // over to the new one.
    std::thread serviceThread([&, process = currentProcess()] {
        ProcessScope scope(process);  // ServiceMain runs in the dispatcher's (hosted) process
        serviceMain(args);
        mainReturned = true;
    });
    // Deliver controls until the service reports stopped (and, as long as it runs, until ServiceMain ends).
    for (;;) {
        // The lambda's lock ends before the loop body runs. A handler usually calls
        // SetServiceStatus, which takes the same lock, so holding it across the handler would
        // block the service.
        for (DWORD control : [&] {
                 FileLock lock(servicePath(name, ".lock"));
                 return takeControls(name);
             }()) {
            LPHANDLER_FUNCTION handler = nullptr;
            {
                // The handler's pointer is copied out and the mutex released before the call,
                // since SetServiceStatus inside the handler locks dispatchLock again through
                // statusHandleName.
                std::lock_guard guard(dispatchLock);
                auto it = registrations().find(lowerName(name));
                if (it != registrations().end()) handler = it->second.handler;
            }
            if (handler) handler(control);
            // Counted even when no handler is registered, so the sender waiting in ControlService
            // is released. With .done at 1 and two controls queued, the first raises it to 2 and
            // the second to 3, which wakes their senders in turn.
            FileLock lock(servicePath(name, ".lock"));
            writeNumber(servicePath(name, ".done"), readNumber(servicePath(name, ".done")) + 1);
        }
        Record record;
        {
            // The status is read back from the file because that is where SetServiceStatus puts
            // it.
            FileLock lock(servicePath(name, ".lock"));
            loadRecord(name, record);
        }
        // Both conditions are needed. A ServiceMain that registers its handler and returns leaves
        // the service running and controllable, and one that reports stopped may still have
        // cleanup to finish.
        if (record.status.dwCurrentState == SERVICE_STOPPED && mainReturned) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    serviceThread.join();
    {
        // Erasing the registration makes its status handle invalid, so this waits until
        // ServiceMain's thread has been joined.
        std::lock_guard guard(dispatchLock);
        dispatchedHere().erase(lowerName(name));
        registrations().erase(lowerName(name));
    }
    ::close(liveFd);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Works only for a service this process is dispatching at the moment; other names get
// ERROR_SERVICE_NOT_IN_EXE. Registering again replaces the handler and returns the same handle.
SERVICE_STATUS_HANDLE registerHandler(const std::string& name, LPHANDLER_FUNCTION handler) {
    if (!handler) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard guard(dispatchLock);
    std::string key = lowerName(name);
    if (!dispatchedHere().count(key)) {
        SetLastError(ERROR_SERVICE_NOT_IN_EXE);
        return nullptr;
    }
    // The entry's address becomes the status handle. std::map keeps it stable while other entries
    // come and go, which a container that relocates its elements would not.
    Registration& registration = registrations()[key];
    registration.name = name;
    registration.handler = handler;
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(&registration);
}

// Compares the handle with the addresses of the current entries and does not dereference it, so a
// handle left from a finished dispatcher simply yields false.
bool statusHandleName(SERVICE_STATUS_HANDLE handle, std::string& name) {
    std::lock_guard guard(dispatchLock);
    for (auto& [key, registration] : registrations())
        if (reinterpret_cast<SERVICE_STATUS_HANDLE>(&registration) == handle) {
            name = registration.name;
            return true;
        }
    return false;
}

// A null array gives an empty list whatever the count says.
std::vector<std::string> narrowArgs(DWORD count, LPCWSTR* args) {
    std::vector<std::string> out;
    for (DWORD i = 0; args && i < count; ++i) out.push_back(narrow(args[i]));
    return out;
}

// "a\0b\0\0" in UTF-16 to the same list in UTF-8.
std::string narrowMulti(LPCWSTR list) {
    std::string out;
    if (!list) return out;
    while (*list) {
        std::u16string_view item(list);
        out += narrow(item);
        out += '\0';
        // The step is measured in UTF-16 units of the source, not in bytes of the converted text:
        // "é" is one unit but two bytes in UTF-8.
        list += item.size() + 1;
    }
    return out;
}

}  // namespace

// The database name and the access rights are not looked at, so the handle carries no restriction
// from them.
SC_HANDLE WINAPI OpenSCManagerA(LPCSTR lpMachineName, LPCSTR, DWORD) {
    if (lpMachineName && *lpMachineName) {  // only the local machine exists here
        SetLastError(1722);                 // RPC_S_SERVER_UNAVAILABLE
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return newScHandle(true, "");
}

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess) {
    std::string machine = narrow(lpMachineName);
    (void)lpDatabaseName;
    return OpenSCManagerA(machine.c_str(), nullptr, dwDesiredAccess);
}

SC_HANDLE WINAPI CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName, DWORD,
                                DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                                LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId,
                                LPCSTR lpDependencies, LPCSTR lpServiceStartName, LPCSTR) {
    // No load-order tags are assigned, so the caller gets 0, even if the creation then fails.
    if (lpdwTagId) *lpdwTagId = 0;
    // A null service name becomes "" and is refused with ERROR_INVALID_NAME, while a null display
    // name becomes "" and createService uses the service's name for it.
    return createService(hSCManager, lpServiceName ? lpServiceName : "", lpDisplayName ? lpDisplayName : "",
                         dwServiceType, dwStartType, dwErrorControl, lpBinaryPathName, lpLoadOrderGroup,
                         multiString(lpDependencies), lpServiceStartName);
}

SC_HANDLE WINAPI CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName, DWORD,
                                DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                                LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId,
                                LPCWSTR lpDependencies, LPCWSTR lpServiceStartName, LPCWSTR) {
    if (lpdwTagId) *lpdwTagId = 0;
    std::string path = narrow(lpBinaryPathName), group = narrow(lpLoadOrderGroup),
                account = narrow(lpServiceStartName);
    // The c_str() pointers belong to the local strings above, which live until createService has
    // returned.
    return createService(hSCManager, narrow(lpServiceName), narrow(lpDisplayName), dwServiceType, dwStartType,
                         dwErrorControl, lpBinaryPathName ? path.c_str() : nullptr, group.c_str(),
                         narrowMulti(lpDependencies), account.c_str());
}

// A null name is looked up as "" and fails with ERROR_SERVICE_DOES_NOT_EXIST.
SC_HANDLE WINAPI OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD) {
    return openService(hSCManager, lpServiceName ? lpServiceName : "");
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD) {
    return openService(hSCManager, narrow(lpServiceName));
}

BOOL WINAPI StartServiceA(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR* lpServiceArgVectors) {
    std::vector<std::string> args;
    // A null entry becomes an empty string, so the arguments after it keep their positions.
    for (DWORD i = 0; lpServiceArgVectors && i < dwNumServiceArgs; ++i)
        args.emplace_back(lpServiceArgVectors[i] ? lpServiceArgVectors[i] : "");
    return startService(hService, std::move(args));
}

BOOL WINAPI StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors) {
    return startService(hService, narrowArgs(dwNumServiceArgs, lpServiceArgVectors));
}

namespace {

// Under the service's lock: checks a control against the service's state and queues it for the service's
// dispatcher (`number` > 0), or carries it out at once when no program runs the service (`number` 0).
DWORD sendControl(const std::string& name, Record& record, DWORD dwControl, SERVICE_STATUS& status,
                  DWORD& number) {
    number = 0;
    if (record.status.dwCurrentState == SERVICE_STOPPED) {
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    if (!dispatcherLive(name)) {
        // Started, but its program never came up: a stop ends it here; nothing else can be delivered.
        if (dwControl == SERVICE_CONTROL_STOP) {
            record.status.dwCurrentState = SERVICE_STOPPED;
            record.status.dwControlsAccepted = 0;
            record.status.dwCheckPoint = 0;
            record.status.dwWaitHint = 0;
            // Withdraws the start, so a program that comes up after this stop can no longer claim
            // it.
            record.startPending = false;
            saveRecord(name, record);
            // The caller copied the status before the change, so it has to be refreshed to show
            // the service as stopped.
            status = record.status;
            return ERROR_SUCCESS;
        }
        // Interrogate succeeds here without a handler, because the caller already holds the
        // recorded status.
        return dwControl == SERVICE_CONTROL_INTERROGATE ? ERROR_SUCCESS : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    DWORD accepted = record.status.dwControlsAccepted;
    // User-defined controls, 128 and up, and interrogate need no accept flag. If the service
    // reported only SERVICE_ACCEPT_STOP (1), a stop passes since 1 & 1 is set, but a pause fails
    // because it needs bit 2.
    bool acceptable = dwControl == SERVICE_CONTROL_INTERROGATE || dwControl >= 128 ||
                      (dwControl == SERVICE_CONTROL_STOP && (accepted & SERVICE_ACCEPT_STOP)) ||
                      ((dwControl == SERVICE_CONTROL_PAUSE || dwControl == SERVICE_CONTROL_CONTINUE) &&
                       (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE));
    // While a start or stop is pending, even interrogate and the user-defined controls are
    // refused.
    if (!acceptable || record.status.dwCurrentState == SERVICE_START_PENDING ||
        record.status.dwCurrentState == SERVICE_STOP_PENDING) {
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    // The number is the control's position in this run: with .sent at 2 it becomes 3, and it is
    // handled once .done reaches 3. Counter and queue change under one lock, so numbers follow the
    // order of the queue.
    number = readNumber(servicePath(name, ".sent")) + 1;
    writeNumber(servicePath(name, ".sent"), number);
    appendLine(servicePath(name, ".controls"), std::to_string(dwControl));
    return ERROR_SUCCESS;
}

}  // namespace

// Checks and queues the control through sendControl, then polls the .done counter that
// runDispatcher raises. The status handed back on success is the one recorded after the handler
// returned, or the current one if nothing had to be delivered.
BOOL WINAPI ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
    std::string name;
    if (!liveService(hService, name)) return FALSE;
    if (!lpServiceStatus) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // What passes is 1 to 4 (stop, pause, continue, interrogate) and 128 to 255. Shutdown, 5, is
    // refused here because a program may not send it.
    if (dwControl < SERVICE_CONTROL_STOP || (dwControl > SERVICE_CONTROL_SHUTDOWN && dwControl < 128) ||
        dwControl > 255 || dwControl == SERVICE_CONTROL_SHUTDOWN) {
        SetLastError(ERROR_INVALID_SERVICE_CONTROL);
        return FALSE;
    }
    DWORD number = 0;
    {
        FileLock lock(servicePath(name, ".lock"));
        Record record;
        loadRecord(name, record);
        *lpServiceStatus = record.status;
        // The status is filled in before this call, so the caller gets the current one even when
        // the control is refused.
        DWORD error = sendControl(name, record, dwControl, *lpServiceStatus, number);
        if (error != ERROR_SUCCESS || number == 0) {
            SetLastError(error);
            return error == ERROR_SUCCESS;
        }
    }
    // Wait until the service's handler has returned (30 seconds at most, as the control manager waits).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The lock is taken afresh in each round and dropped before the sleep, as the dispatcher needs
    // it to fetch controls and count them. A handler that sends a control to its own service waits
    // out the full time, because its control cannot be handled before it returns.
    for (;;) {
        {
            FileLock lock(servicePath(name, ".lock"));
            // The counter may have moved past this number between two polls, hence >=. A
            // dispatcher that has gone away also ends the wait, since nobody is left to handle the
            // control.
            if (readNumber(servicePath(name, ".done")) >= number || !dispatcherLive(name)) {
                Record record;
                loadRecord(name, record);
                *lpServiceStatus = record.status;
                break;
            }
        }
        // On a timeout the control is not withdrawn, so the handler may still receive it later.
        if (std::chrono::steady_clock::now() > deadline) {
            SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
            return FALSE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
    std::string name;
    if (!liveService(hService, name)) return FALSE;
    if (!lpServiceStatus) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FileLock lock(servicePath(name, ".lock"));
    Record record;
    loadRecord(name, record);
    *lpServiceStatus = record.status;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Removes only the registry key. Handles to the service stay open and still have to be closed, but
// other calls through them fail, while a dispatcher already running the service carries on until
// it reports stopped.
BOOL WINAPI DeleteService(SC_HANDLE hService) {
    std::string name;
    if (!liveService(hService, name)) return FALSE;
    if (RegDeleteKeyA(HKEY_LOCAL_MACHINE, serviceKeyPath(name).c_str()) != ERROR_SUCCESS) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject) {
    std::lock_guard guard(handlesLock);
    auto* object = reinterpret_cast<ScObject*>(hSCObject);
    // erase returns 0 for a handle that is unknown or already closed, so an object is deleted once
    // at most. The service is not looked up, which lets handles of deleted services be closed too.
    if (!hSCObject || !scHandles().erase(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete object;
    return TRUE;
}

// Only the first entry of the table is run. The call blocks until that service has stopped.
BOOL WINAPI StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* lpServiceStartTable) {
    if (!lpServiceStartTable || !lpServiceStartTable->lpServiceName || !lpServiceStartTable->lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LPSERVICE_MAIN_FUNCTIONA proc = lpServiceStartTable->lpServiceProc;
    return runDispatcher(lpServiceStartTable->lpServiceName, [proc](const std::vector<std::string>& args) {
        // ServiceMain receives writable strings, so it gets copies rather than the dispatcher's
        // list.
        std::vector<std::string> copies = args;
        std::vector<LPSTR> argv;
        for (auto& arg : copies) argv.push_back(arg.data());
        // The closing null pointer is not counted: {"Foo", "x"} gives a count of 2 and an array of
        // 3 pointers.
        argv.push_back(nullptr);
        proc(static_cast<DWORD>(copies.size()), argv.data());
    });
}

BOOL WINAPI StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable) {
    if (!lpServiceStartTable || !lpServiceStartTable->lpServiceName || !lpServiceStartTable->lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LPSERVICE_MAIN_FUNCTIONW proc = lpServiceStartTable->lpServiceProc;
    return runDispatcher(narrow(lpServiceStartTable->lpServiceName),
                         [proc](const std::vector<std::string>& args) {
                             std::vector<std::u16string> copies;
                             for (auto& arg : args) copies.push_back(widen(arg));
                             std::vector<LPWSTR> argv;
                             // Pointers are taken only after all strings are in place; a growing
                             // vector moves its strings, and a short string keeps its characters
                             // inside itself, so earlier pointers would dangle.
                             for (auto& arg : copies) argv.push_back(arg.data());
                             argv.push_back(nullptr);
                             proc(static_cast<DWORD>(copies.size()), argv.data());
                         });
}

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerA(LPCSTR lpServiceName,
                                                         LPHANDLER_FUNCTION lpHandlerProc) {
    // A null name becomes "", which runDispatcher does not admit, so with a valid handler the call
    // fails with ERROR_SERVICE_NOT_IN_EXE.
    return registerHandler(lpServiceName ? lpServiceName : "", lpHandlerProc);
}

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerW(LPCWSTR lpServiceName,
                                                         LPHANDLER_FUNCTION lpHandlerProc) {
    return registerHandler(narrow(lpServiceName), lpHandlerProc);
}

// This is how a service's progress reaches the outside: queries, ControlService and the
// dispatcher's loop all read the record written here. Reporting SERVICE_STOPPED is what allows
// runDispatcher to return.
BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
    std::string name;
    if (!hServiceStatus || !statusHandleName(hServiceStatus, name)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Valid states run from SERVICE_STOPPED (1) to SERVICE_PAUSED (7).
    if (!lpServiceStatus || lpServiceStatus->dwCurrentState < SERVICE_STOPPED ||
        lpServiceStatus->dwCurrentState > SERVICE_PAUSED) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    FileLock lock(servicePath(name, ".lock"));
    Record record;
    // Loading first keeps the pending flag, the start count and the arguments; only the status
    // part is replaced.
    loadRecord(name, record);
    record.status = *lpServiceStatus;
    saveRecord(name, record);
    const SERVICE_STATUS& s = *lpServiceStatus;
    std::ostringstream line;
    // readServiceStatusHistory reads these seven numbers back in the same order.
    line << s.dwServiceType << ' ' << s.dwCurrentState << ' ' << s.dwControlsAccepted << ' '
         << s.dwWin32ExitCode << ' ' << s.dwServiceSpecificExitCode << ' ' << s.dwCheckPoint << ' '
         << s.dwWaitHint;
    // Appended under the same lock as the record, so the history has the reports in the order they
    // took effect.
    appendLine(servicePath(name, ".history"), line.str());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace stor::platform {

// Reads the run-time file without consulting the registry, so the record of a deleted service can
// still be read. The result is false when there is no readable record.
bool readServiceRecord(const std::string& serviceName, ServiceRecord& out) {
    FileLock lock(servicePath(serviceName, ".lock"));
    Record record;
    if (!loadRecord(serviceName, record)) return false;
    out.status = record.status;
    out.startPending = record.startPending;
    out.startCount = record.startCount;
    out.startArgs = record.startArgs;
    return true;
}

// The history begins at the service's creation and is not cleared by a start, so it spans all runs
// since then. A missing file gives an empty list, and reading stops at the first entry that does
// not parse.
std::vector<SERVICE_STATUS> readServiceStatusHistory(const std::string& serviceName) {
    FileLock lock(servicePath(serviceName, ".lock"));
    std::vector<SERVICE_STATUS> history;
    std::ifstream in(servicePath(serviceName, ".history"));
    SERVICE_STATUS s;
    while (in >> s.dwServiceType >> s.dwCurrentState >> s.dwControlsAccepted >> s.dwWin32ExitCode >>
           s.dwServiceSpecificExitCode >> s.dwCheckPoint >> s.dwWaitHint)
        history.push_back(s);
    return history;
}

}  // namespace stor::platform
