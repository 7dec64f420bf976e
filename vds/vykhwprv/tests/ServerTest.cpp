// vykhwprv run as Windows runs it: each run a hosted program inside this test's process, which plays the
// Virtual Disk Service (vdssim's loader) and where COM activation and the service control manager start the
// server. The tests compare the registry, vdssim's registrations, the event log, the service's statuses,
// the COM security record and the program's standard output.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/hosted.h"
#include "platform/sim_com.h"
#include "platform/sim_services.h"
#include "platform/sim_user32.h"
#include "platform/tests/FreshRoot.h"
#include "platform/vds.h"
#include "sim/kyxapi/Store.h"
#include "sim/vds/VdsSim.h"
#include "vds/ProductIds.h"

namespace {

constexpr const char* kMissing = "<none>";

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool keyExists(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A value as text: REG_SZ and REG_EXPAND_SZ as they are, REG_DWORD in decimal, REG_MULTI_SZ with "|" between
// the strings; kMissing when there is none.
std::string value(HKEY root, const std::string& path, const char* name) {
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

std::string guidText(const GUID& id) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(id.Data1),
                  id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                  id.Data4[6], id.Data4[7]);
    return text;
}

const std::string kAppIdKey = std::string("AppID\\") + vds::kProviderAppIdText;
const std::string kClassKey = std::string("CLSID\\") + vds::kProviderClassIdText;
const char* const kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\VykHwPrv";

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
        WaitForSingleObject(process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        if (output) *output = readFile(stor::platform::hostedOutputPath(id));
        return code;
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

    std::unique_ptr<vdssim::Service> service_;
    size_t firstProcess_ = 0;
};

// Every key and value the registration writes, for a plain local server.
void expectRegistered(const std::string& program) {
    const std::string appId = vds::kProviderAppIdText;
    const std::string clsid = vds::kProviderClassIdText;
    struct Expected {
        std::string path;
        const char* name;
        std::string value;
    };
    const Expected all[] = {
        {kAppIdKey, "", "VykHwPrv"},
        {"AppID\\vykhwprv.exe", "AppId", appId},
        {"VykHwPrv.VykHwProvider.1", "", "VykHwProvider Class"},
        {"VykHwPrv.VykHwProvider.1\\CLSID", "", clsid},
        {"VykHwPrv.VykHwProvider", "", "VykHwProvider Class"},
        {"VykHwPrv.VykHwProvider\\CLSID", "", clsid},
        {"VykHwPrv.VykHwProvider\\CurVer", "", "VykHwPrv.VykHwProvider.1"},
        {kClassKey, "", "VykHwProvider Class"},
        {kClassKey, "AppId", appId},
        {kClassKey + "\\ProgID", "", "VykHwPrv.VykHwProvider.1"},
        {kClassKey + "\\VersionIndependentProgID", "", "VykHwPrv.VykHwProvider"},
        {kClassKey + "\\LocalServer32", "", program},
    };
    for (const auto& expected : all)
        EXPECT_EQ(value(HKEY_CLASSES_ROOT, expected.path, expected.name), expected.value)
            << expected.path << " " << expected.name;
}

std::string programPath() {
    return std::filesystem::path(VYKHWPRV_LIBRARY).parent_path().string() + "/vykhwprv";
}

TEST_F(ServerTest, RegistersUnregistersAndRegistersAgain) {
    EXPECT_EQ(run("-RegServer"), 0u);
    expectRegistered(programPath());
    EXPECT_EQ(value(HKEY_CLASSES_ROOT, kAppIdKey, "LocalService"), kMissing);
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kServiceKey));
    auto registrations = vdssim::readRegistrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(guidText(registrations[0].id), guidText(vds::kVdsProviderId));
    EXPECT_EQ(guidText(registrations[0].clsid), vds::kProviderClassIdText);
    EXPECT_EQ(registrations[0].name, "Corvane VYK VDS HW Provider");
    EXPECT_EQ(registrations[0].type, VDS_PT_HARDWARE);
    EXPECT_EQ(registrations[0].machineName, "");
    EXPECT_EQ(registrations[0].version, "1.0");
    EXPECT_EQ(guidText(registrations[0].versionId), guidText(vds::kVdsProviderVersionId));

    // The service refuses a second registration; what COM needs stays written.
    EXPECT_EQ(run("/regserver"), static_cast<DWORD>(VDS_E_ALREADY_REGISTERED));
    expectRegistered(programPath());
    EXPECT_EQ(vdssim::readRegistrations().size(), 1u);

    EXPECT_EQ(run("-UnregServer"), 0u);
    EXPECT_TRUE(vdssim::readRegistrations().empty());
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "AppID"));
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "CLSID"));
    for (const std::string& gone : {kAppIdKey, std::string("AppID\\vykhwprv.exe"), std::string("VykHwPrv.VykHwProvider.1"),
                                    std::string("VykHwPrv.VykHwProvider"), kClassKey})
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, gone)) << gone;

    // Unregistering what is not registered is no failure.
    EXPECT_EQ(run("-UnregServer"), 0u);
    EXPECT_EQ(run("-RegServer"), 0u);
    expectRegistered(programPath());
    EXPECT_EQ(vdssim::readRegistrations().size(), 1u);
    EXPECT_TRUE(stor::platform::readMessageBoxes().empty());
}

TEST_F(ServerTest, RegistersAsAServiceAndBackAsAPlainServer) {
    EXPECT_EQ(run("-Service"), 0u);
    expectRegistered(programPath());
    EXPECT_EQ(value(HKEY_CLASSES_ROOT, kAppIdKey, "LocalService"), "VykHwPrv");
    EXPECT_EQ(value(HKEY_CLASSES_ROOT, kAppIdKey, "ServiceParameters"), "-Service");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, kServiceKey, "Type"), "16");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, kServiceKey, "Start"), "3");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, kServiceKey, "ErrorControl"), "1");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, kServiceKey, "ImagePath"), programPath());
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, kServiceKey, "DisplayName"), "VykHwPrv");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, kServiceKey, "ObjectName"), "LocalSystem");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, kServiceKey, "DependOnService"), "RPCSS");

    // Registering as a plain server removes the service and its AppID values (the service answers that the
    // provider is registered already).
    EXPECT_EQ(run("-RegServer"), static_cast<DWORD>(VDS_E_ALREADY_REGISTERED));
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kServiceKey));
    EXPECT_EQ(value(HKEY_CLASSES_ROOT, kAppIdKey, "LocalService"), kMissing);
    EXPECT_EQ(run("-Service"), static_cast<DWORD>(VDS_E_ALREADY_REGISTERED));
    EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kServiceKey));

    EXPECT_EQ(run("-UnregServer"), 0u);
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kServiceKey));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kAppIdKey));
    EXPECT_TRUE(stor::platform::readMessageBoxes().empty());
}

TEST_F(ServerTest, WithoutItsAppIdKeysTheServerDoesNotRun) {
    // No HKCR\AppID at all, then the key without the provider's subkey: the registry's error is the exit
    // code, and nothing is started.
    for (const char* line : {"", "-Embedding", "-RegServer extra"}) {
        std::string output;
        EXPECT_EQ(run(line, &output), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << line;
        EXPECT_EQ(output, "");
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "AppID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(run("-Embedding"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(serverSecurity().empty());
}

struct BindCase {
    const char* name;
    const char* dllPath;  // null: the stand-in storkyx's folder
    const char* missing;  // the entry point the stand-in does not answer
};

class BindFailureTest : public ServerTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(BindFailureTest, ServerEndsNormallyWithoutPublishingItsClass) {
    ASSERT_EQ(run("-RegServer"), 0u);
    std::filesystem::create_directories(root_ + "/empty");
    std::string emptyFolder = root_ + "/empty";
    ::setenv("STOR_DLL_PATH", GetParam().dllPath ? emptyFolder.c_str() : STANDIN_STORKYX_DIR, 1);
    if (GetParam().missing) ::setenv("STANDIN_MISSING", GetParam().missing, 1);
    std::string output;
    EXPECT_EQ(run("-Embedding", &output), 0u);
    EXPECT_EQ(output, "Failed to load storkyx.dll\n");
    EXPECT_TRUE(serverSecurity().empty());
    EXPECT_TRUE(stor::platform::readEventLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BindFailureTest,
                         ::testing::Values(BindCase{"LibraryMissing", "empty", nullptr},
                                           BindCase{"FirstNameMissing", nullptr, "kyxxGetSystemConfig"},
                                           BindCase{"LastNameMissing", nullptr, "kyxxSetLogicalDriveName"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerTest, LocalServerSetsItsSecurityAndEndsWithItsLastObject) {
    ASSERT_EQ(run("-RegServer"), 0u);
    IVdsProvider* provider = activate();
    ASSERT_NE(provider, nullptr);
    auto started = startedSinceSetUp();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(stor::platform::hostedProcesses().back().commandLine, "-Embedding");

    auto security = serverSecurity();
    ASSERT_EQ(security.size(), 1u);
    EXPECT_TRUE(security[0].hasDescriptor);
    EXPECT_EQ(security[0].owner, "S-1-5-32-544");
    EXPECT_EQ(security[0].group, "S-1-5-32-544");
    EXPECT_TRUE(security[0].daclPresent);
    EXPECT_EQ(security[0].daclRevision, ACL_REVISION_DS);
    ASSERT_EQ(security[0].dacl.size(), 3u);
    const char* sids[] = {"S-1-5-32-544", "S-1-5-18", "S-1-5-32-551"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(security[0].dacl[i].type, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(security[0].dacl[i].mask, 1u);
        EXPECT_EQ(security[0].dacl[i].sid, sids[i]);
    }
    EXPECT_EQ(security[0].authServiceCount, -1);
    EXPECT_EQ(security[0].authnLevel, 6u);
    EXPECT_EQ(security[0].impLevel, 2u);
    EXPECT_EQ(security[0].capabilities, 0x2002u);
    EXPECT_EQ(security[0].result, S_OK);

    // A lock of the client's own keeps the server after the object has gone.
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(vds::kProviderClassId, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    provider->Release();
    EXPECT_EQ(stor::platform::hostedProcesses().back().ended, false);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();

    std::string output;
    EXPECT_EQ(waitFor(started[1], &output), 0u);
    EXPECT_EQ(output, "Service started\n");
    EXPECT_TRUE(stor::platform::readEventLog().empty());
}

TEST_F(ServerTest, ServiceRunsUntilStoppedWhileItsObjectsAreHeld) {
    ASSERT_EQ(run("-Service"), 0u);
    IVdsProvider* provider = activate();
    ASSERT_NE(provider, nullptr);
    auto started = startedSinceSetUp();
    ASSERT_EQ(started.size(), 2u);
    // The class object is published just before the service reports that it runs; the control manager
    // takes no control before that.
    stor::platform::ServiceRecord record;
    while (!stor::platform::readServiceRecord("VykHwPrv", record) ||
           record.status.dwCurrentState != SERVICE_RUNNING)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(record.startArgs, std::vector<std::string>{"-Service"});

    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = OpenServiceA(manager, "VykHwPrv", SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS status;
    // Pause and continue are not accepted; interrogate is taken and ignored; a control of the service's own
    // range that it does not know is logged.
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_PAUSE, &status));
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_TRUE(ControlService(service, 200, &status));

    // Losing its last object does not end a service.
    provider->Release();
    provider = activate();
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(startedSinceSetUp().size(), 2u);

    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(waitFor(started[1]), 0u);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);

    std::vector<DWORD> states;
    for (const auto& reported : stor::platform::readServiceStatusHistory("VykHwPrv")) states.push_back(reported.dwCurrentState);
    EXPECT_EQ(states, (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"Service started", "Bad service request", "Service stopped"}));

    // The object outlived its server: it answers, without a provider behind it.
    VDS_PROVIDER_PROP properties{};
    EXPECT_EQ(provider->GetProperties(&properties), VDS_E_OBJECT_DELETED);
    provider->Release();
}

TEST_F(ServerTest, ServiceStartedFromAConsoleRunsAsAPlainServer) {
    ASSERT_EQ(run("-Service"), 0u);
    DWORD id = 0;
    HANDLE process = stor::platform::startHostedProgram("vykhwprv", "", &id);
    ASSERT_NE(process, nullptr);
    CloseHandle(process);
    // Serving once its first line is out; an activation now reaches it instead of starting the service.
    while (readFile(stor::platform::hostedOutputPath(id)).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    IVdsProvider* provider = activate();
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(startedSinceSetUp().size(), 2u);
    provider->Release();
    std::string output;
    EXPECT_EQ(waitFor(id, &output), 0u);
    EXPECT_EQ(output, "Service started\n");
    EXPECT_TRUE(stor::platform::readEventLog().empty());
    stor::platform::ServiceRecord record;
    EXPECT_FALSE(stor::platform::readServiceRecord("VykHwPrv", record) && record.startCount > 0);
}

// ---- End to end: vdssim loads the provider over the real storkyx and the simulated controllers ----

// Two controllers: the first with four drives, the last of them a global hot spare; the second with three.
const char* const kTwoControllers =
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

class EndToEndTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        ::setenv("STOR_DLL_PATH", STORKYX_DIR, 1);
        kyxsim::installScenario(kTwoControllers);
        // The provider never finishes storkyx's library object (no kyxFinish), so it would outlive the
        // server in this process: the test keeps storkyx loaded and finishes it once the server has ended,
        // so that the leak check still sees every other leak.
        storkyx_ = LoadLibraryA("storkyx.dll");
        ASSERT_NE(storkyx_, nullptr);
    }
    void TearDown() override {
        for (DWORD id : startedSinceSetUp()) waitFor(id);
        if (storkyx_) {
            auto finish = reinterpret_cast<void (*)()>(GetProcAddress(storkyx_, "kyxFinish"));
            EXPECT_NE(finish, nullptr);
            if (finish) finish();
            FreeLibrary(storkyx_);
        }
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

    HMODULE storkyx_ = nullptr;
};

TEST_F(EndToEndTest, LoadsBothControllersAndEndsWithTheLastRelease) {
    ASSERT_EQ(run("-RegServer"), 0u);
    ASSERT_TRUE(service_->load());
    const std::vector<std::string> expected = {
        "P1 provider \"Corvane VYK VDS HW Provider\" {F7359734-209E-4851-829C-88C73176B5DB}",
        "S1 subsystem name=\"Corvex KR (0)\" identification=* flags=0xff88 stripes=0x0 status=1 health=1 buses=1 "
        "slots=0 controllers=0 rebuild=16",
        "S1.D1 drive size=1996800000 name=\"HALDEN HD1 v1\" identification=\"BUS:000  ID:001  LUN:000  "
        "WWN:0000000000000011\" flags=0x0 status=1 health=1 bus=0 slot=1",
        "S1.D2 drive size=1996800000 name=\"HALDEN HD1 v1\" identification=\"BUS:000  ID:002  LUN:000  "
        "WWN:0000000000000012\" flags=0x0 status=1 health=1 bus=0 slot=2",
        "S1.D3 drive size=1996800000 name=\"HALDEN HD1 v1\" identification=\"BUS:000  ID:003  LUN:000  "
        "WWN:0000000000000013\" flags=0x0 status=1 health=1 bus=0 slot=3",
        "S1.D4 drive size=1996800000 name=\"HALDEN HD1 v1\" identification=\"BUS:000  ID:004  LUN:000  "
        "WWN:0000000000000014\" flags=0x1 status=4 health=1 bus=0 slot=4",
        "S2 subsystem name=\"Corvex KR (0)\" identification=* flags=0xff88 stripes=0x0 status=1 health=1 buses=2 "
        "slots=0 controllers=0 rebuild=16",
        "S2.D1 drive size=972800000 name=\"VEK VK1 v2\" identification=\"BUS:000  ID:001  LUN:000  "
        "WWN:0000000000000021\" flags=0x0 status=1 health=1 bus=0 slot=1",
        "S2.D2 drive size=972800000 name=\"VEK VK1 v2\" identification=\"BUS:000  ID:002  LUN:000  "
        "WWN:0000000000000022\" flags=0x0 status=1 health=1 bus=0 slot=2",
        "S2.D3 drive size=972800000 name=\"VEK VK1 v2\" identification=\"BUS:001  ID:003  LUN:000  "
        "WWN:0000000000000023\" flags=0x0 status=1 health=1 bus=1 slot=3",
    };
    EXPECT_EQ(inventory(), expected);
    service_->unload();

    // vdssim released everything: the server's last object went, and it ended by itself.
    auto started = startedSinceSetUp();
    ASSERT_EQ(started.size(), 2u);
    std::string output;
    EXPECT_EQ(waitFor(started[1], &output), 0u);
    EXPECT_EQ(output, "Service started\n");
}

TEST_F(EndToEndTest, ServiceStoppedWhileTheProviderIsLoaded) {
    ASSERT_EQ(run("-Service"), 0u);
    ASSERT_TRUE(service_->load());
    auto started = startedSinceSetUp();
    ASSERT_EQ(started.size(), 2u);
    stor::platform::ServiceRecord record;
    while (!stor::platform::readServiceRecord("VykHwPrv", record) ||
           record.status.dwCurrentState != SERVICE_RUNNING)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = OpenServiceA(manager, "VykHwPrv", SERVICE_STOP);
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS status;
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // The loop ends although vdssim still holds the provider and its objects; they were unloaded before
    // storkyx went.
    EXPECT_EQ(waitFor(started[1]), 0u);
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"Service started", "Service stopped"}));

    // What vdssim still holds answers that its objects are gone (a subsystem's properties with E_FAIL).
    std::string error;
    ASSERT_TRUE(service_->runScript("properties S1\nproperties S1.D1\nrefresh\n", error)) << error;
    auto log = callLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_NE(log[log.size() - 3].find("GetProperties(S1) -> E_FAIL"), std::string::npos) << log[log.size() - 3];
    EXPECT_NE(log[log.size() - 2].find("GetProperties(S1.D1) -> VDS_E_OBJECT_DELETED"), std::string::npos) << log[log.size() - 2];
    service_->unload();
}

TEST_F(EndToEndTest, CreatesARaid5LunOnTheSecondController) {
    ASSERT_EQ(run("-RegServer"), 0u);
    ASSERT_TRUE(service_->load());
    std::string error;
    ASSERT_TRUE(service_->runScript("createlun S2 14 536870912 S2.D1 S2.D2 S2.D3\nwait A1\n", error)) << error;
    auto has = [&](const std::string& text) {
        for (const auto& line : callLog())
            if (line.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("IVdsSubSystem::CreateLun(S2, type=14, size=536870912, 3 drives,"));
    EXPECT_TRUE(has("IVdsAsync::Wait(A1) -> S_OK result=S_OK"));
    // Its arrival is announced and the service finds the new LUN through the provider.
    EXPECT_TRUE(has("  notify type=33 event=108 object=lun#1"));
    EXPECT_TRUE(has("IVdsProviderPrivate::GetObject(lun#1, 33) -> S_OK"));
    bool created = false;
    for (const auto& line : kyxsim::callLog())
        if (line.find("fn=KyxCreatePrimaryContainer") != std::string::npos && line.find("adapter=KYX1") != std::string::npos &&
            line.find("status=1") != std::string::npos)
            created = true;
    EXPECT_TRUE(created);
    service_->unload();
    auto started = startedSinceSetUp();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(waitFor(started[1]), 0u);
}

}  // namespace
