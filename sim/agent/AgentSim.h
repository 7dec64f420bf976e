// agentsim: the management agent's SOAP service as pyx-snmp sees it, on 127.0.0.1 (see sim/agent/README.md).
//
//     stor::sim::agent::AgentSim sim(stor::sim::agent::loadScenario(path));   // serving on sim.port()
//     sim.postEvent(event);          // wakes held waitNextEvent requests
//     sim.addFault(parseFault({"stall", "once"}));
//     sim.waitForRecords(1);         // the first connection has ended
//     sim.log();                     // its request log record
//
// A test waits on waitForRecords and waitForHeld, never on real time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/agent/Model.h"
#include "sim/agent/RequestLog.h"

namespace stor::sim::agent {

struct Options {
    uint16_t port = 0;            // 0: a free port the system picks
    bool registerAgent = false;   // write the extension-agent registration into the simulated registry
    bool writeProperties = true;  // write the properties file with the port beside the registered library
    bool serveControl = false;    // answer control requests on <root>/agentsim/control (the daemon does)
};

class AgentSim {
public:
    // Listens before it returns; throws AgentSimError when the port cannot be had (taken: says so).
    explicit AgentSim(Scenario scenario, Options options = {});
    ~AgentSim();
    AgentSim(const AgentSim&) = delete;
    AgentSim& operator=(const AgentSim&) = delete;

    // Ends every connection (held ones without an answer) and stops listening. Called by the destructor.
    void stop();
    uint16_t port() const;

    void postEvent(const Event& event);   // appended to the list; releases waiters it is newer for
    void setConfig(const std::string& config);  // releases every waiter
    void addFault(const Fault& fault);
    void clearFaults();                   // also ends a "down"
    void setHoldMs(uint32_t milliseconds);
    // How long a request may take to arrive (real time); a request still incomplete then is refused.
    void setReadTimeoutMs(uint32_t milliseconds);
    // How long a stalled or unclosed connection is kept at most (time seam).
    void setLingerLimitMs(uint32_t milliseconds);

    // One control request in the daemon's language ("post-event 301 5 text adapter 1", "fault slow 200",
    // "fault clear", "hold 5", "config-text XML"); answers its output. Throws AgentSimError.
    std::string control(const std::vector<std::string>& words);

    std::string logPath() const;
    std::vector<LogRecord> log() const;
    // True once `count` connections have ended (and been logged); false after `limitMs` (real time).
    bool waitForRecords(size_t count, uint32_t limitMs = 20000) const;
    // True once `count` connections are on hold at the same time: a waitNextEvent waiting for an event,
    // or a slow, stalled or unclosed answer.
    bool waitForHeld(size_t count, uint32_t limitMs = 20000) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// <root>/agentsim, created.
std::string agentFolder();
// The registration a product installation writes: the "pyxsnmp" value of the SNMP service's
// extension-agent list and the "Pathname" of the key it names. Values already there are kept.
void registerExtensionAgent();
// The properties file beside the registered library (the default library path when nothing is
// registered), resolved under the machine root.
std::string propertiesFilePath();
// Writes "agent.startupPortNum=<port>" into it, replacing the file whole.
void writePropertiesFile(uint16_t port);

// The daemon's control socket: sends one request and answers the daemon's output; throws AgentSimError
// when no daemon answers or it refuses the request.
std::string sendControl(const std::vector<std::string>& words);

}  // namespace stor::sim::agent
