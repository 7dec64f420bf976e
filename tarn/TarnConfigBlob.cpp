#include "tarn/TarnConfigBlob.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "storlib/Buffer.h"
#include "storlib/Channel.h"
#include "storlib/FilterCollection.h"
#include "storlib/LogicalDriveSpec.h"
#include "tarn/ByteOrder.h"
#include "tarn/QrnCommands.h"
#include "tarn/QrnMetaData.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnBasicLogicalDrive.h"
#include "tarn/TarnCreate.h"
#include "tarn/TarnHardDrive.h"

using namespace tarnbytes;
using namespace tarnblob;

namespace {

constexpr char kMagic[4] = {'T', 'A', 'R', 'N'};
constexpr size_t kSignatureLength = 13;  // "CORVANE ARRAY"

template <typename T>
std::vector<T*> nodesBelow(RaidObject* root, const char* className) {
    FilterCollection found(root);
    found.apply(className, false);
    std::vector<T*> out;
    for (int i = 0; i < found.size(); ++i) out.push_back(static_cast<T*>(found.elementAt(i)));
    return out;
}

bool hasSignature(const QrnMetaData& record) {
    char signature[16];
    record.getSignature(signature);
    return std::memcmp(signature, QrnMetaData::kSignature, kSignatureLength) == 0;
}

// Appends one record: kind, sizes, interface types, path and the metadata.
void appendRecord(std::vector<uint8_t>& blob, uint32_t kind, const uint32_t (&interfaces)[kInterfaceTypes],
                  LDPath path, const QrnMetaData& metadata) {
    const size_t at = blob.size();
    const uint32_t m = static_cast<uint32_t>(metadata.getSize());
    blob.resize(at + kRecordHeaderSize + m, 0);
    uint8_t* r = blob.data() + at;
    put32(r, kind);
    put32(r + 4, kPathSize);
    put32(r + 8, m);
    for (int i = 0; i < kInterfaceTypes; ++i) put32(r + 12 + 4 * i, interfaces[i]);
    std::memcpy(r + 92, &path, kPathSize);
    std::memcpy(r + kRecordHeaderSize, metadata.getBytes(), m);
}

void allUnused(uint32_t (&interfaces)[kInterfaceTypes]) {
    for (uint32_t& t : interfaces) t = kUnusedInterface;
}

}  // namespace

int bestFitDrive(const std::vector<TarnHardDrive*>& drives, uint32_t needed, uint32_t interfaceType) {
    int best = -1;
    uint64_t bestExcess = 0;
    for (size_t i = 0; i < drives.size(); ++i) {
        const TarnHardDrive* d = drives[i];
        if (d == nullptr || d->getSize() < needed ||
            static_cast<uint32_t>(d->getInterfaceType()) != interfaceType) {
            continue;
        }
        const uint64_t excess = uint64_t{d->getSize()} - needed;
        if (best < 0 || excess < bestExcess) {
            best = static_cast<int>(i);
            bestExcess = excess;
        }
    }
    return best;
}

void arraySpecFromRecord(const QrnMetaData& record, LogicalDriveSpec& spec) {
    spec.reset();
    const uint16_t mirror = record.getMirrorFlag();
    if (mirror == 0) {
        spec.raidLevel = RAID_LEVEL_0;
    } else if (mirror == 1) {
        spec.raidLevel = record.getMemberCount() == 2 ? RAID_LEVEL_1 : RAID_LEVEL_10;
    }
    spec.stripeSize =
        spec.raidLevel == RAID_LEVEL_1 ? STRIPE_SIZE_DEFAULT : EnumStripeSize(record.getStripeField() / 2);
    spec.readCache = 2;
    spec.writeCache = 1;
    spec.initMethod = spec.raidLevel == RAID_LEVEL_0 ? 3 : 1;
    const uint8_t priority = record.getPriority();
    spec.taskPriority = priority == 8 ? 2 : priority == 64 ? 0 : 1;
    spec.setName(record.getName().c_str());
}

// ---------------------------------------------------------------------------------------------------
// Backup

Ret TarnAdapter::getConfiguration(Buffer& out) {
    const int m = QrnMetaData::recordSize(metadataMembers);
    const int adapter = getAdapterID();
    const auto drives = nodesBelow<TarnHardDrive>(this, "TarnHardDrive");
    const auto logicalDrives = nodesBelow<TarnBasicLogicalDrive>(this, "TarnBasicLogicalDrive");
    const bool sataOnSas = !nodesBelow<RaidObject>(this, "TarnSataOnSASChannel").empty();

    std::vector<uint8_t> blob(kHeaderSize, 0);
    uint32_t count = 0;
    auto readDrive = [&](const TarnHardDrive* drive, QrnMetaData& record) {
        QrnTestUnitReady ready(adapter, drive->getDevicePath());
        if (!ready.isReady()) return false;
        QrnReadMetaData read(adapter, drive->getDevicePath(), m);
        return read.readFromDevice(record).getReturn() == 0 && hasSignature(record);
    };

    if ((channelType == kChannelParallelSCSI || channelType == kChannelSATA) && !sataOnSas) {
        for (const TarnHardDrive* drive : drives) {
            QrnMetaData record(m, static_cast<uint8_t>(metadataMembers));
            if (!readDrive(drive, record)) continue;
            uint32_t interfaces[kInterfaceTypes];
            allUnused(interfaces);
            appendRecord(blob, kDriveRecord, interfaces, drive->getDevicePath(), record);
            ++count;
        }
    }
    if (channelType == kChannelSAS || sataOnSas) {
        for (TarnBasicLogicalDrive* ld : logicalDrives) {
            if (ld->getRaidLevel() == RAID_LEVEL_SIMPLE_VOLUME || ld->getState() != LD_STATE_OKAY) continue;
            QrnMetaData record(m, static_cast<uint8_t>(metadataMembers));
            QrnReadMetaData read(adapter, ld->getLDPath(), m);
            if (read.readFromArray(record).getReturn() != 0 || !hasSignature(record)) continue;
            uint32_t interfaces[kInterfaceTypes];
            allUnused(interfaces);
            int j = 0;
            for (RaidObject* child : ld->getChildren()) {
                if (!child->isInstanceOf("Chunk")) continue;
                if (j == kInterfaceTypes) break;  // the field holds twenty members
                const auto* chunk = static_cast<Chunk*>(child);
                RaidObject* member = getObject(Addr(static_cast<uint32_t>(getAdapterID()), Addr::kUnset,
                                                    Addr::kUnset, static_cast<uint32_t>(chunk->getChannelID()),
                                                    static_cast<uint32_t>(chunk->getDeviceID())));
                if (member != nullptr && member->isInstanceOf("PhysicalDevice")) {
                    interfaces[j] = static_cast<uint32_t>(static_cast<PhysicalDevice*>(member)->getInterfaceType());
                }
                ++j;
            }
            appendRecord(blob, kArrayRecord, interfaces, ld->getLDPath(), record);
            ++count;
        }
        for (const TarnHardDrive* drive : drives) {
            if (drive->getState() != PD_STATE_HOT_SPARE && !drive->isConfiguredSingle()) continue;
            QrnMetaData record(m, static_cast<uint8_t>(metadataMembers));
            if (!readDrive(drive, record)) continue;
            uint32_t interfaces[kInterfaceTypes];
            allUnused(interfaces);
            interfaces[0] = static_cast<uint32_t>(drive->getInterfaceType());
            appendRecord(blob, kArrayRecord, interfaces, drive->getDevicePath(), record);
            ++count;
        }
    }

    std::memcpy(blob.data(), kMagic, 4);
    put32(blob.data() + 4, kHeaderSize);
    put32(blob.data() + 8, kVersion);
    put32(blob.data() + 12, count);
    put32(blob.data() + 16, static_cast<uint32_t>(blob.size()));
    if (blob.size() > out.Size()) return Ret(Ret::kNoMemory);
    std::memcpy(out.Ptr(), blob.data(), blob.size());
    return Ret(0);
}

// ---------------------------------------------------------------------------------------------------
// Restore

namespace {

// One record of a blob that was checked to lie wholly inside it.
struct BlobRecord {
    uint32_t kind;
    uint32_t interfaces[kInterfaceTypes];
    LDPath path;
    const uint8_t* metadata;
};

// The records of the blob, or false when the blob is not one this controller can read: every record must
// lie wholly inside the buffer and carry a path of 52 bytes and a record of the controller's size. A blob
// is refused as a whole rather than applied in part.
bool readRecords(const Buffer& blob, uint32_t recordSize, std::vector<BlobRecord>& out) {
    const uint32_t size = blob.Size();
    const uint8_t* bytes = blob.Ptr();
    const uint32_t count = get32(bytes + 12);
    uint64_t at = kHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + kRecordHeaderSize > size) return false;
        const uint8_t* r = bytes + at;
        if (get32(r + 4) != kPathSize || get32(r + 8) != recordSize) return false;
        if (at + kRecordHeaderSize + recordSize > size) return false;
        BlobRecord record;
        record.kind = get32(r);
        for (int t = 0; t < kInterfaceTypes; ++t) record.interfaces[t] = get32(r + 12 + 4 * t);
        std::memcpy(&record.path, r + 92, kPathSize);
        record.metadata = r + kRecordHeaderSize;
        out.push_back(record);
        at += kRecordHeaderSize + recordSize;
    }
    return true;
}

Ret badBlob() {
    Ret r(Ret::kNoSuchObject);
    r.setAPIReturn(kBadBlob);
    return r;
}

}  // namespace

Ret TarnAdapter::setConfiguration(Buffer& blob) {
    if (blob.Size() <= kHeaderSize || std::memcmp(blob.Ptr(), kMagic, 4) != 0) return badBlob();
    if (get32(blob.Ptr() + 12) == 0) return Ret(0);
    const int m = QrnMetaData::recordSize(metadataMembers);
    std::vector<BlobRecord> records;
    if (!readRecords(blob, static_cast<uint32_t>(m), records)) return badBlob();
    const uint32_t mode = records.front().kind;
    if (mode != kDriveRecord && mode != kArrayRecord) return Ret(0);

    const int adapter = getAdapterID();
    const uint8_t capacity = static_cast<uint8_t>(metadataMembers);
    const auto drives = nodesBelow<TarnHardDrive>(this, "TarnHardDrive");
    bool failed = false;

    if (mode == kDriveRecord) {
        for (const BlobRecord& r : records) {
            TarnHardDrive* target = nullptr;
            for (TarnHardDrive* d : drives) {
                if (isSameLDPath(d->getDevicePath(), r.path)) target = d;
            }
            if (target == nullptr) continue;
            QrnTestUnitReady ready(adapter, target->getDevicePath());
            if (!ready.isReady()) {
                failed = true;
                continue;
            }
            QrnMetaData record(m, capacity);
            record.copyFrom(r.metadata);
            QrnWriteMetaData write(adapter, target->getDevicePath(), m);
            if (write.writeToDevice(record).getReturn() != 0) failed = true;
        }
        return Ret(failed ? Ret::kNoLibrary : 0);
    }

    std::vector<TarnHardDrive*> candidates;
    for (TarnHardDrive* d : drives) {
        if (d->getState() == PD_STATE_READY) candidates.push_back(d);
    }
    auto take = [&](uint32_t needed, uint32_t interfaceType) -> TarnHardDrive* {
        const int i = bestFitDrive(candidates, needed, interfaceType);
        if (i < 0) return nullptr;
        TarnHardDrive* d = candidates[static_cast<size_t>(i)];
        candidates.erase(candidates.begin() + i);
        return d;
    };
    auto addChunk = [](LogicalDriveSpec& spec, const TarnHardDrive* d, QrnStoredMember& first) {
        const uint32_t channel = d->getChannel() != nullptr ? static_cast<uint32_t>(d->getChannel()->getChannelID()) : 0;
        spec.addChunk(channel, static_cast<uint32_t>(d->getDeviceID()), first.getStartBlock(), first.getBlockCount(),
                      0, CHUNK_TYPE_NORMAL);
    };

    for (const BlobRecord& r : records) {
        QrnMetaData record(m, capacity);
        record.copyFrom(r.metadata);
        const uint16_t n = record.getMemberCount();
        const uint16_t mirror = record.getMirrorFlag();
        QrnStoredMember* first = record.getMember(0);
        if (n >= 2) {
            // Every member needs an interface type and a member entry of its own.
            if (first == nullptr || n > kInterfaceTypes || record.getMember(n - 1) == nullptr) {
                failed = true;
                continue;
            }
            LogicalDriveSpec spec;
            arraySpecFromRecord(record, spec);
            bool complete = true;
            for (uint16_t j = 0; j < n; ++j) {
                TarnHardDrive* d = take(first->getBlockCount(), r.interfaces[j]);
                if (d == nullptr) {
                    complete = false;
                    break;
                }
                addChunk(spec, d, *first);
            }
            if (!complete) {
                failed = true;
                continue;
            }
            if (createTarnLogicalDrive(*this, Addr(), spec).getReturn() != 0) failed = true;
        } else if (record.getUniqueID() == TarnHardDrive::kGlobalSpare) {
            TarnHardDrive* d = take(0, r.interfaces[0]);
            if (d == nullptr || d->setState(PD_STATE_HOT_SPARE).getReturn() != 0) failed = true;
        } else if (n == 1 && mirror == 0) {
            TarnHardDrive* d = first != nullptr ? take(first->getBlockCount(), r.interfaces[0]) : nullptr;
            if (d == nullptr) {
                failed = true;
                continue;
            }
            LogicalDriveSpec spec;
            spec.reset();
            addChunk(spec, d, *first);
            spec.raidLevel = RAID_LEVEL_SIMPLE_VOLUME;
            spec.stripeSize = STRIPE_SIZE_DEFAULT;
            spec.readCache = 2;
            spec.writeCache = 1;
            spec.initMethod = 3;
            spec.taskPriority = 1;
            if (createTarnLogicalDrive(*this, Addr(), spec).getReturn() != 0) failed = true;
        }
    }
    return Ret(failed ? Ret::kNoLibrary : 0);
}
