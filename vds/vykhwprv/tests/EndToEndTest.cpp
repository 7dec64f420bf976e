// vykhwprv end to end: vdssim loads the provider over the real storkyx and the simulated controllers and
// drives it through the VDS interfaces.
#include "vds/vykhwprv/tests/ServerFixture.h"

namespace {

using namespace vykhwprv_test;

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
    waitUntilServiceRuns();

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
    EXPECT_TRUE(has("  notify type=33 event=108 object=L1"));
    EXPECT_TRUE(has("IVdsProviderPrivate::GetObject(L1, 33) -> S_OK"));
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
