/*
 * Creates a Tarn library, leaving the link null when memory runs out.
 */
#include "tarn/StorLibSDK.h"

#include <new>

#include "tarn/TarnLib.h"

StorLibSDK::StorLibSDK() {
    try {
        library = new TarnLib();
    } catch (const std::bad_alloc&) {
        library = nullptr;
    }
}
