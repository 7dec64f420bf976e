// Enclosures and their SAF-TE items: numbering and counting per kind, FRU records, the SAF-TE attribute
// texts and element names.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kyx/core/AdapterC.h"
#include "kyx/core/ChannelC.h"
#include "kyx/core/DeviceInterfaceC.h"
#include "kyx/core/EnclosureC.h"
#include "kyx/core/SystemC.h"
#include "kyx/core/XmlAttributeWriter.h"
#include "storlib/Addr.h"

namespace {

// Builds small enclosure trees and compares their numbering, addresses, type names and attribute
// text with fixed expectations. A Shelf supplies the system, controller, channel and enclosure,
// and a new item joins the enclosure through its constructor, so a test can create an item without
// keeping the pointer. The tests leave deletion to the tree. attributesOf sends one node through
// an XmlAttributeWriter and returns the text, which lets whole attribute lists be compared as
// strings.
std::string attributesOf(const Serializable& node) {
    XmlAttributeWriter writer(0);
    node.writeAttributes(writer);
    const VStream& s = writer.getStream();
    // The text pointer can be null when nothing was written, which must become an empty string.
    // terminate() has not been called on the stream, so the length is passed explicitly.
    return s.getText() == nullptr ? std::string() : std::string(s.getText(), s.getLength());
}

// A SAF-TE enclosure with SCSI id 6 on channel 2 of controller 0.
struct Shelf {
    Shelf()
        : controller(new AdapterC(&system, 0, 0, 0, "", "", "", 0, false)),
          channel(new ScsiChannelC(controller, 2, 0, 7, false, false)),
          enclosure(new SafteEnclosureC(channel, new ScsiDeviceInterfaceC(0, 6, 0, 3, 0), "VEN", "MOD", "FW", "SN",
                                        "FRU")) {}

    // Declared first because members are initialized in declaration order: the controller needs
    // the address of a finished system, the channel needs the controller, and the enclosure needs
    // the channel.
    SystemC system{nullptr};
    AdapterC* controller;
    ChannelC* channel;
    SafteEnclosureC* enclosure;
};

// Passed to a constructor, it asks for the next free number of that kind. It is also what
// getItemNumber() returns for an item of a kind that has no numbering.
constexpr uint32_t kAuto = EnclosureC::kAutoNumber;

// Each kind counts on its own from 0. An item with an explicit number neither advances the counter
// nor enters the count: slots created as auto, 5, auto get 0, 5 and 1, and getSlotCount() gives 2
// although three slots exist.
TEST(Enclosure, AutomaticNumbersPerKindAndCounts) {
    Shelf s;
    std::vector<SafteFanC*> fans;
    for (int i = 0; i < 3; ++i) fans.push_back(new SafteFanC(s.enclosure, 1, kAuto));
    auto* slot0 = new SafteSlotC(s.enclosure, 0, 0, kAuto);
    auto* explicitSlot = new SafteSlotC(s.enclosure, 1, 0, 5);
    auto* slot1 = new SafteSlotC(s.enclosure, 2, 0, kAuto);
    auto* odd = new EnclosureItemC(s.enclosure, 9, kAuto);

    EXPECT_EQ(fans[0]->getItemNumber(), 0u);
    EXPECT_EQ(fans[1]->getItemNumber(), 1u);
    EXPECT_EQ(fans[2]->getItemNumber(), 2u);
    EXPECT_EQ(slot0->getItemNumber(), 0u);
    EXPECT_EQ(slot1->getItemNumber(), 1u);
    EXPECT_EQ(explicitSlot->getItemNumber(), 5u);
    // Type 9 belongs to none of the counted kinds, so the request for an automatic number is
    // stored as it came.
    EXPECT_EQ(odd->getItemNumber(), kAuto);
    EXPECT_EQ(s.enclosure->getFanCount(), 3u);
    EXPECT_EQ(s.enclosure->getSlotCount(), 2u);
    EXPECT_EQ(s.enclosure->getPowerSupplyCount(), 0u);
    EXPECT_EQ(s.enclosure->getTempSensorCount(), 0u);

    EXPECT_EQ(s.enclosure->findItem(EnclosureC::kFan, 1), fans[1]);
    // The search goes by the stored number, so it finds the explicit slot although the slot count
    // leaves it out.
    EXPECT_EQ(s.enclosure->findItem(EnclosureC::kSlot, 5), explicitSlot);
    EXPECT_EQ(s.enclosure->findItem(EnclosureC::kPowerSupply, 0), nullptr);
    EXPECT_EQ(explicitSlot->getParent(), s.enclosure);

    // An item deleted on its own leaves the enclosure's list; the rest die with the enclosure.
    delete odd;
    // Three fans and three slots remain once the item of type 9 is gone.
    EXPECT_EQ(s.enclosure->getChildCount(), 6u);
}

TEST(Enclosure, FanIsAnItemWithoutAddress) {
    Shelf s;
    auto* fan = new SafteFanC(s.enclosure, 1, kAuto);
    EXPECT_TRUE(fan->isInstanceOf("EnclosureItem"));
    EXPECT_TRUE(fan->isInstanceOf("SafteFan"));
    // The type name and the element name are separate: "Fan" is what appears in the XML, but it is
    // not a type that isInstanceOf knows.
    EXPECT_FALSE(fan->isInstanceOf("Fan"));
    EXPECT_STREQ(fan->serializedName(), "Fan");
    Addr addr;
    fan->computeAddr(addr);
    EXPECT_EQ(addr, Addr());
    EXPECT_TRUE(s.enclosure->isInstanceOf("Enclosure"));
    EXPECT_TRUE(s.enclosure->isInstanceOf("PhysicalDevice"));
    EXPECT_STREQ(s.enclosure->serializedName(), "Enclosure");
    s.enclosure->computeAddr(addr);
    // The fields are controller 0, no array, no logical drive, channel 2 and device 6.
    EXPECT_EQ(addr, Addr(0, Addr::kUnset, Addr::kUnset, 2, 6));
}

TEST(Enclosure, AttributeTexts) {
    struct Case {
        const char* what;
        std::function<const Serializable*(Shelf&)> make;
        std::string expected;
    };
    // Items write the channel and device id of their enclosure, here 2 and 6, even though their
    // own address is empty.
    const std::string item = " attachmentType=\"none\" channelID=\"2\" deviceID=\"6\"";
    // A slot's status is read bit by bit: bit 0 is inserted, bit 1 is ready for insertion or
    // removal, and bit 2 is prepared for operation. The value 5 is binary 101 and gives true,
    // false, true; the value 2 gives false, true, false.
    const std::vector<Case> cases = {
        {"SAF-TE enclosure",
         [](Shelf& s) {
             // These three items exist only for the counts in the enclosure's text, so their
             // pointers are not kept. No slot is made, hence numSlots="0".
             new SafteFanC(s.enclosure, 0, kAuto);
             new SafteTempSensorC(s.enclosure, 30, false, kAuto);
             new SaftePowerSupplyC(s.enclosure, 0, kAuto);
             s.enclosure->setDoorLockPresent(true);
             s.enclosure->setSpeakerStatus(-2);
             return s.enclosure;
         },
         " typeName=\"SafteEnclosure\" attachmentType=\"none\" channelID=\"2\" deviceID=\"6\" deviceType=\"3\""
         " interfaceType=\"0\" negotiatedSpeed=\"0\" scsiID=\"6\" scsiLUN=\"0\" scsiDeviceType=\"3\" vendor=\"VEN\""
         " model=\"MOD\" firmwareLevel=\"FW\" serialNumber=\"SN\" fruNumber=\"FRU\" deviceState=\"3\""
         " clusterState=\"0\" wwn0=\"0\" wwn1=\"0\" wwn=\"0000000000000000\" numFans=\"1\" numPowerSupplies=\"1\""
         " numTempSensors=\"1\" numSlots=\"0\" tempOutOfRange=\"false\" doorLockPresent=\"true\""
         " speakerPresent=\"false\" doorLockStatus=\"0\" speakerStatus=\"-2\""},
        {"slot with status bits 5", [](Shelf& s) { return new SafteSlotC(s.enclosure, 3, 5, kAuto); },
         " typeName=\"SafteSlot\"" + item +
             " itemType=\"1\" itemNum=\"0\" scsiID=\"3\" deviceInserted=\"true\" readyForInsertionRemoval=\"false\""
             " preparedForOperation=\"true\""},
        {"slot with status bits 2", [](Shelf& s) { return new SafteSlotC(s.enclosure, 3, 2, 4); },
         " typeName=\"SafteSlot\"" + item +
             " itemType=\"1\" itemNum=\"4\" scsiID=\"3\" deviceInserted=\"false\" readyForInsertionRemoval=\"true\""
             " preparedForOperation=\"false\""},
        {"power supply with FRU record",
         [](Shelf& s) {
             auto* p = new SaftePowerSupplyC(s.enclosure, 2, kAuto);
             p->setFruInfo(new FruInfo("old", "", "", "", ""));
             // The second record replaces the first, so "old" must not appear in the text. The
             // constructor takes the vendor before the date, while the attributes put the date
             // before the vendor.
             p->setFruInfo(new FruInfo("P/N 1", "S\"1", "Maker", "2006-01", "PSU"));
             return p;
         },
         " typeName=\"SaftePowerSupply\"" + item +
             " itemType=\"2\" itemNum=\"0\" fruPartNum=\"P/N 1\" fruSerialNum=\"S&quot;1\" fruDateOfMfr=\"2006-01\""
             " fruVendor=\"Maker\" fruType=\"PSU\" powerSupplyStatus=\"2\""},
        {"fan", [](Shelf& s) { return new SafteFanC(s.enclosure, -1, 2); },
         " typeName=\"SafteFan\"" + item + " itemType=\"3\" itemNum=\"2\" fanStatus=\"-1\""},
        {"temperature sensor", [](Shelf& s) { return new SafteTempSensorC(s.enclosure, -5, true, kAuto); },
         " typeName=\"SafteTempSensor\"" + item + " itemType=\"4\" itemNum=\"0\" temperature=\"-5\" outOfRange=\"true\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new shelf for each case starts the automatic numbers at 0 again. The node belongs to
        // it, so the text has to be taken before the pass ends.
        Shelf s;
        EXPECT_EQ(attributesOf(*c.make(s)), c.expected);
    }
}

TEST(Enclosure, ElementNames) {
    Shelf s;
    const std::vector<std::pair<StorObjectC*, const char*>> nodes = {
        {new SafteSlotC(s.enclosure, 0, 0, kAuto), "Slot"},
        {new SaftePowerSupplyC(s.enclosure, 0, kAuto), "PowerSupply"},
        {new SafteFanC(s.enclosure, 0, kAuto), "Fan"},
        {new SafteTempSensorC(s.enclosure, 0, false, kAuto), "TempSensor"},
        {new EnclosureItemC(s.enclosure, 1, 7), "EnclosureItem"},
    };
    for (const auto& [node, element] : nodes) EXPECT_STREQ(node->serializedName(), element);
    auto* plain = new EnclosureC(s.channel, nullptr, "", "", "", "", "");
    EXPECT_STREQ(plain->serializedName(), "Enclosure");
    // The constructor receives neither a device type nor a state, so both values of 3 come from
    // the class itself. The missing interface does not affect them.
    EXPECT_EQ(plain->getDeviceType(), 3);
    EXPECT_EQ(plain->getDeviceState(), 3);
}

}  // namespace
