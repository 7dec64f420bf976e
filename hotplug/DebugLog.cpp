/*
 * Writes time-stamped diagnostic messages to a stream chosen by marker files. The first write()
 * calls open() to choose it; without a usable stream, messages are dropped. One mutex covers the
 * check and the whole message, so threads cannot interleave their text, and reset() makes the next
 * message look for the markers again.
 */
#include "hotplug/DebugLog.h"

#include <cstdarg>
#include <ctime>

#include "platform/machine_root.h"
#include "platform/seam.h"

DebugLog::~DebugLog() {
    // Only a file opened here is closed; stderr belongs to the process.
    if (ownsStream_ && stream_) std::fclose(stream_);
}

void DebugLog::reset() {
    std::lock_guard guard(mutex_);
    if (ownsStream_ && stream_) std::fclose(stream_);
    stream_ = nullptr;
    ownsStream_ = false;
    checked_ = false;
}

void DebugLog::open() {
    checked_ = true;
    bool toStderr = false, toFile = false;
    if (FILE* marker = stor::platform::fopen("c:\\I_NEED_DEBUG_INTO_STDERR.txt", "r")) {
        toStderr = true;
        std::fclose(marker);
    }
    if (FILE* marker = stor::platform::fopen("c:\\I_NEED_DEBUG_INTO_FILE.txt", "r")) {
        toFile = true;
        std::fclose(marker);
    }
    // The file wins when both markers exist, and a failed open does not fall back to stderr.
    if (toFile) {
#ifdef _WIN32
        stream_ = stor::platform::fopen("c:\\debuginfo.txt", "wt+");
#else
        stream_ = stor::platform::fopen("c:\\debuginfo.txt", "w+");
#endif
        ownsStream_ = stream_ != nullptr;
    } else if (toStderr) {
        stream_ = stderr;
    }
}

void DebugLog::write(const char* format, ...) {
    std::lock_guard guard(mutex_);
    if (!checked_) open();
    if (!stream_) return;
    time_t now = stor::seam::time();
    struct tm local {};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    std::fprintf(stream_, "%02d:%02d:%02d | ", local.tm_hour, local.tm_min, local.tm_sec);
    va_list args;
    va_start(args, format);
    std::vfprintf(stream_, format, args);
    va_end(args);
    std::fflush(stream_);
}

DebugLog& pluginLog() {
    static DebugLog log;
    return log;
}
