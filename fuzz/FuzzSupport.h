// What the fuzz targets share: a machine root of their own, the virtual clock, a controller whose every
// answer comes from the fuzzer's input, and the simulated controllers of a sample scenario.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>

#include "platform/device_server.h"
#include "platform/machine_root.h"
#include "platform/seam_control.h"
#include "platform/win32.h"

namespace fuzzing {

// A fresh machine root for this process, removed when the process ends, on the virtual clock so that a
// wait or a poll of the code under test costs nothing. Called once, from LLVMFuzzerInitialize.
inline const std::string& machineRoot() {
    static const std::string root = [] {
        char pattern[] = "/tmp/stor-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) abort();
        setenv("STOR_ROOT", made, 1);
        stor::seam::useVirtualClock();
        std::string path = made;
        static std::string removeAtExit = path;
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        return path;
    }();
    return root;
}

// Writes bytes to a file named by a Windows path of the machine ("C:\\fuzz\\input.bin").
inline void writeMachineFile(const char* windowsPath, const uint8_t* data, size_t size) {
    const std::string host = stor::platform::resolvePath(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
}

// The text of a file of the source tree (a sample scenario).
inline std::string sourceFile(const char* relative) {
    std::ifstream in(std::string(STOR_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lists SCSI port `port` in the registry with the driver the Tarn discovery looks for.
inline void listScsiPort(int port, const char* driver) {
    char name[64];
    std::snprintf(name, sizeof name, "HARDWARE\\DEVICEMAP\\SCSI\\SCSI PORT %d", port);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        abort();
    }
    RegSetValueExA(key, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver),
                   static_cast<DWORD>(std::strlen(driver) + 1));
    RegCloseKey(key);
}

// The port and driver the scripted controller stands on.
constexpr int kScriptedPort = 2;
constexpr const char* kScriptedDriver = "tarnraid";

// A controller whose answers are the fuzzer's bytes, in order. Each answer is a 4-byte little-endian word
// (low 24 bits: length n; top 8 bits: a Win32 error the IOCTL fails with, 0 for none) and n bytes, which
// replace the start of the caller's output buffer and are the bytes returned. When the input runs out
// every further IOCTL fails, so a build always ends. fuzz/make-corpora.sh records such answers from the
// controller simulator.
class ScriptedController : public stor::platform::DeviceHandler {
public:
    void script(const uint8_t* data, size_t size) {
        data_ = data;
        size_ = size;
        at_ = 0;
    }
    stor::platform::IoctlResult ioctl(uint32_t, std::span<const uint8_t>, std::span<uint8_t> out) override {
        if (size_ - at_ < 4) return {ERROR_GEN_FAILURE, 0};
        const uint32_t head = uint32_t(data_[at_]) | uint32_t(data_[at_ + 1]) << 8 | uint32_t(data_[at_ + 2]) << 16 |
                              uint32_t(data_[at_ + 3]) << 24;
        at_ += 4;
        const size_t length = std::min<size_t>(head & 0xFFFFFF, size_ - at_);
        const size_t copied = std::min(length, out.size());
        std::memcpy(out.data(), data_ + at_, copied);
        at_ += length;
        if ((head >> 24) != 0) return {head >> 24, 0};
        return {0, static_cast<uint32_t>(copied)};
    }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
};

// Puts the scripted controller on the machine (once) and hands it out.
inline ScriptedController& scriptedController() {
    static std::shared_ptr<ScriptedController> controller = [] {
        machineRoot();
        auto c = std::make_shared<ScriptedController>();
        listScsiPort(kScriptedPort, kScriptedDriver);
        stor::platform::serveInProcess("\\\\.\\Scsi" + std::to_string(kScriptedPort) + ":", c);
        return c;
    }();
    return *controller;
}

// Removes the event stores a run left in the Windows folder, so every input starts from the same machine.
inline void removeEventStores() {
    std::error_code ec;
    const std::string folder = stor::platform::resolvePath("C:\\WINDOWS");
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().rfind("storshmem-", 0) == 0) std::filesystem::remove(entry.path(), ec);
    }
}

}  // namespace fuzzing
