// Scenario, event and fault texts.
#include "sim/agent/Model.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace stor::sim::agent {
namespace {

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw AgentSimError("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string join(const std::string& folder, const std::string& name) {
    // An absolute name is used as it stands; a relative one is placed under the folder.
    if (name.empty() || name[0] == '/' || folder.empty()) return name;
    return folder + "/" + name;
}

// The optional pairs of an event after its fixed words.
void readEventPairs(const std::vector<std::string>& words, size_t from, Event& event) {
    // Steps over key and value together, so a key given twice keeps its last value.
    for (size_t i = from; i < words.size(); i += 2) {
        const std::string& key = words[i];
        // Has to come before words[i + 1] is read, because a trailing key has nothing after it.
        if (i + 1 >= words.size()) throw AgentSimError("\"" + key + "\" needs a value");
        const std::string& value = words[i + 1];
        int32_t number = 0;
        if (key == "adapter" || key == "logicalDrive") {
            if (!parseInt32(value, number)) throw AgentSimError("\"" + key + "\" needs a number, not \"" + value + "\"");
            (key == "adapter" ? event.adapter : event.logicalDrive) = number;
        } else if (key == "type") {
            event.type = value;
        } else if (key == "date") {
            event.date = value;
        } else {
            throw AgentSimError("unknown event field \"" + key + "\"");
        }
    }
}

void readCodeAndSequence(const std::vector<std::string>& words, Event& event) {
    if (words.size() < 2) throw AgentSimError("an event needs CODE and SEQ");
    if (!parseInt32(words[0], event.code)) throw AgentSimError("event code \"" + words[0] + "\" is not a number");
    if (!parseInt32(words[1], event.sequence))
        throw AgentSimError("sequence number \"" + words[1] + "\" is not a number");
}

}  // namespace

// Takes an optional minus sign and decimal digits, nothing else: "+5", "-" and "5x" are refused.
// The limit of 11 characters is the length of "-2147483648" and keeps the sum far inside long
// long, so the range check can come after the loop. On failure the caller's value is left
// untouched.
bool parseInt32(const std::string& text, int32_t& value) {
    if (text.empty() || text.size() > 11) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    if (text[0] == '-') v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the loop cannot
// overflow and needs no range check. Longer texts are refused even when their value would fit, and
// so is a sign.
bool parseUint64(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    value = v;
    return true;
}

// The message is one element of the list, so it holds spaces only if the caller passes them inside
// that element. The words 301, 5, text, adapter, 1 give code 301, sequence 5, message "text" and
// adapter 1.
Event parseEventWords(const std::vector<std::string>& words) {
    Event event;
    readCodeAndSequence(words, event);
    if (words.size() < 3) throw AgentSimError("an event needs a MESSAGE");
    event.message = words[2];
    readEventPairs(words, 3, event);
    return event;
}

// The first bad line throws, so no partly read scenario is returned. Events are appended in file
// order, while a repeated config, hold, retain or answer for the same method replaces the earlier
// one.
Scenario parseScenario(const std::string& text, const std::string& folder) {
    Scenario scenario;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // getline leaves the carriage return of a CRLF file in place, and an event's message would
        // otherwise end with it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        try {
            size_t start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line[start] == '#') continue;
            // An event's message is the rest of the line after the word "message".
            std::string message;
            bool hasMessage = false;
            std::vector<std::string> words = splitWords(line);
            if (words[0] == "event") {
                size_t at = line.find(" message");
                if (at != std::string::npos) {
                    hasMessage = true;
                    // The 8 is the length of " message". In "event 301 5 adapter 1 message Disk
                    // failed" the message becomes "Disk  failed" with both inner spaces, which
                    // splitWords would have lost.
                    message = line.substr(at + 8);
                    // Drops just the one separating space; further leading spaces belong to the
                    // message.
                    if (!message.empty() && message[0] == ' ') message.erase(0, 1);
                    // Splits again without the message, so that its words are not read as event
                    // fields.
                    words = splitWords(line.substr(0, at));
                }
            }
            // Bound only now because the assignment to words above would have invalidated a
            // reference taken earlier.
            const std::string& keyword = words[0];
            // The word count is part of each match, so a known keyword with too few or too many
            // words ends in the "cannot read" branch.
            if (keyword == "config" && words.size() == 2) {
                scenario.config = readFile(join(folder, words[1]));
            } else if (keyword == "answer" && words.size() == 3) {
                if (words[1] != "getConfig" && words[1] != "getEvents" && words[1] != "waitNextEvent")
                    throw AgentSimError("unknown method \"" + words[1] + "\"");
                scenario.answers[words[1]] = readFile(join(folder, words[2]));
            } else if (keyword == "hold" && words.size() == 2) {
                uint64_t seconds = 0;
                // The limit is checked before the conversion: 86400 seconds are 86400000 ms, which
                // fits in 32 bits.
                if (!parseUint64(words[1], seconds) || seconds > 86400)
                    throw AgentSimError("hold needs seconds from 0 to 86400, not \"" + words[1] + "\"");
                scenario.holdMs = static_cast<uint32_t>(seconds * 1000);
            } else if (keyword == "retain" && words.size() == 2) {
                uint64_t count = 0;
                if (!parseUint64(words[1], count) || count == 0 || count > 10001)
                    throw AgentSimError("retain needs a count from 1 to 10001, not \"" + words[1] + "\"");
                scenario.retain = count;
            } else if (keyword == "event") {
                if (!hasMessage) throw AgentSimError("an event line ends with \"message TEXT\"");
                Event event;
                // Without the leading "event", code and sequence sit at 0 and 1, where
                // readCodeAndSequence expects them, and the pairs start at 2.
                std::vector<std::string> rest(words.begin() + 1, words.end());
                readCodeAndSequence(rest, event);
                readEventPairs(rest, 2, event);
                event.message = message;
                scenario.events.push_back(event);
            } else {
                throw AgentSimError("cannot read \"" + line.substr(start) + "\"");
            }
        } catch (const AgentSimError& e) {
            // The helpers know only the offending word, so the line number is added here, also for
            // a config or answer file that cannot be read.
            throw AgentSimError("scenario line " + std::to_string(number) + ": " + e.what());
        }
    }
    return scenario;
}

Scenario loadScenario(const std::string& path) {
    size_t slash = path.rfind('/');
    // A path without a slash resolves the files it names against the current directory.
    return parseScenario(readFile(path), slash == std::string::npos ? "." : path.substr(0, slash));
}

// These names must agree with the table in parseFault. The switch has no default, so a compiler
// that warns about unhandled enumerators can point out a kind added without a name.
std::string faultName(FaultKind kind) {
    switch (kind) {
    case FaultKind::Slow: return "slow";
    case FaultKind::Down: return "down";
    case FaultKind::Stall: return "stall";
    case FaultKind::Trickle: return "trickle";
    case FaultKind::NoClose: return "no-close";
    case FaultKind::Cut: return "cut";
    case FaultKind::SwapTag: return "swap-tag";
    case FaultKind::Oversized: return "oversized";
    case FaultKind::Deep: return "deep";
    case FaultKind::Soap11: return "soap11";
    case FaultKind::Http500: return "http500";
    case FaultKind::Empty: return "empty";
    }
    return "?";
}

// Reads the kind, then its numbers, then the options in free order. "slow 200 on getEvents once"
// gives value 200, method getEvents and once set; a number after an option is refused.
Fault parseFault(const std::vector<std::string>& words) {
    if (words.empty()) throw AgentSimError("a fault needs a kind");
    struct Kind {
        const char* name;
        FaultKind kind;
        int numbers;  // how many numbers follow (trickle: up to 2, optional)
        bool required;
    };
    static const Kind kinds[] = {
        {"slow", FaultKind::Slow, 1, true},         {"down", FaultKind::Down, 0, false},
        {"stall", FaultKind::Stall, 0, false},      {"trickle", FaultKind::Trickle, 2, false},
        {"no-close", FaultKind::NoClose, 0, false}, {"cut", FaultKind::Cut, 1, true},
        {"swap-tag", FaultKind::SwapTag, 0, false}, {"oversized", FaultKind::Oversized, 1, true},
        {"deep", FaultKind::Deep, 1, true},         {"soap11", FaultKind::Soap11, 0, false},
        {"http500", FaultKind::Http500, 0, false},  {"empty", FaultKind::Empty, 0, false},
    };
    const Kind* kind = nullptr;
    for (const Kind& k : kinds)
        if (words[0] == k.name) kind = &k;
    if (!kind) throw AgentSimError("unknown fault \"" + words[0] + "\"");
    Fault fault;
    fault.kind = kind->kind;
    if (fault.kind == FaultKind::Trickle) {
        // Defaults that given numbers replace from the left: "trickle 8" sends value 8 and keeps
        // pause 1.
        fault.value = 16;
        fault.pause = 1;
    }
    size_t i = 1;
    // Must have as many slots as the largest count in the table, which is trickle's 2.
    uint64_t numbers[2] = {0, 0};
    int read = 0;
    // The count is tested before numbers[read] is touched. The first word that is not a number
    // ends the loop and is left for the options below, so "stall 5" fails there with "5" as the
    // unreadable word.
    while (i < words.size() && read < kind->numbers && parseUint64(words[i], numbers[read])) {
        ++read;
        ++i;
    }
    if (kind->required && read == 0) throw AgentSimError("fault " + words[0] + " needs a number");
    if (read > 0) fault.value = numbers[0];
    if (read > 1) fault.pause = numbers[1];
    if (fault.kind == FaultKind::Trickle && fault.value == 0) throw AgentSimError("trickle needs at least 1 byte");
    if (fault.kind == FaultKind::Oversized && fault.value > (256u << 20))
        throw AgentSimError("oversized answers are limited to 256 MiB");
    // At 7 bytes a level in deepenBody, this limit adds up to 70 MB to an answer.
    if (fault.kind == FaultKind::Deep && fault.value > 10000000) throw AgentSimError("deep is limited to 10000000");
    // Later options win, so "once always" leaves once unset.
    for (; i < words.size(); ++i) {
        if (words[i] == "once") {
            fault.once = true;
        } else if (words[i] == "always") {
            // "on" is not accepted for down, and without a word after it, it also falls through to
            // the error.
            fault.once = false;
        } else if (words[i] == "on" && i + 1 < words.size() && fault.kind != FaultKind::Down) {
            fault.method = words[++i];
            if (fault.method != "getConfig" && fault.method != "getEvents" && fault.method != "waitNextEvent")
                throw AgentSimError("unknown method \"" + fault.method + "\"");
        } else {
            throw AgentSimError("cannot read \"" + words[i] + "\" in a fault");
        }
    }
    return fault;
}

}  // namespace stor::sim::agent
