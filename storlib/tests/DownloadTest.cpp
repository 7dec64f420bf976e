// Enclosure firmware download: the download status page and the packet-by-packet state machine, driven
// against a scripted enclosure.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/seam_control.h"
#include "storlib/SESEnclosure.h"
#include "storlib/tests/EnclosureTestSupport.h"
#include "storlib/tests/ProcessTestSupport.h"
#include "storlib/tests/SesPageBuilder.h"

using encltest::toBuffer;

namespace {

struct Piece {
    unsigned subenclosure, mode, bufferID;
    uint32_t offset, imageLength, size;
};

// An enclosure that takes the download pieces and reports the download microcode status the way an
// enclosure does: idle (0) before the first piece, 1 while it expects more, then 2 while it stores the
// image for `storingPolls` reads (forever when negative), then `finalStatus`.
class ScriptedEnclosure : public SES2EnclosureDevice {
public:
    explicit ScriptedEnclosure(const char* model = "TKV-2085")
        : SES2EnclosureDevice(nullptr, nullptr, 15, "V", model, "", "0001", PD_STATE_STANDBY, "") {}

    uint8_t idleStatus = 0;
    int storingPolls = 2;
    uint8_t finalStatus = 0x10;
    int errorAfterPiece = -1;  // report errorStatus after this piece (0-based)
    uint8_t errorStatus = 0x81;
    int failSendAt = -1;       // the send of this piece fails with -9
    int failStatusReadAt = -1; // this status read (0-based) fails with -4
    bool wrongPageCode = false;

    std::vector<Piece> pieces;
    std::vector<uint8_t> received;
    std::vector<bool> quiesces;
    int statusReads = 0;

    Ret quiesceForDownload(bool quiesce) override {
        quiesces.push_back(quiesce);
        return Ret(0);
    }

    Ret sendDownloadMicrocodeControlPage(unsigned char sub, unsigned char mode, unsigned char bufferID,
                                         uint32_t offset, uint32_t imageLength, Buffer& data) override {
        if (int(pieces.size()) == failSendAt) return Ret(-9);
        pieces.push_back({sub, mode, bufferID, offset, imageLength, data.Size()});
        received.insert(received.end(), data.Ptr(), data.Ptr() + data.Size());
        return Ret(0);
    }

    Ret getDownloadMicrocodeStatusPage(Buffer& page) override {
        if (statusReads++ == failStatusReadAt) return Ret(-4);
        page = toBuffer(sespage::Enclosure::downloadStatusPage({{0, currentStatus(), 0}, {1, 0x55, 0x66}}));
        if (wrongPageCode) page[0] = 0x02;
        return Ret(0);
    }

private:
    uint8_t currentStatus() {
        if (pieces.empty()) return idleStatus;
        if (errorAfterPiece >= 0 && int(pieces.size()) > errorAfterPiece) return errorStatus;
        const Piece& last = pieces.back();
        if (last.offset + last.size < last.imageLength) return 1;
        if (storingPolls < 0) return 2;
        if (storingPolls > 0) {
            --storingPolls;
            return 2;
        }
        return finalStatus;
    }
};

class DownloadTest : public testing::Test {
protected:
    void SetUp() override {
        stor::seam::useVirtualClock();
        stor::seam::resetSleepTotal();
        testing::internal::CaptureStderr();
        captured = true;
    }
    void TearDown() override {
        if (captured) testing::internal::GetCapturedStderr();
        stor::seam::useRealClock();
    }
    std::string trace() {
        captured = false;
        return testing::internal::GetCapturedStderr();
    }

    // An image file of `size` bytes of a recognisable pattern.
    std::string image(size_t size, char fill = 'Q') {
        std::string path = root.dir() + "/image-" + std::to_string(size) + ".bin";
        std::ofstream out(path, std::ios::binary);
        for (size_t i = 0; i < size; ++i) out.put(i % 512 == 0 ? char('A' + (i / 512) % 26) : fill);
        return path;
    }

    encltest::FreshRoot root;
    bool captured = false;
};

TEST_F(DownloadTest, StatusPageNamesEachSubenclosure) {
    ScriptedEnclosure enc;
    unsigned char status = 0, additional = 0;
    Ret r = enc.getDownloadMicrocodeStatus(1, status, additional);
    EXPECT_EQ(r.getReturn(), 0);
    EXPECT_EQ(status, 0x55);
    EXPECT_EQ(additional, 0x66);

    r = enc.getDownloadMicrocodeStatus(7, status, additional);
    EXPECT_EQ(r.getReturn(), -2);
    EXPECT_EQ(status, 0xFF);
    EXPECT_EQ(additional, 0xFF);

    enc.wrongPageCode = true;
    EXPECT_EQ(enc.getDownloadMicrocodeStatus(0, status, additional).getReturn(), -2);

    enc.failStatusReadAt = enc.statusReads;
    EXPECT_EQ(enc.getDownloadMicrocodeStatus(0, status, additional).getReturn(), -4);

    std::string t = trace();
    EXPECT_NE(t.find("SES2EnclosureDevice::getDownloadMicrocodeStatus IN\n"
                     "SES2EnclosureDevice::getDownloadMicrocodeStatus OUT 55 66\n"),
              std::string::npos)
        << t;
}

// A page whose subenclosure count claims more descriptors than it holds: only whole descriptors are read.
TEST_F(DownloadTest, StatusPageDescriptorsAreBoundedByThePage) {
    struct OneShot : ScriptedEnclosure {
        std::vector<uint8_t> bytes;
        Ret getDownloadMicrocodeStatusPage(Buffer& page) override {
            page = toBuffer(bytes);
            return Ret(0);
        }
    } enc;
    enc.bytes = sespage::Enclosure::downloadStatusPage({{0, 0x10, 0}});
    enc.bytes[1] = 200;  // 201 descriptors claimed, one present
    unsigned char status = 0, additional = 0;
    EXPECT_EQ(enc.getDownloadMicrocodeStatus(0, status, additional).getReturn(), 0);
    EXPECT_EQ(status, 0x10);
    EXPECT_EQ(enc.getDownloadMicrocodeStatus(3, status, additional).getReturn(), -2);
    enc.bytes.resize(20);  // the only descriptor cut short
    enc.bytes[1] = 0;
    EXPECT_EQ(enc.getDownloadMicrocodeStatus(0, status, additional).getReturn(), -2);
    enc.bytes = {0x0E};  // the page code alone: not even the subenclosure count is there
    EXPECT_EQ(enc.getDownloadMicrocodeStatus(0, status, additional).getReturn(), -2);
    EXPECT_EQ(status, 0xFF);
}

TEST_F(DownloadTest, SendsTheImageIn512BytePacketsAndARunt) {
    ScriptedEnclosure enc;
    std::string file = image(1300);
    Ret r = enc.upgradeFirmware(file.c_str(), false);
    std::string t = trace();
    ASSERT_EQ(r.getReturn(), 0) << t;
    ASSERT_EQ(enc.pieces.size(), 3u);
    const Piece expected[] = {{0, 7, 1, 0, 1300, 512}, {0, 7, 1, 512, 1300, 512}, {0, 7, 1, 1024, 1300, 276}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(enc.pieces[i].subenclosure, expected[i].subenclosure);
        EXPECT_EQ(enc.pieces[i].mode, expected[i].mode);
        EXPECT_EQ(enc.pieces[i].bufferID, expected[i].bufferID);
        EXPECT_EQ(enc.pieces[i].offset, expected[i].offset);
        EXPECT_EQ(enc.pieces[i].imageLength, expected[i].imageLength);
        EXPECT_EQ(enc.pieces[i].size, expected[i].size);
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(enc.received, original);
    EXPECT_EQ(enc.quiesces, (std::vector<bool>{true, false}));
    // It paused before polling again while the enclosure was still storing the image.
    EXPECT_EQ(stor::seam::sleepTotal(), uint64_t(SES2EnclosureDevice::kFinishPollMillis));

    for (const char* line : {"SES2EnclosureDevice::flashTessely, ", "Bytes read from file = 1300\n",
                             "Packet 0 data (512 bytes):\n", "Packet 1 data (512 bytes):\n",
                             "Sending download microcode control page\n", "Runt packet data (276 bytes):\n",
                             "Sending download microcode control page, runt size = 276\n", "Download finished\n"}) {
        EXPECT_NE(t.find(line), std::string::npos) << line;
    }
    // The image itself is not echoed unless command buffers are traced.
    EXPECT_EQ(t.find("QQQQQQQQ"), std::string::npos);
}

TEST_F(DownloadTest, ImageBytesAreTracedOnlyUnderTheDumpBit) {
    encltest::MaskScope mask(kDebugInputDump);
    ScriptedEnclosure enc;
    std::string file = image(600);
    EXPECT_EQ(enc.flashTessely(file.c_str(), false).getReturn(), 0);
    std::string t = trace();
    EXPECT_NE(t.find("Packet 0 data (512 bytes):\nA" + std::string(511, 'Q') + "\n\n"), std::string::npos);
    EXPECT_NE(t.find("Runt packet data (88 bytes):\nB" + std::string(87, 'Q') + "\n\n"), std::string::npos);
}

TEST_F(DownloadTest, ImageSizesAndFiles) {
    struct Case {
        const char* name;
        int64_t size;  // negative: no such file
        int expected;
        size_t pieces;
    } cases[] = {
        {"exactly 512 bytes: one packet, no runt", 512, 0, 1},
        {"one byte", 1, 0, 1},
        {"largest accepted image", 1048575, 0, 2048},
        {"exactly 1 MiB is refused", 1048576, -2, 0},
        {"larger than 1 MiB is refused", 1048577, -2, 0},
        {"an empty image is refused", 0, -2, 0},
        {"missing file", -1, -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedEnclosure enc;
        std::string file = c.size < 0 ? root.dir() + "/no-such-image.bin" : image(size_t(c.size));
        const Ret r = enc.flashTessely(file.c_str(), false);
        EXPECT_EQ(r.getReturn(), c.expected);
        EXPECT_EQ(enc.pieces.size(), c.pieces);
        if (c.expected != 0) {
            EXPECT_TRUE(enc.quiesces.empty());
            // Told apart from an enclosure that could not be read.
            EXPECT_EQ(r.getAPIReturn(), SES2EnclosureDevice::kImageUnreadable);
        }
    }
}

TEST_F(DownloadTest, OnlyTheSupportedModelDownloads) {
    ScriptedEnclosure other("TKV-207");
    std::string file = image(100);
    EXPECT_EQ(other.upgradeFirmware(file.c_str(), false).getReturn(), -1);
    EXPECT_TRUE(other.pieces.empty());
    ScriptedEnclosure shortModel("TKV");
    EXPECT_EQ(shortModel.upgradeFirmware(file.c_str(), false).getReturn(), -1);
}

// Every way the enclosure can end or break off a download.
TEST_F(DownloadTest, OutcomesOfTheStateMachine) {
    struct Case {
        const char* name;
        void (*script)(ScriptedEnclosure&);
        int expected;
        uint32_t unsignedReturn;
        size_t pieces;
        std::vector<bool> quiesces;
        int32_t signedReturn;  // the image's length once the enclosure took it all and its status was not read
    } cases[] = {
        {"finished, no reset needed", [](ScriptedEnclosure& e) { e.finalStatus = 0x10; }, 0, 0, 3, {true, false}, 0},
        {"finished, reset needed", [](ScriptedEnclosure& e) { e.finalStatus = 0x11; }, 0, 0, 3, {true, false}, 0},
        {"finished, power cycle needed", [](ScriptedEnclosure& e) { e.finalStatus = 0x12; }, 0, 0, 3, {true, false}, 0},
        {"idle again", [](ScriptedEnclosure& e) { e.finalStatus = 0x00; }, 0, 0, 3, {true, false}, 0},
        {"still expecting data", [](ScriptedEnclosure& e) { e.finalStatus = 0x01; }, -10, 1, 3, {true}, 0},
        {"image error at the end", [](ScriptedEnclosure& e) { e.finalStatus = 0x81; }, -10, 0x81, 3, {true}, 0},
        {"unlisted final status 0x03", [](ScriptedEnclosure& e) { e.finalStatus = 0x03; }, -10, 3, 3, {true}, 0},
        {"unlisted final status 0x13", [](ScriptedEnclosure& e) { e.finalStatus = 0x13; }, -10, 0x13, 3, {true}, 0},
        {"unlisted final status 0x85", [](ScriptedEnclosure& e) { e.finalStatus = 0x85; }, -10, 0x85, 3, {true}, 0},
        {"another download under way", [](ScriptedEnclosure& e) { e.idleStatus = 1; }, -6, 0, 0, {}, 0},
        {"error after the first packet",
         [](ScriptedEnclosure& e) {
             e.errorAfterPiece = 0;
             e.errorStatus = 0x80;
         },
         -10, 0x80, 1, {true}, 0},
        {"error after the runt", [](ScriptedEnclosure& e) { e.errorAfterPiece = 2; }, -10, 0x81, 3, {true}, 0},
        // A failed request names its step: 1 the status before the download, 3 a piece sent, 4 the status
        // after a piece, 5 the status while the enclosure stores the image.
        {"failed send", [](ScriptedEnclosure& e) { e.failSendAt = 1; }, -9, 3, 1, {true}, 0},
        {"status unreadable before the start", [](ScriptedEnclosure& e) { e.failStatusReadAt = 1; }, -4, 1, 0, {}, 0},
        {"status unreadable after a packet", [](ScriptedEnclosure& e) { e.failStatusReadAt = 3; }, -4, 4, 2, {true}, 0},
        {"stores for ever", [](ScriptedEnclosure& e) { e.storingPolls = -1; }, -10, 2, 3, {true}, 0},
        // Status reads: two before the download, one after each of the three pieces, then while it stores.
        {"status unreadable after the runt", [](ScriptedEnclosure& e) { e.failStatusReadAt = 4; }, -4, 4, 3, {true},
         1300},
        {"status unreadable while the image is stored", [](ScriptedEnclosure& e) { e.failStatusReadAt = 5; }, -4, 5,
         3, {true}, 1300},
        {"the runt not sent", [](ScriptedEnclosure& e) { e.failSendAt = 2; }, -9, 3, 2, {true}, 0},
    };
    std::string file = image(1300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedEnclosure enc;
        c.script(enc);
        Ret r = enc.flashTessely(file.c_str(), false);
        EXPECT_EQ(r.getReturn(), c.expected);
        EXPECT_EQ(r.getUnsignedReturn(), c.unsignedReturn);
        EXPECT_EQ(enc.pieces.size(), c.pieces);
        EXPECT_EQ(enc.quiesces, c.quiesces);
        EXPECT_EQ(r.getSignedReturn(), c.signedReturn);
    }
}

// The wait for a stored image is bounded: it gives up after the limit, pausing between polls.
TEST_F(DownloadTest, FinishWaitIsBounded) {
    ScriptedEnclosure enc;
    enc.storingPolls = -1;
    std::string file = image(10);
    Ret r = enc.flashTessely(file.c_str(), false);
    EXPECT_EQ(r.getReturn(), -10);
    EXPECT_EQ(r.getUnsignedReturn(), 2u);
    EXPECT_GE(stor::seam::sleepTotal(), uint64_t(SES2EnclosureDevice::kFinishTimeoutMillis));
    EXPECT_LE(stor::seam::sleepTotal(),
              uint64_t(SES2EnclosureDevice::kFinishTimeoutMillis + SES2EnclosureDevice::kFinishPollMillis));
}

}  // namespace
