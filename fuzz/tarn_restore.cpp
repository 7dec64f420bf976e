// The configuration blob RESTORE reads, handed to a simulated controller with arrays, a spare and free
// drives.
#include "fuzz/SimulatedMachine.h"
#include "storlib/Addr.h"
#include "storlib/Buffer.h"
#include "storlib/Enums.h"
#include "tarn/TarnLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    fuzzing::simulatedMachine("sim/tarn/scenarios/sas.txt").restart();
    TarnLib library;
    char* xml = nullptr;
    library.getSystemConfig(&xml);
    library.freeBuffer(xml);
    const Buffer blob(static_cast<uint32_t>(size), data);
    library.setControllerConfiguration(Addr(0), CONFIG_SOURCE_BUFFER, blob);
    return 0;
}
