// storkyx's entry points: the XML command entry, the shutdown entry and the creating typed functions, each
// over the one library object of the process (kyx/kyxx.cpp has the other typed functions).
//
// One recursive lock serialises every entry point, creation of the library object included: the library
// object and its tree are not safe for two callers at once, and programs do call from several threads.
#include <algorithm>
#include <mutex>
#include <new>

#include "kyx/StorKyxLibrary.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/kyxx.h"
#include "kyx/ops/KyxLibraryMethods.h"

namespace {

constexpr int kNoLibrary = -11;
constexpr int kBufferTooSmall = -14;
// The smallest caller buffer a text result is written into.
constexpr KyxxULong kMinimumBuffer = 64;

// Empty at load; made by the first creating call, deleted only by kyxFinish.
KyxStorLibC* theLibrary = nullptr;
storkyx::LibraryMaker libraryMaker = &newKyxStorLib;

}  // namespace

namespace storkyx {

std::recursive_mutex& entryLock() {
    static std::recursive_mutex lock;
    return lock;
}

KyxStorLibC* library() { return theLibrary; }

KyxStorLibC* ensureLibrary() {
    if (theLibrary == nullptr) {
        try {
            theLibrary = libraryMaker();
        } catch (...) {
            theLibrary = nullptr;
        }
    }
    return theLibrary;
}

void finishLibrary() {
    if (theLibrary == nullptr) return;
    KyxStorLibC* finished = theLibrary;
    theLibrary = nullptr;
    // Deleting the tree closes every controller handle before the controller library lets go of them.
    delete finished;
    KyxUnloadAPI();
}

LibraryMaker setLibraryMaker(LibraryMaker maker) {
    EntryGuard guard(entryLock());
    const LibraryMaker previous = libraryMaker;
    libraryMaker = maker != nullptr ? maker : &newKyxStorLib;
    return previous;
}

}  // namespace storkyx

using storkyx::EntryGuard;
using storkyx::ensureLibrary;
using storkyx::entryLock;

extern "C" {

KYXX_ENTRY int kyxExecute(const char* execText, KyxxULong execLength, const char* paramText,
                          KyxxULong paramLength, char* dataBuffer, KyxxULong* dataLength, char* statusBuffer,
                          KyxxULong* statusLength) {
    EntryGuard guard(entryLock());
    KyxStorLibC* library = ensureLibrary();
    if (library == nullptr) return kNoLibrary;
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
    storkyx::finishLibrary();
}

KYXX_ENTRY Ret kyxxBuildSystemConfig() {
    EntryGuard guard(entryLock());
    KyxStorLibC* library = ensureLibrary();
    if (library == nullptr) return Ret(kNoLibrary);
    return library->buildSystemConfig();
}

KYXX_ENTRY Ret kyxxGetSystemConfig(char* buffer, KyxxULong capacity) {
    if (buffer == nullptr || capacity < kMinimumBuffer) return Ret(kBufferTooSmall);
    EntryGuard guard(entryLock());
    buffer[0] = '\0';
    // The writer counts in 32-bit signed sizes; a larger buffer is used up to that.
    ApiXmlWriter writer(buffer, int32_t(std::min<KyxxULong>(capacity, 0x7FFFFFFF)));
    KyxStorLibC* library = ensureLibrary();
    if (library == nullptr) return Ret(kNoLibrary);
    return library->getSystemConfig(writer);
}

KYXX_ENTRY Ret kyxxGetControllerCount(KyxxULong& count) {
    EntryGuard guard(entryLock());
    KyxStorLibC* library = ensureLibrary();
    if (library == nullptr) return Ret(kNoLibrary);
    unsigned long counted = 0;
    const Ret ret = library->getControllerCount(counted);
    count = static_cast<KyxxULong>(counted);
    return ret;
}

}  // extern "C"
