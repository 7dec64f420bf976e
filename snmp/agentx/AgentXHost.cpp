// pyx-snmp-agentx's AgentX subagent, over the SNMP agent library of the system.
#include "snmp/agentx/AgentXHost.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>
// clang-format on

namespace stor::snmp::agentx {
namespace {

constexpr char kAppName[] = "pyx-snmp-agentx";
// How long a trap thread waits on its agent's event before it looks at the stop flag again.
constexpr uint32_t kTrapWaitMs = 200;
// A misbehaving agent that always has another trap must not hold the loop: after this many the loop
// serves requests again and comes back for the rest.
constexpr int kTrapsPerRound = 1000;

std::atomic<bool> stopFlag{false};
std::atomic<int> wakeWriteFd{-1};

const oid kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const oid kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const oid kSnmpTrapEnterprise[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0};
const oid kStandardTraps[] = {1, 3, 6, 1, 6, 3, 1, 1, 5};  // .1 coldStart ... .6 egpNeighborLoss

void wake() {
    int fd = wakeWriteFd.load();
    if (fd >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
}

std::vector<oid> toSnmp(const Oid& from) { return std::vector<oid>(from.begin(), from.end()); }

Oid fromSnmp(const oid* name, size_t length) {
    Oid to;
    to.reserve(length);
    for (size_t i = 0; i < length; ++i) to.push_back(static_cast<uint32_t>(name[i]));
    return to;
}

// Puts `value` into the binding; false when the SNMP library refuses it.
bool setValue(netsnmp_variable_list* binding, const Value& value) {
    switch (value.kind) {
    case Value::Kind::Null:
        return snmp_set_var_typed_value(binding, ASN_NULL, nullptr, 0) == 0;
    case Value::Kind::Integer: {
        long number = static_cast<long>(value.integer);
        return snmp_set_var_typed_value(binding, ASN_INTEGER, &number, sizeof number) == 0;
    }
    case Value::Kind::Counter32:
    case Value::Kind::Gauge32:
    case Value::Kind::TimeTicks: {
        u_long number = static_cast<u_long>(value.integer);
        u_char type = value.kind == Value::Kind::Counter32 ? ASN_COUNTER
                      : value.kind == Value::Kind::Gauge32 ? ASN_GAUGE
                                                           : ASN_TIMETICKS;
        return snmp_set_var_typed_value(binding, type, &number, sizeof number) == 0;
    }
    case Value::Kind::Counter64: {
        counter64 number{value.counter64 >> 32, value.counter64 & 0xFFFFFFFFu};
        return snmp_set_var_typed_value(binding, ASN_COUNTER64, &number, sizeof number) == 0;
    }
    case Value::Kind::OctetString:
    case Value::Kind::IpAddress:
    case Value::Kind::Opaque: {
        u_char type = value.kind == Value::Kind::OctetString ? ASN_OCTET_STR
                      : value.kind == Value::Kind::IpAddress ? ASN_IPADDRESS
                                                             : ASN_OPAQUE;
        return snmp_set_var_typed_value(binding, type, value.bytes.data(), value.bytes.size()) == 0;
    }
    case Value::Kind::ObjectId: {
        std::vector<oid> ids = toSnmp(value.oid);
        return snmp_set_var_typed_value(binding, ASN_OBJECT_ID, ids.data(), ids.size() * sizeof(oid)) == 0;
    }
    }
    return false;
}

int serveRequests(netsnmp_mib_handler* handler, netsnmp_handler_registration*, netsnmp_agent_request_info* info,
                  netsnmp_request_info* requests) {
    auto* agent = static_cast<ExtensionAgent*>(handler->myvoid);
    for (netsnmp_request_info* request = requests; request; request = request->next) {
        if (request->processed) continue;
        netsnmp_variable_list* binding = request->requestvb;
        Oid name = fromSnmp(binding->name, binding->name_length);
        if (info->mode == MODE_GET) {
            QueryAnswer answer = agent->get(name);
            if (answer.status == QueryAnswer::Status::Value && setValue(binding, answer.binding.value)) continue;
            netsnmp_set_request_error(info, request, answer.status == QueryAnswer::Status::NoSuchName
                                                         ? SNMP_NOSUCHOBJECT
                                                         : SNMP_ERR_GENERR);
        } else if (info->mode == MODE_GETNEXT) {
            QueryAnswer answer = agent->getNext(name);
            if (answer.status == QueryAnswer::Status::Value) {
                std::vector<oid> next = toSnmp(answer.binding.name);
                if (snmp_set_var_objid(binding, next.data(), next.size()) == 0 && setValue(binding, answer.binding.value))
                    continue;
                answer.status = QueryAnswer::Status::GenErr;
            }
            netsnmp_set_request_error(info, request, answer.status == QueryAnswer::Status::EndOfView
                                                         ? SNMP_ENDOFMIBVIEW
                                                         : SNMP_ERR_GENERR);
        } else {
            // Registered read-only: the library answers writes itself and never passes them here.
            netsnmp_set_request_error(info, request, SNMP_ERR_NOTWRITABLE);
        }
    }
    return SNMP_ERR_NOERROR;
}

// The SNMPv2 form of an SNMPv1 trap: sysUpTime.0, snmpTrapOID.0, the trap's bindings, snmpTrapEnterprise.0.
void sendTrap(const ExtensionAgent& agent, const Trap& trap) {
    if (trap.enterprise.empty()) {
        logLine("extension agent " + agent.name() + ": a trap with a value that cannot be sent was dropped");
        return;
    }
    netsnmp_variable_list* vars = nullptr;
    u_long ticks = trap.timeStamp;
    snmp_varlist_add_variable(&vars, kSysUpTime, OID_LENGTH(kSysUpTime), ASN_TIMETICKS, &ticks, sizeof ticks);
    std::vector<oid> trapOid;
    if (trap.generic >= 0 && trap.generic <= 5) {
        trapOid.assign(std::begin(kStandardTraps), std::end(kStandardTraps));
        trapOid.push_back(static_cast<oid>(trap.generic + 1));
    } else {
        trapOid = toSnmp(trap.enterprise);
        trapOid.push_back(0);
        trapOid.push_back(static_cast<oid>(static_cast<uint32_t>(trap.specific)));
    }
    snmp_varlist_add_variable(&vars, kSnmpTrapOid, OID_LENGTH(kSnmpTrapOid), ASN_OBJECT_ID, trapOid.data(),
                              trapOid.size() * sizeof(oid));
    bool ok = true;
    for (const Binding& binding : trap.bindings) {
        std::vector<oid> name = toSnmp(binding.name);
        netsnmp_variable_list* added = snmp_varlist_add_variable(&vars, name.data(), name.size(), ASN_NULL, nullptr, 0);
        ok = ok && added && setValue(added, binding.value);
    }
    std::vector<oid> enterprise = toSnmp(trap.enterprise);
    snmp_varlist_add_variable(&vars, kSnmpTrapEnterprise, OID_LENGTH(kSnmpTrapEnterprise), ASN_OBJECT_ID,
                              enterprise.data(), enterprise.size() * sizeof(oid));
    if (ok) {
        send_v2trap(vars);
    } else {
        logLine("extension agent " + agent.name() + ": a trap with a value that cannot be sent was dropped");
    }
    snmp_free_varbind(vars);
}

struct Served {
    ExtensionAgent* agent = nullptr;
    netsnmp_handler_registration* registration = nullptr;
    std::atomic<bool> trapPending{false};
    std::thread trapThread;
};

std::vector<std::unique_ptr<Served>>* servedAgents = nullptr;

void onWake(int fd, void*) {
    char buffer[256];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    if (stopFlag.load() || !servedAgents) return;
    for (auto& served : *servedAgents) {
        if (!served->trapPending.exchange(false)) continue;
        Trap trap;
        int count = 0;
        while (served->agent->nextTrap(trap)) {
            sendTrap(*served->agent, trap);
            if (++count == kTrapsPerRound) {
                served->trapPending = true;
                wake();
                break;
            }
        }
    }
}

// The master as the host sees it. The SNMP library retries a lost or missing master by itself at every ping
// interval, but its own line for a failed attempt says neither why nor anything new the next time; the host
// tells an outage once, with the reason the system gives for the master's socket, and tells it again only
// when that reason changes (snmpd gone, then back but out of reach, say).
struct MasterLink {
    std::string address;        // the master's socket, as given to the library
    int retrySeconds = 0;       // the library's ping interval: how often it tries again
    bool connected = false;     // an AgentX session is open
    bool reporting = false;     // false while the host starts its shutdown: the session it closes is no outage
    std::string toldReason;     // the reason the log gave for this outage ("": none told yet)
};
MasterLink master;

// Why a connection to the master fails now, as far as the host can tell without the library: the system's
// reason for a connection to its Unix socket. "" when that socket accepts one, since the library's next
// attempt should then succeed. Other transports have no check of the host's own.
std::string whyMasterUnreachable(const std::string& address) {
    std::string path = address.rfind("unix:", 0) == 0 ? address.substr(5) : address;
    if (path.empty() || path[0] != '/') return "no AgentX session could be opened";
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    if (path.size() >= sizeof socketAddress.sun_path) return "the path is too long for a Unix socket";
    std::memcpy(socketAddress.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    std::string why;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0)
        why = std::strerror(errno);
    ::close(fd);
    return why;
}

void tellOutage() {
    if (master.connected || !master.reporting || stopFlag.load()) return;
    std::string why = whyMasterUnreachable(master.address);
    if (why.empty() || why == master.toldReason) return;
    if (master.toldReason.empty()) {
        std::string retry =
            master.retrySeconds > 0 ? " (trying again every " + std::to_string(master.retrySeconds) + " s)" : "";
        logLine("cannot reach the AgentX master at " + master.address + ": " + why + retry);
    } else {
        logLine("still cannot reach the AgentX master at " + master.address + ": " + why);
    }
    master.toldReason = why;
}

int onMasterConnected(int, int, void*, void*) {
    master.connected = true;
    master.toldReason.clear();
    if (master.reporting) logLine("connected to the AgentX master at " + master.address);
    return SNMP_ERR_NOERROR;
}

int onMasterLost(int, int, void*, void*) {
    master.connected = false;
    tellOutage();
    return SNMP_ERR_NOERROR;
}

// Runs at every ping interval, beside the library's own attempt to reconnect.
void onRetryTick(unsigned int, void*) { tellOutage(); }

}  // namespace

bool startLogging(const std::string& logFile, std::string& error) {
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_LOG_TIMESTAMP, 1);
    if (logFile.empty()) {
        snmp_enable_stderrlog();
        return true;
    }
    // Opened here first: the library's file log drops every line without a word when its file cannot be
    // opened.
    int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    snmp_enable_filelog(logFile.c_str(), 1);
    // The extension agents write their own lines (why the agent behind one cannot be reached) to standard
    // error: with a log file they belong there too, beside the host's.
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    return true;
}

void logLine(const std::string& text) { snmp_log(LOG_INFO, "%s\n", text.c_str()); }

void requestStop() {
    stopFlag = true;
    wake();
}

int runHost(std::vector<std::unique_ptr<ExtensionAgent>>& agents, const HostOptions& options) {
    int wakeFds[2];
    if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        logLine("cannot create the wake pipe");
        return 1;
    }
    wakeWriteFd = wakeFds[1];

    // The host needs no MIB names, reads no configuration file of the SNMP tools and keeps no state.
    ::setenv("MIBS", "", 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    if (!options.agentxSocket.empty())
        netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, options.agentxSocket.c_str());
    // The host tells a missing master itself (tellOutage); the library's line for each failed attempt goes.
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_NO_CONNECTION_WARNINGS, 1);
    init_agent(kAppName);
    // init_agent sets the library's default interval; ours replaces it before the session to the master
    // opens.
    if (options.pingInterval > 0)
        netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, options.pingInterval);
    master = MasterLink{};
    master.address = options.agentxSocket.empty() ? NETSNMP_AGENTX_SOCKET : options.agentxSocket;
    master.retrySeconds = netsnmp_ds_get_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL);
    master.reporting = true;
    // The library calls these two as the session to the master opens and as it closes.
    snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, onMasterConnected, nullptr);
    snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP, onMasterLost, nullptr);
    init_snmp(kAppName);
    tellOutage();  // the first attempt, made by init_snmp, failed
    unsigned int retryAlarm = master.retrySeconds > 0
                                  ? snmp_alarm_register(static_cast<unsigned int>(master.retrySeconds), SA_REPEAT,
                                                        onRetryTick, nullptr)
                                  : 0;
    auto stopReporting = [&] {
        master.reporting = false;
        if (retryAlarm) snmp_alarm_unregister(retryAlarm);
        snmp_unregister_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, onMasterConnected, nullptr, 1);
        snmp_unregister_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP, onMasterLost, nullptr, 1);
    };

    std::vector<std::unique_ptr<Served>> served;
    for (auto& agent : agents) {
        std::vector<oid> view = toSnmp(agent->view());
        netsnmp_handler_registration* registration = netsnmp_create_handler_registration(
            agent->name().c_str(), serveRequests, view.data(), view.size(), HANDLER_CAN_RONLY);
        if (!registration) {
            logLine("extension agent " + agent->name() + ": cannot register " + oidText(agent->view()));
            continue;
        }
        registration->handler->myvoid = agent.get();
        if (netsnmp_register_handler(registration) != MIB_REGISTERED_OK) {
            // The library has released the registration.
            logLine("extension agent " + agent->name() + ": " + oidText(agent->view()) + " is served already");
            continue;
        }
        auto entry = std::make_unique<Served>();
        entry->agent = agent.get();
        entry->registration = registration;
        served.push_back(std::move(entry));
    }
    if (served.empty()) {
        stopReporting();
        snmp_shutdown(kAppName);
        wakeWriteFd = -1;
        ::close(wakeFds[0]);
        ::close(wakeFds[1]);
        return 1;
    }
    servedAgents = &served;
    register_readfd(wakeFds[0], onWake, nullptr);
    for (auto& entry : served) {
        Served* s = entry.get();
        s->trapThread = std::thread([s] {
            while (!stopFlag.load()) {
                if (s->agent->waitForTrap(kTrapWaitMs)) {
                    s->trapPending = true;
                    wake();
                }
            }
        });
    }
    logLine("serving " + std::to_string(served.size()) + " extension agent(s)");

    while (!stopFlag.load()) agent_check_and_process(1);

    for (auto& entry : served) entry->trapThread.join();
    unregister_readfd(wakeFds[0]);
    servedAgents = nullptr;
    stopReporting();
    for (auto& entry : served) netsnmp_unregister_handler(entry->registration);
    logLine("stopped");
    snmp_shutdown(kAppName);
    wakeWriteFd = -1;
    ::close(wakeFds[0]);
    ::close(wakeFds[1]);
    return 0;
}

}  // namespace stor::snmp::agentx
