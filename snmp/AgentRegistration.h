// Where pyx-snmp finds the management agent: its own extension-agent registration in the registry, the
// library's Pathname under that registration, and the agent's properties file beside the library. The
// installation writes these names; pyx-snmp, its Linux host and their tests read them from here (agentsim,
// the simulated management agent, spells them on its own).
#pragma once

namespace stor::snmp {

// HKEY_LOCAL_MACHINE: the SNMP service's list of extension agents, one value per agent.
inline constexpr char kExtensionAgentsKey[] = "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";
// The value of that list naming our agent (REG_SZ): the key, under HKEY_LOCAL_MACHINE, that describes it.
inline constexpr char kExtensionAgentValue[] = "pyxsnmp";
inline constexpr char kAgentKey[] = "SOFTWARE\\Corvane\\PyxSnmp\\CurrentVersion";
// The value of that key holding the library's full path (REG_SZ or REG_EXPAND_SZ).
inline constexpr char kPathnameValue[] = "Pathname";
inline constexpr char kDefaultPathname[] = "C:\\Program Files\\Corvane\\SNMP\\pyx-snmp.dll";

// The management agent's properties file, in the folder of the library, and its port key.
inline constexpr char kPropertiesFile[] = "Wexfold.pps";
inline constexpr char kPortKey[] = "agent.startupPortNum";
inline constexpr int kDefaultAgentPort = 34572;

}  // namespace stor::snmp
