// The codes the MIB answers for the agent's values (remaps) and the channel transfer speeds. The row
// builders of MibTables.cpp use them; they are declared here so each mapping can be checked on its own.
#pragma once

#include <cstdint>

namespace stor::snmp {

int32_t remapStatus(int32_t value);
int32_t remapAdapterStatus(int32_t value);
int32_t remapAlarm(int32_t value);
int32_t remapBattery(int32_t value);
int32_t remapItemStatus(int32_t value);  // fans, power supplies, temperature sensors
int32_t remapChannelType(int32_t value);
struct DeviceTypeCode {
    int32_t type;
    int32_t deviceClass;
};
DeviceTypeCode remapDeviceType(int32_t value);
int32_t remapSmart(const char* smartError);
int32_t remapSpeaker(int32_t value);
int32_t remapDoorLock(int32_t value);
int32_t remapHotSpareType(int32_t value);
int32_t remapRaidLevel(int32_t value);
int32_t remapTask(int32_t value);
int32_t remapPriority(int32_t value);
int32_t remapLogicalDriveState(int32_t state, int32_t substate);
int32_t remapWriteCache(int32_t value);

struct TransferSpeed {
    const char* text;
    int32_t megabytesPerSecond;
};
TransferSpeed transferSpeed(int32_t code);

}  // namespace stor::snmp
