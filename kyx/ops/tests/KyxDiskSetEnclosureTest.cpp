// Disk sets and SES-2 enclosures in a tree the configuration build made from the simulated controller
// library: owners, members, the enclosure's pages and the slots its elements link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/LogicalDriveC.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/core/SystemC.h"
#include "kyx/core/TreeXmlWriter.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxArrayC.h"
#include "kyx/ops/KyxAttachments.h"
#include "kyx/ops/KyxLibraryMethods.h"
#include "kyx/ops/KyxSes2EnclosureC.h"
#include "platform/machine_root.h"
#include "sim/kyxapi/Store.h"
#include "storlib/Addr.h"

namespace {

// The writer is terminated and its text returned in one go. The text covers what the tree writer
// emits for the node: a disk set with two members still comes out as one self-closed element.
std::string xmlOf(StorObjectC* node) {
    ApiXmlWriter writer(0);
    TreeXmlWriter tree(writer, 4, 0);
    node->accept(tree);
    return writer.getStream().terminate();
}

// Paths go through resolvePath, so the test reads the same mapped file that createFile made. A
// file that can't be opened gives an empty string, not a failure.
std::string readFile(const char* windowsPath) {
    std::ifstream in(stor::platform::resolvePath(windowsPath), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Must return void because ASSERT_EQ does a bare return, which leaves this helper but not the test
// that called it. Opening the stream truncates, so a file left from an earlier run starts empty
// again.
void createFile(const char* windowsPath) {
    const std::string path = stor::platform::resolvePath(windowsPath);
    // Everything before the last slash is the directory; the single quotes keep a path with spaces
    // as one shell word.
    ASSERT_EQ(std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()), 0);
    std::ofstream(path).flush();
}

// A SAS controller with a cluster partner: four drives, the first two with SAS phys, an SES backplane whose
// slot elements name the drives by their phys' addresses, and disk sets of every kind of owner.
const char* const kScenario =
    "controller name=KYX0 product=P serial=1 ownerId=0x1111\n"
    "info computerName=NODE-A\n"
    "partner ownerId=0x2222 computerName=NODE-B\n"
    "channel channelNumber=0 channelType=12 speed=300\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 protocol=1 numBlocks=1000 numUsableBlocks=800 wwn=0x31\n"
    "diskphy phyId=0 sasAddress=5000EE0000000011\n"
    "diskphy phyId=1 sasAddress=5000EE0000000012\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=1 protocol=1 numBlocks=1000 numUsableBlocks=800 wwn=0x32\n"
    "diskphy phyId=0 sasAddress=5000EE0000000021\n"
    "device channel=0 target=3 lun=0 peripheralType=0 usage=1 numBlocks=1000 numUsableBlocks=800 wwn=0x33\n"
    "device channel=0 target=4 lun=0 peripheralType=0 usage=1 numBlocks=1000 numUsableBlocks=800 wwn=0x34\n"
    "device channel=0 target=9 lun=0 peripheralType=13 usage=1 protocol=1 vendor=CORVEX product=BACKPLANE\n"
    // An enclosure the device walk does not reach, then the backplane.
    "enclosure index=0 kind=ses channel=0 target=12 lun=0\n"
    "sestype type=1 text=Slots\n"
    "seselement sas=5000EE0000000011\n"
    "enclosure index=1 kind=ses channel=0 target=9 lun=0 vendor=CORVEX product=BACKPLANE\n"
    "sestype type=1 text=Slots status=0x01000000 descriptor=Slots\n"
    // The drive's second phy names it as well as its first.
    "seselement status=0x01000000 descriptor=\"Slot 0\" sas=5000EE0000000012\n"
    "seselement status=0x01000000 descriptor=\"Slot 1\" sas=5000EE0000000099 sas2=5000EE0000000021\n"
    "seselement status=0x05000000 descriptor=\"Slot 2\"\n"
    "sestype type=2 text=PSU status=0x01000000\n"
    "seselement status=0x01000000 descriptor=\"PSU A\"\n"
    "diskset id=0xD1 creatorId=0xC1 ownerId=0x1111 sparePool=1 online=1 osManaged=0 label=First\n"
    "member channel=0 target=1 lun=0\n"
    "member channel=0 target=2 lun=0\n"
    "diskset id=0xD2 creatorId=0xC2 ownerId=0x2222 label=Second\n"
    "member channel=0 target=3 lun=0\n"
    // A member the device walk did not report: the spare's placeholder there is no member drive.
    "spare kind=global channel=0 target=7 lun=0\n"
    "diskset id=0xD3 ownerId=0 label=Nobody\n"
    "member channel=0 target=7 lun=0\n"
    "diskset id=0xD4 ownerId=0x3333 label=Stranger\n"
    "member channel=0 target=4 lun=0\n";

// Each test gets its tree through build, then finds nodes by address or child type. The nodes
// belong to the library, so any pointer taken from the tree is dead after the next build or
// TearDown.
class DiskSetsAndEnclosures : public ::testing::Test {
protected:
    // The library goes first, so no node of the tree outlives the API it was built through.
    void TearDown() override {
        library.reset();
        KyxUnloadAPI();
    }
    // The old library is destroyed before the simulator gets its new scenario, and the fault is
    // set between installing the scenario and building, so it hits the calls of the build itself.
    // An ASSERT that fails here ends build only; the calling test goes on.
    void build(const std::string& scenario, const char* fault = nullptr) {
        library.reset();
        kyxsim::installScenario(scenario);
        if (fault != nullptr) kyxsim::control(fault);
        library.reset(newKyxStorLib());
        ASSERT_EQ(library->buildSystemConfig().getReturn(), 0);
        // The scenarios describe one controller, so it is the system's first child. at() throws on
        // an empty list instead of reading past it.
        controller = dynamic_cast<KyxAdapterC*>(library->getSystem()->getChildList().at(0));
        ASSERT_NE(controller, nullptr);
    }
    // Only the adapter, channel and device parts are set. The third part is the logical drive
    // number, left unset here so that the address names a physical device.
    StorObjectC* node(uint32_t channel, uint32_t device) {
        return controller->findObject(Addr(0, Addr::kUnset, Addr::kUnset, channel, device), true);
    }
    // Null when the device at the target is not a hard drive, as well as when there is none.
    HardDriveC* drive(uint32_t target) { return dynamic_cast<HardDriveC*>(node(0, target)); }
    // The node is dereferenced unchecked, so the target must be a device in the tree. In kScenario
    // that rules out target 7, which is named as a spare and member but has no device line.
    KyxPhysicalDeviceAttach* attachOf(uint32_t target) {
        return dynamic_cast<KyxPhysicalDeviceAttach*>(node(0, target)->getAttachment());
    }
    // Keeps the order of the controller's child list, which the tests rely on: position i is
    // compared with array id i and with the i-th diskset line of the scenario.
    std::vector<KyxArrayC*> sets() {
        std::vector<KyxArrayC*> found;
        for (StorObjectC* child : controller->getChildList())
            if (auto* set = dynamic_cast<KyxArrayC*>(child)) found.push_back(set);
        return found;
    }
    // Target 9 is the backplane of kScenario. The cast gives null when that device was built as a
    // plain physical device.
    KyxSes2EnclosureC* enclosure() { return dynamic_cast<KyxSes2EnclosureC*>(node(0, 9)); }
    // Needs an enclosure in the tree, since the result of enclosure() is not checked. The elements
    // of all types come in one flat list: for kScenario the three slots, then the power supply at
    // index 3.
    std::vector<Ses2ElementC*> elements() {
        std::vector<Ses2ElementC*> found;
        for (StorObjectC* child : enclosure()->getChildList())
            if (auto* element = dynamic_cast<Ses2ElementC*>(child)) found.push_back(element);
        return found;
    }

    // Owns the system and, through it, every node the helpers return.
    std::unique_ptr<KyxStorLibC> library;
    // Borrowed from the library's tree and set anew by each build.
    KyxAdapterC* controller = nullptr;
};

TEST(KyxArrayOwner, ClusterStateFromTheOwnerIds) {
    struct Case {
        uint64_t owner, first, second;
        int32_t state;
    };
    // The columns are the set's owner, the controller's own id, the partner's id and the expected
    // state: 1 for the first, 2 for the second, 0 for neither. In the last row both ids equal the
    // owner, and the first one wins.
    const Case cases[] = {
        {0x11, 0x11, 0x22, 1}, {0x22, 0x11, 0x22, 2}, {0x33, 0x11, 0x22, 0},
        // No owner is no owner, even on a controller whose handles have no owner id either.
        {0, 0, 0, 0}, {0, 0x11, 0, 0}, {0x11, 0x11, 0x11, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KyxArrayC::clusterStateOf(c.owner, c.first, c.second), c.state)
            << std::hex << c.owner << " " << c.first << " " << c.second;
}

TEST_F(DiskSetsAndEnclosures, DiskSetsWithTheirOwnersAndMembers) {
    build(kScenario);
    const std::vector<KyxArrayC*> found = sets();
    // Has to be an ASSERT: the loop below runs over found and indexes want with the same i.
    ASSERT_EQ(found.size(), 4u);
    struct Want {
        uint64_t id;
        int32_t clusterState;
        const char* owner;
        std::vector<uint32_t> members;
    };
    // Sets owned by either side show that side's computer name with the same controller name.
    // Owner 0x3333 is neither 0x1111 nor 0x2222, so the fourth set reads the same as one with
    // owner 0, yet it keeps its member.
    const Want want[] = {{0xD1, 1, "\\\\NODE-A\\KYX0", {1, 2}},
                         {0xD2, 2, "\\\\NODE-B\\KYX0", {3}},
                         {0xD3, 0, "Unowned", {}},  // its member is only a placeholder
                         {0xD4, 0, "Unowned", {4}}};
    for (uint32_t i = 0; i < found.size(); ++i) {
        KyxArrayC* set = found[i];
        // The array id is the position in the enumeration, separate from the disk set id the
        // record carries.
        EXPECT_EQ(set->getArrayId(), i);
        EXPECT_EQ(set->getDiskSetId(), want[i].id);
        EXPECT_EQ(set->getClusterState(), want[i].clusterState) << i;
        EXPECT_EQ(set->getOwnerText(), want[i].owner) << i;
        std::vector<uint32_t> members;
        for (StorObjectC* member : set->getChildList()) {
            auto* hd = dynamic_cast<HardDriveC*>(member);
            ASSERT_NE(hd, nullptr);
            // The drive points back to its set through getArray while its parent remains the
            // channel, so one drive appears in two child lists but has one parent.
            EXPECT_EQ(hd->getArray(), set);
            EXPECT_EQ(hd->getParent()->isInstanceOf("Channel"), true);  // listed, not moved
            members.push_back(hd->getDeviceId());
        }
        EXPECT_EQ(members, want[i].members) << i;
    }
    // Ids are written in decimal: 0xD1 is 209, 0xC1 is 193 and 0x1111 is 4369. The member count is
    // an attribute, and the two members are not nested in the element.
    EXPECT_EQ(xmlOf(found[0]),
              "<Array typeName=\"KyxArray\" attachmentType=\"none\" adapterID=\"0\" arrayID=\"0\" clusterState=\"1\" "
              "kyxDiskSetId=\"209\" kyxDiskSetCreatorId=\"193\" kyxDiskSetLabel=\"First\" kyxDiskSetOwner=\"\\\\NODE-A\\KYX0\" "
              "kyxDiskSetOwnerId=\"4369\" kyxDiskSetMemberCount=\"2\" kyxDiskSetSparePool=\"1\" kyxDiskSetOnline=\"1\" "
              "kyxDiskSetOsManaged=\"0\"/>\n");
    // Drive 3 is in the second set, so it carries that set's array id 1, not the disk set id 0xD2.
    EXPECT_NE(xmlOf(drive(3)).find(" arrayID=\"1\" "), std::string::npos);

    EXPECT_NE(found[0]->findMethod("setDiskSetOwnership"), nullptr);
    EXPECT_NE(found[0]->findMethod("deleteDiskSet"), nullptr);
}

// A set lists the logical drives whose disk-set id (from their first drive) is its own.
TEST_F(DiskSetsAndEnclosures, LogicalDrivesOfADiskSet) {
    // Container 0 has partitions on both drives, the first on target 1, which carries diskSetId
    // 0xD1. Container 1 lies on target 2 alone, which carries none. The second set has id 0, to
    // show that a drive without a set id is not matched to it.
    build("controller name=KYX0 product=P serial=1 ownerId=0x1111\n"
          "channel channelNumber=0 channelType=12 speed=300\n"
          "device channel=0 target=1 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000 diskSetId=0xD1\n"
          "device channel=0 target=2 lun=0 peripheralType=0 usage=1 numBlocks=100000 numUsableBlocks=90000\n"
          "container number=0 type=2 diskLevel=1 size=2097152 name=OnTheSet\n"
          "partition channel=0 target=1 lun=0 start=65536 length=1048576\n"
          "partition channel=0 target=2 lun=0 start=65536 length=1048576\n"
          "container number=1 type=2 diskLevel=1 size=1048576 name=Beside\n"
          "partition channel=0 target=2 lun=0 start=2097152 length=1048576\n"
          "diskset id=0xD1 ownerId=0x1111 label=First\n"
          "member channel=0 target=1 lun=0\n"
          "diskset id=0 ownerId=0 label=NoId\n");
    ASSERT_EQ(sets().size(), 2u);
    auto* first = dynamic_cast<LogicalDriveC*>(
        controller->findObject(Addr(0, Addr::kUnset, 0, Addr::kUnset, Addr::kUnset), true));
    auto* second = dynamic_cast<LogicalDriveC*>(
        controller->findObject(Addr(0, Addr::kUnset, 1, Addr::kUnset, Addr::kUnset), true));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The first partition decides: target 2 also holds a part of this logical drive and is in no
    // set.
    EXPECT_EQ(first->getArray(), sets()[0]);
    EXPECT_EQ(second->getArray(), nullptr);  // its first drive is in no set
    EXPECT_EQ(sets()[0]->getChildCount(), 2u);  // the drive, then the logical drive
    // Logical drives are appended after the member drives, so code that walks a set's children
    // meets both types.
    EXPECT_EQ(sets()[0]->getChildList().back(), first);
    EXPECT_EQ(sets()[1]->getChildCount(), 0u);  // a set id of 0 names no logical drive
}

TEST_F(DiskSetsAndEnclosures, AControllerWithoutOwnerIdsOwnsNoSet) {
    // The set's owner and the controller's id are both 0 here. A plain comparison would find them
    // equal and report state 1.
    build("controller name=KYX0 product=P serial=1 ownerId=0\n"
          "diskset id=0xD1 ownerId=0 label=Free\n");
    ASSERT_EQ(sets().size(), 1u);
    EXPECT_EQ(sets()[0]->getClusterState(), 0);
    EXPECT_EQ(sets()[0]->getOwnerText(), "Unowned");
}

TEST_F(DiskSetsAndEnclosures, ADiskSetRecordFailingEndsTheEnumeration) {
    // Records count from 0, so a failure at record 2 leaves the sets of records 0 and 1, which are
    // 0xD1 and 0xD2.
    build(kScenario, "fault fn=KyxEnumDiskSets record=2 status=2");
    ASSERT_EQ(sets().size(), 2u);
    EXPECT_EQ(sets()[1]->getDiskSetId(), 0xD2u);
    // Members are handled differently from sets: a failing member record is skipped and the walk
    // goes on. Of targets 1 and 2 in the first set one remains, and all four sets are still there.
    build(kScenario, "fault fn=KyxEnumDiskSetMembers record=0 status=2 times=1");
    ASSERT_EQ(sets().size(), 4u);
    EXPECT_EQ(sets()[0]->getChildCount(), 1u);  // the member reported with a failure is left out
    // With no record given, the enumeration fails at its start; the build still returns 0 and the
    // controller simply has no sets.
    build(kScenario, "fault fn=KyxEnumDiskSets status=2");
    EXPECT_TRUE(sets().empty());
}

TEST_F(DiskSetsAndEnclosures, SesElementsLinkTheDrivesInTheirSlots) {
    build(kScenario);
    KyxSes2EnclosureC* ses = enclosure();
    ASSERT_NE(ses, nullptr);
    // The index is that of the enclosure record, not a count of enclosures in the tree. Record 0
    // sits at target 12, where there is no device, and still uses up index 0.
    EXPECT_EQ(ses->getEnclosureIndex(), 1u);
    EXPECT_EQ(ses->getKyxController(), controller);
    auto* attach = dynamic_cast<KyxEnclosureAttach*>(ses->getAttachment());
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(attach->getEnclosureId(), 1u);

    const std::vector<Ses2ElementC*> found = elements();
    ASSERT_EQ(found.size(), 4u);
    // Slot 0 gives the address ending in 12, the second phy of drive 1, so a match on any phy is
    // enough. In slot 1 the address ending in 99 belongs to no drive, and the link comes from the
    // second address, ending in 21.
    EXPECT_EQ(found[0]->getDevice(), drive(1));
    EXPECT_EQ(found[1]->getDevice(), drive(2));
    EXPECT_EQ(found[2]->getDevice(), nullptr);  // no address
    EXPECT_EQ(found[3]->getDevice(), nullptr);  // not a slot
    // The link is checked from the drive's side too. Enclosure 0 also names drive 1, by its first
    // phy, but drive 1 must report enclosure 1. Targets 1 and 2 sit in elements 0 and 1, hence
    // target - 1.
    for (uint32_t target : {1u, 2u}) {
        EXPECT_EQ(attachOf(target)->getEnclosureId(), 1u) << target;
        EXPECT_EQ(attachOf(target)->getSesElement(), found[target - 1]) << target;
        EXPECT_EQ(attachOf(target)->getSafteSlotNum(), KyxPhysicalDeviceAttach::kUnset);
    }
    // Drive 3 has no phys in the scenario, so no slot address can match it.
    EXPECT_EQ(attachOf(3)->getEnclosureId(), KyxPhysicalDeviceAttach::kUnset);
    EXPECT_EQ(attachOf(3)->getSesElement(), nullptr);
    const std::string xml = xmlOf(ses);
    // rfind with position 0 can match at the start only, which makes this a prefix test.
    EXPECT_EQ(xml.rfind("<SESEnclosureDevice typeName=\"KYXSESEnclosureDevice\" attachmentType=\"KyxEnclosureAttach\" ", 0),
              0u)
        << xml;
    EXPECT_NE(xml.find("descriptor=\"Slot 1\" protocolIdentifier=\"6\" notAllPhys=\"0\" deviceID=\"2\" channelID=\"0\""),
              std::string::npos)
        << xml;
}

TEST_F(DiskSetsAndEnclosures, AnAddressTwoDrivesClaimGoesToTheFirstOnly) {
    // Both drives answer the same phy address; the second slot names it too.
    std::string scenario = kScenario;
    // find returns the first hit, which is the phy line of drive 2, since the slot line with the
    // same address comes later. Replacing 16 characters swaps the address and keeps the newline.
    scenario.replace(scenario.find("5000EE0000000021\n"), 16, "5000EE0000000012");
    // The 21 characters are the five of the key plus the 16 of the address. Slot 0 now names an
    // address that both drives have, and slot 1 reaches the same address through its second entry.
    scenario.replace(scenario.find("sas2=5000EE0000000021"), 21, "sas2=5000EE0000000012");
    build(scenario);
    const std::vector<Ses2ElementC*> found = elements();
    EXPECT_EQ(found[0]->getDevice(), drive(1));
    EXPECT_EQ(found[1]->getDevice(), drive(2));  // drive 1 is taken: the next that matches
    EXPECT_EQ(attachOf(1)->getSesElement(), found[0]);
    EXPECT_EQ(attachOf(2)->getSesElement(), found[1]);
}

// Either side of a slot link may die first; neither leaves the other pointing at it.
TEST_F(DiskSetsAndEnclosures, SlotLinksDieWithEitherSide) {
    build(kScenario);
    Ses2ElementC* slot0 = elements().at(0);
    // The drive is linked from its slot element and listed in a disk set while its channel holds
    // it; it is deleted directly, with the rest of the tree still in use.
    delete drive(1);
    EXPECT_EQ(slot0->getDevice(), nullptr);
    EXPECT_EQ(xmlOf(enclosure()).find("deviceID=\"1\""), std::string::npos);
    // Fetched before the enclosure is deleted. It belongs to drive 2, which is still alive, so it
    // can be read afterwards.
    KyxPhysicalDeviceAttach* second = attachOf(2);
    delete enclosure();
    EXPECT_EQ(second->getSesElement(), nullptr);
    // The element this drive was linked to is already gone, so its deletion must not reach for it.
    delete drive(2);
}

TEST_F(DiskSetsAndEnclosures, AnEnclosureServicesDeviceWithoutRecordIsAPlainDevice) {
    std::string scenario = kScenario;
    // 45 is the length of the text searched for, and the new text is as long. The record moves to
    // target 8, where there is no device, which leaves the backplane at target 9 without a record.
    scenario.replace(scenario.find("enclosure index=1 kind=ses channel=0 target=9"), 45,
                     "enclosure index=1 kind=ses channel=0 target=8");
    build(scenario);
    StorObjectC* device = node(0, 9);
    EXPECT_EQ(std::string(device->typeName()), "PhysicalDevice");
    ASSERT_NE(device->getAttachment(), nullptr);
    EXPECT_EQ(std::string(device->getAttachment()->typeName()), "KyxPhysicalDeviceAttach");
    // No SES enclosure means no slot elements, so the drive stays unlinked although the scenario
    // still lists its address.
    EXPECT_EQ(attachOf(1)->getSesElement(), nullptr);
}

TEST_F(DiskSetsAndEnclosures, PagesReadInOrderUntilOneFails) {
    struct Case {
        const char* fault;
        const char* read;  // the pages read, as "0 1 2 7 10"
        bool elements;
    };
    // Reading stops at the first failure: with page 2 failing, pages 7 and 10 stay unread too.
    // Elements need all five pages, so even a failure on page 10, the last, leaves the enclosure
    // without any.
    const Case cases[] = {
        {nullptr, "0 1 2 7 10", true},
        {"fault fn=KyxEnclosureMgt op=100 page=2 status=2", "0 1", false},
        {"fault fn=KyxEnclosureMgt op=100 page=10 status=7", "0 1 2 7", false},
        {"fault fn=KyxEnclosureMgt op=100 page=0 status=2", "", false},
    };
    for (const Case& c : cases) {
        build(kScenario, c.fault);
        KyxSes2EnclosureC* ses = enclosure();
        ASSERT_NE(ses, nullptr) << c.read;
        std::string read;
        for (uint8_t code : {0, 1, 2, 7, 10})
            if (ses->pageRead(code)) read += (read.empty() ? "" : " ") + std::to_string(code);
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(!elements().empty(), c.elements) << c.read;
        // The drive's link follows the elements: where none were made, its attachment has no
        // element either.
        EXPECT_EQ(attachOf(1)->getSesElement() != nullptr, c.elements) << c.read;
    }
    // The page buffers and what one request asks for.
    KyxSes2EnclosureC* ses = enclosure();
    // This enclosure is from the last case, where page 0 failed, so the buffers have their full
    // sizes whether or not a page was read.
    EXPECT_EQ(ses->page(0).size, 512u);
    EXPECT_EQ(ses->page(1).size, 2048u);
    EXPECT_EQ(ses->page(2).size, 512u);
    EXPECT_EQ(ses->page(7).size, 2048u);
    EXPECT_EQ(ses->page(10).size, 2048u);
    // Page 3 is not among the pages the class keeps, and asking for it gives null bytes.
    EXPECT_EQ(ses->page(3).bytes, nullptr);
}

TEST_F(DiskSetsAndEnclosures, PageDumpInTheDebugFile) {
    // The file has to exist before the build, since its presence is what turns the dump on. It
    // also starts empty, which the line count below depends on.
    createFile("/var/log/storses.txt");
    build(kScenario, "fault fn=KyxEnclosureMgt op=100 page=2 status=2");
    const std::string dump = readFile("/var/log/storses.txt");
    const char* const titles[] = {
        "\nSES Page0 (supported pages), allocSize=512 bytes, retrieved successfully=yes\n",
        "\n\nSES Page1 (configuration page), allocSize=2048 bytes, retrieved successfully=yes\n",
        "\n\nSES Page2 (enclosure status page), allocSize=512 bytes, retrieved successfully=no\n",
        "\n\nSES Page7 (element descriptor page), allocSize=2048 bytes, retrieved successfully=no\n",
        "\n\nSES Page10 (device element status page), allocSize=2048 bytes, retrieved successfully=no\n"};
    // Each search starts behind the previous title, so the titles must appear in this order and
    // not just somewhere in the dump.
    size_t at = 0;
    for (const char* title : titles) {
        const size_t found = dump.find(title, at);
        ASSERT_NE(found, std::string::npos) << title;
        at = found + std::strlen(title);
    }
    // Page 0 as the enclosure answered it: codes 0, 1, 2, 7, 10.
    EXPECT_NE(dump.find("0000:  00 00 00 05 00 01 02 07  ........\n0008:  0a 00 00 00 00 00 00 00  ........\n"),
              std::string::npos)
        << dump.substr(0, 300);
    // A page not read holds the fill it got before the reads; one line per 8 bytes.
    const size_t page2 = dump.find("SES Page2");
    // 0x01f8 is 504, the offset of the last 8 bytes of a 512-byte page. Searching from the title
    // of page 2 keeps the match from coming out of page 0, which is as long.
    EXPECT_NE(dump.find("01f8:  cd cd cd cd cd cd cd cd  ........\n", page2), std::string::npos);
    const size_t lines = size_t(std::count(dump.begin(), dump.end(), '\n'));
    // The buffers add up to 7168 bytes, which makes 896 lines of 8. The first title holds 2
    // newlines and the other four hold 3 each, so 14 more give 910.
    EXPECT_EQ(lines, (512 + 2048 + 512 + 2048 + 2048) / 8 + 2 + 4 * 3);

    // Appended at the end on the next build.
    build(kScenario);
    // The old dump must still be the start of the file, so the second build neither truncated nor
    // rewrote it.
    EXPECT_EQ(readFile("/var/log/storses.txt").rfind(dump, 0), 0u);
    // Page 10 was marked "no" by the first build, so this "yes" can only come from the second.
    EXPECT_NE(readFile("/var/log/storses.txt").find("SES Page10 (device element status page), allocSize=2048 bytes, "
                                                    "retrieved successfully=yes\n"),
              std::string::npos);
}

TEST_F(DiskSetsAndEnclosures, NoDebugFileNoDump) {
    // Another test may have left the file behind. The result is ignored because a file that isn't
    // there is just as good.
    std::remove(stor::platform::resolvePath("/var/log/storses.txt").c_str());
    // Page 0 fails, so no answer overwrites its buffer and the check below sees what it held
    // before the reads.
    build(kScenario, "fault fn=KyxEnclosureMgt op=100 page=0 status=2");
    EXPECT_FALSE(std::ifstream(stor::platform::resolvePath("/var/log/storses.txt")).good());
    // Without the file a page buffer is not filled before the reads.
    const SesPage page0 = enclosure()->page(0);
    // All 512 bytes are zero; with the debug file present they would hold the 0xcd fill instead.
    EXPECT_EQ(std::count(page0.bytes, page0.bytes + page0.size, 0), 512);
}

}  // namespace
