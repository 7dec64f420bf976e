// The fixtures of vykhwprv's runs: each run a hosted program inside the test's process, which plays the
// Virtual Disk Service (vdssim's loader) and where COM activation and the service control manager start the
// server; end to end, vdssim loads the provider over the real storkyx and the simulated controllers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/hosted.h"
#include "platform/seam_control.h"
#include "platform/sim_com.h"
#include "platform/sim_services.h"
#include "platform/sim_user32.h"
#include "platform/tests/FreshRoot.h"
#include "platform/vds.h"
#include "sim/kyxapi/Store.h"
#include "sim/vds/VdsSim.h"
#include "vds/ProductIds.h"

namespace vykhwprv_test {


inline constexpr const char* kMissing = "<none>";

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool keyExists(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A value as text: REG_SZ and REG_EXPAND_SZ as they are, REG_DWORD in decimal, REG_MULTI_SZ with "|" between
// the strings; kMissing when there is none.
inline std::string value(HKEY root, const std::string& path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return kMissing;
    DWORD type = 0;
    char data[1024] = {};
    DWORD size = sizeof data - 2;
    LONG error = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (error != ERROR_SUCCESS) return kMissing;
    if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(data));
    if (type == REG_MULTI_SZ) {
        std::string out;
        for (const char* s = data; *s; s += std::strlen(s) + 1) out += (out.empty() ? "" : "|") + std::string(s);
        return out;
    }
    return data;
}

inline std::string guidText(const GUID& id) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(id.Data1),
                  id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                  id.Data4[6], id.Data4[7]);
    return text;
}

inline const std::string kAppIdKey = std::string("AppID\\") + vds::kProviderAppIdText;
inline const std::string kClassKey = std::string("CLSID\\") + vds::kProviderClassIdText;
inline const char* const kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\VykHwPrv";

class ServerTest : public stor_test::FreshRoot {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(stor::platform::loadHostedPrograms(VYKHWPRV_LIBRARY, error)) << error;
    }
    void SetUp() override {
        FreshRoot::SetUp();
        ::setenv("STOR_DLL_PATH", STANDIN_STORKYX_DIR, 1);
        ::unsetenv("STANDIN_MISSING");
        stor::platform::resetComProcessState();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        service_ = std::make_unique<vdssim::Service>();
        ASSERT_EQ(service_->registerLoader(), S_OK);
        firstProcess_ = stor::platform::hostedProcesses().size();
    }
    void TearDown() override {
        for (DWORD id : startedSinceSetUp()) {
            HANDLE process = stor::platform::openHostedProcess(id);
            EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
            CloseHandle(process);
        }
        service_.reset();
        CoUninitialize();
        stor::platform::resetComProcessState();
        ::unsetenv("STANDIN_MISSING");
        FreshRoot::TearDown();
    }

    std::vector<DWORD> startedSinceSetUp() {
        std::vector<DWORD> ids;
        auto all = stor::platform::hostedProcesses();
        for (size_t i = firstProcess_; i < all.size(); ++i) ids.push_back(all[i].id);
        return ids;
    }

    // Runs vykhwprv to its end: its exit code (all 32 bits) and standard output.
    DWORD run(const std::string& commandLine, std::string* output = nullptr) {
        DWORD id = 0;
        HANDLE process = stor::platform::startHostedProgram("vykhwprv", commandLine, &id);
        EXPECT_NE(process, nullptr);
        if (!process) return 0xFFFFFFFF;
        CloseHandle(process);
        return waitFor(id, output);
    }

    // Waits for the process to end; its exit code and standard output.
    DWORD waitFor(DWORD id, std::string* output = nullptr) {
        HANDLE process = stor::platform::openHostedProcess(id);
        EXPECT_NE(process, nullptr);
        if (!process) return 0xFFFFFFFF;
        WaitForSingleObject(process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        if (output) *output = readFile(stor::platform::hostedOutputPath(id));
        return code;
    }

    std::vector<std::string> eventLog() {
        std::vector<std::string> lines;
        for (const auto& entry : stor::platform::readEventLog()) {
            EXPECT_EQ(entry.source, "VykHwPrv");
            EXPECT_EQ(entry.type, EVENTLOG_INFORMATION_TYPE);
            EXPECT_EQ(entry.eventId, 0u);
            EXPECT_EQ(entry.strings.size(), 1u);
            lines.push_back(entry.strings.empty() ? "" : entry.strings[0]);
        }
        return lines;
    }

    std::vector<stor::platform::ComSecurityRecord> serverSecurity() {
        std::vector<stor::platform::ComSecurityRecord> mine;
        for (const auto& record : stor::platform::readComSecurity())
            if (record.program == "vykhwprv") mine.push_back(record);
        return mine;
    }

    IVdsProvider* activate() {
        IVdsProvider* provider = nullptr;
        EXPECT_EQ(CoCreateInstance(vds::kProviderClassId, nullptr, CLSCTX_LOCAL_SERVER, IID_IVdsProvider,
                                   reinterpret_cast<void**>(&provider)),
                  S_OK);
        return provider;
    }

    // Waits until the service reports that it runs (its class object is published just before); its record.
    stor::platform::ServiceRecord waitUntilServiceRuns() {
        stor::platform::ServiceRecord record;
        while (!stor::platform::readServiceRecord("VykHwPrv", record) ||
               record.status.dwCurrentState != SERVICE_RUNNING)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return record;
    }

    std::unique_ptr<vdssim::Service> service_;
    size_t firstProcess_ = 0;
};

// Every key and value the registration writes, for a plain local server.


// Two controllers: the first with four drives, the last of them a global hot spare; the second with three.
inline const char* const kTwoControllers =
    "controller name=KYX0 product=\"Corvex KR\" serial=10\n"
    "channel channelNumber=0 channelType=2 speed=320 initiatorId=7\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 maxUsableBlocks=3900000 wwn=0x11 vendor=HALDEN product=HD1 revision=1 serial=SN1\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 maxUsableBlocks=3900000 wwn=0x12 vendor=HALDEN product=HD1 revision=1 serial=SN2\n"
    "device channel=0 target=3 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 maxUsableBlocks=3900000 wwn=0x13 vendor=HALDEN product=HD1 revision=1 serial=SN3\n"
    "device channel=0 target=4 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 maxUsableBlocks=3900000 wwn=0x14 vendor=HALDEN product=HD1 revision=1 serial=SN4\n"
    "spare kind=global channel=0 target=4 lun=0\n"
    "controller name=KYX1 product=\"Corvex KR\" serial=11\n"
    "channel channelNumber=0 channelType=2 speed=320 initiatorId=7\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=2000000 "
    "numUsableBlocks=1900000 maxUsableBlocks=1900000 wwn=0x21 vendor=VEK product=VK1 revision=2 serial=SN5\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=2000000 "
    "numUsableBlocks=1900000 maxUsableBlocks=1900000 wwn=0x22 vendor=VEK product=VK1 revision=2 serial=SN6\n"
    "device channel=1 target=3 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=2000000 "
    "numUsableBlocks=1900000 maxUsableBlocks=1900000 wwn=0x23 vendor=VEK product=VK1 revision=2 serial=SN7\n";

// Logical drives on the first controller: a RAID 1 over two drives, a RAID 5 over three, a global hot spare
// and a free drive, its alarm enabled; the second controller has three free drives and can expand a RAID 5.
// The host sees each logical drive as a disk: the RAID 1 an MBR disk with a serial of its own, the RAID 5 a
// GPT disk with the simulator's default texts, a new one an uninitialised disk. The controllers' clock
// stands still, so a migration ends only when a test moves it on.
inline const char* const kLogicalDrives =
    "clock at=1800000000\n"
    "controller name=KYX0 product=\"Corvex KR\" serial=20 alarm=1\n"
    "channel channelNumber=0 channelType=2 speed=320 initiatorId=7\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 maxUsableBlocks=3900000 wwn=0x31 vendor=HALDEN product=HD1 revision=1 serial=SN1\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 maxUsableBlocks=3900000 wwn=0x32 vendor=HALDEN product=HD1 revision=1 serial=SN2\n"
    "device channel=0 target=3 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 maxUsableBlocks=3900000 wwn=0x33 vendor=HALDEN product=HD1 revision=1 serial=SN3\n"
    "device channel=0 target=4 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 maxUsableBlocks=3900000 wwn=0x34 vendor=HALDEN product=HD1 revision=1 serial=SN4\n"
    "device channel=0 target=5 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 maxUsableBlocks=3900000 wwn=0x35 vendor=HALDEN product=HD1 revision=1 serial=SN5\n"
    "device channel=0 target=6 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 maxUsableBlocks=3900000 wwn=0x36 vendor=HALDEN product=HD1 revision=1 serial=SN6\n"
    "device channel=0 target=7 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=4000000 "
    "numUsableBlocks=3900000 maxUsableBlocks=3900000 wwn=0x37 vendor=HALDEN product=HD1 revision=1 serial=SN7\n"
    "container number=0 uid=0xC0DE0000 type=1 diskLevel=1 size=268435456 name=Mirror readCache=1 writeCache=1 "
    "diskSerial=MIRROR-0001 partitionStyle=mbr mbrSignature=0x1234ABCD\n"
    "partition channel=0 target=1 lun=0 start=65536 length=268435456\n"
    "partition channel=0 target=2 lun=0 start=65536 length=268435456\n"
    "container number=1 uid=0xC0DE0001 type=4 diskLevel=1 size=536870912 name=Parity chunkSize=65536 readCache=1 "
    "writeCache=1 partitionStyle=gpt gptId=00112233-4455-6677-8899-AABBCCDDEEFF\n"
    "partition channel=0 target=3 lun=0 start=65536 length=268435456\n"
    "partition channel=0 target=4 lun=0 start=65536 length=268435456\n"
    "partition channel=0 target=5 lun=0 start=65536 length=268435456\n"
    "spare kind=global channel=0 target=6 lun=0\n"
    "controller name=KYX1 product=\"Corvex KR\" serial=21\n"
    "info expansionOptions=3\n"
    "channel channelNumber=0 channelType=2 speed=320 initiatorId=7\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=2000000 "
    "numUsableBlocks=1900000 maxUsableBlocks=1900000 wwn=0x41 vendor=VEK product=VK1 revision=2 serial=SN8\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=2000000 "
    "numUsableBlocks=1900000 maxUsableBlocks=1900000 wwn=0x42 vendor=VEK product=VK1 revision=2 serial=SN9\n"
    "device channel=0 target=3 lun=0 peripheralType=0 usage=1 blockSize=512 numBlocks=2000000 "
    "numUsableBlocks=1900000 maxUsableBlocks=1900000 wwn=0x43 vendor=VEK product=VK1 revision=2 serial=SN10\n";

class EndToEndTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        ::setenv("STOR_DLL_PATH", STORKYX_DIR, 1);
        kyxsim::installScenario(kTwoControllers);
    }
    void TearDown() override {
        for (DWORD id : startedSinceSetUp()) waitFor(id);
        stor::seam::useRealClock();
        ServerTest::TearDown();
    }

    // vdssim's inventory, the subsystems' generated identifications left out.
    std::vector<std::string> inventory() {
        std::vector<std::string> lines;
        std::istringstream in(service_->inventory());
        static const std::regex generated("identification=\"[0-9a-f-]{36}\"");
        for (std::string line; std::getline(in, line);) lines.push_back(std::regex_replace(line, generated, "identification=*"));
        return lines;
    }

    std::vector<std::string> callLog() {
        std::vector<std::string> lines;
        std::ifstream in(vdssim::callLogPath());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // What reached the controllers: every call of the Kyx simulator's log that changes a controller or blinks
    // a drive, as "fn=... adapter=... <arguments> status=N" (process, handle and access left out).
    static std::vector<std::string> controllerRequests() {
        std::vector<std::string> requests;
        static const std::regex who("pid=[0-9]+ | handle=[0-9]+| access=[a-z-]+");
        for (const std::string& line : kyxsim::callLog()) {
            bool change = line.find(" access=rw ") != std::string::npos &&
                          line.find("fn=KyxOpenAdapter2A ") == std::string::npos &&
                          line.find("fn=KyxCloseAdapter ") == std::string::npos;
            if (change || line.find("fn=KyxStorageDevice ") != std::string::npos)
                requests.push_back(std::regex_replace(line, who, ""));
        }
        return requests;
    }

    // vdssim releases everything; the server's last object goes and it ends by itself.
    void releaseAndExpectTheServerToEnd() {
        service_->unload();
        auto started = startedSinceSetUp();
        ASSERT_EQ(started.size(), 2u);
        std::string output;
        EXPECT_EQ(waitFor(started[1], &output), 0u);
        EXPECT_EQ(output, "Service started\n");
    }

};

}  // namespace vykhwprv_test
