// stortarn's library entry and its library object: the Tarn controller library.
#include <new>

#include "platform/win32.h"
#include "tarn-jni/LibraryObject.h"
#include "tarn/TarnLib.h"

namespace {

// The "StorLock" mutex this library keeps open while it is loaded, so that every TarnLib (of this process
// or of a console tool beside it) finds it and serialises its controller work through it.
HANDLE storLock = nullptr;

BOOL storTarnEntry(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            // Created unowned: the thread that loads the library is not necessarily the one that calls
            // constructDLL, and a mutex owned by the loading thread would block every other thread and
            // process for good. A failed creation only leaves the work unserialised.
            storLock = CreateMutexA(nullptr, FALSE, "StorLock");
            break;
        case DLL_PROCESS_DETACH:
            if (storLock != nullptr) {
                CloseHandle(storLock);
                storLock = nullptr;
            }
            break;
        default:
            break;
    }
    return TRUE;
}

}  // namespace

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return storTarnEntry(instance, reason, reserved);
}
#endif

STOR_DLL_ENTRY_POINT(storTarnEntry)

StorLib* createLibraryObject() {
    try {
        return new (std::nothrow) TarnLib();
    } catch (...) {
        return nullptr;
    }
}
