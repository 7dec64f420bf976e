// The small conversions every part of the Kyx controller side shares: the controller library's texts, its
// container types against RAID levels, priorities and stripe sizes, channel and device speed codes, and the
// controller rules read from its general information (alarm, battery, feature map).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kyx/api/kyxapi.h"

namespace kyx {

// Wide text of at most `count` characters (or up to its first zero) to one byte per character; characters
// of 128 and above become '?'.
std::string wideToText(const WCHAR* wide, size_t count);

// Removes trailing blanks and characters 9 to 13 in place.
void trimTrailing(std::string& text);
void trimTrailing(char* text);

// A blank-padded fixed field of at most n bytes as text: bytes 1 to 31 become '?', a zero byte ends it,
// trailing bytes of 32 and below go.
std::string cleanFixedField(const char* field, size_t n);

// The RAID level of a container (EnumRaidLevel's number; 0x7FFFFFFF for an unknown type). The extended type
// counts when it is not 0; concatenations and volumes of fewer than two partitions are plain volumes.
int32_t raidLevelOfContainer(uint32_t type, uint32_t extendedType, uint32_t partitionCount);
// The container type that creates a RAID level with an init method; 0 when the level cannot be created.
uint32_t containerTypeForRaidLevel(int32_t raidLevel, int32_t initMethod);
// The container delay of a priority: high 50, low 100, anything else 0 (the controller's default).
uint32_t delayOfPriority(int32_t priority);
// A stripe size in kilobytes as bytes; 0 to 3 ask for the controller's default (0).
uint32_t stripeSizeInBytes(int32_t stripeSize);

// "top.second-lowest" of a version word, each byte in decimal (0x05020004 gives "5.2-4").
std::string versionText(uint32_t version);

// The channel node a channel record makes.
enum class ChannelKind { Scsi, Ata, Fibre, Sata, Sas };
// The channel type code of a channel record (type and speed).
int32_t channelTypeCode(uint32_t channelType, uint32_t speed);
ChannelKind channelKindOfCode(int32_t code);

// The device interface a device record gets on a channel of a type code.
enum class InterfaceKind { Scsi, Fibre, Sata, Sas };
struct DeviceSpeed {
    InterfaceKind kind;
    int32_t speed;
    bool operator==(const DeviceSpeed&) const = default;
};
// protocol 2 (SATA) on a SAS channel gives a SATA interface.
DeviceSpeed deviceSpeed(int32_t channelCode, uint32_t transferSpeed, uint32_t protocol);

// The controller alarm's state from the supported-options word and the alarm read (null when it was not
// read or failed): 0 no alarm, 1 enabled, 2 disabled.
bool alarmReadable(uint32_t supportedOptions);
int32_t alarmStateOf(uint32_t supportedOptions, const KYX_ALARM_REQUEST* answer);

// The battery as the controller reports it; the figures are only set when their valid bits are.
struct BatteryReading {
    int32_t status = 1;
    bool temperatureWarning = false;
    std::optional<uint32_t> currentDraw, fullCapacity, remainingCapacity;
};
// From the battery read; null (the read failed) leaves the battery as constructed (status 1).
BatteryReading batteryReadingOf(const KYX_BATTERY_INFO* record);

// The feature map of a controller from its general information, in the order it is filled. vendor and
// model select the RAID-50 exclusions.
std::vector<std::pair<const char*, int32_t>> controllerFeatures(const KYX_GENERAL_INFO& info, const char* vendor,
                                                                const char* model);

// The data scrub rate of a verify rate: 1, 2, 3 give 0, 1, 2; any other keeps the current rate.
int32_t scrubRateOf(uint32_t verifyRate, int32_t current);

}  // namespace kyx
