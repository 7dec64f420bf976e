// Asynchronous operations: the IVdsAsync object that reports an operation's state, the operation classes the
// LUN-changing methods queue, and the per-subsystem worker thread that runs them one at a time.
#pragma once

#include <atomic>
#include <deque>
#include "vds/VdsLock.h"
#include <string>
#include <vector>

#include "platform/vds.h"
#include "vds/VdsCom.h"
#include "vds/VdsRef.h"

namespace vds {

class VdsSubSystem;
class VdsLun;

// The state of one operation as VDS sees it. The state is atomic because Wait polls it without the lock.
class CVdsAsync final : public IVdsAsync, public VdsComRefCount {
public:
    enum State : LONG { Queued = 0, Running = 1, Done = 2, Failed = 3 };

    // E_OUTOFMEMORY (thrown as a bare HRESULT) when the object cannot be allocated.
    static CVdsAsync* create(VDS_ASYNC_OUTPUT_TYPE type);

    // Internal calls, each under the object's lock.
    bool tryStart();              // queued -> running; false in any other state
    void complete(HRESULT hr);    // result hr, 100 percent, done
    void cancelled();             // VDS_E_OPERATION_CANCELED, failed
    void fail(HRESULT hr);        // hr when it is a failure (else E_INVALIDARG), failed
    LONG state() const { return m_state.load(std::memory_order_acquire); }
    // The record the running operation fills; read by Wait only once the state is final.
    VDS_ASYNC_OUTPUT& output() { return m_output; }

    STOR_VDS_IUNKNOWN
    HRESULT STDMETHODCALLTYPE Cancel() override;
    HRESULT STDMETHODCALLTYPE Wait(HRESULT* pHrResult, VDS_ASYNC_OUTPUT* pAsyncOut) override;
    HRESULT STDMETHODCALLTYPE QueryStatus(HRESULT* pHrResult, ULONG* pulPercentCompleted) override;

private:
    explicit CVdsAsync(VDS_ASYNC_OUTPUT_TYPE type);
    ~CVdsAsync() override;
    void* interfaceFor(REFIID riid);

    VdsLock m_lock;
    std::atomic<LONG> m_state{Queued};
    HRESULT m_result = VDS_E_OPERATION_PENDING;
    ULONG m_percent = 0;
    VDS_ASYNC_OUTPUT m_output{};
};

// Base of the queued operations: the operation code, its CVdsAsync (one reference held) and the work.
// Every operation keeps its own copies of what it reads later: the caller's arrays are gone once the
// queuing call returns.
class VdsAsync {
public:
    explicit VdsAsync(VDS_ASYNC_OUTPUT_TYPE code);
    virtual ~VdsAsync();
    VdsAsync(const VdsAsync&) = delete;
    VdsAsync& operator=(const VdsAsync&) = delete;

    VDS_ASYNC_OUTPUT_TYPE code() const { return m_code; }
    CVdsAsync* async() const { return m_async; }
    virtual HRESULT DoWork(VDS_ASYNC_OUTPUT& output) = 0;

private:
    VDS_ASYNC_OUTPUT_TYPE m_code;
    CVdsAsync* m_async;
};

class VdsAsyncCreateLun final : public VdsAsync {
public:
    VdsAsyncCreateLun(VdsSubSystem* subSystem, VDS_LUN_TYPE type, ULONGLONG sizeInBytes, const VDS_OBJECT_ID* driveIds,
                      LONG numDrives, const WCHAR* unmaskingList, const VDS_HINTS& hints);
    ~VdsAsyncCreateLun() override;
    HRESULT DoWork(VDS_ASYNC_OUTPUT& output) override;

private:
    VdsRef<VdsSubSystem> m_subSystem;
    VDS_LUN_TYPE m_type;
    ULONGLONG m_size;
    std::vector<VDS_OBJECT_ID> m_drives;
    std::basic_string<WCHAR> m_unmaskingList;
    VDS_HINTS m_hints;
};

class VdsAsyncExtendLun final : public VdsAsync {
public:
    VdsAsyncExtendLun(VdsLun* lun, ULONGLONG bytesToAdd, const VDS_OBJECT_ID* driveIds, LONG numDrives);
    ~VdsAsyncExtendLun() override;
    HRESULT DoWork(VDS_ASYNC_OUTPUT& output) override;

private:
    VdsRef<VdsLun> m_lun;
    ULONGLONG m_size;
    std::vector<VDS_OBJECT_ID> m_drives;
};

class VdsAsyncShrinkLun final : public VdsAsync {
public:
    VdsAsyncShrinkLun(VdsLun* lun, ULONGLONG bytesToRemove);
    ~VdsAsyncShrinkLun() override;
    HRESULT DoWork(VDS_ASYNC_OUTPUT& output) override;

private:
    VdsRef<VdsLun> m_lun;
    ULONGLONG m_size;
};

class VdsAsyncAddPlex final : public VdsAsync {
public:
    VdsAsyncAddPlex(VdsLun* lun, const VDS_OBJECT_ID& lunToAdd);
    ~VdsAsyncAddPlex() override;
    HRESULT DoWork(VDS_ASYNC_OUTPUT& output) override;

private:
    VdsRef<VdsLun> m_lun;
    VDS_OBJECT_ID m_lunToAdd;
};

class VdsAsyncRemovePlex final : public VdsAsync {
public:
    VdsAsyncRemovePlex(VdsLun* lun, const VDS_OBJECT_ID& plexId);
    ~VdsAsyncRemovePlex() override;
    HRESULT DoWork(VDS_ASYNC_OUTPUT& output) override;

private:
    VdsRef<VdsLun> m_lun;
    VDS_OBJECT_ID m_plexId;
};

class VdsAsyncRecover final : public VdsAsync {
public:
    explicit VdsAsyncRecover(VdsLun* lun);
    ~VdsAsyncRecover() override;
    HRESULT DoWork(VDS_ASYNC_OUTPUT& output) override;

private:
    VdsRef<VdsLun> m_lun;
};

// One per subsystem. A thread exists only while operations are queued: the first Enqueue of an idle worker
// starts one, and it ends as soon as the queue is empty (closing its own handle), so the next Enqueue starts
// a new one. Stop waits for the thread to end and joins it; it must not run on the worker's own thread.
class VdsAsyncWorkerThread {
public:
    enum State : LONG { Stopped = 0, Starting = 1, Running = 2, Exiting = 3 };

    VdsAsyncWorkerThread() = default;
    ~VdsAsyncWorkerThread();
    VdsAsyncWorkerThread(const VdsAsyncWorkerThread&) = delete;
    VdsAsyncWorkerThread& operator=(const VdsAsyncWorkerThread&) = delete;

    // Takes ownership of the operation. After Stop (or requestStop) began, it is cancelled and deleted at once.
    void Enqueue(VdsAsync* operation);
    // Sets the stop flag, waits until no thread runs, joins it, and cancels whatever is still queued.
    void Stop();
    // Sets the stop flag only: later operations end cancelled, queued ones still run.
    void requestStop();
    // Ends every operation still waiting in the queue as cancelled (as IVdsAsync::Cancel would); they stay
    // queued until the thread or Stop deletes them without running. The one the thread runs goes on.
    void cancelQueued();
    // True on the thread this worker is running right now.
    bool isCurrentThread() const;
    // Hands the rest of an owner's destruction to the worker's own thread: `finish(context)` runs on that
    // thread after it has left its loop, as its last act. Answers false when no thread of this worker runs
    // (the caller then finishes itself).
    bool finishOnExit(void (*finish)(void*), void* context);
    LONG state() const { return m_state.load(std::memory_order_acquire); }

    // Thread creation, replaceable by tests to make starts fail.
    using ThreadStarter = HANDLE (*)(unsigned(WINAPI* body)(void*), void* argument, DWORD* threadId);
    static void setThreadStarter(ThreadStarter starter);

private:
    static unsigned WINAPI threadProc(void* argument);
    void run();
    bool startThread();

    VdsLock m_lock;
    std::atomic<LONG> m_state{Stopped};
    bool m_stop = false;
    std::deque<VdsAsync*> m_queue;
    HANDLE m_thread = nullptr;
    std::atomic<DWORD> m_threadId{0};
    void (*m_finish)(void*) = nullptr;
    void* m_finishContext = nullptr;
};

}  // namespace vds
