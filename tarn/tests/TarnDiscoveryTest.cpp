// Controller discovery over the simulated registry: which SCSI ports count as Tarn controllers, how adapter
// numbers map to ports, and what is built for them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "storlib/RaidObject.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnDiscovery.h"
#include "tarn/TarnSystem.h"
#include "tarn/Win32Command.h"
#include "tarn/tests/TarnTestRoot.h"

namespace {

using tarntest::FreshMachine;
using tarntest::setPortDriver;
using tarntest::setPortDriverValue;

class TarnDiscovery : public FreshMachine {
protected:
    // The adapters below the root, in order.
    static std::vector<TarnAdapter*> adapters(System& root) {
        std::vector<TarnAdapter*> found;
        // A child of another class stays in the list as a null pointer, so positions and count
        // still match the tree and the tests can notice it.
        for (RaidObject* child : root.getChildren()) found.push_back(dynamic_cast<TarnAdapter*>(child));
        return found;
    }
};

// An adapter number without a port reads as 0, the same value as port 0. The entry 7 is planted
// beforehand, so the zeros prove that discovery clears the map even when it finds nothing.
TEST_F(TarnDiscovery, NoMatchingPortGivesNothing) {
    setPortDriver(0, "scsiport");
    setPortDriver(3, "otherraid");
    setAdapterPort(1, 7);  // discovery starts from an empty map
    TarnSystem root;
    discoverTarnControllers(&root);
    EXPECT_EQ(root.getChildCount(), 0u);
    for (int a = 0; a < 4; ++a) EXPECT_EQ(getAdapterPort(a), 0) << "adapter " << a;
    EXPECT_EQ(countTarnControllers(), 0);
    EXPECT_EQ(root.getControllerCount(), 0);
}

// Adapter numbers are given out in port order without gaps: port 4 has another driver and is
// skipped, so port 5 becomes adapter 1. The upper-case name shows that letter case does not
// matter.
TEST_F(TarnDiscovery, PortsTwoAndFiveBecomeAdaptersZeroAndOne) {
    setPortDriver(2, "tarnraid");
    setPortDriver(4, "scsiport");
    setPortDriver(5, "TARNSATA");
    TarnSystem root;
    root.rescan();
    EXPECT_EQ(getAdapterPort(0), 2);
    EXPECT_EQ(getAdapterPort(1), 5);
    EXPECT_EQ(getAdapterPort(2), 0);
    // Nobody serves the ports, so each controller is the bare one of an unreadable root page.
    const std::vector<TarnAdapter*> built = adapters(root);
    ASSERT_EQ(built.size(), 2u);
    for (int a = 0; a < 2; ++a) {
        ASSERT_NE(built[a], nullptr);
        EXPECT_EQ(built[a]->getAdapterID(), a);
        EXPECT_EQ(built[a]->getAdapterStatus(), CONTROLLER_STATUS_FAILED);
    }
    EXPECT_EQ(built[0]->getScsiPort(), 2);
    EXPECT_EQ(built[1]->getScsiPort(), 5);
    EXPECT_EQ(root.getControllerCount(), 2);
    root.deleteAllChildren();
}

// Ports 0 and 1 hold the same nine bytes as a valid name, terminator included, so it is the value
// type that rules them out. Port 4 lacks the terminator and must still match, and port 5 has no
// value set.
TEST_F(TarnDiscovery, OnlyStringDriverValuesOfTarnDriversMatch) {
    const char binary[] = "tarnraid";
    const DWORD number = 0x6e726174;  // "tarn" in little-endian bytes
    setPortDriverValue(0, REG_BINARY, binary, sizeof binary);
    setPortDriverValue(1, REG_EXPAND_SZ, binary, sizeof binary);
    setPortDriverValue(2, REG_DWORD, &number, sizeof number);
    setPortDriverValue(3, REG_MULTI_SZ, "tarnraid\0\0", 10);
    setPortDriverValue(4, REG_SZ, "tarnraid", 8);  // stored without its terminator
    setPortDriverValue(6, REG_SZ, "", 0);
    setPortDriver(15, "tarnhba2");
    setPortDriver(16, "tarnraid");  // beyond the ports discovery looks at
    EXPECT_TRUE(isTarnScsiPort(4));
    EXPECT_TRUE(isTarnScsiPort(15));
    for (int port : {0, 1, 2, 3, 5, 6}) EXPECT_FALSE(isTarnScsiPort(port)) << "port " << port;
    EXPECT_EQ(countTarnControllers(), 2);  // ports 4 and 15; port 16 is not looked at
}

// Six ports match, and the controller count reports all six, but the map and the tree take the
// first four in port order.
TEST_F(TarnDiscovery, AtMostFourControllersAreBuiltAndNoneGoesToPortZero) {
    // Because an unmapped adapter number reads as port 0, a controller built beyond the map would
    // open this device. Its counters must therefore stay at zero.
    auto portZero = std::make_shared<tarntest::CountingDevice>();
    serve(portDevice(0), portZero);
    const std::vector<int> ports = {1, 3, 4, 7, 9, 12};
    for (int port : ports) setPortDriver(port, "tarnraid");

    TarnSystem root;
    root.rescan();
    EXPECT_EQ(root.getControllerCount(), 6);
    const std::vector<TarnAdapter*> built = adapters(root);
    ASSERT_EQ(built.size(), 4u);
    for (int a = 0; a < 4; ++a) {
        EXPECT_EQ(getAdapterPort(a), ports[a]);
        EXPECT_EQ(built[a]->getAdapterID(), a);
        EXPECT_EQ(built[a]->getScsiPort(), ports[a]);
    }
    EXPECT_EQ(portZero->opens, 0);
    EXPECT_EQ(portZero->ioctls, 0);
    root.deleteAllChildren();
}

TEST_F(TarnDiscovery, EveryRescanStartsFromAnEmptyMap) {
    setPortDriver(2, "tarnraid");
    setPortDriver(5, "tarnraid");
    {
        // The first root is gone at the end of this block, but the map outlives it and still holds
        // ports 2 and 5.
        TarnSystem root;
        root.rescan();
        root.deleteAllChildren();
    }
    // Without this check the test could pass with no old entry there to clear.
    ASSERT_EQ(getAdapterPort(1), 5);
    setPortDriver(5, "scsiport");
    TarnSystem root;
    root.rescan();
    EXPECT_EQ(root.getChildCount(), 1u);
    EXPECT_EQ(getAdapterPort(0), 2);
    // Port 5 no longer matches, so the old entry of adapter 1 must fall back to 0 and not remain
    // 5.
    EXPECT_EQ(getAdapterPort(1), 0);
    root.deleteAllChildren();
}

}  // namespace
