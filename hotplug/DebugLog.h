// The plug-in's diagnostic log, switched on by a marker file on drive C: ("c:\I_NEED_DEBUG_INTO_FILE.txt"
// sends it to "c:\debuginfo.txt", emptied when the process first logs; "c:\I_NEED_DEBUG_INTO_STDERR.txt" to
// standard error). The markers are looked for once, at the first message.
#pragma once

#include <cstdio>
#include <mutex>

class DebugLog {
public:
    ~DebugLog();
    // One message, preceded by the local time as "hh:mm:ss | ", flushed at once.
    void write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Forgets the marker check (tests run several machine roots in one process).
    void reset();

private:
    void open();
    std::mutex mutex_;
    bool checked_ = false;
    FILE* stream_ = nullptr;
    bool ownsStream_ = false;
};

// The log of the plug-in's process.
DebugLog& pluginLog();
