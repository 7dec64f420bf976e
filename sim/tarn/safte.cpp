/*
 * Answers the two buffer commands of a SAF-TE enclosure from one state object. safteCommand checks
 * the opcode, CDB length and mode, then hands over to readBuffer, which builds a block afresh from
 * the state, or to writeBuffer, which updates the slots and logs the write. Slot status reads also
 * drive time: their count decides when queued slot changes take effect.
 */
#include "sim/tarn/safte.h"

#include <cstring>

namespace tarnsim {

namespace {

constexpr uint8_t kReadBuffer = 0x3C;
constexpr uint8_t kWriteBuffer = 0x3B;
constexpr uint8_t kVendorMode = 1;
constexpr uint8_t kBufferConfig = 0, kBufferStatus = 1, kBufferSlotStatus = 4;
constexpr uint8_t kWriteSlotStatus = 0x10, kPerformSlotOperation = 0x12;
constexpr uint8_t kSlotOpIdentify = 0x04;
constexpr size_t kConfigLength = 64;

// Counts that the 8-bit fields of the configuration block and the 64-slot layout can carry.
constexpr size_t kMaxCount = 255;
constexpr size_t kMaxSlots = 64;

// Runs before the current read is counted, so a change with afterReads 2 is applied at the start
// of the third slot status read. The status block shows the new device id only from then on as
// well. A change naming a slot that does not exist is dropped from the queue without effect.
void applyPendingChanges(SafteEnclosure& enc) {
    for (auto it = enc.pendingChanges.begin(); it != enc.pendingChanges.end();) {
        if (it->afterReads <= enc.slotStatusReads) {
            enc.setSlotDevice(it->slot, it->deviceId);
            it = enc.pendingChanges.erase(it);
        } else {
            ++it;
        }
    }
}

ScsiReply readBuffer(SafteEnclosure& enc, const ScsiRequest& req) {
    const auto& cdb = req.cdb;
    uint32_t length = be24(cdb, 6);
    if (be24(cdb, 3) != 0) return ScsiReply::illegal(sense::kInvalidFieldInCdb);  // buffer offset
    std::vector<uint8_t> block;
    switch (cdb[2]) {
        case kBufferConfig: block = enc.configBlock(); break;
        case kBufferStatus: block = enc.statusBlock(); break;
        case kBufferSlotStatus:
            applyPendingChanges(enc);
            ++enc.slotStatusReads;
            block = enc.slotStatusBlock();
            break;
        default: return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    }
    // The blocks carry no length of their own: a shorter read would hand back a block that silently
    // misses its tail, so it is refused rather than cut.
    if (length < block.size() || length > req.dataInRoom) return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    return ScsiReply::withData(std::move(block), length, req.dataInRoom);
}

ScsiReply writeBuffer(SafteEnclosure& enc, const ScsiRequest& req) {
    const auto& cdb = req.cdb;
    uint32_t length = be24(cdb, 6);
    if (cdb[2] != 0 || be24(cdb, 3) != 0) return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    // Length 0 must be refused because data[0] selects the operation below, and first(length)
    // requires that many bytes to be present.
    if (length == 0 || length > req.dataOut.size()) return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    std::span<const uint8_t> data = req.dataOut.first(length);
    SafteWrite w;
    w.data.assign(data.begin(), data.end());
    switch (data[0]) {
        case kPerformSlotOperation: {
            // Three bytes are needed: operation code, slot index and flags.
            if (length < 3) return ScsiReply::illegal(sense::kParameterListLength);
            if (data[1] >= enc.slots.size()) return ScsiReply::illegal(sense::kInvalidFieldInParameters);
            SafteSlot& slot = enc.slots[data[1]];
            // Each slot operation sets the identify state anew, so flags without bit 0x04 switch
            // it off.
            slot.identify = (data[2] & kSlotOpIdentify) != 0;
            slot.lastOperationFlags = data[2];
            w.kind = SafteWrite::Kind::SlotOperation;
            w.slot = data[1];
            w.flags = data[2];
            break;
        }
        case kWriteSlotStatus: {
            // One operation byte is followed by three bytes per slot, so 8 slots need 25 bytes and
            // slot 2 takes bytes 7 to 9. Extra bytes are accepted and kept only in the log.
            if (length < 1 + 3 * enc.slots.size()) return ScsiReply::illegal(sense::kParameterListLength);
            for (size_t i = 0; i < enc.slots.size(); ++i)
                std::memcpy(enc.slots[i].status.data(), &data[1 + 3 * i], 3);
            w.kind = SafteWrite::Kind::SlotStatus;
            break;
        }
        default: return ScsiReply::illegal(sense::kInvalidFieldInParameters);
    }
    // Refused writes return earlier, before any slot is changed, so the log and the slot state
    // stay in step.
    enc.writes.push_back(std::move(w));
    return ScsiReply::good();
}

}  // namespace

std::vector<uint8_t> SafteEnclosure::configBlock() const {
    std::vector<uint8_t> b(kConfigLength, 0);
    // The counts tell the host how to split the status block, which has no lengths inside. They
    // fit one byte only within the limits that validate checks.
    b[0] = uint8_t(fans.size());
    b[1] = uint8_t(powerSupplies.size());
    b[2] = uint8_t(slots.size());
    b[3] = doorLockPresent ? 1 : 0;
    b[4] = uint8_t(temperatures.size());
    b[5] = speakerPresent ? 1 : 0;
    b[6] = celsius ? 0x80 : 0;
    return b;
}

// Field positions shift with the counts. With 2 fans, 2 supplies, 8 slots and 2 sensors, the slot
// ids start at byte 4, the door lock is byte 12, the speaker 13, the temperatures 14 and 15, and
// the block is 19 bytes long.
std::vector<uint8_t> SafteEnclosure::statusBlock() const {
    std::vector<uint8_t> b;
    b.reserve(fans.size() + powerSupplies.size() + slots.size() + temperatures.size() + 5);
    b.insert(b.end(), fans.begin(), fans.end());
    b.insert(b.end(), powerSupplies.begin(), powerSupplies.end());
    for (const auto& s : slots) b.push_back(s.deviceId);
    // An absent door lock or speaker still takes its byte, which keeps the temperatures at the
    // offset the counts imply.
    b.push_back(doorLockPresent ? doorLock : 0x80);
    b.push_back(speakerPresent ? speaker : 0);
    b.insert(b.end(), temperatures.begin(), temperatures.end());
    b.push_back(tempFlags1);
    b.push_back(tempFlags2);
    b.push_back(0);  // reserved
    return b;
}

std::vector<uint8_t> SafteEnclosure::slotStatusBlock() const {
    std::vector<uint8_t> b(4 * slots.size(), 0);
    for (size_t i = 0; i < slots.size(); ++i) {
        const SafteSlot& s = slots[i];
        // Bytes 0-2 echo what the host last wrote for the slot; byte 3 reports what the slot holds.
        std::memcpy(&b[4 * i], s.status.data(), 3);
        b[4 * i + 3] = s.occupied() ? 0x01 : 0x00;
    }
    return b;
}

bool SafteEnclosure::setSlotDevice(uint8_t slot, uint8_t deviceId) {
    if (slot >= slots.size()) return false;
    slots[slot].deviceId = deviceId;
    // Removal clears the identify state and the written status, so the next device does not
    // inherit them. Putting in another id directly, without 0xFF in between, keeps both.
    if (deviceId == 0xFF) {
        slots[slot].identify = false;
        slots[slot].status = {};
    }
    return true;
}

ScsiReply safteCommand(SafteEnclosure& enc, const ScsiRequest& req) {
    if (req.cdb.empty()) return ScsiReply::illegal(sense::kInvalidOpcode);
    const uint8_t op = req.cdb[0];
    if (op != kReadBuffer && op != kWriteBuffer) return ScsiReply::illegal(sense::kInvalidOpcode);
    // The handlers read CDB bytes up to 8 without checking the size themselves, so this test must
    // come before them.
    if (req.cdb.size() < 10) return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    if ((req.cdb[1] & 0x07) != kVendorMode) return ScsiReply::illegal(sense::kInvalidFieldInCdb);
    return op == kReadBuffer ? readBuffer(enc, req) : writeBuffer(enc, req);
}

std::array<uint8_t, 18> safteInquiryTail() {
    // Index 0 stands for INQUIRY byte 36, hence 44 - 36 = 8 for the text and 50 - 36 = 14 for the
    // revision, which ends exactly at the last byte.
    std::array<uint8_t, 18> t{};
    std::memcpy(&t[8], "SAF-TE", 6);  // INQUIRY bytes 44-49
    std::memcpy(&t[14], "1.00", 4);   // interface revision, bytes 50-53
    return t;
}

std::string validate(const SafteEnclosure& enc) {
    // With 256 fans the configuration block would announce 0 while the status block still carried
    // 256 bytes for them.
    if (enc.fans.size() > kMaxCount || enc.powerSupplies.size() > kMaxCount ||
        enc.temperatures.size() > kMaxCount)
        return "at most 255 fans, power supplies and temperature sensors";
    if (enc.slots.size() > kMaxSlots) return "at most 64 slots";
    return {};
}

}  // namespace tarnsim
