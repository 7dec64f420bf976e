#include "tarncfg/app/SdkLibraryProvider.h"

#include "storlib/StorLib.h"

#if defined(TARNCFG_WITH_TARN_LIBRARY)
#include "tarn/StorLibSDK.h"
#endif

SdkLibraryProvider::~SdkLibraryProvider() { close(); }

StorLib* SdkLibraryProvider::open() {
#if defined(TARNCFG_WITH_TARN_LIBRARY)
    // The SDK object only hands out the library; the library lives until close.
    StorLibSDK sdk;
    library_ = sdk.getLibHandle();
#endif
    return library_;
}

void SdkLibraryProvider::close() {
    // The library's destructor is virtual, so deleting through the interface ends the Tarn library (its
    // tree and its lock handle).
    delete library_;
    library_ = nullptr;
}
