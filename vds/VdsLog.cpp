#include "vds/VdsLog.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/machine_root.h"

namespace vds {

namespace {

// Without it two threads would each seek to the same end of file and the later write would overwrite the
// earlier record. Held only around one record's open-write-close; no other lock is taken inside it.
std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

const char* text(const char* s) { return s ? s : ""; }

void writeRecord(const char* format, va_list args) noexcept {
    try {
        std::lock_guard<std::mutex> hold(logMutex());
        // "r+": the file is never created or truncated here; a missing file (or one we may not open) means
        // logging is off.
        FILE* file = stor::platform::fopen(kDebugLogPath, "r+");
        if (file == nullptr) return;
        if (std::fseek(file, 0, SEEK_END) == 0) std::vfprintf(file, format, args);
        std::fclose(file);
    } catch (...) {
        // The lock or the path could not be had: the record is dropped, as when the file is missing.
    }
}

void writeRecord(const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    writeRecord(format, args);
    va_end(args);
}

}  // namespace

void logVdsException(const char* caughtIn, const VdsException& e) noexcept {
    writeRecord("\n***VDS EXCEPTION CAUGHT in: %s, THROWN in: %s, reason=%s, hr=0x%08x, lastError=%d",
                text(caughtIn), text(e.getThrownIn()), text(e.getReason()),
                static_cast<unsigned>(static_cast<uint32_t>(e.getResult())),
                static_cast<int>(static_cast<int32_t>(e.getLastError())));
}

void logStdException(const char* caughtIn, const std::exception& e) noexcept {
    const char* what = nullptr;
    try {
        what = e.what();
    } catch (...) {
    }
    writeRecord("\n***STD EXCEPTION CAUGHT in: %s, what=%s", text(caughtIn), text(what));
}

void logHresultException(const char* caughtIn, HRESULT hr) noexcept {
    writeRecord("\n***HRESULT EXCEPTION CAUGHT in: %s, hresult=0x%08x", text(caughtIn),
                static_cast<unsigned>(static_cast<uint32_t>(hr)));
}

void logUnknownException(const char* caughtIn) noexcept {
    writeRecord("\n***UNKNOWN EXCEPTION CAUGHT in: %s", text(caughtIn));
}

void logRetError(Ret ret, const char* function) noexcept {
    writeRecord("\n***StorLib function error: getReturn()=%d, getAPIReturn()=%d, getSenseKey()=%u, function=%s",
                static_cast<int>(ret.getReturn()), static_cast<int>(ret.getAPIReturn()),
                static_cast<unsigned>(ret.getSenseKey()), function ? function : "not specified");
}

HRESULT checkRet(Ret ret, const char* function) noexcept {
    if (ret.getReturn() == 0) return S_OK;
    logRetError(ret, function);
    return E_FAIL;
}

void logText(const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    writeRecord(format, args);
    va_end(args);
}

bool debugLogExists() noexcept {
    try {
        FILE* file = stor::platform::fopen(kDebugLogPath, "r");
        if (file == nullptr) return false;
        std::fclose(file);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace vds
