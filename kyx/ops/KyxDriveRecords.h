// What the logical-drive operations and tasks read of a Kyx logical drive: the controller library's container
// record it was built from, the records of its member containers and its snapshot relation. Kept in one
// place so the operations need no more of the logical-drive node than this.
#pragma once

#include <cstdint>
#include <vector>

#include "kyx/api/kyxapi.h"

class KyxAdapterC;
class StorObjectC;

namespace kyx {

// The container record of a "KyxLogicalDrive" node; null for any other node or a drive without a record.
const KYX_CONTAINER_INFO* containerRecordOf(StorObjectC* node);
// The records of the member containers of a multi-level logical drive, in order; empty for a drive whose
// partitions lie on hard drives.
std::vector<const KYX_CONTAINER_INFO*> nestedRecordsOf(StorObjectC* node);
// 0 no snapshot, 1 the source side, 2 the target side.
int32_t snapshotTypeOf(StorObjectC* node);
// The logical-drive id of the other side of a snapshot relation.
uint32_t snapshotPartnerOf(StorObjectC* node);
// Every "KyxLogicalDrive" below the controller in tree order, members moved under a volume included.
std::vector<StorObjectC*> kyxLogicalDrives(KyxAdapterC* controller);
// The first of them with that logical-drive id; null when there is none.
StorObjectC* kyxLogicalDriveById(KyxAdapterC* controller, uint32_t logicalDriveId);

}  // namespace kyx
