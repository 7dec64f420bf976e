/*
 * Carries out the operations on one logical drive by calls to the controller library. A method
 * takes the container record from its owner node, checks its arguments, opens a read-write handle
 * for the call and passes record and handle to the library; a refusal goes into the status as an
 * api result. Simple operations share containerOperation, while cache, state and snapshot calls
 * manage the handle themselves. Nothing here changes the node or its record, so the tree goes on
 * showing the old values until it is brought up to date elsewhere.
 */
#include "kyx/ops/KyxLogicalDriveMethods.h"

#include <cstring>
#include <memory>
#include <vector>

#include "kyx/api/kyxapi.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/LogicalDriveC.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxDriveRecords.h"
#include "kyx/ops/KyxRoutines.h"
#include "storlib/Addr.h"
#include "storlib/Debug.h"

namespace {

// Answered when the controller lacks the snapshot feature; no text goes into the status for it.
constexpr int kNotSupported = -1;
constexpr int kBadParameter = -2;
// The library was reached and said no; its result code is in the status.
constexpr int kRefused = -5;
// No read-write handle could be opened, so the library operation was not attempted.
constexpr int kNoHandle = -6;
// Also the answer for a null name.
constexpr int kNameTooLong = -8;
// The owner has no container record. Deleting and forcing the state answer with this, the other
// operations with kBadParameter.
constexpr int kWrongKind = -9;

// The record of the Kyx logical drive a method is registered on; null for any other node.
const KYX_CONTAINER_INFO* recordOf(StorObjectC* owner) { return kyx::containerRecordOf(owner); }

// Writes the message and returns the code together, so a caller can leave in one statement.
int couldNotFind(ApiXmlWriter& status) {
    status.writeBadParam("Could not find KyxLogicalDrive", 0);
    return kBadParameter;
}

// One container operation without argument through a read-write handle opened for it.
int containerOperation(StorObjectC* owner, const KYX_CONTAINER_INFO& record, DWORD operation, void* argument,
                       const char* refusal, ApiXmlWriter& status) {
    // The handle object gets the status too and lives until this function returns, so it spans the
    // library call.
    KyxReadWriteHandle handle(owner, &status);
    if (!handle.isOpen()) return kNoHandle;
    // The argument is handed on as it comes: the label buffer when renaming, null for the other
    // operations in this file.
    const KYX_STATUS result = KyxContainer(handle.get(), &record, operation, argument);
    if (result == KYX_STS_SUCCESS) return 0;
    // The refusal text names the call in the status, which is why each caller supplies its own.
    status.writeApiResult(refusal, result);
    return kRefused;
}

}  // namespace

// ---- deleteLogicalDrive -----------------------------------------------------------------------------------

KyxDeleteLogicalDriveMethod::KyxDeleteLogicalDriveMethod(StorObjectC* owner) : DeleteLogicalDriveMethod(owner) {
    traceConstruct("KyxDeleteLogicalDriveMethod");
}

KyxDeleteLogicalDriveMethod::~KyxDeleteLogicalDriveMethod() { traceDestruct("KyxDeleteLogicalDriveMethod"); }

// Uses the unconditional form of the delete operation. The node is not removed here, even on
// success.
int KyxDeleteLogicalDriveMethod::deleteLogicalDrive(ApiXmlWriter& status) {
    const KYX_CONTAINER_INFO* record = recordOf(getOwner());
    if (record == nullptr) return kWrongKind;
    return containerOperation(getOwner(), *record, KYX_CO_DELETE_UNCONDITIONAL, nullptr,
                              "KyxContainer(x, x, KYX_CO_DELETE_UNCONDITIONAL, NULL)", status);
}

// ---- setLogicalDriveName ----------------------------------------------------------------------------------

KyxSetLogicalDriveNameMethod::KyxSetLogicalDriveNameMethod(StorObjectC* owner) : SetLogicalDriveNameMethod(owner) {
    traceConstruct("KyxSetLogicalDriveNameMethod");
}

KyxSetLogicalDriveNameMethod::~KyxSetLogicalDriveNameMethod() { traceDestruct("KyxSetLogicalDriveNameMethod"); }

int KyxSetLogicalDriveNameMethod::setLogicalDriveName(const char* name, ApiXmlWriter& status) {
    StorObjectC* owner = getOwner();
    const KYX_CONTAINER_INFO* record = recordOf(owner);
    // The record alone is not enough: the owner must also present itself as a logical drive. No
    // text is written for this case, just the code.
    if (owner == nullptr || !owner->isInstanceOf("LogicalDrive") || record == nullptr) return kBadParameter;
    // Length is counted in bytes without the terminator: 16 pass and 17 are turned down, so a long
    // name is refused and not cut short.
    if (name == nullptr || std::strlen(name) > kMaxName) return kNameTooLong;
    // The controller takes the label in a zero-filled field of 16 characters and a terminator.
    char label[kMaxName + 1] = {};
    // Copies no terminator, because the zeroed array already ends in one even when the name fills
    // all 16 places.
    std::memcpy(label, name, std::strlen(name));
    return containerOperation(owner, *record, KYX_CO_SET_LABEL, label, "KyxContainer(x,x,KYX_CO_SET_LABEL,x)",
                              status);
}

// ---- setLogicalDriveCache ---------------------------------------------------------------------------------

KyxSetLogicalDriveCacheMethod::KyxSetLogicalDriveCacheMethod(StorObjectC* owner)
    : SetLogicalDriveCacheMethod(owner) {
    traceConstruct("KyxSetLogicalDriveCacheMethod");
}

KyxSetLogicalDriveCacheMethod::~KyxSetLogicalDriveCacheMethod() { traceDestruct("KyxSetLogicalDriveCacheMethod"); }

// The library takes read and write settings together, so a side that is to stay unchanged has to
// be sent again with its present value. Asking for read LD_CACHE_NO_CHANGE on a drive whose read
// cache is on, with write LD_CACHE_WHEN_PROTECTED, sends read flags 0x1 and write flags 0x1.
int KyxSetLogicalDriveCacheMethod::setLogicalDriveCache(EnumLogicalDriveCacheMode readMode,
                                                        EnumLogicalDriveCacheMode writeMode, ApiXmlWriter& status) {
    StorObjectC* owner = getOwner();
    const KYX_CONTAINER_INFO* record = recordOf(owner);
    if (record == nullptr) return couldNotFind(status);
    // The cast relies on the check above: a node with a container record is a logical drive.
    const auto* drive = static_cast<const LogicalDriveC*>(owner);
    // With nothing to change, the request is turned down before a handle is opened.
    if (readMode == LD_CACHE_NO_CHANGE && writeMode == LD_CACHE_NO_CHANGE) {
        status.writeBadParam("Both read/write cache settings set to LD_CACHE_NO_CHANGE", 0);
        return kBadParameter;
    }
    // Read flags bit 0: read cache on. Write flags bit 0: write back while the cache is protected; bit 1:
    // write back always.
    KYX_CACHE_PARAMS params{};
    switch (readMode) {
    case LD_CACHE_NOT_SUPPORTED:
        status.writeBadParam("LD_CACHE_NOT_SUPPORTED invalid", 0);
        return kBadParameter;
    // Off needs no bit, since the parameters start out zeroed.
    case LD_CACHE_OFF: break;
    case LD_CACHE_ON: params.readFlags |= 0x1; break;
    // Only the write cache has a protected mode, so the same value that is accepted below is
    // refused here.
    case LD_CACHE_WHEN_PROTECTED:
        status.writeBadParam("LD_CACHE_WHEN_PROTECTED is not supported for read", 0);
        return kBadParameter;
    case LD_CACHE_NO_CHANGE:
        // The present value comes from the node, as applyRecord last set it, and not from a fresh
        // query.
        if (drive->getReadCacheSetting() == LD_CACHE_ON) params.readFlags |= 0x1;
        break;
    default:
        status.writeBadParam("Unknown value passed for readCacheSettingIN", 0);
        return kBadParameter;
    }
    switch (writeMode) {
    case LD_CACHE_NOT_SUPPORTED:
        status.writeBadParam("LD_CACHE_NOT_SUPPORTED invalid", 0);
        return kBadParameter;
    case LD_CACHE_OFF: break;
    case LD_CACHE_ON: params.writeFlags |= 0x2; break;
    case LD_CACHE_WHEN_PROTECTED: params.writeFlags |= 0x1; break;
    case LD_CACHE_NO_CHANGE:
        // The two write modes use different bits, so the present one must be told apart. A setting
        // that is neither of them sends 0, the same as off.
        if (drive->getWriteCacheSetting() == LD_CACHE_ON) params.writeFlags |= 0x2;
        if (drive->getWriteCacheSetting() == LD_CACHE_WHEN_PROTECTED) params.writeFlags |= 0x1;
        break;
    // Catches numbers outside the enumeration, which a caller can still produce by a cast.
    default:
        status.writeBadParam("Unknown value passed for writeCacheSettingIN", 0);
        return kBadParameter;
    }
    // Opened after both settings are checked, so a bad argument costs no access to the controller.
    KyxReadWriteHandle handle(owner, &status);
    if (!handle.isOpen()) return kNoHandle;
    const KYX_STATUS result = KyxContainerSetCacheParams(handle.get(), record, &params);
    if (result == KYX_STS_SUCCESS) return 0;
    status.writeApiResult("KyxContainerSetCacheParams(x,x,x)", result);
    return kRefused;
}

// ---- synchronizeLogicalDrive ------------------------------------------------------------------------------

KyxSynchronizeLogicalDriveMethod::KyxSynchronizeLogicalDriveMethod(StorObjectC* owner)
    : SynchronizeLogicalDriveMethod(owner) {
    traceConstruct("KyxSynchronizeLogicalDriveMethod");
}

KyxSynchronizeLogicalDriveMethod::~KyxSynchronizeLogicalDriveMethod() {
    traceDestruct("KyxSynchronizeLogicalDriveMethod");
}

// The flag chooses between two library operations: with fix the scrub may repair what it finds,
// without it KYX_CO_SCRUB_NO_FIX is sent.
int KyxSynchronizeLogicalDriveMethod::synchronizeLogicalDrive(bool fix, ApiXmlWriter& status) {
    const KYX_CONTAINER_INFO* record = recordOf(getOwner());
    if (record == nullptr) return couldNotFind(status);
    return containerOperation(getOwner(), *record, fix ? KYX_CO_SCRUB : KYX_CO_SCRUB_NO_FIX, nullptr,
                              "KyxContainer(x,x,x,x)", status);
}

// ---- initializeLogicalDrive -------------------------------------------------------------------------------

KyxInitializeLogicalDriveMethod::KyxInitializeLogicalDriveMethod(StorObjectC* owner)
    : InitializeLogicalDriveMethod(owner) {
    traceConstruct("KyxInitializeLogicalDriveMethod");
}

KyxInitializeLogicalDriveMethod::~KyxInitializeLogicalDriveMethod() {
    traceDestruct("KyxInitializeLogicalDriveMethod");
}

// The five numbers of the general interface are ignored: this controller gets one operation for
// the container, without a range or other options.
int KyxInitializeLogicalDriveMethod::initializeLogicalDrive(unsigned long, unsigned long, unsigned long,
                                                            unsigned long, unsigned long, ApiXmlWriter& status) {
    const KYX_CONTAINER_INFO* record = recordOf(getOwner());
    if (record == nullptr) return couldNotFind(status);
    return containerOperation(getOwner(), *record, KYX_CO_ZERO_ALWAYS, nullptr,
                              "KyxContainer(x,x,KYX_CO_ZERO_ALWAYS,x)", status);
}

// ---- restartLogicalDriveMigration -------------------------------------------------------------------------

KyxRestartLogicalDriveMigrationMethod::KyxRestartLogicalDriveMigrationMethod(StorObjectC* owner)
    : RestartLogicalDriveMigrationMethod(owner) {
    traceConstruct("KyxRestartLogicalDriveMigrationMethod");
}

KyxRestartLogicalDriveMigrationMethod::~KyxRestartLogicalDriveMigrationMethod() {
    traceDestruct("KyxRestartLogicalDriveMigrationMethod");
}

// Restarts the migration with the drive's own record, except at morph status 3, where a substitute
// record carrying just a key is sent.
int KyxRestartLogicalDriveMigrationMethod::restartLogicalDriveMigration(ApiXmlWriter& status) {
    StorObjectC* owner = getOwner();
    const KYX_CONTAINER_INFO* record = recordOf(owner);
    if (record == nullptr) return couldNotFind(status);
    // A migration at status 3 is known to the controller by the logical drive's number.
    constexpr LONG kMorphByDriveNumber = 3;
    // Stays null unless the substitute is needed, and is held out here so that it lives until the
    // library call below has returned.
    std::unique_ptr<KYX_CONTAINER_INFO> key;
    if (record->morphStatus == kMorphByDriveNumber) {
        // make_unique zeroes the new record, so fields other than the key go to the controller as
        // 0.
        key = std::make_unique<KYX_CONTAINER_INFO>();
        key->key = record->key;
        // The rest of the key is kept and the number alone replaced: for container 5 shown as
        // logical drive 3, the controller is asked about number 3.
        key->key.number = static_cast<LogicalDriveC*>(owner)->getLogicalDriveId();
    }
    return containerOperation(owner, key != nullptr ? *key : *record, KYX_CO_RESTART_MORPH, nullptr,
                              "KyxContainer(x,x,KYX_CO_RESTART_MORPH,x)", status);
}

// ---- setLogicalDriveState ---------------------------------------------------------------------------------

KyxSetLogicalDriveStateMethod::KyxSetLogicalDriveStateMethod(StorObjectC* owner)
    : SetLogicalDriveStateMethod(owner) {
    traceConstruct("KyxSetLogicalDriveStateMethod");
}

KyxSetLogicalDriveStateMethod::~KyxSetLogicalDriveStateMethod() { traceDestruct("KyxSetLogicalDriveStateMethod"); }

// Forces the drive back to okay by restoring its containers one after the other through a single
// handle. Other target states are refused before the controller is touched.
int KyxSetLogicalDriveStateMethod::setLogicalDriveState(EnumLogicalDeviceState state, ApiXmlWriter& status) {
    if (state != LD_STATE_OKAY) {
        status.writeBadParam("Logical drives can only be forced into the OKAY state", state);
        return kBadParameter;
    }
    StorObjectC* owner = getOwner();
    KyxReadWriteHandle handle(owner, &status);
    if (!handle.isOpen()) return kNoHandle;
    // Looked up after the handle is opened, so an owner without a record gets kNoHandle if the
    // open fails and kWrongKind if it succeeds.
    const KYX_CONTAINER_INFO* record = recordOf(owner);
    if (record == nullptr) return kWrongKind;
    // A drive with nested containers is restored through those, and its own record is used only
    // when there are none.
    std::vector<const KYX_CONTAINER_INFO*> containers = kyx::nestedRecordsOf(owner);
    if (containers.empty()) containers.push_back(record);
    int result = 0;
    // Every container is restored; the first refusal is the one reported.
    for (const KYX_CONTAINER_INFO* container : containers) {
        const KYX_STATUS answer = KyxContainer(handle.get(), container, KYX_CO_RESTORE_CONTAINER, nullptr);
        // KYX_STS_RESTORED counts as success. Once a refusal is recorded, later answers are
        // skipped but the loop still goes on: with refused, success, refused, the status holds one
        // api result and kRefused is returned.
        if (answer == KYX_STS_SUCCESS || answer == KYX_STS_RESTORED || result != 0) continue;
        status.writeApiResult("KyxContainer(x, x, KYX_CO_RESTORE_CONTAINER, NULL)", answer);
        result = kRefused;
    }
    return result;
}

// ---- snapshot ---------------------------------------------------------------------------------------------

KyxSnapshotMethod::KyxSnapshotMethod(StorObjectC* owner) : SnapshotMethod(owner) {
    traceConstruct("KyxSnapshotMethod");
}

KyxSnapshotMethod::~KyxSnapshotMethod() { traceDestruct("KyxSnapshotMethod"); }

// The first address is ignored, because the source is the drive this operation is registered on.
// The target is searched in the same controller's tree, so a snapshot cannot reach across
// controllers.
int KyxSnapshotMethod::createSnapshot(const Addr&, const Addr& target, bool flag, ApiXmlWriter& status) {
    StorObjectC* source = getOwner();
    const KYX_CONTAINER_INFO* sourceRecord = recordOf(source);
    if (sourceRecord == nullptr) {
        status.writeBadParam("invalid source Addr", 0);
        return kBadParameter;
    }
    KyxAdapterC* controller = controllerOf(source);
    if (controller == nullptr) return kBadParameter;
    StorObjectC* targetDrive = controller->findObject(target, true);
    // Checked ahead of the target, so a controller without the feature answers kNotSupported even
    // for a bad target address.
    if (controller->getFeatures().getFeature("featSnapshot") == 0) return kNotSupported;
    const KYX_CONTAINER_INFO* targetRecord = recordOf(targetDrive);
    if (targetRecord == nullptr) {
        status.writeBadParam("invalid target Addr", 0);
        return kBadParameter;
    }
    // Neither side may already belong to a snapshot. The target is tested first, so if both do,
    // the message names the target.
    if (kyx::snapshotTypeOf(targetDrive) != 0) {
        status.writeBadParam("target logical drive is already in a snapshot relationship", 0);
        return kBadParameter;
    }
    if (kyx::snapshotTypeOf(source) != 0) {
        status.writeBadParam("source logical drive is already in a snapshot relationship", 0);
        return kBadParameter;
    }
    KyxReadWriteHandle handle(source, &status);
    if (!handle.isOpen()) return kNoHandle;
    // Zeroed options are passed, so the choice between a backup and a plain snapshot rests on the
    // flag alone.
    KYX_SNAPSHOT_OPTIONS options{};
    const KYX_STATUS result = KyxSnapshot(handle.get(), flag ? KYX_SO_CREATE_BACKUP : KYX_SO_CREATE, sourceRecord,
                                          targetRecord, &options, 0);
    if (result == KYX_STS_SUCCESS) return 0;
    status.writeApiResult("KyxSnapshot(x, KYX_SO_CREATE, x, x, x)", result);
    return kRefused;
}

// May be called on either side of a snapshot. The library is given the source record, so a call on
// the target first has to find its partner. The address is ignored in favour of the owner.
int KyxSnapshotMethod::removeSnapshot(const Addr&, ApiXmlWriter& status) {
    StorObjectC* drive = getOwner();
    if (recordOf(drive) == nullptr) {
        status.writeBadParam("invalid source Addr", 0);
        return kBadParameter;
    }
    StorObjectC* source = drive;
    // The types are those applyRecord assigns: 0 for none, 1 for a type 5 record and 2 for a type
    // 6 record. A drive of type 1 is itself the source and falls to the default.
    switch (kyx::snapshotTypeOf(drive)) {
    case 0:
        status.writeBadParam("specified logical drive is not in a snapshot relationship", 0);
        return kBadParameter;
    case 2:
        // The target side: the relation is removed from the source it names.
        source = kyx::kyxLogicalDriveById(controllerOf(drive), kyx::snapshotPartnerOf(drive));
        // The partner id may lead to no usable drive, for example when it is still unset. This is
        // caught before the handle is opened.
        if (recordOf(source) == nullptr) {
            status.writeBadParam("could not find snapshot source logical drive", 0);
            return kBadParameter;
        }
        break;
    default: break;
    }
    // Opened through the drive the call was made on; the source was found through that drive's
    // controller, so the handle suits both.
    KyxReadWriteHandle handle(drive, &status);
    if (!handle.isOpen()) return kNoHandle;
    // Removing needs the source record alone, hence the null target and options.
    const KYX_STATUS result = KyxSnapshot(handle.get(), KYX_SO_REMOVE, recordOf(source), nullptr, nullptr, 0);
    if (result == KYX_STS_SUCCESS) return 0;
    status.writeApiResult("KyxSnapshot(x, KYX_SO_REMOVE, x, x, x)", result);
    return kRefused;
}
