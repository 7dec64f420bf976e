// Arrays: sets of member drives of one controller.
#pragma once

#include <cstdint>
#include <vector>

#include "storlib/RaidObject.h"
#include "storlib/Ret.h"

class Adapter;
class HardDrive;
class Progress;

class Array : public RaidObject {
public:
    Array();
    // size and freeSpace are sector counts as the controller reports them (unsigned 32-bit).
    Array(Adapter* controller, int arrayID, uint32_t size, uint32_t freeSpace, int nestedLevel);
    Array(const Array& other);
    // Copies everything but the controller link.
    Array& operator=(const Array& other);
    ~Array() override;

    using RaidObject::operator==;
    bool operator==(const Addr& a) const override;
    // Same id, size, free space and nesting level.
    bool operator==(const Array& other) const;

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "Array"; }
    const char* serializedName() const override { return "Array"; }

    virtual Ret deleteArray();
    virtual Ret increaseSize();
    virtual Ret getProgress(Progress& progress);
    virtual Ret modifyRaidLevel();
    virtual Ret synchronize();

    Adapter* getAdapter() const { return controller; }
    int getArrayID() const { return arrayID; }
    uint32_t getSize() const { return size; }
    uint32_t getFreeSpace() const { return freeSpace; }
    int getNestedLevel() const { return nestedLevel; }
    int getStripeSize() const { return stripeSize; }
    void setStripeSize(int s) { stripeSize = s; }

    // Appends the drive of every chunk below this array (once per chunk); the vector is not cleared.
    void getHardDrives(std::vector<HardDrive*>& drives);

protected:
    Adapter* controller = nullptr;
    int arrayID = 0;
    uint32_t size = 0;
    uint32_t freeSpace = 0;
    int nestedLevel = 0;
    int stripeSize = 0;
};

class BasicArray : public Array {
public:
    BasicArray();
    BasicArray(Adapter* controller, int arrayID, uint32_t size, uint32_t freeSpace);
    BasicArray(const BasicArray& other);
    BasicArray& operator=(const BasicArray& other) = default;
    ~BasicArray() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "BasicArray"; }
    const char* serializedName() const override { return "Array"; }
};

// The drives a node's chunks lie on, looked up on the node's controller.
void collectChunkDrives(RaidObject* node, Adapter* controller, std::vector<HardDrive*>& drives);
