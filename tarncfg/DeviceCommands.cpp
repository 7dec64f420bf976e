#include "tarncfg/DeviceCommands.h"

#include <cstring>
#include <vector>

#include "storlib/Adapter.h"
#include "storlib/LogicalDrive.h"
#include "storlib/PhysicalDevice.h"
#include "storlib/Progress.h"
#include "storlib/RaidObject.h"
#include "storlib/Ret.h"
#include "storlib/StorLib.h"
#include "tarncfg/CliSettings.h"
#include "tarncfg/CliUtil.h"
#include "tarncfg/CommandTexts.h"
#include "tarncfg/FailureText.h"
#include "tarncfg/TextTables.h"

namespace {

constexpr uint32_t kUnset = Addr::kUnset;

// The library's answer when a logical drive has its dedicated spare already (its record holds one):
// return code -2 with this API return. Nothing has been changed then.
constexpr int kNoSuchObject = -2;
constexpr int32_t kArrayHasSpare = 18;
// The library's answer when the controller holds as many global spares as it takes; nothing was changed.
constexpr int kGlobalSpareLimit = -8;

struct StateWord {
    const char* word;
    EnumPhysicalDeviceState state;
    bool allowed;  // a Tarn controller takes this state from the command line
};

constexpr StateWord kStateWords[] = {
    {"DDD", PD_STATE_DEFUNCT, false},  {"EMP", PD_STATE_EMPTY, false},       {"ONL", PD_STATE_ONLINE, false},
    {"RDY", PD_STATE_READY, true},     {"RBL", PD_STATE_REBUILDING, true},  {"HSP", PD_STATE_HOT_SPARE, true},
};

PhysicalDevice* findDevice(StorLib* library, int32_t controller, int32_t channel, int32_t device) {
    System* root = library ? library->getSystem() : nullptr;
    if (!root) return nullptr;
    return dynamic_cast<PhysicalDevice*>(
        root->getObject(Addr(uint32_t(controller), kUnset, kUnset, uint32_t(channel), uint32_t(device))));
}

int spareLimitReached() {
    fputs("The maximum number of spares allowed for this controller\nhave already been configured.\n\n", cliOut());
    return EXECUTE_ABORTED;
}

int cannotChange(EnumPhysicalDeviceState from, EnumPhysicalDeviceState to) {
    fprintf(cliOut(), "Cannot change device state from %s to %s\n\n", physicalDeviceStateText(from),
            physicalDeviceStateText(to));
    return EXECUTE_ABORTED;
}

}  // namespace

SetStateCommand::SetStateCommand() : WordCommand("SETSTATE", kSummarySetState, kUsageSetState) {}

int SetStateCommand::parse(char** words, int count, StorLib* library) {
    if (count <= 5) return PARSE_USAGE;
    int status = parseControllerNumber(words[2], library, controllerIndex_);
    if (status != PARSE_OK) return status;

    int used = parseChannelDevice(count - 3, words + 3, channel_, device_);
    if (used < 0) return PARSE_USAGE;
    int stateAt = 3 + used;
    if (stateAt >= count) return PARSE_USAGE;

    const StateWord* state = nullptr;
    for (const StateWord& s : kStateWords) {
        if (equalsNoCase(words[stateAt], s.word)) state = &s;
    }
    if (!state) return PARSE_USAGE;
    targetState_ = state->state;

    dedicated_ = false;
    logicalDriveCount_ = 0;
    logicalDrives_ = AddrCollection();
    // After the state word comes nothing, or, for a hot spare given with the two-word channel/device form,
    // LOGICALDRIVE and the numbers of the logical drives the spare is dedicated to. Any other word is refused,
    // also after the one-word form, so that a mistyped line never runs as a shorter one.
    if (targetState_ == PD_STATE_HOT_SPARE && count > 7 && stateAt == 5 && equalsNoCase(words[6], "LOGICALDRIVE")) {
        dedicated_ = true;
        for (int i = 7; i < count; ++i) {
            int32_t number = parseDecimal(words[i]);
            if (number == kInvalidNumber) return PARSE_ABORTED;
            logicalDrives_.addAddr(
                Addr(uint32_t(controllerIndex_), kUnset, uint32_t(number - 1), kUnset, kUnset));
            ++logicalDriveCount_;
        }
    } else if (count > stateAt + 1) {
        return PARSE_USAGE;
    }

    Adapter* controller = findController(library, controllerIndex_);
    if (!controller || !controller->isInstanceOf("TarnAdapter") || !state->allowed) return PARSE_USAGE;
    return PARSE_OK;
}

int SetStateCommand::execute(StorLib* library) {
    if (cliSettings.traceMode) fputs("SETSTATE: EXECUTING\n", cliErr());
    FILE* out = cliOut();
    Adapter* controller = findController(library, controllerIndex_);
    PhysicalDevice* device = controller ? findDevice(library, controllerIndex_, channel_, device_) : nullptr;
    if (!controller || !device) {
        fputs("The device specified does not exist.\n", out);
        return EXECUTE_ABORTED;
    }
    currentState_ = device->getState();
    const Addr deviceAddr(uint32_t(controllerIndex_), kUnset, kUnset, uint32_t(channel_), uint32_t(device_));

    Ret ret;
    switch (targetState_) {
    case PD_STATE_HOT_SPARE: {
        if (dedicated_) {
            System* root = library->getSystem();
            for (const Addr& a : logicalDrives_) {
                auto* drive = dynamic_cast<LogicalDrive*>(root->getObject(a));
                // Every listed drive must be there: the controller would otherwise assign the spare to
                // some of them and then stop.
                if (!drive) {
                    fputs("Logical drive does not exist.\n", out);
                    return EXECUTE_ABORTED;
                }
                int32_t level = int32_t(drive->getRaidLevel());
                if (level == RAID_LEVEL_0 || level == RAID_LEVEL_SPANNED_VOLUME || level == RAID_LEVEL_SIMPLE_VOLUME ||
                    level == int32_t(kUnset)) {
                    fprintf(out, "Cannot assign a dedicated hot spare to an array of raid level %s.\n",
                            raidLevelText(level));
                    return EXECUTE_ABORTED;
                }
            }
        }
        // Each limit counts the spares of its own kind only: the per-array limit the spares dedicated to the
        // logical drive, the global limit the global spares. The tree does not tell the two kinds apart, so
        // the library checks each against what the controller holds (the logical drive's own record, the
        // drives' records) before it changes anything, and its refusal is said here as the limit. Here only
        // a controller that takes no spares of the kind at all is refused.
        const int limit =
            controller->getLimit(dedicated_ ? LIMIT_MAX_ASSIGNED_SPARES_PER_ARRAY : LIMIT_MAX_GLOBAL_SPARES);
        if (limit <= 0) return spareLimitReached();
        if (currentState_ != PD_STATE_READY) return cannotChange(currentState_, targetState_);
        ret = dedicated_ ? library->createDedicatedSpare(deviceAddr, logicalDrives_)
                         : library->createGlobalSpare(deviceAddr);
        if (!dedicated_ && ret.getReturn() == kGlobalSpareLimit) {
            traceRet(ret);
            return spareLimitReached();
        }
        if (dedicated_ && ret.getReturn() == kNoSuchObject && ret.getAPIReturn() == kArrayHasSpare) {
            traceRet(ret);
            if (logicalDriveCount_ == 1) {
                fprintf(out, "Logical drive %d already has a dedicated hot spare.\n",
                        int(logicalDrives_.getAddr(0).getLogicalDriveID()) + 1);
            } else {
                fputs("One of the logical drives listed already has a dedicated hot spare.\n", out);
            }
            fputs("A logical drive can have only one.\n", out);
            return EXECUTE_ABORTED;
        }
        break;
    }
    case PD_STATE_READY:
        if (currentState_ != PD_STATE_HOT_SPARE) return cannotChange(currentState_, targetState_);
        ret = library->deleteSpare(deviceAddr);
        break;
    case PD_STATE_REBUILDING:
        if (currentState_ != PD_STATE_DEFUNCT) return cannotChange(currentState_, targetState_);
        ret = library->setDeviceState(deviceAddr, PD_STATE_REBUILDING);
        break;
    default:
        // parse lets no other target through
        return EXECUTE_FAILED;
    }
    traceRet(ret);
    if (ret.getReturn() == 0) return EXECUTE_OK;
    const std::string drive = driveName(channel_, device_);
    switch (targetState_) {
    case PD_STATE_HOT_SPARE:
        reportFailure("Making " + drive + (dedicated_ ? " a dedicated hot spare" : " a hot spare"),
                      dedicated_ ? LibraryCall::CreateDedicatedSpare : LibraryCall::CreateGlobalSpare, ret);
        break;
    case PD_STATE_READY:
        reportFailure("Returning " + drive + " to ready", LibraryCall::DeleteSpare, ret);
        break;
    default:
        reportFailure("Rebuilding " + drive, LibraryCall::RebuildDrive, ret);
        break;
    }
    return EXECUTE_FAILED;
}

GetStatusCommand::GetStatusCommand() : WordCommand("GETSTATUS", kSummaryGetStatus, kUsageGetStatus) {}

int GetStatusCommand::parse(char** words, int count, StorLib* library) {
    if (count != 3) return PARSE_USAGE;
    return parseControllerNumber(words[2], library, controllerIndex_);
}

bool GetStatusCommand::printTaskBlock(FILE* out, const Progress& task) {
    const Addr target = task.getDeviceAddr();
    const int32_t type = int32_t(task.getType());
    if (type == TASK_TYPE_NONE || (type == 4 && target.getLogicalDriveID() == kUnset)) return false;
    fprintf(out, "   Current operation              : %s\n", taskTypeText(type, target));
    if (target.getDeviceID() != kUnset && target.getChannelID() != kUnset) {
        fprintf(out, "   Device                         : %d,%d\n", int(target.getChannelID()),
                int(target.getDeviceID()));
    } else if (target.getLogicalDriveID() != kUnset) {
        fprintf(out, "   Logical drive                  : %d\n", int(target.getLogicalDriveID()) + 1);
    }
    fprintf(out, "   Status                         : %s\n", taskStateText(int32_t(task.getStatus())));
    if (task.getStatus() == TASK_STATE_IN_PROGRESS) {
        fprintf(out, "   Percentage complete            : %d\n", int(task.getPercent()));
    }
    fputs("\n", out);
    return true;
}

int GetStatusCommand::execute(StorLib* library) {
    if (cliSettings.traceMode) fputs("GETSTATUS: EXECUTING\n", cliErr());
    Adapter* controller = findController(library, controllerIndex_);
    if (!controller) return EXECUTE_FAILED;

    // Only the drives' ids come from the tree: every progress read goes through the library, under its lock,
    // like any other controller operation. A read of the whole controller's progress is not made: nothing of
    // it is shown, and it would only read each drive's task a second time.
    std::vector<uint32_t> ids;
    for (RaidObject* node : selectNodes(controller, "LogicalDrive")) {
        ids.push_back(uint32_t(static_cast<LogicalDrive*>(node)->getLogicalDriveID()));
    }
    FILE* out = cliOut();
    printed_ = false;
    // A drive whose task could not be read is not shown as one without a task: a running rebuild would pass
    // for none. It is named after the others.
    std::vector<std::string> unread;
    for (uint32_t id : ids) {
        // A fresh record per drive, so that nothing a drive leaves unset is taken from the one before.
        ProgressCollection tasks;
        Ret ret = library->getTasks(Addr(uint32_t(controllerIndex_), kUnset, id, kUnset, kUnset), tasks);
        if (ret.getReturn() != 0) {
            unread.push_back("The task of logical drive " + std::to_string(id + 1) + " could not be read" +
                             failureText(LibraryCall::ReadTask, ret) + ".\n");
            continue;
        }
        if (tasks.getSize() != 0 && printTaskBlock(out, tasks.getProgress(0))) printed_ = true;
    }
    if (!printed_ && unread.empty()) fprintf(out, "   Current operation              : %s\n", "None");
    for (const std::string& line : unread) fputs(line.c_str(), out);
    return unread.empty() ? EXECUTE_OK : EXECUTE_FAILED;
}

RescanCommand::RescanCommand() : WordCommand("RESCAN", kSummaryRescan, kUsageRescan) {}

int RescanCommand::parse(char** words, int count, StorLib* library) {
    force_ = false;
    if (count == 4) {
        if (strncmp(words[3], "force", 5) != 0) return PARSE_USAGE;
        force_ = true;
    } else if (count != 3) {
        return PARSE_USAGE;
    }
    return parseControllerNumber(words[2], library, controllerIndex_);
}

int RescanCommand::execute(StorLib* library) {
    if (cliSettings.traceMode) fputs("RESCAN: EXECUTING\n", cliErr());
    Adapter* controller = findController(library, controllerIndex_);
    if (!controller) return EXECUTE_FAILED;
    if (isSasController(controller) && !force_) {
        fputs("Command not supported for SAS controllers\n", cliOut());
        return EXECUTE_ABORTED;
    }
    Ret ret = library->syncRescan(Addr(uint32_t(controllerIndex_)));
    traceRet(ret);
    if (ret.getReturn() != 0) {
        reportFailure("Rescanning the controller", LibraryCall::Rescan, ret);
        return EXECUTE_FAILED;
    }
    fputs("Rescan complete.\n", cliOut());
    return EXECUTE_OK;
}
