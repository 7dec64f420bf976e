// storkyx's entry points: the XML command entry, the shutdown entry and the typed kyxx functions, each
// over the one library object of the process.
//
// One recursive lock serialises every entry point, creation of the library object included: the library
// object and its tree are not safe for two callers at once, and programs do call from several threads.
// It is recursive because entry points call other entry points (the Java bridge's shutdown calls
// kyxFinish; array deletion calls disk-set deletion).
#include <algorithm>
#include <mutex>
#include <new>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/kyxx.h"
#include "kyx/ops/KyxLibraryMethods.h"

namespace {

constexpr int kNoLibrary = -11;
constexpr int kBufferTooSmall = -14;
// The smallest caller buffer a text result is written into.
constexpr KyxxULong kMinimumBuffer = 64;

std::recursive_mutex& entryLock() {
    static std::recursive_mutex lock;
    return lock;
}

using EntryGuard = std::lock_guard<std::recursive_mutex>;

// Empty at load; made by the first creating call, deleted only by kyxFinish.
KyxStorLibC* library = nullptr;

KyxStorLibC* ensureLibrary() {
    if (library == nullptr) {
        try {
            library = newKyxStorLib();
        } catch (...) {
            library = nullptr;
        }
    }
    return library;
}

}  // namespace

extern "C" {

KYXX_ENTRY int kyxExecute(const char* execText, KyxxULong execLength, const char* paramText,
                          KyxxULong paramLength, char* dataBuffer, KyxxULong* dataLength, char* statusBuffer,
                          KyxxULong* statusLength) {
    EntryGuard guard(entryLock());
    if (ensureLibrary() == nullptr) return kNoLibrary;
    // The library object counts in the platform's unsigned long; the interface's cells are 32 bits.
    unsigned long data = dataLength != nullptr ? *dataLength : 0;
    unsigned long status = statusLength != nullptr ? *statusLength : 0;
    const int result = library->execute(execText, execLength, paramText, paramLength, dataBuffer,
                                        dataLength != nullptr ? &data : nullptr, statusBuffer,
                                        statusLength != nullptr ? &status : nullptr);
    if (dataLength != nullptr) *dataLength = static_cast<KyxxULong>(data);
    if (statusLength != nullptr) *statusLength = static_cast<KyxxULong>(status);
    return result;
}

KYXX_ENTRY void kyxFinish() {
    EntryGuard guard(entryLock());
    if (library == nullptr) return;
    KyxStorLibC* finished = library;
    library = nullptr;
    // Deleting the tree closes every controller handle before the controller library lets go of them.
    delete finished;
    KyxUnloadAPI();
}

KYXX_ENTRY Ret kyxxBuildSystemConfig() {
    EntryGuard guard(entryLock());
    if (ensureLibrary() == nullptr) return Ret(kNoLibrary);
    return library->buildSystemConfig();
}

KYXX_ENTRY Ret kyxxGetSystemConfig(char* buffer, KyxxULong capacity) {
    if (buffer == nullptr || capacity < kMinimumBuffer) return Ret(kBufferTooSmall);
    EntryGuard guard(entryLock());
    buffer[0] = '\0';
    // The writer counts in 32-bit signed sizes; a larger buffer is used up to that.
    ApiXmlWriter writer(buffer, int32_t(std::min<KyxxULong>(capacity, 0x7FFFFFFF)));
    if (ensureLibrary() == nullptr) return Ret(kNoLibrary);
    return library->getSystemConfig(writer);
}

KYXX_ENTRY Ret kyxxGetControllerCount(KyxxULong& count) {
    EntryGuard guard(entryLock());
    if (ensureLibrary() == nullptr) return Ret(kNoLibrary);
    unsigned long counted = 0;
    const Ret ret = library->getControllerCount(counted);
    count = static_cast<KyxxULong>(counted);
    return ret;
}

}  // extern "C"
