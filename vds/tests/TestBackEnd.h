// A small back end for the generic object model: a provider whose subsystems, drives and LUNs come from an
// in-memory model that the test edits, with hooks where a test waits on latches or changes the model while
// an operation runs, and operation results the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/seam_control.h"
#include "platform/vds.h"
#include "vds/VdsEnum.h"
#include "vds/VdsModel.h"
#include "vds/VdsWrappers.h"

namespace vdstest {

using namespace vds;

// Supplies a hardware provider whose object tree is rebuilt from plain entries that a test can
// edit. TestModel holds the entries under a mutex; each Refresh copies them, matches objects to
// entries by key, creates the missing objects, updates the rest and deletes those left unmarked.
// Work such as CreateLun and Delete changes the model rather than the tree, so its effect shows
// after a refresh. The fixture must set g_model before a provider is made, because the factory
// dereferences it, and a test must call load() before it uses provider.
struct DriveEntry {
    std::string key;
    SHORT bus = 0;
    SHORT slot = 0;
    // Counted in 512-byte blocks: the default 1000000 becomes a ullSize of 512000000 bytes. The
    // reserved bounds go to setLayout beside it without conversion to bytes.
    ULONGLONG total = 1000000;
    ULONGLONG reservedStart = 64;
    ULONGLONG reservedEnd = 0;
};

struct ExtentEntry {
    // Key of a drive in the LUN's own subsystem; TestLun::update looks nowhere else.
    std::string drive;
    ULONGLONG offset = 0;
    ULONGLONG size = 0;
};

struct LunEntry {
    std::string key;
    // Also in 512-byte blocks. CreateLun divides its byte size by 512, so a remainder is dropped:
    // 1000 bytes give 1 block.
    ULONGLONG blocks = 0;
    // Read only when the TestLun is first updated; editing the extents of a LUN that already has
    // its object changes nothing.
    std::vector<ExtentEntry> extents;
    std::string vendor = "Vendor";
    std::string product = "Product";
    std::string serial;
};

struct SubSystemEntry {
    std::string key;
    std::vector<DriveEntry> drives;
    std::vector<LunEntry> luns;
};

// Opens once; waits until it is open.
class Latch {
public:
    void open() {
        std::lock_guard<std::mutex> guard(m_lock);
        // The flag changes under the lock, so a waiter cannot test it, miss the notification and
        // then sleep for good.
        m_open = true;
        m_signal.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> guard(m_lock);
        // The predicate lets a wait that starts after open() return at once, and sends a spurious
        // wakeup back to sleep.
        m_signal.wait(guard, [&] { return m_open; });
    }
    bool isOpen() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_open;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_signal;
    bool m_open = false;
};

// What the back end reads: the subsystems present, and the hooks and results of the operations.
struct TestModel {
    // Guards subSystems and the appends to workLog. The hook and the two results are read without
    // it, so set them before the work that uses them starts.
    std::mutex lock;
    std::vector<SubSystemEntry> subSystems;
    // Called by a CreateLun work on the worker thread before it refreshes (subsystem key).
    std::function<void(const std::string&)> onCreateLun;
    // A failure code makes CreateLun return right after the hook, with no count, log entry or
    // model change.
    HRESULT createLunResult = S_OK;
    HRESULT extendResult = S_OK;
    std::atomic<int> refreshes{0};
    // Also numbers the new LUN keys across all subsystems: "a-new1" may be followed by "b-new2".
    std::atomic<int> createdLuns{0};
    // Raised by the TestSubSystem destructor, so it counts objects really destroyed, not entries
    // removed from the model.
    std::atomic<int> subSystemsFreed{0};
    std::vector<std::string> workLog;  // "create <subsystem> <lun>", in the order the work ran

    void setSubSystems(std::vector<SubSystemEntry> list) {
        std::lock_guard<std::mutex> guard(lock);
        subSystems = std::move(list);
    }
    // Returns a copy so that Refresh can walk it without the lock while a hook or another thread
    // edits the model.
    std::vector<SubSystemEntry> snapshot() {
        std::lock_guard<std::mutex> guard(lock);
        return subSystems;
    }
    void removeSubSystem(const std::string& key) {
        std::lock_guard<std::mutex> guard(lock);
        std::erase_if(subSystems, [&](const SubSystemEntry& s) { return s.key == key; });
    }
    void addLun(const std::string& subSystem, LunEntry lun) {
        std::lock_guard<std::mutex> guard(lock);
        // Subsystem keys must be unique, since the entry is moved into its match. With an unknown
        // key the LUN is dropped silently.
        for (auto& s : subSystems)
            if (s.key == subSystem) s.luns.push_back(std::move(lun));
    }
    void removeLun(const std::string& key) {
        std::lock_guard<std::mutex> guard(lock);
        // Looks through every subsystem because the caller gives only the LUN key; keys should
        // therefore differ across subsystems as well.
        for (auto& s : subSystems) std::erase_if(s.luns, [&](const LunEntry& l) { return l.key == key; });
    }
};

// Widens char by char without decoding, which suits ASCII text only.
inline std::basic_string<WCHAR> wide(const std::string& text) { return std::basic_string<WCHAR>(text.begin(), text.end()); }

class TestSubSystem;

class TestDrive final : public VdsDrive {
public:
    TestDrive(VdsSubSystem* subSystem, std::string key) : VdsDrive(subSystem), key(std::move(key)) {}
    void update(const DriveEntry& entry) {
        // Without this mark the sweep at the end of the subsystem's update would delete the drive.
        setRefreshed(true);
        VdsLockGuard guard(subSystem()->lock());
        properties().sInternalBusNumber = entry.bus;
        properties().sSlotNumber = entry.slot;
        properties().ullSize = entry.total * 512;
        properties().status = VDS_DRS_ONLINE;
        copyText(friendlyNameBuffer(), kVdsTextChars, wide("Drive " + key).c_str());
        setLayout(entry.reservedStart, entry.reservedEnd, entry.total);
    }
    std::string key;

private:
    // Cuts the text to chars - 1 characters and always terminates it, so chars must be at least 1.
    // With chars 8, "Drive a-d0" becomes "Drive a".
    static void copyText(WCHAR* buffer, size_t chars, const WCHAR* text) {
        size_t i = 0;
        for (; text[i] && i + 1 < chars; ++i) buffer[i] = text[i];
        buffer[i] = 0;
    }
};

class TestLun final : public VdsLun {
public:
    TestLun(VdsSubSystem* subSystem, TestModel& model, std::string key)
        : VdsLun(subSystem), key(std::move(key)), m_model(model) {}

    void update(const LunEntry& entry);

    // Answers with the chosen result only; neither the model nor the LUN grows.
    HRESULT Extend(ULONGLONG, const std::vector<VDS_OBJECT_ID>&, VDS_ASYNC_OUTPUT&) override { return m_model.extendResult; }
    HRESULT Delete() override {
        // Only the model entry goes here. The object itself is dropped by the next refresh, which
        // no longer finds an entry to mark it.
        m_model.removeLun(key);
        return S_OK;
    }
    // Allows 512000 bytes for each drive passed: two drives give 1024000, an empty list gives 0.
    HRESULT QueryMaxLunExtendSize(const std::vector<VDS_OBJECT_ID>& drives, ULONGLONG* maxBytes) override {
        *maxBytes = 512ull * 1000 * drives.size();
        return S_OK;
    }
    HRESULT SetFriendlyName(const WCHAR*) override { return S_OK; }
    HRESULT AssociateControllerPorts(const std::vector<VDS_OBJECT_ID>&, const std::vector<VDS_OBJECT_ID>&) override {
        return S_OK;
    }
    std::string key;

private:
    TestModel& m_model;
    bool m_built = false;
};

class TestSubSystem final : public VdsSubSystem {
public:
    TestSubSystem(VdsHwProvider* provider, TestModel& model, std::string key)
        : VdsSubSystem(provider), key(std::move(key)), m_model(model) {}

    // Drives are handled before LUNs because a new LUN resolves its extents to drive objects while
    // it is updated.
    void update(const SubSystemEntry& entry) {
        setRefreshed(true);
        {
            VdsLockGuard guard(lock());
            properties().status = VDS_SSS_ONLINE;
            properties().health = VDS_H_HEALTHY;
        }
        for (const DriveEntry& d : entry.drives) {
            TestDrive* drive = findDrive(d.key);
            // The pointer is not stored here; later lookups find the drive through the base class
            // list that drives() returns.
            if (!drive) drive = new TestDrive(this, d.key);
            drive->update(d);
        }
        DeleteUnrefreshedDrives();
        for (const LunEntry& l : entry.luns) {
            TestLun* lun = findLun(l.key);
            if (!lun) lun = new TestLun(this, m_model, l.key);
            lun->update(l);
        }
        DeleteUnrefreshedLuns();
    }

    // The cast holds because this back end creates no other kind of drive. The lock covers the
    // search only, not the use of the returned pointer.
    TestDrive* findDrive(const std::string& driveKey) {
        VdsLockGuard guard(lock());
        for (VdsDrive* d : drives())
            if (static_cast<TestDrive*>(d)->key == driveKey) return static_cast<TestDrive*>(d);
        return nullptr;
    }
    TestLun* findLun(const std::string& lunKey) {
        VdsLockGuard guard(lock());
        for (VdsLun* l : luns())
            if (static_cast<TestLun*>(l)->key == lunKey) return static_cast<TestLun*>(l);
        return nullptr;
    }

    HRESULT Rescan() override {
        ++rescans;
        return S_OK;
    }
    // Takes the route of a real change: the LUN is entered in the model, a refresh builds its
    // object, and the object is then looked up by key.
    HRESULT CreateLun(VDS_LUN_TYPE, ULONGLONG sizeInBytes, const std::vector<VDS_OBJECT_ID>&, const WCHAR*,
                      const VDS_HINTS&, VDS_ASYNC_OUTPUT& output) override {
        // Runs with no model lock held, so the hook may edit the model or wait on a latch without
        // blocking other users of it.
        if (m_model.onCreateLun) m_model.onCreateLun(key);
        if (FAILED(m_model.createLunResult)) return m_model.createLunResult;
        std::string lunKey = key + "-new" + std::to_string(++m_model.createdLuns);
        {
            std::lock_guard<std::mutex> guard(m_model.lock);
            // Logs the size in whole MiB: 10485760 bytes for subsystem "a" give "create a 10 MiB".
            m_model.workLog.push_back("create " + key + " " + std::to_string(sizeInBytes >> 20) + " MiB");
        }
        m_model.addLun(key, LunEntry{lunKey, sizeInBytes / 512, {}, "Vendor", "Product", lunKey});
        provider()->RefreshProvider();
        // Held from the lookup until the reference is taken, so that a thread needing the provider
        // lock cannot drop the LUN in between.
        VdsHwProvider::Lock providerLock(*provider());
        TestLun* lun = findLun(lunKey);
        // Happens, for example, when the hook removed this subsystem from the model: addLun then
        // had nowhere to put the entry.
        if (!lun) return E_FAIL;
        // This reference belongs to whoever receives the output.
        lun->wrapper()->AddRef();
        output.cl.pLunUnk = lun->wrapper();
        return S_OK;
    }
    // Offers 1 MiB for each drive plus one more: two drives give 3 MiB, and an empty list still
    // gives 1 MiB.
    HRESULT QueryMaxLunCreateSize(VDS_LUN_TYPE, const std::vector<VDS_OBJECT_ID>& drives, const VDS_HINTS&,
                                  ULONGLONG* maxBytes) override {
        *maxBytes = 512ull * 2048 * (drives.size() + 1);
        return S_OK;
    }

    std::string key;
    std::atomic<int> rescans{0};

protected:
    ~TestSubSystem() override { ++m_model.subSystemsFreed; }

private:
    TestModel& m_model;
};

// Defined after TestSubSystem because it needs that class's findDrive.
inline void TestLun::update(const LunEntry& entry) {
    setRefreshed(true);
    {
        VdsLockGuard guard(subSystem()->lock());
        properties().ullSize = entry.blocks * 512;
        properties().status = VDS_LS_ONLINE;
        // strncpy fills the rest of its range with zeros, so a shorter text leaves nothing of a
        // longer earlier one.
        std::strncpy(vendorBuffer(), entry.vendor.c_str(), 31);
        std::strncpy(productBuffer(), entry.product.c_str(), 31);
        std::strncpy(serialBuffer(), entry.serial.c_str(), 63);
    }
    // Properties are renewed on each refresh, but the plex is built once; otherwise each refresh
    // would add another plex to the same LUN.
    if (m_built) return;
    m_built = true;
    auto* plex = new VdsLunPlex(this);
    for (const ExtentEntry& e : entry.extents) {
        TestDrive* drive = static_cast<TestSubSystem*>(subSystem())->findDrive(e.drive);
        new VdsLunExtent(plex, drive, e.offset, e.size);
    }
}

class TestProvider final : public VdsHwProvider {
public:
    TestProvider(CVdsHwProvider* com, TestModel& model) : VdsHwProvider(com), m_model(model) {}

    HRESULT RescanAll() override { return S_OK; }
    HRESULT Refresh() override {
        ++m_model.refreshes;
        // Starts the mark and sweep: clear the marks, let each update set them again, then delete
        // what stayed unmarked.
        ClearRefreshedMarks();
        for (const SubSystemEntry& entry : m_model.snapshot()) {
            TestSubSystem* subSystem = find(entry.key);
            if (!subSystem) subSystem = new TestSubSystem(this, m_model, entry.key);
            subSystem->update(entry);
        }
        DeleteUnrefreshed(subSystems(), VDS_OT_SUB_SYSTEM);
        return S_OK;
    }
    HRESULT GetProviderType(VDS_HWPROVIDER_TYPE* type) override {
        *type = VDS_HWT_PCI_RAID;
        return S_OK;
    }
    HRESULT Init() override {
        copy(nameBuffer(), "Test Provider");
        copy(versionBuffer(), "1.0");
        properties().type = VDS_PT_HARDWARE;
        properties().ulFlags = VDS_PF_INTERNAL_HARDWARE_PROVIDER;
        // Builds the first object tree, and passes a failure on as the result of Init.
        return RefreshProvider();
    }

    TestSubSystem* find(const std::string& key) {
        Lock lock(*this);
        for (VdsSubSystem* s : subSystems())
            if (static_cast<TestSubSystem*>(s)->key == key) return static_cast<TestSubSystem*>(s);
        return nullptr;
    }

private:
    // Has no bound, so it is only fit for literals known to be shorter than the buffer.
    static void copy(WCHAR* buffer, const char* text) {
        size_t i = 0;
        for (; text[i]; ++i) buffer[i] = static_cast<WCHAR>(text[i]);
        buffer[i] = 0;
    }
    TestModel& m_model;
};

// The factory reaches the fixture's model through this pointer (the factory is a plain function).
inline TestModel* g_model = nullptr;
// The provider made last, not owned here; load() picks it up from this pointer once OnLoad has
// succeeded.
inline TestProvider* g_provider = nullptr;

inline VdsHwProvider* makeTestProvider(CVdsHwProvider* com) {
    g_provider = new TestProvider(com, *g_model);
    return g_provider;
}

inline std::vector<std::string> g_events;
inline void recordEvent(const char* text) { g_events.push_back(text); }

// The service's advise sink: records every batch; a test may act inside OnNotify.
class TestSink final : public IVdsAdviseSink {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IVdsAdviseSink)) {
            *ppv = static_cast<IVdsAdviseSink*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Never deletes, because the sink is a member of the fixture. The count starts at 1, so a
    // value other than 1 afterwards shows an unbalanced reference.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE OnNotify(LONG count, VDS_NOTIFICATION* records) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            // Copies the records, so a test can read them after the call has returned.
            batches.emplace_back(records, records + count);
        }
        // Called after the lock is left: a hook that calls takeBatches would otherwise block on
        // the same non-recursive mutex.
        if (onNotify) onNotify();
        return S_OK;
    }
    std::vector<std::vector<VDS_NOTIFICATION>> takeBatches() {
        std::lock_guard<std::mutex> guard(lock);
        // Leaves the list empty, so the next call returns only batches that arrived since.
        return std::exchange(batches, {});
    }
    std::atomic<ULONG> refs{1};
    std::mutex lock;
    std::vector<std::vector<VDS_NOTIFICATION>> batches;
    std::function<void()> onNotify;
};

// The callback object handed to OnLoad: gives out the sink, or nothing when there is none.
class TestCallback final : public IUnknown {
public:
    explicit TestCallback(IVdsAdviseSink* sink) : m_sink(sink) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (m_sink && IsEqualGUID(riid, IID_IVdsAdviseSink)) return m_sink->QueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // A fixed count, because the object lives on the stack of load() and must not be used after
    // that returns.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

private:
    IVdsAdviseSink* m_sink;
};

// Runs f on a thread of its own and fails (ending the process, since the thread cannot be taken back) when
// it has not returned within a generous bound: a deadlock fails the test instead of hanging it.
inline void bounded(const std::function<void()>& f, int seconds = 120) {
    auto done = std::async(std::launch::async, f);
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::cerr << "deadlock: the step did not finish within " << seconds << " seconds" << std::endl;
        // Returning is no way out: the destructor of a future from std::async waits for its thread
        // and would hang as well.
        std::_Exit(3);
    }
    // Rethrows on the calling thread whatever f threw.
    done.get();
}

// A provider loaded over a model, with the sink attached; unloaded at the end.
class ProviderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        stor::seam::useVirtualClock();
        g_model = &model;
        g_events.clear();
        com = CVdsHwProvider::create(&makeTestProvider, &recordEvent);
        ASSERT_NE(com, nullptr);
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp failed, and com is null then.
        if (com) {
            com->OnUnload(TRUE);
            com->Release();
        }
        g_model = nullptr;
        g_provider = nullptr;
    }
    // Loads with the sink (or, with withSink false, a callback without one).
    void load(bool withSink = true) {
        TestCallback callback(withSink ? &sink : nullptr);
        ASSERT_EQ(com->OnLoad(nullptr, &callback), S_OK);
        provider = g_provider;
    }
    // Needs a successful load() first; provider is null until then.
    TestSubSystem* subSystem(const std::string& key) { return provider->find(key); }
    IVdsSubSystem* subSystemCom(const std::string& key) {
        TestSubSystem* s = subSystem(key);
        return s ? s->com() : nullptr;
    }
    void refresh() { ASSERT_EQ(provider->RefreshProvider(), S_OK); }

    TestModel model;
    TestSink sink;
    CVdsHwProvider* com = nullptr;
    TestProvider* provider = nullptr;
};

// Every object an enumerator hands out, each with the reference Next gave it (the caller releases them).
inline std::vector<IUnknown*> takeAll(IEnumVdsObject* enumerator) {
    std::vector<IUnknown*> all;
    for (;;) {
        IUnknown* object = nullptr;
        ULONG fetched = 0;
        HRESULT hr = enumerator->Next(1, &object, &fetched);
        // Checked before the result, so an object delivered together with a code other than S_OK
        // is still kept. Such a code ends the loop, whether it means the end or a failure.
        if (fetched == 1) all.push_back(object);
        if (hr != S_OK) break;
    }
    return all;
}

// The same, released at once: the pointers only identify the objects.
inline std::vector<IUnknown*> drain(IEnumVdsObject* enumerator) {
    std::vector<IUnknown*> all = takeAll(enumerator);
    for (IUnknown* object : all) object->Release();
    return all;
}

// For "a" and 2 it gives drives "a-d0" in slot 0 and "a-d1" in slot 1, both on bus 0 with 1000000
// blocks, and no LUNs.
inline SubSystemEntry simpleSubSystem(const std::string& key, int drives = 2) {
    SubSystemEntry entry{key, {}, {}};
    for (int i = 0; i < drives; ++i)
        entry.drives.push_back(DriveEntry{key + "-d" + std::to_string(i), 0, static_cast<SHORT>(i), 1000000, 64, 0});
    return entry;
}

}  // namespace vdstest
