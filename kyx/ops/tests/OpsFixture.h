// The library object of the operations' tests, rebuilt from a scenario: the tree, the status the last
// operation wrote, the configuration text and what the controller library was asked.
#pragma once

#include "kyx/ops/tests/KyxOpsFixture.h"

namespace opstest {

using kyxtest::calls;
using kyxtest::countCalls;
using kyxtest::readWriteOpens;

class Ops : public kyxtest::KyxLibraryTest {
protected:
    // The scenario becomes the machine and the library object builds its tree; the call log starts empty.
    void load(const std::string& scenario) {
        // A new machine drops every handle: the library object starts again with it.
        library.reset();
        KyxUnloadAPI();
        kyxsim::installScenario(scenario);
        rebuild();
    }

    void rebuild() {
        buildTree();
        kyxsim::control("clearlog");
    }

    KyxAdapterC* controller(size_t index = 0) { return controllerAt(index); }

    StorObjectC* node(const Addr& addr) { return library->findObject(addr, true); }

    // The configuration XML of a fresh build (the call log then starts empty again).
    std::string configuration() {
        ApiXmlWriter writer(4096);
        EXPECT_EQ(library->getSystemConfig(writer).getReturn(), 0);
        kyxsim::control("clearlog");
        return writer.getStream().terminate();
    }
};

}  // namespace opstest
