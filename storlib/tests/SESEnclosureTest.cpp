// SES enclosures: pages into SAF-TE blocks, SES-2 pages into element nodes, slot lookup by SAS address.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storlib/FilterCollection.h"
#include "storlib/SESEnclosure.h"
#include "storlib/tests/EnclosureTestSupport.h"
#include "storlib/tests/RecordingWriter.h"
#include "storlib/tests/SesPageBuilder.h"

using encltest::toBuffer;
using sespage::Element;
using sespage::Phy;
using sespage::TypeGroup;
using sespage::element;
using sespage::group;

namespace {

// Tree nodes do not delete their children; the owner of a subtree does.
struct SubtreeDeleter {
    // The children go first, because they can no longer be reached once the node itself is
    // deleted.
    void operator()(RaidObject* node) const {
        node->deleteAllChildren();
        delete node;
    }
};
// The owner of a test tree. Plain pointers taken from getChild are good only while this owner
// lives and the child has not been replaced.
template <class T>
using Owned = std::unique_ptr<T, SubtreeDeleter>;

// A status word from its four bytes, byte 0 (the common status byte) first.
constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    // Byte 0 lands in the lowest bits, so word(1, 0, 0, 0x10) is 0x10000001, or 268435457 in the
    // attribute texts below. The 0x10 of byte 3 is bit 28.
    return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}

// A slot with one phy. It keeps the default protocol of Element, which the nodes built from it
// report as 6. The attached address is the same for every slot, so lookups can tell slots apart
// only by the phy's own address.
Element sasSlot(uint32_t status, const char* text, uint64_t address, uint8_t phy = 0) {
    Element e;
    e.status = status;
    e.descriptor = text;
    e.phys.push_back(Phy{phy, address, 0x5000000000000ABCull});
    return e;
}

Element otherSlot(uint32_t status, const char* text) {
    Element e;
    e.status = status;
    e.descriptor = text;
    // The plain device node made from such a slot reports protocol 15, not this 0.
    e.protocol = 0;  // not SAS: no phys
    return e;
}

// A drive outside any tree whose SAS address is held by its phy child. The address is written as
// 16 hex digits without a prefix, the form in which SASPhy returns it.
Owned<HardDrive> driveWithAddress(const char* address) {
    Owned<HardDrive> d(new HardDrive(nullptr, nullptr, 1, 1000, PD_STATE_ONLINE, "V", "M", "S", "F", false,
                            HD_CACHE_WRITE_BACK, false, false, false, "", false));
    d->addChild(new SASPhy(0, address, 0, 8, 0, "5000000000000ABC", 0, 0, 0, 0, 0, 0, 0, 0, 0, false, 0, 0));
    return d;
}

// ---- SESEnclosureDevice ----------------------------------------------------------------------------------

Owned<SESEnclosureDevice> sesEnclosure(const sespage::Enclosure& e) {
    Owned<SESEnclosureDevice> enc(
        new SESEnclosureDevice(nullptr, nullptr, 15, "V", "SES", "", "0001", PD_STATE_STANDBY, ""));
    // The configuration page goes in first, because the status page does not itself say which
    // types its elements have or how many there are.
    enc->setConfigurationPage(toBuffer(e.singleEnclosureConfigurationPage()));
    enc->setStatusPage(toBuffer(e.statusPage()));
    return enc;
}

TEST(SESEnclosureDeviceTest, TurnsElementStatusIntoSafteBlocks) {
    sespage::Enclosure e;
    // Byte 1 carries the slot number. Slots 4 and 9 sit at positions 0 and 1, so findSlot(9) below
    // answers 1.
    TypeGroup devices = group(1, {element(word(1, 4, 0, 0)), element(word(1, 9, 0, 0))}, "Disks");
    TypeGroup supplies = group(2, {}, "Power");
    // code 1/3 with and without bit 28, code 2/4 with and without, 5, 7, and an unlisted code.
    for (uint32_t w : {word(1, 0, 0, 0x10), word(3, 0, 0, 0), word(2, 0, 0, 0x10), word(4, 0, 0, 0), word(5, 0, 0, 0),
                       word(7, 0, 0, 0), word(6, 0, 0, 0)}) {
        supplies.elements.push_back(element(w));
    }
    TypeGroup cooling = group(3);
    for (uint8_t code : {1, 2, 3, 4, 5, 6, 0}) cooling.elements.push_back(element(word(code, 0, 0, 0)));
    // Byte 2 is the temperature and reaches getTemperature unchanged. The 0x02 in byte 3 of the
    // second sensor is what sets the temperature flags to 0x80.
    TypeGroup temps = group(4, {element(word(1, 0, 45, 0)), element(word(1, 0, 50, 0x02))});
    // Only the second lock has bit 0 of byte 3 set, and that is enough for a door lock status of
    // 1.
    TypeGroup locks = group(5, {element(word(1, 0, 0, 0)), element(word(1, 0, 0, 0x01))});
    TypeGroup alarms = group(6, {element(word(1, 0, 0, 0x04))});
    TypeGroup other = group(14, {element(word(1, 0xAA, 0, 0))});
    // The type 14 group appears in none of the SAF-TE counts but still takes up room in the status
    // page. It stands before the alarm, so the speaker is read correctly only if its element is
    // stepped over.
    e.groups = {devices, supplies, cooling, temps, locks, other, alarms};

    auto enc = sesEnclosure(e);
    ASSERT_TRUE(enc->isSESDataValid());
    EXPECT_EQ(enc->getTypeDescriptorHeaders().size(), 7u);
    // Groups without a text are left out, so a position in this list is not a position in the
    // headers: seven headers give two texts here.
    EXPECT_EQ(enc->getTypeDescriptorTexts(), (std::vector<std::string>{"Disks", "Power"}));
    EXPECT_EQ(enc->getDeviceStatus(), (std::vector<uint32_t>{word(1, 4, 0, 0), word(1, 9, 0, 0)}));

    enc->initSafteData();
    ASSERT_TRUE(enc->isSAFTEDataValid());
    // The conversion adds two children, the configuration block first and the status block second;
    // the casts below rely on that order.
    ASSERT_EQ(enc->getChildCount(), 2u);
    auto* config = dynamic_cast<SafteConfig*>(enc->getChild(0));
    auto* status = dynamic_cast<SafteStatus*>(enc->getChild(1));
    ASSERT_NE(config, nullptr);
    ASSERT_NE(status, nullptr);
    // doorLockPresent and speakerPresent carry the number of elements found, so two locks give 2.
    EXPECT_EQ(RecordingWriter::of(*config),
              "fanCount:int=7 powerSupplyCount:int=7 slotCount:int=2 doorLockPresent:int=2 tempSensorCount:int=2 "
              "speakerPresent:int=1 celsius:bool=true");
    // Codes 1 and 3 give 0, codes 2 and 4 give 1, code 5 gives 2, and the remaining codes 6 and 0
    // give 0x80.
    const uint8_t fans[] = {0, 1, 0, 1, 2, 0x80, 0x80};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(status->getFanStatus(i), fans[i]) << "fan " << i;
    // Codes 1 and 3 give 0x00, codes 2 and 4 give 0x10, and bit 28 adds 0x01: code 2 with the bit
    // is 0x11, code 4 without it is 0x10. Code 5 gives 0x20, code 7 gives 0x21 and the unlisted
    // code 6 gives 0x80.
    const uint8_t ps[] = {0x01, 0x00, 0x11, 0x10, 0x20, 0x21, 0x80};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(status->getPowerSupplyStatus(i), ps[i]) << "power supply " << i;
    EXPECT_EQ(status->findSlot(9), 1u);
    EXPECT_EQ(status->getTemperature(0), 45);
    EXPECT_EQ(status->getTemperature(1), 50);
    EXPECT_EQ(status->getTempFlags1(), 0x80);
    EXPECT_EQ(status->getDoorLockStatus(), 1);
    EXPECT_EQ(status->getSpeakerStatus(), 1);

    // A second conversion replaces the blocks instead of adding more.
    enc->initSafteData();
    EXPECT_EQ(enc->getChildCount(), 2u);
    // A status page read again (a later poll) replaces the element lists: two slots stay two.
    enc->setStatusPage(toBuffer(e.statusPage()));
    EXPECT_EQ(enc->getDeviceStatus().size(), 2u);
    enc->initSafteData();
    // The block is fetched again because the config pointer from above belongs to a block that has
    // since been replaced.
    EXPECT_EQ(dynamic_cast<SafteConfig*>(enc->getChild(0))->getSlotCount(), 2);
}

TEST(SESEnclosureDeviceTest, QuietEnclosureAndMissingDoorLock) {
    sespage::Enclosure e;
    e.groups = {group(4, {element(word(1, 0, 30, 0))}),
                group(6, {element(word(1, 0, 0, 0x30))})};  // alarm: bits above 27 only
    auto enc = sesEnclosure(e);
    enc->initSafteData();
    auto* status = dynamic_cast<SafteStatus*>(enc->getChild(1));
    ASSERT_NE(status, nullptr);
    // With no lock group at all the status is 0x80, which keeps a missing lock apart from the
    // value 1 seen in the test above.
    EXPECT_EQ(status->getDoorLockStatus(), 0x80);
    EXPECT_EQ(status->getSpeakerStatus(), 0);
    EXPECT_EQ(status->getTempFlags1(), 0);
}

TEST(SESEnclosureDeviceTest, ShortStatusPageLeavesTheDataInvalid) {
    sespage::Enclosure e;
    e.groups = {group(1, {element(word(1, 1, 0, 0)), element(word(1, 2, 0, 0))})};
    auto page = e.statusPage();
    // Takes off four bytes, the status word of the second slot.
    page.resize(page.size() - 4);
    // The length field counts the bytes behind the first four. It is adjusted to the shorter page,
    // so the page agrees with itself and falls short only of what the configuration page
    // announces.
    page[3] = uint8_t(page.size() - 4);
    SESEnclosureDevice enc(nullptr, nullptr, 15, "V", "SES", "", "0001", PD_STATE_STANDBY, "");
    enc.setConfigurationPage(toBuffer(e.singleEnclosureConfigurationPage()));
    enc.setStatusPage(toBuffer(page));
    EXPECT_FALSE(enc.isSESDataValid());
    // The slot read before the page ran out is kept, so a filled list alone does not mean valid
    // data.
    EXPECT_EQ(enc.getDeviceStatus().size(), 1u);
}

TEST(SESEnclosureDeviceTest, NamesAndAttributes) {
    SESEnclosureDevice enc(nullptr, nullptr, 15, "V", "SES", "", "0001", PD_STATE_STANDBY, "");
    EXPECT_EQ(enc.getDeviceType(), PD_TYPE_ENCLOSURE);
    EXPECT_STREQ(enc.typeName(), "SESEnclosureDevice");
    EXPECT_STREQ(enc.serializedName(), "Enclosure");
    EXPECT_TRUE(enc.isInstanceOf("PhysicalDevice"));
    // isInstanceOf goes by type names. Enclosure is only the serialized name, so it does not
    // match.
    EXPECT_FALSE(enc.isInstanceOf("Enclosure"));
    std::string attrs = RecordingWriter::of(enc);
    // Only the last two attributes are compared; whatever is written before them is left open.
    // safteDataValid is false because initSafteData was not called.
    EXPECT_TRUE(attrs.ends_with(" sataPort:int=2147483647 safteDataValid:bool=false")) << attrs;
}

// ---- Supported pages (both SES kinds) --------------------------------------------------------------------

TEST(SupportedPagesTest, ReadsTheCodesThePageHolds) {
    // One raw page and the codes both enclosure classes must answer for it. In the page whose
    // length is 0x0100, 256 codes are claimed but only two bytes follow, so 1 and 2 are the whole
    // list.
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        bool accepted;
        std::vector<uint8_t> supported;
        std::vector<uint8_t> unsupported;
    } cases[] = {
        {"typical", sespage::Enclosure::supportedPages({0, 1, 2, 7, 0x0A, 0x0E}), true, {0, 1, 2, 7, 0x0A, 0x0E}, {5}},
        {"wrong page code", {0x01, 0, 0, 2, 1, 2}, false, {}, {1, 2}},
        {"too short", {0, 0, 0, 0}, false, {}, {0}},
        // The length claims more codes than the buffer holds: only the codes present count.
        {"length beyond the buffer", {0, 0, 0x01, 0x00, 1, 2}, true, {1, 2}, {0}},
        // Bytes behind the page's own length are not codes.
        {"bytes behind the page", {0, 0, 0, 2, 1, 2, 7, 7}, true, {1, 2}, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SES2EnclosureDevice ses2(nullptr, nullptr, 15, "V", "M", "", "0001", PD_STATE_STANDBY, "");
        SESEnclosureDevice ses(nullptr, nullptr, 15, "V", "M", "", "0001", PD_STATE_STANDBY, "");
        ses2.setSupportedDiagnosticPages(toBuffer(c.page));
        ses.setSupportedDiagnosticPages(toBuffer(c.page));
        // Acceptance is asked only of the SES2 class. For the other class the code lookups below
        // have to show it.
        EXPECT_EQ(ses2.isSupportedPagesValid(), c.accepted);
        for (uint8_t code : c.supported) {
            EXPECT_TRUE(ses2.supportsDiagnosticPage(code)) << int(code);
            EXPECT_TRUE(ses.supportsDiagnosticPage(code)) << int(code);
        }
        // For a refused page, the codes listed here include those in its bytes, so nothing may be
        // taken over from it.
        for (uint8_t code : c.unsupported) {
            EXPECT_FALSE(ses2.supportsDiagnosticPage(code)) << int(code);
            EXPECT_FALSE(ses.supportsDiagnosticPage(code)) << int(code);
        }
    }
}

// ---- SES2EnclosureDevice pages -----------------------------------------------------------------------------

Owned<SES2EnclosureDevice> ses2(const char* model = "M") {
    return Owned<SES2EnclosureDevice>(
        new SES2EnclosureDevice(nullptr, nullptr, 15, "V", model, "", "0001", PD_STATE_STANDBY, ""));
}

// Runs the same steps on four setters through member pointers: a wrong code, an empty buffer, then
// the right page.
TEST(SES2PagesTest, SettersTakeOnlyTheirOwnPageCode) {
    sespage::Enclosure e;
    e.groups = {group(1, {element(0)})};
    struct Case {
        const char* name;
        void (SES2EnclosureDevice::*set)(const Buffer&);
        bool (SES2EnclosureDevice::*valid)() const;
        std::vector<uint8_t> good;
    } cases[] = {
        {"configuration", &SES2EnclosureDevice::setConfigurationPage,
         &SES2EnclosureDevice::isConfigurationPageValid, e.configurationPage()},
        {"status", &SES2EnclosureDevice::setStatusPage, &SES2EnclosureDevice::isStatusPageValid, e.statusPage()},
        {"element descriptor", &SES2EnclosureDevice::setElementDescriptorPage,
         &SES2EnclosureDevice::isElementDescriptorPageValid, e.elementDescriptorPage()},
        {"additional status", &SES2EnclosureDevice::setDeviceElementStatusPage,
         &SES2EnclosureDevice::isAdditionalStatusValid, e.additionalElementStatusPage()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without any other page, so a status or descriptor page must count as
        // valid even when no configuration page has been set.
        auto enc = ses2();
        auto wrong = c.good;
        // Code 5 belongs to none of the four pages, so each setter has to refuse it.
        wrong[0] = 0x05;
        ((*enc).*c.set)(toBuffer(wrong));
        EXPECT_FALSE(((*enc).*c.valid)());
        ((*enc).*c.set)(Buffer());
        EXPECT_FALSE(((*enc).*c.valid)());
        ((*enc).*c.set)(toBuffer(c.good));
        // The two refused pages before this one must not keep a good page from being accepted.
        EXPECT_TRUE(((*enc).*c.valid)());
    }
}

TEST(SES2PagesTest, ConfigurationPageSumsTheHeadersOfEverySubenclosure) {
    sespage::Enclosure e;
    e.subenclosures = {sespage::subenclosure(0), sespage::subenclosure(1)};
    e.groups = {group(1, {}, "Slots", 0), group(2, {}, "", 0), group(3, {}, "Fans", 1)};
    auto enc = ses2();
    enc->setConfigurationPage(toBuffer(e.configurationPage()));
    EXPECT_TRUE(enc->isConfigurationPageValid());
    // Two headers come from the first subenclosure and one from the second. The subenclosure ID in
    // a header tells which one it belongs to.
    ASSERT_EQ(enc->getNumberOfElementTypesSupported(), 3);
    auto headers = enc->getTypeDescriptorHeaders();
    EXPECT_EQ(headers[2].elementType, 3);
    EXPECT_EQ(headers[2].subenclosureID, 1);
    EXPECT_EQ(enc->getTypeDescriptorTexts(), (std::vector<std::string>{"Slots", "Fans"}));
    // Byte 1 counts the subenclosures beyond the primary one, so two subenclosures give 1.
    EXPECT_EQ(enc->getConfigurationPage().getByte(1), 1);
}

TEST(SES2PagesTest, TruncatedConfigurationPageTakesNoHeaders) {
    sespage::Enclosure e;
    e.groups = {group(1, {}, "Slots"), group(2, {}, "Power")};
    auto full = e.configurationPage();
    // The texts Slots and Power end the page and take ten bytes. A cut of 3 stops inside Power, a
    // cut of 6 reaches into Slots, and a cut of 30 goes past both texts into the descriptors
    // before them.
    for (size_t cut : {size_t(3), size_t(6), size_t(30)}) {
        SCOPED_TRACE(cut);
        auto page = full;
        page.resize(page.size() - cut);
        auto enc = ses2();
        enc->setConfigurationPage(toBuffer(page));
        EXPECT_FALSE(enc->isConfigurationPageValid());
        // All or nothing: even when only part of the last text is lost, no header is taken over.
        EXPECT_EQ(enc->getNumberOfElementTypesSupported(), 0);
    }
}

// ---- initSESData ---------------------------------------------------------------------------------------

// A mixed enclosure: a device slot that is not SAS between two SAS ones, power supplies, array device slots,
// and an alarm.
sespage::Enclosure mixedEnclosure() {
    sespage::Enclosure e;
    TypeGroup devices = group(1, {}, "Disk slots");
    // The text of the whole group stands before the slot texts. A reader that did not step over it
    // would name slot 0 All disks.
    devices.overallDescriptor = "All disks";
    devices.elements = {sasSlot(word(1, 0, 0, 0), "Slot 0", 0x5000EE0000000001ull, 1),
                        otherSlot(word(1, 0, 0, 0), "Slot 1"),
                        sasSlot(word(1, 0, 0, 0), "Slot 2", 0x5000EE0000000003ull)};
    // A second phy on the same slot, with its own address, so a slot can be found by either of two
    // addresses.
    devices.elements[0].phys.push_back(Phy{2, 0x5000EE0000000011ull, 0x5000000000000ABDull});
    devices.elements[2].notAllPhys = true;
    TypeGroup supplies = group(2, {element(word(1, 0, 0, 0x10), "PSU A"), element(word(2, 0, 0, 0), "PSU B")}, "Power");
    TypeGroup array = group(23);
    // The array and alarm groups set this flag and the disk and power groups do not, so the walk
    // over the additional status page meets both kinds of group.
    array.overallAdditional = true;
    array.elements = {sasSlot(word(1, 0, 0, 0), "Array 0", 0x5000EE0000000021ull),
                      sasSlot(word(1, 0, 0, 0), "Array 1", 0x5000EE0000000022ull)};
    TypeGroup alarm = group(6, {element(word(1, 0, 0, 0), "Beeper")});
    alarm.overallAdditional = true;
    e.groups = {devices, supplies, array, alarm};
    return e;
}

Owned<SES2EnclosureDevice> loaded(const sespage::Enclosure& e, bool descriptors = true,
                                            bool additional = true) {
    // The pages are stored first and initSESData runs last, because it builds the nodes from the
    // pages set by then. The two flags leave out the optional pages.
    auto enc = ses2();
    enc->setConfigurationPage(toBuffer(e.configurationPage()));
    enc->setStatusPage(toBuffer(e.statusPage()));
    if (descriptors) enc->setElementDescriptorPage(toBuffer(e.elementDescriptorPage()));
    if (additional) enc->setDeviceElementStatusPage(toBuffer(e.additionalElementStatusPage()));
    enc->initSESData();
    return enc;
}

TEST(InitSESDataTest, BuildsOneNodePerElementWithSasPhys) {
    auto enc = loaded(mixedEnclosure());
    ASSERT_TRUE(enc->isSESDataValid());
    // Three disk slots, two power supplies, two array slots and one alarm make eight nodes, in the
    // order of the groups. Group entries get no node of their own.
    ASSERT_EQ(enc->getChildCount(), 8u);
    struct Expect {
        const char* type;
        const char* attributes;
        size_t phys;
    } expected[] = {
        {"SESDeviceSAS",
         "status:ulong=1 descriptor:text=Slot 0 elementType:int=1 protocolIdentifier:int=6 notAllPhys:bool=false", 2},
        {"SESDevice", "status:ulong=1 descriptor:text=Slot 1 elementType:int=1 protocolIdentifier:int=15", 0},
        {"SESDeviceSAS",
         "status:ulong=1 descriptor:text=Slot 2 elementType:int=1 protocolIdentifier:int=6 notAllPhys:bool=true", 1},
        {"SESElement", "status:ulong=268435457 descriptor:text=PSU A elementType:int=2", 0},
        {"SESElement", "status:ulong=2 descriptor:text=PSU B elementType:int=2", 0},
        {"SESArrayDeviceSAS",
         "status:ulong=1 descriptor:text=Array 0 elementType:int=23 protocolIdentifier:int=6 notAllPhys:bool=false",
         1},
        {"SESArrayDeviceSAS",
         "status:ulong=1 descriptor:text=Array 1 elementType:int=23 protocolIdentifier:int=6 notAllPhys:bool=false",
         1},
        {"SESElement", "status:ulong=1 descriptor:text=Beeper elementType:int=6", 0},
    };
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        RaidObject* node = enc->getChild(i);
        EXPECT_STREQ(node->typeName(), expected[i].type);
        // All node types share one serialized name, so only typeName tells them apart.
        EXPECT_STREQ(node->serializedName(), "SESElement");
        EXPECT_EQ(RecordingWriter::of(*node), expected[i].attributes);
        EXPECT_EQ(node->getSASPhys().size(), expected[i].phys);
    }
    // Child 1 of the first slot is its second phy, so phys are added in the order in which the
    // page lists them.
    auto* phy = dynamic_cast<SASPhy*>(enc->getChild(0)->getChild(1));
    ASSERT_NE(phy, nullptr);
    EXPECT_EQ(phy->getPhyID(), 2);
    EXPECT_EQ(phy->getSASAddress(), "5000EE0000000011");
    EXPECT_EQ(phy->getAttachedSASAddress(), "5000000000000ABD");
    // The test sets no link rates: 9 for both hardware limits and 0 for the negotiated rate are
    // what initSESData fills in.
    EXPECT_EQ(phy->getHwMinPhyLinkRate(), 9);
    EXPECT_EQ(phy->getHwMaxPhyLinkRate(), 9);
    EXPECT_EQ(phy->getNegPhyLinkRate(), 0);
}

TEST(InitSESDataTest, WorksWithoutTheOptionalPages) {
    auto plain = loaded(mixedEnclosure(), false, false);
    ASSERT_TRUE(plain->isSESDataValid());
    ASSERT_EQ(plain->getChildCount(), 8u);
    // Without the additional status page there is no protocol to go by, so slots become plain
    // device nodes without phys. Without the descriptor page their texts are empty.
    EXPECT_STREQ(plain->getChild(0)->typeName(), "SESDevice");
    EXPECT_EQ(dynamic_cast<SESElement*>(plain->getChild(0))->getDescriptor(), "");
    EXPECT_STREQ(plain->getChild(5)->typeName(), "SESArrayDevice");

    // Unlike the two optional pages, the status page is required: without it no node is made.
    auto noStatus = ses2();
    noStatus->setConfigurationPage(toBuffer(mixedEnclosure().configurationPage()));
    noStatus->initSESData();
    EXPECT_FALSE(noStatus->isSESDataValid());
    EXPECT_EQ(noStatus->getChildCount(), 0u);
}

// A page that ends before what the headers describe stops the walk: nodes made so far stay, nothing is read
// past the page, and the data stays invalid.
TEST(InitSESDataTest, ShortPagesStopTheWalk) {
    const auto e = mixedEnclosure();
    // page is the code of the page to shorten, cut the number of bytes taken off its end, and
    // nodes how many of the eight are made before the walk stops. Losing the last array slot
    // leaves 3 + 2 + 1 = 6, since the alarm behind it is not reached either.
    struct Case {
        const char* name;
        int page;  // 2 status, 7 descriptors, 10 additional
        size_t cut;
        size_t nodes;
    } cases[] = {
        {"status page loses the alarm", 2, 4, 7},
        {"status page loses its last group", 2, 8, 7},
        {"descriptor page loses the alarm text", 7, 3, 7},
        {"additional page loses the last array slot", 10, 10, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> pages[3] = {e.statusPage(), e.elementDescriptorPage(), e.additionalElementStatusPage()};
        // A reference into the array, so the cut applies to the page handed over below while the
        // other two stay whole.
        auto& page = pages[c.page == 2 ? 0 : c.page == 7 ? 1 : 2];
        page.resize(page.size() - c.cut);
        for (bool lengthFollows : {true, false}) {
            SCOPED_TRACE(lengthFollows ? "page length follows the cut" : "page length claims more");
            auto& p = page;
            if (lengthFollows) sespage::put16(p, 2, uint32_t(p.size() - 4));
            auto enc = ses2();
            enc->setConfigurationPage(toBuffer(e.configurationPage()));
            enc->setStatusPage(toBuffer(pages[0]));
            enc->setElementDescriptorPage(toBuffer(pages[1]));
            enc->setDeviceElementStatusPage(toBuffer(pages[2]));
            enc->initSESData();
            EXPECT_FALSE(enc->isSESDataValid());
            EXPECT_EQ(enc->getChildCount(), c.nodes);
        }
    }
}

// A SAS descriptor claiming more phys than its own length holds: only the phys inside it are read.
TEST(InitSESDataTest, PhyCountBeyondTheDescriptorIsBounded) {
    sespage::Enclosure e;
    e.groups = {group(1, {sasSlot(word(1, 0, 0, 0), "A", 0x5000EE0000000001ull),
                          sasSlot(word(1, 0, 0, 0), "B", 0x5000EE0000000002ull)})};
    auto additional = e.additionalElementStatusPage();
    // Index 10 is the 8-byte page header plus byte 2 of the first descriptor, which holds the phy
    // count.
    additional[8 + 2] = 9;  // the first descriptor claims nine phys
    auto enc = ses2();
    enc->setConfigurationPage(toBuffer(e.configurationPage()));
    enc->setStatusPage(toBuffer(e.statusPage()));
    enc->setDeviceElementStatusPage(toBuffer(additional));
    enc->initSESData();
    // A phy count that is too large does not make the data invalid; it is only limited.
    ASSERT_TRUE(enc->isSESDataValid());
    ASSERT_EQ(enc->getChildCount(), 2u);
    EXPECT_EQ(enc->getChild(0)->getSASPhys().size(), 1u);
    // The right address in the second slot shows that the next descriptor is found through the
    // length of the first, not through its phy count.
    EXPECT_EQ(dynamic_cast<SASPhy*>(enc->getChild(1)->getChild(0))->getSASAddress(), "5000EE0000000002");
}

// ---- Slot lookup ----------------------------------------------------------------------------------------

TEST(SlotIndexTest, CountsEverySlotOfTheElementTypeInPageOrder) {
    auto enc = loaded(mixedEnclosure());
    // Disk slots and array slots are counted separately, each from 0. Array 1 therefore has index
    // 1 although it is child 6 of the enclosure, and an address found in one type gives kNoIndex
    // for the other.
    struct Case {
        const char* address;
        uint32_t device;
        uint32_t array;
    } cases[] = {
        {"5000EE0000000001", 0, SES2EnclosureDevice::kNoIndex},
        {"5000EE0000000011", 0, SES2EnclosureDevice::kNoIndex},  // second phy of slot 0
        // Behind a slot that is not SAS: the slot's position counts it, so the control page selects slot 2.
        {"5000EE0000000003", 2, SES2EnclosureDevice::kNoIndex},
        {"5000EE0000000022", SES2EnclosureDevice::kNoIndex, 1},
        {"5000EE00000000FF", SES2EnclosureDevice::kNoIndex, SES2EnclosureDevice::kNoIndex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto drive = driveWithAddress(c.address);
        EXPECT_EQ(enc->getDeviceIndexForDrive(*drive), c.device);
        EXPECT_EQ(enc->getArrayDeviceIndexForDrive(*drive), c.array);
    }
}

TEST(SlotIndexTest, EmptySlotsAndInvalidDataMatchNothing) {
    sespage::Enclosure e;
    e.groups = {group(1, {sasSlot(word(5, 0, 0, 0), "Empty", 0), sasSlot(word(1, 0, 0, 0), "Disk", 0x5000EE000000AAAAull)})};
    auto enc = loaded(e);
    // The empty slot has address 0 as well, so a plain comparison of addresses would match it. A
    // drive without an address must not be placed in an empty slot.
    auto unaddressed = driveWithAddress("0000000000000000");
    EXPECT_EQ(enc->getDeviceIndexForDrive(*unaddressed), SES2EnclosureDevice::kNoIndex);

    auto drive = driveWithAddress("5000EE000000AAAA");
    // The empty slot in front still counts as position 0.
    EXPECT_EQ(enc->getDeviceIndexForDrive(*drive), 1u);
    // Before initSESData has run there is nothing to search, and the lookup answers kNoIndex.
    auto notLoaded = ses2();
    EXPECT_EQ(notLoaded->getDeviceIndexForDrive(*drive), SES2EnclosureDevice::kNoIndex);
}

TEST(SES2EnclosureTest, NamesAttributesAndDefaults) {
    auto enc = ses2();
    EXPECT_EQ(enc->getDeviceType(), PD_TYPE_ENCLOSURE_SERVICES);
    EXPECT_STREQ(enc->typeName(), "SES2EnclosureDevice");
    EXPECT_STREQ(enc->serializedName(), "SESEnclosureDevice");
    EXPECT_TRUE(enc->isInstanceOf("SES2EnclosureDevice"));
    EXPECT_TRUE(enc->isInstanceOf("PhysicalDevice"));
    // The serialized name of this class is the type name of the other enclosure class, so
    // isInstanceOf must not match on it.
    EXPECT_FALSE(enc->isInstanceOf("SESEnclosureDevice"));
    std::string attrs = RecordingWriter::of(*enc);
    EXPECT_TRUE(attrs.ends_with(" sataPort:int=2147483647 sesVersionDescriptor:int=992")) << attrs;
    // On this enclosure, built with null for its first two arguments, quiesceForDownload is the
    // only one of the five calls that answers 0; the others report -1.
    EXPECT_EQ(enc->setAlarmState(ALARM_STATE_SOUND).getReturn(), -1);
    EXPECT_EQ(enc->quiesceForDownload(true).getReturn(), 0);
    Buffer page;
    EXPECT_EQ(enc->getDownloadMicrocodeStatusPage(page).getReturn(), -1);
    EXPECT_EQ(enc->sendDownloadMicrocodeControlPage(0, 7, 1, 0, 10, page).getReturn(), -1);
    EXPECT_EQ(enc->upgradeFirmware("image.bin", false).getReturn(), -1);
}

TEST(SESElementTest, NamesOfTheElementFamily) {
    SESElement element(1, "x", 4);
    SESDeviceSAS sas(1, "y", true);
    SESArrayDeviceSAS arraySas(1, "z", false);
    EXPECT_TRUE(element.isInstanceOf("SESElement"));
    // The chain of names ends at SESElement, so asking for RaidObject answers false although these
    // nodes are RaidObjects.
    EXPECT_FALSE(element.isInstanceOf("RaidObject"));
    EXPECT_TRUE(sas.isInstanceOf("SESDevice"));
    EXPECT_TRUE(sas.isInstanceOf("SESElement"));
    // The disk and array families both answer to SESElement but not to each other's names, so code
    // that looks for disk slots must ask for array slots separately.
    EXPECT_FALSE(sas.isInstanceOf("SESArrayDevice"));
    EXPECT_TRUE(arraySas.isInstanceOf("SESArrayDevice"));
    EXPECT_FALSE(arraySas.isInstanceOf("SESDevice"));
    // Neither value is passed in above: the SAS types set protocol 6 and the array type sets
    // element type 23 themselves.
    EXPECT_EQ(sas.getProtocolIdentifier(), 6);
    EXPECT_EQ(arraySas.getElementType(), 23);
}

}  // namespace
