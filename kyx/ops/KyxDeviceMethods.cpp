/*
 * Carries out operations on physical devices and enclosures by calling the Kyx controller library:
 * drive states, spares, identify lights, hard-drive tasks, diagnostics, SCSI pass-through and the
 * enclosure alarm. The usual path tests the owner's kind, finds its Kyx attachment, opens a
 * read-write handle, makes the call and turns a failure into a return code through refused.
 * Blinking a drive's own light and SCSI pass-through use the controller's existing handle instead.
 * Adding a spare first prepares the drive where its usage asks for it. identifyDevice spreads over
 * the drives below its owner and picks a route for each.
 */
#include "kyx/ops/KyxDeviceMethods.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/ChunkC.h"
#include "kyx/core/EnclosureC.h"
#include "kyx/core/LogicalDriveC.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/core/Ses2EnclosureC.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxAttachments.h"
#include "kyx/ops/KyxContainerInfo.h"
#include "kyx/ops/KyxLogicalDriveC.h"
#include "kyx/ops/KyxRoutines.h"
#include "kyx/ops/KyxSes2EnclosureC.h"
#include "storlib/Addr.h"
#include "storlib/Debug.h"
#include "storlib/SCSICommand.h"

namespace {

// kBadTarget is an object or argument turned down here, kRefused a library call that returned a
// failure, and kException a C++ exception caught around an enclosure call.
constexpr int kBadTarget = -2;
constexpr int kRefused = -5;
constexpr int kNoHandle = -6;
constexpr int kException = -13;

// Accepts null, so callers can test getOwner() directly. A true answer is what makes their
// static_cast to HardDriveC valid.
bool isHardDrive(const StorObjectC* node) { return node != nullptr && node->isInstanceOf("HardDrive"); }

int refused(ApiXmlWriter& status, const char* call, KYX_STATUS result) {
    status.writeApiResult(call, result);
    return kRefused;
}

int badTarget(ApiXmlWriter& status, const char* description, int32_t value = 0) {
    status.writeBadParam(description, value);
    return kBadTarget;
}

// One spare-list change for the drive: the library takes a list of locations, here always one.
KYX_STATUS changeFailover(KYX_HANDLE handle, const KYX_CONTAINER_INFO* container, DWORD operation,
                          const KyxPhysicalDeviceAttach& attach) {
    // The library takes the count and the entry by pointer, so both are locals here and the
    // attachment's own location is not exposed to the call. container is null for global and
    // candidate spares, and names the logical drive's container for dedicated ones.
    KYX_FAILOVER_ENTRY entry = attach.getLocation();
    DWORD count = 1;
    return KyxFailoverSpace(handle, container, operation, &count, &entry);
}

// Every chunk on a hard drive below the node (the node included), in tree order.
void dataChunksBelow(StorObjectC* node, std::vector<HardDriveDataChunk*>& chunks) {
    // Nested logical drives are followed to any depth, other children are not. For a volume over
    // two logical drives this gives the chunks of the first, then those of the second.
    for (StorObjectC* child : node->getChildList()) {
        if (child->isInstanceOf("HardDriveDataChunk")) chunks.push_back(static_cast<HardDriveDataChunk*>(child));
        else if (child->isInstanceOf("LogicalDrive")) dataChunksBelow(child, chunks);
    }
}

// The first partition of a logical drive of the controller that lies on the drive.
HardDriveDataChunk* firstChunkOn(KyxAdapterC* controller, const HardDriveC* drive) {
    if (controller == nullptr) return nullptr;
    std::vector<StorObjectC*> logicalDrives;
    for (StorObjectC* child : controller->getChildList())
        if (child->isInstanceOf("KyxLogicalDrive")) logicalDrives.push_back(child);
    // The order of the controller's children decides: when the drive carries partitions of two
    // logical drives, the chunk from the earlier one is returned.
    for (StorObjectC* logicalDrive : logicalDrives) {
        std::vector<HardDriveDataChunk*> chunks;
        dataChunksBelow(logicalDrive, chunks);
        for (HardDriveDataChunk* chunk : chunks)
            if (chunk->getDrive() == drive) return chunk;
    }
    return nullptr;
}

int identifyEnclosure(EnclosureC* enclosure, bool start, ApiXmlWriter& status) {
    auto* attach = dynamic_cast<KyxEnclosureAttach*>(enclosure->getAttachment());
    if (attach == nullptr) return badTarget(status, "Enclosure had no KYX attachment");
    KyxReadWriteHandle handle(enclosure, &status);
    if (!handle.isOpen()) return kNoHandle;
    // Zeroed first, so the fields this operation does not set reach the library as 0.
    KYX_ENCLOSURE_REQUEST request{};
    request.operation = KYX_EM_OP_SAFTE;
    request.subCode = start ? KYX_EM_SUB_IDENTIFY_ON : KYX_EM_SUB_IDENTIFY_OFF;
    request.enclosureIndex = attach->getEnclosureId();
    // An exception from the library must not leave this function; it becomes kException, with no
    // status element written for it.
    try {
        const KYX_STATUS result = KyxEnclosureMgt(handle.get(), &request);
        if (result != KYX_STS_SUCCESS) return refused(status, "KyxEnclosureMgt()", result);
    } catch (...) {
        return kException;
    }
    return 0;
}

// A drive outside enclosures blinks its own light for an hour, or stops.
int blinkDrive(HardDriveC* drive, KyxPhysicalDeviceAttach& attach, bool start, ApiXmlWriter& status) {
    KyxAdapterC* controller = controllerOf(drive);
    // Both refusals return without a status element, unlike the missing attachment that
    // identifyDrive reports.
    if (controller == nullptr || !attach.hasDevice()) return kBadTarget;
    KYX_SD_ARGUMENT argument{};
    // The operation code goes in twice, as a parameter and as the first argument word. Word 2 is
    // the blink time in seconds, and 0 stops the blinking.
    argument.words[0] = KYX_SDO_BLINK_DRIVE;
    argument.words[2] = start ? KyxIdentifyDeviceMethod::kBlinkSeconds : 0;
    const KYX_STATUS result =
        KyxStorageDevice(controller->getHandle(), &attach.getDevice(), KYX_SDO_BLINK_DRIVE, &argument);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxStorageDevice(x,x,KYX_SDO_BLINK_DRIVE,x)", result);
    return 0;
}

// A drive in a SAF-TE enclosure: the enclosure lights its slot.
int identifySafteSlot(HardDriveC* drive, KyxPhysicalDeviceAttach& attach, bool start, ApiXmlWriter& status) {
    KyxReadWriteHandle handle(drive, &status);
    if (!handle.isOpen()) return kNoHandle;
    KYX_ENCLOSURE_REQUEST request{};
    // Unlike the request for a whole enclosure, this one needs the slot number beside the
    // enclosure index.
    request.operation = KYX_EM_OP_SLOT;
    request.subCode = start ? KYX_EM_SUB_SLOT_IDENTIFY_ON : KYX_EM_SUB_SLOT_IDENTIFY_OFF;
    request.enclosureIndex = attach.getEnclosureId();
    request.slotNumber = attach.getSafteSlotNum();
    try {
        const KYX_STATUS result = KyxEnclosureMgt(handle.get(), &request);
        if (result != KYX_STS_SUCCESS) return refused(status, "KyxEnclosureMgt()", result);
    } catch (...) {
        return kException;
    }
    return 0;
}

// A drive in an SES enclosure: its slot element of the enclosure's status page, sent back as the control
// page with only that element selected and asked to identify (or to stop). The page goes out from a copy, so
// the enclosure's own page stays as it was read whatever the call does.
int identifySesElement(HardDriveC* drive, const Ses2ElementC& element, bool start, ApiXmlWriter& status) {
    // The cast gives null when the element's enclosure is of another class. The page is then empty
    // and the test below refuses it, so enclosure is non-null from there on.
    auto* enclosure = dynamic_cast<KyxSes2EnclosureC*>(element.getEnclosure());
    const SesElementRecord* record = element.getElementRecord();
    const SesPage page = enclosure != nullptr ? enclosure->page(2) : SesPage{};
    // The element's status bytes must lie inside that page (compared as addresses: they may point anywhere).
    const auto address = [](const uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p); };
    // The size test has to precede the subtraction, which would wrap for a page under 4 bytes. In
    // a 20-byte page the last accepted offset is 16, leaving room for the four bytes 16 to 19 of
    // an element.
    if (record == nullptr || record->status == nullptr || page.bytes == nullptr || page.size < 4 ||
        address(record->status) < address(page.bytes) ||
        address(record->status) - address(page.bytes) > page.size - 4)
        return badTarget(status, "SES element had no status in its enclosure's page");
    KyxReadWriteHandle handle(drive, &status);
    if (!handle.isOpen()) return kNoHandle;
    std::vector<uint8_t> control(page.bytes, page.bytes + page.size);
    // The record points into the enclosure's page. The copy has the same layout, so the distance
    // from the page start finds the same element there.
    const size_t at = size_t(record->status - page.bytes);
    control[at] = 0x80;                   // select
    control[at + 2] = start ? 0x02 : 0;  // request identify
    // Bytes 2 and 3 hold the length after the 4-byte header, high byte first: 0x00 and 0x2C give
    // 44 + 4 = 48. If the copy has only 40 bytes, 40 are sent.
    const size_t length = std::min<size_t>(((size_t(control[2]) << 8) | control[3]) + 4, control.size());
    KYX_ENCLOSURE_REQUEST request{};
    request.operation = KYX_EM_OP_SES;
    request.subCode = KYX_EM_SUB_SES_SEND_PAGE;
    request.enclosureIndex = enclosure->getEnclosureIndex();
    request.pageCode = 2;
    request.bufferLength = DWORD(length);
    request.buffer = control.data();
    const KYX_STATUS result = KyxEnclosureMgt(handle.get(), &request);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxEnclosureMgt()", result);
    return 0;
}

int identifyDrive(HardDriveC* drive, bool start, ApiXmlWriter& status) {
    auto* attach = dynamic_cast<KyxPhysicalDeviceAttach*>(drive->getAttachment());
    if (attach == nullptr) return badTarget(status, "HardDrive had no KYX attachment", int32_t(drive->getDeviceId()));
    // The order of these tests picks the route. A drive with no enclosure number blinks by itself,
    // one with an SES element goes through the status page, and what remains is taken as a SAF-TE
    // slot.
    if (attach->getEnclosureId() == KyxPhysicalDeviceAttach::kUnset) return blinkDrive(drive, *attach, start, status);
    if (const Ses2ElementC* element = attach->getSesElement()) return identifySesElement(drive, *element, start, status);
    return identifySafteSlot(drive, *attach, start, status);
}

// Logical drives and arrays are not entered, so drives are gathered from the other branches of the
// tree. The search does not go below a hard drive it has found.
void hardDrivesBelow(StorObjectC* node, std::vector<HardDriveC*>& drives) {
    for (StorObjectC* child : node->getChildList()) {
        if (isHardDrive(child)) drives.push_back(static_cast<HardDriveC*>(child));
        else if (!child->isInstanceOf("LogicalDrive") && !child->isInstanceOf("Array")) hardDrivesBelow(child, drives);
    }
}

}  // namespace

namespace kyx {

// A non-null result has a storage device, so callers may use getDevice() at once. Both failures
// have already been written to the status, which is why callers just return kBadTarget.
KyxPhysicalDeviceAttach* driveAttachment(StorObjectC* drive, ApiXmlWriter& status) {
    auto* attach = drive != nullptr ? dynamic_cast<KyxPhysicalDeviceAttach*>(drive->getAttachment()) : nullptr;
    if (attach == nullptr) {
        status.writeBadParam("HardDrive had no KYX attachment", 0);
        return nullptr;
    }
    if (!attach->hasDevice()) {
        status.writeBadParam("KYX attachment had no associated storage device", 0);
        return nullptr;
    }
    return attach;
}

int prepareIfNeeded(KYX_HANDLE handle, const KyxPhysicalDeviceAttach& attach, ApiXmlWriter& status) {
    const LONG usage = attach.getDevice().usage;
    // The same usages that creating a logical drive prepares for. Any other usage returns 0
    // without a call, so a caller cannot read 0 as proof that the drive was prepared here.
    if (usage != 0 && usage != 2 && usage != 4) return 0;
    const KYX_STATUS result = KyxInitStorageDeviceForKyx(handle, 1, &attach.getDevice(), 1);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxInitStorageDeviceForKyx()", result);
    return 0;
}

int passThrough(StorObjectC* node, SCSICommand& command, uint32_t& moved) {
    moved = 0;
    // The method is looked up by name on the object itself, so a node without a Kyx pass-through
    // method gives -1.
    auto* method = node != nullptr ? dynamic_cast<KyxScsiPassThruMethod*>(node->findMethod("scsiPassThru")) : nullptr;
    if (method == nullptr) return -1;
    // A scratch status for the method to write to. It is dropped on return, so the caller learns
    // of a failure by the return code alone.
    ApiXmlWriter status(256);
    return method->passThrough(command, status, moved);
}

}  // namespace kyx

// ---- setDeviceState -------------------------------------------------------------------------------------

KyxSetDeviceStateMethod::KyxSetDeviceStateMethod(StorObjectC* owner) : SetDeviceStateMethod(owner) {
    traceConstruct("KyxSetDeviceStateMethod");
}

KyxSetDeviceStateMethod::~KyxSetDeviceStateMethod() { traceDestruct("KyxSetDeviceStateMethod"); }

int KyxSetDeviceStateMethod::setDeviceState(EnumPhysicalDeviceState state, ApiXmlWriter& status) {
    StorObjectC* owner = getOwner();
    // Only these two target states can be asked for; others are turned down before a handle is
    // opened.
    if (!isHardDrive(owner) || (state != PD_STATE_DEFUNCT && state != PD_STATE_REBUILDING)) return kBadTarget;
    KyxReadWriteHandle handle(owner, &status);
    if (!handle.isOpen()) return kNoHandle;
    // Rebuilding acts on the drive as a whole, so it needs the storage device but no partition.
    if (state == PD_STATE_REBUILDING) {
        KyxPhysicalDeviceAttach* attach = kyx::driveAttachment(owner, status);
        if (attach == nullptr) return kBadTarget;
        const KYX_STATUS result = KyxStorageDevice(handle.get(), &attach->getDevice(), KYX_SDO_VERIFY_REPLACE, nullptr);
        if (result != KYX_STS_SUCCESS) return refused(status, "KyxStorageDevice(x,x,KYX_SDO_VERIFY_REPLACE,x)", result);
        return 0;
    }
    // The library fails a partition, not a drive, so one partition on the drive has to be found
    // first. A drive that carries none in a Kyx logical drive gives kBadTarget.
    HardDriveDataChunk* chunk = firstChunkOn(handle.getController(), static_cast<HardDriveC*>(owner));
    if (chunk == nullptr) return kBadTarget;
    Serializable* attachment = chunk->getAttachment();
    if (attachment == nullptr) return badTarget(status, "HardDriveDataChunk had no KYX attachment");
    auto* partition = dynamic_cast<KyxChunkAttach*>(attachment);
    // An attachment may be present yet of another class; the two messages tell these cases apart.
    if (partition == nullptr) return badTarget(status, "HardDriveDataChunk had no KYX partition info");
    const KYX_STATUS result = KyxFailPartition(handle.get(), 1, &partition->getRecord());
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxFailPartition(x,x,x)", result);
    return 0;
}

// ---- createGlobalSpare ----------------------------------------------------------------------------------

KyxCreateGlobalSpareMethod::KyxCreateGlobalSpareMethod(StorObjectC* owner) : CreateGlobalSpareMethod(owner) {
    traceConstruct("KyxCreateGlobalSpareMethod");
}

KyxCreateGlobalSpareMethod::~KyxCreateGlobalSpareMethod() { traceDestruct("KyxCreateGlobalSpareMethod"); }

int KyxCreateGlobalSpareMethod::createGlobalSpare(ApiXmlWriter& status) {
    StorObjectC* owner = getOwner();
    if (!isHardDrive(owner)) return kBadTarget;
    KyxReadWriteHandle handle(owner, &status);
    if (!handle.isOpen()) return kNoHandle;
    KyxPhysicalDeviceAttach* attach = kyx::driveAttachment(owner, status);
    if (attach == nullptr) return kBadTarget;
    // Preparation has to come before the spare call. On failure the status already holds the
    // reason, and the code is passed on as it is.
    if (const int prepared = kyx::prepareIfNeeded(handle.get(), *attach, status); prepared != 0) return prepared;
    // The null container makes this a change for the controller as a whole, not for one logical
    // drive.
    const KYX_STATUS result = changeFailover(handle.get(), nullptr, KYX_FF_ADD_GLOBAL_SPARE, *attach);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxFailoverSpace(x,x,KYX_FF_ADD_GLOBAL_SPARE,x,x)", result);
    return 0;
}

// ---- createDedicatedSpare -------------------------------------------------------------------------------

KyxCreateDedicatedSpareMethod::KyxCreateDedicatedSpareMethod(StorObjectC* owner)
    : CreateDedicatedSpareMethod(owner) {
    traceConstruct("KyxCreateDedicatedSpareMethod");
}

KyxCreateDedicatedSpareMethod::~KyxCreateDedicatedSpareMethod() { traceDestruct("KyxCreateDedicatedSpareMethod"); }

int KyxCreateDedicatedSpareMethod::createDedicatedSpare(const AddrCollection& logicalDrives, ApiXmlWriter& status) {
    StorObjectC* owner = getOwner();
    if (!isHardDrive(owner)) return kBadTarget;
    KyxPhysicalDeviceAttach* attach = kyx::driveAttachment(owner, status);
    if (attach == nullptr) return kBadTarget;
    KyxReadWriteHandle handle(owner, &status);
    if (!handle.isOpen()) return kNoHandle;
    // Done once ahead of the loop, because it concerns the drive and not the containers. An empty
    // address list therefore still prepares the drive and returns 0.
    if (const int prepared = kyx::prepareIfNeeded(handle.get(), *attach, status); prepared != 0) return prepared;
    // Each address is looked up and its container changed before the next one is read. The first
    // bad address or refused call ends the loop, with the spare already added to the containers
    // before it.
    for (const Addr& addr : logicalDrives) {
        StorObjectC* node = handle.getController()->findObject(addr, true);
        auto* logical = node != nullptr && node->isInstanceOf("KyxLogicalDrive") ? dynamic_cast<KyxLogicalDriveC*>(node)
                                                                                 : nullptr;
        // The container record is passed to the library below, so a logical drive without
        // container information cannot be used.
        if (logical == nullptr || logical->getContainerInfo() == nullptr) return kBadTarget;
        const KYX_STATUS result =
            changeFailover(handle.get(), &logical->getContainerInfo()->getRecord(), KYX_FF_ADDFAILOVER, *attach);
        if (result != KYX_STS_SUCCESS) return refused(status, "KyxFailoverSpace(x,x,KYX_FF_ADDFAILOVER,x,x)", result);
    }
    return 0;
}

// ---- deleteSpare ----------------------------------------------------------------------------------------

KyxDeleteSpareMethod::KyxDeleteSpareMethod(StorObjectC* owner) : DeleteSpareMethod(owner) {
    traceConstruct("KyxDeleteSpareMethod");
}

KyxDeleteSpareMethod::~KyxDeleteSpareMethod() { traceDestruct("KyxDeleteSpareMethod"); }

int KyxDeleteSpareMethod::deleteSpare(ApiXmlWriter& status) {
    StorObjectC* owner = getOwner();
    if (!isHardDrive(owner)) return kBadTarget;
    auto* drive = static_cast<HardDriveC*>(owner);
    KyxPhysicalDeviceAttach* attach = kyx::driveAttachment(owner, status);
    if (attach == nullptr) return kBadTarget;
    KyxReadWriteHandle handle(owner, &status);
    if (!handle.isOpen()) return kNoHandle;
    // The three removals are independent, as one drive can be a candidate, a global and a
    // dedicated spare at once. They run in this order, and the first refusal ends the method with
    // the later ones not tried.
    if (attach->getDevice().isCandidateSpare != 0) {
        const KYX_STATUS result = changeFailover(handle.get(), nullptr, KYX_FF_REMOVE_CANDIDATE_SPARE, *attach);
        if (result != KYX_STS_SUCCESS)
            return refused(status, "KyxFailoverSpace(x,x,KYX_FF_REMOVE_CANDIDATE_SPARE,x,x)", result);
    }
    // Serving a logical drive too makes a global spare's spare type 2: the build's mark says it is global.
    if (drive->getSpareType() == 1 || attach->isGlobalSpare()) {
        const KYX_STATUS result = changeFailover(handle.get(), nullptr, KYX_FF_REMOVE_GLOBAL_SPARE, *attach);
        if (result != KYX_STS_SUCCESS)
            return refused(status, "KyxFailoverSpace(x,x,KYX_FF_REMOVE_GLOBAL_SPARE,x,x)", result);
    }
    // The spare is listed on the container the build asked for it (a morphing drive's partner): both halves
    // of a pair name the same one, which is asked once.
    std::vector<KyxContainerInfo*> containers;
    // Consumers that are not Kyx logical drives or have no failover container are passed over. If
    // consumers A and B both name container 5, the search finds it the second time and the list
    // holds it once.
    for (LogicalDriveC* logical : drive->getConsumers()) {
        auto* kyxLogical = dynamic_cast<KyxLogicalDriveC*>(logical);
        KyxContainerInfo* container = kyxLogical != nullptr ? kyxLogical->getFailoverContainer() : nullptr;
        if (container != nullptr && std::find(containers.begin(), containers.end(), container) == containers.end())
            containers.push_back(container);
    }
    // The list is complete before the first removal, so the library is not called while the
    // consumers are being walked.
    for (KyxContainerInfo* container : containers) {
        const KYX_STATUS result =
            changeFailover(handle.get(), &container->getRecord(), KYX_FF_REMOVEFAILOVER, *attach);
        if (result != KYX_STS_SUCCESS) return refused(status, "KyxFailoverSpace(x,x,KYX_FF_REMOVEFAILOVER,x,x)", result);
    }
    return 0;
}

// ---- createCandidateSpare -------------------------------------------------------------------------------

KyxCreateCandidateSpareMethod::KyxCreateCandidateSpareMethod(StorObjectC* owner)
    : CreateCandidateSpareMethod(owner) {
    traceConstruct("KyxCreateCandidateSpareMethod");
}

KyxCreateCandidateSpareMethod::~KyxCreateCandidateSpareMethod() { traceDestruct("KyxCreateCandidateSpareMethod"); }

int KyxCreateCandidateSpareMethod::createCandidateSpare(ApiXmlWriter& status) {
    StorObjectC* owner = getOwner();
    if (!isHardDrive(owner)) return badTarget(status, "Could not find HardDrive");
    KyxReadWriteHandle handle(owner, &status);
    if (!handle.isOpen()) return kNoHandle;
    KyxPhysicalDeviceAttach* attach = kyx::driveAttachment(owner, status);
    if (attach == nullptr) return kBadTarget;
    // A candidate spare takes the same preparation as a global one: usages 0, 2 and 4 are
    // initialised for the controller first.
    if (const int prepared = kyx::prepareIfNeeded(handle.get(), *attach, status); prepared != 0) return prepared;
    const KYX_STATUS result = changeFailover(handle.get(), nullptr, KYX_FF_ADD_CANDIDATE_SPARE, *attach);
    if (result != KYX_STS_SUCCESS)
        return refused(status, "KyxFailoverSpace(x,x,KYX_FF_ADD_CANDIDATE_SPARE,x,x)", result);
    return 0;
}

// ---- identifyDevice -------------------------------------------------------------------------------------

KyxIdentifyDeviceMethod::KyxIdentifyDeviceMethod(StorObjectC* owner) : IdentifyDeviceMethod(owner) {
    traceConstruct("KyxIdentifyDeviceMethod");
}

KyxIdentifyDeviceMethod::~KyxIdentifyDeviceMethod() { traceDestruct("KyxIdentifyDeviceMethod"); }

int KyxIdentifyDeviceMethod::identifyDevice(EnumIdentifyOption option, ApiXmlWriter& status) {
    StorObjectC* owner = getOwner();
    if (owner == nullptr) return kBadTarget;
    // Any option other than the start one counts as a request to stop.
    const bool start = option == IDENTIFY_START;
    // An enclosure lights up as a unit with one request, so the drives below it are not visited.
    if (owner->isInstanceOf("Enclosure")) return identifyEnclosure(static_cast<EnclosureC*>(owner), start, status);

    std::vector<HardDriveC*> drives;
    if (isHardDrive(owner)) {
        drives.push_back(static_cast<HardDriveC*>(owner));
    } else if (owner->isInstanceOf("LogicalDrive")) {
        std::vector<HardDriveDataChunk*> chunks;
        // The drives of a logical drive are reached through its chunks, including those of nested
        // logical drives. Chunks without a drive are skipped.
        dataChunksBelow(owner, chunks);
        for (HardDriveDataChunk* chunk : chunks)
            if (chunk->getDrive() != nullptr) drives.push_back(chunk->getDrive());
    } else {
        hardDrivesBelow(owner, drives);
    }
    // Each drive is tried even after one has failed, and the last failure is what the caller gets:
    // results 0, -5, 0, -2 return -2. With no drives at all the result is 0.
    int result = 0;
    for (HardDriveC* drive : drives) {
        const int one = identifyDrive(drive, start, status);
        if (one != 0) result = one;
    }
    return result;
}

// ---- startHardDriveTask ---------------------------------------------------------------------------------

KyxStartHardDriveTaskMethod::KyxStartHardDriveTaskMethod(StorObjectC* owner) : StartHardDriveTaskMethod(owner) {
    traceConstruct("KyxStartHardDriveTaskMethod");
}

KyxStartHardDriveTaskMethod::~KyxStartHardDriveTaskMethod() { traceDestruct("KyxStartHardDriveTaskMethod"); }

int KyxStartHardDriveTaskMethod::startHardDriveTask(EnumHardDriveTask task, ApiXmlWriter& status) {
    StorObjectC* owner = getOwner();
    if (!isHardDrive(owner)) return badTarget(status, "Target object not a HardDrive object");
    auto* attach = dynamic_cast<KyxPhysicalDeviceAttach*>(owner->getAttachment());
    if (attach == nullptr) return badTarget(status, "HardDrive object had no KyxPhysicalDeviceAttach structure.");
    DWORD operation = 0;
    // The task is translated before the handle is opened, so an unknown one is refused without
    // opening it.
    switch (task) {
    case HD_TASK_1: operation = KYX_SDO_ZERO; break;
    case HD_TASK_2: operation = KYX_SDO_VERIFY_REPLACE; break;
    case HD_TASK_3: operation = KYX_SDO_EXERCISE; break;
    default: return badTarget(status, "Invalid hard drive task type.", int32_t(task));
    }
    KyxReadWriteHandle handle(owner, &status);
    if (!handle.isOpen()) return kNoHandle;
    // The argument repeats the operation in its first word; the remaining words stay 0.
    KYX_SD_ARGUMENT argument{};
    argument.words[0] = operation;
    const KYX_STATUS result = KyxStorageDevice(handle.get(), &attach->getDevice(), operation, &argument);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxStorageDevice(x,x,x,x)", result);
    return 0;
}

// ---- initializeHardDrive --------------------------------------------------------------------------------

KyxInitializeHardDriveMethod::KyxInitializeHardDriveMethod(StorObjectC* owner) : InitializeHardDriveMethod(owner) {
    traceConstruct("KyxInitializeHardDriveMethod");
}

KyxInitializeHardDriveMethod::~KyxInitializeHardDriveMethod() { traceDestruct("KyxInitializeHardDriveMethod"); }

int KyxInitializeHardDriveMethod::initializeHardDrive(ApiXmlWriter& status) {
    StorObjectC* owner = getOwner();
    if (!isHardDrive(owner)) return badTarget(status, "Object not a hard drive");
    auto* attach = dynamic_cast<KyxPhysicalDeviceAttach*>(owner->getAttachment());
    if (attach == nullptr) return badTarget(status, "Hard drive object had no attachment");
    KyxReadWriteHandle handle(owner, &status);
    if (!handle.isOpen()) return kNoHandle;
    // Called whatever the drive's usage, unlike prepareIfNeeded: here the initialisation is the
    // request itself and not a step towards another one.
    const KYX_STATUS result = KyxInitStorageDeviceForKyx(handle.get(), 1, &attach->getDevice(), 1);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxInitStorageDeviceForKyx()", result);
    return 0;
}

// ---- downHardDrive --------------------------------------------------------------------------------------

KyxDownHardDriveMethod::KyxDownHardDriveMethod(StorObjectC* owner) : DownHardDriveMethod(owner) {
    traceConstruct("KyxDownHardDriveMethod");
}

KyxDownHardDriveMethod::~KyxDownHardDriveMethod() { traceDestruct("KyxDownHardDriveMethod"); }

int KyxDownHardDriveMethod::downHardDrive(bool force, ApiXmlWriter& status) {
    StorObjectC* owner = getOwner();
    if (!isHardDrive(owner)) return badTarget(status, "Could not find HardDrive");
    // The handle is opened before the attachment is looked up, so when both would fail the caller
    // sees kNoHandle.
    KyxReadWriteHandle handle(owner, &status);
    if (!handle.isOpen()) return kNoHandle;
    KyxPhysicalDeviceAttach* attach = kyx::driveAttachment(owner, status);
    if (attach == nullptr) return kBadTarget;
    const DWORD operation = force ? KYX_SDO_DOWN_DRIVE : KYX_SDO_UP_DRIVE;
    const KYX_STATUS result = KyxStorageDevice(handle.get(), &attach->getDevice(), operation, nullptr);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxStorageDevice(x,x,x,x)", result);
    return 0;
}

// ---- diskDiagnostic -------------------------------------------------------------------------------------

KyxDiskDiagnosticMethod::KyxDiskDiagnosticMethod(StorObjectC* owner) : DiskDiagnosticMethod(owner) {
    traceConstruct("KyxDiskDiagnosticMethod");
}

KyxDiskDiagnosticMethod::~KyxDiskDiagnosticMethod() { traceDestruct("KyxDiskDiagnosticMethod"); }

// Common body of the diagnostic calls, which differ in the operation code, in the state record and
// in the text that labels a refusal. state is passed to the library by address; a failure before
// that call leaves it as the caller gave it.
int KyxDiskDiagnosticMethod::run(DWORD operation, DISK_DIAGNOSTIC_STATE& state, const char* refusal,
                                 ApiXmlWriter& status) {
    StorObjectC* owner = getOwner();
    if (!isHardDrive(owner)) return badTarget(status, "Could not find HardDrive");
    KyxReadWriteHandle handle(owner, &status);
    if (!handle.isOpen()) return kNoHandle;
    KyxPhysicalDeviceAttach* attach = kyx::driveAttachment(owner, status);
    if (attach == nullptr) return kBadTarget;
    const KYX_STATUS result = KyxOnlineDiskDiagnostic(handle.get(), &attach->getDevice(), operation, &state);
    if (result != KYX_STS_SUCCESS) return refused(status, refusal, result);
    return 0;
}

int KyxDiskDiagnosticMethod::startDiskDiagnostic(EnumDiskDiagType type, ApiXmlWriter& status) {
    // Type 1 is the quick test and type 2 the full one; every other value, 0 included, starts the
    // remaining kind instead of being refused.
    const DWORD operation = type == 1 ? KYX_DD_START_QUICK : type == 2 ? KYX_DD_START_FULL : KYX_DD_START_OTHER;
    // The library call takes a state record for every operation. Starting has nothing to hand
    // back, so a zeroed local one serves and is dropped.
    DISK_DIAGNOSTIC_STATE scratch{};
    return run(operation, scratch, "KyxOnlineDiskDiagnostic(START)", status);
}

int KyxDiskDiagnosticMethod::abortDiskDiagnostic(ApiXmlWriter& status) {
    DISK_DIAGNOSTIC_STATE scratch{};
    return run(KYX_DD_ABORT, scratch, "KyxOnlineDiskDiagnostic(ABORT)", status);
}

int KyxDiskDiagnosticMethod::getDiskDiagnosticProgress(DISK_DIAGNOSTIC_STATE& state, ApiXmlWriter& status) {
    // The caller's own record goes to the library, so its content is to be used only when this
    // returns 0.
    return run(KYX_DD_GET_PROGRESS, state, "KyxOnlineDiskDiagnostic(GET_PROGRESS)", status);
}

int KyxDiskDiagnosticMethod::getDiskDiagnosticResults(DISK_DIAGNOSTIC_STATE& state, ApiXmlWriter& status) {
    return run(KYX_DD_GET_RESULTS, state, "KyxOnlineDiskDiagnostic(GET_PROGRESS)", status);
}

// ---- scsiPassThru ---------------------------------------------------------------------------------------

KyxScsiPassThruMethod::KyxScsiPassThruMethod(StorObjectC* owner) : ScsiPassThruMethod(owner) {
    traceConstruct("KyxScsiPassThruMethod");
}

KyxScsiPassThruMethod::~KyxScsiPassThruMethod() { traceDestruct("KyxScsiPassThruMethod"); }

int KyxScsiPassThruMethod::scsiPassThru(SCSICommand& command, ApiXmlWriter& status) {
    // This form of the call has no place for the byte count, so it is dropped; kyx::passThrough is
    // the way to get it.
    uint32_t moved = 0;
    return passThrough(command, status, moved);
}

int KyxScsiPassThruMethod::passThrough(SCSICommand& command, ApiXmlWriter& status, uint32_t& moved) {
    // Cleared before the first check, so each early return leaves a count of 0.
    moved = 0;
    StorObjectC* owner = getOwner();
    if (owner == nullptr || !owner->isInstanceOf("PhysicalDevice")) {
        status.writeBadParam("Object not a physical device", 0);
        return -2;
    }
    auto* attach = dynamic_cast<KyxPhysicalDeviceAttach*>(owner->getAttachment());
    if (attach == nullptr) {
        status.writeBadParam("Hard drive object had no attachment", 0);
        return -2;
    }
    // Stays null for a command without data, which then goes out with direction none, a null
    // buffer and length 0.
    Buffer* data = nullptr;
    DWORD direction = KYX_DIR_NONE;
    // The direction picks which of the command's buffers is used. A command marked for both
    // directions is sent as a read, with the read buffer alone.
    switch (command.getDirection()) {
    case DIRECTION_IN:
    case DIRECTION_BOTH:
    case DIRECTION_IN_WITH_SENSE:
        data = &command.getReadData();
        direction = KYX_DIR_IN;
        break;
    case DIRECTION_OUT:
    case DIRECTION_OUT_WITH_SENSE:
        data = &command.getWriteData();
        direction = KYX_DIR_OUT;
        break;
    default:
        break;
    }
    // Goes in as the size of the buffer and comes back as the number of bytes moved, which is why
    // the library gets its address.
    DWORD length = data != nullptr ? data->Size() : 0;
    Buffer& sense = command.getSenseData();
    const Buffer& cdb = command.getScsiCmd();
    KyxAdapterC* controller = controllerOf(owner);
    DWORD scsiStatus = 0;
    // Sense data is asked for only when the command brings a buffer for it. An owner without a
    // controller passes a null handle, so the outcome is left to the library.
    const KYX_STATUS result = KyxSendScsiCommand(
        controller != nullptr ? controller->getHandle() : nullptr, &attach->getDevice(),
        static_cast<const BYTE*>(cdb.getAddr()), cdb.Size(), data != nullptr ? data->getAddr() : nullptr, &length,
        direction, sense.Size() != 0 ? 1 : 0, static_cast<BYTE*>(sense.getAddr()), sense.Size(), &scsiStatus);
    // A failed library call and a bad SCSI status are kept apart: -5 means the call itself failed,
    // -4 that it returned success but with a SCSI status not accepted below.
    if (result != KYX_STS_SUCCESS) {
        status.writeApiResult("KyxSendScsiCommand()", result);
        return -5;
    }
    // The library never claims more than the buffer holds; a claim that does is cut to the buffer.
    moved = data != nullptr ? std::min<uint32_t>(length, data->Size()) : 0;
    // Underrun and overrun count as success, since an answer shorter or longer than the buffer is
    // normal for reads of unknown length. A 255-byte read that brings 36 bytes returns 0 with
    // moved at 36. The count is set before this test, so it is also there with -4.
    if (scsiStatus != KYX_SCSI_STS_GOOD && scsiStatus != KYX_SCSI_STS_UNDERRUN && scsiStatus != KYX_SCSI_STS_OVERRUN) {
        status.writeApiResult("KyxSendScsiCommand(): possible check condition", int32_t(scsiStatus));
        return -4;
    }
    return 0;
}

// ---- setAlarmState (enclosure) --------------------------------------------------------------------------

KyxSetEnclosureAlarmStateMethod::KyxSetEnclosureAlarmStateMethod(StorObjectC* owner) : SetAlarmStateMethod(owner) {
    traceConstruct("KyxSetEnclosureAlarmStateMethod");
}

KyxSetEnclosureAlarmStateMethod::~KyxSetEnclosureAlarmStateMethod() {
    traceDestruct("KyxSetEnclosureAlarmStateMethod");
}

int KyxSetEnclosureAlarmStateMethod::setAlarmState(EnumAlarmState state, ApiXmlWriter& status) {
    StorObjectC* owner = getOwner();
    if (owner == nullptr || !owner->isInstanceOf("Enclosure")) return badTarget(status, "Could not find Enclosure");
    auto* attach = dynamic_cast<KyxEnclosureAttach*>(owner->getAttachment());
    if (attach == nullptr) return badTarget(status, "Bad attachement type");
    KyxReadWriteHandle handle(owner, &status);
    if (!handle.isOpen()) return kNoHandle;
    KYX_ENCLOSURE_REQUEST request{};
    request.operation = KYX_EM_OP_SAFTE;
    // The state is checked with the handle already open; an unknown one returns before the library
    // is called. The alarm uses the same operation code as identifying an enclosure, with another
    // sub-code.
    switch (state) {
    case ALARM_STATE_QUIET: request.subCode = KYX_EM_SUB_ALARM_QUIET; break;
    case ALARM_STATE_SOUND: request.subCode = KYX_EM_SUB_ALARM_SOUND; break;
    default: return badTarget(status, "Invalid Alarm State");
    }
    // The alarm belongs to the enclosure as a whole, so its index is the only address in the
    // request and the slot number stays 0.
    request.enclosureIndex = attach->getEnclosureId();
    const KYX_STATUS result = KyxEnclosureMgt(handle.get(), &request);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxEnclosureMgt()", result);
    return 0;
}
