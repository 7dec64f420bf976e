#include "sim/kyxapi/Store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/machine_root.h"
#include "sim/kyxapi/Disks.h"
#include "sim/kyxapi/Machine.h"

namespace kyxsim {

namespace {

// Every write of the state file also writes a new generation mark into the lock file (both under the
// lock), and a file's identity is its inode, size and modification time.
struct Stamp {
    std::string generation;
    ino_t inode = 0;
    off_t size = -1;
    struct timespec modified {};
    bool operator==(const Stamp& o) const {
        return !generation.empty() && generation == o.generation && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

// One process-wide cache of the state as last read or written, with the text it came from, so a call
// parses the file again only when another process changed it. A call whose generation mark and state file
// are those of the cache does not even read the file: with many devices the state is large, and reading it
// on every call would make a whole configuration read cost time quadratic in the devices.
struct Cache {
    std::mutex mutex;
    std::string root;
    std::string text;
    bool loaded = false;
    Stamp stamp;
    State state;
};

std::string readGeneration(int lockFd) {
    char mark[64];
    const ssize_t n = lockFd >= 0 ? ::pread(lockFd, mark, sizeof mark, 0) : -1;
    return n > 0 ? std::string(mark, size_t(n)) : std::string();
}

Stamp stampOf(int lockFd, const std::string& statePath) {
    Stamp stamp;
    stamp.generation = readGeneration(lockFd);
    struct stat st {};
    if (::stat(statePath.c_str(), &st) == 0) {
        stamp.inode = st.st_ino;
        stamp.size = st.st_size;
        stamp.modified = st.st_mtim;
    }
    return stamp;
}

// A mark no other write of any process has used: the process, a count of its writes and the time.
void writeGeneration(int lockFd) {
    if (lockFd < 0) return;
    static unsigned long long writes = 0;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::string mark = std::to_string(::getpid()) + ":" + std::to_string(++writes) + ":" +
                             std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec);
    if (::ftruncate(lockFd, 0) != 0) return;
    ssize_t ignored = ::pwrite(lockFd, mark.data(), mark.size(), 0);
    (void)ignored;
}

Cache& cache() {
    static Cache* c = new Cache;  // never destroyed: calls may come from other objects' destructors
    return *c;
}

std::string readFile(const std::string& path, bool& exists) {
    std::ifstream in(path, std::ios::binary);
    exists = bool(in);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFileAtomically(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw ScenarioError("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) throw ScenarioError("cannot replace " + path);
}

bool processAlive(int pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

void appendLine(const std::string& path, const std::string& line) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string l = line + "\n";
    ssize_t ignored = ::write(fd, l.data(), l.size());
    (void)ignored;
    ::close(fd);
}

}  // namespace

std::string simFolder() {
    std::string dir = stor::platform::machineRoot() + "/kyxsim";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

Session::Session() {
    Cache& c = cache();
    c.mutex.lock();
    std::string dir = simFolder();
    lockFd_ = ::open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd_ >= 0)
        while (::flock(lockFd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    const Stamp stamp = stampOf(lockFd_, dir + "/state");
    const bool unchanged = c.loaded && c.root == dir && stamp == c.stamp;
    bool exists = false;
    std::string text = unchanged ? std::string() : readFile(dir + "/state", exists);
    if (!unchanged) c.stamp = stamp;
    if (!unchanged && (!c.loaded || c.root != dir || text != c.text)) {
        c.root = dir;
        c.text = text;
        c.loaded = true;
        try {
            c.state = parseScenario(text);
        } catch (const ScenarioError&) {
            // A state file is only ever written whole by this code; a damaged one reads as an empty machine.
            c.state = State{};
        }
    }
    setClock(c.state);
    auto& hs = c.state.handles;
    size_t before = hs.size();
    std::erase_if(hs, [](const Handle& h) { return !processAlive(h.pid); });
    if (hs.size() != before) dirty_ = true;
}

Session::~Session() {
    Cache& c = cache();
    if (dirty_) {
        try {
            // A container made or freed by this change becomes a disk of its own with a number.
            settleDiskNumbers(c.state);
            std::string text = writeState(c.state);
            writeFileAtomically(c.root + "/state", text);
            writeGeneration(lockFd_);
            c.text = text;
            c.stamp = stampOf(lockFd_, c.root + "/state");
        } catch (const ScenarioError&) {
            c.loaded = false;  // read again next time
        }
    }
    if (lockFd_ >= 0) {
        ::flock(lockFd_, LOCK_UN);
        ::close(lockFd_);
    }
    c.mutex.unlock();
}

State& Session::state() { return cache().state; }

void Session::log(const std::string& line) { appendLine(cache().root + "/calls.log", line); }

void installScenario(const std::string& text) {
    State fresh = parseScenario(text);
    Session s;
    s.state() = std::move(fresh);
    s.changed();
}

std::string control(const std::string& request) {
    std::string word = request.substr(0, request.find(' '));
    std::string rest = word.size() < request.size() ? request.substr(word.size() + 1) : std::string();
    if (word == "fault") {
        Fault f = parseFault(rest);
        Session s;
        s.state().faults.push_back(f);
        s.changed();
        return {};
    }
    if (word == "event" || word == "task") {
        std::string adapter;
        KYX_EVENT_RECORD ev{};
        Task t;
        if (word == "event") ev = parseEvent(rest, adapter);
        else t = parseTask(rest, adapter);
        Session s;
        for (Controller& c : s.state().controllers)
            if (c.name() == adapter) {
                std::string out;
                if (word == "event") queueEvent(s.state(), c, ev);
                else out = std::to_string(startTask(s.state(), c, t)) + "\n";
                s.changed();
                return out;
            }
        throw ScenarioError("no controller '" + adapter + "'");
    }
    if (word == "advance") {
        // "advance seconds=N": the machine's clock moves forward.
        size_t eq = rest.find("seconds=");
        if (eq != 0) throw ScenarioError("advance: give seconds=N");
        char* end = nullptr;
        unsigned long long n = std::strtoull(rest.c_str() + 8, &end, 10);
        if (end == rest.c_str() + 8 || *end || n > 100000000ull) throw ScenarioError("advance: bad seconds");
        Session s;
        s.state().clockOffset += int64_t(n);
        setClock(s.state());
        s.changed();
        return {};
    }
    if (word == "disk") {
        Session s;
        State changed = s.state();
        applyDiskRequest(changed, rest);
        s.state() = std::move(changed);
        s.changed();
        return {};
    }
    if (word == "clearfaults") {
        Session s;
        s.state().faults.clear();
        s.changed();
        return {};
    }
    if (word == "state") {
        Session s;
        return writeState(s.state());
    }
    if (word == "faults" || word == "handles") {
        Session s;
        std::string out;
        if (word == "faults")
            for (const Fault& f : s.state().faults) out += writeFault(f) + "\n";
        else
            for (const Handle& h : s.state().handles)
                out += "handle id=" + std::to_string(h.id) + " pid=" + std::to_string(h.pid) + " adapter=" +
                       h.adapter + " access=" + std::to_string(h.access) + " second=" + (h.second ? "1" : "0") +
                       "\n";
        return out;
    }
    if (word == "log") {
        std::string out;
        for (const std::string& l : callLog()) out += l + "\n";
        return out;
    }
    if (word == "clearlog") {
        Session s;
        std::ofstream(simFolder() + "/calls.log", std::ios::trunc);
        return {};
    }
    throw ScenarioError("unknown request '" + word + "'");
}

std::vector<std::string> callLog() {
    Session s;  // no line is half written while the lock is held
    bool exists = false;
    std::string text = readFile(simFolder() + "/calls.log", exists);
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) lines.push_back(l);
    return lines;
}

}  // namespace kyxsim
