// The address of one node of the configuration tree, and ordered lists of addresses.
// Addr crosses library boundaries by reference: its 24-byte layout is fixed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// The plain five-word address record some interfaces carry; the chunk id is implied unset.
struct address {
    uint32_t adapter;
    uint32_t array;
    uint32_t logicalDrive;
    uint32_t channel;
    uint32_t device;
};
static_assert(sizeof(address) == 20);

class Addr {
public:
    static constexpr uint32_t kUnset = 0x7FFFFFFF;

    // Kinds answered by getType.
    static constexpr uint8_t kController = 0;
    static constexpr uint8_t kArray = 1;
    static constexpr uint8_t kLogicalDrive = 2;
    static constexpr uint8_t kDevice = 3;
    static constexpr uint8_t kChannel = 4;
    static constexpr uint8_t kChunk = 5;
    static constexpr uint8_t kInvalid = 6;

    Addr();
    explicit Addr(uint32_t adapter);
    Addr(uint32_t adapter, uint32_t array, uint32_t logicalDrive, uint32_t channel, uint32_t device);
    Addr(const address& a);
    Addr(const Addr&) = default;
    Addr& operator=(const Addr&) = default;

    bool operator==(const Addr& other) const;
    bool operator!=(const Addr& other) const { return !(*this == other); }

    uint32_t getAdapterID() const { return adapterID; }
    uint32_t getArrayID() const { return arrayID; }
    uint32_t getLogicalDriveID() const { return logicalDriveID; }
    uint32_t getChannelID() const { return channelID; }
    uint32_t getDeviceID() const { return deviceID; }
    uint32_t getChunkID() const { return chunkID; }
    void setAdapterID(uint32_t id) { adapterID = id; }
    void setArrayID(uint32_t id) { arrayID = id; }
    void setLogicalDriveID(uint32_t id) { logicalDriveID = id; }
    void setChannelID(uint32_t id) { channelID = id; }
    void setDeviceID(uint32_t id) { deviceID = id; }
    void setChunkID(uint32_t id) { chunkID = id; }

    // Every id unset.
    void clear();

    // The kind of node the set ids name (kController .. kInvalid).
    uint8_t getType() const;
    bool isValid() const { return getType() != kInvalid; }
    const char* typeName() const { return "Addr"; }
    const char* serializedName() const { return "Addr"; }

    // Dump of the kind and the first five ids.
    void debug(FILE* stream) const;

private:
    uint32_t adapterID;
    uint32_t arrayID;
    uint32_t logicalDriveID;
    uint32_t channelID;
    uint32_t deviceID;
    uint32_t chunkID;

    friend struct AddrLayout;
};

class AddrCollection {
public:
    using const_iterator = std::vector<Addr>::const_iterator;
    using iterator = std::vector<Addr>::iterator;

    AddrCollection() = default;
    AddrCollection(const AddrCollection&) = default;
    AddrCollection& operator=(const AddrCollection&) = default;

    bool operator==(const AddrCollection& other) const { return items == other.items; }
    bool operator!=(const AddrCollection& other) const { return !(*this == other); }

    void addAddr(const Addr& a) { items.push_back(a); }
    void push_back(const Addr& a) { items.push_back(a); }
    // The index must be below getAddrCount().
    Addr getAddr(size_t i) const { return items[i]; }
    size_t getAddrCount() const { return items.size(); }
    size_t size() const { return items.size(); }

    iterator begin() { return items.begin(); }
    iterator end() { return items.end(); }
    const_iterator begin() const { return items.begin(); }
    const_iterator end() const { return items.end(); }

private:
    std::vector<Addr> items;
};
