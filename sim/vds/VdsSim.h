// vdssim: the simulated Virtual Disk Service (see README.md). It registers the service's loader class in its
// own process, records provider registrations in the simulated registry, loads the registered hardware
// providers through local-server activation as the service does, runs a script of calls against them and
// writes a call log under the machine root. It sees only what crosses the VDS interfaces, the registry and
// the simulated disks.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vds.h"

namespace vdssim {

// How the service's callback object treats notifications.
enum class NotifyMode {
    Outside,  // OnNotify records the batch; the arriving objects are looked up with GetObject afterwards
    Inside,   // OnNotify looks the objects up itself, on another thread, and waits for it
    NoSink,   // the callback object does not answer IVdsAdviseSink
};

// One provider registration (RegisterProvider), as the registry holds it.
struct ProviderRegistration {
    GUID id{};
    CLSID clsid{};
    std::string name;
    VDS_PROVIDER_TYPE type = VDS_PT_UNKNOWN;
    std::string machineName;  // empty: none
    std::string version;
    GUID versionId{};
};

// The registry key under HKEY_LOCAL_MACHINE that holds the registrations, one subkey per provider id.
extern const char* const kProvidersKey;
// The call log under the machine root.
std::string callLogPath();
std::vector<ProviderRegistration> readRegistrations();
// The name of a COM or VDS result vdssim knows ("VDS_E_ALREADY_REGISTERED"); empty for any other.
std::string resultName(HRESULT hr);

class Service {
public:
    explicit Service(NotifyMode mode = NotifyMode::Outside);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Registers (revokes) the loader class object, CLSID_VdsLoader, for local-server activation.
    HRESULT registerLoader();
    void revokeLoader();

    // Loads every registered hardware provider and walks its objects; false when none could be loaded.
    bool load();
    // Runs a script (README.md); false with a message for a line it cannot read. Calls that fail are logged,
    // not errors of the script.
    bool runScript(const std::string& text, std::string& error);
    // Walks every loaded provider's subsystems again, as the load did, in place of the objects held so far
    // (released): what the providers hold now, labelled as at the load.
    void reread();
    // OnUnload(FALSE) for every loaded provider and the release of everything held.
    void unload();
    // A line of the caller's own in the call log (the program's mark where each of its runs begins).
    void note(const std::string& line);

    // The objects as last walked, one line each (the inventory vdssim prints).
    std::string inventory();
    // The labels of the objects by id, as the log names them.
    std::string labelOf(const GUID& id);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vdssim
