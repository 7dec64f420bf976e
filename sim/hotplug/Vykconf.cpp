/*
 * Simulates one run of a disk-array console tool from a scenario text, and keeps on disk what must
 * outlast a run. Each run first logs its arguments, then parses the scenario anew into channels,
 * devices and logical drives. A report object picks the devices that are visible, and a printer
 * gathers the output text before it is handed back with the exit code. Runs share state through
 * four files in the tool folder: the scenario, a log of runs, a log of rescans and a copy of the
 * scenario text as the last rescan of controller 1 saw it. Devices marked new stay hidden until
 * that copy equals the current scenario.
 */
#include "sim/hotplug/Vykconf.h"

#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/machine_root.h"
#include "sim/hotplug/SimFiles.h"

namespace stor::sim::hotplug {

namespace {

enum class ChannelKind { Scsi, Sata, Sas };

// The speed is printed for SCSI and SATA channels and the initiator for SCSI alone, so on a SAS
// channel both are stored without showing in the report.
struct Channel {
    int id = 0;
    ChannelKind kind = ChannelKind::Scsi;
    std::string speed;  // transfer speed text ("" prints "Unknown")
    int initiator = 7;
};

// Id 255 is special: such a device is left out of the device listing and the defunct count, though
// a logical drive's drive list can still look it up. The state holds the printed text and not the
// three-letter code, and later comparisons rely on that.
struct Device {
    int channel = 0;
    int id = 0;
    std::string state;  // the state text as printed
    // Type 0 is the hard drive: it alone is counted as defunct and gets the size, cache, FRU and
    // PFA lines.
    int type = 0;       // SCSI peripheral device type
    uint32_t sectors = 71132960;
    std::string vendor = "VYKSIM", model = "SIMDISK-36", firmware = "0001", serial, wwn;
    std::string speed;  // negotiated speed text; "" prints no line
    std::string cache = "Write through (WT)";
    std::string fru;
    bool pfa = false;
    std::vector<int> spareFor;  // logical drives a dedicated spare serves, as printed
    bool fresh = false;         // listed only once a rescan has seen this scenario
};

// The RAID text decides which lines the report prints for the drive, and the drives keep the order
// of the scenario line because that is the stripe order shown.
struct Logical {
    int number = 1;  // as printed
    std::string raid;
    std::string state;
    std::string name;
    uint32_t sizeMb = 0;
    int stripeKb = 64;
    std::vector<std::pair<int, int>> drives;  // channel, device
};

// The defaults describe what an empty scenario text gives: one controller with status OK and no
// drives. The parser adds a channel when none was declared.
struct Scenario {
    int major = 4, minor = 0, build = 4489;
    int controllers = 1;
    std::string status = "OK";
    bool silent = false;
    std::vector<Channel> channels;
    std::vector<Device> devices;
    std::vector<Logical> logicals;
};

// The report recognises defunct disks and hot spares by comparing with these full texts. Changing
// the wording here without changing those comparisons would silently zero the defunct count and
// drop the spare lines.
const std::map<std::string, std::string> kDeviceStates = {
    {"RDY", "Ready (RDY)"},       {"ONL", "Online (ONL)"},         {"DDD", "Defunct Disk Drive (DDD)"},
    {"SBY", "Standby (SBY)"},     {"HSP", "Hot Spare (HSP)"},      {"RBL", "Rebuilding (RBL)"},
    {"PRT", "Partitioned (PRT)"}, {"EMP", "Does Not Exist (EMP)"},
};

// The controller counts compare with the OFL and CRT texts and the logical drive list skips the
// SYS text, so these strings must stay equal to the literals used there.
const std::map<std::string, std::string> kLogicalStates = {
    {"FRE", "Does Not Exist (FRE)"},
    {"OFL", "Offline (OFL)"},
    {"OKY", "Okay (OKY)"},
    {"CRT", "Critical (CRT)"},
    {"LDM", "Logical Drive Migration (LDM)"},
    {"SYS", "System (SYS)"},
    {"CRM", "Critical, Migration (CRM)"},
    {"CRS", "Critical, System (CRS)"},
};

// A scenario must give one of these exactly, case included. The names with a blank need double
// quotes on the line, as in "Spanned volume", to arrive as one word.
const char* const kRaidLevels[] = {"0",           "1",
                                   "1E",          "5",
                                   "5E",          "5EE",
                                   "00",          "10",
                                   "1E0",         "50",
                                   "5E0",         "Spanned volume",
                                   "RAID volume", "Simple volume",
                                   "6",           "60"};

// Types outside this table are accepted in a scenario and printed as "Unknown".
const std::map<int, std::string> kDeviceTypes = {
    {0, "Hard drive"},
    {1, "Tape drive"},
    {3, "Enclosure"},
    {5, "CD ROM"},
    {7, "Optical"},
    {8, "Media changer"},
    {12, "Storage array controller"},
    {13, "Enclosure services device"},
};

// True for a non-empty word of capitals alone: "XYZ" counts as a code, while "Xyz" and "AB1" do
// not and so pass as free text.
bool isCode(const std::string& word) {
    if (word.empty()) return false;
    for (char c : word)
        if (!std::isupper(static_cast<unsigned char>(c))) return false;
    return true;
}

// A state word: one of the codes, or free text (anything that is not all capitals, so a mistyped code is
// caught).
std::string stateText(const std::string& word, const std::map<std::string, std::string>& codes,
                      const std::string& what) {
    // The table comes first, so what reaches the capitals check is a code that is not listed.
    // "DDD" becomes "Defunct Disk Drive (DDD)", "DDX" throws, and "Failed soon" is kept as it is.
    auto it = codes.find(word);
    if (it != codes.end()) return it->second;
    if (isCode(word)) throw std::invalid_argument("unknown " + what + " state code \"" + word + "\"");
    return word;
}

// The default limit is the largest int, which keeps the final cast from overflowing; a caller that
// passes a limit must not go above it. Hexadecimal works too, so "0x10" gives 16.
int toInt(const std::string& word, const std::string& what, uint64_t limit = 0x7FFFFFFF) {
    uint64_t v = 0;
    if (!parseNumber(word, v) || v > limit)
        throw std::invalid_argument(what + " must be a number, not \"" + word + "\"");
    return int(v);
}

// Splits at the first comma: "0,3" gives channel 0, device 3. In "0,3,4" the second part is "3,4",
// which is no number and throws.
std::pair<int, int> channelDevice(const std::string& word) {
    size_t comma = word.find(',');
    if (comma == std::string::npos)
        throw std::invalid_argument("a drive is CHANNEL,DEVICE, not \"" + word + "\"");
    return {toInt(word.substr(0, comma), "a channel"), toInt(word.substr(comma + 1), "a device")};
}

// The key=value words of a line from `first` on; a word without '=' is a flag with value "".
std::vector<std::pair<std::string, std::string>> options(const std::vector<std::string>& words,
                                                         size_t first) {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = first; i < words.size(); ++i) {
        // Only the first '=' separates, so "model=A=B" gives the key "model" and the value "A=B".
        // Without one, substr(0, npos) takes the whole word as the key. "new" and "new=" both give
        // an empty value and cannot be told apart afterwards.
        size_t eq = words[i].find('=');
        out.emplace_back(words[i].substr(0, eq), eq == std::string::npos ? "" : words[i].substr(eq + 1));
    }
    return out;
}

// Reads the scenario line by line and throws std::invalid_argument at the first error, so a caller
// gets a full scenario or none. Blank and comment lines are skipped but still counted, which keeps
// the line number in the message equal to the one in the file.
Scenario parseScenario(const std::string& text) {
    Scenario s;
    std::istringstream lines(text);
    std::string line;
    // The current line for error messages; 0 means that the error belongs to no single line.
    int number = 0;
    try {
        while (std::getline(lines, line)) {
            ++number;
            auto words = splitWords(line);
            if (words.empty()) continue;
            const std::string& key = words[0];
            // Must run before words[1] and later words are read, since those accesses are
            // unchecked. The count includes the keyword itself.
            auto need = [&](size_t n, const char* form) {
                if (words.size() < n) throw std::invalid_argument(std::string("expected ") + form);
            };
            if (key == "version") {
                need(3, "\"version MAJOR.MINOR BUILD\"");
                size_t dot = words[1].find('.');
                if (dot == std::string::npos || words.size() != 3)
                    throw std::invalid_argument("expected \"version MAJOR.MINOR BUILD\"");
                s.major = toInt(words[1].substr(0, dot), "the major version");
                s.minor = toInt(words[1].substr(dot + 1), "the minor version");
                s.build = toInt(words[2], "the build");
            } else if (key == "controllers") {
                need(2, "\"controllers COUNT\"");
                // Zero is allowed and makes each controller number given to a command invalid.
                s.controllers = toInt(words[1], "the controller count", 64);
            } else if (key == "status") {
                need(2, "\"status TEXT\"");
                s.status = words[1];
            } else if (key == "silent") {
                s.silent = true;
            } else if (key == "channel") {
                need(3, "\"channel ID scsi|sata|sas [speed=TEXT] [initiator=N]\"");
                Channel c;
                c.id = toInt(words[1], "a channel id");
                if (words[2] == "scsi")
                    c.kind = ChannelKind::Scsi;
                else if (words[2] == "sata")
                    c.kind = ChannelKind::Sata;
                else if (words[2] == "sas")
                    c.kind = ChannelKind::Sas;
                else
                    throw std::invalid_argument("a channel is scsi, sata or sas, not \"" + words[2] + "\"");
                // The default depends on the kind and is set before the options are read, so that
                // speed=TEXT can replace it. An explicit "speed=" clears it, which the report
                // shows as "Unknown" on SCSI and SATA.
                c.speed = c.kind == ChannelKind::Scsi   ? "Ultra320"
                          : c.kind == ChannelKind::Sata ? "SATA 3.0 Gb/s"
                                                        : "";
                for (auto& [k, v] : options(words, 3)) {
                    if (k == "speed")
                        c.speed = v;
                    else if (k == "initiator")
                        c.initiator = toInt(v, "the initiator id");
                    else
                        throw std::invalid_argument("unknown channel option \"" + k + "\"");
                }
                // Channel ids must be unique because the report collects devices channel by
                // channel; with a repeated id it would list the same device twice.
                for (auto& other : s.channels)
                    if (other.id == c.id) throw std::invalid_argument("channel " + words[1] + " twice");
                s.channels.push_back(c);
            } else if (key == "device") {
                need(4, "\"device CHANNEL ID STATE [options]\"");
                Device d;
                d.channel = toInt(words[1], "a channel id");
                d.id = toInt(words[2], "a device id");
                d.state = stateText(words[3], kDeviceStates, "device");
                for (auto& [k, v] : options(words, 4)) {
                    // Options are applied from left to right, so when a key is repeated the last
                    // value wins; spare-for is the exception, as its lists add up.
                    if (k == "type")
                        d.type = toInt(v, "the device type");
                    else if (k == "sectors")
                        d.sectors = uint32_t(toInt(v, "the sector count"));
                    else if (k == "vendor")
                        d.vendor = v;
                    else if (k == "model")
                        d.model = v;
                    else if (k == "firmware")
                        d.firmware = v;
                    else if (k == "serial")
                        d.serial = v;
                    else if (k == "wwn")
                        d.wwn = v;
                    else if (k == "speed")
                        d.speed = v;
                    else if (k == "fru")
                        d.fru = v;
                    else if (k == "cache") {
                        if (v == "WB")
                            d.cache = "Write back (WB)";
                        else if (v == "WT")
                            d.cache = "Write through (WT)";
                        else if (v == "unknown")
                            d.cache = "Unknown";
                        else
                            throw std::invalid_argument("cache is WB, WT or unknown");
                    } else if (k == "pfa") {
                        if (v != "yes" && v != "no") throw std::invalid_argument("pfa is yes or no");
                        d.pfa = v == "yes";
                    } else if (k == "spare-for") {
                        std::istringstream list(v);
                        // "spare-for=1,2" appends 1 and then 2, each printed on a line of its own
                        // when the device is a hot spare.
                        for (std::string n; std::getline(list, n, ',');)
                            d.spareFor.push_back(toInt(n, "a logical drive"));
                    } else if (k == "new" && v.empty()) {
                        d.fresh = true;
                    } else {
                        throw std::invalid_argument("unknown device option \"" + k + "\"");
                    }
                }
                s.devices.push_back(d);
            } else if (key == "logical") {
                need(4, "\"logical NUMBER RAID STATE [options] [drives C,D ...]\"");
                Logical l;
                l.number = toInt(words[1], "a logical drive number");
                bool known = false;
                for (const char* r : kRaidLevels) known = known || words[2] == r;
                if (!known) throw std::invalid_argument("unknown RAID level \"" + words[2] + "\"");
                l.raid = words[2];
                l.state = stateText(words[3], kLogicalStates, "logical drive");
                size_t i = 4;
                // Options end at the word "drives"; everything after it is read as CHANNEL,DEVICE
                // pairs, so an option placed there is rejected.
                for (; i < words.size() && words[i] != "drives"; ++i) {
                    size_t eq = words[i].find('=');
                    std::string k = words[i].substr(0, eq),
                                v = eq == std::string::npos ? "" : words[i].substr(eq + 1);
                    if (k == "name")
                        l.name = v;
                    else if (k == "size")
                        l.sizeMb = uint32_t(toInt(v, "the size"));
                    else if (k == "stripe")
                        l.stripeKb = toInt(v, "the stripe size");
                    else
                        throw std::invalid_argument("unknown logical drive option \"" + k + "\"");
                }
                // The first increment steps over the word "drives". When that word is absent, i
                // already equals the word count and moves past it, so the loop does not run and
                // the drive list stays empty.
                for (++i; i < words.size(); ++i) l.drives.push_back(channelDevice(words[i]));
                s.logicals.push_back(l);
            } else {
                throw std::invalid_argument("unknown line \"" + key + "\"");
            }
        }
        // Comes before the device check, so a scenario without channel lines can still place
        // devices on channel 0.
        if (s.channels.empty()) s.channels.push_back(Channel{0, ChannelKind::Scsi, "Ultra320", 7});
        // Checked after the last line so that a device line may stand before its channel line. A
        // device on an undeclared channel would otherwise drop out of the report unnoticed.
        for (const Device& d : s.devices) {
            bool found = false;
            for (const Channel& c : s.channels) found = found || c.id == d.channel;
            if (!found) {
                // The fault is found after reading has ended, when the counter holds the last
                // line; clearing it keeps the message from blaming that line.
                number = 0;
                throw std::invalid_argument("device " + std::to_string(d.channel) + "," +
                                            std::to_string(d.id) +
                                            " is on a channel the scenario does not declare");
            }
        }
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(number
                                        ? "vykconf scenario line " + std::to_string(number) + ": " + e.what()
                                        : std::string("vykconf scenario: ") + e.what());
    }
    return s;
}

std::string scenarioPath() { return toolFolder() + "/scenario"; }
std::string runsPath() { return toolFolder() + "/runs.log"; }
// Holds a line for each rescan carried out and serves for counting. The file "rescanned" below is
// different: it holds the scenario text that the latest rescan of controller 1 saw.
std::string rescansPath() { return toolFolder() + "/rescans.log"; }
std::string rescannedPath() { return toolFolder() + "/rescanned"; }

// Collects formatted output in memory, so the whole run can be returned as one string. The format
// attribute lets the compiler check the arguments; its indexes are 2 and 3 because the object
// itself is argument 1.
class Printer {
public:
    void operator()(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[1024];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        // vsnprintf returns the length the full text would have had, not what fitted. For a text
        // of 2000 characters n is 2000 but the buffer holds 1023 and a zero, so the length is
        // capped at 1023 to stay inside it.
        if (n > 0) text.append(line, std::min(size_t(n), sizeof line - 1));
    }
    std::string text;
};

const char kSeparator[] = "----------------------------------------------------------------------\n";

bool equalsNoCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Decimal digits only, as the tool family reads numbers; -1 for anything else.
int parseDecimal(const std::string& word) {
    // Nine digits at most keep the value within int: the largest is 999999999. Signs, blanks and a
    // 0x prefix give -1, unlike in scenario numbers.
    if (word.empty() || word.size() > 9) return -1;
    int v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The view of a scenario that one run prints. It keeps a reference to the scenario and pointers
// into its device list, so the scenario must outlive it and its devices must not be added or
// removed meanwhile.
class Report {
public:
    Report(const Scenario& s, bool rescanned) : s_(s) {
        // Looping over channels first groups the devices by channel in the order the channels were
        // declared, and within a channel in scenario order. The position numbers on SAS follow
        // from this order.
        for (const Channel& c : s.channels)
            for (const Device& d : s.devices)
                if (d.channel == c.id && (!d.fresh || rescanned)) devices_.push_back(&d);
    }

    // For a controller without hardware the counts stay 0 and the description is "Unknown", but
    // the scenario's status text is printed all the same.
    void controller(Printer& p, bool hardware) const {
        int defunct = 0, offline = 0, critical = 0, logicals = 0;
        if (hardware) {
            for (const Device* d : devices_)
                if (d->type == 0 && d->id != 255 && d->state == "Defunct Disk Drive (DDD)") ++defunct;
            for (const Logical& l : s_.logicals) {
                // System drives are included in this total although the logical drive list leaves
                // them out. Critical counts the plain CRT state alone, so CRM and CRS drives add
                // to the total and not to it.
                ++logicals;
                if (l.state == "Offline (OFL)") ++offline;
                if (l.state == "Critical (CRT)") ++critical;
            }
        }
        p("   Controller Status              : %s\n", s_.status.c_str());
        p("   Channel description            : %s\n", hardware ? description() : "Unknown");
        p("   Defunct disk drive count       : %d\n", defunct);
        p("   Logical drives/Offline/Critical: %d/%d/%d\n", logicals, offline, critical);
    }

    void logicalDrives(Printer& p, bool hardware) const {
        if (!hardware || s_.logicals.empty()) {
            p("   No logical drives configured\n");
            return;
        }
        for (const Logical& l : s_.logicals) {
            if (l.state == "System (SYS)") continue;
            p(" Logical drive number %d\n", l.number);
            p("   Logical drive name             : %s\n", l.name.c_str());
            p("   Status of logical drive        : %s\n", l.state.c_str());
            p("   RAID level                     : %s\n", l.raid.c_str());
            p("   Size (in MB)                   : %d\n", int32_t(l.sizeMb));
            // The RAID level picks the layout: "1" and "Simple volume" print just their drives,
            // "Spanned volume" and "RAID volume" print none of the drive lines, and the other
            // levels add the chunk count and stripe size.
            if (l.raid == "1" || l.raid == "Simple volume") {
                p("   Drive(s) (Channel,Device)      :%s\n", driveList(l).c_str());
            } else if (l.raid != "Spanned volume" && l.raid != "RAID volume") {
                p("   Number of chunks               : %d\n", int(l.drives.size()));
                p("   Stripe-unit size               : %d KB\n", l.stripeKb);
                p("   Stripe order (Channel,Device)  :%s\n", driveList(l).c_str());
            }
        }
    }

    void physicalDevices(Printer& p, bool hardware) const {
        if (!hardware || s_.channels.empty()) return;
        // The kind of the first channel selects the layout for the whole controller: SAS gives one
        // flat list without channel headings, the others a section for each channel.
        if (s_.channels.front().kind == ChannelKind::Sas) {
            int position = 0, printed = 0;
            for (const Device* d : devices_) {
                if (d->id != 255) {
                    device(p, *d, position);
                    ++printed;
                }
                // Positions also advance over devices with id 255, which are not printed. Ids 0,
                // 255 and 1 in that order therefore appear as Device #0 and Device #2.
                ++position;
            }
            if (printed == 0) p("      No physical drives attached\n");
            return;
        }
        for (const Channel& c : s_.channels) {
            p("   Channel #%d:\n", c.id);
            if (c.kind != ChannelKind::Sas) p("      Transfer Speed              : %s\n", speedText(c.speed));
            if (c.kind == ChannelKind::Scsi) p("      Initiator at SCSI ID %d\n", c.initiator);
            int printed = 0;
            for (const Device* d : devices_) {
                if (d->channel != c.id || d->id == 255) continue;
                // Here the number is the device's own id, not its position, cut to the low 16
                // bits: 65537 prints as 1.
                device(p, *d, d->id & 0xFFFF);
                ++printed;
            }
            if (printed == 0) p("      No physical drives attached\n");
        }
    }

    // True when any channel is SAS, wherever it stands; the rescan command uses it to refuse a run
    // without force.
    bool sas() const {
        for (const Channel& c : s_.channels)
            if (c.kind == ChannelKind::Sas) return true;
        return false;
    }

private:
    // Each kind returns at once, so the first declared channel decides the text even when later
    // channels differ.
    const char* description() const {
        for (const Channel& c : s_.channels) {
            if (c.kind == ChannelKind::Sas) return "SAS/SATA";
            if (c.kind == ChannelKind::Sata) return "SATA";
            if (c.kind == ChannelKind::Scsi) return "SCSI";
        }
        return "Unknown";
    }

    static const char* speedText(const std::string& speed) {
        return speed.empty() ? "Unknown" : speed.c_str();
    }

    // Searches the visible devices alone, so a new drive that no rescan has revealed yet gives
    // null, like one that is not in the scenario.
    const Device* find(int channel, int id) const {
        for (const Device* d : devices_)
            if (d->channel == channel && d->id == id) return d;
        return nullptr;
    }

    // A defunct drive shows as DDD in place of its address: drives 0,0 and 0,1 with the second
    // defunct give " 0,0 DDD". A drive that is not found keeps its numbers. Each piece starts with
    // a blank, which is why the callers' formats have none after the colon.
    std::string driveList(const Logical& l) const {
        std::string list;
        for (auto [channel, id] : l.drives) {
            const Device* d = find(channel, id);
            char piece[32];
            if (d && d->state == "Defunct Disk Drive (DDD)")
                std::snprintf(piece, sizeof piece, " DDD");
            else
                std::snprintf(piece, sizeof piece, " %d,%d", channel, id & 0xFFFF);
            list += piece;
        }
        // Long lists are cut at 199 characters, possibly in the middle of an address.
        return list.substr(0, 199);
    }

    // The caller supplies the number because it means a position on SAS and a device id elsewhere.
    // SAS channels get an extra line with the real channel and device, which the position does not
    // tell.
    void device(Printer& p, const Device& d, int number) const {
        auto type = kDeviceTypes.find(d.type);
        bool sasChannel = false;
        for (const Channel& c : s_.channels)
            if (c.id == d.channel) sasChannel = c.kind == ChannelKind::Sas;
        p("      Device #%d\n", number);
        p("         Device is a %s\n", type == kDeviceTypes.end() ? "Unknown" : type->second.c_str());
        p("         State                    : %s\n", d.state.c_str());
        if (d.state == "Hot Spare (HSP)")
            for (int ld : d.spareFor) p("         Assigned Spare for       : LD:%d\n", ld);
        if (!d.speed.empty()) p("         Transfer Speed           : %s\n", d.speed.c_str());
        if (sasChannel) p("         Reported Channel,Device  : %d,%d\n", d.channel, d.id & 0xFFFF);
        p("         Vendor                   : %s\n", d.vendor.c_str());
        p("         Model                    : %s\n", d.model.c_str());
        p("         Firmware                 : %s\n", d.firmware.c_str());
        // A serial of "none" in any case counts as absent, as does an empty one. The world-wide
        // name below is printed when it starts with '5' and otherwise left out.
        if (!d.serial.empty() && !equalsNoCase(d.serial, "none"))
            p("         Serial number            : %s\n", d.serial.c_str());
        if (!d.wwn.empty() && d.wwn[0] == '5') p("         World-wide name          : %s\n", d.wwn.c_str());
        if (d.type == 0) {
            // Shifting by 11 divides by 2048, the number of 512-byte sectors in a megabyte: the
            // default 71132960 sectors print as 34732/71132960, with the fraction dropped.
            p("         Size (in MB)/(in sectors): %d/%d\n", int32_t(d.sectors >> 11), int32_t(d.sectors));
            p("         Write Cache              : %s\n", d.cache.c_str());
            p("         FRU                      : %s\n", d.fru.c_str());
            p("         PFA                      : %s\n", d.pfa ? "Yes" : "No");
        }
    }

    const Scenario& s_;
    std::vector<const Device*> devices_;
};

void help(Printer& p, const Scenario& s) {
    p("\n");
    p("  | %s |  %s uniform command line interface\n", "Vorx", "Corvane");
    p("  | %s |  Version %d.%d (B%d)\n", "Vorx", s.major, s.minor, s.build);
    p("\n");
    p(" GETCONFIG     | prints controller information\n");
    p(" RESCAN        | checks for new or removed drives\n");
    p("\n");
}

const char kGetconfigUsage[] =
    " Usage: GETCONFIG <Controller#> [AD/LD/PD/AL]       \n =========================================        "
    "  \n\n"
    " Prints controller configuration info.              \n                                                  "
    "  \n"
    "    Option  AD:  Adapter information only           \n            LD:  Logical drive information only   "
    "  \n"
    "            PD:  Physical device information only   \n            AL:  All information (optional)       "
    "  \n\n";
const char kRescanUsage[] =
    " Usage: RESCAN <Controller#>\n =========================================          \n\n"
    " Scan for any change in available drives.\n\n";

std::string oneLine(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) {
        if (!line.empty()) line += ' ';
        // Control characters become '?', so a line feed inside an argument cannot split one run
        // into two log lines. The cast keeps bytes above 127 from looking negative and being
        // replaced as well.
        for (char c : w) line += (static_cast<unsigned char>(c) < 32 || c == 127) ? '?' : c;
    }
    return line;
}

}  // namespace

std::string toolFolder() { return simFolder("vykconf"); }

void writeToolScenario(const std::string& text) {
    // Parsed for its exception alone and the result dropped; it must come before the write so that
    // a rejected text never replaces the stored one.
    parseScenario(text);
    writeWhole(scenarioPath(), text);
}

// Exit code 0 means the command was carried out or the scenario is silent, 1 a bad scenario, bad
// arguments or the help text, and 2 a rescan refused on SAS.
VykconfRun runVykconf(const std::vector<std::string>& words) {
    VykconfRun run;
    // Logged before the scenario is read, so runs that fail or stay silent are recorded too.
    appendLine(runsPath(), oneLine(words) + "\n");
    std::string text = readWhole(scenarioPath());
    Scenario s;
    try {
        s = parseScenario(text);
    } catch (const std::invalid_argument& e) {
        run.err = std::string("vykconf: ") + e.what() + "\n";
        run.exitCode = 1;
        return run;
    }
    if (s.silent) return run;

    Printer out;
    out("Controllers found: %d\n", s.controllers);
    // The saved text is compared as a whole: changing even one character of the scenario hides its
    // new devices until the next rescan, while writing the identical text again keeps them
    // visible.
    Report report(s, readWhole(rescannedPath()) == text);
    // Answers 0 for a usable number, 3 for a word that is no number and 6 for one out of range.
    // With two controllers "2" gives index 1, "0" and "3" give 6, and "x" gives 3. The index is
    // meaningful only with status 0.
    auto controllerNumber = [&](const std::string& word, int& index) {
        int n = parseDecimal(word);
        if (n < 0) return 3;
        index = n - 1;
        return n >= 1 && n <= s.controllers ? 0 : 6;
    };
    // Turns a status into output: 3 prints the usage text to standard output, 6 a message to
    // standard error. Other values change nothing.
    auto finish = [&](int status, const char* usage) {
        if (status == 3) {
            out("\n%s", usage);
            run.exitCode = 1;
        } else if (status == 6) {
            run.err += "Invalid controller number.\n";
            run.exitCode = 1;
        }
    };

    int index = 0;
    if (words.empty()) {
        help(out, s);
        run.exitCode = 1;
    } else if (equalsNoCase(words[0], "getconfig")) {
        int status = words.size() == 2 || words.size() == 3 ? controllerNumber(words[1], index) : 3;
        // Modes are 1 for logical drives, 2 for physical devices, 3 for the controller and 4 for
        // all sections, which also applies when the option is omitted.
        int mode = 4;
        // The option is looked at after the controller number has passed, so with one controller
        // "getconfig 9 XX" reports the invalid number and not the usage.
        if (status == 0 && words.size() == 3) {
            if (equalsNoCase(words[2], "AD"))
                mode = 3;
            else if (equalsNoCase(words[2], "LD"))
                mode = 1;
            else if (equalsNoCase(words[2], "PD"))
                mode = 2;
            else if (!equalsNoCase(words[2], "AL"))
                status = 3;
        }
        if (status != 0) {
            finish(status, kGetconfigUsage);
        } else {
            bool hardware = index == 0;  // the scenario's hardware is controller 1's; others are empty
            out("\n");
            if (mode == 3 || mode == 4) {
                out("%s%s%s", kSeparator, "Controller information\n", kSeparator);
                report.controller(out, hardware);
                out("\n");
            }
            if (mode == 1 || mode == 4) {
                out("%s%s%s", kSeparator, "Logical drive information\n", kSeparator);
                report.logicalDrives(out, hardware);
                out("\n");
            }
            if (mode == 2 || mode == 4) {
                out("%s%s%s", kSeparator, "Physical device information\n", kSeparator);
                report.physicalDevices(out, hardware);
                out("\n");
            }
            out("\nCommand completed successfully.\n");
        }
    } else if (equalsNoCase(words[0], "rescan")) {
        // Matches any third word that begins with lower-case "force"; unlike the command names it
        // is case-sensitive. Another third word leads to the usage text.
        bool force = words.size() == 3 && words[2].compare(0, 5, "force") == 0;
        int status = words.size() == 2 || force ? controllerNumber(words[1], index) : 3;
        if (status != 0) {
            finish(status, kRescanUsage);
        } else if (index == 0 && report.sas() && !force) {
            out("\nCommand not supported for SAS controllers\n\nCommand aborted.\n");
            run.exitCode = 2;
        } else {
            // Saves the text this run parsed, not a fresh read, so a scenario replaced in the
            // meantime does not count as rescanned. Other controllers have no hardware to reveal,
            // but their rescans are still logged and counted.
            if (index == 0) writeWhole(rescannedPath(), text);
            appendLine(rescansPath(), oneLine(words) + "\n");
            out("\nRescan complete.\n\nCommand completed successfully.\n");
        }
    } else {
        help(out, s);
        run.exitCode = 1;
    }
    run.out = out.text;
    return run;
}

std::vector<std::string> readToolRuns() { return readCompleteLines(runsPath()); }

// Files that do not exist are no error here. The saved rescan text stays, so new devices that were
// already revealed remain listed after the logs are cleared.
void clearToolRuns() {
    std::filesystem::remove(runsPath());
    std::filesystem::remove(rescansPath());
}

// Refused and malformed rescans are not in this log, so the count can be lower than the number of
// rescan lines among the runs.
int rescanCount() { return int(readCompleteLines(rescansPath()).size()); }

// The path comes from a macro and is therefore fixed when this code is compiled.
std::string vykconfProgram() { return STOR_VYKCONF_PROGRAM; }

std::string installVykconf(const std::string& windowsFolder) {
    std::string windowsPath = windowsFolder;
    // Adds a separator only when the folder lacks one: "C:\Tools" and "C:\Tools\" both give
    // "C:\Tools\vykconf.exe". An empty folder gives the bare file name.
    if (!windowsPath.empty() && windowsPath.back() != '\\' && windowsPath.back() != '/') windowsPath += '\\';
    windowsPath += "vykconf.exe";
    std::filesystem::path file = stor::platform::resolvePath(windowsPath.c_str());
    std::filesystem::create_directories(file.parent_path());
    // create_symlink fails when the name is already taken, so an earlier link or file goes first,
    // which makes a repeated install work. Removing a link leaves the program it points to in
    // place.
    std::filesystem::remove(file);
    std::filesystem::create_symlink(vykconfProgram(), file);
    return windowsPath;
}

}  // namespace stor::sim::hotplug
