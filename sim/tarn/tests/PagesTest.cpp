// The envelope and the read-only answers: configuration, function, device-function and physical-device
// pages, true id, INQUIRY and VPD, read at the offsets the host reads them.
#include <gtest/gtest.h>

#include "sim/tarn/tests/Scenarios.h"
#include "sim/tarn/tests/Wire.h"

using namespace simtest;

namespace {

// Holds one machine with its clock fixed at 1000. The constructor loads the scenario, so each test
// starts from its own state and text that does not parse throws before the first request is sent.
struct Fixture {
    tarnsim::Machine m{[] { return int64_t(1000); }};
    explicit Fixture(const char* scenario) { m.load(scenario); }
};

// Sends one page read and returns the answer. In these tests b2 selects the page (0 configuration,
// 1 physical devices, 3 function) and b3 is the page number, counted from 0. The other request
// fields keep their defaults.
Answer page(tarnsim::Machine& m, int port, std::vector<uint8_t> path, uint8_t b2, uint8_t b3) {
    Request r;
    r.path = std::move(path);
    r.cdb = pageCdb(b2, b3);
    return send(m, port, r);
}

// Offset of configuration entry i within the answer data: a 4-byte head, then 108 bytes an entry,
// so entry(2) is 220. The data itself starts at byte 684 of the buffer, which code reading
// a.buffer directly has to add.
size_t entry(size_t i) { return 4 + 108 * i; }

}  // namespace

// Separates two ways of refusing. Damage to the outer header or to the sizes fails the IOCTL
// itself (87, or 1 for a foreign code), while a well-formed packet with a bad request is answered
// with status 2, sense key 5 and an additional code naming the reason. In the offsets, 28 is the
// outer header, and the CDB starts at packet byte 60.
TEST(Envelope, MalformedRequestsFailTheIoctlOrAreRejected) {
    Fixture f(kScsiScenario);
    Request good;
    good.cdb = pageCdb(3, 0);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
        uint32_t code;
        uint32_t error;  // expected IOCTL error, 0: answered
        uint16_t status;
        uint8_t asc;
    } cases[] = {
        {"short header", [](auto& b) { b.resize(20); }, 0x4D008, 87, 0, 0},
        {"no room for the packet",
         [](auto& b) {
             b.resize(600);
             // 572 is 600 - 28, so the stated length agrees with the shortened buffer and only the
             // missing room for the packet can cause the refusal.
             le(b, 24, 4, 572);
         },
         0x4D008, 87, 0, 0},
        {"header length", [](auto& b) { le(b, 0, 4, 24); }, 0x4D008, 87, 0, 0},
        {"length beyond buffer", [](auto& b) { le(b, 24, 4, b.size()); }, 0x4D008, 87, 0, 0},
        {"signature", [](auto& b) { b[4] = 'X'; }, 0x4D008, 87, 0, 0},
        {"data length beyond buffer", [](auto& b) { le(b, 28 + 104, 4, 4096); }, 0x4D008, 87, 0, 0},
        {"data length without segment", [](auto& b) { le(b, 28 + 80, 2, 0); }, 0x4D008, 87, 0, 0},
        {"other ioctl", [](auto&) {}, 0x2D1080, 1, 0, 0},
        {"request kind", [](auto& b) { b[28 + 57] = 2; }, 0x4D008, 0, 2, 0x26},
        {"cdb length", [](auto& b) { le(b, 28 + 72, 2, 16); }, 0x4D008, 0, 2, 0x26},
        {"path length", [](auto& b) { le(b, 28 + 4, 2, 49); }, 0x4D008, 0, 2, 0x26},
        {"unknown path", [](auto& b) { b[28 + 8] = 9; }, 0x4D008, 0, 2, 0x25},
        {"unknown opcode", [](auto& b) { b[28 + 60] = 0xEE; }, 0x4D008, 0, 2, 0x20},
        {"page read as data out", [](auto& b) { b[28 + 56] = 1; }, 0x4D008, 0, 2, 0x26},
        {"allocation above data", [](auto& b) { b[28 + 60 + 7] = 0x10; }, 0x4D008, 0, 2, 0x24},
    };
    for (auto& c : cases) {
        // Rebuilt for each row, so one row's damage never carries over into the next.
        auto buf = good.build();
        c.spoil(buf);
        Answer a = sendRaw(f.m, 2, buf, c.code);
        EXPECT_EQ(a.error, c.error) << c.name;
        // Status and sense are compared only when the IOCTL was answered; rows with an error leave
        // those columns at 0 as fillers.
        if (c.error == 0) {
            EXPECT_EQ(a.status, c.status) << c.name;
            EXPECT_EQ(a.key, 5) << c.name;
            EXPECT_EQ(a.asc, c.asc) << c.name;
            // The sense bytes start at packet offset 608; 0x70 is the SCSI response code for a
            // current error in fixed format.
            EXPECT_EQ(a.buffer[28 + 608], 0x70) << c.name;
        }
    }
    // every request, malformed or not, is in the log
    EXPECT_EQ(f.m.requestLog().size(), std::size(cases));
}

TEST(Envelope, AnswersAnotherPortWithFileNotFound) {
    Fixture f(kScsiScenario);
    EXPECT_EQ(f.m.open(2), 0u);
    EXPECT_EQ(f.m.open(3), 2u);
    Request r;
    r.cdb = pageCdb(3, 0);
    // Sending to the absent port gives the same error 2 as opening it, so a host that skips the
    // open still learns that nothing is there.
    EXPECT_EQ(send(f.m, 3, r).error, 2u);
}

// Entry 0 is the controller, entry 1 the adapter, and the listed objects follow from entry 2. Each
// expected count is therefore two more than the objects in its row: 2 + 3 = 5 for the SCSI
// scenario and 2 + 1 = 3 for the SAS one.
TEST(Pages, ConfigurationPageOfEachInterface) {
    struct Expect {
        const char* scenario;
        int port;
        uint16_t interfaceType;
        uint32_t count;
        // A unique id of 0 means "not compared": the loop below skips that check, so such a row
        // says nothing about the field.
        std::vector<std::tuple<uint8_t, std::vector<uint8_t>, uint32_t>> objects;  // kind, path, unique id
    } cases[] = {
        {kScsiScenario,
         2,
         0,
         5,
         {{1, {0, 0, 0, 2}, 0}, {7, {0, 0, 0, 3}, 0xFFFFFFFF}, {3, {1, 0}, 0xABCD0001}}},
        {kSataScenario, 0, 7, 5, {{1, {0, 0, 0, 0}, 0}, {1, {0, 0, 0, 1}, 0}, {1, {0, 0, 0, 2}, 0x5151}}},
        {kSasScenario, 5, 5, 3, {{4, {1, 2}, 0}}},
    };
    for (auto& c : cases) {
        Fixture f(c.scenario);
        for (auto path : {std::vector<uint8_t>{0}}) {
            Answer a = page(f.m, c.port, path, 0, 0);
            ASSERT_TRUE(a.ok()) << c.scenario;
            EXPECT_EQ(a.u(0, 2), c.count);
            EXPECT_EQ(a.u(entry(1) + 0, 2), 2u);  // adapter entry
            EXPECT_EQ(a.u(entry(1) + 4, 2), 1u);  // its path: the controller path [0]
            EXPECT_EQ(a.b(entry(1) + 8), 0);
            EXPECT_EQ(a.u(entry(1) + 86, 2), c.interfaceType);
            for (size_t i = 0; i < c.objects.size(); ++i) {
                auto& [kind, rel, uid] = c.objects[i];
                // Shifted by two to pass the controller and adapter entries, so object 0 is read
                // at entry(2).
                size_t e = entry(2 + i);
                EXPECT_EQ(a.u(e, 2), 1u);
                EXPECT_EQ(a.b(e + 60), kind) << i;
                // The path length must match before its bytes are compared, since a shorter path
                // could otherwise agree on leftover zeros.
                ASSERT_EQ(a.u(e + 4, 2), rel.size()) << i;
                for (size_t k = 0; k < rel.size(); ++k) EXPECT_EQ(a.b(e + 8 + k), rel[k]) << i;
                if (uid) {
                    EXPECT_EQ(a.u(e + 56, 4), uid) << i;
                }
            }
        }
    }
}

TEST(Pages, ControllerEntryAndAdapterEntryFields) {
    Fixture f(kScsiScenario);
    Answer a = page(f.m, 2, {0}, 0, 0);
    EXPECT_EQ(a.u(entry(0) + 56, 4), 0x11223344u);
    EXPECT_EQ(a.b(entry(0) + 71), 64);
    EXPECT_EQ(a.u(entry(0) + 80, 4), 2048u);
    size_t e = entry(1);
    EXPECT_EQ(a.u(e + 72, 2), 0x1d5au);
    EXPECT_EQ(a.u(e + 74, 2), 0x0101u);
    EXPECT_EQ(a.u(e + 82, 2), 0x1d5au);
    EXPECT_EQ(a.u(e + 84, 2), 0x0001u);
    EXPECT_EQ(a.b(e + 78), 2);
    EXPECT_EQ(a.b(e + 79), 3);
    EXPECT_EQ(a.u(e + 100, 4), 5u);
    // the mirror: RAID 1 entry with its state, size and OS address
    size_t arr = entry(4);
    EXPECT_EQ(a.u(arr + 64, 2), 0u);
    // The mirror has the capacity of one member, less 64 and 2048 blocks: 1000000 - 64 - 2048 =
    // 997888. The same two figures stand in the controller entry at offsets 71 and 80, checked
    // above.
    EXPECT_EQ(a.u(arr + 84, 4), 1000000u - 64 - 2048);
    EXPECT_EQ(a.u(arr + 90, 2), 8u);
    EXPECT_EQ(a.u(arr + 92, 2), 0u);
}

TEST(Pages, FunctionPageCarriesTheLimits) {
    Fixture f(kScsiScenario);
    Answer a = page(f.m, 2, {0}, 3, 0);
    ASSERT_TRUE(a.ok());
    struct {
        size_t off;
        uint32_t value;
    } fields[] = {
        {8, 4},  {29, 1}, {30, 2}, {31, 8}, {32, 2}, {33, 2}, {34, 2}, {41, 8}, {42, 4},
        {46, 1}, {68, 5}, {70, 8}, {73, 0}, {22, 1}, {58, 1}, {63, 1}, {64, 1}, {65, 0},
    };
    EXPECT_EQ(a.u(4, 4), 0x23u);
    // Compares single bytes, so a wider field is covered only in the byte listed. The offset is
    // printed on failure because the table has no names.
    for (auto& fl : fields) EXPECT_EQ(a.b(fl.off), fl.value) << fl.off;
}

// Record size depends on the interface: the SCSI and SATA scenarios give 24-byte records, the SAS
// scenario 32-byte ones with a different layout. Reading one with the other's offsets would land
// in the wrong fields.
TEST(Pages, PhysicalDeviceRecordsShortAndLong) {
    {
        Fixture f(kScsiScenario);
        Answer a = page(f.m, 2, {0, 0}, 1, 0);  // the channel path answers as the controller path does
        ASSERT_TRUE(a.ok());
        EXPECT_EQ(a.u(0, 2), 4u);
        // Record 1 of the short form, at offset 28, after the 4-byte head and one 24-byte record.
        size_t r = 4 + 24 * 1;
        EXPECT_EQ(a.u(r + 0, 2), 1u);
        EXPECT_EQ(a.u(r + 4, 4), 1000000u);
        EXPECT_EQ(a.u(r + 8, 2), 0u);
        EXPECT_EQ(a.b(r + 10) & 4, 4);
        // The field counts tenths, and the division drops the remainder: a value of 1600 gives
        // 160, doubled to 320.
        EXPECT_EQ(a.u(r + 12, 4) / 10 * 2, 320u);  // 16-bit bus: the host doubles
        EXPECT_EQ(a.b(r + 21), 16);
        EXPECT_EQ(a.b(r + 22) & 4, 4);  // write cache on
    }
    {
        Fixture f(kSataScenario);
        Answer a = page(f.m, 0, {0}, 1, 0);
        EXPECT_EQ(a.u(4 + 12, 4) / 10, 300u);
        // Offset 40 is the same rate field in record 1. No doubling here, as that belongs to the
        // 16-bit bus only.
        EXPECT_EQ(a.u(4 + 24 + 12, 4) / 10, 150u);
        EXPECT_EQ(a.b(4 + 48 + 22) & 1, 1);  // configured single
    }
    {
        Fixture f(kSasScenario);
        Answer a = page(f.m, 5, {0}, 1, 0);
        EXPECT_EQ(a.u(0, 2), 4u);
        // Record 2 of the long form, at offset 68. Channel and target are single bytes here, and
        // the block count sits at 16 rather than 4.
        size_t r = 4 + 32 * 2;
        EXPECT_EQ(a.b(r + 0), 1);      // channel
        EXPECT_EQ(a.b(r + 1), 4);      // target
        EXPECT_EQ(a.b(r + 8) & 8, 8);  // SATA device
        EXPECT_EQ(a.u(r + 16, 4), 3000000u);
        EXPECT_EQ(a.b(r + 24), 0x50);
        EXPECT_EQ(a.b(r + 31), 0x21);
        EXPECT_EQ(a.b(r + 6), 1);
    }
}

// Forty drives need two pages: records 0 to 31 on the first and 32 to 39 on the second. Channel is
// i / 16 and id is i % 16, so the expected address of a record follows from its index.
TEST(Pages, LongRecordsComeThirtyTwoToAPage) {
    std::string scenario = "controller port=1 interface=sas\n";
    for (int i = 0; i < 40; ++i)
        scenario +=
            "drive channel=" + std::to_string(i / 16) + " id=" + std::to_string(i % 16) + " blocks=1000\n";
    Fixture f(scenario.c_str());
    Answer p0 = page(f.m, 1, {0}, 1, 0), p1 = page(f.m, 1, {0}, 1, 1);
    EXPECT_EQ(p0.u(0, 2), 40u);
    // The second page repeats the total of 40 rather than its own 8 records. The configuration
    // page differs: there, later pages give their own count.
    EXPECT_EQ(p1.u(0, 2), 40u);
    EXPECT_EQ(p0.b(4 + 32 * 31 + 0), 1);  // record 31: channel 1 id 15
    EXPECT_EQ(p0.b(4 + 32 * 31 + 1), 15);
    EXPECT_EQ(p1.b(4 + 32 * 7 + 0), 2);  // record 39: channel 2 id 7
    EXPECT_EQ(p1.b(4 + 32 * 7 + 1), 7);
    // Slot 8 is the first one past record 39; its block count reads as zero, so no stale or
    // repeated record follows the last.
    EXPECT_EQ(p1.u(4 + 32 * 8 + 16, 4), 0u);
}

TEST(Pages, ConfigurationEntriesSplitAcrossPages) {
    std::string scenario = "controller port=1 interface=scsi\nlimits perpage=3\n";
    for (int i = 0; i < 5; ++i) scenario += "drive id=" + std::to_string(i) + " blocks=1000\n";
    Fixture f(scenario.c_str());
    // 7 entries: controller, adapter, five drives; pages of three
    Answer p0 = page(f.m, 1, {0}, 0, 0), p1 = page(f.m, 1, {0}, 0, 1), p2 = page(f.m, 1, {0}, 0, 2);
    EXPECT_EQ(p0.u(0, 2), 7u);
    // Only page 0 carries the total. Seven entries at three a page split as 3, 3 and 1, and pages
    // 1 and 2 report just what they hold.
    EXPECT_EQ(p1.u(0, 2), 3u);
    EXPECT_EQ(p2.u(0, 2), 1u);
    EXPECT_EQ(p0.b(entry(2) + 11), 0);  // drive 0 (path byte 3 is the id)
    // Page 1 begins with overall entry 3, which is drive 1, and page 2 with entry 6, drive 4. The
    // path starts at entry byte 8, so its byte 3 is at 11.
    EXPECT_EQ(p1.b(entry(0) + 11), 1);
    EXPECT_EQ(p2.b(entry(0) + 11), 4);
    // A page number past the last one is refused with status 2, not answered with an empty page.
    EXPECT_EQ(page(f.m, 1, {0}, 0, 3).status, 2);
    EXPECT_EQ(f.m.inspect([](auto& cs) { return cs[0].limits.perPage; }), 3);
}

TEST(Pages, PagedConfigurationHoldsTheEntriesOfTheSinglePage) {
    // Members, a spare, a listed enclosure, an unlisted CD-ROM drive and two arrays: every page size gives
    // the entries of the single page, in its order, each exactly once.
    const std::string devices =
        "drive channel=0 id=0 blocks=1000000\ndrive channel=0 id=1 blocks=1000000\n"
        "drive channel=0 id=2 blocks=1000000\ndrive channel=0 id=3 blocks=2000000 spare=global\n"
        "drive channel=0 id=4 blocks=1 type=13 entry=8\ndrive channel=0 id=5 blocks=1 type=5\n"
        "drive channel=0 id=6 blocks=1000000\ndrive channel=0 id=8 blocks=1000000\n"
        "array number=0 level=1 name=Mirror uniqueid=0xABCD0001 members=0:0,0:1\n"
        "array number=3 level=1 name=Other uniqueid=0xABCD0002 members=0:6,0:8\n";
    // Loads the same devices with the given page size and returns the raw 108-byte entries, in
    // order, from as many pages as it takes. A page size of 0 puts them all on one page.
    auto entries = [&](int perPage) {
        Fixture f(("controller port=2 driver=tarnraid interface=scsi\nlimits logical=4 perpage=" +
                   std::to_string(perPage) + "\n" + devices)
                      .c_str());
        std::vector<std::vector<uint8_t>> out;
        const Answer first = page(f.m, 2, {0}, 0, 0);
        const size_t total = first.u(0, 2);
        for (uint8_t p = 0; out.size() < total; ++p) {
            const Answer a = p == 0 ? first : page(f.m, 2, {0}, 0, p);
            // Page 0 reports the total, so what it holds has to be worked out: with 7 entries, a
            // size of 3 gives 3, while 0 or 8 gives 7. Later pages state their own count.
            const size_t held = p == 0 ? std::min<size_t>(total, perPage ? size_t(perPage) : total) : a.u(0, 2);
            EXPECT_TRUE(a.ok() && held > 0) << "page " << int(p);
            // Without this break an empty page would never let the collected count reach the
            // total. The lambda returns a vector, so a fatal ASSERT, which returns nothing, cannot
            // be used in it.
            if (!a.ok() || held == 0) break;
            for (size_t i = 0; i < held; ++i)
                out.emplace_back(a.buffer.begin() + long(684 + entry(i)), a.buffer.begin() + long(684 + entry(i + 1)));
        }
        return out;
    };
    const auto single = entries(0);
    // Drives 0, 1, 6 and 8 are array members and get no entry of their own.
    ASSERT_EQ(single.size(), 7u);  // controller, adapter, drive 2, the spare, the enclosure, two arrays
    // The sizes cover single-entry pages, a short last page (2, 3, 6), an exact fit (7) and a page
    // with room to spare (8).
    for (int perPage : {1, 2, 3, 6, 7, 8}) EXPECT_EQ(entries(perPage), single) << "entries per page " << perPage;
}

TEST(Pages, TrueIdAnswersTheDevicesTarget) {
    Fixture f(kSataScenario);
    Request r;
    r.path = {0};
    // This request carries data out and also reads an answer back, so direction is set to 2.
    r.direction = 2;
    r.cdb = pageCdb(0x0B, 0);
    r.dataOut.assign(52, 0);
    // Byte 0 is the path length and the path starts at byte 4, so byte 8 is its fifth element, the
    // target. The answer follows the 52 bytes sent, at offset 52.
    r.dataOut[0] = 5;
    r.dataOut[4 + 4] = 1;  // path [0,0,0,0,1]
    Answer a = send(f.m, 0, r);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.b(52), 1);
    EXPECT_EQ(a.b(0), 5);  // the device path stays in place
    r.dataOut[4 + 4] = 9;
    // Target 9 does not exist in this scenario, which gives 0x25, the code an unknown request path
    // gets too.
    EXPECT_EQ(send(f.m, 0, r).asc, 0x25);
}

TEST(Inquiry, StandardAnswersOfEachLength) {
    Fixture f(kScsiScenario);
    for (uint8_t n : {36, 54, 164}) {
        Request r;
        r.path = drivePath(0, 0);
        r.dataSize = n;
        // The allocation length in CDB byte 4 matches the data size. Asking for more than the data
        // area holds would be refused.
        r.cdb = {0x12, 0, 0, 0, n, 0};
        Answer a = send(f.m, 2, r);
        ASSERT_TRUE(a.ok()) << int(n);
        auto d = a.data();
        EXPECT_EQ(d[0], 0);
        // INQUIRY text fields have fixed width, are padded with spaces and have no terminator, so
        // they are cut out by position.
        EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 16), "VEK     ");
        EXPECT_EQ(std::string(d.begin() + 16, d.begin() + 32), "VK36LP WIDE DISK");
        EXPECT_EQ(std::string(d.begin() + 32, d.begin() + 36), "A1B2");
        // Bytes 114 to 125 exist only in the longest answer; reading them from the 36- or 54-byte
        // one would run past its data.
        if (n == 164) {
            EXPECT_EQ(std::string(d.begin() + 36, d.begin() + 44), "S0      ");
            EXPECT_EQ(std::string(d.begin() + 114, d.begin() + 126), "FRU000000001");
        }
    }
    Request r;  // the controller answers at its own path
    r.dataSize = 36;
    r.cdb = {0x12, 0, 0, 0, 36, 0};
    Answer a = send(f.m, 2, r);
    ASSERT_TRUE(a.ok());
    // 0x0C is the SCSI device type of a storage array controller; the drives above answer 0, a
    // disk.
    EXPECT_EQ(a.b(0), 0x0C);
}

TEST(Inquiry, VitalProductPages) {
    Fixture f(kSasScenario);
    // Sets the EVPD bit in CDB byte 1 and the page code in byte 2, and splits the length high byte
    // first: 255 becomes 0, 255.
    auto vpd = [&](std::vector<uint8_t> path, uint8_t pageCode, uint16_t len) {
        Request r;
        r.path = std::move(path);
        r.dataSize = len;
        r.cdb = {0x12, 1, pageCode, uint8_t(len >> 8), uint8_t(len), 0};
        return send(f.m, 5, r);
    };
    Answer p0 = vpd(drivePath(0, 0), 0, 4);
    ASSERT_TRUE(p0.ok());
    // Four bytes return only the page head, yet its length still counts the three codes left out.
    // A host can thus learn to ask again for 4 + 3 = 7 bytes.
    EXPECT_EQ(p0.b(3), 3);
    Answer full = vpd(drivePath(0, 0), 0, 7);
    EXPECT_EQ(full.b(4), 0x00);
    EXPECT_EQ(full.b(5), 0x80);
    EXPECT_EQ(full.b(6), 0x83);
    Answer sn = vpd(drivePath(1, 5), 0x80, 255);
    EXPECT_EQ(sn.b(1), 0x80);
    // Cuts the serial by the length in byte 3, so bytes after it do not enter the comparison.
    EXPECT_EQ(std::string(sn.buffer.begin() + 684 + 4, sn.buffer.begin() + 684 + 4 + sn.b(3)), "SIM010500");
    Answer id = vpd(drivePath(0, 0), 0x83, 255);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id.b(1), 0x83);
    size_t len = size_t(id.b(2)) * 256 + id.b(3);
    // walk the descriptors: the SAS target-device name (protocol 6, association 2, PIV) is the device name
    bool found = false;
    // Each descriptor is a 4-byte head whose last byte gives the length of what follows. An empty
    // one still moves the walk by 4, so the loop ends, and the bound keeps each head inside the
    // page.
    for (size_t off = 4; off + 4 <= 4 + len; off += 4 + id.b(off + 3)) {
        uint8_t proto = id.b(off) >> 4, codeSet = id.b(off) & 15, piv = id.b(off + 1) >> 7,
                assoc = (id.b(off + 1) >> 4) & 3, type = id.b(off + 1) & 15;
        if (proto == 6 && codeSet == 1 && piv && assoc == 2 && type == 3 && id.b(off + 3) == 8) {
            found = true;
            EXPECT_EQ(id.b(off + 4), 0x50);
            EXPECT_EQ(id.b(off + 11), 0x00);
        }
    }
    // The checks on the name run only when the descriptor is met; without this flag a page lacking
    // it would pass.
    EXPECT_TRUE(found);
    // 0x81 is not in the list of page 0, so it is refused as an invalid CDB field.
    EXPECT_EQ(vpd(drivePath(0, 0), 0x81, 255).asc, 0x24);
}

TEST(Pages, OtherDevicesAreListedAsTheScenarioAsks) {
    // a tape drive and a CD-ROM drive listed with entry kinds 8 and 12; an enclosure without one is not
    Fixture f(
        "controller port=1 interface=sas\n"
        "drive channel=0 id=1 blocks=1000\n"
        "drive channel=0 id=4 blocks=1 type=1 entry=8\n"
        "drive channel=1 id=5 blocks=1 type=5 entry=12\n"
        "drive channel=1 id=6 blocks=1 type=13\n");
    Answer a = page(f.m, 1, {0}, 0, 0);
    // Controller, adapter, the disk, the tape drive and the CD-ROM drive make five.
    ASSERT_EQ(a.u(0, 2), 5u);
    EXPECT_EQ(a.b(entry(3) + 60), 8);
    EXPECT_EQ(a.b(entry(3) + 11), 4);
    EXPECT_EQ(a.b(entry(4) + 60), 12);
    EXPECT_EQ(a.u(entry(4) + 90, 2), 1u);
    EXPECT_EQ(a.u(entry(4) + 92, 2), 5u);
    // every device, listed or not, has its record on the physical-device page
    Answer p = page(f.m, 1, {0}, 1, 0);
    EXPECT_EQ(p.u(0, 2), 4u);
    // The enclosure missing from the configuration is record 3 here, with its device type, 13, at
    // byte 3.
    EXPECT_EQ(p.b(4 + 32 * 3 + 3), 13);
    tarnsim::Machine bad{[] { return int64_t(0); }};
    // The entry setting is refused on a drive line that names no device type.
    EXPECT_THROW(bad.load("controller\ndrive id=1 blocks=1 entry=8"), tarnsim::ScenarioError);
}
