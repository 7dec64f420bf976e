// kernel32: hosted programs, simulated processes that run inside the host process (platform/hosted.h).
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "platform/hosted.h"
#include "platform/linux/internal.h"
#include "platform/seam_control.h"

namespace {

using namespace stor::platform::detail;

// Runs registered entry functions as if they were processes, each on a detached thread of the
// host. Programs are registered under a key made from their name; startHosted looks the key up,
// creates a SimProcess, opens its output files and starts the thread. ProcessScope makes that
// SimProcess the current one for the thread, which is how programStream finds the right output.
// When the entry returns, the exit code and the ended flag are set under the process's mutex, and
// waiting handles wake. A program has to be registered before it can be started.
struct Program {
    std::string name;
    stor::platform::HostedEntry entry = nullptr;
    HINSTANCE module = nullptr;
    std::string path;
};

// The mutex guards all the other members. Where both locks are needed, this one is taken before a
// SimProcess's mutex; the reverse order could deadlock. Entries are only added to `started`, so an
// ended process can still be opened and listed by its id.
struct Programs {
    std::mutex mutex;
    std::map<std::string, Program> byKey;  // lower-case name
    std::vector<std::shared_ptr<SimProcess>> started;
    DWORD nextId = 0x4000;  // apart from the ids the tests use for real processes
};
Programs& programs() {
    static auto* p = new Programs;  // never destroyed: hosted threads may still run during exit
    return *p;
}

// Empty on a new thread, which therefore counts as the host until a ProcessScope is opened on it.
thread_local std::shared_ptr<SimProcess> threadProcess;
thread_local std::shared_ptr<SimProcess> lastStarted;


// The handle of a hosted process: waits for its entry to return.
class HostedProcessObject : public KernelObject {
public:
    explicit HostedProcessObject(std::shared_ptr<SimProcess> process) : process_(std::move(process)) {}
    DWORD wait(DWORD milliseconds) override {
        std::unique_lock guard(process_->mutex);
        // An infinite wait ignores the virtual clock, as there is no time-out to move it by.
        if (milliseconds == INFINITE) {
            process_->endedSignal.wait(guard, [&] { return process_->ended; });
            return WAIT_OBJECT_0;
        }
        // A hosted program takes real time: on the virtual clock wait a little real time at most, then let
        // the clock move by the rest of the time-out, as for a child process.
        const bool virtualClock = stor::seam::isVirtualClock();
        // With a limit of 3000, a time-out of 10000 waits up to 3000 ms of real time, then passes
        // the other 7000 to sleepMilliseconds.
        const DWORD realLimit = virtualClock ? std::min(milliseconds, realWaitLimit()) : milliseconds;
        process_->endedSignal.wait_for(guard, std::chrono::milliseconds(realLimit), [&] { return process_->ended; });
        if (process_->ended) return WAIT_OBJECT_0;
        if (virtualClock && milliseconds > realLimit) {
            // The program's thread needs this mutex to report its end, so it must not be held
            // through the sleep.
            guard.unlock();
            sleepMilliseconds(milliseconds - realLimit);
        }
        return WAIT_TIMEOUT;
    }
    SimProcess& process() { return *process_; }

private:
    std::shared_ptr<SimProcess> process_;
};

std::string folderOf(const std::string& path) {
    // A file directly under the root gives "", so appending "/" and a name still yields a correct
    // path.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string processFile(DWORD id, const char* suffix) {
    return rootFolder("processes") + "/" + std::to_string(id) + suffix;
}

}  // namespace

namespace stor::platform::detail {

std::shared_ptr<SimProcess> hostProcess() {
    static auto* host = new std::shared_ptr<SimProcess>(std::make_shared<SimProcess>());
    return *host;
}

std::shared_ptr<SimProcess> currentProcess() { return threadProcess ? threadProcess : hostProcess(); }

// The old value is moved out first and put back by the destructor, so scopes must nest and end on
// the thread that opened them. A null process or one with id 0 selects the host.
ProcessScope::ProcessScope(std::shared_ptr<SimProcess> process) : previous_(std::move(threadProcess)) {
    threadProcess = process && process->id != 0 ? std::move(process) : nullptr;
}

ProcessScope::~ProcessScope() { threadProcess = std::move(previous_); }

// "C:\Tools\Report.EXE" becomes "report", so folder, extension and case play no part in a lookup.
// A leading dot is kept as part of the name rather than taken as the start of an extension.
std::string programKey(const std::string& path) {
    size_t start = path.find_last_of("\\/");
    std::string name = start == std::string::npos ? path : path.substr(start + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

void splitCommandLine(const std::string& line, std::string& program, std::string& arguments) {
    size_t pos = line.find_first_not_of(" \t");
    program.clear();
    arguments.clear();
    if (pos == std::string::npos) return;
    size_t end;
    if (line[pos] == '"') {
        end = line.find('"', pos + 1);
        program = line.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        // Without a closing quote, the rest of the line is the program and there are no arguments.
        end = end == std::string::npos ? line.size() : end + 1;
    } else {
        // Unquoted, a path may hold blanks: as CreateProcess does, the shortest text up to a blank (or the end)
        // that names a program wins; when none does, the first word.
        end = line.find_first_of(" \t", pos);
        if (end == std::string::npos) end = line.size();
        // For `C:\My Tools\run.exe /x` with "run" registered, "C:\My" gives the key "my" and
        // fails, then "C:\My Tools\run.exe" gives "run" and wins, leaving "/x" as arguments. `end`
        // moves only on a hit, so a complete miss falls back to the first word.
        for (size_t candidate = end;;) {
            if (stor::platform::isHostedProgram(line.substr(pos, candidate - pos))) {
                end = candidate;
                break;
            }
            if (candidate >= line.size()) break;
            candidate = std::min(line.find_first_of(" \t", candidate + 1), line.size());
        }
        program = line.substr(pos, end - pos);
    }
    size_t rest = line.find_first_not_of(" \t", end);
    if (rest != std::string::npos) arguments = line.substr(rest);
}

// Returns null and leaves `handle` untouched when the program is not registered. Otherwise it
// returns without waiting for the entry to run.
std::shared_ptr<SimProcess> startHosted(const std::string& programName, const std::string& commandLine,
                                        HANDLE* handle) {
    Program program;
    auto process = std::make_shared<SimProcess>();
    {
        auto& all = programs();
        std::lock_guard guard(all.mutex);
        auto it = all.byKey.find(programKey(programName));
        if (it == all.byKey.end()) return nullptr;
        // Copied under the lock, so a later registration under the same key does not affect this
        // start.
        program = it->second;
        process->id = all.nextId++;
        all.started.push_back(process);
    }
    process->program = program.name;
    process->path = program.path;
    process->module = program.module;
    process->commandLine = commandLine;
    // If a file cannot be opened the stream stays null, and programStream falls back to the host's
    // stdout or stderr.
    process->out = std::fopen(processFile(process->id, ".out").c_str(), "w");
    process->err = std::fopen(processFile(process->id, ".err").c_str(), "w");
    if (process->err) std::setvbuf(process->err, nullptr, _IONBF, 0);  // unbuffered, as stderr is
    if (handle) *handle = addHandle(std::make_shared<HostedProcessObject>(process));
    lastStarted = process;
    // The detached thread outlives this call, so it holds its own reference to the process and its
    // own copy of the program.
    std::thread([process, program] {
        DWORD code;
        {
            ProcessScope scope(process);
            // The entry takes a writable LPSTR; a copy keeps the recorded command line intact
            // whatever the entry does to it.
            std::string line = process->commandLine;
            code = static_cast<DWORD>(program.entry(program.module, line.data()));
        }
        // Runs before the end is announced, so a waiter wakes only after this call has returned.
        comProcessEnded(*process);
        // The streams stay open: a thread the program started may still be writing to them.
        if (process->out) std::fflush(process->out);
        {
            std::lock_guard guard(process->mutex);
            process->exitCode = code;
            process->ended = true;
            process->endedSignal.notify_all();
        }
        comProcessEndedNotify();
    }).detach();
    return process;
}

// False means the handle is not a hosted process, and GetExitCodeProcess then tries it as a real
// child. The exit code is stored only at the end, so before that the field's initial value is
// returned.
bool hostedExitCode(HANDLE handle, DWORD& code) {
    auto object = lookupHandleAs<HostedProcessObject>(handle);
    if (!object) return false;
    std::lock_guard guard(object->process().mutex);
    code = object->process().exitCode;
    return true;
}

// Kept per thread: the process most recently started from the calling thread, whether or not it
// has ended. A failed start leaves the earlier one in place.
std::shared_ptr<SimProcess> lastHostedStart() { return lastStarted; }

std::shared_ptr<SimProcess> runningProcessOfModule(HINSTANCE module) {
    if (!module || module == stor::platform::detail::programModule()) return nullptr;
    auto& all = programs();
    std::lock_guard guard(all.mutex);
    // Searched from the newest, so with several running processes of one module the latest start
    // is returned.
    for (auto it = all.started.rbegin(); it != all.started.rend(); ++it) {
        std::lock_guard processGuard((*it)->mutex);
        if ((*it)->module == module && !(*it)->ended) return *it;
    }
    return nullptr;
}

bool isHostedProcessHandle(HANDLE handle) { return lookupHandleAs<HostedProcessObject>(handle) != nullptr; }

}  // namespace stor::platform::detail

namespace stor::platform {

void registerHostedProgram(const std::string& name, HostedEntry entry, HINSTANCE module, const std::string& path) {
    if (name.empty() || !entry) return;
    auto& all = programs();
    std::lock_guard guard(all.mutex);
    // A second registration under the same key replaces the first.
    all.byKey[detail::programKey(name)] = Program{name, entry, module, path};
}

void declareHostedProgram(const char* name, int (*entry)(HINSTANCE, LPSTR), const void* anchor) {
    HINSTANCE module = moduleOfAddress(anchor);
    std::string file;
    Dl_info info{};
    // Only an absolute path is accepted. For a library "/opt/app/libtools.so" declaring "report",
    // the registered path becomes "/opt/app/report".
    if (::dladdr(anchor, &info) && info.dli_fname && info.dli_fname[0] == '/') file = info.dli_fname;
    if (file.empty()) {  // the program itself may be reported by the name it was started with
        char buffer[4096];
        ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n > 0) file.assign(buffer, static_cast<size_t>(n));
    }
    // The program's path: its name beside the module that declared it (the program itself, or the shared
    // library a host loaded, which stands beside the program's executable).
    registerHostedProgram(name, entry, module, folderOf(file) + "/" + name);
}

bool loadHostedPrograms(const std::string& sharedLibrary, std::string& error) {
    // The library handle is not kept and the library is never closed here, so entry pointers
    // registered from it stay valid. RTLD_NOW makes unresolved functions fail at this call rather
    // than in the middle of a program.
    if (!::dlopen(sharedLibrary.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        const char* message = ::dlerror();
        error = message ? message : "cannot load " + sharedLibrary;
        return false;
    }
    return true;
}

bool isHostedProgram(const std::string& program) {
    auto& all = programs();
    std::lock_guard guard(all.mutex);
    return all.byKey.count(detail::programKey(program)) != 0;
}

HANDLE startHostedProgram(const std::string& program, const std::string& commandLine, DWORD* processId) {
    HANDLE handle = nullptr;
    auto process = detail::startHosted(program, commandLine, &handle);
    if (!process) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (processId) *processId = process->id;
    return handle;
}

// Ended processes are found too, so their exit code can still be read. Each call adds a new handle
// onto the same SimProcess.
HANDLE openHostedProcess(DWORD processId) {
    std::shared_ptr<detail::SimProcess> found;
    {
        auto& all = programs();
        std::lock_guard guard(all.mutex);
        for (auto& process : all.started)
            if (process->id == processId) found = process;
    }
    if (!found) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return detail::addHandle(std::make_shared<HostedProcessObject>(found));
}

std::vector<HostedProcessRecord> hostedProcesses() {
    std::vector<std::shared_ptr<detail::SimProcess>> started;
    {
        auto& all = programs();
        std::lock_guard guard(all.mutex);
        // The list is copied so that the registry is not locked while each process's own mutex is
        // taken.
        started = all.started;
    }
    std::vector<HostedProcessRecord> records;
    for (auto& process : started) {
        std::lock_guard guard(process->mutex);
        records.push_back({process->id, process->program, process->commandLine, process->ended, process->exitCode});
    }
    return records;
}

std::string hostedOutputPath(DWORD processId) { return processFile(processId, ".out"); }
std::string hostedErrorPath(DWORD processId) { return processFile(processId, ".err"); }

DWORD currentHostedProcess() { return detail::currentProcess()->id; }

// 2 selects the error stream and any other number the output stream, for the process current on
// the calling thread.
FILE* programStream(int which) {
    auto process = detail::currentProcess();
    FILE* stream = which == 2 ? process->err : process->out;
    if (stream) return stream;
    return which == 2 ? stderr : stdout;
}

}  // namespace stor::platform
