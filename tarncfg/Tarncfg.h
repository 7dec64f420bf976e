// tarncfg's start-up and shutdown: switches from the program path and the trailing words, the library,
// the controller count, one command, the exit status.
#pragma once

class StorLib;

// Where the run gets its controller library from. The program uses the Tarn library; tests serve a tree of
// their own.
class LibraryProvider {
public:
    virtual ~LibraryProvider() = default;
    // The library, or null when it cannot be created.
    virtual StorLib* open() = 0;
    // Ends the library's life; called once after a successful open.
    virtual void close() = 0;
};

// One run of the tool over the command line (words[0] is the program path). Words may be changed in place.
// Answers the exit code: 0 success, 1 failure or usage, 2 aborted.
int runTarncfg(int count, char** words, LibraryProvider& provider);
