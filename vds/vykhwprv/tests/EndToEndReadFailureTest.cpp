// vykhwprv end to end when one read of the controllers fails between a change and the refresh after it:
// vdssim makes the change through the provider, the simulated controller library fails one read that
// storkyx makes for the refresh, and what the service then sees (its call log, the provider's diagnostic
// log) must be what the controllers hold.
#include <initializer_list>

#include "vds/tests/LogFixture.h"
#include "vds/vykhwprv/tests/ServerFixture.h"

// A namespace of its own: the unity build compiles this file together with its neighbours.
namespace vykhwprv_read_failures {

using namespace vykhwprv_test;

// A line holds every one of the texts (an HRESULT's name apart from the rest of its line).
using Line = std::vector<std::string>;

struct ReadFailureCase {
    const char* what;
    const char* setup;  // a script run before the fault is set, or none
    const char* fault;  // the control request to the Kyx simulator
    const char* script;
    std::vector<Line> seen;    // lines vdssim logs for the script
    std::vector<Line> unseen;  // lines it must not log for it
    std::vector<Line> logged;  // lines of the provider's diagnostic log
};

void PrintTo(const ReadFailureCase& c, std::ostream* out) { *out << c.what; }

bool holds(const std::vector<std::string>& lines, const Line& parts) {
    for (const std::string& line : lines) {
        bool all = true;
        for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
        if (all) return true;
    }
    return false;
}

std::string joined(const Line& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : " ... ") + part;
    return text;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const char* const kDeviceWalkCut =
    "fault fn=KyxGetStorageDeviceInfo adapter=KYX0 location=0:3:0 status=2 times=1";
const char* const kNewRaid5 = "createlun S2 14 536870912 S2.D1 S2.D2 S2.D3\nwait A1\n";

const char* const kDeleteL1 = "delete S1.L1\nproperties S1.L1\n";
// S1.L1 departs, its drives get their space back, and its wrapper answers that its object is gone.
const std::vector<Line> kL1Gone = {{"notify type=33 event=109 object=S1.L1"},
                                   {"notify type=32 event=107 object=S1.D1"},
                                   {"IVdsLun::Delete(S1.L1) -> ", "S_OK"},
                                   {"IVdsLun::GetProperties(S1.L1) -> ", "VDS_E_OBJECT_DELETED"}};

const ReadFailureCase kCases[] = {
    {"a LUN made while its container cannot be read once is found, announced and handed out",
     nullptr,
     "fault fn=KyxGetContainerInfo2 adapter=KYX1 container=0 status=2 times=1",
     "createlun S2 13 536870912 S2.D1 S2.D2\nwait A1\n",
     {{"IVdsAsync::Wait(A1) -> ", "S_OK", "lun=L1"},
      {"notify type=33 event=108 object=L1"},
      {"IVdsLun::GetProperties(L1) -> ", "S_OK", "type=13 status=1 health=1"}},
     {},
     {}},
    {"a hot spare made while the device walk fails halfway: the drives it missed stay as they were",
     nullptr,
     kDeviceWalkCut,
     "setflags S1.D7 1\nproperties S1.D3\nproperties S1.D6\nproperties S1.D7\nproperties S1.L2\n",
     {{"IVdsDrive::SetFlags(S1.D7, 0x1) -> ", "S_OK"},
      {"IVdsDrive::GetProperties(S1.D3) -> ", "S_OK", "size=1996800000 name=\"HALDEN HD1 v1\"",
       "WWN:0000000000000033", "flags=0x0 status=1 health=1"},
      {"IVdsDrive::GetProperties(S1.D6) -> ", "S_OK", "size=1996800000", "WWN:0000000000000036",
       "flags=0x1 status=4 health=1"},
      {"IVdsDrive::GetProperties(S1.D7) -> ", "S_OK", "size=1996800000", "WWN:0000000000000037",
       "flags=0x1 status=4 health=1"},
      {"IVdsLun::GetProperties(S1.L2) -> ", "S_OK", "type=14 status=1 health=1"}},
     {{"notify"}},
     {}},
    {"a LUN deleted while the device walk fails halfway: only the LUN departs",
     nullptr,
     kDeviceWalkCut,
     "delete S1.L1\nproperties S1.D5\nproperties S1.D7\n",
     {{"IVdsLun::Delete(S1.L1) -> ", "S_OK"},
      {"notify type=33 event=109 object=S1.L1"},
      {"notify type=32 event=107 object=S1.D1"},
      {"IVdsDrive::GetProperties(S1.D5) -> ", "S_OK", "WWN:0000000000000035", "flags=0x0 status=1 health=1"},
      {"IVdsDrive::GetProperties(S1.D7) -> ", "S_OK", "WWN:0000000000000037", "flags=0x0 status=1 health=1"}},
     {{"event=106"}, {"event=105"}, {"event=108"}},
     {}},
    {"a LUN extended while its container cannot be read once stays the LUN it was",
     kNewRaid5,
     "fault fn=KyxGetContainerInfo2 adapter=KYX1 container=0 status=2 times=1",
     "extend L1 67108864\nwait A2\nproperties L1\n",
     {{"IVdsAsync::Wait(A2) -> ", "S_OK", "result="}, {"IVdsLun::GetProperties(L1) -> ", "S_OK", "type=14"}},
     {{"IVdsAsync::Wait(A2)", "E_"}, {"event=109"}, {"event=108"}},
     {}},
    {"a cache read that fails keeps the LUNs after it and the write-through flag of its own",
     "applyhints S1.L1 mask=0x40 writethrough=1\nreenumerate S1\n",
     "fault fn=KyxContainerGetCacheParams adapter=KYX0 container=0 status=2 times=1",
     "setflags S1.D7 1\nproperties S1.L1\nproperties S1.L2\n",
     {{"IVdsLun::GetProperties(S1.L1) -> ", "S_OK", "flags=0x4 type=13"},
      {"IVdsLun::GetProperties(S1.L2) -> ", "S_OK", "type=14 status=1 health=1"}},
     {{"notify"}},
     {}},
    {"a partition record that cannot be read once does not show a new LUN degraded",
     nullptr,
     "fault fn=KyxGetKyxPartitionInfo adapter=KYX1 status=2 times=1",
     kNewRaid5,
     {{"IVdsAsync::Wait(A1) -> ", "S_OK", "lun=L1"},
      {"IVdsLun::GetProperties(L1) -> ", "S_OK", "type=14 status=1 health=1 transition=1"}},
     {},
     {}},
    {"a partition record that cannot be read once does not show an extended LUN degraded",
     kNewRaid5,
     "fault fn=KyxGetKyxPartitionInfo adapter=KYX1 status=2 times=1",
     "extend L1 67108864\nwait A2\nproperties L1\n",
     {{"IVdsAsync::Wait(A2) -> ", "S_OK", "result="},
      {"IVdsLun::GetProperties(L1) -> ", "S_OK", "type=14 status=1 health=1"}},
     {{"IVdsAsync::Wait(A2)", "E_"}},
     {}},
    {"a delete that succeeded shows although the adapter listing fails once",
     nullptr,
     "fault fn=KyxEnumAdaptersA status=2 times=1",
     kDeleteL1,
     kL1Gone,
     {{"event=106"}, {"event=102"}},
     {}},
    {"a delete that succeeded shows although the controller's general information cannot be read once",
     nullptr,
     "fault fn=KyxGetGeneralInformation2Ex adapter=KYX0 status=2 times=1",
     kDeleteL1,
     kL1Gone,
     {{"event=106"}, {"event=102"}},
     {}},
    {"a hot spare made shows although the controller's general information cannot be read once",
     nullptr,
     "fault fn=KyxGetGeneralInformation2Ex adapter=KYX0 status=2 times=1",
     "setflags S1.D7 1\nproperties S1.D7\n",
     {{"IVdsDrive::GetProperties(S1.D7) -> ", "S_OK", "flags=0x1 status=4 health=1"}},
     {{"notify"}},
     {}},
    {"a rebuild priority the controller refuses leaves the LUN made and is logged",
     nullptr,
     "fault fn=KyxContainer adapter=KYX1 op=4 status=2 times=1",
     "createlun S2 14 536870912 S2.D1 S2.D2 S2.D3 rebuild=4\nwait A1\n",
     {{"IVdsAsync::Wait(A1) -> ", "S_OK", "lun=L1"}},
     {},
     {{"***StorLib function error: getReturn()=0, getAPIReturn()=2", "function=kyxxCreateLogicalDrive"},
      {"***Rebuild priority of logical drive 0 of adapter 1 refused by the controller (status 2)"}}},
};

class EndToEndReadFailureTest : public EndToEndTest, public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(EndToEndReadFailureTest, WhatTheServiceSeesIsWhatTheControllersHold) {
    const ReadFailureCase& c = GetParam();
    // Waits poll on the seam's clock, and a disk that did not open would retry on it.
    stor::seam::useVirtualClock();
    kyxsim::installScenario(kLogicalDrives);
    vdstest::createLog();
    ASSERT_EQ(run("-RegServer"), 0u);
    ASSERT_TRUE(service_->load());
    std::string error;
    if (c.setup) {
        ASSERT_TRUE(service_->runScript(c.setup, error)) << error;
    }

    const size_t before = callLog().size();
    const std::string logBefore = vdstest::readLog();
    kyxsim::control(c.fault);
    ASSERT_TRUE(service_->runScript(c.script, error)) << error;
    // The fault was met by the change's refresh, not left for a later one.
    EXPECT_EQ(kyxsim::control("faults"), "");

    const std::vector<std::string> all = callLog();
    const std::vector<std::string> step(all.begin() + static_cast<long>(before), all.end());
    std::string shown;
    for (const std::string& line : step) shown += line + "\n";
    for (const Line& line : c.seen) EXPECT_TRUE(holds(step, line)) << joined(line) << "\nin:\n" << shown;
    for (const Line& line : c.unseen) EXPECT_FALSE(holds(step, line)) << joined(line) << "\nin:\n" << shown;
    const std::vector<std::string> logged = linesOf(vdstest::readLog().substr(logBefore.size()));
    for (const Line& line : c.logged) EXPECT_TRUE(holds(logged, line)) << joined(line);

    releaseAndExpectTheServerToEnd();
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndReadFailureTest, ::testing::ValuesIn(kCases));

}  // namespace vykhwprv_read_failures
