// What agentsim leaves on the simulated machine for the client to find: the extension-agent registration
// and the properties file in the folder of the registered library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/machine_root.h"
#include "platform/tests/FreshRoot.h"
#include "platform/win32.h"
#include "sim/agent/AgentSim.h"

namespace agent = stor::sim::agent;

namespace {

const char kExtensionAgents[] = "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";
const char kAgentKey[] = "SOFTWARE\\Corvane\\PyxSnmp\\CurrentVersion";

// The bracketed texts stand in for a missing key or value, so a failed comparison shows which step
// was missing.
std::string readValue(const char* keyName, const char* value, DWORD& type) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    // The zero fill ends the text even when the value was stored without its terminator, as long
    // as it is shorter than the buffer.
    char data[MAX_PATH] = {};
    DWORD size = sizeof data;
    LSTATUS status = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? data : "<no value>";
}

// A file that cannot be opened reads as empty, so the search for the port line fails and prompts
// no separate error.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using AgentSimRegistration = stor_test::FreshRoot;

// Follows the registration as a chain: the ExtensionAgents value names a key, the Pathname in that
// key names the library, and the port file lies in the library's folder.
TEST_F(AgentSimRegistration, RegistersTheAgentAndWritesItsPortBesideTheLibrary) {
    agent::Options options;
    options.registerAgent = true;
    agent::AgentSim sim(agent::Scenario{}, options);
    DWORD type = 0;
    EXPECT_EQ(readValue(kExtensionAgents, "pyxsnmp", type), "SOFTWARE\\Corvane\\PyxSnmp\\CurrentVersion");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(readValue("SOFTWARE\\Corvane\\PyxSnmp\\CurrentVersion", "Pathname", type),
              "C:\\Program Files\\Corvane\\SNMP\\pyx-snmp.dll");
    // The registry holds Windows paths; resolvePath() gives the file of this machine that stands
    // for one.
    std::string properties = stor::platform::resolvePath("C:\\Program Files\\Corvane\\SNMP\\Wexfold.pps");
    EXPECT_EQ(agent::propertiesFilePath(), properties);
    // The line feed makes the match exact: without it, port 4012 would also be found in a line
    // that says 40123.
    EXPECT_NE(readFile(properties).find("agent.startupPortNum=" + std::to_string(sim.port()) + "\n"), std::string::npos);
}

// The Pathname is there before the simulator starts. Its text and type must survive, while the
// port file goes to the expanded folder: %STOR_TEST_AGENT_HOME%\pyx becomes D:\Agents\pyx.
TEST_F(AgentSimRegistration, AnExpandablePathnameAlreadyRegisteredIsKeptAndFollowed) {
    ::setenv("STOR_TEST_AGENT_HOME", "D:\\Agents", 1);
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAgentKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const char path[] = "%STOR_TEST_AGENT_HOME%\\pyx\\pyx-snmp.dll";
    // The size of the array includes the terminating zero, as registry strings should.
    RegSetValueExA(key, "Pathname", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
    RegCloseKey(key);
    agent::Options options;
    options.registerAgent = true;
    agent::AgentSim sim(agent::Scenario{}, options);
    DWORD type = 0;
    // RegQueryValueExA returns the stored text without expanding variables, so this compares the
    // raw value.
    EXPECT_EQ(readValue(kAgentKey, "Pathname", type), path);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    std::string properties = stor::platform::resolvePath("D:\\Agents\\pyx\\Wexfold.pps");
    EXPECT_NE(readFile(properties).find("agent.startupPortNum=" + std::to_string(sim.port())), std::string::npos);
    ::unsetenv("STOR_TEST_AGENT_HOME");
}

// The port goes beside the library the registration names, wherever its folder ends: a Linux path's at a
// slash. A Pathname without any folder leads to the default library's folder.
TEST_F(AgentSimRegistration, ThePortGoesBesideTheRegisteredLibrary) {
    struct Case {
        const char* pathname;
        const char* properties;  // as the library would open it, before the machine root's mapping
    };
    // In the third path a slash follows backslashes: cutting at the last backslash would give
    // D:\Pyx instead of D:\Pyx\bin.
    const Case cases[] = {
        {"C:\\Program Files\\Corvane\\SNMP\\pyx-snmp.dll", "C:\\Program Files\\Corvane\\SNMP\\Wexfold.pps"},
        {"/opt/corvane/snmp/libpyx-snmp.so", "/opt/corvane/snmp/Wexfold.pps"},
        {"D:\\Pyx\\bin/pyx-snmp.dll", "D:\\Pyx\\bin\\Wexfold.pps"},
        {"pyx-snmp.dll", "C:\\Program Files\\Corvane\\SNMP\\Wexfold.pps"},
    };
    for (const Case& c : cases) {
        // An empty root keeps files of the case before from answering for this one; the first and
        // last cases expect the same path. The simulator of the earlier case is gone by now, as it
        // lives for one pass of the loop.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAgentKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        // The type is a pointer here, so the length is counted and one byte added for the
        // terminating zero.
        RegSetValueExA(key, "Pathname", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.pathname),
                       static_cast<DWORD>(std::strlen(c.pathname) + 1));
        RegCloseKey(key);
        agent::Options options;
        options.registerAgent = true;
        agent::AgentSim sim(agent::Scenario{}, options);
        std::string properties = stor::platform::resolvePath(c.properties);
        EXPECT_EQ(agent::propertiesFilePath(), properties) << c.pathname;
        EXPECT_NE(readFile(properties).find("agent.startupPortNum=" + std::to_string(sim.port()) + "\n"),
                  std::string::npos)
            << c.pathname;
    }
}

}  // namespace
