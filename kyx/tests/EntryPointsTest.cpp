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

}  // namespace
