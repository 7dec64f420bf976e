// The command interface of tarncfg: one object per command word, asked in turn by the dispatcher.
#pragma once

class StorLib;

// Statuses a command's parse answers; the dispatcher turns each into its message and exit code.
enum ParseStatus : int {
    PARSE_OK = 0,
    PARSE_ABORTED = 2,
    PARSE_USAGE = 3,
    PARSE_NOT_LEGAL = 4,
    PARSE_NO_HARDWARE = 5,
    PARSE_BAD_CONTROLLER = 6,
    PARSE_NO_SUCH_ITEM = 7,
};

// Results of execute.
enum ExecuteResult : int {
    EXECUTE_OK = 0,
    EXECUTE_FAILED = 1,
    EXECUTE_ABORTED = 2,
};

class CliCommand {
public:
    virtual ~CliCommand() = default;

    // Checks the whole command line (word 0 the program path, word 1 the command word, word 2 as a rule the
    // controller number) and keeps what execute needs. May look objects up in the library's tree but sends
    // nothing to a controller. Words may be changed in place.
    virtual int parse(char** words, int count, StorLib* library);
    // True when the word is this command's word, compared without regard to case.
    virtual bool matches(const char* word);
    // 0 success, 2 aborted, any other value failed.
    virtual int execute(StorLib* library);
    // The one-line summary of the general help.
    virtual void printSummary();
    virtual void printUsage();
    // Listed in the general help only in developer mode.
    virtual bool isHidden();
};

// A command known by its word, summary line and usage text; most commands build on it.
class WordCommand : public CliCommand {
public:
    WordCommand(const char* word, const char* summary, const char* usage, bool hidden = false)
        : word_(word), summary_(summary), usage_(usage), hidden_(hidden) {}

    bool matches(const char* word) override;
    void printSummary() override;
    void printUsage() override;
    bool isHidden() override { return hidden_; }

    const char* word() const { return word_; }

private:
    const char* word_;
    const char* summary_;
    const char* usage_;
    bool hidden_;
};
