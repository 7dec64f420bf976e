/*
 * Checks that the text lines describing simulated enclosures, port pages and controllers read into
 * models and write back out unchanged, and that bad lines are refused. A reader fills the model it
 * is handed and returns an empty string on success, otherwise the reason for the refusal. The
 * writers turn a model back into lines, which serve both for the round trip and as a snapshot to
 * show that a refused line changed nothing. A parent line has to be read before the lines that add
 * slots, types or elements to it.
 */
#include <gtest/gtest.h>

#include "sim/tarn/devicemodels.h"

namespace tarnsim {
namespace {

// Order matters here: each detail line refers to something declared above it, such as group=0,
// which is the first ses2-type line.
const std::vector<std::string> kDeviceLines = {
    "safte fans=0,1 supplies=0,17 slots=4 doorlock=1 speaker=0 temps=40 flags=128,0",
    "safte-slot slot=0 device=0 identify=on status=1,0,0",
    "safte-slot slot=2 device=5",
    "safte-change after=2 slot=2 device=none",
    "ses2 pages=0,1,2,10,14 generation=7",
    "ses2-sub id=0 product=\"TKV-208 SES-2\" logicalid=0x5000EE0000AA0000 status=1 final=17",
    "ses2-sub id=1 product=\"TKV-208 EXP\"",
    "ses2-fault sub=0 segment=2 status=0x82",
    "ses2-type type=1 sub=0 count=2 text=\"Disk slots\"",
    "ses2-type type=14 sub=1 count=1",
    "ses2-element group=0 index=0 text=\"Slot 0\" drive=0:3 identify=on",
    "ses2-element group=0 index=1 status=05000000 sas=0x5000EE0000000099",
    "portpage time=1500 changeable=off phys=1",
};

TEST(DeviceScenario, LinesReadBackToTheSameModels) {
    DeviceModels m;
    for (const auto& l : kDeviceLines) ASSERT_EQ(readDeviceLine(l, m), "") << l;
    ASSERT_TRUE(m.safte && m.ses2 && m.portPage);
    EXPECT_EQ(m.safte->slots[0].deviceId, 0);
    EXPECT_TRUE(m.safte->slots[0].identify);
    EXPECT_EQ(m.safte->pendingChanges.size(), 1u);
    EXPECT_EQ(m.ses2->generation, 7u);
    EXPECT_EQ(m.ses2->subenclosures.size(), 2u);
    EXPECT_EQ(*m.ses2->subenclosures[0].download.fault->atSegment, 2u);
    EXPECT_EQ(m.ses2->types[0].elements[1].phys.at(0).sasAddress, 0x5000EE0000000099ull);
    // Of the two elements only the one with drive=0:3 makes a link, and its id is the 3 after the
    // colon.
    ASSERT_EQ(m.slotLinks.size(), 1u);
    EXPECT_EQ(m.slotLinks[0].id, 3);
    EXPECT_FALSE(m.portPage->itNexusLossTimeChangeable);
    EXPECT_EQ(m.portPhys, 1);

    // The second pass is compared with the writer's own output and not with kDeviceLines, because
    // a number may be written in another base: 0x82 comes out as 130.
    DeviceModels again;
    for (const auto& l : deviceLines(m)) ASSERT_EQ(readDeviceLine(l, again), "") << l;
    EXPECT_EQ(deviceLines(again), deviceLines(m));

    CsmiModel c;
    for (const char* l : {"csmi fw=5.2.0.17 bios=4.1.3.9 flashchip=0x20:0x22D7 phys=4 checkflags=0x8F",
                          "nv-fault op=write segment=0x90000000 at=1", "nv-corrupt segment=0x90000000 offset=65536"})
        ASSERT_EQ(readControllerLine(l, c), "") << l;
    std::vector<uint8_t> data{1, 2, 3};
    // Written before controllerLines runs, so the segment contents have to travel through the
    // lines as well.
    c.controller.flash.write(kFirmwareSegment, 0, data);
    CsmiModel c2;
    for (const auto& l : controllerLines(c)) ASSERT_EQ(readControllerLine(l, c2), "") << l;
    EXPECT_EQ(controllerLines(c2), controllerLines(c));
    EXPECT_EQ(c2.controller.flash.contents(kFirmwareSegment), data);
    EXPECT_EQ(c2.controller.flash.contents(kCheckFlagsSegment).at(12), 0x8F);
    EXPECT_EQ(c2.controller.firmwareRevision[3], 17);
}

TEST(DeviceScenario, BadLinesAreRefusedNamingTheFieldAndChangeNothing) {
    struct Case {
        std::string line;
        std::string mention;
        bool fresh = false;  // read onto a drive without enclosure lines
    } cases[] = {
        {"safte-slot slot=0", "without a safte line", true},
        {"safte slots=65", "slots"},
        {"safte fans=1,x", "field fans"},
        {"safte slots=2 colour=red", "unknown field 'colour'"},
        {"safte-slot slot=9 device=1", "field slot"},
        {"safte-slot slot=0 status=1,2", "field status"},
        {"ses2-type type=1", "without a ses2 line", true},
        {"portpage phys=5", "field phys"},
        {"portpage time=70000", "field time"},
        {"portpage time=\"1", "unterminated quote"},
        {"portpage time", "expected key=value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case gets its own model, so nothing read for one case can help or hide the next.
        DeviceModels m;
        if (!c.fresh) {
            ASSERT_EQ(readDeviceLine("safte slots=2", m), "");
            ASSERT_EQ(readDeviceLine("ses2", m), "");
        }
        // Snapshot for the check below that a refusal is all or nothing: fans=1,x must not leave
        // its first number behind.
        auto before = deviceLines(m);
        std::string why = readDeviceLine(c.line, m);
        EXPECT_NE(why.find(c.mention), std::string::npos) << why;
        EXPECT_EQ(deviceLines(m), before);
    }
    DeviceModels m;
    ASSERT_EQ(readDeviceLine("ses2", m), "");
    // This is the only group, so group=1 is out of range below, and its type 2 has no device slots
    // to tie a drive to.
    ASSERT_EQ(readDeviceLine("ses2-type type=2 count=1", m), "");
    EXPECT_NE(readDeviceLine("ses2-element group=0 index=0 drive=0:1", m).find("no device slot"), std::string::npos);
    EXPECT_NE(readDeviceLine("ses2-element group=1 index=0", m).find("field group"), std::string::npos);
    EXPECT_NE(readDeviceLine("ses2-type type=1 sub=4 count=1", m).find("unknown subenclosure"), std::string::npos);

    CsmiModel c;
    // All these lines go to the same model, so the two checks after the loop cover every refusal
    // at once.
    for (auto& [line, mention] : std::vector<std::pair<std::string, std::string>>{
             {"csmi fw=1.2.3", "field fw"},
             {"csmi phys=33", "field phys"},
             {"nv-fault op=erase segment=1", "field op"},
             {"nv-fault op=write", "field segment"},
             {"nv-fault segment=0x90000000 status=0", "must fail"},
             {"nv-data segment=0x12 hex=00", "no such segment"},
             {"nv-data segment=0x80000140 hex=0G", "hex"},
         }) {
        SCOPED_TRACE(line);
        std::string why = readControllerLine(line, c);
        EXPECT_NE(why.find(mention), std::string::npos) << why;
    }
    EXPECT_FALSE(c.configured);
    EXPECT_TRUE(c.controller.flash.faults.empty());
}

}  // namespace
}  // namespace tarnsim
