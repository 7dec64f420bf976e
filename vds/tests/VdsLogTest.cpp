// The diagnostic log records byte for byte, the log's on/off switch (the file's existence), and records of
// concurrent threads.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vds/tests/LogFixture.h"
#include "vds/VdsException.h"
#include "vds/VdsLog.h"

using namespace vdstest;

namespace {

// Checks the exact text of the diagnostic log and the rule that the log is on only while its file
// exists. A table runs each writer against a fresh file and compares the complete content, with
// makeRet building library results whose unlogged fields hold telltale values. Other tests remove
// and recreate the file between records, and let several threads write at once. In each of them
// vds::checkRet must give the same HRESULT whether or not a record can be written.
Ret makeRet(int32_t code, int32_t api, uint32_t senseKey) {
    Ret ret(code);
    ret.setAPIReturn(api);
    ret.setSenseKey(senseKey);
    // Fields the record leaves out: a mix-up with any of them shows in the text.
    ret.setIOCTLReturn(77);
    ret.setSenseCode(88);
    return ret;
}

struct RecordCase {
    const char* name;
    // Runs after the log has been created, so a last error set inside it is the one the record
    // shows.
    std::function<HRESULT()> write;  // answers what the writer answers (S_OK for the void ones)
    // Compared with the complete file, including the line feed that starts a record.
    const char* record;
    HRESULT answer;
};

TEST(VdsLogTest, EachRecordByteForByte) {
    const RecordCase cases[] = {
        {"argument check",
         [] {
             SetLastError(5);
             vds::logVdsException("VdsHwProvider::IGetProperties()",
                                  VdsException("VdsHwProvider::IGetProperties()", "pPropOUT==NULL", E_INVALIDARG));
             return S_OK;
         },
         "\n***VDS EXCEPTION CAUGHT in: VdsHwProvider::IGetProperties(), THROWN in: "
         "VdsHwProvider::IGetProperties(), reason=pPropOUT==NULL, hr=0x80070057, lastError=5",
         S_OK},
        {"vds exception without code, last error as a signed number",
         [] {
             // All bits set tells signed from unsigned output: the record must show -1, not
             // 4294967295.
             SetLastError(0xFFFFFFFF);
             vds::logVdsException("VdsLun::IExtend()", VdsException("VdsLunExtent::VdsLunExtent()", "pDriveIN == NULL", 0));
             return S_OK;
         },
         "\n***VDS EXCEPTION CAUGHT in: VdsLun::IExtend(), THROWN in: VdsLunExtent::VdsLunExtent(), "
         "reason=pDriveIN == NULL, hr=0x00000000, lastError=-1",
         S_OK},
        {"standard exception",
         [] {
             vds::logStdException("VdsSubSystem::IGetProperties()", std::runtime_error("vector too long"));
             return S_OK;
         },
         "\n***STD EXCEPTION CAUGHT in: VdsSubSystem::IGetProperties(), what=vector too long", S_OK},
        {"bare HRESULT in lower-case hex",
         [] {
             vds::logHresultException("VdsHwProvider::IQuerySubSystems()", E_OUTOFMEMORY);
             return S_OK;
         },
         "\n***HRESULT EXCEPTION CAUGHT in: VdsHwProvider::IQuerySubSystems(), hresult=0x8007000e", S_OK},
        {"anything else",
         [] {
             vds::logUnknownException("CVdsEnum::Next()");
             return S_OK;
         },
         "\n***UNKNOWN EXCEPTION CAUGHT in: CVdsEnum::Next()", S_OK},
        {"kyxx failure without a name",
         [] { return vds::checkRet(makeRet(-14, 0, 0)); },
         "\n***StorLib function error: getReturn()=-14, getAPIReturn()=0, getSenseKey()=0, function=not specified",
         E_FAIL},
        {"kyxx failure with name, API return and sense key",
         [] { return vds::checkRet(makeRet(-5, -3, 4), "kyxxDeleteLogicalDrive"); },
         "\n***StorLib function error: getReturn()=-5, getAPIReturn()=-3, getSenseKey()=4, "
         "function=kyxxDeleteLogicalDrive",
         E_FAIL},
        {"kyxx success writes nothing, whatever the other fields",
         [] { return vds::checkRet(makeRet(0, -3, 4), "kyxxSyncRescan"); }, "", S_OK},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log for each case, so no record of an earlier case can be mistaken for this
        // one's.
        createLog();
        EXPECT_EQ(c.write(), c.answer);
        EXPECT_EQ(readLog(), c.record);
    }
}

TEST(VdsLogTest, WithoutTheFileNothingIsCreatedAndResultsStand) {
    removeLog();
    SetLastError(0);
    vds::logVdsException("a()", VdsException("b()", "c", E_FAIL));
    vds::logStdException("a()", std::runtime_error("x"));
    vds::logHresultException("a()", E_FAIL);
    vds::logUnknownException("a()");
    vds::logText("%s", "text");
    // The failure is still turned into E_FAIL; only its record is lost.
    EXPECT_EQ(vds::checkRet(Ret(-5), "kyxxSetDeviceState"), E_FAIL);
    // Checked after all the writers have run: none of them may create the file, since that would
    // switch the log on.
    EXPECT_FALSE(logExists());
    EXPECT_FALSE(vds::debugLogExists());
}

TEST(VdsLogTest, RecordsAppendToWhatTheFileHolds) {
    // Existing text without a final line feed shows that records are appended, and that the
    // separator comes from the record's own start.
    createLog("kept by the administrator");
    EXPECT_TRUE(vds::debugLogExists());
    vds::logUnknownException("one()");
    // logText adds nothing of its own; the line feed comes from the format string.
    vds::logText("\n%s=%d", "spec", 3);
    EXPECT_EQ(readLog(), "kept by the administrator\n***UNKNOWN EXCEPTION CAUGHT in: one()\nspec=3");
    // Deleting the file switches the log off while the program runs, creating it switches it on again.
    removeLog();
    vds::logUnknownException("two()");
    EXPECT_FALSE(logExists());
    createLog();
    // Only this record is expected, so the one for "two()" was dropped and not held back for
    // later.
    vds::logUnknownException("three()");
    EXPECT_EQ(readLog(), "\n***UNKNOWN EXCEPTION CAUGHT in: three()");
}

TEST(VdsLogTest, ConcurrentRecordsAreNeitherLostNorMixed) {
    createLog();
    constexpr int kThreads = 8;
    constexpr int kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i) {
                // Each thread alternates between two kinds of record, so writers of different
                // formats compete. Its number shows in both: thread 0 writes 0x80042400 and -1,
                // thread 7 writes 0x80042407 and -8.
                if (i % 2)
                    vds::logHresultException("VdsAsyncWorkerThread::ThreadProc()", static_cast<HRESULT>(0x80042400 + t));
                else
                    vds::checkRet(Ret(-t - 1), "kyxxSetLogicalDriveCache");
            }
        });
    }
    // All writers must have finished before the file is read, or the count below could fall short.
    for (std::thread& thread : threads) thread.join();

    std::istringstream lines(readLog());
    std::string line;
    // The file begins with a line feed, so the first line read is the empty text before it.
    std::getline(lines, line);
    EXPECT_EQ(line, "");  // every record starts with a line feed
    // regex_match must cover a line from end to end, so a record with a piece of another one
    // inside it, or cut short, does not pass.
    const std::regex whole(
        "\\*\\*\\*HRESULT EXCEPTION CAUGHT in: VdsAsyncWorkerThread::ThreadProc\\(\\), hresult=0x8004240[0-7]|"
        "\\*\\*\\*StorLib function error: getReturn\\(\\)=-[1-8], getAPIReturn\\(\\)=0, getSenseKey\\(\\)=0, "
        "function=kyxxSetLogicalDriveCache");
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
        ++count;
    }
    // 8 threads with 200 records each make 1600 lines; fewer would mean lost records.
    EXPECT_EQ(count, kThreads * kRecords);
}

}  // namespace
