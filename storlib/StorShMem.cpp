#include "storlib/StorShMem.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/machine_root.h"
#include "platform/win32.h"
#ifdef _WIN32
#include <process.h>
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

constexpr size_t kRecordSize = sizeof(GenericRecord);
constexpr size_t kMaxFileName = 255;
constexpr DWORD kFolderRoom = 256;

StorShMem::RewriteHook rewriteHook = nullptr;

void reachedStep(StorShMem::RewriteStep step) {
    if (rewriteHook != nullptr) rewriteHook(step);
}

// The folder of the store's files as this machine answers it.
std::string storeFolder() {
    char windows[kFolderRoom + 1] = {};
    char temp[kFolderRoom + 1] = {};
    UINT w = GetWindowsDirectoryA(windows, kFolderRoom);
    DWORD t = w > 0 && w < kFolderRoom ? 0 : GetTempPathA(kFolderRoom, temp);
    return StorShMem::chooseFolder(w, windows, t, temp);
}

FILE* openStoreFile(const std::string& path, const char* mode) { return stor::platform::fopen(path.c_str(), mode); }

bool renameStoreFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(stor::platform::resolvePath(from.c_str()).c_str(),
                       stor::platform::resolvePath(to.c_str()).c_str()) == 0;
#endif
}

void removeStoreFile(const std::string& path) { std::remove(stor::platform::resolvePath(path.c_str()).c_str()); }

int64_t processId() {
#ifdef _WIN32
    return _getpid();
#else
    return getpid();
#endif
}

// Whether a process with this id still runs. A process we may not look at is taken as running.
bool processRuns(int64_t pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
#else
    if (pid <= 0 || pid > INT32_MAX) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// The writer's process id in the name of a temporary file "<store>.<pid>.tmp", or -1 when the name is not
// one (the store's name itself is matched by the search pattern).
int64_t writerOfTemporary(const std::string& name, size_t storeNameLength) {
    static const char kTail[] = ".tmp";
    const size_t tail = sizeof(kTail) - 1;
    if (name.size() <= storeNameLength + 1 + tail || name[storeNameLength] != '.') return -1;
    if (name.compare(name.size() - tail, tail, kTail) != 0) return -1;
    const std::string digits = name.substr(storeNameLength + 1, name.size() - tail - storeNameLength - 1);
    if (digits.empty() || digits.size() > 10) return -1;
    int64_t pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// Removes the temporary files that writers of this store left when they died between writing and renaming
// them (a killed process, a power cut). Files of running writers, this one included, are left alone.
void removeStaleTemporaries(const std::string& storePath) {
    const size_t slash = storePath.find_last_of('\\');
    const std::string folder = slash == std::string::npos ? std::string() : storePath.substr(0, slash + 1);
    const size_t storeNameLength = storePath.size() - folder.size();
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((storePath + ".*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    const int64_t self = processId();
    do {
        const int64_t writer = writerOfTemporary(found.cFileName, storeNameLength);
        if (writer < 0 || writer == self || processRuns(writer)) continue;
        removeStoreFile(folder + found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// Writes every record, oldest first; false when any write or the close fails.
bool writeRecords(FILE* f, const std::deque<GenericRecord>& records) {
    bool ok = true;
    const size_t half = records.size() / 2;
    for (size_t i = 0; i < records.size(); ++i) {
        if (i == half) reachedStep(StorShMem::RewriteStep::TemporaryHalfWritten);
        if (std::fwrite(&records[i], kRecordSize, 1, f) != 1) {
            ok = false;
            break;
        }
    }
    if (std::fflush(f) != 0) ok = false;
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

}  // namespace

std::string StorShMem::chooseFolder(uint32_t windowsLength, const char* windowsFolder, uint32_t tempLength,
                                    const char* tempFolder) {
    // A length of 0 is a failure, and one of the room or more is the size the folder would need.
    if (windowsLength > 0 && windowsLength < kFolderRoom && windowsFolder != nullptr) {
        return std::string(windowsFolder, windowsLength) + "\\";
    }
    if (tempLength > 0 && tempLength < kFolderRoom && tempFolder != nullptr) return std::string(tempFolder, tempLength);
    return "C:\\";
}

void StorShMem::setRewriteHook(RewriteHook hook) { rewriteHook = hook; }

StorShMem::StorShMem(int number, const char* suffix) : lock(number, suffix) {
    char name[kMaxFileName + 1] = {};
    std::snprintf(name, sizeof(name), "StorShMem-%d%s", number, suffix != nullptr ? suffix : "");
    std::string full = storeFolder() + name;
    if (full.size() >= sizeof(path)) full.resize(sizeof(path) - 1);
    std::memcpy(path, full.data(), full.size());
    path[full.size()] = '\0';
}

StorShMem::~StorShMem() = default;

void StorShMem::append(const GenericRecord& record) {
    records.push_back(record);
    if (records.size() >= capacity) records.pop_front();
}

void StorShMem::readFile() {
    FILE* f = openStoreFile(path, "rb");
    if (f == nullptr) return;  // no file yet: the list in memory stands
    records.clear();
    GenericRecord r;
    while (std::fread(&r, kRecordSize, 1, f) == 1) append(r);
    std::fclose(f);
}

// The file is replaced whole: the records go to a temporary file beside it, which then takes the store's
// name, so a crash or a full disk mid-write leaves the old history intact.
void StorShMem::writeFile() {
    std::string target = path;
    std::string temp = target + "." + std::to_string(processId()) + ".tmp";
    FILE* f = openStoreFile(temp, "wb");
    if (f == nullptr) return;  // the new record lives in memory only
    if (!writeRecords(f, records)) {
        removeStoreFile(temp);
        return;
    }
    reachedStep(RewriteStep::TemporaryWritten);
    if (!renameStoreFile(temp, target)) {
        // Some systems refuse to replace a file another process holds open; write it in place then, so
        // the record is not lost.
        removeStoreFile(temp);
        FILE* direct = openStoreFile(target, "wb");
        if (direct != nullptr) writeRecords(direct, records);
    }
    // Each writer names its temporary file after its process, so writers that do not share the store's
    // mutex (it may not exist) never write into one file; a writer killed mid-rewrite leaves its file
    // behind, and the next rewrite clears it.
    removeStaleTemporaries(target);
}

int32_t StorShMem::getRecordCount() {
    lock.lock();
    readFile();
    int32_t count = static_cast<int32_t>(records.size());
    lock.unlock();
    return count;
}

void StorShMem::getRecord(GenericRecord& out, int32_t index) {
    std::memset(&out, 0, sizeof(out));
    lock.lock();
    if (index >= 0 && static_cast<size_t>(index) < records.size()) out = records[static_cast<size_t>(index)];
    lock.unlock();
}

void StorShMem::addRecord(const GenericRecord& record) {
    lock.lock();
    readFile();
    append(record);
    writeFile();
    lock.unlock();
}
