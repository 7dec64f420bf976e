// The controller's log records (as KyxGetNvramEventLog, KyxGetDeadDriveLog and KyxGetDriveErrorTable fill
// them) through the log writers getControllerLog uses. Input: one byte choosing the log (mod 3: NVRAM event
// log, dead-drive log, drive error table), four bytes of the entry count the controller answers
// (little-endian; the NVRAM log keeps its count in its own first byte), then the record (zero-padded).
// Every text must stay plain ASCII, one element per line, with every value closed.
#include <cstdint>
#include <cstring>
#include <memory>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/ops/KyxControllerLog.h"

namespace {

template <class Record>
std::unique_ptr<Record> recordOf(const uint8_t* data, size_t size) {
    auto record = std::make_unique<Record>();
    std::memset(static_cast<void*>(record.get()), 0, sizeof(Record));
    std::memcpy(static_cast<void*>(record.get()), data, size < sizeof(Record) ? size : sizeof(Record));
    return record;
}

void check(const char* text, size_t length, size_t maxLines) {
    size_t lines = 0, quotes = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 128 || (c < 32 && c != '\t' && c != '\n')) __builtin_trap();
        quotes += c == '"';
        if (c == '\n') {
            if (quotes % 2 != 0) __builtin_trap();
            ++lines;
        }
    }
    if (length > 0 && text[length - 1] != '\n') __builtin_trap();
    if (lines > maxLines) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const unsigned which = data[0] % 3;
    uint32_t count = 0;
    std::memcpy(&count, data + 1, 4);
    data += 5;
    size -= 5;
    ApiXmlWriter out(256);
    size_t maxLines = 0;
    if (which == 0) {
        const auto log = recordOf<KYX_NVRAM_LOG>(data, size);
        kyx::writeNvramEventLog(1, *log, out);
        maxLines = 2 + KYX_NVRAM_LOG_MAX_ENTRIES;
    } else if (which == 1) {
        const auto log = recordOf<kyx::KyxDeadDriveLog>(data, size);
        kyx::writeDeadDriveEntries(1, *log, count, out);
        maxLines = kyx::kDeadDriveLogEntries;
    } else {
        const auto log = recordOf<kyx::KyxDriveErrorLog>(data, size);
        kyx::writeDriveErrorEntries(1, *log, count, out);
        maxLines = kyx::kDriveErrorLogEntries;
    }
    check(out.getStream().getText(), out.getStream().getLength(), maxLines);
    return 0;
}
