/*
 * Builds a disk-set node from the controller library's record and writes it out as attributes. The
 * constructor compares the record's owner id with the two ids the controller read in its own
 * constructor and takes the matching node name as owner text, so the controller has to be fully
 * built first. The methods registered on the node are the ones that act on a disk set.
 */
#include "kyx/ops/KyxArrayC.h"

#include <cstring>

#include "kyx/core/AttributeWriter.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxDiskSetMethods.h"
#include "storlib/Debug.h"

// The first id is compared first, so it wins if both controller ids are equal.
int32_t KyxArrayC::clusterStateOf(uint64_t ownerId, uint64_t controllerOwnerId1, uint64_t controllerOwnerId2) {
    if (ownerId == 0) return kUnowned;
    if (ownerId == controllerOwnerId1) return kOwnedByFirst;
    if (ownerId == controllerOwnerId2) return kOwnedBySecond;
    return kUnowned;
}

KyxArrayC::KyxArrayC(const KYX_DISK_SET& record, KyxAdapterC* controller, uint32_t index)
    : ArrayC(controller, index), kyxController(controller), record(record) {
    traceConstruct("KyxArrayC");
    // Without a controller there is nothing to compare, and the defaults kUnowned and "Unowned"
    // stay.
    if (controller != nullptr) {
        clusterState = clusterStateOf(record.ownerId, controller->getOwnerId1(), controller->getOwnerId2());
        if (clusterState == kOwnedByFirst) ownerText = controller->getNodeName1();
        if (clusterState == kOwnedBySecond) ownerText = controller->getNodeName2();
    }
    new KyxAddDrivesToDiskSetMethod(this);
    new KyxRemoveDrivesFromDiskSetMethod(this);
    new KyxSetDiskSetOwnershipMethod(this);
    new KyxSetDiskSetNameMethod(this);
    new KyxSetDiskSetSpareEnabledMethod(this);
    new KyxDeleteDiskSetMethod(this);
}

KyxArrayC::~KyxArrayC() { traceDestruct("KyxArrayC"); }

bool KyxArrayC::isInstanceOf(const char* name) const {
    return sameName(name, "KyxArray") || ArrayC::isInstanceOf(name);
}

const char* KyxArrayC::typeName() const { return "KyxArray"; }

// A label may fill its field with no terminator, so the search for the end stops at the field
// size.
std::string KyxArrayC::getLabel() const { return std::string(record.label, strnlen(record.label, sizeof record.label)); }

void KyxArrayC::writeAttributes(AttributeWriter& w) const {
    ArrayC::writeAttributes(w);
    w.writeSigned64("clusterState", clusterState);
    w.writeUnsigned64("kyxDiskSetId", record.id);
    w.writeUnsigned64("kyxDiskSetCreatorId", record.creatorId);
    w.writeCountedText("kyxDiskSetLabel", sizeof record.label, record.label);
    w.writeText("kyxDiskSetOwner", ownerText.c_str());
    w.writeUnsigned64("kyxDiskSetOwnerId", record.ownerId);
    w.writeUnsigned64("kyxDiskSetMemberCount", record.memberCount);
    w.writeSigned64("kyxDiskSetSparePool", record.sparePool);
    w.writeSigned64("kyxDiskSetOnline", record.online);
    w.writeSigned64("kyxDiskSetOsManaged", record.osManaged);
}
