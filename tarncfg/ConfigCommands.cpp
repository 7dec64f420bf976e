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
#include "tarncfg/FailureText.h"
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

// The size of the metadata records a controller reads is known only to the controller, which refuses a
// blob of records of another size as a whole (-2, API return 21) before it applies anything. So it is first
// handed the same blob with the first record marked as a kind it applies nothing for (it leaves such a blob
// alone once the blob has passed its checks). The controller's answer.
Ret tryRecords(StorLib* library, int32_t controllerIndex, const Buffer& image) {
    Buffer dryRun(image);
    uint8_t* kind = dryRun.Ptr() + kBackupHeaderSize;
    kind[0] = kBackupKindNothing;
    kind[1] = kind[2] = kind[3] = 0;
    const Ret ret = library->setControllerConfiguration(Addr(uint32_t(controllerIndex)), CONFIG_SOURCE_BUFFER, dryRun);
    traceRet(ret);
    return ret;
}

constexpr int32_t kBlobNotRead = 21;  // API return of a blob the controller does not read
// The first API return of a restore's record that failed before anything was sent for it.
constexpr int32_t kFirstRecordCheck = 22;
// The deletion's step that switches the drives' write cache on; the steps after it find it switched on.
constexpr uint32_t kDeleteCacheStep = 4;

// Reads the configuration again; false when the library says the read left part of it out, which is then
// named: nothing is done on such a view.
bool rebuildTree(StorLib* library) {
    char* xml = nullptr;
    const Ret read = library->getSystemConfig(&xml);
    library->freeBuffer(xml);
    if (read.getReturn() == 0) return true;
    printUnreadConfiguration(library, read);
    return false;
}

// The drives a logical drive is built on, as (channel, device) pairs in chunk order.
std::vector<std::pair<int, int>> builtOn(const LogicalDrive& drive) {
    std::vector<std::pair<int, int>> built;
    for (RaidObject* child : drive.getChildren()) {
        if (!child->isInstanceOf("Chunk")) continue;
        const auto* chunk = static_cast<const Chunk*>(child);
        built.emplace_back(chunk->getChannelID(), chunk->getDeviceID());
    }
    return built;
}

// The same drives by name: the places a failed deletion names.
DriveNames chunkDrives(const LogicalDrive& drive) {
    DriveNames names;
    for (const auto& [channel, device] : builtOn(drive)) names.push_back(driveName(channel, device));
    return names;
}

// Whether every drive of `drives` is among the members.
bool holdsAll(const std::vector<std::pair<int, int>>& members, const std::vector<std::pair<int, int>>& drives) {
    return std::all_of(drives.begin(), drives.end(), [&](const std::pair<int, int>& d) {
        return std::find(members.begin(), members.end(), d) != members.end();
    });
}

std::pair<int, int> placeOf(const HardDrive& drive) {
    const Channel* channel = drive.getChannel();
    return {channel ? channel->getChannelID() : -1, drive.getDeviceID()};
}

// The hot spares of the controller.
std::vector<HardDrive*> hotSpares(Adapter* controller) {
    std::vector<HardDrive*> spares;
    for (RaidObject* node : selectNodes(controller, "HardDrive")) {
        auto* drive = static_cast<HardDrive*>(node);
        if (drive->getState() == PD_STATE_HOT_SPARE) spares.push_back(drive);
    }
    return spares;
}

// Says why a logical drive was not deleted and what of the deletion stayed. The library takes back what a
// failed deletion changed; only a step it could not take back, and the drives' write cache it switches on
// before it clears anything, stay.
void reportNotDeleted(Adapter* controller, const LogicalDrive& drive, const Ret& ret) {
    FILE* out = cliOut();
    const DriveNames drives = chunkDrives(drive);
    const int number = drive.getLogicalDriveID() + 1;
    fprintf(out, "Logical drive %d could not be deleted%s.\n", number,
            failureText(LibraryCall::DeleteLogicalDrive, ret, drives).c_str());
    const bool cacheSet = (ret.getReturn() == Ret::kRejected || ret.getReturn() == Ret::kTransportFailure) &&
                          ret.getUnsignedReturn() > kDeleteCacheStep && controller != nullptr &&
                          controller->getFeature(featEnableHDDCache) != 0 &&
                          drive.getRaidLevel() != RAID_LEVEL_SIMPLE_VOLUME;
    std::string stayed = leftOverText(LibraryCall::DeleteLogicalDrive, ret, drives);
    if (cacheSet) {
        stayed += std::string(stayed.empty() ? "" : " and ") + "its drives' write cache, which is switched on";
    }
    fprintf(out, "It is as it was%s.\n", stayed.empty() ? "" : (", except " + stayed).c_str());
}

// The controller read afresh; null (and said so) when it cannot be read.
Adapter* readAfresh(StorLib* library, int32_t controllerIndex) {
    const bool whole = rebuildTree(library);
    Adapter* controller = findController(library, controllerIndex);
    if (whole && controller && controller->getAdapterStatus() != CONTROLLER_STATUS_FAILED) return controller;
    fputs("The controller could not be read whole: what it now holds is not known.\n", cliOut());
    return nullptr;
}

// What the controller holds: its logical drives and hot spares.
void printHoldings(Adapter* controller) {
    FILE* out = cliOut();
    std::vector<std::string> held;
    for (RaidObject* node : selectNodes(controller, "LogicalDrive")) {
        const auto* drive = static_cast<LogicalDrive*>(node);
        const char* name = drive->getName() ? drive->getName() : "";
        held.push_back("logical drive " + std::to_string(drive->getLogicalDriveID() + 1) + " \"" + name + "\" (RAID " +
                       raidLevelText(int32_t(drive->getRaidLevel())) + ")");
    }
    for (HardDrive* spare : hotSpares(controller)) {
        held.push_back("hot spare " + driveName(placeOf(*spare).first, placeOf(*spare).second));
    }
    if (held.empty()) {
        fputs("The controller now holds no logical drives and no hot spares.\n", out);
        return;
    }
    std::string list;
    for (size_t i = 0; i < held.size(); ++i) list += (i == 0 ? "" : ", ") + held[i];
    fprintf(out, "The controller now holds %s.\n", list.c_str());
}

// Whether the blob's records describe every logical drive of the controller; names each they do not, and
// why ("Logical drive 2 <verb>: its state is ..."). A logical drive is described by a record (not a
// spare's) that lists every drive it is built on.
bool describesEvery(Adapter* controller, const std::vector<BackupRecord>& records, const char* verb) {
    FILE* out = cliOut();
    bool whole = true;
    for (RaidObject* node : selectNodes(controller, "LogicalDrive")) {
        auto* drive = static_cast<LogicalDrive*>(node);
        const std::vector<std::pair<int, int>> built = builtOn(*drive);
        const bool described =
            !built.empty() && std::any_of(records.begin(), records.end(), [&](const BackupRecord& r) {
                return !r.isSpare() && holdsAll(r.members(), built);
            });
        if (described) continue;
        whole = false;
        const int number = drive->getLogicalDriveID() + 1;
        if (drive->getState() != LD_STATE_OKAY) {
            fprintf(out, "Logical drive %d %s: its state is %s.\n", number, verb,
                    logicalDriveStateText(drive->getState(), drive->getSubState()));
        } else {
            fprintf(out, "Logical drive %d %s: its configuration could not be read.\n", number, verb);
        }
    }
    return whole;
}

// Names every logical drive of the controller that the saved blob does not describe, and why, so that
// nobody takes the file for a whole backup; answers whether it describes them all.
bool backupIsWhole(Adapter* controller, const Buffer& image, const std::string& fileName) {
    FILE* out = cliOut();
    std::vector<BackupRecord> records;
    const std::string wrong = checkBackupImage(image.Ptr(), image.Size(), &records);
    if (!wrong.empty()) {
        fprintf(out, "The configuration saved to \"%s\" cannot be restored: %s.\n", fileName.c_str(), wrong.c_str());
        return false;
    }
    if (controller == nullptr) return true;
    const bool whole = describesEvery(controller, records, "is not in the backup");
    if (!whole) fprintf(out, "\"%s\" does not hold the whole configuration.\n", fileName.c_str());
    return whole;
}

// Why the controller did not take a configuration, to follow "... could not be written": for a restore in
// which records failed, the first of them (from the blob's records) and its own failure.
std::string restoreFailureText(const Ret& ret, const std::vector<BackupRecord>& records) {
    const int32_t number = ret.getSignedReturn();
    if (ret.getReturn() != Ret::kNoLibrary || number < 1 || size_t(number) > records.size()) {
        return failureText(LibraryCall::SetConfiguration, ret);
    }
    const BackupRecord& record = records[size_t(number - 1)];
    const LibraryCall call = record.isGlobalSpare() ? LibraryCall::CreateGlobalSpare
                             : record.isSpare()     ? LibraryCall::CreateDedicatedSpare
                                                    : LibraryCall::CreateLogicalDrive;
    const Ret own = recordFailure(ret);
    // A record refused before anything was sent for it is refused in the restore's own terms.
    const bool refusedBefore = own.getReturn() == Ret::kNoSuchObject && own.getAPIReturn() >= kFirstRecordCheck;
    const std::string why = failureText(refusedBefore ? LibraryCall::SetConfiguration : call, own);
    return ": record " + std::to_string(number) + " (" + record.description() + ") failed" + why;
}

enum class WriteBack { Nothing, Written, Failed };

// Writes back the records of a kept configuration that the controller (as just read) no longer holds: those
// of logical drives it does not show and of hot spares that are no longer spares. Says what failed.
WriteBack writeBack(StorLib* library, Adapter* controller, const Buffer& kept) {
    FILE* out = cliOut();
    const int32_t controllerIndex = controller->getAdapterID();
    std::vector<BackupRecord> records;
    if (!checkBackupImage(kept.Ptr(), kept.Size(), &records).empty()) return WriteBack::Failed;
    std::vector<std::vector<std::pair<int, int>>> arrays;
    for (RaidObject* node : selectNodes(controller, "LogicalDrive")) {
        arrays.push_back(builtOn(*static_cast<LogicalDrive*>(node)));
    }
    std::vector<std::pair<int, int>> spares;
    for (HardDrive* spare : hotSpares(controller)) spares.push_back(placeOf(*spare));
    std::vector<bool> missing;
    bool any = false;
    for (const BackupRecord& r : records) {
        bool held = false;
        if (r.isSpare()) {
            held = std::find(spares.begin(), spares.end(), r.spareDrive()) != spares.end();
        } else {
            const auto members = r.members();
            held = std::any_of(arrays.begin(), arrays.end(), [&](const std::vector<std::pair<int, int>>& built) {
                return !built.empty() && holdsAll(members, built);
            });
        }
        missing.push_back(!held);
        any = any || !held;
    }
    if (!any) return WriteBack::Nothing;
    const std::vector<uint8_t> blob = selectRecords(kept.Ptr(), records, missing, kConfigImageSize);
    Buffer image(uint32_t(blob.size()));
    std::memcpy(image.Ptr(), blob.data(), blob.size());
    const Ret ret = library->setControllerConfiguration(Addr(uint32_t(controllerIndex)), CONFIG_SOURCE_BUFFER, image);
    traceRet(ret);
    if (ret.getReturn() == 0) return WriteBack::Written;
    std::vector<BackupRecord> written;
    checkBackupImage(image.Ptr(), image.Size(), &written);
    fprintf(out, "Writing back the controller's previous configuration failed%s.\n",
            restoreFailureText(ret, written).c_str());
    return WriteBack::Failed;
}

// After a restore that could not be finished: the kept configuration written back where the controller no
// longer holds it, and what the controller then holds.
void giveBack(StorLib* library, int32_t controllerIndex, const Buffer& kept) {
    Adapter* controller = readAfresh(library, controllerIndex);
    if (!controller) return;
    if (writeBack(library, controller, kept) == WriteBack::Written) {
        fputs("The controller's previous configuration was written back.\n", cliOut());
        controller = readAfresh(library, controllerIndex);
        if (!controller) return;
    }
    printHoldings(controller);
}

// A controller whose read failed shows no configuration, or part of one: a command that would delete all
// of it does not run on such a view.
bool readable(const Adapter* controller, int32_t controllerIndex) {
    if (controller->getAdapterStatus() != CONTROLLER_STATUS_FAILED) return true;
    fprintf(cliOut(), "Controller %d could not be read (its status is %s): nothing was changed.\n", controllerIndex + 1,
            controllerStatusText(int32_t(controller->getAdapterStatus())));
    return false;
}

}  // namespace

ResetOutcome clearControllerConfiguration(StorLib* library, int32_t controllerIndex) {
    FILE* out = cliOut();
    ResetOutcome outcome;
    Adapter* controller = findController(library, controllerIndex);
    if (!controller) return outcome;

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
        if (deleted.getReturn() == 0) continue;
        outcome.notDeleted.push_back(id);
        System* root = library->getSystem();
        if (auto* drive = root ? dynamic_cast<LogicalDrive*>(root->getObject(addr)) : nullptr) {
            reportNotDeleted(findController(library, controllerIndex), *drive, deleted);
        }
    }

    const bool whole = rebuildTree(library);
    controller = findController(library, controllerIndex);
    if (!controller) return outcome;
    outcome.controllerFound = true;
    // A view that lacks part of the controller may lack a hot spare: it is not returned to ready, and the
    // reset would pass for whole.
    if (!whole) {
        outcome.readWhole = false;
        fputs("The controller could not be read whole after the deletions: its hot spares were not returned to "
              "ready.\n",
              out);
        return outcome;
    }

    struct NotReady {
        Addr addr;
        std::pair<int, int> place;
        bool spare;
    };
    std::vector<NotReady> notReady;
    for (RaidObject* node : selectNodes(controller, "HardDrive")) {
        auto* drive = static_cast<HardDrive*>(node);
        if (drive->getState() == PD_STATE_READY) continue;
        Channel* channel = drive->getChannel();
        notReady.push_back({Addr(uint32_t(controllerIndex), Addr::kUnset, Addr::kUnset,
                                 channel ? uint32_t(channel->getChannelID()) : Addr::kUnset,
                                 uint32_t(drive->getDeviceID())),
                            placeOf(*drive), drive->getState() == PD_STATE_HOT_SPARE});
    }
    // Only a hot spare can be returned to ready; the others (members of logical drives that stayed, failed
    // drives) answer that they cannot, which leaves them as they are.
    for (const NotReady& d : notReady) {
        const Ret ret = library->setDeviceState(d.addr, PD_STATE_READY);
        traceRet(ret);
        if (!d.spare || ret.getReturn() == 0) continue;
        ++outcome.sparesKept;
        fprintf(out, "Hot spare %s could not be returned to ready%s.\n",
                driveName(d.place.first, d.place.second).c_str(), failureText(LibraryCall::DeleteSpare, ret).c_str());
        const std::string left = leftOverText(LibraryCall::DeleteSpare, ret);
        if (!left.empty()) fprintf(out, "It is as it was, except %s.\n", left.c_str());
    }
    return outcome;
}

bool resetIsComplete(StorLib* library, int32_t controllerIndex) {
    Adapter* controller = readAfresh(library, controllerIndex);
    if (!controller) return false;
    if (selectNodes(controller, "LogicalDrive").empty() && hotSpares(controller).empty()) return true;
    printHoldings(controller);
    return false;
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
    if (ret.getReturn() != 0) {
        reportFailure("Reading the controller's configuration", LibraryCall::GetConfiguration, ret);
        return EXECUTE_FAILED;
    }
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

    Adapter* controller = findController(library, controllerIndex_);
    if (!controller) {
        fprintf(out, "Controller %d is not in the library's view: nothing was changed.\n", controllerIndex_ + 1);
        return EXECUTE_FAILED;
    }
    if (!readable(controller, controllerIndex_)) return EXECUTE_FAILED;

    // Everything on the controller is deleted before the file's configuration is written. What it holds is
    // kept first, as BACKUP would save it, to be written back should the file's configuration fail; a
    // configuration that cannot be kept whole is not deleted.
    Buffer kept(kConfigImageSize);
    Ret ret = library->getControllerConfiguration(Addr(uint32_t(controllerIndex_)), kept);
    traceRet(ret);
    if (ret.getReturn() != 0) {
        fprintf(out, "The controller's configuration could not be kept%s.\nNothing was changed.\n",
                failureText(LibraryCall::GetConfiguration, ret).c_str());
        return EXECUTE_FAILED;
    }
    std::vector<BackupRecord> keptRecords;
    const std::string unkept = checkBackupImage(kept.Ptr(), kept.Size(), &keptRecords);
    if (!unkept.empty()) {
        fprintf(out, "The controller's configuration could not be kept: %s.\nNothing was changed.\n", unkept.c_str());
        return EXECUTE_FAILED;
    }
    if (!describesEvery(controller, keptRecords, "cannot be kept")) {
        fputs("Nothing was changed: RESTORE deletes only a configuration it can write back.\n", out);
        return EXECUTE_FAILED;
    }

    // A file the controller does not read is refused while nothing is lost.
    if (!records.empty()) {
        ret = tryRecords(library, controllerIndex_, image);
        if (ret.getReturn() == Ret::kNoSuchObject && ret.getAPIReturn() == kBlobNotRead) {
            fprintf(out,
                    "\"%s\" does not hold a configuration that can be restored: this controller does not read "
                    "records of %u bytes (the backup was taken from a controller of another kind).\n",
                    fileName_.c_str(), unsigned(records.front().metadataSize));
            return EXECUTE_FAILED;
        }
        if (ret.getReturn() != 0) {
            fprintf(out, "\"%s\" could not be tried on the controller%s.\nNothing was changed.\n", fileName_.c_str(),
                    failureText(LibraryCall::SetConfiguration, ret).c_str());
            return EXECUTE_FAILED;
        }
    }

    // Whatever could not be deleted stops the restore before the file's configuration is written.
    const ResetOutcome cleared = clearControllerConfiguration(library, controllerIndex_);
    if (!cleared.controllerFound || !cleared.readWhole || !cleared.notDeleted.empty() || cleared.sparesKept > 0) {
        fprintf(out, "\"%s\" was not written: the controller's configuration could not be deleted whole.\n",
                fileName_.c_str());
        giveBack(library, controllerIndex_, kept);
        return EXECUTE_FAILED;
    }
    // The controller rebuilds on the drives its tree shows as ready: the hot spares and other drives just
    // returned to ready must show as such, and a view that lacks some of them would build on the wrong ones
    // or fail for want of drives.
    if (!rebuildTree(library) || !findController(library, controllerIndex_)) {
        fprintf(out, "\"%s\" was not written: the controller could not be read whole after the deletions.\n",
                fileName_.c_str());
        giveBack(library, controllerIndex_, kept);
        return EXECUTE_FAILED;
    }

    ret = library->setControllerConfiguration(Addr(uint32_t(controllerIndex_)), CONFIG_SOURCE_BUFFER, image);
    traceRet(ret);
    if (ret.getReturn() == 0) {
        fputs("Configuration restored.\nThe system must be rebooted for the restored configuration to take effect.\n",
              out);
        return EXECUTE_OK;
    }
    // What the controller took of the file's configuration goes again (read afresh: it is not in the tree
    // yet), and the kept one comes back.
    fprintf(out, "The configuration in \"%s\" could not be written%s.\n", fileName_.c_str(),
            restoreFailureText(ret, records).c_str());
    // Every logical drive the controller holds now was made from the file, under an id no read can give
    // another: a read that left some out only leaves them, and what the controller then holds is named from
    // a whole read.
    rebuildTree(library);
    clearControllerConfiguration(library, controllerIndex_);
    giveBack(library, controllerIndex_, kept);
    return EXECUTE_FAILED;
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
    Adapter* controller = findController(library, controllerIndex_);
    if (!controller) {
        fprintf(cliOut(), "Controller %d is not in the library's view: nothing was changed.\n", controllerIndex_ + 1);
        return EXECUTE_FAILED;
    }
    if (!readable(controller, controllerIndex_)) return EXECUTE_FAILED;
    const ResetOutcome cleared = clearControllerConfiguration(library, controllerIndex_);
    if (!cleared.controllerFound) {
        fputs("Unable to finish configuration reset!\n", cliOut());
        return EXECUTE_FAILED;
    }
    // What the controller holds afterwards decides, read afresh: a logical drive or hot spare still there
    // means the controller was not reset, whatever the single answers said.
    const bool complete = resetIsComplete(library, controllerIndex_);
    if (complete && cleared.notDeleted.empty() && cleared.sparesKept == 0) return EXECUTE_OK;
    fputs("The configuration was reset only in part.\n", cliOut());
    return EXECUTE_FAILED;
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
    if (ret.getReturn() == 0) return EXECUTE_OK;
    reportNotDeleted(findController(library, controllerIndex_), *drive, ret);
    return EXECUTE_FAILED;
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
