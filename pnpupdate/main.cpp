// pnpupdate <folder>: refreshes the drivers of present PCI devices from the INF files of the folder.
#include "pnpupdate/DriverUpdater.h"

int main(int argc, char** argv) {
    // Started from a shell the folder is the first argument; started by a parent that passes the folder
    // alone as the whole command line, it is the only token.
    const char* folder = argc > 1 ? argv[1] : (argc == 1 ? argv[0] : nullptr);
    return updateDriversFromInfFolder(folder);
}
