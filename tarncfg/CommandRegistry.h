// The registry of tarncfg's command objects and the dispatcher that picks one by its word.
#pragma once

#include <array>
#include <memory>

#include "tarncfg/CliCommand.h"

class StorLib;

class CommandRegistry {
public:
    static constexpr int kCapacity = 200;

    CommandRegistry(char** words, int count);
    ~CommandRegistry();
    CommandRegistry(const CommandRegistry&) = delete;
    CommandRegistry& operator=(const CommandRegistry&) = delete;

    // Takes ownership. A command beyond the capacity is not registered (and is deleted); answers whether it
    // was registered.
    bool add(CliCommand* command);
    int size() const { return count_; }
    CliCommand* at(int i) const { return (i >= 0 && i < count_) ? commands_[i] : nullptr; }

    // Registers the 13 commands of tarncfg in their fixed order (the order of the help and of dispatch).
    void addStandardCommands();

    // The banner and the summary of every command (hidden ones only in developer mode).
    void printGeneralHelp();

    // Runs the command named by word 1; answers the run status (0, 1 or 2).
    int dispatch(StorLib* library);

private:
    std::array<CliCommand*, kCapacity> commands_{};
    int count_ = 0;
    char** words_;
    int wordCount_;
};
