// The provider's diagnostic log, /var/log/vdsdbg.txt.
//
// The provider appends to the file but never creates it: an administrator switches logging on by creating
// the file and off by deleting it, while the provider runs. Each record is one open-seek-write-close
// cycle, so nothing stays open. Every record begins with a line feed and has none at its end (the file
// holds one record per line after an empty first line); no time stamp, thread or process is written.
//
// A file that cannot be opened or written disables logging silently: nothing here ever fails or throws.
// Records of concurrent threads are serialised by a lock of the log's own (taken for the write alone,
// never while any other lock is taken), so two records never share a line or land on the same offset.
#pragma once

#include <exception>

#include "platform/win32.h"
#include "storlib/Ret.h"
#include "vds/VdsException.h"

namespace vds {

// The path of the log as the provider names it (resolved on the machine's current drive).
inline constexpr const char* kDebugLogPath = "/var/log/vdsdbg.txt";

// "\n***VDS EXCEPTION CAUGHT in: <caughtIn>, THROWN in: <thrownIn>, reason=<reason>, hr=0x%08x,
//  lastError=%d"
void logVdsException(const char* caughtIn, const VdsException& e) noexcept;
// "\n***STD EXCEPTION CAUGHT in: <caughtIn>, what=<what()>"
void logStdException(const char* caughtIn, const std::exception& e) noexcept;
// "\n***HRESULT EXCEPTION CAUGHT in: <caughtIn>, hresult=0x%08x"
void logHresultException(const char* caughtIn, HRESULT hr) noexcept;
// "\n***UNKNOWN EXCEPTION CAUGHT in: <caughtIn>"
void logUnknownException(const char* caughtIn) noexcept;

// The check every kyxx result goes through: S_OK when the return code is 0; otherwise it appends
// "\n***StorLib function error: getReturn()=%d, getAPIReturn()=%d, getSenseKey()=%u, function=<function>"
// ("not specified" when function is null) and answers E_FAIL. The other fields of the Ret are not used.
HRESULT checkRet(Ret ret, const char* function = nullptr) noexcept;
// The same "StorLib function error" record, written whatever the return code (a result 0 that still
// reports a failure of the controller library).
void logRetError(Ret ret, const char* function = nullptr) noexcept;

// Appends one record of free text, formatted like printf, with the same open-write-close cycle and lock as
// the records above (the dump of what a failed LUN creation asked for goes this way).
void logText(const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Whether the log file exists now (callers that build a long record only when it will be kept).
bool debugLogExists() noexcept;

}  // namespace vds
