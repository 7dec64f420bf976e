// newdev: UpdateDriverForPlugAndPlayDevicesA over the machine's present devices.
//
// <root>/pnp/devices      the hardware ids of the present devices, one a line (addPlugAndPlayDevice)
// <root>/pnp/updates.log  every call: flags, outcome, hardware id, INF path (tab-separated, escaped)
#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/linux/internal.h"
#include "platform/sim_services.h"

namespace {

using namespace stor::platform::detail;

// Simulates driver installation against plain files instead of real hardware. An update call
// checks its arguments, tests the device list and then the INF text, and appends one log line with
// the outcome, good or bad. A call turned down for its arguments returns before the log step.
// Reading the log back reverses the escaping that keeps tabs and line breaks out of the fields.
// The device list is read afresh on each call, so a device must be added before the update that
// should find it.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// Inverse of escape. A backslash takes the next character with it, so a stored double backslash
// followed by t comes back as a backslash and a t, not as a tab. A lone backslash at the end is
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

std::string folder() { return rootFolder("pnp"); }

bool devicePresent(const std::string& hardwareId) {
    std::ifstream in(folder() + "/devices");
    std::string line, wanted = lower(hardwareId);
    while (std::getline(in, line))
        if (lower(line) == wanted) return true;
    return false;
}

// The device is tested before the file, so with both missing the caller gets
// ERROR_NO_SUCH_DEVINST. The INF is not parsed: the id only has to occur somewhere in its text,
// ignoring case.
DWORD offer(const char* hardwareId, const char* infPath) {
    if (!devicePresent(hardwareId)) return ERROR_NO_SUCH_DEVINST;
    FILE* file = stor::platform::fopen(infPath, "rb");
    if (!file) return ERROR_FILE_NOT_FOUND;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return lower(text).find(lower(hardwareId)) == std::string::npos ? ERROR_NO_DRIVER_SELECTED
                                                                    : ERROR_SUCCESS;
}

}  // namespace

BOOL WINAPI UpdateDriverForPlugAndPlayDevicesA(HWND, LPCSTR HardwareId, LPCSTR FullInfPath,
                                               DWORD InstallFlags, PBOOL bRebootRequired) {
    // Cleared before the checks, so the caller reads a defined value even when the call fails.
    if (bRebootRequired) *bRebootRequired = FALSE;
    if (!HardwareId || !*HardwareId || !FullInfPath || !*FullInfPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (InstallFlags & ~DWORD(INSTALLFLAG_FORCE | INSTALLFLAG_READONLY | INSTALLFLAG_NONINTERACTIVE)) {
        SetLastError(1004);  // ERROR_INVALID_FLAGS
        return FALSE;
    }
    DWORD error = offer(HardwareId, FullInfPath);
    {
        FileLock lock(folder() + "/updates.lock");
        // Declared after the lock and so destroyed first: the line is flushed and the file closed
        // before the lock is released.
        std::ofstream out(folder() + "/updates.log", std::ios::app);
        out << InstallFlags << '\t' << (error == ERROR_SUCCESS ? 1 : 0) << '\t' << escape(HardwareId) << '\t'
            << escape(FullInfPath) << '\n';
    }
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

namespace stor::platform {

void addPlugAndPlayDevice(const std::string& hardwareId) {
    FileLock lock(folder() + "/updates.lock");
    std::ofstream out(folder() + "/devices", std::ios::app);
    out << hardwareId << '\n';
}

std::vector<DriverUpdateRecord> readDriverUpdates() {
    FileLock lock(folder() + "/updates.lock");
    std::vector<DriverUpdateRecord> records;
    std::ifstream in(folder() + "/updates.log");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) fields.push_back(field);
        // getline yields no field after a trailing tab, so a line with an empty INF path splits
        // into three fields; the fourth is put back here.
        if (fields.size() == 3) fields.emplace_back();
        if (fields.size() != 4) continue;
        DriverUpdateRecord record;
        record.flags = static_cast<DWORD>(std::stoul(fields[0]));
        record.succeeded = fields[1] == "1";
        record.hardwareId = unescape(fields[2]);
        record.infPath = unescape(fields[3]);
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace stor::platform
