#include "tarn/TarnConfigBlob.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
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

// The records of the blob, or false when the blob is not one this controller can read. The header must be
// the one a backup writes (header size and version), the total size it declares must lie within the bytes
// given, and every record must lie wholly inside that total and carry a path of 52 bytes and a record of
// the controller's size. A blob is refused as a whole rather than applied in part, before anything is sent.
bool readRecords(const Buffer& blob, uint32_t recordSize, std::vector<BlobRecord>& out) {
    const uint8_t* bytes = blob.Ptr();
    if (get32(bytes + 4) != kHeaderSize || get32(bytes + 8) != kVersion) return false;
    const uint32_t size = get32(bytes + 16);
    if (size < kHeaderSize || size > blob.Size()) return false;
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

// A blob or record refused before anything was sent for it, with the API return that says why.
Ret refusedBefore(int api) {
    Ret r(Ret::kNoSuchObject);
    r.setAPIReturn(api);
    return r;
}

Ret badBlob() { return refusedBefore(kBadBlob); }


// A spare's own record: the spare flag (byte 18), or the all-ones unique id of a global spare in a record
// that describes no array.
bool isSpareRecord(const QrnMetaData& record) {
    return record.getByte18() != 0 ||
           (record.getMemberCount() < 2 && record.getUniqueID() == TarnHardDrive::kGlobalSpare);
}

int channelOf(const TarnHardDrive& drive) {
    return drive.getChannel() != nullptr ? drive.getChannel()->getChannelID() : 0;
}

void addChunk(LogicalDriveSpec& spec, const TarnHardDrive* d, QrnStoredMember& first) {
    spec.addChunk(static_cast<uint32_t>(channelOf(*d)), static_cast<uint32_t>(d->getDeviceID()), first.getStartBlock(),
                  first.getBlockCount(), 0, CHUNK_TYPE_NORMAL);
}

// The ready drives a restore may build on, in tree order.
class FreeDrives {
public:
    explicit FreeDrives(const std::vector<TarnHardDrive*>& drives) {
        for (TarnHardDrive* d : drives) {
            if (d->getState() == PD_STATE_READY) {
                order_[d] = order_.size();
                free_.push_back(d);
            }
        }
    }

    // The best-fitting free drive, which is no longer free; null when none fits.
    TarnHardDrive* take(uint32_t needed, uint32_t interfaceType) {
        const int i = bestFitDrive(free_, needed, interfaceType);
        if (i < 0) return nullptr;
        TarnHardDrive* d = free_[static_cast<size_t>(i)];
        free_.erase(free_.begin() + i);
        return d;
    }

    // Drives taken for nothing are free again, at their places in tree order.
    void giveBack(const std::vector<TarnHardDrive*>& drives) {
        for (TarnHardDrive* d : drives) {
            const auto at = std::find_if(free_.begin(), free_.end(),
                                         [&](const TarnHardDrive* other) { return order_[other] > order_[d]; });
            free_.insert(at, d);
        }
    }

private:
    std::vector<TarnHardDrive*> free_;
    std::map<const TarnHardDrive*, size_t> order_;
};

// Frees a whole controller subtree that hangs in no system.
struct SubtreeDeleter {
    void operator()(TarnAdapter* adapter) const {
        if (adapter == nullptr) return;
        adapter->deleteAllChildren();
        delete adapter;
    }
};

std::vector<const Chunk*> chunksOf(const RaidObject& ld) {
    std::vector<const Chunk*> out;
    for (RaidObject* child : ld.getChildren()) {
        if (child->isInstanceOf("Chunk")) out.push_back(static_cast<const Chunk*>(child));
    }
    return out;
}

bool sameDrive(const Chunk& chunk, const TarnHardDrive& drive) {
    return chunk.getChannelID() == channelOf(drive) && chunk.getDeviceID() == drive.getDeviceID();
}

TarnHardDrive* driveAt(TarnAdapter& adapter, int channel, int device) {
    RaidObject* node = adapter.getObject(Addr(static_cast<uint32_t>(adapter.getAdapterID()), Addr::kUnset,
                                              Addr::kUnset, static_cast<uint32_t>(channel),
                                              static_cast<uint32_t>(device)));
    return node != nullptr && node->isInstanceOf("TarnHardDrive") ? static_cast<TarnHardDrive*>(node) : nullptr;
}
}  // namespace

namespace {

// Assigns a free drive as the dedicated spare of the rebuilt array that holds the member; the assignment's
// answer, or -2 with an API return when nothing could be sent.
Ret restoreDedicatedSpare(TarnAdapter& adapter, const TarnHardDrive& arrayMember, uint32_t interfaceType,
                          FreeDrives& free) {
    // The rebuilt array is not in this tree yet, and every earlier assignment changed the records on the
    // controller: the spare is assigned within a tree read afresh from the controller. A read that left part
    // of the controller out may lack the array, a member that sizes the spare, or the spare itself: nothing
    // is assigned on it, and the array is not said to be missing.
    Ret read;
    std::unique_ptr<TarnAdapter, SubtreeDeleter> current(buildTarnAdapter(adapter.getAdapterID(), read));
    if (current == nullptr || read.getReturn() != 0) return refusedBefore(kRereadIncomplete);
    TarnBasicLogicalDrive* array = nullptr;
    for (TarnBasicLogicalDrive* ld : nodesBelow<TarnBasicLogicalDrive>(current.get(), "TarnBasicLogicalDrive")) {
        for (const Chunk* chunk : chunksOf(*ld)) {
            if (sameDrive(*chunk, arrayMember)) array = ld;
        }
    }
    if (array == nullptr) return refusedBefore(kArrayNotRebuilt);
    // The spare must be able to stand in for the largest member.
    uint32_t needed = 0;
    for (const Chunk* chunk : chunksOf(*array)) {
        const TarnHardDrive* member = driveAt(*current, chunk->getChannelID(), chunk->getDeviceID());
        if (member != nullptr) needed = std::max(needed, member->getSize());
    }
    TarnHardDrive* chosen = free.take(needed, interfaceType);
    if (chosen == nullptr) return refusedBefore(kNoFittingDrive);
    const int channel = chosen->getChannel() != nullptr ? chosen->getChannel()->getChannelID() : 0;
    TarnHardDrive* spare = driveAt(*current, channel, chosen->getDeviceID());
    if (spare == nullptr) return refusedBefore(kNoFittingDrive);
    return spare->assignDedicatedSpare(*array);
}

}  // namespace

Ret TarnAdapter::setConfiguration(Buffer& blob) {
    if (blob.Size() <= kHeaderSize || std::memcmp(blob.Ptr(), kMagic, 4) != 0) return badBlob();
    const int m = QrnMetaData::recordSize(metadataMembers);
    std::vector<BlobRecord> records;
    if (!readRecords(blob, static_cast<uint32_t>(m), records)) return badBlob();
    if (records.empty()) return Ret(0);
    const uint32_t mode = records.front().kind;
    if (mode != kDriveRecord && mode != kArrayRecord) return Ret(0);

    const int adapter = getAdapterID();
    const uint8_t capacity = static_cast<uint8_t>(metadataMembers);
    const auto drives = nodesBelow<TarnHardDrive>(this, "TarnHardDrive");
    // The first record that failed and why; the others are still applied.
    bool failed = false;
    Ret firstFailure;
    size_t firstFailed = 0;
    auto fail = [&](const BlobRecord& r, Ret why) {
        if (failed) return;
        failed = true;
        firstFailure = why;
        firstFailed = static_cast<size_t>(&r - records.data());
    };
    auto answer = [&] {
        if (!failed) return Ret(0);
        Ret r = firstFailure;
        r.setReturn(Ret::kNoLibrary);
        r.setSignedReturn(static_cast<int32_t>(firstFailed + 1));
        return r;
    };

    if (mode == kDriveRecord) {
        for (const BlobRecord& r : records) {
            TarnHardDrive* target = nullptr;
            for (TarnHardDrive* d : drives) {
                if (isSameLDPath(d->getDevicePath(), r.path)) target = d;
            }
            if (target == nullptr) continue;
            QrnTestUnitReady ready(adapter, target->getDevicePath());
            if (!ready.isReady()) {
                fail(r, ready.getResult());
                continue;
            }
            QrnMetaData record(m, capacity);
            record.copyFrom(r.metadata);
            QrnWriteMetaData write(adapter, target->getDevicePath(), m);
            const Ret written = write.writeToDevice(record);
            if (written.getReturn() != 0) fail(r, written);
        }
        return answer();
    }

    FreeDrives free(drives);
    // Arrays get new unique ids when they are rebuilt; a dedicated spare's record names its array by the
    // old one. Each rebuilt array is remembered by its old id and the first drive it was built on.
    std::map<uint32_t, const TarnHardDrive*> rebuiltArrays;
    std::vector<const BlobRecord*> spares;

    for (const BlobRecord& r : records) {
        QrnMetaData record(m, capacity);
        record.copyFrom(r.metadata);
        const uint16_t n = record.getMemberCount();
        const uint16_t mirror = record.getMirrorFlag();
        QrnStoredMember* first = record.getMember(0);
        // A spare's own record copies its array's record, members included; spares are placed once every
        // array they may serve has been rebuilt.
        if (isSpareRecord(record)) {
            spares.push_back(&r);
            continue;
        }
        if (n >= 2) {
            // Every member needs an interface type and a member entry of its own.
            if (first == nullptr || n > kInterfaceTypes || record.getMember(n - 1) == nullptr) {
                fail(r, refusedBefore(kRecordTooLong));
                continue;
            }
            LogicalDriveSpec spec;
            arraySpecFromRecord(record, spec);
            std::vector<TarnHardDrive*> taken;
            for (uint16_t j = 0; j < n; ++j) {
                TarnHardDrive* d = free.take(first->getBlockCount(), r.interfaces[j]);
                if (d == nullptr) break;
                taken.push_back(d);
                addChunk(spec, d, *first);
            }
            if (taken.size() != n) {
                // Nothing was sent for this array: its drives stay free for the arrays after it.
                free.giveBack(taken);
                fail(r, refusedBefore(kNoFittingDrive));
                continue;
            }
            const Ret created = createTarnLogicalDrive(*this, Addr(), spec);
            if (created.getReturn() != 0) {
                fail(r, created);
                continue;
            }
            rebuiltArrays[record.getUniqueID()] = taken.front();
        } else if (n == 1 && mirror == 0) {
            TarnHardDrive* d = first != nullptr ? free.take(first->getBlockCount(), r.interfaces[0]) : nullptr;
            if (d == nullptr) {
                fail(r, refusedBefore(kNoFittingDrive));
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
            const Ret created = createTarnLogicalDrive(*this, Addr(), spec);
            if (created.getReturn() != 0) fail(r, created);
        }
    }

    for (const BlobRecord* r : spares) {
        QrnMetaData record(m, capacity);
        record.copyFrom(r->metadata);
        if (record.getUniqueID() == TarnHardDrive::kGlobalSpare) {
            TarnHardDrive* d = free.take(0, r->interfaces[0]);
            if (d == nullptr) {
                fail(*r, refusedBefore(kNoFittingDrive));
                continue;
            }
            const Ret made = d->setState(PD_STATE_HOT_SPARE);
            if (made.getReturn() != 0) fail(*r, made);
            continue;
        }
        const auto rebuilt = rebuiltArrays.find(record.getUniqueID());
        if (rebuilt == rebuiltArrays.end()) {
            fail(*r, refusedBefore(kArrayNotRebuilt));
            continue;
        }
        const Ret assigned = restoreDedicatedSpare(*this, *rebuilt->second, r->interfaces[0], free);
        if (assigned.getReturn() != 0) fail(*r, assigned);
    }
    return answer();
}

