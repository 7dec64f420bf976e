// Test support for the Tarn tree and discovery tests: a fresh machine root per test, SCSI port entries in
// the simulated registry, and a device handler that counts what reaches a port nobody should use.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/device_server.h"
#include "platform/win32.h"
#include "storlib/Channel.h"
#include "tarn/TarnHardDrive.h"
#include "tarn/LogicalDriveIds.h"
#include "tarn/Win32Command.h"

namespace tarntest {

// Registers SCSI port `port` with a "Driver" value of the given type and bytes.
inline void setPortDriverValue(int port, DWORD type, const void* data, DWORD size) {
    char name[64];
    snprintf(name, sizeof name, "HARDWARE\\DEVICEMAP\\SCSI\\SCSI PORT %d", port);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "Driver", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

inline void setPortDriver(int port, const char* driver) {
    setPortDriverValue(port, REG_SZ, driver, static_cast<DWORD>(std::strlen(driver) + 1));
}

// Counts the opens and IOCTLs of a device and fails every open.
class CountingDevice : public stor::platform::DeviceHandler {
public:
    int opens = 0;
    int ioctls = 0;
    uint32_t open() override {
        ++opens;
        return ERROR_FILE_NOT_FOUND;
    }
    stor::platform::IoctlResult ioctl(uint32_t, std::span<const uint8_t>, std::span<uint8_t>) override {
        ++ioctls;
        return {ERROR_INVALID_FUNCTION, 0};
    }
};

// The disk with the given id on the controller's channel, or null.
inline TarnHardDrive* hardDriveAt(const RaidObject& controller, int channelID, int id) {
    for (RaidObject* c : controller.getChildren()) {
        auto* channel = dynamic_cast<Channel*>(c);
        if (channel == nullptr || channel->getChannelID() != channelID) continue;
        for (RaidObject* d : channel->getChildren()) {
            auto* disk = dynamic_cast<TarnHardDrive*>(d);
            if (disk != nullptr && disk->getDeviceID() == id) return disk;
        }
    }
    return nullptr;
}

// A fresh machine root and an empty adapter-port map for each test.
class FreshMachine : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnadapter-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        root = dir;
        setenv("STOR_ROOT", root.c_str(), 1);
        clearAdapterPorts();
        tarnids::clear();
    }

    void TearDown() override {
        for (const std::string& name : served) stor::platform::stopServingInProcess(name);
        clearAdapterPorts();
        const std::string cmd = "rm -rf '" + root + "'";
        (void)!system(cmd.c_str());
    }

    void serve(const std::string& name, std::shared_ptr<stor::platform::DeviceHandler> handler) {
        stor::platform::serveInProcess(name, std::move(handler));
        served.push_back(name);
    }

    static std::string portDevice(int port) { return "\\\\.\\Scsi" + std::to_string(port) + ":"; }

    std::string root;
    std::vector<std::string> served;
};

}  // namespace tarntest
