// The summary lines of the general help and the usage texts of the commands, exactly as printed.
#pragma once

// The summaries form a table when printed one after another: each name is padded to 14 characters
// before the bar, so BACKUP takes 8 blanks and PASSTHROUGH takes 3. A longer name would push its
// bar out of line. The help follows the order of registration, not the order of these constants.
constexpr const char* kSummaryBackup =
    " BACKUP        | saves the current configuration to a file\n";
constexpr const char* kSummaryCreate =
    " CREATE        | creates a logical drive\n";
constexpr const char* kSummaryDelete =
    " DELETE        | deletes a logical drive\n";
constexpr const char* kSummaryGetConfig =
    " GETCONFIG     | prints controller information\n";
constexpr const char* kSummaryGetStatus =
    " GETSTATUS     | displays the status of running background tasks\n";
constexpr const char* kSummaryGetVersion =
    " GETVERSION    | prints version information for all controllers\n";
constexpr const char* kSummaryGetXml =
    " GETXML        | returns XML'ized controller info\n";
constexpr const char* kSummaryPassthrough =
    " PASSTHROUGH   | sends a passthrough SCSI command to a device\n";
constexpr const char* kSummaryRescan =
    " RESCAN        | checks for new or removed drives\n";
constexpr const char* kSummaryRestore =
    " RESTORE       | restores a configuration from a saved file\n";
constexpr const char* kSummaryRomUpdate =
    " ROMUPDATE     | updates controller firmware\n";
constexpr const char* kSummarySetConfig =
    " SETCONFIG     | restores the default configuration\n";
constexpr const char* kSummarySetState =
    " SETSTATE      | manually sets the state of a physical device\n";

// The parse wants exactly four words, counting the program name, so a file name with blanks must
// arrive as one word. The controller number is checked before the count: "BACKUP 1" gives this
// text only if controller 1 exists, otherwise the controller's own error comes first.
constexpr const char* kUsageBackup =
    " Usage: BACKUP <Controller#> <File Name>\n =========================================          \n\n Save the controller's current configuration to a file.\n\n    File Name:  Name of the file to save the configuration to.\n";
// Descriptions start after 22 characters, set by literal blanks: "Name <NAME>:" is 7 blanks, 12
// characters and 3 blanks. Heads too long for that, such as Init_Priority, keep the column only in
// their continuation lines.
constexpr const char* kUsageCreate =
    " Usage: CREATE <Controller#> LOGICALDRIVE [Options] <Size> <RAID#> <CHANNEL# DRIVE#> [CHANNEL# DRIVE#] ... [noprompt]\n =========================================          \n\n Create a new logical drive.\n\n    Options:          Additional creation specifiers.\n       Stripesize <STRIPE>: Optional parameters for specifying a stripe size.\n                      STRIPE is specified in kilobytes.\n                      16, 32, and 64 are supported.\n       Name <NAME>:   Optional parameter for specifying the name of the logical\n                      drive to be created.\n       Init_Priority <PRIORITY>: Initialization Priority for logical drive to be\n                      created.  Valid parameters are either HIGH, MED, or LOW.\n       Init_Method <METHOD>: Initialization method for the logical drive.\n                      Valid options include: NORMAL, CLEAR, QUICK.\n    Size:             Size of the logical drive.  MAX is the only\n                      allowed size for tarncfg.\n    Raid#:            Raid level for the new logical drive.\n                      Examples include 0, 1, and volume. \n    CHANNEL# DRIVE#:  A list of space-delimited channel number and\n                      device number pairs for each device to add\n                      to the logical drive.\n    noprompt:         Don't prompt for confirmation.\n";
// Drive numbers are 1-based here and 0-based inside: "DELETE 1 LOGICALDRIVE 2" stores index 1.
// Correct words can still end in a refusal, since execute turns down a migrating or mounted drive
// before it asks for confirmation.
constexpr const char* kUsageDelete =
    " Usage: DELETE <Controller#> LOGICALDRIVE <LogicalDrive#> [noprompt]\n =========================================          \n\n Delete a logicaldrive from the controller.\n\n    LogicalDrive#: Number of the logical drive to be deleted\n    noprompt:      Don't prompt for confirmation.\n";
// The text lines are padded with blanks to 52 columns; the first is 45 characters and 7 blanks. A
// changed word needs its padding changed as well.
constexpr const char* kUsageGetConfig =
    " Usage: GETCONFIG <Controller#> [AD/LD/PD/AL]       \n =========================================          \n\n Prints controller configuration info.              \n                                                    \n    Option  AD:  Adapter information only           \n            LD:  Logical drive information only     \n            PD:  Physical device information only   \n            AL:  All information (optional)         \n\n";
constexpr const char* kUsageGetStatus =
    " Usage: GETSTATUS <Controller#>\n =========================================          \n\n The GETSTATUS function displays the status of any\n background command that is currently running.\n";
constexpr const char* kUsageGetXml =
    " Usage: GETXML <Controller#> \n";
// In the syntax line [length] marks an optional word, while <[> and <]> stand for brackets the
// user really types. An INQUIRY, for example, is the six bytes [ 12 00 00 00 24 00 ].
constexpr const char* kUsagePassthrough =
    " Usage: PASSTHROUGH <Controller#> <Channel#> <Device#> <read|write|notransfer> [length] <[> <CDB> <]>\n =========================================\n\n Sends a passthrough SCSI command.  The CDB bytes are \n enclosed in square brackets, hex encoded, space-delimited,\n and must number 6, 10, or 12 bytes.  Read data may be redirected to a\n file.  Write data is taken from standard input.  Transfers are limited\n to 2048 bytes.  Transfer lengths are inferred for common SCSI CDBs but\n may be overridden using the length parameter.\n";
constexpr const char* kUsageRescan =
    " Usage: RESCAN <Controller#>\n =========================================          \n\n Scan for any change in available drives.\n\n";
// RESTORE inherits BACKUP's parse and so its exact count of four words; noprompt must no longer be
// among them by then. The deletion announced here starts only after the file has passed its checks
// and the current configuration has been kept for writing back. Execute repeats the reboot notice
// on success, so the two wordings should stay in step.
constexpr const char* kUsageRestore =
    " Usage: RESTORE <Controller#> <Filename> [noprompt]\n =========================================          \n\n Restore the controller's configuration from the\n configuration in a file.  The current configuration\n will be deleted.  A reboot will be required for\n the configuration change to take effect.\n\n    Filename:  Name of the file to read the configuration from.\n    noprompt:  Don't prompt for confirmation.\n";
// The second form is indented by 8 blanks, the length of " Usage: ", to put both command words in
// one column.
constexpr const char* kUsageRomUpdate =
    " Usage: ROMUPDATE <Controller#> [CONTROLLER] <Filename>\n        ROMUPDATE <Controller#> ENCLOSURE <Channel#> <Device#> <Filename>\n =========================================\n\n Updates controller or enclosure firmware.\n\n    Note:  the ROM image file must be in the same directory prior\n           to invoking tarncfg.\n";
// DEFAULT is required, in upper or lower case, and is the fourth and last word the parse accepts,
// so noprompt cannot be counted there either. Success is reported only when a fresh read shows no
// logical drive and no hot spare left; a failed drive that cannot return to ready does not by
// itself make the reset fail.
constexpr const char* kUsageSetConfig =
    " Usage: SETCONFIG <Controller#> DEFAULT [noprompt]\n =========================================          \n\n Resets the controller's configuration.  Logical drives\n are deleted, hard drives are reset to the ready state, and\n any controller settings are reset to default values.\n    noprompt:  Don't prompt for confirmation.\n";
constexpr const char* kUsageSetState =
    " Usage: SETSTATE <Controller#> <Channel#> <Device#> <State>\n =========================================          \n\n Redefine the state of a physical device from its\n current state to the designated state.\n\n    State: HSP, Create a hot spare from a ready drive.\n           RDY, Remove a hot spare designation.\n           RBL, Rebuild drive.\n";
// GETVERSION has no usage text.
constexpr const char* kUsageGetVersion = "";
