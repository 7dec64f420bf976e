// The controller firmware upgrade against the simulated controller's CSMI face and flash store: the
// image file checks, the controller checks in their order, the pieces written and read back, and each
// failure's result; and the flash image reader on its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tarn/FlashImage.h"
#include "tarn/TarnAdapter.h"
#include "tarn/tests/FakeController.h"
#include "tarn/tests/TarnSimMachine.h"

namespace {

using tarntest::le32;
using tarntest::setLe32;

struct ImageSpec {
    uint32_t payload = 1000;
    uint32_t vendor = 0x1d5a, device = 0x0101, subVendor = 0x1d5b, subSystem = 0x0001;
    int directoryAt = -1;  // offset of a flash directory, -1 for none
    uint8_t compatibility = 0;
};

// Sets the checksum so that the 16-bit sum of every byte, the field's own included, equals the field.
// The sum of the other bytes is evened out with header byte 75 until a field value exists.
void seal(std::vector<uint8_t>& image) {
    image[75] = 0;
    setLe32(image.data() + 32, 0);
    uint32_t rest = 0;
    for (uint8_t b : image) rest += b;
    for (uint32_t pad = 0; pad < 256; ++pad) {
        // With the field c = 256 hi + lo the equation reads sum + lo + hi = c, so 255 hi = sum.
        const uint32_t sum = (rest + pad) & 0xFFFF;
        if (sum % 255 == 0 && sum / 255 < 256) {
            image[75] = static_cast<uint8_t>(pad);
            setLe32(image.data() + 32, (sum / 255) << 8);
            return;
        }
    }
    FAIL() << "no checksum";
}

std::vector<uint8_t> makeImage(const ImageSpec& s) {
    std::vector<uint8_t> image(96 + s.payload);
    std::memcpy(image.data() + 2, FlashImage::kSignature, std::strlen(FlashImage::kSignature));
    setLe32(image.data() + 40, s.vendor);
    setLe32(image.data() + 44, s.device);
    setLe32(image.data() + 48, s.subVendor);
    setLe32(image.data() + 52, s.subSystem);
    setLe32(image.data() + 56, static_cast<uint32_t>(image.size()));
    for (uint32_t i = 0; i < s.payload; ++i) image[96 + i] = static_cast<uint8_t>(i * 7 + i / 251);
    if (s.directoryAt >= 0) {
        std::memcpy(image.data() + s.directoryAt, "*** CORVANE FLASH DIRECTORY ***", 31);
        image[static_cast<size_t>(s.directoryAt) + 148] = 200;
        image[200] = s.compatibility;
    }
    seal(image);
    return image;
}

// The PCI identity the scenario gives the controller: the CSMI face answers it as identity words 0-6.
const char kScenario[] =
    "controller port=2 driver=tarnraid interface=scsi uniqueid=0x5C510001 pci=1d5a:0101:1d5b:0001\n"
    "limits raid=0,1,10 logical=8 metaslots=5\n"
    "csmi checkflags=0\n"
    "drive id=0 blocks=1000000\n";

class TarnFirmware : public tarntest::SimulatedControllers {
protected:
    void SetUp() override {
        SimulatedControllers::SetUp();
        load(kScenario);
        setAdapterPort(0, 2);
        adapter.reset(buildTarnAdapter(0));
        ASSERT_NE(adapter, nullptr);
    }

    std::string write(const std::vector<uint8_t>& bytes, const char* name = "image.ufi") {
        const std::string path = root + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return path;
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }

    void control(const std::string& request) {
        ASSERT_NE(machine.control(request).find("ok"), std::string::npos) << request;
    }

    std::vector<uint8_t> firmware() {
        return machine.inspect([](std::vector<tarnsim::Controller>& cs) {
            return cs.at(0).csmi.controller.flash.contents(0x90000000);
        });
    }

    // The control codes of the CSMI segment requests sent (0x8003 writes, 0x8004 reads).
    std::vector<uint32_t> segmentRequests() const {
        std::vector<uint32_t> out;
        for (const tarnsim::LogEntry& e : machine.requestLog()) {
            if (e.header.size() < 28) continue;
            const uint32_t code = le32(e.header.data() + 16);
            if (code == 0x8003 || code == 0x8004) out.push_back(code);
        }
        return out;
    }

    tarntest::AdapterPtr adapter;
};

TEST_F(TarnFirmware, TheImageIsWrittenInWholePiecesAndReadBack) {
    struct Case {
        const char* name;
        uint32_t payload;
        size_t pieces;
    };
    const Case cases[] = {
        {"one piece and a part", 65536 + 100, 2},
        {"exactly one piece", 65536, 1},
        {"less than a piece", 10, 1},
        {"three pieces", 3 * 65536, 3},
    };
    // Every identity flag set: the image carries the controller's own identity.
    control("csmi port=2 checkflags=0x0f");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.clearRequestLog();
        ImageSpec spec;
        spec.payload = c.payload;
        const std::vector<uint8_t> image = makeImage(spec);
        const Ret r = adapter->upgradeControllerFirmware(write(image).c_str(), false);
        EXPECT_EQ(r.getReturn(), 0);
        const std::vector<uint8_t> stored = firmware();
        ASSERT_GE(stored.size(), c.payload);
        EXPECT_EQ(std::memcmp(stored.data(), image.data() + 96, c.payload), 0);
        size_t writes = 0, reads = 0;
        for (uint32_t code : segmentRequests()) (code == 0x8003 ? writes : reads)++;
        EXPECT_EQ(writes, c.pieces);
        EXPECT_EQ(reads, c.pieces + 1);  // the check flags, then every piece
    }
}

// An image the user may only read is flashed all the same: nothing is ever written to the file. An
// administrator's process may write any file, so the image is opened as an ordinary user would open it.
TEST_F(TarnFirmware, AWriteProtectedImageIsFlashed) {
    const std::vector<uint8_t> image = makeImage(ImageSpec{});
    const std::string file = write(image, "protected.ufi");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    const bool administrator = ::geteuid() == 0;
    if (administrator) {
        ASSERT_EQ(::seteuid(65534), 0);
    }
    const bool readable = FlashImage(file.c_str()).isValid();
    const Ret r = adapter->upgradeControllerFirmware(file.c_str(), false);
    if (administrator) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_TRUE(readable);
    EXPECT_EQ(r.getReturn(), 0);
    const std::vector<uint8_t> stored = firmware();
    ASSERT_GE(stored.size(), image.size() - 96);
    EXPECT_EQ(std::memcmp(stored.data(), image.data() + 96, image.size() - 96), 0);
}

// What each failing check answers, in the order the checks run, and how far the upgrade got.
TEST_F(TarnFirmware, ChecksAndFailures) {
    struct Case {
        const char* name;
        ImageSpec image;
        std::vector<std::string> control;  // requests before the upgrade
        bool skipChecks;
        int code, api;
        bool written;  // the firmware segment received the payload
    };
    ImageSpec matching;
    matching.payload = 65536 + 300;
    ImageSpec otherDevice = matching;
    otherDevice.device = 0x0202;
    ImageSpec otherVendor = matching;
    otherVendor.vendor = 0x1111;
    ImageSpec otherSubVendor = matching;
    otherSubVendor.subVendor = 0x2222;
    ImageSpec otherSubSystem = matching;
    otherSubSystem.subSystem = 0x0003;
    ImageSpec withDirectory = matching;
    withDirectory.directoryAt = 64;
    withDirectory.compatibility = 0x5a;  // not the controller's vendor word 0x1d5a
    ImageSpec nothingMatches = otherDevice;
    nothingMatches.vendor = 0x1111;

    const std::string checkFlagsUnreadable = "nv-fault port=2 op=read segment=0x80000140 at=every status=1";
    const Case cases[] = {
        {"flash busy", matching, {"csmi port=2 flashstate=2"}, false, -1, 22, false},
        {"flash busy with skipped checks", matching, {"csmi port=2 flashstate=1"}, true, -1, 22, false},
        {"unknown flash chip", matching, {"csmi port=2 flashchip=0x20:0x1234"}, false, -1, 23, false},
        {"another known flash chip", matching, {"csmi port=2 flashchip=0x04:0x3E"}, false, 0, 0, true},
        {"flags 0 pass every identity", nothingMatches, {"csmi port=2 checkflags=0"}, false, 0, 0, true},
        {"device id demanded", otherDevice, {"csmi port=2 checkflags=0x02"}, false, -2, 24, false},
        {"device id not demanded", otherDevice, {"csmi port=2 checkflags=0x0d"}, false, 0, 0, true},
        {"vendor id demanded", otherVendor, {"csmi port=2 checkflags=0x01"}, false, -2, 24, false},
        {"subsystem vendor demanded", otherSubVendor, {"csmi port=2 checkflags=0x04"}, false, -2, 24, false},
        {"subsystem demanded", otherSubSystem, {"csmi port=2 checkflags=0x08"}, false, -2, 24, false},
        {"compatibility demanded", withDirectory, {"csmi port=2 checkflags=0x80"}, false, -2, 24, false},
        {"compatibility without a directory", matching, {"csmi port=2 checkflags=0x80"}, false, -2, 24, false},
        {"skipped checks", nothingMatches, {"csmi port=2 checkflags=0xff"}, true, 0, 0, true},
        {"flags unreadable, identity matches", matching, {checkFlagsUnreadable}, false, 0, 0, true},
        {"flags unreadable, identity differs", otherSubSystem, {checkFlagsUnreadable}, false, -2, 23, false},
        {"second piece not written", matching, {"nv-fault port=2 op=write segment=0x90000000 at=1 status=1"}, false,
         -2, 25, false},
        {"write refused by the driver", matching, {"nv-fault port=2 op=write segment=0x90000000 at=0 csmi=1"}, false,
         -2, 25, false},
        {"read-back fails", matching, {"nv-fault port=2 op=read segment=0x90000000 at=1 status=1"}, false, -2, 26,
         true},
        {"read-back differs past a piece's first bytes", matching,
         {"nv-corrupt port=2 segment=0x90000000 offset=65636"}, false, -2, 26, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(kScenario);  // a fresh controller: no faults, empty flash
        machine.clearRequestLog();
        for (const std::string& request : c.control) control(request);
        const std::vector<uint8_t> image = makeImage(c.image);
        const Ret r = adapter->upgradeControllerFirmware(write(image).c_str(), c.skipChecks);
        EXPECT_EQ(r.getReturn(), c.code);
        EXPECT_EQ(r.getAPIReturn(), c.api);
        const std::vector<uint8_t> stored = firmware();
        const bool written = stored.size() >= c.image.payload &&
                             std::memcmp(stored.data(), image.data() + 96, c.image.payload) == 0;
        EXPECT_EQ(written, c.written);
        if (c.skipChecks) {
            size_t reads = 0;
            for (uint32_t code : segmentRequests()) reads += code == 0x8004;
            EXPECT_EQ(reads, c.written ? 2u : 0u) << "the check flags are not read";
        }
    }
}

// A verification that could not read the image back is told apart from one that found it different: the
// first answers how many bytes were written. A request that failed names its step, and a write that failed
// says how much of the image the controller took before it, as those pieces stay in its memory.
TEST_F(TarnFirmware, AnImageWrittenButNotReadBackSaysHowMuchWasWritten) {
    ImageSpec spec;
    spec.payload = 65536 + 300;
    const struct {
        const char* name;
        std::string control;
        int api;
        uint32_t step;
        int32_t signedReturn;
    } cases[] = {
        {"second piece not read back", "nv-fault port=2 op=read segment=0x90000000 at=1 status=1", 26,
         TarnAdapter::kFlashStepReadBack, 65536 + 300},
        {"second piece differs", "nv-corrupt port=2 segment=0x90000000 offset=65636", 26, 0, 0},
        {"first piece not written", "nv-fault port=2 op=write segment=0x90000000 at=0 csmi=1", 25,
         TarnAdapter::kFlashStepWrite, 0},
        {"second piece not written", "nv-fault port=2 op=write segment=0x90000000 at=1 status=1", 25,
         TarnAdapter::kFlashStepWrite, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(kScenario);
        control(c.control);
        const Ret r = adapter->upgradeControllerFirmware(write(makeImage(spec)).c_str(), false);
        EXPECT_EQ(r.getReturn(), -2);
        EXPECT_EQ(r.getAPIReturn(), c.api);
        EXPECT_EQ(r.getUnsignedReturn(), c.step);
        EXPECT_EQ(r.getSignedReturn(), c.signedReturn);
    }
}

TEST_F(TarnFirmware, ControllerConfigurationFailureAnswersItsResult) {
    patch = [](std::span<const uint8_t> in, std::span<uint8_t> out) {
        if (in.size() >= 28 && le32(in.data() + 16) == 0x8001 && out.size() >= 28) setLe32(out.data() + 20, 4);
    };
    const Ret r = adapter->upgradeControllerFirmware(write(makeImage(ImageSpec{})).c_str(), true);
    EXPECT_EQ(r.getReturn(), -5);
    EXPECT_EQ(r.getAPIReturn(), 4);
    EXPECT_EQ(r.getUnsignedReturn(), TarnAdapter::kFlashStepControllerFacts);
    EXPECT_TRUE(firmware().empty());
}

TEST_F(TarnFirmware, FilesThatAreNotImages) {
    const std::vector<uint8_t> good = makeImage(ImageSpec{});
    auto changed = [&](auto change) {
        std::vector<uint8_t> image = good;
        change(image);
        return image;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 75)},
        {"no signature", changed([](std::vector<uint8_t>& i) { i[2] = 'c'; })},
        {"checksum upper byte changed", changed([](std::vector<uint8_t>& i) { i[33] ^= 1; })},
        {"checksum with an upper half", changed([](std::vector<uint8_t>& i) { i[34] = 1; })},
        {"payload byte changed", changed([](std::vector<uint8_t>& i) { i[500] ^= 0x10; })},
        {"length beyond the file", changed([](std::vector<uint8_t>& i) { setLe32(i.data() + 56, 0xFFFFFFF0); })},
        {"length inside the header", changed([](std::vector<uint8_t>& i) { setLe32(i.data() + 56, 76); })},
        {"file cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.clearRequestLog();
        const Ret r = adapter->upgradeControllerFirmware(write(c.bytes).c_str(), false);
        EXPECT_EQ(r.getReturn(), -2);
        EXPECT_EQ(r.getAPIReturn(), 27);
        EXPECT_TRUE(machine.requestLog().empty()) << "nothing is sent";
    }
    // A file that cannot be opened for update at all.
    EXPECT_EQ(adapter->upgradeControllerFirmware((root + "/missing.ufi").c_str(), false).getReturn(), 27);
    EXPECT_EQ(adapter->upgradeControllerFirmware(nullptr, false).getReturn(), 27);
}

TEST(FlashImageReader, CompatibilityByteAndHeaderIds) {
    char pattern[] = "/tmp/flashimage-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    setenv("STOR_ROOT", dir.c_str(), 1);
    struct Case {
        const char* name;
        int directoryAt;
        uint8_t compatibility;
        uint32_t payload;
        uint8_t expected;
    };
    const Case cases[] = {
        {"directory at 128", 128, 0x42, 400, 0x42},
        {"directory at 96", 96, 0x17, 400, 0x17},
        {"no directory", -1, 0x42, 400, 0},
        {"directory whose pointer lies past the image", 96, 0x17, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec spec;
        spec.payload = c.payload;
        spec.directoryAt = c.directoryAt;
        spec.compatibility = c.compatibility;
        std::vector<uint8_t> image;
        if (c.directoryAt >= 0 && static_cast<uint32_t>(c.directoryAt) + 149 > 96 + c.payload) {
            // Only the signature fits; the pointer byte would lie outside the image.
            spec.directoryAt = -1;
            image = makeImage(spec);
            std::memcpy(image.data() + c.directoryAt, "*** CORVANE FLASH DIRECTORY ***", 31);
            seal(image);
        } else {
            image = makeImage(spec);
        }
        const std::string path = dir + "/f.ufi";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
        FlashImage read(path.c_str());
        ASSERT_TRUE(read.isValid());
        EXPECT_EQ(read.getCompatibilityByte(), c.expected);
        EXPECT_EQ(read.getPayloadSize(), c.payload);
        EXPECT_EQ(read.getVendorID(), 0x1d5au);
        EXPECT_EQ(read.getDeviceID(), 0x0101u);
        EXPECT_EQ(read.getSubVendorID(), 0x1d5bu);
        EXPECT_EQ(read.getSubSystemID(), 0x0001u);
    }
    const std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
}

}  // namespace
