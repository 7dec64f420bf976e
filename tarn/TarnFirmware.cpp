// The controller firmware upgrade: the image is checked against the controller (flash chip, and the PCI
// identity as far as the controller's check flags demand), written in 64 KiB pieces into the firmware
// segment of the controller's non-volatile memory and read back.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/machine_root.h"
#include "storlib/Debug.h"
#include "tarn/CSMICommands.h"
#include "tarn/FlashImage.h"
#include "tarn/TarnAdapter.h"

namespace {

constexpr uint32_t kCheckFlagSegment = 0x80000140;
constexpr uint32_t kFirmwareSegment = 0x90000000;
// Both command objects are built for this piece size, so no single read or write below may ask for
// more.
constexpr uint32_t kChunkSize = 65536;
// Covers the flag byte, which is taken from index 12 of the data read.
constexpr int kCheckFlagBytes = 24;

// Sub-codes of the API return.
constexpr int kFlashBusy = 22;
constexpr int kUnknownFlashPart = 23;
// Shares 23 with the unknown flash part; the return code set beside it tells the two apart.
constexpr int kIdentityMismatch = 23;
constexpr int kCheckFailed = 24;
constexpr int kWriteFailed = 25;
constexpr int kVerifyFailed = 26;
constexpr int kBadImage = 27;

constexpr const char* kPrefix = "TarnAdapter::upgradeControllerFirmware, ";

// The result is taken by value, so whatever else a command reported stays in it while the two
// codes are replaced.
Ret withCodes(Ret r, int code, int api) {
    r.setReturn(code);
    r.setAPIReturn(api);
    return r;
}

}  // namespace

Ret TarnAdapter::upgradeControllerFirmware(const char* file, bool skipChecks) {
    const int adapter = getAdapterID();
    CSMIReadNVSegment read(adapter, kChunkSize);

    // A null name or a file that cannot be opened ends here, before the image is parsed or the
    // controller's configuration is asked for.
    FILE* probe = file != nullptr ? stor::platform::fopen(file, "rb") : nullptr;
    if (probe == nullptr) return Ret(kBadImage);
    std::fclose(probe);

    FlashImage image(file);
    if (!image.isValid()) {
        trace(kDebugResult, "%sfailure 1\n", kPrefix);
        return withCodes(Ret(), Ret::kNoSuchObject, kBadImage);
    }

    CSMIGetKvntControllerConfig config(adapter);
    if (!config.isOK()) {
        trace(kDebugResult, "%sfailure 10\n", kPrefix);
        return atStep(config.getResult(), kFlashStepControllerFacts);
    }
    // Either of the two low bits refuses the upgrade: a state of 4 passes, 5 is answered as busy.
    if ((config.getFlashState() & 3) != 0) {
        trace(kDebugResult, "%sfailure 20\n", kPrefix);
        return withCodes(Ret(), -1, kFlashBusy);
    }
    // This test stands outside skipChecks, so a flash part the table does not know is refused even
    // when the caller waives the identity checks.
    if (findFlashPart(config.getFlashManufacturerID(), config.getFlashDeviceID()) == nullptr) {
        trace(kDebugResult, "%sUFI ID's and tableID does not match\n", kPrefix);
        return withCodes(Ret(), -1, kUnknownFlashPart);
    }

    const uint32_t vendor = config.getIdentityWord(0);
    const uint32_t device = config.getIdentityWord(1);
    const uint32_t subVendor = config.getIdentityWord(2);
    const uint32_t subSystem = config.getIdentityWord(3);
    // Waives the PCI identity and compatibility comparison alone; image validity, flash state and
    // flash part have been tested by now.
    if (!skipChecks) {
        read.read(kCheckFlagSegment, 0, kCheckFlagBytes);
        if (read.isOK()) {
            trace(kDebugResult, "%sreadNVSegmentCmdsucess \n", kPrefix);
            const uint8_t f = read.getData()[12];
            struct Check {
                uint8_t flag;
                uint32_t imageValue;
                uint32_t controllerValue;
                const char* failure;
            };
            // Each row is compared when its bit is set in the flag byte, and the first mismatch in
            // table order ends the upgrade. With flags 0x05 the vendor and sub-vendor must match,
            // while a different device or subsystem passes.
            const Check checks[] = {
                {0x80, image.getCompatibilityByte(), vendor, "compatiability check failure \n"},
                {0x02, image.getDeviceID(), device, "PCIDeviceID check failure \n"},
                {0x01, image.getVendorID(), vendor, "PCIVendorID check failure \n"},
                {0x04, image.getSubVendorID(), subVendor, "PCISubVendorID check failure \n"},
                {0x08, image.getSubSystemID(), subSystem, "PCISubSystemID checkfailure \n"},
            };
            for (const Check& c : checks) {
                if ((f & c.flag) != 0 && c.imageValue != c.controllerValue) {
                    trace(kDebugResult, "%s%s", kPrefix, c.failure);
                    // The read itself succeeded, so its result would look like success if the
                    // codes were not replaced.
                    return withCodes(read.getResult(), Ret::kNoSuchObject, kCheckFailed);
                }
            }
        } else {
            trace(kDebugResult, "%sReadNVSegment failed, will check onlu PCI ID's 40\n", kPrefix);
            trace(kDebugResult, "%sreadNVSegmentCmd failed\n", kPrefix);
            // Without the flag byte nothing says which identities matter, so all four must match.
            // The compatibility byte is not compared on this path.
            if (image.getDeviceID() != device || image.getVendorID() != vendor ||
                image.getSubVendorID() != subVendor || image.getSubSystemID() != subSystem) {
                trace(kDebugResult, "%sDeviceIDs VendorIDs don't match \n", kPrefix);
                return withCodes(read.getResult(), Ret::kNoSuchObject, kIdentityMismatch);
            }
        }
    }

    const uint8_t* payload = image.getPayload();
    const uint32_t size = image.getPayloadSize();
    CSMIWriteNVSegment write(adapter, kChunkSize);
    for (uint32_t offset = 0; offset < size; offset += kChunkSize) {
        // The last piece may be short: 150000 bytes go out as 65536, 65536 and 18928. The loop
        // condition keeps offset below size, so the subtraction cannot wrap.
        const uint32_t length = std::min(kChunkSize, size - offset);
        write.write(kFirmwareSegment, offset, length, payload + offset);
        if (!write.isOK()) {
            trace(kDebugResult, "%sWrite command failed\n", kPrefix);
            // The pieces before it stay in the controller's memory: the caller is told how much it took.
            Ret failed = atStep(withCodes(write.getResult(), Ret::kNoSuchObject, kWriteFailed), kFlashStepWrite);
            // The offset of the refused piece equals the bytes accepted before it: a refusal of
            // the third piece reports 131072, one of the first reports 0.
            failed.setSignedReturn(static_cast<int32_t>(offset));
            return failed;
        }
    }

    // Every byte written is compared, so a piece the flash took wrongly anywhere is found.
    trace(kDebugResult, "TarnAdapter::Starting verifyControllerFirmware by reading image from controller\n");
    // Reading back starts once all pieces are written and uses the same piece boundaries as the
    // write loop.
    for (uint32_t offset = 0; offset < size; offset += kChunkSize) {
        const uint32_t length = std::min(kChunkSize, size - offset);
        read.read(kFirmwareSegment, offset, length);
        if (!read.isOK()) {
            trace(kDebugResult, length == kChunkSize ? "TarnAdapter::verifyControllerFirmware, read failure  \n"
                                                     : "TarnAdapter::verifyControllerFirmware, read command failure\n");
            // The whole image is in the controller; only its check is missing, which the caller is told
            // apart from a copy that differs.
            Ret unchecked = atStep(withCodes(read.getResult(), Ret::kNoSuchObject, kVerifyFailed), kFlashStepReadBack);
            // The full size together with the read-back step marks an image that was written but
            // could not be compared.
            unchecked.setSignedReturn(static_cast<int32_t>(size));
            return unchecked;
        }
        if (std::memcmp(read.getData(), payload + offset, length) != 0) {
            // The offset traced is the start of the differing piece, not the position of the
            // differing byte.
            trace(kDebugResult, "TarnAdapter::Verifiy BIOS image with UFI failed, failure at offset %d\n",
                  static_cast<int>(offset));
            // Uses the same sub-code as a failed read-back, but sets neither a step nor a byte
            // count, which is how a caller separates the two.
            return withCodes(read.getResult(), Ret::kNoSuchObject, kVerifyFailed);
        }
    }
    trace(kDebugResult, "%ssuccess\n", kPrefix);
    // Success is answered with the last read's result, its return code set to 0.
    Ret done = read.getResult();
    done.setReturn(0);
    return done;
}
