/*
 * Keeps numbered flash segments in memory and answers reads and writes with a status word and a
 * CSMI code. A call looks up its segment, counts itself, lets a matching fault end it, and passes
 * the range check before bytes move. Corruptions alter the copy handed to the reader, so stored
 * bytes stay intact.
 */
#include "sim/tarn/flashstore.h"

#include <algorithm>

namespace tarnsim {

namespace {

// Finds the fault that hits this call, counting the call for every armed fault of the kind.
const NvFault* hit(std::vector<NvFault>& faults, bool onWrite, uint32_t segment) {
    const NvFault* found = nullptr;
    for (NvFault& f : faults) {
        if (f.onWrite != onWrite || f.segment != segment) continue;
        const uint32_t call = f.calls++;
        // The first match in list order wins, but the loop goes on so that later faults count this
        // call too. With faults at calls 0 and 1, the second call finds the latter's count at 1.
        if (!found && (!f.atCall || *f.atCall == call)) found = &f;
    }
    return found;
}

bool inRange(const NvSegment& s, uint32_t offset, size_t length) {
    // Subtracting after the first test avoids the wrap offset + length could have in 32 bits. With
    // capacity 64, offset 60 takes 4 bytes but not 5.
    return offset <= s.capacity && length <= s.capacity - offset;
}

}  // namespace

FlashStore FlashStore::standard(uint8_t checkFlags, uint32_t firmwareCapacity) {
    FlashStore store;
    NvSegment flags;
    flags.capacity = 64;
    flags.bytes.assign(64, 0);
    flags.bytes[12] = checkFlags;
    store.segments[kCheckFlagsSegment] = std::move(flags);
    NvSegment firmware;
    firmware.capacity = firmwareCapacity;
    store.segments[kFirmwareSegment] = std::move(firmware);
    return store;
}

NvOutcome FlashStore::read(uint32_t segment, uint32_t offset, std::span<uint8_t> out) {
    auto it = segments.find(segment);
    if (it == segments.end()) return {kSegmentUnknown, 0};
    NvSegment& s = it->second;
    ++s.reads;
    if (const NvFault* f = hit(faults, false, segment)) return {f->segmentStatus, f->csmiReturnCode};
    if (!inRange(s, offset, out.size())) return {kSegmentOutOfRange, 0};
    for (size_t i = 0; i < out.size(); ++i) {
        size_t at = size_t(offset) + i;
        out[i] = at < s.bytes.size() ? s.bytes[at] : 0xFF;
    }
    // Corruption at 65536 inverts index 36 of a read from 65500; two entries for one byte cancel
    // out.
    for (const NvCorruption& c : corruptions)
        if (c.segment == segment && c.offset >= offset && c.offset - offset < out.size())
            out[c.offset - offset] = uint8_t(~out[c.offset - offset]);
    return {};
}

NvOutcome FlashStore::write(uint32_t segment, uint32_t offset, std::span<const uint8_t> data) {
    auto it = segments.find(segment);
    if (it == segments.end()) return {kSegmentUnknown, 0};
    NvSegment& s = it->second;
    ++s.writes;
    if (const NvFault* f = hit(faults, true, segment)) return {f->segmentStatus, f->csmiReturnCode};
    if (!inRange(s, offset, data.size())) return {kSegmentOutOfRange, 0};
    const size_t end = size_t(offset) + data.size();
    // A 4-byte write at 8 into an empty segment stores 12 bytes, the first 8 as 0xFF.
    if (s.bytes.size() < end) s.bytes.resize(end, 0xFF);
    std::copy(data.begin(), data.end(), s.bytes.begin() + offset);
    return {};
}

std::vector<uint8_t> FlashStore::contents(uint32_t segment) const {
    auto it = segments.find(segment);
    return it == segments.end() ? std::vector<uint8_t>{} : it->second.bytes;
}

std::string validate(const FlashStore& store) {
    for (const auto& [id, s] : store.segments)
        if (s.bytes.size() > s.capacity) return "segment holds more than its capacity";
    // With both codes 0 the caller would see success although no data moved.
    for (const auto& f : store.faults)
        if (f.segmentStatus == kSegmentOk && f.csmiReturnCode == 0) return "a fault must fail the call";
    return {};
}

}  // namespace tarnsim
