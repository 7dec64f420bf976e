// The configuration XML end to end: storkyx over the simulated controller library.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kyx/kyxx.h"
#include "sim/kyxapi/Store.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string configuration() {
    std::vector<char> buffer(1 << 20, '\0');
    const Ret ret = kyxxGetSystemConfig(buffer.data(), KyxxULong(buffer.size()));
    EXPECT_EQ(ret.getReturn(), 0);
    return buffer.data();
}

class Configuration : public ::testing::Test {
protected:
    void TearDown() override { kyxFinish(); }
};

TEST_F(Configuration, Smoke) {
    kyxsim::installScenario(readFile(std::string(STOR_SOURCE_DIR) + "/sim/kyxapi/scenarios/two-controllers.txt"));
    std::printf("%s\n", configuration().c_str());
}

}  // namespace
