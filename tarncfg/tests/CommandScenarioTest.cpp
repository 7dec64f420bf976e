// SETSTATE, GETSTATUS, RESCAN, GETVERSION, ROMUPDATE and PASSTHROUGH run as the program against the
// controller simulator's daemon: what the commands decide from the controller's own tree and what a raw SCSI
// command brings back from a simulated disk.
#include <gtest/gtest.h>

#if defined(TARNCFG_WITH_TARN_LIBRARY) && defined(TARNCFG_TARNSIM)

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tarncfg/tests/CommandOutcomes.h"
#include "tarncfg/tests/SimulatorRun.h"

namespace {

namespace fs = std::filesystem;

// The parallel-SCSI sample: a mirror (logical drive 1) on 0,0 and 0,1, a stripe (2) on 0,2 and 0,3, a global
// hot spare at 0,4 and a ready drive at 0,5.
TEST(CommandScenario, ParallelScsiController) {
    Simulator sim("scsi.txt", "Scsi");
    ASSERT_TRUE(sim.serving()) << sim.banner();
    runScenarioCases(sim,
                     {
                         {"GETVERSION", 0,
                          "\nController #1\n===========\nBIOS            : Not Supported\nDriver          : "
                          "Not Supported\n\n" +
                              kDone},
                         {"GETSTATUS 1", 0, "\n   Current operation              : None\n" + kDone},
                         {"SETSTATE 1 0 0 HSP", 2,
                          "\nCannot change device state from Online (ONL) to Hot Spare (HSP)\n\n" + kAborted},
                         {"SETSTATE 1 0 5 RDY", 2,
                          "\nCannot change device state from Ready (RDY) to Ready (RDY)\n\n" + kAborted},
                         {"SETSTATE 1 0 5 HSP LOGICALDRIVE 1 2", 2,
                          "\nCannot assign a dedicated hot spare to an array of raid level 0.\n" + kAborted},
                         {"SETSTATE 1 0 9 HSP", 2, "\nThe device specified does not exist.\n" + kAborted},
                         // TEST UNIT READY of the ready drive.
                         {"PASSTHROUGH 1 0 5 notransfer [ 00 00 00 00 00 00 ]", 0,
                          "\nCDB: 00 00 00 00 00 00 \n\n" + kDone},
                     });
    // READ CAPACITY: the last block (143374743, 0x088BB997) and the block size, printed highest byte first.
    Simulator::Result capacity = sim.tarncfg("PASSTHROUGH 1 0 5 read [ 25 00 00 00 00 00 00 00 00 00 ]");
    EXPECT_EQ(capacity.exitCode, 0);
    EXPECT_EQ(capacity.out.find("Controllers found: 1\n\nCDB: 25 00 00 00 00 00 00 00 00 00 \n\n"
                                "Bytes read from device: 8\n0000: 97b98b08 : "),
              0u)
        << capacity.out;
    EXPECT_NE(capacity.out.find("\n0004: 00020000 : "), std::string::npos) << capacity.out;
    // The inquiry data names the drive's vendor and product.
    Simulator::Result inquiry = sim.tarncfg("PASSTHROUGH 1 0 5 read [ 12 00 00 00 24 00 ]");
    EXPECT_EQ(inquiry.exitCode, 0);
    EXPECT_NE(inquiry.out.find("Bytes read from device: 36\n"), std::string::npos) << inquiry.out;
    EXPECT_NE(inquiry.out.find("0008: 4e524154 : NRAT\n000c: 204d4953 :  MIS\n"), std::string::npos)
        << inquiry.out;
}

TEST(CommandScenario, SasController) {
    Simulator sim("sas.txt", "Sas");
    ASSERT_TRUE(sim.serving()) << sim.banner();
    runScenarioCases(
        sim, {
                 {"GETVERSION", 0,
                  "\nController #1\n===========\nBIOS            : 1.0.0.0\nDriver          : 1.0.0.0\n\n" +
                      kDone},
                 {"RESCAN 1", 2, "\nCommand not supported for SAS controllers\n" + kAborted},
                 {"ROMUPDATE 1 enclosure 0 9 ses.bin", 1, kRomUsage},
             });
}

void setLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A controller flash image for the PCI identity given: the signature, the ids, the length and a checksum that
// makes the 16-bit sum of every byte, its own included, equal to the checksum field.
std::vector<uint8_t> flashImage(uint32_t vendor, uint32_t device, uint32_t subVendor, uint32_t subSystem) {
    std::vector<uint8_t> image(96 + 1000);
    const char signature[] = "Corvane User Flash Image";
    std::memcpy(image.data() + 2, signature, sizeof signature - 1);
    setLe32(image.data() + 40, vendor);
    setLe32(image.data() + 44, device);
    setLe32(image.data() + 48, subVendor);
    setLe32(image.data() + 52, subSystem);
    setLe32(image.data() + 56, uint32_t(image.size()));
    for (size_t i = 96; i < image.size(); ++i) image[i] = uint8_t(i * 7);
    uint32_t rest = 0;
    for (uint8_t b : image) rest += b;
    // With the field 256 hi (lo 0) the sum of the other bytes plus hi must equal 256 hi: header byte 75 pads
    // the sum to a multiple of 255.
    for (uint32_t pad = 0; pad < 256; ++pad) {
        uint32_t sum = (rest + pad) & 0xFFFF;
        if (sum % 255 == 0 && sum / 255 < 256) {
            image[75] = uint8_t(pad);
            setLe32(image.data() + 32, (sum / 255) << 8);
            break;
        }
    }
    return image;
}

void writeFile(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A SAS controller whose flash checks every id of the image against its own (1d5a:0301:1d5a:0003).
TEST(CommandScenario, FlashesTheControllerImage) {
    Simulator sim("sas-enclosures.txt", "Flash");
    ASSERT_TRUE(sim.serving()) << sim.banner();
    const fs::path own = sim.root() / "own.ufi";
    const fs::path other = sim.root() / "Other.UFI";
    writeFile(own, flashImage(0x1d5a, 0x0301, 0x1d5a, 0x0003));
    writeFile(other, flashImage(0x1d5a, 0x0302, 0x1d5a, 0x0003));
    runScenarioCases(sim,
                     {
                         {("ROMUPDATE 1 controller " + quoted(own)).c_str(), 0, "\n" + kDone},
                         // An image for another controller is refused by the identity check; /SKip passes it.
                         {("ROMUPDATE 1 CONTROLLER " + quoted(other)).c_str(), 1,
                          "\nUpdating the controller's firmware failed: the image is not one this controller takes "
                          "(a check its flash demands failed).\n" +
                              kFailed},
                         {("ROMUPDATE 1 CONTROLLER " + quoted(other) + " /SKip").c_str(), 0, "\n" + kDone},
                         // A file that cannot be opened is named.
                         {("ROMUPDATE 1 controller " + quoted(sim.root() / "missing.ufi")).c_str(), 1,
                          "\nCannot open \"" + (sim.root() / "missing.ufi").string() + "\"\n" + kFailed},
                     });
}

// A failed flash names the step that failed and why, and one that got as far as writing says what the
// device took: the whole image unchecked, or a part of it.
TEST(CommandScenario, AFailedFlashSaysWhereAndWhatWasWritten) {
    const std::string scenario = std::string(STOR_SOURCE_DIR) + "/tarncfg/tests/scenarios/sas-ses2-enclosure.txt";
    const std::string refused = ": the controller refused it (sense key 05h, ASC 00h, ASCQ 00h).\n";
    const std::string controller = "\nUpdating the controller's firmware failed";
    const std::string enclosure = "\nUpdating the firmware of enclosure 0,8 failed";
    const struct {
        const char* name;
        std::string control;  // before the run
        const char* target;   // the words between the controller number and the file
        std::string out;      // after the controller count line
    } cases[] = {
        {"ControllerReadBack", "nv-fault port=4 op=read segment=0x90000000 at=0 status=1", "controller",
         controller + " at reading the image back: the controller did not answer.\n"
                      "The whole image was written to the controller, but the controller's copy was not checked "
                      "against it.\n"},
        {"ControllerCopyDiffers", "nv-corrupt port=4 segment=0x90000000 offset=100", "controller",
         controller + ": the controller's copy differs from the image.\nThe whole image was written to the "
                      "controller.\n"},
        {"ControllerWrite", "nv-fault port=4 op=write segment=0x90000000 at=0 status=1", "controller",
         controller + " at writing the image: the controller did not take it.\n"},
        {"ControllerFlashBusy", "csmi port=4 flashstate=1", "controller",
         controller + ": the controller's flash is busy.\n"},
        // The enclosure takes the image of 1096 bytes in three pieces; its status is read twice before the
        // download starts, then after each piece.
        {"EnclosureStatus", "fault kind=reject port=4 op=0x1c b2=0x0e after=4 times=0", "enclosure 0 8",
         enclosure + " at reading the enclosure's download status after a piece" + refused +
             "The whole image was sent to the enclosure, but whether the enclosure stored it was not checked.\n"},
        // Broken off before the whole image was taken.
        {"EnclosureStatusAfterAPiece", "fault kind=reject port=4 op=0x1c b2=0x0e after=3 times=0", "enclosure 0 8",
         enclosure + " at reading the enclosure's download status after a piece" + refused},
        {"EnclosureStatusBefore", "fault kind=reject port=4 op=0x1c b2=0x0e after=1 times=1", "enclosure 0 8",
         enclosure + " at reading the enclosure's download status" + refused},
        {"EnclosurePieceRefused", "fault kind=reject port=4 op=0x1d times=1", "enclosure 0 8",
         enclosure + " at sending a piece of the image" + refused},
        {"EnclosureDownloadError", "ses2-fault port=4 channel=0 id=8 segment=end status=0x80", "enclosure 0 8",
         enclosure + ": the enclosure reported a download error (status 80h).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Simulator sim(scenario, c.name);
        ASSERT_TRUE(sim.serving()) << sim.banner();
        const fs::path image = sim.root() / "image.bin";
        writeFile(image, flashImage(0x1d5a, 0x0301, 0x1d5a, 0x0003));
        ASSERT_TRUE(sim.control(c.control));
        const Simulator::Result r = sim.tarncfg("ROMUPDATE 1 " + std::string(c.target) + " " + quoted(image));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, kCount + c.out + kFailed);
    }
}

}  // namespace

#endif
