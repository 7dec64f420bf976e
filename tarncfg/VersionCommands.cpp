/*
 * Implements three commands that share one pattern: parse checks the words and stores what it
 * needs in members, then execute acts on those members, so execute relies on a successful parse of
 * the same object. GETVERSION has no words to store and walks the controller tree directly.
 * ROMUPDATE hands a file name to the library, and PASSTHROUGH builds a raw SCSI command whose
 * length comes from the user or from the CDB. When a library call fails, both pass its Ret to
 * reportFailure, and ROMUPDATE adds what the device had already taken.
 */
#include "tarncfg/VersionCommands.h"

#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/machine_root.h"
#include "storlib/Adapter.h"
#include "storlib/Buffer.h"
#include "storlib/FilterCollection.h"
#include "storlib/PhysicalDevice.h"
#include "storlib/RaidObject.h"
#include "storlib/Ret.h"
#include "storlib/SCSICommand.h"
#include "storlib/StorLib.h"
#include "tarncfg/CliSettings.h"
#include "tarncfg/CliUtil.h"
#include "tarncfg/CommandTexts.h"
#include "tarncfg/FailureText.h"

namespace {

constexpr uint32_t kUnset = Addr::kUnset;

// The library's API returns of a controller image that was written in part, or whole but not verified.
constexpr int32_t kImageWrittenInPart = 25;
constexpr int32_t kImageNotVerified = 26;

// What a failed flash left in the device, said after the failure itself: one that got as far as writing is
// told apart from one that changed nothing, as the device may run what it took after its next start. Empty
// for any other failure.
std::string writtenImageText(const Ret& ret, bool enclosure) {
    // The signed return serves here as the number of image bytes that were taken, so zero or less
    // means there is nothing to say about a partial write.
    const int32_t written = ret.getSignedReturn();
    if (enclosure) {
        return written > 0 ? "The whole image was sent to the enclosure, but whether the enclosure stored it was "
                             "not checked.\n"
                           : "";
    }
    if (ret.getAPIReturn() == kImageWrittenInPart && written > 0) {
        return "The first " + std::to_string(written) +
               " bytes of the image were written to the controller before the failure: its firmware is "
               "incomplete until an update succeeds.\n";
    }
    // From here on the image was written whole. A positive count means the copy could not be
    // compared, otherwise the text claims only that the image was written.
    if (ret.getAPIReturn() != kImageNotVerified) return "";
    return written > 0 ? "The whole image was written to the controller, but the controller's copy was not checked "
                         "against it.\n"
                       : "The whole image was written to the controller.\n";
}

}  // namespace

// ---------------------------------------------------------------------------------------------- GETVERSION

GetVersionCommand::GetVersionCommand() : WordCommand("GETVERSION", kSummaryGetVersion, kUsageGetVersion) {}

int GetVersionCommand::parse(char**, int, StorLib*) { return PARSE_OK; }

// Without a library or a tree the command prints nothing and still succeeds, as an empty list of
// controllers would.
int GetVersionCommand::execute(StorLib* library) {
    if (cliSettings.traceMode) fputs("GETVERSION: EXECUTING\n", cliErr());
    FILE* out = cliOut();
    System* root = library ? library->getSystem() : nullptr;
    if (!root) return EXECUTE_OK;
    FilterCollection controllers(root);
    controllers.apply("Adapter", false);
    for (int i = 0; i < controllers.size(); ++i) {
        auto* controller = static_cast<Adapter*>(controllers.elementAt(i));
        // Adapter ids start at 0, while users count controllers from 1, so id 0 prints as
        // "Controller #1".
        fprintf(out, "Controller #%d\n", controller->getAdapterID() + 1);
        fputs("===========\n", out);

        const char* bios = "Not Supported";
        const char* driver = "Not Supported";
        FilterCollection channels(controller);
        channels.apply("Channel", false);
        // The first channel alone decides what the controller can report. With no channel, or one
        // of another type such as parallel SCSI, both lines keep "Not Supported".
        RaidObject* first = channels.elementAt(0);
        if (first && first->isInstanceOf("TarnSASChannel")) {
            bios = controller->getBiosVersion();
            driver = controller->getDeviceDriverVersion();
        } else if (first && first->isInstanceOf("TarnSataOnSASChannel")) {
            // This channel type reports a driver version only, so the BIOS line stays "Not
            // Supported".
            driver = controller->getDeviceDriverVersion();
        }
        fprintf(out, "BIOS            : %s\n", bios);
        fprintf(out, "Driver          : %s\n", driver);
        fputs("\n", out);
    }
    return EXECUTE_OK;
}

// ----------------------------------------------------------------------------------------------- ROMUPDATE

RomUpdateCommand::RomUpdateCommand() : WordCommand("ROMUPDATE", kSummaryRomUpdate, kUsageRomUpdate) {}

// Accepts three forms, told apart by the fourth word: "controller" and a file, "enclosure" with
// channel, device and file, or the file name directly. Each form checks its own word count before
// it reads further, as words past count must not be touched.
int RomUpdateCommand::parse(char** words, int count, StorLib* library) {
    if (count < 4) return PARSE_USAGE;
    const char* kind = toLowerWord(words[3]);
    int32_t controller = 0;
    int32_t channel = int32_t(kUnset);
    int32_t device = int32_t(kUnset);
    const char* file = nullptr;
    if (strcmp(kind, "controller") == 0) {
        if (count < 5) return PARSE_USAGE;
        controller = parseDecimal(words[2]);
        file = words[4];
    } else if (strcmp(kind, "enclosure") == 0) {
        if (count < 7) return PARSE_USAGE;
        controller = parseDecimal(words[2]);
        channel = parseDecimal(words[4]);
        device = parseDecimal(words[5]);
        file = words[6];
    } else {
        controller = parseDecimal(words[2]);
        file = words[3];
    }
    // The controller forms leave channel and device at kUnset, which passes this check; only a
    // word that failed to parse is refused.
    if (controller == kInvalidNumber || channel == kInvalidNumber || device == kInvalidNumber) return PARSE_USAGE;
    // A longer name is refused rather than cut: a cut name would flash whatever file the shorter name finds.
    if (strlen(file) > kMaxFileName) return PARSE_USAGE;
    file_ = file;

    skip_ = false;
    // The switch may stand anywhere from the fourth word on and is compared with its exact case,
    // so "/skip" does not set it.
    for (int i = 3; i < count; ++i) {
        if (strcmp(words[i], "/SKip") == 0) skip_ = true;
    }

    // Only the controller number is shifted to count from 0. "ROMUPDATE 1 ENCLOSURE 0 8 x.bin"
    // addresses controller 0, channel 0, device 8.
    target_ = Addr(uint32_t(controller - 1), kUnset, kUnset, uint32_t(channel), uint32_t(device));
    System* root = library ? library->getSystem() : nullptr;
    // The object is looked up only to prove that the target exists, and for the trace. An
    // enclosure that is not in the tree therefore ends in the usage text, before any flash is
    // tried.
    RaidObject* node = root ? root->getObject(target_) : nullptr;
    if (!node) return PARSE_USAGE;

    if (cliSettings.traceMode) {
        FILE* err = cliErr();
        fprintf(err, "ROMUPDATE: controller %d\n", controller);
        fprintf(err, "ROMUPDATE: channel %d\n", channel);
        fprintf(err, "ROMUPDATE: target %d\n", device);
        fprintf(err, "ROMUPDATE: file %s\n", file_.c_str());
        fprintf(err, "ROMUPDATE: skip %d\n", skip_ ? 1 : 0);
        fprintf(err, "ROMUPDATE: object %s\n", node->typeName());
    }
    return PARSE_OK;
}

// The library is used without a null check because parse already refuses a null library. One
// library call serves both controllers and enclosures, as target_ tells it which is meant.
int RomUpdateCommand::execute(StorLib* library) {
    if (cliSettings.traceMode) fputs("ROMUPDATE: EXECUTING\n", cliErr());
    Ret ret = library->upgradeControllerFirmware(target_, file_.c_str(), skip_);
    traceRet(ret);
    if (ret.getReturn() == 0) return EXECUTE_OK;
    // A file that cannot be opened is named: the user needs to know which file was never read.
    FILE* image = stor::platform::fopen(file_.c_str(), "rb");
    if (image == nullptr) {
        fprintf(cliOut(), "Cannot open \"%s\"\n", file_.c_str());
        return EXECUTE_FAILED;
    }
    fclose(image);
    // Only the enclosure form of parse sets a device id, so its presence tells the two targets
    // apart.
    const bool enclosure = target_.getDeviceID() != kUnset;
    if (enclosure) {
        reportFailure("Updating the firmware of enclosure " +
                          std::to_string(target_.getChannelID()) + "," + std::to_string(target_.getDeviceID()),
                      LibraryCall::UpgradeEnclosureFirmware, ret);
    } else {
        reportFailure("Updating the controller's firmware", LibraryCall::UpgradeControllerFirmware, ret);
    }
    fputs(writtenImageText(ret, enclosure).c_str(), cliOut());
    return EXECUTE_FAILED;
}

// --------------------------------------------------------------------------------------------- PASSTHROUGH

PassthroughCommand::PassthroughCommand()
    : WordCommand("PASSTHROUGH", kSummaryPassthrough, kUsagePassthrough, true) {}

// Works in two steps: the CDB size picks the usual place of the length field, then the operation
// code may replace that value. READ CAPACITY (0x25) in 10 bytes has 0 in bytes 7 and 8, but its
// rule makes the length 8. An unlisted code keeps the value found by size.
int64_t PassthroughCommand::inferLength(const std::vector<uint8_t>& cdb) {
    const size_t size = cdb.size();
    // Big-endian value of bytes first..last.
    auto bytes = [&cdb](size_t first, size_t last) {
        int64_t value = 0;
        for (size_t i = first; i <= last; ++i) value = value * 256 + cdb[i];
        return value;
    };
    int64_t length;
    switch (size) {
    case 6: length = cdb[4]; break;
    case 10: length = bytes(7, 8); break;
    case 12: length = bytes(6, 9); break;
    default: return kNoLength;
    }
    // An operation code's rule counts only when the CDB holds the bytes it reads; a short CDB with the code
    // of a longer command keeps its generic length.
    auto holds = [size](size_t last) { return last < size; };
    switch (cdb[0]) {
    case 0x00:
    // These commands move no data, whatever the generic length field holds.
    case 0x1B: length = 0; break;
    case 0x03:
    case 0x15:
    // Byte 4 needs no holds check, since every size that gets past the first switch has at least 6
    // bytes.
    case 0x1A: length = cdb[4]; break;
    case 0x08:
    // The field counts 512-byte blocks, and 0 stands for 256 of them: 256 * 512 = 0x20000. That is
    // above kMaxTransfer, so parse refuses it unless the user gives a length.
    case 0x0A: length = cdb[4] == 0 ? 0x20000 : int64_t(cdb[4]) * 512; break;
    case 0x12:
    case 0x1C:
    // For the inquiry 12 00 00 00 24 00 this reads 0x00 * 256 + 0x24 = 36 bytes, where the generic
    // rule would see byte 4 alone.
    case 0x1D: length = bytes(3, 4); break;
    case 0x25: length = 8; break;
    case 0x28:
    case 0x2A:
    case 0x2E:
        // The block count becomes bytes: 4 blocks give 2048, the most that parse lets through, and
        // 5 give 2560, which it refuses.
        if (holds(8)) length = bytes(7, 8) * 512;
        break;
    case 0x3B:
    case 0x3C:
        if (holds(8)) length = bytes(6, 8);
        break;
    case 0x4C:
    case 0x4D:
    case 0x55:
    case 0x5A:
    case 0x5E:
    case 0x5F:
        if (holds(8)) length = bytes(7, 8);
        break;
    case 0xA0:
        if (holds(9)) length = bytes(6, 9);
        break;
    case 0xA8:
    case 0xAA:
    case 0xAE:
        if (holds(9)) length = bytes(7, 9) * 512;
        break;
    default: break;
    }
    return length;
}

// Reads the words strictly from left to right, as the optional length moves the place where the
// CDB begins. Members are filled along the way, so after a refusal they may hold values of a
// half-read command.
int PassthroughCommand::parse(char** words, int count, StorLib* library) {
    if (count < 7) return PARSE_USAGE;
    FILE* out = cliOut();
    const bool trace = cliSettings.traceMode;
    int status = parseControllerNumber(words[2], library, controllerIndex_);
    if (status != PARSE_OK) return status;
    if (trace) fprintf(out, "adapter number: %d\n", controllerIndex_);

    channel_ = parseDecimal(words[3]);
    device_ = parseDecimal(words[4]);
    if (channel_ == kInvalidNumber || device_ == kInvalidNumber) return PARSE_USAGE;
    if (trace) {
        fprintf(out, "channel number: %d\n", channel_);
        fprintf(out, "device number: %d\n", device_);
    }

    if (equalsNoCase(words[5], "read")) {
        direction_ = DIRECTION_IN;
    } else if (equalsNoCase(words[5], "write")) {
        direction_ = DIRECTION_OUT;
    } else if (equalsNoCase(words[5], "notransfer")) {
        direction_ = DIRECTION_NONE_WITH_SENSE;
    } else {
        return PARSE_USAGE;
    }
    if (trace) fprintf(out, "direction: %d\n", int(direction_));

    int at = 6;
    int64_t length = 0;
    overridden_ = false;
    // A number here is the user's length; anything else must be the opening bracket, which is
    // checked below.
    int32_t given = parseDecimal(words[6]);
    if (given != kInvalidNumber) {
        overridden_ = true;
        length = given;
        if (trace) fprintf(out, "overridden length: %d\n", given);
        at = 7;
    }
    // After a length, at is 7 and may equal count, so the bound is tested before the word is read.
    // The brackets must be words of their own, set apart by spaces.
    if (at >= count || strcmp(words[at], "[") != 0) return PARSE_USAGE;

    cdb_.clear();
    for (++at; at < count && strcmp(words[at], "]") != 0; ++at) {
        int32_t value = parseHex(words[at]);
        if (value == kInvalidNumber) return PARSE_USAGE;
        cdb_.push_back(uint8_t(value & 0xFF));
    }
    if (cdb_.size() != 6 && cdb_.size() != 10 && cdb_.size() != 12) return PARSE_USAGE;
    // A given length replaces the inferred one but still has to pass the limit below. kNoLength
    // cannot arise here, because the CDB size was checked just before.
    if (!overridden_) length = inferLength(cdb_);
    // The length is compared as the unsigned count it is: a large four-byte field must not pass as negative.
    if (length < 0 || length > int64_t(kMaxTransfer)) return PARSE_USAGE;
    length_ = uint32_t(length);
    if (trace) fputs("Arguments are valid\n", out);
    return PARSE_OK;
}

// Finds the device, prepares the buffer for the direction, prints the CDB and any write data, and
// only then sends the command. A notransfer command gets no buffer at all.
int PassthroughCommand::execute(StorLib* library) {
    FILE* out = cliOut();
    if (cliSettings.traceMode) fputs("STR_FUNCTION_PASSTHROUGH: EXECUTING\n", out);
    Adapter* controller = findController(library, controllerIndex_);
    System* root = library ? library->getSystem() : nullptr;
    const Addr deviceAddr(uint32_t(controllerIndex_), kUnset, kUnset, uint32_t(channel_), uint32_t(device_));
    // The cast gives null when the address names something other than a physical device, so such
    // an object is reported as missing too.
    PhysicalDevice* device = controller && root ? dynamic_cast<PhysicalDevice*>(root->getObject(deviceAddr)) : nullptr;
    if (!device) {
        fputs("The device specified does not exist.\n", out);
        return EXECUTE_ABORTED;
    }

    SCSICommand command(Buffer(uint32_t(cdb_.size()), cdb_.data()), direction_);
    if (direction_ == DIRECTION_IN) {
        command.setReadData(Buffer(length_));
    } else if (direction_ == DIRECTION_OUT) {
        Buffer data(length_);
#ifdef _WIN32
        // The write data is raw bytes: a text-mode input would turn CR LF into LF and stop at Ctrl+Z.
        _setmode(_fileno(cliIn()), _O_BINARY);
#endif
        size_t got = 0;
        // One fread may return fewer bytes than asked, as with a pipe, so reading goes on until
        // the length is reached or a call brings nothing.
        while (got < length_) {
            size_t n = fread(data.Ptr() + got, 1, length_ - got, cliIn());
            if (n == 0) break;
            got += n;
        }
        // Input that ends early shortens the transfer: with a length of 512 and 100 bytes on
        // standard input, 100 are announced and set as write data.
        length_ = uint32_t(got);
        fprintf(out, "Bytes read from stdin: %d\n\n", int(length_));
        data.Alloc(length_, true);
        command.setWriteData(data);
    }

    fputs("CDB: ", out);
    for (uint8_t b : cdb_) fprintf(out, "%02X ", b);
    fputs("\n\n", out);
    // Printed before the command is sent, so the output shows the data even when the device
    // refuses it.
    if (direction_ == DIRECTION_OUT) {
        fprintf(out, "Bytes written to device: %d\n", int(length_));
        command.getWriteData().Print(out);
    }

    Ret ret = library->scsiPassThruCommand(deviceAddr, command);
    traceRet(ret);
    // The read buffer is printed before the result is examined, so a failed command still shows it
    // ahead of the failure text.
    if (direction_ == DIRECTION_IN) {
        fprintf(out, "Bytes read from device: %d\n", int(length_));
        command.getReadData().Print(out);
    }
    if (ret.getReturn() == 0) return EXECUTE_OK;
    reportFailure("Sending the command to device " + std::to_string(channel_) + "," + std::to_string(device_),
                  LibraryCall::PassThrough, ret);
    return EXECUTE_FAILED;
}
