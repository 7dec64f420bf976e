// Controller event records: fetched by the event poll from a controller whose every answer comes from the
// fuzzer, kept in the event store and written as the event XML.
#include "fuzz/FuzzSupport.h"
#include "storlib/Addr.h"
#include "storlib/StorLib.h"
#include "tarn/TarnLib.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::scriptedController();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::scriptedController().script(data, size);
    {
        TarnLib library;
        char* xml = nullptr;
        library.getSystemConfig(&xml);
        // Twice: the second poll reads back what the first one stored.
        for (uint32_t from : {0u, 1u}) library.getEvents(Addr(0), from, &xml);
        library.freeBuffer(xml);
    }
    fuzzing::removeEventStores();
    return 0;
}
