// A tree the configuration build made from a scenario of the simulated controller library, and what the
// operations' tests ask of it: nodes by address, calls in the call log, the simulator's state.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/SystemC.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxLibraryMethods.h"
#include "sim/kyxapi/Store.h"
#include "storlib/Addr.h"

namespace kyxtest {

inline size_t countCalls(const std::string& fn, const std::string& also = "") {
    const auto log = kyxsim::callLog();
    return size_t(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.find(" fn=" + fn + " ") != std::string::npos &&
               (also.empty() || line.find(also) != std::string::npos);
    }));
}

// Read-write opens and closes of the controller (the long-lived read-only handle is opened by the build).
inline size_t readWriteOpens() { return countCalls("KyxOpenAdapter2A", " op=1 "); }
inline size_t openedReadWrite() {
    return countCalls("KyxOpenAdapter2A", " op=1 status=1") + countCalls("KyxOpenAdapter2A", " op=1 status=418");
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

class KyxOps : public ::testing::Test {
protected:
    void TearDown() override {
        library.reset();
        KyxUnloadAPI();
    }
    // Installs the scenario, builds the tree and empties the call log.
    void build(const std::string& scenario) {
        kyxsim::installScenario(scenario);
        library.reset(newKyxStorLib());
        ASSERT_EQ(library->buildSystemConfig().getReturn(), 0);
        controller = dynamic_cast<KyxAdapterC*>(library->getSystem()->getChildList().at(0));
        ASSERT_NE(controller, nullptr);
        kyxsim::control("clearlog");
    }
    // Rebuilds the tree over the same controller state.
    void rebuild() {
        ASSERT_EQ(library->buildSystemConfig().getReturn(), 0);
        controller = dynamic_cast<KyxAdapterC*>(library->getSystem()->getChildList().at(0));
        ASSERT_NE(controller, nullptr);
    }
    static Addr deviceAddr(uint32_t channel, uint32_t device) {
        return Addr(0, Addr::kUnset, Addr::kUnset, channel, device);
    }
    StorObjectC* node(uint32_t channel, uint32_t device) { return controller->findObject(deviceAddr(channel, device), true); }
    std::string status() { return textOf(library->getStatusWriter()); }

    std::unique_ptr<KyxStorLibC> library;
    KyxAdapterC* controller = nullptr;
};

}  // namespace kyxtest
