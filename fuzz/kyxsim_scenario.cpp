// The controller simulator's scenario and state text, and its control requests (a fault, an event, a
// task, a disk's fields applied to the state the rest of the text gives), as kyxsim reads them from a file, a shell or another process's state file. A text that parses
// must write back to a state that parses, and from then on write and parse agree (the first write may drop
// bytes behind a text's terminator).
#include <cstdlib>
#include <string>

#include "sim/kyxapi/Model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        kyxsim::State s = kyxsim::parseScenario(text);
        std::string written = kyxsim::writeState(kyxsim::parseScenario(kyxsim::writeState(s)));
        if (kyxsim::writeState(kyxsim::parseScenario(written)) != written) std::abort();
    } catch (const kyxsim::ScenarioError&) {
    }
    // The first line as each control request.
    std::string line = text.substr(0, text.find('\n'));
    std::string adapter;
    try {
        kyxsim::parseFault(line);
    } catch (const kyxsim::ScenarioError&) {
    }
    try {
        kyxsim::parseEvent(line, adapter);
    } catch (const kyxsim::ScenarioError&) {
    }
    try {
        kyxsim::parseTask(line, adapter);
    } catch (const kyxsim::ScenarioError&) {
    }
    try {
        kyxsim::State s = kyxsim::parseScenario(line.size() < text.size() ? text.substr(line.size() + 1) : "");
        kyxsim::applyDiskRequest(s, line.rfind("disk ", 0) == 0 ? line.substr(5) : line);
        std::string written = kyxsim::writeState(s);
        if (kyxsim::writeState(kyxsim::parseScenario(written)) != written) std::abort();
    } catch (const kyxsim::ScenarioError&) {
    }
    return 0;
}
