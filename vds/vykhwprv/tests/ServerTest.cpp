// vykhwprv run as Windows runs it: registration, start-up, the local server and the service. The tests compare
// the registry, vdssim's registrations, the event log, the service's statuses, the COM security record and the
// program's standard output.
#include "platform/machine_root.h"
#include "vds/vykhwprv/tests/ServerFixture.h"

namespace {

using namespace vykhwprv_test;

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

std::string standInRecordPath() { return stor::platform::resolvePath("/var/log/standin.txt"); }

// What the stand-in storkyx recorded since the record was emptied: its attach, its finish, its detach.
std::string standInRecord() { return readFile(standInRecordPath()); }

void emptyStandInRecord() {
    std::filesystem::create_directories(std::filesystem::path(standInRecordPath()).parent_path());
    std::filesystem::remove(standInRecordPath());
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

TEST_F(ServerTest, LocalServerSetsItsSecurityAndEndsWithItsLastObject) {
    ASSERT_EQ(run("-RegServer"), 0u);
    emptyStandInRecord();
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
    EXPECT_EQ(standInRecord(), "attach\nkyxFinish\ndetach\n");
}

// A server that ends early, once storkyx is bound, still finishes storkyx's library object before it frees
// storkyx, as it does at its normal end: nothing the library object holds outlives it.
TEST_F(ServerTest, AServerThatCannotSetItsSecurityFinishesStorKyxBeforeFreeingIt) {
    ASSERT_EQ(run("-RegServer"), 0u);
    emptyStandInRecord();
    stor::platform::failCoTaskMemAlloc(0);  // the descriptor's access list
    std::string output;
    EXPECT_EQ(run("-Embedding", &output), 0u);
    stor::platform::failCoTaskMemAlloc(0, 0);
    EXPECT_EQ(output, "Failed to initialize the security descriptor\n");
    EXPECT_TRUE(serverSecurity().empty());
    EXPECT_EQ(standInRecord(), "attach\nkyxFinish\ndetach\n");
}

TEST_F(ServerTest, ServiceRunsUntilStoppedWhileItsObjectsAreHeld) {
    ASSERT_EQ(run("-Service"), 0u);
    IVdsProvider* provider = activate();
    ASSERT_NE(provider, nullptr);
    auto started = startedSinceSetUp();
    ASSERT_EQ(started.size(), 2u);
    // The class object is published just before the service reports that it runs; the control manager
    // takes no control before that.
    stor::platform::ServiceRecord record = waitUntilServiceRuns();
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

}  // namespace
