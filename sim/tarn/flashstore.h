// The controller's non-volatile memory as the maker's segment commands reach it: numbered segments, each
// with a capacity, read back as written (never-written bytes read as erased flash, 0xFF). The standard
// store has the check-flags segment and a firmware segment large enough for a whole controller image.
// Faults open to tests: a write or read that fails on its k-th call, and a read-back with a corrupted byte.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnsim {

inline constexpr uint32_t kCheckFlagsSegment = 0x80000140;
inline constexpr uint32_t kFirmwareSegment = 0x90000000;

// Segment status words the store answers (0 is success).
inline constexpr uint32_t kSegmentOk = 0;
inline constexpr uint32_t kSegmentFailed = 1;
inline constexpr uint32_t kSegmentUnknown = 2;
inline constexpr uint32_t kSegmentOutOfRange = 3;

struct NvSegment {
    uint32_t capacity = 0;
    std::vector<uint8_t> bytes;  // grows to the highest byte written; beyond it the segment reads 0xFF
    uint32_t reads = 0, writes = 0;  // calls so far
};

// A failing call: the `atCall`-th read or write (0 the first, counted from when the fault is set) of the
// segment, or every call when `atCall` is empty, answers `segmentStatus` and moves no data. A
// `csmiReturnCode` other than 0 makes the controller refuse the whole request with that CSMI code instead.
struct NvFault {
    bool onWrite = true;
    uint32_t segment = kFirmwareSegment;
    std::optional<uint32_t> atCall;
    uint32_t segmentStatus = kSegmentFailed;
    uint32_t csmiReturnCode = 0;
    uint32_t calls = 0;  // calls seen since the fault was set
};

// Reads of `segment` covering byte `offset` answer that byte inverted.
struct NvCorruption {
    uint32_t segment = kFirmwareSegment;
    uint32_t offset = 0;
};

struct NvOutcome {
    uint32_t segmentStatus = kSegmentOk;
    uint32_t csmiReturnCode = 0;
};

struct FlashStore {
    std::map<uint32_t, NvSegment> segments;
    std::vector<NvFault> faults;
    std::vector<NvCorruption> corruptions;

    // A store with the check-flags segment (64 bytes, flags in byte 12) and a firmware segment of
    // `firmwareCapacity` bytes.
    static FlashStore standard(uint8_t checkFlags, uint32_t firmwareCapacity = 8u << 20);

    NvOutcome read(uint32_t segment, uint32_t offset, std::span<uint8_t> out);
    NvOutcome write(uint32_t segment, uint32_t offset, std::span<const uint8_t> data);
    // The bytes written to a segment, from offset 0 (empty when the segment is unknown).
    std::vector<uint8_t> contents(uint32_t segment) const;
};

std::string validate(const FlashStore& store);

}  // namespace tarnsim
