/*
 * Lists a controller's running tasks, changes their priority and aborts them. Listing goes from
 * the library's task entries to Task objects: the entry gives the ID and type, readDetails adds
 * state and progress, and the owner node decides which of three queries runs. Changing and
 * aborting first read the task's details through the controller's primary handle, and open a
 * read-write handle only once they know what to act on. Priorities are not stored as such on the
 * controller: they are translated to and from a container's delay.
 */
#include "kyx/ops/KyxTasks.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "kyx/api/kyxapi.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/LogicalDriveC.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/core/Task.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxAttachments.h"
#include "kyx/ops/KyxDriveRecords.h"
#include "kyx/ops/KyxRoutines.h"
#include "storlib/Addr.h"
#include "storlib/Debug.h"
#include "storlib/Enums.h"

namespace {

// Results of the task methods, with 0 for success. A failed read-write open has its own code, so a
// caller can tell it from a library call that was refused.
constexpr int kNotSupported = -1;
constexpr int kBadParameter = -2;
constexpr int kNoMemory = -3;
constexpr int kRefused = -5;
constexpr int kNoHandle = -6;

constexpr uint32_t kMigration = 14;
// Bit 1 of a verify's further information: it repairs what it finds.
constexpr uint32_t kVerifyRepairs = 0x2;
// The containers a controller numbers; a morph reference names one only below this.
constexpr uint32_t kMorphReferenceLimit = 64;
// Container references of a migration at most this are real containers.
constexpr uint32_t kReferenceLimit = 255;

// The priority a container's tasks run at, from its delay: high below 30, medium below 80, else low.
uint32_t priorityOfDelay(uint32_t delay) {
    // The delays taskDelayOfPriority hands out fall inside these bands and so read back unchanged:
    // 0 is high, 50 is medium, 100 is low.
    return delay < 30 ? PRIORITY_HIGH : delay < 80 ? PRIORITY_MEDIUM : PRIORITY_LOW;
}

// Accepts only the controller node itself and does not climb to a parent, so setTaskPriority and
// abortTask answer kBadParameter for any other owner.
KyxAdapterC* kyxController(StorObjectC* node) {
    return node != nullptr && node->isInstanceOf("KyxController") ? dynamic_cast<KyxAdapterC*>(node) : nullptr;
}

// A task being built, with whether a progress figure has been taken yet (the first one counts even when
// it is 0; later ones only when smaller).
struct TaskBuild {
    Task task;
    bool progressTaken = false;
};

// The state and progress of a task from its details.
int readDetails(KYX_HANDLE handle, TaskBuild& build, ApiXmlWriter& status) {
    KYX_TASK_DETAILS details{};
    const KYX_STATUS result = KyxGetTaskDetails(handle, build.task.getTaskID(), &details);
    if (result != KYX_STS_SUCCESS) {
        status.writeApiResult("KyxGetTaskDetails(x,x,x)", result);
        return kRefused;
    }
    // The state is replaced on each successful read, unlike the progress below. With several
    // containers in one build, the last one read decides it.
    build.task.setTaskState(kyx::taskStateOfDetail(details.state));
    // Integer division drops the remainder: a progress of 455 becomes 45, and 9 becomes 0.
    const uint32_t percent = details.progress / 10;
    // Over several reads the smallest figure is kept, so a drive is shown as far along as its
    // slowest container: 60, then 40, then 70 leaves 40. The further information always comes from
    // the read that supplied the percentage.
    if (!build.progressTaken || percent < build.task.getPercentComplete()) {
        build.task.setPercentComplete(percent);
        build.task.setFurtherInformation(details.furtherInformation);
        build.progressTaken = true;
    }
    return 0;
}

// The task list of one container or device: first into room for one entry, again with room for as many as
// the controller says there are. The entries answered are never read past the room given.
int taskList(KYX_HANDLE handle, const KYX_STORAGE_DEVICE* device, DWORD container, const char* what,
             std::vector<KYX_TASK_ENTRY>& entries, ApiXmlWriter& status) {
    entries.assign(1, KYX_TASK_ENTRY{});
    DWORD count = 0;
    KYX_STATUS result = KyxGetTaskList(handle, device, container, entries.data(), &count, 1);
    // The larger request is made once only. If the list has outgrown the new room by then, the
    // second call's error is reported like any other.
    if (result == KYX_STS_BUFFER_TOO_SMALL && count > 0) {
        entries.assign(count, KYX_TASK_ENTRY{});
        result = KyxGetTaskList(handle, device, container, entries.data(), &count, DWORD(entries.size()));
    }
    if (result != KYX_STS_SUCCESS) {
        status.writeApiResult(what, result);
        status.writeMisc(count, 0);
        entries.clear();
        return kRefused;
    }
    // The count is the library's and may differ from the room given, so the smaller of the two
    // wins. A count of 0 leaves an empty list, which the callers take as no task.
    entries.resize(std::min<size_t>(count, entries.size()));
    return 0;
}

// Every task of the controller: the count, then the entries. A failing count call is reported; a failing
// second call only when asked to (the count call already said what there is).
int controllerTaskList(KyxAdapterC& controller, std::vector<KYX_TASK_ENTRY>& entries, ApiXmlWriter& status,
                       bool reportSecondCall) {
    entries.clear();
    DWORD count = 0;
    // A null buffer with room for 0 entries asks for the number of tasks alone. Success with a
    // count of 0 skips the second call and returns an empty list.
    KYX_STATUS result = KyxGetTaskList(controller.getHandle(), nullptr, KYX_NO_CONTAINER, nullptr, &count, 0);
    if (result == KYX_STS_SUCCESS && count > 0) {
        // The size comes from the controller, so a count too large to allocate must not throw out
        // of the method. bad_alloc and length_error, the latter for a size beyond what a vector
        // can hold, both become kNoMemory.
        try {
            entries.assign(count, KYX_TASK_ENTRY{});
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        } catch (const std::length_error&) {
            return kNoMemory;
        }
        DWORD answered = 0;
        result = KyxGetTaskList(controller.getHandle(), nullptr, KYX_NO_CONTAINER, entries.data(), &answered,
                                DWORD(entries.size()));
        // With reportSecondCall false the failure looks to the caller like a controller without
        // tasks. abortTask relies on this to go on with the requested task alone, while
        // controllerTasks passes true and gets the error.
        if (result != KYX_STS_SUCCESS && !reportSecondCall) {
            entries.clear();
            return 0;
        }
        // More tasks may have started since the count: only what the buffer holds is read.
        entries.resize(std::min<size_t>(answered, entries.size()));
        count = answered;
    }
    if (result != KYX_STS_SUCCESS) {
        status.writeApiResult("GetAdapterTasks()...KyxGetTaskList()", result);
        status.writeMisc(count, 0);
        entries.clear();
        return kRefused;
    }
    return 0;
}

int controllerTasks(KyxAdapterC& controller, TaskCollection& tasks, ApiXmlWriter& status) {
    std::vector<KYX_TASK_ENTRY> entries;
    if (int result = controllerTaskList(controller, entries, status, true); result != 0) return result;
    const uint32_t maxContainer = controller.getGeneralInfo().maxContainerNum;
    size_t listed = 0, read = 0;
    for (const KYX_TASK_ENTRY& entry : entries) {
        TaskBuild build;
        build.task.setTaskType(kyx::taskTypeOfFunction(entry.function));
        // Functions without a task type are dropped before they are counted, so a controller
        // running nothing else yields an empty result and not an error.
        if (build.task.getTaskType() == TASK_TYPE_NONE) continue;
        build.task.setTaskID(entry.taskId);
        // A container number above the controller's maximum means the task is addressed by its
        // device instead. The device ID is built as elsewhere: target 3 with LUN 2 gives 3 |
        // 131072 = 131075.
        if (entry.containerNumber > maxContainer) {
            build.task.setAddr(Addr(controller.getControllerId(), Addr::kUnset, Addr::kUnset, entry.channel,
                                    uint32_t(entry.target) | (uint32_t(entry.lun) << 16)));
        } else {
            build.task.setAddr(
                Addr(controller.getControllerId(), Addr::kUnset, entry.containerNumber, Addr::kUnset, Addr::kUnset));
            StorObjectC* drive = kyx::kyxLogicalDriveById(&controller, entry.containerNumber);
            // The priority is known only through the container's delay, so without a record, as
            // for a task on a device, the Task keeps its initial priority.
            if (const KYX_CONTAINER_INFO* record = kyx::containerRecordOf(drive))
                build.task.setTaskPriority(priorityOfDelay(record->delay));
        }
        ++listed;
        // A task whose details cannot be read is left out; the others are still shown.
        if (readDetails(controller.getHandle(), build, status) != 0) continue;
        ++read;
        tasks.add(build.task);
    }
    // Partial success counts as success: of three listed tasks one read gives 0, none read gives
    // kRefused. An empty list is no failure either.
    return listed > 0 && read == 0 ? kRefused : 0;
}

// The first task of one container into the logical drive's task.
int containerQuery(KYX_HANDLE handle, const KYX_CONTAINER_INFO& record, TaskBuild& build, ApiXmlWriter& status) {
    // A container being migrated runs its task on the container its migration refers to.
    const DWORD container =
        record.morphRefs[0] < kMorphReferenceLimit ? record.morphRefs[0] : record.key.number;
    std::vector<KYX_TASK_ENTRY> entries;
    if (int result = taskList(handle, nullptr, container, "GetLogicalDriveTask()...KyxGetTaskList()", entries, status);
        result != 0)
        return result;
    // An idle container leaves the build untouched, so what an earlier container of the same drive
    // put there stays.
    if (entries.empty()) return 0;
    // Only the first entry is used. When several containers are queried into one build, each one
    // with a task overwrites the ID, type and priority, while the percentage follows the
    // smallest-figure rule of readDetails.
    build.task.setTaskID(entries.front().taskId);
    build.task.setTaskType(kyx::taskTypeOfFunction(entries.front().function));
    build.task.setTaskPriority(priorityOfDelay(record.delay));
    const int result = readDetails(handle, build, status);
    // This test must follow readDetails, which fetches the further information. A value of 3 has
    // the repair bit set (3 & 2 = 2) and turns the scrub into a verify, while 1 leaves the type as
    // it is.
    if (build.task.getTaskType() == TASK_TYPE_VERIFY_SCRUB && (build.task.getFurtherInformation() & kVerifyRepairs))
        build.task.setTaskType(TASK_TYPE_VERIFY);
    return result;
}

int logicalDriveTasks(KyxAdapterC& controller, StorObjectC* node, TaskCollection& tasks, ApiXmlWriter& status) {
    const KYX_CONTAINER_INFO* own = kyx::containerRecordOf(node);
    // A drive without a container record has nothing to query, and this is reported as a bad
    // parameter before any library call.
    if (own == nullptr) return kBadParameter;
    auto* drive = static_cast<LogicalDriveC*>(node);
    TaskBuild build;
    build.task.setAddr(Addr(controller.getControllerId(), Addr::kUnset, drive->getLogicalDriveId(), Addr::kUnset,
                            Addr::kUnset));
    const KYX_HANDLE handle = controller.getHandle();
    int result = containerQuery(handle, *own, build, status);
    // A failure is remembered but does not stop the remaining containers, and a later success does
    // not clear it.
    auto query = [&](const KYX_CONTAINER_INFO& record) {
        if (int r = containerQuery(handle, record, build, status); r != 0) result = r;
    };
    const std::vector<const KYX_CONTAINER_INFO*> nested = kyx::nestedRecordsOf(node);
    // Nested records, where there are any, are queried whatever the drive's own query returned.
    // The children of a RAID volume are looked at only when there are no nested records and the
    // drive's own query succeeded.
    if (!nested.empty()) {
        for (const KYX_CONTAINER_INFO* record : nested) query(*record);
    } else if (drive->getRaidLevel() == RAID_LEVEL_RAID_VOLUME && result == 0) {
        for (StorObjectC* child : node->getChildList())
            if (const KYX_CONTAINER_INFO* record = kyx::containerRecordOf(child)) query(*record);
    }
    // One Task stands for the whole drive, however many containers were queried. It is added even
    // when result is an error, because the type is set before the details are read and may already
    // be known.
    if (build.task.getTaskType() != TASK_TYPE_NONE) tasks.add(build.task);
    return result;
}

int hardDriveTasks(KyxAdapterC& controller, StorObjectC* node, TaskCollection& tasks, ApiXmlWriter& status) {
    auto* attach = dynamic_cast<KyxPhysicalDeviceAttach*>(node->getAttachment());
    if (attach == nullptr) return kBadParameter;
    auto* drive = static_cast<PhysicalDeviceC*>(node);
    TaskBuild build;
    build.task.setAddr(Addr(controller.getControllerId(), Addr::kUnset, Addr::kUnset, drive->getChannelId(),
                            drive->getDeviceId()));
    std::vector<KYX_TASK_ENTRY> entries;
    // The device selects the tasks here, so KYX_NO_CONTAINER is passed in place of a container
    // number.
    if (int result = taskList(controller.getHandle(), &attach->getDevice(), KYX_NO_CONTAINER,
                              "GetHardDriveTasks()...KyxGetTaskList()", entries, status);
        result != 0)
        return result;
    if (entries.empty()) return 0;
    build.task.setTaskID(entries.front().taskId);
    build.task.setTaskType(kyx::taskTypeOfFunction(entries.front().function));
    // As for a logical drive, failing details do not suppress the task: it is still added with its
    // ID and type, and the error is returned beside it.
    const int result = readDetails(controller.getHandle(), build, status);
    if (build.task.getTaskType() != TASK_TYPE_NONE) tasks.add(build.task);
    return result;
}

// A container record read through the controller's primary handle; null when it cannot be read.
std::unique_ptr<KYX_CONTAINER_INFO> readContainer(KyxAdapterC& controller, DWORD number) {
    // One zeroed record carries the container number as the question and a second one receives the
    // answer. A failure is not written to any status; the caller sees only null and decides what
    // it means.
    auto key = std::make_unique<KYX_CONTAINER_INFO>();
    key->key.number = number;
    auto record = std::make_unique<KYX_CONTAINER_INFO>();
    if (KyxGetContainerInfo2(controller.getHandle(), 0, key.get(), record.get(), sizeof *record) != KYX_STS_SUCCESS)
        return nullptr;
    return record;
}

// Names a container without reading it: all fields but the number stay zero. It serves as the
// argument of a set-delay call when there is no full record at hand.
std::unique_ptr<KYX_CONTAINER_INFO> recordOfNumber(DWORD number) {
    auto record = std::make_unique<KYX_CONTAINER_INFO>();
    record->key.number = number;
    return record;
}

}  // namespace

namespace kyx {

// Several function codes share one type, so the code cannot be recovered from the type. Codes 4
// and 18 have no type here although taskPriorityChangeable accepts them, so a controller's task
// list leaves them out while their priority can still be set by ID.
int32_t taskTypeOfFunction(uint32_t function) {
    switch (function) {
    case 0: case 3: return TASK_TYPE_CLEAR;
    case 1: return TASK_TYPE_VERIFY;
    case 5: case 8: case 17: case 25: return TASK_TYPE_REBUILD;
    case 7: case 9: case 19: case 26: return TASK_TYPE_VERIFY_SCRUB;
    case 12: return TASK_TYPE_VERIFY_FIX;
    case 14: return TASK_TYPE_MIGRATE;
    case 15: case 16: case 21: return TASK_TYPE_FORMAT;
    case 22: return TASK_TYPE_COPYBACK;
    case 23: return TASK_TYPE_COMPACTING;
    case 24: return TASK_TYPE_EXPANDING;
    case 27: return TASK_TYPE_BACKUP_SNAPSHOT;
    default: return TASK_TYPE_NONE;
    }
}

// The two numberings do not run in parallel (0 becomes 2 while 2 becomes 1), so a state must pass
// through here and cannot be offset. Unknown states become 0.
int32_t taskStateOfDetail(int32_t state) {
    switch (state) {
    case 0: return 2;
    case 1: return 4;
    case 2: return 1;
    case 3: return 3;
    case 4: return 5;
    default: return 0;
    }
}

// The counterpart of priorityOfDelay. Any value other than low or high, even one that is no
// priority at all, is treated as medium and gives 50.
uint32_t taskDelayOfPriority(uint32_t priority) {
    return priority == PRIORITY_LOW ? 100 : priority == PRIORITY_HIGH ? 0 : 50;
}

// Decides on the raw function code and not on the task type, because codes of one type can differ:
// 3 is accepted and 0 is not, though both are TASK_TYPE_CLEAR.
bool taskPriorityChangeable(uint32_t function) {
    switch (function) {
    case 3: case 4: case 5: case 7: case 8: case 9: case 14: case 15: case 16: case 17: case 18: case 21:
    case 22: case 23: case 24: case 25: case 26: case 27:
        return true;
    default:
        return false;
    }
}

}  // namespace kyx

// ---- getTasks ---------------------------------------------------------------------------------------------

KyxGetTasksMethod::KyxGetTasksMethod(StorObjectC* owner) : GetTasksMethod(owner) {
    traceConstruct("KyxGetTasksMethod");
}

KyxGetTasksMethod::~KyxGetTasksMethod() { traceDestruct("KyxGetTasksMethod"); }

int KyxGetTasksMethod::getTasks(TaskCollection& tasks, ApiXmlWriter& status) {
    StorObjectC* owner = getOwner();
    KyxAdapterC* controller = controllerOf(owner);
    if (controller == nullptr) return kBadParameter;
    // The owner is compared with its own controller first; only nodes below it are then told apart
    // by type. A node that is neither a logical drive nor a hard drive is a bad parameter.
    if (owner == controller) return controllerTasks(*controller, tasks, status);
    if (owner->isInstanceOf("KyxLogicalDrive")) return logicalDriveTasks(*controller, owner, tasks, status);
    if (owner->isInstanceOf("HardDrive")) return hardDriveTasks(*controller, owner, tasks, status);
    return kBadParameter;
}

int KyxGetTasksMethod::getTasks(ApiXmlWriter& data, ApiXmlWriter& status) {
    TaskCollection tasks;
    const int result = getTasks(tasks, status);
    // The collection is written even when result is an error, so tasks gathered before or despite
    // a failure still reach the data.
    tasks.writeXml(data);
    return result;
}

// ---- setTaskPriority --------------------------------------------------------------------------------------

KyxSetTaskPriorityMethod::KyxSetTaskPriorityMethod(StorObjectC* owner) : SetTaskPriorityMethod(owner) {
    traceConstruct("KyxSetTaskPriorityMethod");
}

KyxSetTaskPriorityMethod::~KyxSetTaskPriorityMethod() { traceDestruct("KyxSetTaskPriorityMethod"); }

int KyxSetTaskPriorityMethod::setTaskPriority(unsigned long taskID, unsigned long priority, ApiXmlWriter& status) {
    KyxAdapterC* controller = kyxController(getOwner());
    if (controller == nullptr) return kBadParameter;
    KYX_TASK_DETAILS details{};
    // The details come first because they supply both the function code and the container number.
    // An unknown task or an unchangeable function is thus turned away before the controller is
    // opened for writing.
    const KYX_STATUS read = KyxGetTaskDetails(controller->getHandle(), DWORD(taskID), &details);
    if (read != KYX_STS_SUCCESS) {
        status.writeApiResult("KyxGetTaskDetails(x,x,x)", read);
        return kRefused;
    }
    if (!kyx::taskPriorityChangeable(details.function)) return kNotSupported;

    KyxReadWriteHandle handle(controller, &status);
    if (!handle.isOpen()) return kNoHandle;
    DWORD delay = kyx::taskDelayOfPriority(uint32_t(priority));

    // A failed read is tolerated at this point. Only a migration needs the record, for its
    // references; other tasks can go on with the container number alone.
    std::unique_ptr<KYX_CONTAINER_INFO> container = readContainer(*controller, details.containerNumber);
    if (details.function == kMigration) {
        if (container == nullptr) return kRefused;
        static const char* const texts[] = {
            "KyxContainer(x,x,KYX_CO_SET_DELAY,x,x) - MorphOriginal",
            "KyxContainer(x,x,KYX_CO_SET_DELAY,x,x) - MorphSource",
            "KyxContainer(x,x,KYX_CO_SET_DELAY,x,x) - MorphDestination",
            "KyxContainer(x,x,KYX_CO_SET_DELAY,x,x) - MorphTemp",
            "KyxContainer(x,x,KYX_CO_SET_DELAY,x,x) - MorphCopy",
        };
        int result = 0;
        bool called = false;
        for (size_t i = 0; i < 5; ++i) {
            const DWORD reference = container->morphRefs[i];
            // Unused slots are passed over by value and not by position: references 3, 300, 7,
            // 300, 300 lead to calls for containers 3 and 7 only.
            if (reference > kReferenceLimit) continue;
            called = true;
            // The temporary record lives until the end of this full expression, so the pointer
            // from get() stays valid for the whole call. The delay is passed by address and shared
            // by all the calls.
            const KYX_STATUS answer = KyxContainer(handle.get(), recordOfNumber(reference).get(), KYX_CO_SET_DELAY, &delay);
            if (answer != KYX_STS_SUCCESS) {
                status.writeApiResult(texts[i], answer);
                // One container of the migration left at its old priority is a failure, whatever follows.
                result = kRefused;
            }
        }
        // Once any reference was in range the work is done, and falling through would set a
        // further container's delay.
        if (called) return result;
        // A migration whose container names no other container runs on that container alone.
    }

    // The task's container, or the partner container it names.
    std::unique_ptr<KYX_CONTAINER_INFO> target;
    // The choice runs from the partner's record to the container's own record and last to a record
    // with just the number. A partner that cannot be read therefore falls back to the task's own
    // container and is not an error.
    if (container != nullptr && container->partnerContainer != KYX_NO_CONTAINER)
        target = readContainer(*controller, container->partnerContainer);
    // Ownership moves to target only if the partner gave nothing, so container must not be used
    // after this line.
    if (target == nullptr) target = container != nullptr ? std::move(container) : recordOfNumber(details.containerNumber);
    const KYX_STATUS answer = KyxContainer(handle.get(), target.get(), KYX_CO_SET_DELAY, &delay);
    if (answer != KYX_STS_SUCCESS) {
        status.writeApiResult("KyxContainer(x,x,KYX_CO_SET_DELAY,x,x)", answer);
        return kRefused;
    }
    return 0;
}

// ---- abortTask --------------------------------------------------------------------------------------------

KyxAbortTaskMethod::KyxAbortTaskMethod(StorObjectC* owner) : AbortTaskMethod(owner) {
    traceConstruct("KyxAbortTaskMethod");
}

KyxAbortTaskMethod::~KyxAbortTaskMethod() { traceDestruct("KyxAbortTaskMethod"); }

int KyxAbortTaskMethod::abortTask(unsigned long taskID, ApiXmlWriter& status) {
    KyxAdapterC* controller = kyxController(getOwner());
    if (controller == nullptr) return kBadParameter;
    // The requested task goes in first and is therefore aborted first, ahead of any sibling tasks
    // found below.
    std::vector<DWORD> ids{DWORD(taskID)};
    KYX_TASK_DETAILS details{};
    const KYX_STATUS read = KyxGetTaskDetails(controller->getHandle(), DWORD(taskID), &details);
    if (read != KYX_STS_SUCCESS) {
        status.writeApiResult("KyxGetTaskDetails(x,x,x)", read);
        return kRefused;
    }
    // A task that belongs to no container has no siblings, so the list keeps its single ID.
    if (details.containerNumber != KYX_NO_CONTAINER) {
        // A member container of a multi-level logical drive: its siblings' tasks go with it.
        std::vector<const KYX_CONTAINER_INFO*> members;
        for (StorObjectC* drive : kyx::kyxLogicalDrives(controller)) {
            members = kyx::nestedRecordsOf(drive);
            // Members are matched by the container's uid, not by its number, and the loop stops at
            // the first drive that holds it. That drive's records stay in members for the sibling
            // search.
            if (std::any_of(members.begin(), members.end(),
                            [&](const KYX_CONTAINER_INFO* m) { return m->key.uid == details.containerUID; }))
                break;
            // Without this the members of the last drive examined would survive the loop, and the
            // tasks of an unrelated drive would be aborted.
            members.clear();
        }
        if (!members.empty()) {
            std::vector<KYX_TASK_ENTRY> entries;
            // A failing count call ends the operation before anything is aborted. A failing second
            // call returns 0 with no entries, and only the requested task is aborted.
            if (int result = controllerTaskList(*controller, entries, status, false); result != 0) return result;
            for (const KYX_TASK_ENTRY& entry : entries) {
                // Entries on the task's own container are left out: the requested ID is already in
                // the list, and another task on that container is not a sibling's. Entries whose
                // uid is not among the members are ignored.
                const bool sibling = entry.containerUID != details.containerUID &&
                                     std::any_of(members.begin(), members.end(), [&](const KYX_CONTAINER_INFO* m) {
                                         return m->key.uid == entry.containerUID;
                                     });
                if (sibling) ids.push_back(entry.taskId);
            }
        }
    }

    // Opened only after the list of IDs is complete, so the read-only steps above cannot fail with
    // a write handle open.
    KyxReadWriteHandle handle(controller, &status);
    if (!handle.isOpen()) return kNoHandle;
    for (DWORD id : ids) {
        const KYX_STATUS answer = KyxTask(handle.get(), id, KYX_TASK_ABORT);
        if (answer != KYX_STS_SUCCESS) {
            status.writeApiResult("KyxTask(x,x,x)", answer);
            // The first refusal ends the loop and nothing is rolled back: with IDs 7, 9 and 12 and
            // a refusal at 9, task 7 is already aborted and 12 is not attempted. The handle is
            // still closed by its destructor.
            return kRefused;
        }
    }
    return 0;
}
