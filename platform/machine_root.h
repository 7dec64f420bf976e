// The simulated machine's root folder and the mapping of Windows paths onto it.
//
// Everything the Linux platform layer keeps (registry, mutexes, device endpoints, the Windows and temporary
// folders) lives under the folder named by the environment variable STOR_ROOT, read on every call; when it
// is unset, $XDG_RUNTIME_DIR/stor-root or else /tmp/stor-root-<uid>. Two roots never see each other.
//
// System code that opens a file named by a Windows path (one built from GetWindowsDirectoryA or
// GetTempPathA, an install folder, or a diagnostic path such as "/var/log/storcfg.txt") passes the path
// through resolvePath first, or calls stor::platform::fopen:
//
//     FILE* f = stor::platform::fopen(path, "rb");
//
// On Windows both are the identity (the path is the machine's own); on Linux:
//   "C:\WINDOWS\x.txt", "c:/windows/x.txt"  ->  <root>/c/windows/x.txt
//   "\var\log\a.txt", "/var/log/a.txt"      ->  <root>/c/var/log/a.txt (a rooted path is on drive C:)
//   "relative\name.txt"                       ->  "relative/name.txt" (relative to the working folder)
//   a path already under <root>               ->  unchanged
// Drive-based and rooted paths are case-folded to lower case (Windows paths are case-insensitive), "." and
// ".." are resolved without ever leaving the drive's folder, and "\\.\" device names are returned as they
// are. The folders <root>/c/windows and <root>/c/windows/temp exist once machineRoot() has been called.
//
// Tests can take the folders away: with STOR_NO_WINDOWS_DIRECTORY=1 (or STOR_NO_TEMP_PATH=1) in the
// environment, GetWindowsDirectoryA (or GetTempPathA) fails, answering 0 with ERROR_PATH_NOT_FOUND.
#pragma once

#include <cstdio>
#include <string>

namespace stor::platform {

#ifdef _WIN32
inline std::string resolvePath(const char* windowsPath) { return windowsPath ? windowsPath : ""; }
inline FILE* fopen(const char* path, const char* mode) { return ::fopen(path, mode); }
#else
// The current machine root (created on first use, with its Windows and temporary folders).
std::string machineRoot();
std::string resolvePath(const char* windowsPath);
inline FILE* fopen(const char* path, const char* mode) {
    return path ? ::fopen(resolvePath(path).c_str(), mode) : nullptr;
}
#endif

}  // namespace stor::platform
