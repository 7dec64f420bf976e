// The array metadata record, its member views and the read commands.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tarn/QrnMetaData.h"
#include "tarn/tests/FakeController.h"

using namespace tarntest;

namespace {

// Checks that the record keeps its fields at fixed little-endian offsets, that member views are
// windows onto those same bytes, and that a read fills a record only when the answer's status
// reports success. The record tests work on memory alone, comparing raw bytes with setters and
// getters. The command tests first install a handler on the fake device, then run a read that
// copies the answer's data area into a record. A member view belongs to its record, so its pointer
// lasts only until the same slot is asked for again.
const LDPath kDrive = makePath({0x00, 0x03, 0x01}, 0);

TEST(MetaDataRecordTest, FieldsSitAtTheirOffsets) {
    // Five member slots give 128 + 20 * 5 = 228 bytes, the size the other tests here write out as
    // a number.
    QrnMetaData md(QrnMetaData::recordSize(5), 5);
    md.setSignature("CORVANE ARRAY\0\0\0");
    md.setByte16(1);
    md.setByte17(1);
    md.setFlags(0x01);
    md.setName("Data");
    md.setUniqueID(0xA1B2C3D4);
    md.setCreationTime(1700000000);
    md.setDataSize(0x00100000);
    md.setMemberIndex(2);
    md.setMemberCount(3);
    md.setWord64(255);
    md.setWord66(63);
    md.setStripeField(128);
    md.setPriority(16);
    md.setStripeSize2(128);
    md.setMirrorFlag(1);
    const uint8_t* r = md.getBytes();
    EXPECT_EQ(std::memcmp(r, "CORVANE ARRAY\0\0\0", 16), 0);
    EXPECT_EQ(r[16], 1);
    EXPECT_EQ(r[17], 1);
    EXPECT_EQ(r[19], 1);
    EXPECT_EQ(std::memcmp(r + 20, "Data\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
    EXPECT_EQ(le32(r + 36), 0xA1B2C3D4u);
    EXPECT_EQ(le32(r + 40), 1700000000u);
    EXPECT_EQ(le32(r + 44), 0x00100000u);
    EXPECT_EQ(le16(r + 60), 2);
    EXPECT_EQ(le16(r + 62), 3);
    EXPECT_EQ(le16(r + 64), 255);
    EXPECT_EQ(le16(r + 66), 63);
    EXPECT_EQ(le16(r + 70), 128);
    EXPECT_EQ(r[75], 16);
    EXPECT_EQ(le16(r + 84), 128);
    EXPECT_EQ(le16(r + 86), 1);
    EXPECT_EQ(md.getName(), "Data");
    EXPECT_EQ(md.getUniqueID(), 0xA1B2C3D4u);
    EXPECT_EQ(md.getMemberCount(), 3);
    char signature[16];
    md.getSignature(signature);
    EXPECT_EQ(std::memcmp(signature, "CORVANE ARRAY", 13), 0);

    // copyTo and copyFrom get a bare pointer and no length, so the buffer must hold the whole
    // 228-byte record.
    std::vector<uint8_t> copy(228);
    md.copyTo(copy.data());
    EXPECT_EQ(std::memcmp(copy.data(), r, 228), 0);
    // Clearing first proves that the id seen after copyFrom came from the copy and was not left
    // over.
    md.clear();
    EXPECT_EQ(md.getUniqueID(), 0u);
    md.copyFrom(copy.data());
    EXPECT_EQ(md.getUniqueID(), 0xA1B2C3D4u);
}

TEST(MetaDataRecordTest, LongNameFillsTheFieldWithoutTerminator) {
    QrnMetaData md(228, 5);
    // The id sits at offset 36, right behind the 16 name bytes at 20 to 35. Its bytes are the
    // letter U, so a name written too long would change the id, and one read too far would end in
    // "UUUU".
    md.setUniqueID(0x55555555);
    md.setName("ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(std::memcmp(md.getBytes() + 20, "ABCDEFGHIJKLMNOP", 16), 0);
    EXPECT_EQ(md.getUniqueID(), 0x55555555u);  // the byte after the field is untouched
    EXPECT_EQ(md.getName(), "ABCDEFGHIJKLMNOP");
    // A shorter name must also zero the rest of the field, or "XY" would be followed by the old
    // "CDEF...".
    md.setName("XY");
    EXPECT_EQ(std::memcmp(md.getBytes() + 20, "XY\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
}

TEST(MetaDataRecordTest, MembersOnlyInsideTheRecord) {
    struct Case {
        int members;  // controller's member slots
        int lastView;
    };
    // 128 + 20 m bytes hold the entries 92 + 20 i up to i = m; at most 16 views.
    const Case cases[] = {{5, 5}, {1, 1}, {0, 0}, {15, 15}, {19, 15}};
    // For m = 5, entry 5 ends at 92 + 20 * 6 = 212, inside the 228 bytes, while entry 6 would end
    // at 232. With m = 19 the bytes would allow more, but the limit of 16 views stops at index 15.
    for (const Case& c : cases) {
        QrnMetaData md(QrnMetaData::recordSize(c.members), static_cast<uint8_t>(c.members));
        md.setMemberCount(0xFFFF);  // a claimed count changes nothing
        EXPECT_NE(md.getMember(c.lastView), nullptr) << c.members;
        EXPECT_EQ(md.getMember(c.lastView + 1), nullptr) << c.members;
        EXPECT_EQ(md.getMember(-1), nullptr);
        EXPECT_EQ(md.getMember(16), nullptr);
    }
}

TEST(MetaDataRecordTest, MemberViewsReadAndWriteTheEntry) {
    QrnMetaData md(228, 5);
    std::vector<uint8_t> bytes(228, 0);
    uint8_t* m = &bytes[92 + 20 * 3];
    setLe32(m + 4, 1000);
    setLe32(m + 8, 63);
    // The last block is inclusive: 63 + 1000 - 1 = 1062.
    setLe32(m + 12, 1062);
    setLe16(m + 16, 2);
    setLe16(m + 18, 9);
    md.copyFrom(bytes.data());
    QrnStoredMember* view = md.getMember(3);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getBlockCount(), 1000u);
    EXPECT_EQ(view->getStartBlock(), 63u);
    EXPECT_EQ(view->getLastBlock(), 1062u);
    EXPECT_EQ(view->getChannel(), 2);
    EXPECT_EQ(view->getDevice(), 9);
    view->setWord0(0x1234);
    view->setWord2(0x5678);
    EXPECT_EQ(le16(md.getBytes() + 92 + 60), 0x1234);
    EXPECT_EQ(le16(md.getBytes() + 92 + 62), 0x5678);

    // A second view of the slot replaces (and deletes) the first.
    DebugMaskScope mask(0x30);
    testing::internal::CaptureStderr();
    // The old view is deleted before the new one is built, so `view` dangles from here on and only
    // `again` may be used.
    QrnStoredMember* again = md.getMember(3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Destructing QrnStoredMember command\nConstructing QrnStoredMember command\n");
    // The value written through the first view survives because views store into the record's
    // bytes, not into a copy.
    EXPECT_EQ(again->getWord0(), 0x1234);
}

class MetaDataCommandTest : public ControllerTest {};

TEST_F(MetaDataCommandTest, ReadCopiesTheAnswerAndAFailedReadLeavesTheRecord) {
    std::vector<uint8_t> answer(228, 0);
    std::memcpy(answer.data(), "CORVANE ARRAY", 13);
    setLe32(&answer[36], 77);
    bool fail = false;
    // The handler captures by reference, so setting `fail` later changes the next answer. A
    // failing answer still carries the full data and a successful IOCTL result; only the status
    // differs, which shows that the read checks the status before copying.
    device->answer = [&](const Request&, std::span<uint8_t> out) {
        putData(out, 0, answer);
        if (fail) setStatus(out, 2);
        return IoctlResult{0, static_cast<uint32_t>(out.size())};
    };
    for (bool fromArray : {true, false}) {
        QrnMetaData md(228, 5);
        QrnReadMetaData read(0, kDrive, 228);
        fail = false;
        const Ret r = fromArray ? read.readFromArray(md) : read.readFromDevice(md);
        EXPECT_EQ(r.getReturn(), 0);
        EXPECT_EQ(md.getUniqueID(), 77u);
        QrnMetaData untouched(228, 5);
        untouched.setUniqueID(5);
        fail = true;
        const Ret f = fromArray ? read.readFromArray(untouched) : read.readFromDevice(untouched);
        EXPECT_EQ(f.getReturn(), -5);
        EXPECT_EQ(untouched.getUniqueID(), 5u);
    }
}

TEST_F(MetaDataCommandTest, ReadIntoASmallerRecordCopiesOnlyWhatFits) {
    device->answer = [](const Request&, std::span<uint8_t> out) {
        for (size_t i = kData; i < out.size(); ++i) out[i] = 0xEE;
        return IoctlResult{0, static_cast<uint32_t>(out.size())};
    };
    // The record has 128 bytes and the answer 228, so an unbounded copy would write 100 bytes past
    // its end. The 0xEE fill also puts a huge member count in the record, yet no view beyond its
    // size is given out.
    QrnMetaData md(128, 0);
    QrnReadMetaData read(0, kDrive, 228);
    EXPECT_EQ(read.readFromDevice(md).getReturn(), 0);
    EXPECT_EQ(md.getUniqueID(), 0xEEEEEEEEu);
    EXPECT_EQ(md.getMember(2), nullptr);
}

}  // namespace
