// The configuration read when one of its requests fails: the library answers the failure, still hands out
// the tree and its XML, the controller names what it could not read, and a logical drive left out keeps
// its number, so no other logical drive takes it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "storlib/Adapter.h"
#include "storlib/FilterCollection.h"
#include "storlib/LogicalDrive.h"
#include "storlib/StorLib.h"
#include "tarn/TarnLib.h"
#include "tarn/tests/TarnSimMachine.h"

namespace {

// The scenario with its controller on PCI bus `bus`: logical-drive numbers are kept per controller for the
// life of the process, so a controller on a bus of its own numbers its logical drives afresh.
std::string fixture(int bus) {
    std::ifstream in(std::string(STOR_SOURCE_DIR) + "/tarncfg/tests/scenarios/sas-four-logical-drives.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::string scenario = text.str();
    const std::string given = " bus=5 ";
    const size_t at = scenario.find(given);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) scenario.replace(at, given.size(), " bus=" + std::to_string(bus) + " ");
    return scenario;
}

// "number:name" of every logical drive of the tree, numbers 1-based, in tree order.
std::string logicalDrives(System* root) {
    std::string list;
    FilterCollection drives(root);
    drives.apply("LogicalDrive", false);
    for (int i = 0; i < drives.size(); ++i) {
        auto* drive = static_cast<LogicalDrive*>(drives.elementAt(i));
        if (!list.empty()) list += " ";
        list += std::to_string(drive->getLogicalDriveID() + 1) + ":" + drive->getName();
    }
    return list;
}

// "kind page ld,channel,device" of every part the controllers could not read; unset ids as "-".
std::string unreadParts(System* root) {
    std::string list;
    FilterCollection controllers(root);
    controllers.apply("Adapter", false);
    auto id = [](uint32_t v) { return v == Addr::kUnset ? std::string("-") : std::to_string(v); };
    for (int i = 0; i < controllers.size(); ++i) {
        for (const UnreadPart& p : static_cast<Adapter*>(controllers.elementAt(i))->getUnreadParts()) {
            if (!list.empty()) list += "; ";
            list += std::to_string(int(p.kind)) + " " + std::to_string(p.page) + " " +
                    id(p.where.getLogicalDriveID()) + "," + id(p.where.getChannelID()) + "," +
                    id(p.where.getDeviceID());
            EXPECT_NE(p.result.getReturn(), 0) << list;
        }
    }
    return list;
}

using IncompleteRead = tarntest::SimulatedControllers;

TEST_F(IncompleteRead, TheReadAnswersWhatFailedAndKeepsNumbers) {
    const std::string whole = "1:Vol 2:System 3:Data10 4:Scratch0";
    const struct {
        const char* name;
        std::string extraScenario;
        std::string fault;
        int code;  // of the configuration read
        std::string drives;
        std::string parts;
    } cases[] = {
        {"nothing fails", "", "", 0, whole, ""},
        // System's number stays its own: Data10 is still 3, and nothing is 2.
        {"an array's record", "", "fault kind=ioctl port=3 op=0x5a b2=1 path=000100", -4, "1:Vol 3:Data10 4:Scratch0",
         "3 0 1,-,-"},
        {"a member's own record", "", "fault kind=reject port=3 op=0x98 path=00010000", -5, whole, "4 0 1,0,0"},
        // Without the device records nothing tells which drive is a simple volume: Vol is missing and the
        // arrays come first.
        {"the physical-device page", "", "fault kind=ioctl port=3 op=0x5a b2=1 path=0000", -4,
         "1:System 2:Data10 3:Scratch0", "2 0 -,-,-"},
        {"a later configuration page", "limits perpage=4\n", "fault kind=reject port=3 op=0x5a b2=0 b3=1 path=00", -5,
         "", "1 1 -,-,-"},
        {"the root page", "", "fault kind=reject port=3 op=0x5a b2=0 path=00", -5, "", "0 0 -,-,-"},
    };
    int bus = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load((fixture(bus++) + c.extraScenario).c_str());
        if (!c.fault.empty()) ASSERT_EQ(machine.control(c.fault), "ok\n");
        TarnLib lib;
        char* xml = nullptr;
        const Ret r = lib.getSystemConfig(&xml);
        EXPECT_EQ(r.getReturn(), c.code);
        ASSERT_NE(xml, nullptr);
        EXPECT_EQ(std::string(xml).rfind("<System>", 0), 0u) << "the tree is written whatever failed";
        lib.freeBuffer(xml);
        EXPECT_EQ(logicalDrives(lib.getSystem()), c.drives);
        EXPECT_EQ(unreadParts(lib.getSystem()), c.parts);
        machine.control("clearfaults");
    }
}

// A controller whose own pages cannot be read is not built at all; the read still says so.
TEST_F(IncompleteRead, AControllerThatCannotBeBuiltIsAFailedRead) {
    load(fixture(5).c_str());
    ASSERT_EQ(machine.control("fault kind=ioctl port=3 op=0x5a b2=3 error=1117"), "ok\n");
    TarnLib lib;
    char* xml = nullptr;
    const Ret r = lib.getSystemConfig(&xml);
    lib.freeBuffer(xml);
    EXPECT_EQ(r.getReturn(), -4);
    EXPECT_EQ(r.getIOCTLReturn(), 1117);
    EXPECT_EQ(lib.getSystem()->getChildCount(), 0u);
}

}  // namespace
