// Small file and text helpers shared by the hot-plug simulators (Linux only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stor::sim::hotplug {

// <root>/<name>, created when missing.
std::string simFolder(const std::string& name);

// The whole file ("" when it does not exist).
std::string readWhole(const std::string& path);
// Writes a new file beside `path` and renames it over `path`, so readers see the old or the new text.
void writeWhole(const std::string& path, const std::string& text);
// Appends one line with a single write (O_APPEND), so lines of several writers never interleave.
void appendLine(const std::string& path, const std::string& line);
// The file's lines that end with a line feed (an unfinished last line is left out), without the feed.
std::vector<std::string> readCompleteLines(const std::string& path);

// Blank-separated words of a line; double quotes group blanks into a word ("Hot Spare"), a '#' outside
// them starts a comment. An unclosed quote throws std::invalid_argument.
std::vector<std::string> splitWords(const std::string& line);
// A whole word as an unsigned number: decimal, or hexadecimal with 0x.
bool parseNumber(const std::string& word, uint64_t& value);

}  // namespace stor::sim::hotplug
