// The scenario (and state) file: see sim/tarn/README.md for the format.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "sim/tarn/Fields.h"
#include "sim/tarn/Machine.h"
#include "sim/tarn/devicemodels.h"

namespace tarnsim {

namespace {

// Cuts at each separator and keeps empty pieces, so the result has one part more than there are
// separators: "a::b" gives "a", "", "b", and an empty string gives one empty part. Callers count
// on both: they compare parts.size() with the expected shape and read parts[0] without checking
// for an empty list.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    for (char ch : s) {
        if (ch == sep) parts.push_back(cur), cur.clear();
        else cur += ch;
    }
    parts.push_back(cur);
    return parts;
}

// Shared by both directions of the format: save() writes these names and taskCode() looks them up,
// so the array order has to follow the TaskCode values. A code above 4 reads as "none" rather than
// indexing past the table.
const char* taskName(uint8_t code) {
    static const char* names[] = {"none", "verify", "rebuild", "clear", "format"};
    return code <= 4 ? names[code] : "none";
}

// Searches from 1, so "none" is refused like an unknown name; a line without a task leaves the
// field out instead. Control has to end in line.fail(), as there is no value to return after it.
uint8_t taskCode(Line& line, const std::string& name) {
    for (uint8_t c = 1; c <= 4; ++c)
        if (name == taskName(c)) return c;
    line.fail("field task: '" + name + "' is not verify, rebuild, clear or format");
}

// The record the host writes when it creates an array; scenario arrays start with the same.
std::vector<uint8_t> creationRecord(const Controller& c, const std::string& name, uint32_t uid, int level,
                                    int stripe, uint8_t priority, uint32_t created,
                                    const std::vector<Member>& members) {
    // The buffer starts as zeros, so a field not written below reads as 0. With the default five
    // slots it holds 128 + 20 * 5 = 228 bytes.
    std::vector<uint8_t> r(c.recordSize(), 0);
    // The subtraction drops the literal's terminating null, so just the characters of the
    // signature are stored.
    std::memcpy(r.data(), meta::kSignatureText, sizeof meta::kSignatureText - 1);
    r[16] = 1;
    r[17] = 1;
    // Copies at most 16 bytes of the name. Shorter names are padded by the zeroed buffer, while a
    // name of 16 bytes or more is stored without a terminator.
    std::memcpy(r.data() + meta::kName, name.data(), std::min<size_t>(name.size(), 16));
    putLE(r, meta::kUniqueId, 4, uid);
    putLE(r, meta::kCreated, 4, created);
    // Start and last are both inclusive, hence the + 1. Slot 0 alone sets the size used below,
    // even when explicit member ranges differ in length.
    uint32_t blocks = members.empty() ? 0 : members[0].last - members[0].start + 1;
    uint32_t n = uint32_t(members.size());
    // Usable size by level: striping adds the members up, level 10 counts half of them, and level
    // 1 and the simple volume (15) hold one member's worth. Four members of 1000 blocks give 4000
    // at level 0 and 2000 at level 10.
    uint32_t size = level == 0 ? n * blocks : level == 10 ? n / 2 * blocks : blocks;
    putLE(r, meta::kDataSize, 4, size);
    putLE(r, meta::kMemberCount, 2, n);
    putLE(r, 64, 2, 255);
    putLE(r, 66, 2, 63);
    // Levels without striping override whatever the scenario line gave. A stripe of 1 is then
    // stored as 0 in the first stripe field but as 2 in the second; a stripe of 64 is stored as
    // 128 in both.
    if (level == 1 || level == 15) stripe = 1;
    putLE(r, meta::kStripe, 2, stripe == 1 ? 0 : uint32_t(2 * stripe));
    r[meta::kPriority] = priority;
    putLE(r, meta::kStripe2, 2, uint32_t(2 * stripe));
    putLE(r, meta::kMirror, 2, level == 1 || level == 10 ? 1 : 0);
    // Bounded by metaSlots as well as by the member count, because recordSize() reserves room for
    // just that many slots.
    for (size_t i = 0; i < members.size() && i < size_t(c.limits.metaSlots); ++i) {
        size_t off = meta::kMembers + meta::kMemberSize * i;
        putLE(r, off + meta::kMBlocks, 4, members[i].last - members[i].start + 1);
        putLE(r, off + meta::kMStart, 4, members[i].start);
        putLE(r, off + meta::kMLast, 4, members[i].last);
        // A slot without a drive names a device no channel holds.
        bool present = members[i].drive >= 0;
        putLE(r, off + meta::kMChannel, 2, present ? uint32_t(c.drives[size_t(members[i].drive)].channel) : 0xFFFF);
        putLE(r, off + meta::kMDevice, 2, present ? uint32_t(c.drives[size_t(members[i].drive)].id) : 0xFFFF);
    }
    return r;
}

// Starts from the defaults of the Controller struct and overwrites what the line gives. The
// interface has to be settled first: the default speed code and the channel limit further down
// both depend on it. load() applies the limit fields of the same line afterwards.
void readController(Line& l, Controller& c) {
    c.port = l.integer("port", 0, 15);
    c.driver = l.text("driver", "tarnraid");
    if (c.driver.empty()) l.fail("field driver: empty");
    std::string iface = l.text("interface", "scsi");
    if (iface == "scsi") c.iface = Interface::Scsi;
    else if (iface == "sata") c.iface = Interface::Sata;
    else if (iface == "sas") c.iface = Interface::Sas;
    else if (iface == "sata-on-sas") c.iface = Interface::SataOnSas;
    else l.fail("field interface: '" + iface + "' is not scsi, sata, sas or sata-on-sas");
    // -1 stands for "take it from iface", which is why save() writes this key only for values of 0
    // and above.
    c.interfaceCode = l.has("iftype") ? l.integer("iftype", 0, 0xFFFF) : -1;
    c.uniqueId = uint32_t(l.number64("uniqueid", c.uniqueId, 0xFFFFFFFF));
    std::string status = l.text("status", "ok");
    if (status == "ok") c.status = 0;
    else if (status == "failed") c.status = 1;
    else if (status == "recovered") c.status = 2;
    else l.fail("field status: '" + status + "' is not ok, failed or recovered");
    if (l.has("pci")) {
        auto parts = split(l.text("pci"), ':');
        if (parts.size() != 4) l.fail("field pci: expected vendor:device:subvendor:subdevice");
        // Pointers in the order of the text, so one loop can parse and store all four ids.
        uint16_t* ids[] = {&c.pciVendor, &c.pciDevice, &c.pciSubVendor, &c.pciSubDevice};
        for (size_t i = 0; i < 4; ++i) {
            char* end = nullptr;
            unsigned long v = strtoul(parts[i].c_str(), &end, 16);
            // strtoul() accepts an empty string as 0, so that case is tested separately. A
            // non-null *end means characters were left after the number, as in "10g1".
            if (parts[i].empty() || *end || v > 0xFFFF) l.fail("field pci: '" + parts[i] + "' is not a hex id");
            *ids[i] = uint16_t(v);
        }
    }
    // Handing in the current value as the default keeps the struct's own value when the key is
    // missing; the same pattern runs through this function and readLimits().
    c.pciBus = uint8_t(l.integer("bus", c.pciBus, 255));
    c.pciSlot = uint8_t(l.integer("slot", c.pciSlot, 31));
    c.pciFunction = uint8_t(l.integer("function", c.pciFunction, 7));
    c.vendor = l.text("vendor", c.vendor);
    c.product = l.text("product", c.product);
    c.revision = l.text("revision", c.revision);
    if (l.has("reserved")) {
        auto parts = split(l.text("reserved"), ':');
        if (parts.size() != 2) l.fail("field reserved: expected start:end");
        // A copy of the line with its fields replaced lets the two halves go through the ordinary
        // number parsing and range checks, with errors still reported against this line.
        Line tmp = l;
        tmp.fields = {{"s", parts[0]}, {"e", parts[1]}};
        c.reservedStart = tmp.integer("s", 0, 255);
        c.reservedEnd = uint32_t(tmp.number64("e", 0, 0xFFFFFFFF));
    }
    c.sataPorts = l.integer("ports", c.sataPorts, 255);
    c.speedCode = uint32_t(l.number64("speedcode", c.iface == Interface::Scsi ? 5 : 1, 0xFFFFFFFF));
    c.taskSeconds = uint32_t(l.number64("taskseconds", c.taskSeconds, 1000000));
    if (c.taskSeconds == 0) l.fail("field taskseconds: must be at least 1");
    // This default comes from the interface: 8 channels for the two SAS kinds, otherwise 1. It
    // must be set before readLimits() runs, so that a "channels" field can still override it.
    c.limits.maxChannels = c.longRecords() ? 8 : 1;
}

// Runs for the controller line and again for each limits line. Current values serve as the
// defaults, so a later line changes just the fields it names.
void readLimits(Line& l, Limits& m) {
    if (l.has("raid")) {
        // A given list replaces the whole set instead of adding to it: "0,10" leaves level 1
        // switched off, and "none" or an empty value leaves all three off.
        m.raid0 = m.raid1 = m.raid10 = false;
        for (auto& lv : split(l.text("raid"), ',')) {
            if (lv == "0") m.raid0 = true;
            else if (lv == "1") m.raid1 = true;
            else if (lv == "10") m.raid10 = true;
            else if (lv == "none" || lv.empty()) continue;
            else l.fail("field raid: '" + lv + "' is not 0, 1 or 10");
        }
    }
    auto range = [&](const std::string& key, int& lo, int& hi) {
        if (!l.has(key)) return;
        auto parts = split(l.text(key), ':');
        if (parts.size() != 2) l.fail("field " + key + ": expected min:max");
        Line tmp = l;
        // The half's name goes into the key, so that an error can tell which side of min:max was
        // wrong.
        tmp.fields = {{key + " min", parts[0]}, {key + " max", parts[1]}};
        lo = tmp.integer(key + " min", 0, 255);
        hi = tmp.integer(key + " max", 0, 255);
        if (lo > hi) l.fail("field " + key + ": min above max");
    };
    range("raid0", m.raid0Min, m.raid0Max);
    range("raid1", m.raid1Min, m.raid1Max);
    range("raid10", m.raid10Min, m.raid10Max);
    m.maxLogical = l.integer("logical", m.maxLogical, 255);
    m.maxChannels = l.integer("channels", m.maxChannels, 255);
    m.globalSpares = l.integer("globalspares", m.globalSpares, 255);
    m.arraySpares = l.integer("arrayspares", m.arraySpares, 255);
    m.spanned = l.integer("spanned", m.spanned, 255);
    // Record length follows this value, and readDrive() and readArray() size records as they meet
    // them. The limits therefore belong ahead of the drives and arrays, which is the order save()
    // uses.
    m.metaSlots = l.integer("metaslots", m.metaSlots, 16);
    if (m.metaSlots < 1) l.fail("field metaslots: must be 1 to 16");
    m.totalMembers = l.integer("totalmembers", m.totalMembers, 255);
    m.perPage = l.integer("perpage", m.perPage, 18);
    m.quickInit = l.flag("quickinit", m.quickInit);
    m.autoRebuild = l.flag("autorebuild", m.autoRebuild);
    m.autoSpare = l.flag("autospare", m.autoSpare);
    m.simpleVolume = l.flag("simplevolume", m.simpleVolume);
    m.driveCache = l.flag("drivecache", m.driveCache);
    m.coercion = l.flag("coercion", m.coercion);
    m.flashBios = l.flag("flashbios", m.flashBios);
}

// Fills a drive that is not yet in c.drives; load() appends it after this returns. That is what
// lets the address lookup below find duplicates without matching the drive itself.
void readDrive(Line& l, Controller& c, Drive& d, int64_t now) {
    // Channels other than 0 are accepted only on the SAS interfaces. The limit here does not
    // follow limits.maxChannels.
    d.channel = l.integer("channel", 0, c.longRecords() ? 255 : 0);
    d.id = l.integer("id", 0, 255);
    d.lun = l.integer("lun", 0, 255);
    if (c.driveIndex(d.channel, d.id, d.lun) >= 0) l.fail("field id: drive " + std::to_string(d.channel) + ":" + std::to_string(d.id) + " given twice");
    if (!l.has("blocks")) l.fail("field blocks: missing");
    d.blocks = uint32_t(l.number64("blocks", 0, 0xFFFFFFFF));
    // Later code depends on this check: load() computes blocks - 1 as the highest address of a
    // block line, which would wrap around for a drive of size 0.
    if (d.blocks == 0) l.fail("field blocks: must be above 0");
    d.vendor = l.text("vendor", d.vendor);
    d.product = l.text("product", d.product);
    d.revision = l.text("revision", d.revision);
    d.serial = l.text("serial", "");
    d.fru = l.text("fru", d.fru);
    d.sasAddress = l.number64("sas", 0, ~0ull);
    d.wwn = l.number64("wwn", 0, ~0ull);
    d.phy = l.integer("phy", d.id & 0xFF, 255);
    d.speed = l.integer("speed", 0, 100000);
    d.width = l.integer("width", 16, 32);
    if (d.width != 8 && d.width != 16) l.fail("field width: must be 8 or 16");
    d.sataDevice = l.flag("sata", c.iface == Interface::SataOnSas);
    d.pfaSupported = l.flag("pfa", true);
    d.deviceType = l.integer("type", 0, 31);  // SCSI peripheral device type: 3 SAF-TE, 13 SES-2 enclosure
    // The upper bound alone would let through values between 0 and 12 that are no entry kind, so
    // the next check narrows them to 0, 8 or 12.
    d.entryKind = l.integer("entry", 0, 12);
    if (d.entryKind != 0 && (d.entryKind != 8 && d.entryKind != 12)) l.fail("field entry: must be 8 or 12");
    if (d.entryKind != 0 && d.deviceType == 0) l.fail("field entry: only a device other than a disk (type=) takes one");
    d.pfaError = l.flag("pfaerror", false);
    d.writeCache = l.flag("cache", true);
    d.serialPage = l.flag("vpd", true);
    d.blocked = l.flag("blocked", false);
    d.configuredSingle = l.flag("single", false);
    std::string state = l.text("state", "present");
    if (state == "present" || state == "ok") d.presence = Presence::Present;
    else if (state == "failed") d.presence = Presence::Failed;
    else if (state == "pulled") d.presence = Presence::Pulled;
    else l.fail("field state: '" + state + "' is not present, failed or pulled");
    // One key covers three cases: absent means no spare, "global" a global spare, and anything
    // else is read as the unique id of the array it serves. That id is not looked up here, since
    // arrays come after their drives.
    std::string spare = l.text("spare", "");
    if (spare == "global") {
        d.role = Role::GlobalSpare;
    } else if (!spare.empty()) {
        Line tmp = l;
        tmp.fields = {{"spare", spare}};
        d.role = Role::DedicatedSpare;
        d.spareOf = uint32_t(tmp.number64("spare", 0, 0xFFFFFFFF));
    }
    if (l.has("record")) {
        d.record = l.hex("record");
        if (d.record.size() > c.recordSize()) l.fail("field record: longer than the controller's record size");
        // A shorter record is filled up with zeros to the full record size. Without the field it
        // stays empty until load() fills it in at the end.
        d.record.resize(c.recordSize(), 0);
    }
    d.priorityCode = uint8_t(l.integer("prioritycode", 0, 255));
    if (l.has("task")) {  // a simple volume's own clear
        // A volume task exists only for a drive already flagged single on this same line, so the
        // flag has to be read before this point.
        if (taskCode(l, l.text("task")) != kTaskClear || !d.configuredSingle)
            l.fail("field task: a drive runs only a clear, and only as a simple volume (single=1)");
        uint32_t total = getLE(d.record, meta::kDataSize, 4);
        d.volumeTask.code = kTaskClear;
        d.volumeTask.total = uint32_t(l.number64("tasktotal", total ? total : d.blocks, 0xFFFFFFFF));
        if (d.volumeTask.total == 0) l.fail("field tasktotal: must be above 0");
        d.volumeTask.done = uint32_t(l.number64("taskdone", 0, d.volumeTask.total));
        d.volumeTask.stuck = l.flag("taskstuck", false);
        // The clock is clamped at 0 because a negative value would turn into a huge unsigned one.
        // The limit ~0ull >> 1 is the largest int64_t, so the cast back cannot go negative.
        d.volumeTask.lastUpdate =
            int64_t(l.number64("taskupdate", uint64_t(std::max<int64_t>(now, 0)), ~0ull >> 1));
    }
}

// Builds the array in a local and appends it to the controller only at the end, once its checks
// have passed. Members refer to drives by index, so the drives must have been read already. A
// simple volume takes the same path through the checks but ends up as state of its drive, not as
// an array.
void readArray(Line& l, Controller& c, int64_t now) {
    Array a;
    a.number = l.integer("number", 0, 255);
    if (c.findArray(a.number)) l.fail("field number: array " + std::to_string(a.number) + " given twice");
    std::string level = l.text("level", "");
    // A simple volume is carried as level 15 inside this function and in the record; -1 marks an
    // unknown name.
    int lv = level == "0" ? 0 : level == "1" ? 1 : level == "10" ? 10 : level == "simple" ? 15 : -1;
    if (lv < 0) l.fail("field level: '" + level + "' is not 0, 1, 10 or simple");
    a.level = lv;
    if (!l.has("members")) l.fail("field members: missing");
    uint32_t start = uint32_t(l.number64("start", uint32_t(c.reservedStart), 0xFFFFFFFF));
    bool haveBlocks = l.has("blocks");
    uint32_t blocks = uint32_t(l.number64("blocks", 0, 0xFFFFFFFF));
    // Runs parallel to a.members: true where a member was given as channel:id alone and still
    // needs its range worked out.
    std::vector<bool> implicit;
    for (auto& spec : split(l.text("members"), ',')) {
        auto parts = split(spec, ':');
        Member m;
        bool none = parts[0] == "none";
        if (none) {
            // a slot without a drive: none:start:last:state
            if (parts.size() != 4) l.fail("field members: '" + spec + "' must be none:start:last:state");
            // Doubling the word moves the other parts to where a channel:id member has them.
            // "none:0:999:2" becomes five parts, so start, last and state are p2, p3 and p4 in
            // both forms.
            parts.insert(parts.begin(), "none");
        }
        if (parts.size() != 2 && parts.size() != 4 && parts.size() != 5)
            l.fail("field members: '" + spec + "' must be channel:id[:start:last[:state]]");
        Line tmp = l;
        tmp.fields.clear();
        for (size_t i = 0; i < parts.size(); ++i) tmp.fields["p" + std::to_string(i)] = parts[i];
        if (!none) {
            int ch = tmp.integer("p0", 0, 255), id = tmp.integer("p1", 0, 255);
            // Looks up LUN 0, the default of driveIndex(), as a member is named by channel and id
            // only.
            m.drive = c.driveIndex(ch, id);
            if (m.drive < 0) l.fail("field members: no drive " + parts[0] + ":" + parts[1]);
            const Drive& d = c.drives[size_t(m.drive)];
            // Spares, simple volumes and members of arrays read earlier are all refused here; the
            // last group because readArray() sets Role::Member on the drives it takes.
            if (d.role != Role::Free || d.configuredSingle) l.fail("field members: drive " + spec + " is already in use");
            for (auto& a2 : c.arrays)
                for (auto& m2 : a2.members)
                    if (m2.drive == m.drive) l.fail("field members: drive " + spec + " is in another array");
            for (auto& m2 : a.members)
                if (m2.drive == m.drive) l.fail("field members: drive " + spec + " given twice");
        }
        if (parts.size() >= 4) {
            m.start = uint32_t(tmp.number64("p2", 0, 0xFFFFFFFF));
            m.last = uint32_t(tmp.number64("p3", 0, 0xFFFFFFFF));
            if (m.last < m.start) l.fail("field members: '" + spec + "' ends before it starts");
            // Last is inclusive, so a drive of 1000 blocks allows 999 at most.
            if (m.drive >= 0 && m.last >= c.drives[size_t(m.drive)].blocks)
                l.fail("field members: '" + spec + "' goes beyond the drive");
        }
        if (parts.size() == 5) m.state = uint16_t(tmp.integer("p4", 0, 3));
        // The state defaults to ok, which makes no sense for an empty slot; it has to be stated as
        // missing.
        if (m.drive < 0 && m.state != kMemberMissing) l.fail("field members: a slot without a drive must be missing (state 2)");
        implicit.push_back(parts.size() == 2);
        a.members.push_back(m);
    }
    // Members given as channel:id share one size: `blocks`, or what the smallest of them has room for.
    uint32_t shared = blocks;
    if (!haveBlocks) {
        // Starts at the largest value so the first implicit member always lowers or keeps it. If
        // no member is implicit, the value is never used.
        shared = ~0u;
        for (size_t i = 0; i < a.members.size(); ++i) {
            if (!implicit[i]) continue;
            const Drive& d = c.drives[size_t(a.members[i].drive)];
            // The sum is kept in 64 bits so it cannot wrap. With start 64 and 1024 blocks reserved
            // at the end, drives of 10000 and 9000 blocks have room for 8912 and 7912, so both
            // members get 7912.
            uint64_t used = uint64_t(start) + c.reservedEnd;
            shared = std::min<uint32_t>(shared, d.blocks > used ? uint32_t(d.blocks - used) : 0);
        }
    }
    for (size_t i = 0; i < a.members.size(); ++i) {
        if (!implicit[i]) continue;
        Member& m = a.members[i];
        // Catches a drive with no room left, which the loop above reports as 0, and a given size
        // that runs past a drive. A given size is held against the whole drive; the reserved end
        // is subtracted only when the size is derived.
        if (shared == 0 || uint64_t(start) + shared > c.drives[size_t(m.drive)].blocks)
            l.fail("field blocks: no room for the members on their drives");
        m.start = start;
        // Inclusive again: start 64 with 7912 blocks ends at 7975.
        m.last = start + shared - 1;
    }
    size_t n = a.members.size();
    // Shape rules of the levels themselves: one member for a simple volume, at least one for level
    // 0, exactly two for level 1, an even number from four up for level 10. The configurable
    // minimum and maximum in Limits are not consulted.
    bool ok = lv == 15 ? n == 1 : lv == 0 ? n >= 1 : lv == 1 ? n == 2 : n >= 4 && n % 2 == 0;
    if (!ok) l.fail("field members: " + std::to_string(n) + " members do not suit level " + level);
    if (lv == 15 && a.members[0].drive < 0) l.fail("field members: a simple volume needs its drive");
    if (int(n) > c.limits.metaSlots) l.fail("field members: more members than the record's slots");
    std::string name = l.text("name", "");
    // The default id varies with the array number and the low byte of the controller's id. Array 2
    // on a controller with the default id gets 0x10000 + 0x202 + 1 = 0x10203.
    uint32_t uid = uint32_t(l.number64("uniqueid", 0x10000 + uint32_t(a.number) * 0x101 + c.uniqueId % 0x100, 0xFFFFFFFF));
    int stripe = l.integer("stripe", 64, 1024);
    std::string prio = l.text("priority", "med");
    // 0 marks an unknown word and is rejected on the next line; it is never stored.
    uint8_t pcode = prio == "low" ? 64 : prio == "high" ? 8 : prio == "med" ? 16 : 0;
    if (!pcode) l.fail("field priority: '" + prio + "' is not low, med or high");
    uint32_t created = uint32_t(l.number64("created", uint64_t(now), 0xFFFFFFFF));
    std::vector<uint8_t> record = creationRecord(c, name, uid, lv, stripe, pcode, created, a.members);
    if (l.has("record")) {
        // An explicit record replaces the built one entirely, so name, stripe, priority and the
        // other fields that went into the built one lose their effect.
        record = l.hex("record");
        if (record.size() > c.recordSize()) l.fail("field record: longer than the controller's record size");
        record.resize(c.recordSize(), 0);
    }
    // With keeprecords set, the drives keep the records from their own lines. save() relies on
    // this so that member records which differ from the array's copy survive a reload.
    bool writeMembers = !l.flag("keeprecords", false);
    if (lv == 15) {
        Drive& d = c.drives[size_t(a.members[0].drive)];
        d.configuredSingle = true;
        if (writeMembers) d.record = record;
        // Nothing is added to c.arrays. From here on the volume exists as the single flag and
        // record of its drive, and save() writes it through the drive line.
        return;
    }
    a.record = record;
    // Taken from the record rather than from the uniqueid field, so that the array and its record
    // agree when a record was supplied.
    a.uniqueId = getLE(record, meta::kUniqueId, 4);
    a.defined = true;
    a.blocked = l.flag("blocked", false);
    a.writeCache = l.flag("cache", false);
    a.uninitialised = l.flag("uninitialised", false);
    a.priorityCode = uint8_t(l.integer("prioritycode", 0, 255));
    a.stuckNext = l.flag("stucknext", false);
    if (l.has("task")) {
        a.task.code = taskCode(l, l.text("task"));
        a.task.member = l.has("taskmember") ? l.integer("taskmember", 0, 255) : -1;
        if (a.task.code == kTaskRebuild) {
            if (a.task.member < 0 || size_t(a.task.member) >= n || a.members[size_t(a.task.member)].drive < 0)
                l.fail("field taskmember: a rebuild needs a member with a drive");
            // Overrides the state given in the member list, since the slot being rebuilt has to
            // show as rebuilding.
            a.members[size_t(a.task.member)].state = kMemberRebuilding;
        }
        const Member& m0 = a.members[a.task.code == kTaskRebuild ? size_t(a.task.member) : 0];
        // A rebuild covers the blocks of its one member, 7912 for the range 64 to 7975, while the
        // other tasks cover the data size stored in the record.
        uint32_t total = a.task.code == kTaskRebuild ? m0.last - m0.start + 1 : getLE(record, meta::kDataSize, 4);
        a.task.total = uint32_t(l.number64("tasktotal", total ? total : 1, 0xFFFFFFFF));
        a.task.done = uint32_t(l.number64("taskdone", 0, a.task.total));
        a.task.stuck = l.flag("taskstuck", false);
        a.task.lastUpdate = int64_t(l.number64("taskupdate", uint64_t(std::max<int64_t>(now, 0)), ~0ull >> 1));
    }
    for (size_t i = 0; i < n; ++i) {
        Member& m = a.members[i];
        if (m.drive < 0) continue;
        Drive& d = c.drives[size_t(m.drive)];
        // Set even when records are kept. The role Member is not written to the state file, so
        // this line is what restores it on loading.
        d.role = Role::Member;
        if (writeMembers) {
            d.record = record;
            // Each drive holds the same record apart from its own slot number. Empty slots still
            // count: with members a, none, b the drive b gets index 2.
            putLE(d.record, meta::kMemberIndex, 2, uint32_t(i));
        }
    }
    c.arrays.push_back(std::move(a));
}

void readEvent(Line& l, Controller& c) {
    // Value initialisation zeroes the entry, so a short path or short sense data is followed by
    // zeros.
    EventEntry e{};
    auto path = l.hex("path");
    if (path.size() > sizeof e.path.bytes) l.fail("field path: longer than 48 bytes");
    e.path.length = uint16_t(path.size());
    std::copy(path.begin(), path.end(), e.path.bytes);
    e.status = uint8_t(l.integer("status", 128, 255));
    e.qualifier = uint8_t(l.integer("qual", 7, 255));
    e.senseKey = uint8_t(l.integer("key", 0, 255));
    e.asc = uint8_t(l.integer("asc", 0, 255));
    // Stored big-endian, unlike the metadata record: block address 258 becomes the bytes 0, 0, 1,
    // 2. save() reads it back the same way.
    putBE(std::span(e.lba, 4), 0, 4, uint32_t(l.number64("lba", 0, 0xFFFFFFFF)));
    if (l.has("sense")) {
        auto s = l.hex("sense");
        if (s.size() > sizeof e.senseBytes) l.fail("field sense: more than 17 bytes");
        std::copy(s.begin(), s.end(), e.senseBytes);
    }
    c.events.push_back(e);
}

}  // namespace

// Reuses the scenario parser for a single event by putting the keyword in front of the text. The
// controller is a throwaway that only receives the entry; readEvent() either appends one or fails,
// so front() has something to return.
EventEntry parseEvent(const std::string& fieldsText) {
    Line l = tokenize("event " + fieldsText, 0);
    Controller c;
    readEvent(l, c);
    l.done();
    return c.events.front();
}

// Parses the whole text into a local list and swaps it in at the end, so a line that fails leaves
// the running state as it was. Order matters in the text: a line applies to the controller above
// it, and block and device lines to the drive above them.
void Machine::load(const std::string& text) {
    std::vector<Controller> result;
    int64_t offset = 0;
    // Read once, so that all default timestamps in one load are the same.
    int64_t t = now();
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    Controller* c = nullptr;
    Drive* drive = nullptr;
    while (std::getline(in, raw)) {
        ++number;
        size_t hash = raw.find('#');
        std::string body = raw;
        // '#' starts a comment unless it sits inside quotes
        bool quoted = false;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '"') quoted = !quoted;
            if (raw[i] == '#' && !quoted) {
                body = raw.substr(0, i);
                break;
            }
        }
        (void)hash;
        Line l = tokenize(body, number);
        if (l.keyword.empty()) continue;
        if (l.keyword == "machine") {
            offset = int64_t(l.number64("offset", 0, ~0ull >> 1));
        } else if (l.keyword == "controller") {
            if (result.size() >= 4) l.fail("more than four controllers");
            result.emplace_back();
            // Points into the vector and is taken anew after each emplace_back(), which may move
            // the elements. The drive pointer is cleared along with it, as it belongs to the
            // previous controller.
            c = &result.back();
            drive = nullptr;
            readController(l, *c);
            for (auto& other : result)
                if (&other != c && other.port == c->port) l.fail("field port: port " + std::to_string(c->port) + " given twice");
            readLimits(l, c->limits);
        } else if (!c) {
            l.fail("'" + l.keyword + "' before the first controller");
        } else if (l.keyword == "limits") {
            readLimits(l, c->limits);
        } else if (l.keyword == "drive") {
            Drive d;
            readDrive(l, *c, d, t);
            c->drives.push_back(std::move(d));
            // Only valid until the next drive is appended, which may reallocate the list; it is
            // therefore set again for each drive line.
            drive = &c->drives.back();
        } else if (l.keyword == "block") {
            if (!drive) l.fail("'block' before the first drive");
            uint32_t lba = uint32_t(l.number64("lba", 0, drive->blocks - 1));
            auto bytes = l.hex("hex");
            if (bytes.size() > 512) l.fail("field hex: more than 512 bytes");
            // Zeroed first, so a shorter hex string fills the start of the block and the rest
            // reads as 0. Naming the same address again replaces the block.
            std::array<uint8_t, 512> block{};
            std::copy(bytes.begin(), bytes.end(), block.begin());
            drive->data[lba] = block;
        } else if (l.keyword == "array") {
            // Ends the run of lines belonging to the last drive, so a block or device line after
            // an array is refused instead of being attached to that drive.
            drive = nullptr;
            readArray(l, *c, t);
        } else if (l.keyword == "event") {
            readEvent(l, *c);
        } else if (isDeviceKeyword(l.keyword)) {
            // Enclosure and port-mode-page models of the drive above.
            if (!drive) l.fail("'" + l.keyword + "' before the first drive");
            std::string why = readDeviceLine(body, drive->models);
            if (!why.empty()) l.fail(why);
            // The helper has parsed the raw text of the line itself, so the tokenized fields are
            // dropped before done() is called below.
            l.fields.clear();
        } else if (isControllerKeyword(l.keyword)) {
            std::string why = readControllerLine(body, c->csmi);
            if (!why.empty()) l.fail(why);
            l.fields.clear();
        } else {
            l.fail("unknown keyword '" + l.keyword + "'");
        }
        l.done();
    }
    if (result.empty()) throw ScenarioError("line " + std::to_string(number) + ": no controller");
    // Left until the whole file is read, because a drive's record may also come from an array line
    // further down. What is still empty becomes an all-zero record of the controller's size.
    for (auto& ctl : result)
        for (auto& d : ctl.drives)
            if (d.record.empty()) d.record.assign(ctl.recordSize(), 0);
    // Parsing ran without the lock; it is held only for the swap. The new controllers arrive with
    // modelsLinked and ownersKnown still false, so nothing derived from the old state carries
    // over.
    std::lock_guard lock(mutex_);
    controllers_ = std::move(result);
    offset_ = offset;
    // The loaded state may contain tasks that are still running.
    tasksIdle_ = false;
}

// Writes the current state in the format load() reads, holding the lock throughout so that the
// text is one consistent snapshot. The order follows what load() needs: limits before anything
// sized by them, drives before the arrays that name them.
std::string Machine::save() const {
    std::lock_guard lock(mutex_);
    std::ostringstream o;
    auto q = [](const std::string& s) { return "\"" + s + "\""; };
    o << "# tarnsim state\nmachine offset=" << offset_ << "\n";
    for (const Controller& c : controllers_) {
        static const char* ifaces[] = {"scsi", "sata", "sas", "sata-on-sas"};
        static const char* statuses[] = {"ok", "failed", "recovered"};
        char pci[64];
        snprintf(pci, sizeof pci, "%04x:%04x:%04x:%04x", c.pciVendor, c.pciDevice, c.pciSubVendor, c.pciSubDevice);
        o << "controller port=" << c.port << " driver=" << q(c.driver) << " interface=" << ifaces[int(c.iface)]
          << " uniqueid=" << c.uniqueId << " status=" << statuses[std::min<int>(c.status, 2)] << " pci=" << pci
          << " bus=" << int(c.pciBus) << " slot=" << int(c.pciSlot) << " function=" << int(c.pciFunction)
          << " vendor=" << q(c.vendor) << " product=" << q(c.product) << " revision=" << q(c.revision)
          << " reserved=" << c.reservedStart << ":" << c.reservedEnd << " ports=" << c.sataPorts
          << " speedcode=" << c.speedCode << " taskseconds=" << c.taskSeconds;
        if (c.interfaceCode >= 0) o << " iftype=" << c.interfaceCode;
        o << "\n";
        const Limits& l = c.limits;
        std::string raid;
        if (l.raid0) raid += "0,";
        if (l.raid1) raid += "1,";
        if (l.raid10) raid += "10,";
        // Cuts the trailing comma: levels 0 and 10 build "0,10," and are written as "0,10". An
        // empty set is written as "none".
        raid = raid.empty() ? "none" : raid.substr(0, raid.size() - 1);
        o << "limits raid=" << raid << " raid0=" << l.raid0Min << ":" << l.raid0Max << " raid1=" << l.raid1Min << ":"
          << l.raid1Max << " raid10=" << l.raid10Min << ":" << l.raid10Max << " logical=" << l.maxLogical
          << " channels=" << l.maxChannels << " globalspares=" << l.globalSpares << " arrayspares=" << l.arraySpares
          << " spanned=" << l.spanned << " metaslots=" << l.metaSlots << " totalmembers=" << l.totalMembers
          << " perpage=" << l.perPage << " quickinit=" << l.quickInit << " autorebuild=" << l.autoRebuild << " autospare=" << l.autoSpare
          << " simplevolume=" << l.simpleVolume << " drivecache=" << l.driveCache << " coercion=" << l.coercion
          << " flashbios=" << l.flashBios << "\n";
        for (const std::string& line : controllerLines(c.csmi)) o << line << "\n";
        for (const Drive& d : c.drives) {
            static const char* presence[] = {"present", "failed", "pulled"};
            o << "drive channel=" << d.channel << " id=" << d.id << " lun=" << d.lun << " blocks=" << d.blocks
              << " vendor=" << q(d.vendor) << " product=" << q(d.product) << " revision=" << q(d.revision)
              << " fru=" << q(d.fru) << " phy=" << d.phy << " speed=" << d.speed << " width=" << d.width
              << " sata=" << d.sataDevice << " pfa=" << d.pfaSupported << " pfaerror=" << d.pfaError
              << " cache=" << d.writeCache << " vpd=" << d.serialPage << " blocked=" << d.blocked
              << " single=" << d.configuredSingle << " type=" << d.deviceType << " entry=" << d.entryKind << " state=" << presence[int(d.presence)];
            // The fields from here on are written only when set. Leaving out an empty serial or a
            // zero address makes the reader fall back to the same default, which means "derived".
            if (!d.serial.empty()) o << " serial=" << q(d.serial);
            if (d.sasAddress) o << " sas=" << d.sasAddress;
            if (d.wwn) o << " wwn=" << d.wwn;
            if (d.role == Role::GlobalSpare) o << " spare=global";
            if (d.role == Role::DedicatedSpare) o << " spare=" << d.spareOf;
            if (d.priorityCode) o << " prioritycode=" << int(d.priorityCode);
            if (d.volumeTask.code != kTaskNone)
                o << " task=" << taskName(d.volumeTask.code) << " tasktotal=" << d.volumeTask.total
                  << " taskdone=" << d.volumeTask.done << " taskstuck=" << d.volumeTask.stuck
                  << " taskupdate=" << d.volumeTask.lastUpdate;
            o << " record=" << toHex(d.record) << "\n";
            // Block and device lines must directly follow their drive, as the reader attaches them
            // to the last drive it saw.
            for (auto& [lba, block] : d.data) o << "block lba=" << lba << " hex=" << toHex(block) << "\n";
            for (const std::string& line : deviceLines(d.models)) o << line << "\n";
        }
        for (const Array& a : c.arrays) {
            // An array that has been announced but not yet defined is left out, since readArray()
            // marks whatever it reads as defined.
            if (!a.defined) continue;
            // Name, unique id, stripe and priority are not written as fields, because the record
            // at the end of the line carries them.
            o << "array number=" << a.number << " level=" << a.level << " keeprecords=1 members=";
            for (size_t i = 0; i < a.members.size(); ++i) {
                const Member& m = a.members[i];
                if (i) o << ",";
                if (m.drive < 0) o << "none";
                else o << c.drives[size_t(m.drive)].channel << ":" << c.drives[size_t(m.drive)].id;
                // Range and state are always spelled out, as in "0:1:64:7975:0" or "none:0:999:2",
                // so nothing about the members has to be derived on loading.
                o << ":" << m.start << ":" << m.last << ":" << m.state;
            }
            o << " blocked=" << a.blocked << " cache=" << a.writeCache << " uninitialised=" << a.uninitialised
              << " prioritycode=" << int(a.priorityCode) << " stucknext=" << a.stuckNext;
            if (a.task.code != kTaskNone) {
                o << " task=" << taskName(a.task.code) << " tasktotal=" << a.task.total << " taskdone=" << a.task.done
                  << " taskstuck=" << a.task.stuck << " taskupdate=" << a.task.lastUpdate;
                if (a.task.member >= 0) o << " taskmember=" << a.task.member;
            }
            o << " record=" << toHex(a.record) << "\n";
        }
        for (const EventEntry& e : c.events) {
            // The stored length is capped at the 48 bytes of the path field, so a larger value
            // cannot make the span read beyond it.
            o << "event path=" << toHex(std::span(e.path.bytes, std::min<size_t>(e.path.length, 48)))
              << " status=" << int(e.status) << " qual=" << int(e.qualifier) << " key=" << int(e.senseKey)
              << " asc=" << int(e.asc) << " lba=" << getBE(std::span(e.lba, 4), 0, 4)
              << " sense=" << toHex(std::span(e.senseBytes, sizeof e.senseBytes)) << "\n";
        }
    }
    return o.str();
}

}  // namespace tarnsim
