#include "storlib/StorShMem.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/machine_root.h"
#include "platform/win32.h"
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr size_t kRecordSize = sizeof(GenericRecord);
constexpr size_t kMaxFileName = 255;
constexpr DWORD kFolderRoom = 256;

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

// Writes every record, oldest first; false when any write or the close fails.
bool writeRecords(FILE* f, const std::deque<GenericRecord>& records) {
    bool ok = true;
    for (const GenericRecord& r : records) {
        if (std::fwrite(&r, kRecordSize, 1, f) != 1) {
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
    if (!renameStoreFile(temp, target)) {
        // Some systems refuse to replace a file another process holds open; write it in place then, so
        // the record is not lost.
        removeStoreFile(temp);
        FILE* direct = openStoreFile(target, "wb");
        if (direct != nullptr) writeRecords(direct, records);
    }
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
