// The identification a Vyk LUN reads from the disk the system shows for it: the storage device descriptor
// and the partition information of the extended drive geometry, trusting nothing the device answers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "platform/device_server.h"
#include "vds/tests/VykFixture.h"

namespace {

using namespace vdstest;

// A disk answering the two IOCTLs with chosen contents.
class TestDisk final : public stor::platform::DeviceHandler {
public:
    // Both answers can be replaced while the disk is being served, so one disk can go through many
    // cases. Empty ones are answered with success and a length of 0.
    std::vector<uint8_t> descriptor;
    std::vector<uint8_t> geometry;
    // Shows how often the provider opened the disk, and so whether it retried.
    int opens = 0;

    uint32_t open() override {
        ++opens;
        return 0;
    }
    stor::platform::IoctlResult ioctl(uint32_t code, std::span<const uint8_t>, std::span<uint8_t> out) override {
        const std::vector<uint8_t>* answer = code == 0x2D1400 ? &descriptor : code == 0x700A0 ? &geometry : nullptr;
        if (!answer) return {ERROR_INVALID_FUNCTION, 0};
        // An answer longer than the caller's buffer is cut but still succeeds. The count returned
        // is what was copied, and it is the reader's sole hint that an answer is short.
        const size_t n = std::min(answer->size(), out.size());
        std::memcpy(out.data(), answer->data(), n);
        return {0, static_cast<uint32_t>(n)};
    }
};

// Writes in the host's byte order without extending the vector, so at + 4 must lie within it.
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

// A standard device descriptor: device type 0, modifier 0x12, command queueing, texts after the header.
std::vector<uint8_t> descriptorOf(const std::vector<std::string>& texts) {
    std::vector<uint8_t> bytes(40, 0);
    bytes[8] = 0;
    bytes[9] = 0x12;
    bytes[11] = 1;
    for (size_t i = 0; i < texts.size(); ++i) {
        // Must run before the text is added, as the present size is where the text will start. The
        // offsets lie at 12, 16, 20 and 24 for vendor, product, revision and serial. With KYX,
        // MIRROR, V1.0 and SER-0001 they are 40, 44, 51 and 56.
        put32(bytes, 12 + 4 * i, static_cast<uint32_t>(bytes.size()));
        bytes.insert(bytes.end(), texts[i].begin(), texts[i].end());
        bytes.push_back(0);
    }
    // The total is known only now: 65 bytes in that example. A test that shortens the vector later
    // leaves this field claiming more than is there.
    put32(bytes, 4, static_cast<uint32_t>(bytes.size()));
    return bytes;
}

std::vector<uint8_t> geometryOf(uint32_t style, const std::vector<uint8_t>& id) {
    std::vector<uint8_t> bytes(56, 0);
    // The partition information starts at byte 32 and is 24 bytes long: its size, the style, and
    // 16 bytes of id from byte 40 to the end at 56. A longer id would not fit.
    put32(bytes, 32, 24);
    put32(bytes, 36, style);
    std::copy(id.begin(), id.end(), bytes.begin() + 40);
    return bytes;
}

class VykIdentificationTest : public VykFixture {
protected:
    void TearDown() override {
        // The provider goes first, so it is unloaded before its disks disappear.
        VykFixture::TearDown();
        for (const char* name : {"\\\\.\\PhysicalDrive10", "\\\\.\\PhysicalDrive11"})
            stor::platform::stopServingInProcess(name);
    }
    // The LUN's disk number picks the name: logical drive 0 reads PhysicalDrive10 and logical
    // drive 1 reads PhysicalDrive11. Serve the disk before start() or refresh(), which is when it
    // is read; the pointer returned lets a test change the answers later.
    std::shared_ptr<TestDisk> serveDisk(const char* name) {
        auto disk = std::make_shared<TestDisk>();
        stor::platform::serveInProcess(name, disk);
        return disk;
    }
    // Keeps a missing text apart from an empty one, and spares std::string a null pointer.
    static std::string text(const char* value) { return value ? value : "(null)"; }
};

TEST_F(VykIdentificationTest, TextsAndSignaturesFromTheDisk) {
    auto mbr = serveDisk("\\\\.\\PhysicalDrive10");
    mbr->descriptor = descriptorOf({"KYX", "MIRROR", "V1.0", "SER-0001"});
    // Read as a little-endian number the first four bytes are 0x12345678. The two 0xEE bytes lie
    // behind the signature and must not reach Data2.
    mbr->geometry = geometryOf(0, {0x78, 0x56, 0x34, 0x12, 0xEE, 0xEE});
    auto gpt = serveDisk("\\\\.\\PhysicalDrive11");
    gpt->descriptor = descriptorOf({"KYX", "PARITY", "V1.0", std::string(100, 'S')});
    gpt->geometry = geometryOf(1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns()}));

    VDS_LUN_INFORMATION info{};
    ASSERT_EQ(lun("22533", 0)->IGetIdentificationData(&info), S_OK);
    EXPECT_EQ(info.m_version, 1u);
    EXPECT_EQ(info.m_DeviceType, 0);
    EXPECT_EQ(info.m_DeviceTypeModifier, 0x12);
    EXPECT_TRUE(info.m_bCommandQueueing);
    EXPECT_EQ(info.m_BusType, VDSBusTypeRAID);
    EXPECT_EQ(text(info.m_szVendorId), "KYX");
    EXPECT_EQ(text(info.m_szProductId), "MIRROR");
    EXPECT_EQ(text(info.m_szProductRevision), "V1.0");
    EXPECT_EQ(text(info.m_szSerialNumber), "SER-0001");
    // MBR: the signature fills the first four bytes.
    EXPECT_EQ(info.m_diskSignature.Data1, 0x12345678u);
    EXPECT_EQ(info.m_diskSignature.Data2, 0);
    // The texts are copies that belong to the caller, so they are freed before info is filled
    // again.
    for (char* t : {info.m_szVendorId, info.m_szProductId, info.m_szProductRevision, info.m_szSerialNumber}) CoTaskMemFree(t);

    ASSERT_EQ(lun("22533", 1)->IGetIdentificationData(&info), S_OK);
    EXPECT_EQ(text(info.m_szProductId), "PARITY");
    EXPECT_EQ(text(info.m_szSerialNumber), std::string(63, 'S'));  // cut to its 64-byte buffer
    const uint8_t expected[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Compares raw memory, so the 16 bytes of a GPT id must arrive in disk order, without swapping
    // inside the GUID's fields.
    EXPECT_EQ(std::memcmp(&info.m_diskSignature, expected, 16), 0);
    for (char* t : {info.m_szVendorId, info.m_szProductId, info.m_szProductRevision, info.m_szSerialNumber}) CoTaskMemFree(t);

    // The service finds the LUN of a disk by what the disk shows.
    VDS_LUN_INFORMATION asked{};
    char vendor[] = "KYX", product[] = "MIRROR", serial[] = "SER-0001";
    asked.m_szVendorId = vendor;
    asked.m_szProductId = product;
    asked.m_szSerialNumber = serial;
    asked.m_diskSignature.Data1 = 0x12345678u;
    VDS_OBJECT_ID found{};
    WCHAR path[] = {'\\', '\\', '.', '\\', 'P', 'h', 'y', 's', 'i', 'c', 'a', 'l', 'D', 'r', 'i', 'v', 'e', '1', '0', 0};
    ASSERT_EQ(com->QueryIfCreatedLun(path, &asked, &found), S_OK);
    // The id found must be the mirror's own, which shows that the lookup did not settle for the
    // other LUN.
    EXPECT_TRUE(IsEqualGUID(found, lun("22533", 0)->id()));
}

TEST_F(VykIdentificationTest, AnswersThatPointOutsideThemselvesGiveNothing) {
    const struct {
        const char* name;
        std::vector<uint8_t> descriptor;
        std::vector<uint8_t> geometry;
        const char* vendor;
        const char* serial;
        uint32_t signature;
    } cases[] = {
        {"offsets past the answer",
         [] {
             std::vector<uint8_t> d = descriptorOf({"KYX", "P", "R", "S"});
             // Breaks the vendor offset with a value past the end, and the serial offset with one
             // so near 2^32 that adding a length in 32 bits would wrap to a small number. The
             // offsets between them stay intact.
             put32(d, 12, 5000);
             put32(d, 24, 0xFFFFFFF0u);
             return d;
         }(),
         geometryOf(0, {1, 0, 0, 0}), "", "", 1},
        {"a text without its end",
         [] {
             std::vector<uint8_t> d = descriptorOf({"KYX", "P", "R", "SERIAL"});
             d.pop_back();  // the serial's NUL: the answer ends inside the text
             return d;
         }(),
         geometryOf(0, {2, 0, 0, 0}), "KYX", "SERIAL", 2},
        {"a header too short for its offsets", std::vector<uint8_t>(14, 0), geometryOf(0, {3, 0, 0, 0}), "", "", 3},
        {"geometry without the partition information", descriptorOf({"KYX", "P", "R", "S"}),
         std::vector<uint8_t>(36, 0), "KYX", "S", 0},
        {"a GPT id cut short", descriptorOf({"KYX", "P", "R", "S"}),
         [] {
             std::vector<uint8_t> g = geometryOf(1, {9, 9, 9, 9});
             // Leaves 8 of the 16 id bytes. The signature must then stay 0 and not take the part
             // that did arrive.
             g.resize(48);
             return g;
         }(),
         "KYX", "S", 0},
    };
    auto disk = serveDisk("\\\\.\\PhysicalDrive10");
    for (const auto& c : cases) {
        disk->descriptor = c.descriptor;
        disk->geometry = c.geometry;
        // The first row loads the provider and the later ones refresh it, so both ways of reading
        // a disk meet bad answers.
        if (!com) {
            ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns()}));
        } else {
            // A new LUN each time, so nothing is left from an earlier read.
            XController a = controllerWithLuns();
            a.luns[0].more = {{"kyxUID", std::string("UID-") + c.name}};
            serve(configuration({a}));
            refresh();
        }
        // Looked up again for each row, since the refresh put a new LUN in place of the old one.
        VDS_LUN_INFORMATION& info = lun("22533", 0)->information();
        EXPECT_EQ(text(info.m_szVendorId), c.vendor) << c.name;
        EXPECT_EQ(text(info.m_szSerialNumber), c.serial) << c.name;
        EXPECT_EQ(info.m_diskSignature.Data1, c.signature) << c.name;
    }
}

TEST_F(VykIdentificationTest, ADiskThatCannotBeOpenedCostsItsRetries) {
    // No disk is served, yet loading succeeds: a LUN without its disk keeps empty texts, not null
    // ones.
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns()}));
    VDS_LUN_INFORMATION& info = lun("22533", 0)->information();
    EXPECT_EQ(info.m_version, 1u);
    EXPECT_STREQ(info.m_szVendorId, "");
    EXPECT_STREQ(info.m_szSerialNumber, "");

    // Eight attempts, each followed by a sleep of 1, 2, ..., 128 ms on the virtual clock: per LUN.
    stor::seam::resetSleepTotal();
    refresh();
    // The sleeps add up to 1 + 2 + ... + 128 = 255 ms for each of the two LUNs. The refresh tries
    // both again because neither has been identified so far.
    EXPECT_EQ(stor::seam::sleepTotal(), 2u * 255);

    // A disk that opens at once costs nothing.
    auto disk = serveDisk("\\\\.\\PhysicalDrive10");
    disk->descriptor = descriptorOf({"KYX", "P", "R", "S"});
    disk->geometry = geometryOf(0, {1, 0, 0, 0});
    stor::seam::resetSleepTotal();
    refresh();
    // What remains is the RAID 5, whose PhysicalDrive11 is still missing.
    EXPECT_EQ(stor::seam::sleepTotal(), 255u);
    // One open serves both queries, the descriptor and the geometry.
    EXPECT_EQ(disk->opens, 1);
}

}  // namespace
