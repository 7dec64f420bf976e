/*
 * Looks up the local agent's TCP port through two registry reads and a properties file, then sends
 * it SOAP requests over HTTP, with a fresh non-blocking socket for each exchange. Callers go
 * through AgentConnection: open() looks the port up, then call() builds the request text, runs
 * exchange() and forgets the port, so the two must alternate. Waiting on the socket happens in
 * waitFor(), which polls a stop flag and a deadline. That flag and the limits are shared by the
 * whole process and may be changed from other threads. waitForAgentEvent() wraps one open and call
 * and reduces the result to an AgentWait.
 */
#include "snmp/AgentLink.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/machine_root.h"
#include "platform/win32.h"
#include "snmp/AgentRegistration.h"

namespace stor::snmp {

namespace {

std::atomic<bool> gStop{false};
std::mutex gLimitsMutex;
AgentLinkLimits gLimits;

// The longest a socket wait sleeps before it looks at the stop request and the clock again.
constexpr DWORD kSliceMs = 100;
constexpr size_t kRegistryBuffer = 260;

// Reads a string value into a 260-byte buffer; only a string that ends inside the buffer counts. A
// REG_EXPAND_SZ value is expanded (the result must fit the buffer too).
bool readRegistryString(const char* keyName, const char* valueName, std::string& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char data[kRegistryBuffer] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    LSTATUS status = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    if (size > sizeof data) return false;
    // The registry may hold a string without its terminator, so one is looked for within the bytes
    // returned; a value of zero bytes has none and is refused.
    const void* end = std::memchr(data, '\0', size);
    if (!end) return false;
    if (type == REG_SZ) {
        out.assign(data);
        return true;
    }
    char expanded[kRegistryBuffer] = {};
    // The returned length counts the terminator, so exactly 260 still fits; a larger number is the
    // size that would have been needed, and 0 is a failure.
    DWORD length = ExpandEnvironmentStringsA(data, expanded, sizeof expanded);
    if (length == 0 || length > sizeof expanded) return false;
    expanded[sizeof expanded - 1] = '\0';
    out.assign(expanded);
    return true;
}

bool isPropertiesBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// One line of the properties file: when its key is the port key, `value` gets the text after the separator.
bool portValueOf(const std::string& line, std::string& value) {
    // " agent.startupPortNum = 8080" runs through as follows: the blank is skipped, the key ends
    // at the next blank, one '=' is taken and the value is "8080".
    size_t i = 0;
    while (i < line.size() && isPropertiesBlank(line[i])) ++i;
    if (i == line.size() || line[i] == '#' || line[i] == '!') return false;
    size_t keyStart = i;
    while (i < line.size() && line[i] != '=' && line[i] != ':' && !isPropertiesBlank(line[i])) ++i;
    if (line.compare(keyStart, i - keyStart, kPortKey) != 0 || i - keyStart != std::strlen(kPortKey)) return false;
    while (i < line.size() && isPropertiesBlank(line[i])) ++i;
    // At most one separator is taken, and none is required after a blank. "key==5" therefore
    // leaves "=5", which leadingNumber() reads as 0.
    if (i < line.size() && (line[i] == '=' || line[i] == ':')) ++i;
    while (i < line.size() && isPropertiesBlank(line[i])) ++i;
    value = line.substr(i);
    return true;
}

// The leading decimal digits of a value; 0 without digits, INT32_MAX when they do not fit.
int32_t leadingNumber(const std::string& text) {
    int64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        number = number * 10 + (c - '0');
        // Checked after every digit, so the 64-bit number cannot overflow however long the text
        // is. "34572 " gives 34572 and "-5" gives 0, as the sign already ends the digits.
        if (number > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(number);
}

// Callers treat everything but Yes as a failure; only the receive loop in exchange() reports
// TimedOut under a code of its own.
enum class Ready { Yes, TimedOut, Stopped, Broken };

// Waits until the socket can be read (or written, or a connect has ended), for at most what
// `remaining` says is left; it is asked again after every slice, so it can follow several deadlines.
template <typename Remaining>
Ready waitFor(SOCKET s, bool write, bool connecting, Remaining remaining) {
    for (;;) {
        // The stop request is looked at before the clock, so it wins when the deadline has passed
        // as well.
        if (gStop.load()) return Ready::Stopped;
        DWORD left = remaining();
        if (left == 0) return Ready::TimedOut;
        // With 250 ms left the waits are 100, 100 and 50 ms, so the last one does not run past the
        // deadline.
        DWORD slice = std::min(left, kSliceMs);
        // select() overwrites the sets it is given, so they are filled again on every pass.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        fd_set failed;
        FD_ZERO(&failed);
        FD_SET(s, &failed);
        TIMEVAL tv;
        tv.tv_sec = static_cast<long>(slice / 1000);
        tv.tv_usec = static_cast<long>((slice % 1000) * 1000);
        // Windows reports a failed connect in the third set, not as writable; without that set a
        // refused connection would look like silence until the deadline.
        int r = select(0, write ? nullptr : &set, write ? &set : nullptr, connecting ? &failed : nullptr, &tv);
        if (r == SOCKET_ERROR) return Ready::Broken;
        if (r > 0) {
            if (connecting && FD_ISSET(s, &failed)) return Ready::Broken;
            return Ready::Yes;
        }
    }
}

DWORD leftOf(DWORD since, DWORD limit) {
    // Unsigned subtraction stays right when the tick count wraps to 0: from 0xFFFFFF00 to
    // 0x00000100 is 512 ms, which leaves 4488 of a limit of 5000.
    DWORD elapsed = GetTickCount() - since;
    return elapsed >= limit ? 0 : limit - elapsed;
}

// Must be asked right after the failed socket call, before another Winsock call can replace the
// thread's last error.
bool wouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }

// One exchange on a new connection. Answers 0, -1, -1114 or kAgentExchangeFailed; `answer` keeps what
// arrived only when the exchange succeeded.
int32_t exchange(int32_t port, const std::string& request, bool waitEvent, std::string& answer) {
    answer.clear();
    if (gStop.load()) return kAgentExchangeFailed;  // stopping: no new connection at all
    // One copy serves the whole exchange; limits changed meanwhile apply from the next one.
    const AgentLinkLimits limits = agentLinkLimits();
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return kAgentNoSocket;
    // In blocking mode connect, send and recv could sleep past the deadlines and the stop request,
    // which only waitFor() watches.
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        closesocket(s);
        return kAgentNoSocket;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The cast loses nothing, because AgentConnection::open() keeps only ports from 1 to 65535.
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = inet_addr("127.0.0.1");

    // Both the connect limit and the limit of the whole exchange count from here, so time spent
    // connecting is taken from the total.
    const DWORD start = GetTickCount();
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
        if (!wouldBlock() ||
            waitFor(s, true, true, [&] { return leftOf(start, limits.connectMs); }) != Ready::Yes) {
            closesocket(s);
            return kAgentConnectFailed;
        }
        // A writable socket alone does not prove the connect succeeded; SO_ERROR holds its final
        // result.
        int error = 0;
        int length = sizeof error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0) {
            closesocket(s);
            return kAgentConnectFailed;
        }
    }

    const DWORD total = waitEvent ? limits.waitEventMs : limits.exchangeMs;
    auto exchangeLeft = [&] { return leftOf(start, total); };
    size_t sent = 0;
    while (sent < request.size()) {
        // send() takes an int length and may accept only part of it, so each pass offers at most 1
        // MiB of what is still unsent.
        int chunk = static_cast<int>(std::min<size_t>(request.size() - sent, 1u << 20));
        int r = send(s, request.data() + sent, chunk, 0);
        if (r > 0) {
            sent += static_cast<size_t>(r);
        } else if (r == SOCKET_ERROR && wouldBlock() && waitFor(s, true, false, exchangeLeft) == Ready::Yes) {
            continue;
        } else {
            closesocket(s);
            return kAgentExchangeFailed;
        }
    }

    std::string received;
    size_t dropped = 0;
    DWORD lastData = GetTickCount();
    // The nearer of two deadlines counts. With the default limits, 25 s after the start and 2 s
    // after the last block, 5 s of the exchange and 8 s of silence remain, so the wait is 5 s. A
    // waitNextEvent request has no silence limit, since the agent holds it until something
    // happens.
    auto receiveLeft = [&] {
        DWORD left = exchangeLeft();
        return waitEvent ? left : std::min(left, leftOf(lastData, limits.receiveMs));
    };
    // Kept per thread, so exchanges on different threads do not overwrite each other's block and
    // 64 KiB stay off the stack.
    static thread_local char block[64 * 1024];
    // Neither the HTTP status nor a Content-Length is read: the agent closing the connection marks
    // the end, and the answer kept includes the HTTP header.
    for (;;) {
        int r = recv(s, block, sizeof block, 0);
        if (r == 0) break;  // the agent closed: the answer is complete
        if (r > 0) {
            lastData = GetTickCount();
            if (waitEvent) {
                dropped += static_cast<size_t>(r);
                if (dropped >= limits.maxWaitAnswerBytes) break;  // it has answered; the rest is not wanted
                continue;
            }
            // Tested before appending, so the text held never grows beyond the limit; an answer of
            // exactly the limit is still accepted.
            if (received.size() + static_cast<size_t>(r) > limits.maxAnswerBytes) {
                closesocket(s);
                return kAgentExchangeFailed;
            }
            received.append(block, static_cast<size_t>(r));
            continue;
        }
        // Any error other than "would block", such as a reset, ends the exchange at once instead
        // of waiting out the deadline.
        Ready ready = wouldBlock() ? waitFor(s, false, false, receiveLeft) : Ready::Broken;
        if (ready != Ready::Yes) {
            closesocket(s);
            return ready == Ready::TimedOut ? kAgentExchangeTimedOut : kAgentExchangeFailed;
        }
    }
    closesocket(s);
    answer = std::move(received);
    return kAgentOk;
}

std::string httpRequest(const char* path, const std::string& body) {
    // The empty line ends the header; Content-Length counts only the bytes of the body after it.
    return std::string("POST ") + path + " HTTP/1.1\n" +
           "Content-Type: application/soap+xml; charset=\"utf-8\"\n" +
           "Content-Length: " + std::to_string(body.size()) + "\n\n" + body;
}

}  // namespace

AgentLinkLimits agentLinkLimits() {
    // The copy is made under the lock, so a reader cannot get some fields from before a change and
    // some from after it.
    std::lock_guard<std::mutex> lock(gLimitsMutex);
    return gLimits;
}

void setAgentLinkLimits(const AgentLinkLimits& limits) {
    std::lock_guard<std::mutex> lock(gLimitsMutex);
    gLimits = limits;
}

void requestAgentLinkStop() { gStop.store(true); }
// Until this runs, exchange() refuses new connections, so a start after an earlier stop has to
// call it first, as setUp() in Extension.cpp does.
void clearAgentLinkStop() { gStop.store(false); }

AgentPortLookup lookupAgentPort() {
    AgentPortLookup lookup;
    // Set first, so that every early return below hands back the default port together with its
    // reason.
    lookup.port = kDefaultAgentPort;
    std::string agentKey;
    std::string pathname;
    // Two steps: this value's data is itself the name of a key, and that key holds the library's
    // path.
    if (!readRegistryString(kExtensionAgentsKey, kExtensionAgentValue, agentKey)) {
        lookup.reason = std::string("no extension-agent value \"") + kExtensionAgentValue +
                        "\" under HKLM\\" + kExtensionAgentsKey;
        return lookup;
    }
    if (!readRegistryString(agentKey.c_str(), kPathnameValue, pathname)) {
        lookup.reason = std::string("no \"") + kPathnameValue + "\" under HKLM\\" + agentKey;
        return lookup;
    }
    // A path written the Linux way ends its folder at a slash, and Windows takes either separator too.
    size_t slash = pathname.find_last_of("\\/");
    if (slash == std::string::npos) {
        lookup.reason = "the registered pathname \"" + pathname + "\" names no folder";
        return lookup;
    }
    // The file itself: on Linux a Windows or rooted path lies under the machine root.
    const std::string properties =
        stor::platform::resolvePath((pathname.substr(0, slash + 1) + kPropertiesFile).c_str());
    // For C:\Program Files\Corvane\SNMP\pyx-snmp.dll the path resolved is C:\Program
    // Files\Corvane\SNMP\Wexfold.pps. It is stored before the file is opened, so a lookup that
    // fails later still names it.
    lookup.propertiesFile = properties;

    // Binary mode delivers CR and LF as they are stored; the loop below does its own line
    // splitting.
    FILE* file = std::fopen(properties.c_str(), "rb");
    if (!file) {
        lookup.reason = "no properties file " + properties;
        return lookup;
    }
    bool found = false;
    std::string value;
    std::string line;
    char buffer[4096];
    size_t got = 0;
    // Lives outside the read loop, so a CR LF pair split between two blocks still counts as one
    // line end.
    bool lastWasCr = false;
    auto endLine = [&] {
        std::string candidate;
        if (portValueOf(line, candidate)) {
            found = true;  // a later line with the key replaces an earlier one
            value = std::move(candidate);
        }
        line.clear();
    };
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            char c = buffer[i];
            if (c == '\n' && lastWasCr) {
                lastWasCr = false;
                continue;
            }
            lastWasCr = c == '\r';
            if (c == '\n' || c == '\r') endLine();
            else line += c;
        }
    }
    std::fclose(file);
    // Handles a last line without a line end; after a final line end the line is empty and
    // portValueOf() rejects it.
    endLine();
    if (!found) {
        lookup.reason = std::string("no ") + kPortKey + " in " + properties;
        return lookup;
    }
    // Once the key is there its value counts even without digits: the port is then 0, not the
    // default, and open() answers kAgentNoPort.
    lookup.port = leadingNumber(value);
    lookup.origin = AgentPortLookup::Origin::PropertiesFile;
    return lookup;
}

int32_t findAgentPort() { return lookupAgentPort().port; }

// Only the waitNextEvent request carries lastSeen; getEvents sends a fixed start of 0 and end of
// 10000.
std::string agentRequest(const std::string& method, int32_t lastSeen) {
    const std::string envelope12 = std::string("<env:Envelope xmlns:env=\"") + "http://www.w3.org/2002/12/soap-envelope\"";
    const std::string schemas =
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema-datatypes\"";
    const std::string declaration = "<?xml version='1.0' ?>";
    const std::string namespaces = std::string(" xmlns:m=\"") + kMethodNamespace + "\" xmlns:as=\"" + kArgumentNamespace + "\"";
    if (method == kGetConfig) {
        return httpRequest("/SOAPService/DataProcessor",
                           declaration + envelope12 + "><env:Body><m:getConfig xmlns:m=\"" + kMethodNamespace +
                               "\"/></env:Body></env:Envelope>");
    }
    if (method == kGetEvents) {
        return httpRequest("/SOAPService/RaidMonitor",
                           declaration + envelope12 + schemas + "><env:Body><m:getEvents" + namespaces +
                               "><as:start xsi:type=\"xsd:int\">0</as:start><as:end xsi:type=\"xsd:int\">10000</as:end>"
                               "</m:getEvents></env:Body></env:Envelope>");
    }
    if (method == kWaitEvents) {
        return httpRequest("/SOAPService/RaidMonitor",
                           declaration + envelope12 + schemas + "><env:Body><m:waitNextEvent" + namespaces +
                               "><as:lastRetrieved xsi:type=\"xsd:int\">" + std::to_string(lastSeen) +
                               "</as:lastRetrieved></m:waitNextEvent></env:Body></env:Envelope>");
    }
    return {};
}

int32_t AgentConnection::open(int32_t kind) {
    if (kind != kAgentTcpConnection) return kAgentWrongKind;
    // Looked up again at every open, so a changed properties file takes effect with the next
    // request.
    int32_t port = findAgentPort();
    // Only a real TCP port: a larger value must not wrap round to some other port.
    port_ = port >= 1 && port <= 65535 ? port : -1;
    return port_ == -1 ? kAgentNoPort : kAgentOk;
}

int32_t AgentConnection::call(const std::string& method, int32_t lastSeen) {
    // Covers both 0, never opened or already used, and -1, no usable port found.
    if (port_ < 1) return kAgentNotOpen;
    std::string request = agentRequest(method, lastSeen);
    response_.clear();
    // An unknown selector counts as a failed exchange, without a socket being opened.
    if (request.empty()) {
        exchangeResult_ = kAgentExchangeFailed;
    } else {
        exchangeResult_ = exchange(port_, request, method == kWaitEvents, response_);
    }
    port_ = 0;
    return kAgentOk;
}

AgentWait waitForAgentEvent(int32_t lastSeen) {
    AgentConnection connection;
    if (connection.open(kAgentTcpConnection) != kAgentOk) return AgentWait::Failed;
    // The return value can be ignored: open() has just succeeded, so call() does run, and the
    // outcome is in exchangeResult().
    connection.call(kWaitEvents, lastSeen);
    switch (connection.exchangeResult()) {
    case kAgentOk:
        return AgentWait::Answered;
    case kAgentExchangeTimedOut:
        return AgentWait::TimedOut;
    default:
        // A stop has no result code of its own and comes back as a failed connect or exchange, so
        // the flag itself is asked. A genuine failure while a stop is pending also counts as
        // Stopped.
        if (gStop.load()) return AgentWait::Stopped;
        return AgentWait::Failed;
    }
}

}  // namespace stor::snmp
