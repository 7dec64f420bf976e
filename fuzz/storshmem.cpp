// The event store's file as another process (or a damaged disk) may have left it: counted, read record by
// record, and rewritten with one more record.
#include "fuzz/FuzzSupport.h"
#include "storlib/StorShMem.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::machineRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StorShMem store(512, "-0-evt");
    fuzzing::writeMachineFile(store.getPath(), data, size);
    const int32_t count = store.getRecordCount();
    GenericRecord record;
    for (int32_t i = -1; i <= count; ++i) store.getRecord(record, i);
    GenericRecord added = {};
    added.length = 104;
    store.addRecord(added);
    return 0;
}
