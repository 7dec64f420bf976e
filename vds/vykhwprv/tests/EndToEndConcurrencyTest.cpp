// vykhwprv end to end under concurrency: requests in flight on both controllers, a queued request cancelled,
// a notification sink that calls back into the provider, and an unload while a request runs. The order of
// events is fixed by holding the simulated controllers (every Kyx call waits while the test holds them), never
// by timing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "sim/kyxapi/Store.h"
#include "vds/vykhwprv/tests/ServerFixture.h"

namespace {

using namespace vykhwprv_test;

// RAID 5 over the three data drives of each controller.
const char* const kCreateOnFirst = "createlun S1 14 536870912 S1.D1 S1.D2 S1.D3";
const char* const kCreateOnSecond = "createlun S2 14 536870912 S2.D1 S2.D2 S2.D3";

bool contains(const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; }

class EndToEndConcurrencyTest : public EndToEndTest {
protected:
    // While a hold lives, every call of the process into the simulated controllers waits at the simulator's
    // lock: a request the provider is working on stays in flight, and the ones queued behind it stay queued.
    // The test thread must not call the simulator itself meanwhile.
    using ControllersHeld = std::optional<kyxsim::Session>;

    // Waits until a call of this process waits at the simulator's lock, as the kernel lists it: the request it
    // belongs to is running, not only queued. (Only the first caller waits there; others wait for it inside
    // the simulated library, where nothing shows them.)
    void waitForAControllerCallWaiting() {
        struct stat lockFile {};
        ASSERT_EQ(::stat((kyxsim::simFolder() + "/lock").c_str(), &lockFile), 0);
        const std::string pid = std::to_string(::getpid());
        const std::string inode = ":" + std::to_string(lockFile.st_ino);
        for (;;) {
            // "1: -> FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF" for a request that waits.
            std::ifstream locks("/proc/locks");
            for (std::string line; std::getline(locks, line);) {
                std::istringstream words(line);
                std::string number, arrow, kind, mode, access, owner, file;
                words >> number >> arrow >> kind >> mode >> access >> owner >> file;
                if (arrow == "->" && kind == "FLOCK" && owner == pid && file.size() > inode.size() &&
                    file.compare(file.size() - inode.size(), inode.size(), inode) == 0)
                    return;
            }
            std::this_thread::yield();
        }
    }

    // A service whose sink treats notifications as `mode` says, in place of the fixture's.
    void useNotifyMode(vdssim::NotifyMode mode) {
        service_.reset();
        service_ = std::make_unique<vdssim::Service>(mode);
        ASSERT_EQ(service_->registerLoader(), S_OK);
    }

    void registerAndLoad() {
        ASSERT_EQ(run("-RegServer"), 0u);
        ASSERT_TRUE(service_->load());
    }

    void script(const std::string& text) {
        std::string error;
        ASSERT_TRUE(service_->runScript(text, error)) << error;
    }

    // The call log's lines from `from` on that contain `text`.
    std::vector<std::string> logLines(const std::string& text, size_t from = 0) {
        std::vector<std::string> found;
        auto log = callLog();
        for (size_t i = from; i < log.size(); ++i)
            if (contains(log[i], text)) found.push_back(log[i]);
        return found;
    }
    // The position of the first line at or after `from` that contains `text`; the log's size when none does.
    size_t position(const std::vector<std::string>& log, const std::string& text, size_t from = 0) {
        for (size_t i = from; i < log.size(); ++i)
            if (contains(log[i], text)) return i;
        return log.size();
    }

    // The Kyx simulator's successful creations of a container, per controller.
    std::vector<std::string> controllersCreatedOn() {
        std::vector<std::string> adapters;
        static const std::regex adapter(" adapter=(\\S+)");
        for (const auto& line : kyxsim::callLog()) {
            std::smatch match;
            if (contains(line, "fn=KyxCreatePrimaryContainer ") && contains(line, " status=1") &&
                std::regex_search(line, match, adapter))
                adapters.push_back(match[1]);
        }
        std::sort(adapters.begin(), adapters.end());
        return adapters;
    }
};

TEST_F(EndToEndConcurrencyTest, CreatesOnBothControllersAtOnce) {
    registerAndLoad();
    ControllersHeld held;
    held.emplace();
    // Both requests are handed over at once, from two threads; neither can reach its controller yet.
    script(std::string("together ") + kCreateOnFirst + " ; " + kCreateOnSecond + "\nstatus A1\nstatus A2\n");
    EXPECT_EQ(logLines("IVdsAsync::QueryStatus(A").size(), 2u);
    EXPECT_EQ(logLines("-> S_OK result=VDS_E_OPERATION_PENDING percent=0").size(), 2u);
    held.reset();

    script("wait A1\nwait A2\n");
    EXPECT_EQ(logLines("IVdsSubSystem::CreateLun(S1, type=14, size=536870912, 3 drives,").size(), 1u);
    EXPECT_EQ(logLines("IVdsSubSystem::CreateLun(S2, type=14, size=536870912, 3 drives,").size(), 1u);
    EXPECT_EQ(logLines("-> S_OK result=S_OK output=50 lun=").size(), 2u);
    // Each new LUN arrives once and the service finds it through the provider.
    EXPECT_EQ(logLines("  notify type=33 event=108 object=").size(), 2u);
    EXPECT_EQ(logLines(", 33) -> S_OK").size(), 2u);
    EXPECT_EQ(controllersCreatedOn(), (std::vector<std::string>{"KYX0", "KYX1"}));
    releaseAndExpectTheServerToEnd();
}

TEST_F(EndToEndConcurrencyTest, CancelsARequestQueuedBehindAnother) {
    registerAndLoad();
    ControllersHeld held;
    held.emplace();
    // The first request holds the second controller's worker; the second waits in its queue behind it.
    script(std::string(kCreateOnSecond) + "\n" + kCreateOnSecond + "\n");
    waitForAControllerCallWaiting();
    script("cancel A2\ncancel A2\nstatus A2\n");
    held.reset();
    script("wait A1\nwait A2\ncancel A1\n");

    EXPECT_EQ(logLines("IVdsSubSystem::CreateLun(S2,").size(), 2u);
    auto log = callLog();
    auto first = position(log, "IVdsAsync::Cancel(A2)");
    ASSERT_LT(first, log.size());
    EXPECT_TRUE(contains(log[first], "-> S_OK")) << log[first];
    // Only a queued request can be cancelled: once cancelled it is over.
    auto second = position(log, "IVdsAsync::Cancel(A2)", first + 1);
    ASSERT_LT(second, log.size());
    EXPECT_TRUE(contains(log[second], "-> VDS_E_CANCEL_TOO_LATE")) << log[second];
    EXPECT_EQ(logLines("IVdsAsync::QueryStatus(A2) -> S_OK result=VDS_E_OPERATION_CANCELED percent=0").size(), 1u);
    // Waiting for the cancelled request answers at once with the cancellation as its result.
    EXPECT_EQ(logLines("IVdsAsync::Wait(A2) -> S_OK result=VDS_E_OPERATION_CANCELED").size(), 1u);
    EXPECT_EQ(logLines("IVdsAsync::Wait(A1) -> S_OK result=S_OK output=50 lun=").size(), 1u);
    EXPECT_EQ(logLines("IVdsAsync::Cancel(A1) -> VDS_E_CANCEL_TOO_LATE").size(), 1u);
    // Only the first request reached the controller.
    EXPECT_EQ(controllersCreatedOn(), (std::vector<std::string>{"KYX1"}));
    EXPECT_EQ(logLines("  notify type=33 event=108 object=").size(), 1u);
    releaseAndExpectTheServerToEnd();
}

TEST_F(EndToEndConcurrencyTest, SinkCallsBackInsideOnNotify) {
    useNotifyMode(vdssim::NotifyMode::Inside);
    registerAndLoad();
    // Both workers deliver notifications while the other may be refreshing; the sink looks each arrival up
    // from another thread before it answers.
    script(std::string("together ") + kCreateOnFirst + " ; " + kCreateOnSecond + "\nwait A1\nwait A2\n");

    auto log = callLog();
    auto firstNotify = position(log, "  notify type=33 event=108 object=");
    auto lastWait = log.size();
    for (size_t i = 0; i < log.size(); ++i)
        if (contains(log[i], "IVdsAsync::Wait(A")) lastWait = i;
    ASSERT_LT(lastWait, log.size());
    std::vector<size_t> lookups;
    for (size_t i = 0; i < log.size(); ++i)
        if (contains(log[i], "IVdsProviderPrivate::GetObject(") && contains(log[i], ", 33) -> S_OK")) lookups.push_back(i);
    // Every lookup was answered inside a notification, before the requests were over.
    ASSERT_EQ(lookups.size(), 2u);
    for (size_t at : lookups) {
        EXPECT_GT(at, firstNotify);
        EXPECT_LT(at, lastWait);
    }
    EXPECT_EQ(logLines("  notify type=33 event=108 object=").size(), 2u);
    EXPECT_EQ(logLines("-> S_OK result=S_OK output=50 lun=").size(), 2u);
    EXPECT_EQ(controllersCreatedOn(), (std::vector<std::string>{"KYX0", "KYX1"}));
    releaseAndExpectTheServerToEnd();
}

TEST_F(EndToEndConcurrencyTest, UnloadWaitsForTheRunningRequestAndCancelsTheQueuedOne) {
    registerAndLoad();
    ControllersHeld held;
    held.emplace();
    script(std::string(kCreateOnSecond) + "\n");
    waitForAControllerCallWaiting();
    // A second request waits in the worker's queue behind the running one.
    script(std::string(kCreateOnSecond) + "\n");

    std::string unloadError;
    bool unloaded = false;
    std::thread unloader([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        unloaded = service_->runScript("onunload\n", unloadError);
        CoUninitialize();
    });
    // The unload has taken the objects down (a subsystem that departed answers E_FAIL) and now waits for the
    // request, which still cannot reach its controller.
    for (;;) {
        script("properties S2\n");
        if (contains(callLog().back(), "IVdsSubSystem::GetProperties(S2) -> E_FAIL")) break;
        std::this_thread::yield();
    }
    EXPECT_TRUE(logLines("IVdsProviderPrivate::OnUnload(").empty());
    held.reset();
    unloader.join();
    ASSERT_TRUE(unloaded) << unloadError;
    EXPECT_EQ(logLines("IVdsProviderPrivate::OnUnload(P1, FALSE) -> S_OK").size(), 1u);

    // The running request ended before the unload answered: it reached the controller, but the provider it
    // would have handed the new LUN from is gone. The queued one never ran: its subsystem had departed.
    EXPECT_EQ(controllersCreatedOn(), (std::vector<std::string>{"KYX1"}));
    const size_t controllerCalls = kyxsim::callLog().size();
    const size_t from = callLog().size();
    script("status A1\nwait A1\nwait A2\n" + std::string(kCreateOnSecond) + "\nproperties S2.D1\ngetobject S2\n");
    EXPECT_EQ(logLines("IVdsAsync::QueryStatus(A1) -> S_OK result=E_FAIL percent=100", from).size(), 1u);
    EXPECT_EQ(logLines("IVdsAsync::Wait(A1) -> S_OK result=E_FAIL", from).size(), 1u);
    EXPECT_EQ(logLines("IVdsAsync::Wait(A2) -> S_OK result=VDS_E_OPERATION_CANCELED", from).size(), 1u);
    EXPECT_EQ(logLines("IVdsSubSystem::CreateLun(S2, type=14, size=536870912, 3 drives, ", from).size(), 1u);
    EXPECT_EQ(logLines(") -> VDS_E_OBJECT_DELETED", from).size(), 3u);
    EXPECT_TRUE(logLines("notify", from).empty());
    // No worker is left: nothing reaches the controllers any more.
    EXPECT_EQ(kyxsim::callLog().size(), controllerCalls);
    releaseAndExpectTheServerToEnd();
}

}  // namespace
