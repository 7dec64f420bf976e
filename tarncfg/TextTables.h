// The words tarncfg prints for the enumeration values of the configuration tree. They are part of the
// report layout other programs read: every text is exact, and every value without a text is "Unknown".
#pragma once

#include <cstdint>

class Addr;
class HardDrive;

const char* taskStateText(int32_t state);
// Type 4 is a data scrub when the task's target has no logical drive, else a verify.
const char* taskTypeText(int32_t type, const Addr& target);
const char* controllerStatusText(int32_t status);
const char* raidLevelText(int32_t level);
const char* logicalDriveStateText(int32_t state, int32_t subState);
const char* physicalDeviceStateText(int32_t state);
const char* speedText(int32_t speed);
const char* deviceTypeText(int32_t type);
const char* writeCacheText(const HardDrive& drive);
const char* pfaText(const HardDrive& drive);
