// A logical drive of a Kyx controller: one container of the controller library. It completes itself from its
// container record: chunks on the drives its partitions (and those of its nested member containers) lie on,
// member logical drives of a volume, capacity, state, caches, snapshot fields and the kyx* attributes.
#pragma once

#include <cstdint>
#include <vector>

#include "kyx/core/LogicalDriveC.h"
#include "kyx/ops/KyxContainerInfo.h"

class ArrayC;
class HardDriveC;
class KyxAdapterC;

// How a logical drive being built finds the hard drive at a location (channel id, device id: target in the
// low 16 bits, LUN in the high 16), and makes a placeholder for a member the device walk did not report.
class KyxDriveFinder {
public:
    virtual ~KyxDriveFinder() = default;
    virtual HardDriveC* hardDrive(uint32_t channelId, uint32_t deviceId) = 0;
    virtual HardDriveC* placeholder(uint32_t channelId, uint32_t deviceId) = 0;
};

class KyxLogicalDriveC : public LogicalDriveC {
public:
    static constexpr int32_t kStateOkay = 2;
    static constexpr uint32_t kUnset = 0x7FFFFFFF;

    // Under the controller (with an array, listed there too), state okay; registers the logical-drive
    // methods, builds the members from the record and applies the record. drives null: hard drives are
    // searched in the controller's tree. building: the volumes this drive is built as a member of.
    KyxLogicalDriveC(KyxContainerInfo* info, KyxAdapterC* controller, ArrayC* array, uint32_t logicalDriveId,
                     int32_t raidLevel, uint64_t dataSpace, KyxDriveFinder* drives = nullptr,
                     const std::vector<const KyxContainerInfo*>* building = nullptr);
    // Forgets the nested list (the records stay with the controller's list), and leaves its record and its
    // morph partner without a link to it.
    ~KyxLogicalDriveC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // The logical-drive attributes, then the morph partner, nested containers, snapshot fields, the
    // container's attributes and cache flags.
    void writeAttributes(AttributeWriter& writer) const override;

    // Name, stripe size, OS partition, caches, snapshot fields and state from the record; run again after
    // every change of the record.
    void applyRecord();

    KyxContainerInfo* getContainerInfo() const { return info; }
    // The container number (the logical-drive id of a pair's first member is the pair's number).
    uint32_t getContainerNumber() const;
    KyxAdapterC* getKyxController() const { return kyxController; }
    KyxLogicalDriveC* getMorphPartner() const { return morphPartner; }
    void setMorphPartner(KyxLogicalDriveC* partner) { morphPartner = partner; }
    // The container whose dedicated spares this drive shows: the morph partner's while a morph is at
    // status 3, else its own.
    KyxContainerInfo* getFailoverContainer() const;
    // The records of the member containers, in the order they joined.
    const std::vector<KyxContainerInfo*>& getNestedContainers() const { return nested; }
    uint64_t getDiskSetId() const { return diskSetId; }
    uint64_t getBadBlockCount() const { return badBlockCount; }
    int64_t getSnapshotTopContainer() const { return snapshotTopContainer; }
    int32_t getSnapshotType() const { return snapshotType; }
    bool isSnapshotBUMode() const { return snapshotBUMode; }
    bool isSnapshotBUComplete() const { return snapshotBUComplete; }
    uint32_t getSnapshotPartnerId() const { return snapshotPartnerId; }

private:
    class Builder;
    friend class Builder;

    void registerMethods();
    void degrade(int32_t n);

    KyxContainerInfo* info;
    KyxAdapterC* kyxController;
    KyxLogicalDriveC* morphPartner = nullptr;
    std::vector<KyxContainerInfo*> nested;
    uint64_t diskSetId = 0;
    uint64_t badBlockCount = 0;
    int64_t snapshotTopContainer = kyx::kNoSnapshotTop;
    int32_t snapshotType = 0;
    bool snapshotBUMode = false;
    bool snapshotBUComplete = false;
    uint32_t snapshotPartnerId = kUnset;
};
