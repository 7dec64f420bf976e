/*
 * Keeps an undo list for a sequence of controller commands. The caller reads the old record or
 * boot block, issues its command, then registers the change with the old bytes; each registration
 * stores a function that sends the reversing command. On a refusal, failed runs the list backwards
 * and reports the outcome in the Ret. Destroying the journal undoes nothing.
 */
#include "tarn/ChangeJournal.h"

#include <utility>

#include "tarn/QrnCommands.h"
#include "tarn/QrnMetaData.h"

namespace {
constexpr int kBlockSize = 512;
}

ChangeJournal::ChangeJournal(int adapter, int recordSize, uint8_t members)
    : adapter_(adapter), recordSize_(recordSize), members_(members) {}

Ret ChangeJournal::readRecord(LDPath path, std::vector<uint8_t>& bytes) const {
    QrnMetaData record(recordSize_, members_);
    QrnReadMetaData read(adapter_, path, recordSize_);
    const Ret r = read.readFromDevice(record);
    // Filled even when the read failed, so the caller must check the Ret before keeping these
    // bytes for an undo.
    bytes.assign(record.getBytes(), record.getBytes() + record.getSize());
    return r;
}

Ret ChangeJournal::readBootBlock(LDPath path, std::vector<uint8_t>& bytes) const {
    QrnReadDevice read(adapter_, path, 0);
    // Zeros first, so the caller gets 512 bytes even after a failed or short read.
    bytes.assign(kBlockSize, 0);
    if (read.isOK() && read.getDataSize() >= kBlockSize)
        bytes.assign(read.getData(), read.getData() + kBlockSize);
    return read.getResult();
}

Ret ChangeJournal::writeRecord(LDPath path, const std::vector<uint8_t>& bytes) const {
    QrnMetaData record(recordSize_, members_);
    // Bytes of any other size are not copied, and the record is written as it was constructed.
    if (bytes.size() == size_t(recordSize_)) record.copyFrom(bytes.data());
    QrnWriteMetaData write(adapter_, path, recordSize_);
    return write.writeToDevice(record);
}

void ChangeJournal::blocked(LDPath path, uint32_t step) {
    const int adapter = adapter_;
    changed(step, [adapter, path] {
        QrnBlockUnblockIO io(adapter, path);
        return io.unblock();
    });
}

void ChangeJournal::recordWritten(LDPath path, std::vector<uint8_t> before, uint32_t step) {
    // Capturing this is sound because the journal cannot be copied and its entries never leave it.
    changed(step, [this, path, before = std::move(before)] { return writeRecord(path, before); });
}

void ChangeJournal::bootBlockWritten(LDPath path, std::vector<uint8_t> before, uint32_t step) {
    const int adapter = adapter_;
    // Pads or cuts to the whole block the undo will write.
    before.resize(kBlockSize, 0);
    changed(step, [adapter, path, before = std::move(before)] {
        QrnWriteDevice write(adapter, path);
        return write.write(before.data(), 0);
    });
}

void ChangeJournal::spareForgotten(LDPath memberPath, std::vector<uint8_t> record, uint32_t step) {
    const int adapter = adapter_;
    changed(step, [adapter, memberPath, record = std::move(record)] {
        QrnCreateSpare create(adapter, memberPath, static_cast<int>(record.size()));
        return create.create(record.data(), static_cast<int>(record.size()));
    });
}

void ChangeJournal::changed(uint32_t step, std::function<Ret()> takeBack) {
    entries_.push_back(Entry{step, std::move(takeBack)});
}

uint32_t ChangeJournal::takeBack() {
    uint32_t first = 0;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        // With changes 1, 2 and 3, the order is 3, 2, 1; if 3 and 1 fail, the answer is 3. Step 0
        // would read as success.
        if (it->takeBack().getReturn() != Ret::kSuccess && first == 0) first = it->step;
    }
    entries_.clear();
    return first;
}

Ret ChangeJournal::failed(Ret r, uint32_t step) {
    r.setSignedReturn(static_cast<int32_t>(takeBack()));
    return atStep(r, step);
}
