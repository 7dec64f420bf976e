/*
 * Prints a text report about one controller from the library's object tree. parse turns the
 * command words into a controller index and a mode; execute looks the controller up and, by mode,
 * runs one or all of three section printers in a fixed order. The printers walk nodes that
 * selectNodes picks by type name and write their rows through labelled, which lines up the colons.
 * They are static and get stream and controller as arguments, so they need no earlier parse,
 * though the logical-drive section also consults the global trace setting.
 */
#include "tarncfg/GetConfigCommand.h"

#include <cstdarg>
#include <string>
#include <vector>

#include "storlib/Adapter.h"
#include "storlib/Array.h"
#include "storlib/Channel.h"
#include "storlib/LogicalDrive.h"
#include "storlib/PhysicalDevice.h"
#include "tarncfg/CliSettings.h"
#include "tarncfg/CliUtil.h"
#include "tarncfg/CommandTexts.h"
#include "tarncfg/TextTables.h"

namespace {

constexpr const char* kSeparator = "----------------------------------------------------------------------\n";
// Labels are padded so that their colon stands in column 35.
constexpr int kColonColumn = 35;
// The drive lists are built in a 200-byte text.
constexpr size_t kDriveListMax = 199;
// A device with this ID gets no block in the physical section and is left out of the defunct
// count.
constexpr int kNoDevice = 255;
// The largest int32_t; a negotiated speed equal to it means there is none to report, and the
// Transfer Speed row is dropped.
constexpr int32_t kUnsetSpeed = 0x7FFFFFFF;

// Prints `indent` blanks, the label padded to the colon column and the colon, then the formatted value.
void labelled(FILE* out, int indent, const char* label, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// With indent 3 the label is padded to 31 characters, so blanks and label fill columns 1 to 34 and
// the colon lands in 35. The width is a minimum, not a limit: a longer label pushes its colon to
// the right, and "Logical drives/Offline/Critical" already uses all 31. The caller's format
// supplies the blank after the colon and the newline.
void labelled(FILE* out, int indent, const char* label, const char* format, ...) {
    fprintf(out, "%*s%-*s:", indent, "", kColonColumn - 1 - indent, label);
    va_list args;
    va_start(args, format);
    vfprintf(out, format, args);
    va_end(args);
}

// The title must bring its own newline: fputs adds none, and the second separator would otherwise
// continue the title's line.
void sectionHeader(FILE* out, const char* title) {
    fputs(kSeparator, out);
    fputs(title, out);
    fputs(kSeparator, out);
}

// " c,d" per member drive in chunk order, " DDD" for a defunct one.
std::string driveList(LogicalDrive* drive) {
    std::vector<HardDrive*> members;
    drive->getHardDrives(members);
    std::string list;
    for (HardDrive* member : members) {
        char piece[32];
        if (member->getState() == 2) {
            // A defunct member keeps its place in the list, so the positions of the others still
            // follow the chunk order.
            snprintf(piece, sizeof piece, " DDD");
        } else {
            Channel* channel = member->getChannel();
            snprintf(piece, sizeof piece, " %d,%d", channel ? channel->getChannelID() : -1,
                     member->getDeviceID() & 0xFFFF);
        }
        list += piece;
        // The cut goes by length alone and may split an entry: fifty entries of four characters,
        // such as " 0,1", make 200, so the last one loses its final digit.
        if (list.size() > kDriveListMax) {
            list.resize(kDriveListMax);
            break;
        }
    }
    return list;
}

// A null channel yields -1, which cannot equal 4; printDeviceBlock relies on this when it uses the
// channel pointer after comparing the type with 4.
int channelType(Channel* channel) { return channel ? int(channel->getChannelType()) : -1; }

}  // namespace

GetConfigCommand::GetConfigCommand() : WordCommand("GETCONFIG", kSummaryGetConfig, kUsageGetConfig) {}

int GetConfigCommand::parse(char** words, int count, StorLib* library) {
    if (count != 3 && count != 4) return PARSE_USAGE;
    int status = parseControllerNumber(words[2], library, controllerIndex_);
    if (status != PARSE_OK) return status;
    // Set on every parse, so that a mode left by an earlier parse of the same object does not
    // survive when the option word is absent.
    mode_ = kModeAll;
    if (count == 4) {
        if (equalsNoCase(words[3], "AD")) {
            mode_ = kModeController;
        } else if (equalsNoCase(words[3], "LD")) {
            mode_ = kModeLogicalDrives;
        } else if (equalsNoCase(words[3], "PD")) {
            mode_ = kModePhysicalDevices;
        } else if (equalsNoCase(words[3], "AL")) {
            mode_ = kModeAll;
        } else {
            return PARSE_USAGE;
        }
    }
    return PARSE_OK;
}

int GetConfigCommand::execute(StorLib* library) {
    if (cliSettings.traceMode) fprintf(cliErr(), "mode: %d\n", mode_);
    Adapter* controller = findController(library, controllerIndex_);
    if (!controller) return EXECUTE_FAILED;
    FILE* out = cliOut();
    if (mode_ == kModeController || mode_ == kModeAll) printControllerSection(out, controller);
    if (mode_ == kModeLogicalDrives || mode_ == kModeAll) printLogicalDriveSection(out, controller);
    if (mode_ == kModePhysicalDevices || mode_ == kModeAll) printPhysicalDeviceSection(out, controller);
    return EXECUTE_OK;
}

void GetConfigCommand::printControllerSection(FILE* out, Adapter* controller) {
    sectionHeader(out, "Controller information\n");
    labelled(out, 3, "Controller Status", " %s\n", controllerStatusText(controller->getAdapterStatus()));
    labelled(out, 3, "Channel description", " %s\n", channelDescription(controller));

    int defunct = 0;
    for (RaidObject* node : selectNodes(controller, "PhysicalDevice")) {
        auto* drive = dynamic_cast<HardDrive*>(node);
        // The cast gives null for a device that is not a hard drive, which keeps such devices out
        // of the count.
        if (drive && drive->getState() == 2 && drive->getDeviceID() != kNoDevice) ++defunct;
    }
    labelled(out, 3, "Defunct disk drive count", " %d\n", defunct);

    int total = 0, offline = 0, critical = 0;
    for (RaidObject* node : selectNodes(controller, "LogicalDrive")) {
        auto* drive = static_cast<LogicalDrive*>(node);
        // The total takes in drives in state 5, which printLogicalDriveSection skips, so it can
        // exceed the number of drives listed there. Three drives in states 1, 3 and 5 print as
        // 3/1/1.
        ++total;
        if (drive->getState() == 1) ++offline;
        if (drive->getState() == 3) ++critical;
    }
    labelled(out, 3, "Logical drives/Offline/Critical", " %d/%d/%d\n", total, offline, critical);
    fputs("\n", out);
}

void GetConfigCommand::printLogicalDriveSection(FILE* out, Adapter* controller) {
    sectionHeader(out, "Logical drive information\n");
    std::vector<RaidObject*> drives = selectNodes(controller, "LogicalDrive");
    if (drives.empty()) fputs("   No logical drives configured\n", out);
    for (RaidObject* node : drives) {
        auto* drive = static_cast<LogicalDrive*>(node);
        if (drive->getState() == 5) continue;  // system drives are not shown
        // IDs count from zero and the report from one, so ID 0 prints as 1; the spare rows in
        // printDeviceBlock shift their numbers the same way.
        fprintf(out, " Logical drive number %d\n", drive->getLogicalDriveID() + 1);
        const char* name = drive->getName();
        labelled(out, 3, "Logical drive name", " %s\n", name ? name : "");
        // Printed in trace mode only, so the ordinary report keeps its fixed set of rows.
        if (cliSettings.traceMode && drive->getArray()) {
            labelled(out, 3, "Array", " %d\n", drive->getArray()->getArrayID());
        }
        labelled(out, 3, "Status of logical drive", " %s\n",
                 logicalDriveStateText(drive->getState(), drive->getSubState()));
        labelled(out, 3, "RAID level", " %s\n", raidLevelText(drive->getRaidLevel()));
        labelled(out, 3, "Size (in MB)", " %u\n", drive->getDataSpace());
        // The RAID level decides the closing rows: 1 and 15 list their drives without chunk count
        // or stripe size, 13 and 14 add nothing, and the rest get all three rows. The "%s" has no
        // blank before it because each driveList entry starts with one.
        switch (int(drive->getRaidLevel())) {
        case 1:
        case 15:
            labelled(out, 3, "Drive(s) (Channel,Device)", "%s\n", driveList(drive).c_str());
            break;
        case 13:
        case 14:
            break;
        default:
            labelled(out, 3, "Number of chunks", " %d\n", int(selectNodes(drive, "Chunk").size()));
            labelled(out, 3, "Stripe-unit size", " %d KB\n", drive->getStripeSize());
            labelled(out, 3, "Stripe order (Channel,Device)", "%s\n", driveList(drive).c_str());
            break;
        }
    }
    fputs("\n", out);
}

void GetConfigCommand::printPhysicalDeviceSection(FILE* out, Adapter* controller) {
    sectionHeader(out, "Physical device information\n");
    std::vector<RaidObject*> channels = selectNodes(controller, "Channel");
    if (!channels.empty()) {
        // The type of the first channel settles the layout for the whole controller: 4 gives one
        // flat device list, any other type a block per channel.
        if (channelType(static_cast<Channel*>(channels.front())) == 4) {
            // A SAS controller numbers its devices by their position in the controller's device list.
            bool printed = false;
            std::vector<RaidObject*> devices = selectNodes(controller, "PhysicalDevice");
            for (size_t i = 0; i < devices.size(); ++i) {
                auto* device = static_cast<PhysicalDevice*>(devices[i]);
                // Skipped entries still use up an index, so numbers can have gaps: device IDs 8,
                // 255, 9 print as Device #0 and Device #2.
                if (device->getDeviceID() == kNoDevice) continue;
                printDeviceBlock(out, device, int(i));
                printed = true;
            }
            if (!printed) fputs("      No physical drives attached\n", out);
        } else {
            for (RaidObject* node : channels) {
                auto* channel = static_cast<Channel*>(node);
                fprintf(out, "   Channel #%d:\n", channel->getChannelID());
                if (auto* scsi = dynamic_cast<SCSIChannel*>(channel)) {
                    labelled(out, 6, "Transfer Speed", " %s\n", speedText(scsi->getTransferSpeed()));
                    fprintf(out, "      Initiator at SCSI ID %d\n", scsi->getInitiatorID());
                } else if (auto* sata = dynamic_cast<SATAChannel*>(channel)) {
                    labelled(out, 6, "Transfer Speed", " %s\n", speedText(sata->getTransferSpeed()));
                }
                bool printed = false;
                for (RaidObject* child : selectNodes(channel, "PhysicalDevice")) {
                    auto* device = static_cast<PhysicalDevice*>(child);
                    if (device->getDeviceID() == kNoDevice) continue;
                    // Here the number is the low 16 bits of the device ID, not a list position, so
                    // skipped entries do not affect it.
                    printDeviceBlock(out, device, device->getDeviceID() & 0xFFFF);
                    printed = true;
                }
                if (!printed) fputs("      No physical drives attached\n", out);
            }
        }
    }
    fputs("\n", out);
}

void GetConfigCommand::printDeviceBlock(FILE* out, PhysicalDevice* device, int number) {
    auto* drive = dynamic_cast<HardDrive*>(device);
    fprintf(out, "      Device #%d\n", number);
    fprintf(out, "         Device is a %s\n", deviceTypeText(device->getDeviceType()));
    labelled(out, 9, "State", " %s\n", physicalDeviceStateText(device->getState()));
    // The list holds zero-based logical drive numbers and gives one row per entry; a null list
    // gives no rows.
    if (device->getState() == 4 && drive && drive->getSpareType() == 2) {
        const int* spares = drive->getSpareList();
        for (int i = 0; spares && i < drive->getSpareListSize(); ++i) {
            labelled(out, 9, "Assigned Spare for", " LD:%d\n", spares[i] + 1);
        }
    }
    if (device->getEnumeratedNegotiatedSpeed() != kUnsetSpeed) {
        labelled(out, 9, "Transfer Speed", " %s\n", speedText(device->getEnumeratedNegotiatedSpeed()));
    }
    Channel* channel = device->getChannel();
    // The flat layout has no channel headings, so the block itself must say where the device sits.
    if (channelType(channel) == 4) {
        labelled(out, 9, "Reported Channel,Device", " %d,%d\n", channel->getChannelID(),
                 device->getDeviceID() & 0xFFFF);
    }
    labelled(out, 9, "Vendor", " %s\n", device->getVendor());
    labelled(out, 9, "Model", " %s\n", device->getModel());
    labelled(out, 9, "Firmware", " %s\n", device->getFirmwareLevel());
    const char* serial = device->getSerialNumber();
    // A serial number that is empty or reads "none" in any letter case gets no row.
    if (serial[0] != '\0' && !equalsNoCase(serial, "none")) labelled(out, 9, "Serial number", " %s\n", serial);
    if (device->getWWN0() != 0 || device->getWWN1() != 0) {
        // The text is read only after updateWWN has run, and a name that does not start with '5'
        // is not shown.
        device->updateWWN();
        if (device->getWWN()[0] == '5') labelled(out, 9, "World-wide name", " %s\n", device->getWWN());
    }
    if (drive) {
        // The shift divides by 2048, the number of 512-byte sectors in a megabyte, and drops the
        // remainder: 5000 sectors print as 2/5000.
        labelled(out, 9, "Size (in MB)/(in sectors)", " %u/%u\n", drive->getSize() >> 11, drive->getSize());
        labelled(out, 9, "Write Cache", " %s\n", writeCacheText(*drive));
        labelled(out, 9, "FRU", " %s\n", drive->getFruNumber());
        labelled(out, 9, "PFA", " %s\n", pfaText(*drive));
    }
}
