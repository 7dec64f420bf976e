/*
 * Opens a controller for writing on behalf of one operation, and translates between chunks,
 * failover entries and nodes of the object tree. Both lookups go through deviceAt, which searches
 * below the controller by channel and device ID. A caller checks isOpen before using a handle.
 */
#include "kyx/ops/KyxRoutines.h"

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxAttachments.h"
#include "storlib/Addr.h"
#include "storlib/LogicalDriveSpec.h"

namespace {

int WINAPI emptyCredentials(void*, CHAR* user, DWORD userSize, CHAR* password, DWORD passwordSize) {
    // Each buffer is touched only when it exists and has room for the one terminating byte.
    if (user != nullptr && userSize > 0) user[0] = '\0';
    if (password != nullptr && passwordSize > 0) password[0] = '\0';
    return 1;
}

StorObjectC* deviceAt(KyxAdapterC* controller, uint32_t channelId, uint32_t deviceId) {
    const Addr addr(controller->getControllerId(), Addr::kUnset, Addr::kUnset, channelId, deviceId);
    return controller->findObject(addr, true);
}

}  // namespace

KyxReadWriteHandle::KyxReadWriteHandle(StorObjectC* node, ApiXmlWriter* status) : controller(controllerOf(node)) {
    // Without a controller both handles stay null and nothing is written to the status, so isOpen
    // is the one sign of this failure.
    if (controller == nullptr) return;
    const KYX_STATUS result =
        KyxOpenAdapter2A(controller->getAdapterName().c_str(), 0, KYX_OPEN_VALUE, KYX_ACC_READ_WRITE, 1,
                         emptyCredentials, this, &handle, &secondHandle);
    if (result == KYX_STS_SUCCESS || result == KYX_STS_OPEN_SUCCESS) return;
    // Whatever the failed call left in the handles is dropped, so isOpen answers false and the
    // destructor does not close it.
    handle = nullptr;
    secondHandle = nullptr;
    if (status != nullptr) status->writeApiResult("KyxOpenAdapter2A(KYX_ACC_READ_WRITE)", result);
}

KyxReadWriteHandle::~KyxReadWriteHandle() {
    if (handle != nullptr) KyxCloseAdapter(handle);
}

KYX_HANDLE KyxReadWriteHandle::release() {
    KYX_HANDLE released = handle;
    // The null handle is what keeps the destructor from closing it a second time. The second
    // handle is dropped too, so a caller that needs it must call getSecond first.
    handle = nullptr;
    secondHandle = nullptr;
    return released;
}

namespace kyx {

int memberLocations(KyxAdapterC* controller, const std::vector<ChunkSpec>& chunks, ApiXmlWriter& status,
                    std::vector<KYX_DEVICE_LOCATION>& locations) {
    locations.clear();
    if (chunks.empty()) {
        status.writeBadParam("no chunks specified", 0);
        return -2;
    }
    if (chunks.size() > kMaxMemberChunks) {
        status.writeBadParam("too many chunks specified", 0);
        return -2;
    }
    // A bad chunk sets this flag instead of returning, so one call reports each bad chunk by its
    // index.
    bool rejected = false;
    for (size_t j = 0; j < chunks.size(); ++j) {
        StorObjectC* node = deviceAt(controller, chunks[j].getChannelID(), chunks[j].getDeviceID());
        const int32_t index = int32_t(j);
        if (node == nullptr) {
            status.writeBadParam("member not found", index);
            rejected = true;
        } else if (!node->isInstanceOf("HardDrive")) {
            status.writeBadParam("member not a HardDrive", index);
            rejected = true;
        } else if (auto* attach = dynamic_cast<KyxPhysicalDeviceAttach*>(node->getAttachment())) {
            locations.push_back(attach->getLocation());
        } else {
            status.writeBadParam("bad member attachment", index);
            rejected = true;
        }
    }
    if (!rejected) return 0;
    // After a rejection the positions in locations no longer match those in chunks, so a partial
    // list is not handed back.
    locations.clear();
    return -2;
}

KYX_PARTITION_SPEC partitionSpec(const KYX_DEVICE_LOCATION& location, uint64_t startBytes, uint64_t lengthBytes) {
    KYX_PARTITION_SPEC spec{};
    spec.location = location;
    spec.start = startBytes;
    spec.length = lengthBytes;
    return spec;
}

KYX_CONTAINER_KEY containerKey(const KYX_CONTAINER_INFO& container) { return container.key; }

HardDriveC* hardDriveOfEntry(KyxAdapterC* controller, const KYX_FAILOVER_ENTRY& entry) {
    // The device ID packs the LUN above the low 16 bits: target 5 with LUN 1 gives 5 | 65536 =
    // 65541.
    StorObjectC* node = deviceAt(controller, entry.channel, uint32_t(entry.target) | (uint32_t(entry.lun) << 16));
    return node != nullptr && node->isInstanceOf("HardDrive") ? static_cast<HardDriveC*>(node) : nullptr;
}

}  // namespace kyx
