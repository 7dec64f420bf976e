// The storage plug-in's work: finding the configuration tool vykconf beside the agent service's program,
// running it as a hidden child whose report comes through a pipe, and the three exported operations.
#pragma once

#include <string>

#include "hotplug/DiskStatus.h"

namespace vykconf {

// Results of the plug-in's operations.
constexpr int kNoRecord = -1;
constexpr int kRunNotStarted = -2;
constexpr int kNoOutput = -4;
constexpr int kNoDevices = -5;
constexpr int kToolMissing = -601;
constexpr int kWrongVersion = -602;
constexpr int kRescanFailed = -1;

// Library entry: the critical section and the permissions key (attach), the section's end (detach).
void attach();
void detach();

// The tool's path from the agent service's "ImagePath" ("" when there is none), looked up on the first call
// and kept for the life of the process.
std::string toolPath();
// Forgets the kept path and the log's marker check (tests use several machine roots in one process).
void forgetForTests();

// The tool's path as an "ImagePath" value gives it: the folder of "agentsvc.exe" followed by
// "vykconf.exe", without a leading double quote; "" when the value names no "agentsvc.exe".
std::string toolPathFromImagePath(const std::string& imagePath);

enum class RunResult { Output, NotStarted, NoOutput };
// Runs `program` with `arguments` (" getconfig 1", or "" for none) and delivers everything the child wrote
// to its standard output (the first 16 MiB of it).
RunResult runTool(const std::string& program, const std::string& arguments, std::string& output);

int getDiskStatus(DiskStatus* record, int size);
int rescanDisk();
int parseResult(DiskStatus* record, int size, const char* text, int length);

}  // namespace vykconf
