// vdssim: the loader class and its IVdsAdmin, the callback object, loading, walking and unloading providers.
#include "sim/vds/VdsSim.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/machine_root.h"
#include "sim/vds/Internal.h"

namespace vdssim {

// Plays the service side of VDS towards hardware providers: registrations go into and come out of
// the registry, providers start through COM, and their subsystems, drives, LUNs and plexes are
// logged and held under readable labels. registerLoader publishes a factory whose admin objects
// write registrations; load reads them back, starts the providers and walks them. Notifications
// arrive at the callback object and are looked up at once or queued for reread and unload. One
// mutex covers the shared lists and labels, another the log file. OnLoad, GetObject and OnUnload
// run with the first one free, because a notification needs it.
const char* const kProvidersKey = "SYSTEM\\CurrentControlSet\\Services\\vds\\Providers";

// ---- text ----

std::string narrow(const WCHAR* text) {
    std::string out;
    // RegisterProvider passes its optional machine name here unchecked, so null has to be
    // accepted.
    if (!text) return out;
    // With length -1 the size includes the terminator: "abc" gives 4, the buffer grows to 4 for
    // the second call and is then cut to 3. An empty text gives 1 and a failed conversion 0; both
    // return an empty string.
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return out;
    out.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

// Asks for the size first, then fills a buffer of that size. The explicit length leaves the
// terminator out of the count, so nothing has to be cut off afterwards as in narrow.
std::u16string widen(const std::string& text) {
    std::u16string out;
    // MultiByteToWideChar treats a length of 0 as an error, so empty text never reaches it.
    if (text.empty()) return out;
    int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    out.resize(static_cast<size_t>(size));
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), reinterpret_cast<LPWSTR>(out.data()),
                        size);
    return out;
}

std::string guidText(const GUID& id) {
    // 32 digits, 4 hyphens and 2 braces make 38 characters; the terminator is the 39th.
    WCHAR wide[39];
    StringFromGUID2(id, wide, 39);
    return narrow(wide);
}

// Text that CLSIDFromString refuses gives false, which lets readRegistrations drop entries whose
// key name or CLSID cannot be read.
bool parseGuid(const std::string& text, GUID& id) {
    std::u16string wide = widen(text);
    return SUCCEEDED(CLSIDFromString(reinterpret_cast<LPCOLESTR>(wide.c_str()), &id));
}

// Searches a fixed table from the top. An empty result means the code is not listed, and hrText
// then falls back to the number, so a code added here changes how it appears in the call log.
std::string resultName(HRESULT hr) {
    static const std::pair<HRESULT, const char*> names[] = {
        {S_OK, "S_OK"},
        {S_FALSE, "S_FALSE"},
        {E_FAIL, "E_FAIL"},
        {E_INVALIDARG, "E_INVALIDARG"},
        {E_POINTER, "E_POINTER"},
        {E_NOTIMPL, "E_NOTIMPL"},
        {E_NOINTERFACE, "E_NOINTERFACE"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {E_UNEXPECTED, "E_UNEXPECTED"},
        {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
        {CO_E_SERVER_EXEC_FAILURE, "CO_E_SERVER_EXEC_FAILURE"},
        {VDS_E_NOT_SUPPORTED, "VDS_E_NOT_SUPPORTED"},
        {VDS_E_ALREADY_REGISTERED, "VDS_E_ALREADY_REGISTERED"},
        {VDS_E_OBJECT_NOT_FOUND, "VDS_E_OBJECT_NOT_FOUND"},
        {VDS_E_OPERATION_PENDING, "VDS_E_OPERATION_PENDING"},
        {VDS_E_OBJECT_DELETED, "VDS_E_OBJECT_DELETED"},
        {VDS_E_CANCEL_TOO_LATE, "VDS_E_CANCEL_TOO_LATE"},
        {VDS_E_OPERATION_CANCELED, "VDS_E_OPERATION_CANCELED"},
        {VDS_E_NOT_ENOUGH_SPACE, "VDS_E_NOT_ENOUGH_SPACE"},
        {VDS_E_NOT_ENOUGH_DRIVE, "VDS_E_NOT_ENOUGH_DRIVE"},
    };
    for (auto& [value, name] : names)
        if (value == hr) return name;
    return {};
}

std::string hrText(HRESULT hr) {
    std::string name = resultName(hr);
    if (!name.empty()) return name;
    char text[16];
    // The cast keeps the bit pattern of a negative HRESULT: E_ACCESSDENIED is not in the table and
    // prints as 0x80070005, 10 characters that fit the 16 bytes with their terminator.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Takes over a string the provider allocated with the COM task allocator: copies it, frees it and
// clears the caller's pointer. A second call on the same field therefore gives an empty string
// instead of a second free.
std::string takeText(LPWSTR& text) {
    std::string out = narrow(text);
    CoTaskMemFree(text);
    text = nullptr;
    return out;
}

// The same transfer of ownership as takeText for char strings, whose bytes are copied without any
// conversion.
std::string takeNarrowText(char*& text) {
    std::string out = text ? text : "";
    CoTaskMemFree(text);
    text = nullptr;
    return out;
}

// The folder has to match the one Service::Impl::log creates before it opens this path.
std::string callLogPath() { return stor::platform::machineRoot() + "/vds/calls.log"; }

// ---- the registry of providers ----

namespace {

std::string readString(HKEY key, const char* name) {
    char buffer[1024] = {};
    // One byte less than the zeroed buffer is offered, so the text ends in a zero even if the
    // value was stored without one. A value longer than 1023 bytes, a missing value and a type
    // other than REG_SZ all give an empty string.
    DWORD size = sizeof buffer - 1, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return buffer;
}

// Writes one registration as a subkey named by the provider id, in the layout readRegistrations
// expects. RegCreateKeyExA also opens a key that exists already, so RegisterProvider tests for a
// duplicate before it calls this.
bool writeRegistration(const ProviderRegistration& r) {
    HKEY key;
    std::string path = std::string(kProvidersKey) + "\\" + guidText(r.id);
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    auto text = [&](const char* name, const std::string& value) {
        // REG_SZ data counts its terminator, so a value of 3 characters is written as 4 bytes.
        return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
    };
    DWORD type = static_cast<DWORD>(r.type);
    // The chain stops at the first value that fails, and the key is closed on either outcome.
    bool ok = text("CLSID", guidText(r.clsid)) && text("Name", r.name) && text("MachineName", r.machineName) &&
              text("Version", r.version) && text("VersionId", guidText(r.versionId)) &&
              RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type) ==
                  ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// IUnknown of a simulated object that offers one interface I besides IUnknown, counted; it deletes itself
// with its last reference.
template <class I>
class SimObject : public I {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || (riid == iid_ && offers())) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the object, and references_ with it, may be
        // gone after the delete.
        LONG left = --references_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

protected:
    explicit SimObject(const IID& iid) : iid_(iid) {}
    // Virtual and protected: delete this reaches the derived destructor, and outside code has to
    // go through Release.
    virtual ~SimObject() = default;
    // Whether I is offered at the moment.
    virtual bool offers() const { return true; }

private:
    // Kept as a reference, so the IID passed in must outlive the object; the derived classes pass
    // global interface ids.
    const IID& iid_;
    // Starts at 1: whoever creates the object owns that reference and must release it.
    std::atomic<LONG> references_{1};
};

// The loader's IVdsAdmin: every call goes to the call log.
class Admin final : public SimObject<IVdsAdmin> {
public:
    explicit Admin(Service::Impl& service) : SimObject(IID_IVdsAdmin), service_(service) {}
    HRESULT STDMETHODCALLTYPE RegisterProvider(VDS_OBJECT_ID providerId, CLSID providerClsid, LPWSTR pwszName,
                                               VDS_PROVIDER_TYPE type, LPWSTR pwszMachineName, LPWSTR pwszVersion,
                                               GUID guidVersionId) override {
        // Copies the texts before the arguments are checked, because the log line is written for
        // refused calls too; a null text becomes an empty string.
        ProviderRegistration r{providerId, providerClsid, narrow(pwszName), type, narrow(pwszMachineName),
                               narrow(pwszVersion), guidVersionId};
        HRESULT hr = S_OK;
        if (!pwszName || !pwszVersion) {
            hr = E_INVALIDARG;
        } else {
            // The test for a duplicate and the write share one lock, so two clients registering
            // the same id at once cannot both get past the test.
            std::lock_guard guard(service_.mutex);
            HKEY key;
            std::string path = std::string(kProvidersKey) + "\\" + guidText(providerId);
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
                RegCloseKey(key);
                hr = VDS_E_ALREADY_REGISTERED;
            } else if (!writeRegistration(r)) {
                hr = E_FAIL;
            }
        }
        // Logged after the lock is dropped. A null machine name shows as null here, although the
        // registry stores it as an empty string.
        service_.log("IVdsAdmin::RegisterProvider(" + guidText(providerId) + ", clsid=" + guidText(providerClsid) +
                     ", name=\"" + r.name + "\", type=" + std::to_string(type) + ", machine=" +
                     (pwszMachineName ? "\"" + r.machineName + "\"" : "null") + ", version=\"" + r.version +
                     "\", versionId=" + guidText(guidVersionId) + ") -> " + hrText(hr));
        return hr;
    }
    HRESULT STDMETHODCALLTYPE UnregisterProvider(VDS_OBJECT_ID providerId) override {
        HRESULT hr = S_OK;
        {
            std::lock_guard guard(service_.mutex);
            std::string path = std::string(kProvidersKey) + "\\" + guidText(providerId);
            // RegDeleteKeyA removes a key with its values but refuses one that has subkeys;
            // writeRegistration creates none below it. A failure of any kind is reported to the
            // client as an unknown object.
            if (RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) hr = VDS_E_OBJECT_NOT_FOUND;
        }
        service_.log("IVdsAdmin::UnregisterProvider(" + guidText(providerId) + ") -> " + hrText(hr));
        return hr;
    }

private:
    Service::Impl& service_;
};

// The class object that registerLoader hands to COM. Each CreateInstance makes a new Admin, and
// they all work on the one Service::Impl, which has to outlive them.
class LoaderFactory final : public SimObject<IClassFactory> {
public:
    explicit LoaderFactory(Service::Impl& service) : SimObject(IID_IClassFactory), service_(service) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* admin = new Admin(service_);
        // The new Admin starts at 1 and a successful query raises it to 2, so the Release below
        // leaves the client's single reference. If the query fails, the same Release goes to 0 and
        // destroys the object.
        HRESULT hr = admin->QueryInterface(riid, ppv);
        admin->Release();
        return hr;
    }
    // No lock count is kept; how long the class is available is decided by registerLoader and
    // revokeLoader.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    Service::Impl& service_;
};

}  // namespace

// Reads the registry afresh on each call and returns entries in enumeration order, which load uses
// to number the providers. If the Providers key cannot be opened, the result is empty.
std::vector<ProviderRegistration> readRegistrations() {
    std::vector<ProviderRegistration> out;
    HKEY providers;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProvidersKey, 0, KEY_READ, &providers) != ERROR_SUCCESS) return out;
    for (DWORD index = 0;; ++index) {
        char name[128];
        // RegEnumKeyExA overwrites size with the length it returned, so it is set again for each
        // key.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(providers, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY key;
        if (RegOpenKeyExA(providers, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        ProviderRegistration r;
        // Stays 0 if the Type value is missing, and load then skips the entry because it is not
        // VDS_PT_HARDWARE.
        DWORD type = 0;
        size = sizeof type;
        RegQueryValueExA(key, "Type", nullptr, nullptr, reinterpret_cast<BYTE*>(&type), &size);
        r.type = static_cast<VDS_PROVIDER_TYPE>(type);
        // The id comes from the key's name, not from a value. Id and CLSID decide whether the
        // entry is kept; the version id below is optional.
        bool ok = parseGuid(name, r.id) && parseGuid(readString(key, "CLSID"), r.clsid);
        parseGuid(readString(key, "VersionId"), r.versionId);
        r.name = readString(key, "Name");
        r.machineName = readString(key, "MachineName");
        r.version = readString(key, "Version");
        RegCloseKey(key);
        if (ok) out.push_back(r);
    }
    RegCloseKey(providers);
    return out;
}

// ---- the callback object the provider gets with OnLoad ----

class CallbackObject final : public SimObject<IVdsAdviseSink> {
public:
    explicit CallbackObject(Service::Impl& service) : SimObject(IID_IVdsAdviseSink), service_(service) {}
    // Without a sink the provider finds no notification interface on the callback object.
    bool offers() const override { return service_.mode != NotifyMode::NoSink; }
    HRESULT STDMETHODCALLTYPE OnNotify(LONG count, VDS_NOTIFICATION* records) override {
        // A count of 0 is valid even with null records and just logs the call.
        if (count < 0 || (count > 0 && !records)) {
            service_.log("IVdsAdviseSink::OnNotify(" + std::to_string(count) + ") -> E_INVALIDARG");
            return E_INVALIDARG;
        }
        // Collected during the loop and handled after the log line is written, so in the log the
        // notification precedes the lookups it causes.
        std::vector<std::pair<VDS_OBJECT_TYPE, GUID>> arrivals;
        std::ostringstream lines;
        lines << "IVdsAdviseSink::OnNotify(" << count << ") -> S_OK";
        for (LONG i = 0; i < count; ++i) {
            const VDS_NOTIFICATION& n = records[i];
            // Every hardware record starts with the event code and the object's id.
            ULONG event = n.Drive.ulEvent;
            GUID id = n.Drive.driveId;
            VDS_OBJECT_TYPE type = static_cast<VDS_OBJECT_TYPE>(n.objectType);
            // A label a script can name: the kind's letter and a number not in use yet.
            const char* kind = type == VDS_OT_SUB_SYSTEM ? "S"
                               : type == VDS_OT_DRIVE    ? "D"
                               : type == VDS_OT_LUN      ? "L"
                                                         : "O";
            // label takes the service mutex itself, so this loop must run without it. It also
            // gives a new object its name now, and lookUp later finds the object under that same
            // name.
            lines << "\n  notify type=" << static_cast<int>(n.objectType) << " event=" << event
                  << " object=" << service_.label(id, kind);
            if (event == VDS_NF_SUB_SYSTEM_ARRIVE || event == VDS_NF_DRIVE_ARRIVE || event == VDS_NF_LUN_ARRIVE)
                arrivals.emplace_back(type, id);
        }
        // The call and its records go out in one write, so lines from other threads cannot land
        // between them.
        service_.log(lines.str());
        if (service_.mode == NotifyMode::Inside) {
            // A client may look the objects up from inside the callback, on a thread of its own.
            std::thread([&] {
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                for (auto& [type, id] : arrivals) service_.lookUp(type, id);
                CoUninitialize();
            }).join();
        } else {
            std::lock_guard guard(service_.mutex);
            // Queued until reread or unload calls lookUpArrivals.
            service_.arrivals.insert(service_.arrivals.end(), arrivals.begin(), arrivals.end());
        }
        return S_OK;
    }

private:
    Service::Impl& service_;
};

// ---- the service ----

void Service::Impl::log(const std::string& line) {
    // A mutex of its own, so logging does not depend on who holds the one for the lists.
    std::lock_guard guard(logMutex);
    std::error_code ignored;
    // An error here is ignored because a folder that cannot be used shows up at fopen, where the
    // line is dropped. The file is opened and closed for each line, so every line is on file
    // before log returns.
    std::filesystem::create_directories(stor::platform::machineRoot() + "/vds", ignored);
    FILE* out = std::fopen(callLogPath().c_str(), "a");
    if (!out) return;
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
}

// Returns the label an id already has or makes the next free one from the prefix. It takes the
// mutex, so callers must not hold it. A null id gives a dash and is never stored.
std::string Service::Impl::label(const GUID& id, const std::string& prefix) {
    static const GUID none{};
    if (id == none) return "-";
    std::lock_guard guard(mutex);
    auto it = labels.find(id);
    if (it != labels.end()) return it->second;
    // Loaded objects already carry some labels of this form (S1, S2): a new one never repeats them.
    auto inUse = [&](const std::string& candidate) {
        for (const auto& [known, text] : labels)
            if (text == candidate) return true;
        for (const auto& held : objects)
            if (held.label == candidate) return true;
        return false;
    };
    // The counter for each prefix keeps rising between calls. With S1 and S2 in use and the
    // counter for S at 0, the loop tries S1 and S2 and returns S3.
    std::string made;
    do made = prefix + std::to_string(++counters[prefix]);
    while (inUse(made));
    labels[id] = made;
    return made;
}

// The read-only partner of label: an id without a label comes back as GUID text and no name is
// made up for it, so logging extents does not use up numbers.
std::string Service::Impl::knownLabel(const GUID& id) {
    static const GUID none{};
    if (id == none) return "-";
    std::lock_guard guard(mutex);
    auto it = labels.find(id);
    return it != labels.end() ? it->second : guidText(id);
}

// Takes no lock. The pointer leads into the objects vector, so it holds good only until hold
// appends an entry or reread or unload swaps the vector out.
HeldObject* Service::Impl::find(const std::string& wanted) {
    for (auto& object : objects)
        if (object.label == wanted) return &object;
    return nullptr;
}

// Takes over the caller's reference to object without adding one. If the label is held already,
// the earlier reference is released and the entry gets the new object, id and summary, while type
// and parent stay as first recorded.
void Service::Impl::hold(const std::string& objectLabel, VDS_OBJECT_TYPE type, const GUID& id, IUnknown* object,
                         const std::string& parent, const std::string& summary) {
    std::lock_guard guard(mutex);
    static const GUID none{};
    // Overwrites an earlier label: a drive announced as D1 becomes S1.D1 once the walk finds it.
    // The id is null if GetProperties failed, and such an object is held without an entry in
    // labels.
    if (id != none) labels[id] = objectLabel;
    for (auto& held : objects)
        if (held.label == objectLabel) {
            if (held.object) held.object->Release();
            held.object = object;
            held.id = id;
            held.summary = summary;
            return;
        }
    objects.push_back({objectLabel, type, id, object, parent, summary});
}

// Empties an enumerator one object at a time and releases it. The caller then owns one reference
// for each object returned. Null is accepted, so a failed query can be passed on as an empty list.
std::vector<IUnknown*> Service::Impl::drain(IEnumVdsObject* enumerator) {
    std::vector<IUnknown*> found;
    if (!enumerator) return found;
    for (;;) {
        IUnknown* object = nullptr;
        ULONG fetched = 0;
        HRESULT hr = enumerator->Next(1, &object, &fetched);
        if (FAILED(hr) || fetched == 0 || !object) break;
        found.push_back(object);
        // S_FALSE means fewer objects than asked for; an object that came with it has been kept
        // above, and the enumeration ends here.
        if (hr != S_OK) break;
    }
    enumerator->Release();
    return found;
}

namespace {

std::string sizeText(ULONGLONG size) { return std::to_string(size); }

}  // namespace

// Logs the call whether it succeeds or not. On failure id and summary keep the caller's values,
// and the walk still holds the object, with a null id and no summary.
bool Service::Impl::subsystemProperties(IVdsSubSystem* subsystem, const std::string& objectLabel, GUID& id,
                                        std::string& summary) {
    VDS_SUB_SYSTEM_PROP prop{};
    HRESULT hr = subsystem->GetProperties(&prop);
    std::ostringstream line;
    line << "IVdsSubSystem::GetProperties(" << objectLabel << ") -> " << hrText(hr);
    if (SUCCEEDED(hr)) {
        id = prop.id;
        // The provider allocated both strings for the caller; takeText copies and frees them in
        // one step.
        std::string name = takeText(prop.pwszFriendlyName), ident = takeText(prop.pwszIdentification);
        std::ostringstream s;
        // std::hex stays set on the stream, so std::dec must follow the flags; without it a status
        // of 16 would print as 10.
        s << "name=\"" << name << "\" identification=\"" << ident << "\" flags=0x" << std::hex << prop.ulFlags
          << " stripes=0x" << prop.ulStripeSizeFlags << std::dec << " status=" << prop.status
          << " health=" << prop.health << " buses=" << prop.sNumberOfInternalBuses
          << " slots=" << prop.sMaxNumberOfSlotsEachBus << " controllers=" << prop.sMaxNumberOfControllers
          << " rebuild=" << prop.sRebuildPriority;
        summary = s.str();
        line << ' ' << summary;
    }
    log(line.str());
    return SUCCEEDED(hr);
}

// Follows the contract of subsystemProperties: one log line per call, and id and summary are set
// only on success.
bool Service::Impl::driveProperties(IVdsDrive* drive, const std::string& objectLabel, GUID& id, std::string& summary) {
    VDS_DRIVE_PROP prop{};
    HRESULT hr = drive->GetProperties(&prop);
    std::ostringstream line;
    line << "IVdsDrive::GetProperties(" << objectLabel << ") -> " << hrText(hr);
    if (SUCCEEDED(hr)) {
        id = prop.id;
        std::string name = takeText(prop.pwszFriendlyName), ident = takeText(prop.pwszIdentification);
        std::ostringstream s;
        s << "size=" << sizeText(prop.ullSize) << " name=\"" << name << "\" identification=\"" << ident
          << "\" flags=0x" << std::hex << prop.ulFlags << std::dec << " status=" << prop.status
          << " health=" << prop.health << " bus=" << prop.sInternalBusNumber << " slot=" << prop.sSlotNumber;
        summary = s.str();
        line << ' ' << summary;
    }
    log(line.str());
    return SUCCEEDED(hr);
}

bool Service::Impl::lunProperties(IVdsLun* lun, const std::string& objectLabel, GUID& id, std::string& summary) {
    VDS_LUN_PROP prop{};
    HRESULT hr = lun->GetProperties(&prop);
    std::ostringstream line;
    line << "IVdsLun::GetProperties(" << objectLabel << ") -> " << hrText(hr);
    if (SUCCEEDED(hr)) {
        id = prop.id;
        // A LUN hands over three strings, the unmasking list among them, and each one must be
        // freed here.
        std::string name = takeText(prop.pwszFriendlyName), ident = takeText(prop.pwszIdentification),
                    mask = takeText(prop.pwszUnmaskingList);
        std::ostringstream s;
        s << "size=" << sizeText(prop.ullSize) << " name=\"" << name << "\" identification=\"" << ident
          << "\" unmasking=\"" << mask << "\" flags=0x" << std::hex << prop.ulFlags << std::dec
          << " type=" << prop.type << " status=" << prop.status << " health=" << prop.health
          << " transition=" << prop.TransitionState << " rebuild=" << prop.sRebuildPriority;
        summary = s.str();
        line << ' ' << summary;
    }
    log(line.str());
    return SUCCEEDED(hr);
}

// Plex properties are read without any strings to free; otherwise this works like the other
// property readers.
bool Service::Impl::plexProperties(IVdsLunPlex* plex, const std::string& objectLabel, GUID& id, std::string& summary) {
    VDS_LUN_PLEX_PROP prop{};
    HRESULT hr = plex->GetProperties(&prop);
    std::ostringstream line;
    line << "IVdsLunPlex::GetProperties(" << objectLabel << ") -> " << hrText(hr);
    if (SUCCEEDED(hr)) {
        id = prop.id;
        std::ostringstream s;
        s << "size=" << sizeText(prop.ullSize) << " type=" << prop.type << " status=" << prop.status
          << " health=" << prop.health << " transition=" << prop.TransitionState << " flags=0x" << std::hex
          << prop.ulFlags << std::dec << " stripe=" << prop.ulStripeSize << " rebuild=" << prop.sRebuildPriority;
        summary = s.str();
        line << ' ' << summary;
    }
    log(line.str());
    return SUCCEEDED(hr);
}

// Shared by drives and plexes, which return the same extent array from different interfaces. The
// caller passes the actual call as a function and its name for the log.
void Service::Impl::queryExtents(const std::string& method, const std::string& objectLabel,
                                 const std::function<HRESULT(VDS_DRIVE_EXTENT**, LONG*)>& call) {
    VDS_DRIVE_EXTENT* extents = nullptr;
    LONG count = 0;
    HRESULT hr = call(&extents, &count);
    std::ostringstream line;
    line << method << "(" << objectLabel << ") -> " << hrText(hr);
    if (SUCCEEDED(hr)) {
        line << ' ' << count << " extents";
        // The pointer is tested along with the count, so a provider that reports extents but
        // returns no array gives a line with just the count.
        for (LONG i = 0; extents && i < count; ++i)
            line << " [drive=" << knownLabel(extents[i].id) << " lun=" << knownLabel(extents[i].LunId)
                 << " size=" << extents[i].ullSize << " used=" << extents[i].bUsed << ']';
    }
    // Runs after a failure too, which is fine because CoTaskMemFree ignores null.
    CoTaskMemFree(extents);
    log(line.str());
}

// Logs the LUN's identification data and frees the nested buffers that came with it; the four
// strings are freed by takeNarrowText while the line is built.
void Service::Impl::identification(IVdsLun* lun, const std::string& objectLabel) {
    VDS_LUN_INFORMATION info{};
    HRESULT hr = lun->GetIdentificationData(&info);
    std::ostringstream line;
    line << "IVdsLun::GetIdentificationData(" << objectLabel << ") -> " << hrText(hr);
    if (SUCCEEDED(hr)) {
        line << " version=" << info.m_version << " type=" << static_cast<int>(info.m_DeviceType)
             << " bus=" << info.m_BusType << " vendor=\"" << takeNarrowText(info.m_szVendorId) << "\" product=\""
             << takeNarrowText(info.m_szProductId) << "\" revision=\"" << takeNarrowText(info.m_szProductRevision)
             << "\" serial=\"" << takeNarrowText(info.m_szSerialNumber)
             << "\" signature=" << guidText(info.m_diskSignature) << " identifiers="
             << info.m_deviceIdDescriptor.m_cIdentifiers << " interconnects=" << info.m_cInterconnects;
        // Inner buffers go before the array that points to them; freeing the array first would
        // lose their addresses. The interconnects below follow the same order.
        for (ULONG i = 0; info.m_deviceIdDescriptor.m_rgIdentifiers && i < info.m_deviceIdDescriptor.m_cIdentifiers;
             ++i)
            CoTaskMemFree(info.m_deviceIdDescriptor.m_rgIdentifiers[i].m_rgbIdentifier);
        CoTaskMemFree(info.m_deviceIdDescriptor.m_rgIdentifiers);
        for (ULONG i = 0; info.m_rgInterconnects && i < info.m_cInterconnects; ++i) {
            CoTaskMemFree(info.m_rgInterconnects[i].m_pbPort);
            CoTaskMemFree(info.m_rgInterconnects[i].m_pbAddress);
        }
        CoTaskMemFree(info.m_rgInterconnects);
    }
    log(line.str());
}

// Reads the identification data and then the plexes of a LUN that walkSubsystem already holds.
// Every plex is held before its extents are read.
void Service::Impl::walkLun(IVdsLun* lun, const std::string& objectLabel) {
    identification(lun, objectLabel);
    IEnumVdsObject* enumerator = nullptr;
    HRESULT hr = lun->QueryPlexes(&enumerator);
    auto plexes = drain(SUCCEEDED(hr) ? enumerator : nullptr);
    log("IVdsLun::QueryPlexes(" + objectLabel + ") -> " + hrText(hr) + " " + std::to_string(plexes.size()) +
        " objects");
    int n = 0;
    for (IUnknown* object : plexes) {
        // The number is used up even if the query below fails: if the first of three plexes is
        // refused, the others are still P2 and P3.
        std::string plexLabel = objectLabel + ".P" + std::to_string(++n);
        IVdsLunPlex* plex = nullptr;
        HRESULT qi = object->QueryInterface(IID_IVdsLunPlex, reinterpret_cast<void**>(&plex));
        // The enumerator's reference is no longer needed once the query was made; on success plex
        // carries its own.
        object->Release();
        if (FAILED(qi)) {
            log("IUnknown::QueryInterface(" + plexLabel + ", IVdsLunPlex) -> " + hrText(qi));
            continue;
        }
        GUID id{};
        std::string summary;
        plexProperties(plex, plexLabel, id, summary);
        // From here the reference belongs to the objects list, so plex is only borrowed for the
        // extents call.
        hold(plexLabel, VDS_OT_LUN_PLEX, id, plex, objectLabel, summary);
        queryExtents("IVdsLunPlex::QueryExtents", plexLabel,
                     [&](VDS_DRIVE_EXTENT** e, LONG* c) { return plex->QueryExtents(e, c); });
    }
}

void Service::Impl::walkSubsystem(IVdsSubSystem* subsystem, const std::string& objectLabel) {
    IEnumVdsObject* enumerator = nullptr;
    HRESULT hr = subsystem->QueryDrives(&enumerator);
    auto drives = drain(SUCCEEDED(hr) ? enumerator : nullptr);
    log("IVdsSubSystem::QueryDrives(" + objectLabel + ") -> " + hrText(hr) + " " + std::to_string(drives.size()) +
        " objects");
    int n = 0;
    // Borrowed pointers for the second pass; the references were handed to hold, so nothing is
    // released from this list.
    std::vector<std::pair<std::string, IVdsDrive*>> held;
    for (IUnknown* object : drives) {
        std::string driveLabel = objectLabel + ".D" + std::to_string(++n);
        IVdsDrive* drive = nullptr;
        HRESULT qi = object->QueryInterface(IID_IVdsDrive, reinterpret_cast<void**>(&drive));
        object->Release();
        if (FAILED(qi)) {
            log("IUnknown::QueryInterface(" + driveLabel + ", IVdsDrive) -> " + hrText(qi));
            continue;
        }
        GUID id{};
        std::string summary;
        driveProperties(drive, driveLabel, id, summary);
        hold(driveLabel, VDS_OT_DRIVE, id, drive, objectLabel, summary);
        held.emplace_back(driveLabel, drive);
    }
    // drain has already released the drive enumerator. Clearing the pointer keeps a query that
    // succeeds without setting it from passing the old one to drain again.
    enumerator = nullptr;
    hr = subsystem->QueryLuns(&enumerator);
    auto luns = drain(SUCCEEDED(hr) ? enumerator : nullptr);
    log("IVdsSubSystem::QueryLuns(" + objectLabel + ") -> " + hrText(hr) + " " + std::to_string(luns.size()) +
        " objects");
    // LUNs count from 1 on their own, so S1.D1 and S1.L1 can both exist.
    n = 0;
    std::vector<std::pair<std::string, IVdsLun*>> heldLuns;
    for (IUnknown* object : luns) {
        std::string lunLabel = objectLabel + ".L" + std::to_string(++n);
        IVdsLun* lun = nullptr;
        HRESULT qi = object->QueryInterface(IID_IVdsLun, reinterpret_cast<void**>(&lun));
        object->Release();
        if (FAILED(qi)) {
            log("IUnknown::QueryInterface(" + lunLabel + ", IVdsLun) -> " + hrText(qi));
            continue;
        }
        GUID id{};
        std::string summary;
        lunProperties(lun, lunLabel, id, summary);
        hold(lunLabel, VDS_OT_LUN, id, lun, objectLabel, summary);
        heldLuns.emplace_back(lunLabel, lun);
    }
    // The extents name drives and LUNs by their labels, so they are read once all ids are known.
    for (auto& [driveLabel, drive] : held)
        queryExtents("IVdsDrive::QueryExtents", driveLabel,
                     [drive = drive](VDS_DRIVE_EXTENT** e, LONG* c) { return drive->QueryExtents(e, c); });
    // Plexes come last because their extents name drives too, and by now hold has stored the drive
    // ids.
    for (auto& [lunLabel, lun] : heldLuns) walkLun(lun, lunLabel);
}

// Walks from the subsystems down. The order of hold calls puts each parent ahead of its children
// in objects, which the reverse release in reread and unload relies on.
void Service::Impl::walkProvider(const LoadedProvider& provider) {
    // Without IVdsHwProvider there is no way to ask for subsystems, so such a provider stays
    // loaded but adds no objects.
    if (!provider.hwProvider) return;
    IEnumVdsObject* enumerator = nullptr;
    HRESULT hr = provider.hwProvider->QuerySubSystems(&enumerator);
    auto subsystems = drain(SUCCEEDED(hr) ? enumerator : nullptr);
    log("IVdsHwProvider::QuerySubSystems(" + provider.label + ") -> " + hrText(hr) + " " +
        std::to_string(subsystems.size()) + " objects");
    int n = 0;
    for (IUnknown* object : subsystems) {
        std::string subsystemLabel = "S" + std::to_string(++n);
        IVdsSubSystem* subsystem = nullptr;
        HRESULT qi = object->QueryInterface(IID_IVdsSubSystem, reinterpret_cast<void**>(&subsystem));
        object->Release();
        if (FAILED(qi)) {
            log("IUnknown::QueryInterface(" + subsystemLabel + ", IVdsSubSystem) -> " + hrText(qi));
            continue;
        }
        GUID id{};
        std::string summary;
        subsystemProperties(subsystem, subsystemLabel, id, summary);
        hold(subsystemLabel, VDS_OT_SUB_SYSTEM, id, subsystem, provider.label, summary);
        walkSubsystem(subsystem, subsystemLabel);
    }
}

// Fetches one announced object by id, logs its properties and holds it under the label OnNotify
// gave it, or under the walk's label if it was found there since.
void Service::Impl::lookUp(VDS_OBJECT_TYPE type, const GUID& id) {
    IVdsProviderPrivate* provider = nullptr;
    {
        // The lock covers just the choice of provider. GetObject runs without it, since a
        // notification sent meanwhile, as well as knownLabel and hold, needs the same mutex.
        std::lock_guard guard(mutex);
        if (!providers.empty()) provider = providers.front().privateItf;
    }
    std::string objectLabel = knownLabel(id);
    // During the first provider's OnLoad the list is still empty, so an arrival looked up inside
    // the callback ends here.
    if (!provider) return;
    IUnknown* object = nullptr;
    HRESULT hr = provider->GetObject(id, type, &object);
    log("IVdsProviderPrivate::GetObject(" + objectLabel + ", " + std::to_string(type) + ") -> " + hrText(hr));
    if (FAILED(hr) || !object) return;
    // Receives the id from the properties and is then dropped; hold gets the id that was asked
    // for, so the label stays right even if GetProperties fails.
    GUID read{};
    std::string summary;
    if (type == VDS_OT_LUN) {
        IVdsLun* lun = nullptr;
        if (SUCCEEDED(object->QueryInterface(IID_IVdsLun, reinterpret_cast<void**>(&lun)))) {
            lunProperties(lun, objectLabel, read, summary);
            hold(objectLabel, type, id, lun, "", summary);
        }
    } else if (type == VDS_OT_DRIVE) {
        IVdsDrive* drive = nullptr;
        if (SUCCEEDED(object->QueryInterface(IID_IVdsDrive, reinterpret_cast<void**>(&drive)))) {
            driveProperties(drive, objectLabel, read, summary);
            hold(objectLabel, type, id, drive, "", summary);
        }
    } else if (type == VDS_OT_SUB_SYSTEM) {
        IVdsSubSystem* subsystem = nullptr;
        if (SUCCEEDED(object->QueryInterface(IID_IVdsSubSystem, reinterpret_cast<void**>(&subsystem)))) {
            subsystemProperties(subsystem, objectLabel, read, summary);
            hold(objectLabel, type, id, subsystem, "", summary);
        }
    }
    // Gives back GetObject's reference. The one from QueryInterface stays with the objects list,
    // and an object of another type is simply let go.
    object->Release();
}

void Service::Impl::lookUpArrivals() {
    std::vector<std::pair<VDS_OBJECT_TYPE, GUID>> pending;
    {
        std::lock_guard guard(mutex);
        // Swapping empties the queue under the lock and leaves the lookups to run without it. An
        // arrival queued meanwhile waits for the next call.
        pending.swap(arrivals);
    }
    for (auto& [type, id] : pending) lookUp(type, id);
}

// The mode is set before load can create the callback object, which reads it without a lock.
Service::Service(NotifyMode mode) : impl_(std::make_unique<Impl>()) { impl_->mode = mode; }

Service::~Service() {
    // Unloading comes first, so the loader class is still registered while providers handle
    // OnUnload. After an explicit unload this finds empty lists and does nothing more.
    unload();
    revokeLoader();
}

HRESULT Service::registerLoader() {
    // A cookie other than 0 means the class is registered, so a repeated call succeeds without a
    // second factory.
    if (impl_->loaderCookie) return S_OK;
    auto* factory = new LoaderFactory(*impl_);
    HRESULT hr = CoRegisterClassObject(CLSID_VdsLoader, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                       &impl_->loaderCookie);
    factory->Release();  // the registration holds it
    return hr;
}

void Service::revokeLoader() {
    if (impl_->loaderCookie) CoRevokeClassObject(impl_->loaderCookie);
    // Clearing the cookie makes a second revoke harmless and lets registerLoader register again.
    impl_->loaderCookie = 0;
}

// Starts every registered hardware provider, asks for its interfaces and walks it. A provider that
// cannot be created or refuses OnLoad is logged and skipped; the result is true if at least one
// got through OnLoad.
bool Service::load() {
    Impl& s = *impl_;
    // One callback object serves all providers and lasts until unload.
    if (!s.callback) s.callback = new CallbackObject(s);
    bool any = false;
    int index = 0;
    for (const auto& registration : readRegistrations()) {
        if (registration.type != VDS_PT_HARDWARE) continue;
        LoadedProvider loaded;
        loaded.registration = registration;
        // Counts hardware registrations, not successes: if the first fails to start, the second is
        // still P2.
        loaded.label = "P" + std::to_string(++index);
        HRESULT hr = CoCreateInstance(registration.clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IVdsProviderPrivate,
                                      reinterpret_cast<void**>(&loaded.privateItf));
        s.log("CoCreateInstance(" + loaded.label + " \"" + registration.name + "\", " + guidText(registration.clsid) +
              ", IVdsProviderPrivate) -> " + hrText(hr));
        if (FAILED(hr)) continue;
        // The provider gets a plain IUnknown and has to query it for the sink, which is where the
        // NoSink mode takes effect.
        hr = loaded.privateItf->OnLoad(nullptr, static_cast<IVdsAdviseSink*>(s.callback));
        s.log("IVdsProviderPrivate::OnLoad(" + loaded.label + ", machine=null) -> " + hrText(hr));
        if (FAILED(hr)) {
            // A provider that refused OnLoad gets no OnUnload; its one reference is dropped here.
            loaded.privateItf->Release();
            continue;
        }
        auto ask = [&](const IID& iid, const char* name, void** out) {
            HRESULT qi = loaded.privateItf->QueryInterface(iid, out);
            s.log(std::string("IUnknown::QueryInterface(") + loaded.label + ", " + name + ") -> " + hrText(qi));
        };
        ask(IID_IVdsProvider, "IVdsProvider", reinterpret_cast<void**>(&loaded.provider));
        ask(IID_IVdsHwProvider, "IVdsHwProvider", reinterpret_cast<void**>(&loaded.hwProvider));
        ask(IID_IVdsHwProviderType, "IVdsHwProviderType", reinterpret_cast<void**>(&loaded.hwType));
        // An interface that is not offered leaves its pointer null, and the later steps and unload
        // test for that.
        loaded.privateItf->QueryInterface(IID_IVdsHwProviderPrivate, reinterpret_cast<void**>(&loaded.hwPrivate));
        {
            std::lock_guard guard(s.mutex);
            // Added before the walk, so lookUp can reach the provider as soon as a notification
            // comes in. The copy in the list owns the interface references; loaded just keeps
            // using the same pointers.
            s.providers.push_back(loaded);
        }
        any = true;
        if (loaded.provider) {
            VDS_PROVIDER_PROP prop{};
            hr = loaded.provider->GetProperties(&prop);
            std::ostringstream line;
            line << "IVdsProvider::GetProperties(" << loaded.label << ") -> " << hrText(hr);
            if (SUCCEEDED(hr)) {
                {
                    // The provider's id is known by the provider's own label.
                    std::lock_guard guard(s.mutex);
                    // emplace leaves an existing entry alone, so an id that already has a label
                    // keeps it, unlike in hold.
                    s.labels.emplace(prop.id, loaded.label);
                }
                line << " id=" << guidText(prop.id) << " name=\"" << takeText(prop.pwszName) << "\" versionId="
                     << guidText(prop.guidVersionId) << " version=\"" << takeText(prop.pwszVersion)
                     << "\" type=" << prop.type << " flags=0x" << std::hex << prop.ulFlags << " stripes=0x"
                     << prop.ulStripeSizeFlags << std::dec << " rebuild=" << prop.sRebuildPriority;
            }
            s.log(line.str());
        }
        if (loaded.hwType) {
            VDS_HWPROVIDER_TYPE type = VDS_HWT_UNKNOWN;
            hr = loaded.hwType->GetProviderType(&type);
            s.log("IVdsHwProviderType::GetProviderType(" + loaded.label + ") -> " + hrText(hr) + " type=" +
                  std::to_string(type));
        }
        s.walkProvider(loaded);
    }
    return any;
}

// Reads everything again without reloading: pending arrivals are looked up, held objects released
// and the loaded providers walked anew. Labels and counters survive, so an id keeps its name until
// the walk assigns one.
void Service::reread() {
    Impl& s = *impl_;
    s.lookUpArrivals();
    std::vector<HeldObject> objects;
    std::vector<LoadedProvider> providers;
    {
        std::lock_guard guard(s.mutex);
        // The list is taken out under the lock and released after it, so the provider's Release
        // code does not run while the mutex is held.
        objects.swap(s.objects);
        // Copies the pointers without adding references; they still belong to s.providers.
        providers = s.providers;
    }
    // Released last found first, as at the unload.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        if (it->object) it->object->Release();
    for (const auto& provider : providers) s.walkProvider(provider);
}

void Service::note(const std::string& line) { impl_->log(line); }

// Shuts down in a fixed order: last lookups, OnUnload, wrappers, provider interfaces, callback. A
// repeated call finds the lists empty and the callback null.
void Service::unload() {
    Impl& s = *impl_;
    // Must come before the providers are swapped out, because lookUp needs a loaded provider to
    // ask.
    s.lookUpArrivals();
    std::vector<LoadedProvider> providers;
    std::vector<HeldObject> objects;
    std::map<std::string, IVdsAsync*> asyncs;
    {
        std::lock_guard guard(s.mutex);
        providers.swap(s.providers);
        objects.swap(s.objects);
        asyncs.swap(s.asyncs);
    }
    for (auto& provider : providers) {
        // Each provider hears of the unload while its objects are still held; the releases start
        // only after all of them have been told.
        HRESULT hr = provider.privateItf->OnUnload(FALSE);
        s.log("IVdsProviderPrivate::OnUnload(" + provider.label + ", FALSE) -> " + hrText(hr));
    }
    // Everything held is released exactly once, wrappers first, the provider last.
    for (auto& [name, async] : asyncs) async->Release();
    // Reverse order releases plexes before their LUNs, and LUNs and drives before their subsystem.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        if (it->object) it->object->Release();
    for (auto& provider : providers) {
        // privateItf, the interface that load created the provider with, closes the list; any of
        // the others may be null.
        for (IUnknown* itf : std::initializer_list<IUnknown*>{provider.hwPrivate, provider.hwType, provider.hwProvider,
                                                              provider.provider, provider.privateItf})
            if (itf) itf->Release();
    }
    if (s.callback) {
        // Drops the service's own reference; the object lives on for as long as a provider still
        // holds one. The null pointer makes the next load create a new callback.
        s.callback->Release();
        s.callback = nullptr;
    }
}

// Lists providers first and then the held objects in the order they were found. The lock is kept
// throughout so the text shows one consistent state; guidText takes no lock and may be called
// inside it.
std::string Service::inventory() {
    std::lock_guard guard(impl_->mutex);
    std::ostringstream out;
    for (auto& provider : impl_->providers)
        out << provider.label << " provider \"" << provider.registration.name << "\" " << guidText(provider.registration.id)
            << '\n';
    for (auto& object : impl_->objects) {
        // The walk holds four kinds of objects, so what is not one of the first three is a plex.
        const char* kind = object.type == VDS_OT_SUB_SYSTEM ? "subsystem"
                           : object.type == VDS_OT_DRIVE    ? "drive"
                           : object.type == VDS_OT_LUN      ? "lun"
                                                            : "plex";
        out << object.label << ' ' << kind << ' ' << object.summary << '\n';
    }
    return out.str();
}

// Safe to call for any id: it creates no label and returns the GUID text for an id that has none.
std::string Service::labelOf(const GUID& id) { return impl_->knownLabel(id); }

}  // namespace vdssim
