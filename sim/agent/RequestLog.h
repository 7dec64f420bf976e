// agentsim's request log, <root>/agentsim/requests.log: one line per connection, written when the
// connection ends (format in sim/agent/README.md), and its reader for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stor::sim::agent {

struct LogRecord {
    uint64_t connection = 0;
    std::string time;           // calendar time (UTC) when the connection was accepted, on the time seam
    uint32_t openedTick = 0;    // GetTickCount when accepted and when closed
    uint32_t closedTick = 0;
    std::string path;           // "-" when none could be read
    std::string method;
    std::string lastRetrieved;  // "-" when the request had none
    std::string start, end;
    std::string refused;        // "-", or why the request was refused
    std::string answer;         // config, events, event, no-event, verbatim, refusal, http500, none
    int status = 0;             // HTTP status sent (0 when nothing was sent)
    uint64_t bytes = 0;         // bytes sent
    std::string faults;         // faults applied, comma-separated, "-" for none
    std::string closedBy;       // agent, client or stop
    std::string request;        // the exact bytes received
};

// Text escaped for one log field: backslash, tab, CR and LF as \\ \t \r \n, other control bytes and
// bytes from 0x7F as \xHH.
std::string escapeField(const std::string& bytes);
std::string unescapeField(const std::string& text);

std::string formatRecord(const LogRecord& record);
// The records of a log file, oldest first; an unfinished last line is left out.
std::vector<LogRecord> readRequestLog(const std::string& path);

}  // namespace stor::sim::agent
