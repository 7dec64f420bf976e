/*
 * Turns the text report into a device list and then into slot masks. LineReader hands out trimmed
 * lines, and parseReport walks them once in three stages: the controller count, the start of the
 * device section, then the devices with their states. Each stage continues where the previous one
 * stopped, so the order of the sections matters. parseResultInto runs that parser and sets one
 * slot bit per numbered device according to its state code.
 */
#include "hotplug/ReportParser.h"

#include <cstring>
#include <string>
#include <string_view>

#include "hotplug/DebugLog.h"

namespace {

// A report line holds at most this many characters; the rest of a longer line is dropped.
constexpr size_t kLineLimit = 509;

struct StateEntry {
    const char* prefix;
    int32_t code;
};
constexpr StateEntry kStates[] = {
    {"Does Not Exist", 0}, {"Standby", 1}, {"Defunct Disk Drive", 2},
    {"fail", 2},           {"Ready", 3},   {"Hot Spare", 4},
    {"Online", 5},         {"Rebuild", 6}, {"Partition", 7},
};

// Lines of a text: a run of carriage returns and line feeds ends one line; leading blanks and tabs are not
// part of it; a NUL or the length ends the text.
class LineReader {
public:
    LineReader(const char* text, size_t length) : text_(text), length_(length) {}
    bool next(std::string_view& line) {
        while (pos_ < length_ && text_[pos_] != '\0' && (text_[pos_] == '\r' || text_[pos_] == '\n')) ++pos_;
        // Checked after the line ends are skipped, so a final line feed does not produce an extra
        // empty line.
        if (pos_ >= length_ || text_[pos_] == '\0') return false;
        size_t start = pos_;
        while (pos_ < length_ && text_[pos_] != '\0' && text_[pos_] != '\r' && text_[pos_] != '\n') ++pos_;
        std::string_view whole(text_ + start, pos_ - start);
        // The cut comes before the leading blanks are removed, so they count towards the limit.
        if (whole.size() > kLineLimit) whole = whole.substr(0, kLineLimit);
        size_t first = whole.find_first_not_of(" \t");
        // A line of blanks alone is still delivered, as an empty view, and can open the device
        // section after a drive list.
        line = first == std::string_view::npos ? std::string_view() : whole.substr(first);
        return true;
    }

private:
    const char* text_;
    size_t length_;
    size_t pos_ = 0;
};

bool startsWith(std::string_view line, std::string_view prefix) {
    return line.size() >= prefix.size() && line.compare(0, prefix.size(), prefix) == 0;
}

// The decimal number at the start of `text` (no sign); false when there is none or it is out of range.
bool leadingNumber(std::string_view text, int32_t& value) {
    size_t i = 0;
    int64_t number = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        number = number * 10 + (text[i] - '0');
        // Checking after every digit keeps the 64-bit sum far from overflow; on failure the
        // caller's value is untouched.
        if (number > INT32_MAX) return false;
        ++i;
    }
    if (i == 0) return false;
    value = static_cast<int32_t>(number);
    return true;
}

bool onlyBlanks(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// "State <blanks/tabs> : value": the value after exactly one colon, or empty when the line is no state line.
std::string_view stateValue(std::string_view line) {
    if (!startsWith(line, "State")) return {};
    size_t i = 5;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != ':') return {};
    ++i;
    // A second colon right after the first disqualifies the line: "State :: Ready" gives an empty
    // value.
    if (i < line.size() && line[i] == ':') return {};
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return line.substr(i);
}

}  // namespace

int32_t reportStateCode(const char* state) {
    for (const StateEntry& entry : kStates) {
        // Only the prefix length is compared, so "Rebuilding" gives 6, while "Failed" with a
        // capital matches nothing.
        if (std::strncmp(state, entry.prefix, std::strlen(entry.prefix)) == 0) return entry.code;
    }
    return -1;
}

uint32_t slotBitOfDevice(int32_t deviceNo) {
    int32_t slot = deviceNo > 5 ? deviceNo - 2 : deviceNo;
    // Device 8 becomes slot 6 and gives 0x40. The unsigned modulo keeps the shift below 32, where
    // a larger one would be undefined.
    return 1u << (static_cast<uint32_t>(slot) % 32u);
}

int parseReport(const char* text, int length, std::vector<ReportDevice>& devices, DebugLog* log) {
    devices.clear();
    if (!text || length <= 0 || text[0] == '\0') {
        if (log) log->write("buffer error!\n");
        return -20;
    }
    LineReader lines(text, static_cast<size_t>(length));
    std::string_view line;

    // The controller count.
    bool counted = false;
    while (lines.next(line)) {
        if (startsWith(line, "Controllers found: ")) {
            counted = true;
            break;
        }
    }
    int32_t controllers = 0;
    // 19 is the length of "Controllers found: ". The counted test must come first, because
    // substr(19) throws on a shorter line.
    if (!counted || !leadingNumber(line.substr(19), controllers) || controllers <= 0) return 0;
    if (log) log->write("File:%s, Line:%4d\n", __FILE__, __LINE__);

    // Up to the device section. After a drive-list line the section starts at the next separator or blank
    // line instead.
    bool afterDriveList = false;
    bool inSection = false;
    while (lines.next(line)) {
        if (log) log->write("@@ %.*s\n", static_cast<int>(line.size()), line.data());
        if (startsWith(line, "Physical device information")) {
            inSection = true;
            break;
        }
        if (startsWith(line, "Stripe order (Channel,Device)") ||
            startsWith(line, "Drive(s) (Channel,Device)      ")) {
            afterDriveList = true;
        } else if (afterDriveList && (startsWith(line, "------") || onlyBlanks(line))) {
            inSection = true;
            break;
        }
    }
    if (!inSection) return 0;
    if (log) log->write("File:%s, Line:%4d\n", __FILE__, __LINE__);

    // The devices.
    int32_t channel = 0;
    ReportDevice* current = nullptr;
    while (lines.next(line)) {
        if (log) log->write("@@ %.*s\n", static_cast<int>(line.size()), line.data());
        if (!current && startsWith(line, "Channel #")) {
            int32_t number = 0;
            if (leadingNumber(line.substr(9), number)) channel = number;
            continue;
        }
        if (startsWith(line, "Device #")) {
            ReportDevice device;
            device.channel = channel;
            int32_t number = 0;
            if (leadingNumber(line.substr(8), number)) device.deviceNo = number;
            devices.push_back(device);
            // Taken again after each push_back, which may move the vector's elements and leave an
            // older pointer dangling.
            current = &devices.back();
            if (log) log->write("%d\n", static_cast<int>(devices.size()));
            std::string_view skipped;
            // The line after the heading is consumed unexamined, so it is never read as a state.
            // If the text ends here, the device stays listed with state code -1.
            if (!lines.next(skipped)) break;  // the device-type line
            continue;
        }
        if (!current) continue;
        std::string_view value = stateValue(line);
        if (value.empty()) continue;
        // Leaves room for the NUL: a value of 32 or more characters is cut to 31, still longer
        // than every prefix in kStates, so the cut cannot change the code.
        size_t n = value.size() < sizeof current->state ? value.size() : sizeof current->state - 1;
        std::memcpy(current->state, value.data(), n);
        current->state[n] = '\0';
        current->stateCode = reportStateCode(current->state);
    }
    return 0;
}

int parseResultInto(DiskStatus& record, const char* text, int length, DebugLog* log) {
    // Cleared before parsing, so a failed parse leaves empty masks and not those of an earlier
    // report.
    record = DiskStatus{0, 0, 0, 0};
    std::vector<ReportDevice> devices;
    int result = parseReport(text, length, devices, log);
    for (const ReportDevice& device : devices) {
        if (log) {
            log->write("find a node!\n");
            log->write("nChannel = %d\n", device.channel);
            log->write("nDeviceNo = %d\n", device.deviceNo);
            log->write("%d %s\n", device.stateCode, device.state);
            log->write("the node pointer = %x\n",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(&device)));
        }
        // A device block without a number names no slot.
        if (device.deviceNo < 0) continue;
        uint32_t bit = slotBitOfDevice(device.deviceNo);
        record.present |= bit;
        // Codes 0 and 2 count as failed and all others as ok, including -1 for an unknown state.
        // Device 2 in state "Rebuild" sets bit 0x4 in present, ok and rebuilding.
        if (device.stateCode == 0 || device.stateCode == 2)
            record.failed |= bit;
        else
            record.ok |= bit;
        if (device.stateCode == 6) record.rebuilding |= bit;
    }
    if (result < 0) return result;
    // A report that parsed but named no numbered device ends here as -1.
    return record.present == 0 ? -1 : 0;
}
