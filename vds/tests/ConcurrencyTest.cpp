// Refreshes, worker threads, notifications, enumerations and unload running at the same time. Every step
// that could deadlock runs under a bound, so a deadlock fails the test instead of hanging it. These tests
// also run under ThreadSanitizer (scripts/test.sh).
#include <gtest/gtest.h>

#include <thread>

#include "vds/tests/TestBackEnd.h"

namespace vdstest {
namespace {

class Concurrency : public ProviderFixture {
protected:
    IVdsAsync* createLun(IVdsSubSystem* subSystem, HRESULT* answer = nullptr) {
        IVdsAsync* async = nullptr;
        VDS_HINTS hints{};
        WCHAR unmask[] = {'*', 0};
        HRESULT hr = subSystem->CreateLun(VDS_LT_SIMPLE, 1 << 20, nullptr, 0, unmask, &hints, &async);
        if (answer)
            *answer = hr;
        else
            EXPECT_EQ(hr, S_OK);
        return async;
    }
    static HRESULT wait(IVdsAsync* async) {
        HRESULT result = S_OK;
        VDS_ASYNC_OUTPUT output{};
        EXPECT_EQ(async->Wait(&result, &output), S_OK);
        if (output.cl.pLunUnk) output.cl.pLunUnk->Release();
        return result;
    }
    // Waits (yielding, no clock) until the condition holds.
    static void until(const std::function<bool()>& condition) {
        bounded([&] {
            while (!condition()) std::this_thread::yield();
        });
    }
};

// 1. A's worker runs a CreateLun whose refresh waits while a refresh on a COM thread removes A: the removal
// waits for the worker outside every lock, both finish, A is freed once.
TEST_F(Concurrency, RemovalWaitsForTheRunningWorker) {
    model.setSubSystems({simpleSubSystem("A", 1), simpleSubSystem("B", 1)});
    load();
    Latch started, release;
    model.onCreateLun = [&](const std::string&) {
        started.open();
        release.wait();
    };
    IVdsAsync* async = createLun(subSystemCom("A"));
    started.wait();
    model.removeSubSystem("A");
    std::thread comThread([&] { refresh(); });
    until([&] { return subSystem("A") == nullptr; });
    // The provider lock is free while the removal waits: other calls go on.
    IEnumVdsObject* e = nullptr;
    bounded([&] { ASSERT_EQ(com->QuerySubSystems(&e), S_OK); });
    EXPECT_EQ(drain(e).size(), 1u);
    e->Release();
    release.open();
    bounded([&] { comThread.join(); });
    EXPECT_EQ(model.subSystemsFreed, 1);
    bounded([&] { wait(async); });
    async->Release();
    EXPECT_EQ(model.subSystemsFreed, 1);
}

// 1b. The same removal while a second CreateLun waits in A's queue behind the running one: the running one
// ends, the waiting one ends cancelled without running (its drives went with A).
TEST_F(Concurrency, RemovalCancelsWorkStillQueued) {
    model.setSubSystems({simpleSubSystem("A", 1)});
    load();
    Latch started, release;
    std::atomic<int> created{0};
    model.onCreateLun = [&](const std::string&) {
        ++created;
        started.open();
        release.wait();
    };
    IVdsAsync* running = createLun(subSystemCom("A"));
    started.wait();
    IVdsAsync* queued = createLun(subSystemCom("A"));
    model.removeSubSystem("A");
    std::thread comThread([&] { refresh(); });
    until([&] { return subSystem("A") == nullptr; });
    HRESULT result = S_OK;
    ULONG percent = 0;
    EXPECT_EQ(queued->QueryStatus(&result, &percent), S_OK);
    EXPECT_EQ(result, VDS_E_OPERATION_CANCELED);
    release.open();
    bounded([&] { comThread.join(); });
    bounded([&] {
        EXPECT_EQ(wait(queued), VDS_E_OPERATION_CANCELED);
        wait(running);
    });
    EXPECT_EQ(created, 1);
    EXPECT_EQ(model.subSystemsFreed, 1);
    running->Release();
    queued->Release();
}

// 2. A refresh on A's own worker removes A: the worker does not join itself; A is freed when it ends.
TEST_F(Concurrency, WorkerRemovesItsOwnSubsystem) {
    model.setSubSystems({simpleSubSystem("A", 1)});
    load();
    model.onCreateLun = [&](const std::string& key) { model.removeSubSystem(key); };
    IVdsSubSystem* a = subSystemCom("A");
    a->AddRef();
    IVdsAsync* async = createLun(a);
    bounded([&] { EXPECT_EQ(wait(async), E_FAIL); });  // its LUN went with the subsystem
    async->Release();
    until([&] { return model.subSystemsFreed == 1; });
    EXPECT_EQ(subSystem("A"), nullptr);
    VDS_SUB_SYSTEM_PROP prop{};
    EXPECT_EQ(a->GetProperties(&prop), E_FAIL);
    a->Release();
}

// 3. An advise sink that calls the provider back from another thread and waits for it inside OnNotify.
TEST_F(Concurrency, SinkCallsBackFromAnotherThread) {
    load();
    std::atomic<int> lookups{0};
    sink.onNotify = [&] {
        VDS_OBJECT_ID id;
        VDS_OBJECT_TYPE type;
        {
            std::lock_guard<std::mutex> guard(sink.lock);
            id = sink.batches.back().front().SubSystem.subSystemId;
            type = static_cast<VDS_OBJECT_TYPE>(sink.batches.back().front().objectType);
        }
        std::thread other([&] {
            IUnknown* object = nullptr;
            HRESULT hr = com->GetObject(id, type, &object);
            if (object) object->Release();
            if (hr == S_OK || hr == VDS_E_OBJECT_NOT_FOUND) ++lookups;
        });
        other.join();
    };
    model.setSubSystems({simpleSubSystem("A", 1)});
    bounded([&] { refresh(); });
    // The same from a worker thread's refresh.
    IVdsAsync* async = nullptr;
    bounded([&] {
        async = createLun(subSystemCom("A"));
        EXPECT_EQ(wait(async), S_OK);
    });
    async->Release();
    model.setSubSystems({});
    bounded([&] { refresh(); });
    EXPECT_EQ(lookups, 3);
    sink.onNotify = nullptr;
}

// 4. Enumerations while objects register and unregister.
TEST_F(Concurrency, EnumerationWhileObjectsComeAndGo) {
    SubSystemEntry entry = simpleSubSystem("A", 1);
    entry.luns.push_back(LunEntry{"L", 10, {}, "V", "P", "S"});
    model.setSubSystems({entry});
    load();
    IVdsSubSystem* a = subSystemCom("A");
    IEnumVdsObject* longLived = nullptr;
    ASSERT_EQ(a->QueryLuns(&longLived), S_OK);
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int round = 0; round < 2000; ++round) {
            SubSystemEntry next = simpleSubSystem("A", 1);
            next.luns.push_back(LunEntry{"L", 10, {}, "V", "P", "S"});
            next.luns.push_back(LunEntry{"M" + std::to_string(round % 3), 10, {}, "V", "P", "M"});
            model.setSubSystems({next});
            refresh();
        }
        done = true;
    });
    bounded([&] {
        while (!done) {
            IEnumVdsObject* e = nullptr;
            ASSERT_EQ(a->QueryLuns(&e), S_OK);
            IUnknown* objects[4];
            ULONG fetched = 0;
            HRESULT hr = e->Next(4, objects, &fetched);
            EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
            EXPECT_LE(fetched, 2u);
            for (ULONG i = 0; i < fetched; ++i) objects[i]->Release();
            e->Release();
            longLived->Reset();
            for (IUnknown* object : drain(longLived)) (void)object;
        }
    });
    churn.join();
    longLived->Release();
}

// 5. Calls on wrappers while refreshes take their objects away and make new ones: every answer is a success
// or the answer of a wrapper without an object.
TEST_F(Concurrency, CallsWhileObjectsAreRecreated) {
    auto entry = [] {
        SubSystemEntry s = simpleSubSystem("A", 2);
        s.luns.push_back(LunEntry{"L", 10, {{"A-d0", 64, 8192}}, "V", "P", "S"});
        return s;
    };
    model.setSubSystems({entry()});
    load();
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    auto allow = [&](HRESULT hr, std::initializer_list<HRESULT> allowed) {
        for (HRESULT a : allowed)
            if (hr == a) return;
        ++unexpected;
        ADD_FAILURE() << std::hex << hr;
    };
    std::thread churn([&] {
        for (int round = 0; round < 300; ++round) {
            model.setSubSystems(round % 2 ? std::vector<SubSystemEntry>{} : std::vector<SubSystemEntry>{entry()});
            refresh();
        }
        done = true;
    });
    auto caller = [&] {
        while (!done) {
            IEnumVdsObject* subSystems = nullptr;
            allow(com->QuerySubSystems(&subSystems), {S_OK});
            for (IUnknown* unknown : takeAll(subSystems)) {
                IVdsSubSystem* s = nullptr;
                HRESULT asked = unknown->QueryInterface(IID_IVdsSubSystem, reinterpret_cast<void**>(&s));
                unknown->Release();
                if (asked != S_OK) continue;
                VDS_SUB_SYSTEM_PROP prop{};
                HRESULT hr = s->GetProperties(&prop);
                allow(hr, {S_OK, E_FAIL});
                if (hr == S_OK) {
                    CoTaskMemFree(prop.pwszFriendlyName);
                    CoTaskMemFree(prop.pwszIdentification);
                }
                IEnumVdsObject* drives = nullptr;
                hr = s->QueryDrives(&drives);
                allow(hr, {S_OK, E_FAIL});
                if (hr == S_OK) {
                    for (IUnknown* d : takeAll(drives)) {
                        IVdsDrive* drive = nullptr;
                        HRESULT asked = d->QueryInterface(IID_IVdsDrive, reinterpret_cast<void**>(&drive));
                        d->Release();
                        if (asked != S_OK) continue;
                        VDS_DRIVE_EXTENT* extents = nullptr;
                        LONG count = 0;
                        hr = drive->QueryExtents(&extents, &count);
                        allow(hr, {S_OK, VDS_E_OBJECT_DELETED});
                        if (hr == S_OK) CoTaskMemFree(extents);
                        drive->Release();
                    }
                    drives->Release();
                }
                HRESULT answer = S_OK;
                IVdsAsync* async = createLun(s, &answer);
                allow(answer, {S_OK, VDS_E_OBJECT_DELETED});
                if (async) {
                    allow(wait(async), {S_OK, E_FAIL, VDS_E_OPERATION_CANCELED});
                    async->Release();
                }
                s->Release();
            }
            subSystems->Release();
        }
    };
    bounded([&] {
        std::thread second(caller);
        caller();
        second.join();
        churn.join();
    });
    EXPECT_EQ(unexpected, 0);
}

// 6. OnUnload while a CreateLun runs and two enumerations are in flight: it returns once the worker has
// ended; afterwards everything answers as detached.
TEST_F(Concurrency, UnloadWhileWorkAndEnumerationsRun) {
    model.setSubSystems({simpleSubSystem("A", 2)});
    load();
    Latch started, release;
    model.onCreateLun = [&](const std::string&) {
        started.open();
        release.wait();
    };
    IVdsSubSystem* a = subSystemCom("A");
    a->AddRef();
    IVdsAsync* async = createLun(a);
    started.wait();
    IEnumVdsObject* subSystems = nullptr;
    IEnumVdsObject* drives = nullptr;
    ASSERT_EQ(com->QuerySubSystems(&subSystems), S_OK);
    ASSERT_EQ(a->QueryDrives(&drives), S_OK);
    auto enumerate = [](IEnumVdsObject* e) {
        for (;;) {
            e->Reset();
            IUnknown* object = nullptr;
            ULONG fetched = 0;
            HRESULT hr = e->Next(1, &object, &fetched);
            if (fetched) object->Release();
            if (hr == E_FAIL) return;
        }
    };
    std::thread first(enumerate, subSystems);
    std::thread second(enumerate, drives);
    std::atomic<bool> unloaded{false};
    std::thread unloader([&] {
        EXPECT_EQ(com->OnUnload(FALSE), S_OK);
        unloaded = true;
    });
    // Once the subsystem answers as detached the provider is closed; its worker is still held.
    until([&] {
        VDS_SUB_SYSTEM_PROP prop{};
        HRESULT hr = a->GetProperties(&prop);
        CoTaskMemFree(prop.pwszFriendlyName);
        CoTaskMemFree(prop.pwszIdentification);
        return hr == E_FAIL;
    });
    EXPECT_FALSE(unloaded);
    release.open();
    bounded([&] {
        unloader.join();
        first.join();
        second.join();
    });
    // The worker had ended and every object was gone before OnUnload returned.
    EXPECT_EQ(model.subSystemsFreed, 1);
    HRESULT result = S_OK;
    VDS_ASYNC_OUTPUT output{};
    EXPECT_EQ(async->Wait(&result, &output), S_OK);
    EXPECT_EQ(result, E_FAIL);  // its refresh found the provider unloaded: no LUN was made
    EXPECT_EQ(model.refreshes, 1);
    VDS_SUB_SYSTEM_PROP prop{};
    EXPECT_EQ(a->GetProperties(&prop), E_FAIL);
    VDS_PROVIDER_PROP providerProp{};
    EXPECT_EQ(com->GetProperties(&providerProp), VDS_E_OBJECT_DELETED);
    IUnknown* object = nullptr;
    ULONG fetched = 0;
    EXPECT_EQ(drives->Next(1, &object, &fetched), E_FAIL);
    async->Release();
    subSystems->Release();
    drives->Release();
    a->Release();
}

}  // namespace
}  // namespace vdstest
