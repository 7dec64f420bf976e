// vdssim's shared internals: the call log, object labels, ownership helpers and the loaded objects.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/vds/VdsSim.h"

namespace vdssim {

std::string narrow(const WCHAR* text);
std::u16string widen(const std::string& text);
std::string guidText(const GUID& id);
bool parseGuid(const std::string& text, GUID& id);
std::string hrText(HRESULT hr);

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// An [out] text the provider allocated: read, freed with CoTaskMemFree and never touched again.
std::string takeText(LPWSTR& text);
std::string takeNarrowText(char*& text);

// An [in] buffer as it would cross a process boundary: a copy of its own for the call, overwritten with a
// poison pattern and freed as soon as the call returns, so a provider that keeps it shows.
template <class T>
class InBuffer {
public:
    InBuffer(const T* data, size_t count) : count_(count) {
        if (count == 0) return;
        buffer_ = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * count));
        if (buffer_) std::memcpy(static_cast<void*>(buffer_), data, sizeof(T) * count);
    }
    ~InBuffer() {
        if (!buffer_) return;
        std::memset(static_cast<void*>(buffer_), 0xDD, sizeof(T) * count_);
        CoTaskMemFree(buffer_);
    }
    InBuffer(const InBuffer&) = delete;
    InBuffer& operator=(const InBuffer&) = delete;
    T* get() { return buffer_; }

private:
    T* buffer_ = nullptr;
    size_t count_;
};
// An [in] text: the same for a wide text with its terminator.
class InText {
public:
    explicit InText(const std::string& text) : wide_(widen(text)), buffer_(wide_.c_str(), wide_.size() + 1) {}
    LPWSTR get() { return buffer_.get(); }

private:
    std::u16string wide_;
    InBuffer<WCHAR> buffer_;
};

// One object the service holds: its label in the log, its type and id, and its main interface
// (IVdsSubSystem, IVdsDrive, IVdsLun or IVdsLunPlex), of which the service holds one reference.
struct HeldObject {
    std::string label;
    VDS_OBJECT_TYPE type = VDS_OT_UNKNOWN;
    GUID id{};
    IUnknown* object = nullptr;
    std::string parent;
    std::string summary;  // the properties as last read
};

struct LoadedProvider {
    ProviderRegistration registration;
    std::string label;
    IVdsProviderPrivate* privateItf = nullptr;
    IVdsProvider* provider = nullptr;
    IVdsHwProvider* hwProvider = nullptr;
    IVdsHwProviderType* hwType = nullptr;
    IVdsHwProviderPrivate* hwPrivate = nullptr;
};

class CallbackObject;

struct Service::Impl {
    NotifyMode mode;
    DWORD loaderCookie = 0;
    IUnknown* loaderFactory = nullptr;
    CallbackObject* callback = nullptr;

    std::mutex mutex;  // guards what follows
    std::vector<LoadedProvider> providers;
    std::vector<HeldObject> objects;
    std::map<GUID, std::string, GuidLess> labels;
    std::map<std::string, IVdsAsync*> asyncs;
    std::vector<std::pair<VDS_OBJECT_TYPE, GUID>> arrivals;  // still to be looked up
    std::map<std::string, int> counters;

    std::mutex logMutex;

    void log(const std::string& line);
    // The label of an id; a new one made from `prefix` and a number when the id is new.
    std::string label(const GUID& id, const std::string& prefix);
    std::string knownLabel(const GUID& id);
    HeldObject* find(const std::string& label);
    // Adds or refreshes an object; takes the caller's reference on `object`.
    void hold(const std::string& label, VDS_OBJECT_TYPE type, const GUID& id, IUnknown* object,
              const std::string& parent, const std::string& summary);

    // Properties of each kind of object, logged; answer the object's id.
    bool subsystemProperties(IVdsSubSystem* subsystem, const std::string& label, GUID& id, std::string& summary);
    bool driveProperties(IVdsDrive* drive, const std::string& label, GUID& id, std::string& summary);
    bool lunProperties(IVdsLun* lun, const std::string& label, GUID& id, std::string& summary);
    bool plexProperties(IVdsLunPlex* plex, const std::string& label, GUID& id, std::string& summary);
    void queryExtents(const std::string& method, const std::string& label,
                      const std::function<HRESULT(VDS_DRIVE_EXTENT**, LONG*)>& call);
    void identification(IVdsLun* lun, const std::string& label);
    // Every object of an enumerator, each with one reference; the enumerator is released.
    std::vector<IUnknown*> drain(IEnumVdsObject* enumerator);

    // QuerySubSystems and the walk of each subsystem (S1, S2, ...), every object held.
    void walkProvider(const LoadedProvider& provider);
    void walkSubsystem(IVdsSubSystem* subsystem, const std::string& label);
    void walkLun(IVdsLun* lun, const std::string& label);
    // Looks up an object with GetObject of the first provider and holds it.
    void lookUp(VDS_OBJECT_TYPE type, const GUID& id);
    // The lookups of arrivals that OnNotify recorded (outside the callback).
    void lookUpArrivals();

    bool command(const std::vector<std::string>& words, std::string& error);
    // Reads a disk's identification as the system sees it and asks the provider whose LUN it is.
    void queryIfCreatedLun(LoadedProvider& provider, const std::string& devicePath);
};

}  // namespace vdssim
