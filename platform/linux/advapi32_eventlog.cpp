// advapi32: the event log, appended to <root>/eventlog/application.log.
//
// One entry per line: source, type, category, event id, the insertion strings and the raw data (hex),
// separated by tabs; a tab, line feed, carriage return or backslash inside a text is written as \t, \n, \r
// or \\. Writers take <root>/eventlog/application.lock, so processes never interleave entries.
#include <fstream>
#include <sstream>

#include "platform/linux/internal.h"
#include "platform/sim_services.h"

namespace {

using namespace stor::platform::detail;

// A registered source holds nothing but its name: registering opens no file, because all sources
// share one log. The handle from registerSource leads report back to this object, whose name
// becomes the first field of each line written.
class EventSource : public KernelObject {
public:
    explicit EventSource(std::string source) : source_(std::move(source)) {}
    const std::string& source() const { return source_; }

private:
    std::string source_;
};

// Leaves no raw tab or line feed in a text, so a tab in the file can only separate fields and a
// line feed can only end an entry. The backslash has to be escaped as well: otherwise a text
// holding a backslash followed by the letter t would read back as a tab.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Reverses escape. A backslash before a character other than t, n or r yields that character,
// which is also how a doubled backslash becomes a single one. A lone backslash at the very end is
// kept as it is.
std::string unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Keeps empty fields: a line ending in a tab gives a last empty field, which is how an entry
// without raw data still has its data field. Splitting must come before unescape, which can put
// real tabs back into the texts.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

std::string logPath() { return rootFolder("eventlog") + "/application.log"; }
std::string lockPath() { return rootFolder("eventlog") + "/application.lock"; }

HANDLE registerSource(const char* server, const std::string& source) {
    // A null or empty server name both mean the local machine.
    if (server && *server) {  // only the local machine's log exists here
        SetLastError(1722);   // RPC_S_SERVER_UNAVAILABLE
        return nullptr;
    }
    if (source.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return addHandle(std::make_shared<EventSource>(source));
}

BOOL report(HANDLE log, WORD type, WORD category, DWORD eventId, const std::vector<std::string>& strings,
            DWORD dataSize, const void* data) {
    // The handle must resolve to an EventSource; the name recorded comes from it, not from the
    // caller of the report.
    auto source = lookupHandleAs<EventSource>(log);
    if (!source) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (dataSize && !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::ostringstream line;
    // The number of strings is written ahead of them so that readEventLog can tell where they end
    // and the data field begins.
    line << escape(source->source()) << '\t' << type << '\t' << category << '\t' << eventId << '\t'
         << strings.size();
    for (const auto& text : strings) line << '\t' << escape(text);
    line << '\t';
    static const char digits[] = "0123456789abcdef";
    for (DWORD i = 0; i < dataSize; ++i) {
        uint8_t b = static_cast<const uint8_t*>(data)[i];
        // High half first, always two digits per byte: 0x0a becomes "0a".
        line << digits[b >> 4] << digits[b & 15];
    }
    // The line is complete by now, so the lock is held just for the append. It is declared before
    // the stream and so is released after the stream has closed.
    FileLock lock(lockPath());
    std::ofstream out(logPath(), std::ios::app);
    out << line.str() << '\n';
    // Without the flush, a failed write could stay hidden in the buffer until the destructor,
    // after the check below had already reported success.
    out.flush();
    if (!out) {
        SetLastError(ERROR_CANTWRITE);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

HANDLE WINAPI RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName) {
    // A null name becomes an empty one, which registerSource refuses with ERROR_INVALID_PARAMETER.
    return registerSource(lpUNCServerName, lpSourceName ? lpSourceName : "");
}

HANDLE WINAPI RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
    std::string server = narrow(lpUNCServerName);
    return registerSource(server.c_str(), narrow(lpSourceName));
}

BOOL WINAPI DeregisterEventSource(HANDLE hEventLog) {
    if (!lookupHandleAs<EventSource>(hEventLog)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    removeHandle(hEventLog);
    return TRUE;
}

BOOL WINAPI ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID,
                         WORD wNumStrings, DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData) {
    if (wNumStrings && !lpStrings) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> strings;
    // A null entry is kept as an empty string, so later insertion strings keep their positions.
    for (WORD i = 0; i < wNumStrings; ++i) strings.emplace_back(lpStrings[i] ? lpStrings[i] : "");
    return report(hEventLog, wType, wCategory, dwEventID, strings, dwDataSize, lpRawData);
}

BOOL WINAPI ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID,
                         WORD wNumStrings, DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData) {
    if (wNumStrings && !lpStrings) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> strings;
    for (WORD i = 0; i < wNumStrings; ++i) strings.push_back(narrow(lpStrings[i]));
    return report(hEventLog, wType, wCategory, dwEventID, strings, dwDataSize, lpRawData);
}

namespace stor::platform {

std::vector<EventLogEntry> readEventLog() {
    // The same lock that report takes, so a line is not read while it is half written. If the log
    // cannot be opened, the loop below ends at once and the result is empty.
    FileLock lock(lockPath());
    std::vector<EventLogEntry> entries;
    std::ifstream in(logPath());
    std::string line;
    while (std::getline(in, line)) {
        auto fields = split(line);
        // The shortest entry has six fields: source, type, category, event id, a string count of 0
        // and the data, which may be empty.
        if (fields.size() < 6) continue;
        EventLogEntry entry;
        entry.source = unescape(fields[0]);
        entry.type = static_cast<WORD>(std::stoul(fields[1]));
        entry.category = static_cast<WORD>(std::stoul(fields[2]));
        entry.eventId = static_cast<DWORD>(std::stoul(fields[3]));
        size_t count = std::stoul(fields[4]);
        // The field count must agree with the stored string count: with two strings a line has 8
        // fields, the strings at 5 and 6 and the data at 7. Lines that disagree are skipped.
        if (fields.size() != 6 + count) continue;
        for (size_t i = 0; i < count; ++i) entry.strings.push_back(unescape(fields[5 + i]));
        const std::string& hex = fields[5 + count];
        // Takes two digits at a time; an odd digit left at the end is ignored.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            entry.data.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace stor::platform
