// A simulated SAF-TE enclosure: a processor device that answers READ BUFFER with its configuration block
// (buffer 0), its status block (buffer 1) and its device slot status (buffer 4), and takes WRITE BUFFER of
// slot operations (identify) and of device slot status. Every accepted write is recorded so tests can read
// what each slot was told; slot changes (a disk inserted or removed) can be queued to show up between polls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/tarn/scsiexchange.h"

namespace tarnsim {

struct SafteSlot {
    uint8_t deviceId = 0xFF;          // SCSI id of the device in the slot, 0xFF when empty
    bool identify = false;            // last slot operation asked for identification
    uint8_t lastOperationFlags = 0;   // flags byte of the last slot operation for this slot
    std::array<uint8_t, 3> status{};  // the three bytes of the last device slot status written for this slot
    bool occupied() const { return deviceId != 0xFF; }
};

// One accepted WRITE BUFFER, in arrival order.
struct SafteWrite {
    enum class Kind { SlotOperation, SlotStatus };
    Kind kind = Kind::SlotOperation;
    uint8_t slot = 0;            // slot operation: the slot addressed
    uint8_t flags = 0;           // slot operation: the flags byte
    std::vector<uint8_t> data;   // the whole parameter data as sent
};

// A slot change that becomes visible once the slot status has been read `afterReads` times.
struct SafteSlotChange {
    uint32_t afterReads = 0;
    uint8_t slot = 0;
    uint8_t deviceId = 0xFF;  // 0xFF removes the device
};

struct SafteEnclosure {
    std::vector<uint8_t> fans;           // one status byte per fan (0 operational)
    std::vector<uint8_t> powerSupplies;  // one status byte per power supply
    std::vector<SafteSlot> slots;
    bool doorLockPresent = false;
    uint8_t doorLock = 0x80;
    bool speakerPresent = false;
    uint8_t speaker = 0;
    std::vector<uint8_t> temperatures;  // one byte per sensor
    bool celsius = true;
    uint8_t tempFlags1 = 0, tempFlags2 = 0;

    std::vector<SafteWrite> writes;  // every accepted WRITE BUFFER
    std::vector<SafteSlotChange> pendingChanges;
    uint32_t slotStatusReads = 0;

    std::vector<uint8_t> configBlock() const;      // 64 bytes
    std::vector<uint8_t> statusBlock() const;      // fans + supplies + slots + sensors + 5 bytes
    std::vector<uint8_t> slotStatusBlock() const;  // 4 bytes per slot
    // Makes the device `deviceId` appear in (0xFF: vanish from) `slot` at once.
    bool setSlotDevice(uint8_t slot, uint8_t deviceId);
};

// Answers READ BUFFER (0x3C) and WRITE BUFFER (0x3B); any other command is rejected.
ScsiReply safteCommand(SafteEnclosure& enc, const ScsiRequest& req);

// Bytes 36 to 53 of the enclosure's INQUIRY answer: vendor-specific bytes whose "SAF-TE" text at 44 marks
// a SAF-TE processor device.
std::array<uint8_t, 18> safteInquiryTail();

// Checks what a scenario set up; an empty text means the enclosure is usable.
std::string validate(const SafteEnclosure& enc);

}  // namespace tarnsim
