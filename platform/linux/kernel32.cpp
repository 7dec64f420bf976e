// kernel32: last error, the handle table, devices, the Windows and temporary folders, Sleep and the tick
// count. Named mutexes are in named_mutex.cpp and the loader in loader.cpp, behind the entry points here.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/linux/internal.h"

namespace stor::platform::detail {
namespace {

thread_local DWORD lastError = 0;

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    uintptr_t next = 0x1000;
};

HandleTable& handleTable() {
    static auto* table = new HandleTable;  // never destroyed: handles may be closed during exit
    return *table;
}

}  // namespace

DWORD KernelObject::wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

HANDLE addHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& table = handleTable();
    std::lock_guard guard(table.lock);
    uintptr_t value = table.next;
    table.next += 4;
    if (table.next >= 0x7FFFFFF0) table.next = 0x1000;
    while (table.objects.count(value)) value += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle) {
    HandleTable& table = handleTable();
    std::lock_guard guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> removeHandle(HANDLE handle) {
    HandleTable& table = handleTable();
    std::lock_guard guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.objects.end()) return nullptr;
    auto object = std::move(it->second);
    table.objects.erase(it);
    return object;
}

}  // namespace stor::platform::detail

using namespace stor::platform::detail;

DWORD WINAPI GetLastError() { return lastError; }

void WINAPI SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

BOOL WINAPI CloseHandle(HANDLE hObject) {
    auto object = removeHandle(hObject);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object.reset();  // the object goes when no call in progress holds it any more
    return TRUE;
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!*lpFileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Only devices are opened through handles here; files are opened with the C library through
    // stor::platform::resolvePath.
    DWORD error = 0;
    auto device = openDevice(lpFileName, error);
    if (!device) {
        SetLastError(error ? error : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return addHandle(std::move(device));
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                            LPOVERLAPPED lpOverlapped) {
    auto object = lookupHandle(hDevice);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((!lpBytesReturned && !lpOverlapped) || (!lpInBuffer && nInBufferSize) ||
        (!lpOutBuffer && nOutBufferSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD bytesReturned = 0, error = 0;
    if (!deviceIoControl(*object, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                         bytesReturned, error)) {
        SetLastError(ERROR_INVALID_FUNCTION);  // not a device
        return FALSE;
    }
    if (lpBytesReturned) *lpBytesReturned = bytesReturned;
    if (lpOverlapped) lpOverlapped->InternalHigh = bytesReturned;  // completed synchronously
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

namespace {

// Copies a folder name the Windows way: the length without the terminator when it fits, else the size
// needed including the terminator (the buffer untouched).
DWORD copyFolder(const char* folder, LPSTR buffer, DWORD size) {
    DWORD length = static_cast<DWORD>(std::strlen(folder));
    if (!buffer || size <= length) return length + 1;
    std::memcpy(buffer, folder, length + 1);
    return length;
}

// A test may take a folder away (see platform/machine_root.h): the call then fails, answering 0.
bool folderTakenAway(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value || std::strcmp(value, "1") != 0) return false;
    SetLastError(ERROR_PATH_NOT_FOUND);
    return true;
}

}  // namespace

UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
    if (folderTakenAway("STOR_NO_WINDOWS_DIRECTORY")) return 0;
    stor::platform::machineRoot();  // makes the folder exist under the root
    return copyFolder("C:\\WINDOWS", lpBuffer, uSize);
}

DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    if (folderTakenAway("STOR_NO_TEMP_PATH")) return 0;
    stor::platform::machineRoot();
    return copyFolder("C:\\WINDOWS\\TEMP\\", lpBuffer, nBufferLength);
}

void WINAPI Sleep(DWORD dwMilliseconds) { sleepMilliseconds(dwMilliseconds); }

DWORD WINAPI GetTickCount() { return static_cast<DWORD>(tickMilliseconds()); }
