// vykhwprv end to end: vdssim loads the provider over the real storkyx and the simulated controllers and
// drives it through the VDS interfaces.
#include "vds/vykhwprv/tests/ServerFixture.h"

namespace {

using namespace vykhwprv_test;

// Two hosted processes take part: the registration run, then the server that loading the provider
// starts. The order matters, because releaseAndExpectTheServerToEnd() expects exactly two
// processes and takes the second for the server.
TEST_F(EndToEndTest, LoadsBothControllersAndEndsWithTheLastRelease) {
    ASSERT_EQ(run("-RegServer"), 0u);
    ASSERT_TRUE(service_->load());
    // Sizes are usable blocks times 512: 3900000 * 512 = 1996800000 on the first controller,
    // 1900000 * 512 = 972800000 on the second. S1.D4 is the scenario's global hot spare, hence
    // flags=0x1 and status=4 where the free drives have 0x0 and 1. S2 reports two buses because
    // its third drive sits on channel 1. The WWNs are the scenario's wwn values padded to 16
    // digits.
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
    // The whole list is compared, so a surplus, missing or reordered object fails too. inventory()
    // has already put "*" in place of the subsystems' identifications, which are generated and
    // can't be written down here.
    EXPECT_EQ(inventory(), expected);
    releaseAndExpectTheServerToEnd();
}

// Registers the program as a service, so the process to stop is started[1], after the registration
// run. The stop comes from the service control manager while vdssim still holds references, the
// opposite of the tests that end the server by releasing it.
TEST_F(EndToEndTest, ServiceStoppedWhileTheProviderIsLoaded) {
    ASSERT_EQ(run("-Service"), 0u);
    ASSERT_TRUE(service_->load());
    auto started = startedSinceSetUp();
    ASSERT_EQ(started.size(), 2u);
    // The class object is published just before the service reports SERVICE_RUNNING, so load() can
    // return earlier than that. Without this wait the stop control could reach a service that is
    // still starting.
    waitUntilServiceRuns();

    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    // SERVICE_STOP is the one access right that ControlService needs for SERVICE_CONTROL_STOP.
    SC_HANDLE service = OpenServiceA(manager, "VykHwPrv", SERVICE_STOP);
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS status;
    // Success here means that the stop request was delivered, not that the process has ended; the
    // wait on started[1] below establishes that.
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // The loop ends although vdssim still holds the provider and its objects; they were unloaded before
    // storkyx went.
    EXPECT_EQ(waitFor(started[1]), 0u);
    // Both entries are required in this order, and eventLog() also checks the source, type and id
    // of each.
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"Service started", "Service stopped"}));

    // What vdssim still holds answers that its objects are gone (a subsystem's properties with E_FAIL).
    std::string error;
    // The server process is gone by now, yet the script itself must still run to its end: a call
    // that answers with an error is a logged result, not a script failure.
    ASSERT_TRUE(service_->runScript("properties S1\nproperties S1.D1\nrefresh\n", error)) << error;
    auto log = callLog();
    // The three commands end the log with one line each, so they are addressed from the end: size
    // - 3 is S1, size - 2 is S1.D1, and the last line belongs to the refresh, whose result isn't
    // checked. The size check keeps these indexes from wrapping below zero.
    ASSERT_GE(log.size(), 3u);
    EXPECT_NE(log[log.size() - 3].find("GetProperties(S1) -> E_FAIL"), std::string::npos) << log[log.size() - 3];
    EXPECT_NE(log[log.size() - 2].find("GetProperties(S1.D1) -> VDS_E_OBJECT_DELETED"), std::string::npos) << log[log.size() - 2];
    // Plain unload() is enough to drop what vdssim holds, as the server's exit code was already
    // checked above.
    service_->unload();
}

// Type 14 is a parity LUN: 536870912 bytes over three drives are two data shares of 268435456
// bytes and one of parity. The checks look for single lines anywhere in the logs; the order of
// calls is left to the step table of the next test.
TEST_F(EndToEndTest, CreatesARaid5LunOnTheSecondController) {
    ASSERT_EQ(run("-RegServer"), 0u);
    ASSERT_TRUE(service_->load());
    std::string error;
    ASSERT_TRUE(service_->runScript("createlun S2 14 536870912 S2.D1 S2.D2 S2.D3\nwait A1\n", error)) << error;
    // Reads the log file again on each call and matches a part of a line, so the text given may
    // stop before values that don't matter here, such as the hints after "3 drives,".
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
    // The three texts must stand on the same line: a successful call on KYX0, or a failed one on
    // KYX1, must not count. KYX1 is the controller behind S2.
    bool created = false;
    for (const auto& line : kyxsim::callLog())
        if (line.find("fn=KyxCreatePrimaryContainer") != std::string::npos && line.find("adapter=KYX1") != std::string::npos &&
            line.find("status=1") != std::string::npos)
            created = true;
    EXPECT_TRUE(created);
    releaseAndExpectTheServerToEnd();
}

// vdssim drives the LUN operations through the provider over the controllers of kLogicalDrives, one script
// step after another in one run: each step's calls as vdssim logged them and what reached the controllers.
TEST_F(EndToEndTest, LunOperationsReachTheControllersAndTheServiceHearsOfThem) {
    // Each logical drive is a disk of the host (the first controller's 1 and 2, a new one 3). Waits poll on
    // the seam's clock, and a disk that did not open would retry on it.
    stor::seam::useVirtualClock();
    // Takes the place of the two-controller scenario that SetUp() installed. It has to be in place
    // before load(), since the provider reads the controllers when it is loaded.
    kyxsim::installScenario(kLogicalDrives);
    ASSERT_EQ(run("-RegServer"), 0u);
    ASSERT_TRUE(service_->load());

    // The logical drives as LUNs with their plexes and their disks' identification; the hot spare; the
    // extents of drives and plexes.
    const std::string identification = "identification=\"Adapter:0  Container:";
    // The mirror holds one member's 268435456 bytes; the parity LUN holds two of its three,
    // 536870912. A plex doesn't simply repeat its LUN's type: the mirror's LUN has type=13 and its
    // plex type=0, while the parity pair has 14 in both.
    const std::vector<std::string> objects = {
        "S1.D6 drive size=1996800000 name=\"HALDEN HD1 v1\" identification=\"BUS:000  ID:006  LUN:000  "
        "WWN:0000000000000036\" flags=0x1 status=4 health=1 bus=0 slot=6",
        "S1.L1 lun size=268435456 name=\"Mirror\" " + identification + "0  OS:\\\\.\\PhysicalDrive1\" "
        "unmasking=\"\" flags=0x0 type=13 status=1 health=1 transition=1 rebuild=16",
        "S1.L2 lun size=536870912 name=\"Parity\" " + identification + "1  OS:\\\\.\\PhysicalDrive2\" "
        "unmasking=\"\" flags=0x0 type=14 status=1 health=1 transition=1 rebuild=16",
        "S1.L1.P1 plex size=268435456 type=0 status=1 health=1 transition=1 flags=0x0 stripe=1024 rebuild=16",
        "S1.L2.P1 plex size=536870912 type=14 status=1 health=1 transition=1 flags=0x0 stripe=65536 rebuild=16",
    };
    // Keeps the LUN and plex lines and the hot spare's line. The blanks around " lun " and " plex
    // " make them match the object kind, and rfind(..., 0) == 0 tests for the start of the line.
    // The vector is reused below and must be cleared before each new selection.
    std::vector<std::string> seen;
    for (const std::string& line : inventory())
        if (line.find(" lun ") != std::string::npos || line.find(" plex ") != std::string::npos ||
            line.rfind("S1.D6 ", 0) == 0)
            seen.push_back(line);
    EXPECT_EQ(seen, objects);
    // An extent in use: a member of 268435456 bytes, the partition length the scenario gives to
    // both logical drives.
    auto member = [](const char* drive, const char* lun) {
        return "[drive=" + std::string(drive) + " lun=" + lun + " size=268435456 used=1]";
    };
    // A drive that carries a member has two extents, the member and the rest. The drive's size in
    // whole MiB is 1904 MiB or 1996488704 bytes; less the member's 256 MiB this leaves 1648 MiB,
    // which is 1728053248.
    auto drive = [&](const char* drive, const char* lun) {
        return "IVdsDrive::QueryExtents(" + std::string(drive) + ") -> S_OK 2 extents " + member(drive, lun) +
               " [drive=" + drive + " lun=- size=1728053248 used=0]";
    };
    // A drive without a member has one free extent, its size cut to whole MiB: 1996800000 becomes
    // 1996488704 (1904 MiB) and 972800000 becomes 972029952 (927 MiB).
    auto free = [](const char* drive, const char* size) {
        return "IVdsDrive::QueryExtents(" + std::string(drive) + ") -> S_OK 1 extents [drive=" + drive +
               " lun=- size=" + size + " used=0]";
    };
    // The order is part of the check: the first subsystem's drives, then its plexes, then the
    // second subsystem's drives. The hot spare S1.D6 reports its space as free, just like S1.D7.
    const std::vector<std::string> extents = {
        drive("S1.D1", "S1.L1"), drive("S1.D2", "S1.L1"), drive("S1.D3", "S1.L2"), drive("S1.D4", "S1.L2"),
        drive("S1.D5", "S1.L2"), free("S1.D6", "1996488704"), free("S1.D7", "1996488704"),
        "IVdsLunPlex::QueryExtents(S1.L1.P1) -> S_OK 2 extents " + member("S1.D1", "S1.L1") + " " +
            member("S1.D2", "S1.L1"),
        "IVdsLunPlex::QueryExtents(S1.L2.P1) -> S_OK 3 extents " + member("S1.D3", "S1.L2") + " " +
            member("S1.D4", "S1.L2") + " " + member("S1.D5", "S1.L2"),
        free("S2.D1", "972029952"), free("S2.D2", "972029952"), free("S2.D3", "972029952"),
    };
    seen.clear();
    for (const std::string& line : callLog())
        if (line.find("::QueryExtents(") != std::string::npos) seen.push_back(line);
    EXPECT_EQ(seen, extents);
    // The mirror shows the scenario's own serial, and its MBR signature fills the first field of
    // the GUID with zeros after it. The parity LUN's disk has the default serial, whose digits are
    // the controller's serial 20 as 00000014 followed by the container's uid C0DE0001; its
    // signature is the GPT id unchanged.
    const std::vector<std::string> disks = {
        "IVdsLun::GetIdentificationData(S1.L1) -> S_OK version=1 type=0 bus=8 vendor=\"Corvex\" product=\"KR\" "
        "revision=\"1.0\" serial=\"MIRROR-0001\" signature={1234ABCD-0000-0000-0000-000000000000} identifiers=0 "
        "interconnects=0",
        "IVdsLun::GetIdentificationData(S1.L2) -> S_OK version=1 type=0 bus=8 vendor=\"Corvex\" product=\"KR\" "
        "revision=\"1.0\" serial=\"00000014C0DE0001\" signature={00112233-4455-6677-8899-AABBCCDDEEFF} "
        "identifiers=0 interconnects=0",
    };
    seen.clear();
    for (const std::string& line : callLog())
        if (line.find("::GetIdentificationData(") != std::string::npos) seen.push_back(line);
    EXPECT_EQ(seen, disks);

    // The part of the QueryHints answers for S1.L2 that stays the same through the steps. It stops
    // before writethrough, which the steps add with the value expected at that point. The stripe
    // of 65536 is the container's chunkSize.
    const std::string none = "mask=0x40 size=2199023255552 drives=0 stripe=65536 fastcrash=0 mostlyreads=0 ";
    // The hints as ApplyHints receives them from the script: fields that the script doesn't name
    // are zero, and mask=0x40 marks write-through as the one being asked for.
    const std::string writeThrough = "mask=0x40 size=0 drives=0 stripe=0 fastcrash=0 mostlyreads=0 writethrough=1 rebuild=0";
    // Split around the size, the one property that changes: 536870912 when created and 603979776
    // once the extension by 67108864 has finished.
    const std::string newLun = "IVdsLun::GetProperties(L1) -> S_OK size=";
    const std::string newLunRest = " name=\"\" identification=\"Adapter:1  Container:0  OS:\\\\.\\PhysicalDrive3\" "
                                   "unmasking=\"\" flags=0x4 type=14 status=1 health=1 transition=1 rebuild=4";
    // The steps share one server and one scenario, so their order can't be changed: A1, A2 and L1
    // are names handed out along the way, and the extension must precede the clock's advance. An
    // empty requests list means that nothing may reach a controller. OnNotify's count is the
    // number of records after it: creating L1 gives three drives and the LUN, 4; deleting the
    // two-drive mirror gives 3. Waiting for the extension covers the start of the migration; the
    // new size shows after the clock has moved and S2 is enumerated again.
    const struct {
        const char* what;
        const char* control;  // a request to the Kyx simulator before the script, or none
        const char* script;
        std::vector<std::string> calls;     // vdssim's log of the step, a notification's records on lines of their own
        std::vector<std::string> requests;  // what reached the controllers
    } steps[] = {
        {"a RAID 5 created on the second controller, announced and found, also as the LUN of its new disk",
         nullptr,
         "createlun S2 14 536870912 S2.D1 S2.D2 S2.D3\nwait A1\ncreatedlun \\\\.\\PhysicalDrive3\n",
         {"IVdsSubSystem::CreateLun(S2, type=14, size=536870912, 3 drives, mask=0x0 size=0 drives=0 stripe=0 "
          "fastcrash=0 mostlyreads=0 writethrough=0 rebuild=0) -> S_OK async=A1",
          "IVdsAdviseSink::OnNotify(4) -> S_OK", "  notify type=33 event=108 object=L1",
          "  notify type=32 event=107 object=S2.D1", "  notify type=32 event=107 object=S2.D2",
          "  notify type=32 event=107 object=S2.D3", "IVdsAsync::Wait(A1) -> S_OK result=S_OK output=50 lun=L1",
          "IVdsProviderPrivate::GetObject(L1, 33) -> S_OK", newLun + "536870912" + newLunRest,
          "IVdsHwProviderPrivate::QueryIfCreatedLun(P1, \"\\\\.\\PhysicalDrive3\", vendor=\"Corvex\" product=\"KR\" "
          "serial=\"00000015C0DE0000\" signature={00000000-0000-0000-0000-000000000000}) -> S_OK lun=L1"},
         {"fn=KyxCreatePrimaryContainer adapter=KYX1 op=4 container=0 count=3 status=1",
          "fn=KyxContainer adapter=KYX1 op=4 container=0 status=1"}},
        {"the new LUN extended: a migration of its container",
         nullptr,
         "extend L1 67108864\nwait A2\n",
         {"IVdsLun::Extend(L1, bytes=67108864, 0 drives) -> S_OK async=A2",
          "IVdsAsync::Wait(A2) -> S_OK result=S_OK output=54"},
         {"fn=KyxMorphContainer adapter=KYX1 op=4 index=1 container=0 count=3 status=1",
          "fn=KyxContainer adapter=KYX1 op=4 container=0 status=1"}},
        {"the migration ended: the members and the LUN have grown",
         "advance seconds=1000",
         "reenumerate S2\nproperties L1\n",
         {"IVdsAdviseSink::OnNotify(3) -> S_OK", "  notify type=32 event=107 object=S2.D1",
          "  notify type=32 event=107 object=S2.D2", "  notify type=32 event=107 object=S2.D3",
          "IVdsSubSystem::Reenumerate(S2) -> S_OK", newLun + "603979776" + newLunRest},
         {"fn=KyxPauseResumeIo adapter=KYX1 count=0 status=1"}},
        {"hints: write-through asked off while it is off changes nothing",
         nullptr,
         "queryhints S1.L2\napplyhints S1.L2 mask=0x40 writethrough=0\n",
         {"IVdsLun::QueryHints(S1.L2) -> S_OK " + none + "writethrough=0 rebuild=16",
          "IVdsLun::ApplyHints(S1.L2, mask=0x40 size=0 drives=0 stripe=0 fastcrash=0 mostlyreads=0 writethrough=0 "
          "rebuild=0) -> S_OK"},
         {}},
        {"hints: write-through on is a cache request",
         nullptr,
         "applyhints S1.L2 mask=0x40 writethrough=1\n",
         {"IVdsLun::ApplyHints(S1.L2, " + writeThrough + ") -> S_OK"},
         {"fn=KyxContainerSetCacheParams adapter=KYX0 container=1 status=1"}},
        {"hints: once the provider has read it again, write-through on is already there",
         nullptr,
         "reenumerate S1\napplyhints S1.L2 mask=0x40 writethrough=1\nqueryhints S1.L2\n",
         {"IVdsSubSystem::Reenumerate(S1) -> S_OK", "IVdsLun::ApplyHints(S1.L2, " + writeThrough + ") -> S_OK",
          "IVdsLun::QueryHints(S1.L2) -> S_OK " + none + "writethrough=1 rebuild=16"},
         {"fn=KyxPauseResumeIo adapter=KYX0 count=0 status=1"}},
        {"a free drive made a hot spare",
         nullptr,
         "setflags S1.D7 1\nproperties S1.D7\n",
         {"IVdsDrive::SetFlags(S1.D7, 0x1) -> S_OK",
          "IVdsDrive::GetProperties(S1.D7) -> S_OK size=1996800000 name=\"HALDEN HD1 v1\" identification=\"BUS:000  "
          "ID:007  LUN:000  WWN:0000000000000037\" flags=0x1 status=4 health=1 bus=0 slot=7"},
         {"fn=KyxFailoverSpace adapter=KYX0 op=3 count=1 status=1"}},
        {"the hot spare made a free drive",
         nullptr,
         "clearflags S1.D6 1\nproperties S1.D6\n",
         {"IVdsDrive::ClearFlags(S1.D6, 0x1) -> S_OK",
          "IVdsDrive::GetProperties(S1.D6) -> S_OK size=1996800000 name=\"HALDEN HD1 v1\" identification=\"BUS:000  "
          "ID:006  LUN:000  WWN:0000000000000036\" flags=0x0 status=1 health=1 bus=0 slot=6"},
         {"fn=KyxFailoverSpace adapter=KYX0 op=4 count=1 status=1"}},
        {"a drive's light blinks and stops",
         nullptr,
         "maintenance start S1.D1 1\nmaintenance stop S1.D1 1\n",
         {"IVdsMaintenance::StartMaintenance(S1.D1, 1) -> S_OK", "IVdsMaintenance::StopMaintenance(S1.D1, 1) -> S_OK"},
         {"fn=KyxStorageDevice adapter=KYX0 op=7 location=0:1:0 status=1",
          "fn=KyxStorageDevice adapter=KYX0 op=7 location=0:1:0 status=1"}},
        {"the controller beeps and stops; it has no light to blink",
         nullptr,
         "maintenance start S1 2\nmaintenance stop S1 2\nmaintenance start S1 1\n",
         {"IVdsMaintenance::StartMaintenance(S1, 2) -> S_OK", "IVdsMaintenance::StopMaintenance(S1, 2) -> S_OK",
          "IVdsMaintenance::StartMaintenance(S1, 1) -> VDS_E_NOT_SUPPORTED"},
         {"fn=KyxAlarm adapter=KYX0 op=2 status=1", "fn=KyxAlarm adapter=KYX0 op=2 status=1"}},
        {"LUNs deleted depart with their disks; their wrappers answer that their objects are gone",
         nullptr,
         "delete L1\ndelete S1.L1\nproperties L1\nproperties S1.L1.P1\ncreatedlun \\\\.\\PhysicalDrive3\n",
         {"IVdsAdviseSink::OnNotify(4) -> S_OK", "  notify type=32 event=107 object=S2.D1",
          "  notify type=32 event=107 object=S2.D2", "  notify type=32 event=107 object=S2.D3",
          "  notify type=33 event=109 object=L1", "IVdsLun::Delete(L1) -> S_OK",
          "IVdsAdviseSink::OnNotify(3) -> S_OK", "  notify type=32 event=107 object=S1.D1",
          "  notify type=32 event=107 object=S1.D2", "  notify type=33 event=109 object=S1.L1",
          "IVdsLun::Delete(S1.L1) -> S_OK", "IVdsLun::GetProperties(L1) -> VDS_E_OBJECT_DELETED",
          "IVdsLunPlex::GetProperties(S1.L1.P1) -> VDS_E_OBJECT_DELETED",
          "CreateFileA(\"\\\\.\\PhysicalDrive3\") -> error 2"},
         {"fn=KyxContainer adapter=KYX1 op=13 container=0 status=1",
          "fn=KyxContainer adapter=KYX0 op=13 container=0 status=1"}},
    };
    // A script that fails ends the test, because later steps build on its result. Differences in
    // the logs are only recorded, so one run can show them for several steps.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Both logs grow over the whole run. Their lengths are noted before the control request
        // and the script, so that what either of them causes belongs to this step.
        const size_t calls = callLog().size(), requests = controllerRequests().size();
        // Goes to the simulator before the script runs: the step that advances the clock by 1000
        // seconds needs the migration over by the time it enumerates S2 again.
        if (step.control) kyxsim::control(step.control);
        std::string error;
        ASSERT_TRUE(service_->runScript(step.script, error)) << error;
        // Held in variables because each call returns a new vector, and the two iterators of a
        // range must come from the same one.
        const auto log = callLog();
        const auto sent = controllerRequests();
        // Compares everything logged since the step began, so an unexpected extra call or
        // notification fails as well as a missing one.
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(calls), log.end()), step.calls);
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(requests), sent.end()), step.requests);
    }

    // vdssim still holds wrappers of the deleted LUNs here; the server must end all the same once
    // they are released with the rest.
    releaseAndExpectTheServerToEnd();
}

}  // namespace
