// A logical drive of a controller, built from chunks: data chunks on hard drives or, for a volume of
// logical drives, on member logical drives. It owns the data chunks it consumes; a chunk it holds for
// another logical drive is handed over to that one when this drive dies first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kyx/core/StorObjectC.h"

class AdapterC;
class ArrayC;
class HardDriveC;

class LogicalDriveC : public StorObjectC {
public:
    // Adds itself to the controller with the parent link; with an array, the array lists it.
    LogicalDriveC(AdapterC* controller, ArrayC* array, uint32_t logicalDriveId, int32_t raidLevel,
                  uint64_t dataSpace, uint64_t paritySpace, int32_t state, bool blockedAccess);
    // Leaves its array, the consumer records of its hard drives and the lists of its parent and controller;
    // hands over the chunks it holds for other consumers and deletes every other child (its own data
    // chunks and the member logical drives moved under it among them).
    ~LogicalDriveC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // The element name is fixed here: subclasses that give their own type name keep it.
    const char* serializedName() const override { return "LogicalDrive"; }
    // adapterID, arrayID (2147483647 without array), logicalDriveID, logicalName, state, subState, raidLevel,
    // dataSpace, paritySpace, blockedAccess, stripeSize, osPartition ("unknown" for 2, else "true" or
    // "false"), readCacheSetting, writeCacheSetting, writeCacheState.
    void writeAttributes(AttributeWriter& writer) const override;
    // The logical-drive id; the walk goes on to the controller the drive was built for, so a member moved
    // under a volume keeps its own address.
    StorObjectC* addToAddr(Addr& addr) const override;

    AdapterC* getController() const { return controller; }
    ArrayC* getArray() const { return array; }
    // Only the link: a previous array that lists the drive lets it go.
    void setArray(ArrayC* value);
    uint32_t getLogicalDriveId() const { return logicalDriveId; }
    void setLogicalDriveId(uint32_t value) { logicalDriveId = value; }
    const char* getName() const { return name.c_str(); }
    void setName(const char* text) { name = text != nullptr ? text : ""; }
    int32_t getState() const { return state; }
    void setState(int32_t value) { state = value; }
    int32_t getSubState() const { return subState; }
    void setSubState(int32_t value) { subState = value; }
    int32_t getRaidLevel() const { return raidLevel; }
    void setRaidLevel(int32_t value) { raidLevel = value; }
    uint64_t getDataSpace() const { return dataSpace; }
    void setDataSpace(uint64_t value) { dataSpace = value; }
    uint64_t getParitySpace() const { return paritySpace; }
    void setParitySpace(uint64_t value) { paritySpace = value; }
    bool isBlockedAccess() const { return blockedAccess; }
    void setBlockedAccess(bool value) { blockedAccess = value; }
    int32_t getStripeSize() const { return stripeSize; }
    void setStripeSize(int32_t value) { stripeSize = value; }
    // 0 no, 2 unknown, anything else yes.
    int32_t getOsPartition() const { return osPartition; }
    void setOsPartition(int32_t value) { osPartition = value; }
    int32_t getReadCacheSetting() const { return readCacheSetting; }
    void setReadCacheSetting(int32_t value) { readCacheSetting = value; }
    int32_t getWriteCacheSetting() const { return writeCacheSetting; }
    void setWriteCacheSetting(int32_t value) { writeCacheSetting = value; }
    int32_t getWriteCacheState() const { return writeCacheState; }
    void setWriteCacheState(int32_t value) { writeCacheState = value; }

    // The hard drives that list this drive as a consumer (HardDriveC::addConsumer keeps this up to date).
    void noteConsumedDrive(HardDriveC* drive);
    void forgetConsumedDrive(HardDriveC* drive);

private:
    AdapterC* controller;
    ArrayC* array = nullptr;
    uint32_t logicalDriveId;
    std::string name;
    int32_t state;
    int32_t subState = 0x7FFFFFFF;
    int32_t raidLevel;
    uint64_t dataSpace;
    uint64_t paritySpace;
    bool blockedAccess;
    int32_t stripeSize = 1;
    int32_t osPartition = 0;
    int32_t readCacheSetting = 0;
    int32_t writeCacheSetting = 0;
    int32_t writeCacheState = 1;
    std::vector<HardDriveC*> consumedDrives;
};
