// The closing lines of the tool's reports, and the ROMUPDATE usage text, as the tests expect them.
#pragma once

#include <string>

inline const std::string kCount = "Controllers found: 1\n";
inline const std::string kDone = "\nCommand completed successfully.\n";
inline const std::string kAborted = "\nCommand aborted.\n";
inline const std::string kFailed = "\nCommand failed.\n";

inline const std::string kRomUsage =
    "\n Usage: ROMUPDATE <Controller#> [CONTROLLER] <Filename>\n"
    "        ROMUPDATE <Controller#> ENCLOSURE <Channel#> <Device#> <Filename>\n"
    " =========================================\n\n"
    " Updates controller or enclosure firmware.\n\n"
    "    Note:  the ROM image file must be in the same directory prior\n"
    "           to invoking tarncfg.\n";
