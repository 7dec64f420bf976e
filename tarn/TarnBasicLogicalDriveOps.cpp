// The operations of a Tarn logical drive: each sends one or a few controller commands to the logical
// drive's controller path. No operation changes the tree; callers rescan to see the effect.
#include <cstdint>
#include <vector>

#include "platform/win32.h"
#include "storlib/Adapter.h"
#include "storlib/FilterCollection.h"
#include "storlib/PhysicalDevice.h"
#include "storlib/Progress.h"
#include "tarn/ChangeJournal.h"
#include "tarn/QrnCommands.h"
#include "tarn/QrnMetaData.h"
#include "tarn/QrnPages.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnBasicLogicalDrive.h"
#include "tarn/TarnHardDrive.h"

namespace {

constexpr int kDriveCacheOn = 2;
constexpr int kDriveCacheOff = 1;
constexpr int32_t kTaskRunning = 10;  // API return of a rename refused while a task runs
constexpr int kAbortPolls = 30;
constexpr DWORD kAbortPollMilliseconds = 1000;

// Task codes of the device function page and the task types they stand for.
EnumTaskType taskTypeOf(uint8_t code) {
    switch (code) {
        case 1:
            return TASK_TYPE_VERIFY;
        case 2:
            return TASK_TYPE_REBUILD;
        case 3:
            return TASK_TYPE_CLEAR;
        case 4:
            return TASK_TYPE_FORMAT;
        default:
            return TASK_TYPE_NONE;
    }
}

// The controller's priority codes (those QrnSetPriority sends) in the object model's terms.
EnumPriorityLevel priorityOf(uint8_t code) {
    switch (code) {
        case 16:
            return PRIORITY_MEDIUM;
        case 64:
            return PRIORITY_LOW;
        default:
            return PRIORITY_HIGH;
    }
}

TarnAdapter* tarnController(Adapter* controller) { return dynamic_cast<TarnAdapter*>(controller); }

int recordMembers(Adapter* controller) {
    const TarnAdapter* tarn = tarnController(controller);
    return tarn != nullptr ? tarn->getMetadataMembers() : 0;
}

// The drive a chunk lies on, when it is a Tarn disk.
TarnHardDrive* chunkDrive(RaidObject* node) {
    RaidObject* device = static_cast<Chunk*>(node)->getPhysicalDevice();
    if (device == nullptr || !device->isInstanceOf("TarnHardDrive")) return nullptr;
    return static_cast<TarnHardDrive*>(device);
}

// The hot spares of the controller dedicated to the array with this unique id, in tree order.
std::vector<TarnHardDrive*> dedicatedSparesOf(Adapter* controller, uint32_t uniqueID) {
    std::vector<TarnHardDrive*> spares;
    FilterCollection drives(controller);
    drives.apply("TarnHardDrive", false);
    for (int i = 0; i < drives.size(); ++i) {
        auto* drive = static_cast<TarnHardDrive*>(drives.elementAt(i));
        if (drive->getState() == PD_STATE_HOT_SPARE && drive->isDedicated() && drive->getArrayUniqueID() == uniqueID)
            spares.push_back(drive);
    }
    return spares;
}

}  // namespace

Ret TarnBasicLogicalDrive::verify() {
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    QrnServiceVerifyDevice command(controller->getAdapterID(), ldPath, true, true);
    return command.send();
}

Ret TarnBasicLogicalDrive::synchronize() {
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    QrnServiceVerifyDevice command(controller->getAdapterID(), ldPath, false, true);
    return command.send();
}

Ret TarnBasicLogicalDrive::initialize(EnumInitMethod method, EnumPriorityLevel priority) {
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    const int adapter = controller->getAdapterID();
    {
        QrnBlockUnblockIO block(adapter, ldPath);
        const Ret r = block.block();
        if (r.getReturn() != Ret::kSuccess) return r;
    }
    {
        QrnInitializeArray init(adapter, ldPath, int(method));
        const Ret r = init.send();
        if (r.getReturn() != Ret::kSuccess) return r;
    }
    QrnSetPriority setPriority(adapter, ldPath, int(priority));
    return setPriority.send();
}

Ret TarnBasicLogicalDrive::setTaskPriority(uint32_t, EnumPriorityLevel priority) {
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    QrnSetPriority command(controller->getAdapterID(), ldPath, int(priority));
    return command.send();
}

Ret TarnBasicLogicalDrive::setState(EnumLogicalDeviceState newState) {
    if (newState != LD_STATE_OKAY) return Ret(Ret::kNotSupported);
    // Only an offline array that is not being cleared can be brought back.
    if (state != LD_STATE_OFFLINE || subState == LD_SUBSTATE_CLEARING || controller == nullptr) {
        return Ret(Ret::kNoSuchObject);
    }
    QrnReactivateArray command(controller->getAdapterID(), ldPath);
    return command.send();
}

Ret TarnBasicLogicalDrive::setWriteCache(bool on) {
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    QrnDriveCacheSettings command(controller->getAdapterID(), ldPath, on ? kDriveCacheOn : kDriveCacheOff);
    return command.send();
}

Ret TarnBasicLogicalDrive::identifyDevice(bool on) {
    std::vector<HardDrive*> drives;
    getHardDrives(drives);
    for (HardDrive* drive : drives) (void)drive->identifyDevice(on);
    return Ret(Ret::kSuccess);
}

Ret TarnBasicLogicalDrive::getProgress(Progress& progress) {
    const uint32_t adapterID = controller != nullptr ? uint32_t(controller->getAdapterID()) : Addr::kUnset;
    const Addr target(adapterID, Addr::kUnset, uint32_t(logicalDriveID), Addr::kUnset, Addr::kUnset);
    if (raidLevel == RAID_LEVEL_SIMPLE_VOLUME) {
        progress.setType(TASK_TYPE_NONE);
        progress.setStatus(TASK_STATE_NONE);
        progress.setPercent(0);
        progress.setLogicalDrive(uint32_t(logicalDriveID));
        progress.setDeviceAddr(target);
        return Ret(Ret::kSuccess);
    }
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    const int adapter = controller->getAdapterID();
    QrnDeviceFuncPage page(adapter, ldPath);
    if (!page.isOK()) return page.getResult();

    const uint32_t total = page.getTotalWork();
    const uint32_t done = page.getWorkDone();
    // Work done past the total (a page read mid-update, a task that overran its estimate) is a finished
    // task; it must not turn into a percentage far beyond 100 or a value outside 32 bits.
    const double share = total == 0 ? 0.0 : double(done) * 100.0 / double(total);
    const uint32_t percent = share >= 100.0 ? 100 : uint32_t(share);
    progress.setPercent(percent);
    progress.setLogicalDrive(uint32_t(logicalDriveID));
    progress.setDeviceAddr(target);

    const uint8_t code = page.getTaskCode();
    EnumTaskType type = taskTypeOf(code);
    progress.setStatus(type == TASK_TYPE_NONE ? TASK_STATE_NONE : TASK_STATE_IN_PROGRESS);

    const int members = recordMembers(controller);
    const int size = QrnMetaData::recordSize(members);
    QrnMetaData record(size, static_cast<uint8_t>(members));
    QrnReadMetaData read(adapter, ldPath, size);
    EnumPriorityLevel priority = PRIORITY_MEDIUM;
    if (read.readFromArray(record).getReturn() == Ret::kSuccess) {
        // A verify that also repairs is a scrub.
        if (code == 1 && (record.getFlags() & 1) != 0) type = TASK_TYPE_VERIFY_SCRUB;
        const uint8_t priorityCode = page.getTaskDetail() != 0 ? page.getTaskDetail() : record.getPriority();
        priority = priorityOf(priorityCode);
    }
    progress.setType(type);
    progress.setPriority(priority);
    return Ret(Ret::kSuccess);
}

Ret TarnBasicLogicalDrive::abortTask(uint32_t) {
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    {
        QrnAbortTask command(controller->getAdapterID(), ldPath);
        const Ret r = command.send();
        if (r.getReturn() != Ret::kSuccess) return r;
    }
    for (int poll = 0; poll < kAbortPolls; ++poll) {
        Progress progress;
        if (getProgress(progress).getReturn() != Ret::kSuccess) return Ret(Ret::kNoLibrary);
        if (progress.getType() == TASK_TYPE_NONE) return Ret(Ret::kSuccess);
        Sleep(kAbortPollMilliseconds);
    }
    return Ret(Ret::kTaskNotStopped);
}

Ret TarnBasicLogicalDrive::setName(const char* newName) {
    if (newName == nullptr || controller == nullptr) return Ret(Ret::kNoSuchObject);
    const int adapter = controller->getAdapterID();
    const int members = recordMembers(controller);
    const int size = QrnMetaData::recordSize(members);
    QrnMetaData record(size, static_cast<uint8_t>(members));
    {
        Progress progress;
        if (getProgress(progress).getReturn() == Ret::kSuccess && progress.getType() != TASK_TYPE_NONE) {
            Ret busy(Ret::kNoSuchObject);
            busy.setAPIReturn(kTaskRunning);
            return busy;
        }
    }
    {
        QrnBlockUnblockIO block(adapter, ldPath);
        const Ret r = block.block();
        if (r.getReturn() != Ret::kSuccess) return r;
    }
    auto unblock = [&]() {
        QrnBlockUnblockIO command(adapter, ldPath);
        return command.unblock();
    };
    // Renames the copy of the record on one drive; a drive whose record cannot be read keeps it as it is,
    // so a record is never rebuilt from nothing.
    auto rename = [&](const TarnHardDrive& drive, Ret& written) {
        QrnReadMetaData read(adapter, drive.getDevicePath(), size);
        if (read.readFromDevice(record).getReturn() != Ret::kSuccess) return false;
        record.setName(newName);
        QrnWriteMetaData write(adapter, drive.getDevicePath(), size);
        written = write.writeToDevice(record);
        return true;
    };

    // Dedicated spares carry the name of their array.
    for (TarnHardDrive* drive : dedicatedSparesOf(controller, uniqueID)) {
        Ret written;
        if (rename(*drive, written) && written.getReturn() != Ret::kSuccess) {
            (void)unblock();
            return written;
        }
    }

    Ret pending(Ret::kSuccess);
    FilterCollection chunks(this);
    chunks.apply("Chunk", false);
    for (int i = 0; i < chunks.size(); ++i) {
        TarnHardDrive* drive = chunkDrive(chunks.elementAt(i));
        if (drive == nullptr) continue;
        Ret written;
        if (rename(*drive, written) && written.getReturn() != Ret::kSuccess) pending = written;
    }

    const Ret unblocked = unblock();
    if (unblocked.getReturn() != Ret::kSuccess) return unblocked;
    storeName(newName);
    return pending;
}

Ret TarnBasicLogicalDrive::deleteLogicalDrive() {
    using namespace tarndelete;
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    const int adapter = controller->getAdapterID();
    const bool simple = raidLevel == RAID_LEVEL_SIMPLE_VOLUME;
    if (!simple) {
        Progress progress;
        const Ret read = getProgress(progress);
        if (read.getReturn() != Ret::kSuccess) return atStep(read, kReadTask);
        if (progress.getType() != TASK_TYPE_NONE) {
            const Ret aborted = abortTask(Progress::kUnset);
            if (aborted.getReturn() != Ret::kSuccess) return atStep(aborted, kStopTask);
        }
    }

    const int members = recordMembers(controller);
    ChangeJournal journal(adapter, QrnMetaData::recordSize(members), static_cast<uint8_t>(members));
    {
        QrnBlockUnblockIO block(adapter, ldPath);
        const Ret r = block.block();
        if (r.getReturn() != Ret::kSuccess) return atStep(r, kBlock);
    }
    journal.blocked(ldPath, kUnblock);
    if (!simple && controller->getFeature(featEnableHDDCache) != 0) {
        QrnDriveCacheSettings cache(adapter, ldPath, kDriveCacheOn);
        const Ret r = cache.send();
        if (r.getReturn() != Ret::kSuccess) return journal.failed(r, kCache);
    }

    // The records are cleared before the controller's delete, while the members' paths still reach them.
    // What the deletion overwrites is read first, so that a refusal at any later step can put it back.
    struct Member {
        TarnHardDrive* drive;
        uint32_t k;
        std::vector<uint8_t> record;
        std::vector<uint8_t> bootBlock;
    };
    std::vector<Member> kept;
    {
        FilterCollection chunks(this);
        chunks.apply("Chunk", false);
        for (int i = 0; i < chunks.size(); ++i) {
            TarnHardDrive* drive = chunkDrive(chunks.elementAt(i));
            if (drive == nullptr) continue;
            Member m{drive, static_cast<uint32_t>(i), {}, {}};
            Ret r = journal.readRecord(drive->getDevicePath(), m.record);
            if (r.getReturn() != Ret::kSuccess) return journal.failed(r, kReadRecord + m.k);
            r = journal.readBootBlock(drive->getDevicePath(), m.bootBlock);
            if (r.getReturn() != Ret::kSuccess) return journal.failed(r, kReadBootBlock + m.k);
            kept.push_back(std::move(m));
        }
    }
    struct Spare {
        TarnHardDrive* drive;
        uint32_t j;
        std::vector<uint8_t> record;
    };
    std::vector<Spare> spares;
    for (TarnHardDrive* drive : dedicatedSparesOf(controller, uniqueID)) {
        Spare s{drive, static_cast<uint32_t>(spares.size()), {}};
        const Ret r = journal.readRecord(drive->getDevicePath(), s.record);
        if (r.getReturn() != Ret::kSuccess) return journal.failed(r, kReadSpareRecord + s.j);
        spares.push_back(std::move(s));
    }

    // A spare dedicated to an array that no longer exists would serve nothing: the controller forgets it
    // and it becomes a free drive again.
    const std::vector<uint8_t> empty;
    for (const Spare& s : spares) {
        {
            QrnDeleteSpare release(adapter, s.drive->getMemberPath(), journal.recordSize());
            const Ret r = release.send();
            if (r.getReturn() != Ret::kSuccess) return journal.failed(r, kReleaseSpare + s.j);
        }
        // Should the deletion be taken back, the controller is told of the spare again with the record it
        // carried, made to name this array if it does not (a spare the controller lists may have lost its
        // record), so that it serves the same array as before.
        std::vector<uint8_t> announced = s.record;
        QrnMetaData view(journal.recordSize(), static_cast<uint8_t>(members));
        if (announced.size() == size_t(journal.recordSize())) {
            view.copyFrom(announced.data());
            view.setUniqueID(uniqueID);
            announced.assign(view.getBytes(), view.getBytes() + view.getSize());
        }
        journal.spareForgotten(s.drive->getMemberPath(), std::move(announced), kRestoreSpare + s.j);
        const Ret r = journal.writeRecord(s.drive->getDevicePath(), empty);
        if (r.getReturn() != Ret::kSuccess) return journal.failed(r, kClearSpareRecord + s.j);
        journal.recordWritten(s.drive->getDevicePath(), s.record, kPutBackSpareRecord + s.j);
    }
    for (const Member& m : kept) {
        Ret r = journal.writeRecord(m.drive->getDevicePath(), empty);
        if (r.getReturn() != Ret::kSuccess) return journal.failed(r, kClearRecord + m.k);
        journal.recordWritten(m.drive->getDevicePath(), m.record, kPutBackRecord + m.k);
        r = m.drive->clearBootBlock();
        if (r.getReturn() != Ret::kSuccess) return journal.failed(r, kClearBootBlock + m.k);
        journal.bootBlockWritten(m.drive->getDevicePath(), m.bootBlock, kPutBackBootBlock + m.k);
    }

    Ret result;
    if (simple) {
        QrnConfigureSingleDrive command(adapter, ldPath);
        result = command.send(false);
    } else {
        QrnServiceArrayDelete command(adapter, ldPath);
        result = command.send();
    }
    if (result.getReturn() != Ret::kSuccess) return journal.failed(result, kDelete);
    // The logical drive is gone: nothing is to be unblocked or put back.
    if (TarnAdapter* tarn = tarnController(controller)) tarn->releaseLogicalDriveID(ldPath);
    return result;
}
