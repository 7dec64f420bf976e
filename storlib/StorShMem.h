// A bounded, file-backed store of fixed-size records shared by the processes of one machine: each Tarn
// controller keeps its event history in one, so events fetched by one process can be read by another or
// after a restart. The file, not the memory, is the store: every count and every add re-reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "storlib/StorLock.h"

#pragma pack(push, 1)
// One record of the store's file: 518 bytes, little-endian, no padding.
struct GenericRecord {
    uint32_t length;  // meaningful bytes of data (104 for a Tarn event)
    uint16_t kind;    // 0 for every record the system writes
    uint8_t data[512];
};
#pragma pack(pop)
static_assert(sizeof(GenericRecord) == 518);
static_assert(offsetof(GenericRecord, length) == 0);
static_assert(offsetof(GenericRecord, kind) == 4);
static_assert(offsetof(GenericRecord, data) == 6);

class StorShMem {
public:
    // The file is "StorShMem-<number><suffix>" in the Windows folder (else the temporary folder, else
    // "C:\"); its lock is StorLock(number, suffix). Nothing is opened or created here.
    StorShMem(int number, const char* suffix);
    ~StorShMem();
    StorShMem(const StorShMem&) = delete;
    StorShMem& operator=(const StorShMem&) = delete;

    // Re-reads the file and answers the number of records it holds (at most 99).
    int32_t getRecordCount();
    // Copies record `index` (0 is the oldest) of the list the last count or add left in memory; all zeros
    // when the index is outside it. The file is not re-read.
    void getRecord(GenericRecord& out, int32_t index);
    // Re-reads the file, appends the record (dropping the oldest beyond 99) and rewrites the file.
    void addRecord(const GenericRecord& record);

    // Full path of the store's file as the system names it.
    const char* getPath() const { return path; }

    static constexpr uint32_t kCapacity = 100;  // the size at which the oldest record is dropped

    // Steps of a rewrite at which a test can stop a writer, as a crash or a kill would: half the records
    // handed to the temporary file, and the temporary file written and closed but not yet renamed.
    enum class RewriteStep { TemporaryHalfWritten, TemporaryWritten };
    using RewriteHook = void (*)(RewriteStep);
    // Called at each of those steps of every rewrite in this process; none is set in the system.
    static void setRewriteHook(RewriteHook hook);

    // The folder of the store's files, ending in a backslash, from the answers of GetWindowsDirectoryA and
    // GetTempPathA (each asked with room for 256 characters): the first that worked, else "C:\".
    static std::string chooseFolder(uint32_t windowsLength, const char* windowsFolder, uint32_t tempLength,
                                    const char* tempFolder);

private:
    void append(const GenericRecord& record);
    void readFile();
    void writeFile();

    uint32_t capacity = kCapacity;
    char path[512] = {};
    StorLock lock;
    std::deque<GenericRecord> records;
};
