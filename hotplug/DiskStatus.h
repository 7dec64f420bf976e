// The disk-status record that baywarden owns and the storage plug-in fills, and the plug-in's exports.
#pragma once

#include <cstddef>
#include <cstdint>

// Four slot masks; bit n stands for slot n.
struct DiskStatus {
    uint32_t present;
    uint32_t ok;
    uint32_t failed;
    uint32_t rebuilding;
};
static_assert(sizeof(DiskStatus) == 16);
static_assert(offsetof(DiskStatus, present) == 0);
static_assert(offsetof(DiskStatus, ok) == 4);
static_assert(offsetof(DiskStatus, failed) == 8);
static_assert(offsetof(DiskStatus, rebuilding) == 12);

// The plug-in's exports, plain C calling without name decoration.
using GetDiskStatusProc = int (*)(DiskStatus* record, int size);
using RescanDiskProc = int (*)();
using ParseResultProc = int (*)(DiskStatus* record, int size, const char* text, int length);
