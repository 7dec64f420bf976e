// kernel32: FindFirstFileA, FindNextFileA, FindClose over a folder of the machine.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/linux/internal.h"

namespace {

using namespace stor::platform::detail;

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
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string resolved = stor::platform::resolvePath(folder.c_str());
    DIR* dir = ::opendir(resolved.empty() ? "." : resolved.c_str());
    if (!dir) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<FindObject>();
    while (dirent* entry = ::readdir(dir)) {
        if (!matches(pattern.c_str(), entry->d_name)) continue;
        Found found;
        found.name = entry->d_name;
        struct stat info {};
        if (::stat((resolved + "/" + found.name).c_str(), &info) == 0) {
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
    if (object->next >= object->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    fill(object->entries[object->next++], *lpFindFileData);
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    if (!lookupHandleAs<FindObject>(hFindFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    removeHandle(hFindFile);
    return TRUE;
}
