// setupapi: device-interface enumeration over the simulated registry (layout in platform/linux/setupapi.h),
// and the simulated-disk helpers of platform/sim_disks.h.
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "platform/linux/internal.h"
#include "platform/sim_disks.h"

namespace {

using namespace stor::platform::detail;

// Device interfaces are registry keys below this path: one key per class GUID, with one subkey per
// interface whose name encodes the device path. SetupDiGetClassDevsA copies the matching names
// into a set behind a handle, so later registry changes don't alter an open set.
// SetupDiEnumDeviceInterfaces then picks a member and stores its position in the caller's
// structure, and SetupDiGetDeviceInterfaceDetailA turns that position back into the path. The disk
// helpers at the end write and delete the same keys.
const char kDeviceClasses[] = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses";

std::string guidText(const GUID& g) {
    // The braced text is 38 characters, 39 with the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

bool parseGuid(const std::string& text, GUID& g) {
    unsigned d1, d2, d3, b[8];
    // %n isn't counted among the 11 conversions and is stored only once the closing brace has
    // matched. A missing brace therefore leaves 0, and trailing text leaves a value below the
    // size; both are rejected.
    int used = 0;
    if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%n", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                    &b[3], &b[4], &b[5], &b[6], &b[7], &used) != 11 ||
        static_cast<size_t>(used) != text.size())
        return false;
    g.Data1 = d1;
    g.Data2 = static_cast<uint16_t>(d2);
    g.Data3 = static_cast<uint16_t>(d3);
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b[i]);
    return true;
}

// "##?#rest" <-> "\\?\rest" (also "##.#" <-> "\\.\").
std::string pathFromKeyName(const std::string& name) {
    // "##?#disk#1" becomes "\\?\disk#1": only the prefix is translated, and later # characters
    // stay. A name without the prefix, or with nothing after it, is returned as it is.
    if (name.size() > 4 && name[0] == '#' && name[1] == '#' && (name[2] == '?' || name[2] == '.') && name[3] == '#')
        return std::string("\\\\") + name[2] + "\\" + name.substr(4);
    return name;
}

std::vector<std::string> subKeys(HKEY key, const char* subKey = nullptr) {
    std::vector<std::string> names;
    registrySubKeyNames(key, subKey, names);
    return names;
}

// The object behind an HDEVINFO. Each run must describe a valid range of `interfaces`, so entries
// are only appended, by addClass.
class DeviceInfoSet : public KernelObject {
public:
    struct Interface {
        GUID classGuid;
        std::string path;
    };
    std::vector<Interface> interfaces;
    // The interfaces of one class key lie side by side: [first, first + count) of `interfaces`.
    struct Run {
        GUID classGuid;
        size_t first, count;
    };
    std::vector<Run> runs;

    // The position in `interfaces` of the member'th interface of a class, or false.
    bool find(const GUID& guid, DWORD member, size_t& index) const {
        // Counts down across runs, since one class may have several. With runs of 2 and 3 for the
        // class, member 3 leaves 1 after the first run and lands on the second entry of the
        // second.
        size_t left = member;
        for (const Run& run : runs) {
            if (run.classGuid != guid) continue;
            if (left < run.count) {
                index = run.first + left;
                return true;
            }
            left -= run.count;
        }
        return false;
    }
};

void addClass(DeviceInfoSet& set, HKEY classes, const std::string& classKey, const GUID& guid) {
    std::vector<std::string> names;
    // A class key that can't be read adds nothing, so enumerating that class simply ends at once.
    if (!registrySubKeyNames(classes, classKey.c_str(), names)) return;
    // Must be taken before the appends, as it marks where this class's run starts.
    const size_t first = set.interfaces.size();
    for (const auto& name : names) set.interfaces.push_back({guid, pathFromKeyName(name)});
    set.runs.push_back({guid, first, names.size()});
}

}  // namespace

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR, HWND, DWORD Flags) {
    // With DIGCF_ALLCLASSES the class GUID may be null, and one that is given doesn't narrow the
    // set.
    bool all = (Flags & DIGCF_ALLCLASSES) != 0;
    if (!ClassGuid && !all) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_shared<DeviceInfoSet>();
    // Only device interfaces are simulated; a set of devices of a setup class is empty.
    if (Flags & DIGCF_DEVICEINTERFACE) {
        HKEY classes = nullptr;
        // If the key can't be opened the caller still gets a valid, empty set, not an error.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceClasses, 0, KEY_READ, &classes) == ERROR_SUCCESS) {
            if (all) {
                for (const auto& name : subKeys(classes)) {
                    GUID guid{};
                    // Keys whose names aren't a complete braced GUID are skipped.
                    if (parseGuid(name, guid)) addClass(*set, classes, name, guid);
                }
            } else {
                addClass(*set, classes, guidText(*ClassGuid), *ClassGuid);
            }
            RegCloseKey(classes);
        }
    }
    SetLastError(ERROR_SUCCESS);
    return addHandle(std::move(set));
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA, const GUID* InterfaceClassGuid,
                                        DWORD MemberIndex, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    // The parameter hides the class of the same name, hence the leading ::.
    auto set = lookupHandleAs<::DeviceInfoSet>(DeviceInfoSet);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!InterfaceClassGuid || !DeviceInterfaceData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    size_t i = 0;
    // MemberIndex counts from 0 within the class; callers raise it until ERROR_NO_MORE_ITEMS ends
    // their loop.
    if (!set->find(*InterfaceClassGuid, MemberIndex, i)) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    DeviceInterfaceData->InterfaceClassGuid = set->interfaces[i].classGuid;
    DeviceInterfaceData->Flags = SPINT_ACTIVE;
    // The position in the whole set plus one, so a zeroed structure is never taken for the first
    // interface. The entry at position 2 stores 3.
    DeviceInterfaceData->Reserved = i + 1;
    return TRUE;
}

// Meant to be called twice: first with a null buffer and size 0 to learn the needed size, which
// answers FALSE with ERROR_INSUFFICIENT_BUFFER, then with a buffer of that size.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData) {
    auto set = lookupHandleAs<::DeviceInfoSet>(DeviceInfoSet);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!DeviceInterfaceData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    ULONG_PTR index = DeviceInterfaceData->Reserved;
    // Valid values run from 1 to the number of interfaces, matching what the enumeration stored.
    if (index == 0 || index > set->interfaces.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string& path = set->interfaces[index - 1].path;
    // The text begins at DevicePath, so the size is counted from its offset; sizeof could include
    // padding. With an offset of 4, a 20-character path needs 25 bytes.
    const DWORD header = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const DWORD needed = header + static_cast<DWORD>(path.size()) + 1;
    if (!DeviceInterfaceDetailData) {
        if (DeviceInterfaceDetailDataSize != 0) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        if (RequiredSize) *RequiredSize = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // cbSize is the size of the fixed structure, not of the caller's whole buffer. The buffer must
    // have room for at least a terminator.
    if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) ||
        DeviceInterfaceDetailDataSize < header + 1 ||
        (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // Written before the size check, so a caller whose buffer is too short still learns the size
    // to allocate.
    if (RequiredSize) *RequiredSize = needed;
    if (DeviceInterfaceDetailDataSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), path.size() + 1);
    if (DeviceInfoData) {
        DeviceInfoData->ClassGuid = GUID{};
        // Reuses the one-based position as the device instance, so it is distinct within the set
        // and not zero.
        DeviceInfoData->DevInst = static_cast<DWORD>(index);
        DeviceInfoData->Reserved = 0;
    }
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    // The typed lookup comes first so that a handle to another kind of object is refused and not
    // closed.
    if (!lookupHandleAs<::DeviceInfoSet>(DeviceInfoSet)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    removeHandle(DeviceInfoSet);
    return TRUE;
}

namespace stor::platform {
namespace {

// The reverse of pathFromKeyName for disks: "\\?\disk0" gives a key ending in "\##?#disk0". A
// further backslash is refused because it would split the name into nested registry keys. Only the
// "\\?\" prefix is accepted, with 1 to 251 characters after it.
std::string diskKeyName(const std::string& interfacePath) {
    if (interfacePath.size() < 5 || interfacePath.compare(0, 4, "\\\\?\\") != 0 ||
        interfacePath.find('\\', 4) != std::string::npos || interfacePath.size() > 255)
        throw std::invalid_argument("not a device interface path: " + interfacePath);
    return std::string(kDeviceClasses) + "\\" + guidText(GUID_DEVINTERFACE_DISK) + "\\##?#" +
           interfacePath.substr(4);
}

}  // namespace

void registerDiskInterface(const std::string& interfacePath) {
    HKEY key = nullptr;
    // RegCreateKeyExA opens a key that already exists, so registering a path twice succeeds and
    // leaves one entry.
    LSTATUS status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, diskKeyName(interfacePath).c_str(), 0, nullptr, 0,
                                     KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        throw std::runtime_error("cannot register disk interface (" + std::to_string(status) + ")");
    RegCloseKey(key);
}

void unregisterDiskInterface(const std::string& interfacePath) {
    // The result is dropped, so removing a path that isn't registered is no error; a malformed
    // path still throws.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, diskKeyName(interfacePath).c_str());
}

// Answers an error code and the number of bytes written. A short buffer is refused before anything
// is written, and a longer one is filled only at its start.
IoctlResult SimDisk::ioctl(uint32_t code, std::span<const uint8_t>, std::span<uint8_t> out) {
    if (code == IOCTL_STORAGE_GET_DEVICE_NUMBER) {
        if (out.size() < sizeof(STORAGE_DEVICE_NUMBER)) return {ERROR_INSUFFICIENT_BUFFER, 0};
        STORAGE_DEVICE_NUMBER number{FILE_DEVICE_DISK, deviceNumber_, 0};
        // Copied as bytes because the span carries no alignment guarantee for the structure.
        std::memcpy(out.data(), &number, sizeof number);
        return {0, sizeof number};
    }
    if (code == IOCTL_SCSI_GET_ADDRESS) {
        if (out.size() < sizeof(SCSI_ADDRESS)) return {ERROR_INSUFFICIENT_BUFFER, 0};
        SCSI_ADDRESS address{sizeof(SCSI_ADDRESS), port_, path_, target_, lun_};
        std::memcpy(out.data(), &address, sizeof address);
        return {0, sizeof address};
    }
    return {ERROR_INVALID_FUNCTION, 0};
}

}  // namespace stor::platform
