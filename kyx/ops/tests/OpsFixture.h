// A library object over the simulated controller library, built from a scenario, for the tests of the
// operations: the tree, the status the last operation wrote and what the controller library was asked.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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

namespace opstest {

// The call-log lines of a function (with every further text given in the line).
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

// Read-write opens (and their closes) an operation made.
inline size_t readWriteOpens() { return countCalls("KyxOpenAdapter2A", {" op=1 "}); }

class Ops : public ::testing::Test {
protected:
    void TearDown() override {
        library.reset();
        KyxUnloadAPI();
    }

    // The scenario becomes the machine and the library object builds its tree; the call log starts empty.
    void load(const std::string& scenario) {
        // A new machine drops every handle: the library object starts again with it.
        library.reset();
        KyxUnloadAPI();
        kyxsim::installScenario(scenario);
        rebuild();
    }

    void rebuild() {
        if (!library) library.reset(newKyxStorLib());
        ASSERT_EQ(library->buildSystemConfig().getReturn(), 0);
        kyxsim::control("clearlog");
    }

    KyxAdapterC* controller(size_t index = 0) {
        return dynamic_cast<KyxAdapterC*>(library->getSystem()->getChildList().at(index));
    }

    StorObjectC* node(const Addr& addr) { return library->findObject(addr, true); }

    // What the last typed operation wrote as its status.
    std::string status() { return library->getStatusWriter().getStream().terminate(); }

    // The configuration XML of a fresh build (the call log then starts empty again).
    std::string configuration() {
        ApiXmlWriter writer(4096);
        EXPECT_EQ(library->getSystemConfig(writer).getReturn(), 0);
        kyxsim::control("clearlog");
        return writer.getStream().terminate();
    }

    std::unique_ptr<KyxStorLibC> library;
};

}  // namespace opstest
