// The tree build, RESTORE and the two firmware downloads against a controller that fails one request: for
// each sample scenario the k-th request, for every k, is refused, fails as an IOCTL, comes back with half
// its bytes or with its data zeroed. Nothing may crash or leak (the sanitizer build runs this), and the
// tree must still answer afterwards: every node hangs below its parent, every controller has a status,
// and the whole tree writes as XML.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/seam.h"
#include "platform/seam_control.h"
#include "platform/win32.h"
#include "sim/tarn/Machine.h"
#include "storlib/Adapter.h"
#include "storlib/Addr.h"
#include "storlib/Buffer.h"
#include "storlib/StorLib.h"
#include "tarn/FlashImage.h"
#include "tarn/TarnLib.h"
#include "tarn/tests/FakeController.h"
#include "tarn/tests/TarnTestRoot.h"

namespace {

constexpr uint32_t U = Addr::kUnset;

enum class Failure { Refused, IoctlError, HalfTheBytes, ZeroedData };
constexpr Failure kFailures[] = {Failure::Refused, Failure::IoctlError, Failure::HalfTheBytes, Failure::ZeroedData};

const char* nameOf(Failure f) {
    switch (f) {
        case Failure::Refused: return "refused";
        case Failure::IoctlError: return "IOCTL error";
        case Failure::HalfTheBytes: return "half the bytes";
        case Failure::ZeroedData: return "zeroed data";
    }
    return "?";
}

constexpr size_t kHeader = 28;          // SRB_IO_CONTROL
constexpr size_t kStatus = 28 + 78;     // vendor packet status
constexpr size_t kSense = 28 + 608;     // vendor packet sense
constexpr size_t kDataArea = 28 + 656;  // vendor packet data area

bool isCsmi(std::span<const uint8_t> in) { return in.size() >= kHeader && std::memcmp(in.data() + 4, "CSMI", 4) == 0; }

// A simulated controller port that spoils one request, counted from 0 since the last arm().
class FailingPort : public stor::platform::DeviceHandler {
public:
    FailingPort(tarnsim::Machine& machine, int port) : machine(machine), port(port) {}

    // The simulator's configuration page lists no enclosure; with this set it lists devices 8 and 9 of
    // channel 0 as other devices, so the builder asks them what they are.
    bool listEnclosures = false;

    void arm(int index, Failure how) {
        failAt = index;
        failure = how;
        count = 0;
    }
    int requests() const { return count; }

    uint32_t open() override { return machine.open(port); }
    stor::platform::IoctlResult ioctl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override {
        if (count++ != failAt) return answer(code, in, out);
        switch (failure) {
            case Failure::Refused:
                // The controller never sees the request: a CSMI request answers a failed return code, a
                // vendor packet a CHECK CONDITION with illegal-request sense.
                if (out.size() < kHeader) return {ERROR_INVALID_PARAMETER, 0};
                if (isCsmi(in) || out.size() < kDataArea) {
                    tarntest::setLe32(out.data() + 20, 1);
                } else {
                    out[kStatus] = 2;
                    std::memset(out.data() + kSense, 0, 48);
                    out[kSense] = 0x70;
                    out[kSense + 2] = 5;
                    out[kSense + 7] = 10;
                    out[kSense + 12] = 0x24;
                }
                return {0, static_cast<uint32_t>(out.size())};
            case Failure::IoctlError:
                return {ERROR_IO_DEVICE, 0};
            case Failure::HalfTheBytes: {
                stor::platform::IoctlResult r = answer(code, in, out);
                r.bytesReturned /= 2;
                return r;
            }
            case Failure::ZeroedData: {
                stor::platform::IoctlResult r = answer(code, in, out);
                const size_t from = isCsmi(in) || out.size() <= kDataArea ? kHeader : kDataArea;
                if (out.size() > from) std::memset(out.data() + from, 0, out.size() - from);
                return r;
            }
        }
        return {ERROR_GEN_FAILURE, 0};
    }

private:
    stor::platform::IoctlResult answer(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) {
        const stor::platform::IoctlResult r = machine.ioctl(port, code, in, out);
        const bool configurationPage = !isCsmi(in) && in.size() > kDataArea && in[28 + 60] == 0x5A &&
                                       in[28 + 60 + 2] == 0 && tarntest::le16(in.data() + 28 + 4) == 1;
        if (!listEnclosures || r.error != 0 || !configurationPage) return r;
        uint8_t* page = out.data() + kDataArea;
        uint16_t entries = tarntest::le16(page);
        for (uint8_t target : {8, 9}) {
            if (kDataArea + 4 + 108 * size_t(entries + 1) > out.size()) break;
            uint8_t* e = page + 4 + 108 * entries++;
            std::memset(e, 0, 108);
            tarntest::setLe16(e, 1);
            tarntest::setLe16(e + 4, 4);
            e[8 + 3] = target;
            e[60] = 8;
            tarntest::setLe16(e + 92, target);
        }
        tarntest::setLe16(page, entries);
        return r;
    }

    tarnsim::Machine& machine;
    int port;
    int failAt = -1;
    Failure failure = Failure::Refused;
    int count = 0;
};

std::string scenarioText(const std::string& name) {
    std::ifstream in(std::string(STOR_SOURCE_DIR) + "/sim/tarn/scenarios/" + name + ".txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every node below `node` names it as its parent; every controller has a known status.
void expectWholeTree(const RaidObject& node, const std::string& where) {
    if (const auto* adapter = dynamic_cast<const Adapter*>(&node)) {
        const int status = static_cast<int>(adapter->getAdapterStatus());
        EXPECT_TRUE(status >= CONTROLLER_STATUS_OK && status <= CONTROLLER_STATUS_DOWN) << where << ": " << status;
    }
    for (RaidObject* child : node.getChildren()) {
        ASSERT_NE(child, nullptr) << where;
        EXPECT_EQ(child->getParent(), &node) << where << ": a " << child->typeName() << " below a "
                                             << node.typeName();
        expectWholeTree(*child, where);
    }
}

// A flash image the SAS sample controller (PCI 1d5a:0301:1d5a:0003) takes: the 16-bit sum of every byte,
// the checksum field's own included, equals the field; header byte 75 evens the sum out.
std::vector<uint8_t> flashImage() {
    std::vector<uint8_t> image(96 + 1000);
    std::memcpy(image.data() + 2, FlashImage::kSignature, std::strlen(FlashImage::kSignature));
    tarntest::setLe32(image.data() + 40, 0x1d5a);
    tarntest::setLe32(image.data() + 44, 0x0301);
    tarntest::setLe32(image.data() + 48, 0x1d5a);
    tarntest::setLe32(image.data() + 52, 0x0003);
    tarntest::setLe32(image.data() + 56, static_cast<uint32_t>(image.size()));
    for (size_t i = 96; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    uint32_t rest = 0;
    for (uint8_t b : image) rest += b;
    for (uint32_t pad = 0; pad < 256; ++pad) {
        const uint32_t sum = (rest + pad) & 0xFFFF;
        if (sum % 255 == 0 && sum / 255 < 256) {
            image[75] = static_cast<uint8_t>(pad);
            tarntest::setLe32(image.data() + 32, (sum / 255) << 8);
            break;
        }
    }
    return image;
}

class FaultSweep : public tarntest::FreshMachine {
protected:
    void SetUp() override {
        FreshMachine::SetUp();
        stor::seam::useVirtualClock(1700000000);
    }
    void TearDown() override {
        stor::seam::useRealClock();
        FreshMachine::TearDown();
    }

    // A fresh simulator in the scenario's state on the machine, its first controller's port failing as armed.
    FailingPort& restart(const std::string& scenario, bool listEnclosures = false) {
        for (const std::string& name : served) stor::platform::stopServingInProcess(name);
        machine = std::make_unique<tarnsim::Machine>([] { return static_cast<int64_t>(stor::seam::time()); });
        machine->load(scenario);
        const int port = machine->ports().at(0);
        auto handler = std::make_shared<FailingPort>(*machine, port);
        handler->listEnclosures = listEnclosures;
        serve(portDevice(port), handler);
        tarntest::setPortDriver(port, machine->driverOf(port).c_str());
        return *handler;
    }

    // The tree build that follows an operation: it must answer with the whole tree.
    void expectTreeAnswers(TarnLib& lib, const std::string& where) {
        char* xml = nullptr;
        EXPECT_EQ(lib.getSystemConfig(&xml).getReturn(), 0) << where;
        ASSERT_NE(xml, nullptr) << where;
        EXPECT_NE(std::string(xml).find("<System"), std::string::npos) << where;
        lib.freeBuffer(xml);
        ASSERT_NE(lib.getSystem(), nullptr) << where;
        expectWholeTree(*lib.getSystem(), where);
        uint32_t count = 0;
        EXPECT_EQ(lib.getControllerCount(count).getReturn(), 0) << where;
        EXPECT_EQ(count, 1u) << where;
    }

    // Runs `operation` once without a fault to count its requests, then once per request and failure
    // with that request spoiled (a spoiled request may end the operation early: the later ones then never
    // come); `prepare` runs on each fresh simulator, loaded from the scenario text, before the count.
    template <typename Prepare, typename Operation>
    void sweep(const std::string& scenario, Prepare prepare, Operation operation, bool listEnclosures = false) {
        FailingPort& clean = restart(scenario, listEnclosures);
        {
            TarnLib lib;
            prepare(lib);
            clean.arm(-1, Failure::Refused);
            operation(lib);
        }
        const int requests = clean.requests();
        ASSERT_GT(requests, 0);
        for (Failure how : kFailures) {
            for (int k = 0; k < requests; ++k) {
                const std::string where = "request " + std::to_string(k) + " " + nameOf(how);
                FailingPort& port = restart(scenario, listEnclosures);
                TarnLib lib;
                prepare(lib);
                port.arm(k, how);
                operation(lib);
                port.arm(-1, how);
                expectTreeAnswers(lib, where);
                if (HasFatalFailure() || HasFailure()) return;  // one report per sweep is enough
            }
        }
    }

    std::unique_ptr<tarnsim::Machine> machine;
};

void nothing(TarnLib&) {}

void buildTree(TarnLib& lib) {
    char* xml = nullptr;
    lib.getSystemConfig(&xml);
    lib.freeBuffer(xml);
}

class TreeBuildSweep : public FaultSweep, public ::testing::WithParamInterface<const char*> {};

TEST_P(TreeBuildSweep, EveryRequestFailingEachWay) { sweep(scenarioText(GetParam()), nothing, buildTree); }

INSTANTIATE_TEST_SUITE_P(Scenarios, TreeBuildSweep, ::testing::Values("sas", "sas-enclosures", "sata", "scsi"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

// The scenario's controller as RESTORE finds it after clearing the configuration: the same drives, no
// array and no spare.
std::string clearedScenario(const std::string& text) {
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.rfind("array ", 0) == 0) continue;
        const size_t spare = line.find(" spare=");
        if (spare != std::string::npos) line.erase(spare, line.find(' ', spare + 1) - spare);
        out += line + "\n";
    }
    return out;
}

// RESTORE of the controller's own backup onto the cleared controller, for controllers that keep their
// configuration in drive records (parallel SCSI) and in array records (SAS).
class RestoreSweep : public FaultSweep, public ::testing::WithParamInterface<const char*> {};

TEST_P(RestoreSweep, EveryRequestFailingEachWay) {
    Buffer blob(131072);
    {
        restart(scenarioText(GetParam()));
        TarnLib lib;
        buildTree(lib);
        ASSERT_EQ(lib.getControllerConfiguration(Addr(0), blob).getReturn(), 0);
    }
    const std::string cleared = clearedScenario(scenarioText(GetParam()));
    {
        // Without a fault the backup comes back whole.
        restart(cleared);
        TarnLib lib;
        buildTree(lib);
        ASSERT_EQ(lib.setControllerConfiguration(Addr(0), CONFIG_SOURCE_BUFFER, blob).getReturn(), 0);
        // A SAS controller rebuilds its arrays at once; a parallel SCSI one takes its drive records at the
        // next start.
        char* xml = nullptr;
        lib.getSystemConfig(&xml);
        if (std::string(GetParam()) == "sas") {
            EXPECT_NE(std::string(xml).find("<LogicalDrive"), std::string::npos);
        }
        lib.freeBuffer(xml);
    }
    sweep(cleared, buildTree,
          [&blob](TarnLib& lib) { lib.setControllerConfiguration(Addr(0), CONFIG_SOURCE_BUFFER, blob); });
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RestoreSweep, ::testing::Values("sas", "scsi"));

TEST_F(FaultSweep, ControllerFirmwareEveryRequestFailingEachWay) {
    const std::string image = root + "/controller.ufi";
    const std::vector<uint8_t> bytes = flashImage();
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    {
        restart(scenarioText("sas-enclosures"));
        TarnLib lib;
        buildTree(lib);
        EXPECT_EQ(lib.upgradeControllerFirmware(Addr(0), image.c_str(), false).getReturn(), 0);
    }
    sweep(scenarioText("sas-enclosures"), buildTree,
          [&image](TarnLib& lib) { lib.upgradeControllerFirmware(Addr(0), image.c_str(), false); });
}

TEST_F(FaultSweep, EnclosureFirmwareEveryRequestFailingEachWay) {
    const std::string image = root + "/enclosure.bin";
    std::vector<uint8_t> bytes(3000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    // The SES-2 enclosure of the sample is device 8 on channel 0.
    {
        restart(scenarioText("sas-enclosures"), true);
        TarnLib lib;
        buildTree(lib);
        EXPECT_EQ(lib.upgradeControllerFirmware(Addr(0, U, U, 0, 8), image.c_str(), false).getReturn(), 0);
    }
    sweep(
        scenarioText("sas-enclosures"), buildTree,
        [&image](TarnLib& lib) { lib.upgradeControllerFirmware(Addr(0, U, U, 0, 8), image.c_str(), false); }, true);
}

}  // namespace
