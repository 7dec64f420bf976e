// The configuration tree: child lists, ancestry, class names, lookup by address and the class filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TreeFixture.h"
#include "storlib/FilterCollection.h"

namespace {

// Marks an id as not given in the addresses below, whose arguments run adapter, array, logical
// drive, channel, device. Zero cannot serve for this, because 0 is a real id for controllers,
// arrays, channels and disks alike.
constexpr uint32_t U = Addr::kUnset;

TEST(RaidObjectTree, AddChildAtIndexInsertsBeforeOrAppends) {
    struct Case {
        int existing;
        uint16_t index;
        int expectedPosition;
    };
    // An index below the child count inserts before the child at that place, and any other index
    // appends. With two children, index 1 puts the new child between them, while 2 and 500 both
    // put it at position 2.
    const Case cases[] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 1}, {2, 2, 2}, {2, 500, 2}};
    for (const Case& c : cases) {
        RaidObject parent;
        std::vector<RaidObject*> owned;
        for (int i = 0; i < c.existing; ++i) {
            owned.push_back(new RaidObject);
            parent.addChild(owned.back());
        }
        auto* child = new RaidObject;
        parent.addChild(child, c.index);
        EXPECT_EQ(parent.getChild(size_t(c.expectedPosition)), child) << c.existing << "/" << c.index;
        EXPECT_EQ(parent.getChildCount(), size_t(c.existing + 1));
        // addChild also sets the back link, which the ancestry and root queries depend on.
        EXPECT_EQ(child->getParent(), &parent);
        parent.deleteAllChildren();
        EXPECT_EQ(parent.getChildCount(), 0u);
    }
    // Both forms of addChild ignore a null child, so no empty slot ever enters the list and the
    // count stays 0.
    RaidObject parent;
    parent.addChild(nullptr);
    parent.addChild(nullptr, 0);
    EXPECT_EQ(parent.getChildCount(), 0u);
}

TEST(RaidObjectTree, AncestryAndRoot) {
    TreeFixture t;
    EXPECT_TRUE(t.disk0->hasAncestor(t.controller));
    EXPECT_TRUE(t.disk0->hasAncestor(t.root));
    EXPECT_FALSE(t.disk0->hasAncestor(t.sas));
    // Ancestry is strict: a node is not its own ancestor.
    EXPECT_FALSE(t.disk0->hasAncestor(t.disk0));
    EXPECT_TRUE(t.scsi->isAncestorOf(t.disk0));
    EXPECT_FALSE(t.disk0->isAncestorOf(t.scsi));
    // A null node matches the root's missing parent; nothing is an ancestor of a null node.
    EXPECT_TRUE(t.disk0->hasAncestor(nullptr));
    EXPECT_TRUE(t.root->hasAncestor(nullptr));
    EXPECT_FALSE(t.root->isAncestorOf(nullptr));
    // getRoot climbs the parent links until there is no parent left, so the root returns itself.
    EXPECT_EQ(t.disk0->getRoot(), t.root);
    EXPECT_EQ(t.root->getRoot(), t.root);
}

TEST(RaidObjectTree, DeleteAllChildrenOnALeafDoesNothing) {
    TreeFixture t;
    size_t before = t.disk1->getChildCount();
    // The tape and disk1 hang under the same channel. Emptying a leaf must neither fail nor reach
    // across to the chunk that its sibling holds.
    t.tape->deleteAllChildren();
    EXPECT_EQ(t.tape->getChildCount(), 0u);
    EXPECT_EQ(t.disk1->getChildCount(), before);
}

TEST(RaidObjectTree, DeleteChildKeepsTheChildButDropsItsSubtree) {
    TreeFixture t;
    size_t before = t.scsi->getChildCount();
    // The call empties the subtree below disk0 but leaves disk0 itself in the channel's list. The
    // channel's child count is therefore unchanged, and the disk0 pointer can still be used
    // afterwards.
    t.scsi->deleteChild(t.disk0);
    EXPECT_EQ(t.scsi->getChildCount(), before);
    EXPECT_EQ(t.disk0->getChildCount(), 0u);
}

TEST(RaidObjectTree, NodeEqualityIsParentAndChildPointers) {
    TreeFixture t;
    // Copying the channel into a plain RaidObject keeps only the base part: the parent pointer and
    // the child pointers. Equality looks at nothing else, so the copy compares equal although it
    // is no longer a channel.
    RaidObject copy(*t.scsi);
    EXPECT_TRUE(copy == *t.scsi);
    EXPECT_FALSE(copy != *t.scsi);
    RaidObject other;
    other = *t.scsi;  // assignment copies only the child list
    EXPECT_EQ(other.getParent(), nullptr);
    // Both nodes now list the same children, so the missing parent alone makes them unequal.
    EXPECT_TRUE(other != *t.scsi);
}

TEST(RaidObjectTree, SASPhysAreTheDirectPhyChildren) {
    TreeFixture t;
    // Only phys directly below the node asked are returned. The fixture has one, under the
    // controller; a node without any gives an empty vector.
    EXPECT_EQ(t.controller->getSASPhys(), std::vector<RaidObject*>{t.phy});
    EXPECT_TRUE(t.disk0->getSASPhys().empty());
}

TEST(RaidObjectTree, ClassNames) {
    TreeFixture t;
    // Each node has a type name, a name used in the XML document, and a chain of class names that
    // isInstanceOf accepts. The is and isNot lists sample that chain; they need not be complete.
    struct Case {
        const RaidObject* node;
        const char* typeName;
        const char* serializedName;
        std::vector<const char*> is;
        std::vector<const char*> isNot;
    };
    // The XML name is no class name. The controller is written as "Controller" but is an instance
    // of "Adapter" only, and the changer is written as "MediaChanger" but answers to
    // "OtherDevice". Code that filters by class must use the type names.
    const Case cases[] = {
        {t.root, "System", "System", {"System", "RaidObject"}, {"Adapter"}},
        {t.controller, "Adapter", "Controller", {"Adapter", "RaidObject"}, {"Controller", "System"}},
        {t.features, "AdapterFeatures", "AdapterFeatures", {"AdapterFeatures", "RaidObject"}, {"Adapter"}},
        {t.config, "Config", "Config", {"Config", "RaidObject"}, {"LogicalDrive"}},
        {t.scsi, "SCSIChannel", "Channel", {"SCSIChannel", "Channel", "RaidObject"}, {"SASChannel"}},
        {t.sas, "SASChannel", "Channel", {"SASChannel", "Channel", "RaidObject"}, {"SATAChannel"}},
        {t.disk0, "HardDrive", "HardDrive", {"HardDrive", "PhysicalDevice", "RaidObject"}, {"TapeDrive"}},
        {t.tape, "TapeDrive", "TapeDrive", {"TapeDrive", "PhysicalDevice", "RaidObject"}, {"HardDrive"}},
        {t.changer, "OtherDevice", "MediaChanger", {"OtherDevice", "PhysicalDevice"}, {"MediaChanger"}},
        {t.array, "BasicArray", "Array", {"BasicArray", "Array", "RaidObject"}, {"LogicalDrive"}},
        {t.mirror, "BasicLogicalDrive", "LogicalDrive", {"BasicLogicalDrive", "LogicalDrive"}, {"Array"}},
        {t.mirror->getChild(0), "Chunk", "Chunk", {"Chunk", "RaidObject"}, {"HardDrive"}},
        {t.phy, "SASPhy", "SASPhy", {"SASPhy", "RaidObject"}, {"PhysicalDevice"}},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.node->typeName(), c.typeName);
        EXPECT_STREQ(c.node->serializedName(), c.serializedName) << c.typeName;
        for (const char* name : c.is) EXPECT_TRUE(c.node->isInstanceOf(name)) << c.typeName << " " << name;
        for (const char* name : c.isNot) EXPECT_FALSE(c.node->isInstanceOf(name)) << c.typeName << " " << name;
        // A null class name is answered with false for every kind of node in the table.
        EXPECT_FALSE(c.node->isInstanceOf(nullptr));
    }
    // The plain kinds of the same families.
    SATAChannel sata(nullptr, 2, SPEED_SATA_3_0G, 4);
    CDROMDrive cd(nullptr, nullptr, 6, "V", "M", "S", "F", "R");
    EXPECT_STREQ(sata.serializedName(), "Channel");
    EXPECT_TRUE(sata.isInstanceOf("Channel"));
    EXPECT_STREQ(cd.serializedName(), "CDROMDrive");
    EXPECT_TRUE(cd.isInstanceOf("PhysicalDevice"));
}

// ---- lookup by address ---------------------------------------------------------------------------------

TEST(GetObject, AddressKinds) {
    TreeFixture t;
    struct Case {
        const char* what;
        Addr addr;
        const RaidObject* expected;
    };
    // The five-id constructor has no place for a chunk id, so it is added here. The address is
    // taken by value, which lets a case pass a temporary and get the changed copy back.
    auto chunkOn = [](Addr a, uint32_t chunk) {
        a.setChunkID(chunk);
        return a;
    };
    // Every lookup here starts at the root. All ids given must fit together: Addr(0, U, U, 1, 0)
    // finds nothing although a device 0 exists, because that disk is on channel 0 and not on
    // channel 1. Without an adapter id nothing is found, whatever else is set.
    const Case cases[] = {
        {"controller", Addr(0), t.controller},
        {"unknown controller", Addr(1), nullptr},
        {"array", Addr(0, 0, U, U, U), t.array},
        // An invalid kind of address is still searched: the drive in array 0 matches it by the table.
        {"array and logical drive ids", Addr(0, 0, 0, U, U), t.mirror},
        {"array and logical drive ids, other array", Addr(0, 1, 0, U, U), nullptr},
        {"logical drive under an array", Addr(0, U, 0, U, U), t.mirror},
        {"logical drive under the configuration node", Addr(0, U, 1, U, U), t.simple},
        {"unknown logical drive", Addr(0, U, 9, U, U), nullptr},
        {"logical drive of another controller", Addr(1, U, 0, U, U), nullptr},
        {"channel", Addr(0, U, U, 1, U), t.sas},
        {"channel with a chunk id is still a channel", chunkOn(Addr(0, U, U, 1, U), 4), t.sas},
        {"disk", Addr(0, U, U, 0, 1), t.disk1},
        {"disk of 2^31 sectors or more", Addr(0, U, U, 1, 2), t.disk2},
        {"tape", Addr(0, U, U, 0, 5), t.tape},
        {"other device", Addr(0, U, U, 1, 4), t.changer},
        {"device on the wrong channel", Addr(0, U, U, 1, 0), nullptr},
        {"device without a channel id", Addr(0, U, U, U, 1), nullptr},
        {"chunk address on a device finds the device", chunkOn(Addr(0, U, U, 0, 0), 0), t.disk0},
        // A chunk address on a logical drive is searched in pre-order; the chunk id is not looked at, so the
        // drive without an array matches and the one under an array does not.
        {"chunk address on a drive without array", chunkOn(Addr(0, U, 1, U, U), 0), t.simple},
        {"chunk address on a drive in an array", chunkOn(Addr(0, U, 0, U, U), 0), nullptr},
        {"chunk address with the array id", chunkOn(Addr(0, 0, 0, U, U), 0), t.mirror},
        {"no adapter id", Addr(), nullptr},
        {"no adapter id but the rest set", Addr(U, 0, 0, 0, 0), nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.root->getObject(c.addr), c.expected) << c.what;
    }
    // The overload taking five separate ids must agree with the "disk" case above.
    EXPECT_EQ(t.root->getObject(0, U, U, 0, 1), t.disk1);
}

TEST(GetObject, SearchesOnlyBelowTheStartNodeExceptForLogicalDrives) {
    TreeFixture t;
    // Starting at the SCSI channel, its own disk 0 is found. Device 3 lies under the other channel
    // and the controller lies above, so neither can be reached from here.
    EXPECT_EQ(t.scsi->getObject(Addr(0, U, U, 0, 0)), t.disk0);
    EXPECT_EQ(t.scsi->getObject(Addr(0, U, U, 1, 3)), nullptr);
    EXPECT_EQ(t.scsi->getObject(Addr(0)), nullptr);
    // Logical drives are found from anywhere in the tree.
    EXPECT_EQ(t.tape->getObject(Addr(0, U, 1, U, U)), t.simple);
}

TEST(GetObject, DuplicateControllerIds) {
    TreeFixture t;
    // A second controller 0 with its own logical drive 0 hanging directly below it: the drive sits higher
    // in the tree than the first controller's, so the breadth-first lookup meets it first.
    auto* second = new FixtureAdapter(0);
    t.root->addChild(second);
    auto* ld = new BasicLogicalDrive(second, nullptr, 0, LD_STATE_OKAY, RAID_LEVEL_0, 1, 0, false, LD_CACHE_ON,
                                     true, false);
    second->addChild(ld);
    // Both controllers are one level below the root, so the one added first answers for id 0.
    EXPECT_EQ(t.root->getObject(Addr(0)), t.controller);
    // The new drive is two levels below the root and the first controller's drive 0 is three
    // levels below, under its array. Level order therefore decides between them, not the order in
    // which the controllers were added.
    EXPECT_EQ(t.root->getObject(Addr(0, U, 0, U, U)), ld);
}

TEST(GetObject, NodesWithoutLinksMatchNothing) {
    System root;
    // The null pointers given to the constructors leave these nodes without links to a controller.
    // Adding them to the root does not make up for that: channel 0 is in the tree, yet Addr(0, U,
    // U, 0, U) does not find it.
    auto* loneChannel = new Channel(nullptr, 0);
    auto* loneDisk = new HardDrive(nullptr, nullptr, 0, 10, PD_STATE_READY, "", "", "", "", false,
                                   HD_CACHE_NOT_SUPPORTED, false, false, false, "", false);
    auto* loneArray = new BasicArray();
    auto* loneLd = new BasicLogicalDrive(nullptr, nullptr, 0, LD_STATE_OKAY, RAID_LEVEL_0, 1, 0, false, LD_CACHE_ON,
                                         true, false);
    // The vector type is spelled out because the four pointers have different types, from which a
    // plain braced list could not deduce a common one.
    for (RaidObject* n : std::vector<RaidObject*>{loneChannel, loneDisk, loneArray, loneLd}) root.addChild(n);
    const Addr addrs[] = {Addr(0, U, U, 0, U), Addr(0, U, U, 0, 0), Addr(0, 0, U, U, U), Addr(0, U, 0, U, U)};
    for (const Addr& a : addrs) EXPECT_EQ(root.getObject(a), nullptr);
    root.deleteAllChildren();
}

TEST(GetObject, ChunkFindsItsPhysicalDevice) {
    TreeFixture t;
    // getChild returns the base type. The cast is valid only because the fixture puts nothing but
    // chunks at these places.
    auto* onMirror = static_cast<Chunk*>(t.mirror->getChild(1));
    auto* onDisk = static_cast<Chunk*>(t.disk3->getChild(0));
    // A chunk finds its device by the channel and device ids it carries, not by its parent. This
    // one hangs under the logical drive, names channel 0 and device 1, and so leads to disk1.
    EXPECT_EQ(onMirror->getPhysicalDevice(), t.disk1);
    EXPECT_EQ(onDisk->getPhysicalDevice(), t.disk3);
    // Without a controller above it a chunk has no device.
    Chunk loose(0, 0, 0, 1, 0, 0);
    EXPECT_EQ(loose.getPhysicalDevice(), nullptr);
    // A chunk naming a device that is not in the tree.
    auto* stray = new Chunk(0, 9, 0, 1, 0, 0);
    t.mirror->addChild(stray);
    EXPECT_EQ(stray->getPhysicalDevice(), nullptr);
}

TEST(GetHardDrives, ChunkMembersInBreadthFirstOrder) {
    TreeFixture t;
    std::vector<HardDrive*> drives;
    // The array has no chunks as direct children. They are found below its logical drive, and each
    // is then turned into the disk it names.
    t.array->getHardDrives(drives);
    EXPECT_EQ(drives, (std::vector<HardDrive*>{t.disk0, t.disk1}));

    // The vector is not cleared; a logical drive appends its own members.
    t.simple->getHardDrives(drives);
    EXPECT_EQ(drives, (std::vector<HardDrive*>{t.disk0, t.disk1, t.disk3}));

    // A drive with two chunks of the node is listed twice; a chunk whose device is missing adds nothing, and
    // neither does a chunk on a device that is not a disk.
    t.simple->addChild(new Chunk(1, 3, 100, 10, 0, 0));
    t.simple->addChild(new Chunk(1, 9, 0, 10, 0, 0));
    t.simple->addChild(new Chunk(0, 5, 0, 10, 0, 0));
    std::vector<HardDrive*> simpleDrives;
    t.simple->getHardDrives(simpleDrives);
    EXPECT_EQ(simpleDrives, (std::vector<HardDrive*>{t.disk3, t.disk3}));

    std::vector<HardDrive*> none;
    // An array without children must leave the caller's vector as it was.
    BasicArray empty(t.controller, 3, 0, 0);
    empty.getHardDrives(none);
    EXPECT_TRUE(none.empty());
}

// ---- filters ---------------------------------------------------------------------------------------------

std::vector<RaidObject*> contents(const FilterCollection& f) {
    // Reads the result through size and elementAt, so that a test can compare the nodes and their
    // order in one step.
    std::vector<RaidObject*> all;
    for (int i = 0; i < f.size(); ++i) all.push_back(f.elementAt(i));
    return all;
}

TEST(FilterCollectionTest, BreadthFirstOverTheWholeSubtree) {
    TreeFixture t;
    FilterCollection all(t.controller);
    std::vector<RaidObject*> nodes = contents(all);
    // Stops the test when there are too few nodes, since begin() + 8 would otherwise run past the
    // end.
    ASSERT_GE(nodes.size(), 8u);
    // The start node itself comes first, then its six direct children in list order, and only then
    // the next level, which begins with disk0.
    std::vector<RaidObject*> expectedStart{t.controller, t.features, t.scsi, t.sas, t.array, t.config, t.phy,
                                           t.disk0};
    EXPECT_EQ(std::vector<RaidObject*>(nodes.begin(), nodes.begin() + 8), expectedStart);
}

TEST(FilterCollectionTest, LeafAndEmptyResults) {
    TreeFixture t;
    FilterCollection leaf(t.tape);
    EXPECT_EQ(contents(leaf), std::vector<RaidObject*>{t.tape});
    leaf.apply("HardDrive", false);
    EXPECT_EQ(leaf.size(), 0);
    // An index outside the result, negative ones included, gives null.
    EXPECT_EQ(leaf.elementAt(0), nullptr);
    EXPECT_EQ(leaf.elementAt(-1), nullptr);
    // Filters only narrow the current result. Resetting goes back to the whole subtree, which for
    // a leaf is the leaf itself.
    leaf.resetFilters();
    EXPECT_EQ(leaf.size(), 1);
}

TEST(FilterCollectionTest, ClassFilterWithAndWithoutSorting) {
    TreeFixture t;
    struct Case {
        const char* className;
        bool sort;
        std::vector<RaidObject*> expected;
    };
    // Sorted devices are ordered by channel first and by device id second: the tape, device 5 on
    // channel 0, comes before disk2, device 2 on channel 1. An unknown class name gives an empty
    // result.
    const Case cases[] = {
        // Tree order: disks 0, 1 on channel 0, then 3, 2 on channel 1.
        {"HardDrive", false, {t.disk0, t.disk1, t.disk3, t.disk2}},
        {"HardDrive", true, {t.disk0, t.disk1, t.disk2, t.disk3}},
        {"PhysicalDevice", true, {t.disk0, t.disk1, t.tape, t.disk2, t.disk3, t.changer}},
        {"Channel", true, {t.scsi, t.sas}},
        {"SASChannel", true, {t.sas}},
        {"LogicalDrive", true, {t.mirror, t.simple}},
        {"Adapter", true, {t.controller}},
        {"Array", true, {t.array}},
        {"Nothing", true, {}},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh collection, because a filter works on what the previous one
        // left.
        FilterCollection f(t.root);
        f.apply(c.className, c.sort);
        EXPECT_EQ(contents(f), c.expected) << c.className << (c.sort ? " sorted" : "");
    }
}

TEST(FilterCollectionTest, UnsortedClassesKeepBreadthFirstOrder) {
    System root;
    auto* controller = new FixtureAdapter(0);
    root.addChild(controller);
    // The ids are added out of order so that tree order and sorted order differ.
    for (int id : {3, 1, 2}) controller->addChild(new SASChannel(controller, id, SPEED_SAS_1_5G));
    FilterCollection f(&root);
    // Whether the sort flag has an effect depends on the class name passed, not on the nodes
    // found. The same three channels stay 3, 1, 2 when asked for as "SASChannel" and become 1, 2,
    // 3 when asked for as "Channel".
    f.apply("SASChannel", true);
    std::vector<int> ids;
    for (RaidObject* n : contents(f)) ids.push_back(static_cast<Channel*>(n)->getChannelID());
    EXPECT_EQ(ids, (std::vector<int>{3, 1, 2}));
    f.resetFilters().apply("Channel", true);
    ids.clear();
    for (RaidObject* n : contents(f)) ids.push_back(static_cast<Channel*>(n)->getChannelID());
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    root.deleteAllChildren();
}

TEST(FilterCollectionTest, ChainedFiltersAndPredicates) {
    TreeFixture t;
    // The cast in filter holds only after a "HardDrive" filter has removed every other kind of
    // node, so the order of the two apply calls below matters.
    struct BigDisks : RaidFilter {
        bool* destroyed;
        explicit BigDisks(bool* d) : destroyed(d) {}
        ~BigDisks() override { *destroyed = true; }
        bool filter(RaidObject* n) override { return static_cast<HardDrive*>(n)->getSize() > 1000000; }
    };
    bool destroyed = false;
    FilterCollection f(t.root);
    // apply takes ownership of the filter object and destroys it before returning. The filter must
    // come from new and must not be used again.
    f.apply("HardDrive", true).apply(new BigDisks(&destroyed));
    EXPECT_TRUE(destroyed);
    // The comparison is strict: disk0 and disk1 have exactly 1000000 sectors and drop out.
    EXPECT_EQ(contents(f), (std::vector<RaidObject*>{t.disk2, t.disk3}));

    // Ascending by size puts disk3 with its 2000000 sectors before disk2, whose size is above 2^31
    // and must not be taken as negative.
    f.sort([](RaidObject* a, RaidObject* b) {
        return static_cast<HardDrive*>(a)->getSize() < static_cast<HardDrive*>(b)->getSize();
    });
    EXPECT_EQ(contents(f), (std::vector<RaidObject*>{t.disk3, t.disk2}));
    // A null comparison leaves the order alone.
    f.sort(nullptr);
    EXPECT_EQ(contents(f), (std::vector<RaidObject*>{t.disk3, t.disk2}));

    // The copy takes over the filtered and sorted result, not the whole subtree again.
    FilterCollection copy(f);
    EXPECT_EQ(contents(copy), contents(f));
}

TEST(FilterCollectionTest, TraceLines) {
    TreeFixture t;
    struct Case {
        uint32_t mask;
        std::string expected;
    };
    // Each of the bits 0x10, 0x20 and 0x40 turns on the lines for the method calls. The
    // constructor line needs 0x10 and the destructor line needs 0x20. The reset and the first
    // repack come from the constructor itself, which goes through resetFilters.
    const Case cases[] = {
        {0x10,
         "Constructing FilterCollection\nFilterCollection::resetFilters()\nFilterCollection::repackResultSet\n"
         "FilterCollection::apply(TapeDrive)\nFilterCollection::repackResultSet\nFilterCollection::size\n"
         "FilterCollection::elementAt(0)\n"},
        {0x20,
         "FilterCollection::resetFilters()\nFilterCollection::repackResultSet\n"
         "FilterCollection::apply(TapeDrive)\nFilterCollection::repackResultSet\nFilterCollection::size\n"
         "FilterCollection::elementAt(0)\nDestructing FilterCollection\n"},
        {0x40,
         "FilterCollection::resetFilters()\nFilterCollection::repackResultSet\n"
         "FilterCollection::apply(TapeDrive)\nFilterCollection::repackResultSet\nFilterCollection::size\n"
         "FilterCollection::elementAt(0)\n"},
        {0x01, ""},
    };
    for (const Case& c : cases) {
        DebugMaskScope mask(c.mask);
        testing::internal::CaptureStderr();
        {
            // The inner block ends the collection's life before the captured text is read;
            // otherwise the destructor line would be missing. size and elementAt are called once
            // each, because every call adds a line to the text.
            FilterCollection f(t.scsi);
            f.apply("TapeDrive", false);
            EXPECT_EQ(f.size(), 1);
            EXPECT_EQ(f.elementAt(0), t.tape);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected) << std::hex << c.mask;
    }
}

}  // namespace
