// agentsim's model: the scenario (configuration document, event list, hold time), the faults it can be
// told to inject, and their text forms (see sim/agent/README.md).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace stor::sim::agent {

// A scenario or control text that cannot be read; the message names the line or word.
class AgentSimError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One event of the agent's list; elements left empty are left out of the documents.
struct Event {
    int32_t code = 0;
    int32_t sequence = 0;
    std::string message;
    std::optional<int32_t> adapter;
    std::optional<int32_t> logicalDrive;
    std::string type;
    std::string date;
};

struct Scenario {
    // What goes inside the getConfig answer's method element: XML as the agent sends it.
    std::string config;
    std::vector<Event> events;  // in list order
    uint32_t holdMs = 60000;    // how long a waitNextEvent with nothing newer is held
    size_t retain = 10001;      // events kept; the oldest drop off
    // Whole bodies sent verbatim instead of the built document, by method ("getConfig", "getEvents",
    // "waitNextEvent"), so a test can hand-write a hostile answer.
    std::map<std::string, std::string> answers;
};

// Reads a scenario; files it names are relative to `folder`. Throws AgentSimError naming the line.
Scenario parseScenario(const std::string& text, const std::string& folder);
Scenario loadScenario(const std::string& path);

enum class FaultKind { Slow, Down, Stall, Trickle, NoClose, Cut, SwapTag, Oversized, Deep, Soap11, Http500, Empty };

struct Fault {
    FaultKind kind = FaultKind::Slow;
    uint64_t value = 0;   // slow: ms; trickle: bytes per piece; cut: byte; oversized: bytes; deep: levels
    uint64_t pause = 0;   // trickle: ms between pieces
    bool once = true;     // false: always
    std::string method;   // only requests for this method ("" any); not for down
};

// "slow 500 always on getEvents" and the like; throws AgentSimError naming the word.
Fault parseFault(const std::vector<std::string>& words);
std::string faultName(FaultKind kind);

// "post-event CODE SEQ MESSAGE [adapter N] [logicalDrive N] [type T] [date D]" without the command word.
Event parseEventWords(const std::vector<std::string>& words);

// A decimal 32-bit number (optional minus), whole text; false when it is none.
bool parseInt32(const std::string& text, int32_t& value);
bool parseUint64(const std::string& text, uint64_t& value);

}  // namespace stor::sim::agent
