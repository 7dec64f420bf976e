// The disk-set operations against the simulated controller library: target checks, refusals and texts, the
// ownership rules as a table, what each does to the controller and to the tree, and the read-write handle
// closed on every path.
#include <functional>

#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/ops/KyxArrayC.h"
#include "kyx/ops/KyxDiskSetMethods.h"
#include "kyx/ops/tests/KyxOpsFixture.h"
#include "storlib/Addr.h"

namespace {

using namespace kyxtest;

// KYX0 (owner id 0x11, its cluster partner 0x22): "Mine" (drives 1, 2) held here, "Theirs" (drive 3) held by
// the partner, "Free" (drive 4) by nobody; drives 5 and 6 in no set; a global spare at target 9 that the
// device walk does not report. KYX1 has no cluster partner (its second owner id is 0) and one unowned set.
const char* const kDiskSets =
    "controller name=KYX0 product=P serial=1 ownerId=0x11\n"
    "info computerName=HOSTA\n"
    "partner ownerId=0x22 computerName=HOSTB\n"
    "channel channelNumber=0 channelType=2 speed=320\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 numBlocks=100000 diskSetId=0xD1\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=1 numBlocks=100000 diskSetId=0xD1\n"
    "device channel=0 target=3 lun=0 peripheralType=0 usage=1 numBlocks=100000 diskSetId=0xD2\n"
    "device channel=0 target=4 lun=0 peripheralType=0 usage=1 numBlocks=100000 diskSetId=0xD3\n"
    "device channel=0 target=5 lun=0 peripheralType=0 usage=1 numBlocks=100000\n"
    "device channel=0 target=6 lun=0 peripheralType=0 usage=1 numBlocks=100000\n"
    "diskset id=0xD1 creatorId=0x11 ownerId=0x11 online=1 label=Mine\n"
    "member channel=0 target=1 lun=0\n"
    "member channel=0 target=2 lun=0\n"
    "diskset id=0xD2 creatorId=0x22 ownerId=0x22 online=1 label=Theirs\n"
    "member channel=0 target=3 lun=0\n"
    "diskset id=0xD3 creatorId=0x11 label=Free\n"
    "member channel=0 target=4 lun=0\n"
    "spare kind=global channel=0 target=9 lun=0\n"
    "controller name=KYX1 product=P serial=2 ownerId=0x33\n"
    "info computerName=HOSTC\n"
    "channel channelNumber=0 channelType=2 speed=320\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 numBlocks=100000 diskSetId=0xE1\n"
    "diskset id=0xE1 creatorId=0x33 label=Alone\n"
    "member channel=0 target=1 lun=0\n";

// The description goes in as it stands, without escaping, and the value is always "0". Tests
// compare the whole status text, so a changed word or a second element in the answer fails them.
std::string bad(const std::string& description) {
    return "<badParam description=\"" + description + "\" value=\"0\"/>";
}

// The method is the literal call text the operation reports, placeholders included, and the code
// is the controller library's status. A fault with status=9 on the create therefore expects
// "KyxDiskSet(x,x,KYX_DS_CREATE,x)" with returnCode "9".
std::string api(const std::string& method, int code) {
    return "<api method=\"" + method + "\" returnCode=\"" + std::to_string(code) + "\"/>";
}

// The operations of the KyxDiskSet calls in the call log, in order ("0,10,5").
std::string diskSetCalls() {
    std::string ops;
    for (const std::string& line : kyxsim::callLog())
        if (line.find(" fn=KyxDiskSet ") != std::string::npos) {
            // The leading space keeps a field whose name merely ends in "op" from matching, and 4
            // is the length of " op=". Each KyxDiskSet line is expected to carry the field.
            const size_t at = line.find(" op=") + 4;
            // The number runs to the next space. If the field ends the line, find gives npos and
            // substr takes the rest. The comma is put before each operation but the first, so no
            // calls at all give "".
            ops += (ops.empty() ? "" : ",") + line.substr(at, line.find(' ', at) - at);
        }
    return ops;
}

// The targets keep their order and are not checked against the scenario. Tests rely on that to
// name target 7, which has no device, and target 9, which appears only as a spare.
AddrCollection drivesOf(uint32_t adapter, std::initializer_list<uint32_t> targets) {
    AddrCollection drives;
    for (uint32_t target : targets) drives.push_back(Addr(adapter, Addr::kUnset, Addr::kUnset, 0, target));
    return drives;
}

// Each test starts from a fresh build of the scenario. Tests that build again inside a loop must
// look their sets and drives up again afterwards, because node pointers belong to the tree of one
// build.
class DiskSetMethods : public KyxOps {
protected:
    void SetUp() override { build(kDiskSets); }

    // The controller's disk set of that label.
    KyxArrayC* set(const std::string& label, uint32_t adapter = 0) {
        // The adapter is a position among the system's children, 0 for KYX0 and 1 for KYX1, not an
        // id that is searched for. The cast result is used unchecked, so that child must be an
        // adapter.
        auto* on = dynamic_cast<KyxAdapterC*>(library->getSystem()->getChildList().at(adapter));
        // The type test comes first because the static_cast is only valid for a KyxArray; an
        // adapter has other kinds of children too. The first set with the label wins.
        for (StorObjectC* child : on->getChildList())
            if (child->isInstanceOf("KyxArray") && static_cast<KyxArrayC*>(child)->getLabel() == label)
                return static_cast<KyxArrayC*>(child);
        // Null means that the tree has no such set, which says nothing about the controller: after
        // a rename or a delete the two differ until the next build.
        return nullptr;
    }
    // The address is returned by value, so a test can take it once and go on using it after the
    // set has been renamed.
    Addr addrOf(KyxArrayC* array) {
        Addr addr;
        array->computeAddr(addr);
        return addr;
    }
    // Gives the node's own method of that name if it has one of type M, and otherwise binds a new
    // M to the node. The second way lets a test run an operation on a kind of node that does not
    // offer it, such as a delete on a drive, and so reach the operation's own target check.
    template <class M>
    M& method(StorObjectC* on, const char* name) {
        // A dynamic_cast of null gives null, so a missing method and one of another type both fall
        // through to the new object.
        if (auto* found = dynamic_cast<M*>(on->findMethod(name))) return *found;
        return *new M(on);
    }
    // Counts the nodes in the tree under the fixture's controller, not the sets the simulator
    // holds. It is 3 after a build of the scenario.
    size_t setCount() {
        StorObjectC::Children sets;
        controller->getChildrenOfType(sets, "KyxArray", false, false);
        return sets.size();
    }
    // The cast is unchecked, so the target must be one of the drives the scenario reports, 1 to 6.
    int32_t clusterStateOf(uint32_t target) {
        return static_cast<HardDriveC*>(node(0, target))->getClusterState();
    }
};

// The methods are called directly instead of through the library, because most cases need a target
// of the wrong kind. All of them must be refused before the controller is asked anything, so one
// build serves the whole table.
TEST_F(DiskSetMethods, TargetChecks) {
    struct Case {
        const char* what;
        std::function<int(ApiXmlWriter&)> call;
        int result;
        std::string status;
    };
    StorObjectC* drive = node(0, 5);
    KyxArrayC* mine = set("Mine");
    AddrCollection many;
    // All 65 entries name the same drive, so the count alone has to cause the refusal. Drive 5 is
    // not in "Mine" either, yet the remove case expects the text about too many drives: the count
    // is checked before membership.
    for (uint32_t i = 0; i < 65; ++i) many.push_back(Addr(0, Addr::kUnset, Addr::kUnset, 0, 5));
    const std::string notArray = bad("Could not find KyxArray");
    // Two of the lists start with a good drive and end with a bad one: {5, 7} for the add and {1,
    // 3} for the remove, where 3 belongs to "Theirs". With the empty call log, they show that the
    // whole list is checked before anything is sent. A drive outside the set answers -12, the
    // other refusals -2.
    const Case cases[] = {
        {"create on a set", [&](ApiXmlWriter& s) { return method<KyxCreateDiskSetMethod>(mine, "createDiskSet").createDiskSet(drivesOf(0, {5}), "x", s); }, -2, bad("Could not find KyxController")},
        {"delete all on a drive", [&](ApiXmlWriter& s) { return method<KyxDeleteAllArraysMethod>(drive, "deleteAllArrays").deleteAllArrays(s); }, -2, bad("Could not find KyxController")},
        {"add on a controller", [&](ApiXmlWriter& s) { return method<KyxAddDrivesToDiskSetMethod>(controller, "addDrivesToDiskSet").addDrivesToDiskSet(drivesOf(0, {5}), s); }, -2, notArray},
        {"remove on a drive", [&](ApiXmlWriter& s) { return method<KyxRemoveDrivesFromDiskSetMethod>(drive, "removeDrivesFromDiskSet").removeDrivesFromDiskSet(drivesOf(0, {1}), s); }, -2, notArray},
        {"owner on a drive", [&](ApiXmlWriter& s) { return method<KyxSetDiskSetOwnershipMethod>(drive, "setDiskSetOwnership").setDiskSetOwnership(CLUSTER_STATE_OWNER_1, s); }, -2, notArray},
        {"name on a drive", [&](ApiXmlWriter& s) { return method<KyxSetDiskSetNameMethod>(drive, "setDiskSetName").setDiskSetName("x", s); }, -2, notArray},
        {"spares on a drive", [&](ApiXmlWriter& s) { return method<KyxSetDiskSetSpareEnabledMethod>(drive, "setDiskSetSpareEnabled").setDiskSetSpareEnabled(true, s); }, -2, notArray},
        {"delete on a drive", [&](ApiXmlWriter& s) { return method<KyxDeleteDiskSetMethod>(drive, "deleteDiskSet").deleteDiskSet(s); }, -2, notArray},
        {"65 drives to create", [&](ApiXmlWriter& s) { return method<KyxCreateDiskSetMethod>(controller, "createDiskSet").createDiskSet(many, nullptr, s); }, -2, bad("too many drives specified")},
        {"65 drives to add", [&](ApiXmlWriter& s) { return method<KyxAddDrivesToDiskSetMethod>(mine, "addDrivesToDiskSet").addDrivesToDiskSet(many, s); }, -2, bad("too many drives specified")},
        {"65 drives to remove", [&](ApiXmlWriter& s) { return method<KyxRemoveDrivesFromDiskSetMethod>(mine, "removeDrivesFromDiskSet").removeDrivesFromDiskSet(many, s); }, -2, bad("too many drives specified")},
        {"a channel as drive", [&](ApiXmlWriter& s) { return method<KyxAddDrivesToDiskSetMethod>(mine, "addDrivesToDiskSet").addDrivesToDiskSet(drivesOf(0, {5, 7}), s); }, -2, bad("Target object not a HardDrive object")},
        {"another controller's drive", [&](ApiXmlWriter& s) { return method<KyxCreateDiskSetMethod>(controller, "createDiskSet").createDiskSet(drivesOf(1, {1}), "x", s); }, -2, bad("Target object not a HardDrive object")},
        {"a drive without attachment", [&](ApiXmlWriter& s) { return method<KyxAddDrivesToDiskSetMethod>(mine, "addDrivesToDiskSet").addDrivesToDiskSet(drivesOf(0, {9}), s); }, -2, bad("HardDrive object had no KyxPhysicalDeviceAttach structure.")},
        {"a drive not in the set", [&](ApiXmlWriter& s) { return method<KyxRemoveDrivesFromDiskSetMethod>(mine, "removeDrivesFromDiskSet").removeDrivesFromDiskSet(drivesOf(0, {1, 3}), s); }, -12, bad("Target object not found in array")},
        {"owner 3", [&](ApiXmlWriter& s) { return method<KyxSetDiskSetOwnershipMethod>(mine, "setDiskSetOwnership").setDiskSetOwnership(EnumClusterState(3), s); }, -2, bad("ownerIN is invalid")},
    };
    for (const Case& c : cases) {
        // Without this, calls logged earlier would count against the case and the check for an
        // empty log would mean nothing.
        kyxsim::control("clearlog");
        ApiXmlWriter s(1024);
        EXPECT_EQ(c.call(s), c.result) << c.what;
        EXPECT_EQ(textOf(s), c.status) << c.what;
        EXPECT_EQ(kyxsim::callLog().size(), 0u) << c.what << "\n" << kyxsim::control("log");  // nothing asked
    }
}

// Each case makes one call of the controller library fail and checks the code, the text, the
// handle and the tree. The fault names a function, for some also an operation, and the status to
// return, which must come back as the returnCode.
TEST_F(DiskSetMethods, Refusals) {
    struct Case {
        const char* what;
        const char* fault;
        std::function<int(ApiXmlWriter&)> call;
        std::string status;
    };
    // Some targets are chosen so that the faulted call is reached at all. Taking ownership uses
    // "Free", since asking for "Mine" as owner 1 sends nothing, and the next free name is only
    // asked for when the label is null or empty. The faults on operations 10 and 5 and on the read
    // back strike after the create itself was accepted.
    const Case cases[] = {
        {"create", "fn=KyxDiskSet op=0 status=9", [&](ApiXmlWriter& s) { return method<KyxCreateDiskSetMethod>(controller, "createDiskSet").createDiskSet(drivesOf(0, {5}), "N", s); }, api("KyxDiskSet(x,x,KYX_DS_CREATE,x)", 9)},
        {"create online", "fn=KyxDiskSet op=10 status=2", [&](ApiXmlWriter& s) { return method<KyxCreateDiskSetMethod>(controller, "createDiskSet").createDiskSet(drivesOf(0, {5}), "N", s); }, api("KyxDiskSet(x,x,KYX_DS_ONLINE,x)", 2)},
        {"create take", "fn=KyxDiskSet op=5 status=2", [&](ApiXmlWriter& s) { return method<KyxCreateDiskSetMethod>(controller, "createDiskSet").createDiskSet(drivesOf(0, {5}), "N", s); }, api("KyxDiskSet(x,x,KYX_DS_TAKEOWNERSHIP,x)", 2)},
        {"create read back", "fn=KyxGetDiskSetInfo status=7", [&](ApiXmlWriter& s) { return method<KyxCreateDiskSetMethod>(controller, "createDiskSet").createDiskSet(drivesOf(0, {5}), "N", s); }, api("KyxGetDiskSetInfo(x,x,x)", 7)},
        {"create without a name", "fn=KyxGetNextDiskSetName status=5", [&](ApiXmlWriter& s) { return method<KyxCreateDiskSetMethod>(controller, "createDiskSet").createDiskSet(drivesOf(0, {5}), nullptr, s); }, api("KyxGetNextDiskSetName(x,x,x)", 5)},
        {"add", "fn=KyxDiskSet op=2 status=9", [&](ApiXmlWriter& s) { return method<KyxAddDrivesToDiskSetMethod>(set("Mine"), "addDrivesToDiskSet").addDrivesToDiskSet(drivesOf(0, {5}), s); }, api("KyxDiskSet(x,x,KYX_DS_ADD,x)", 9)},
        {"remove", "fn=KyxDiskSet op=3 status=9", [&](ApiXmlWriter& s) { return method<KyxRemoveDrivesFromDiskSetMethod>(set("Mine"), "removeDrivesFromDiskSet").removeDrivesFromDiskSet(drivesOf(0, {1}), s); }, api("KyxDiskSet(x,x,KYX_DS_REMOVE,x)", 9)},
        {"rename", "fn=KyxDiskSet op=8 status=2", [&](ApiXmlWriter& s) { return method<KyxSetDiskSetNameMethod>(set("Mine"), "setDiskSetName").setDiskSetName("New", s); }, api("KyxDiskSet(x,x,8,x)", 2)},
        {"rename without a name", "fn=KyxGetNextDiskSetName status=2", [&](ApiXmlWriter& s) { return method<KyxSetDiskSetNameMethod>(set("Mine"), "setDiskSetName").setDiskSetName(nullptr, s); }, api("KyxGetNextDiskSetName(x,x,x)", 2)},
        {"spare pool", "fn=KyxDiskSet op=9 status=2", [&](ApiXmlWriter& s) { return method<KyxSetDiskSetSpareEnabledMethod>(set("Mine"), "setDiskSetSpareEnabled").setDiskSetSpareEnabled(true, s); }, api("KyxDiskSet(x,x,KYX_DS_CHANGE_SPARE_POOL,x)", 2)},
        {"delete", "fn=KyxDiskSet op=1 status=9", [&](ApiXmlWriter& s) { return method<KyxDeleteDiskSetMethod>(set("Mine"), "deleteDiskSet").deleteDiskSet(s); }, api("KyxDiskSet(x,x,KYX_DS_DELETE,x)", 9)},
        {"release", "fn=KyxDiskSet op=7 status=2", [&](ApiXmlWriter& s) { return method<KyxSetDiskSetOwnershipMethod>(set("Mine"), "setDiskSetOwnership").setDiskSetOwnership(CLUSTER_STATE_UNOWNED, s); }, api("KyxDiskSet(x,x,KYX_DS_RELEASEOWNERSHIP,x)", 2)},
        {"online after taking", "fn=KyxDiskSet op=10 status=2", [&](ApiXmlWriter& s) { return method<KyxSetDiskSetOwnershipMethod>(set("Free"), "setDiskSetOwnership").setDiskSetOwnership(CLUSTER_STATE_OWNER_1, s); }, api("KyxDiskSet(x,x,KYX_DS_ONLINE,x)", 2)},
        {"read-write open", "fn=KyxOpenAdapter2A op=1 status=8", [&](ApiXmlWriter& s) { return method<KyxDeleteDiskSetMethod>(set("Mine"), "deleteDiskSet").deleteDiskSet(s); }, api("KyxOpenAdapter2A(KYX_ACC_READ_WRITE)", 8)},
    };
    for (const Case& c : cases) {
        // A refused operation may already have changed the controller, as when a set is created
        // but not brought online, so each case needs its own build. The fault is set after it, so
        // that it meets the operation and not the build.
        build(kDiskSets);
        kyxsim::control(std::string("fault ") + c.fault);
        ApiXmlWriter s(1024);
        // Taken after the build and before the call, so that the comparison below shows only what
        // the operation did to the tree.
        const size_t sets = setCount();
        // A read-write open that fails answers -6, a refusal by any other call in the table -5.
        // The std::string makes this a comparison of text instead of pointers.
        EXPECT_EQ(c.call(s), c.what == std::string("read-write open") ? -6 : -5) << c.what;
        EXPECT_EQ(textOf(s), c.status) << c.what;
        // An equality instead of a fixed number, because the table includes a case where the open
        // itself is refused.
        EXPECT_EQ(closes(), openedReadWrite()) << c.what;
        EXPECT_EQ(setCount(), sets) << c.what;  // no node added
    }
}

TEST_F(DiskSetMethods, Create) {
    // A 40-character label is sent as its first 31 characters.
    const std::string label40 = "ABCDEFGHIJ0123456789abcdefghij0123456789";
    ASSERT_EQ(library->createDiskSet(Addr(0), drivesOf(0, {5, 6}), label40.c_str()).getReturn(), 0) << status();
    // Create, online, take ownership. A change of owner on an existing set sends the last two the
    // other way round, "5,10".
    EXPECT_EQ(diskSetCalls(), "0,10,5");
    EXPECT_EQ(countCalls("KyxGetDiskSetInfo"), 1u);
    // The search uses only the start of the label; the full value is then cut out up to the next
    // space and compared. A label sent with more than 31 characters would be found here and fail
    // below. The expected one ends in "abcdefghij0".
    const std::string line = stateLine({"diskset ", "label=ABC"});
    const size_t at = line.find("label=") + 6;
    EXPECT_EQ(line.substr(at, line.find(' ', at) - at), label40.substr(0, 31)) << line;
    KyxArrayC* made = set(label40.substr(0, 31));
    ASSERT_NE(made, nullptr) << kyxsim::control("state");
    // Array ids count from 0 in the tree, so the three built sets have 0 to 2. This is not the
    // controller's disk set id, such as 0xD1.
    EXPECT_EQ(made->getArrayId(), 3u);  // after the three sets the build made
    EXPECT_EQ(made->getClusterState(), KyxArrayC::kOwnedByFirst);
    EXPECT_EQ(made->getOwnerText(), controller->getNodeName1());
    EXPECT_EQ(made->getRecord().online, 1);
    EXPECT_EQ(made->getChildList().size(), 2u);
    // Membership is held in both directions: the set lists its drives as children and each drive
    // points back to its set.
    EXPECT_EQ(static_cast<HardDriveC*>(node(0, 5))->getArray(), made);
    EXPECT_EQ(clusterStateOf(6), 1);
    // All three operations of a create share one read-write handle.
    EXPECT_EQ(readWriteOpens(), 1u);
    EXPECT_EQ(closes(), 1u);

    // Without a label, or with an empty one (how the Java bridge hands over a missing name), the controller
    // names it.
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(none == nullptr ? "null" : "empty");
        // The second pass needs a controller without the set made by the first, or drive 5 would
        // be taken and the name DiskSet1 in use.
        build(kDiskSets);
        ASSERT_EQ(library->createDiskSet(Addr(0), drivesOf(0, {5}), none).getReturn(), 0) << status();
        // The name is asked for on a read-only handle.
        EXPECT_EQ(countCalls("KyxGetNextDiskSetName", {"access=ro"}), 1u) << kyxsim::control("log");
        EXPECT_NE(set("DiskSet1"), nullptr);
        EXPECT_NE(stateLine({"diskset ", "label=DiskSet1"}), "") << kyxsim::control("state");
    }
}

// The steps build on each other and all use the address taken at the start, so their order
// matters: the rename, for example, comes before the lines that look for "Renamed".
TEST_F(DiskSetMethods, AddRemoveRenameSparePoolDelete) {
    KyxArrayC* mine = set("Mine");
    const Addr at = addrOf(mine);
    ASSERT_EQ(library->addDrivesToDiskSet(at, drivesOf(0, {5, 6})).getReturn(), 0) << status();
    EXPECT_EQ(diskSetCalls(), "2");
    EXPECT_EQ(mine->getChildList().size(), 4u);
    EXPECT_EQ(clusterStateOf(5), 1);
    // The simulator prints ids in decimal: 209 is 0xD1, the id of "Mine". The space after the
    // target number keeps target=6 from matching a longer number.
    EXPECT_NE(stateLine({"device ", "target=6 ", "diskSetId=209"}), "") << kyxsim::control("state");

    // Takes out one original member and one just added. Of the drives 1, 2, 5 and 6 the set keeps
    // 2 and 6.
    ASSERT_EQ(library->removeDrivesFromDiskSet(at, drivesOf(0, {1, 5})).getReturn(), 0) << status();
    EXPECT_EQ(mine->getChildList().size(), 2u);
    EXPECT_EQ(static_cast<HardDriveC*>(node(0, 1))->getArray(), nullptr);
    EXPECT_EQ(clusterStateOf(1), 0);
    EXPECT_EQ(stateLine({"device ", "target=1 ", "diskSetId=209"}), "");

    // The rename reaches the controller only; the node keeps its old label. The address still
    // finds the set in the steps that follow.
    ASSERT_EQ(library->setDiskSetName(at, "Renamed").getReturn(), 0) << status();
    EXPECT_NE(stateLine({"diskset ", "label=Renamed"}), "");
    EXPECT_EQ(mine->getLabel(), "Mine");  // until the next build
    ASSERT_EQ(library->setDiskSetSpareEnabled(at, true).getReturn(), 0) << status();
    EXPECT_NE(stateLine({"diskset ", "label=Renamed", "sparePool=1"}), "");
    ASSERT_EQ(library->deleteDiskSet(at).getReturn(), 0) << status();
    EXPECT_EQ(stateLine({"diskset ", "label=Renamed"}), "");
    EXPECT_EQ(set("Mine"), mine);  // the node stays until the next build
    // One read-write open for each of the five operations: add, remove, rename, spare pool and
    // delete.
    EXPECT_EQ(readWriteOpens(), 5u);
    EXPECT_EQ(closes(), 5u);
}

// The operations in the table are 7 to release, 5 to take and 10 to bring online. Nothing is sent
// when the set already has the state asked for, and that still answers 0.
TEST_F(DiskSetMethods, Ownership) {
    struct Case {
        const char* label;
        uint32_t adapter;
        EnumClusterState owner;
        int result;
        const char* calls;  // the KyxDiskSet operations sent
        int32_t clusterState;
        const char* ownerText;  // "" for the node name of the owner asked
    };
    // The refusal for "Theirs" needs no fault: the simulator itself rejects a release by a
    // controller that is not the owner, and the take is then never sent. In the "Alone" row for
    // owner 2, a match of the missing owner with the missing partner's id 0 would answer 0 without
    // a call; the expected "5,10" rules that out.
    const Case cases[] = {
        {"Mine", 0, CLUSTER_STATE_OWNER_1, 0, "", 1, ""},                  // already held: nothing sent
        {"Mine", 0, CLUSTER_STATE_UNOWNED, 0, "7", 0, "Unowned"},
        {"Free", 0, CLUSTER_STATE_UNOWNED, 0, "", 0, "Unowned"},            // nobody's: nothing to give up
        {"Free", 0, CLUSTER_STATE_OWNER_1, 0, "5,10", 1, ""},
        {"Free", 0, CLUSTER_STATE_OWNER_2, 0, "5,10", 2, ""},
        {"Theirs", 0, CLUSTER_STATE_OWNER_2, 0, "", 2, ""},                 // held by the partner already
        {"Theirs", 0, CLUSTER_STATE_OWNER_1, -5, "7", 2, ""},               // only the partner may give it up
        {"Alone", 1, CLUSTER_STATE_OWNER_2, 0, "5,10", 2, ""},              // no partner: unowned is not held by 2
        {"Alone", 1, CLUSTER_STATE_OWNER_1, 0, "5,10", 1, ""},
    };
    for (const Case& c : cases) {
        build(kDiskSets);
        // The node is looked up before the call and read after it, because a change of owner
        // updates the node in place.
        KyxArrayC* target = set(c.label, c.adapter);
        ASSERT_NE(target, nullptr) << c.label;
        const Ret ret = library->setDiskSetOwnership(addrOf(target), c.owner);
        const std::string what = std::string(c.label) + " to " + std::to_string(c.owner);
        EXPECT_EQ(ret.getReturn(), c.result) << what << " " << status();
        EXPECT_EQ(diskSetCalls(), c.calls) << what;
        EXPECT_EQ(target->getClusterState(), c.clusterState) << what;
        auto* on = target->getKyxController();
        // An empty ownerText picks the name by the state expected afterwards, not by the owner
        // asked for. The refused "Theirs" row asks for owner 1 but ends in state 2, so it expects
        // the second node's name.
        const std::string expected = *c.ownerText != '\0' ? c.ownerText
                                     : c.clusterState == 1 ? on->getNodeName1()
                                                           : on->getNodeName2();
        EXPECT_EQ(target->getOwnerText(), expected) << what;
        // Members follow a change of owner (the build leaves them unowned, and an answer without a call
        // changes nothing).
        const int32_t members = *c.calls != '\0' && c.result == 0 ? c.clusterState : 0;
        for (StorObjectC* member : target->getChildList())
            EXPECT_EQ(static_cast<HardDriveC*>(member)->getClusterState(), members) << what;
        EXPECT_EQ(closes(), readWriteOpens()) << what;
    }

    // A take the controller refuses leaves the set and its drives unowned.
    build(kDiskSets);
    // Here the first of the two operations fails. The case "online after taking" in Refusals
    // covers a failure of the second.
    kyxsim::control("fault fn=KyxDiskSet op=5 status=2");
    KyxArrayC* free = set("Free");
    EXPECT_EQ(library->setDiskSetOwnership(addrOf(free), CLUSTER_STATE_OWNER_1).getReturn(), -5);
    EXPECT_EQ(status(), api("KyxDiskSet(x,x,KYX_DS_TAKEOWNERSHIP,x)", 2));
    EXPECT_EQ(free->getClusterState(), 0);
    EXPECT_EQ(clusterStateOf(4), 0);
}

TEST_F(DiskSetMethods, DeleteAllTriesEverySetAndAnswersTheFailure) {
    // The second set ("Theirs") holds a container's partition on drive 3: the controller refuses to delete it.
    std::string scenario = kDiskSets;
    // Lines belong to the controller named before them, so the container has to go in ahead of
    // KYX1 to land on KYX0. The marker must exist in the scenario: inserting at npos would throw.
    scenario.insert(scenario.find("controller name=KYX1"),
                    "container number=0 uid=1 type=2 diskLevel=1 size=51200 name=C\n"
                    "partition status=0 channel=0 target=3 lun=0 start=65536 length=51200\n");
    build(scenario);
    EXPECT_EQ(library->deleteAllArrays(Addr(0)).getReturn(), -5);
    // One delete for each set. The refusal of the second does not stop the third, so "Free" is
    // gone as well.
    EXPECT_EQ(diskSetCalls(), "1,1,1");
    // No fault is set in this test; the 9 is the simulator's own answer for a set still in use by
    // a container. The text holds that one failure and nothing for the two deletes that worked.
    EXPECT_EQ(status(), api("KyxDiskSet(x,x,KYX_DS_DELETE,x)", 9));
    EXPECT_EQ(stateLine({"diskset ", "label=Mine"}), "");
    EXPECT_NE(stateLine({"diskset ", "label=Theirs"}), "");
    EXPECT_EQ(stateLine({"diskset ", "label=Free"}), "");
    // Each delete opens and closes its own read-write handle, the refused one included.
    EXPECT_EQ(readWriteOpens(), 3u);
    EXPECT_EQ(closes(), 3u);

    // KYX1 has a single set and no container, so everything goes and the earlier failure on KYX0
    // does not carry over.
    EXPECT_EQ(library->deleteAllArrays(Addr(1)).getReturn(), 0);
}

}  // namespace
