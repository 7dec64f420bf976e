// The closing lines of the tool's reports, and the ROMUPDATE and PASSTHROUGH usage texts, as the tests expect
// them.
#pragma once

#include <string>

// Holds the exact text the tests expect around a command's own output. Scenario tests append kDone
// for exit code 0, kFailed for 1 and kAborted for 2, and compare whole strings, so each space and
// line break counts.
inline const std::string kCount = "Controllers found: 1\n";
inline const std::string kDone = "\nCommand completed successfully.\n";
inline const std::string kAborted = "\nCommand aborted.\n";
inline const std::string kFailed = "\nCommand failed.\n";

// The leading line break belongs to the text. The scenario for an enclosure that does not exist
// expects this usage with exit code 1 and no closing line.
inline const std::string kRomUsage =
    "\n Usage: ROMUPDATE <Controller#> [CONTROLLER] <Filename>\n"
    "        ROMUPDATE <Controller#> ENCLOSURE <Channel#> <Device#> <Filename>\n"
    " =========================================\n\n"
    " Updates controller or enclosure firmware.\n\n"
    "    Note:  the ROM image file must be in the same directory prior\n"
    "           to invoking tarncfg.\n";

// The 2048 bytes and the CDB sizes named here match the checks in PassthroughCommand::parse.
inline const std::string kPassthroughUsage =
    " Usage: PASSTHROUGH <Controller#> <Channel#> <Device#> <read|write|notransfer> [length] <[> <CDB> <]>\n"
    " =========================================\n\n"
    " Sends a passthrough SCSI command.  The CDB bytes are \n"
    " enclosed in square brackets, hex encoded, space-delimited,\n"
    " and must number 6, 10, or 12 bytes.  Read data may be redirected to a\n"
    " file.  Write data is taken from standard input.  Transfers are limited\n"
    " to 2048 bytes.  Transfer lengths are inferred for common SCSI CDBs but\n"
    " may be overridden using the length parameter.\n";
