/*
 * Checks the simulated SAS port mode page (0x19) by sending MODE SENSE and MODE SELECT requests to
 * sasPortModeCommand and comparing the reply with the byte offsets a host reads. dualPortDrive
 * supplies the drive state, modeSense and modeSelect build the CDBs, and selectList turns a sensed
 * page into a valid parameter list. The accepted paths cover both subpages, the changeable and
 * saved values and the storing of a new time. The rejected ones must leave the drive as it was.
 */
#include <gtest/gtest.h>

#include "sim/tarn/sasmodepage.h"
#include "sim/tarn/tests/ScsiTestSupport.h"

namespace tarnsim {
namespace {

using namespace tarnsim::test;

// Phy 0 is attached to the second address at phy id 5. Phy 1 stays unattached, so the subpage 1
// test sees both kinds of descriptor. The block count has three distinct bytes so that a wrong
// byte order would show.
SasPortModePage dualPortDrive() {
    SasPortModePage p;
    p.itNexusLossTime = 0x07D0;
    p.phys = standardDrivePhys(0x5000EE0000001230ull, 0x5000EE0000AA0000ull, 2);
    p.phys[0].attachedPhyId = 5;
    p.blockCount = 0x123456;
    return p;
}

// Builds a six-byte MODE SENSE. The top two bits of pageByte choose the values returned: 0x19 asks
// for current, 0x59 for changeable and 0xD9 for saved ones. The allocation length is a single
// byte, so at most 255 bytes can be requested.
Call modeSense(uint8_t pageByte, uint8_t subpage, uint8_t length, uint32_t room = 2048) {
    return Call{{0x1A, 0, pageByte, subpage, length, 0}, {}, room};
}

// Flags 0x11 combine page format (0x10) with save pages (0x01). The length in the CDB is taken
// from the list itself before the list is moved away, so a test that needs the two to disagree has
// to alter the Call afterwards.
Call modeSelect(std::vector<uint8_t> list, uint8_t flags = 0x11) {
    uint8_t n = uint8_t(list.size());
    return Call{{0x15, flags, 0, 0, n, 0}, std::move(list), 0};
}

// The host's change of the I_T nexus loss time: the current page re-read, PS cleared, the time stored, the
// mode data length, medium type, device-specific byte and byte 15 zeroed, 20 bytes sent.
std::vector<uint8_t> selectList(SasPortModePage& p, uint16_t time) {
    ScsiReply r = sasPortModeCommand(p, modeSense(0x19, 0, 20).request());
    EXPECT_TRUE(r.ok());
    std::vector<uint8_t> b = r.data;
    // The resize keeps the indexing below within bounds even if the sense failed and returned no
    // data, since EXPECT_TRUE records the failure but carries on.
    b.resize(20, 0);
    b[12] &= 0x7F;
    b[16] = uint8_t(time >> 8);
    b[17] = uint8_t(time);
    b[0] = b[1] = b[2] = b[15] = 0;
    return b;
}

TEST(SasPortModePage, SubpageZeroCarriesTheNexusLossTimeAndWhetherItCanChange) {
    for (bool changeable : {true, false}) {
        SCOPED_TRACE(changeable ? "changeable" : "fixed");
        SasPortModePage p = dualPortDrive();
        p.itNexusLossTimeChangeable = changeable;
        ScsiReply cur = sasPortModeCommand(p, modeSense(0x19, 0, 20).request());
        ASSERT_TRUE(cur.ok());
        // Four header bytes, an eight-byte block descriptor and the eight-byte page make 20. The
        // page therefore starts at byte 12, and the time, at page bytes 4-5, lands at 16.
        ASSERT_EQ(cur.data.size(), 20u);
        // The mode data length leaves out its own byte: 20 - 1 = 19.
        EXPECT_EQ(cur.data[0], 19);  // mode data length
        EXPECT_EQ(cur.data[3], 8);   // one block descriptor
        EXPECT_EQ(rdBe32(cur.data, 4), 0x123456u);
        EXPECT_EQ(cur.data[12] & 0x3F, 0x19);
        // Bit 0x40 of the page's first byte marks the subpage format, so it is clear here and set
        // for subpage 1.
        EXPECT_EQ(cur.data[12] & 0x40, 0);
        EXPECT_EQ(cur.data[13], 6);
        EXPECT_EQ(cur.data[14] & 0x0F, 6);
        EXPECT_EQ(rdBe16(cur.data, 16), 0x07D0u);

        ScsiReply mask = sasPortModeCommand(p, modeSense(0x59, 0, 20).request());
        ASSERT_TRUE(mask.ok());
        EXPECT_EQ(mask.data[12] & 0x3F, 0x19);
        EXPECT_EQ(mask.data[13], 6);
        EXPECT_EQ(mask.data[16] != 0 && mask.data[17] != 0, changeable);
    }
}

TEST(SasPortModePage, SubpageOneListsThePhysInTheDescriptorLayout) {
    SasPortModePage p = dualPortDrive();
    // First the 20-byte read for the count, then the read sized for the phys.
    ScsiReply first = sasPortModeCommand(p, modeSense(0x19, 1, 20).request());
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first.data.size(), 20u);
    EXPECT_EQ(first.data[12] & 0x3F, 0x19);
    EXPECT_EQ(first.data[12] & 0x40, 0x40);
    EXPECT_EQ(first.data[13], 1);
    // The phy count is byte 7 of the page, the last byte of this short read, which is why 20 bytes
    // are enough to size the next one.
    EXPECT_EQ(first.data[19], 2);

    ScsiReply all = sasPortModeCommand(p, modeSense(0x19, 1, 20 + 48 * 2).request());
    ASSERT_TRUE(all.ok());
    const auto& b = all.data;
    ASSERT_EQ(b.size(), 116u);
    // 20 + 48 * 2 = 116 bytes, less the length byte itself.
    EXPECT_EQ(b[0], 115);
    struct Expect {
        int phy;
        const char* address;
        const char* attached;
        int attachedPhy, deviceType, rate, initiator, target;
    } rows[] = {
        {0, "5000EE0000001230", "5000EE0000AA0000", 5, 2, 9, 0x08, 0x02},
        {1, "5000EE0000001231", "0000000000000000", 0, 0, 0, 0, 0},
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Descriptors are 48 bytes each, so phy 0 starts at byte 20 and phy 1 at 68.
        size_t d = 20 + 48 * i;
        EXPECT_EQ(b[d + 1], rows[i].phy);
        EXPECT_EQ(hex8(b, d + 8), rows[i].address);
        EXPECT_EQ(hex8(b, d + 16), rows[i].attached);
        EXPECT_EQ(b[d + 24], rows[i].attachedPhy);
        EXPECT_EQ((b[d + 4] >> 4) & 7, rows[i].deviceType);
        EXPECT_EQ(b[d + 5] & 0x0F, rows[i].rate);
        // The mask 0x0E drops bit 0, so only the protocol bits in between are compared.
        EXPECT_EQ(b[d + 6] & 0x0E, rows[i].initiator);
        EXPECT_EQ(b[d + 7] & 0x0E, rows[i].target);
        EXPECT_EQ(b[d + 32], 0x88);  // programmed and hardware minimum 1.5 Gbit/s
        EXPECT_EQ(b[d + 33], 0x99);  // maximum 3 Gbit/s
    }
}

TEST(SasPortModePage, WithoutBlockDescriptorThePageFollowsTheHeader) {
    SasPortModePage p = dualPortDrive();
    Call c = modeSense(0x19, 0, 12);
    // Setting the disable-block-descriptor bit removes eight bytes: the page moves from byte 12 to
    // 4 and the whole reply shrinks from 20 to 12.
    c.cdb[1] = 0x08;
    ScsiReply r = sasPortModeCommand(p, c.request());
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.data.size(), 12u);
    EXPECT_EQ(r.data[3], 0);
    // 0x99 is page code 0x19 with the PS bit 0x80 set, the bit selectList has to clear before
    // sending the page back.
    EXPECT_EQ(r.data[4], 0x99);
    EXPECT_EQ(rdBe16(r.data, 8), 0x07D0u);
}

TEST(SasPortModePage, ModeSelectStoresTheTimeAsCurrentAndSaved) {
    SasPortModePage p = dualPortDrive();
    // selectList senses the page from the same drive before the select runs, so each list starts
    // from the drive's state at that moment.
    ASSERT_TRUE(sasPortModeCommand(p, modeSelect(selectList(p, 0x1234)).request()).ok());
    EXPECT_EQ(p.itNexusLossTime, 0x1234);
    EXPECT_EQ(p.savedItNexusLossTime, 0x1234);
    EXPECT_EQ(rdBe16(sasPortModeCommand(p, modeSense(0x19, 0, 20).request()).data, 16), 0x1234u);
    EXPECT_EQ(rdBe16(sasPortModeCommand(p, modeSense(0xD9, 0, 20).request()).data, 16), 0x1234u);  // saved

    // Without SP the saved value stays.
    ASSERT_TRUE(sasPortModeCommand(p, modeSelect(selectList(p, 0x0100), 0x10).request()).ok());
    EXPECT_EQ(p.itNexusLossTime, 0x0100);
    EXPECT_EQ(p.savedItNexusLossTime, 0x1234);
}

TEST(SasPortModePage, MalformedRequestsAreRejectedAndChangeNothing) {
    SasPortModePage ref = dualPortDrive();
    // The list comes from a separate drive in the same state. Its time, 0x0300, differs from the
    // 0x07D0 of the drives under test, so an accepted select would be visible.
    const std::vector<uint8_t> good = selectList(ref, 0x0300);
    // Returns a copy of the valid list with one alteration, so each case breaks a single rule.
    auto changed = [&](auto f) {
        auto b = good;
        f(b);
        return b;
    };
    Call noPageFormat = modeSelect(good, 0x01);
    Call listBeyondData = modeSelect(good);
    // The CDB still announces 20 bytes while only 12 are supplied.
    listBeyondData.dataOut.resize(12);

    // The list one byte short is announced as 19 bytes, because modeSelect recomputes the length,
    // so this is a wrong list size and not a shortage of data. The fixed-time case sends the
    // unaltered list, leaving the drive's setting as the only ground for refusal.
    struct Case {
        const char* name;
        Call call;
        uint8_t asc;
        bool fixedTime = false;
    } cases[] = {
        {"other page", modeSense(0x08, 0, 20), sense::kInvalidFieldInCdb},
        {"other subpage", modeSense(0x19, 2, 20), sense::kInvalidFieldInCdb},
        {"allocation below the header", modeSense(0x19, 0, 3), sense::kInvalidFieldInCdb},
        {"allocation beyond the data area", modeSense(0x19, 1, 116, 64), sense::kInvalidFieldInCdb},
        {"other opcode", Call{{0x5A, 0, 0x19, 0, 0, 20}, {}, 20}, sense::kInvalidOpcode},
        {"select without page format", noPageFormat, sense::kInvalidFieldInCdb},
        {"select list beyond the data sent", listBeyondData, sense::kInvalidFieldInCdb},
        {"select with PS set", modeSelect(changed([](auto& b) { b[12] |= 0x80; })), sense::kInvalidFieldInParameters},
        {"select of another page", modeSelect(changed([](auto& b) { b[12] = 0x1A; })), sense::kInvalidFieldInParameters},
        {"select of another protocol", modeSelect(changed([](auto& b) { b[14] = 0x01; })),
         sense::kInvalidFieldInParameters},
        {"select changing the response timeout", modeSelect(changed([](auto& b) { b[19] = 5; })),
         sense::kInvalidFieldInParameters},
        {"select with a mode data length", modeSelect(changed([](auto& b) { b[0] = 19; })),
         sense::kInvalidFieldInParameters},
        {"select one byte short", modeSelect(changed([](auto& b) { b.pop_back(); })), sense::kParameterListLength},
        {"select of a fixed time", modeSelect(good), sense::kInvalidFieldInParameters, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SasPortModePage p = dualPortDrive();
        p.itNexusLossTimeChangeable = !c.fixedTime;
        expectRejected(sasPortModeCommand(p, c.call.request()), c.asc);
        EXPECT_EQ(p.itNexusLossTime, 0x07D0);
        // Rejected selects must not be counted either.
        EXPECT_EQ(p.selects, 0u);
    }
}

}  // namespace
}  // namespace tarnsim
