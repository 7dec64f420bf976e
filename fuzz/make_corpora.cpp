// Writes the seed corpora of the fuzz targets into the folder given (fuzz/corpus), from the controller
// simulator and the project's sample scenarios, so every run starts from real answers:
// - tarn_tree, tarn_events: the answers a simulated controller gives a tree build (and an event poll after
//   a drive was pulled), recorded in the scripted controller's format, one file per sample scenario;
// - tarn_restore, tarncfg_backup: the configuration blob a backup of each sample controller reads;
// - enclosure_pages: the SES-2 pages and SAF-TE blocks of the sample enclosures;
// - the others: small inputs of the shape each reader expects (a flash image the sample controller takes,
//   an event store, the registry hive the simulator wrote, a tool report, command lines).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/device_server.h"
#include "sim/tarn/Machine.h"
#include "sim/tarn/TarnSim.h"
#include "storlib/Addr.h"
#include "storlib/Buffer.h"
#include "storlib/StorShMem.h"
#include "tarn/FlashImage.h"
#include "tarn/TarnLib.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

fs::path corpus;
const std::vector<std::string> kScenarios = {"sas", "sas-enclosures", "sata", "scsi"};

void put(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories(corpus / target);
    std::ofstream(corpus / target / name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void put(const std::string& target, const std::string& name, const std::string& text) {
    put(target, name, std::vector<uint8_t>(text.begin(), text.end()));
}

// Serves a simulated controller on the scripted controller's port and records every answer.
class RecordingPort : public stor::platform::DeviceHandler {
public:
    RecordingPort(tarnsim::Machine& machine, int port) : machine_(machine), port_(port) {}
    uint32_t open() override { return machine_.open(port_); }
    stor::platform::IoctlResult ioctl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override {
        const stor::platform::IoctlResult r = machine_.ioctl(port_, code, in, out);
        const uint32_t length = r.error != 0 ? 0 : r.bytesReturned;
        const uint32_t head = (length & 0xFFFFFF) | (r.error & 0xFF) << 24;
        for (int i = 0; i < 4; ++i) answers.push_back(static_cast<uint8_t>(head >> (8 * i)));
        answers.insert(answers.end(), out.begin(), out.begin() + length);
        return r;
    }
    std::vector<uint8_t> answers;

private:
    tarnsim::Machine& machine_;
    int port_;
};

std::string scenarioText(const std::string& name) {
    return fuzzing::sourceFile(("sim/tarn/scenarios/" + name + ".txt").c_str());
}

void recordTreeBuilds() {
    const std::string device = "\\\\.\\Scsi" + std::to_string(fuzzing::kScriptedPort) + ":";
    for (const std::string& name : kScenarios) {
        for (bool events : {false, true}) {
            tarnsim::Machine machine([] { return int64_t{1000}; });
            machine.load(scenarioText(name));
            const int port = machine.ports().at(0);
            auto recorder = std::make_shared<RecordingPort>(machine, port);
            stor::platform::serveInProcess(device, recorder);
            {
                TarnLib library;
                char* xml = nullptr;
                library.getSystemConfig(&xml);
                if (events) {
                    machine.control("pull port=" + std::to_string(port) + " channel=0 id=0");
                    library.getEvents(Addr(0), 0, &xml);
                }
                library.freeBuffer(xml);
            }
            stor::platform::stopServingInProcess(device);
            fuzzing::removeEventStores();
            put(events ? "tarn_events" : "tarn_tree", name, recorder->answers);
        }
    }
}

void recordBlobs() {
    for (const std::string& name : kScenarios) {
        tarnsim::TarnSim sim(scenarioText(name));
        TarnLib library;
        char* xml = nullptr;
        library.getSystemConfig(&xml);
        library.freeBuffer(xml);
        Buffer blob(131072);  // the size of a backup file
        const Ret got = library.getControllerConfiguration(Addr(0), blob);
        if (got.getReturn() != 0) std::cerr << name << ": no configuration blob (" << got.getReturn() << ")\n";
        if (got.getReturn() == 0) {
            // The zeros after the records are left out; the header tells the blob's size.
            std::vector<uint8_t> bytes(blob.Ptr(), blob.Ptr() + blob.Size());
            while (bytes.size() > 1024 && bytes.back() == 0) bytes.pop_back();
            put("tarn_restore", name, bytes);
            put("tarncfg_backup", name, bytes);
        }
        fuzzing::removeEventStores();
    }
}

void recordEnclosurePages() {
    tarnsim::Machine machine([] { return int64_t{1000}; });
    machine.load(scenarioText("sas-enclosures"));
    std::vector<uint8_t> seed;
    auto append = [&seed](const std::vector<uint8_t>& piece, bool last) {
        if (!last) {
            seed.push_back(static_cast<uint8_t>(piece.size()));
            seed.push_back(static_cast<uint8_t>(piece.size() >> 8));
        }
        seed.insert(seed.end(), piece.begin(), piece.end());
    };
    machine.inspect([&](std::vector<tarnsim::Controller>& controllers) {
        std::vector<uint8_t> safteConfig, safteStatus;
        for (tarnsim::Drive& d : controllers.at(0).drives) {
            if (d.models.ses2) {
                tarnsim::Ses2Enclosure& e = *d.models.ses2;
                append(e.supportedPagesPage(), false);
                append(e.configurationPage(), false);
                append(e.statusPage(), false);
                append(e.elementDescriptorPage(), false);
                append(e.additionalElementStatusPage(), false);
            }
            if (d.models.safte) {
                safteConfig = d.models.safte->configBlock();
                safteStatus = d.models.safte->statusBlock();
            }
        }
        append(safteConfig, false);
        append(safteStatus, true);
        return 0;
    });
    put("enclosure_pages", "sas-enclosures", seed);
}

void setLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A flash image for the sample SAS controller (PCI 1d5a:0301:1d5a:0003), its checksum sealed: the 16-bit
// sum of every byte, the field's own included, equals the field; header byte 75 evens the sum out.
std::vector<uint8_t> flashImage() {
    std::vector<uint8_t> image(96 + 1024);
    std::memcpy(image.data() + 2, FlashImage::kSignature, std::strlen(FlashImage::kSignature));
    setLe32(image, 40, 0x1d5a);
    setLe32(image, 44, 0x0301);
    setLe32(image, 48, 0x1d5a);
    setLe32(image, 52, 0x0003);
    setLe32(image, 56, static_cast<uint32_t>(image.size()));
    for (size_t i = 96; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    uint32_t rest = 0;
    for (uint8_t b : image) rest += b;
    for (uint32_t pad = 0; pad < 256; ++pad) {
        const uint32_t sum = (rest + pad) & 0xFFFF;
        if (sum % 255 == 0 && sum / 255 < 256) {
            image[75] = static_cast<uint8_t>(pad);
            setLe32(image, 32, (sum / 255) << 8);
            break;
        }
    }
    return image;
}

void recordFiles() {
    put("tarn_flash", "sas-controller", flashImage());
    std::vector<uint8_t> enclosureImage(4096);
    for (size_t i = 0; i < enclosureImage.size(); ++i) enclosureImage[i] = static_cast<uint8_t>(i * 13 + 1);
    put("tarn_enclosure_firmware", "image", enclosureImage);

    {
        StorShMem store(512, "-9-evt");
        for (uint32_t i = 0; i < 3; ++i) {
            GenericRecord r = {};
            r.length = 104;
            std::memcpy(r.data, &i, sizeof i);
            store.addRecord(r);
        }
        std::ifstream in(stor::platform::resolvePath(store.getPath()), std::ios::binary);
        put("storshmem", "three-events",
            std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    {
        tarnsim::TarnSim sim(scenarioText("sas"));
        std::ifstream in(fuzzing::machineRoot() + "/registry/hklm.reg", std::ios::binary);
        put("registry", "scsi-ports",
            std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    const std::string rule(70, '-');
    put("hotplug_report", "two-devices",
        "Controllers found: 1\n" + rule + "\nPhysical device information\n" + rule +
            "\n   Channel #0:\n      Device #0\n         Device is a Hard drive\n"
            "         State                    : Online (ONL)\n      Device #7\n         Device is a Hard drive\n"
            "         State                    : Hot Spare (HSP)\n");
    put("numbers", "words", "12\n1F\n7fffffff\n1,3\n2\0004\nLOGICALDRIVE\n"s);
    put("tarncfg", "getconfig", "GETCONFIG\n1\nAL"s);
    put("tarncfg", "getversion", "GETVERSION"s);
    put("tarncfg", "setstate-hsp", "SETSTATE\n1\n0\n3\nHSP\nnoprompt"s);
    put("tarncfg", "create", "CREATE\n1\nLOGICALDRIVE\nMAX\n1\n0\n2\n0\n3\nnoprompt"s);
    put("tarncfg", "delete-confirmed", "DELETE\n1\nLOGICALDRIVE\n1\0y\n"s);
    put("jni_text", "ascii", "Logical Drive 1"s);
    put("jni_text", "utf8", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe \xc0\x80"s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_make_corpora <corpus folder>\n";
        return 2;
    }
    corpus = argv[1];
    fuzzing::machineRoot();
    fuzzing::listScsiPort(fuzzing::kScriptedPort, fuzzing::kScriptedDriver);
    recordTreeBuilds();
    // The scripted port leaves the registry, so the simulators below stand alone.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SCSI\\SCSI PORT 2");
    recordBlobs();
    recordEnclosurePages();
    recordFiles();
    return 0;
}
