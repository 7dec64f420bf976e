// The Tarn tree build and its XML, over a controller whose every answer comes from the fuzzer: pages, drive
// answers, metadata records, enclosure pages, CSMI and identification answers.
#include "fuzz/FuzzSupport.h"
#include "storlib/StorLib.h"
#include "tarn/TarnLib.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::scriptedController();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::scriptedController().script(data, size);
    TarnLib library;
    char* xml = nullptr;
    library.getSystemConfig(&xml);
    library.freeBuffer(xml);
    fuzzing::removeEventStores();
    return 0;
}
