// The request log's line format and its reader.
#include "sim/agent/RequestLog.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim/agent/Model.h"

namespace stor::sim::agent {

// Writes each LogRecord as one line of tab-separated key=value fields and reads such lines back.
// escapeField and unescapeField are a pair: tabs, line ends, backslashes and bytes outside
// printable ASCII become backslash sequences, which leaves the real tab and line feed free as
// separators. formatRecord and readRequestLog spell the keys separately, so a key has to change in
// both.
std::string escapeField(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
            // c is unsigned, so bytes 0x80 to 0xFF get here too. Exactly two digits are written,
            // as 0x07 becomes "\x07", and unescapeField counts on that.
            if (c < 0x20 || c >= 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string unescapeField(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        // An escape not listed below yields the character itself, which is also how a doubled
        // backslash becomes one again.
        char c = text[++i];
        if (c == 't') out += '\t';
        else if (c == 'r') out += '\r';
        else if (c == 'n') out += '\n';
        else if (c == 'x' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // For "\x0A", i stands on the 'x'; "0A" in base 16 gives 10, and i then skips both
            // digits.
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

std::string formatRecord(const LogRecord& r) {
    std::ostringstream line;
    // Only path, method, refused and request are escaped. The other text fields go out as they are
    // and must hold no tab or line feed.
    line << "connection=" << r.connection << "\ttime=" << r.time << "\topened=" << r.openedTick
         << "\tpath=" << escapeField(r.path) << "\tmethod=" << escapeField(r.method)
         << "\tlastRetrieved=" << r.lastRetrieved << "\tstart=" << r.start << "\tend=" << r.end
         << "\trefused=" << escapeField(r.refused) << "\tanswer=" << r.answer << "\tstatus=" << r.status
         << "\tbytes=" << r.bytes << "\tfaults=" << r.faults << "\tclosed=" << r.closedTick
         << "\tclosedBy=" << r.closedBy << "\trequest=" << escapeField(r.request) << "\n";
    return line.str();
}

// A file that cannot be opened reads as empty text and gives no records.
std::vector<LogRecord> readRequestLog(const std::string& path) {
    std::vector<LogRecord> records;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t position = 0;
    for (;;) {
        size_t end = text.find('\n', position);
        if (end == std::string::npos) break;  // an unfinished line
        std::string line = text.substr(position, end - position);
        position = end + 1;
        LogRecord r;
        size_t at = 0;
        // After the last field `at` becomes size() + 1, so <= still visits an empty field at the
        // end of the line.
        while (at <= line.size()) {
            size_t tab = line.find('\t', at);
            std::string field = line.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
            at = tab == std::string::npos ? line.size() + 1 : tab + 1;
            size_t eq = field.find('=');
            if (eq == std::string::npos) continue;
            // Splits at the first '=', so a value may contain more of them; escapeField leaves
            // them alone.
            std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            // An "opened", "closed" or "status" that does not parse matches no branch, and the
            // record keeps its initial value. Unknown keys are skipped likewise.
            uint64_t number = 0;
            if (key == "connection") parseUint64(value, r.connection);
            else if (key == "time") r.time = value;
            else if (key == "opened" && parseUint64(value, number)) r.openedTick = static_cast<uint32_t>(number);
            else if (key == "closed" && parseUint64(value, number)) r.closedTick = static_cast<uint32_t>(number);
            else if (key == "path") r.path = unescapeField(value);
            else if (key == "method") r.method = unescapeField(value);
            else if (key == "lastRetrieved") r.lastRetrieved = value;
            else if (key == "start") r.start = value;
            else if (key == "end") r.end = value;
            else if (key == "refused") r.refused = unescapeField(value);
            else if (key == "answer") r.answer = value;
            else if (key == "status" && parseUint64(value, number)) r.status = static_cast<int>(number);
            else if (key == "bytes") parseUint64(value, r.bytes);
            else if (key == "faults") r.faults = value;
            else if (key == "closedBy") r.closedBy = value;
            else if (key == "request") r.request = unescapeField(value);
        }
        records.push_back(std::move(r));
    }
    return records;
}

}  // namespace stor::sim::agent
