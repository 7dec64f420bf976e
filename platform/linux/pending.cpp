// Entry points whose implementation has not landed yet: each fails as an unsupported call would.
#include "platform/linux/internal.h"

// The macro expands to two statements, so it belongs in a braced body: after an unbraced if, only
// the SetLastError call would be conditional.
#define STOR_PENDING(ret, value) \
    SetLastError(120);           \
    return value

HMODULE WINAPI LoadLibraryA(LPCSTR) { STOR_PENDING(HMODULE, nullptr); }
FARPROC WINAPI GetProcAddress(HMODULE, LPCSTR) { STOR_PENDING(FARPROC, nullptr); }
BOOL WINAPI FreeLibrary(HMODULE) { STOR_PENDING(BOOL, FALSE); }
// The failure value here is INVALID_HANDLE_VALUE, not null, because callers of this function test
// for that value.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID*, PCSTR, HWND, DWORD) { STOR_PENDING(HDEVINFO, INVALID_HANDLE_VALUE); }
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA) {
    STOR_PENDING(BOOL, FALSE);
}
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_A,
                                             DWORD, PDWORD, PSP_DEVINFO_DATA) {
    STOR_PENDING(BOOL, FALSE);
}
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO) { STOR_PENDING(BOOL, FALSE); }
