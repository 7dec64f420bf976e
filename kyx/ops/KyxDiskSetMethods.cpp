/*
 * Carries out the disk-set operations by turning each call into KyxDiskSet requests and then
 * bringing the object tree in line where the change shows there. An operation first resolves its
 * owner node to a set or a controller, then checks its arguments and fills a zeroed request, and
 * opens a read-write handle only after that, so bad input never costs a handle. Changes that need
 * one request share sendToSet; creating a set and moving its ownership need several in a fixed
 * order and keep one handle open across them. Nodes are updated from the outcome of the library
 * calls, not before them.
 */
#include "kyx/ops/KyxDiskSetMethods.h"

#include <cstring>
#include <string>
#include <vector>

#include "kyx/api/kyxapi.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxArrayC.h"
#include "kyx/ops/KyxAttachments.h"
#include "kyx/ops/KyxRoutines.h"
#include "storlib/Addr.h"
#include "storlib/Debug.h"

namespace {

// Results handed to the caller, beside 0 for success. kBadTarget means a wrong node or a rejected
// argument, kRefused a library call that did not return KYX_STS_SUCCESS, kNoHandle a read-write
// handle that did not open. kNotInSet comes from the removal alone.
constexpr int kBadTarget = -2;
constexpr int kRefused = -5;
constexpr int kNoHandle = -6;
constexpr int kNotInSet = -12;

// Returns the code as well, so that a caller can write the message and leave in one statement.
int badTarget(ApiXmlWriter& status, const char* description) {
    status.writeBadParam(description, 0);
    return kBadTarget;
}

// The library's own status goes into the status element only; the caller of the method sees no
// more than -5.
int refused(ApiXmlWriter& status, const char* call, KYX_STATUS result) {
    status.writeApiResult(call, result);
    return kRefused;
}

// The first characters of a name that fit a disk-set name, or the next name the controller offers.
int diskSetName(KyxAdapterC* controller, const char* given, char (&name)[32], ApiXmlWriter& status) {
    // Clearing the whole buffer supplies the terminator that strncpy leaves out when the text
    // fills its limit. Of a 40-character name the first 31 are copied and name[31] stays 0.
    std::memset(name, 0, sizeof name);
    if (given != nullptr) {
        std::strncpy(name, given, kyx::kMaxDiskSetName);
        return 0;
    }
    // Asking for a name changes nothing, so the controller's ordinary handle serves and no
    // read-write handle is open yet.
    const KYX_STATUS result = KyxGetNextDiskSetName(controller->getHandle(), sizeof name, name);
    // Done before the result is looked at, so the buffer ends in a NUL whatever the library wrote
    // into it.
    name[sizeof name - 1] = '\0';
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxGetNextDiskSetName(x,x,x)", result);
    return 0;
}

// The hard drives an address list names under the node, in order, with their locations in the request.
// 0, or -2 after the message for a node that is no hard drive or has no device attachment.
int driveList(StorObjectC* under, const AddrCollection& addrs, KYX_DISK_SET_REQUEST& request,
              std::vector<HardDriveC*>& drives, ApiXmlWriter& status) {
    // memberCount is also the write index below, and the loop does not compare it with the size of
    // the array. Callers must therefore have run tooManyDrives on the same list first. On success
    // request.members[i] is the location of drives[i]; after a failure both are partly filled and
    // must not be used.
    request.memberCount = 0;
    for (const Addr& addr : addrs) {
        StorObjectC* node = under->findObject(addr, true);
        if (node == nullptr || !node->isInstanceOf("HardDrive"))
            return badTarget(status, "Target object not a HardDrive object");
        // The cast gives null for a missing attachment and for one of another class alike, so one
        // test covers both.
        auto* attach = dynamic_cast<KyxPhysicalDeviceAttach*>(node->getAttachment());
        if (attach == nullptr) return badTarget(status, "HardDrive object had no KyxPhysicalDeviceAttach structure.");
        request.members[request.memberCount++] = attach->getLocation();
        // The static_cast relies on the "HardDrive" test above.
        drives.push_back(static_cast<HardDriveC*>(node));
    }
    return 0;
}

// A request of more drives than the controller library takes never reaches it.
bool tooManyDrives(const AddrCollection& drives, ApiXmlWriter& status) {
    // 64 drives pass and 65 are turned away. An empty list passes too and leads to a request with
    // a memberCount of 0.
    if (drives.size() <= kyx::kMaxDiskSetDrives) return false;
    status.writeBadParam("too many drives specified", 0);
    return true;
}

// The library takes the id by pointer, so it gets a local copy and anything written back there is
// dropped. Creation needs the id that comes back and therefore calls KyxDiskSet itself.
KYX_STATUS diskSet(KYX_HANDLE handle, uint64_t id, DWORD operation, KYX_DISK_SET_REQUEST& request) {
    ULONGLONG setId = id;
    return KyxDiskSet(handle, &setId, operation, &request);
}

// The one change request of a method on its set, on a read-write handle of its own: 0, or the failure
// written to the status.
int sendToSet(KyxArrayC& set, DWORD operation, const char* call, KYX_DISK_SET_REQUEST& request,
              ApiXmlWriter& status) {
    // The set must have a controller, which diskSetTarget has checked for every caller. The handle
    // lives until this function returns, so it covers exactly one request.
    KyxReadWriteHandle handle(set.getKyxController(), &status);
    if (!handle.isOpen()) return kNoHandle;
    // Word 0 is set here for all callers, so they fill in only the other fields of the request.
    request.words[0] = 1;
    const KYX_STATUS result = diskSet(handle.get(), set.getDiskSetId(), operation, request);
    if (result != KYX_STS_SUCCESS) return refused(status, call, result);
    return 0;
}

// The set a method runs on and its controller, or null after the message.
KyxArrayC* diskSetTarget(const ApiMethod& method, ApiXmlWriter& status) {
    StorObjectC* owner = method.getOwner();
    // The class name and the C++ type must both fit; the null test comes first because a method
    // may have no owner.
    auto* set = owner != nullptr && owner->isInstanceOf("KyxArray") ? dynamic_cast<KyxArrayC*>(owner) : nullptr;
    if (set == nullptr) {
        badTarget(status, "Could not find KyxArray");
        return nullptr;
    }
    // Checked here once, so that the methods can use the set's controller without testing it
    // again.
    if (set->getKyxController() == nullptr) {
        badTarget(status, "Could not find KyxAdapter");
        return nullptr;
    }
    return set;
}

// The controller a method runs on, or null after the message. It is the counterpart of
// diskSetTarget for creating a set and for deleting all of them, whose owner is the controller
// node itself.
KyxAdapterC* controllerTarget(const ApiMethod& method, ApiXmlWriter& status) {
    StorObjectC* owner = method.getOwner();
    auto* controller =
        owner != nullptr && owner->isInstanceOf("KyxController") ? dynamic_cast<KyxAdapterC*>(owner) : nullptr;
    if (controller == nullptr) badTarget(status, "Could not find KyxController");
    return controller;
}

// The set's owner and cluster state, passed on to its member drives.
void setOwner(KyxArrayC& set, int32_t clusterState, const std::string& ownerText) {
    set.setClusterState(clusterState);
    set.setOwnerText(ownerText);
    // Only direct children are visited, and those that are not hard drives keep their state.
    for (StorObjectC* child : set.getChildList())
        if (child->isInstanceOf("HardDrive")) static_cast<HardDriveC*>(child)->setClusterState(clusterState);
}

}  // namespace

// ---- createDiskSet --------------------------------------------------------------------------------------

KyxCreateDiskSetMethod::KyxCreateDiskSetMethod(StorObjectC* owner) : CreateDiskSetMethod(owner) {
    traceConstruct("KyxCreateDiskSetMethod");
}

KyxCreateDiskSetMethod::~KyxCreateDiskSetMethod() { traceDestruct("KyxCreateDiskSetMethod"); }

// Makes four library calls in order: create the set, bring it online, take its ownership, read its
// record back. The first refusal ends the method, and the tree is touched only after the fourth
// call has succeeded.
int KyxCreateDiskSetMethod::createDiskSet(const AddrCollection& drives, const char* label, ApiXmlWriter& status) {
    KyxAdapterC* controller = controllerTarget(*this, status);
    if (controller == nullptr) return kBadTarget;
    if (tooManyDrives(drives, status)) return kBadTarget;
    KYX_DISK_SET_REQUEST request{};
    // The Java bridge hands a missing name over as an empty text: either way the controller names the set.
    if (label != nullptr && label[0] == '\0') label = nullptr;
    if (const int named = diskSetName(controller, label, request.name, status); named != 0) return named;
    std::vector<HardDriveC*> members;
    // The drives are looked up below the controller, since there is no set node yet that could
    // hold them.
    if (driveList(controller, drives, request, members, status) != 0) return kBadTarget;
    KyxReadWriteHandle handle(controller, &status);
    if (!handle.isOpen()) return kNoHandle;

    request.words[0] = 0;
    request.words[1] = 1;
    request.words[2] = 0;
    // The create call fills this in, and the three calls after it address the new set by it.
    ULONGLONG id = 0;
    KYX_STATUS result = KyxDiskSet(handle.get(), &id, KYX_DS_CREATE, &request);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxDiskSet(x,x,KYX_DS_CREATE,x)", result);
    // The later steps each get a zeroed request of their own, so the name and members of the
    // create request are not sent again.
    KYX_DISK_SET_REQUEST online{};
    online.words[0] = 1;
    result = diskSet(handle.get(), id, KYX_DS_ONLINE, online);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxDiskSet(x,x,KYX_DS_ONLINE,x)", result);
    KYX_DISK_SET_REQUEST take{};
    take.words[1] = 1;
    result = diskSet(handle.get(), id, KYX_DS_TAKEOWNERSHIP, take);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxDiskSet(x,x,KYX_DS_TAKEOWNERSHIP,x)", result);
    // Read after the takeover, so the node is built from a record that already reflects the new
    // ownership.
    KYX_DISK_SET record{};
    result = KyxGetDiskSetInfo(controller->getHandle(), id, &record);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxGetDiskSetInfo(x,x,x)", result);

    // The new set's index is the number of sets already present, counted before its node exists:
    // with two sets below the controller it is 2.
    uint32_t index = 0;
    for (StorObjectC* child : controller->getChildList())
        if (child->isInstanceOf("KyxArray")) ++index;
    auto* set = new KyxArrayC(record, controller, index);
    for (HardDriveC* drive : members) {
        set->addHardDrive(drive);
        // The drives take their state from the new node, which got it from the record read back,
        // not from an assumption that the takeover worked.
        drive->setClusterState(set->getClusterState());
    }
    return 0;
}

// ---- addDrivesToDiskSet ---------------------------------------------------------------------------------

KyxAddDrivesToDiskSetMethod::KyxAddDrivesToDiskSetMethod(StorObjectC* owner) : AddDrivesToDiskSetMethod(owner) {
    traceConstruct("KyxAddDrivesToDiskSetMethod");
}

KyxAddDrivesToDiskSetMethod::~KyxAddDrivesToDiskSetMethod() { traceDestruct("KyxAddDrivesToDiskSetMethod"); }

int KyxAddDrivesToDiskSetMethod::addDrivesToDiskSet(const AddrCollection& drives, ApiXmlWriter& status) {
    KyxArrayC* set = diskSetTarget(*this, status);
    if (set == nullptr) return kBadTarget;
    if (tooManyDrives(drives, status)) return kBadTarget;
    KYX_DISK_SET_REQUEST request{};
    std::vector<HardDriveC*> members;
    // Searched below the controller, not below the set, because drives about to join are not under
    // the set yet.
    if (driveList(set->getKyxController(), drives, request, members, status) != 0) return kBadTarget;
    if (const int sent = sendToSet(*set, KYX_DS_ADD, "KyxDiskSet(x,x,KYX_DS_ADD,x)", request, status); sent != 0)
        return sent;
    // Reached only when the library has accepted the whole request, so the tree never shows a part
    // of the list as added.
    for (HardDriveC* drive : members) {
        drive->setClusterState(set->getClusterState());
        set->addHardDrive(drive);
    }
    return 0;
}

// ---- removeDrivesFromDiskSet ----------------------------------------------------------------------------

KyxRemoveDrivesFromDiskSetMethod::KyxRemoveDrivesFromDiskSetMethod(StorObjectC* owner)
    : RemoveDrivesFromDiskSetMethod(owner) {
    traceConstruct("KyxRemoveDrivesFromDiskSetMethod");
}

KyxRemoveDrivesFromDiskSetMethod::~KyxRemoveDrivesFromDiskSetMethod() {
    traceDestruct("KyxRemoveDrivesFromDiskSetMethod");
}

int KyxRemoveDrivesFromDiskSetMethod::removeDrivesFromDiskSet(const AddrCollection& drives, ApiXmlWriter& status) {
    KyxArrayC* set = diskSetTarget(*this, status);
    if (set == nullptr) return kBadTarget;
    if (tooManyDrives(drives, status)) return kBadTarget;
    KYX_DISK_SET_REQUEST request{};
    std::vector<HardDriveC*> members;
    for (const Addr& addr : drives) {
        // Searched below the set, unlike in driveList: a drive that exists elsewhere on the
        // controller gives -12 here, not -2.
        StorObjectC* node = set->findObject(addr, true);
        if (node == nullptr) {
            status.writeBadParam("Target object not found in array", 0);
            return kNotInSet;
        }
        auto* attach = dynamic_cast<KyxPhysicalDeviceAttach*>(node->getAttachment());
        // The node found is not required to be a HardDrive itself. The drive comes from the
        // attachment, and it is that drive which is taken out of the set and marked below.
        if (attach == nullptr || attach->getHardDrive() == nullptr)
            return badTarget(status, "HardDrive object had no KyxPhysicalDeviceAttach structure.");
        request.members[request.memberCount++] = attach->getLocation();
        members.push_back(attach->getHardDrive());
    }
    if (const int sent = sendToSet(*set, KYX_DS_REMOVE, "KyxDiskSet(x,x,KYX_DS_REMOVE,x)", request, status); sent != 0)
        return sent;
    // Walks the collected list and not the set's child list, so removing a drive cannot disturb
    // the loop. The state is reset by hand because setOwner no longer reaches a drive once it has
    // left the set.
    for (HardDriveC* drive : members) {
        set->removeHardDrive(drive);
        drive->setClusterState(CLUSTER_STATE_UNOWNED);
    }
    return 0;
}

// ---- setDiskSetOwnership --------------------------------------------------------------------------------

KyxSetDiskSetOwnershipMethod::KyxSetDiskSetOwnershipMethod(StorObjectC* owner) : SetDiskSetOwnershipMethod(owner) {
    traceConstruct("KyxSetDiskSetOwnershipMethod");
}

KyxSetDiskSetOwnershipMethod::~KyxSetDiskSetOwnershipMethod() { traceDestruct("KyxSetDiskSetOwnershipMethod"); }

int KyxSetDiskSetOwnershipMethod::setDiskSetOwnership(EnumClusterState owner, ApiXmlWriter& status) {
    KyxArrayC* set = diskSetTarget(*this, status);
    if (set == nullptr) return kBadTarget;
    // The range test relies on the unowned state being the lowest value and the second owner the
    // highest.
    if (owner < CLUSTER_STATE_UNOWNED || owner > CLUSTER_STATE_OWNER_2) return badTarget(status, "ownerIN is invalid");
    KyxAdapterC* controller = set->getKyxController();
    KyxReadWriteHandle handle(controller, &status);
    if (!handle.isOpen()) return kNoHandle;
    const uint64_t id = set->getDiskSetId();
    const uint64_t current = set->getOwnerId();
    KYX_DISK_SET_REQUEST request{};

    if (owner == CLUSTER_STATE_UNOWNED) {
        if (current == 0) return 0;
        const KYX_STATUS result = diskSet(handle.get(), id, KYX_DS_RELEASEOWNERSHIP, request);
        if (result != KYX_STS_SUCCESS) return refused(status, "KyxDiskSet(x,x,KYX_DS_RELEASEOWNERSHIP,x)", result);
        setOwner(*set, CLUSTER_STATE_UNOWNED, "Unowned");
        return 0;
    }

    // An owner id of 0 is nobody's, also on a controller without cluster partner whose second owner id is 0.
    const bool first = owner == CLUSTER_STATE_OWNER_1;
    // With owner ids 17 and 34 and a set held by 34, a request for the first owner gives wanted 17
    // and other 34: the set is released, then taken. A set held by nobody skips the release, and
    // so does one held by an id that is neither of the two.
    const uint64_t wanted = first ? controller->getOwnerId1() : controller->getOwnerId2();
    const uint64_t other = first ? controller->getOwnerId2() : controller->getOwnerId1();
    if (current != 0 && current == wanted) return 0;
    if (current != 0 && current == other) {
        const KYX_STATUS result = diskSet(handle.get(), id, KYX_DS_RELEASEOWNERSHIP, request);
        if (result != KYX_STS_SUCCESS) return refused(status, "KyxDiskSet(x,x,KYX_DS_RELEASEOWNERSHIP,x)", result);
        // Only the text changes at this point. If the takeover then fails, the failure branch
        // passes this text on together with the unowned state.
        set->setOwnerText("Unowned");
    }
    // The release above goes out with the request still zeroed; word 1 is set for the takeover
    // only.
    request.words[1] = 1;
    KYX_STATUS result = diskSet(handle.get(), id, KYX_DS_TAKEOWNERSHIP, request);
    if (result != KYX_STS_SUCCESS) {
        setOwner(*set, CLUSTER_STATE_UNOWNED, set->getOwnerText());
        return refused(status, "KyxDiskSet(x,x,KYX_DS_TAKEOWNERSHIP,x)", result);
    }
    // The ownership has changed by now, so the node and its drives are updated before the online
    // request. If that one is refused, the method returns -5 while the tree shows the new owner.
    setOwner(*set, owner, first ? controller->getNodeName1() : controller->getNodeName2());
    KYX_DISK_SET_REQUEST online{};
    online.words[0] = 1;
    result = diskSet(handle.get(), id, KYX_DS_ONLINE, online);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxDiskSet(x,x,KYX_DS_ONLINE,x)", result);
    return 0;
}

// ---- setDiskSetName -------------------------------------------------------------------------------------

KyxSetDiskSetNameMethod::KyxSetDiskSetNameMethod(StorObjectC* owner) : SetDiskSetNameMethod(owner) {
    traceConstruct("KyxSetDiskSetNameMethod");
}

KyxSetDiskSetNameMethod::~KyxSetDiskSetNameMethod() { traceDestruct("KyxSetDiskSetNameMethod"); }

int KyxSetDiskSetNameMethod::setDiskSetName(const char* name, ApiXmlWriter& status) {
    KyxArrayC* set = diskSetTarget(*this, status);
    if (set == nullptr) return kBadTarget;
    KYX_DISK_SET_REQUEST request{};
    // A controller that offers no name ends the method here, before a read-write handle is opened.
    if (const int named = diskSetName(set->getKyxController(), name, request.name, status); named != 0) return named;
    return sendToSet(*set, KYX_DS_RENAME, "KyxDiskSet(x,x,8,x)", request, status);
}

// ---- setDiskSetSpareEnabled -----------------------------------------------------------------------------

KyxSetDiskSetSpareEnabledMethod::KyxSetDiskSetSpareEnabledMethod(StorObjectC* owner)
    : SetDiskSetSpareEnabledMethod(owner) {
    traceConstruct("KyxSetDiskSetSpareEnabledMethod");
}

KyxSetDiskSetSpareEnabledMethod::~KyxSetDiskSetSpareEnabledMethod() {
    traceDestruct("KyxSetDiskSetSpareEnabledMethod");
}

int KyxSetDiskSetSpareEnabledMethod::setDiskSetSpareEnabled(bool enabled, ApiXmlWriter& status) {
    KyxArrayC* set = diskSetTarget(*this, status);
    if (set == nullptr) return kBadTarget;
    KYX_DISK_SET_REQUEST request{};
    // The switch travels in word 1; sendToSet fills word 0.
    request.words[1] = enabled ? 1 : 0;
    return sendToSet(*set, KYX_DS_CHANGE_SPARE_POOL, "KyxDiskSet(x,x,KYX_DS_CHANGE_SPARE_POOL,x)", request, status);
}

// ---- deleteDiskSet, deleteAllArrays ---------------------------------------------------------------------

KyxDeleteDiskSetMethod::KyxDeleteDiskSetMethod(StorObjectC* owner) : DeleteDiskSetMethod(owner) {
    traceConstruct("KyxDeleteDiskSetMethod");
}

KyxDeleteDiskSetMethod::~KyxDeleteDiskSetMethod() { traceDestruct("KyxDeleteDiskSetMethod"); }

int KyxDeleteDiskSetMethod::deleteDiskSet(ApiXmlWriter& status) {
    KyxArrayC* set = diskSetTarget(*this, status);
    if (set == nullptr) return kBadTarget;
    KYX_DISK_SET_REQUEST request{};
    return sendToSet(*set, KYX_DS_DELETE, "KyxDiskSet(x,x,KYX_DS_DELETE,x)", request, status);
}

KyxDeleteAllArraysMethod::KyxDeleteAllArraysMethod(StorObjectC* owner) : DeleteAllArraysMethod(owner) {
    traceConstruct("KyxDeleteAllArraysMethod");
}

KyxDeleteAllArraysMethod::~KyxDeleteAllArraysMethod() { traceDestruct("KyxDeleteAllArraysMethod"); }

int KyxDeleteAllArraysMethod::deleteAllArrays(ApiXmlWriter& status) {
    KyxAdapterC* controller = controllerTarget(*this, status);
    if (controller == nullptr) return kBadTarget;
    // The sets are gathered before the first deletion, so the loop below does not depend on the
    // child list staying the same meanwhile.
    std::vector<StorObjectC*> sets;
    for (StorObjectC* child : controller->getChildList())
        if (child->isInstanceOf("KyxArray")) sets.push_back(child);
    int result = 0;
    for (StorObjectC* set : sets) {
        // Each set's own method is looked up by name, so every deletion checks its target and
        // opens its handle separately. A set without that method counts as -2, with no message
        // written.
        auto* method = dynamic_cast<DeleteDiskSetMethod*>(set->findMethod("deleteDiskSet"));
        const int one = method != nullptr ? method->deleteDiskSet(status) : kBadTarget;
        // A failure does not stop the loop and a later success does not clear it: results of -5,
        // 0, -6, 0 give -6.
        if (one != 0) result = one;
    }
    return result;
}
