// Disk interfaces through SetupAPI, and the disks answering the two storage IOCTLs.
#include <functional>
#include <string>
#include <vector>

#include "platform/sim_disks.h"
#include "platform/tests/test_support.h"
#include "platform/win32.h"

using namespace stor::platform;
using platform_test::FreshRoot;

namespace {

// Registers disk interface paths with the simulator, lists them through SetupAPI, and opens a
// listed path to send it storage IOCTLs. A device information set from disks goes to paths, which
// walks it by index and asks for each path twice, first for the size and then for the text.
// Listing needs registration alone, whereas answering IOCTLs also needs a simulated disk served
// under the same path. The two sample paths differ just in their instance number, which fixes
// their sort order.
const std::string kDisk1 = "\\\\?\\scsi#disk&ven_tarn#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const std::string kDisk2 = "\\\\?\\scsi#disk&ven_tarn#2#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

class SetupApiTest : public FreshRoot {
protected:
    // The caller must destroy the returned set. The tests take a new one after a registration
    // changes.
    static HDEVINFO disks() {
        return SetupDiGetClassDevsA(&GUID_DEVINTERFACE_DISK, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    }
    // The interface paths of the set, by the size-then-detail pattern.
    static std::vector<std::string> paths(HDEVINFO set) {
        std::vector<std::string> out;
        // The loop has no upper bound: it ends when the enumeration fails. Any last error but
        // ERROR_NO_MORE_ITEMS is recorded as a test failure, so a broken enumeration cannot pass
        // for a short list.
        for (DWORD i = 0;; ++i) {
            SP_DEVICE_INTERFACE_DATA data{};
            // The size field tells the call which structure layout it is given, and a wrong value
            // is refused, so it is set before each call.
            data.cbSize = sizeof data;
            if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_DISK, i, &data)) {
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
                break;
            }
            DWORD size = 0;
            // This call is meant to fail: with no block it just delivers the needed size. EXPECT
            // is used because the ASSERT forms cannot return from a function that has a result.
            EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
            // The path is a variable-length tail of the structure, so the memory is a byte block
            // of the reported size.
            std::vector<char> block(size);
            auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(block.data());
            // This is the size of the fixed structure, not of the block. The block's real size is
            // passed as an argument.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr));
            out.emplace_back(detail->DevicePath);
        }
        return out;
    }
};

TEST_F(SetupApiTest, RegisteredDiskInterfacesAreListedInOrder) {
    HDEVINFO set = disks();
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(paths(set).empty());
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

    // Registered in reverse, so the expected result shows that the listing is sorted by path and
    // does not follow registration order.
    registerDiskInterface(kDisk2);
    registerDiskInterface(kDisk1);
    set = disks();
    EXPECT_EQ(paths(set), (std::vector<std::string>{kDisk1, kDisk2}));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

    unregisterDiskInterface(kDisk1);
    set = disks();
    EXPECT_EQ(paths(set), (std::vector<std::string>{kDisk2}));
    SetupDiDestroyDeviceInfoList(set);

    EXPECT_THROW(registerDiskInterface("\\\\.\\PhysicalDrive0"), std::invalid_argument);
    EXPECT_THROW(registerDiskInterface("\\\\?\\a\\b"), std::invalid_argument);
}

TEST_F(SetupApiTest, WrongSizesAndHandlesFailAsOnWindows) {
    registerDiskInterface(kDisk1);
    HDEVINFO set = disks();
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_DISK, 0, &data));
    EXPECT_EQ(data.Flags, static_cast<DWORD>(SPINT_ACTIVE));
    EXPECT_TRUE(data.InterfaceClassGuid == GUID_DEVINTERFACE_DISK);

    DWORD size = 0;
    ASSERT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr));
    // The size covers the header, the path and its terminating zero: 4 + 63 + 1 = 68 bytes for
    // kDisk1.
    EXPECT_EQ(size, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + kDisk1.size() + 1);
    std::vector<char> block(size);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(block.data());

    SP_DEVICE_INTERFACE_DATA badData{};
    // 29 matches neither layout of the structure, which takes 28 bytes with a 4-byte pointer field
    // and 32 with an 8-byte one.
    badData.cbSize = 28 + 1;
    const GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // The calls are stored as lambdas over the locals above and run later, in table order. They
    // share the detail block, so a change to its size field carries over to the cases that follow.
    const struct {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"enumerate with a wrong size", [&] { return SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_DISK, 0, &badData); },
         ERROR_INVALID_USER_BUFFER},
        {"enumerate another class", [&] { return SetupDiEnumDeviceInterfaces(set, nullptr, &other, 0, &data); },
         ERROR_NO_MORE_ITEMS},
        {"enumerate a bad set", [&] { return SetupDiEnumDeviceInterfaces(reinterpret_cast<HDEVINFO>(0x99), nullptr, &GUID_DEVINTERFACE_DISK, 0, &data); },
         ERROR_INVALID_HANDLE},
        {"detail with a wrong size field",
         [&] {
             // The block size passed is right, so the refusal comes from the size field alone.
             detail->cbSize = 5 + 1;
             return SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr);
         },
         ERROR_INVALID_USER_BUFFER},
        {"detail into a too small block",
         [&] {
             // Puts back the field the case above spoiled. One byte less than needed then gives
             // the buffer error and not the size-field error.
             detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
             return SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size - 1, nullptr, nullptr);
         },
         ERROR_INSUFFICIENT_BUFFER},
        {"detail without a block but with a size",
         [&] { return SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 10, nullptr, nullptr); },
         ERROR_INVALID_USER_BUFFER},
        {"detail of no interface", [&] { return SetupDiGetDeviceInterfaceDetailA(set, nullptr, detail, size, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"class devices of no class", [&] { return static_cast<BOOL>(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_DEVICEINTERFACE) != INVALID_HANDLE_VALUE); },
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.call());
        // The last error is read directly after the call, before another API call can replace it.
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // The first destroy ends the handle, so a second one is refused as an invalid handle.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(SetupApiTest, ASimulatedDiskAnswersItsNumberAndAddress) {
    registerDiskInterface(kDisk1);
    // The arguments are the device number 3, then port 2, path 1, target 5 and unit 0, as the
    // answers below show.
    serveInProcess(kDisk1, std::make_shared<SimDisk>(3, 2, 1, 5, 0));
    HDEVINFO set = disks();
    auto found = paths(set);
    SetupDiDestroyDeviceInfoList(set);
    ASSERT_EQ(found.size(), 1u);

    HANDLE h = CreateFileA(found[0].c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    STORAGE_DEVICE_NUMBER number{};
    SCSI_ADDRESS address{};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr));
    // Three DWORDs: type, device number and partition number.
    EXPECT_EQ(returned, 12u);
    EXPECT_EQ(number.DeviceType, static_cast<DWORD>(FILE_DEVICE_DISK));
    EXPECT_EQ(number.DeviceNumber, 3u);
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address, &returned, nullptr));
    // A 4-byte length followed by four one-byte address fields. The structure's own Length repeats
    // the 8.
    EXPECT_EQ(returned, 8u);
    EXPECT_EQ(address.Length, 8u);
    EXPECT_EQ(address.PortNumber, 2);
    EXPECT_EQ(address.PathId, 1);
    EXPECT_EQ(address.TargetId, 5);
    EXPECT_EQ(address.Lun, 0);
    // Four bytes hold half of the address, and the disk fails the call instead of returning a
    // part.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The disk does not handle this code, so it is refused whatever the buffer size.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, nullptr, 0, &address, 8, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    CloseHandle(h);
    // Ends the serving begun above, after the handle on the disk is closed.
    stopServingInProcess(kDisk1);
}

}  // namespace
