// Process-wide settings of one tarncfg run, and the console streams every message goes through.
#pragma once

#include <cstdio>

struct CliSettings {
    // Hidden commands appear in the general help and their usage can be shown.
    bool developerMode = false;
    // Commands print their trace line, Ret dumps and intermediate values.
    bool traceMode = false;
    // Confirmations ask the user; a last word "noprompt" turns this off.
    bool prompting = true;
    // The configuration read at start-up built every controller whole.
    bool wholeConfiguration = true;
};

// Set once by start-up; commands only read them.
extern CliSettings cliSettings;

// The console streams: standard output, standard error and standard input unless a caller (a test)
// redirects them. Passing null restores the process's own stream.
FILE* cliOut();
FILE* cliErr();
FILE* cliIn();
void setCliStreams(FILE* out, FILE* err, FILE* in);
