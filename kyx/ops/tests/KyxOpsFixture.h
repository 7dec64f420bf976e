// A tree the configuration build made from a scenario of the simulated controller library, and what the
// operations' tests ask of it: nodes by address, calls in the call log, the simulator's state.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kyx/api/kyxapi.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/StorLibC.h"
#include "kyx/core/SystemC.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxLibraryMethods.h"
#include "sim/kyxapi/Store.h"
#include "storlib/Addr.h"

namespace kyxtest {

// The call-log lines of a function that hold every further text given.
inline std::vector<std::string> calls(const std::string& fn, const std::vector<std::string>& also = {}) {
    std::vector<std::string> found;
    for (const std::string& line : kyxsim::callLog()) {
        if (line.find(" fn=" + fn + " ") == std::string::npos) continue;
        if (std::all_of(also.begin(), also.end(),
                        [&](const std::string& text) { return line.find(text) != std::string::npos; }))
            found.push_back(line);
    }
    return found;
}

inline size_t countCalls(const std::string& fn, const std::vector<std::string>& also = {}) {
    return calls(fn, also).size();
}

// Read-write opens and closes of the controller (the long-lived read-only handle is opened by the build).
inline size_t readWriteOpens() { return countCalls("KyxOpenAdapter2A", {" op=1 "}); }
inline size_t openedReadWrite() {
    return countCalls("KyxOpenAdapter2A", {" op=1 status=1"}) + countCalls("KyxOpenAdapter2A", {" op=1 status=418"});
}
inline size_t closes() { return countCalls("KyxCloseAdapter"); }

inline std::string textOf(ApiXmlWriter& writer) { return writer.getStream().terminate(); }

// The first line of the simulator's state holding every fragment.
inline std::string stateLine(std::initializer_list<std::string> fragments) {
    std::istringstream lines(kyxsim::control("state"));
    for (std::string line; std::getline(lines, line);)
        if (std::all_of(fragments.begin(), fragments.end(),
                        [&](const std::string& f) { return line.find(f) != std::string::npos; }))
            return line;
    return "";
}

// A library object over the simulated controller library; it lets go of the controller library at the end.
class KyxLibraryTest : public ::testing::Test {
protected:
    void TearDown() override {
        library.reset();
        KyxUnloadAPI();
    }

    // Builds the tree over the simulator's machine as it stands, making the library object when there is none.
    void buildTree() {
        if (!library) library.reset(newKyxStorLib());
        ASSERT_EQ(library->buildSystemConfig().getReturn(), 0);
    }

    KyxAdapterC* controllerAt(size_t index) {
        return dynamic_cast<KyxAdapterC*>(library->getSystem()->getChildList().at(index));
    }

    // What the last typed operation wrote as its status.
    std::string status() { return textOf(library->getStatusWriter()); }

    std::unique_ptr<KyxStorLibC> library;
};

class KyxOps : public KyxLibraryTest {
protected:
    // Installs the scenario, builds the tree with a new library object and empties the call log.
    void build(const std::string& scenario) {
        kyxsim::installScenario(scenario);
        library.reset();
        rebuild();
        kyxsim::control("clearlog");
    }
    // Rebuilds the tree over the same controller state.
    void rebuild() {
        buildTree();
        controller = controllerAt(0);
        ASSERT_NE(controller, nullptr);
    }
    static Addr deviceAddr(uint32_t channel, uint32_t device) {
        return Addr(0, Addr::kUnset, Addr::kUnset, channel, device);
    }
    StorObjectC* node(uint32_t channel, uint32_t device) { return controller->findObject(deviceAddr(channel, device), true); }

    KyxAdapterC* controller = nullptr;
};

}  // namespace kyxtest
