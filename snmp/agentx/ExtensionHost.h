// The SNMP service's side of the extension-agent interface, for the Linux host pyx-snmp-agentx: finding
// the registered extension agents, loading them, passing one binding at a time to their query entry point
// and collecting their traps. Everything here speaks plain C++ values, so the AgentX side (built on the
// system's SNMP agent library, whose names clash with the Windows ones) never sees a Windows type.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace stor::snmp::agentx {

using Oid = std::vector<uint32_t>;

std::string oidText(const Oid& oid);  // "1.3.6.1"
bool oidStartsWith(const Oid& oid, const Oid& prefix);
int oidCompare(const Oid& a, const Oid& b);  // < 0, 0, > 0

// A value as a manager sees it (the SNMPv2 types).
struct Value {
    enum class Kind { Null, Integer, OctetString, ObjectId, IpAddress, Counter32, Gauge32, TimeTicks, Opaque, Counter64 };
    Kind kind = Kind::Null;
    int64_t integer = 0;  // Integer (signed 32), Counter32, Gauge32, TimeTicks (unsigned 32)
    uint64_t counter64 = 0;
    std::string bytes;  // OctetString, IpAddress (4 bytes), Opaque
    Oid oid;            // ObjectId
    bool operator==(const Value&) const = default;
};

struct Binding {
    Oid name;
    Value value;
};

// What one binding of a request comes back as.
struct QueryAnswer {
    enum class Status {
        Value,        // `name` and `value` hold the answer
        NoSuchName,   // GET: nothing by that name
        EndOfView,    // GETNEXT: nothing further in this agent's view
        GenErr,       // the agent failed on the binding
    };
    Status status = Status::GenErr;
    Binding binding;
};

struct Trap {
    Oid enterprise;
    int32_t generic = 0;
    int32_t specific = 0;
    uint32_t timeStamp = 0;  // hundredths of a second
    std::vector<Binding> bindings;
};

using Logger = std::function<void(const std::string&)>;

// One loaded extension agent. Query, nextTrap and the destructor run on the host's SNMP thread;
// waitForTrap on the agent's trap thread.
class ExtensionAgent {
public:
    ~ExtensionAgent();
    ExtensionAgent(const ExtensionAgent&) = delete;
    ExtensionAgent& operator=(const ExtensionAgent&) = delete;

    // Loads the library, resolves its entry points and initialises it; nullptr (with the reason logged)
    // when the library is missing, lacks an entry point or refuses to initialise.
    static std::unique_ptr<ExtensionAgent> load(const std::string& name, const std::string& pathname,
                                                uint32_t uptimeReference, const Logger& log);

    const std::string& name() const { return name_; }
    const Oid& view() const { return view_; }

    QueryAnswer get(const Oid& name);
    // The successor of `name`; EndOfView when the agent's answer lies outside its view or is not greater
    // than `name` (a walk through the host can never loop).
    QueryAnswer getNext(const Oid& name);

    // True when the agent's trap event was set within `milliseconds`; false on time-out or when the agent
    // has no trap event.
    bool waitForTrap(uint32_t milliseconds);
    // The agent's next pending trap; false when it has none.
    bool nextTrap(Trap& trap);

private:
    struct Impl;
    explicit ExtensionAgent(std::unique_ptr<Impl> impl, std::string name, Oid view);
    std::unique_ptr<Impl> impl_;
    std::string name_;
    Oid view_;
};

// Every agent of the SNMP service's extension-agent list in the registry, loaded and initialised in the
// list's order; those that fail are logged and left out.
std::vector<std::unique_ptr<ExtensionAgent>> loadRegisteredAgents(uint32_t uptimeReference, const Logger& log);

// Write or remove pyx-snmp's entry in that list (and the key holding its Pathname), as the product's
// installation does. False, with the reason in `error`, when the registry refuses.
bool registerPyxSnmp(const std::string& pathname, std::string& error);
bool unregisterPyxSnmp(std::string& error);

// Windows Sockets for the agents, as the SNMP service starts and ends them around its extension agents.
void startSockets();
void stopSockets();
uint32_t tickCount();

}  // namespace stor::snmp::agentx
