// The daemon's control socket, <dir>/control under the machine root's tarnsim folder: one request a
// connection, a line, answered by the request's output and a last line "ok" or "error: ...". The daemon
// listens on it; "tarnsim ctl" and the tests that drive a running daemon ask on it.
#pragma once

#include <string>

namespace tarnsim {

// The path a socket address can hold for <dir>/control. A socket address holds about a hundred characters;
// a deeper folder is reached through a descriptor of it ("/proc/self/fd/<n>/control"), which the kernel
// resolves to the same file: `dirFd` then holds that descriptor, for the caller to close once the path has
// served, else -1. "" when the folder cannot be reached either way.
std::string controlSocketPath(const std::string& dir, int& dirFd);

// Sends one request to the daemon listening under `dir`; false when no daemon answers there. The whole
// answer, its last line included, in `answer`.
bool askDaemon(const std::string& dir, const std::string& request, std::string& answer);

// Whether an answer ends in "ok", the request taken.
bool requestTaken(const std::string& answer);

}  // namespace tarnsim
