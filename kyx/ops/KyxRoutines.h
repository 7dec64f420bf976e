// Routines every state-changing Kyx operation shares: the read-write handle opened for one operation, the
// member lists handed to the controller library, and hard drives found by the locations it answers.
#pragma once

#include <cstdint>
#include <vector>

#include "kyx/api/kyxapi.h"

class ApiXmlWriter;
class ChunkSpec;
class HardDriveC;
class KyxAdapterC;
class StorObjectC;

// A read-write open of the controller a node belongs to (the nearest "KyxController" up its parents), for
// one operation: closed when it goes, on every path. Both handles are null when the open failed; with a
// status writer the refusal is written as an "api" element.
class KyxReadWriteHandle {
public:
    KyxReadWriteHandle(StorObjectC* node, ApiXmlWriter* status);
    ~KyxReadWriteHandle();
    KyxReadWriteHandle(const KyxReadWriteHandle&) = delete;
    KyxReadWriteHandle& operator=(const KyxReadWriteHandle&) = delete;

    bool isOpen() const { return handle != nullptr; }
    KYX_HANDLE get() const { return handle; }
    KYX_HANDLE getSecond() const { return secondHandle; }
    KyxAdapterC* getController() const { return controller; }
    // Hands the open handle over to the caller, who closes it; this object then closes nothing.
    KYX_HANDLE release();

private:
    KyxAdapterC* controller = nullptr;
    KYX_HANDLE handle = nullptr;
    KYX_HANDLE secondHandle = nullptr;
};

namespace kyx {

// At most this many chunks in one member list.
constexpr size_t kMaxMemberChunks = 256;

// The device locations of the hard drives a list of chunks names, in order. 0, or -2 after writing a
// "badParam" element for no chunks, too many, and for each member not found, not a hard drive or without
// a Kyx device attachment (every chunk is examined; the list is then empty).
int memberLocations(KyxAdapterC* controller, const std::vector<ChunkSpec>& chunks, ApiXmlWriter& status,
                    std::vector<KYX_DEVICE_LOCATION>& locations);

// One member of a container to create: where, and the space in bytes.
KYX_PARTITION_SPEC partitionSpec(const KYX_DEVICE_LOCATION& location, uint64_t startBytes, uint64_t lengthBytes);
// The key of a member container of a RAID volume: the first 12 bytes of its record.
KYX_CONTAINER_KEY containerKey(const KYX_CONTAINER_INFO& container);

// The hard drive a failover entry names: at (controller id, the entry's channel, target | LUN << 16),
// searched through the whole controller; null when there is none or it is no hard drive.
HardDriveC* hardDriveOfEntry(KyxAdapterC* controller, const KYX_FAILOVER_ENTRY& entry);

}  // namespace kyx
