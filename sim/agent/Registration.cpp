// What the product installation and the real agent leave on the machine: the extension-agent
// registration in the registry and the agent's properties file beside the registered library.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/machine_root.h"
#include "platform/win32.h"
#include "sim/agent/AgentSim.h"

namespace stor::sim::agent {
namespace {

// What the installation writes, spelled here on the simulator's own (it shares no names with the library it
// serves): the SNMP service's extension-agent list names the key of the agent, whose "Pathname" is the
// library; the management agent keeps its port in "Wexfold.pps" beside that library.
constexpr char kExtensionAgents[] = "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";
constexpr char kAgentValue[] = "pyxsnmp";
constexpr char kAgentKey[] = "SOFTWARE\\Corvane\\PyxSnmp\\CurrentVersion";
constexpr char kPathname[] = "Pathname";
constexpr char kDefaultLibrary[] = "C:\\Program Files\\Corvane\\SNMP\\pyx-snmp.dll";
constexpr char kPropertiesFile[] = "Wexfold.pps";
constexpr char kPortKey[] = "agent.startupPortNum";

void setStringIfMissing(const char* keyName, const char* value, const char* data) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        throw AgentSimError(std::string("cannot create HKLM\\") + keyName);
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), static_cast<DWORD>(std::strlen(data) + 1));
    RegCloseKey(key);
}

// A string value (REG_SZ, or REG_EXPAND_SZ expanded); false when it is not there.
bool readString(const char* keyName, const char* value, std::string& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    bool ok = RegQueryValueExA(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
              (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0 && size < 65536;
    std::string text(size, '\0');
    ok = ok && RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!ok) return false;
    text.resize(std::strlen(text.c_str()));
    if (type == REG_EXPAND_SZ) {
        DWORD needed = ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
        std::string expanded(needed, '\0');
        ExpandEnvironmentStringsA(text.c_str(), expanded.data(), needed);
        expanded.resize(std::strlen(expanded.c_str()));
        text = expanded;
    }
    out = text;
    return true;
}

}  // namespace

std::string agentFolder() {
    std::string folder = stor::platform::machineRoot() + "/agentsim";
    ::mkdir(folder.c_str(), 0755);
    return folder;
}

void registerExtensionAgent() {
    setStringIfMissing(kExtensionAgents, kAgentValue, kAgentKey);
    setStringIfMissing(kAgentKey, kPathname, kDefaultLibrary);
}

std::string propertiesFilePath() {
    std::string agentKey, pathname;
    // The library's folder ends at its last separator: a backslash, or a slash as a Linux path has them.
    if (!readString(kExtensionAgents, kAgentValue, agentKey) ||
        !readString(agentKey.c_str(), kPathname, pathname) ||
        pathname.find_last_of("\\/") == std::string::npos)
        pathname = kDefaultLibrary;
    std::string path = pathname.substr(0, pathname.find_last_of("\\/") + 1) + kPropertiesFile;
    return stor::platform::resolvePath(path.c_str());
}

void writePropertiesFile(uint16_t port) {
    std::string path = propertiesFilePath();
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::string temporary = path + ".new";
    FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f) throw AgentSimError("cannot write " + path);
    std::fprintf(f, "#agent properties\n%s=%u\n", kPortKey, static_cast<unsigned>(port));
    bool ok = std::fclose(f) == 0;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) throw AgentSimError("cannot write " + path);
}

}  // namespace stor::sim::agent
