// The newdev subset: the Plug and Play driver installer. Linux only; included through platform/win32.h.
// Implemented in platform/linux/newdev.cpp.
#pragma once

#include "platform/linux/wintypes.h"

#define INSTALLFLAG_FORCE 0x00000001
#define INSTALLFLAG_READONLY 0x00000002
#define INSTALLFLAG_NONINTERACTIVE 0x00000004

#define ERROR_NO_SUCH_DEVINST 0xE000020BU
#define ERROR_NO_DRIVER_SELECTED 0xE0000203U

// Offers the driver of an INF file to every present device with the hardware id. Every call is recorded
// under the machine root (platform/sim_services.h). It succeeds when the machine has a present device with
// that hardware id (compared without regard to case) and the INF file exists and names the id; otherwise it
// fails with ERROR_NO_SUCH_DEVINST (no such device), ERROR_FILE_NOT_FOUND (no INF) or
// ERROR_NO_DRIVER_SELECTED (the INF does not name the id).
BOOL WINAPI UpdateDriverForPlugAndPlayDevicesA(HWND hwndParent, LPCSTR HardwareId, LPCSTR FullInfPath,
                                               DWORD InstallFlags, PBOOL bRebootRequired);
