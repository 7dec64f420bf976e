// A raw loopback client for the agentsim tests, and the three requests exactly as the client library sends
// them (single line feeds, no Host header, the quoted charset, Content-Length of the body).
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace agentsim_test {

// All three namespaces appear verbatim in the envelopes built below. Each body defines its own
// prefixes, so the agent has to match elements by namespace and name.
inline const std::string kEnvelopeNs = "http://www.w3.org/2002/12/soap-envelope";
inline const std::string kMethodNs = "http://corvane.example/soap/v1/method";
inline const std::string kArgumentNs = "http://corvane.example/soap/v1/argSimple";

inline std::string getConfigBody() {
    return "<?xml version='1.0' ?><env:Envelope xmlns:env=\"" + kEnvelopeNs + "\"><env:Body><m:getConfig xmlns:m=\"" +
           kMethodNs + "\"/></env:Body></env:Envelope>";
}

// Both strings go in unescaped, so the caller passes well-formed XML. The as, xsi and xsd prefixes
// used in the arguments of getEventsBody() and waitBody() are declared here, and without them
// those fragments would not be valid.
inline std::string monitorBody(const std::string& method, const std::string& arguments) {
    return "<?xml version='1.0' ?><env:Envelope xmlns:env=\"" + kEnvelopeNs +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema-datatypes\"><env:Body><m:" + method + " xmlns:m=\"" + kMethodNs +
           "\" xmlns:as=\"" + kArgumentNs + "\">" + arguments + "</m:" + method + "></env:Body></env:Envelope>";
}

inline std::string getEventsBody(int start = 0, int end = 10000) {
    return monitorBody("getEvents", "<as:start xsi:type=\"xsd:int\">" + std::to_string(start) +
                                        "</as:start><as:end xsi:type=\"xsd:int\">" + std::to_string(end) + "</as:end>");
}

inline std::string waitBody(int lastRetrieved) {
    return monitorBody("waitNextEvent",
                       "<as:lastRetrieved xsi:type=\"xsd:int\">" + std::to_string(lastRetrieved) + "</as:lastRetrieved>");
}

// The size counts bytes, not characters, as Content-Length requires. The empty line made by the
// two line feeds ends the head; the agent's answers are parsed below with carriage returns
// instead.
inline std::string httpRequest(const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\nContent-Type: application/soap+xml; charset=\"utf-8\"\nContent-Length: " +
           std::to_string(body.size()) + "\n\n" + body;
}

inline std::string getConfigRequest() { return httpRequest("/SOAPService/DataProcessor", getConfigBody()); }
inline std::string getEventsRequest(int start = 0, int end = 10000) {
    return httpRequest("/SOAPService/RaidMonitor", getEventsBody(start, end));
}
inline std::string waitRequest(int lastRetrieved) {
    return httpRequest("/SOAPService/RaidMonitor", waitBody(lastRetrieved));
}

// One connection to 127.0.0.1.
class Connection {
public:
    // A refused connection does not throw: the test reads connected() and error(), so it can also
    // check that nothing listens on a port.
    explicit Connection(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // errno is kept at once, because a later system call may overwrite it.
        error_ = connected_ ? 0 : errno;
    }
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    int error() const { return error_; }
    // Setting the descriptor to -1 makes a second call harmless. Otherwise the destructor could
    // close an unrelated descriptor that had been given the same number since.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool send(const std::string& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            // The kernel may take only part of the bytes, so the loop goes on from where it
            // stopped. MSG_NOSIGNAL turns a write to a closed connection into a false result
            // instead of a SIGPIPE that would end the test process.
            ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    // Everything until the agent closes (or `limitMs` passes: a test that hangs fails instead).
    std::string receiveAll(int limitMs = 20000) {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        char buffer[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            // Short waits bring the loop back to the deadline check even when the agent stays
            // silent.
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative result a broken connection; both count as
            // closed by the peer. After a timeout closedByPeer() stays false, which tells the two
            // endings apart.
            if (n <= 0) {
                closedByPeer_ = true;
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
    // Bytes available within `ms`, without waiting for the close.
    std::string receiveFor(int ms) {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buffer[65536];
        // Arriving bytes do not end this loop: it runs for the whole time unless the peer closes,
        // so a test can also show that nothing more came.
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closedByPeer_ = true;
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
    // One whole answer (head and Content-Length bytes of body), without waiting for the close.
    std::string receiveAnswer(int limitMs = 20000) {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        char buffer[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            // The check comes before the wait, so an answer completed by the last read returns at
            // once.
            size_t end = text.find("\r\n\r\n");
            size_t cl = text.find("Content-Length: ");
            // The number is read only once the blank line has arrived, so its digits cannot be cut
            // short. With the blank line at 80 and a Content-Length of 20, the answer is whole at
            // 80 + 4 + 20 = 104 bytes; 16 is the length of the header name with its colon and
            // space.
            if (end != std::string::npos && cl != std::string::npos &&
                text.size() >= end + 4 + std::stoul(text.substr(cl + 16)))
                break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closedByPeer_ = true;
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
    bool closedByPeer() const { return closedByPeer_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    // Set only while receiving, so a close by the agent goes unnoticed until a receive method
    // runs.
    bool closedByPeer_ = false;
    int error_ = 0;
};

// Waits for the agent to close the connection, or for the default limit of receiveAll(). A failed
// connection gives an empty text, which parseAnswer() turns into status 0.
inline std::string talk(uint16_t port, const std::string& request) {
    Connection c(port);
    if (!c.connected()) return "";
    c.send(request);
    return c.receiveAll();
}

// Status 0 means the text was not an HTTP/1.1 answer with a finished head; a contentLength of -1
// means the header was absent.
struct Answer {
    int status = 0;
    std::string head, body;
    long contentLength = -1;
};

// In "HTTP/1.1 200 OK" the first 9 characters are the prefix and the next 3 the status. The body
// is all that follows the blank line, not cut to contentLength, so a test can compare the two.
inline Answer parseAnswer(const std::string& text) {
    Answer a;
    size_t end = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return a;
    a.status = std::stoi(text.substr(9, 3));
    a.head = text.substr(0, end);
    a.body = text.substr(end + 4);
    size_t cl = a.head.find("Content-Length: ");
    if (cl != std::string::npos) a.contentLength = std::stol(a.head.substr(cl + 16));
    return a;
}

}  // namespace agentsim_test
