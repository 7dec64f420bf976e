// An enclosure firmware image file, downloaded to the SES-2 enclosure of a simulated SAS controller.
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/seam.h"
#include "sim/tarn/Machine.h"
#include "storlib/Addr.h"
#include "tarn/TarnLib.h"

namespace {

constexpr size_t kDataArea = 28 + 656;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void setLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The simulator's configuration page lists no enclosure: this port adds devices 8 and 9 of channel 0 (the
// scenario's SES-2 and SAF-TE enclosures) as other devices, so the tree build asks them what they are.
class EnclosurePort : public stor::platform::DeviceHandler {
public:
    EnclosurePort(std::shared_ptr<tarnsim::Machine> machine, int port) : machine(std::move(machine)), port(port) {}
    uint32_t open() override { return machine->open(port); }
    stor::platform::IoctlResult ioctl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override {
        const stor::platform::IoctlResult r = machine->ioctl(port, code, in, out);
        if (r.error != 0 || in.size() <= kDataArea || std::memcmp(in.data() + 4, "CSMI", 4) == 0) return r;
        if (in[28 + 60] != 0x5A || in[28 + 62] != 0 || le16(in.data() + 28 + 4) != 1) return r;
        uint8_t* page = out.data() + kDataArea;
        uint16_t entries = le16(page);
        for (uint8_t target : {8, 9}) {
            if (kDataArea + 4 + 108 * size_t(entries + 1) > out.size()) break;
            uint8_t* e = page + 4 + 108 * entries++;
            std::memset(e, 0, 108);
            setLe16(e, 1);
            setLe16(e + 4, 4);
            e[8 + 3] = target;
            e[60] = 8;
            setLe16(e + 92, target);
        }
        setLe16(page, entries);
        return r;
    }

private:
    std::shared_ptr<tarnsim::Machine> machine;
    int port;
};

const std::string& scenario() {
    static const std::string text = fuzzing::sourceFile("sim/tarn/scenarios/sas-enclosures.txt");
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::machineRoot();
    fuzzing::listScsiPort(4, "tarnraid");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    // The enclosure opens the file by the name it is given, as the host names it.
    const std::string image = fuzzing::machineRoot() + "/enclosure.img";
    fuzzing::writeMachineFile(image.c_str(), data, size);
    auto machine = std::make_shared<tarnsim::Machine>([] { return static_cast<int64_t>(stor::seam::time()); });
    machine->load(scenario());
    stor::platform::serveInProcess("\\\\.\\Scsi4:", std::make_shared<EnclosurePort>(machine, 4));
    {
        TarnLib library;
        char* xml = nullptr;
        library.getSystemConfig(&xml);
        library.freeBuffer(xml);
        // The SES-2 enclosure is device 8 on channel 0.
        library.upgradeControllerFirmware(Addr(0, Addr::kUnset, Addr::kUnset, 0, 8), image.c_str(), false);
    }
    stor::platform::stopServingInProcess("\\\\.\\Scsi4:");
    fuzzing::removeEventStores();
    return 0;
}
