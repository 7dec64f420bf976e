// What a sequence of controller commands has changed so far, kept so that a later refusal can take it all
// back: the records and boot blocks it overwrote, the spares it made the controller forget, the host I/O it
// blocked, the logical device it defined. A sequence that fails part-way answers the failed command's
// Ret with its step in the unsigned return and, in the signed return, the step of the first change that
// could not be taken back (0 when everything was).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "storlib/LDPath.h"
#include "storlib/Ret.h"

class ChangeJournal {
public:
    // Commands go to the controller with this adapter number; records are `recordSize` bytes for a
    // controller with `members` member slots.
    ChangeJournal(int adapter, int recordSize, uint8_t members);
    ChangeJournal(const ChangeJournal&) = delete;
    ChangeJournal& operator=(const ChangeJournal&) = delete;

    // The record on the drive at the path, into `bytes` (the record's size). The read's Ret.
    Ret readRecord(LDPath path, std::vector<uint8_t>& bytes) const;
    // Block 0 of the drive at the path, into `bytes` (512 bytes). The read's Ret.
    Ret readBootBlock(LDPath path, std::vector<uint8_t>& bytes) const;

    // Writes a record kept as bytes (all zero when `bytes` is empty) to the drive at the path.
    Ret writeRecord(LDPath path, const std::vector<uint8_t>& bytes) const;

    // A change made; taking it back is named `step` (not 0) when it fails.
    void blocked(LDPath path, uint32_t step);
    void recordWritten(LDPath path, std::vector<uint8_t> before, uint32_t step);
    void bootBlockWritten(LDPath path, std::vector<uint8_t> before, uint32_t step);
    // The controller forgot the spare at the member path, which it had been told of with this record.
    void spareForgotten(LDPath memberPath, std::vector<uint8_t> record, uint32_t step);
    // Any other change, with the command that takes it back.
    void changed(uint32_t step, std::function<Ret()> takeBack);

    // Takes back every change, the last one first; every one is tried. Answers the step of the first that
    // failed, 0 when all were taken back. The journal is empty afterwards.
    uint32_t takeBack();
    // Takes everything back and answers the failed command's Ret named by its step, with what could not be
    // taken back in the signed return.
    Ret failed(Ret r, uint32_t step);

    int recordSize() const { return recordSize_; }

private:
    struct Entry {
        uint32_t step;
        std::function<Ret()> takeBack;
    };

    int adapter_;
    int recordSize_;
    uint8_t members_;
    std::vector<Entry> entries_;
};
