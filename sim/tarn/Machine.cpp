/*
 * Simulates RAID controllers behind a SCSI miniport ioctl. Machine::ioctl unpacks the packet from
 * the caller's buffer and lets an injected fault answer first; otherwise dispatch picks a
 * controller, array, member or drive handler by target path, and the Reply goes back as status and
 * sense. Handlers change drives, arrays and tasks and queue events for the host to read. Tasks
 * have no thread: they are moved on by the clock when a request comes in. The handlers rely on the
 * mutex their entry point holds, and change hooks run after it is released.
 */
#include "sim/tarn/Machine.h"
#include "sim/tarn/devicelinks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarnsim {

namespace {

// Win32 errors the port device answers with.
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorInvalidParameter = 87;

// Sense keys and additional sense codes of rejected commands.
constexpr uint8_t kIllegalRequest = 5;
constexpr uint8_t kAscInvalidOpcode = 0x20;
constexpr uint8_t kAscLbaOutOfRange = 0x21;
constexpr uint8_t kAscInvalidCdbField = 0x24;
constexpr uint8_t kAscNoSuchTarget = 0x25;
constexpr uint8_t kAscInvalidParameter = 0x26;
constexpr uint8_t kAscSequenceError = 0x2C;
constexpr uint8_t kAscNoResources = 0x55;

// Event sense keys and codes (status 128 events).
constexpr uint8_t kKeyMgtUpdate = 1, kKeySpareMgt = 2, kKeyDeviceEvent = 3, kKeyDeviceMgt = 5,
                  kKeyArrayEvent = 6, kKeySpareEvent = 9;
constexpr uint8_t kQualInformation = 7, kQualFatalDisk = 3, kQualDiskMissing = 9, kQualUserFailed = 10;

// Size of the configuration, function and device pages before they are cut to the host's
// allocation. In the two list pages a 4-byte header leaves 2044 bytes for entries.
constexpr size_t kPageSize = 2048;
// When a controller's queue is full, the oldest event makes way for the new one.
constexpr size_t kMaxEvents = 256;
constexpr size_t kMaxLog = 4096;  // requests kept in memory (the daemon's file keeps them all)
// The channel under which arrays show up, in disks() as well as in configPage; the two must agree
// for a host to match a disk to its array.
constexpr int kArrayOsPathId = 8;

// The length comes from the request, so it is clamped to the array to keep the copy in bounds.
// Callers that must refuse an overlong path compare p.length themselves, as a clamped path looks
// like a valid one here.
std::vector<uint8_t> pathBytes(const WirePath& p) {
    size_t n = std::min<size_t>(p.length, sizeof p.bytes);
    return std::vector<uint8_t>(p.bytes, p.bytes + n);
}

// Does not check the length: it is meant for the short fixed paths built in this code.
WirePath makePath(std::initializer_list<uint8_t> bytes) {
    WirePath p{};
    p.length = uint16_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), p.bytes);
    return p;
}

// The order is channel, 0, lun, id. This is the relative form used in answers and events; requests
// carry a 0 in front. Drive 1:4 with lun 0 is {1,0,0,4} here and {0,1,0,0,4} in dispatch.
std::vector<uint8_t> driveRelPath(const Drive& d) {
    return {uint8_t(d.channel), 0, uint8_t(d.lun), uint8_t(d.id)};
}

// Pads with spaces and cuts at n or at the end of the buffer. No terminating zero is written, as
// SCSI text fields have none.
void putText(std::span<uint8_t> b, size_t off, size_t n, const std::string& text) {
    for (size_t i = 0; i < n && off + i < b.size(); ++i) b[off + i] = i < text.size() ? uint8_t(text[i]) : ' ';
}

}  // namespace

// Drives without a serial get one made from their address, so it stays the same from run to run:
// channel 0, id 10, lun 0 gives SIM000A00.
std::string Drive::effectiveSerial() const {
    if (!serial.empty()) return serial;
    char buf[32];
    snprintf(buf, sizeof buf, "SIM%02X%02X%02X", channel & 0xFF, id & 0xFF, lun & 0xFF);
    return buf;
}

// A code of 0 or more set on the controller overrides the one that follows from its interface.
uint16_t Controller::interfaceType() const {
    if (interfaceCode >= 0) return uint16_t(interfaceCode);
    switch (iface) {
        case Interface::Sas: return 5;
        case Interface::Sata: return 7;
        case Interface::SataOnSas: return 8;
        case Interface::Scsi: break;
    }
    return 0;
}

// Returns the index in `drives`, or -1. The cache key packs the low byte of channel, id and lun,
// so 1:4 lun 0 is 0x010400. Larger numbers can share a key, which is one more reason to compare a
// hit with the drive's full address.
int Controller::driveIndex(int channel, int id, int lun) const {
    // Every request looks its drive up: a remembered index, checked against the drive it names, keeps
    // that from costing a walk over every drive. A miss walks them and remembers them all again.
    const uint32_t key = uint32_t(channel & 0xFF) << 16 | uint32_t(id & 0xFF) << 8 | uint32_t(lun & 0xFF);
    auto it = driveIndexCache.find(key);
    if (it != driveIndexCache.end()) {
        const size_t i = size_t(it->second);
        if (i < drives.size() && drives[i].channel == channel && drives[i].id == id && drives[i].lun == lun)
            return it->second;
    }
    // The walk goes on after a match so that the cache ends up covering the whole list. If two
    // drives share an address the first one wins, both here and in emplace, which keeps an
    // existing key.
    int found = -1;
    driveIndexCache.clear();
    for (size_t i = 0; i < drives.size(); ++i) {
        const Drive& d = drives[i];
        driveIndexCache.emplace(uint32_t(d.channel & 0xFF) << 16 | uint32_t(d.id & 0xFF) << 8 | uint32_t(d.lun & 0xFF),
                                int(i));
        if (found < 0 && d.channel == channel && d.id == id && d.lun == lun) found = int(i);
    }
    return found;
}

// The pointer goes into the drives vector and is good only until that vector changes size.
Drive* Controller::findDrive(int channel, int id, int lun) {
    int i = driveIndex(channel, id, lun);
    return i < 0 ? nullptr : &drives[size_t(i)];
}

// Also finds an array that is still pending, so callers must look at `defined` before they use its
// members. Adding or erasing arrays invalidates the pointer.
Array* Controller::findArray(int number) {
    for (auto& a : arrays)
        if (a.number == number) return &a;
    return nullptr;
}

Array* Controller::ownerOf(int drive, int& member) {
    // Every drive request asks this: walking every array's members each time would make a whole read
    // cost drives times arrays, so the answer for every drive is worked out once per change. A slot found
    // is still checked against the arrays as they stand, and a miss there works them out again.
    member = -1;
    if (drive < 0 || size_t(drive) >= drives.size()) return nullptr;
    // Tells whether a remembered owner still fits. A remembered "no owner" cannot be checked this
    // way and is taken as it is, so ownersKnown has to be cleared after a change of members;
    // Notify and dispatch do that.
    auto holds = [&](std::pair<int, int> o) {
        if (o.first < 0) return true;
        if (size_t(o.first) >= arrays.size()) return false;
        const Array& a = arrays[size_t(o.first)];
        return a.defined && size_t(o.second) < a.members.size() && a.members[size_t(o.second)].drive == drive;
    };
    if (!ownersKnown || owners.size() != drives.size() || !holds(owners[size_t(drive)])) {
        // Starts with no owner for each drive, then walks the members once. Pending arrays own
        // nothing, and a drive listed twice goes to the later slot.
        owners.assign(drives.size(), {-1, -1});
        for (size_t ai = 0; ai < arrays.size(); ++ai) {
            const Array& a = arrays[ai];
            if (!a.defined) continue;
            for (size_t i = 0; i < a.members.size(); ++i) {
                const int d = a.members[i].drive;
                if (d >= 0 && size_t(d) < drives.size()) owners[size_t(d)] = {int(ai), int(i)};
            }
        }
        ownersKnown = true;
    }
    const auto [ai, i] = owners[size_t(drive)];
    if (ai < 0) return nullptr;
    member = i;
    return &arrays[size_t(ai)];
}

// Skips pending arrays, whose unique id is already filled in from their record.
Array* Controller::findArrayByUid(uint32_t uid) {
    for (auto& a : arrays)
        if (a.defined && a.uniqueId == uid) return &a;
    return nullptr;
}

// A request refused before its packet was copied has none, and its path is then empty.
std::vector<uint8_t> LogEntry::path() const {
    if (packet.size() < kDataOffset - kPacketOffset) return {};
    WirePath p;
    std::memcpy(&p, packet.data() + offsetof(QuorinPacket, target), sizeof p);
    return pathBytes(p);
}

std::string toHex(std::span<const uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// `high` holds the first digit of a byte until the second arrives, or -1 between bytes. Separators
// are skipped wherever they stand: "0a:1B" gives two bytes, while "0a1" fails because a digit is
// left over. After a failure `out` may hold the bytes read so far.
bool parseHex(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    int high = -1;
    for (char ch : text) {
        if (ch == ' ' || ch == ':' || ch == '-') continue;
        int v;
        if (ch >= '0' && ch <= '9') v = ch - '0';
        else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
        else return false;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high * 16 + v));
            high = -1;
        }
    }
    return high < 0;
}

namespace {
// "LEN:HEX": the leading bytes in hex, trailing zero bytes left out.
std::string compactHex(const std::vector<uint8_t>& bytes) {
    // The full length goes in front so that the dropped zeros can be put back: the bytes 12 00 00
    // 00 become "4:12", and six zero bytes become "6:".
    size_t n = bytes.size();
    while (n > 0 && bytes[n - 1] == 0) --n;
    return std::to_string(bytes.size()) + ":" + toHex(std::span(bytes.data(), n));
}
}  // namespace

std::string LogEntry::format() const {
    std::string s = std::to_string(seq) + " port=" + std::to_string(port);
    char buf[64];
    snprintf(buf, sizeof buf, " code=%08x error=%u status=%u", code, error, status);
    s += buf;
    s += " path=" + toHex(path());
    // The CDB takes the 12 bytes from offset 60 of the packet, hence the minimum of 72.
    // faultMatches relies on the same offset.
    s += " cdb=" + (packet.size() >= 72 ? toHex(std::span(packet.data() + 60, 12)) : std::string());
    s += " note=" + (note.empty() ? std::string("-") : note);
    s += " header=" + compactHex(header);
    s += " packet=" + compactHex(packet);
    s += " out=" + compactHex(dataOut);
    s += " sense=" + compactHex(sense);
    s += " in=" + compactHex(dataIn);
    return s;
}

// Gives 0 when all members are fine, 1 when the array is offline and 2 when it is degraded; a
// member being rebuilt counts as bad. Level 0 cannot lose a member and level 1 needs one good one.
// Otherwise members pair up as (0,1), (2,3): with 1 and 2 bad each pair keeps one, giving 2, while
// 0 and 1 bad gives 1.
uint16_t arrayStateCode(const Array& a) {
    auto bad = [&](size_t i) { return i < a.members.size() && a.members[i].state != kMemberOk; };
    size_t n = a.members.size(), failed = 0;
    for (size_t i = 0; i < n; ++i) failed += bad(i);
    if (failed == 0) return 0;
    if (a.level == 0) return 1;
    if (a.level == 1) return failed >= n ? 1 : 2;
    for (size_t i = 0; i + 1 < n; i += 2)
        if (bad(i) && bad(i + 1)) return 1;
    return 2;
}

// ---------------------------------------------------------------------------------------------------
// Request plumbing

struct Machine::Reply {
    uint16_t status = 0;
    uint8_t key = 0, asc = 0, ascq = 0;
    // Tells ioctl that the handler altered the machine. A handler that changes something and
    // leaves this false would keep the hooks from running and leave cached owners standing.
    bool changed = false;

    static Reply good(bool changed = false) {
        Reply r;
        r.changed = changed;
        return r;
    }
    // Status 2 is check condition; ioctl then turns key, asc and ascq into sense bytes.
    static Reply check(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
        Reply r;
        r.status = 2;
        r.key = key;
        r.asc = asc;
        r.ascq = ascq;
        return r;
    }
};

// One request as the handlers see it. The controller and the data spans are borrowed and last no
// longer than the ioctl call. allocation() is the big-endian length in CDB bytes 7 and 8: 0x08
// 0x00 means 2048.
struct Machine::Request {
    Controller& c;
    int port;
    uint8_t cdb[12];
    int cdbLength;
    uint8_t direction;
    std::vector<uint8_t> path;          // absolute target path bytes
    std::span<const uint8_t> dataOut;   // data area as received
    std::span<uint8_t> data;            // data area answered
    uint32_t allocation() const { return uint32_t(cdb[7]) << 8 | cdb[8]; }
};

Machine::Machine(Clock clock) : clock_(std::move(clock)) {}

// Runs the change hook once the state lock is released (declared before the lock in each mutator).
struct Machine::Notify {
    Machine& m;
    // Runs after the mutator's lock_guard is gone, as locals are destroyed in reverse order, so it
    // can take the mutex again. The hooks are copied under the lock and called without it, which
    // lets a hook call back into the machine without a deadlock.
    ~Notify() {
        std::function<void()> hook, disks;
        {
            std::lock_guard lock(m.mutex_);
            if (m.changed_) {
                hook = m.changeHook_, disks = m.diskHook_;
                // A change may have moved members or started a task, so the remembered links and
                // owners are dropped and the next request walks the tasks again.
                for (Controller& c : m.controllers_) c.modelsLinked = c.ownersKnown = false;
                m.tasksIdle_ = false;
            }
            m.changed_ = false;
        }
        if (hook) hook();
        if (disks) disks();
    }
};

// Takes no lock: callers already hold the mutex. Gives null for an unknown port.
Controller* Machine::controller(int port) {
    for (auto& c : controllers_)
        if (c.port == port) return &c;
    return nullptr;
}

const Controller* Machine::controller(int port) const {
    for (auto& c : controllers_)
        if (c.port == port) return &c;
    return nullptr;
}

void Machine::setDiskHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    diskHook_ = std::move(hook);
}

// Lists what the operating system would see as disks: simple volumes whose drive is not pulled,
// and defined arrays in whatever state. A controller with status 1 shows none. The last field
// names the disk: on port 2, drive 1:4 is "2-drive-1-4" and array 0 is "2-array-0".
std::vector<Machine::Disk> Machine::disks() const {
    std::lock_guard lock(mutex_);
    std::vector<Disk> out;
    for (const Controller& c : controllers_) {
        if (c.status == 1) continue;
        for (const Drive& d : c.drives)
            if (d.configuredSingle && d.presence != Presence::Pulled && d.role == Role::Free)
                out.push_back({c.port, uint8_t(d.channel), uint8_t(d.id),
                               std::to_string(c.port) + "-drive-" + std::to_string(d.channel) + "-" + std::to_string(d.id)});
        for (const Array& a : c.arrays)
            if (a.defined)
                out.push_back({c.port, uint8_t(kArrayOsPathId), uint8_t(a.number),
                               std::to_string(c.port) + "-array-" + std::to_string(a.number)});
    }
    return out;
}

std::vector<int> Machine::ports() const {
    std::lock_guard lock(mutex_);
    std::vector<int> p;
    for (auto& c : controllers_) p.push_back(c.port);
    return p;
}

std::string Machine::driverOf(int port) const {
    std::lock_guard lock(mutex_);
    const Controller* c = controller(port);
    return c ? c->driver : std::string();
}

// Without a clock function the time is the offset alone, so it moves only through advance().
int64_t Machine::now() const { return (clock_ ? clock_() : 0) + offset_; }

void Machine::advance(int64_t seconds) {
    Notify notify{*this};
    std::lock_guard lock(mutex_);
    // Time does not run backwards: zero or a negative number leaves the offset alone.
    if (seconds > 0) offset_ += seconds;
    advanceTasks();
    changed_ = true;
}

void Machine::setLogSink(std::function<void(const LogEntry&)> sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void Machine::setChangeHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    changeHook_ = std::move(hook);
}

std::vector<LogEntry> Machine::requestLog() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void Machine::clearRequestLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

// The sink gets the entry before memory is trimmed. A full log drops its oldest 409 entries in one
// go (4096 / 10), so that the cost of moving the rest is not paid on each later request.
void Machine::log(LogEntry entry) {
    entry.seq = ++seq_;
    if (sink_) sink_(entry);
    if (log_.size() >= kMaxLog) log_.erase(log_.begin(), log_.begin() + kMaxLog / 10);
    log_.push_back(std::move(entry));
}

void Machine::addFault(const Fault& fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
}

void Machine::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

// The conditions given must all hold; -1, an empty byte list and an absent path match anything.
bool Machine::faultMatches(const Fault& f, int port, std::span<const uint8_t> packet) const {
    if (f.match.port >= 0 && f.match.port != port) return false;
    // Opening a port passes no packet, so a fault that asks for an opcode, CDB bytes or a path
    // cannot match there.
    if (packet.size() < sizeof(QuorinPacket)) return f.match.opcode < 0 && f.match.cdbBytes.empty() && !f.match.path;
    if (f.match.opcode >= 0 && packet[60] != f.match.opcode) return false;
    for (auto [i, v] : f.match.cdbBytes)
        if (i < 0 || i >= 12 || packet[size_t(60 + i)] != v) return false;
    if (f.match.path) {
        WirePath p;
        std::memcpy(&p, packet.data() + offsetof(QuorinPacket, target), sizeof p);
        // The whole path has to be equal; the path of an array does not match requests to its
        // members.
        if (pathBytes(p) != *f.match.path) return false;
    }
    return true;
}

// Finds the first queued fault that applies and uses it up by one. A fault still waiting out its
// "after" counts down and lets the search go on, so a later fault can hit the same request. With
// after=1 and times=2 the first match passes, the second and third are hit, and the fault is
// removed.
std::optional<Fault> Machine::takeFault(Fault::Kind kind, int port, std::span<const uint8_t> packet) {
    for (size_t i = 0; i < faults_.size(); ++i) {
        Fault& f = faults_[i];
        if (f.kind != kind || !faultMatches(f, port, packet)) continue;
        if (f.after > 0) {
            --f.after;
            continue;
        }
        // Copied because the erase below ends the life of the entry that f refers to.
        Fault hit = f;
        if (f.times > 0 && --f.times == 0) faults_.erase(faults_.begin() + long(i));
        return hit;
    }
    return std::nullopt;
}

// Answers a Win32 error, 0 for success. Only an injected open error is logged.
uint32_t Machine::open(int port) {
    std::lock_guard lock(mutex_);
    if (!controller(port)) return 2;  // ERROR_FILE_NOT_FOUND
    if (auto f = takeFault(Fault::OpenError, port, {})) {
        LogEntry e;
        e.port = port;
        e.error = f->error;
        e.note = "open-fault";
        log(std::move(e));
        return f->error;
    }
    return 0;
}

// Checks from the outside in: port, ioctl code, header, signature, packet, data length. A failure
// there is a Win32 error. Once the packet is well formed the ioctl itself succeeds, and a refused
// command shows only in the SCSI status and sense inside the answer, so a host has to look at
// both.
stor::platform::IoctlResult Machine::ioctl(int port, uint32_t code, std::span<const uint8_t> in,
                                           std::span<uint8_t> out) {
    Notify notify{*this};
    std::lock_guard lock(mutex_);
    // Brings the tasks up to date first, so that the handler sees progress and finished tasks as
    // of now.
    advanceTasks();
    LogEntry entry;
    entry.port = port;
    entry.code = code;
    entry.header.assign(in.begin(), in.begin() + long(std::min<size_t>(in.size(), 28)));
    // Moves the entry into the log, so it must not be used after this; the branches that call it
    // return at once.
    auto fail = [&](uint32_t error, const char* note) {
        entry.error = error;
        entry.note = note;
        log(std::move(entry));
        return stor::platform::IoctlResult{error, 0};
    };
    Controller* c = controller(port);
    if (!c) return fail(2, "no-controller");
    if (code != kIoctlScsiMiniport) return fail(kErrorInvalidFunction, "unknown-ioctl");
    if (in.size() < sizeof(SrbIoControl) || out.size() < sizeof(SrbIoControl)) return fail(kErrorInvalidParameter, "malformed");
    SrbIoControl h;
    std::memcpy(&h, in.data(), sizeof h);
    // The length in the header may fall short of the buffer but must not run past it.
    if (h.headerLength != sizeof(SrbIoControl) || size_t(h.length) + sizeof h > in.size())
        return fail(kErrorInvalidParameter, "malformed");
    // CSMI requests carry no packet of the kind below. They go to their own model, and injected
    // faults do not apply to them.
    if (std::memcmp(h.signature, "CSMI", 4) == 0) {
        log(std::move(entry));
        auto r = csmi(port, in, out);
        log_.back().error = r.error;
        log_.back().note = "csmi";
        return r;
    }
    static const uint8_t kSignature[8] = {'K', 'V', 'N', 'T', 0, 0, 0, 0};
    if (std::memcmp(h.signature, kSignature, 8) != 0) return fail(kErrorInvalidParameter, "bad-signature");
    if (in.size() < kDataOffset || out.size() < kDataOffset) return fail(kErrorInvalidParameter, "malformed");
    auto packetIn = in.subspan(kPacketOffset, sizeof(QuorinPacket));
    entry.packet.assign(packetIn.begin(), packetIn.end());
    QuorinPacket p;
    std::memcpy(&p, packetIn.data(), sizeof p);
    // The data area lies at the same offset in both buffers, so the smaller one sets the limit for
    // reading as well as answering.
    size_t room = std::min(in.size(), out.size()) - kDataOffset;
    if (p.segmentCount == 0 && p.dataLength != 0) return fail(kErrorInvalidParameter, "malformed");
    if (p.dataLength > room) return fail(kErrorInvalidParameter, "data-overflow");
    auto dataIn = in.subspan(kDataOffset, p.dataLength);
    if (p.direction == 1 || p.direction == 2) entry.dataOut.assign(dataIn.begin(), dataIn.end());
    // Comes after the format checks, so a malformed request does not use up a fault.
    if (auto f = takeFault(Fault::IoctlError, port, packetIn)) return fail(f->error, "ioctl-fault");

    Reply reply;
    // A reject fault answers in place of the handler: a faulted write stores nothing and a faulted
    // log sense keeps its events.
    auto rejected = takeFault(Fault::Reject, port, packetIn);
    if (rejected) {
        reply.status = rejected->status;
        reply.key = rejected->key;
        reply.asc = rejected->asc;
        reply.ascq = rejected->ascq;
        entry.note = "fault";
    } else if (p.requestKind != 3 || p.direction > 2 || p.target.length > sizeof p.target.bytes ||
               (p.cdbLength != 6 && p.cdbLength != 10 && p.cdbLength != 12)) {
        reply = Reply::check(kIllegalRequest, kAscInvalidParameter);
    } else {
        // The CDB starts out as zeros and only the sent length is copied in, so handlers may read
        // all 12 bytes even of a 6-byte command.
        Request r{*c, port, {}, p.cdbLength, p.direction, pathBytes(p.target), dataIn,
                  out.subspan(kDataOffset, p.dataLength)};
        std::memcpy(r.cdb, p.cdb, size_t(p.cdbLength));
        reply = dispatch(r);
    }

    // Status and sense go into the answered packet; the rest of the packet stays as sent.
    uint8_t* po = out.data() + kPacketOffset;
    putLE(std::span(po, sizeof(QuorinPacket)), offsetof(QuorinPacket, status), 2, reply.status);
    std::memset(po + offsetof(QuorinPacket, sense), 0, sizeof p.sense);
    // Only these two statuses carry sense data; for others the area stays cleared. It is in fixed
    // format (0x70), and the additional length of 10 after the first 8 bytes makes 18 in total.
    if (reply.status == 2 || reply.status == 128) {
        uint8_t* s = po + offsetof(QuorinPacket, sense);
        s[0] = 0x70;
        s[2] = reply.key & 0x0F;
        s[7] = 10;
        s[12] = reply.asc;
        s[13] = reply.ascq;
        entry.sense.assign(s, s + 18);
    }
    putLE(out, 20, 4, 0);  // header ReturnCode
    entry.status = reply.status;
    // Directions 0 and 2 bring data back. It is taken from the output buffer once the handler has
    // run, so the log shows what the host gets.
    if (p.direction == 0 || p.direction == 2) {
        auto d = out.subspan(kDataOffset, p.dataLength);
        entry.dataIn.assign(d.begin(), d.end());
    }
    log(std::move(entry));
    // Set while the lock is still held; Notify picks it up when this function returns.
    if (reply.changed) changed_ = true;
    return {0, uint32_t(std::min(in.size(), out.size()))};
}

stor::platform::IoctlResult Machine::csmi(int port, std::span<const uint8_t> in, std::span<uint8_t> out) {
    // Phy information, controller configuration and flash segments: the controller's CSMI model.
    Controller* c = controller(port);
    if (!c) return {kErrorInvalidFunction, 0};
    bool changed = false;
    CsmiOutcome r = controllerCsmi(*c, in, out, changed);
    // Kept if already true, because advanceTasks may have finished a task earlier in this same
    // ioctl.
    changed_ = changed_ || changed;
    return {r.win32Error, r.bytesReturned};
}

// ---------------------------------------------------------------------------------------------------
// Dispatch by target path

Machine::Reply Machine::dispatch(Request& r) {
    // The path's length and fixed bytes choose the target: {0} and {0,0} the controller, {0,1,n}
    // array n, {0,1,n,m} its member m, {0,channel,0,lun,id} a drive. So {0,1,0,0,4} is drive 1:4
    // although it begins like an array path: it has five bytes.
    Controller& c = r.c;
    const auto& b = r.path;
    if (b.size() == 1 && b[0] == 0) return controllerCommand(r);
    if (b.size() == 2 && b[0] == 0 && b[1] == 0) return controllerCommand(r);  // channel and event path
    if ((b.size() == 3 || b.size() == 4) && b[0] == 0 && b[1] == 1) {
        Array* a = c.findArray(b[2]);
        if (!a) return Reply::check(kIllegalRequest, kAscNoSuchTarget);
        if (b.size() == 3) return arrayCommand(r, *a);
        // A pending array has no usable members yet; it takes commands by its three-byte path
        // alone.
        if (!a->defined || b[3] >= a->members.size()) return Reply::check(kIllegalRequest, kAscNoSuchTarget);
        return memberCommand(r, *a, b[3]);
    }
    if (b.size() == 5 && b[0] == 0 && b[2] == 0) {
        // The path holds lun before id, while driveIndex wants id before lun.
        int d = c.driveIndex(b[1], b[4], b[3]);
        if (d < 0 || c.drives[size_t(d)].presence == Presence::Pulled)
            return Reply::check(kIllegalRequest, kAscNoSuchTarget);
        // Something may have changed earlier in this request (a task that ended): look again.
        if (changed_) c.ownersKnown = false;
        int member = -1;
        Array* owner = c.ownerOf(d, member);
        return driveCommand(r, d, owner, member);
    }
    return Reply::check(kIllegalRequest, kAscNoSuchTarget);
}

Machine::Reply Machine::controllerCommand(Request& r) {
    Controller& c = r.c;
    // The two-byte path is good for test unit ready, inquiry, log sense and the physical device
    // page; other commands are refused on it.
    bool channelPath = r.path.size() == 2;
    switch (r.cdb[0]) {
        case 0x00: return Reply::good();
        case 0x12: return inquiry(r, nullptr, nullptr);
        case 0x4D: return logSense(r);
        case 0x5A:
            // Page 0x0B is the one that also takes input, a drive path, so its direction is left
            // for trueId to check.
            if (r.direction != 0 && r.cdb[2] != 0x0B) return Reply::check(kIllegalRequest, kAscInvalidParameter);
            switch (r.cdb[2]) {
                case 0: return channelPath ? Reply::check(kIllegalRequest, kAscInvalidCdbField) : configPage(r);
                case 1: return physicalDevicePage(r);
                case 3: return channelPath ? Reply::check(kIllegalRequest, kAscInvalidCdbField) : functionPage(r);
                case 0x0B: return channelPath ? Reply::check(kIllegalRequest, kAscInvalidCdbField) : trueId(r);
            }
            return Reply::check(kIllegalRequest, kAscInvalidCdbField);
        case 0xA2:
            if (channelPath) break;
            // Drives are always up to date here, so a rescan has nothing to look for and only
            // queues the event that says it is done.
            pushEvent(c, {0}, kQualInformation, kKeyMgtUpdate, 40);  // RescanCompleted
            return Reply::good(true);
    }
    return Reply::check(kIllegalRequest, kAscInvalidOpcode);
}

Machine::Reply Machine::arrayCommand(Request& r, Array& a) {
    Controller& c = r.c;
    // Between the two steps of creating an array, the command that supplies its members (0xBC) is
    // the only one accepted.
    if (!a.defined) {
        if (r.cdb[0] == 0xBC) return defineArray(r, a);
        return Reply::check(kIllegalRequest, kAscNoSuchTarget);
    }
    switch (r.cdb[0]) {
        case 0x00: return Reply::good();
        case 0x12: return inquiry(r, nullptr, &a);
        case 0x5A:
            if (r.direction != 0) return Reply::check(kIllegalRequest, kAscInvalidParameter);
            if (r.cdb[2] == 0) return deviceFunctionPage(r, &a);
            if (r.cdb[2] == 1) return readMetadata(r, arrayRecord(c, a));
            return Reply::check(kIllegalRequest, kAscInvalidCdbField);
        case 0x17:  // abort the running task
            // A stuck task ignores the abort, yet the command is still answered as good, as it is
            // when nothing runs.
            if (a.task.code != kTaskNone && !a.task.stuck) finishTask(c, a, true);
            return Reply::good(true);
        case 0xA0:  // block / unblock host I/O
            // Zero in byte 4 blocks and anything else unblocks; drives use the same rule.
            a.blocked = r.cdb[4] == 0;
            return Reply::good(true);
        case 0xA3:  // reactivate an offline array
            // Failed members are brought back only when the array is offline; in another state
            // just the event is queued. Members whose drive is missing stay as they are.
            if (arrayStateCode(a) == 1)
                for (auto& m : a.members)
                    if (m.drive >= 0 && m.state == kMemberFailed) {
                        m.state = kMemberOk;
                        c.drives[size_t(m.drive)].presence = Presence::Present;
                    }
            arrayEvent(c, a, kQualInformation, kKeyArrayEvent, 49);  // ReactivateCompleted
            return Reply::good(true);
        case 0xA4:  // set task priority
            // The priority travels as one of the codes 64, 16 or 8. It is stored as received and
            // shown again by deviceFunctionPage and arrayRecord.
            if (r.cdb[1] != 0x19 || (r.cdb[8] != 64 && r.cdb[8] != 16 && r.cdb[8] != 8))
                return Reply::check(kIllegalRequest, kAscInvalidCdbField);
            a.priorityCode = r.cdb[8];
            return Reply::good(true);
        case 0x4C:
            a.writeCache = r.cdb[2] & 1;
            return Reply::good(true);
        case 0xBB:
            if (r.cdb[1] == 2) {  // delete the array
                // Unlike the abort command, deleting ends a stuck task too.
                if (a.task.code != kTaskNone) finishTask(c, a, true);
                for (auto& m : a.members)
                    if (m.drive >= 0) c.drives[size_t(m.drive)].role = Role::Free;
                // The event and the release of the drives come before the erase, since both need
                // the array.
                arrayEvent(c, a, kQualInformation, kKeyDeviceMgt, 8);
                // Copied because `a` refers into the vector being compacted: the element behind it
                // can change while remove_if is still comparing numbers.
                int number = a.number;
                c.arrays.erase(std::remove_if(c.arrays.begin(), c.arrays.end(),
                                              [&](const Array& x) { return x.number == number; }),
                               c.arrays.end());
                return Reply::good(true);
            }
            if (r.cdb[1] == 5) {  // verify
                // Refused while another task runs, because an array has room for one task, and on
                // an offline array.
                if (a.task.code != kTaskNone || arrayStateCode(a) == 1)
                    return Reply::check(kIllegalRequest, kAscSequenceError);
                startTaskOn(c, a, kTaskVerify, -1);
                return Reply::good(true);
            }
            return Reply::check(kIllegalRequest, kAscInvalidCdbField);
        case 0xBF:  // initialise: byte 2 = 1 quick, else a clear task
            if (a.task.code != kTaskNone) return Reply::check(kIllegalRequest, kAscSequenceError);
            // A quick initialise is over within the request, so its started and completed events
            // are queued together and no task is left to poll.
            if (r.cdb[2] & 1) {
                a.uninitialised = false;
                arrayEvent(c, a, kQualInformation, kKeyArrayEvent, 25);  // ZeroDeviceStarted
                arrayEvent(c, a, kQualInformation, kKeyArrayEvent, 26);  // ZeroDeviceCompleted
            } else {
                startTaskOn(c, a, kTaskClear, -1);
            }
            return Reply::good(true);
    }
    return Reply::check(kIllegalRequest, kAscInvalidOpcode);
}

// Handles the two commands that concern the slot itself, recreate (0xBB) and change drive (0xBD).
// The rest goes to the drive that fills the slot, with the array passed along.
Machine::Reply Machine::memberCommand(Request& r, Array& a, int member) {
    Controller& c = r.c;
    Member& m = a.members[size_t(member)];
    switch (r.cdb[0]) {
        case 0xBB:
            if (r.cdb[1] != 4) break;
            // recreate (rebuild) a failed member onto the drive that now fills its slot
            if (m.drive < 0 || c.drives[size_t(m.drive)].presence == Presence::Pulled || m.state != kMemberFailed ||
                a.task.code != kTaskNone || a.level == 0)
                return Reply::check(kIllegalRequest, kAscSequenceError);
            // The slot may still hold the drive that failed; recreating onto it makes it usable
            // again.
            c.drives[size_t(m.drive)].presence = Presence::Present;
            startTaskOn(c, a, kTaskRebuild, member);
            return Reply::good(true);
        case 0xBD:
            if (r.cdb[1] == 0) return changeDrive(r, a, member);
            break;
    }
    if (m.drive < 0 || c.drives[size_t(m.drive)].presence == Presence::Pulled)
        return Reply::check(kIllegalRequest, kAscNoSuchTarget);
    return driveCommand(r, m.drive, &a, member);
}

// `array` and `member` tell which slot the drive fills, or null and -1 when it fills none.
// Commands not listed here go to the device models through deviceExtension.
Machine::Reply Machine::driveCommand(Request& r, int di, Array* array, int member) {
    Controller& c = r.c;
    Drive& d = c.drives[size_t(di)];
    switch (r.cdb[0]) {
        case 0x00: return Reply::good();
        case 0x03: {
            if (r.direction != 0) return Reply::check(kIllegalRequest, kAscInvalidParameter);
            // Reports "no sense": errors travel in the answered packet of the request that caused
            // them, and nothing is kept for a later request sense. The length is the smallest of
            // 18 bytes, the data area and CDB byte 4.
            uint8_t sense[18] = {0x70, 0, 0, 0, 0, 0, 0, 10};
            size_t n = std::min<size_t>({sizeof sense, r.data.size(), r.cdb[4]});
            std::memcpy(r.data.data(), sense, n);
            return Reply::good();
        }
        case 0x12: return inquiry(r, &d, nullptr);
        case 0x25: {
            if (r.direction != 0 || r.data.size() < 8) return Reply::check(kIllegalRequest, kAscInvalidParameter);
            // SCSI reports the address of the last block and not the count: a drive of 1000 blocks
            // answers 999, with 512 bytes a block.
            putBE(r.data, 0, 4, d.blocks ? d.blocks - 1 : 0);
            putBE(r.data, 4, 4, 512);
            return Reply::good();
        }
        case 0x28:
        case 0x2A: return readWrite(r, d);
        case 0x98: return readMetadata(r, d.record);
        case 0x99: return writeMetadata(r, di);
        case 0x5A:
            if (r.direction != 0) return Reply::check(kIllegalRequest, kAscInvalidParameter);
            if (r.cdb[2] == 0) return deviceFunctionPage(r, nullptr, &d);  // only a simple volume runs a task
            if (r.cdb[2] == 1) return readMetadata(r, d.record);
            return Reply::check(kIllegalRequest, kAscInvalidCdbField);
        case 0xA0:
            d.blocked = r.cdb[4] == 0;
            return Reply::good(true);
        case 0x4C:
            d.writeCache = r.cdb[2] & 1;
            return Reply::good(true);
        case 0xA1:
            failDrive(c, di, kQualUserFailed);
            return Reply::good(true);
        case 0x17:
        case 0xA4:
        case 0xBF:
            return volumeCommand(r, di);
        case 0x4A:  // configure (byte 2 = 0) or unconfigure (1) as a single-drive volume
            if (r.cdb[2] & 1) {
                if (!d.configuredSingle) return Reply::check(kIllegalRequest, kAscSequenceError);
                // the host deletes a simple volume without aborting its task first: the volume goes, and
                // its clear with it
                if (d.volumeTask.code != kTaskNone) finishVolumeTask(c, d, true);
                // The priority belongs to the volume, so the next volume on this drive starts
                // without one.
                d.priorityCode = 0;
                d.configuredSingle = false;
                driveEvent(c, d, kQualInformation, kKeyDeviceMgt, 8);  // NowUnconfiguredSingle
            } else {
                // A volume needs a present drive that is neither a member nor a spare nor a volume
                // already, on a controller that supports them.
                if (!c.limits.simpleVolume || d.role != Role::Free || d.configuredSingle ||
                    d.presence != Presence::Present)
                    return Reply::check(kIllegalRequest, kAscSequenceError);
                d.configuredSingle = true;
                driveEvent(c, d, kQualInformation, kKeyDeviceMgt, 7);  // NowConfiguredSingle
            }
            return Reply::good(true);
        // Sent to a drive, but it acts on the controller: the drive plays no part in the
        // definition.
        case 0x55: return defineLogicalDevice(r);
        case 0xBD:
            if (r.cdb[1] == 1) return createSpare(r, di);
            if (r.cdb[1] == 2) {
                if (d.role != Role::GlobalSpare && d.role != Role::DedicatedSpare)
                    return Reply::check(kIllegalRequest, kAscSequenceError);
                d.role = Role::Free;
                d.spareOf = 0;
                driveEvent(c, d, kQualInformation, kKeySpareMgt, 2);  // NowSingle
                return Reply::good(true);
            }
            return Reply::check(kIllegalRequest, kAscInvalidCdbField);
        case 0xBB:
            // memberCommand answers this subcommand itself in each case, so the two functions
            // cannot keep calling each other.
            if (r.cdb[1] == 4 && array) return memberCommand(r, *array, member);
            break;
        default: return deviceExtension(r, di);
    }
    return Reply::check(kIllegalRequest, kAscInvalidOpcode);
}

// A drive configured as a simple volume is the logical drive itself, so the logical-drive commands the host
// sends to it (initialisation right after creating the volume, its priority, abort) act on the volume.
Machine::Reply Machine::volumeCommand(Request& r, int di) {
    Controller& c = r.c;
    Drive& d = c.drives[size_t(di)];
    // Devices other than disks cannot be volumes; for them the same opcodes belong to the device
    // models.
    if (d.deviceType != 0) return deviceExtension(r, di);
    if (!d.configuredSingle) return Reply::check(kIllegalRequest, kAscSequenceError);  // not a logical drive
    Task& k = d.volumeTask;
    switch (r.cdb[0]) {
        case 0x17:  // abort the running task
            // As with arrays, a stuck task is left running and the abort is still answered as
            // good.
            if (k.code != kTaskNone && !k.stuck) finishVolumeTask(c, d, true);
            return Reply::good(true);
        case 0xA4:  // set task priority
            if (r.cdb[1] != 0x19 || (r.cdb[8] != 64 && r.cdb[8] != 16 && r.cdb[8] != 8))
                return Reply::check(kIllegalRequest, kAscInvalidCdbField);
            d.priorityCode = r.cdb[8];
            return Reply::good(true);
    }
    // initialise: byte 2 bit 0 = quick (done at once), else a clear task over the volume's data size
    if (k.code != kTaskNone || d.presence != Presence::Present)
        return Reply::check(kIllegalRequest, kAscSequenceError);
    if (r.cdb[2] & 1) {
        driveEvent(c, d, kQualInformation, kKeyArrayEvent, 25);  // ZeroDeviceStarted
        driveEvent(c, d, kQualInformation, kKeyArrayEvent, 26);  // ZeroDeviceCompleted
        return Reply::good(true);
    }
    Task t;
    t.code = kTaskClear;
    t.lastUpdate = now();
    // The size comes from the drive's metadata record, else from the whole drive, and is never 0:
    // a record size of 5000 on a drive of 8000 blocks clears 5000.
    t.total = getLE(d.record, meta::kDataSize, 4);
    if (t.total == 0) t.total = d.blocks;
    if (t.total == 0) t.total = 1;
    // `k` refers to the drive's own task, so this assignment is what starts it.
    k = t;
    driveEvent(c, d, kQualInformation, kKeyArrayEvent, 25);  // ZeroDeviceStarted
    return Reply::good(true);
}

Machine::Reply Machine::deviceExtension(Request& r, int di) {
    // Enclosure (READ/WRITE BUFFER, SEND/RECEIVE DIAGNOSTIC) and port-mode-page commands: the drive's
    // device models answer them.
    ScsiRequest q{std::span<const uint8_t>(r.cdb, size_t(r.cdbLength)),
                  r.direction == 0 ? std::span<const uint8_t>() : r.dataOut,
                  r.direction == 1 ? 0u : uint32_t(r.data.size())};
    bool changed = false;
    auto a = deviceModelCommand(r.c, r.c.drives[size_t(di)], q, changed);
    // No answer means that no model knows the command, which is reported like an unknown opcode.
    if (!a) return Reply::check(kIllegalRequest, kAscInvalidOpcode);
    if (r.direction != 1) {
        std::fill(r.data.begin(), r.data.end(), 0);
        std::copy(a->data.begin(), a->data.end(), r.data.begin());
    }
    if (!a->ok()) {
        // The models deliver fixed-format sense: byte 2 is the key, bytes 12 and 13 the two codes.
        // The status is set again because check() fills in 2, and the change flag is kept as a
        // refused command may still have altered the model.
        Reply rejected = Reply::check(a->sense[2], a->sense[12], a->sense[13]);
        rejected.status = a->status;
        rejected.changed = changed;
        return rejected;
    }
    return Reply::good(changed);
}

// ---------------------------------------------------------------------------------------------------
// Pages

Machine::Reply Machine::configPage(Request& r) {
    const Controller& c = r.c;
    if (r.allocation() > r.data.size()) return Reply::check(kIllegalRequest, kAscInvalidCdbField);
    // Paging: with entries-per-page E, page 0 holds entries [0, E) and announces the total count;
    // page k holds [kE, (k+1)E) and announces how many it holds. Without paging one page holds as many
    // entries as fit.
    const size_t fit = (kPageSize - 4) / sizeof(ConfigEntry);
    // A configured page size larger than what fits is cut down to what fits.
    const size_t per = c.limits.perPage > 0 ? std::min<size_t>(size_t(c.limits.perPage), fit) : fit;
    const size_t page = r.cdb[3];
    if (c.limits.perPage == 0 && page > 0) return Reply::check(kIllegalRequest, kAscInvalidCdbField);
    // With 10 entries a page, page 2 starts at entry 20 and holds entries 20 to 29.
    const size_t first = page * per;
    // The host reads every page of a large configuration in turn: only the entries of the page asked for
    // are built, the others only counted, so that a whole read does not cost entries times pages.
    std::vector<uint8_t> answer(kPageSize, 0);
    // Counts the entries gone by so far, placed or skipped, and so is also the index of the next
    // one.
    size_t total = 0;
    // True (and counted) when the next entry falls outside the page; else add() places it.
    auto skip = [&] {
        if (total >= first && total - first < per) return false;
        ++total;
        return true;
    };
    // May be called only after skip() has returned false; otherwise the offset would fall outside
    // the page.
    auto add = [&]() -> std::span<uint8_t> {
        auto e = std::span(answer).subspan(4 + (total - first) * sizeof(ConfigEntry), sizeof(ConfigEntry));
        ++total;
        return e;
    };
    if (!skip()) {  // entry 0: the controller
        auto e = add();
        putLE(e, 56, 4, c.uniqueId);
        putLE(e, 71, 1, uint32_t(c.reservedStart));
        putLE(e, 80, 4, c.reservedEnd);
    }
    if (!skip()) {  // entry 1: the adapter; its path is also the controller path the host addresses
        auto e = add();
        putLE(e, 0, 2, 2);
        WirePath p = makePath({0});
        std::memcpy(e.data() + 4, &p, sizeof p);
        e[64] = c.status;
        putLE(e, 72, 2, c.pciVendor);
        putLE(e, 74, 2, c.pciDevice);
        e[76] = c.pciFunction;
        e[78] = c.pciBus;
        e[79] = c.pciSlot;
        e[81] = uint8_t(c.sataPorts);
        putLE(e, 82, 2, c.pciSubVendor);
        putLE(e, 84, 2, c.pciSubDevice);
        putLE(e, 86, 2, c.interfaceType());
        putLE(e, 88, 4, uint32_t(c.sataPorts));
        putLE(e, 100, 4, c.speedCode);
    }
    // Writes the entry of a drive, spare, volume or array. The path is the relative one, without
    // the leading 0 of request paths. It places its entry through add(), so the same rule about
    // skip() holds.
    auto object = [&](const std::vector<uint8_t>& rel, uint32_t uid, uint8_t kind, uint16_t state,
                      uint16_t sub, uint32_t size, int channel, int target, int lun) {
        auto e = add();
        putLE(e, 0, 2, 1);
        WirePath p{};
        p.length = uint16_t(rel.size());
        std::copy(rel.begin(), rel.end(), p.bytes);
        std::memcpy(e.data() + 4, &p, sizeof p);
        putLE(e, 56, 4, uid);
        e[60] = kind;
        putLE(e, 64, 2, state);
        putLE(e, 66, 2, sub);
        putLE(e, 84, 4, size);
        putLE(e, 90, 2, uint32_t(channel));
        putLE(e, 92, 2, uint32_t(target));
        putLE(e, 94, 2, uint32_t(lun));
    };
    // A controller with status 1 still reports its own two entries but no drives or arrays.
    if (c.status != 1) {
        for (const Drive& d : c.drives) {
            // Members are represented by their array, and failed or pulled drives are left out;
            // physicalDevicePage is where members and failed drives appear.
            if (d.presence != Presence::Present || d.role == Role::Member) continue;
            if (d.deviceType != 0) {
                // enclosures, tape and CD-ROM drives and other devices, when the scenario lists them
                if (d.entryKind && !skip())
                    object(driveRelPath(d), 0, uint8_t(d.entryKind), 0, 0, 0, d.channel, d.id, d.lun);
                continue;
            }
            if (skip()) continue;
            uint32_t uid = 0, size = d.blocks;
            uint8_t kind = 1;
            // A spare is listed as kind 7 with the unique id of the array it serves. A global
            // spare carries all ones, the same value that asks for one in createSpare.
            if (d.role == Role::GlobalSpare) kind = 7, uid = 0xFFFFFFFF;
            if (d.role == Role::DedicatedSpare) kind = 7, uid = d.spareOf;
            uint16_t sub = 0;
            // A volume is listed with the id from its record, and with the record's data size if
            // there is one in place of the drive's full size.
            if (d.configuredSingle) {
                uid = getLE(d.record, meta::kUniqueId, 4);
                if (uint32_t s = getLE(d.record, meta::kDataSize, 4)) size = s;
                if (d.volumeTask.code == kTaskClear) sub = 2;
            }
            object(driveRelPath(d), uid, kind, 0, sub, size, d.channel, d.id, d.lun);
        }
        for (const Array& a : c.arrays) {
            if (!a.defined || skip()) continue;
            uint8_t kind = a.level == 0 ? 2 : a.level == 1 ? 3 : 4;
            // A running clear outranks the uninitialised mark, so the host sees 2 until the task
            // ends.
            uint16_t sub = a.task.code == kTaskClear ? 2 : a.uninitialised ? 1 : 0;
            auto rec = arrayRecord(c, a);
            object({1, uint8_t(a.number)}, a.uniqueId, kind, arrayStateCode(a), sub,
                   getLE(rec, meta::kDataSize, 4), kArrayOsPathId, a.number, 0);
        }
    }
    // Page 0 is answered in any case; a later page that starts past the last entry is refused,
    // which tells a host to stop.
    if (page > 0 && first >= total) return Reply::check(kIllegalRequest, kAscInvalidCdbField);
    const size_t held = first < total ? std::min(per, total - first) : 0;
    // With 25 entries and 10 a page, page 0 announces 25, page 1 announces 10 and page 2 announces
    // 5. Without paging, page 0 announces what it holds.
    const uint32_t count = page == 0 ? uint32_t(c.limits.perPage > 0 ? total : held) : uint32_t(held);
    putLE(answer, 0, 2, count);
    size_t n = std::min<size_t>(r.allocation(), r.data.size());
    std::fill(r.data.begin(), r.data.end(), 0);
    std::memcpy(r.data.data(), answer.data(), std::min(n, answer.size()));
    return Reply::good();
}

Machine::Reply Machine::functionPage(Request& r) {
    const Controller& c = r.c;
    const Limits& l = c.limits;
    if (r.allocation() > r.data.size()) return Reply::check(kIllegalRequest, kAscInvalidCdbField);
    std::vector<uint8_t> p(kPageSize, 0);
    // Levels as a bit mask: bit 0 for RAID 0, bit 1 for RAID 1, bit 5 for RAID 10. RAID 0 and 10
    // together give 0x21.
    putLE(p, 4, 4, (l.raid0 ? 1u : 0u) | (l.raid1 ? 2u : 0u) | (l.raid10 ? 0x20u : 0u));
    p[8] = uint8_t(l.maxLogical);
    p[22] = l.quickInit;
    p[29] = uint8_t(l.arraySpares);
    p[30] = uint8_t(l.globalSpares);
    p[31] = uint8_t(l.raid0Max);
    p[32] = uint8_t(l.raid0Min);
    p[33] = uint8_t(l.raid1Max);
    p[34] = uint8_t(l.raid1Min);
    p[41] = uint8_t(l.raid10Max);
    p[42] = uint8_t(l.raid10Min);
    p[46] = uint8_t(l.maxChannels);
    p[53] = uint8_t(l.spanned);
    p[58] = l.autoRebuild;
    p[63] = l.simpleVolume;
    p[64] = l.driveCache;
    p[65] = l.coercion;
    p[68] = uint8_t(l.metaSlots);
    p[69] = l.flashBios;
    p[70] = uint8_t(l.totalMembers);
    // The page size that configPage works with, where 0 means no paging; the host needs it to read
    // the configuration correctly.
    p[73] = uint8_t(l.perPage);
    std::fill(r.data.begin(), r.data.end(), 0);
    std::memcpy(r.data.data(), p.data(), std::min<size_t>(r.allocation(), p.size()));
    return Reply::good();
}

Machine::Reply Machine::physicalDevicePage(Request& r) {
    const Controller& c = r.c;
    if (r.allocation() > r.data.size()) return Reply::check(kIllegalRequest, kAscInvalidCdbField);
    // Members, spares and failed drives are all listed; only pulled ones are missing. Page limits
    // count within this list and not within c.drives.
    std::vector<const Drive*> listed;
    if (c.status != 1)
        for (const Drive& d : c.drives)
            if (d.presence != Presence::Pulled) listed.push_back(&d);
    std::vector<uint8_t> p(kPageSize, 0);
    size_t page = r.cdb[3];
    if (c.longRecords()) {
        // Long records: 32 to a page; every page announces the total count.
        putLE(p, 0, 2, uint32_t(listed.size()));
        // A page past the end holds no records but still announces the total, and is not an error.
        for (size_t i = 0; i < 32 && page * 32 + i < listed.size(); ++i) {
            const Drive& d = *listed[page * 32 + i];
            LongDeviceRecord rec{};
            rec.channel = uint8_t(d.channel);
            rec.targetId = uint8_t(d.id);
            rec.lun = uint8_t(d.lun);
            rec.deviceType = uint8_t(d.deviceType);
            rec.attributes = d.pfaSupported ? 4 : 0;
            // Long records hold a rate code in place of a speed: 1 from 300 upwards, 0 below. A
            // drive without a set speed counts as 300.
            uint8_t rate = (d.speed ? d.speed : 300) >= 300 ? 1 : 0;
            rec.requestedRate = rate;
            rec.negotiatedRate = rate;
            // Bit 0 marks a simple volume, bit 1 a predicted failure, bit 2 the write cache. Bit 3
            // marks a SATA device and exists in long records only.
            rec.flags = uint8_t((d.configuredSingle ? 1 : 0) | (d.pfaError ? 2 : 0) | (d.writeCache ? 4 : 0) |
                                (d.sataDevice || c.iface == Interface::SataOnSas ? 8 : 0));
            rec.phy = uint8_t(d.phy);
            rec.blocks = d.blocks;
            putBE(std::span(rec.sasAddress, 8), 0, 4, uint32_t(d.effectiveSasAddress() >> 32));
            putBE(std::span(rec.sasAddress, 8), 4, 4, uint32_t(d.effectiveSasAddress()));
            std::memcpy(p.data() + 4 + 32 * i, &rec, sizeof rec);
        }
    } else {
        // Short records: as many as fit in one page; each page announces how many it holds.
        const size_t per = (kPageSize - 4) / sizeof(ShortDeviceRecord);
        // `held` becomes 0 for a page past the end; testing first against the size keeps the
        // subtraction from wrapping.
        size_t first = page * per, held = first < listed.size() ? std::min(per, listed.size() - first) : 0;
        putLE(p, 0, 2, uint32_t(held));
        for (size_t i = 0; i < held; ++i) {
            const Drive& d = *listed[first + i];
            ShortDeviceRecord rec{};
            rec.targetId = uint16_t(d.id);
            rec.lun = uint16_t(d.lun);
            rec.blocks = d.blocks;
            rec.deviceType = uint16_t(d.deviceType);
            rec.attributes = d.pfaSupported ? 4 : 0;
            int width = c.iface == Interface::Scsi ? d.width : 1;
            int speed = d.speed ? d.speed : c.iface == Interface::Scsi ? 320 : 300;
            // The host divides by ten and doubles for a 16-bit bus.
            uint32_t raw = uint32_t(speed) * 10 / (width == 16 ? 2 : 1);
            // A speed of 320 on a 16-bit bus is stored as 320 * 10 / 2 = 1600, from which the host
            // gets 1600 / 10 * 2 = 320. With a width of 1, a speed of 300 is stored as 3000.
            rec.requestedRate = raw;
            rec.negotiatedRate = raw;
            rec.busWidth = uint8_t(width);
            rec.flags = uint8_t((d.configuredSingle ? 1 : 0) | (d.pfaError ? 2 : 0) | (d.writeCache ? 4 : 0));
            std::memcpy(p.data() + 4 + sizeof rec * i, &rec, sizeof rec);
        }
    }
    std::fill(r.data.begin(), r.data.end(), 0);
    std::memcpy(r.data.data(), p.data(), std::min<size_t>(r.allocation(), p.size()));
    return Reply::good();
}

// Reports the progress of the one task a device can run, for an array or for a simple volume.
// Total is at offset 4 and done at offset 8, so a host works out the percentage itself. For an
// idle drive the page is all zeros.
Machine::Reply Machine::deviceFunctionPage(Request& r, const Array* a, const Drive* volume) {
    if (r.allocation() > r.data.size()) return Reply::check(kIllegalRequest, kAscInvalidCdbField);
    std::vector<uint8_t> p(kPageSize, 0);
    if (volume && volume->volumeTask.code != kTaskNone) {
        p[0] = volume->volumeTask.code;
        p[1] = volume->priorityCode;
        putLE(p, 4, 4, volume->volumeTask.total);
        putLE(p, 8, 4, volume->volumeTask.done);
    }
    if (a) {
        p[0] = a->task.code;
        // The priority is shown only while a task runs, even though the array remembers it.
        if (a->task.code != kTaskNone) p[1] = a->priorityCode;
        putLE(p, 4, 4, a->task.total);
        putLE(p, 8, 4, a->task.done);
        // Two bytes of state for each member from offset 20 on: member 3 is at offset 26.
        for (size_t i = 0; i < a->members.size() && 20 + 2 * i + 1 < p.size(); ++i)
            putLE(p, 20 + 2 * i, 2, a->members[i].state);
    }
    std::fill(r.data.begin(), r.data.end(), 0);
    std::memcpy(r.data.data(), p.data(), std::min<size_t>(r.allocation(), p.size()));
    return Reply::good();
}

// Takes a full drive path in the data area and answers the drive's target id in byte 52, leaving
// the bytes around it alone. Both ways use the same area, hence direction 2.
Machine::Reply Machine::trueId(Request& r) {
    if (r.direction != 2 || r.data.size() < 53) return Reply::check(kIllegalRequest, kAscInvalidParameter);
    WirePath p;
    std::memcpy(&p, r.dataOut.data(), sizeof p);
    auto b = pathBytes(p);
    if (p.length > sizeof p.bytes || b.size() != 5 || b[0] != 0 || b[2] != 0)
        return Reply::check(kIllegalRequest, kAscInvalidParameter);
    const Drive* d = r.c.findDrive(b[1], b[4], b[3]);
    if (!d || d->presence == Presence::Pulled) return Reply::check(kIllegalRequest, kAscNoSuchTarget);
    r.data[52] = uint8_t(d->id);
    return Reply::good();
}

// Hands out queued events, oldest first, and removes them as it goes: an event is delivered once.
// What does not fit the allocation stays queued for the next request.
Machine::Reply Machine::logSense(Request& r) {
    Controller& c = r.c;
    if (r.direction != 0 || r.allocation() > r.data.size() || r.allocation() < 4)
        return Reply::check(kIllegalRequest, kAscInvalidCdbField);
    // The 4 bytes are the header with the count. Allocations below 4 were refused above, so this
    // cannot wrap.
    size_t room = (r.allocation() - 4) / sizeof(EventEntry);
    size_t n = std::min(room, c.events.size());
    std::fill(r.data.begin(), r.data.end(), 0);
    putLE(r.data, 0, 2, uint32_t(n));
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(r.data.data() + 4 + i * sizeof(EventEntry), &c.events.front(), sizeof(EventEntry));
        c.events.pop_front();
    }
    // Counts as a change only when events were taken, so polling an empty queue does not run the
    // change hooks.
    return Reply::good(n > 0);
}

// Serves drives (d set), arrays (a set) and the controller (both null), which reports device type
// 0x0C. The allocation length is in CDB bytes 3 and 4 here, not 7 and 8 as allocation() reads it.
Machine::Reply Machine::inquiry(Request& r, const Drive* d, const Array* a) {
    const Controller& c = r.c;
    if (r.direction != 0) return Reply::check(kIllegalRequest, kAscInvalidParameter);
    uint32_t alloc = uint32_t(r.cdb[3]) << 8 | r.cdb[4];
    if (alloc > r.data.size()) return Reply::check(kIllegalRequest, kAscInvalidCdbField);
    std::vector<uint8_t> answer;
    uint8_t type = d ? uint8_t(d->deviceType) : a ? 0 : 0x0C;
    // This bit asks for a vital product data page, which only drives with serialPage have. Page 0
    // lists the supported pages.
    if (r.cdb[1] & 1) {
        if (!d || !d->serialPage) return Reply::check(kIllegalRequest, kAscInvalidCdbField);
        uint8_t page = r.cdb[2];
        if (page == 0x00) {
            answer = {type, 0x00, 0, 3, 0x00, 0x80, 0x83};
        } else if (page == 0x80) {
            std::string s = d->effectiveSerial();
            answer = {type, 0x80, 0, uint8_t(s.size())};
            answer.insert(answer.end(), s.begin(), s.end());
        } else if (page == 0x83) {
            answer = {type, 0x83, 0, 0};
            // Appends one 12-byte designator: a 4-byte header whose last byte gives the length 8,
            // then the id with its highest byte first.
            auto naa = [&](uint8_t protocolAndCodeSet, uint8_t assocAndType, uint64_t id) {
                answer.insert(answer.end(), {protocolAndCodeSet, assocAndType, 0, 8});
                for (int i = 7; i >= 0; --i) answer.push_back(uint8_t(id >> (8 * i)));
            };
            uint64_t port = d->effectiveSasAddress();
            // A drive without a name of its own is identified by its SAS address.
            uint64_t name = d->wwn ? d->wwn : port;
            naa(0x01, 0x03, name);  // logical unit, binary NAA
            // The port and device designators are for SAS drives on a SAS controller; a SATA
            // device gets the logical unit designator alone.
            if (c.iface == Interface::Sas && !d->sataDevice) {
                naa(0x61, 0x93, port);  // SAS target port, PIV set
                naa(0x61, 0xA3, name);  // SAS target device, PIV set
            }
            // The page length leaves out the 4-byte header: one designator makes 12, three make
            // 36.
            putBE(answer, 2, 2, uint32_t(answer.size() - 4));
        } else {
            return Reply::check(kIllegalRequest, kAscInvalidCdbField);
        }
    } else {
        if (r.cdb[2] != 0) return Reply::check(kIllegalRequest, kAscInvalidCdbField);
        answer.assign(164, 0);
        answer[0] = type;
        answer[2] = 5;
        answer[3] = 2;
        // The additional length counts the bytes after this one: 164 - 5 = 159.
        answer[4] = uint8_t(answer.size() - 5);
        if (d) {
            putText(answer, 8, 8, d->vendor);
            putText(answer, 16, 16, d->product);
            putText(answer, 32, 4, d->revision);
            putText(answer, 36, 8, d->effectiveSerial());
            putText(answer, 114, 12, d->fru);
            amendInquiry(*d, answer);
        } else if (a) {
            putText(answer, 8, 8, c.vendor);
            putText(answer, 16, 16, "LOGICAL DRIVE");
            putText(answer, 32, 4, c.revision);
        } else {
            putText(answer, 8, 8, c.vendor);
            putText(answer, 16, 16, c.product);
            putText(answer, 32, 4, c.revision);
        }
    }
    std::fill(r.data.begin(), r.data.end(), 0);
    std::memcpy(r.data.data(), answer.data(), std::min<size_t>(alloc, answer.size()));
    return Reply::good();
}

Machine::Reply Machine::readWrite(Request& r, Drive& d) {
    bool write = r.cdb[0] == 0x2A;
    if (r.direction != (write ? 1 : 0)) return Reply::check(kIllegalRequest, kAscInvalidParameter);
    uint32_t lba = getBE(std::span(r.cdb, 12), 2, 4);
    uint32_t count = uint32_t(r.cdb[7]) << 8 | r.cdb[8];
    // Added in 64 bits, as a start near the top of the 32-bit range plus the count could otherwise
    // wrap to a small number and pass. The full count is checked, before it is cut to the data
    // area.
    if (uint64_t(lba) + count > d.blocks) return Reply::check(kIllegalRequest, kAscLbaOutOfRange);
    // A transfer longer than the data area moves only the blocks that fit.
    count = std::min<uint32_t>(count, uint32_t(r.data.size() / 512));
    for (uint32_t i = 0; i < count; ++i) {
        if (write) {
            // Blocks are stored sparsely. A block of zeros is erased and not kept, and reading a
            // block that is not stored gives zeros, so a large empty drive costs no memory.
            std::array<uint8_t, 512> block;
            std::memcpy(block.data(), r.dataOut.data() + 512 * i, 512);
            if (std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; }))
                d.data.erase(lba + i);
            else
                d.data[lba + i] = block;
        } else {
            auto it = d.data.find(lba + i);
            if (it == d.data.end()) std::memset(r.data.data() + 512 * i, 0, 512);
            else std::memcpy(r.data.data() + 512 * i, it->second.data(), 512);
        }
    }
    // Writes count as a change; reads do not.
    return Reply::good(write);
}

// Serves a drive's stored record as well as the view arrayRecord builds. The area is zeroed first,
// so a record shorter than the allocation, or none at all, reads as zeros.
Machine::Reply Machine::readMetadata(Request& r, const std::vector<uint8_t>& record) {
    uint32_t s = r.allocation();
    if (r.direction != 0 || s > r.data.size()) return Reply::check(kIllegalRequest, kAscInvalidCdbField);
    std::fill(r.data.begin(), r.data.end(), 0);
    std::memcpy(r.data.data(), record.data(), std::min<size_t>(s, record.size()));
    return Reply::good();
}

Machine::Reply Machine::writeMetadata(Request& r, int di) {
    Controller& c = r.c;
    size_t size = c.recordSize();
    if (r.direction != 1 || r.dataOut.size() < size) return Reply::check(kIllegalRequest, kAscInvalidCdbField);
    Drive& d = c.drives[size_t(di)];
    // The drive keeps the record whatever its content, which a later read returns unchanged; bytes
    // sent beyond the record size are ignored.
    d.record.assign(r.dataOut.begin(), r.dataOut.begin() + long(size));
    // A record written to a member of an array that carries the array's unique id is the array's record.
    uint32_t uid = getLE(d.record, meta::kUniqueId, 4);
    if (d.role == Role::Member && std::memcmp(d.record.data(), meta::kSignatureText, 13) == 0)
        for (auto& a : c.arrays)
            for (auto& m : a.members)
                if (a.defined && m.drive == di && a.uniqueId == uid) a.record = d.record;
    return Reply::good(true);
}

std::vector<uint8_t> Machine::arrayRecord(const Controller& c, const Array& a) const {
    // Works on a copy, so the stored record stays as the host wrote it and live values are put in
    // anew for each reader.
    std::vector<uint8_t> rec = a.record;
    rec.resize(c.recordSize(), 0);
    putLE(rec, meta::kMemberIndex, 2, 0);
    // The controller reports its own view of the members: their state, and which drive fills each slot.
    for (size_t i = 0; i < a.members.size() && i < size_t(c.limits.metaSlots); ++i) {
        const Member& m = a.members[i];
        size_t off = meta::kMembers + meta::kMemberSize * i;
        // The record knows three states: 0 for good, 2 for missing, 1 for the rest, so a member
        // being rebuilt still reads as 1 here.
        uint16_t status = m.state == kMemberOk ? 0 : m.state == kMemberMissing ? 2 : 1;
        putLE(rec, off + meta::kMStatus, 2, status);
        // A slot without a drive keeps the channel and device that were in the stored record.
        if (m.drive >= 0) {
            putLE(rec, off + meta::kMChannel, 2, uint32_t(c.drives[size_t(m.drive)].channel));
            putLE(rec, off + meta::kMDevice, 2, uint32_t(c.drives[size_t(m.drive)].id));
        }
    }
    rec[meta::kRebuildMarker] = a.task.code == kTaskRebuild ? 2 : 0;
    // An array whose priority was not set keeps the value from its record.
    if (a.priorityCode) rec[meta::kPriority] = a.priorityCode;
    return rec;
}

// ---------------------------------------------------------------------------------------------------
// Configuration changes

Machine::Reply Machine::defineLogicalDevice(Request& r) {
    // The first of two steps to create an array. It stores the host's metadata record in a pending
    // array and answers the path {1, number}. The host then sends 0xBC to that path, and
    // defineArray supplies the members and makes it real.
    Controller& c = r.c;
    uint32_t n = r.allocation();
    if (r.direction != 2 || n > r.dataOut.size() || n < meta::kMembers || r.data.size() < sizeof(WirePath))
        return Reply::check(kIllegalRequest, kAscInvalidCdbField);
    if (std::memcmp(r.dataOut.data(), meta::kSignatureText, 13) != 0)
        return Reply::check(kIllegalRequest, kAscInvalidParameter);
    // Only one definition may be pending; an unfinished one is dropped.
    c.arrays.erase(std::remove_if(c.arrays.begin(), c.arrays.end(), [](const Array& a) { return !a.defined; }),
                   c.arrays.end());
    // Takes the lowest free number, so numbers of deleted arrays come back: with arrays 0 and 2
    // present, the new one is 1.
    int number = 0;
    while (c.findArray(number)) ++number;
    if (number >= c.limits.maxLogical || number > 255) return Reply::check(kIllegalRequest, kAscNoResources);
    Array a;
    a.number = number;
    a.record.assign(r.dataOut.begin(), r.dataOut.begin() + long(std::min<size_t>(n, c.recordSize())));
    // Brought to full size so that reads at fixed offsets, such as the mirror flag in defineArray,
    // stay inside the record.
    a.record.resize(c.recordSize(), 0);
    a.uniqueId = getLE(a.record, meta::kUniqueId, 4);
    a.priorityCode = 0;
    c.arrays.push_back(std::move(a));
    WirePath p = makePath({1, uint8_t(number)});
    std::memcpy(r.data.data(), &p, sizeof p);
    return Reply::good(true);
}

// The second step of creating an array: turns the pending one into a defined one with members. It
// applies once only, as arrayCommand sends 0xBC here just for an undefined array.
Machine::Reply Machine::defineArray(Request& r, Array& a) {
    Controller& c = r.c;
    if (r.direction != 1 || r.dataOut.size() < 4) return Reply::check(kIllegalRequest, kAscInvalidCdbField);
    size_t n = getLE(r.dataOut, 0, 2);
    // A 4-byte header is followed by 60 bytes for each member, so two members need 124 bytes.
    if (n == 0 || 4 + 60 * n > r.dataOut.size()) return Reply::check(kIllegalRequest, kAscInvalidParameter);
    bool mirror = getLE(a.record, meta::kMirror, 2) != 0;
    // The level is not sent but derived: no mirror flag gives 0, a mirror of two gives 1, a mirror
    // of another size gives 10. Three mirrored members thus count as level 10 and are refused
    // below for being odd.
    int level = !mirror ? 0 : n == 2 ? 1 : 10;
    const Limits& l = c.limits;
    bool ok = level == 0    ? l.raid0 && int(n) >= l.raid0Min && int(n) <= l.raid0Max
              : level == 1  ? l.raid1 && int(n) >= l.raid1Min && int(n) <= l.raid1Max
                            : l.raid10 && n % 2 == 0 && int(n) >= l.raid10Min && int(n) <= l.raid10Max;
    if (!ok || int(n) > l.metaSlots) return Reply::check(kIllegalRequest, kAscInvalidParameter);
    // Members are gathered in a local list and the array is touched only after the last one has
    // passed, so a refused request leaves the array pending and the drives free.
    std::vector<Member> members;
    for (size_t i = 0; i < n; ++i) {
        auto e = r.dataOut.subspan(4 + 60 * i, 60);
        WirePath p;
        std::memcpy(&p, e.data(), sizeof p);
        auto b = pathBytes(p);
        if (p.length > sizeof p.bytes || b.size() != 5 || b[0] != 0 || b[2] != 0)
            return Reply::check(kIllegalRequest, kAscInvalidParameter);
        int di = c.driveIndex(b[1], b[4], b[3]);
        Member m;
        m.drive = di;
        // First and last block, both included: start 0 and last 999 take 1000 blocks.
        m.start = getLE(e, 52, 4);
        m.last = getLE(e, 56, 4);
        if (di < 0) return Reply::check(kIllegalRequest, kAscInvalidParameter);
        const Drive& d = c.drives[size_t(di)];
        if (d.presence != Presence::Present || d.role != Role::Free || d.configuredSingle || m.start > m.last ||
            m.last >= d.blocks)
            return Reply::check(kIllegalRequest, kAscInvalidParameter);
        for (auto& other : members)
            if (other.drive == di) return Reply::check(kIllegalRequest, kAscInvalidParameter);
        members.push_back(m);
    }
    a.members = members;
    a.level = level;
    a.defined = true;
    // From here on the drives count as members: configPage no longer lists them singly and they
    // cannot become spares or volumes.
    for (auto& m : a.members) {
        c.drives[size_t(m.drive)].role = Role::Member;
        driveEvent(c, c.drives[size_t(m.drive)], kQualInformation, kKeyDeviceMgt, 5);  // NowMember
    }
    return Reply::good(true);
}

Machine::Reply Machine::createSpare(Request& r, int di) {
    Controller& c = r.c;
    Drive& d = c.drives[size_t(di)];
    uint32_t n = r.allocation();
    if (r.direction != 1 || n > r.dataOut.size() || n < meta::kUniqueId + 4)
        return Reply::check(kIllegalRequest, kAscInvalidCdbField);
    if (d.role != Role::Free || d.configuredSingle || d.presence != Presence::Present)
        return Reply::check(kIllegalRequest, kAscSequenceError);
    // Only the unique id is used from the record sent: all ones ask for a global spare, another
    // value names the array the spare is for.
    uint32_t uid = getLE(r.dataOut, meta::kUniqueId, 4);
    if (uid == 0xFFFFFFFF) {
        int globals = 0;
        for (auto& x : c.drives) globals += x.role == Role::GlobalSpare;
        if (globals >= c.limits.globalSpares) return Reply::check(kIllegalRequest, kAscNoResources);
        d.role = Role::GlobalSpare;
        d.spareOf = 0;
    } else {
        if (c.limits.arraySpares == 0) return Reply::check(kIllegalRequest, kAscNoResources);
        d.role = Role::DedicatedSpare;
        d.spareOf = uid;
    }
    driveEvent(c, d, kQualInformation, kKeySpareMgt, 3);  // NowSpare
    return Reply::good(true);
}

Machine::Reply Machine::changeDrive(Request& r, Array& a, int member) {
    Controller& c = r.c;
    if (r.direction != 1 || r.dataOut.size() < 60) return Reply::check(kIllegalRequest, kAscInvalidCdbField);
    WirePath p;
    std::memcpy(&p, r.dataOut.data(), sizeof p);
    auto b = pathBytes(p);
    if (p.length > sizeof p.bytes || b.size() != 5 || b[0] != 0 || b[2] != 0)
        return Reply::check(kIllegalRequest, kAscInvalidParameter);
    int di = c.driveIndex(b[1], b[4], b[3]);
    Member& m = a.members[size_t(member)];
    // The slot must be failed or missing; a good member or one being rebuilt cannot be swapped
    // out.
    if (di < 0 || m.state == kMemberOk || m.state == kMemberRebuilding || a.task.code == kTaskRebuild)
        return Reply::check(kIllegalRequest, kAscInvalidParameter);
    Drive& d = c.drives[size_t(di)];
    // A spare may be used as well as a free drive. The size test asks for the slot's whole range:
    // blocks 100 to 199 need a drive of at least 100 blocks.
    if (d.presence != Presence::Present || d.role == Role::Member || d.configuredSingle ||
        d.blocks <= m.last - m.start)
        return Reply::check(kIllegalRequest, kAscInvalidParameter);
    // The drive that leaves the slot no longer belongs to the array, but its own presence stays
    // what it was, such as failed.
    if (m.drive >= 0) c.drives[size_t(m.drive)].role = Role::Free;
    d.role = Role::Member;
    d.spareOf = 0;
    m.drive = di;
    m.state = kMemberFailed;  // filled, waiting for the recreate
    driveEvent(c, d, kQualInformation, kKeyDeviceMgt, 37);  // MovedMember
    return Reply::good(true);
}

void Machine::failDrive(Controller& c, int di, uint8_t qualifier) {
    // Used by the host's own fail command as well as by fault control; the qualifier in the event
    // tells the two apart. The volume's task and a rebuild onto this drive end with it.
    Drive& d = c.drives[size_t(di)];
    d.presence = Presence::Failed;
    driveEvent(c, d, qualifier, kKeyDeviceEvent, 130);  // DeviceFailed
    if (d.volumeTask.code != kTaskNone) finishVolumeTask(c, d, true);
    for (auto& a : c.arrays)
        for (size_t i = 0; i < a.members.size(); ++i)
            if (a.defined && a.members[i].drive == di) {
                // The rebuild is aborted before the state is set and before a spare is sought:
                // finishTask writes the member's state itself, and autoRebuild does nothing while
                // a task runs.
                if (a.task.code == kTaskRebuild && a.task.member == int(i)) finishTask(c, a, true);
                a.members[i].state = kMemberFailed;
                autoRebuild(c, a, int(i));
            }
}

// With automatic spare takeover on, the controller itself puts a spare into a lost member's slot of a redundant
// array that can still run (its dedicated spares first, then the global ones), writes the array's record
// onto it and rebuilds it.
void Machine::autoRebuild(Controller& c, Array& a, int member) {
    // The caller has already marked the member as lost, so the state takes that loss into account:
    // if the other half of the mirror is bad too, the array is offline and no spare is spent on
    // it.
    if (!c.limits.autoSpare || a.level == 0 || a.task.code != kTaskNone || arrayStateCode(a) == 1) return;
    Member& m = a.members[size_t(member)];
    int chosen = -1;
    // Dedicated spares are searched first and the search stops at the first fit, so a global spare
    // is taken only when no dedicated one is present and large enough.
    for (Role role : {Role::DedicatedSpare, Role::GlobalSpare})
        for (size_t i = 0; i < c.drives.size() && chosen < 0; ++i) {
            const Drive& d = c.drives[i];
            if (d.role == role && d.presence == Presence::Present && (role == Role::GlobalSpare || d.spareOf == a.uniqueId) &&
                d.blocks > m.last - m.start)
                chosen = int(i);
        }
    if (chosen < 0) return;
    if (m.drive >= 0) c.drives[size_t(m.drive)].role = Role::Free;
    Drive& d = c.drives[size_t(chosen)];
    d.role = Role::Member;
    d.spareOf = 0;
    m.drive = chosen;
    // Failed for the moment; startTaskOn sets it to rebuilding at the end.
    m.state = kMemberFailed;
    // Built after the slot was given its new drive, so that the record names it. arrayRecord
    // leaves the member index at 0, so the real one is written over it.
    d.record = arrayRecord(c, a);
    putLE(d.record, meta::kMemberIndex, 2, uint32_t(member));
    driveEvent(c, d, kQualInformation, kKeySpareEvent, 5);  // NowMember
    startTaskOn(c, a, kTaskRebuild, member);
}

// ---------------------------------------------------------------------------------------------------
// Tasks and events

void Machine::startTaskOn(Controller& c, Array& a, uint8_t code, int member) {
    // Callers must make sure that no task is running, since the new one simply replaces it. For a
    // rebuild `member` is the slot; other tasks pass -1.
    Task t;
    t.code = code;
    t.member = member;
    t.lastUpdate = now();
    // A request to hang the next task is used up by this one.
    t.stuck = a.stuckNext;
    a.stuckNext = false;
    auto rec = arrayRecord(c, a);
    if (code == kTaskRebuild) {
        const Member& m = a.members[size_t(member)];
        // The rebuild covers the member's own range, with both ends included: blocks 0 to 999 make
        // 1000.
        t.total = m.last - m.start + 1;
        a.members[size_t(member)].state = kMemberRebuilding;
    } else {
        t.total = getLE(rec, meta::kDataSize, 4);
        if (t.total == 0 && !a.members.empty()) t.total = a.members[0].last - a.members[0].start + 1;
    }
    if (t.total == 0) t.total = 1;
    a.task = t;
    static const uint8_t started[] = {0, 19, 16, 25, 28};  // Verify/Recreate/ZeroDevice/Format Started
    // The table is indexed by task code, so the code has to be from 1 to 4; a clear, code 3,
    // queues event 25.
    arrayEvent(c, a, kQualInformation, kKeyArrayEvent, started[code]);
}

void Machine::finishTask(Controller& c, Array& a, bool aborted) {
    // Copied first because the array's task is cleared before its code and member are used.
    Task t = a.task;
    a.task = Task{};
    // An aborted rebuild puts the member back to failed, which is the state a new recreate asks
    // for.
    if (t.code == kTaskRebuild && t.member >= 0 && size_t(t.member) < a.members.size())
        a.members[size_t(t.member)].state = aborted ? kMemberFailed : kMemberOk;
    // Only a clear that ran to its end makes the array initialised.
    if (t.code == kTaskClear && !aborted) a.uninitialised = false;
    static const uint8_t completed[] = {0, 20, 17, 26, 29};  // Verify/Recreate/ZeroDevice/Format Completed
    static const uint8_t abortedCode[] = {0, 1, 14, 15, 30};  // VerifyAborted, RecreateAborted, ...
    arrayEvent(c, a, kQualInformation, kKeyArrayEvent, aborted ? abortedCode[t.code] : completed[t.code]);
}

namespace {

// Moves a running task to clock second t: done = total x elapsed / taskSeconds. True when it has finished
// (the caller then completes it).
bool stepTask(Task& k, uint32_t taskSeconds, int64_t t) {
    if (k.code == kTaskNone) return false;
    // A stuck task makes no progress, but its time still moves on; otherwise the whole stuck
    // period would count at once if it were released. The time is not set back when the clock is.
    if (k.stuck || t <= k.lastUpdate) {
        k.lastUpdate = std::max(k.lastUpdate, t);
        return false;
    }
    // A task time of 0 is taken as 1 to avoid a division by zero.
    uint64_t seconds = std::max<uint32_t>(taskSeconds, 1);
    // Rounded up so that a small task moves even when polled each second: 10 blocks over 60
    // seconds give (10 + 59) / 60 = 1. With 1000 blocks the first second gives 1059 / 60 = 17.
    uint64_t step = (uint64_t(k.total) * uint64_t(t - k.lastUpdate) + seconds - 1) / seconds;
    k.lastUpdate = t;
    if (k.done + step >= k.total) return true;
    k.done = uint32_t(k.done + step);
    return false;
}

}  // namespace

void Machine::advanceTask(Controller& c, Array& a, int64_t t) {
    // A finished task is a change even when the request that noticed it was a mere read, so
    // changed_ is set here and not left to the handler.
    if (stepTask(a.task, c.taskSeconds, t)) {
        finishTask(c, a, false);
        changed_ = true;
    }
}

void Machine::finishVolumeTask(Controller& c, Drive& d, bool aborted) {
    // A clear is the one task a volume runs, so the event needs no table by task code.
    d.volumeTask = Task{};
    driveEvent(c, d, kQualInformation, kKeyArrayEvent, aborted ? 15 : 26);  // ZeroDeviceAborted / Completed
}

void Machine::advanceTasks() {
    // Called for every request: walking every drive and array each time would make a whole read cost
    // drives squared, so an idle machine is not walked again until something changes.
    if (tasksIdle_ && !changed_) return;
    // Read once, so that all arrays and volumes are moved to the same moment.
    int64_t t = now();
    bool running = false;
    for (auto& c : controllers_) {
        for (auto& a : c.arrays) {
            advanceTask(c, a, t);
            running = running || a.task.code != kTaskNone;
        }
        for (auto& d : c.drives) {
            if (stepTask(d.volumeTask, c.taskSeconds, t)) {
                finishVolumeTask(c, d, false);
                changed_ = true;
            }
            running = running || d.volumeTask.code != kTaskNone;
        }
    }
    // Set once a walk finds nothing running. Starting a task is reported as a change, and Notify
    // then clears this again.
    tasksIdle_ = !running;
}

void Machine::pushEvent(Controller& c, std::vector<uint8_t> rel, uint8_t qualifier, uint8_t key, uint8_t asc,
                        uint32_t lba) {
    EventEntry e{};
    // The length is cut to what the entry can hold, and the copy below uses the cut length.
    e.path.length = uint16_t(std::min<size_t>(rel.size(), sizeof e.path.bytes));
    std::copy(rel.begin(), rel.begin() + e.path.length, e.path.bytes);
    // The status that marks an entry as an event with sense data, not as the result of a command.
    e.status = 128;
    e.qualifier = qualifier;
    e.senseKey = key;
    putBE(std::span(e.lba, 4), 0, 4, lba);
    e.asc = asc;
    if (c.events.size() >= kMaxEvents) c.events.pop_front();
    c.events.push_back(e);
}

void Machine::arrayEvent(Controller& c, const Array& a, uint8_t qualifier, uint8_t key, uint8_t asc) {
    pushEvent(c, {1, uint8_t(a.number)}, qualifier, key, asc);
}

void Machine::driveEvent(Controller& c, const Drive& d, uint8_t qualifier, uint8_t key, uint8_t asc) {
    pushEvent(c, driveRelPath(d), qualifier, key, asc);
}

// ---------------------------------------------------------------------------------------------------
// Control face

bool Machine::addEvent(int port, const EventEntry& entry, std::string& error) {
    Notify notify{*this};
    std::lock_guard lock(mutex_);
    Controller* c = controller(port);
    // The comma expression sets the message and returns false in one statement; the other control
    // functions do the same.
    if (!c) return error = "no controller on port " + std::to_string(port), false;
    if (c->events.size() >= kMaxEvents) c->events.pop_front();
    c->events.push_back(entry);
    changed_ = true;
    return true;
}

bool Machine::setPresence(int port, int channel, int id, Presence presence, std::string& error) {
    Notify notify{*this};
    std::lock_guard lock(mutex_);
    Controller* c = controller(port);
    if (!c) return error = "no controller on port " + std::to_string(port), false;
    int di = c->driveIndex(channel, id);
    if (di < 0) return error = "no drive " + std::to_string(channel) + ":" + std::to_string(id), false;
    Drive& d = c->drives[size_t(di)];
    // Moves a drive between present, failed and pulled, with the events and member states that
    // follow from it. Failing goes through failDrive, the same way as the host's own command but
    // with another qualifier.
    if (presence == Presence::Failed) {
        failDrive(*c, di, kQualFatalDisk);
    } else if (presence == Presence::Pulled) {
        // Pulling a drive that is already out does nothing more, so no second event is queued.
        if (d.presence != Presence::Pulled) {
            d.presence = Presence::Pulled;
            driveEvent(*c, d, kQualDiskMissing, kKeyDeviceEvent, 39);  // DeviceRemoved
            if (d.volumeTask.code != kTaskNone) finishVolumeTask(*c, d, true);
            for (auto& a : c->arrays)
                for (size_t i = 0; i < a.members.size(); ++i)
                    if (a.members[i].drive == di) {
                        // As in failDrive, the rebuild ends first so that its result does not
                        // overwrite the missing state, and so that a spare can start a new one.
                        if (a.task.code == kTaskRebuild && a.task.member == int(i)) finishTask(*c, a, true);
                        a.members[i].state = kMemberMissing;
                        autoRebuild(*c, a, int(i));
                    }
        }
    } else if (d.presence == Presence::Pulled) {
        d.presence = Presence::Present;
        driveEvent(*c, d, kQualInformation, kKeyDeviceEvent, 38);  // DeviceAdded
        // A member whose drive comes back becomes failed, not good: it has to be recreated before
        // it counts again. If a spare took over its slot in the meantime, the slot names another
        // drive and the returning one stays free.
        for (auto& a : c->arrays)
            for (auto& m : a.members)
                if (m.drive == di && m.state == kMemberMissing) m.state = kMemberFailed;
    } else {
        // Inserting a failed drive makes it present, but the slot it fills stays failed until it
        // is recreated.
        d.presence = Presence::Present;
    }
    changed_ = true;
    return true;
}

bool Machine::makeStuck(int port, int number, std::string& error) {
    Notify notify{*this};
    std::lock_guard lock(mutex_);
    Controller* c = controller(port);
    Array* a = c ? c->findArray(number) : nullptr;
    if (!a) return error = "no array " + std::to_string(number) + " on port " + std::to_string(port), false;
    // Freezes the running task, or else marks the array so that startTaskOn freezes the next one.
    if (a->task.code != kTaskNone) a->task.stuck = true;
    else a->stuckNext = true;
    changed_ = true;
    return true;
}

bool Machine::startTask(int port, int number, uint8_t code, bool stuck, std::string& error) {
    Notify notify{*this};
    std::lock_guard lock(mutex_);
    // Finishes tasks that are due, so that one whose time has passed does not block the new one
    // below.
    advanceTasks();
    Controller* c = controller(port);
    Array* a = c ? c->findArray(number) : nullptr;
    if (!a || !a->defined) return error = "no array " + std::to_string(number) + " on port " + std::to_string(port), false;
    if (a->task.code != kTaskNone) return error = "array " + std::to_string(number) + " already runs a task", false;
    int member = -1;
    if (code == kTaskRebuild) {
        // Takes the first failed slot that has a drive. A missing member does not qualify, as
        // there is nothing to rebuild onto.
        for (size_t i = 0; i < a->members.size() && member < 0; ++i)
            if (a->members[i].drive >= 0 && a->members[i].state == kMemberFailed) member = int(i);
        if (member < 0) return error = "array " + std::to_string(number) + " has no failed member", false;
    }
    // Keeps the code within the event tables that startTaskOn and finishTask index with it.
    if (code < kTaskVerify || code > kTaskFormat) return error = "unknown task", false;
    // Replaces an earlier makeStuck: the request's own flag decides for this task, and startTaskOn
    // uses it up at once.
    a->stuckNext = stuck;
    startTaskOn(*c, *a, code, member);
    changed_ = true;
    return true;
}

}  // namespace tarnsim
