/*
 * Builds, compares, classifies and prints node addresses made of six ids, where kUnset marks an id
 * that is not given. The constructors defined here leave chunkID unset, so a chunk address needs a
 * later setChunkID. getType works out the kind purely from which ids are set, and debug prints
 * that kind beside the raw numbers.
 */
#include "storlib/Addr.h"

#include <cstddef>

// A friend of Addr, because offsetof needs access to the private ids. Adding, reordering or
// resizing a field, or giving Addr a virtual method, stops the build here.
struct AddrLayout {
    static_assert(sizeof(Addr) == 24);
    static_assert(offsetof(Addr, adapterID) == 0);
    static_assert(offsetof(Addr, arrayID) == 4);
    static_assert(offsetof(Addr, logicalDriveID) == 8);
    static_assert(offsetof(Addr, channelID) == 12);
    static_assert(offsetof(Addr, deviceID) == 16);
    static_assert(offsetof(Addr, chunkID) == 20);
};
static_assert(offsetof(address, device) == 16);

Addr::Addr() { clear(); }

Addr::Addr(uint32_t adapter) {
    clear();
    adapterID = adapter;
}

Addr::Addr(uint32_t adapter, uint32_t array, uint32_t logicalDrive, uint32_t channel, uint32_t device)
    : adapterID(adapter),
      arrayID(array),
      logicalDriveID(logicalDrive),
      channelID(channel),
      deviceID(device),
      chunkID(kUnset) {}

Addr::Addr(const address& a) : Addr(a.adapter, a.array, a.logicalDrive, a.channel, a.device) {}

bool Addr::operator==(const Addr& o) const {
    return adapterID == o.adapterID && arrayID == o.arrayID && logicalDriveID == o.logicalDriveID &&
           channelID == o.channelID && deviceID == o.deviceID && chunkID == o.chunkID;
}

void Addr::clear() { adapterID = arrayID = logicalDriveID = channelID = deviceID = chunkID = kUnset; }

// An adapter id is required for every valid kind. With adapter 0, array 2 alone gives kArray, but
// array 2 plus logical drive 1 gives kInvalid.
uint8_t Addr::getType() const {
    if (adapterID == kUnset) return kInvalid;
    const bool array = arrayID != kUnset;
    const bool ld = logicalDriveID != kUnset;
    const bool channel = channelID != kUnset;
    const bool device = deviceID != kUnset;
    const bool chunk = chunkID != kUnset;

    if (array) return (ld || channel || device || chunk) ? kInvalid : kArray;
    if (ld) {
        if (channel || device) return kInvalid;
        return chunk ? kChunk : kLogicalDrive;
    }
    // A device id counts only within a channel: adapter 0, channel 1, device 5 is kDevice, becomes
    // kChunk once a chunk id is set, and is kInvalid without the channel.
    if (device) {
        if (!channel) return kInvalid;
        return chunk ? kChunk : kDevice;
    }
    if (channel) return kChannel;  // a chunk id on a channel address is not looked at
    return chunk ? kInvalid : kController;
}

void Addr::debug(FILE* stream) const {
    static const char* const kDashes = "-------------------------------------------------\n";
    const char* kind;
    switch (getType()) {
        case kController:
            kind = "ADAPTER";
            break;
        case kLogicalDrive:
            kind = "LOGICAL";
            break;
        case kDevice:
            kind = "DEVICE";
            break;
        case kChannel:
            kind = "CHANNEL";
            break;
        case kInvalid:
            kind = "INVALID";
            break;
        default:
            kind = "???";
            break;
    }
    fprintf(stream, "%s", kDashes);
    fprintf(stream, "Type                =%s\n", kind);
    // An unset id prints as 2147483647, the decimal form of kUnset.
    fprintf(stream, "getAdapterID()      =%d\n", static_cast<int>(adapterID));
    fprintf(stream, "getArrayID()        =%d\n", static_cast<int>(arrayID));
    fprintf(stream, "getLogicalDriveID() =%d\n", static_cast<int>(logicalDriveID));
    fprintf(stream, "getChannelID()      =%d\n", static_cast<int>(channelID));
    fprintf(stream, "getDeviceID()       =%d\n", static_cast<int>(deviceID));
    fprintf(stream, "%s", kDashes);
}
