// Generated Kyx texts for the benchmarks: a configuration document in the layout of the library's tree
// writer (one element per line, four spaces per level) and a small request and status text.
#pragma once

#include <string>

class ApiXmlWriter;

// Writes a configuration of `controllers` controllers, each with four channels of 64 hard drives (one data
// chunk each), 32 logical drives with eight chunks each and their arrays. Four controllers give about 1 MiB.
void writeKyxConfig(ApiXmlWriter& writer, int controllers);

std::string kyxConfigText(int controllers);

// An exec request, its parameters and a status reply, as they travel through one kyxExecute call.
std::string kyxRequestAndStatusText();
