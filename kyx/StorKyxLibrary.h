// The one library object of the process and the lock every entry point of storkyx holds while it runs
// (the kyxx functions and the Java natives alike). Inside storkyx only: nothing here is exported.
#pragma once

#include <mutex>

class KyxStorLibC;

namespace storkyx {

// Recursive: entry points call entry points (the Java bridge's shutdown calls kyxFinish; array deletion
// calls disk-set deletion).
std::recursive_mutex& entryLock();
using EntryGuard = std::lock_guard<std::recursive_mutex>;

// The library object, or null when there is none. Call with the entry lock held.
KyxStorLibC* library();
// The library object, made when there is none; null when making it failed. Call with the entry lock held.
KyxStorLibC* ensureLibrary();
// Deletes the library object (its tree, closing every controller handle) and unloads the controller
// library; nothing at all when there is none. Call with the entry lock held.
void finishLibrary();

// What ensureLibrary makes the library object with (newKyxStorLib until changed); a maker that answers null
// or throws is a creation that failed. Answers the maker it replaces. For tests that put a library object
// of their own behind the entry points.
using LibraryMaker = KyxStorLibC* (*)();
LibraryMaker setLibraryMaker(LibraryMaker maker);

}  // namespace storkyx
