#include "pnpupdate/DriverUpdater.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/machine_root.h"
#include "platform/win32.h"

namespace {

// One read of an INF line: 399 characters at most, so a longer line arrives in pieces.
constexpr int kPieceSize = 400;

bool isInfName(const char* name) { return std::strstr(name, ".inf") || std::strstr(name, ".INF"); }

// The hardware id in a piece of an INF line: from "PCI\VEN_" to the end of the piece, without the line end.
// Whatever follows the id on its line (a comment too) stays part of it.
std::string hardwareIdIn(const char* piece) {
    const char* start = std::strstr(piece, "PCI\\VEN_");
    if (!start) return {};
    std::string id(start);
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
}

int updateFromInf(const std::string& infPath) {
    FILE* file = stor::platform::fopen(infPath.c_str(), "r");
    if (!file) return 0;
    int updated = 0;
    char piece[kPieceSize];
    while (std::fgets(piece, sizeof piece, file)) {
        std::string id = hardwareIdIn(piece);
        if (id.empty()) continue;
        BOOL rebootRequired = FALSE;
        if (UpdateDriverForPlugAndPlayDevicesA(nullptr, id.c_str(), infPath.c_str(), INSTALLFLAG_FORCE,
                                               &rebootRequired)) {
            std::printf("[%s]\t***UPDATED DRIVER***\n", id.c_str());
            ++updated;
        }
    }
    std::fclose(file);
    return updated;
}

}  // namespace

int updateDriversFromInfFolder(const char* folder) {
    if (!folder) return 1;
    std::string pattern = std::string(folder) + "\\*";
    WIN32_FIND_DATAA entry;
    HANDLE listing = FindFirstFileA(pattern.c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) return 1;
    std::printf("\n\n***SCANNING***\n\n");
    int updated = 0;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!isInfName(entry.cFileName)) continue;
        updated += updateFromInf(std::string(folder) + "\\" + entry.cFileName);
    } while (FindNextFileA(listing, &entry));
    FindClose(listing);
    std::printf("[%d]\tdriver(s) updated\n", updated);
    std::fflush(stdout);
    return updated > 0 ? 0 : 1;
}
