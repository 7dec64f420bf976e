// What the simulated machine's windows did (Linux only), for tests to read back from the current machine
// root (STOR_ROOT).
#pragma once

#include <string>
#include <vector>

namespace stor::platform {

// One line of the window log: "create <template>", "show <command>", "destroy", each with the window's
// number ("dialog 3 create 127"); a named template is logged by its name.
std::vector<std::string> readWindowLog();

// One MessageBoxW call (user32/messageboxes.log under the root), texts in UTF-8.
struct MessageBoxRecord {
    std::string caption;
    std::string text;
    unsigned type = 0;
};
std::vector<MessageBoxRecord> readMessageBoxes();

}  // namespace stor::platform
