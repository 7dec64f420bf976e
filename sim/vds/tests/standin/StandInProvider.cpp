// A small stand-in VDS hardware provider for vdssim's tests: two subsystems with drives and LUNs held in
// memory, no controller. A hosted program ("vdsstandin"): -RegServer and -UnregServer register it with the
// service's loader; -Embedding serves its class until the last reference goes. Asynchronous work runs when
// the caller first waits for it or asks its status, so the call log of a script does not depend on timing.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hosted.h"
#include "platform/vds.h"
#include "platform/win32.h"

namespace {

// One class id has to serve three places: the registry key under CLSID, the RegisterProvider call
// and the class object the server registers. If they differed, COM could not get from the
// registration to the running server.
const CLSID CLSID_StandIn = {0x6a41c0d2, 0x3b7e, 0x4f15, {0x9d, 0x28, 0x70, 0xe1, 0x5c, 0x84, 0xa2, 0x39}};
// The key of the registration: RegisterProvider and UnregisterProvider both use it, and
// GetProperties reports it as the provider's id. It is separate from the class id.
const GUID kProviderId = {0x1e9b5f70, 0xc2d4, 0x4a83, {0xb6, 0x1f, 0x0d, 0x52, 0x97, 0xe8, 0x34, 0xc6}};
const GUID kVersionId = {0x93d07a1b, 0x58e2, 0x4c6f, {0x81, 0xa4, 0x2f, 0x6b, 0xd0, 0x19, 0x7e, 0x55}};
// The disk signature of the LUN that is there from the start (a created LUN's is its id).
const GUID kMirrorSignature = {0x0a1b2c3d, 0x4e5f, 0x4a6b, {0x8c, 0x7d, 0x6e, 0x5f, 0x40, 0x31, 0x22, 0x13}};
// 1073741824 bytes, the same for each drive. Free space is computed everywhere as this value minus
// the drive's used bytes, so used must not exceed it, or the unsigned difference would wrap to a
// huge number.
constexpr ULONGLONG kDriveSize = 1ull << 30;

// Copies UTF-16 text into memory from CoTaskMemAlloc, because the strings in the property
// structures pass to the caller, who frees them through COM. Null counts as empty text and gives a
// buffer with just the terminator; a failed allocation gives null. "SI-0001" takes 8 characters,
// or 16 bytes.
LPWSTR copyText(const char16_t* text) {
    size_t n = 0;
    while (text && text[n]) ++n;
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
    if (!out) return nullptr;
    std::copy(text, text + n, out);
    out[n] = 0;
    return out;
}
// The same for the char strings of a LUN's identification. The text must not be null, since strlen
// reads it at once; n + 1 bytes bring the terminator along.
char* copyNarrow(const char* text) {
    size_t n = std::strlen(text);
    auto* out = static_cast<char*>(CoTaskMemAlloc(n + 1));
    if (out) std::memcpy(out, text, n + 1);
    return out;
}

// The reference count and QueryInterface of every object; T names the interfaces it answers.
template <class Derived>
class Counted {
public:
    virtual ~Counted() = default;
    ULONG addRef() { return static_cast<ULONG>(++references_); }
    // The result of the decrement itself is tested, so exactly one thread sees 0 and deletes. The
    // deletion goes through the derived type, and the count returned is a local copy, because the
    // object may no longer exist at that point.
    ULONG release() {
        LONG left = --references_;
        if (left == 0) delete static_cast<Derived*>(this);
        return static_cast<ULONG>(left);
    }

private:
    // A new object starts with one reference, that of its creator. For drives, LUNs and subsystems
    // it becomes the model's reference, which OnUnload or Delete gives back.
    std::atomic<LONG> references_{1};
};

// A class with several COM interfaces has several IUnknown parts, so a plain conversion to
// IUnknown would be ambiguous. The primary interface settles which one unknown() gives, and it has
// to be the one QueryInterface returns for IID_IUnknown, since COM compares objects by that
// pointer. One AddRef and Release here override those of all the interfaces.
#define STANDIN_UNKNOWN(primary)                                                 \
    ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }               \
    ULONG STDMETHODCALLTYPE Release() override { return release(); }             \
    IUnknown* unknown() { return static_cast<primary*>(this); }

struct Model;
Model* model = nullptr;  // the loaded provider's objects; set by OnLoad, cleared by OnUnload
// Held while the model's lists, sizes and flags are walked or changed. Being recursive, it lets
// the same thread take it again, but another thread still waits. A sink that asks the provider
// something from a second thread would therefore block if a notification were sent with the lock
// held.
std::recursive_mutex modelLock;

class Subsystem;
class Drive;
class Lun;

// Notifications queued under the model's lock and delivered after it is released.
struct Pending {
    VDS_NOTIFICATION record;
};

// A drive belongs to one subsystem for its whole life and doesn't know its LUNs: they are found
// through the owner's list. A client may hold it longer than the model does, so methods that need
// the model ask gone() first.
class Drive final : public IVdsDrive, public IVdsMaintenance, public Counted<Drive> {
public:
    STANDIN_UNKNOWN(IVdsDrive)
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE GetProperties(VDS_DRIVE_PROP* prop) override;
    HRESULT STDMETHODCALLTYPE GetSubSystem(IVdsSubSystem** out) override;
    HRESULT STDMETHODCALLTYPE QueryExtents(VDS_DRIVE_EXTENT** extents, LONG* count) override;
    HRESULT STDMETHODCALLTYPE SetFlags(ULONG flags) override;
    HRESULT STDMETHODCALLTYPE ClearFlags(ULONG flags) override;
    // No status can be changed: naming the present one succeeds as a no-op, and another is
    // refused.
    HRESULT STDMETHODCALLTYPE SetStatus(VDS_DRIVE_STATUS status) override {
        return status == status_ ? S_OK : VDS_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE StartMaintenance(VDS_MAINTENANCE_OPERATION op) override {
        // A deleted drive is reported before the operation is judged. Blinking the light is the
        // one operation accepted, and nothing is recorded for it; stop and pulse come through here
        // as well and so give the same answers.
        return gone() ? VDS_E_OBJECT_DELETED : op == BlinkLight ? S_OK : VDS_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE StopMaintenance(VDS_MAINTENANCE_OPERATION op) override { return StartMaintenance(op); }
    HRESULT STDMETHODCALLTYPE PulseMaintenance(VDS_MAINTENANCE_OPERATION op, ULONG) override {
        return StartMaintenance(op);
    }
    bool gone();

    GUID id{};
    Subsystem* owner = nullptr;
    SHORT bus = 0, slot = 0;
    ULONG flags = VDS_DRF_UNASSIGNED;
    // Bytes taken by LUNs. Creating or extending a LUN raises it, deleting one lowers it, and the
    // free space and the assigned flag follow from it.
    ULONGLONG used = 0;
    VDS_DRIVE_STATUS status_ = VDS_DRS_ONLINE;
};

// One object with one reference count is both the LUN and its single plex. The two GetProperties
// methods, one for each interface, differ only in their parameter type, and plexId gives the plex
// an identity of its own in look-ups.
class Lun final : public IVdsLun, public IVdsLunNaming, public IVdsLunPlex, public Counted<Lun> {
public:
    STANDIN_UNKNOWN(IVdsLun)
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    // IVdsLun
    HRESULT STDMETHODCALLTYPE GetProperties(VDS_LUN_PROP* prop) override;
    HRESULT STDMETHODCALLTYPE GetSubSystem(IVdsSubSystem** out) override;
    HRESULT STDMETHODCALLTYPE GetIdentificationData(VDS_LUN_INFORMATION* info) override;
    HRESULT STDMETHODCALLTYPE QueryActiveControllers(IEnumVdsObject**) override { return VDS_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Extend(ULONGLONG bytes, VDS_OBJECT_ID* drives, LONG count, IVdsAsync** async) override;
    HRESULT STDMETHODCALLTYPE Shrink(ULONGLONG, IVdsAsync**) override { return gone() ? VDS_E_OBJECT_DELETED : VDS_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE QueryPlexes(IEnumVdsObject** out) override;
    HRESULT STDMETHODCALLTYPE AddPlex(VDS_OBJECT_ID, IVdsAsync**) override { return VDS_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE RemovePlex(VDS_OBJECT_ID, IVdsAsync**) override { return VDS_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Recover(IVdsAsync**) override { return VDS_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetMask(LPWSTR) override { return VDS_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Delete() override;
    HRESULT STDMETHODCALLTYPE AssociateControllers(VDS_OBJECT_ID*, LONG, VDS_OBJECT_ID*, LONG) override {
        return VDS_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE QueryHints(VDS_HINTS* hints) override;
    HRESULT STDMETHODCALLTYPE ApplyHints(VDS_HINTS* hints) override;
    HRESULT STDMETHODCALLTYPE SetStatus(VDS_LUN_STATUS status) override {
        return gone() ? VDS_E_OBJECT_DELETED : status == VDS_LS_ONLINE ? S_OK : VDS_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE QueryMaxLunExtendSize(VDS_OBJECT_ID* drives, LONG count, ULONGLONG* max) override;
    // IVdsLunNaming
    HRESULT STDMETHODCALLTYPE SetFriendlyName(LPWSTR name) override;
    // IVdsLunPlex: the LUN's one plex is the LUN itself seen through its plex interface.
    HRESULT STDMETHODCALLTYPE GetProperties(VDS_LUN_PLEX_PROP* prop) override;
    HRESULT STDMETHODCALLTYPE GetLun(IVdsLun** out) override;
    HRESULT STDMETHODCALLTYPE QueryExtents(VDS_DRIVE_EXTENT** extents, LONG* count) override;
    bool gone();

    GUID id{}, plexId{}, signature{};
    Subsystem* owner = nullptr;
    std::u16string name;
    ULONGLONG size = 0;
    VDS_LUN_TYPE type = VDS_LT_SIMPLE;
    std::vector<Drive*> drives;  // the drives it stands on, equal shares
    VDS_HINTS hints{};
    // Set once by Delete and never cleared. A deleted LUN has left its owner's list, but clients
    // may still hold it; this flag is how it knows.
    bool deleted = false;
};

// The owner of drives and LUNs: its lists hold the model's reference to each. It also does the
// allocation work, since a LUN may stand only on drives of its own subsystem.
class Subsystem final : public IVdsSubSystem, public IVdsSubSystemNaming, public IVdsMaintenance,
                        public Counted<Subsystem> {
public:
    STANDIN_UNKNOWN(IVdsSubSystem)
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE GetProperties(VDS_SUB_SYSTEM_PROP* prop) override;
    HRESULT STDMETHODCALLTYPE GetProvider(IVdsProvider** out) override;
    HRESULT STDMETHODCALLTYPE QueryControllers(IEnumVdsObject**) override { return VDS_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE QueryLuns(IEnumVdsObject** out) override;
    HRESULT STDMETHODCALLTYPE QueryDrives(IEnumVdsObject** out) override;
    HRESULT STDMETHODCALLTYPE GetDrive(SHORT bus, SHORT slot, IVdsDrive** out) override;
    HRESULT STDMETHODCALLTYPE Reenumerate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetControllerStatus(VDS_OBJECT_ID*, LONG, VDS_OBJECT_ID*, LONG) override {
        return VDS_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE CreateLun(VDS_LUN_TYPE type, ULONGLONG size, VDS_OBJECT_ID* drives, LONG count,
                                        LPWSTR mask, VDS_HINTS* hints, IVdsAsync** async) override;
    HRESULT STDMETHODCALLTYPE ReplaceDrive(VDS_OBJECT_ID, VDS_OBJECT_ID) override { return VDS_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetStatus(VDS_SUB_SYSTEM_STATUS status) override {
        return status == VDS_SSS_ONLINE ? S_OK : VDS_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE QueryMaxLunCreateSize(VDS_LUN_TYPE type, VDS_OBJECT_ID* drives, LONG count,
                                                    VDS_HINTS* hints, ULONGLONG* max) override;
    HRESULT STDMETHODCALLTYPE SetFriendlyName(LPWSTR name) override;
    HRESULT STDMETHODCALLTYPE StartMaintenance(VDS_MAINTENANCE_OPERATION) override { return VDS_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE StopMaintenance(VDS_MAINTENANCE_OPERATION) override { return VDS_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE PulseMaintenance(VDS_MAINTENANCE_OPERATION, ULONG) override { return VDS_E_NOT_SUPPORTED; }
    bool gone();
    // Finds a drive among this subsystem's own, so the id of a drive in another subsystem gives
    // null and the caller answers "not found". No reference is added: the pointer is good while
    // the model's lock is held.
    Drive* drive(const GUID& id) {
        for (Drive* d : drives)
            if (d->id == id) return d;
        return nullptr;
    }

    GUID id{};
    int number = 0;
    std::u16string name;
    std::vector<Drive*> drives;  // each holds one reference of the model
    std::vector<Lun*> luns;
};

class Provider;

// What exists between OnLoad and OnUnload. The sink and the listed subsystems are held by
// reference, while the provider is a plain pointer. The queue collects notifications until flush()
// takes them.
struct Model {
    Provider* provider = nullptr;
    IVdsAdviseSink* sink = nullptr;
    std::vector<Subsystem*> subsystems;
    std::vector<VDS_NOTIFICATION> queue;

    // Call this with the model's lock held and flush() after its release. Without a sink nothing
    // is queued, so the queue can't grow unread. LUN records are filled through the Drive member
    // too: in both kinds of record the event comes first and the object's id after it.
    void post(VDS_NOTIFICATION_TARGET_TYPE type, ULONG event, const GUID& id) {
        if (!sink) return;
        VDS_NOTIFICATION n{};
        n.objectType = type;
        n.Drive.ulEvent = event;
        n.Drive.driveId = id;
        queue.push_back(n);
    }
};

// Delivers what is queued, outside the model's lock (a sink may call back into the provider).
void flush() {
    std::vector<VDS_NOTIFICATION> batch;
    IVdsAdviseSink* sink = nullptr;
    {
        std::lock_guard guard(modelLock);
        if (!model || !model->sink || model->queue.empty()) return;
        // The swap empties the queue while the lock is held, so two threads that flush at once
        // never deliver a record twice; the second finds the queue empty and returns.
        batch.swap(model->queue);
        sink = model->sink;
        // An own reference keeps the sink alive during the call: once the lock is released,
        // OnUnload on another thread may drop the model's reference and delete the model.
        sink->AddRef();
    }
    sink->OnNotify(static_cast<LONG>(batch.size()), batch.data());
    sink->Release();
}

// The test for a model has to come first. After OnUnload the owner may have been destroyed, and
// the short circuit keeps its list from being read.
bool Drive::gone() { return !model || std::find(owner->drives.begin(), owner->drives.end(), this) == owner->drives.end(); }
bool Lun::gone() { return !model || deleted; }
bool Subsystem::gone() {
    return !model || std::find(model->subsystems.begin(), model->subsystems.end(), this) == model->subsystems.end();
}

// ---- enumerators ----

class Enumerator final : public IEnumVdsObject, public Counted<Enumerator> {
public:
    STANDIN_UNKNOWN(IEnumVdsObject)
    explicit Enumerator(std::vector<IUnknown*> objects) : objects_(std::move(objects)) {
        // The enumerator holds its own references to a snapshot of the list, so a LUN deleted
        // while a client is still stepping through stays a valid object and just answers as
        // deleted.
        for (IUnknown* o : objects_) o->AddRef();
    }
    ~Enumerator() override {
        for (IUnknown* o : objects_) o->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumVdsObject) {
            *ppv = static_cast<IEnumVdsObject*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IUnknown** out, ULONG* fetched) override {
        if (!out || !fetched) return E_POINTER;
        *fetched = 0;
        // Each pointer handed out carries a reference for the caller. Running out early gives
        // S_FALSE with the number fetched: with three drives and two asked for at a time, the
        // calls give 2 with S_OK, then 1 with S_FALSE.
        while (*fetched < count && position_ < objects_.size()) {
            out[*fetched] = objects_[position_++];
            out[*fetched]->AddRef();
            ++*fetched;
        }
        return *fetched == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        position_ = std::min(objects_.size(), position_ + count);
        return position_ < objects_.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVdsObject** out) override {
        if (!out) return E_POINTER;
        // The clone takes its own references through the constructor and then goes on from the
        // same position, not from the start.
        auto* clone = new Enumerator(objects_);
        clone->position_ = position_;
        *out = clone;
        return S_OK;
    }

private:
    std::vector<IUnknown*> objects_;
    size_t position_ = 0;
};

// Turns a typed list into IUnknown pointers through unknown(), as the interface bases leave the
// plain conversion ambiguous. Callers hold the model's lock, so the list can't change while it is
// copied. An empty list gives a valid enumerator that ends at once.
template <class T>
HRESULT enumerate(const std::vector<T*>& objects, IEnumVdsObject** out) {
    if (!out) return E_POINTER;
    std::vector<IUnknown*> unknowns;
    for (T* o : objects) unknowns.push_back(o->unknown());
    *out = new Enumerator(unknowns);
    return S_OK;
}

// ---- asynchronous operations: run when first waited for ----

class Async final : public IVdsAsync, public Counted<Async> {
public:
    STANDIN_UNKNOWN(IVdsAsync)
    Async(VDS_ASYNC_OUTPUT_TYPE type, std::function<HRESULT(VDS_ASYNC_OUTPUT&)> work) : work_(std::move(work)) {
        // The kind is set at the start, so that a cancelled or failed operation still reports what
        // it was: the cancelled Extend shows the same output kind as the finished one.
        output_.type = type;
    }
    ~Async() override {
        // Gives back the operation's own reference to the created LUN. The pointer is null if the
        // work failed or never ran, and then there is nothing to release.
        if (output_.type == VDS_ASYNCOUT_CREATELUN && output_.cl.pLunUnk) output_.cl.pLunUnk->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IVdsAsync) {
            *ppv = static_cast<IVdsAsync*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Cancel() override {
        std::lock_guard guard(lock_);
        // Cancelling works only before the first Wait, since work that has started is never
        // interrupted. State 3 then makes run() return at once, so a later Wait reports the
        // cancellation.
        if (state_ != 0) return VDS_E_CANCEL_TOO_LATE;
        state_ = 3;
        result_ = VDS_E_OPERATION_CANCELED;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Wait(HRESULT* result, VDS_ASYNC_OUTPUT* output) override {
        if (!result || !output) return E_POINTER;
        // The lock is taken after run(), not around it: run() locks the same mutex itself, and a
        // std::mutex can't be taken twice by one thread.
        run();
        std::lock_guard guard(lock_);
        *result = result_;
        *output = output_;
        if (output_.type == VDS_ASYNCOUT_CREATELUN && output_.cl.pLunUnk) {
            // The operation keeps its reference and the caller gets another, so a LUN returned by
            // two Waits is counted twice and each caller can release its own.
            output_.cl.pLunUnk->AddRef();  // the caller's reference
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryStatus(HRESULT* result, ULONG* percent) override {
        if (!result || !percent) return E_POINTER;
        // Reads the state without starting the work. Before the first Wait the answer is the
        // pending result with 0 percent, however often it is asked; after the work has finished it
        // is the final result with 100.
        std::lock_guard guard(lock_);
        *result = result_;
        *percent = state_ == 2 ? 100 : 0;
        return S_OK;
    }
    void fail(HRESULT hr) {
        state_ = 3;
        result_ = hr;
    }

private:
    void run() {
        {
            // The step from 0 to 1 under the lock makes sure that the work runs once, even if two
            // threads wait at the same moment.
            std::lock_guard guard(lock_);
            if (state_ != 0) return;
            state_ = 1;
        }
        // The work fills a local copy and runs with the lock released, because it and the sink
        // called by flush() may take a while or come back to this operation.
        VDS_ASYNC_OUTPUT output = output_;
        HRESULT hr = work_(output);
        flush();  // the notifications of the work, before it is reported done
        std::lock_guard guard(lock_);
        // Result and output are published together with the state. State 2 means that the work has
        // ended, whatever its HRESULT: a creation that found too little space also counts as 100
        // percent.
        output_ = output;
        result_ = hr;
        state_ = 2;
    }
    std::mutex lock_;
    // 0 is not started, 1 running, 2 finished, 3 ended without running. The value only moves away
    // from 0, so an operation can't be run again.
    int state_ = 0;
    HRESULT result_ = VDS_E_OPERATION_PENDING;
    VDS_ASYNC_OUTPUT output_{};
    std::function<HRESULT(VDS_ASYNC_OUTPUT&)> work_;
};

// ---- the provider ----

void releaseServer();

// The root object COM clients receive. It holds no objects itself; they are in the global model,
// so its methods answer as deleted before OnLoad and after OnUnload, though the provider object
// lives on.
class Provider final : public IVdsProviderPrivate, public IVdsProvider, public IVdsHwProvider,
                       public IVdsHwProviderType, public IVdsHwProviderPrivate, public Counted<Provider> {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
    ULONG STDMETHODCALLTYPE Release() override {
        // Each provider counts as one use of the server process, taken in CreateInstance. The last
        // release gives it back, after the object is already deleted, so nothing here may touch a
        // member after release().
        ULONG left = release();
        if (left == 0) releaseServer();
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The pointer is adjusted to the base that was asked for, because each interface has its
        // own table of methods. AddRef comes after the choice, so a refused request leaves the
        // count unchanged.
        if (riid == IID_IUnknown || riid == IID_IVdsProviderPrivate) *ppv = static_cast<IVdsProviderPrivate*>(this);
        else if (riid == IID_IVdsProvider) *ppv = static_cast<IVdsProvider*>(this);
        else if (riid == IID_IVdsHwProvider) *ppv = static_cast<IVdsHwProvider*>(this);
        else if (riid == IID_IVdsHwProviderType) *ppv = static_cast<IVdsHwProviderType*>(this);
        else if (riid == IID_IVdsHwProviderPrivate) *ppv = static_cast<IVdsHwProviderPrivate*>(this);
        else return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetObject(VDS_OBJECT_ID id, VDS_OBJECT_TYPE type, IUnknown** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        std::lock_guard guard(modelLock);
        if (!model) return VDS_E_OBJECT_DELETED;
        for (Subsystem* s : model->subsystems) {
            // Both the id and the type have to match: a drive's id asked for as a LUN isn't found.
            // The ids are fresh GUIDs, so at most one object matches and the search needs no early
            // exit.
            if (type == VDS_OT_SUB_SYSTEM && s->id == id) *out = s->unknown();
            for (Drive* d : s->drives)
                if (type == VDS_OT_DRIVE && d->id == id) *out = d->unknown();
            for (Lun* l : s->luns) {
                if (type == VDS_OT_LUN && l->id == id) *out = l->unknown();
                // A plex is the LUN seen through another interface, so the pointer given is that
                // of the IVdsLunPlex part, found by the plex's own id.
                if (type == VDS_OT_LUN_PLEX && l->plexId == id) *out = static_cast<IVdsLunPlex*>(l);
            }
        }
        if (!*out) return VDS_E_OBJECT_NOT_FOUND;
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnLoad(LPWSTR, IUnknown* callback) override;
    HRESULT STDMETHODCALLTYPE OnUnload(BOOL) override;
    HRESULT STDMETHODCALLTYPE GetProperties(VDS_PROVIDER_PROP* prop) override {
        if (!prop) return E_INVALIDARG;
        std::lock_guard guard(modelLock);
        if (!model) return VDS_E_OBJECT_DELETED;
        *prop = VDS_PROVIDER_PROP{};
        prop->id = kProviderId;
        prop->pwszName = copyText(u"Stand-in Provider");
        prop->guidVersionId = kVersionId;
        prop->pwszVersion = copyText(u"1.0");
        prop->type = VDS_PT_HARDWARE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QuerySubSystems(IEnumVdsObject** out) override {
        std::lock_guard guard(modelLock);
        if (!model) return VDS_E_OBJECT_DELETED;
        return enumerate(model->subsystems, out);
    }
    HRESULT STDMETHODCALLTYPE Reenumerate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Refresh() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetProviderType(VDS_HWPROVIDER_TYPE* type) override {
        if (!type) return E_INVALIDARG;
        *type = VDS_HWT_PCI_RAID;
        return S_OK;
    }
    // The LUN whose identification the disk shows: vendor, product and serial number, and disk signature.
    HRESULT STDMETHODCALLTYPE QueryIfCreatedLun(LPWSTR path, VDS_LUN_INFORMATION* info, VDS_OBJECT_ID* id) override {
        if (!path || !info || !id) return E_INVALIDARG;
        std::lock_guard guard(modelLock);
        if (!model) return VDS_E_OBJECT_DELETED;
        // The three texts are checked for null before strcmp reads them, as a disk may report
        // none. All LUNs here report the same vendor, product and serial, so these texts only tell
        // a foreign disk from one of ours; the signature picks the LUN.
        if (!info->m_szVendorId || !info->m_szProductId || !info->m_szSerialNumber ||
            std::strcmp(info->m_szVendorId, "STANDIN") != 0 || std::strcmp(info->m_szProductId, "LOGICAL") != 0 ||
            std::strcmp(info->m_szSerialNumber, "0001") != 0)
            return VDS_E_OBJECT_NOT_FOUND;
        for (Subsystem* s : model->subsystems)
            for (Lun* l : s->luns)
                if (l->signature == info->m_diskSignature) {
                    *id = l->id;
                    return S_OK;
                }
        return VDS_E_OBJECT_NOT_FOUND;
    }
};

HRESULT Provider::OnLoad(LPWSTR, IUnknown* callback) {
    std::lock_guard guard(modelLock);
    // A second OnLoad keeps the present model and its objects; building another would lose the
    // references held in the first.
    if (model) return S_OK;
    model = new Model;
    model->provider = this;
    // A callback without the sink interface leaves sink null, which turns notifications off and is
    // not an error. The reference that QueryInterface gives on success is kept until OnUnload.
    if (callback) callback->QueryInterface(IID_IVdsAdviseSink, reinterpret_cast<void**>(&model->sink));
    const int driveCounts[] = {3, 2};
    for (int n = 0; n < 2; ++n) {
        auto* s = new Subsystem;
        // Ids are new at each load, so a client can't use an id it kept from an earlier one.
        CoCreateGuid(&s->id);
        s->number = n + 1;
        s->name = n == 0 ? u"Stand-in A" : u"Stand-in B";
        for (int d = 0; d < driveCounts[n]; ++d) {
            auto* drive = new Drive;
            CoCreateGuid(&drive->id);
            drive->owner = s;
            drive->bus = 0;
            drive->slot = static_cast<SHORT>(d);
            // The reference from the construction passes to the list, so no AddRef is needed here;
            // the same holds for the subsystem and the LUN.
            s->drives.push_back(drive);
        }
        model->subsystems.push_back(s);
    }
    // One mirrored LUN on the first two drives of the first subsystem.
    Subsystem* first = model->subsystems.front();
    auto* lun = new Lun;
    CoCreateGuid(&lun->id);
    CoCreateGuid(&lun->plexId);
    lun->owner = first;
    lun->name = u"Mirror";
    lun->signature = kMirrorSignature;
    lun->size = kDriveSize / 2;
    lun->type = VDS_LT_MIRROR;
    lun->drives = {first->drives[0], first->drives[1]};
    for (Drive* d : lun->drives) {
        d->used += lun->size;
        d->flags = VDS_DRF_ASSIGNED;
    }
    first->luns.push_back(lun);
    return S_OK;
}

// Takes the model away first and releases its objects afterwards. From the moment the pointer is
// null, a call on an object a client still holds answers as deleted. A repeated unload finds no
// model and succeeds.
HRESULT Provider::OnUnload(BOOL) {
    Model* old = nullptr;
    {
        std::lock_guard guard(modelLock);
        old = model;
        model = nullptr;
    }
    // The releases happen with the lock free, because the last one can destroy an object and
    // because the sink's Release runs the client's code.
    if (!old) return S_OK;
    for (Subsystem* s : old->subsystems) {
        for (Lun* l : s->luns) l->Release();
        for (Drive* d : s->drives) d->Release();
        // The lists are cleared because a client may still hold the subsystem: without this it
        // would keep pointers to objects that may be gone.
        s->luns.clear();
        s->drives.clear();
        s->Release();
    }
    if (old->sink) old->sink->Release();
    delete old;
    return S_OK;
}

// ---- subsystem ----

HRESULT Subsystem::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IVdsSubSystem) *ppv = static_cast<IVdsSubSystem*>(this);
    else if (riid == IID_IVdsSubSystemNaming) *ppv = static_cast<IVdsSubSystemNaming*>(this);
    else if (riid == IID_IVdsMaintenance) *ppv = static_cast<IVdsMaintenance*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

HRESULT Subsystem::GetProperties(VDS_SUB_SYSTEM_PROP* prop) {
    if (!prop) return E_INVALIDARG;
    std::lock_guard guard(modelLock);
    if (gone()) return E_FAIL;
    *prop = VDS_SUB_SYSTEM_PROP{};
    prop->id = id;
    prop->pwszFriendlyName = copyText(name.c_str());
    // The identification follows the subsystem's number and not its name, so it stays the same
    // after SetFriendlyName.
    prop->pwszIdentification = copyText(number == 1 ? u"SI-0001" : u"SI-0002");
    prop->status = VDS_SSS_ONLINE;
    prop->health = VDS_H_HEALTHY;
    prop->sNumberOfInternalBuses = 1;
    prop->sMaxNumberOfSlotsEachBus = 8;
    prop->sMaxNumberOfControllers = 1;
    return S_OK;
}

HRESULT Subsystem::GetProvider(IVdsProvider** out) {
    if (!out) return E_INVALIDARG;
    std::lock_guard guard(modelLock);
    if (gone()) return E_FAIL;
    *out = static_cast<IVdsProvider*>(model->provider);
    (*out)->AddRef();
    return S_OK;
}

HRESULT Subsystem::QueryLuns(IEnumVdsObject** out) {
    std::lock_guard guard(modelLock);
    return gone() ? E_FAIL : enumerate(luns, out);
}

HRESULT Subsystem::QueryDrives(IEnumVdsObject** out) {
    std::lock_guard guard(modelLock);
    return gone() ? E_FAIL : enumerate(drives, out);
}

HRESULT Subsystem::GetDrive(SHORT bus, SHORT slot, IVdsDrive** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    std::lock_guard guard(modelLock);
    if (gone()) return E_FAIL;
    // Bus and slot together identify a drive, and both count from 0: on bus 0, slot 1 of the
    // second subsystem is the drive the log calls S2.D2. Out is null already if no drive matches.
    for (Drive* d : drives)
        if (d->bus == bus && d->slot == slot) {
            *out = d;
            d->AddRef();
            return S_OK;
        }
    return VDS_E_OBJECT_NOT_FOUND;
}

HRESULT Subsystem::SetFriendlyName(LPWSTR text) {
    if (!text) return E_INVALIDARG;
    std::lock_guard guard(modelLock);
    if (gone()) return VDS_E_OBJECT_DELETED;
    name = text;  // a copy: the caller's buffer is gone after the call
    return S_OK;
}

HRESULT Subsystem::QueryMaxLunCreateSize(VDS_LUN_TYPE, VDS_OBJECT_ID* ids, LONG count, VDS_HINTS*, ULONGLONG* max) {
    if (!ids || count <= 0 || !max) return E_INVALIDARG;
    std::lock_guard guard(modelLock);
    if (gone()) return VDS_E_OBJECT_DELETED;
    // Starts at the largest value so that the first drive replaces it. The count has been checked
    // to be positive, so it never reaches the multiplication below.
    ULONGLONG smallest = ~0ull;
    for (LONG i = 0; i < count; ++i) {
        Drive* d = drive(ids[i]);
        if (!d) return VDS_E_OBJECT_NOT_FOUND;
        // Each drive gets an equal share, so the fullest one sets the limit: with 536870912 and
        // 1073741824 bytes free, two drives give 2 times 536870912. Type and hints have no
        // influence.
        smallest = std::min(smallest, kDriveSize - d->used);
    }
    *max = smallest * static_cast<ULONGLONG>(count);
    return S_OK;
}

// Checks the arguments and queues the creation; space and drive ids are examined when the
// operation runs. A wrong drive id therefore gives S_OK here and the failure as the result of
// Wait.
HRESULT Subsystem::CreateLun(VDS_LUN_TYPE type, ULONGLONG size, VDS_OBJECT_ID* ids, LONG count, LPWSTR,
                             VDS_HINTS* hints, IVdsAsync** asyncOut) {
    if (!asyncOut || !ids || count <= 0) return E_INVALIDARG;
    *asyncOut = nullptr;
    std::lock_guard guard(modelLock);
    if (gone()) return VDS_E_OBJECT_DELETED;
    // The drives and the hints are copied now: the caller's buffers are gone once this returns.
    std::vector<GUID> driveIds(ids, ids + count);
    VDS_HINTS copy = hints ? *hints : VDS_HINTS{};
    auto* async = new Async(VDS_ASYNCOUT_CREATELUN, [this, type, size, driveIds, copy](VDS_ASYNC_OUTPUT& out) {
        // The work runs later, on the thread that waits, so it takes the lock itself and asks
        // again whether the subsystem is still there.
        std::lock_guard guard(modelLock);
        if (gone()) return VDS_E_OBJECT_DELETED;
        std::vector<Drive*> on;
        for (const GUID& id : driveIds) {
            Drive* d = drive(id);
            if (!d) return VDS_E_OBJECT_NOT_FOUND;
            on.push_back(d);
        }
        // The division rounds down: 1048576 bytes on one drive is a share of 1048576, on two
        // drives 524288 each. The list can't be empty, as the count was checked to be positive.
        ULONGLONG share = size / on.size();
        for (Drive* d : on)
            if (kDriveSize - d->used < share) return VDS_E_NOT_ENOUGH_SPACE;
        auto* lun = new Lun;
        CoCreateGuid(&lun->id);
        CoCreateGuid(&lun->plexId);
        lun->owner = this;
        lun->name = u"New";
        lun->signature = lun->id;
        lun->size = size;
        lun->type = type;
        lun->drives = on;
        lun->hints = copy;
        // The new LUN starts with one reference, which now belongs to the list. The operation adds
        // a second further down, and Wait a third for the caller.
        luns.push_back(lun);
        // Posted now and sent by the operation's flush() once the lock is free. The arrival comes
        // before the drive changes, and all of them travel in one batch.
        model->post(VDS_NTT_LUN, VDS_NF_LUN_ARRIVE, lun->id);
        for (Drive* d : on) {
            d->used += share;
            d->flags = VDS_DRF_ASSIGNED;
            model->post(VDS_NTT_DRIVE, VDS_NF_DRIVE_MODIFY, d->id);
        }
        out.cl.pLunUnk = lun->unknown();
        lun->AddRef();  // the operation's reference, handed on by Wait
        return S_OK;
    });
    *asyncOut = async;
    return S_OK;
}

// ---- drive ----

HRESULT Drive::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IVdsDrive) *ppv = static_cast<IVdsDrive*>(this);
    else if (riid == IID_IVdsMaintenance) *ppv = static_cast<IVdsMaintenance*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

HRESULT Drive::GetProperties(VDS_DRIVE_PROP* prop) {
    if (!prop) return E_INVALIDARG;
    std::lock_guard guard(modelLock);
    if (gone()) return VDS_E_OBJECT_DELETED;
    *prop = VDS_DRIVE_PROP{};
    prop->id = id;
    prop->ullSize = kDriveSize;
    // One digit is enough, because slots run from 0 to 2 here; the character arithmetic holds up
    // to slot 9.
    std::u16string text = u"Drive " + std::u16string(1, static_cast<char16_t>(u'0' + slot));
    prop->pwszFriendlyName = copyText(text.c_str());
    prop->pwszIdentification = copyText(u"SERIAL");
    prop->ulFlags = flags;
    prop->status = status_;
    prop->health = VDS_H_HEALTHY;
    prop->sInternalBusNumber = bus;
    prop->sSlotNumber = slot;
    return S_OK;
}

HRESULT Drive::GetSubSystem(IVdsSubSystem** out) {
    if (!out) return E_INVALIDARG;
    std::lock_guard guard(modelLock);
    if (gone()) return VDS_E_OBJECT_DELETED;
    *out = owner;
    owner->AddRef();
    return S_OK;
}

HRESULT Drive::QueryExtents(VDS_DRIVE_EXTENT** extents, LONG* count) {
    if (!extents || !count) return E_INVALIDARG;
    std::lock_guard guard(modelLock);
    if (gone()) return VDS_E_OBJECT_DELETED;
    std::vector<VDS_DRIVE_EXTENT> list;
    for (Lun* l : owner->luns)
        if (std::find(l->drives.begin(), l->drives.end(), this) != l->drives.end())
            list.push_back({id, l->id, l->size / l->drives.size(), TRUE});
    // The free rest is an extent with a zero LUN id. An unused drive gives one extent of
    // 1073741824 bytes, while a full drive has no free extent at all, so a reader must not expect
    // one.
    if (used < kDriveSize) list.push_back({id, GUID{}, kDriveSize - used, FALSE});
    *extents = static_cast<VDS_DRIVE_EXTENT*>(CoTaskMemAlloc(list.size() * sizeof(VDS_DRIVE_EXTENT)));
    if (!*extents) return E_OUTOFMEMORY;
    std::copy(list.begin(), list.end(), *extents);
    *count = static_cast<LONG>(list.size());
    return S_OK;
}

HRESULT Drive::SetFlags(ULONG set) {
    {
        std::lock_guard guard(modelLock);
        if (gone()) return VDS_E_OBJECT_DELETED;
        // The hot spare flag is the only one a client may change; assigned and unassigned are kept
        // by the LUN code. A mixed value such as 0x3 is refused as a whole, and nothing is
        // changed.
        if (set & ~static_cast<ULONG>(VDS_DRF_HOTSPARE)) return VDS_E_NOT_SUPPORTED;
        flags |= set;
        model->post(VDS_NTT_DRIVE, VDS_NF_DRIVE_MODIFY, id);
    }
    // The block above ends first, so that the lock is free when the sink is called. The
    // notification is sent before this method returns and therefore precedes the call's own line
    // in the log.
    flush();
    return S_OK;
}

HRESULT Drive::ClearFlags(ULONG clear) {
    {
        std::lock_guard guard(modelLock);
        if (gone()) return VDS_E_OBJECT_DELETED;
        if (clear & ~static_cast<ULONG>(VDS_DRF_HOTSPARE)) return VDS_E_NOT_SUPPORTED;
        // Clearing a flag that isn't set succeeds and is still announced as a change.
        flags &= ~clear;
        model->post(VDS_NTT_DRIVE, VDS_NF_DRIVE_MODIFY, id);
    }
    flush();
    return S_OK;
}

// ---- LUN ----

HRESULT Lun::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IVdsLun) *ppv = static_cast<IVdsLun*>(this);
    else if (riid == IID_IVdsLunNaming) *ppv = static_cast<IVdsLunNaming*>(this);
    else if (riid == IID_IVdsLunPlex) *ppv = static_cast<IVdsLunPlex*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

HRESULT Lun::GetProperties(VDS_LUN_PROP* prop) {
    if (!prop) return E_INVALIDARG;
    std::lock_guard guard(modelLock);
    if (gone()) return VDS_E_OBJECT_DELETED;
    *prop = VDS_LUN_PROP{};
    prop->id = id;
    prop->ullSize = size;
    prop->pwszFriendlyName = copyText(name.c_str());
    prop->pwszIdentification = copyText(u"LUN");
    // The star means that no host is excluded; SetMask is not supported, so this never changes.
    prop->pwszUnmaskingList = copyText(u"*");
    prop->type = type;
    prop->status = VDS_LS_ONLINE;
    prop->health = VDS_H_HEALTHY;
    return S_OK;
}

HRESULT Lun::GetSubSystem(IVdsSubSystem** out) {
    if (!out) return E_INVALIDARG;
    std::lock_guard guard(modelLock);
    if (gone()) return VDS_E_OBJECT_DELETED;
    *out = owner;
    owner->AddRef();
    return S_OK;
}

HRESULT Lun::GetIdentificationData(VDS_LUN_INFORMATION* info) {
    if (!info) return E_INVALIDARG;
    std::lock_guard guard(modelLock);
    if (gone()) return VDS_E_OBJECT_DELETED;
    *info = VDS_LUN_INFORMATION{};
    info->m_version = VER_VDS_LUN_INFORMATION;
    info->m_BusType = VDS_STORAGE_BUS_TYPE{};
    info->m_szVendorId = copyNarrow("STANDIN");
    info->m_szProductId = copyNarrow("LOGICAL");
    info->m_szProductRevision = copyNarrow("1.0");
    info->m_szSerialNumber = copyNarrow("0001");
    // The signature is what ties a disk to its LUN: the caller reads it from the disk and
    // QueryIfCreatedLun compares it. For a LUN made by CreateLun it equals the id, for the first
    // one it is the fixed constant.
    info->m_diskSignature = signature;
    info->m_deviceIdDescriptor.m_version = 1;
    info->m_deviceIdDescriptor.m_cIdentifiers = 1;
    auto* identifier = static_cast<VDS_STORAGE_IDENTIFIER*>(CoTaskMemAlloc(sizeof(VDS_STORAGE_IDENTIFIER)));
    *identifier = VDS_STORAGE_IDENTIFIER{};
    // One identifier, the 16 raw bytes of the LUN's id. It lives in two allocations, the record
    // and its bytes, which both pass to the caller along with the strings.
    identifier->m_cbIdentifier = sizeof(GUID);
    identifier->m_rgbIdentifier = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(GUID)));
    std::memcpy(identifier->m_rgbIdentifier, &id, sizeof(GUID));
    info->m_deviceIdDescriptor.m_rgIdentifiers = identifier;
    return S_OK;
}

HRESULT Lun::Extend(ULONGLONG bytes, VDS_OBJECT_ID* ids, LONG count, IVdsAsync** asyncOut) {
    if (!asyncOut) return E_INVALIDARG;
    *asyncOut = nullptr;
    std::lock_guard guard(modelLock);
    if (gone()) return VDS_E_OBJECT_DELETED;
    // The ids are copied because the work runs after the caller's array is gone. A count of 0 or
    // less gives an empty list, and the LUN is then extended on its own drives.
    std::vector<GUID> driveIds(ids, ids + std::max<LONG>(count, 0));
    auto* async = new Async(VDS_ASYNCOUT_EXTENDLUN, [this, bytes, driveIds](VDS_ASYNC_OUTPUT&) {
        std::lock_guard guard(modelLock);
        if (gone()) return VDS_E_OBJECT_DELETED;
        // The drives named must be among those the LUN already stands on; they are checked, but
        // the new space is spread over all of its drives in any case. An extension never adds a
        // drive.
        for (const GUID& id : driveIds)
            if (std::none_of(drives.begin(), drives.end(), [&](Drive* d) { return d->id == id; }))
                return VDS_E_OBJECT_NOT_FOUND;
        // 1048576 more bytes on two drives add 524288 to each. As in CreateLun, the space is
        // checked on all drives before the first one is changed, so a failure changes nothing.
        ULONGLONG share = bytes / drives.size();
        for (Drive* d : drives)
            if (kDriveSize - d->used < share) return VDS_E_NOT_ENOUGH_SPACE;
        for (Drive* d : drives) d->used += share;
        size += bytes;
        model->post(VDS_NTT_LUN, VDS_NF_LUN_MODIFY, id);
        return S_OK;
    });
    *asyncOut = async;
    return S_OK;
}

HRESULT Lun::QueryPlexes(IEnumVdsObject** out) {
    if (!out) return E_INVALIDARG;
    std::lock_guard guard(modelLock);
    if (gone()) return VDS_E_OBJECT_DELETED;
    *out = new Enumerator({static_cast<IVdsLunPlex*>(this)});
    return S_OK;
}

HRESULT Lun::Delete() {
    {
        std::lock_guard guard(modelLock);
        if (gone()) return VDS_E_OBJECT_DELETED;
        // The flag is set and the LUN leaves the list under one lock, so no other thread can find
        // it afterwards or delete it twice; a second Delete stops at gone().
        deleted = true;
        owner->luns.erase(std::find(owner->luns.begin(), owner->luns.end(), this));
        model->post(VDS_NTT_LUN, VDS_NF_LUN_DEPART, id);
        for (Drive* d : drives) {
            d->used -= size / drives.size();
            if (d->used == 0) d->flags = VDS_DRF_UNASSIGNED;
            model->post(VDS_NTT_DRIVE, VDS_NF_DRIVE_MODIFY, d->id);
        }
    }
    flush();
    // Has to be the last use of the object: if no client holds the LUN, this destroys it, so
    // nothing after it may touch a member.
    Release();  // the model's reference; a caller that still holds the LUN sees it deleted
    return S_OK;
}

HRESULT Lun::QueryHints(VDS_HINTS* out) {
    if (!out) return E_INVALIDARG;
    std::lock_guard guard(modelLock);
    if (gone()) return VDS_E_OBJECT_DELETED;
    *out = hints;
    return S_OK;
}

HRESULT Lun::ApplyHints(VDS_HINTS* in) {
    if (!in) return E_INVALIDARG;
    std::lock_guard guard(modelLock);
    if (gone()) return VDS_E_OBJECT_DELETED;
    // The structure is replaced as a whole, so hints set earlier and not repeated in this call are
    // lost.
    hints = *in;
    return S_OK;
}

HRESULT Lun::QueryMaxLunExtendSize(VDS_OBJECT_ID*, LONG, ULONGLONG* max) {
    if (!max) return E_INVALIDARG;
    std::lock_guard guard(modelLock);
    if (gone()) return VDS_E_OBJECT_DELETED;
    ULONGLONG smallest = ~0ull;
    // The LUN's own drives count here, not the ones passed in, which matches how Extend spreads
    // its space. For the first LUN at the start, 536870912 bytes free on each of two drives give
    // 1073741824.
    for (Drive* d : drives) smallest = std::min(smallest, kDriveSize - d->used);
    *max = smallest * drives.size();
    return S_OK;
}

HRESULT Lun::SetFriendlyName(LPWSTR text) {
    if (!text) return E_INVALIDARG;
    {
        std::lock_guard guard(modelLock);
        if (gone()) return VDS_E_OBJECT_DELETED;
        name = text;
        model->post(VDS_NTT_LUN, VDS_NF_LUN_MODIFY, id);
    }
    flush();
    return S_OK;
}

HRESULT Lun::GetProperties(VDS_LUN_PLEX_PROP* prop) {
    if (!prop) return E_INVALIDARG;
    std::lock_guard guard(modelLock);
    if (gone()) return VDS_E_OBJECT_DELETED;
    *prop = VDS_LUN_PLEX_PROP{};
    prop->id = plexId;
    prop->ullSize = size;
    // The plex has its own type, separate from the LUN's: the mirrored LUN reports type 13 and its
    // plex type 10.
    prop->type = VDS_LPT_SIMPLE;
    prop->status = VDS_LPS_ONLINE;
    prop->health = VDS_H_HEALTHY;
    return S_OK;
}

HRESULT Lun::GetLun(IVdsLun** out) {
    if (!out) return E_INVALIDARG;
    *out = this;
    AddRef();
    return S_OK;
}

HRESULT Lun::QueryExtents(VDS_DRIVE_EXTENT** extents, LONG* count) {
    if (!extents || !count) return E_INVALIDARG;
    std::lock_guard guard(modelLock);
    if (gone()) return VDS_E_OBJECT_DELETED;
    *extents = static_cast<VDS_DRIVE_EXTENT*>(CoTaskMemAlloc(drives.size() * sizeof(VDS_DRIVE_EXTENT)));
    if (!*extents) return E_OUTOFMEMORY;
    // One extent for each drive, with the plex's size divided evenly. They carry the LUN's id and
    // not plexId, so they can be matched with what Drive::QueryExtents reports.
    for (size_t i = 0; i < drives.size(); ++i) (*extents)[i] = {drives[i]->id, id, size / drives.size(), TRUE};
    *count = static_cast<LONG>(drives.size());
    return S_OK;
}

// ---- the server ----

std::atomic<DWORD> mainThread{0};

void releaseServer() {
    // When the last use of the process ends, WM_QUIT goes to the main thread, where it ends the
    // message loop. It has to be posted to that thread by id, because this may run on any thread
    // that releases an object.
    if (CoReleaseServerProcess() == 0) PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
}

// The class object is a global that lives as long as the process, so it isn't counted: AddRef and
// Release return constants, and QueryInterface needs no AddRef.
class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The process is counted before the provider exists, because the provider's last Release
        // gives this count back, even when that happens within this method.
        CoAddRefServerProcess();
        auto* provider = new Provider;
        HRESULT hr = provider->QueryInterface(riid, ppv);
        // Drops the creator's reference. After a successful QueryInterface the caller holds the
        // one that is left; after a refused one the count falls from 1 to 0, which deletes the
        // provider and returns the server's count too.
        provider->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            CoAddRefServerProcess();
        else
            releaseServer();
        return S_OK;
    }
};
Factory factory;

std::string clsidKey() {
    // A GUID in text form has 38 characters with its braces and hyphens, and the terminator makes
    // 39. The loop leaves the terminator out, and narrowing is exact because the rest is plain
    // ASCII.
    WCHAR text[39];
    StringFromGUID2(CLSID_StandIn, text, 39);
    std::string narrow;
    for (WCHAR c : text)
        if (c) narrow += static_cast<char>(c);
    return "CLSID\\" + narrow;
}

// One entry point for both roles: with a registration switch it does its work and ends with the
// HRESULT as its exit code; with any other command line, such as -Embedding from COM, it serves
// the class until it is told to quit.
int standIn(HINSTANCE, LPSTR commandLine) {
    std::string line = commandLine ? commandLine : "";
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int code = 0;
    if (line == "-RegServer" || line == "-UnregServer") {
        IVdsAdmin* admin = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_VdsLoader, nullptr, CLSCTX_LOCAL_SERVER, IID_IVdsAdmin,
                                      reinterpret_cast<void**>(&admin));
        if (line == "-RegServer") {
            char path[1024] = {};
            GetModuleFileNameA(nullptr, path, sizeof path);
            HKEY key;
            // The registry entry is what lets COM start this program for the class. It is written
            // before the loader is told of the provider, so that the class can already be started
            // when the registration is in place, and writing it again on a repeat does no harm.
            RegCreateKeyExA(HKEY_CLASSES_ROOT, (clsidKey() + "\\LocalServer32").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr);
            RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), static_cast<DWORD>(std::strlen(path) + 1));
            RegCloseKey(key);
            if (SUCCEEDED(hr)) {
                WCHAR name[] = u"Stand-in Provider";
                WCHAR version[] = u"1.0";
                hr = admin->RegisterProvider(kProviderId, CLSID_StandIn, name, VDS_PT_HARDWARE, nullptr, version,
                                             kVersionId);
            }
        } else {
            if (SUCCEEDED(hr)) hr = admin->UnregisterProvider(kProviderId);
            // The subkey goes first, because RegDeleteKey doesn't remove a key that still has
            // subkeys.
            RegDeleteKeyA(HKEY_CLASSES_ROOT, (clsidKey() + "\\LocalServer32").c_str());
            RegDeleteKeyA(HKEY_CLASSES_ROOT, clsidKey().c_str());
        }
        if (admin) admin->Release();
        // The first character, the dash, is skipped, so -RegServer prints "RegServer 0x00000000"
        // on success. The result of creating the loader is printed the same way if that step
        // failed.
        std::fprintf(STOR_STDOUT, "%s 0x%08x\n", line.c_str() + 1, static_cast<unsigned>(hr));
        code = static_cast<int>(hr);
    } else {
        MSG message;
        // Peeking creates the thread's message queue. Without a queue a WM_QUIT posted to the
        // thread would be lost, and the loop would never end.
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
        // Stored before the class is registered: from then on a client can connect and leave, and
        // releaseServer needs the thread id at that moment.
        mainThread = GetCurrentThreadId();
        DWORD cookie = 0;
        CoRegisterClassObject(CLSID_StandIn, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
        // Reached once GetMessage returns 0 for WM_QUIT, or a negative value on an error. The
        // class is withdrawn before COM is closed.
        CoRevokeClassObject(cookie);
    }
    CoUninitialize();
    return code;
}

}  // namespace

// The name given here is the one callers use to start the program, both the tests and vdssim's
// exec command.
STOR_HOSTED_PROGRAM("vdsstandin", standIn)
