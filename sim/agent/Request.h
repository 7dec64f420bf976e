// What agentsim accepts: one HTTP/1.1 POST carrying a SOAP 1.2 request for getConfig, getEvents or
// waitNextEvent, checked as the real agent would have to read it (see sim/agent/README.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace stor::sim::agent {

inline constexpr size_t kMaxRequestBytes = 1u << 20;  // a larger request is refused
inline constexpr size_t kMaxHeadBytes = 64u << 10;

inline constexpr char kSoap12Namespace[] = "http://www.w3.org/2002/12/soap-envelope";
inline constexpr char kSoap11Namespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char kMethodNamespace[] = "http://corvane.example/soap/v1/method";
inline constexpr char kArgumentNamespace[] = "http://corvane.example/soap/v1/argSimple";
inline constexpr char kSchemaInstanceNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char kDataPath[] = "/SOAPService/DataProcessor";
inline constexpr char kMonitorPath[] = "/SOAPService/RaidMonitor";

// How far the bytes received so far go.
struct RequestProgress {
    enum State { NeedMore, Complete, Refused } state = NeedMore;
    std::string reason;      // when refused
    size_t totalBytes = 0;   // when complete: head and body
};
// Looks at the bytes received so far: the head ends at the first empty line (lines end in LF or CRLF);
// the body is Content-Length bytes after it.
RequestProgress requestProgress(const std::string& received);

struct CheckedRequest {
    bool ok = false;
    std::string reason;  // why it was refused
    std::string path;    // as far as they could be read
    std::string method;
    std::optional<int32_t> lastRetrieved, start, end;
};
// Checks one complete request (head and body exactly).
CheckedRequest checkRequest(const std::string& request);

}  // namespace stor::sim::agent
