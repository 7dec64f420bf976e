// Asynchronous operations: their IVdsAsync, the construction checks, and the worker that runs them in order.
#include <gtest/gtest.h>

#include "vds/tests/TestBackEnd.h"

namespace vdstest {
namespace {

class Async : public ProviderFixture {
protected:
    void SetUp() override {
        ProviderFixture::SetUp();
        SubSystemEntry a = simpleSubSystem("A", 2);
        a.luns.push_back(LunEntry{"L", 100, {}, "V", "P", "S"});
        model.setSubSystems({a, simpleSubSystem("B", 1)});
        load();
    }
    IVdsAsync* createLun(const std::string& subSystem, VDS_OBJECT_ID* drives = nullptr, LONG count = 0,
                         ULONGLONG mebibytes = 1) {
        IVdsAsync* async = nullptr;
        VDS_HINTS hints{};
        WCHAR unmask[] = {'*', 0};
        EXPECT_EQ(subSystemCom(subSystem)->CreateLun(VDS_LT_SIMPLE, mebibytes << 20, drives, count, unmask, &hints, &async),
                  S_OK);
        return async;
    }
    // Waits for the operation; answers its result and releases the output's LUN.
    HRESULT wait(IVdsAsync* async, IUnknown** lun = nullptr) {
        HRESULT result = S_OK;
        VDS_ASYNC_OUTPUT output{};
        EXPECT_EQ(async->Wait(&result, &output), S_OK);
        if (output.type == VDS_ASYNCOUT_CREATELUN && output.cl.pLunUnk) {
            if (lun)
                *lun = output.cl.pLunUnk;
            else
                output.cl.pLunUnk->Release();
        }
        return result;
    }
    // Holds subsystem `key`'s next CreateLun work until `release` opens.
    void holdNextCreate(const std::string& key, Latch& started, Latch& release) {
        model.onCreateLun = [&, key](const std::string& subSystem) {
            if (subSystem != key || started.isOpen()) return;
            started.open();
            release.wait();
        };
    }
};

TEST_F(Async, CreateLunRunsAndHandsOutTheLun) {
    IVdsAsync* async = createLun("A");
    IUnknown* lun = nullptr;
    EXPECT_EQ(wait(async, &lun), S_OK);
    ASSERT_NE(lun, nullptr);
    TestLun* created = subSystem("A")->findLun("A-new1");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(lun, created->wrapper());
    HRESULT result = E_FAIL;
    ULONG percent = 0;
    EXPECT_EQ(async->QueryStatus(&result, &percent), S_OK);
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(percent, 100u);
    // A second Wait hands out a reference of its own: both can be released.
    IUnknown* again = nullptr;
    EXPECT_EQ(wait(async, &again), S_OK);
    EXPECT_EQ(again, lun);
    lun->Release();
    again->Release();
    async->Release();
}

// Released without a Wait, the IVdsAsync still lets go of the LUN it holds (the leak check sees it).
TEST_F(Async, ReleasedWithoutWait) {
    Latch started, release;
    holdNextCreate("A", started, release);
    IVdsAsync* async = createLun("A");
    started.wait();
    release.open();
    // Let the work finish before dropping the last reference.
    HRESULT result = E_FAIL;
    ULONG percent = 0;
    while (async->QueryStatus(&result, &percent) == S_OK && percent != 100) Sleep(1);
    EXPECT_EQ(result, S_OK);
    async->Release();
}

TEST_F(Async, WaitAndQueryStatusPointers) {
    IVdsAsync* async = createLun("A");
    HRESULT result;
    VDS_ASYNC_OUTPUT output{};
    ULONG percent;
    EXPECT_EQ(async->Wait(&result, nullptr), E_POINTER);
    EXPECT_EQ(async->Wait(nullptr, &output), E_POINTER);
    EXPECT_EQ(async->QueryStatus(nullptr, &percent), E_POINTER);
    EXPECT_EQ(async->QueryStatus(&result, nullptr), E_POINTER);
    EXPECT_EQ(wait(async), S_OK);
    async->Release();
}

// Pending with 0 percent while it runs; the result and 100 afterwards; Cancel too late for both.
TEST_F(Async, StatusWhileRunningAndCancelTooLate) {
    Latch started, release;
    holdNextCreate("A", started, release);
    IVdsAsync* async = createLun("A");
    started.wait();
    HRESULT result = S_OK;
    ULONG percent = 7;
    EXPECT_EQ(async->QueryStatus(&result, &percent), S_OK);
    EXPECT_EQ(result, VDS_E_OPERATION_PENDING);
    EXPECT_EQ(percent, 0u);
    EXPECT_EQ(async->Cancel(), VDS_E_CANCEL_TOO_LATE);
    release.open();
    EXPECT_EQ(wait(async), S_OK);
    EXPECT_EQ(async->Cancel(), VDS_E_CANCEL_TOO_LATE);
    async->Release();
}

// A queued operation cancelled behind a running one never runs: its LUN is not created.
TEST_F(Async, CancelQueued) {
    Latch started, release;
    holdNextCreate("A", started, release);
    IVdsAsync* first = createLun("A");
    started.wait();
    IVdsAsync* second = createLun("A");
    EXPECT_EQ(second->Cancel(), S_OK);
    release.open();
    EXPECT_EQ(wait(first), S_OK);
    HRESULT result = S_OK;
    VDS_ASYNC_OUTPUT output{};
    EXPECT_EQ(second->Wait(&result, &output), S_OK);
    EXPECT_EQ(result, VDS_E_OPERATION_CANCELED);
    EXPECT_EQ(output.cl.pLunUnk, nullptr);
    ULONG percent = 9;
    EXPECT_EQ(second->QueryStatus(&result, &percent), S_OK);
    EXPECT_EQ(percent, 0u);
    EXPECT_EQ(model.createdLuns, 1);
    first->Release();
    second->Release();
}

// Construction checks fail the operation at once: it never runs.
TEST_F(Async, ConstructionChecks) {
    VDS_OBJECT_ID unknown[1] = {GUID{0xdead, 1, 2, {}}};
    IVdsAsync* async = createLun("A", unknown, 1);
    EXPECT_EQ(wait(async), VDS_E_OBJECT_NOT_FOUND);
    async->Release();

    IVdsLun* lun = subSystem("A")->findLun("L")->com();
    struct Case {
        const char* name;
        std::function<HRESULT(IVdsAsync**)> start;
        HRESULT result;
    } cases[] = {
        {"extend with an unknown drive", [&](IVdsAsync** a) { return lun->Extend(1 << 20, unknown, 1, a); },
         VDS_E_OBJECT_NOT_FOUND},
        {"add plex of an unknown LUN", [&](IVdsAsync** a) { return lun->AddPlex(unknown[0], a); }, VDS_E_OBJECT_NOT_FOUND},
        {"remove an unknown plex", [&](IVdsAsync** a) { return lun->RemovePlex(unknown[0], a); }, VDS_E_OBJECT_NOT_FOUND},
        {"shrink runs the default", [&](IVdsAsync** a) { return lun->Shrink(512, a); }, VDS_E_NOT_SUPPORTED},
        {"recover runs the default", [&](IVdsAsync** a) { return lun->Recover(a); }, VDS_E_NOT_SUPPORTED},
        {"extend runs the back end", [&](IVdsAsync** a) { return lun->Extend(1 << 20, nullptr, 0, a); }, S_OK},
    };
    for (const Case& c : cases) {
        IVdsAsync* a = nullptr;
        ASSERT_EQ(c.start(&a), S_OK) << c.name;
        EXPECT_EQ(wait(a), c.result) << c.name;
        a->Release();
    }
    EXPECT_EQ(model.createdLuns, 0);
}

// The operation keeps its own copy of the drive ids: the caller's array may change once the call returned.
TEST_F(Async, OperationKeepsItsOwnDriveIds) {
    Latch started, release;
    holdNextCreate("B", started, release);
    IVdsAsync* blocker = createLun("B");
    started.wait();
    VDS_OBJECT_ID drives[1] = {subSystem("A")->findDrive("A-d0")->id()};
    IVdsAsync* async = createLun("A", drives, 1);
    drives[0] = GUID{};
    EXPECT_EQ(wait(async), S_OK);
    release.open();
    EXPECT_EQ(wait(blocker), S_OK);
    async->Release();
    blocker->Release();
}

// One subsystem runs its operations one after another in queue order; two subsystems run at the same time.
TEST_F(Async, OrderWithinASubsystemAndParallelAcross) {
    Latch started, release;
    holdNextCreate("A", started, release);
    IVdsAsync* a1 = createLun("A", nullptr, 0, 1);
    started.wait();
    IVdsAsync* a2 = createLun("A", nullptr, 0, 2);
    IVdsAsync* a3 = createLun("A", nullptr, 0, 3);
    // A is busy: B's operation still runs to the end meanwhile.
    IVdsAsync* b1 = createLun("B", nullptr, 0, 9);
    EXPECT_EQ(wait(b1), S_OK);
    HRESULT result;
    ULONG percent;
    EXPECT_EQ(a2->QueryStatus(&result, &percent), S_OK);
    EXPECT_EQ(result, VDS_E_OPERATION_PENDING);
    release.open();
    for (IVdsAsync* a : {a3, a1, a2}) EXPECT_EQ(wait(a), S_OK);
    std::lock_guard<std::mutex> guard(model.lock);
    EXPECT_EQ(model.workLog, (std::vector<std::string>{"create B 9 MiB", "create A 1 MiB", "create A 2 MiB",
                                                       "create A 3 MiB"}));
    for (IVdsAsync* a : {a1, a2, a3, b1}) a->Release();
}

TEST_F(Async, FailedWorkAndEscapingException) {
    model.createLunResult = VDS_E_NOT_ENOUGH_DRIVE;
    IVdsAsync* async = createLun("A");
    EXPECT_EQ(wait(async), VDS_E_NOT_ENOUGH_DRIVE);
    HRESULT result;
    ULONG percent;
    EXPECT_EQ(async->QueryStatus(&result, &percent), S_OK);
    EXPECT_EQ(percent, 100u);  // done, with a failure as its result
    async->Release();

    model.createLunResult = S_OK;
    model.onCreateLun = [](const std::string&) { throw 42; };
    async = createLun("A");
    EXPECT_EQ(wait(async), E_UNEXPECTED);
    async->Release();
}

// ---- The worker thread on its own ----

class CountingOperation final : public VdsAsync {
public:
    CountingOperation(std::atomic<int>& runs, Latch* hold = nullptr)
        : VdsAsync(VDS_ASYNCOUT_RECOVERLUN), m_runs(runs), m_hold(hold) {}
    HRESULT DoWork(VDS_ASYNC_OUTPUT&) override {
        if (m_hold) m_hold->wait();
        ++m_runs;
        return S_OK;
    }

private:
    std::atomic<int>& m_runs;
    Latch* m_hold;
};

std::atomic<int> g_failStarts{0};
HANDLE failingStarter(unsigned(WINAPI*)(void*), void*, DWORD*) {
    ++g_failStarts;
    return nullptr;
}

// When no thread can be started the operations wait in the queue; the next Enqueue runs them all.
TEST(Worker, FailedStartsKeepOperationsQueued) {
    stor::seam::useVirtualClock();
    std::atomic<int> runs{0};
    VdsAsyncWorkerThread worker;
    auto* first = new CountingOperation(runs);
    IVdsAsync* firstAsync = first->async();
    firstAsync->AddRef();
    VdsAsyncWorkerThread::setThreadStarter(&failingStarter);
    worker.Enqueue(first);
    VdsAsyncWorkerThread::setThreadStarter(nullptr);
    EXPECT_EQ(g_failStarts, 101);
    EXPECT_EQ(worker.state(), VdsAsyncWorkerThread::Stopped);
    EXPECT_EQ(static_cast<CVdsAsync*>(firstAsync)->state(), CVdsAsync::Queued);

    auto* second = new CountingOperation(runs);
    IVdsAsync* secondAsync = second->async();
    secondAsync->AddRef();
    worker.Enqueue(second);
    HRESULT result;
    VDS_ASYNC_OUTPUT output{};
    EXPECT_EQ(firstAsync->Wait(&result, &output), S_OK);
    EXPECT_EQ(secondAsync->Wait(&result, &output), S_OK);
    EXPECT_EQ(runs, 2);
    worker.Stop();
    firstAsync->Release();
    secondAsync->Release();
}

// Stop lets a running thread finish everything queued; what is handed over afterwards ends cancelled.
TEST(Worker, StopRunsWhatIsQueuedThenCancels) {
    stor::seam::useVirtualClock();
    std::atomic<int> runs{0};
    Latch hold;
    VdsAsyncWorkerThread worker;
    std::vector<IVdsAsync*> asyncs;
    for (int i = 0; i < 3; ++i) {
        auto* operation = new CountingOperation(runs, i == 0 ? &hold : nullptr);
        operation->async()->AddRef();
        asyncs.push_back(operation->async());
        worker.Enqueue(operation);
    }
    std::thread stopper([&] { worker.Stop(); });
    // Until Stop has set its flag operations still join the queue; the first one after it ends cancelled.
    IVdsAsync* cancelled = nullptr;
    while (!cancelled) {
        auto* late = new CountingOperation(runs);
        IVdsAsync* lateAsync = late->async();
        lateAsync->AddRef();
        worker.Enqueue(late);
        if (static_cast<CVdsAsync*>(lateAsync)->state() == CVdsAsync::Failed)
            cancelled = lateAsync;
        else
            asyncs.push_back(lateAsync);
    }
    asyncs.push_back(cancelled);
    hold.open();
    bounded([&] { stopper.join(); });
    EXPECT_EQ(worker.state(), VdsAsyncWorkerThread::Stopped);
    HRESULT result;
    VDS_ASYNC_OUTPUT output{};
    for (size_t i = 0; i + 1 < asyncs.size(); ++i) {
        EXPECT_EQ(asyncs[i]->Wait(&result, &output), S_OK);
        EXPECT_EQ(result, S_OK);
    }
    EXPECT_EQ(asyncs.back()->Wait(&result, &output), S_OK);
    EXPECT_EQ(result, VDS_E_OPERATION_CANCELED);
    EXPECT_EQ(runs, static_cast<int>(asyncs.size()) - 1);
    for (IVdsAsync* a : asyncs) a->Release();
}

}  // namespace
}  // namespace vdstest
