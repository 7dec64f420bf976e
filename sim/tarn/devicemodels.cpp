/*
 * Translates between scenario text lines and the enclosure, port page and CSMI models, in both
 * directions. For reading, tokenize splits a line into Fields, readDevice or readController
 * applies them to a copy of the model, and the copy replaces the original only if nothing failed.
 * Errors travel as a thrown Bad, which the public readers catch and turn into a text; an empty
 * text means success. For saving, deviceLines and controllerLines write lines that the same
 * readers accept, in an order that puts each line after the one it builds on. A new field
 * therefore has to be added on both the reading and the writing side.
 */
#include "sim/tarn/devicemodels.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace tarnsim {

namespace {

// Carries the message of a refused line from any depth up to readDeviceLine, readControllerLine or
// takeFields, so it does not leave this file.
struct Bad {
    std::string what;
};

// One "keyword key=value ..." line; every field must be used.
struct Fields {
    std::string keyword;
    std::map<std::string, std::string> values;
    // Filled by the getters as they look a key up, even when the key is absent; done() compares it
    // with `values`.
    std::set<std::string> used;

    // Marked noreturn so that getters such as flag() may end in a call to it without returning a
    // value.
    [[noreturn]] static void fail(const std::string& what) { throw Bad{what}; }
    bool has(const std::string& k) const { return values.count(k) != 0; }
    std::string text(const std::string& k, const std::string& fallback = {}) {
        used.insert(k);
        auto it = values.find(k);
        return it == values.end() ? fallback : it->second;
    }
    // Base 0 takes 10, 0x10 and 010 as 10, 16 and 8. A leading minus is refused up front because
    // strtoull would accept it and wrap -1 round to the largest value. The whole text must be
    // consumed, so "12x" fails, and errno catches numbers too large for 64 bits.
    static uint64_t parseNumber(const std::string& key, const std::string& v, uint64_t max) {
        char* end = nullptr;
        errno = 0;
        unsigned long long n = v.empty() || v[0] == '-' ? 0 : strtoull(v.c_str(), &end, 0);
        if (v.empty() || v[0] == '-' || errno != 0 || !end || *end != 0 || n > max)
            fail("field " + key + ": '" + v + "' is not a number from 0 to " + std::to_string(max));
        return n;
    }
    // The limit applies only to a value given in the line; the fallback is returned unchecked.
    // That lets device() pass 0xFF as fallback with a limit of 254.
    uint64_t number(const std::string& k, uint64_t fallback, uint64_t max) {
        used.insert(k);
        auto it = values.find(k);
        return it == values.end() ? fallback : parseNumber(k, it->second, max);
    }
    bool flag(const std::string& k, bool fallback) {
        used.insert(k);
        auto it = values.find(k);
        if (it == values.end()) return fallback;
        if (it->second == "on" || it->second == "1" || it->second == "yes") return true;
        if (it->second == "off" || it->second == "0" || it->second == "no") return false;
        fail("field " + k + ": '" + it->second + "' is not on/off");
    }
    // An absent or empty value gives an empty list, which is how numbers() writes one. Otherwise
    // each item must be a number, so "1,,2" and "1," are refused.
    std::vector<uint64_t> list(const std::string& k, uint64_t max) {
        used.insert(k);
        std::vector<uint64_t> out;
        auto it = values.find(k);
        if (it == values.end() || it->second.empty()) return out;
        std::string cur;
        // Runs one step past the last character so that the final item, which has no comma after
        // it, is closed by the same branch.
        for (size_t i = 0; i <= it->second.size(); ++i) {
            if (i == it->second.size() || it->second[i] == ',') {
                out.push_back(parseNumber(k, cur, max));
                cur.clear();
            } else {
                cur += it->second[i];
            }
        }
        return out;
    }
    std::vector<uint8_t> bytes(const std::string& k) {
        std::vector<uint8_t> out;
        for (uint64_t v : list(k, 255)) out.push_back(uint8_t(v));
        return out;
    }
    // Two digits make one byte, so "0AFF" becomes 0x0A, 0xFF. An absent field gives no bytes.
    std::vector<uint8_t> hex(const std::string& k) {
        std::string t = text(k);
        if (t.size() % 2) fail("field " + k + ": odd number of hex digits");
        std::vector<uint8_t> out(t.size() / 2);
        for (size_t i = 0; i < out.size(); ++i) {
            char pair[3] = {t[2 * i], t[2 * i + 1], 0};
            char* end = nullptr;
            unsigned long v = strtoul(pair, &end, 16);
            // The isxdigit tests are needed besides the end pointer, because strtoul would also
            // accept a blank or a sign in front of a digit, as in "+5".
            if (*end || !isxdigit(uint8_t(pair[0])) || !isxdigit(uint8_t(pair[1])))
                fail("field " + k + ": not hex text");
            out[i] = uint8_t(v);
        }
        return out;
    }
    // Exactly four bytes or nothing: a shorter or longer value is refused, not padded or cut.
    std::array<uint8_t, 4> word(const std::string& k, std::array<uint8_t, 4> fallback) {
        if (!has(k)) return fallback;
        auto b = hex(k);
        if (b.size() != 4) fail("field " + k + ": expected 8 hex digits");
        return {b[0], b[1], b[2], b[3]};
    }
    // "none" or a device id
    uint8_t device(const std::string& k, uint8_t fallback) {
        // 0xFF is the mark for an empty slot, so a numeric id stops at 254 and emptiness has to be
        // written as none.
        if (has(k) && text(k) == "none") return 0xFF;
        return uint8_t(number(k, fallback, 254));
    }
    // Must run after every getter for the keyword, since a key not looked up by then counts as
    // unknown. This is what turns a misspelled field into an error instead of a silently ignored
    // setting.
    void done() const {
        for (auto& [k, v] : values)
            if (!used.count(k)) fail("unknown field '" + k + "' for " + keyword);
    }
};

// Splits a line into its keyword and key=value pairs. A value that starts with a quote runs to the
// next quote and may hold blanks, as in text="Slot 1"; any other value ends at the first blank.
// There is no escape for a quote inside quotes. A key without "=" or given twice is refused.
Fields tokenize(const std::string& raw) {
    Fields f;
    size_t i = 0;
    // A carriage return counts as blank, so lines with CRLF endings read the same as others.
    auto blank = [&](size_t at) { return raw[at] == ' ' || raw[at] == '\t' || raw[at] == '\r'; };
    auto skip = [&] {
        while (i < raw.size() && blank(i)) ++i;
    };
    skip();
    while (i < raw.size() && !blank(i)) f.keyword += raw[i++];
    // skip() runs before each test of the end, so trailing blanks do not start another field.
    for (skip(); i < raw.size(); skip()) {
        std::string key, value;
        while (i < raw.size() && raw[i] != '=' && !blank(i)) key += raw[i++];
        if (i >= raw.size() || raw[i] != '=' || key.empty()) Fields::fail("expected key=value, found '" + key + "'");
        ++i;
        if (i < raw.size() && raw[i] == '"') {
            for (++i; i < raw.size() && raw[i] != '"'; ++i) value += raw[i];
            if (i >= raw.size()) Fields::fail("field " + key + ": unterminated quote");
            ++i;
        } else {
            while (i < raw.size() && !blank(i)) value += raw[i++];
        }
        if (f.values.count(key)) Fields::fail("field " + key + " given twice");
        f.values[key] = value;
    }
    return f;
}

// Upper-case digits, two per byte and without a prefix, the form that Fields::hex reads back.
std::string hexText(const std::vector<uint8_t>& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string t;
    t.reserve(2 * b.size());
    for (uint8_t v : b) t += digits[v >> 4], t += digits[v & 15];
    return t;
}
std::string hexText(const std::array<uint8_t, 4>& b) { return hexText(std::vector<uint8_t>(b.begin(), b.end())); }
// The 0x prefix matters: parseNumber takes its base from the text, so the value reads back as hex.
// Prefix, 16 digits and the closing zero need 19 of the 24 characters.
std::string hex64(uint64_t v) {
    char t[24];
    snprintf(t, sizeof t, "0x%016llX", static_cast<unsigned long long>(v));
    return t;
}
std::string numbers(const std::vector<uint8_t>& b) {
    std::string t;
    for (size_t i = 0; i < b.size(); ++i) t += (i ? "," : "") + std::to_string(b[i]);
    return t;
}
std::string quoted(const std::string& s) { return "\"" + s + "\""; }
std::string onOff(bool b) { return b ? "on" : "off"; }

std::array<uint16_t, 4> revision(Fields& f, const std::string& k, std::array<uint16_t, 4> fallback) {
    if (!f.has(k)) return fallback;
    std::string t = f.text(k);
    std::array<uint16_t, 4> r{};
    size_t part = 0;
    std::string cur;
    for (size_t i = 0; i <= t.size(); ++i) {
        if (i == t.size() || t[i] == '.') {
            // Tested before the store, so a fifth part is refused instead of being written past
            // the array.
            if (part >= 4) Fields::fail("field " + k + ": expected major.minor.build.release");
            r[part++] = uint16_t(Fields::parseNumber(k, cur, 0xFFFF));
            cur.clear();
        } else {
            cur += t[i];
        }
    }
    if (part != 4) Fields::fail("field " + k + ": expected major.minor.build.release");
    return r;
}

// Builds a new enclosure and replaces the old one, so slots set by earlier safte-slot lines and
// changes still pending are dropped. The safte line must therefore come before its safte-slot and
// safte-change lines.
void readSafte(Fields& f, DeviceModels& m) {
    SafteEnclosure e;
    e.fans = f.bytes("fans");
    e.powerSupplies = f.bytes("supplies");
    e.slots.resize(f.number("slots", 0, 64));
    // Naming the field is what makes the part present, whatever its value; the same goes for the
    // speaker. The writer leaves the field out for an absent part.
    e.doorLockPresent = f.has("doorlock");
    e.doorLock = uint8_t(f.number("doorlock", 0x80, 255));
    e.speakerPresent = f.has("speaker");
    e.speaker = uint8_t(f.number("speaker", 0, 255));
    e.temperatures = f.bytes("temps");
    e.celsius = f.flag("celsius", true);
    auto flags = f.bytes("flags");
    if (flags.size() > 2) Fields::fail("field flags: at most two bytes");
    if (flags.size() > 0) e.tempFlags1 = flags[0];
    if (flags.size() > 1) e.tempFlags2 = flags[1];
    std::string why = validate(e);
    if (!why.empty()) Fields::fail(why);
    m.safte = std::move(e);
}

// Throws if no safte line has been read yet, so callers can use the reference without a test of
// their own.
SafteEnclosure& needSafte(DeviceModels& m, const std::string& keyword) {
    if (!m.safte) Fields::fail(keyword + " without a safte line before it");
    return *m.safte;
}

Ses2Enclosure& needSes2(DeviceModels& m, const std::string& keyword) {
    if (!m.ses2) Fields::fail(keyword + " without a ses2 line before it");
    return *m.ses2;
}

// Adds the subenclosure if its id is new, otherwise updates it. Each field's fallback is its
// present value, so a second line for the same id changes only what it names.
void readSes2Sub(Fields& f, Ses2Enclosure& e) {
    uint8_t id = uint8_t(f.number("id", 0, 255));
    SesSubenclosure* sub = e.subenclosure(id);
    if (!sub) {
        e.subenclosures.push_back(SesSubenclosure{});
        // The pointer is taken after push_back, which may move the vector's elements.
        sub = &e.subenclosures.back();
        sub->id = id;
    }
    sub->vendor = f.text("vendor", sub->vendor);
    sub->product = f.text("product", sub->product);
    sub->revision = f.text("revision", sub->revision);
    sub->logicalId = f.number("logicalid", sub->logicalId, ~0ull);
    SesDownload& dl = sub->download;
    dl.maximumSize = uint32_t(f.number("maxsize", dl.maximumSize, 0xFFFFFFFF));
    dl.status = uint8_t(f.number("status", dl.status, 255));
    dl.additionalStatus = uint8_t(f.number("additional", dl.additionalStatus, 255));
    dl.updatingPolls = uint32_t(f.number("updating", dl.updatingPolls, 1000));
    // A subenclosure that starts out updating needs at least one poll to finish, so updating=0
    // still leaves 1 and updating=3 leaves 3. In any other state nothing is left to count down.
    dl.updatingLeft = dl.status == kDlUpdating ? std::max<uint32_t>(dl.updatingPolls, 1) : 0;
    dl.finalStatus = uint8_t(f.number("final", dl.finalStatus, 255));
    dl.completed = uint32_t(f.number("completed", dl.completed, 0xFFFFFFFF));
    if (f.has("lastimage")) dl.lastImage = f.hex("lastimage");
}

// Groups are appended and known by their position: the first ses2-type line is group 0, and
// ses2-element lines refer to that number. Reordering the type lines therefore moves elements and
// drive links to other groups.
void readSes2Type(Fields& f, Ses2Enclosure& e) {
    SesTypeGroup g;
    g.elementType = uint8_t(f.number("type", 0, 255));
    if (!f.has("type")) Fields::fail("field type: missing");
    g.subenclosureId = uint8_t(f.number("sub", 0, 255));
    g.text = f.text("text");
    g.overallStatus = f.word("overall", g.overallStatus);
    g.overallDescriptor = f.text("overalltext");
    g.elements.resize(f.number("count", 0, 255));
    e.types.push_back(std::move(g));
}

// Changes one element that a ses2-type line has already created through count=; it never adds
// elements. With count=4 the valid indexes are 0 to 3. Fields left out keep their present value.
void readSes2Element(Fields& f, DeviceModels& m, Ses2Enclosure& e) {
    size_t group = f.number("group", 0, 0xFFFF);
    if (group >= e.types.size()) Fields::fail("field group: no ses2-type line " + std::to_string(group));
    SesTypeGroup& g = e.types[group];
    size_t index = f.number("index", 0, 0xFFFF);
    if (index >= g.elements.size()) Fields::fail("field index: the group has " + std::to_string(g.elements.size()) + " elements");
    SesElement& el = g.elements[index];
    el.status = f.word("status", el.status);
    el.descriptor = f.text("text", el.descriptor);
    el.identify = f.flag("identify", el.identify);
    el.fault = f.flag("fault", el.fault);
    el.notAllPhys = f.flag("notallphys", el.notAllPhys);
    // Only these two element types stand for drive slots, so drive= and sas= are refused on others
    // such as fans or sensors.
    const bool slotType = g.elementType == kSesDevice || g.elementType == kSesArrayDevice;
    if ((f.has("drive") || f.has("sas")) && !slotType) Fields::fail("field drive: the element is no device slot");
    if (f.has("sas")) {
        el.phys.clear();
        uint8_t phy = 0;
        // Each address becomes one phy, numbered from 0 in the order given.
        for (uint64_t a : f.list("sas", ~0ull)) el.phys.push_back(SesPhy{phy++, 1, 0, 0x08, a, e.subenclosures[0].logicalId});
    }
    if (f.has("drive")) {
        std::string t = f.text("drive");
        size_t colon = t.find(':');
        if (colon == std::string::npos) Fields::fail("field drive: expected channel:id");
        // Only the position and the drive's channel and id are stored. The drive need not exist
        // yet, because the link is resolved later, when the models are linked to the controller's
        // drives.
        SlotLink link{group, index, int(Fields::parseNumber("drive", t.substr(0, colon), 255)),
                      int(Fields::parseNumber("drive", t.substr(colon + 1), 255))};
        // An older link for the same element is removed first, so a slot shows at most one drive
        // and a repeated line replaces the choice.
        std::erase_if(m.slotLinks, [&](const SlotLink& l) { return l.group == group && l.element == index; });
        m.slotLinks.push_back(link);
    }
}

// Starts from the existing page if there is one, so a later line can change single values.
void readPortPage(Fields& f, DeviceModels& m) {
    SasPortModePage p = m.portPage.value_or(SasPortModePage{});
    p.itNexusLossTime = uint16_t(f.number("time", p.itNexusLossTime, 0xFFFF));
    // The fallback is the current time just read, not the earlier saved one: time=2000 without
    // saved= sets both to 2000. This line must stay after the one that reads time.
    p.savedItNexusLossTime = uint16_t(f.number("saved", p.itNexusLossTime, 0xFFFF));
    p.defaultItNexusLossTime = uint16_t(f.number("default", p.defaultItNexusLossTime, 0xFFFF));
    p.itNexusLossTimeChangeable = f.flag("changeable", p.itNexusLossTimeChangeable);
    p.initiatorResponseTimeout = uint16_t(f.number("timeout", p.initiatorResponseTimeout, 0xFFFF));
    p.phyGeneration = uint8_t(f.number("generation", p.phyGeneration, 255));
    // Kept in the device models rather than in the page, because the page's phy list is derived
    // from it when the drive is linked.
    m.portPhys = uint8_t(f.number("phys", m.portPhys, 4));
    m.portPage = p;
}

// Has no default, so a fault, corruption or data line that names no segment is refused instead of
// acting on segment 0.
uint32_t segmentId(Fields& f) {
    if (!f.has("segment")) Fields::fail("field segment: missing");
    return uint32_t(f.number("segment", 0, 0xFFFFFFFF));
}

// Applies one device line to `m`, which may be left half changed when it throws; readDeviceLine
// passes a copy for that reason. Each keyword's branch looks up the fields it knows, and done()
// then refuses the rest.
void readDevice(Fields& f, DeviceModels& m) {
    const std::string& k = f.keyword;
    if (k == "safte") {
        readSafte(f, m);
    } else if (k == "safte-slot") {
        SafteEnclosure& e = needSafte(m, k);
        size_t slot = f.number("slot", 0, 63);
        // The 0 to 63 limit is only the largest possible slot number; this test holds the line to
        // the slots the enclosure really has.
        if (slot >= e.slots.size()) Fields::fail("field slot: the enclosure has " + std::to_string(e.slots.size()) + " slots");
        SafteSlot& s = e.slots[slot];
        s.deviceId = f.device("device", s.deviceId);
        s.identify = f.flag("identify", s.identify);
        if (f.has("status")) {
            auto b = f.bytes("status");
            // The three status bytes are replaced together, so a partial list is refused.
            if (b.size() != 3) Fields::fail("field status: expected three bytes");
            s.status = {b[0], b[1], b[2]};
        }
    } else if (k == "safte-change") {
        SafteEnclosure& e = needSafte(m, k);
        SafteSlotChange c;
        c.afterReads = uint32_t(f.number("after", 0, 0xFFFFFFFF));
        c.slot = uint8_t(f.number("slot", 0, 63));
        if (c.slot >= e.slots.size()) Fields::fail("field slot: the enclosure has " + std::to_string(e.slots.size()) + " slots");
        c.deviceId = f.device("device", 0xFF);
        e.pendingChanges.push_back(c);
    } else if (k == "ses2") {
        // A ses2 line starts a fresh enclosure, without the subenclosures and type groups of an
        // earlier one, so the lines that add those have to follow it.
        Ses2Enclosure e;
        if (f.has("pages")) e.supportedPages = f.bytes("pages");
        e.generation = uint32_t(f.number("generation", e.generation, 0xFFFFFFFF));
        e.statusFlags = uint8_t(f.number("flags", 0, 255));
        m.ses2 = std::move(e);
    } else if (k == "ses2-sub") {
        readSes2Sub(f, needSes2(m, k));
    } else if (k == "ses2-fault") {
        Ses2Enclosure& e = needSes2(m, k);
        SesSubenclosure* sub = e.subenclosure(uint8_t(f.number("sub", 0, 255)));
        if (!sub) Fields::fail("field sub: no such subenclosure");
        SesDownloadFault fault;
        // An absent segment= or segment=end leaves atSegment unset, which is written back as
        // "end"; a number, 0 included, sets it.
        if (f.text("segment", "end") != "end") fault.atSegment = uint32_t(f.number("segment", 0, 0xFFFFFFFF));
        fault.status = uint8_t(f.number("status", kDlErrorDiscarded, 255));
        fault.additionalStatus = uint8_t(f.number("additional", 0, 255));
        // There is room for one fault per subenclosure, so a later line replaces an earlier one.
        sub->download.fault = fault;
    } else if (k == "ses2-type") {
        readSes2Type(f, needSes2(m, k));
    } else if (k == "ses2-element") {
        readSes2Element(f, m, needSes2(m, k));
    } else if (k == "portpage") {
        readPortPage(f, m);
    }
    f.done();
    // The enclosure is checked after each ses2 line, not once at the end, so it has to be valid at
    // every step of a scenario. rfind with position 0 is a prefix test that covers ses2 and all
    // its ses2-* lines.
    if (m.ses2 && k.rfind("ses2", 0) == 0) {
        std::string why = validate(*m.ses2);
        if (!why.empty()) Fields::fail(why);
    }
}

// Like readDevice, works on a copy that its caller throws away on failure. The csmi line sets
// single values, while nv-fault and nv-corrupt lines add to lists.
void readController(Fields& f, CsmiModel& m) {
    const std::string& k = f.keyword;
    CsmiController& c = m.controller;
    if (k == "csmi") {
        m.configured = true;
        c.firmwareRevision = revision(f, "fw", c.firmwareRevision);
        c.biosRevision = revision(f, "bios", c.biosRevision);
        c.flashState = uint8_t(f.number("flashstate", c.flashState, 255));
        if (f.has("flashchip")) {
            std::string t = f.text("flashchip");
            size_t colon = t.find(':');
            if (colon == std::string::npos) Fields::fail("field flashchip: expected manufacturer:device");
            c.flashManufacturer = uint16_t(Fields::parseNumber("flashchip", t.substr(0, colon), 0xFFFF));
            c.flashDevice = uint16_t(Fields::parseNumber("flashchip", t.substr(colon + 1), 0xFFFF));
        }
        m.phyCount = uint8_t(f.number("phys", m.phyCount, kCsmiMaxPhys));
        m.phyAddress = f.number("phyaddress", m.phyAddress, ~0ull);
        // Either field rebuilds the whole flash store from the standard contents, which discards
        // data set by earlier nv-data lines. Those lines therefore belong after the csmi line.
        // Faults and corruptions are carried over the rebuild.
        if (f.has("checkflags") || f.has("fwcapacity")) {
            // The flags live in byte 12 of their segment. Reading them first lets a line that
            // gives only fwcapacity= keep the present flags; a segment of 12 bytes or fewer counts
            // as flags 0.
            uint8_t flags = c.flash.segments[kCheckFlagsSegment].bytes.size() > 12
                                ? c.flash.segments[kCheckFlagsSegment].bytes[12] : 0;
            flags = uint8_t(f.number("checkflags", flags, 255));
            uint32_t capacity = c.flash.segments[kFirmwareSegment].capacity;
            capacity = uint32_t(f.number("fwcapacity", capacity, 0xFFFFFFFF));
            auto faults = c.flash.faults;
            auto corruptions = c.flash.corruptions;
            c.flash = FlashStore::standard(flags, capacity);
            c.flash.faults = faults;
            c.flash.corruptions = corruptions;
        }
    } else if (k == "nv-fault") {
        NvFault fault;
        std::string op = f.text("op", "write");
        if (op != "write" && op != "read") Fields::fail("field op: '" + op + "' is not read or write");
        fault.onWrite = op == "write";
        fault.segment = segmentId(f);
        // at=every, also the default, leaves atCall unset; a number ties the fault to one call.
        if (f.text("at", "every") != "every") fault.atCall = uint32_t(f.number("at", 0, 0xFFFFFFFF));
        fault.segmentStatus = uint32_t(f.number("status", kSegmentFailed, 0xFFFFFFFF));
        fault.csmiReturnCode = uint32_t(f.number("csmi", 0, 0xFFFFFFFF));
        fault.calls = uint32_t(f.number("calls", 0, 0xFFFFFFFF));
        // A fault with both codes 0 would report success, so it is refused. By default status is
        // kSegmentFailed, so this happens only when status=0 is given without a csmi= code.
        if (fault.segmentStatus == 0 && fault.csmiReturnCode == 0) Fields::fail("field status: a fault must fail the call");
        c.flash.faults.push_back(fault);
    } else if (k == "nv-corrupt") {
        NvCorruption corruption;
        corruption.segment = segmentId(f);
        corruption.offset = uint32_t(f.number("offset", 0, 0xFFFFFFFF));
        c.flash.corruptions.push_back(corruption);
    } else if (k == "nv-data") {
        uint32_t id = segmentId(f);
        auto it = c.flash.segments.find(id);
        if (it == c.flash.segments.end()) Fields::fail("field segment: no such segment");
        auto bytes = f.hex("hex");
        // The bytes replace the segment's contents entirely and may be fewer than its capacity,
        // but not more; the capacity itself does not change.
        if (bytes.size() > it->second.capacity) Fields::fail("field hex: more than the segment holds");
        it->second.bytes = std::move(bytes);
    }
    f.done();
}

}  // namespace

// Has to list the same keywords as the branches of readDevice: one missing here is refused before
// it gets there.
bool isDeviceKeyword(const std::string& k) {
    return k == "safte" || k == "safte-slot" || k == "safte-change" || k == "ses2" || k == "ses2-sub" ||
           k == "ses2-fault" || k == "ses2-type" || k == "ses2-element" || k == "portpage";
}

// Has to match the branches of readController. No keyword is in both lists, which is how
// controlDeviceModels tells whether a line needs a drive.
bool isControllerKeyword(const std::string& k) {
    return k == "csmi" || k == "nv-fault" || k == "nv-corrupt" || k == "nv-data";
}

// Applies one line to the models or returns what is wrong with it. All steps that can refuse the
// line come before the final move.
std::string readDeviceLine(const std::string& line, DeviceModels& models) {
    try {
        Fields f = tokenize(line);
        if (!isDeviceKeyword(f.keyword)) return "unknown keyword '" + f.keyword + "'";
        DeviceModels copy = models;  // a refused line changes nothing
        readDevice(f, copy);
        models = std::move(copy);
        return {};
    } catch (const Bad& b) {
        return b.what;
    }
}

// The controller counterpart of readDeviceLine, with the same copy, so a csmi line that fails on
// its last field leaves the flash store as it was.
std::string readControllerLine(const std::string& line, CsmiModel& model) {
    try {
        Fields f = tokenize(line);
        if (!isControllerKeyword(f.keyword)) return "unknown keyword '" + f.keyword + "'";
        CsmiModel copy = model;
        readController(f, copy);
        model = std::move(copy);
        return {};
    } catch (const Bad& b) {
        return b.what;
    }
}

// Separates addressing fields from the rest of a line: with keys port and id, "safte-slot port=5
// id=9 slot=0" puts port and id into `taken` and returns safte-slot slot="0". The remaining fields
// come back in key order, not in the order written, which is harmless because the readers look
// them up by name. On a malformed line `error` is set and the result is empty.
std::string takeFields(const std::string& line, const std::vector<std::string>& keys,
                       std::map<std::string, std::string>& taken, std::string& error) {
    try {
        Fields f = tokenize(line);
        std::string rest = f.keyword;
        for (const auto& [k, v] : f.values) {
            if (std::find(keys.begin(), keys.end(), k) != keys.end())
                taken[k] = v;
            else
                rest += " " + k + "=" + quoted(v);
        }
        return rest;
    } catch (const Bad& b) {
        error = b.what;
        return {};
    }
}

// Writes the models as lines for readDeviceLine. The order is part of the format: an enclosure
// line comes before its slots, subenclosures and groups, since reading those without it fails, and
// each group comes before its elements.
std::vector<std::string> deviceLines(const DeviceModels& m) {
    std::vector<std::string> out;
    if (m.safte) {
        const SafteEnclosure& e = *m.safte;
        std::string l = "safte fans=" + numbers(e.fans) + " supplies=" + numbers(e.powerSupplies) +
                        " slots=" + std::to_string(e.slots.size()) + " temps=" + numbers(e.temperatures) +
                        " celsius=" + onOff(e.celsius) + " flags=" + std::to_string(e.tempFlags1) + "," +
                        std::to_string(e.tempFlags2);
        if (e.doorLockPresent) l += " doorlock=" + std::to_string(e.doorLock);
        if (e.speakerPresent) l += " speaker=" + std::to_string(e.speaker);
        out.push_back(l);
        for (size_t i = 0; i < e.slots.size(); ++i) {
            const SafteSlot& s = e.slots[i];
            out.push_back("safte-slot slot=" + std::to_string(i) + " device=" +
                          (s.occupied() ? std::to_string(s.deviceId) : "none") + " identify=" + onOff(s.identify) +
                          " status=" + numbers(std::vector<uint8_t>(s.status.begin(), s.status.end())));
        }
        // Changes still to come are counted from the reads made so far.
        for (const SafteSlotChange& c : e.pendingChanges)
            out.push_back("safte-change after=" +
                          std::to_string(c.afterReads > e.slotStatusReads ? c.afterReads - e.slotStatusReads : 0) +
                          " slot=" + std::to_string(c.slot) + " device=" +
                          (c.deviceId == 0xFF ? "none" : std::to_string(c.deviceId)));
    }
    if (m.ses2) {
        const Ses2Enclosure& e = *m.ses2;
        out.push_back("ses2 pages=" + numbers(e.supportedPages) + " generation=" + std::to_string(e.generation) +
                      " flags=" + std::to_string(e.statusFlags));
        for (const SesSubenclosure& s : e.subenclosures) {
            const SesDownload& dl = s.download;
            // A download cut off by a restart is lost: the subenclosure comes back idle.
            uint8_t status = dl.status == kDlInProgress && !dl.received.empty() ? kDlIdle : dl.status;
            std::string l = "ses2-sub id=" + std::to_string(s.id) + " vendor=" + quoted(s.vendor) +
                            " product=" + quoted(s.product) + " revision=" + quoted(s.revision) +
                            " logicalid=" + hex64(s.logicalId) + " maxsize=" + std::to_string(dl.maximumSize) +
                            " status=" + std::to_string(status) + " additional=" + std::to_string(dl.additionalStatus) +
                            " updating=" + std::to_string(dl.updatingPolls) + " final=" + std::to_string(dl.finalStatus) +
                            " completed=" + std::to_string(dl.completed);
            // Left out when empty, since a new subenclosure gets its image only from this field.
            if (!dl.lastImage.empty()) l += " lastimage=" + hexText(dl.lastImage);
            out.push_back(l);
            if (dl.fault)
                out.push_back("ses2-fault sub=" + std::to_string(s.id) + " segment=" +
                              (dl.fault->atSegment ? std::to_string(*dl.fault->atSegment) : "end") +
                              " status=" + std::to_string(dl.fault->status) +
                              " additional=" + std::to_string(dl.fault->additionalStatus));
        }
        // The loop index serves as the group number, which matches how readSes2Type numbers groups
        // on reading.
        for (size_t gi = 0; gi < e.types.size(); ++gi) {
            const SesTypeGroup& g = e.types[gi];
            out.push_back("ses2-type type=" + std::to_string(g.elementType) + " sub=" + std::to_string(g.subenclosureId) +
                          " count=" + std::to_string(g.elements.size()) + " text=" + quoted(g.text) +
                          " overall=" + hexText(g.overallStatus) + " overalltext=" + quoted(g.overallDescriptor));
            for (size_t ei = 0; ei < g.elements.size(); ++ei) {
                const SesElement& el = g.elements[ei];
                std::string l = "ses2-element group=" + std::to_string(gi) + " index=" + std::to_string(ei) +
                                " status=" + hexText(el.status) + " text=" + quoted(el.descriptor) +
                                " identify=" + onOff(el.identify) + " fault=" + onOff(el.fault) +
                                " notallphys=" + onOff(el.notAllPhys);
                // A linked slot is saved as drive=channel:id even if that drive is pulled, because
                // its phys are derived again from the drives. Only phys without a link are saved
                // as sas= addresses.
                bool linked = false;
                for (const SlotLink& link : m.slotLinks)
                    if (link.group == gi && link.element == ei) {
                        l += " drive=" + std::to_string(link.channel) + ":" + std::to_string(link.id);
                        linked = true;
                    }
                if (!linked && !el.phys.empty()) {
                    l += " sas=";
                    for (size_t i = 0; i < el.phys.size(); ++i) l += (i ? "," : "") + hex64(el.phys[i].sasAddress);
                }
                out.push_back(l);
            }
        }
    }
    // Also saves pages that linking created for disks without a portpage line. The page's own phy
    // list and block count are left out, since linking computes them; phys= is only the configured
    // number.
    if (m.portPage) {
        const SasPortModePage& p = *m.portPage;
        out.push_back("portpage time=" + std::to_string(p.itNexusLossTime) + " saved=" +
                      std::to_string(p.savedItNexusLossTime) + " default=" + std::to_string(p.defaultItNexusLossTime) +
                      " changeable=" + onOff(p.itNexusLossTimeChangeable) + " timeout=" +
                      std::to_string(p.initiatorResponseTimeout) + " phys=" + std::to_string(m.portPhys) +
                      " generation=" + std::to_string(p.phyGeneration));
    }
    return out;
}

// Writes the CSMI model as lines for readControllerLine. The csmi line carries checkflags and
// fwcapacity and so rebuilds the flash store on loading; it has to stay ahead of the nv-data
// lines, which then put the saved bytes back.
std::vector<std::string> controllerLines(const CsmiModel& m) {
    std::vector<std::string> out;
    const CsmiController& c = m.controller;
    auto rev = [](const std::array<uint16_t, 4>& r) {
        return std::to_string(r[0]) + "." + std::to_string(r[1]) + "." + std::to_string(r[2]) + "." + std::to_string(r[3]);
    };
    auto flagsIt = c.flash.segments.find(kCheckFlagsSegment);
    auto fwIt = c.flash.segments.find(kFirmwareSegment);
    // Uses the iterators because the model is const, and falls back to 0 if the segment is absent
    // or too short to hold byte 12.
    uint8_t flags = flagsIt != c.flash.segments.end() && flagsIt->second.bytes.size() > 12 ? flagsIt->second.bytes[12] : 0;
    uint32_t capacity = fwIt != c.flash.segments.end() ? fwIt->second.capacity : 0;
    out.push_back("csmi fw=" + rev(c.firmwareRevision) + " bios=" + rev(c.biosRevision) +
                  " flashstate=" + std::to_string(c.flashState) + " flashchip=" + std::to_string(c.flashManufacturer) +
                  ":" + std::to_string(c.flashDevice) + " phys=" + std::to_string(m.phyCount) +
                  " phyaddress=" + hex64(m.phyAddress) + " checkflags=" + std::to_string(flags) +
                  " fwcapacity=" + std::to_string(capacity));
    // Segment numbers are written in decimal, so 0x90000000 appears as 2415919104; the reader
    // accepts both forms.
    for (const auto& [id, s] : c.flash.segments)
        if (!s.bytes.empty()) out.push_back("nv-data segment=" + std::to_string(id) + " hex=" + hexText(s.bytes));
    // The count of calls already seen is saved as well, so a fault tied to a later call keeps its
    // place after a restart.
    for (const NvFault& f : c.flash.faults)
        out.push_back(std::string("nv-fault op=") + (f.onWrite ? "write" : "read") + " segment=" +
                      std::to_string(f.segment) + " at=" + (f.atCall ? std::to_string(*f.atCall) : "every") +
                      " status=" + std::to_string(f.segmentStatus) + " csmi=" + std::to_string(f.csmiReturnCode) +
                      " calls=" + std::to_string(f.calls));
    for (const NvCorruption& k : c.flash.corruptions)
        out.push_back("nv-corrupt segment=" + std::to_string(k.segment) + " offset=" + std::to_string(k.offset));
    return out;
}

}  // namespace tarnsim
