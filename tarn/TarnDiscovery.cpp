#include "tarn/TarnDiscovery.h"

#include <cstdio>
#include <map>
#include <vector>

#include "platform/win32.h"
#include "storlib/RaidObject.h"
#include "tarn/TarnAdapter.h"
#include "tarn/Win32Command.h"

namespace {

// The "Driver" value of the port's registry key, when it is a REG_SZ.
bool readDriverValue(int port, std::string& driver) {
    char keyName[64];
    snprintf(keyName, sizeof keyName, "HARDWARE\\DEVICEMAP\\SCSI\\SCSI PORT %d", port);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;

    bool ok = false;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, "Driver", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        // One byte more than the value, zeroed, so a value stored without its terminator still ends.
        std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
        DWORD got = size;
        if (RegQueryValueExA(key, "Driver", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) ==
                ERROR_SUCCESS &&
            type == REG_SZ) {
            buffer[std::min<size_t>(got, size)] = '\0';
            driver = buffer.data();
            ok = true;
        }
    }
    RegCloseKey(key);
    return ok;
}

// SetupAPI entry points, taken from the library loaded for one lookup.
using GetClassDevsFn = HDEVINFO(WINAPI*)(const GUID*, PCSTR, HWND, DWORD);
using EnumInterfacesFn = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA);
using GetDetailFn = BOOL(WINAPI*)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_A, DWORD,
                                  PDWORD, PSP_DEVINFO_DATA);
using DestroyListFn = BOOL(WINAPI*)(HDEVINFO);

template <typename Fn>
Fn procedure(HMODULE library, const char* name) {
    // Through the generic function type, so the conversion is not read as a call through a wrong type.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

struct SetupApi {
    GetClassDevsFn getClassDevs = nullptr;
    EnumInterfacesFn enumInterfaces = nullptr;
    GetDetailFn getDetail = nullptr;
    DestroyListFn destroyList = nullptr;

    bool load(HMODULE library) {
        getClassDevs = procedure<GetClassDevsFn>(library, "SetupDiGetClassDevsA");
        enumInterfaces = procedure<EnumInterfacesFn>(library, "SetupDiEnumDeviceInterfaces");
        getDetail = procedure<GetDetailFn>(library, "SetupDiGetDeviceInterfaceDetailA");
        destroyList = procedure<DestroyListFn>(library, "SetupDiDestroyDeviceInfoList");
        return getClassDevs && enumInterfaces && getDetail && destroyList;
    }
};

enum class Probe { Answered, Skip, End };

// Opens the index'th disk and asks for its number and SCSI address.
Probe probeDisk(const SetupApi& api, HDEVINFO set, DWORD index, DWORD& diskNumber, SCSI_ADDRESS& address) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    if (!api.enumInterfaces(set, nullptr, &GUID_DEVINTERFACE_DISK, index, &data)) return Probe::End;

    DWORD required = 0;
    if (!api.getDetail(set, &data, nullptr, 0, &required, nullptr) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return Probe::Skip;
    }
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return Probe::Skip;
    // Room for the detail block plus a terminator of our own behind the path.
    std::vector<char> block(static_cast<size_t>(required) + 1, '\0');
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(block.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!api.getDetail(set, &data, detail, required, nullptr, nullptr)) return Probe::Skip;

    HANDLE disk = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (disk == INVALID_HANDLE_VALUE) return Probe::Skip;

    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    Probe answer = Probe::Skip;
    if (DeviceIoControl(disk, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned,
                        nullptr) &&
        DeviceIoControl(disk, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address, &returned, nullptr)) {
        diskNumber = number.DeviceNumber;
        answer = Probe::Answered;
    }
    CloseHandle(disk);
    return answer;
}

}  // namespace

bool isTarnScsiPort(int port) {
    std::string driver;
    return readDriverValue(port, driver) && isTarnDriverName(driver.c_str());
}

int countTarnControllers() {
    int count = 0;
    for (int port = 0; port < kTarnScsiPortCount; ++port) {
        if (isTarnScsiPort(port)) ++count;
    }
    return count;
}

int discoverTarnControllers(System* root, Ret* failure) {
    OSDiskNumberScope disks;  // one walk over the disks for every controller's logical drives
    clearAdapterPorts();
    if (failure != nullptr) *failure = Ret();
    int adapterNumber = 0;
    int added = 0;
    for (int port = 0; port < kTarnScsiPortCount && adapterNumber < kMaxTarnControllers; ++port) {
        if (!isTarnScsiPort(port)) continue;
        setAdapterPort(adapterNumber, port);
        Ret built;
        TarnAdapter* adapter = buildTarnAdapter(adapterNumber, built);
        if (failure != nullptr && failure->getReturn() == Ret::kSuccess) *failure = built;
        ++adapterNumber;
        if (adapter == nullptr) continue;
        if (root != nullptr) {
            root->addChild(adapter);
            ++added;
        } else {
            adapter->deleteAllChildren();
            delete adapter;
        }
    }
    return added;
}

namespace {

// The disk number of each SCSI address (port, path id, target id), from one walk over the disk interfaces:
// the first disk in enumeration order that answers both IOCTLs with that address wins, and disks that
// cannot be opened or do not answer are passed by, as a search for one address does.
using DiskKey = uint32_t;
DiskKey diskKey(uint8_t port, uint8_t path, uint8_t target) {
    return DiskKey(port) << 16 | DiskKey(path) << 8 | DiskKey(target);
}

// Walks the disks; with `wanted` set, stops at the first disk with that address. False when the lookup
// cannot run (no SetupAPI, or no disk list).
bool walkDisks(std::map<DiskKey, DWORD>& numbers, const DiskKey* wanted) {
    HMODULE library = LoadLibraryA("setupapi.dll");
    if (library == nullptr) return false;
    SetupApi api;
    bool ran = false;
    if (api.load(library)) {
        HDEVINFO set = api.getClassDevs(&GUID_DEVINTERFACE_DISK, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set != INVALID_HANDLE_VALUE) {
            ran = true;
            for (DWORD index = 0;; ++index) {
                DWORD diskNumber = 0;
                SCSI_ADDRESS address{};
                const Probe probe = probeDisk(api, set, index, diskNumber, address);
                if (probe == Probe::End) break;
                if (probe != Probe::Answered) continue;
                const DiskKey key = diskKey(address.PortNumber, address.PathId, address.TargetId);
                numbers.emplace(key, diskNumber);  // the first disk with an address keeps it
                if (wanted != nullptr && *wanted == key) break;
            }
            api.destroyList(set);
        }
    }
    FreeLibrary(library);
    return ran;
}

}  // namespace

// The map of the outermost OSDiskNumberScope of this thread, filled on its first lookup.
struct OSDiskNumberScope::Map {
    bool filled = false;
    std::map<DiskKey, DWORD> numbers;
};

namespace {

thread_local OSDiskNumberScope::Map* currentScope = nullptr;

std::string numberText(const std::map<DiskKey, DWORD>& numbers, DiskKey key) {
    auto it = numbers.find(key);
    if (it == numbers.end()) return "-1";
    char text[16];
    snprintf(text, sizeof text, "%d", static_cast<int>(it->second));
    return text;
}

}  // namespace

OSDiskNumberScope::OSDiskNumberScope() {
    if (currentScope == nullptr) {
        map_ = new Map;
        currentScope = map_;
    }
}

OSDiskNumberScope::~OSDiskNumberScope() {
    if (map_ != nullptr) {
        currentScope = nullptr;
        delete map_;
    }
}

std::string getOSDiskNumber(uint8_t scsiPort, uint8_t osPathID, uint8_t osTargetID) {
    const DiskKey key = diskKey(scsiPort, osPathID, osTargetID);
    if (OSDiskNumberScope::Map* scope = currentScope) {
        if (!scope->filled) {
            walkDisks(scope->numbers, nullptr);
            scope->filled = true;
        }
        return numberText(scope->numbers, key);
    }
    std::map<DiskKey, DWORD> numbers;
    walkDisks(numbers, &key);
    return numberText(numbers, key);
}
