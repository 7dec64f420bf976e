/*
 * Gives read access to Kyx logical drives that tolerates null and foreign nodes: every lookup on a
 * node goes through one checked cast and falls back to null, an empty list, 0 or kUnset. The
 * controller-wide list comes from a recursive walk of the tree, and the search by id repeats that
 * walk on each call.
 */
#include "kyx/ops/KyxDriveRecords.h"

#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxLogicalDriveC.h"

namespace {

KyxLogicalDriveC* kyxDrive(StorObjectC* node) {
    return node != nullptr && node->isInstanceOf("KyxLogicalDrive") ? dynamic_cast<KyxLogicalDriveC*>(node) : nullptr;
}

// A drive is listed before the members below it. A LogicalDrive of another class is not listed,
// yet its children are still searched; children of other kinds are not entered.
void collect(StorObjectC* node, std::vector<StorObjectC*>& drives) {
    for (StorObjectC* child : node->getChildList()) {
        if (!child->isInstanceOf("LogicalDrive")) continue;
        if (kyxDrive(child) != nullptr) drives.push_back(child);
        // Members of a volume of logical drives hang below it.
        collect(child, drives);
    }
}

}  // namespace

namespace kyx {

const KYX_CONTAINER_INFO* containerRecordOf(StorObjectC* node) {
    KyxLogicalDriveC* drive = kyxDrive(node);
    // The pointer leads into the drive's own container info, so it must not outlive that.
    return drive != nullptr && drive->getContainerInfo() != nullptr ? &drive->getContainerInfo()->getRecord() : nullptr;
}

std::vector<const KYX_CONTAINER_INFO*> nestedRecordsOf(StorObjectC* node) {
    std::vector<const KYX_CONTAINER_INFO*> records;
    if (KyxLogicalDriveC* drive = kyxDrive(node))
        for (const KyxContainerInfo* member : drive->getNestedContainers()) records.push_back(&member->getRecord());
    return records;
}

int32_t snapshotTypeOf(StorObjectC* node) {
    KyxLogicalDriveC* drive = kyxDrive(node);
    return drive != nullptr ? drive->getSnapshotType() : 0;
}

uint32_t snapshotPartnerOf(StorObjectC* node) {
    KyxLogicalDriveC* drive = kyxDrive(node);
    return drive != nullptr ? drive->getSnapshotPartnerId() : KyxLogicalDriveC::kUnset;
}

std::vector<StorObjectC*> kyxLogicalDrives(KyxAdapterC* controller) {
    std::vector<StorObjectC*> drives;
    if (controller != nullptr) collect(controller, drives);
    return drives;
}

StorObjectC* kyxLogicalDriveById(KyxAdapterC* controller, uint32_t logicalDriveId) {
    for (StorObjectC* node : kyxLogicalDrives(controller))
        if (static_cast<LogicalDriveC*>(node)->getLogicalDriveId() == logicalDriveId) return node;
    return nullptr;
}

}  // namespace kyx
