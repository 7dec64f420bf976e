/*
 * Holds the run's settings and three stream overrides. The accessors test the override at each
 * call, so a redirection takes effect with the next message.
 */
#include "tarncfg/CliSettings.h"

CliSettings cliSettings;

namespace {
FILE* outStream = nullptr;
FILE* errStream = nullptr;
FILE* inStream = nullptr;
}  // namespace

FILE* cliOut() { return outStream ? outStream : stdout; }
FILE* cliErr() { return errStream ? errStream : stderr; }
FILE* cliIn() { return inStream ? inStream : stdin; }

void setCliStreams(FILE* out, FILE* err, FILE* in) {
    outStream = out;
    errStream = err;
    inStream = in;
}
