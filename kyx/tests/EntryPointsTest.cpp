// storkyx's entry points as a program sees them: linked against libstorkyx.so, over the simulated
// controller library on the test's own machine root.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "kyx/kyxx.h"
#include "sim/kyxapi/Store.h"

namespace {

const char* const kTwoAdapters =
    "controller name=KYX0 product=\"Corvex KR-5805\" serial=1\n"
    "controller name=KYX1 product=CorvexKR serial=2 open=418\n";

size_t countCalls(const char* fn) {
    const std::string needle = std::string(" fn=") + fn + " ";
    const auto log = kyxsim::callLog();
    return size_t(std::count_if(log.begin(), log.end(),
                                [&](const std::string& line) { return line.find(needle) != std::string::npos; }));
}

class EntryPoints : public ::testing::Test {
protected:
    void SetUp() override {
        kyxsim::installScenario(kTwoAdapters);
        kyxsim::control("clearlog");
    }
    // Every test leaves the process without a library object, as a program that shuts down cleanly does.
    void TearDown() override { kyxFinish(); }

    // Runs an exec text without parameters; the data text comes back.
    int execute(const std::string& exec, std::string& data, KyxxULong capacity = 4096) {
        std::vector<char> dataBuffer(capacity + 1, '\0'), statusBuffer(4096, '\0');
        KyxxULong dataLength = capacity, statusLength = KyxxULong(statusBuffer.size());
        const int result = kyxExecute(exec.c_str(), KyxxULong(exec.size()), "", 0, dataBuffer.data(), &dataLength,
                                      statusBuffer.data(), &statusLength);
        data.assign(dataBuffer.data(), dataLength);
        return result;
    }
};

TEST_F(EntryPoints, ControllerCountTypedAndThroughExecute) {
    KyxxULong count = 99;
    const Ret ret = kyxxGetControllerCount(count);
    EXPECT_EQ(ret.getReturn(), 0);
    EXPECT_EQ(count, 2u);

    std::string data;
    EXPECT_EQ(execute("<exec method=\"getControllerCount\"/>", data), 0);
    EXPECT_EQ(data, "<param controllerCount=\"2\"/>\n");
    // Counting opens nothing.
    EXPECT_EQ(countCalls("KyxOpenAdapter2A"), 0u);
}

TEST_F(EntryPoints, ControllerCountFailureCarriesTheLibraryStatus) {
    kyxsim::control("fault fn=KyxEnumAdaptersA status=2");
    KyxxULong count = 99;
    const Ret ret = kyxxGetControllerCount(count);
    EXPECT_EQ(ret.getReturn(), -5);
    EXPECT_EQ(ret.getAPIReturn(), 2);
    EXPECT_EQ(count, 0u);
}

TEST_F(EntryPoints, ControllerCountSkipsRecordsReportedWithAFailure) {
    kyxsim::control("fault fn=KyxEnumAdaptersA record=0 status=2");
    KyxxULong count = 0;
    EXPECT_EQ(kyxxGetControllerCount(count).getReturn(), 0);
    EXPECT_EQ(count, 1u);
}

TEST_F(EntryPoints, ExecuteAnswersTheLibraryObjectsOwnCodes) {
    std::string data;
    EXPECT_EQ(kyxExecute(nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr), -16);
    EXPECT_EQ(execute("<exec method=\"syncRescan\" adapterID=\"0\"/>", data), -1);  // no tree yet
    EXPECT_EQ(execute("<exec method=\"getControllerCount\"/>", data, 8), -14);
    EXPECT_EQ(data, "");
}

TEST_F(EntryPoints, FinishDeletesTheLibraryOnceAndACreatingCallMakesAFreshOne) {
    kyxFinish();  // nothing to finish: the controller library is left alone
    EXPECT_EQ(countCalls("KyxUnloadAPI"), 0u);

    KyxxULong count = 0;
    ASSERT_EQ(kyxxGetControllerCount(count).getReturn(), 0);
    kyxFinish();
    kyxFinish();
    EXPECT_EQ(countCalls("KyxUnloadAPI"), 1u);

    count = 0;
    EXPECT_EQ(kyxxGetControllerCount(count).getReturn(), 0);
    EXPECT_EQ(count, 2u);
    kyxFinish();
    EXPECT_EQ(countCalls("KyxUnloadAPI"), 2u);
}

// Creation, use and deletion of the one library object from several threads at once: the entry lock keeps
// every call whole (the sanitizers report any use of a deleted library object).
TEST_F(EntryPoints, CallsFromSeveralThreadsRunOneAtATime) {
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 20; ++i) {
                if (t % 2 == 0) {
                    KyxxULong count = 0;
                    if (kyxxGetControllerCount(count).getReturn() != 0 || count != 2) ++failures[t];
                } else if (i % 5 == 0) {
                    kyxFinish();
                } else {
                    char data[256] = {}, status[256] = {};
                    KyxxULong dataLength = sizeof data, statusLength = sizeof status;
                    const char exec[] = "<exec method=\"getControllerCount\"/>";
                    if (kyxExecute(exec, sizeof exec - 1, "", 0, data, &dataLength, status, &statusLength) != 0)
                        ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(6, 0));
}

// The lookup inside the library answers the addresses the library exports.
TEST_F(EntryPoints, NameLookupAnswersTheExportedEntryPoints) {
#define KYXX_EXPECT_ANSWERED(name) EXPECT_NE(kyxxGetFnAddr(#name), nullptr) << #name;
    KYXX_ENTRY_POINTS(KYXX_EXPECT_ANSWERED)
#undef KYXX_EXPECT_ANSWERED
    EXPECT_EQ(kyxxGetFnAddr("kyxxCreateLogicalDrive"), reinterpret_cast<void*>(&kyxxCreateLogicalDrive));
    EXPECT_EQ(kyxxGetFnAddr("kyxExecute"), reinterpret_cast<void*>(&kyxExecute));
    EXPECT_EQ(kyxxGetFnAddr("kyxFinish"), reinterpret_cast<void*>(&kyxFinish));
    EXPECT_EQ(kyxxGetFnAddr("kyxxcreatelogicaldrive"), nullptr);
    EXPECT_EQ(kyxxGetFnAddr(nullptr), nullptr);
}

TEST_F(EntryPoints, TypedFunctionsAnswerMinusElevenAfterFinishUntilACreatingCall) {
    const Addr controller(0);
    ASSERT_EQ(kyxxBuildSystemConfig().getReturn(), 0);
    const Ret built = kyxxSyncRescan(controller);
    EXPECT_NE(built.getReturn(), -11);
    EXPECT_NE(built.getReturn(), -12);
    kyxFinish();
    EXPECT_EQ(kyxxSyncRescan(controller), Ret(-11));
    EXPECT_EQ(kyxxDeleteLogicalDrive(Addr(0, Addr::kUnset, 0, Addr::kUnset, Addr::kUnset)), Ret(-11));
    // A fresh library object has no tree until it is built.
    KyxxULong count = 0;
    ASSERT_EQ(kyxxGetControllerCount(count).getReturn(), 0);
    EXPECT_EQ(kyxxSyncRescan(controller).getReturn(), -12);
    ASSERT_EQ(kyxxBuildSystemConfig().getReturn(), 0);
    EXPECT_EQ(kyxxSyncRescan(controller), built);
}

TEST_F(EntryPoints, EventsIntoTheCallersBuffer) {
    ASSERT_EQ(kyxxBuildSystemConfig().getReturn(), 0);
    std::vector<char> buffer(200, 'x');
    KyxxULong length = 63;
    EXPECT_EQ(kyxxGetEvents(Addr(0), 0, buffer.data(), length), Ret(-14));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(200, 'x'));
    // Room for the framing and the longest event line, or nothing is taken from the controller.
    std::vector<char> events(kKyxxMinEventsLength, 'x');
    length = kKyxxMinEventsLength - 1;
    EXPECT_EQ(kyxxGetEvents(Addr(0), 0, events.data(), length), Ret(-14));
    EXPECT_EQ(length, 0u);
    length = kKyxxMinEventsLength;
    EXPECT_EQ(kyxxGetEvents(Addr(0), 0, events.data(), length), Ret(0));
    EXPECT_EQ(std::string(events.data(), length), "<eventlog>\n</eventlog>\n");
    // A failure of the operation (no controller 7) leaves nothing to read.
    length = 64;
    EXPECT_EQ(kyxxGetEvents(Addr(7), 0, buffer.data(), length).getReturn(), -12);
    EXPECT_EQ(length, 0u);
    kyxFinish();
    length = 64;
    EXPECT_EQ(kyxxGetEvents(Addr(0), 0, buffer.data(), length), Ret(-11));
    EXPECT_EQ(length, 64u);
}

TEST_F(EntryPoints, DeletingAnArrayIsDeletingItsDiskSet) {
    ASSERT_EQ(kyxxBuildSystemConfig().getReturn(), 0);
    for (const Addr& addr : {Addr(0), Addr(0, 0, Addr::kUnset, Addr::kUnset, Addr::kUnset),
                             Addr(5, 1, Addr::kUnset, Addr::kUnset, Addr::kUnset)}) {
        EXPECT_EQ(kyxxDeleteArray(addr), kyxxDeleteDiskSet(addr));
    }
    kyxFinish();
    EXPECT_EQ(kyxxDeleteArray(Addr(0)), Ret(-11));
}

}  // namespace
