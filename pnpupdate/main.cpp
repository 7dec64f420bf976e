// pnpupdate <folder>: refreshes the drivers of present PCI devices from the INF files of the folder.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32.h"
#include "pnpupdate/DriverUpdater.h"

namespace {

// Whether `text` names a folder that can be listed.
bool isListableFolder(const char* text) {
    std::string pattern = std::string(text) + "\\*";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Started from a shell the folder is the first argument; started by a parent that passes the folder
    // alone as the whole command line, it is the only token. Anything else (the program's own name alone,
    // or "--help") gets the usage.
    const char* folder = nullptr;
    if (argc > 1) {
        if (std::strcmp(argv[1], "--help") != 0) folder = argv[1];
    } else if (argc == 1 && isListableFolder(argv[0])) {
        folder = argv[0];
    }
    if (!folder) {
        std::fputs("usage: pnpupdate <folder of INF files>\n", stderr);
        return 1;
    }
    return updateDriversFromInfFolder(folder);
}
