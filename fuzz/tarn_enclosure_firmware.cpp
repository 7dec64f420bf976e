// An enclosure firmware image file, downloaded to the SES-2 enclosure of a simulated controller.
#include "fuzz/SimulatedMachine.h"
#include "storlib/Addr.h"
#include "tarn/TarnLib.h"

namespace {
constexpr const char* kImage = "C:\\fuzz\\enclosure.img";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    fuzzing::writeMachineFile(kImage, data, size);
    fuzzing::simulatedMachine("sim/tarn/scenarios/sas-enclosures.txt").restart();
    TarnLib library;
    char* xml = nullptr;
    library.getSystemConfig(&xml);
    library.freeBuffer(xml);
    // The SES-2 enclosure is device 8 on channel 0.
    library.upgradeControllerFirmware(Addr(0, Addr::kUnset, Addr::kUnset, 0, 8), kImage, false);
    return 0;
}
