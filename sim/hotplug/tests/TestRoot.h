// A fresh machine root for each test of the hot-plug simulators.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/tests/FreshRoot.h"

namespace hotplugsim_test {

using FreshRoot = stor_test::FreshRoot;

inline std::string binDir() {
    const char* dir = std::getenv("STOR_TEST_BIN_DIR");
    return dir ? dir : ".";
}

}  // namespace hotplugsim_test
