// The machine's kyxsim state, shared by every process that loads the simulated library or runs kyxsim.
//
// Files under <root>/kyxsim: "state" (the whole state in the scenario format), "calls.log" (one line per
// call), "lock" (an flock taken for each call). A call takes the lock, reloads the state when another
// process changed it, acts, and saves what it changed.
#pragma once

#include <string>
#include <vector>

#include "sim/kyxapi/Model.h"

namespace kyxsim {

// <root>/kyxsim, created on first use.
std::string simFolder();

// One locked look at the state. Handles of processes that are gone are dropped on entry.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    State& state();
    void changed() { dirty_ = true; }
    // Appends one line to the call log (while the lock is held, so lines never interleave).
    void log(const std::string& line);

private:
    bool dirty_ = false;
    int lockFd_ = -1;
};

// Replaces the whole state with a scenario (throws ScenarioError; the old state stays then).
void installScenario(const std::string& text);

// One control request (see README.md: "fault ...", "clearfaults", "state", "log", "clearlog", "handles").
// Answers the request's output; throws ScenarioError for a bad request.
std::string control(const std::string& request);

// The call log's lines, oldest first.
std::vector<std::string> callLog();

}  // namespace kyxsim
