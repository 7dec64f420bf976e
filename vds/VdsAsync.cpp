// Asynchronous operations and the worker thread.
#include "vds/VdsAsync.h"

#include <new>

#include "vds/VdsException.h"
#include "vds/VdsHandler.h"
#include "vds/VdsModel.h"

namespace vds {

// ---- CVdsAsync ----

CVdsAsync::CVdsAsync(VDS_ASYNC_OUTPUT_TYPE type) { m_output.type = type; }

// The destructor is private, so the object goes only through the last Release. That may come from
// the operation or from a client that kept the interface longer.
CVdsAsync::~CVdsAsync() {
    // The reference the operation put into the output; each Wait handed out one of its own.
    if (m_output.type == VDS_ASYNCOUT_CREATELUN && m_output.cl.pLunUnk) m_output.cl.pLunUnk->Release();
}

CVdsAsync* CVdsAsync::create(VDS_ASYNC_OUTPUT_TYPE type) {
    // The count starts at 1 and that reference belongs to the creator. VdsAsync keeps it and drops
    // it in its destructor.
    auto* async = new (std::nothrow) CVdsAsync(type);
    if (!async) throw static_cast<HRESULT>(E_OUTOFMEMORY);
    return async;
}

void* CVdsAsync::interfaceFor(REFIID riid) {
    // The cast matters because the result travels as void*. The class has two bases, and a COM
    // client needs the pointer to the IVdsAsync part.
    if (sameIid(riid, IID_IUnknown) || sameIid(riid, IID_IVdsAsync)) return static_cast<IVdsAsync*>(this);
    return nullptr;
}

bool CVdsAsync::tryStart() {
    VdsLockGuard guard(m_lock);
    // Checked and changed under the same lock as in Cancel, so either the start or the
    // cancellation wins. An operation that already failed in its constructor is refused here too,
    // which is how the worker skips its work.
    if (m_state.load() != Queued) return false;
    m_result = VDS_E_OPERATION_PENDING;
    m_state.store(Running, std::memory_order_release);
    return true;
}

void CVdsAsync::complete(HRESULT hr) {
    VdsLockGuard guard(m_lock);
    // Done says that the work ran, not that it succeeded: hr may be a failure. Result and
    // percentage are stored before the state, because Wait leaves its polling loop as soon as it
    // sees a final state.
    m_result = hr;
    m_percent = 100;
    m_state.store(Done, std::memory_order_release);
}

void CVdsAsync::cancelled() {
    VdsLockGuard guard(m_lock);
    // Unlike Cancel this does not look at the state first. The worker uses it for operations it
    // drops without running them.
    m_result = VDS_E_OPERATION_CANCELED;
    m_state.store(Failed, std::memory_order_release);
}

void CVdsAsync::fail(HRESULT hr) {
    VdsLockGuard guard(m_lock);
    // A success code cannot describe a failed operation, so fail(S_OK) stores E_INVALIDARG. The
    // constructors below call this before the operation is queued.
    m_result = FAILED(hr) ? hr : E_INVALIDARG;
    m_state.store(Failed, std::memory_order_release);
}

HRESULT STDMETHODCALLTYPE CVdsAsync::Cancel() {
    try {
        VdsLockGuard guard(m_lock);
        // Only a queued operation can be cancelled. A running one goes on, and a second Cancel
        // gets the same answer because the first one left the state at Failed.
        if (m_state.load() != Queued) return VDS_E_CANCEL_TOO_LATE;
        m_result = VDS_E_OPERATION_CANCELED;
        m_state.store(Failed, std::memory_order_release);
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT STDMETHODCALLTYPE CVdsAsync::Wait(HRESULT* pHrResult, VDS_ASYNC_OUTPUT* pAsyncOut) {
    if (!pHrResult || !pAsyncOut) return E_POINTER;
    // Polls without the lock and without a time limit, so the caller may return up to about 250 ms
    // after the operation has ended.
    for (;;) {
        LONG state = m_state.load(std::memory_order_acquire);
        if (state == Done || state == Failed) break;
        Sleep(250);
    }
    // The final state is stored while its writer holds the lock, so taking it here also waits
    // until that writer has left.
    VdsLockGuard guard(m_lock);
    *pHrResult = m_result;
    *pAsyncOut = m_output;
    // Every successful Wait hands the caller a reference of its own.
    if (pAsyncOut->type == VDS_ASYNCOUT_CREATELUN && pAsyncOut->cl.pLunUnk) pAsyncOut->cl.pLunUnk->AddRef();
    // S_OK only says that the wait worked. The outcome of the operation itself is in *pHrResult.
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CVdsAsync::QueryStatus(HRESULT* pHrResult, ULONG* pulPercentCompleted) {
    if (!pHrResult || !pulPercentCompleted) return E_POINTER;
    // Result and percentage are read under one lock and so belong together. The percentage goes
    // from 0 straight to 100 in complete; an operation that was cancelled or failed early stays at
    // 0.
    VdsLockGuard guard(m_lock);
    *pHrResult = m_result;
    *pulPercentCompleted = m_percent;
    return S_OK;
}

// ---- Operations ----

VdsAsync::VdsAsync(VDS_ASYNC_OUTPUT_TYPE code) : m_code(code), m_async(CVdsAsync::create(code)) {}

// Drops only the operation's own reference. A client holding the IVdsAsync can still call Wait or
// QueryStatus after the worker has deleted the operation.
VdsAsync::~VdsAsync() { m_async->Release(); }

namespace {

std::vector<VDS_OBJECT_ID> copyIds(const VDS_OBJECT_ID* ids, LONG count) {
    std::vector<VDS_OBJECT_ID> list;
    // A null array or a count of zero or less gives an empty list, so a negative LONG does not
    // reach the pointer arithmetic.
    if (ids && count > 0) list.assign(ids, ids + count);
    return list;
}

// Fails the operation with the first drive that cannot take part in a creation.
void validateDrives(VdsAsync& operation, VdsSubSystem& subSystem, const std::vector<VDS_OBJECT_ID>& drives) {
    // Checks in the caller's order and stops at the first failure, whose code becomes the result.
    // An empty list passes.
    for (const VDS_OBJECT_ID& drive : drives) {
        HRESULT hr = subSystem.ValidateDriveForCreation(drive);
        if (FAILED(hr)) {
            operation.async()->fail(hr);
            return;
        }
    }
}

}  // namespace

VdsAsyncCreateLun::VdsAsyncCreateLun(VdsSubSystem* subSystem, VDS_LUN_TYPE type, ULONGLONG sizeInBytes,
                                     const VDS_OBJECT_ID* driveIds, LONG numDrives, const WCHAR* unmaskingList,
                                     const VDS_HINTS& hints)
    : VdsAsync(VDS_ASYNCOUT_CREATELUN),
      m_subSystem(subSystem),
      m_type(type),
      m_size(sizeInBytes),
      m_drives(copyIds(driveIds, numDrives)),
      m_unmaskingList(unmaskingList ? unmaskingList : STOR_WIDE("")),
      m_hints(hints) {
    // The base class is already built here, so async() can be used. A bad drive is recorded in the
    // state instead of thrown: the operation can still be queued, tryStart then refuses it, and
    // the worker deletes it without calling DoWork.
    validateDrives(*this, *m_subSystem, m_drives);
}

VdsAsyncCreateLun::~VdsAsyncCreateLun() = default;

HRESULT VdsAsyncCreateLun::DoWork(VDS_ASYNC_OUTPUT& output) {
    return m_subSystem->CreateLun(m_type, m_size, m_drives, m_unmaskingList.c_str(), m_hints, output);
}

VdsAsyncExtendLun::VdsAsyncExtendLun(VdsLun* lun, ULONGLONG bytesToAdd, const VDS_OBJECT_ID* driveIds, LONG numDrives)
    : VdsAsync(VDS_ASYNCOUT_EXTENDLUN), m_lun(lun), m_size(bytesToAdd), m_drives(copyIds(driveIds, numDrives)) {
    // The drives are looked up in the subsystem of the LUN being extended, with the same early
    // failure as for a creation.
    validateDrives(*this, *m_lun->subSystem(), m_drives);
}

VdsAsyncExtendLun::~VdsAsyncExtendLun() = default;

HRESULT VdsAsyncExtendLun::DoWork(VDS_ASYNC_OUTPUT& output) { return m_lun->Extend(m_size, m_drives, output); }

VdsAsyncShrinkLun::VdsAsyncShrinkLun(VdsLun* lun, ULONGLONG bytesToRemove)
    : VdsAsync(VDS_ASYNCOUT_SHRINKLUN), m_lun(lun), m_size(bytesToRemove) {}

VdsAsyncShrinkLun::~VdsAsyncShrinkLun() = default;

HRESULT VdsAsyncShrinkLun::DoWork(VDS_ASYNC_OUTPUT& output) { return m_lun->Shrink(m_size, output); }

VdsAsyncAddPlex::VdsAsyncAddPlex(VdsLun* lun, const VDS_OBJECT_ID& lunToAdd)
    : VdsAsync(VDS_ASYNCOUT_ADDLUNPLEX), m_lun(lun), m_lunToAdd(lunToAdd) {
    // Only tells early whether the LUN exists. The id is kept, not the object found, so DoWork
    // passes the id on when its turn comes.
    if (!m_lun->subSystem()->FindLun(m_lunToAdd)) async()->fail(VDS_E_OBJECT_NOT_FOUND);
}

VdsAsyncAddPlex::~VdsAsyncAddPlex() = default;

HRESULT VdsAsyncAddPlex::DoWork(VDS_ASYNC_OUTPUT& output) { return m_lun->AddPlex(m_lunToAdd, output); }

VdsAsyncRemovePlex::VdsAsyncRemovePlex(VdsLun* lun, const VDS_OBJECT_ID& plexId)
    : VdsAsync(VDS_ASYNCOUT_REMOVELUNPLEX), m_lun(lun), m_plexId(plexId) {
    // Same early test as for adding a plex, but against the plexes of the subsystem.
    if (!m_lun->subSystem()->FindPlex(m_plexId)) async()->fail(VDS_E_OBJECT_NOT_FOUND);
}

VdsAsyncRemovePlex::~VdsAsyncRemovePlex() = default;

HRESULT VdsAsyncRemovePlex::DoWork(VDS_ASYNC_OUTPUT& output) { return m_lun->RemovePlex(m_plexId, output); }

VdsAsyncRecover::VdsAsyncRecover(VdsLun* lun) : VdsAsync(VDS_ASYNCOUT_RECOVERLUN), m_lun(lun) {}

VdsAsyncRecover::~VdsAsyncRecover() = default;

HRESULT VdsAsyncRecover::DoWork(VDS_ASYNC_OUTPUT& output) { return m_lun->Recover(output); }

// ---- VdsAsyncWorkerThread ----

namespace {

HANDLE startWithRuntime(unsigned(WINAPI* body)(void*), void* argument, DWORD* threadId) {
    unsigned id = 0;
    // _beginthreadex sets up the C runtime for the new thread and returns 0 on failure, which
    // becomes a null handle. The caller owns the handle and has to close it.
    auto handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, body, argument, 0, &id));
    if (threadId) *threadId = id;
    return handle;
}

// Atomic because setThreadStarter may replace it while a worker is starting a thread. A null
// starter brings back startWithRuntime.
std::atomic<VdsAsyncWorkerThread::ThreadStarter> g_starter{&startWithRuntime};

constexpr int kStartAttempts = 101;

}  // namespace

void VdsAsyncWorkerThread::setThreadStarter(ThreadStarter starter) {
    g_starter.store(starter ? starter : &startWithRuntime);
}

VdsAsyncWorkerThread::~VdsAsyncWorkerThread() {
    // Does not wait for a thread. One that still ran would go on using these members, so the
    // thread must have ended before, through Stop or in the finish callback.
    for (VdsAsync* operation : m_queue) {
        operation->async()->cancelled();
        delete operation;
    }
    if (m_thread) CloseHandle(m_thread);
}

void VdsAsyncWorkerThread::Enqueue(VdsAsync* operation) {
    if (!operation) return;
    for (;;) {
        {
            VdsLockGuard guard(m_lock);
            if (m_state.load() != Exiting) {
                // Tested under the same lock that sets the flag, so an operation is either queued
                // before the stop or cancelled below.
                if (m_stop) break;
                try {
                    m_queue.push_back(operation);
                } catch (...) {
                    return;  // not queued: its IVdsAsync stays queued, as when no thread could start
                }
                // In any state but Stopped a thread is running or another Enqueue is starting one,
                // and that thread will take this operation from the queue.
                if (m_state.load() != Stopped) return;
                // Set before the lock is released, so that a second Enqueue arriving now does not
                // start another thread.
                m_state.store(Starting);
                goto start;
            }
        }
        Sleep(0);
    }
    // Stopping: the operation never runs.
    operation->async()->cancelled();
    delete operation;
    return;
start:
    // Up to 101 attempts with only a yield between them. The lock is free between attempts, so
    // other callers can queue meanwhile.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (startThread()) return;
        Sleep(0);
    }
    // Every start failed: the operations stay queued until the next Enqueue starts a thread.
    VdsLockGuard guard(m_lock);
    m_state.store(Stopped);
}

bool VdsAsyncWorkerThread::startThread() {
    constexpr const char* kMethod = "VdsAsyncWorkerThread::StartThread()";
    // The lock is held while the handle is stored: the new thread's first step waits for it.
    VdsLockGuard guard(m_lock);
    DWORD id = 0;
    HANDLE thread = g_starter.load()(&VdsAsyncWorkerThread::threadProc, this, &id);
    if (!thread) {
        try {
            // Thrown and caught on the spot so that logCaughtException runs inside a handler.
            throw VdsException(kMethod, "failed to start async worker thread", 0);
        } catch (...) {
            logCaughtException(kMethod);
        }
        return false;
    }
    m_thread = thread;
    return true;
}

unsigned WINAPI VdsAsyncWorkerThread::threadProc(void* argument) {
    if (!argument) return static_cast<unsigned>(E_POINTER);
    // An exception that left the thread function would end the whole process.
    try {
        static_cast<VdsAsyncWorkerThread*>(argument)->run();
    } catch (...) {
    }
    return 0;
}

void VdsAsyncWorkerThread::run() {
    {
        VdsLockGuard guard(m_lock);
        m_state.store(Running);
        m_threadId.store(GetCurrentThreadId());
    }
    HANDLE ownHandle = nullptr;
    void (*finish)(void*) = nullptr;
    void* finishContext = nullptr;
    for (;;) {
        VdsAsync* operation = nullptr;
        {
            VdsLockGuard guard(m_lock);
            // Finding the queue empty and storing Stopped happen under one lock. An Enqueue
            // therefore either comes before, and its operation is still run, or comes after and
            // starts a new thread.
            if (m_queue.empty()) {
                // The queue is checked before the stop flag: everything queued has run. Nobody joins a
                // thread that ends unasked (or that finishes its owner), so it closes its own handle.
                finish = m_finish;
                finishContext = m_finishContext;
                if (!m_stop || finish) {
                    ownHandle = m_thread;
                    m_thread = nullptr;
                }
                // Cleared before the finish callback runs, so inside the callback isCurrentThread
                // answers false.
                m_threadId.store(0);
                m_state.store(Stopped, std::memory_order_release);
                break;
            }
            operation = m_queue.front();
            m_queue.pop_front();
        }
        CVdsAsync* async = operation->async();
        if (async->tryStart()) {
            HRESULT hr;
            try {
                hr = operation->DoWork(async->output());
            } catch (...) {
                // An exception becomes the result of this one operation; the loop goes on with the
                // next.
                hr = E_UNEXPECTED;
            }
            async->complete(hr);
        }
        // Done outside the lock, since this may drop the last reference to a LUN or subsystem.
        delete operation;
    }
    // From here on nothing of the worker is touched: its owner may be gone.
    if (ownHandle) CloseHandle(ownHandle);
    if (finish) finish(finishContext);
}

void VdsAsyncWorkerThread::requestStop() {
    VdsLockGuard guard(m_lock);
    m_stop = true;
}

void VdsAsyncWorkerThread::cancelQueued() {
    VdsLockGuard guard(m_lock);
    // Cancel answers VDS_E_CANCEL_TOO_LATE for an entry that already failed, and that entry keeps
    // its first result. Nothing is removed from the queue here.
    for (VdsAsync* operation : m_queue) operation->async()->Cancel();
}

bool VdsAsyncWorkerThread::isCurrentThread() const {
    DWORD id = m_threadId.load();
    // The id is 0 while no thread runs, and no real thread has the id 0.
    return id != 0 && id == GetCurrentThreadId();
}

bool VdsAsyncWorkerThread::finishOnExit(void (*finish)(void*), void* context) {
    VdsLockGuard guard(m_lock);
    if (m_threadId.load() != GetCurrentThreadId()) return false;
    // New operations are refused from here on, but those already queued still run before the loop
    // ends and picks up the callback.
    m_stop = true;
    m_finish = finish;
    m_finishContext = context;
    return true;
}

void VdsAsyncWorkerThread::Stop() {
    {
        VdsLockGuard guard(m_lock);
        m_stop = true;
    }
    for (;;) {
        HANDLE running = nullptr;
        {
            VdsLockGuard guard(m_lock);
            // Starting counts as not stopped: the loop yields until the thread is running or every
            // attempt to start it has failed.
            if (m_state.load() == Stopped) break;
            if (m_state.load() == Running) running = m_thread;
        }
        // A running thread leaves its handle to Stop once the flag is set, so waiting on it is safe.
        if (running)
            WaitForSingleObject(running, INFINITE);
        else
            Sleep(0);
    }
    HANDLE thread;
    std::deque<VdsAsync*> left;
    {
        VdsLockGuard guard(m_lock);
        thread = m_thread;
        m_thread = nullptr;
        left.swap(m_queue);
    }
    if (thread) {
        // The state turns Stopped shortly before the thread function returns, so this wait covers
        // its last steps. The handle is null when the thread ended by itself earlier and closed
        // it.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    // Operations remain here when no thread could be started for them. They are cancelled outside
    // the lock so that a Wait on them returns.
    for (VdsAsync* operation : left) {
        operation->async()->cancelled();
        delete operation;
    }
}

}  // namespace vds
