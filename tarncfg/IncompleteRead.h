// What tarncfg does when the configuration read left part of a controller out: it names what is missing,
// runs no command that picks its objects from such a tree, and does not let a report of it pass for whole.
// A logical drive's number must never lead a command to another logical drive, and a report must never
// look complete when it is not.
#pragma once

class CliCommand;
class Ret;
class StorLib;

// How a command depends on the tree the start-up read built.
enum class ConfigurationUse {
    Acts,     // changes or saves what it finds in the tree: not run on an incomplete tree
    Shows,    // reports the tree: runs, but its report does not count as a success
    Ignores,  // addresses the hardware itself, or reads the configuration again on its own
};

ConfigurationUse configurationUseOf(CliCommand& command);

// Names on standard output what the configuration read whose answer is `read` (not 0) left out: the
// parts each controller of the library's tree could not read, and the controllers not built at all.
void printUnreadConfiguration(StorLib* library, const Ret& read);

// The lines the dispatcher prints for a command on an incomplete tree.
constexpr const char* kNotRunOnIncompleteConfiguration =
    "The command was not run: it needs the whole configuration, and part of it could not be read.\n";
constexpr const char* kCompletedOnIncompleteConfiguration =
    "\nCommand completed, but the configuration it reports is incomplete.\n";
