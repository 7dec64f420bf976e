// The two request texts a caller of kyxExecute hands the Kyx library: the exec element (method and target
// ids) and the parameter request, run through StorLibC::execute over a small tree whose nodes carry every
// operation method (recording stand-ins for the controller side). The input is the exec text, a NUL, then
// the parameter text; the data and status buffers are small so overflows are reached too.
#include <cstring>
#include <vector>

#include "kyx/core/StorLibC.h"
#include "kyx/core/SystemC.h"
#include "kyx/core/tests/RecordingMethods.h"
#include "kyx/core/tests/TestTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(data, 0, size);
    const size_t execLength = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    const char* param = nul != nullptr ? text + execLength + 1 : nullptr;
    const size_t paramLength = nul != nullptr ? size - execLength - 1 : 0;

    recording::Calls calls;
    calls.status = "<api returnCode=\"1\"/><misc u32=\"2\" s32=\"3\"/>";
    KyxStorLibC lib([&](StorObjectC* owner) { return new recording::RecBuildConfigMethod(owner, calls); },
                    [&](StorObjectC* owner) { return new recording::RecGetControllerCountMethod(owner, calls); });
    auto* system = new SystemC(&lib);
    lib.setSystem(system);
    auto* controller = new testtree::Node(system, "Controller", testtree::Id::Adapter, 0);
    recording::registerAll(controller, calls);
    auto* channel = new testtree::Node(controller, "Channel", testtree::Id::Channel, 0);
    auto* drive = new testtree::Node(channel, "HardDrive", testtree::Id::Device, 1);
    recording::registerAll(drive, calls);
    auto* logicalDrive = new testtree::Node(controller, "LogicalDrive", testtree::Id::LogicalDrive, 0);
    recording::registerAll(logicalDrive, calls);

    std::vector<char> out(512), status(128);
    for (unsigned long capacity : {512UL, 24UL}) {
        unsigned long dataLength = capacity;
        unsigned long statusLength = capacity < status.size() ? capacity : status.size();
        (void)lib.execute(text, execLength, param, paramLength, out.data(), &dataLength, status.data(),
                          &statusLength);
    }
    return 0;
}
