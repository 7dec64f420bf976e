// The device models behind the controller's SCSI port: requests travel as the host sends them (the
// 28-byte header, the 656-byte Quorin packet and the data area at 684, or a CSMI header and structure).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/tarn/Machine.h"
#include "sim/tarn/tests/ScsiTestSupport.h"

namespace tarnsim {
namespace {

using namespace tarnsim::test;

constexpr uint32_t kMiniport = 0x4D008;
constexpr int kPort = 5;

// A device line such as portpage, ses2 or safte belongs to the drive line above it. The order of
// the drive lines also gives the index used by inspect: id 9 is the fourth drive, so it is
// drives[3].
const char* kScenario = R"(# SAS controller with two SAS drives, an SES-2 and a SAF-TE enclosure
controller port=5 driver=tarnraid interface=sas
csmi fw=5.2.0.17 bios=4.1.3.9 flashchip=0x20:0x22D7 phys=4 checkflags=0x0F fwcapacity=1048576
drive channel=0 id=0 blocks=3000000 sas=0x5000ee0000a00001 phy=0
portpage time=1500
drive channel=0 id=1 blocks=3000000 sas=0x5000ee0000a00011 phy=1
drive channel=0 id=8 blocks=1 type=13 vendor=VEK product="TKV-208 SES-2" phy=8
ses2
ses2-sub id=0 product="TKV-208 SES-2" logicalid=0x5000EE0000AA0000
ses2-type type=1 count=3 text="Disk slots"
ses2-type type=6 count=1 text="Alarm"
ses2-type type=14 count=1 text="Enclosure"
ses2-element group=0 index=0 text="Slot 0" drive=0:0
ses2-element group=0 index=1 text="Slot 1" drive=0:1
drive channel=0 id=9 blocks=1 type=3 vendor=VEK product="SAFTE BACKPLANE" phy=9
safte fans=0,0 supplies=0 slots=4 speaker=0 temps=35
safte-slot slot=0 device=0
safte-slot slot=1 device=1
)";

// Stores the low n bytes of v, least significant first, so 28 in four bytes becomes 1C 00 00 00.
// The at() call throws when a field would run past the buffer.
void putLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}

// One Quorin request as the host builds it.
std::vector<uint8_t> quorin(std::vector<uint8_t> path, std::vector<uint8_t> cdb, uint8_t direction,
                            std::vector<uint8_t> dataOut, uint32_t n) {
    std::vector<uint8_t> b(684 + n, 0);
    putLe(b, 0, 28, 4);
    std::memcpy(&b[4], "KVNT", 4);
    putLe(b, 12, 60, 4);
    // The length counts only what follows the 28-byte header: with n = 64 the buffer has 748 bytes
    // and this field holds 720.
    putLe(b, 24, b.size() - 28, 4);
    const size_t p = 28;
    putLe(b, p + 4, path.size(), 2);
    // The path has the 48 bytes from p + 8 up to the direction byte at p + 56; a longer one would
    // be partly overwritten by the fields set next.
    std::copy(path.begin(), path.end(), b.begin() + p + 8);
    b[p + 56] = direction;
    b[p + 57] = 3;
    // There is room for 12 command bytes, since the command's length follows at p + 72.
    std::copy(cdb.begin(), cdb.end(), b.begin() + p + 60);
    putLe(b, p + 72, cdb.size(), 2);
    putLe(b, p + 74, 5, 2);
    putLe(b, p + 76, 16, 2);
    putLe(b, p + 80, 1, 2);
    putLe(b, p + 104, n, 4);
    // dataOut may be shorter than n, and the rest then stays zero, but it must not be longer
    // because the copy does not check the end of the buffer.
    std::copy(dataOut.begin(), dataOut.end(), b.begin() + 684);
    return b;
}

// Keeps two levels of failure apart: error comes from the ioctl itself, while status, key and asc
// are what the addressed device reported inside the packet.
struct Answer {
    uint32_t error = 0;
    uint16_t status = 0;
    uint8_t key = 0, asc = 0;
    std::vector<uint8_t> data;  // the whole data area
};

// Gives each test its own machine loaded with kScenario. Both helpers end in m.ioctl: send wraps a
// SCSI command in a Quorin packet, and csmi builds a CSMI request, so the tests see what a host
// would see.
class DeviceWiring : public ::testing::Test {
protected:
    void SetUp() override { m.load(kScenario); }

    Answer send(std::vector<uint8_t> path, std::vector<uint8_t> cdb, uint8_t direction, std::vector<uint8_t> out,
                uint32_t n) {
        auto in = quorin(std::move(path), std::move(cdb), direction, std::move(out), n);
        // The answer buffer starts as a copy of the request, so bytes the simulator does not write
        // still hold what was sent.
        std::vector<uint8_t> buf = in;
        auto r = m.ioctl(kPort, kMiniport, in, buf);
        Answer a;
        a.error = r.error;
        a.status = uint16_t(rdLe16(buf, 28 + 78));
        // Sense data starts at packet offset 608. In fixed format the key is the low half of byte
        // 2 and the additional code is byte 12.
        a.key = buf[28 + 608 + 2] & 0x0F;
        a.asc = buf[28 + 608 + 12];
        a.data.assign(buf.begin() + 684, buf.end());
        return a;
    }
    // The channel is the second byte and the id the last, so drive 0:9 becomes 00 00 00 00 09.
    static std::vector<uint8_t> drivePath(int channel, int id) { return {0, uint8_t(channel), 0, 0, uint8_t(id)}; }
    Answer read(int id, std::vector<uint8_t> cdb, uint32_t n) { return send(drivePath(0, id), std::move(cdb), 0, {}, n); }

    // size is the whole buffer including the 28-byte header. fill runs after the header is in
    // place and before the request is sent, so it can add the fields of one structure at absolute
    // offsets.
    std::vector<uint8_t> csmi(uint32_t code, size_t size, const char* signature,
                              std::function<void(std::vector<uint8_t>&)> fill = {}) {
        std::vector<uint8_t> b(size, 0);
        putLe(b, 0, 28, 4);
        std::memcpy(&b[4], signature, std::strlen(signature));
        putLe(b, 12, 60, 4);
        putLe(b, 16, code, 4);
        putLe(b, 24, size - 28, 4);
        if (fill) fill(b);
        std::vector<uint8_t> out = b;
        auto r = m.ioctl(kPort, kMiniport, b, out);
        // A refused CSMI request still counts as a successful ioctl; the refusal shows in the
        // return code at offset 20, which the tests read themselves.
        EXPECT_EQ(r.error, 0u);
        return out;
    }

    // The clock stands still at 1000, so no result depends on how long a test takes.
    Machine m{[] { return int64_t(1000); }};
};

TEST_F(DeviceWiring, EnclosuresAnswerThroughTheirDevicePaths) {
    // Asks for 54 bytes because the SAF-TE mark sits at bytes 44 to 49, beyond the usual 36 bytes
    // of inquiry data.
    Answer safteInquiry = read(9, {0x12, 0, 0, 0, 54, 0}, 54);
    ASSERT_EQ(safteInquiry.status, 0);
    EXPECT_EQ(safteInquiry.data[0] & 0x1F, 3);
    EXPECT_EQ(std::string(safteInquiry.data.begin() + 44, safteInquiry.data.begin() + 50), "SAF-TE");

    Answer config = read(9, {0x3C, 1, 0, 0, 0, 0, 0, 0, 64, 0}, 64);
    ASSERT_EQ(config.status, 0);
    EXPECT_EQ(config.data[2], 4);  // slots
    Answer status = read(9, {0x3C, 1, 1, 0, 0, 0, 0, 0, 13, 0}, 13);  // 2 fans, 1 supply, 4 slots, 1 sensor, 5
    ASSERT_EQ(status.status, 0);
    // The slot bytes follow two fans and one supply, so slot n is at 3 + n.
    EXPECT_EQ(status.data[3], 0);  // slot 0 holds device 0
    EXPECT_EQ(status.data[4], 1);

    std::vector<uint8_t> op(64, 0);
    // Byte 1 names the slot and the 0x04 in byte 2 switches its identify light on; the scenario
    // leaves slot 1 dark, so the check below can only pass through this command.
    op[0] = 0x12, op[1] = 1, op[2] = 0x04;
    ASSERT_EQ(send(drivePath(0, 9), {0x3B, 1, 0, 0, 0, 0, 0, 0, 64, 0}, 1, op, 64).status, 0);
    EXPECT_TRUE(m.inspect([](auto& cs) { return cs[0].drives[3].models.safte->slots[1].identify; }));

    Answer sesInquiry = read(8, {0x12, 0, 0, 0, 36, 0}, 36);
    ASSERT_EQ(sesInquiry.status, 0);
    EXPECT_EQ(sesInquiry.data[0] & 0x1F, 13);
    EXPECT_EQ(std::string(sesInquiry.data.begin() + 16, sesInquiry.data.begin() + 23), "TKV-208");
    Answer supported = read(8, {0x1C, 1, 0, 0, 255, 0}, 255);
    ASSERT_EQ(supported.status, 0);
    // Bytes 2 and 3 hold the page length, and page 0 uses one byte for each page it lists, so this
    // means six pages.
    EXPECT_EQ(rdBe16(supported.data, 2), 6u);
}

TEST_F(DeviceWiring, SlotPhysMatchTheDrivePhysAndFollowTheDrives) {
    // The drive's phys from its port mode page, subpage 1.
    Answer phys = read(0, {0x1A, 0, 0x19, 1, 20 + 48 * 2, 0}, 116);
    ASSERT_EQ(phys.status, 0);
    ASSERT_EQ(phys.data[19], 2);
    const std::string drivePhy0 = hex8(phys.data, 20 + 8);
    EXPECT_EQ(drivePhy0, "5000EE0000A00001");

    // Additional element status of the SES-2 enclosure: slot 0 shows the same address.
    auto slotAddresses = [&] {
        Answer page = read(8, {0x1C, 1, 0x0A, 0x08, 0x00, 0}, 2048);
        EXPECT_EQ(page.status, 0);
        std::vector<std::string> out;
        // Descriptors start after the 8-byte page header. In each one the phy part begins after 4
        // bytes and holds the address 12 bytes further on, so slot 0's address is at 8 + 4 + 12 =
        // 24.
        size_t x = 8;
        for (int slot = 0; slot < 3; ++slot) {
            out.push_back(hex8(page.data, x + 4 + 12));
            // The length byte leaves out the first two bytes of the descriptor, hence the + 2 to
            // reach the next one.
            x += page.data[x + 1] + 2;
        }
        return out;
    };
    // The third slot has no drive tied to it in the scenario and so shows a zero address.
    EXPECT_EQ(slotAddresses(), (std::vector<std::string>{drivePhy0, "5000EE0000A00011", "0000000000000000"}));

    std::string error;
    ASSERT_TRUE(m.setPresence(kPort, 0, 1, Presence::Pulled, error)) << error;
    // The lambda reads the page anew, so this shows the enclosure following the pull without a
    // reload.
    EXPECT_EQ(slotAddresses()[1], "0000000000000000");
    Answer status = read(8, {0x1C, 1, 2, 0x08, 0x00, 0}, 2048);
    // After the 8-byte header comes one 4-byte overall element and then 4 bytes for each slot,
    // which puts slot 1 at 16.
    EXPECT_EQ(status.data[8 + 4 + 4] & 0x0F, 5);  // slot 1 element: not installed

    // The controller's phys (CSMI) see the drives' addresses as attached.
    auto info = csmi(20, 2080, "CSMISAS");
    EXPECT_EQ(rdLe32(info, 20), 0u);
    ASSERT_EQ(info[28], 4);
    // Phy entries are 64 bytes long and start at 32, so 2080 bytes have room for 32 of them. An
    // entry describes the phy itself at 0 and the attached device at 36, with the address 12 bytes
    // into either part, here 36 + 12 = 48.
    EXPECT_EQ(hex8(info, 32 + 48), "5000EE0000A00001");
    EXPECT_EQ(info[32 + 36], 0x10);
    EXPECT_EQ(hex8(phys.data, 20 + 16), hex8(info, 32 + 12));  // the drive's phy 0 is attached to phy 0
    EXPECT_EQ(info[32 + 64 + 36], 0);  // drive 0:1 pulled: nothing on phy 1
}

TEST_F(DeviceWiring, ChangesSurviveASaveAndLoad) {
    std::vector<uint8_t> select(20, 0);
    // A block descriptor of 8 bytes follows the 4-byte header, so the mode page starts at 12 and
    // its time field at 16. The new time is 0x0999, or 2457, which cannot be mistaken for the
    // scenario's 1500.
    select[3] = 8;
    select[12] = 0x19, select[13] = 6, select[14] = 6;
    select[16] = 0x09, select[17] = 0x99;
    Answer sel = send(drivePath(0, 0), {0x15, 0x11, 0, 0, 20, 0}, 1, select, 20);
    ASSERT_EQ(sel.status, 0);

    // A segment write changes the state: the change hook runs (outside the state lock, so it may save).
    std::string savedState;
    m.setChangeHook([&] { savedState = m.save(); });
    std::vector<uint8_t> image(1000);
    // The values wrap at 256 and repeat only every 256 bytes, so data stored at a slightly wrong
    // offset would not match.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 3);
    // The data starts at 44 in a write, and the size allows three bytes after it. In a read it
    // starts at 48, which is why those requests add 51 instead of 47.
    auto w = csmi(0x8003, 1000 + 47, "CSMIKVN", [&](auto& b) {
        putLe(b, 32, 0x90000000, 4);
        putLe(b, 40, 1000, 4);
        std::copy(image.begin(), image.end(), b.begin() + 44);
    });
    ASSERT_EQ(rdLe32(w, 20), 0u);
    ASSERT_EQ(rdLe32(w, 28), 0u);
    // 2415919104 is 0x90000000 in decimal, the form in which the saved text gives the segment.
    EXPECT_NE(savedState.find("nv-data segment=2415919104"), std::string::npos);
    // The hook refers to savedState, a local of this test, while m belongs to the fixture and
    // lives longer, so the hook is removed here.
    m.setChangeHook({});

    Machine again([] { return int64_t(1000); });
    // The helpers only talk to m, so the state goes out to a second machine and back before it is
    // read.
    again.load(m.save());
    m.load(again.save());
    Answer time = read(0, {0x1A, 0, 0x19, 0, 20, 0}, 20);
    EXPECT_EQ(rdBe16(time.data, 16), 0x0999u);
    auto r = csmi(0x8004, 1000 + 51, "CSMIKVN", [&](auto& b) {
        putLe(b, 32, 0x90000000, 4);
        putLe(b, 40, 1000, 4);
    });
    ASSERT_EQ(rdLe32(r, 28), 0u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), r.begin() + 48));
    auto flags = csmi(0x8004, 24 + 51, "CSMIKVN", [&](auto& b) {
        putLe(b, 32, 0x80000140, 4);
        putLe(b, 40, 24, 4);
    });
    // Byte 12 of this segment carries the scenario's checkflags value.
    EXPECT_EQ(flags[48 + 12], 0x0F);
    auto rev = csmi(2, 208, "CSMIALL");
    EXPECT_EQ(rdLe16(rev, 168), 17u);
    EXPECT_TRUE(m.inspect([](auto& cs) { return cs[0].drives[3].models.safte.has_value(); }));
}

TEST_F(DeviceWiring, ControlRequestsSetFaultsAndSlotChanges) {
    ASSERT_EQ(m.control("nv-fault port=5 op=write segment=0x90000000 at=0"), "ok\n");
    ASSERT_EQ(m.control("safte-change port=5 channel=0 id=9 after=0 slot=0 device=none"), "ok\n");
    ASSERT_EQ(m.control("ses2-fault port=5 channel=0 id=8 sub=0 segment=end status=0x82"), "ok\n");

    auto w = csmi(0x8003, 16 + 47, "CSMIKVN", [&](auto& b) {
        putLe(b, 32, 0x90000000, 4);
        putLe(b, 40, 16, 4);
    });
    EXPECT_EQ(rdLe32(w, 20), 0u);
    // The return code at 20 stays 0 because the request was well formed; the failed flash write is
    // reported by the structure's own status at 28.
    EXPECT_EQ(rdLe32(w, 28), 1u);  // the armed write fails
    Answer status = read(9, {0x3C, 1, 1, 0, 0, 0, 0, 0, 13, 0}, 13);
    EXPECT_EQ(status.data[3], 0);  // device 0 still: the change shows at the next slot status read
    // The answer is not looked at: reading buffer 4 is what lets the pending change take effect,
    // so the next status read shows the slot as empty.
    read(9, {0x3C, 1, 4, 0, 0, 0, 0, 0, 16, 0}, 16);
    status = read(9, {0x3C, 1, 1, 0, 0, 0, 0, 0, 13, 0}, 13);
    EXPECT_EQ(status.data[3], 0xFF);
    EXPECT_NE(m.save().find("ses2-fault sub=0 segment=end status=130"), std::string::npos);

    // A control request needs the fields that find its target as well as those of the scenario
    // line. A channel left out counts as 0, as the answer about drive 0:77 shows.
    struct Case {
        const char* request;
        const char* mention;
    } cases[] = {
        {"nv-fault op=write segment=0x90000000", "field port"},
        {"nv-fault port=3 segment=0x90000000", "no controller on port 3"},
        {"safte-change port=5 id=77 slot=0", "no drive 0:77"},
        {"safte-change port=5 channel=0 id=0 slot=0", "without a safte line"},
        {"ses2-fault port=5 channel=0 sub=0", "field id"},
        {"portpage port=5 channel=0 id=0 phys=9", "field phys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::string answer = m.control(c.request);
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
        EXPECT_NE(answer.find(c.mention), std::string::npos) << answer;
    }
}

// Runs without the fixture because it loads the scenario file from the source tree, whose
// controller is on port 4 and not on kPort.
TEST(DeviceWiringScenario, EnclosureScenarioFileServesBothEnclosures) {
    std::ifstream file(std::filesystem::path(STOR_SOURCE_DIR) / "sim" / "tarn" / "scenarios" /
                       "sas-enclosures.txt");
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    Machine m([] { return int64_t(1000); });
    m.load(text.str());
    struct Case {
        int id;
        std::vector<uint8_t> cdb;
        uint32_t n;
    } cases[] = {
        {9, {0x3C, 1, 0, 0, 0, 0, 0, 0, 64, 0}, 64},    // SAF-TE configuration
        {8, {0x1C, 1, 0x0A, 0x08, 0x00, 0}, 2048},      // SES-2 additional element status
        {2, {0x1A, 0, 0x19, 1, 20 + 48 * 2, 0}, 116},   // SAS port mode page, phys
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto in = quorin({0, 0, 0, 0, uint8_t(c.id)}, c.cdb, 0, {}, c.n);
        std::vector<uint8_t> out = in;
        ASSERT_EQ(m.ioctl(4, kMiniport, in, out).error, 0u);
        EXPECT_EQ(rdLe16(out, 28 + 78), 0u);
    }
}

// Each command gets through the ioctl but ends in check condition (status 2) with key 5, illegal
// request. Code 0x20 means the device does not know the command, and 0x24 that a field of it is
// invalid. In the last row the command asks for 0x0800 = 2048 bytes while the data area has 255.
TEST_F(DeviceWiring, CommandsWithoutAModelOrMalformedAreRejected) {
    struct Case {
        const char* name;
        int id;
        std::vector<uint8_t> cdb;
        uint32_t n;
        uint8_t asc;
    } cases[] = {
        {"diagnostic page of a disk", 0, {0x1C, 1, 0, 0, 255, 0}, 255, 0x20},
        {"read buffer of the SES-2 enclosure", 8, {0x3C, 1, 0, 0, 0, 0, 0, 0, 64, 0}, 64, 0x20},
        {"port page of an enclosure", 9, {0x1A, 0, 0x19, 0, 20, 0}, 20, 0x20},
        {"page longer than the data area", 8, {0x1C, 1, 1, 0x08, 0x00, 0}, 255, 0x24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = read(c.id, c.cdb, c.n);
        EXPECT_EQ(a.error, 0u);
        EXPECT_EQ(a.status, 2);
        EXPECT_EQ(a.key, 5);
        EXPECT_EQ(a.asc, c.asc);
    }
    auto unknown = csmi(0x8002, 64, "CSMIKVN");
    EXPECT_EQ(rdLe32(unknown, 20), 2u);
    // 100 bytes cannot hold the phy information, which takes 2080, so the return code differs from
    // that of an unknown request.
    auto truncated = csmi(20, 100, "CSMISAS");
    EXPECT_EQ(rdLe32(truncated, 20), 3u);
}

}  // namespace
}  // namespace tarnsim
