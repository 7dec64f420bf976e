// Devices: in-process handlers, simulators in another process, and the failures a caller must see.
#include <thread>
#include <vector>

#include "platform/device_server.h"
#include "platform/tests/test_support.h"
#include "platform/win32.h"

using namespace stor::platform;
using platform_test::FreshRoot;
using platform_test::Helper;

namespace {

// Failure is INVALID_HANDLE_VALUE and not null, and the reason is in GetLastError, which callers
// read before making another call.
HANDLE openDevice(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// Records what it was given and answers with a fixed pattern.
class RecordingDevice : public DeviceHandler {
public:
    // Answered by each open, so a change affects later opens and leaves handles that are already
    // open alone.
    uint32_t openError = 0;
    uint32_t lastCode = 0;
    std::vector<uint8_t> lastIn, lastOutStart;
    // An error code followed by the number of output bytes the handler claims to have written;
    // tests change it between requests.
    IoctlResult answer{0, 0};
    uint32_t open() override { return openError; }
    IoctlResult ioctl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override {
        lastCode = code;
        lastIn.assign(in.begin(), in.end());
        // The output buffer is saved before the loop below overwrites it, so a test can see what
        // the handler was given there.
        lastOutStart.assign(out.begin(), out.end());
        // The whole buffer is filled whatever count the answer claims, which lets a test check
        // that only the claimed bytes reach the caller.
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(0xA0 + i);
        return answer;
    }
};

class DeviceTest : public FreshRoot {};

TEST_F(DeviceTest, InProcessIoctlSeesInputAndReturnsBytesInPlace) {
    // The test keeps its own shared pointer, so it can change the answer and read the recorded
    // input while the device is being served.
    auto device = std::make_shared<RecordingDevice>();
    device->answer = {0, 3};
    serveInProcess("\\\\.\\Scsi2:", device);
    HANDLE h = openDevice("\\\\.\\SCSI2:");  // device names are case-insensitive
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    uint8_t buffer[6] = {1, 2, 3, 4, 0, 0};
    DWORD returned = 99;
    // Input and output share one buffer, 4 bytes in and 6 out, as callers of in-place requests do.
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, buffer, 4, buffer, sizeof buffer, &returned, nullptr));
    EXPECT_EQ(device->lastCode, IOCTL_SCSI_MINIPORT);
    EXPECT_EQ(device->lastIn, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(device->lastOutStart, (std::vector<uint8_t>{1, 2, 3, 4, 0, 0}));  // a copy of the input
    EXPECT_EQ(returned, 3u);
    // The handler wrote 0xA0 to 0xA5 but claimed 3 bytes, so only the first three change and the
    // caller's 4, 0, 0 stay.
    EXPECT_EQ((std::vector<uint8_t>(buffer, buffer + 6)), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 4, 0, 0}));
    EXPECT_TRUE(CloseHandle(h));
    stopServingInProcess("\\\\.\\Scsi2:");
    EXPECT_EQ(openDevice("\\\\.\\Scsi2:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(DeviceTest, HandlerErrorsAndOversizedAnswersReachTheCaller) {
    auto device = std::make_shared<RecordingDevice>();
    serveInProcess("\\\\.\\Disk9", device);
    HANDLE h = openDevice("\\\\.\\Disk9");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t out[4] = {};
    DWORD returned = 0;

    device->answer = {ERROR_IO_DEVICE, 0};
    EXPECT_FALSE(DeviceIoControl(h, 7, nullptr, 0, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));

    device->answer = {0, 1000};  // more than the caller's buffer: cut to it
    EXPECT_TRUE(DeviceIoControl(h, 7, nullptr, 0, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(returned, 4u);

    // The handle h was opened earlier and stays open; only the new open is refused.
    device->openError = ERROR_ACCESS_DENIED;
    EXPECT_EQ(openDevice("\\\\.\\Disk9"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(h);
    stopServingInProcess("\\\\.\\Disk9");
}

TEST_F(DeviceTest, BadArgumentsFailWithWindowsErrors) {
    serveInProcess("\\\\.\\Disk1", std::make_shared<RecordingDevice>());
    HANDLE h = openDevice("\\\\.\\Disk1");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t buffer[4] = {};
    DWORD returned = 0;
    // Each row spoils a single argument of an otherwise acceptable call, so the expected error can
    // come from that argument alone.
    struct Case {
        const char* what;
        HANDLE handle;
        void* in;
        DWORD inSize;
        void* out;
        DWORD outSize;
        DWORD* returned;
        DWORD error;
    } cases[] = {
        {"closed or unknown handle", reinterpret_cast<HANDLE>(0x12345), nullptr, 0, buffer, 4, &returned,
         ERROR_INVALID_HANDLE},
        {"invalid handle value", INVALID_HANDLE_VALUE, nullptr, 0, buffer, 4, &returned, ERROR_INVALID_HANDLE},
        {"no bytes-returned pointer", h, nullptr, 0, buffer, 4, nullptr, ERROR_INVALID_PARAMETER},
        {"input size without buffer", h, nullptr, 4, buffer, 4, &returned, ERROR_INVALID_PARAMETER},
        {"output size without buffer", h, buffer, 4, nullptr, 4, &returned, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DeviceIoControl(c.handle, 1, c.in, c.inSize, c.out, c.outSize, c.returned, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(CloseHandle(h));
    // The first close ended the handle, so closing it again is reported as an invalid handle.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    stopServingInProcess("\\\\.\\Disk1");
}

TEST_F(DeviceTest, NamesNobodyServesAreNotFound) {
    // An unserved device and a missing file both give ERROR_FILE_NOT_FOUND, while a null name is a
    // parameter error.
    const struct {
        const char* name;
        DWORD error;
    } cases[] = {
        {"\\\\.\\Scsi7:", ERROR_FILE_NOT_FOUND},
        {"\\\\?\\scsi#disk&ven_x#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", ERROR_FILE_NOT_FOUND},
        {"C:\\no\\such\\file.txt", ERROR_FILE_NOT_FOUND},
        {"", ERROR_PATH_NOT_FOUND},
        {nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(openDevice(c.name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(DeviceTest, SimulatorInAnotherProcessAnswersEachIoctl) {
    // The helper runs in another process and takes one command at a time; waiting for "ok" ensures
    // the device is served before it is opened.
    Helper helper;
    ASSERT_EQ(helper.run("serve \\\\.\\Scsi2:"), "ok");
    HANDLE h = openDevice("\\\\.\\Scsi2:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    uint8_t buffer[5] = {1, 2, 3, 9, 9};
    DWORD returned = 0;
    // The helper answers code 1 with the input reversed, so 1, 2, 3 comes back as 3, 2, 1. The
    // count is 3, and the last two bytes of the larger output buffer stay 9.
    ASSERT_TRUE(DeviceIoControl(h, 1, buffer, 3, buffer, sizeof buffer, &returned, nullptr));
    EXPECT_EQ(returned, 3u);
    EXPECT_EQ((std::vector<uint8_t>(buffer, buffer + 5)), (std::vector<uint8_t>{3, 2, 1, 9, 9}));
    EXPECT_FALSE(DeviceIoControl(h, 3, buffer, 3, buffer, sizeof buffer, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));

    // Several threads share one handle; each request gets its own answer.
    std::vector<std::thread> threads;
    // One int per thread keeps the writes apart; a vector<bool> would pack neighbouring flags into
    // shared memory and make them race.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        // The loop variable t is captured by value because it moves on while the thread runs.
        threads.emplace_back([&, t] {
            uint8_t mine[2] = {static_cast<uint8_t>(t), 100};
            DWORD n = 0;
            // The input {t, 100} must return as {100, t}, so an answer delivered to the wrong
            // thread shows up as a foreign t.
            ok[t] = DeviceIoControl(h, 1, mine, 2, mine, 2, &n, nullptr) && n == 2 && mine[0] == 100 && mine[1] == t;
        });
    }
    // The threads use h and ok by reference, so all must finish before the flags are compared and
    // the handle is closed.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ok, std::vector<int>(8, 1));
    CloseHandle(h);

    // A second server for the same name is refused while the first lives.
    EXPECT_THROW(DeviceServer("\\\\.\\Scsi2:", std::make_shared<RecordingDevice>()), std::runtime_error);
    ASSERT_EQ(helper.run("unserve \\\\.\\Scsi2:"), "ok");
    EXPECT_EQ(openDevice("\\\\.\\Scsi2:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(DeviceTest, SimulatorDyingMidRequestFailsTheIoctl) {
    Helper helper;
    ASSERT_EQ(helper.run("serve \\\\.\\Scsi0:"), "ok");
    HANDLE h = openDevice("\\\\.\\Scsi0:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t buffer[4] = {};
    // Starts at a non-zero value so the check for 0 below proves that the failed call reset it.
    DWORD returned = 5;
    EXPECT_FALSE(DeviceIoControl(h, 2, buffer, 4, buffer, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(returned, 0u);
    // Code 1 is one the helper normally answers, so this failure comes from the broken connection
    // and not from the request.
    EXPECT_FALSE(DeviceIoControl(h, 1, buffer, 4, buffer, 4, &returned, nullptr));  // the handle stays failed
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    CloseHandle(h);
    helper.kill();
    // The endpoint the dead server left behind is not served, and a new server may take the name.
    EXPECT_EQ(openDevice("\\\\.\\Scsi0:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    auto device = std::make_shared<RecordingDevice>();
    DeviceServer server("\\\\.\\Scsi0:", device);
    h = openDevice("\\\\.\\Scsi0:");
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

// The two handlers for one name answer differently, the local one with an error and the server
// with one byte, so the result of a request tells which of them took it.
TEST_F(DeviceTest, InProcessHandlerTakesPrecedenceAndRootsAreSeparate) {
    auto served = std::make_shared<RecordingDevice>();
    served->answer = {0, 1};
    DeviceServer server("\\\\.\\Scsi1:", served);
    auto local = std::make_shared<RecordingDevice>();
    local->answer = {ERROR_IO_DEVICE, 0};
    serveInProcess("\\\\.\\Scsi1:", local);
    HANDLE h = openDevice("\\\\.\\Scsi1:");
    uint8_t b = 0;
    DWORD n = 0;
    EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, &b, 1, &n, nullptr));
    CloseHandle(h);
    stopServingInProcess("\\\\.\\Scsi1:");
    // The name is opened again because the earlier handle was obtained while the in-process
    // handler was in place; this one reaches the server.
    h = openDevice("\\\\.\\Scsi1:");
    EXPECT_TRUE(DeviceIoControl(h, 1, nullptr, 0, &b, 1, &n, nullptr));
    CloseHandle(h);

    // Another machine root does not see this root's server.
    std::string other = root_ + "/other";
    ::setenv("STOR_ROOT", other.c_str(), 1);
    // The server object is still alive at this point, so the failed open is due to the changed
    // root alone.
    EXPECT_EQ(openDevice("\\\\.\\Scsi1:"), INVALID_HANDLE_VALUE);
    ::setenv("STOR_ROOT", root_.c_str(), 1);
}

}  // namespace
