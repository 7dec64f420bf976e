// The machine root, Windows path mapping and small file helpers shared by the Linux platform layer.
#include "platform/machine_root.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "platform/linux/internal.h"

namespace stor::platform {
namespace {

// Creates each prefix of the path in turn, since mkdir makes one level only. For "/a/b" the search
// starts past the leading slash, so the passes make "/a" and then, once find returns npos, the
// whole "/a/b". Results are ignored because existing levels are normal.
void makeDirs(const std::string& path) {
    std::string part;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        part = path.substr(0, pos);
        if (!part.empty()) ::mkdir(part.c_str(), 0777);
    }
}

// An empty variable counts as unset. The last fallback carries the user id, so users sharing /tmp
// get separate roots.
std::string configuredRoot() {
    const char* root = std::getenv("STOR_ROOT");
    if (root && *root) return root;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/stor-root";
    return "/tmp/stor-root-" + std::to_string(::getuid());
}

}  // namespace

std::string machineRoot() {
    // Read anew on each call, so a changed STOR_ROOT takes effect at once; `prepared` therefore
    // remembers every root seen, not just one.
    std::string root = configuredRoot();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Never destroyed: a library's detach may name a path while the process ends.
    static auto* lock = new std::mutex;
    static auto* prepared = new std::set<std::string>;
    std::lock_guard guard(*lock);
    if (!prepared->count(root)) {
        makeDirs(root + "/c/windows/temp");
        prepared->insert(root);
    } else {
        struct stat st {};
        // The tree may have been deleted since it was prepared, so it is made again.
        if (::stat((root + "/c/windows/temp").c_str(), &st) != 0) makeDirs(root + "/c/windows/temp");
    }
    return root;
}

namespace {

// A file placed under the root with capitals in its name (by a test or a simulator) is still the file a
// Windows path names: when the lower-case `part` does not exist in `folder`, an entry spelt the same
// without regard to case is taken as it is spelt.
std::string existingSpelling(const std::string& folder, const std::string& part) {
    struct stat info {};
    if (::stat((folder + "/" + part).c_str(), &info) == 0) return part;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return part;
    std::string found = part;
    while (dirent* entry = ::readdir(dir)) {
        if (::strcasecmp(entry->d_name, part.c_str()) == 0) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

// With no differently spelt entries on disk, "C:\Windows\..\Temp\A.txt" becomes
// "<root>/c/temp/a.txt".
std::string resolvePath(const char* windowsPath) {
    if (!windowsPath) return {};
    std::string path(windowsPath);
    std::string key;
    if (detail::deviceKey(path, key)) return path;
    std::string root = machineRoot();
    // Already resolved paths pass through, so resolving twice changes nothing. The added slash
    // keeps a root ending in "-10" from matching a path under one ending in "-1000".
    if (path.compare(0, root.size() + 1, root + "/") == 0 || path == root) return path;

    for (char& c : path)
        if (c == '\\') c = '/';
    char drive = 0;
    std::string rest;
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        drive = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
        // "C:foo" is taken from the top of the drive, like "C:\foo".
        rest = path.substr(2);
    } else if (!path.empty() && path[0] == '/') {
        drive = 'c';
        rest = path;
    } else {
        return path;  // relative to the working folder
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        std::string part = rest.substr(start, end - start);
        if (part == "..") {
            // A ".." with nothing left to remove is dropped: "C:\..\x" gives "<root>/c/x".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = root + "/" + drive;
    // `out` grows as it goes, so each part is looked up in the folder as actually spelt on disk.
    for (const auto& part : parts) out += "/" + existingSpelling(out, part);
    if (!rest.empty() && rest.back() == '/' && !parts.empty()) out += "/";
    return out;
}

// The result is a load address, not a handle from the loader's module table, so GetProcAddress and
// FreeLibrary do not accept it.
HINSTANCE moduleOfAddress(const void* anchor) {
    Dl_info info{};
    if (::dladdr(anchor, &info) && info.dli_fbase) return static_cast<HINSTANCE>(info.dli_fbase);
    return reinterpret_cast<HINSTANCE>(const_cast<void*>(anchor));
}

namespace detail {

// "My App" becomes "%4dy%20%41pp". Escaping capitals keeps names that differ only in case apart,
// and escaping '%' itself keeps escapes unambiguous.
std::string encodeFileName(std::string_view name, size_t maxLength) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : name) {
        if (std::islower(c) || std::isdigit(c) || c == '.' || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (out == "." || out == "..") out = "%2e" + out.substr(1);
    if (out.size() > maxLength) {
        // The hash covers the raw name, so long names sharing a beginning still get different
        // tails. The tail takes 17 characters: a limit of 255 keeps 238 of the encoded name.
        uint64_t hash = 1469598103934665603ULL;
        for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ULL;
        std::string tail = "~";
        for (int shift = 60; shift >= 0; shift -= 4) tail += hex[(hash >> shift) & 15];
        size_t keep = maxLength > tail.size() ? maxLength - tail.size() : 0;
        out = out.substr(0, keep) + tail;
    }
    return out;
}

std::string rootFolder(const char* sub) {
    std::string folder = machineRoot() + "/" + sub;
    ::mkdir(folder.c_str(), 0777);
    return folder;
}

FileLock::FileLock(const std::string& path) {
    // Close-on-exec matters here: a descriptor inherited by an executed program would keep the
    // lock held after the destructor closes ours.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    // flock blocks until the lock is free; a signal may interrupt the wait, which is then resumed.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

}  // namespace detail
}  // namespace stor::platform
