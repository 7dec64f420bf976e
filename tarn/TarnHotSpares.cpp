// The hot-spare sequences of a Tarn disk. A spare carries an array record marking it as a spare (byte 18
// set) and is announced to the controller with QrnCreateSpare; a dedicated spare is also listed after the
// members in the record of its array, whose members all carry a copy of that record.
//
// Commands travel the drive's two paths: the device path for TEST UNIT READY and the record reads and
// writes, the member path for block, spare create/delete and change-drive.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/seam.h"
#include "storlib/Adapter.h"
#include "storlib/Channel.h"
#include "storlib/FilterCollection.h"
#include "tarn/ByteOrder.h"
#include "tarn/ChangeJournal.h"
#include "tarn/QrnCommands.h"
#include "tarn/QrnMetaData.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnBasicLogicalDrive.h"
#include "tarn/TarnChannels.h"
#include "tarn/TarnHardDrive.h"

namespace {

// API returns of the checks made before any command.
constexpr int32_t kMemberWithoutDrive = 5;
constexpr int32_t kDriveNotFree = 6;
constexpr int32_t kMemberTooLarge = 7;
constexpr int32_t kOSPartition = 8;
constexpr int32_t kNotReady = 9;
constexpr int32_t kRecordUnreadable = 14;
constexpr int32_t kRecordIsSpare = 15;
constexpr int32_t kNotItsSpare = 16;
constexpr int32_t kNoSingleFailedMember = 17;
// The array's record lists one dedicated spare after its members, so a second one would overwrite the
// first and leave it a spare no array knows.
constexpr int32_t kArrayHasSpare = 18;

// Answer when the controller allows no further spare of the kind (or the record has no free entry).
constexpr int kLimitReached = -8;

constexpr uint16_t kMemberOK = 0;
constexpr uint16_t kMemberFailed = 1;
constexpr uint16_t kMemberMissing = 2;

Ret refused(int32_t api, uint32_t step = 0) {
    Ret r(Ret::kNoSuchObject);
    r.setAPIReturn(api);
    return atStep(r, step);
}

bool failed(const Ret& r) { return r.getReturn() != Ret::kSuccess; }

uint32_t now() { return static_cast<uint32_t>(stor::seam::time()); }

int recordMembers(const Adapter* controller) {
    const auto* tarn = dynamic_cast<const TarnAdapter*>(controller);
    return tarn != nullptr ? tarn->getMetadataMembers() : 0;
}

struct RecordShape {
    int size;
    uint8_t members;
};

RecordShape shapeOf(const Adapter* controller) {
    const int members = recordMembers(controller);
    return {QrnMetaData::recordSize(members), static_cast<uint8_t>(members)};
}

bool testUnitReady(int adapter, const TarnHardDrive& drive) {
    QrnTestUnitReady ready(adapter, drive.getDevicePath());
    return ready.isOK() && ready.isReady() != 0;
}

Ret readArrayRecord(int adapter, const TarnBasicLogicalDrive& ld, QrnMetaData& record) {
    QrnReadMetaData read(adapter, ld.getLDPath(), record.getSize());
    return read.readFromArray(record);
}

Ret readDriveRecord(int adapter, const TarnHardDrive& drive, QrnMetaData& record) {
    QrnReadMetaData read(adapter, drive.getDevicePath(), record.getSize());
    return read.readFromDevice(record);
}

Ret writeRecord(int adapter, LDPath path, const QrnMetaData& record) {
    QrnWriteMetaData write(adapter, path, record.getSize());
    return write.writeToDevice(record);
}

std::vector<uint8_t> bytesOf(const QrnMetaData& record) {
    return std::vector<uint8_t>(record.getBytes(), record.getBytes() + record.getSize());
}

// Writes back a record kept as bytes (a record of the controller's shape).
Ret writeBytes(int adapter, LDPath path, const RecordShape& shape, const std::vector<uint8_t>& bytes) {
    return ChangeJournal(adapter, shape.size, shape.members).writeRecord(path, bytes);
}

// Sends the unblock that ends a block the sequence no longer needs.
Ret unblock(int adapter, LDPath path) {
    QrnBlockUnblockIO io(adapter, path);
    return io.unblock();
}

// Keeps the first failure of a series of steps that are all tried.
void keepFirstFailure(Ret& first, const Ret& r) {
    if (!failed(first) && failed(r)) first = r;
}

int channelOf(const HardDrive& drive) {
    return drive.getChannel() != nullptr ? drive.getChannel()->getChannelID() : -1;
}

// The Tarn disks of a logical drive (through its chunks), in chunk order.
std::vector<TarnHardDrive*> membersOf(TarnBasicLogicalDrive& ld) {
    std::vector<HardDrive*> drives;
    ld.getHardDrives(drives);
    std::vector<TarnHardDrive*> tarnDrives;
    for (HardDrive* d : drives) {
        if (d != nullptr && d->isInstanceOf("TarnHardDrive"))
            tarnDrives.push_back(static_cast<TarnHardDrive*>(d));
    }
    return tarnDrives;
}

TarnHardDrive* findMember(const std::vector<TarnHardDrive*>& drives, const QrnStoredMember& entry) {
    for (TarnHardDrive* d : drives) {
        if (channelOf(*d) == entry.getChannel() && d->getDeviceID() == entry.getDevice()) return d;
    }
    return nullptr;
}

// Members that do not answer TEST UNIT READY count as failed from now on (nothing is sent).
void markUnreadyMembers(int adapter, const std::vector<TarnHardDrive*>& drives) {
    for (TarnHardDrive* d : drives) {
        if (!testUnitReady(adapter, *d)) d->setDriveState(PD_STATE_DEFUNCT);
    }
}

// The number of member entries the record claims, as long as the record holds them all; -1 otherwise.
int claimedMembers(QrnMetaData& record) {
    const int n = record.getMemberCount();
    if (n > QrnMetaData::kMemberViews) return -1;
    if (n > 0 && record.getMember(n - 1) == nullptr) return -1;
    return n;
}

// Fills one member entry with a whole drive: block count and last block the drive's size.
void describeWholeDrive(QrnStoredMember& entry, uint16_t status, const TarnHardDrive& drive, uint32_t last) {
    entry.setWord0(status);
    entry.setWord2(0);
    entry.setBlockCount(drive.getSize());
    entry.setStartBlock(0);
    entry.setLastBlock(last);
    entry.setChannel(static_cast<uint16_t>(channelOf(drive)));
    entry.setDevice(static_cast<uint16_t>(drive.getDeviceID()));
}

void clearEntry(QrnStoredMember& entry) {
    entry.setWord0(0);
    entry.setWord2(0);
    entry.setBlockCount(0);
    entry.setStartBlock(0);
    entry.setLastBlock(0);
    entry.setChannel(0);
    entry.setDevice(0);
}

// A member whose drive is failed (or has turned into a spare) is marked so in the record; its copy of the
// record is not rewritten.
uint16_t statusOf(const TarnHardDrive& drive) {
    const EnumPhysicalDeviceState s = drive.getState();
    return (s == PD_STATE_DEFUNCT || s == PD_STATE_HOT_SPARE) ? kMemberFailed : kMemberOK;
}

}  // namespace

Ret TarnHardDrive::makeGlobalSpare() {
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    const int limit = controller->getLimit(LIMIT_MAX_GLOBAL_SPARES);
    if (limit == 0) return Ret(Ret::kNotSupported);
    FilterCollection drives(controller);
    drives.apply("TarnHardDrive", false);
    int spares = 0;
    for (int i = 0; i < drives.size(); ++i) {
        const auto* d = static_cast<const TarnHardDrive*>(drives.elementAt(i));
        if (d->getState() == PD_STATE_HOT_SPARE && d->getArrayUniqueID() == kGlobalSpare) ++spares;
    }
    if (spares >= limit) return Ret(kLimitReached);

    if (OSPartition) return refused(kOSPartition);
    const int adapter = controller->getAdapterID();
    if (!testUnitReady(adapter, *this)) return refused(kNotReady);
    const RecordShape shape = shapeOf(controller);
    ChangeJournal journal(adapter, shape.size, shape.members);
    {
        QrnBlockUnblockIO block(adapter, memberPath);
        const Ret r = block.block();
        if (failed(r)) return atStep(r, 1);
    }
    journal.blocked(memberPath, tarnspare::kTakeBackUnblock);

    QrnMetaData record(shape.size, shape.members);
    globalSpareRecord(record);
    // What the free drive carried goes back on it should the controller refuse the spare; one that cannot
    // be read gets an empty record back.
    std::vector<uint8_t> before;
    if (failed(journal.readRecord(devicePath, before))) before.clear();
    {
        const Ret r = writeRecord(adapter, devicePath, record);
        if (failed(r)) return journal.failed(r, 2);
    }
    journal.recordWritten(devicePath, std::move(before), tarnspare::kTakeBackOwnRecord);
    QrnCreateSpare create(adapter, memberPath, record.getSize());
    const Ret created = create.create(record.getBytes(), record.getSize());
    if (failed(created)) return journal.failed(created, 0);
    return created;
}

void TarnHardDrive::globalSpareRecord(QrnMetaData& record) const {
    char signature[16] = {};
    std::memcpy(signature, QrnMetaData::kSignature, sizeof QrnMetaData::kSignature);
    record.setSignature(signature);
    record.setByte16(1);
    record.setByte17(1);
    record.setByte18(1);
    record.setName("GlobalSpare");
    record.setUniqueID(kGlobalSpare);
    record.setDataSize(size);
    record.setMemberIndex(0);
    record.setWord64(255);
    record.setWord66(63);
    record.setWord68(0);
    // The spare describes itself in entry 0 but lists no member: the member count stays 0.
    if (QrnStoredMember* self = record.getMember(0)) describeWholeDrive(*self, kMemberOK, *this, size);
}

Ret TarnHardDrive::removeGlobalSpare() {
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    if (controller->getLimit(LIMIT_MAX_GLOBAL_SPARES) == 0) return Ret(Ret::kNotSupported);
    const int adapter = controller->getAdapterID();
    if (!testUnitReady(adapter, *this)) return refused(kNotReady);

    // SAS controllers, SATA drives behind SAS included, take the record through the member path.
    const bool viaMember =
        channel != nullptr && (channel->getChannelType() == EnumChannelType(TarnAdapter::kChannelSAS) ||
                               channel->isInstanceOf("TarnSataOnSASChannel"));
    const RecordShape shape = shapeOf(controller);
    ChangeJournal journal(adapter, shape.size, shape.members);
    // The spare's record goes back on it should the controller refuse to forget the spare: a spare without
    // its record would be left out of every backup. One that cannot be read is written anew.
    std::vector<uint8_t> own;
    if (failed(journal.readRecord(devicePath, own))) {
        QrnMetaData record(shape.size, shape.members);
        globalSpareRecord(record);
        own = bytesOf(record);
    }
    const LDPath recordPath = viaMember ? memberPath : devicePath;
    {
        const QrnMetaData empty(shape.size, shape.members);
        const Ret r = writeRecord(adapter, recordPath, empty);
        if (failed(r)) return atStep(r, 2);
    }
    journal.recordWritten(recordPath, std::move(own), tarnspare::kTakeBackOwnRecord);
    QrnDeleteSpare remove(adapter, memberPath, shape.size);
    const Ret removed = remove.send();
    if (failed(removed)) return journal.failed(removed, 0);
    return removed;
}

Ret TarnHardDrive::prepareDedicatedSpare(TarnBasicLogicalDrive& ld, QrnMetaData& record,
                                          std::vector<TarnHardDrive*>& slots) {
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    if (controller->getLimit(LIMIT_MAX_ASSIGNED_SPARES_PER_ARRAY) == 0) return Ret(Ret::kNotSupported);
    // Only a free drive can serve: the spare's record would overwrite an array member's record or another
    // spare's, and the controller would be told of a spare it already uses.
    if (state != PD_STATE_READY) return refused(kDriveNotFree);
    const int adapter = controller->getAdapterID();
    if (failed(readArrayRecord(adapter, ld, record))) return refused(kRecordUnreadable);
    if (record.getByte18() != 0) return refused(kRecordIsSpare);
    if (record.getByte74() != 0) return refused(kArrayHasSpare);
    {
        // The controller may list a spare for the array that its record does not count.
        FilterCollection drives(controller);
        drives.apply("TarnHardDrive", false);
        for (int i = 0; i < drives.size(); ++i) {
            const auto* d = static_cast<const TarnHardDrive*>(drives.elementAt(i));
            if (d->getState() == PD_STATE_HOT_SPARE && d->isDedicated() && d->getArrayUniqueID() == ld.getUniqueID())
                return refused(kArrayHasSpare);
        }
    }

    const std::vector<TarnHardDrive*> drives = membersOf(ld);
    for (const TarnHardDrive* d : drives) {
        if (d->getSize() > size) return refused(kMemberTooLarge);
    }
    if (OSPartition) return refused(kOSPartition);
    markUnreadyMembers(adapter, drives);
    if (!testUnitReady(adapter, *this)) return refused(kNotReady);

    const int n = claimedMembers(record);
    if (n < 0) return refused(kMemberWithoutDrive);
    slots.clear();
    for (int i = 0; i < n; ++i) {
        TarnHardDrive* d = findMember(drives, *record.getMember(i));
        if (d == nullptr) return refused(kMemberWithoutDrive);
        slots.push_back(d);
    }
    // The spare is listed in the entry after the members; a record without room for it cannot take one.
    if (n >= QrnMetaData::kMemberViews || record.getMember(n) == nullptr) return Ret(kLimitReached);
    return Ret(Ret::kSuccess);
}

Ret TarnHardDrive::checkDedicatedSpare(TarnBasicLogicalDrive& ld) {
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    const RecordShape shape = shapeOf(controller);
    QrnMetaData record(shape.size, shape.members);
    std::vector<TarnHardDrive*> slots;
    return prepareDedicatedSpare(ld, record, slots);
}

Ret TarnHardDrive::assignDedicatedSpare(TarnBasicLogicalDrive& ld) {
    DedicatedSpareAssignment done;
    return assignDedicatedSpare(ld, done);
}

Ret TarnHardDrive::assignDedicatedSpare(TarnBasicLogicalDrive& ld, DedicatedSpareAssignment& done) {
    done = DedicatedSpareAssignment{};
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    const RecordShape shape = shapeOf(controller);
    QrnMetaData record(shape.size, shape.members);
    std::vector<TarnHardDrive*> slots;
    {
        const Ret r = prepareDedicatedSpare(ld, record, slots);
        if (failed(r)) return r;
    }
    const int adapter = controller->getAdapterID();
    const int n = static_cast<int>(slots.size());

    // What is about to be overwritten, so that a refusal further on can put it back: the spare's own
    // record and the copy on every member that gets the new record. A copy that cannot be read is taken
    // to be the array's record with the member's own index; an own record that cannot be read, empty.
    std::vector<uint16_t> status(slots.size());
    for (int i = 0; i < n; ++i) status[size_t(i)] = statusOf(*slots[size_t(i)]);
    done.logicalDrive = &ld;
    done.state = state;
    done.arrayUniqueID = arrayUniqueID;
    {
        QrnMetaData own(shape.size, shape.members);
        readDriveRecord(adapter, *this, own);
        done.ownRecord = bytesOf(own);
    }
    for (int i = 0; i < n; ++i) {
        if (status[size_t(i)] == kMemberFailed) continue;
        QrnMetaData copy(shape.size, shape.members);
        if (failed(readDriveRecord(adapter, *slots[size_t(i)], copy))) {
            copy.copyFrom(record.getBytes());
            copy.setMemberIndex(static_cast<uint16_t>(i));
        }
        done.memberRecords.emplace_back(slots[size_t(i)], bytesOf(copy));
    }

    {
        QrnBlockUnblockIO block(adapter, memberPath);
        const Ret r = block.block();
        if (failed(r)) return atStep(r, 1);
    }

    record.setCreationTime(now());
    record.setByte74(static_cast<uint8_t>(record.getByte74() + 1));
    for (int i = 0; i < n; ++i) record.getMember(i)->setWord0(status[size_t(i)]);
    describeWholeDrive(*record.getMember(n), kMemberOK, *this, size);

    // Puts back the first `members` member copies (and the spare's own record when it was written) and
    // unblocks the drive.
    auto putBack = [&](size_t members, bool ownWritten) {
        if (ownWritten) writeBytes(adapter, devicePath, shape, done.ownRecord);
        for (size_t k = 0; k < members && k < done.memberRecords.size(); ++k) {
            writeBytes(adapter, done.memberRecords[k].first->getDevicePath(), shape, done.memberRecords[k].second);
        }
        unblock(adapter, memberPath);
    };

    {
        size_t written = 0;
        for (int i = 0; i < n; ++i) {
            if (status[size_t(i)] == kMemberFailed) continue;
            record.setMemberIndex(static_cast<uint16_t>(i));
            const Ret r = writeRecord(adapter, slots[size_t(i)]->getDevicePath(), record);
            if (failed(r)) {
                putBack(written, false);
                return atStep(r, 20 + static_cast<uint32_t>(i));
            }
            ++written;
        }
    }
    record.setMemberIndex(static_cast<uint16_t>(n));
    record.setByte18(1);
    {
        const Ret r = writeRecord(adapter, devicePath, record);
        if (failed(r)) {
            putBack(done.memberRecords.size(), false);
            return atStep(r, 30);
        }
    }
    QrnCreateSpare create(adapter, memberPath, record.getSize());
    const Ret created = create.create(record.getBytes(), record.getSize());
    if (failed(created)) {
        putBack(done.memberRecords.size(), true);
        return created;
    }
    // The controller now uses the drive as the array's spare; a further assignment in the same run sees
    // that without a rebuild of the tree.
    state = PD_STATE_HOT_SPARE;
    arrayUniqueID = record.getUniqueID();
    return created;
}

Ret TarnHardDrive::withdrawDedicatedSpare(const DedicatedSpareAssignment& done) {
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    const int adapter = controller->getAdapterID();
    const RecordShape shape = shapeOf(controller);
    Ret first(Ret::kSuccess);
    {
        QrnDeleteSpare remove(adapter, memberPath, shape.size);
        keepFirstFailure(first, remove.send());
    }
    keepFirstFailure(first, writeBytes(adapter, devicePath, shape, done.ownRecord));
    for (const auto& [member, bytes] : done.memberRecords) {
        keepFirstFailure(first, writeBytes(adapter, member->getDevicePath(), shape, bytes));
    }
    keepFirstFailure(first, unblock(adapter, memberPath));
    state = done.state;
    arrayUniqueID = done.arrayUniqueID;
    return first;
}

Ret TarnHardDrive::removeDedicatedSpare() {
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    if (controller->getLimit(LIMIT_MAX_ASSIGNED_SPARES_PER_ARRAY) == 0) return Ret(Ret::kNotSupported);
    const int adapter = controller->getAdapterID();
    const RecordShape shape = shapeOf(controller);

    TarnBasicLogicalDrive* ld = nullptr;
    FilterCollection lds(controller);
    lds.apply("TarnBasicLogicalDrive", false);
    for (int i = 0; i < lds.size() && ld == nullptr; ++i) {
        auto* candidate = static_cast<TarnBasicLogicalDrive*>(lds.elementAt(i));
        if (candidate->getUniqueID() == arrayUniqueID) ld = candidate;
    }

    ChangeJournal journal(adapter, shape.size, shape.members);
    const std::vector<uint8_t> empty;
    if (ld == nullptr) {
        // The array is gone: the controller forgets the spare and the drive loses its record. Should the
        // record stay, the controller is told of the spare again, so that a spare is never a free drive
        // that still carries a spare's record.
        std::vector<uint8_t> own;
        const bool ownRead = !failed(journal.readRecord(devicePath, own));
        {
            QrnDeleteSpare remove(adapter, memberPath, shape.size);
            const Ret r = remove.send();
            if (failed(r)) return atStep(r, 1);
        }
        if (ownRead) journal.spareForgotten(memberPath, own, tarnspare::kTakeBackSpare);
        if (!testUnitReady(adapter, *this)) return Ret(Ret::kSuccess);
        const Ret r = journal.writeRecord(devicePath, empty);
        return failed(r) ? journal.failed(r, 2) : r;
    }

    QrnMetaData record(shape.size, shape.members);
    if (failed(readArrayRecord(adapter, *ld, record))) return refused(kRecordUnreadable);
    if (record.getByte74() == 0) return refused(kNotItsSpare, 1);
    std::vector<uint8_t> ownRecord;
    {
        QrnMetaData own(shape.size, shape.members);
        if (failed(readDriveRecord(adapter, *this, own))) return refused(kRecordUnreadable);
        if (own.getByte18() == 0) return refused(kNotItsSpare, 2);
        if (own.getUniqueID() != arrayUniqueID) return refused(kNotItsSpare, 3);
        ownRecord = bytesOf(own);
    }

    const std::vector<TarnHardDrive*> drives = membersOf(*ld);
    markUnreadyMembers(adapter, drives);

    const int n = claimedMembers(record);
    if (n < 0) return refused(kMemberWithoutDrive, 1);
    std::vector<TarnHardDrive*> slots;
    for (int i = 0; i < n; ++i) {
        TarnHardDrive* d = findMember(drives, *record.getMember(i));
        if (d == nullptr) return refused(kMemberWithoutDrive, 1);
        slots.push_back(d);
    }
    QrnStoredMember* listed = n < QrnMetaData::kMemberViews ? record.getMember(n) : nullptr;
    if (listed == nullptr || listed->getChannel() != channelOf(*this) || listed->getDevice() != deviceID) {
        return refused(kMemberWithoutDrive, 2);
    }

    record.setCreationTime(now());
    record.setByte74(static_cast<uint8_t>(record.getByte74() - 1));
    for (int i = 0; i < n; ++i) record.getMember(i)->setWord0(statusOf(*slots[size_t(i)]));
    clearEntry(*record.getMember(n));
    // The copy each member carries now, put back should a later step be refused: the spare and the array's
    // records that list it change together or not at all. A copy that cannot be read is taken to be the
    // array's record with the member's own index.
    std::vector<std::vector<uint8_t>> copies(slots.size());
    for (int i = 0; i < n; ++i) {
        if (record.getMember(i)->getWord0() == kMemberFailed) continue;
        if (failed(journal.readRecord(slots[size_t(i)]->getDevicePath(), copies[size_t(i)]))) {
            QrnMetaData copy(shape.size, shape.members);
            if (!failed(readArrayRecord(adapter, *ld, copy))) copy.setMemberIndex(static_cast<uint16_t>(i));
            copies[size_t(i)] = bytesOf(copy);
        }
    }

    {
        QrnDeleteSpare remove(adapter, memberPath, shape.size);
        const Ret r = remove.send();
        if (failed(r)) return atStep(r, 3);
    }
    journal.spareForgotten(memberPath, ownRecord, tarnspare::kTakeBackSpare);
    if (testUnitReady(adapter, *this)) {
        const Ret r = journal.writeRecord(devicePath, empty);
        if (failed(r)) return journal.failed(r, 4);
        journal.recordWritten(devicePath, ownRecord, tarnspare::kTakeBackOwnRecord);
    }
    for (int i = 0; i < n; ++i) {
        if (record.getMember(i)->getWord0() == kMemberFailed) continue;
        record.setMemberIndex(static_cast<uint16_t>(i));
        const LDPath path = slots[size_t(i)]->getDevicePath();
        const Ret r = writeRecord(adapter, path, record);
        if (failed(r)) return journal.failed(r, 10 + static_cast<uint32_t>(i));
        journal.recordWritten(path, copies[size_t(i)], tarnspare::kTakeBackMemberRecord + static_cast<uint32_t>(i));
    }
    return Ret(Ret::kSuccess);
}

Ret TarnHardDrive::takeOverFailedMember(TarnBasicLogicalDrive& ld) {
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    if (controller->getLimit(LIMIT_MAX_GLOBAL_SPARES) == 0 &&
        controller->getLimit(LIMIT_MAX_ASSIGNED_SPARES_PER_ARRAY) == 0) {
        return Ret(Ret::kNotSupported);
    }
    const int adapter = controller->getAdapterID();
    const RecordShape shape = shapeOf(controller);
    QrnMetaData record(shape.size, shape.members);
    if (failed(readArrayRecord(adapter, ld, record))) return refused(kRecordUnreadable);
    if (OSPartition) return refused(kOSPartition);
    if (!testUnitReady(adapter, *this)) return refused(kNotReady);

    const int n = claimedMembers(record);
    if (n == 0) return refused(kNoSingleFailedMember);
    if (n < 0) return refused(kMemberWithoutDrive);
    const std::vector<TarnHardDrive*> drives = membersOf(ld);
    std::vector<TarnHardDrive*> slots;
    int failedCount = 0;
    int failedIndex = -1;
    int lastGood = -1;
    for (int i = 0; i < n; ++i) {
        const QrnStoredMember& entry = *record.getMember(i);
        const uint16_t status = entry.getWord0();
        if (status == kMemberFailed || status == kMemberMissing) {
            ++failedCount;
            failedIndex = i;
            slots.push_back(this);
            continue;
        }
        TarnHardDrive* d = findMember(drives, entry);
        if (d == nullptr) return refused(kMemberWithoutDrive);
        slots.push_back(d);
        if (status == kMemberOK) lastGood = i;
    }
    if (failedCount != 1) return refused(kNoSingleFailedMember);
    // The span of a good member sizes the slot; without one there is nothing to rebuild from.
    if (lastGood < 0) return refused(kNoSingleFailedMember);
    const QrnStoredMember& good = *record.getMember(lastGood);
    const uint32_t span = good.getLastBlock() - good.getStartBlock();
    // The slot runs from block 0 to block `span`, so it needs span + 1 blocks of the spare.
    if (uint64_t(span) + 1 > size) return refused(kMemberTooLarge);

    // The failed member's path: the logical drive's path and the slot number; a path without room for
    // it would name the array itself.
    const LDPath arrayPath = ld.getLDPath();
    if (arrayPath.length >= LDPath::kMaxLength) return Ret(Ret::kNoSuchObject);
    LDPath slot{};
    slot.length = 1;
    slot.path[0] = static_cast<uint8_t>(failedIndex);
    const LDPath failedPath = extendLDPath(arrayPath, slot);

    {
        // The drive taking the slot, as one extent: its member path, first block, last block.
        uint8_t data[QrnChangeDrive::kDataSize] = {};
        static_assert(sizeof(LDPath) + 8 == QrnChangeDrive::kDataSize, "path, start and last fill the data");
        std::memcpy(data, &memberPath, sizeof(LDPath));
        tarnbytes::put32(data + sizeof(LDPath), 0);
        tarnbytes::put32(data + sizeof(LDPath) + 4, span);
        QrnChangeDrive change(adapter, failedPath);
        const Ret r = change.send(data);
        if (failed(r)) return r;
    }

    const uint32_t stamp = now();
    record.setByte18(0);
    record.setCreationTime(stamp);
    record.setWord56(stamp);
    record.setWord48(0);
    record.setWord52(0);
    record.setMemberIndex(0);
    record.setByte74(0);
    describeWholeDrive(*record.getMember(failedIndex), kMemberFailed, *this, span);
    for (int i = 0; i < n; ++i) {
        record.setMemberIndex(static_cast<uint16_t>(i));
        const Ret r = writeRecord(adapter, slots[size_t(i)]->getDevicePath(), record);
        if (failed(r)) return atStep(r, 10);
    }
    QrnRecreateDevice recreate(adapter, failedPath);
    return recreate.send();
}
