// The diagnostic log of the test's machine root: created empty on demand, read back whole.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/machine_root.h"
#include "vds/VdsLog.h"

namespace vdstest {

inline std::string logPath() { return stor::platform::resolvePath(vds::kDebugLogPath); }

inline void removeLog() {
    std::error_code ignored;
    std::filesystem::remove(logPath(), ignored);
}

inline void createLog(const std::string& contents = "") {
    std::filesystem::create_directories(std::filesystem::path(logPath()).parent_path());
    std::ofstream(logPath(), std::ios::binary | std::ios::trunc) << contents;
}

inline bool logExists() { return std::filesystem::exists(logPath()); }

inline std::string readLog() {
    std::ifstream in(logPath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vdstest
