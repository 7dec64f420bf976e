// A controller flash image file: the image checks and, for an image that passes them, the controller
// checks and the flash writes on a simulated controller.
#include "fuzz/SimulatedMachine.h"
#include "storlib/Addr.h"
#include "tarn/FlashImage.h"
#include "tarn/TarnLib.h"

namespace {
constexpr const char* kImage = "C:\\fuzz\\controller.img";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    fuzzing::writeMachineFile(kImage, data, size);
    FlashImage image(kImage);
    if (image.isValid()) (void)image.getCompatibilityByte();
    fuzzing::simulatedMachine("sim/tarn/scenarios/sas-enclosures.txt").restart();
    TarnLib library;
    char* xml = nullptr;
    library.getSystemConfig(&xml);
    library.freeBuffer(xml);
    library.upgradeControllerFirmware(Addr(0), kImage, false);
    return 0;
}
