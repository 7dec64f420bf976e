/*
 * Plays a kernel driver whose answers are scripted in a text file and whose requests are recorded
 * in another. For each request the driver reads and parses the script again, so a change made by
 * any process applies from the next request on; it then picks the answer or injected error and
 * appends one line to the log. The reading functions turn that log back into requests and
 * histories. Between requests the driver keeps just the last script text it counted for and the
 * number of presence reads answered under it.
 */
#include "sim/hotplug/HotplugDriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "platform/machine_root.h"
#include "platform/win32.h"
#include "sim/hotplug/SimFiles.h"

namespace stor::sim::hotplug {

namespace {

// Without "error N" in the scenario the default error stays in place.
struct Fault {
    bool set = false;
    uint32_t error = kErrorGenFailure;
};

struct PresenceStep {
    uint64_t after = 0;  // presence reads of this scenario before the step applies
    uint32_t mask = 0;
};

struct DriverScenario {
    std::vector<PresenceStep> steps;  // ascending by `after`; the first has after 0
    Fault open, presence, leds, alarm;
};

// Throws std::invalid_argument at the first line it cannot accept. An empty text is valid:
// presence 0 and no faults. The lines "presence 0x1" and "after 3 presence 0x3" give the steps {0,
// 0x1} and {3, 0x3}, so three reads answer 0x1 and the fourth 0x3.
DriverScenario parseScenario(const std::string& text) {
    DriverScenario scenario;
    // This first step is always there, so front() and back() below are valid and a mask exists
    // before any "after" line applies.
    scenario.steps.push_back({0, 0});
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Blank and comment lines count too, so the number in a message matches the line in an
        // editor.
        ++number;
        auto words = splitWords(line);
        if (words.empty()) continue;
        auto bad = [&](const std::string& why) {
            return std::invalid_argument("hotplug driver scenario line " + std::to_string(number) + ": " +
                                         why);
        };
        // Index of the command word: 0, or 2 behind "after N".
        size_t at = 0;
        uint64_t after = 0;
        if (words[0] == "after") {
            if (words.size() < 2 || !parseNumber(words[1], after)) throw bad("\"after\" needs a read count");
            at = 2;
        }
        // A line that ends after its count, such as "after 5", fails the bound test and falls
        // through to the general error below.
        if (at < words.size() && words[at] == "presence") {
            uint64_t mask = 0;
            // The mask is parsed as 64 bits so that 0x100000000 is refused rather than cut to 0.
            if (words.size() != at + 2 || !parseNumber(words[at + 1], mask) || mask > 0xFFFFFFFFu)
                throw bad("\"presence\" needs one 32-bit mask");
            // "after 0" means the same as no "after". Such a line sets the starting mask wherever
            // it stands, and a later one replaces it.
            if (after == 0) {
                scenario.steps.front().mask = uint32_t(mask);
            } else {
                // An equal count is refused as well. The strict order is what lets ioctl() take
                // the last step that matches.
                if (after <= scenario.steps.back().after) throw bad("\"after\" counts must grow");
                scenario.steps.push_back({after, uint32_t(mask)});
            }
            continue;
        }
        // Faults apply at once and cannot be delayed, so a line with "after" does not qualify.
        if (at == 0 && words[0] == "fail" && (words.size() == 2 || words.size() == 4)) {
            Fault fault;
            fault.set = true;
            if (words.size() == 4) {
                uint64_t error = 0;
                // Zero is refused because an error of 0 means success in the result.
                if (words[2] != "error" || !parseNumber(words[3], error) || error == 0 || error > 0xFFFFFFFFu)
                    throw bad("a fault's error must be a non-zero Win32 error");
                fault.error = uint32_t(error);
            }
            // A second fault for the same request replaces the first.
            if (words[1] == "open")
                scenario.open = fault;
            else if (words[1] == "presence")
                scenario.presence = fault;
            else if (words[1] == "leds")
                scenario.leds = fault;
            else if (words[1] == "alarm")
                scenario.alarm = fault;
            else
                throw bad("unknown request \"" + words[1] + "\" (open, presence, leds, alarm)");
            continue;
        }
        throw bad("expected \"[after N] presence MASK\" or \"fail REQUEST [error N]\"");
    }
    return scenario;
}

std::string scenarioPath() { return driverFolder() + "/scenario"; }
std::string logPath() { return driverFolder() + "/requests.log"; }

// readDriverLog() scans this exact layout, so the two formats must change together.
void logRequest(const DriverRequest& r) {
    // The longest line, with every number at full width, takes 103 characters, so nothing is cut
    // and n is the true length.
    char line[160];
    int n = std::snprintf(line, sizeof line,
                          "tick=%" PRIu32 " code=0x%08" PRIX32 " in=%" PRIu32 " out=%" PRIu32
                          " value=0x%" PRIX64 " error=%" PRIu32 "\n",
                          r.tick, r.code, r.inSize, r.outSize, r.value, r.error);
    appendLine(logPath(), std::string(line, size_t(n)));
}

// The lowest byte comes first: 01 02 followed by six zeros gives 0x0201. The span must hold at
// least 8 bytes, which the callers check before.
uint64_t readLe64(std::span<const uint8_t> bytes) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[size_t(i)];
    return v;
}

}  // namespace

std::string driverFolder() { return simFolder("hotplugsim"); }

// A refused text throws before the file is touched, so the previous scenario stays in force.
void writeDriverScenario(const std::string& text) {
    parseScenario(text);  // refuse a scenario the driver could not read
    writeWhole(scenarioPath(), text);
}

// This replaces the whole scenario, so injected faults and later steps are dropped with it.
void setPresence(uint32_t mask) {
    char text[40];
    std::snprintf(text, sizeof text, "presence 0x%08" PRIX32 "\n", mask);
    writeDriverScenario(text);
}

RequestKind DriverRequest::kind() const {
    switch (code) {
        case kGetPresence:
            return RequestKind::Presence;
        case kSetLeds:
            return RequestKind::Leds;
        case kSetAlarm:
            return RequestKind::Alarm;
        default:
            return RequestKind::Other;
    }
}

std::vector<DriverRequest> readDriverLog() {
    std::vector<DriverRequest> requests;
    for (const std::string& line : readCompleteLines(logPath())) {
        DriverRequest r;
        // A line that does not yield all six fields is skipped.
        if (std::sscanf(line.c_str(),
                        "tick=%" SCNu32 " code=0x%" SCNx32 " in=%" SCNu32 " out=%" SCNu32 " value=0x%" SCNx64
                        " error=%" SCNu32,
                        &r.tick, &r.code, &r.inSize, &r.outSize, &r.value, &r.error) == 6)
            requests.push_back(r);
    }
    return requests;
}

// Removing a log that does not exist is no error.
void clearDriverLog() { std::filesystem::remove(logPath()); }

std::vector<uint64_t> ledHistory() {
    std::vector<uint64_t> masks;
    for (auto& r : readDriverLog())
        if (r.kind() == RequestKind::Leds && r.error == 0) masks.push_back(r.value);
    return masks;
}

std::vector<uint32_t> alarmHistory() {
    std::vector<uint32_t> words;
    for (auto& r : readDriverLog())
        if (r.kind() == RequestKind::Alarm && r.error == 0) words.push_back(uint32_t(r.value));
    return words;
}

// A missing scenario file reads as empty and so opens without a fault.
uint32_t HotplugDriver::open() {
    try {
        DriverScenario scenario = parseScenario(readWhole(scenarioPath()));
        return scenario.open.set ? scenario.open.error : 0;
    } catch (const std::invalid_argument&) {
        return 0;  // an unreadable scenario fails the requests (and says why), not the open
    }
}

// Every outcome runs on to the end, where the error is copied into the record and logged; an early
// return would leave the request out of the log.
stor::platform::IoctlResult HotplugDriver::ioctl(uint32_t code, std::span<const uint8_t> in,
                                                 std::span<uint8_t> out) {
    DriverRequest request;
    request.tick = GetTickCount();
    request.code = code;
    request.inSize = uint32_t(in.size());
    request.outSize = uint32_t(out.size());
    stor::platform::IoctlResult result;

    std::string text = readWhole(scenarioPath());
    // Stays empty when parsing fails, which skips the whole switch and leaves the general failure
    // set.
    std::optional<DriverScenario> scenario;
    try {
        scenario = parseScenario(text);
    } catch (const std::invalid_argument& e) {
        // A scenario edited by hand into something unreadable: the request fails, the reason goes to stderr.
        std::fprintf(stderr, "hotplugsim: %s\n", e.what());
        result.error = kErrorGenFailure;
    }

    if (scenario) {
        switch (code) {
            case kGetPresence:
                // The size is checked before the fault, so a short buffer gets its own error even
                // while a fault is set. Neither case counts as a presence read.
                if (out.size() < 8) {
                    result.error = kErrorInsufficientBuffer;
                } else if (scenario->presence.set) {
                    result.error = scenario->presence.error;
                } else {
                    // A new text starts its steps from read 0. Writing the same text again does
                    // not restart the count.
                    if (text != scenarioSeen_) {
                        scenarioSeen_ = text;
                        presenceReads_ = 0;
                    }
                    // The last step whose count is reached wins. With steps {0, 0x1} and {2, 0x3},
                    // the first two reads see counts 0 and 1 and answer 0x1; the third sees 2 and
                    // answers 0x3.
                    uint32_t mask = scenario->steps.front().mask;
                    for (const auto& step : scenario->steps)
                        if (presenceReads_ >= step.after) mask = step.mask;
                    ++presenceReads_;
                    // Clears the upper half of the answer and any room beyond 8 bytes. The mask
                    // then goes in lowest byte first: 0x0A becomes 0A 00 00 00.
                    std::memset(out.data(), 0, out.size());
                    for (int i = 0; i < 4; ++i) out[size_t(i)] = uint8_t(mask >> (8 * i));
                    result.bytesReturned = 8;
                    request.value = mask;
                }
                break;
            case kSetLeds:
                if (in.size() < 8)
                    result.error = kErrorInsufficientBuffer;
                else if (scenario->leds.set)
                    result.error = scenario->leds.error;
                else
                    request.value = readLe64(in);
                // (every 64-bit mask is accepted: the backplane ignores bits of slots it does not have)
                break;
            case kSetAlarm:
                if (in.size() < 8) {
                    result.error = kErrorInsufficientBuffer;
                } else if (scenario->alarm.set) {
                    result.error = scenario->alarm.error;
                } else {
                    // Only "on" (1) and "off" (0) exist; the upper half of the buffer stays zero.
                    request.value = readLe64(in);
                    // The value is recorded before this check, so a refused 2 still shows in the
                    // log.
                    if (request.value > 1) result.error = kErrorInvalidParameter;
                }
                break;
            default:
                // A code the driver does not know is logged too, and its kind is Other.
                result.error = kErrorInvalidFunction;
                break;
        }
    }
    request.error = result.error;
    logRequest(request);
    return result;
}

// Each object serves a new driver, so the count of presence reads starts at 0, while the scenario
// and log under the root carry on.
InProcessHotplug::InProcessHotplug() {
    stor::platform::serveInProcess(kHotplugDevice, std::make_shared<HotplugDriver>());
}

InProcessHotplug::~InProcessHotplug() { stor::platform::stopServingInProcess(kHotplugDevice); }

}  // namespace stor::sim::hotplug
