// kernel32: FindFirstFileA, FindNextFileA, FindClose over a folder of the machine.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/linux/internal.h"

namespace {

using namespace stor::platform::detail;

// Serves a folder search from a snapshot: FindFirstFileA reads the whole folder once, keeps the
// entries that match the pattern in a FindObject, sorts them and hands out the first.
// FindNextFileA then walks that list by index, so files created or removed after the search began
// change nothing in it. The FindObject lives in the handle table until FindClose takes it out. The
// program's own folder takes a separate path, where the host folder is opened as named and shared
// libraries appear under DLL names.
struct Found {
    std::string name;
    bool directory = false;
    uint64_t size = 0;
    time_t modified = 0;
};

class FindObject : public KernelObject {
public:
    std::vector<Found> entries;
    size_t next = 0;
};

char fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Windows wildcards without regard to case: * any run, ? any one character.
bool matches(const char* pattern, const char* name) {
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name) {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || (*pattern && fold(*pattern) == fold(*name))) {
            ++pattern;
            ++name;
        } else if (starPattern) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

// The folder of the running program as the host names it ("" when unknown).
std::string programFolder() {
    char path[4096];
    // readlink does not terminate the text, so the string below is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string file(path, static_cast<size_t>(n));
    size_t slash = file.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : file.substr(0, slash);
}

// Whether a folder named in a search is the running program's own. GetModuleFileNameA names the program
// by its host path, so a folder made from it is that host folder, not one of the machine.
bool isProgramFolder(std::string folder) {
    for (char& c : folder)
        if (c == '\\') c = '/';
    if (folder.empty() || folder[0] != '/') return false;
    char real[PATH_MAX];
    // realpath resolves links and drops the trailing slash the caller leaves on the folder, so the
    // two results compare equal as plain text whenever they name one folder.
    if (!::realpath(folder.c_str(), real)) return false;
    std::string own = programFolder();
    char realOwn[PATH_MAX];
    return !own.empty() && ::realpath(own.c_str(), realOwn) && std::strcmp(real, realOwn) == 0;
}

// A library beside the program is "lib<name>.so" on this host; a search sees it as "<name>.dll", the name
// LoadLibraryA takes for it.
std::string asWindowsLibrary(const std::string& name) {
    // More than 6 characters leaves at least one between "lib" and ".so": "libstor.so" becomes
    // "stor.dll", while "lib.so" keeps its name.
    if (name.size() > 6 && name.compare(0, 3, "lib") == 0 && name.compare(name.size() - 3, 3, ".so") == 0)
        return name.substr(3, name.size() - 6) + ".dll";
    return name;
}

FILETIME fileTime(time_t seconds) {
    // 100-ns intervals since 1601-01-01.
    uint64_t ticks = (static_cast<uint64_t>(seconds) + 11644473600ULL) * 10000000ULL;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

void fill(const Found& entry, WIN32_FIND_DATAA& data) {
    std::memset(&data, 0, sizeof data);
    data.dwFileAttributes = entry.directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    data.ftCreationTime = data.ftLastAccessTime = data.ftLastWriteTime = fileTime(entry.modified);
    data.nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(entry.size);
    // A longer name is cut to MAX_PATH - 1 bytes; the memset above has already put the terminating
    // zero behind it.
    std::memcpy(data.cFileName, entry.name.c_str(), std::min(entry.name.size(), size_t(MAX_PATH - 1)));
}

}  // namespace

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!lpFileName || !*lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = lpFileName;
    size_t slash = path.find_last_of("\\/");
    // The folder keeps its separator, so a search in the root stays a root: "C:\*.txt" splits into
    // "C:\" and "*.txt". A name without a separator searches the current folder.
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const bool ownFolder = isProgramFolder(folder);
    std::string resolved = ownFolder ? folder : stor::platform::resolvePath(folder.c_str());
    // isProgramFolder turned the backslashes only in its own copy, so the host path needs the same
    // change here before opendir sees it.
    for (char& c : resolved)
        if (ownFolder && c == '\\') c = '/';
    DIR* dir = ::opendir(resolved.empty() ? "." : resolved.c_str());
    if (!dir) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<FindObject>();
    while (dirent* entry = ::readdir(dir)) {
        std::string name = ownFolder ? asWindowsLibrary(entry->d_name) : std::string(entry->d_name);
        if (!matches(pattern.c_str(), name.c_str())) continue;
        Found found;
        found.name = name;
        struct stat info {};
        // The file is looked up under its host name, since the DLL name made above does not exist
        // on disk. An entry stat cannot read, such as a dangling link, is still listed, as a file
        // of size 0 dated 1970.
        if (::stat((resolved + "/" + entry->d_name).c_str(), &info) == 0) {
            found.directory = S_ISDIR(info.st_mode);
            found.size = found.directory ? 0 : static_cast<uint64_t>(info.st_size);
            found.modified = info.st_mtime;
        }
        object->entries.push_back(std::move(found));
    }
    ::closedir(dir);
    // Name order without regard to case, "." and ".." first.
    std::sort(object->entries.begin(), object->entries.end(), [](const Found& a, const Found& b) {
        bool aDots = a.name == "." || a.name == "..", bDots = b.name == "." || b.name == "..";
        if (aDots != bDots) return aDots;
        return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                            [](char x, char y) { return fold(x) < fold(y); });
    });
    if (object->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    fill(object->entries[0], *lpFindFileData);
    object->next = 1;
    SetLastError(ERROR_SUCCESS);
    return addHandle(object);
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    auto object = lookupHandleAs<FindObject>(hFindFile);
    if (!object || !lpFindFileData) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The index stays at the end, so repeated calls keep reporting ERROR_NO_MORE_FILES.
    if (object->next >= object->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    fill(object->entries[object->next++], *lpFindFileData);
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    // Checking the type first keeps a handle of another kind from being removed here.
    if (!lookupHandleAs<FindObject>(hFindFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    removeHandle(hFindFile);
    return TRUE;
}
