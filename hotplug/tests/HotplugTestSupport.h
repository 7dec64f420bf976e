// Shared pieces of the hot-plug tests: a fresh machine root per test, the agent service's registry entry
// and the stand-in configuration tool installed where the plug-in looks for it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hotplug/VykconfTool.h"
#include "platform/machine_root.h"
#include "platform/seam_control.h"
#include "platform/win32.h"

namespace hotplug_test {

constexpr const char* kBanner40 = "\n| Vorx |  Version 4.0 (B4489)\n";

class FreshRoot : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/stor-hotplug-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::setenv("STOR_ROOT", root_.c_str(), 1);
        stor::seam::useVirtualClock();
        stor::seam::resetSleepTotal();
        vykconf::forgetForTests();
        vykconf::attach();
    }
    void TearDown() override {
        vykconf::detach();
        vykconf::forgetForTests();
        stor::seam::useRealClock();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // The agent service's "ImagePath" value.
    void setImagePath(const std::string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\CorvaneHalvornAgent", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(
            RegSetValueExA(key, "ImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // The agent installed in "C:\Program Files\Agent\" with the stand-in tool beside it.
    void installTool() {
        setImagePath("\"C:\\Program Files\\Agent\\agentsvc.exe\" -run");
        std::string tool = stor::platform::resolvePath("C:\\Program Files\\Agent\\vykconf.exe");
        std::filesystem::create_directories(std::filesystem::path(tool).parent_path());
        std::filesystem::create_symlink(HOTPLUG_FAKE_VYKCONF, tool);
        std::filesystem::create_directories(root_ + "/fake-vykconf");
    }

    // What the stand-in tool prints for a command ("banner", "getconfig", "rescan").
    void toolAnswers(const std::string& command, const std::string& text) {
        std::ofstream(root_ + "/fake-vykconf/" + command + ".txt", std::ios::binary) << text;
    }
    void toolHangs(const std::string& command) {
        std::ofstream(root_ + "/fake-vykconf/" + command + ".hang") << "";
    }

    std::string toolCalls() {
        std::ifstream in(root_ + "/fake-vykconf/calls.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string root_;
};

// A report in the configuration tool's layout: one controller, one RAID 5 drive, four devices on channel 0
// in the given states.
inline std::string report(const std::string& states0to3) {
    std::string sep(70, '-');
    std::string text = "Controllers found: 1\n" + sep + "\nController information\n" + sep +
                       "\n   Controller Status              : Okay\n\n" + sep +
                       "\nLogical drive information\n" + sep +
                       "\n Logical drive number 1\n   Logical drive name             : Data\n"
                       "   RAID level                     : 5\n"
                       "   Stripe order (Channel,Device)  : 0,0 0,1 0,2 0,3\n\n" +
                       sep + "\nPhysical device information\n" + sep +
                       "\n   Channel #0:\n      Transfer Speed              : Ultra320 SCSI\n"
                       "      Initiator at SCSI ID 7\n";
    size_t start = 0;
    for (int device = 0; start <= states0to3.size(); ++device) {
        size_t bar = states0to3.find('|', start);
        std::string state =
            states0to3.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        text += "      Device #" + std::to_string(device) + "\n         Device is a Hard drive\n" +
                "         State                    : " + state +
                "\n         Vendor                   : VEK\n";
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return text + "\n";
}

}  // namespace hotplug_test
