// vykhwprv: the out-of-process COM server that publishes the VDS hardware provider. It registers itself
// (as a plain local server or as the service "VykHwPrv") and runs the server: storkyx bound, process-wide
// COM security set, the provider's class object published, a message loop until it is told to quit.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"
#include "vds/VdsWrappers.h"

namespace vykhwprv {

enum class Switch { None, UnregServer, RegServer, Service };

// The command-line scan: each "-" or "/" in turn; the whole rest of the line after it is compared, without
// regard to case, with "UnregServer", "RegServer" and "Service". A switch followed by anything is not one.
Switch scanCommandLine(const char* commandLine);

// The program from the scan onward (the body of WinMain); answers the process's exit code.
int programMain(HINSTANCE instance, LPSTR commandLine);

// The COM security descriptor: DACL allowing COM execution to Administrators, LocalSystem and Backup
// Operators, owner and group Administrators. `sids` receives the three SIDs (in that order) and `acl` the
// ACL (CoTaskMemAlloc); free both with freeSecurityParts after use. Answers 0 or the Win32 error (on an error
// nothing is left to free).
DWORD buildSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor, PACL* acl, PSID sids[3]);
void freeSecurityParts(PACL acl, PSID sids[3]);

// One key of the registration: its path under HKEY_CLASSES_ROOT, its default value (none when null), one
// named value, and how unregistration treats it.
struct RegistryKey {
    std::string path;
    bool hasDefault = false;
    std::string defaultValue;
    std::string valueName;  // none when empty
    std::string value;
    bool neverRemoved = false;   // only the keys below it are removed
    bool forceRemove = false;    // removed with everything below it before it is written again
};
// The AppID script and the class script, in the order they are written.
std::vector<RegistryKey> appIdScript();
std::vector<RegistryKey> classScript(const std::string& modulePath);

// Registration as a plain local server (service false) or as the service; answers the last HRESULT.
HRESULT registerServer(bool service);
// Unregistration; always 0.
HRESULT unregisterServer();

// A line for the process's event log (service mode) or its standard output.
void logEvent(const char* format, ...);

// The concrete provider the class object's provider objects load.
vds::VdsProviderFactory providerFactory();

}  // namespace vykhwprv
