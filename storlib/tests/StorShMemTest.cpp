// The record store: its file in the Windows folder, the bound of 99 records, and the file as the store
// shared by processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine_root.h"
#include "platform/win32.h"
#include "storlib/StorShMem.h"
#include "storlib/tests/EnclosureTestSupport.h"
#include "storlib/tests/ProcessTestSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

GenericRecord record(uint32_t n) {
    GenericRecord r;
    std::memset(&r, 0, sizeof(r));
    r.length = 104;
    r.kind = 0;
    std::memcpy(r.data, &n, sizeof(n));
    r.data[511] = uint8_t(n);
    return r;
}

uint32_t numberOf(const GenericRecord& r) {
    uint32_t n = 0;
    std::memcpy(&n, r.data, sizeof(n));
    return n;
}

std::vector<uint32_t> numbersIn(StorShMem& store) {
    std::vector<uint32_t> numbers;
    int32_t count = store.getRecordCount();
    for (int32_t i = 0; i < count; ++i) {
        GenericRecord r;
        store.getRecord(r, i);
        numbers.push_back(numberOf(r));
    }
    return numbers;
}

std::vector<uint32_t> range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t i = from; i < to; ++i) v.push_back(i);
    return v;
}

class StorShMemTest : public testing::Test {
protected:
    std::string fileOf(const StorShMem& store) { return stor::platform::resolvePath(store.getPath()); }

    // Writes records from..to-1 straight into the file, plus `tail` stray bytes.
    void writeFile(const StorShMem& store, uint32_t from, uint32_t to, size_t tail = 0) {
        std::ofstream out(fileOf(store), std::ios::binary | std::ios::trunc);
        for (uint32_t i = from; i < to; ++i) {
            GenericRecord r = record(i);
            out.write(reinterpret_cast<const char*>(&r), sizeof(r));
        }
        out.write(std::string(tail, 'x').data(), std::streamsize(tail));
    }

    encltest::FreshRoot root;
};

TEST_F(StorShMemTest, FileLiesInTheWindowsFolder) {
    char windows[300] = {};
    UINT n = GetWindowsDirectoryA(windows, 256);
    ASSERT_GT(n, 0u);
    struct Case {
        int number;
        const char* suffix;
        std::string name;
    } cases[] = {{512, "-3-evt", "StorShMem-512-3-evt"}, {7, nullptr, "StorShMem-7"}};
    for (const Case& c : cases) {
        StorShMem store(c.number, c.suffix);
        EXPECT_EQ(std::string(store.getPath()), std::string(windows) + "\\" + c.name);
    }
    // A suffix too long for a file name is cut so the name keeps to 255 characters.
    StorShMem longName(512, std::string(400, 'y').c_str());
    std::string path = longName.getPath();
    EXPECT_EQ(path.size() - path.rfind('\\') - 1, 255u);
    EXPECT_EQ(longName.getRecordCount(), 0);
    longName.addRecord(record(1));
    EXPECT_EQ(longName.getRecordCount(), 1);
}

// The Windows folder when it can be had, else the temporary folder (whose answer ends in a backslash), else
// the root of drive C:.
TEST(StorShMemFolderTest, FirstFolderThatWorks) {
    const std::string tooLong(300, 'w');
    struct Case {
        const char* name;
        uint32_t windowsLength;
        const char* windows;
        uint32_t tempLength;
        const char* temp;
        std::string folder;
    } cases[] = {
        {"Windows folder", 10, "C:\\WINDOWS", 16, "C:\\WINDOWS\\TEMP\\", "C:\\WINDOWS\\"},
        {"no Windows folder", 0, "", 16, "C:\\WINDOWS\\TEMP\\", "C:\\WINDOWS\\TEMP\\"},
        {"Windows folder too long", 300, tooLong.c_str(), 5, "D:\\T\\", "D:\\T\\"},
        {"neither folder", 0, "", 0, "", "C:\\"},
        {"temporary folder too long", 0, "", 256, tooLong.c_str(), "C:\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StorShMem::chooseFolder(c.windowsLength, c.windows, c.tempLength, c.temp), c.folder) << c.name;
    }
}

TEST_F(StorShMemTest, RecordsAreKeptOldestFirstInAFlatFile) {
    StorShMem store(512, "-3-evt");
    EXPECT_EQ(store.getRecordCount(), 0);
    EXPECT_FALSE(fs::exists(fileOf(store)));  // nothing created before the first add
    for (uint32_t i = 1; i <= 3; ++i) store.addRecord(record(i));
    EXPECT_EQ(numbersIn(store), (std::vector<uint32_t>{1, 2, 3}));

    std::ifstream in(fileOf(store), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 3 * 518u);
    // Record 2 at offset 518: length 104 little-endian, kind 0, then the data.
    const uint8_t head[] = {104, 0, 0, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data() + 518, head, sizeof(head)), 0);
    EXPECT_EQ(bytes[518 + 6 + 511], 2);
    // No temporary file is left beside it.
    const fs::path file = fileOf(store);
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        std::string name = entry.path().filename().string();
        if (name.find(file.filename().string()) != std::string::npos) beside.push_back(name);
    }
    EXPECT_EQ(beside, (std::vector<std::string>{file.filename().string()}));
}

TEST_F(StorShMemTest, HoldsAtMost99Records) {
    StorShMem store(512, "-3-evt");
    struct Case {
        const char* name;
        uint32_t inFile;
        size_t tail;
        std::vector<uint32_t> afterCount;
        std::vector<uint32_t> afterAdd;  // after adding record 1000
    } cases[] = {
        {"99 in the file: the oldest makes room", 99, 0, range(0, 99), [] {
             auto v = range(1, 99);
             v.push_back(1000);
             return v;
         }()},
        {"150 in the file: the newest 99 are read", 150, 0, range(51, 150), [] {
             auto v = range(52, 150);
             v.push_back(1000);
             return v;
         }()},
        {"a partial record at the end is ignored and dropped", 3, 100, range(0, 3), {0, 1, 2, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(store, 0, c.inFile, c.tail);
        EXPECT_EQ(numbersIn(store), c.afterCount);
        store.addRecord(record(1000));
        EXPECT_EQ(numbersIn(store), c.afterAdd);
        EXPECT_EQ(fs::file_size(fileOf(store)), c.afterAdd.size() * 518);
    }
}

TEST_F(StorShMemTest, GetRecordOutsideTheListIsAllZeros) {
    StorShMem store(512, "-1-evt");
    for (uint32_t i = 1; i <= 2; ++i) store.addRecord(record(i));
    ASSERT_EQ(store.getRecordCount(), 2);
    const GenericRecord zero = {};
    for (int32_t index : {-1, 2, 99, INT32_MIN}) {
        GenericRecord r = record(77);
        store.getRecord(r, index);
        EXPECT_EQ(std::memcmp(&r, &zero, sizeof(r)), 0) << index;
    }
}

// The list in memory serves getRecord; a count that finds no file leaves it as it was.
TEST_F(StorShMemTest, MemoryStandsWhenTheFileIsGone) {
    StorShMem adder(512, "-2-evt");
    adder.addRecord(record(5));
    adder.addRecord(record(6));
    fs::remove(fileOf(adder));
    EXPECT_EQ(adder.getRecordCount(), 2);
    GenericRecord r;
    adder.getRecord(r, 1);
    EXPECT_EQ(numberOf(r), 6u);

    StorShMem fresh(512, "-2-evt");
    EXPECT_EQ(fresh.getRecordCount(), 0);
    fresh.getRecord(r, 0);
    EXPECT_EQ(r.length, 0u);
}

// A rewrite that cannot be made leaves the old file whole; the new record lives in memory only.
TEST_F(StorShMemTest, FailedRewriteKeepsTheOldFile) {
    StorShMem store(512, "-4-evt");
    store.addRecord(record(1));
    store.addRecord(record(2));
    const std::string file = fileOf(store);
    std::vector<char> before(fs::file_size(file));
    std::ifstream(file, std::ios::binary).read(before.data(), std::streamsize(before.size()));
    // The temporary file cannot be created when a folder stands in its place.
    fs::create_directory(file + "." + std::to_string(getpid()) + ".tmp");
    store.addRecord(record(3));
    GenericRecord r;
    store.getRecord(r, 2);
    EXPECT_EQ(numberOf(r), 3u);
    std::vector<char> after(fs::file_size(file));
    std::ifstream(file, std::ios::binary).read(after.data(), std::streamsize(after.size()));
    EXPECT_EQ(after, before);
    EXPECT_EQ(numbersIn(store), (std::vector<uint32_t>{1, 2}));
}

// Two stores bound to one file see each other's records, in one process or across two.
TEST_F(StorShMemTest, TheFileIsSharedAcrossStoresAndProcesses) {
    StorShMem mine(512, "-3-evt");
    mine.addRecord(record(1));
    {
        StorShMem other(512, "-3-evt");
        EXPECT_EQ(numbersIn(other), (std::vector<uint32_t>{1}));
        other.addRecord(record(2));
    }
    int childCount = encltest::runInChild([] {
        StorShMem store(512, "-3-evt");
        store.addRecord(record(3));
        return store.getRecordCount();
    });
    EXPECT_EQ(childCount, 3);
    EXPECT_EQ(numbersIn(mine), (std::vector<uint32_t>{1, 2, 3}));
}

// With the store's mutex present, two processes adding at once lose no record.
TEST_F(StorShMemTest, ConcurrentWritersUnderTheLockLoseNothing) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "StorLock-9-evt");
    ASSERT_NE(mutex, nullptr);
    auto writer = [](uint32_t base) {
        return [base] {
            StorShMem store(512, "-9-evt");
            for (uint32_t i = 0; i < 40; ++i) store.addRecord(record(base + i));
            return 0;
        };
    };
    pid_t a = fork();
    if (a == 0) _exit(writer(100)());
    pid_t b = fork();
    if (b == 0) _exit(writer(200)());
    int status = 0;
    waitpid(a, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    waitpid(b, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    StorShMem store(512, "-9-evt");
    std::vector<uint32_t> numbers = numbersIn(store);
    ASSERT_EQ(numbers.size(), 80u);
    std::vector<uint32_t> fromA, fromB;
    for (uint32_t n : numbers) (n < 200 ? fromA : fromB).push_back(n);
    EXPECT_EQ(fromA, range(100, 140));
    EXPECT_EQ(fromB, range(200, 240));
    CloseHandle(mutex);
}

// The temporary files of the store's rewrites lying beside its file.
std::vector<std::string> temporariesBeside(const fs::path& file) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name != file.filename().string() && name.rfind(file.filename().string(), 0) == 0) found.push_back(name);
    }
    return found;
}

// A writer in a child process, adding one record, stopped at a step of its rewrite by the store's hook.
StorShMem::RewriteStep stopAt;
encltest::Handshake* pausedWriter = nullptr;  // set: the writer waits at the step until told to go on

pid_t startWriter(const char* suffix, StorShMem::RewriteStep step, uint32_t number) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    stopAt = step;
    StorShMem::setRewriteHook([](StorShMem::RewriteStep reached) {
        if (reached != stopAt) return;
        if (pausedWriter == nullptr) raise(SIGKILL);  // as a crash or an operator's kill would
        pausedWriter->tellParent('s');
        if (pausedWriter->fromParent() != 'g') _exit(2);
    });
    StorShMem mine(512, suffix);
    mine.addRecord(record(number));
    _exit(0);
}

std::vector<char> contentsOf(const fs::path& file) {
    std::vector<char> bytes(fs::file_size(file));
    std::ifstream(file, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

// Writers killed at known steps of their rewrites, with and without the store's mutex (which the system may
// not have created): the file stays whole, every temporary file a killed writer left is gone after the next
// rewrite, a running writer's own temporary file is never taken from it, and the store holds whole records
// in the order they were added.
TEST_F(StorShMemTest, KilledWritersLeaveNoTemporaryFiles) {
    using Step = StorShMem::RewriteStep;
    struct Kill {
        Step step;
        const char* name;
    } kills[] = {{Step::TemporaryHalfWritten, "killed mid-write of its temporary file"},
                 {Step::TemporaryWritten, "killed between writing its temporary file and the rename"},
                 {Step::TemporaryHalfWritten, "a second one killed mid-write"},
                 {Step::TemporaryWritten, "a second one killed before the rename"}};
    for (bool withMutex : {false, true}) {
        SCOPED_TRACE(withMutex ? "with the store's mutex" : "without the store's mutex");
        const char* suffix = withMutex ? "-6-evt" : "-5-evt";
        HANDLE mutex = withMutex ? CreateMutexA(nullptr, FALSE, "StorLock-6-evt") : nullptr;
        StorShMem store(512, suffix);
        const fs::path file = fileOf(store);
        uint32_t next = 1;
        for (; next <= 40; ++next) store.addRecord(record(next));
        const std::vector<char> before = contentsOf(file);

        std::vector<std::string> left;
        for (const Kill& k : kills) {
            SCOPED_TRACE(k.name);
            const pid_t writer = startWriter(suffix, k.step, next++);
            ASSERT_GE(writer, 0);
            int status = 0;
            ASSERT_EQ(waitpid(writer, &status, 0), writer);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            const std::string temporary = file.filename().string() + "." + std::to_string(writer) + ".tmp";
            left.push_back(temporary);
            std::sort(left.begin(), left.end());
            std::vector<std::string> found = temporariesBeside(file);
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, left);
            // The writer read the 40 records and added its own: half of them reached its file, or all.
            const uintmax_t whole = 41 * 518;
            const uintmax_t size = fs::file_size(file.parent_path() / temporary);
            if (k.step == Step::TemporaryWritten) {
                EXPECT_EQ(size, whole);
            } else {
                EXPECT_LT(size, whole);
            }
            EXPECT_EQ(contentsOf(file), before);
        }

        // A writer that still runs, stopped with its temporary file written: without the mutex another
        // process's rewrite runs meanwhile, and removes the files of the killed writers only.
        if (!withMutex) {
            encltest::Handshake handshake;
            pausedWriter = &handshake;
            const uint32_t pausedNumber = next++;
            const pid_t paused = startWriter(suffix, Step::TemporaryWritten, pausedNumber);
            pausedWriter = nullptr;
            ASSERT_GE(paused, 0);
            ASSERT_EQ(handshake.fromChild(), 's');
            store.addRecord(record(next++));
            EXPECT_EQ(temporariesBeside(file),
                      std::vector<std::string>{file.filename().string() + "." + std::to_string(paused) + ".tmp"});
            handshake.tellChild('g');
            int status = 0;
            ASSERT_EQ(waitpid(paused, &status, 0), paused);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            // Its rename replaced the file with the list it had read, its own record last.
            EXPECT_EQ(numbersIn(store).back(), pausedNumber);
        }

        // The next rewrite clears what the killed writers left (and, with the mutex, is not held up by the
        // mutex a killed writer owned), and the file holds whole records in the order they were added.
        store.addRecord(record(next));
        EXPECT_EQ(temporariesBeside(file), std::vector<std::string>{});
        ASSERT_EQ(fs::file_size(file) % 518, 0u);
        std::vector<uint32_t> numbers = numbersIn(store);
        ASSERT_GT(numbers.size(), 40u);
        EXPECT_EQ(std::vector<uint32_t>(numbers.begin(), numbers.begin() + 40), range(1, 41));
        EXPECT_EQ(numbers.back(), next);
        for (size_t i = 0; i < numbers.size(); ++i) {
            GenericRecord r;
            store.getRecord(r, static_cast<int32_t>(i));
            EXPECT_EQ(r.length, 104u);
            EXPECT_EQ(r.data[511], uint8_t(numbers[i]));
            if (i > 0) {
                EXPECT_LT(numbers[i - 1], numbers[i]);
            }
        }
        if (mutex != nullptr) CloseHandle(mutex);
    }
}

// A temporary file of a writer that still runs is its own: a rewrite elsewhere leaves it, and removes only
// the files of writers that are gone.
TEST_F(StorShMemTest, RewriteLeavesTheTemporaryFileOfARunningWriter) {
    StorShMem store(512, "-7-evt");
    store.addRecord(record(1));
    const fs::path file = fileOf(store);
    pid_t sleeper = fork();
    ASSERT_GE(sleeper, 0);
    if (sleeper == 0) {
        pause();
        _exit(0);
    }
    pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string running = file.filename().string() + "." + std::to_string(sleeper) + ".tmp";
    const std::string dead = file.filename().string() + "." + std::to_string(gone) + ".tmp";
    const std::string other = file.filename().string() + ".notapid.tmp";
    for (const std::string& name : {running, dead, other}) std::ofstream(file.parent_path() / name) << "partial";
    store.addRecord(record(2));
    std::vector<std::string> left = temporariesBeside(file);
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{running, other};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(numbersIn(store), (std::vector<uint32_t>{1, 2}));
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
}

}  // namespace
