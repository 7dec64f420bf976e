// The link to the management agent: where it listens (findAgentPort), one request and its answer per TCP
// connection to 127.0.0.1 (AgentConnection), and the long wait for its next event (waitForAgentEvent).
//
// The library does not start Windows Sockets itself: the host process (the SNMP service) has done so.
// No exchange can hang: connecting, every receive and the whole exchange are bounded (AgentLinkLimits),
// and requestAgentLinkStop() ends any wait within a fraction of a second.
#pragma once

#include <cstdint>
#include <string>

namespace stor::snmp {

// Result codes of AgentConnection.
inline constexpr int32_t kAgentOk = 0;
inline constexpr int32_t kAgentConnectFailed = -1;
inline constexpr int32_t kAgentNoPort = -1111;
inline constexpr int32_t kAgentWrongKind = -1112;
inline constexpr int32_t kAgentNoSocket = -1114;
inline constexpr int32_t kAgentNotOpen = -1115;
// Not a code of the interface: an exchange that timed out, was reset, overflowed or was stopped.
inline constexpr int32_t kAgentExchangeFailed = -2;
// Not a code of the interface either: the agent kept the connection but said nothing in time.
inline constexpr int32_t kAgentExchangeTimedOut = -3;

// The only connection kind: TCP to the local agent.
inline constexpr int32_t kAgentTcpConnection = 1111;

// Method selectors for AgentConnection::call.
inline constexpr char kGetConfig[] = "getConfig";
inline constexpr char kGetEvents[] = "getEvents";
inline constexpr char kWaitEvents[] = "waitEvents";

inline constexpr char kMethodNamespace[] = "http://corvane.example/soap/v1/method";
inline constexpr char kArgumentNamespace[] = "http://corvane.example/soap/v1/argSimple";

// Bounds of one exchange, in milliseconds of GetTickCount, and of the answer kept.
struct AgentLinkLimits {
    uint32_t connectMs = 5000;
    uint32_t receiveMs = 10000;    // getConfig/getEvents: the longest silence between two blocks
    uint32_t exchangeMs = 30000;   // getConfig/getEvents: the whole exchange
    uint32_t waitEventMs = 300000; // waitNextEvent: until the agent answers and closes
    size_t maxAnswerBytes = 16u << 20;  // a longer getConfig/getEvents answer fails the exchange
    size_t maxWaitAnswerBytes = 64u << 10;  // read and dropped from a waitNextEvent answer
};
AgentLinkLimits agentLinkLimits();
void setAgentLinkLimits(const AgentLinkLimits& limits);

// Ends every exchange in progress and fails new ones until clearAgentLinkStop().
void requestAgentLinkStop();
void clearAgentLinkStop();

// Where the agent's port came from.
struct AgentPortLookup {
    enum class Origin { Default, PropertiesFile };
    int32_t port = 0;
    Origin origin = Origin::Default;
    // The properties file looked for, as opened (on Linux resolved under the machine root); "" when the
    // registration named none.
    std::string propertiesFile;
    // With the default port: why nothing better was found.
    std::string reason;
};

// The agent's port: the "agent.startupPortNum" line of the properties file beside the registered library
// (the library's folder ends at its last backslash or slash), read as the agent reads it. 34572 when the
// registration, the file or the key cannot be found; the value's leading digits otherwise (0 without
// digits; at most INT32_MAX). lookupAgentPort also says where the port came from.
AgentPortLookup lookupAgentPort();
int32_t findAgentPort();

// The request bytes sent for a method selector ("" for an unknown one).
std::string agentRequest(const std::string& method, int32_t lastSeen);

class AgentConnection {
public:
    // Kind 1111 only (else -1112, port unchanged). 0, or -1111 when no usable port (1..65535) was found.
    int32_t open(int32_t kind);
    // -1115 unless open. Otherwise one exchange; returns 0 even when the exchange failed (then the response is
    // empty: a failed exchange gives no data) and closes: the next call needs a new open.
    int32_t call(const std::string& method, int32_t lastSeen);

    const std::string& response() const { return response_; }
    int32_t port() const { return port_; }
    // How the last exchange went: 0, -1 (no connection), -1114 (no socket), kAgentExchangeFailed or kAgentExchangeTimedOut.
    int32_t exchangeResult() const { return exchangeResult_; }

private:
    std::string response_;
    int32_t port_ = 0;
    int32_t exchangeResult_ = 0;
};

enum class AgentWait {
    Answered,   // the agent answered and closed the connection
    TimedOut,   // it held the request past waitEventMs
    Failed,     // no port, no connection, or the connection broke
    Stopped,    // requestAgentLinkStop() ended the wait
};

// Sends waitNextEvent with the last sequence number seen and waits until the agent answers; the answer
// itself is not looked at.
AgentWait waitForAgentEvent(int32_t lastSeen);

}  // namespace stor::snmp
