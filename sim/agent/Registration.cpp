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
#include "snmp/AgentRegistration.h"

namespace stor::sim::agent {
namespace {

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
    setStringIfMissing(stor::snmp::kExtensionAgentsKey, stor::snmp::kExtensionAgentValue, stor::snmp::kAgentKey);
    setStringIfMissing(stor::snmp::kAgentKey, stor::snmp::kPathnameValue, stor::snmp::kDefaultPathname);
}

std::string propertiesFilePath() {
    std::string agentKey, pathname;
    if (!readString(stor::snmp::kExtensionAgentsKey, stor::snmp::kExtensionAgentValue, agentKey) ||
        !readString(agentKey.c_str(), stor::snmp::kPathnameValue, pathname) ||
        pathname.find('\\') == std::string::npos)
        pathname = stor::snmp::kDefaultPathname;
    std::string windowsPath = pathname.substr(0, pathname.rfind('\\')) + "\\" + stor::snmp::kPropertiesFile;
    return stor::platform::resolvePath(windowsPath.c_str());
}

void writePropertiesFile(uint16_t port) {
    std::string path = propertiesFilePath();
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::string temporary = path + ".new";
    FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f) throw AgentSimError("cannot write " + path);
    std::fprintf(f, "#agent properties\n%s=%u\n", stor::snmp::kPortKey, static_cast<unsigned>(port));
    bool ok = std::fclose(f) == 0;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) throw AgentSimError("cannot write " + path);
}

}  // namespace stor::sim::agent
