#include "tarncfg/ConfigCommands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "storlib/Adapter.h"
#include "storlib/Buffer.h"
#include "storlib/Channel.h"
#include "storlib/LogicalDrive.h"
#include "storlib/PhysicalDevice.h"
#include "storlib/RaidObject.h"
#include "storlib/StorLib.h"
#include "tarncfg/BackupImage.h"
#include "tarncfg/CliSettings.h"
#include "tarncfg/CliUtil.h"
#include "tarncfg/CommandTexts.h"
#include "tarncfg/IncompleteRead.h"
#include "tarncfg/TextTables.h"

namespace {

constexpr const char* kWipeWarning =
    "WARNING: All data and partitions on all configured logical drives will be lost!\nDo you wish to continue?\n";

void traceLine(const char* line) {
    if (cliSettings.traceMode) fputs(line, cliErr());
}

// Closes the file on every way out.
struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file) fclose(file);
    }
    // Closes now and answers whether everything written reached the file.
    bool close() {
        FILE* f = file;
        file = nullptr;
        return f == nullptr || fclose(f) == 0;
    }
};

// Names every logical drive of the controller that the saved blob does not describe, and why, so that
// nobody takes the file for a whole backup; answers whether it describes them all. A logical drive is
// described by a record (not a spare's) that lists every drive it is built on.
bool backupIsWhole(Adapter* controller, const Buffer& image, const std::string& fileName) {
    FILE* out = cliOut();
    std::vector<BackupRecord> records;
    const std::string wrong = checkBackupImage(image.Ptr(), image.Size(), &records);
    if (!wrong.empty()) {
        fprintf(out, "The configuration saved to \"%s\" cannot be restored: %s.\n", fileName.c_str(), wrong.c_str());
        return false;
    }
    if (controller == nullptr) return true;
    bool whole = true;
    for (RaidObject* node : selectNodes(controller, "LogicalDrive")) {
        auto* drive = static_cast<LogicalDrive*>(node);
        std::vector<std::pair<int, int>> built;
        for (RaidObject* child : drive->getChildren()) {
            if (!child->isInstanceOf("Chunk")) continue;
            const auto* chunk = static_cast<Chunk*>(child);
            built.emplace_back(chunk->getChannelID(), chunk->getDeviceID());
        }
        const bool described = !built.empty() && std::any_of(records.begin(), records.end(), [&](const BackupRecord& r) {
            if (r.isSpare()) return false;
            const auto members = r.members();
            return std::all_of(built.begin(), built.end(), [&](const std::pair<int, int>& d) {
                return std::find(members.begin(), members.end(), d) != members.end();
            });
        });
        if (described) continue;
        whole = false;
        const int number = drive->getLogicalDriveID() + 1;
        if (drive->getState() != LD_STATE_OKAY) {
            fprintf(out, "Logical drive %d is not in the backup: its state is %s.\n", number,
                    logicalDriveStateText(drive->getState(), drive->getSubState()));
        } else {
            fprintf(out, "Logical drive %d is not in the backup: its configuration could not be read.\n", number);
        }
    }
    if (!whole) fprintf(out, "\"%s\" does not hold the whole configuration.\n", fileName.c_str());
    return whole;
}

// The size of the metadata records a controller reads is known only to the controller, which refuses a
// blob of records of another size as a whole before it applies anything. So it is first handed the same blob
// with the first record marked as a kind it applies nothing for (it leaves such a blob alone once the blob
// has passed its checks): true when it took that.
bool controllerReadsRecords(StorLib* library, int32_t controllerIndex, const Buffer& image) {
    Buffer dryRun(image);
    uint8_t* kind = dryRun.Ptr() + kBackupHeaderSize;
    kind[0] = kBackupKindNothing;
    kind[1] = kind[2] = kind[3] = 0;
    const Ret ret = library->setControllerConfiguration(Addr(uint32_t(controllerIndex)), CONFIG_SOURCE_BUFFER, dryRun);
    traceRet(ret);
    return ret.getReturn() == 0;
}

}  // namespace

bool clearControllerConfiguration(StorLib* library, int32_t controllerIndex, std::vector<uint32_t>* notDeleted) {
    Adapter* controller = findController(library, controllerIndex);
    if (!controller) return false;

    // The ids are taken first: a deletion may change the tree the node pointers live in.
    std::vector<uint32_t> logicalDrives;
    for (RaidObject* node : selectNodes(controller, "LogicalDrive")) {
        logicalDrives.push_back(uint32_t(static_cast<LogicalDrive*>(node)->getLogicalDriveID()));
    }
    for (uint32_t id : logicalDrives) {
        Addr addr(uint32_t(controllerIndex), Addr::kUnset, id, Addr::kUnset, Addr::kUnset);
        traceRet(library->abortTask(addr, 0));
        const Ret deleted = library->deleteLogicalDrive(addr);
        traceRet(deleted);
        if (deleted.getReturn() != 0 && notDeleted != nullptr) notDeleted->push_back(id);
    }

    char* xml = nullptr;
    library->getSystemConfig(&xml);
    library->freeBuffer(xml);
    controller = findController(library, controllerIndex);
    if (!controller) return false;

    std::vector<Addr> notReady;
    for (RaidObject* node : selectNodes(controller, "HardDrive")) {
        auto* drive = static_cast<HardDrive*>(node);
        if (drive->getState() == PD_STATE_READY) continue;
        Channel* channel = drive->getChannel();
        notReady.emplace_back(uint32_t(controllerIndex), Addr::kUnset, Addr::kUnset,
                              channel ? uint32_t(channel->getChannelID()) : Addr::kUnset,
                              uint32_t(drive->getDeviceID()));
    }
    for (const Addr& addr : notReady) traceRet(library->setDeviceState(addr, PD_STATE_READY));
    return true;
}

// ---- BACKUP ------------------------------------------------------------------------------------------

BackupCommand::BackupCommand() : WordCommand("BACKUP", kSummaryBackup, kUsageBackup) {}

BackupCommand::BackupCommand(const char* word, const char* summary, const char* usage)
    : WordCommand(word, summary, usage) {}

int BackupCommand::parse(char** words, int count, StorLib* library) {
    if (count < 3) return PARSE_USAGE;
    int status = parseControllerNumber(words[2], library, controllerIndex_);
    if (status != PARSE_OK) return status;
    if (count != 4) return PARSE_USAGE;
    fileName_ = words[3];
    return PARSE_OK;
}

int BackupCommand::execute(StorLib* library) {
    FILE* out = cliOut();
    traceLine("BACKUP: EXECUTING\n");
    Buffer image(kConfigImageSize);
    Ret ret = library->getControllerConfiguration(Addr(uint32_t(controllerIndex_)), image);
    traceRet(ret);
    if (ret.getReturn() != 0) return EXECUTE_FAILED;
    // A library may hand back a blob of another size: the file always holds exactly one image.
    if (image.Size() != kConfigImageSize) image.Alloc(kConfigImageSize, true);

    FileCloser file{fopen(fileName_.c_str(), "wb")};
    if (!file.file) {
        fprintf(out, "Cannot open \"%s\"\n", fileName_.c_str());
        return EXECUTE_FAILED;
    }
    size_t written = fwrite(image.Ptr(), 1, kConfigImageSize, file.file);
    // A full disk may only show when the buffered bytes are flushed at the close.
    bool closed = file.close();
    if (written != kConfigImageSize || !closed) {
        fprintf(out, "Unable to write the configuration to \"%s\"\n", fileName_.c_str());
        return EXECUTE_FAILED;
    }
    return backupIsWhole(findController(library, controllerIndex_), image, fileName_) ? EXECUTE_OK : EXECUTE_FAILED;
}

// ---- RESTORE -----------------------------------------------------------------------------------------

RestoreCommand::RestoreCommand() : BackupCommand("RESTORE", kSummaryRestore, kUsageRestore) {}

int RestoreCommand::execute(StorLib* library) {
    FILE* out = cliOut();
    traceLine("RESTORE: EXECUTING\n");
    Buffer image(kConfigImageSize);
    if (!confirm(kWipeWarning)) return EXECUTE_ABORTED;

    FileCloser file{fopen(fileName_.c_str(), "rb")};
    if (!file.file) {
        fprintf(out, "Cannot open \"%s\"\n", fileName_.c_str());
        return EXECUTE_FAILED;
    }
    if (fread(image.Ptr(), 1, kConfigImageSize, file.file) != kConfigImageSize) {
        fprintf(out, "Unable to read the configuration from \"%s\"\n", fileName_.c_str());
        return EXECUTE_FAILED;
    }
    file.close();
    // Everything on the controller is deleted before the saved configuration is written: a file that could
    // not be written back must be refused while nothing is lost.
    std::vector<BackupRecord> records;
    const std::string wrong = checkBackupImage(image.Ptr(), kConfigImageSize, &records);
    if (!wrong.empty()) {
        fprintf(out, "\"%s\" does not hold a configuration that can be restored: %s.\n", fileName_.c_str(),
                wrong.c_str());
        return EXECUTE_FAILED;
    }

    if (!findController(library, controllerIndex_)) return EXECUTE_FAILED;
    if (!records.empty() && !controllerReadsRecords(library, controllerIndex_, image)) {
        fprintf(out,
                "\"%s\" does not hold a configuration that can be restored: this controller does not read "
                "records of %u bytes (the backup was taken from a controller of another kind).\n",
                fileName_.c_str(), unsigned(records.front().metadataSize));
        return EXECUTE_FAILED;
    }
    if (!clearControllerConfiguration(library, controllerIndex_)) return EXECUTE_FAILED;
    // The controller rebuilds on the drives its tree shows as ready: the hot spares and other drives just
    // returned to ready must show as such.
    char* xml = nullptr;
    library->getSystemConfig(&xml);
    library->freeBuffer(xml);
    if (!findController(library, controllerIndex_)) return EXECUTE_FAILED;

    Ret ret = library->setControllerConfiguration(Addr(uint32_t(controllerIndex_)), CONFIG_SOURCE_BUFFER, image);
    traceRet(ret);
    if (ret.getReturn() != 0) return EXECUTE_FAILED;
    fputs("Configuration restored.\nThe system must be rebooted for the restored configuration to take effect.\n",
          out);
    return EXECUTE_OK;
}

// ---- SETCONFIG ---------------------------------------------------------------------------------------

SetConfigCommand::SetConfigCommand() : WordCommand("SETCONFIG", kSummarySetConfig, kUsageSetConfig) {}

int SetConfigCommand::parse(char** words, int count, StorLib* library) {
    if (count < 3) return PARSE_USAGE;
    int status = parseControllerNumber(words[2], library, controllerIndex_);
    if (status != PARSE_OK) return status;
    if (count != 4 || !equalsNoCase(words[3], "DEFAULT")) return PARSE_USAGE;
    return PARSE_OK;
}

int SetConfigCommand::execute(StorLib* library) {
    traceLine("SETCONFIG: EXECUTING\n");
    if (!confirm(kWipeWarning)) return EXECUTE_ABORTED;
    if (!findController(library, controllerIndex_)) return EXECUTE_FAILED;
    std::vector<uint32_t> notDeleted;
    if (!clearControllerConfiguration(library, controllerIndex_, &notDeleted)) {
        fputs("Unable to finish configuration reset!\n", cliOut());
        return EXECUTE_FAILED;
    }
    // A logical drive that is still there means the controller was not reset, whatever else succeeded.
    for (uint32_t id : notDeleted) fprintf(cliOut(), "Logical drive %u could not be deleted.\n", id + 1);
    return notDeleted.empty() ? EXECUTE_OK : EXECUTE_FAILED;
}

// ---- DELETE ------------------------------------------------------------------------------------------

DeleteCommand::DeleteCommand() : WordCommand("DELETE", kSummaryDelete, kUsageDelete) {}

int DeleteCommand::parse(char** words, int count, StorLib* library) {
    if (count < 3) return PARSE_USAGE;
    int status = parseControllerNumber(words[2], library, controllerIndex_);
    if (status != PARSE_OK) return status;
    if (count != 5 || !equalsNoCase(words[3], "LOGICALDRIVE")) return PARSE_USAGE;
    int32_t number = parseDecimal(words[4]);
    if (number == kInvalidNumber) return PARSE_USAGE;
    logicalDriveIndex_ = number - 1;
    return PARSE_OK;
}

int DeleteCommand::execute(StorLib* library) {
    FILE* out = cliOut();
    traceLine("DELETE: EXECUTING\n");
    Addr addr(uint32_t(controllerIndex_), Addr::kUnset, uint32_t(logicalDriveIndex_), Addr::kUnset, Addr::kUnset);
    System* root = library->getSystem();
    auto* drive = root ? dynamic_cast<LogicalDrive*>(root->getObject(addr)) : nullptr;
    if (!drive) {
        fputs("Logical drive does not exist.\n", out);
        return EXECUTE_ABORTED;
    }
    int state = int(drive->getState());
    if (state == 4 || state == 6 || state == 9) {
        fputs("Migrating logical drives cannot be deleted.\n", out);
        return EXECUTE_ABORTED;
    }
    const char* mountPoint = drive->getUnixMountPoint();
    if (!mountPoint) mountPoint = "";
    if (std::strcmp(mountPoint, "none") != 0 && std::strcmp(mountPoint, "unknown") != 0) {
        fprintf(out, "Logical drive is mounted on %s and cannot be deleted.\n", mountPoint);
        return EXECUTE_ABORTED;
    }
    if (drive->hasOSPartition()) fputs("WARNING: The logical drive appears to contain a partition.\n\n", out);
    if (!confirm("All data in the logical drive will be lost.  Delete the logical drive?\n")) return EXECUTE_ABORTED;

    Ret ret = library->deleteLogicalDrive(addr);
    traceRet(ret);
    return ret.getReturn() != 0 ? EXECUTE_FAILED : EXECUTE_OK;
}

// ---- GETXML ------------------------------------------------------------------------------------------

GetXmlCommand::GetXmlCommand() : WordCommand("GETXML", kSummaryGetXml, kUsageGetXml, true) {}

int GetXmlCommand::parse(char**, int, StorLib*) { return PARSE_OK; }

int GetXmlCommand::execute(StorLib* library) {
    traceLine("GETXML: EXECUTING\n");
    // The library hands out a text of its own; no text of ours goes in, so the library never has to free
    // memory it did not allocate.
    char* xml = nullptr;
    const Ret read = library->getSystemConfig(&xml);
    fprintf(cliOut(), "%s\n", xml ? xml : "");
    library->freeBuffer(xml);
    if (read.getReturn() == 0) return EXECUTE_OK;
    printUnreadConfiguration(library, read);
    return EXECUTE_FAILED;
}
