// libkyxapi: the simulated Kyx controller library. Every function of kyx/api/kyxapi.h, served from the
// machine's kyxsim state (sim/kyxapi/Store.h) with a call log line per call and injected faults.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "kyx/api/kyxapi.h"
#include "sim/kyxapi/Capacity.h"
#include "sim/kyxapi/Disks.h"
#include "sim/kyxapi/Machine.h"
#include "sim/kyxapi/Ses.h"
#include "sim/kyxapi/Store.h"
#include "sim/kyxapi/lib/Scsi.h"

using namespace kyxsim;

namespace {

// The logical drives' disks are found when the host opens them (sim/kyxapi/Disks.h).
[[maybe_unused]] const bool disksFound = (stor::platform::addDeviceLookup(&lookupDisk), true);

// Call::use turns this into a status. A second handle passes for Identity alone, and Change also
// needs the access mode the handle was opened with. Because use tests the second handle first, a
// second handle asked for Change answers KYX_STS_INVALID_HANDLE and not KYX_STS_ACCESS_DENIED.
enum class Need {
    Read,        // the first handle of either access mode
    Change,      // the first handle, opened read-write
    Identity,    // either handle of a pair (owner id, general information, close)
};

// What identifies one request: logged and matched against injected faults.
struct Args {
    // Filled by Call::use from the handle's record. A call that has no handle to check, such as
    // KyxOpenAdapter2A, sets it itself, since a fault bound to one controller can match only when
    // this name is there.
    std::string adapter;
    // -1 means not set: finish leaves the value out of the log line, and a fault that asks for a
    // particular value does not match it. A body therefore fills these fields before it calls
    // fault(); what it sets afterwards, such as the count of records found, reaches the log alone.
    int64_t op = -1, sub = -1, container = -1, page = -1, index = -1, count = -1, level = -1;
    int channel = -1, target = -1, lun = -1;

    void location(const KYX_DEVICE_LOCATION& l) { channel = l.channel, target = l.target, lun = l.lun; }
};

// These three numbers alone decide whether two locations name the same drive. Code that goes on to
// store or report a location takes it from the device's own record, because the caller's copy has
// been compared in these fields and no others.
bool sameLocation(const KYX_DEVICE_LOCATION& a, const KYX_DEVICE_LOCATION& b) {
    return a.channel == b.channel && a.target == b.target && a.lun == b.lun;
}

// A KYX_HANDLE is a number dressed as a pointer and is not dereferenced here: KyxOpenAdapter2A
// hands out State::nextHandle through handleOf, and each call turns it back into that number to
// look it up in the shared state. A null handle becomes 0, which use() refuses.
uint64_t handleId(KYX_HANDLE h) { return uint64_t(reinterpret_cast<uintptr_t>(h)); }
KYX_HANDLE handleOf(uint64_t id) { return reinterpret_cast<KYX_HANDLE>(uintptr_t(id)); }

// One call: the session (lock and state), the handle it names and its log line.
class Call {
public:
    // Constructing the session takes the process-wide mutex and the file lock, and both stay held
    // until finish() resets it. The mutex is not recursive, so a second Call made on the same
    // thread before then would wait for itself. That is why the caller's callbacks run before a
    // Call exists or after it has finished.
    Call(const char* function, KYX_HANDLE handle) : function_(function), handle_(handleId(handle)) {
        session_.emplace();
    }
    // Reached with a live session when the call is left without finish(), for example by an
    // exception thrown in a body. The call then still gets its log line, with KYX_STS_FAILURE, and
    // the lock is given back.
    ~Call() {
        if (session_) finish(KYX_STS_FAILURE);
    }

    State& state() { return session_->state(); }
    void changed() { session_->changed(); }
    // Dereferenced without a test, so it may be used only after use() has answered 0, which serve
    // and change ensure for their bodies. Calls that skip use(), such as KyxEnumAdaptersA and
    // KyxUnloadAPI, go through state() instead.
    Controller& controller() { return *controller_; }
    Handle& handle() { return *handleRecord_; }
    Args args;

    // Checks the handle: null, unknown, another process's, or of the wrong kind answers
    // KYX_STS_INVALID_HANDLE; a change on a read-only handle KYX_STS_ACCESS_DENIED. 0 when usable.
    KYX_STATUS use(Need need) {
        // The handles of all processes share one list, so the number alone proves nothing: the
        // process id is compared as well. A handle inherited across a fork is therefore unknown to
        // the child, whose process id differs from the recorded one.
        for (Handle& h : state().handles)
            if (h.id == handle_ && handle_ != 0) handleRecord_ = &h;
        if (!handleRecord_ || handleRecord_->pid != ::getpid()) {
            // Forgotten again so that finish() logs "access=-" and not the access mode of a handle
            // that belongs to another process.
            handleRecord_ = nullptr;
            return KYX_STS_INVALID_HANDLE;
        }
        // The handle stores its controller by name, not by position, so it finds the controller
        // again after the state has been parsed anew or replaced. With no controller of that name
        // left, the handle stays in the list but answers KYX_STS_INVALID_HANDLE.
        for (Controller& c : state().controllers)
            if (c.name() == handleRecord_->adapter) controller_ = &c;
        if (!controller_) return KYX_STS_INVALID_HANDLE;  // its controller left with a new scenario
        args.adapter = handleRecord_->adapter;
        // Time has passed since the last call: tasks may have finished, a pause ended.
        if (advance(state(), *controller_)) changed();
        // Tested after the controller's clock work, so a call refused here or on the next line
        // still lets finished tasks and ended pauses take effect. The record also stays set, and
        // the log line of the refused call shows its access mode and "second=1".
        if (handleRecord_->second && need != Need::Identity) return KYX_STS_INVALID_HANDLE;
        if (need == Need::Change && handleRecord_->access != KYX_ACC_READ_WRITE) return KYX_STS_ACCESS_DENIED;
        return 0;
    }

    // The status an injected fault answers for this call (0: none). A fault with a record index is
    // left to recordStatus.
    KYX_STATUS fault() { return take(-1); }

    // The status an enumeration reports its record `index` with (1 unless a fault says otherwise).
    KYX_STATUS recordStatus(int64_t index) {
        // The index is the record's position in the enumeration, counted from 0, so a fault with
        // record 2 changes the status of the third record passed to the callback and leaves the
        // status of the call itself alone.
        KYX_STATUS s = take(index);
        return s ? s : KYX_STS_SUCCESS;
    }

    // Writes the log line, releases the lock and answers `status`.
    KYX_STATUS finish(KYX_STATUS status) {
        // A second finish() does nothing but hand back its argument, so a call is logged at most
        // once, and the destructor can test the same session to see whether the work is done.
        if (!session_) return status;
        std::string line = "pid=" + std::to_string(::getpid()) + " fn=" + function_;
        line += " handle=" + std::to_string(handle_);
        line += std::string(" access=") +
                (!handleRecord_ ? "-" : handleRecord_->access == KYX_ACC_READ_WRITE ? "rw" : "ro");
        if (handleRecord_ && handleRecord_->second) line += " second=1";
        if (!args.adapter.empty()) line += " adapter=" + args.adapter;
        // Drops values below 0, the mark for "not set". An argument of 0 is still printed:
        // operation 0 gives " op=0", while an untouched field gives nothing.
        auto num = [&](const char* key, int64_t v) {
            if (v >= 0) line += std::string(" ") + key + "=" + std::to_string(v);
        };
        num("level", args.level);
        num("op", args.op);
        num("sub", args.sub);
        num("index", args.index);
        if (args.channel >= 0)
            line += " location=" + std::to_string(args.channel) + ":" + std::to_string(args.target) + ":" +
                    std::to_string(args.lun);
        num("container", args.container);
        num("page", args.page);
        num("count", args.count);
        line += " status=" + std::to_string(status);
        // The order matters: the line is appended while the lock is held, then the reset runs
        // Session's destructor, which saves a changed state and unlocks. After the reset the
        // state, the handle record and the controller must not be used any more.
        session_->log(line);
        session_.reset();
        return status;
    }

private:
    // Picks the first fault in list order that fits. Function name and record index must be equal;
    // an empty adapter and a negative number in the fault match anything. A fault with op=3 and
    // container=-1 thus hits operation 3 on whichever container. A fault that names a channel must
    // agree in target and lun too.
    KYX_STATUS take(int64_t record) {
        auto& faults = state().faults;
        for (size_t i = 0; i < faults.size(); ++i) {
            Fault& f = faults[i];
            if (f.function != function_ || f.record != record) continue;
            if (!f.adapter.empty() && f.adapter != args.adapter) continue;
            if (f.op >= 0 && f.op != args.op) continue;
            if (f.sub >= 0 && f.sub != args.sub) continue;
            if (f.container >= 0 && f.container != args.container) continue;
            if (f.page >= 0 && f.page != args.page) continue;
            if (f.channel >= 0 && (f.channel != args.channel || f.target != args.target || f.lun != args.lun))
                continue;
            KYX_STATUS status = f.status;
            // A fault that answers always stays as it is; the others count down.
            if (f.times == 1) faults.erase(faults.begin() + std::ptrdiff_t(i));
            else if (f.times > 1) --f.times;
            if (f.times != 0) changed();
            return status;
        }
        return 0;
    }

    std::string function_;
    uint64_t handle_;
    std::optional<Session> session_;
    Handle* handleRecord_ = nullptr;
    Controller* controller_ = nullptr;
};

// The common frame of a call on a handle: handle check, fault; the body runs only when both pass.
template <typename Body>
KYX_STATUS serve(const char* function, KYX_HANDLE h, Need need, Body body) {
    // Checks the handle and nothing more. A body that should answer injected faults calls fault()
    // itself, after it has set the arguments a fault may be matched on. When the handle is
    // refused, the body has not run, so the log line carries little beyond the function, the
    // handle and the status.
    Call call(function, h);
    if (KYX_STATUS s = call.use(need)) return call.finish(s);
    return call.finish(body(call));
}

// A call that changes the controller: a read-write first handle, then an injected fault, then the body.
// The body marks the state changed when it answers success.
template <typename Body>
KYX_STATUS change(const char* function, KYX_HANDLE h, Args args, Body body) {
    // The arguments are stored before use(), so a call refused for its handle or access mode is
    // still logged with its operation and target. The fault comes before the body, hence before
    // the body's parameter checks: an injected fault can answer a request that would have been
    // refused anyway.
    Call call(function, h);
    call.args = args;
    if (KYX_STATUS s = call.use(Need::Change)) return call.finish(s);
    call.args.adapter = call.controller().name();
    if (KYX_STATUS s = call.fault()) return call.finish(s);
    KYX_STATUS s = body(call);
    // Runs whatever status the body returned, so anything a body altered before it refused is
    // saved too. Bodies that change several things therefore check the whole request first and
    // alter the state only when nothing can refuse it any more.
    call.changed();
    return call.finish(s);
}

// Like the finders below, returns a pointer into the controller's own vector, or null when nothing
// matches. The pointer lasts as long as that vector is not added to or erased from, so callers
// copy out what they need before they remove an entry.
Device* findDevice(Controller& c, const KYX_DEVICE_LOCATION& l) {
    for (Device& d : c.devices)
        if (sameLocation(d.record.location, l)) return &d;
    return nullptr;
}

Container* findContainer(Controller& c, uint32_t number) {
    for (Container& k : c.containers)
        if (k.record.key.number == number) return &k;
    return nullptr;
}

Enclosure* findEnclosure(Controller& c, uint32_t index) {
    for (Enclosure& e : c.enclosures)
        if (e.index == index) return &e;
    return nullptr;
}

DiskSet* findDiskSet(Controller& c, uint64_t id) {
    for (DiskSet& s : c.diskSets)
        if (s.record.id == id) return &s;
    return nullptr;
}

// A member or spare location as the controller reports it: the device's own location when it exists.
KYX_DEVICE_LOCATION fullLocation(Controller& c, const KYX_DEVICE_LOCATION& l) {
    // Used for locations kept apart from the devices, in disk sets and spares. When the drive is
    // no longer there, the stored location is still reported, so a member or spare does not vanish
    // from a listing along with its drive.
    Device* d = findDevice(c, l);
    return d ? d->record.location : l;
}


// ---- Helpers of the change calls ------------------------------------------------------------------------

KYX_EVENT_RECORD eventOf(uint32_t kind, uint32_t container = KYX_NO_CONTAINER) {
    KYX_EVENT_RECORD ev{};
    ev.kind = kind;
    // The offset constant counts from the start of the record, while data begins behind the 4
    // bytes of kind, hence the minus 4. With KYX_NO_CONTAINER nothing is written and the data
    // stays zero.
    if (container != KYX_NO_CONTAINER) std::memcpy(ev.data + KYX_EVENT_CONTAINER_AT - 4, &container, 4);
    return ev;
}

void emit(Call& call, uint32_t kind, uint32_t container = KYX_NO_CONTAINER) {
    queueEvent(call.state(), call.controller(), eventOf(kind, container));
}

// The containers whose partitions lie on a drive.
bool driveInUse(Controller& c, const KYX_DEVICE_LOCATION& l) {
    for (const Container& k : c.containers) {
        // The partitions of a container of containers name member containers and have no drive of
        // their own. Without this test their unset channel, target and lun could be taken for a
        // real drive. The drives below are still found, through the member containers, which are
        // in the same list.
        if (!k.record.diskLevel) continue;
        for (const Partition& p : k.partitions)
            if (p.entry.channel == l.channel && p.entry.target == l.target && p.entry.lun == l.lun) return true;
    }
    return false;
}

bool containerHasTask(Controller& c, uint32_t number) {
    for (const Task& t : c.tasks)
        if (t.container == number) return true;
    return false;
}

bool deviceHasTask(Controller& c, const KYX_DEVICE_LOCATION& l) {
    // A task belongs either to a container or to a drive. The location is compared only when the
    // task has no container number, because the device of a container task is not filled in by
    // containerTask and could otherwise match a real drive.
    for (const Task& t : c.tasks)
        if (t.container == KYX_NO_CONTAINER && sameLocation(t.device, l)) return true;
    return false;
}

// A container is failed when one of its partitions is failed or lost its drive.
bool containerFailed(const Container& k) {
    // Two separate marks are read: the status in the partition's entry and the state in its
    // information. failDrive sets the second one, which is how a lost drive makes each container
    // on it count as failed.
    for (const Partition& p : k.partitions)
        if (p.entry.status == 1 || p.info.state != 0) return true;
    return false;
}

// A controller that states no limit (0) is treated as one that holds 64 containers, so numbers 0
// to 63 are given out.
uint32_t maxContainers(const Controller& c) { return c.info.maxContainerNum ? c.info.maxContainerNum : 64; }

// The lowest free container number, KYX_NO_CONTAINER when the controller holds its most.
uint32_t freeContainerNumber(Controller& c) {
    // Tries each number from 0 upwards against the list. With containers 0, 1 and 3 the answer is
    // 2. Numbers freed by a delete are given out again, which is why a container also has a uid.
    for (uint32_t n = 0; n < maxContainers(c); ++n)
        if (!findContainer(c, n)) return n;
    return KYX_NO_CONTAINER;
}

uint32_t newUid(Controller& c) {
    // One above the highest uid held now, but at least this base. With uids 0xC0DE0000 and
    // 0xC0DE0004 present the new one is 0xC0DE0005; gaps are not filled, so a container made while
    // others exist differs from each of them.
    uint32_t uid = 0xC0DE0000;
    for (const Container& k : c.containers) uid = std::max(uid, k.record.key.uid + 1);
    return uid;
}

void setName(CHAR (&to)[16], const char* name) {
    // The field is padded with spaces and has no terminator: "abc" becomes those three characters
    // and 13 spaces, and a 16-character name fills it completely. A null name leaves it all
    // spaces. Longer text would be cut at 16, so callers refuse it beforehand.
    std::memset(to, ' ', sizeof to);
    if (!name) return;
    for (size_t i = 0; i < sizeof to && name[i]; ++i) to[i] = name[i];
}

// A container name is at most 16 characters.
bool nameOk(const char* name) { return !name || ::strnlen(name, 17) <= 16; }

// The bytes a drive offers containers.
uint64_t driveRoom(const Device& d) {
    // A block size of 0 counts as 512 bytes. The product is in bytes, the unit in which partition
    // starts and lengths are compared with it.
    const uint64_t block = d.record.blockSize ? d.record.blockSize : 512;
    return d.record.numUsableBlocks * block;
}

// The type that says a container's level: its extended type when set (a snapshot keeps its own type there).
uint32_t levelType(const KYX_CONTAINER_INFO& r) { return r.extendedType ? r.extendedType : r.type; }

// What a partition of a container occupies on its drive: its length, or the size a running migration grows
// it to, so no other container takes space a member is growing into.
uint64_t occupiedLength(const Controller& c, const Container& k, const Partition& p) {
    // Function 14 is the migration task started by KyxMorphContainer. While a partition of 100
    // units grows to 150, the answer is 150, although its entry still says 100. A task whose
    // newSize is 0 changes nothing, since the larger value wins.
    uint64_t length = p.entry.length;
    for (const Task& t : c.tasks)
        if (t.function == 14 && t.container == k.record.key.number) length = std::max(length, t.newSize);
    return length;
}

// Whether [start, start + length) on the drive at `l` overlaps a partition of a container on drives other
// than `except`.
bool spaceTaken(const Controller& c, const KYX_DEVICE_LOCATION& l, uint64_t start, uint64_t length, uint32_t except) {
    // Both ranges are half open, and they overlap when each starts before the other ends. Against
    // a partition at [100, 200) a request at 200 is free, one at 150 is taken. A container that
    // grows in place passes its own number as `except` so as not to collide with itself;
    // KYX_NO_CONTAINER leaves none out.
    for (const Container& k : c.containers) {
        if (!k.record.diskLevel || k.record.key.number == except) continue;
        for (const Partition& q : k.partitions)
            if (q.entry.channel == l.channel && q.entry.target == l.target && q.entry.lun == l.lun &&
                start < q.entry.start + occupiedLength(c, k, q) && q.entry.start < start + length)
                return true;
    }
    return false;
}

// Checks a create request's partitions: drives present, prepared for the controller, and the space free
// (inside the drive and overlapping no partition of another container).
KYX_STATUS checkPartitions(Controller& c, DWORD count, const KYX_PARTITION_SPEC* specs, uint32_t except) {
    // The upper bound matters beyond the answer: the specs are later copied into the fixed
    // partitions array of the container's record, which is indexed up to the count checked here.
    if (count == 0 || count > KYX_CONTAINER_MAX_PARTITIONS || !specs) return KYX_STS_INVALID_PARAMETER;
    for (DWORD i = 0; i < count; ++i) {
        const KYX_PARTITION_SPEC& p = specs[i];
        Device* d = findDevice(c, p.location);
        if (!d) return KYX_STS_NO_SUCH_OBJECT;
        if (d->record.usage != 1) return KYX_STS_FAILURE;  // not prepared for the controller, or failed
        const uint64_t room = driveRoom(*d);
        // Written as a subtraction so that a huge start or length cannot wrap round: once start is
        // known to be within the room, room - start is exact. With room 1000, start 900 and length
        // 200 the test is 200 > 100. The sums in the overlap tests below rely on this having
        // passed.
        if (p.length == 0 || p.start > room || p.length > room - p.start) return KYX_STS_FAILURE;
        if (spaceTaken(c, p.location, p.start, p.length, except)) return KYX_STS_BUSY;
        // Compares the spec with those before it, because spaceTaken sees existing containers
        // only. Two specs of one request on the same drive may lie side by side, but an overlap is
        // an error of the request (KYX_STS_INVALID_PARAMETER) and not a drive in use.
        for (DWORD j = 0; j < i; ++j)
            if (sameLocation(specs[j].location, p.location) && p.start < specs[j].start + specs[j].length &&
                specs[j].start < p.start + p.length)
                return KYX_STS_INVALID_PARAMETER;
    }
    return 0;
}

// The member sizes of a container on drives.
std::vector<uint64_t> memberLengths(const Container& k) {
    std::vector<uint64_t> lengths;
    for (const Partition& p : k.partitions) lengths.push_back(p.entry.length);
    return lengths;
}

// Builds the record without putting it in the controller. It checks nothing: createOnDrives has
// already tested the partitions and the shape and made sure a container number is free.
Container newDiskContainer(Controller& c, DWORD type, const char* name, DWORD count,
                           const KYX_PARTITION_SPEC* specs, DWORD stripe, const KYX_CACHE_PARAMS* cache,
                           uint32_t groups) {
    Container k;
    // Number and uid are read off the controller's current list, so the finished container has to
    // be added before another is built, or both would get the same pair.
    k.record.key.number = freeContainerNumber(c);
    k.record.key.uid = newUid(c);
    k.record.type = k.record.extendedType = type;
    k.record.diskLevel = 1;
    k.record.chunkSize = stripe;
    k.record.snapshotPartner = KYX_NO_CONTAINER;
    k.shape.groups = groups;
    setName(k.record.name, name);
    for (DWORD i = 0; i < count; ++i) {
        Partition p;
        p.entry.channel = specs[i].location.channel;
        p.entry.target = specs[i].location.target;
        p.entry.lun = specs[i].location.lun;
        p.entry.memberContainer = KYX_NO_CONTAINER;
        p.entry.start = specs[i].start;
        p.entry.length = specs[i].length;
        // A partition's entry is held three times: in the partition, in its information record,
        // and below in the container's own record. Each answers a different read call, so a later
        // change to one has to be carried to the others.
        p.info.entry = p.entry;
        p.info.containerNumber = k.record.key.number;
        k.partitions.push_back(p);
    }
    k.record.partitionCount = count;
    for (DWORD i = 0; i < count; ++i) k.record.partitions[i] = k.partitions[i].entry;
    // The capacity follows from the level, the member lengths and the groups. It is computed last,
    // when the partitions have been gathered.
    k.record.size = usableSize(type, memberLengths(k), groups);
    if (cache) k.cache = *cache;
    return k;
}

void addContainer(Call& call, Container k) {
    // Read before the move below, which leaves `k` without usable contents. The container is in
    // the list before the events are queued, so whoever reacts to them finds it.
    uint32_t number = k.record.key.number;
    call.controller().containers.push_back(std::move(k));
    emit(call, KYX_EM_CONTAINER_ADD, number);
    emit(call, KYX_EM_CONFIG_CHANGE);
}

// Shared by the plain and the grouped create calls. A plain call passes 0 for both group values,
// which skips the group test and gives 0 groups. The container number is written to the caller
// only when all checks have passed.
KYX_STATUS createOnDrives(const char* fn, KYX_HANDLE handle, DWORD* number, DWORD type, const CHAR* name,
                          DWORD perGroup, DWORD minPerGroup, DWORD count, const KYX_PARTITION_SPEC* specs, DWORD stripe,
                          const KYX_CACHE_PARAMS* cache) {
    Args a;
    a.op = type;
    a.count = count;
    return change(fn, handle, a, [&](Call& call) -> KYX_STATUS {
        if (!number || !nameOk(name)) return KYX_STS_INVALID_PARAMETER;
        // Grouped levels: whole groups of at least the level's members, and at least two groups.
        if (minPerGroup && (perGroup < minPerGroup || count % perGroup != 0 || count / perGroup < 2))
            return KYX_STS_INVALID_PARAMETER;
        // The checks run from the drives to the level to the free number, and each has its own
        // status. Nothing in the controller is altered until addContainer, so a refusal at any of
        // them leaves the configuration as it was.
        Controller& c = call.controller();
        if (KYX_STATUS s = checkPartitions(c, count, specs, KYX_NO_CONTAINER)) return s;
        // The level must be one the controller makes, with members enough for it.
        const uint32_t groups = perGroup ? count / perGroup : 0;
        if (!validShape(type, count, groups)) return KYX_STS_INVALID_PARAMETER;
        if (freeContainerNumber(c) == KYX_NO_CONTAINER) return KYX_STS_FAILURE;
        // With 3 members per group, 6 drives give 2 groups and pass, 7 fail because a group is
        // incomplete, and 3 fail because one group is too few. A members-per-group value of 0 is
        // caught by the minimum before the division is reached.
        Container k = newDiskContainer(c, type, name, count, specs, stripe, cache, groups);
        *number = k.record.key.number;
        // Set once the number is known, so the log line of a successful create names the new
        // container, while a refused one has no container in it.
        call.args.container = *number;
        addContainer(call, std::move(k));
        return KYX_STS_SUCCESS;
    });
}

Task deviceTask(uint32_t function, const KYX_DEVICE_LOCATION& l) {
    Task t;
    t.function = function;
    t.device = l;
    return t;
}

// `further` ends up in the task's details as further information; the caller uses it to tell
// variants of one function apart, such as a verify with and without repair.
Task containerTask(uint32_t function, uint32_t container, uint32_t further = 0) {
    Task t;
    t.function = function;
    t.container = container;
    t.further = further;
    return t;
}

// Copies a controller log into the caller's entries; the count cell says how many the buffer holds and
// answers how many were written (5 with the count needed when they do not fit).
template <typename Entry>
KYX_STATUS readLog(const char* fn, KYX_HANDLE handle, DWORD* count, Entry* entries,
                   std::vector<Entry> Controller::*log) {
    return serve(fn, handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        // A null buffer is accepted with a count of 0, which is how a caller asks for the size: a
        // log of 5 entries then answers KYX_STS_BUFFER_TOO_SMALL with the count set to 5, and an
        // empty log answers success with 0.
        if (!count || (*count > 0 && !entries)) return KYX_STS_INVALID_PARAMETER;
        call.args.count = *count;
        if (KYX_STATUS s = call.fault()) return s;
        const auto& list = call.controller().*log;
        // All or nothing: when the log does not fit, no entry is copied, and the count cell
        // carries the number to allocate for. The log can grow between the two calls, so a caller
        // may have to repeat this.
        if (list.size() > *count) {
            *count = DWORD(list.size());
            return KYX_STS_BUFFER_TOO_SMALL;
        }
        for (size_t i = 0; i < list.size(); ++i) entries[i] = list[i];
        *count = DWORD(list.size());
        return KYX_STS_SUCCESS;
    });
}

void putRecord(KYX_EVENT_RECORD& rec, const void* from, size_t size) {
    std::memcpy(&rec, from, std::min(size, sizeof rec));
}

}  // namespace

extern "C" {

KYX_STATUS WINAPI KyxEnumAdaptersA(DWORD reserved, const CHAR* filter, KYX_ADAPTER_CALLBACK callback,
                                   void* context) {
    // The records are copied while the lock is held and handed out after it is released, so a
    // callback sees the controllers as they were at the moment of the call, even if it changes
    // them itself.
    std::vector<std::pair<KYX_STATUS, KYX_ADAPTER_INFO>> records;
    KYX_STATUS status;
    {
        Call call("KyxEnumAdaptersA", nullptr);
        call.args.op = reserved;
        if (!callback) return call.finish(KYX_STS_INVALID_PARAMETER);
        if (KYX_STATUS s = call.fault()) return call.finish(s);
        // A null and an empty filter both mean every controller. The record index that faults are
        // matched on counts the records kept, not the controllers passed over, so with a filter
        // the one match has index 0.
        std::string only = filter ? filter : "";
        for (const Controller& c : call.state().controllers)
            if (only.empty() || c.name() == only)
                records.emplace_back(call.recordStatus(int64_t(records.size())), c.settings.adapter);
        call.args.count = int64_t(records.size());
        status = call.finish(KYX_STS_SUCCESS);
    }
    // Outside the lock: a callback may call the library again.
    for (auto& [s, record] : records)
        if (!callback(s, &record, context)) break;
    return status;
}

KYX_STATUS WINAPI KyxOpenAdapter2A(const CHAR* adapterName, DWORD reserved, DWORD openValue, DWORD access,
                                   DWORD one, KYX_CREDENTIALS_CALLBACK credentials, void* context,
                                   KYX_HANDLE* handle, KYX_HANDLE* secondHandle) {
    (void)reserved;
    (void)one;
    // Cleared first, so that on each refusal below the caller holds null handles and not whatever
    // was in its variables.
    if (handle) *handle = nullptr;
    if (secondHandle) *secondHandle = nullptr;
    bool argsOk = adapterName && handle && credentials && openValue == KYX_OPEN_VALUE &&
                  (access == KYX_ACC_READ_ONLY || access == KYX_ACC_READ_WRITE);
    int answered = 0;
    if (argsOk) {
        // Asked before the lock is taken: the caller's callback may do anything.
        CHAR user[KYX_CREDENTIAL_TEXT_SIZE] = {};
        CHAR password[KYX_CREDENTIAL_TEXT_SIZE] = {};
        // Asked only when the arguments are in order. The answer is kept and judged after the Call
        // exists, so that a refusal by the callback is logged like any other result.
        answered = credentials(context, user, sizeof user, password, sizeof password);
        // The texts are the caller's secret: never logged or kept.
        std::memset(password, 0, sizeof password);
    }
    Call call("KyxOpenAdapter2A", nullptr);
    // There is no handle yet, so use() is not called and the name is put in by hand. It is cut to
    // 64 characters to keep a caller's text from making the log line arbitrarily long.
    call.args.adapter = adapterName ? std::string(adapterName).substr(0, 64) : std::string();
    call.args.op = access;
    if (!argsOk) return call.finish(KYX_STS_INVALID_PARAMETER);
    if (answered != 1) return call.finish(KYX_STS_ACCESS_DENIED);
    Controller* found = nullptr;
    for (Controller& c : call.state().controllers)
        if (c.name() == adapterName) found = &c;
    if (!found) return call.finish(KYX_STS_NO_SUCH_OBJECT);
    // Taken before any handle is made, so an injected open failure leaves no entry in the list
    // that the caller could not close.
    if (KYX_STATUS s = call.fault()) return call.finish(s);
    State& st = call.state();
    Handle first;
    // Ids come from a counter in the shared state, so they differ between processes as well. With
    // the counter at 7 a paired open gives 7 to the first handle and 8 to the second.
    first.id = st.nextHandle++;
    first.pid = ::getpid();
    first.adapter = found->name();
    first.access = access;
    first.openedAt = now();
    first.nextEvent = found->nextEventSeq;  // nothing from before the open
    // The second handle exists only when the controller has a partner and the caller gave a place
    // for it. Otherwise the caller's second handle, if any, stays null. It copies the process,
    // adapter and access mode from the first, and each stores the other's id.
    if (found->hasPartner && secondHandle) {
        Handle second = first;
        second.id = st.nextHandle++;
        second.second = true;
        second.pair = first.id;
        first.pair = second.id;
        st.handles.push_back(second);
        *secondHandle = handleOf(second.id);
    }
    st.handles.push_back(first);
    *handle = handleOf(first.id);
    call.changed();
    // The scenario chooses the status of an open that got this far. The handles are already stored
    // and handed out at this point, so a status other than plain success still comes with a handle
    // the caller has to close.
    return call.finish(KYX_STATUS(found->settings.openStatus));
}

KYX_STATUS WINAPI KyxCloseAdapter(KYX_HANDLE handle) {
    return serve("KyxCloseAdapter", handle, Need::Identity, [&](Call& call) {
        // A second handle closes alone: for it `pair` below is 0, and the first handle goes on
        // working. For a first handle opened without a partner, `pair` is 0 as well unless one was
        // recorded at the open.
        uint64_t id = call.handle().id;
        // Closing the first handle of a pair closes its second as well.
        uint64_t pair = call.handle().second ? 0 : call.handle().pair;
        std::erase_if(call.state().handles, [&](const Handle& h) { return h.id == id || (pair && h.id == pair); });
        call.changed();
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxGetOwnerId(KYX_HANDLE handle, ULONGLONG* ownerId) {
    return serve("KyxGetOwnerId", handle, Need::Identity, [&](Call& call) -> KYX_STATUS {
        if (!ownerId) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        // The two handles of a pair give different ids: the first the controller's own owner id,
        // the second that of the cluster partner. This is one of the few calls a second handle may
        // make.
        Controller& c = call.controller();
        *ownerId = call.handle().second ? c.partner.ownerId : c.settings.ownerId;
        return KYX_STS_SUCCESS;
    });
}

namespace {
KYX_STATUS generalInformation(const char* fn, KYX_HANDLE handle, int64_t level, KYX_GENERAL_INFO* info) {
    return serve(fn, handle, Need::Identity, [&](Call& call) -> KYX_STATUS {
        call.args.level = level;
        // The plain call passes -1, which passes this test and is left out of the log line. The Ex
        // call passes the caller's level, of which 0 is the one accepted; larger values are
        // refused before a fault is looked up.
        if (!info || level > 0) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        Controller& c = call.controller();
        *info = c.info;
        // The second handle reaches the controller through the cluster partner's host.
        if (call.handle().second) std::memcpy(info->computerName, c.partner.computerName, sizeof info->computerName);
        return KYX_STS_SUCCESS;
    });
}
}  // namespace

KYX_STATUS WINAPI KyxGetGeneralInformation(KYX_HANDLE handle, KYX_GENERAL_INFO* info) {
    return generalInformation("KyxGetGeneralInformation", handle, -1, info);
}

KYX_STATUS WINAPI KyxGetGeneralInformation2Ex(KYX_HANDLE handle, DWORD level, KYX_GENERAL_INFO* info) {
    return generalInformation("KyxGetGeneralInformation2Ex", handle, level, info);
}

// Reads of one value or record of the controller.
#define KYX_READ(Name, Ptr, ...)                                                          \
    serve(Name, handle, Need::Read, [&](Call& call) -> KYX_STATUS {                       \
        if (!(Ptr)) return KYX_STS_INVALID_PARAMETER;                                     \
        if (KYX_STATUS s = call.fault()) return s;                                        \
        Controller& c = call.controller();                                                \
        (void)c;                                                                          \
        __VA_ARGS__                                                                       \
        return KYX_STS_SUCCESS;                                                           \
    })

KYX_STATUS WINAPI KyxGetVersionStatus(KYX_HANDLE handle, DWORD* versionStatus) {
    return KYX_READ("KyxGetVersionStatus", versionStatus, *versionStatus = c.settings.versionStatus;);
}

KYX_STATUS WINAPI KyxGetPCIIds(KYX_HANDLE handle, KYX_PCI_IDS* ids) {
    return KYX_READ("KyxGetPCIIds", ids, *ids = c.pci;);
}

KYX_STATUS WINAPI KyxVerifyContainerGetInfo(KYX_HANDLE handle, DWORD* enabled) {
    return KYX_READ("KyxVerifyContainerGetInfo", enabled, *enabled = c.settings.verifyEnabled;);
}

KYX_STATUS WINAPI KyxVerifyContainerGetInfo2(KYX_HANDLE handle, DWORD* enabled, DWORD* rate) {
    // Both pointers are tested in one condition. The statements given to KYX_READ run inside
    // serve's lambda, after the null check and the fault, so a return among them answers the call
    // and skips the macro's own success.
    return KYX_READ("KyxVerifyContainerGetInfo2", enabled && rate,
                    if (!c.settings.verifyInfo2) return KYX_STS_FAILURE;
                    *enabled = c.settings.verifyEnabled; *rate = c.settings.verifyRate;);
}

KYX_STATUS WINAPI KyxAlarm(KYX_HANDLE handle, DWORD operation, KYX_ALARM_REQUEST* request) {
    Args a;
    a.op = operation;
    // The two setting operations need a read-write handle, while reading the alarm works on a
    // read-only one. An unknown operation takes the read path below and is refused there.
    if (operation == KYX_ALARM_SET_ENABLE || operation == KYX_ALARM_SET_SOUND)
        return change("KyxAlarm", handle, a, [&](Call& call) -> KYX_STATUS {
            if (!request) return KYX_STS_INVALID_PARAMETER;
            ControllerSettings& st = call.controller().settings;
            if (operation == KYX_ALARM_SET_ENABLE) {
                st.alarm = request->words[0] ? 1 : 0;
                // Disabling also ends a sounding alarm, which keeps the rule that a disabled alarm
                // does not sound. The line after it mirrors the setting into the general
                // information as 1 for enabled and 2 for disabled, so both read calls agree.
                if (!st.alarm) st.alarmSounding = 0;
                call.controller().info.alarmState = st.alarm ? 1 : 2;
                return KYX_STS_SUCCESS;
            }
            // A disabled alarm neither sounds nor can be silenced: it must be enabled first.
            if (!st.alarm) return KYX_STS_FAILURE;
            st.alarmSounding = request->words[0] ? 1 : 0;
            return KYX_STS_SUCCESS;
        });
    return serve("KyxAlarm", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.op = operation;
        if (!request || operation != KYX_ALARM_READ) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        *request = KYX_ALARM_REQUEST{};
        // The request was zeroed just before, so the caller gets the enabled flag in the first
        // word and zeros elsewhere. Whether the alarm is sounding at the moment is not reported
        // here.
        request->words[0] = call.controller().settings.alarm;
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxBattery(KYX_HANDLE handle, DWORD level, KYX_BATTERY_INFO* info) {
    return serve("KyxBattery", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.level = level;
        if (!info || level != KYX_BATTERY_INFO_LEVEL) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        *info = call.controller().battery;
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxGetCopyback(KYX_HANDLE handle, DWORD* enabled) {
    return KYX_READ("KyxGetCopyback", enabled, *enabled = c.settings.copyback;);
}

KYX_STATUS WINAPI KyxGetContainerOptions(KYX_HANDLE handle, KYX_CONTAINER_OPTIONS* options) {
    return KYX_READ("KyxGetContainerOptions", options,
                    if (!c.settings.hasOptions) return KYX_STS_FAILURE; *options = c.containerOptions;);
}

KYX_STATUS WINAPI KyxGetRaid6Options(KYX_HANDLE handle, KYX_RAID6_OPTIONS* options) {
    return KYX_READ("KyxGetRaid6Options", options,
                    if (!c.settings.hasRaid6Options) return KYX_STS_FAILURE; *options = c.raid6;);
}

KYX_STATUS WINAPI KyxGetAdapterSasPhyInfo(KYX_HANDLE handle, DWORD port, KYX_ADAPTER_SAS_PHY* phy) {
    return serve("KyxGetAdapterSasPhyInfo", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.index = port;
        if (!phy) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        // The port is compared with the number each phy carries, not used as an index, so ports
        // may have gaps. A caller that counts upwards learns from KYX_STS_NO_SUCH_OBJECT that a
        // port is absent.
        for (const KYX_ADAPTER_SAS_PHY& p : call.controller().phys)
            if (p.portNumber == port) {
                *phy = p;
                return KYX_STS_SUCCESS;
            }
        return KYX_STS_NO_SUCH_OBJECT;
    });
}

KYX_STATUS WINAPI KyxIsAdapterPausedEx(KYX_HANDLE handle, DWORD* paused) {
    return KYX_READ("KyxIsAdapterPausedEx", paused, *paused = c.settings.paused;);
}

// ---- Enumerations -------------------------------------------------------------------------------------

KYX_STATUS WINAPI KyxEnumChannels(KYX_HANDLE handle, KYX_CHANNEL_CALLBACK callback, void* context) {
    std::vector<std::pair<KYX_STATUS, KYX_CHANNEL_INFO>> records;
    KYX_STATUS status = serve("KyxEnumChannels", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        if (!callback) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        for (const KYX_CHANNEL_INFO& ch : call.controller().channels)
            records.emplace_back(call.recordStatus(int64_t(records.size())), ch);
        call.args.count = int64_t(records.size());
        return KYX_STS_SUCCESS;
    });
    // The callbacks run only after a successful call and with the lock released, so they may call
    // the library again. Faults on single records were already used up while collecting, even for
    // records that are not delivered because a callback returned 0.
    if (status == KYX_STS_SUCCESS)
        for (auto& [s, record] : records)
            if (!callback(s, &record, context)) break;
    return status;
}

KYX_STATUS WINAPI KyxEnumDiskSets(KYX_HANDLE handle, DWORD level, KYX_DISK_SET_CALLBACK callback, void* context) {
    std::vector<std::pair<KYX_STATUS, KYX_DISK_SET>> records;
    KYX_STATUS status = serve("KyxEnumDiskSets", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.level = level;
        if (!callback) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        for (const DiskSet& ds : call.controller().diskSets)
            records.emplace_back(call.recordStatus(int64_t(records.size())), ds.record);
        call.args.count = int64_t(records.size());
        return KYX_STS_SUCCESS;
    });
    if (status == KYX_STS_SUCCESS)
        for (auto& [s, record] : records)
            if (!callback(s, &record, context)) break;
    return status;
}

KYX_STATUS WINAPI KyxEnumDiskSetMembers(KYX_HANDLE handle, ULONGLONG diskSetId, KYX_MEMBER_CALLBACK callback,
                                        void* context) {
    std::vector<std::pair<KYX_STATUS, KYX_DEVICE_LOCATION>> records;
    KYX_STATUS status = serve("KyxEnumDiskSetMembers", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        if (!callback) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        // Looked up after the fault, so an injected fault can answer even for a set that does not
        // exist. An existing set without members is a success with no callback.
        DiskSet* ds = findDiskSet(call.controller(), diskSetId);
        if (!ds) return KYX_STS_NO_SUCH_OBJECT;
        for (const KYX_DEVICE_LOCATION& m : ds->members)
            records.emplace_back(call.recordStatus(int64_t(records.size())), fullLocation(call.controller(), m));
        call.args.count = int64_t(records.size());
        return KYX_STS_SUCCESS;
    });
    if (status == KYX_STS_SUCCESS)
        for (auto& [s, record] : records)
            if (!callback(s, &record, context)) break;
    return status;
}

KYX_STATUS WINAPI KyxGetDiskSetInfo(KYX_HANDLE handle, ULONGLONG diskSetId, KYX_DISK_SET* diskSet) {
    return KYX_READ("KyxGetDiskSetInfo", diskSet,
                    DiskSet* ds = findDiskSet(c, diskSetId); if (!ds) return KYX_STS_NO_SUCH_OBJECT;
                    *diskSet = ds->record;);
}

KYX_STATUS WINAPI KyxGetNextDiskSetName(KYX_HANDLE handle, DWORD length, CHAR* name) {
    return KYX_READ("KyxGetNextDiskSetName", name,
                    // The lowest "DiskSet<n>" that no disk set of the controller is labelled with.
                    std::string next;
                    for (unsigned n = 1;; ++n) {
                        // The search ends after at most one more step than there are disk sets,
                        // because each set can rule out one name. With "DiskSet1" and "DiskSet3"
                        // in use the result is "DiskSet2". The length check further down counts
                        // the terminator: "DiskSet1" has 8 characters and needs a buffer of 9.
                        next = "DiskSet" + std::to_string(n);
                        bool used = false;
                        for (const DiskSet& ds : c.diskSets)
                            if (next == ds.record.label) used = true;
                        if (!used) break;
                    }
                    if (length <= next.size()) return KYX_STS_BUFFER_TOO_SMALL;
                    std::memcpy(name, next.c_str(), next.size() + 1););
}

// ---- Enclosures ---------------------------------------------------------------------------------------

namespace {
// The enclosure controls: alarm and identify of a whole enclosure, identify of a SAF-TE slot, and an SES
// control page 2 written back (each selected element's control bytes are recorded; the others keep theirs).
KYX_STATUS enclosureControl(Call& call, const KYX_ENCLOSURE_REQUEST& r) {
    Enclosure* e = findEnclosure(call.controller(), r.enclosureIndex);
    if (!e) return KYX_STS_NO_SUCH_OBJECT;
    // The sub code alone selects the action; the operation was already matched against it by
    // KyxEnclosureMgt before it came here. A sent SES page has none of the sub codes named in the
    // cases and goes on below the switch.
    switch (r.subCode) {
    case KYX_EM_SUB_ALARM_SOUND: case KYX_EM_SUB_ALARM_QUIET:
        e->alarmOn = r.subCode == KYX_EM_SUB_ALARM_SOUND;
        // A SAF-TE enclosure reports its speaker in the status record that KYX_EM_SUB_READ_STATUS
        // copies out, so the record has to follow the flag. For an SES enclosure only the flag is
        // kept.
        if (!e->ses) e->status.speakerStatus = e->alarmOn;
        return KYX_STS_SUCCESS;
    case KYX_EM_SUB_IDENTIFY_ON: case KYX_EM_SUB_IDENTIFY_OFF:
        e->identify = r.subCode == KYX_EM_SUB_IDENTIFY_ON;
        return KYX_STS_SUCCESS;
    case KYX_EM_SUB_SLOT_IDENTIFY_ON: case KYX_EM_SUB_SLOT_IDENTIFY_OFF:
        if (e->ses) return KYX_STS_NO_SUCH_OBJECT;
        // Two bounds: the number of slots this enclosure has, and the maximum of the protocol,
        // which guards the slotIdentify array should the configuration claim more slots.
        if (r.slotNumber >= e->config.numSlots || r.slotNumber >= KYX_SAFTE_MAX_SLOTS) return KYX_STS_NO_SUCH_OBJECT;
        e->slotIdentify[r.slotNumber] = r.subCode == KYX_EM_SUB_SLOT_IDENTIFY_ON;
        return KYX_STS_SUCCESS;
    default:
        break;
    }
    // SES control page 2.
    if (r.pageCode != 2 || !r.buffer || r.bufferLength < 8) return KYX_STS_INVALID_PARAMETER;
    if (e->types.empty()) return KYX_STS_NO_SUCH_OBJECT;
    const auto* page = static_cast<const uint8_t*>(r.buffer);
    // Bytes 2 and 3 hold, high byte first, the length of what follows the first 4 bytes. A field
    // of 0x0010 therefore means a page of 20 bytes. The length is then held against the caller's
    // buffer, since the loops below trust it.
    size_t length = (size_t(page[2]) << 8 | page[3]) + 4;
    if (page[0] != 2 || length > r.bufferLength) return KYX_STS_INVALID_PARAMETER;
    size_t needed = 8;
    // Each type takes 4 bytes for its overall control and 4 per element, after an 8-byte header.
    // One type with 2 elements needs 8 + 4 * 3 = 20 bytes. Passing this test is what keeps the
    // reads at `page + at` within the page.
    for (const SesType& t : e->types) needed += 4 * (1 + t.elements.size());
    if (length < needed) return KYX_STS_INVALID_PARAMETER;  // elements past the page it gave
    size_t at = 8;
    for (SesType& t : e->types) {
        // The overall control is stepped over and not applied to the elements. The position must
        // still move by 4 for each type and each element, selected or not, because the layout
        // follows the enclosure's own types in order.
        at += 4;  // the overall control of the type
        for (SesElement& el : t.elements) {
            if (page[at] & 0x80) std::memcpy(el.control, page + at, 4);
            at += 4;
        }
    }
    return KYX_STS_SUCCESS;
}
}  // namespace

KYX_STATUS WINAPI KyxEnclosureMgt(KYX_HANDLE handle, KYX_ENCLOSURE_REQUEST* request) {
    Args a;
    if (request) {
        a.op = request->operation;
        a.sub = request->subCode;
        a.index = request->enclosureIndex;
        // Kept to the low byte for the log and for faults bound to a page. For the other
        // operations the page code says nothing, so the field stays unset and such a fault does
        // not match them.
        if (request->operation == KYX_EM_OP_SES) a.page = request->pageCode & 0xFF;
        // Decides which handle the request needs. Only these pairs of operation and sub code
        // change something and go through change(); a control sub code under the wrong operation
        // falls to the reading path, which refuses it.
        bool isChange = (request->operation == KYX_EM_OP_SAFTE &&
                         (request->subCode == KYX_EM_SUB_ALARM_SOUND || request->subCode == KYX_EM_SUB_ALARM_QUIET ||
                          request->subCode == KYX_EM_SUB_IDENTIFY_ON || request->subCode == KYX_EM_SUB_IDENTIFY_OFF)) ||
                        (request->operation == KYX_EM_OP_SLOT &&
                         (request->subCode == KYX_EM_SUB_SLOT_IDENTIFY_ON ||
                          request->subCode == KYX_EM_SUB_SLOT_IDENTIFY_OFF)) ||
                        (request->operation == KYX_EM_OP_SES && request->subCode == KYX_EM_SUB_SES_SEND_PAGE);
        if (isChange) return change("KyxEnclosureMgt", handle, a, [&](Call& call) { return enclosureControl(call, *request); });
    }
    return serve("KyxEnclosureMgt", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args = a;
        call.args.adapter = call.controller().name();
        if (!request) return KYX_STS_INVALID_PARAMETER;
        Controller& c = call.controller();
        uint32_t op = request->operation, sub = request->subCode;
        if (op == KYX_EM_OP_COUNT) {
            // Counting concerns no single enclosure, so the index taken from the request is
            // dropped again. Otherwise a fault or a log line would refer to whatever the caller
            // left in that field.
            call.args.index = -1;
            if (KYX_STATUS s = call.fault()) return s;
            request->enclosureCount = uint32_t(c.enclosures.size());
            return KYX_STS_SUCCESS;
        }
        // These three tests refuse malformed requests before the fault is looked up, so they do
        // not use up an injected fault that is meant to answer a limited number of times.
        if (op != KYX_EM_OP_INFO && op != KYX_EM_OP_SAFTE && op != KYX_EM_OP_SES) return KYX_STS_INVALID_PARAMETER;
        if (op == KYX_EM_OP_SAFTE && sub != KYX_EM_SUB_READ_CONFIG && sub != KYX_EM_SUB_READ_STATUS)
            return KYX_STS_INVALID_PARAMETER;
        if (op == KYX_EM_OP_SES && sub != KYX_EM_SUB_SES_READ_PAGE) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        Enclosure* e = findEnclosure(c, request->enclosureIndex);
        if (!e) return KYX_STS_NO_SUCH_OBJECT;
        if (op == KYX_EM_OP_INFO) {
            request->enclosureType = e->ses ? KYX_ENCLOSURE_TYPE_SES : KYX_ENCLOSURE_TYPE_SAFTE;
            request->channel = e->channel;
            request->target = e->target;
            request->lun = e->lun;
            return KYX_STS_SUCCESS;
        }
        if (op == KYX_EM_OP_SAFTE) {
            if (e->ses) return KYX_STS_NO_SUCH_OBJECT;
            std::memset(request->data, 0, sizeof request->data);
            if (sub == KYX_EM_SUB_READ_CONFIG) request->config = e->config;
            else request->status = e->status;
            return KYX_STS_SUCCESS;
        }
        // SES page read into the caller's buffer: as much of the page as the buffer holds.
        if (!request->buffer || request->bufferLength == 0 || request->pageCode > 0xFF)
            return KYX_STS_INVALID_PARAMETER;
        if (e->types.empty()) return KYX_STS_NO_SUCH_OBJECT;
        std::vector<uint8_t> page = sesPage(*e, uint8_t(request->pageCode));
        // An empty page is sesPage's sign for a page code the enclosure does not answer. For a
        // page it does answer, the length in the header tells the caller how much there is, so a
        // short buffer can be noticed and the read repeated with a larger one.
        if (page.empty()) return KYX_STS_NO_SUCH_OBJECT;
        std::memset(request->buffer, 0, request->bufferLength);
        std::memcpy(request->buffer, page.data(), std::min<size_t>(page.size(), request->bufferLength));
        return KYX_STS_SUCCESS;
    });
}

// ---- Devices ------------------------------------------------------------------------------------------

KYX_STATUS WINAPI KyxGetStorageDeviceInfo(KYX_HANDLE handle, DWORD level, const KYX_STORAGE_DEVICE* previous,
                                          KYX_STORAGE_DEVICE* device) {
    return serve("KyxGetStorageDeviceInfo", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.level = level;
        if (!device || level > 1) return KYX_STS_INVALID_PARAMETER;
        auto& devices = call.controller().devices;
        size_t next = 0;
        if (previous) {
            // One past the end position serves as "not found". With 3 devices, the third as
            // `previous` gives 3, the normal end of the walk, while an unknown one stays at 4.
            // Both answer KYX_STS_NO_SUCH_OBJECT, but the unknown one is logged with the location
            // that was asked for.
            next = devices.size() + 1;
            for (size_t i = 0; i < devices.size(); ++i)
                if (sameLocation(devices[i].record.location, previous->location)) next = i + 1;
            if (next > devices.size()) {
                call.args.location(previous->location);
                return KYX_STS_NO_SUCH_OBJECT;  // the previous record names no device
            }
        }
        // The end of the list is answered before a fault is looked up, so a fault meets only steps
        // that would deliver a device. `previous` is no longer read when the result is written, so
        // a caller may pass the same record for both.
        if (next == devices.size()) return KYX_STS_NO_SUCH_OBJECT;  // past the last
        call.args.location(devices[next].record.location);
        if (KYX_STATUS s = call.fault()) return s;
        *device = devices[next].record;
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxGetSmartDeviceInfo(KYX_HANDLE handle, DWORD level, const KYX_STORAGE_DEVICE* device,
                                        KYX_SMART_INFO* smart) {
    return serve("KyxGetSmartDeviceInfo", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.level = level;
        if (!device || !smart) return KYX_STS_INVALID_PARAMETER;
        call.args.location(device->location);
        if (KYX_STATUS s = call.fault()) return s;
        Device* d = findDevice(call.controller(), device->location);
        if (!d) return KYX_STS_NO_SUCH_OBJECT;
        // Two different answers: a location without a drive is KYX_STS_NO_SUCH_OBJECT, a drive
        // that has no SMART data is KYX_STS_FAILURE. A caller that walks all drives can skip the
        // second kind and go on.
        if (!d->hasSmart) return KYX_STS_FAILURE;
        *smart = d->smart;
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxGetDiskSasPhyInfo(KYX_HANDLE handle, const KYX_STORAGE_DEVICE* device, KYX_DISK_SAS_PHY* first,
                                       KYX_DISK_SAS_PHY* second) {
    return serve("KyxGetDiskSasPhyInfo", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        if (!device || !first || !second) return KYX_STS_INVALID_PARAMETER;
        call.args.location(device->location);
        if (KYX_STATUS s = call.fault()) return s;
        Device* d = findDevice(call.controller(), device->location);
        if (!d) return KYX_STS_NO_SUCH_OBJECT;
        // A drive with a single phy succeeds and gets a zeroed second record, so the caller has to
        // look at the contents to see whether there is a second path.
        if (d->phys.empty()) return KYX_STS_FAILURE;  // not attached through SAS
        *first = d->phys[0];
        *second = d->phys.size() > 1 ? d->phys[1] : KYX_DISK_SAS_PHY{};
        return KYX_STS_SUCCESS;
    });
}

// ---- Containers ---------------------------------------------------------------------------------------

KYX_STATUS WINAPI KyxGetContainerInfo2(KYX_HANDLE handle, DWORD level, const KYX_CONTAINER_INFO* previous,
                                       KYX_CONTAINER_INFO* container, DWORD size) {
    return serve("KyxGetContainerInfo2", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.level = level;
        if (!container || level > 1 || (level == 0 && !previous)) return KYX_STS_INVALID_PARAMETER;
        auto& list = call.controller().containers;
        size_t at = 0;
        if (previous) {
            call.args.container = previous->key.number;
            // Same scheme as in the device walk. Level 0 re-reads the container named by
            // `previous`, level 1 goes to the one after it, and level 1 without `previous` starts
            // at the first. A container deleted in the middle of a walk therefore stops it, since
            // its successor can no longer be found.
            at = list.size() + 1;
            for (size_t i = 0; i < list.size(); ++i)
                if (list[i].record.key.number == previous->key.number) at = level == 0 ? i : i + 1;
            if (at > list.size()) return KYX_STS_NO_SUCH_OBJECT;
        }
        if (at == list.size()) return KYX_STS_NO_SUCH_OBJECT;
        const Container& k = list[at];
        call.args.container = k.record.key.number;
        if (KYX_STATUS s = call.fault()) return s;
        // The record has a variable length that depends on the number of partitions, so the size
        // is checked per container. Nothing is copied when it does not fit, and the needed size is
        // not reported back.
        size_t needed = KYX_CONTAINER_INFO_SIZE(k.partitions.size());
        if (size < needed) return KYX_STS_BUFFER_TOO_SMALL;
        // Only the record's own bytes: the caller's buffer may be no longer than that.
        std::memcpy(static_cast<void*>(container), &k.record, needed);
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxContainerGetCacheParams(KYX_HANDLE handle, const KYX_CONTAINER_INFO* container,
                                             KYX_CACHE_PARAMS* params) {
    return serve("KyxContainerGetCacheParams", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        if (!container || !params) return KYX_STS_INVALID_PARAMETER;
        call.args.container = container->key.number;
        if (KYX_STATUS s = call.fault()) return s;
        Container* k = findContainer(call.controller(), container->key.number);
        if (!k) return KYX_STS_NO_SUCH_OBJECT;
        *params = k->cache;
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxContainerSetCacheParams(KYX_HANDLE handle, const KYX_CONTAINER_INFO* container,
                                             const KYX_CACHE_PARAMS* params) {
    Args a;
    if (container) a.container = container->key.number;
    return change("KyxContainerSetCacheParams", handle, a, [&](Call& call) -> KYX_STATUS {
        // The read flags may be 0 or 1, the write flags 0 to 3. Everything is checked before the
        // stored parameters are overwritten as a whole.
        if (!container || !params || params->readFlags > 1 || params->writeFlags > 3) return KYX_STS_INVALID_PARAMETER;
        Container* k = findContainer(call.controller(), container->key.number);
        if (!k) return KYX_STS_NO_SUCH_OBJECT;
        k->cache = *params;
        emit(call, KYX_EM_CONTAINER_CHANGE, k->record.key.number);
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxGetKyxPartitionInfo(KYX_HANDLE handle, DWORD level, const KYX_PARTITION_ENTRY* partition,
                                         KYX_PARTITION_INFO* info) {
    return serve("KyxGetKyxPartitionInfo", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.level = level;
        if (!partition || !info || level != 0) return KYX_STS_INVALID_PARAMETER;
        call.args.channel = partition->channel, call.args.target = partition->target, call.args.lun = partition->lun;
        // A partition is identified by its drive and its start, as one drive can hold several. The
        // search runs before the fault so that the owning container is known and a fault bound to
        // that container can match; the first match is kept.
        const Partition* found = nullptr;
        for (const Container& k : call.controller().containers) {
            if (!k.record.diskLevel) continue;
            for (const Partition& p : k.partitions)
                if (p.entry.channel == partition->channel && p.entry.target == partition->target &&
                    p.entry.lun == partition->lun && p.entry.start == partition->start && !found) {
                    found = &p;
                    call.args.container = k.record.key.number;
                }
        }
        if (KYX_STATUS s = call.fault()) return s;
        if (!found) return KYX_STS_NO_SUCH_OBJECT;
        *info = found->info;
        return KYX_STS_SUCCESS;
    });
}

namespace {
KYX_STATUS containerOperation(Call& call, const KYX_CONTAINER_INFO* container, DWORD operation, void* argument) {
    if (!container) return KYX_STS_INVALID_PARAMETER;
    Controller& c = call.controller();
    Container* k = findContainer(c, container->key.number);
    if (!k) return KYX_STS_NO_SUCH_OBJECT;
    // Copied out because the delete below removes the container that `k` points to, while the
    // events after it still need the number.
    uint32_t number = k->record.key.number;
    switch (operation) {
    case KYX_CO_SET_DELAY: {
        if (!argument) return KYX_STS_INVALID_PARAMETER;
        DWORD delay;
        // Copied bytewise, because the argument is an untyped pointer and need not be aligned for
        // a DWORD.
        std::memcpy(&delay, argument, sizeof delay);
        k->record.delay = delay;
        return KYX_STS_SUCCESS;
    }
    case KYX_CO_SET_LABEL: {
        // The label is at most 16 characters and must end inside the 17 bytes the caller gives.
        if (!argument) return KYX_STS_INVALID_PARAMETER;
        const char* label = static_cast<const char*>(argument);
        if (::strnlen(label, 17) > 16) return KYX_STS_INVALID_PARAMETER;
        setName(k->record.name, label);
        emit(call, KYX_EM_CONTAINER_CHANGE, number);
        return KYX_STS_SUCCESS;
    }
    case KYX_CO_DELETE_UNCONDITIONAL: {
        // A container that is a member of another must not disappear from under it. Only
        // containers not on drives have members, and deleting the outer one first is the way to
        // free this one.
        for (const Container& o : c.containers)
            if (!o.record.diskLevel)
                for (const Partition& p : o.partitions)
                    if (p.entry.memberContainer == number) return KYX_STS_BUSY;  // a member of another
        // Unconditional: its tasks end with it, its dedicated spares are released.
        for (size_t i = 0; i < c.tasks.size();) {
            // When a task is ended the index stays, because the next task then stands at the same
            // position; it moves on only past tasks of other containers. This happens while the
            // container is still in the list.
            if (c.tasks[i].container == number) endTask(call.state(), c, i, KYX_TASK_ABORTED);
            else ++i;
        }
        std::erase_if(c.spares, [&](const Spare& sp) { return sp.kind == SpareKind::Dedicated && sp.container == number; });
        // Tasks and dedicated spares go before the container, so nothing left behind refers to its
        // number. That matters because freeContainerNumber may give the same number to the next
        // container.
        std::erase_if(c.containers, [&](const Container& o) { return o.record.key.number == number; });
        emit(call, KYX_EM_CONTAINER_DELETE, number);
        emit(call, KYX_EM_CONFIG_CHANGE);
        return KYX_STS_SUCCESS;
    }
    case KYX_CO_ZERO_ALWAYS: case KYX_CO_SCRUB: case KYX_CO_SCRUB_NO_FIX: {
        if (containerHasTask(c, number)) return KYX_STS_BUSY;
        if (containerFailed(*k)) return KYX_STS_FAILURE;
        // Verify with repair is marked in the task's further information (bit 1).
        uint32_t function = operation == KYX_CO_ZERO_ALWAYS ? 3 : 9;
        uint32_t further = operation == KYX_CO_SCRUB ? 2 : 0;
        // startTask returns the task's id. Putting it in the index field gets it into the log
        // line, where later calls on that task show the same id as their index.
        call.args.index = startTask(call.state(), c, containerTask(function, number, further));
        return KYX_STS_SUCCESS;
    }
    case KYX_CO_RESTART_MORPH: {
        if (k->record.morphStatus == 0) return KYX_STS_FAILURE;  // no migration to restart
        if (containerHasTask(c, number)) return KYX_STS_BUSY;
        call.args.index = startTask(call.state(), c, containerTask(14, number));
        return KYX_STS_SUCCESS;
    }
    case KYX_CO_RESTORE_CONTAINER: {
        // With nothing failed there is nothing to restore, and this status tells the caller so
        // without touching the container or queueing an event.
        if (!containerFailed(*k)) return KYX_STS_RESTORED;
        for (Partition& p : k->partitions) {
            p.info.state = 0;
            KYX_DEVICE_LOCATION l{};
            l.channel = p.entry.channel, l.target = p.entry.target, l.lun = p.entry.lun;
            // Only a failed drive (usage 3) is brought back into service. A drive that is missing,
            // or whose usage is another value, is left as it is.
            if (Device* d = findDevice(c, l); d && d->record.usage == 3) d->record.usage = 1;
        }
        emit(call, KYX_EM_CONTAINER_CHANGE, number);
        return KYX_STS_SUCCESS;
    }
    default:
        return KYX_STS_INVALID_PARAMETER;
    }
}
}  // namespace

KYX_STATUS WINAPI KyxContainer(KYX_HANDLE handle, const KYX_CONTAINER_INFO* container, DWORD operation,
                               void* argument) {
    Args a;
    a.op = operation;
    if (container) a.container = container->key.number;
    // Operations listed here need a read-write handle and end in containerOperation; the rest go
    // to the read path below. A new changing operation has to be added in both places, or it would
    // be refused as an unknown read.
    switch (operation) {
    case KYX_CO_SET_DELAY: case KYX_CO_ZERO_ALWAYS: case KYX_CO_DELETE_UNCONDITIONAL: case KYX_CO_SCRUB:
    case KYX_CO_SET_LABEL: case KYX_CO_SCRUB_NO_FIX: case KYX_CO_RESTART_MORPH: case KYX_CO_RESTORE_CONTAINER:
        return change("KyxContainer", handle, a, [&](Call& call) {
            return containerOperation(call, container, operation, argument);
        });
    default:
        break;
    }
    return serve("KyxContainer", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        // use() has already put the adapter's name into the call's arguments. It is saved into `a`
        // first, because the assignment after it replaces them all and would lose the name for
        // faults and the log.
        a.adapter = call.args.adapter;
        call.args = a;
        if (operation != KYX_CO_GET_SNAPSHOT_TARGETS || !container || !argument) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        Controller& c = call.controller();
        if (!findContainer(c, container->key.number)) return KYX_STS_NO_SUCH_OBJECT;
        // The snapshots taken of this container: the containers that name it as their snapshot partner.
        ULONGLONG targets = 0;
        for (const Container& k : c.containers)
            if (k.record.key.number != container->key.number && (k.record.type == 5 || k.record.type == 6) &&
                k.record.snapshotPartner == container->key.number)
                ++targets;
        // Stored as 8 bytes by copy, since the argument is an untyped pointer that may not be
        // aligned for a ULONGLONG.
        std::memcpy(argument, &targets, sizeof targets);
        return KYX_STS_SUCCESS;
    });
}

// ---- SCSI pass-through --------------------------------------------------------------------------------

KYX_STATUS WINAPI KyxSendScsiCommand(KYX_HANDLE handle, const KYX_STORAGE_DEVICE* device, const BYTE* cdb,
                                     DWORD cdbLength, void* data, DWORD* dataLength, DWORD direction,
                                     DWORD wantSense, BYTE* sense, DWORD senseSize, DWORD* scsiStatus) {
    return serve("KyxSendScsiCommand", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        if (!device || !cdb || !scsiStatus || cdbLength < 6 || cdbLength > 16 || direction > KYX_DIR_OUT ||
            (direction != KYX_DIR_NONE && (!data || !dataLength)))
            return KYX_STS_INVALID_PARAMETER;
        call.args.location(device->location);
        call.args.op = cdb[0];
        // The page is noted where the command names one: INQUIRY (0x12) with the vital product
        // data bit set, and RECEIVE DIAGNOSTIC RESULTS (0x1C). Both carry it in byte 2. A plain
        // INQUIRY has no page, so a fault bound to a page does not hit it.
        if ((cdb[0] == 0x12 && (cdb[1] & 1)) || cdb[0] == 0x1C) call.args.page = cdb[2];
        if (KYX_STATUS s = call.fault()) return s;
        Controller& c = call.controller();
        Device* d = findDevice(c, device->location);
        if (!d) return KYX_STS_NO_SUCH_OBJECT;
        // A device entry may stand for an enclosure's services. It is recognised by an enclosure
        // with the same channel, target and lun, and stays null for an ordinary drive.
        const Enclosure* enclosure = nullptr;
        for (const Enclosure& e : c.enclosures)
            if (e.channel == d->record.location.channel && e.target == d->record.location.target &&
                e.lun == d->record.location.lun)
                enclosure = &e;
        ScsiAnswer answer = scsiCommand(*d, enclosure, cdb, cdbLength, direction == KYX_DIR_IN);
        // The transfer is cut to the caller's buffer and the length cell is overwritten with what
        // was moved. An answer of 96 bytes into a 36-byte buffer moves 36 and becomes an overrun;
        // into a 255-byte buffer it moves 96 and becomes an underrun.
        DWORD capacity = direction == KYX_DIR_NONE ? 0 : *dataLength;
        size_t moved = std::min<size_t>(answer.data.size(), capacity);
        if (moved) std::memcpy(data, answer.data.data(), moved);
        if (dataLength) *dataLength = DWORD(moved);
        call.args.count = int64_t(moved);
        *scsiStatus = answer.status;
        // Overrun and underrun replace the status only when the command itself was good, so a
        // check condition is not hidden by a short transfer.
        if (answer.status == KYX_SCSI_STS_GOOD && answer.data.size() > capacity) *scsiStatus = KYX_SCSI_STS_OVERRUN;
        else if (answer.status == KYX_SCSI_STS_GOOD && moved < capacity) *scsiStatus = KYX_SCSI_STS_UNDERRUN;
        // Sense data goes out only with a check condition and when it was asked for. The call
        // itself still answers success: its status says that the command reached the device, and
        // scsiStatus says how it ended.
        if (answer.status == KYX_SCSI_STS_CHECK_CONDITION && wantSense && sense && senseSize) {
            std::memset(sense, 0, senseSize);
            std::memcpy(sense, answer.sense, std::min<size_t>(senseSize, sizeof answer.sense));
        }
        return KYX_STS_SUCCESS;
    });
}

// ---- Tasks ----------------------------------------------------------------------------------------------

KYX_STATUS WINAPI KyxGetTaskList(KYX_HANDLE handle, const KYX_STORAGE_DEVICE* device, DWORD container,
                                 KYX_TASK_ENTRY* entries, DWORD* count, DWORD capacity) {
    return serve("KyxGetTaskList", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        if (device) call.args.location(device->location);
        if (container != KYX_NO_CONTAINER) call.args.container = container;
        if (!count || (capacity > 0 && !entries)) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        Controller& c = call.controller();
        int64_t at = now();
        std::vector<KYX_TASK_ENTRY> found;
        for (const Task& t : c.tasks) {
            // The device filter accepts tasks that run on a drive, the container filter tasks of
            // that container. Given both, no task can pass, because a drive's task has no
            // container number. With neither, all tasks of the controller are listed.
            if (device && !(t.container == KYX_NO_CONTAINER && sameLocation(t.device, device->location))) continue;
            if (container != KYX_NO_CONTAINER && t.container != container) continue;
            KYX_TASK_ENTRY e{};
            e.taskId = t.id;
            e.function = t.function;
            e.containerNumber = t.container;
            if (t.container == KYX_NO_CONTAINER) e.channel = t.device.channel, e.target = t.device.target, e.lun = t.device.lun;
            e.containerUID = t.uid;
            e.state = KYX_TASK_RUNNING;
            // One time is taken for the whole list, so the progress values of all entries belong
            // to the same moment.
            e.progress = taskProgress(t, at);
            found.push_back(e);
        }
        call.args.count = int64_t(found.size());
        *count = DWORD(found.size());
        // A call without a buffer only asks how many there are; a buffer too small answers 5.
        if (!entries && capacity == 0) return KYX_STS_SUCCESS;
        // The count has already been written, so the caller knows what to allocate. With 3 tasks
        // and room for 2 the answer is a count of 3 and no entries.
        if (found.size() > capacity) return KYX_STS_BUFFER_TOO_SMALL;
        for (size_t i = 0; i < found.size(); ++i) entries[i] = found[i];
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxGetTaskDetails(KYX_HANDLE handle, DWORD taskId, KYX_TASK_DETAILS* details) {
    return serve("KyxGetTaskDetails", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.index = taskId;
        if (!details) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        for (const Task& t : call.controller().tasks)
            if (t.id == taskId) {
                *details = KYX_TASK_DETAILS{};
                details->taskId = t.id;
                details->function = t.function;
                details->state = KYX_TASK_RUNNING;
                details->progress = taskProgress(t, now());
                details->furtherInformation = t.further;
                details->containerNumber = t.container;
                details->containerUID = t.uid;
                if (t.container == KYX_NO_CONTAINER) {
                    // The location is taken from the device's current record when the drive still
                    // exists, else from the task itself, so a task whose drive has gone can still
                    // be described.
                    Device* d = findDevice(call.controller(), t.device);
                    details->device = d ? d->record.location : t.device;
                }
                return KYX_STS_SUCCESS;
            }
        return KYX_STS_NO_SUCH_OBJECT;
    });
}

KYX_STATUS WINAPI KyxTask(KYX_HANDLE handle, DWORD taskId, DWORD operation) {
    Args a;
    a.op = operation;
    a.index = taskId;
    return change("KyxTask", handle, a, [&](Call& call) -> KYX_STATUS {
        if (operation != KYX_TASK_ABORT) return KYX_STS_INVALID_PARAMETER;
        auto& tasks = call.controller().tasks;
        for (size_t i = 0; i < tasks.size(); ++i)
            if (tasks[i].id == taskId) {
                // The loop is left straight after the task is ended, since ending it alters the
                // list that is being walked.
                endTask(call.state(), call.controller(), i, KYX_TASK_ABORTED);
                return KYX_STS_SUCCESS;
            }
        return KYX_STS_NO_SUCH_OBJECT;
    });
}

// ---- Events and logs ------------------------------------------------------------------------------------

KYX_STATUS WINAPI KyxPollForEvent(KYX_HANDLE handle, DWORD capacity, KYX_EVENT_RECORD* event) {
    return serve("KyxPollForEvent", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.count = capacity;
        if (!event || capacity < sizeof(KYX_EVENT_RECORD)) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        Controller& c = call.controller();
        // The position in both event queues is kept per handle, so each handle gets each event by
        // itself and one reader does not take events away from another.
        Handle& h = call.handle();
        // The scenario's events reach a new handle once their delay after its open has passed.
        if (h.openEventsRead < c.openEvents.size()) {
            // Only the next unread scenario event is looked at. One with a longer delay holds back
            // those behind it, and until it is due the call goes on to the ordinary queue.
            const QueuedEvent& ev = c.openEvents[h.openEventsRead];
            if (now() >= h.openedAt + int64_t(ev.delay)) {
                *event = ev.record;
                ++h.openEventsRead;
                call.changed();
                return KYX_STS_SUCCESS;
            }
        }
        for (const QueuedEvent& ev : c.events)
            if (ev.seq >= h.nextEvent) {
                *event = ev.record;
                // The position moves before pruneEvents, which thereby sees that this handle is
                // done with the event. The sequence number is read first, because pruning may
                // remove the event that `ev` refers to.
                h.nextEvent = ev.seq + 1;
                pruneEvents(call.state(), c);
                // Polling works on a read-only handle, but the new position has to be saved, or
                // the same event would be delivered again at the next call.
                call.changed();
                return KYX_STS_SUCCESS;
            }
        return KYX_STS_NO_EVENT;
    });
}

KYX_STATUS WINAPI KyxGetNvramEventLog(KYX_HANDLE handle, DWORD size, KYX_NVRAM_LOG* log) {
    return serve("KyxGetNvramEventLog", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        call.args.count = size;
        if (!log || size < sizeof(KYX_NVRAM_LOG)) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        std::memset(log, 0, sizeof *log);
        const auto& entries = call.controller().nvram;
        // When there are more entries than the log can hold, the newest are given, oldest of them
        // first. With 5 more than the maximum the copy starts at position 5 of the list.
        size_t n = std::min<size_t>(entries.size(), KYX_NVRAM_LOG_MAX_ENTRIES);
        for (size_t i = 0; i < n; ++i) {
            log->entries[i].time = entries[entries.size() - n + i].time;
            log->entries[i].event = entries[entries.size() - n + i].record;
        }
        log->count = BYTE(n);
        return KYX_STS_SUCCESS;
    });
}


KYX_STATUS WINAPI KyxGetDeadDriveLog(KYX_HANDLE handle, DWORD* count, KYX_DEAD_DRIVE_ENTRY* entries) {
    return readLog("KyxGetDeadDriveLog", handle, count, entries, &Controller::deadDrives);
}

KYX_STATUS WINAPI KyxGetDriveErrorTable(KYX_HANDLE handle, DWORD* count, KYX_DRIVE_ERROR_ENTRY* entries) {
    return readLog("KyxGetDriveErrorTable", handle, count, entries, &Controller::driveErrors);
}

KYX_STATUS WINAPI KyxResetNvramEventLog(KYX_HANDLE handle) {
    return change("KyxResetNvramEventLog", handle, {}, [&](Call& call) -> KYX_STATUS {
        call.controller().nvram.clear();
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxClearDeadDriveLog(KYX_HANDLE handle) {
    return change("KyxClearDeadDriveLog", handle, {}, [&](Call& call) -> KYX_STATUS {
        call.controller().deadDrives.clear();
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxClearDriveErrorTable(KYX_HANDLE handle) {
    return change("KyxClearDriveErrorTable", handle, {}, [&](Call& call) -> KYX_STATUS {
        call.controller().driveErrors.clear();
        return KYX_STS_SUCCESS;
    });
}

// ---- Drives ---------------------------------------------------------------------------------------------

namespace {
// A drive fails: its usage becomes 3, the partitions on it fail, the dead-drive log and the event queue
// learn of it.
void failDrive(Call& call, Device& d, uint32_t reason) {
    Controller& c = call.controller();
    // Done for the whole drive: each partition on it, of whichever container, gets state 1 and
    // makes its container count as failed. Usage 3 also bars the drive from new containers, spares
    // and tasks until it is brought up again.
    d.record.usage = 3;
    for (Container& k : c.containers)
        for (Partition& p : k.partitions)
            if (k.record.diskLevel && p.entry.channel == d.record.location.channel &&
                p.entry.target == d.record.location.target && p.entry.lun == d.record.location.lun)
                p.info.state = 1;
    KYX_DEAD_DRIVE_ENTRY dead{};
    dead.deviceId = d.record.location.target;
    dead.channelId = d.record.location.channel;
    dead.entryType = 1;
    time_t t = time_t(now());
    struct tm tmv {};
    ::gmtime_r(&t, &tmv);
    dead.rtcSeconds = BYTE(tmv.tm_sec), dead.rtcMinutes = BYTE(tmv.tm_min), dead.rtcHours = BYTE(tmv.tm_hour);
    // The broken-down time counts months from 0 and years from 1900, so a tm_mon of 0 is stored as
    // 1 and a tm_year of 100 as 2000.
    dead.rtcDay = BYTE(tmv.tm_mday), dead.rtcMonth = BYTE(tmv.tm_mon + 1), dead.rtcYear = WORD(tmv.tm_year + 1900);
    // At most 8 bytes of the serial number fit; a shorter one leaves the rest zero. The next two
    // lines fill one field with 8 bytes of vendor followed by the first 8 of the product.
    std::memcpy(dead.serialNumber, d.inquirySerial.data(), std::min<size_t>(8, d.inquirySerial.size()));
    std::memcpy(dead.vendorProductId, d.record.vendor, 8);
    std::memcpy(dead.vendorProductId + 8, d.record.product, 8);
    dead.failureReasonCode = reason;
    dead.deviceAddress = d.record.wwn;
    // The controller's log holds the most recent 42 failures.
    if (c.deadDrives.size() >= 42) c.deadDrives.erase(c.deadDrives.begin());
    c.deadDrives.push_back(dead);
    KYX_EVENT_RECORD ev{};
    ev.kind = KYX_EM_DISK_FAILURE;
    // The channel offset counts from the start of the record, so the bytes are written through a
    // pointer to the whole record and not to its data part. Channel, target and lun follow one
    // another.
    auto* bytes = reinterpret_cast<uint8_t*>(&ev);
    bytes[KYX_EVENT_CHANNEL_AT] = d.record.location.channel;
    bytes[KYX_EVENT_CHANNEL_AT + 1] = d.record.location.target;
    bytes[KYX_EVENT_CHANNEL_AT + 2] = d.record.location.lun;
    queueEvent(call.state(), c, ev);
}

}  // namespace

KYX_STATUS WINAPI KyxStorageDevice(KYX_HANDLE handle, const KYX_STORAGE_DEVICE* device, DWORD operation,
                                   KYX_SD_ARGUMENT* argument) {
    Args a;
    a.op = operation;
    if (device) a.location(device->location);
    if (operation != KYX_SDO_BLINK_DRIVE)
        return change("KyxStorageDevice", handle, a, [&](Call& call) -> KYX_STATUS {
            if (!device) return KYX_STS_INVALID_PARAMETER;
            if (operation != KYX_SDO_ZERO && operation != KYX_SDO_VERIFY_REPLACE && operation != KYX_SDO_EXERCISE &&
                operation != KYX_SDO_DOWN_DRIVE && operation != KYX_SDO_UP_DRIVE)
                return KYX_STS_INVALID_PARAMETER;
            Controller& c = call.controller();
            Device* d = findDevice(c, device->location);
            if (!d) return KYX_STS_NO_SUCH_OBJECT;
            const KYX_DEVICE_LOCATION& l = d->record.location;
            switch (operation) {
            case KYX_SDO_DOWN_DRIVE:
                if (d->record.usage == 3) return KYX_STS_FAILURE;
                failDrive(call, *d, 0x02000000);
                return KYX_STS_SUCCESS;
            case KYX_SDO_UP_DRIVE:
                if (d->record.usage != 3) return KYX_STS_FAILURE;
                d->record.usage = 1;
                // The counterpart of failDrive: partitions of each container on the drive get
                // state 0 again. The usage becomes 1 whatever it was before the failure, since the
                // earlier value is not kept.
                for (Container& k : c.containers)
                    for (Partition& p : k.partitions)
                        if (k.record.diskLevel && p.entry.channel == l.channel && p.entry.target == l.target &&
                            p.entry.lun == l.lun)
                            p.info.state = 0;
                emit(call, KYX_EM_CONFIG_CHANGE);
                return KYX_STS_SUCCESS;
            default:
                break;
            }
            // Reached by the three operations that start a task. A failed drive cannot run one,
            // and a drive runs one at a time.
            if (d->record.usage == 3) return KYX_STS_FAILURE;
            if (deviceHasTask(c, l)) return KYX_STS_BUSY;
            // Clearing or exercising a drive destroys its data: not while a container lies on it.
            if (operation != KYX_SDO_VERIFY_REPLACE && driveInUse(c, l)) return KYX_STS_BUSY;
            // Clearing is task function 0, verify and replace 12, exercising 2. The id of the
            // started task goes into the log line as the index.
            uint32_t function = operation == KYX_SDO_ZERO ? 0 : operation == KYX_SDO_VERIFY_REPLACE ? 12 : 2;
            call.args.index = startTask(call.state(), c, deviceTask(function, l));
            return KYX_STS_SUCCESS;
        });
    // Blinking a drive's light is allowed on the read-only handle.
    return serve("KyxStorageDevice", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        a.adapter = call.args.adapter;
        call.args = a;
        if (!device || !argument) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        Device* d = findDevice(call.controller(), device->location);
        if (!d) return KYX_STS_NO_SUCH_OBJECT;
        d->record.isBlinking = argument->words[2] != 0;
        // Marked by hand, because serve, unlike change, does not do it. Without this the light
        // would be forgotten when the lock is released.
        call.changed();
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxInitStorageDeviceForKyx(KYX_HANDLE handle, DWORD one, const KYX_STORAGE_DEVICE* device,
                                             DWORD one2) {
    (void)one, (void)one2;
    Args a;
    if (device) a.location(device->location);
    return change("KyxInitStorageDeviceForKyx", handle, a, [&](Call& call) -> KYX_STATUS {
        if (!device) return KYX_STS_INVALID_PARAMETER;
        Controller& c = call.controller();
        Device* d = findDevice(c, device->location);
        if (!d) return KYX_STS_NO_SUCH_OBJECT;
        if (d->record.usage == 3) return KYX_STS_FAILURE;
        if (driveInUse(c, d->record.location)) return KYX_STS_BUSY;
        // Usage 1 is what creating a container, adding a spare and joining a migration ask for, so
        // a drive has to pass through here before it can be used. A failed drive is refused and
        // has to be brought up through KyxStorageDevice instead.
        d->record.usage = 1;
        emit(call, KYX_EM_CONFIG_CHANGE);
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxFailPartition(KYX_HANDLE handle, DWORD one, const KYX_PARTITION_INFO* partition) {
    (void)one;
    Args a;
    if (partition) {
        a.channel = partition->entry.channel, a.target = partition->entry.target, a.lun = partition->entry.lun;
        a.container = partition->containerNumber;
    }
    return change("KyxFailPartition", handle, a, [&](Call& call) -> KYX_STATUS {
        if (!partition) return KYX_STS_INVALID_PARAMETER;
        Controller& c = call.controller();
        Container* k = findContainer(c, partition->containerNumber);
        if (!k || !k->record.diskLevel) return KYX_STS_NO_SUCH_OBJECT;
        for (Partition& p : k->partitions)
            if (p.entry.channel == partition->entry.channel && p.entry.target == partition->entry.target &&
                p.entry.lun == partition->entry.lun && p.entry.start == partition->entry.start) {
                KYX_DEVICE_LOCATION l{};
                l.channel = p.entry.channel, l.target = p.entry.target, l.lun = p.entry.lun;
                // Failing one partition fails the drive it lies on, and with it the partitions
                // that other containers have there. Those containers get no change event of their
                // own from this call; the one named in the request does.
                Device* d = findDevice(c, l);
                if (!d || d->record.usage == 3) return KYX_STS_FAILURE;
                failDrive(call, *d, 0x01000000);
                emit(call, KYX_EM_CONTAINER_CHANGE, k->record.key.number);
                return KYX_STS_SUCCESS;
            }
        return KYX_STS_NO_SUCH_OBJECT;
    });
}

KYX_STATUS WINAPI KyxFailoverSpace(KYX_HANDLE handle, const KYX_CONTAINER_INFO* container, DWORD operation,
                                   DWORD* count, KYX_FAILOVER_ENTRY* entries) {
    Args a;
    a.op = operation;
    if (container) a.container = container->key.number;
    switch (operation) {
    case KYX_FF_ADDFAILOVER: case KYX_FF_REMOVEFAILOVER: case KYX_FF_ADD_GLOBAL_SPARE:
    case KYX_FF_REMOVE_GLOBAL_SPARE: case KYX_FF_ADD_CANDIDATE_SPARE: case KYX_FF_REMOVE_CANDIDATE_SPARE:
        return change("KyxFailoverSpace", handle, a, [&](Call& call) -> KYX_STATUS {
            if (!count || !entries || *count == 0 || *count > KYX_CONTAINER_MAX_PARTITIONS) return KYX_STS_INVALID_PARAMETER;
            bool dedicated = operation == KYX_FF_ADDFAILOVER || operation == KYX_FF_REMOVEFAILOVER;
            bool adding = operation == KYX_FF_ADDFAILOVER || operation == KYX_FF_ADD_GLOBAL_SPARE ||
                          operation == KYX_FF_ADD_CANDIDATE_SPARE;
            SpareKind kind = dedicated ? SpareKind::Dedicated
                             : operation == KYX_FF_ADD_GLOBAL_SPARE || operation == KYX_FF_REMOVE_GLOBAL_SPARE
                                 ? SpareKind::Global
                                 : SpareKind::Candidate;
            if (dedicated && !container) return KYX_STS_INVALID_PARAMETER;
            Controller& c = call.controller();
            // Global and candidate spares are stored with KYX_NO_CONTAINER as their container.
            // Kind and number can therefore be compared the same way for all three kinds, and the
            // event at the end carries a container only for dedicated ones.
            uint32_t number = dedicated ? container->key.number : KYX_NO_CONTAINER;
            if (dedicated && !findContainer(c, number)) return KYX_STS_NO_SUCH_OBJECT;
            call.args.count = *count;
            // Checked whole before anything changes: a refused request changes nothing.
            for (DWORD i = 0; i < *count; ++i) {
                Device* d = findDevice(c, entries[i]);
                if (!d) return KYX_STS_NO_SUCH_OBJECT;
                bool present = false;
                for (const Spare& sp : c.spares)
                    if (sp.kind == kind && sp.container == number && sameLocation(sp.location, entries[i])) present = true;
                if (adding) {
                    // A new spare must be prepared for the controller, hold no container partition
                    // and not already be a spare of the same kind for the same container. It may
                    // still be one of another kind or for another container.
                    if (d->record.usage != 1) return KYX_STS_FAILURE;
                    if (driveInUse(c, entries[i])) return KYX_STS_BUSY;
                    if (present) return KYX_STS_FAILURE;
                } else if (!present) {
                    return KYX_STS_NO_SUCH_OBJECT;
                }
            }
            for (DWORD i = 0; i < *count; ++i) {
                Device* d = findDevice(c, entries[i]);
                if (adding) {
                    Spare sp;
                    sp.kind = kind;
                    sp.container = number;
                    sp.location = d->record.location;
                    c.spares.push_back(sp);
                } else {
                    std::erase_if(c.spares, [&](const Spare& sp) {
                        return sp.kind == kind && sp.container == number && sameLocation(sp.location, entries[i]);
                    });
                }
                if (kind == SpareKind::Candidate) d->record.isCandidateSpare = adding ? 1 : 0;
                // Counted afresh after each change instead of being stepped up and down. A drive
                // that is a global spare and dedicated to two containers gets 3; candidate entries
                // are marked by their own flag and do not count.
                uint32_t n = 0;
                for (const Spare& sp : c.spares)
                    if (sameLocation(sp.location, d->record.location) && sp.kind != SpareKind::Candidate) ++n;
                d->record.failoverSpaceUsage = n;
            }
            emit(call, KYX_EM_FAILOVER_CHANGE, number);
            return KYX_STS_SUCCESS;
        });
    default:
        break;
    }
    return serve("KyxFailoverSpace", handle, Need::Read, [&](Call& call) -> KYX_STATUS {
        a.adapter = call.args.adapter;
        call.args = a;
        if (operation != KYX_FF_GETFAILOVER && operation != KYX_FF_GET_GLOBAL_SPARE) return KYX_STS_INVALID_PARAMETER;
        if (!count || (*count > 0 && !entries)) return KYX_STS_INVALID_PARAMETER;
        if (operation == KYX_FF_GETFAILOVER && !container) return KYX_STS_INVALID_PARAMETER;
        if (KYX_STATUS s = call.fault()) return s;
        Controller& c = call.controller();
        if (operation == KYX_FF_GETFAILOVER && !findContainer(c, container->key.number)) return KYX_STS_NO_SUCH_OBJECT;
        std::vector<KYX_DEVICE_LOCATION> found;
        for (const Spare& sp : c.spares) {
            // Global spares are chosen by kind alone, dedicated ones by kind and container.
            // `container` is read only in the second case, where it has been checked for null
            // above.
            bool wanted = operation == KYX_FF_GET_GLOBAL_SPARE
                              ? sp.kind == SpareKind::Global
                              : sp.kind == SpareKind::Dedicated && sp.container == container->key.number;
            if (wanted) found.push_back(fullLocation(c, sp.location));
        }
        call.args.count = int64_t(found.size());
        if (found.size() > *count) {
            *count = DWORD(found.size());
            return KYX_STS_BUFFER_TOO_SMALL;
        }
        for (size_t i = 0; i < found.size(); ++i) entries[i] = found[i];
        *count = DWORD(found.size());
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxOnlineDiskDiagnostic(KYX_HANDLE handle, const KYX_STORAGE_DEVICE* device, DWORD operation,
                                          DISK_DIAGNOSTIC_STATE* state) {
    Args a;
    a.op = operation;
    if (device) a.location(device->location);
    return change("KyxOnlineDiskDiagnostic", handle, a, [&](Call& call) -> KYX_STATUS {
        if (!device || operation < KYX_DD_ABORT || operation > KYX_DD_START_OTHER) return KYX_STS_INVALID_PARAMETER;
        if ((operation == KYX_DD_GET_PROGRESS || operation == KYX_DD_GET_RESULTS) && !state)
            return KYX_STS_INVALID_PARAMETER;
        Controller& c = call.controller();
        Device* d = findDevice(c, device->location);
        if (!d) return KYX_STS_NO_SUCH_OBJECT;
        // Each drive has at most one diagnostic record, which a new start overwrites. The pointer
        // is null when no diagnostic has been started on the drive.
        DiskDiagnostic* diag = nullptr;
        for (DiskDiagnostic& g : c.diagnostics)
            if (sameLocation(g.device, d->record.location)) diag = &g;
        int64_t at = now();
        auto percent = [&](const DiskDiagnostic& g) {
            // Progress is worked out from the clock and not stored. A quick test lasts 60 seconds,
            // so after 45 it gives 45 * 100 / 60 = 75. A clock that stands before the start counts
            // as 0 elapsed, and a duration of 0 as finished, which also avoids dividing by it.
            int64_t elapsed = std::max<int64_t>(0, at - g.start);
            return g.duration == 0 || elapsed >= int64_t(g.duration) ? 100u : uint32_t(elapsed * 100 / g.duration);
        };
        switch (operation) {
        case KYX_DD_START_QUICK: case KYX_DD_START_FULL: case KYX_DD_START_OTHER: {
            if (d->record.usage == 3) return KYX_STS_FAILURE;
            // Busy only while a test is really running: an aborted or finished one may be replaced
            // by a new start.
            if (diag && !diag->aborted && percent(*diag) < 100) return KYX_STS_BUSY;
            if (!diag) {
                c.diagnostics.emplace_back();
                // The pointer is taken after the insertion, because growing the vector may move
                // the records.
                diag = &c.diagnostics.back();
            }
            diag->device = d->record.location;
            diag->type = operation == KYX_DD_START_QUICK ? 1 : operation == KYX_DD_START_FULL ? 2 : 3;
            diag->start = at;
            diag->duration = operation == KYX_DD_START_QUICK ? 60 : operation == KYX_DD_START_FULL ? 600 : 120;
            diag->aborted = 0;
            if (state) *state = DISK_DIAGNOSTIC_STATE{diag->type, 1, 0, 0, 0, 0, 0};
            return KYX_STS_SUCCESS;
        }
        case KYX_DD_ABORT:
            if (!diag || diag->aborted || percent(*diag) >= 100) return KYX_STS_FAILURE;
            diag->aborted = 1;
            return KYX_STS_SUCCESS;
        default: {
            // state: 0 never run, 1 running, 2 complete, 3 aborted; result 0 passed.
            DISK_DIAGNOSTIC_STATE st{};
            if (diag) {
                st.type = diag->type;
                st.percentComplete = percent(*diag);
                st.state = diag->aborted ? 3 : st.percentComplete >= 100 ? 2 : 1;
            }
            // Progress can be asked for at any time, but results have to wait for the end. For a
            // drive without a record the state stays all zero, which reads as never run.
            if (operation == KYX_DD_GET_RESULTS && st.state == 1) return KYX_STS_BUSY;
            *state = st;
            return KYX_STS_SUCCESS;
        }
        }
    });
}

// ---- Disk sets ------------------------------------------------------------------------------------------

KYX_STATUS WINAPI KyxDiskSet(KYX_HANDLE handle, ULONGLONG* diskSetId, DWORD operation, KYX_DISK_SET_REQUEST* request) {
    Args a;
    a.op = operation;
    return change("KyxDiskSet", handle, a, [&](Call& call) -> KYX_STATUS {
        if (!diskSetId) return KYX_STS_INVALID_PARAMETER;
        Controller& c = call.controller();
        bool needsRequest = operation == KYX_DS_CREATE || operation == KYX_DS_ADD || operation == KYX_DS_REMOVE ||
                            operation == KYX_DS_RENAME || operation == KYX_DS_CHANGE_SPARE_POOL;
        if (needsRequest && !request) return KYX_STS_INVALID_PARAMETER;
        // Bounds the loops below, which index the request's fixed member array with this count.
        if (request && request->memberCount > KYX_DISK_SET_MAX_MEMBERS) return KYX_STS_INVALID_PARAMETER;
        if (request && ::strnlen(request->name, sizeof request->name) == sizeof request->name &&
            (operation == KYX_DS_CREATE || operation == KYX_DS_RENAME))
            return KYX_STS_INVALID_PARAMETER;  // the name must end inside its 32 bytes
        auto dsEvent = [&](uint32_t code, const KYX_DISK_SET& rec) {
            // The codes used here are 1 for a created set, 2 for a deleted one, 3 for a changed
            // one and 4 for a change of owner. The record is passed in rather than looked up, so
            // that a deleted set can still be reported.
            KYX_DISK_SET_EVENT ev{};
            ev.kind = KYX_EM_DISK_SET;
            ev.code = code;
            ev.diskSetId = rec.id;
            ev.creatorId = rec.creatorId;
            KYX_EVENT_RECORD r;
            putRecord(r, &ev, sizeof ev);
            queueEvent(call.state(), c, r);
        };
        if (operation == KYX_DS_CREATE) {
            if (request->memberCount == 0) return KYX_STS_INVALID_PARAMETER;
            for (DWORD i = 0; i < request->memberCount; ++i) {
                Device* d = findDevice(c, request->members[i]);
                if (!d) return KYX_STS_NO_SUCH_OBJECT;
                // A drive belongs to one disk set at most, and 0 means none. All members are
                // checked before the first is assigned, so a refused create leaves no drive marked
                // with a set that does not exist.
                if (d->record.diskSetId != 0) return KYX_STS_BUSY;
                for (DWORD j = 0; j < i; ++j)
                    if (sameLocation(request->members[j], request->members[i])) return KYX_STS_INVALID_PARAMETER;
            }
            DiskSet ds;
            // One above the highest id in use, and at least this base: with no sets the first id
            // is 0xD5D5, with that one present the next is 0xD5D6. The base also keeps an id from
            // being 0, the mark of a drive without a set.
            uint64_t id = 0xD5D5;
            for (const DiskSet& o : c.diskSets) id = std::max<uint64_t>(id, o.record.id + 1);
            ds.record.id = id;
            ds.record.creatorId = c.settings.ownerId;
            std::memcpy(ds.record.label, request->name, sizeof ds.record.label);
            for (DWORD i = 0; i < request->memberCount; ++i) {
                Device* d = findDevice(c, request->members[i]);
                d->record.diskSetId = id;
                ds.members.push_back(d->record.location);
            }
            ds.record.memberCount = DWORD(ds.members.size());
            c.diskSets.push_back(ds);
            *diskSetId = id;
            dsEvent(1, ds.record);
            return KYX_STS_SUCCESS;
        }
        // For a create the cell is an output; for the other operations it names the set to work
        // on, so the lookup comes after the create has been dealt with.
        DiskSet* ds = findDiskSet(c, *diskSetId);
        if (!ds) return KYX_STS_NO_SUCH_OBJECT;
        switch (operation) {
        case KYX_DS_DELETE: {
            for (const auto& m : ds->members)
                if (driveInUse(c, m)) return KYX_STS_BUSY;
            for (const auto& m : ds->members)
                if (Device* d = findDevice(c, m)) d->record.diskSetId = 0;
            // A copy, because the set is erased before the event about it is sent and `ds` then no
            // longer refers to it.
            KYX_DISK_SET rec = ds->record;
            std::erase_if(c.diskSets, [&](const DiskSet& o) { return o.record.id == rec.id; });
            dsEvent(2, rec);
            return KYX_STS_SUCCESS;
        }
        case KYX_DS_ADD: case KYX_DS_REMOVE: {
            if (request->memberCount == 0) return KYX_STS_INVALID_PARAMETER;
            for (DWORD i = 0; i < request->memberCount; ++i) {
                Device* d = findDevice(c, request->members[i]);
                if (!d) return KYX_STS_NO_SUCH_OBJECT;
                // Adding asks for a drive that is in no set, not even this one; removing asks for
                // a drive of this very set that carries no container partition.
                if (operation == KYX_DS_ADD && d->record.diskSetId != 0) return KYX_STS_BUSY;
                if (operation == KYX_DS_REMOVE && d->record.diskSetId != ds->record.id) return KYX_STS_NO_SUCH_OBJECT;
                if (operation == KYX_DS_REMOVE && driveInUse(c, d->record.location)) return KYX_STS_BUSY;
            }
            if (operation == KYX_DS_ADD && ds->members.size() + request->memberCount > KYX_DISK_SET_MAX_MEMBERS)
                return KYX_STS_INVALID_PARAMETER;
            for (DWORD i = 0; i < request->memberCount; ++i) {
                Device* d = findDevice(c, request->members[i]);
                if (operation == KYX_DS_ADD) {
                    d->record.diskSetId = ds->record.id;
                    ds->members.push_back(d->record.location);
                } else {
                    d->record.diskSetId = 0;
                    std::erase_if(ds->members, [&](const KYX_DEVICE_LOCATION& m) { return sameLocation(m, d->record.location); });
                }
            }
            // The count in the record is taken from the member list after the change, so the two
            // cannot drift apart.
            ds->record.memberCount = DWORD(ds->members.size());
            dsEvent(3, ds->record);
            return KYX_STS_SUCCESS;
        }
        case KYX_DS_TAKEOWNERSHIP:
            ds->record.ownerId = c.settings.ownerId;
            dsEvent(4, ds->record);
            return KYX_STS_SUCCESS;
        case KYX_DS_RELEASEOWNERSHIP:
            // Only the owner (the calling handle's owner id) can give a set up.
            if (ds->record.ownerId != c.settings.ownerId) return KYX_STS_FAILURE;
            ds->record.ownerId = 0;
            ds->record.online = 0;
            dsEvent(4, ds->record);
            return KYX_STS_SUCCESS;
        case KYX_DS_RENAME:
            std::memcpy(ds->record.label, request->name, sizeof ds->record.label);
            dsEvent(3, ds->record);
            return KYX_STS_SUCCESS;
        case KYX_DS_CHANGE_SPARE_POOL:
            ds->record.sparePool = request->words[1] ? 1 : 0;
            dsEvent(3, ds->record);
            return KYX_STS_SUCCESS;
        case KYX_DS_ONLINE:
            ds->record.online = 1;
            dsEvent(3, ds->record);
            return KYX_STS_SUCCESS;
        default:
            return KYX_STS_INVALID_PARAMETER;
        }
    });
}

// ---- Container creation and changes ---------------------------------------------------------------------

KYX_STATUS WINAPI KyxCreatePrimaryContainer(KYX_HANDLE handle, DWORD* containerNumber, DWORD type, const CHAR* name,
                                            DWORD memberCount, const KYX_PARTITION_SPEC* partitions,
                                            DWORD stripeBytes, const KYX_CACHE_PARAMS* cache) {
    return createOnDrives("KyxCreatePrimaryContainer", handle, containerNumber, type, name, 0, 0, memberCount,
                          partitions, stripeBytes, cache);
}

// The 3 passed on is the fewest members a group may have here. Six drives in groups of 3 are
// accepted, while groups of 2 are refused before the drives are looked at.
KYX_STATUS WINAPI KyxCreateRAID50(KYX_HANDLE handle, DWORD* containerNumber, DWORD type, const CHAR* name,
                                  DWORD membersPerGroup, DWORD memberCount, const KYX_PARTITION_SPEC* partitions,
                                  DWORD stripeBytes, const KYX_CACHE_PARAMS* cache) {
    return createOnDrives("KyxCreateRAID50", handle, containerNumber, type, name, membersPerGroup, 3, memberCount,
                          partitions, stripeBytes, cache);
}

// Same path as KyxCreateRAID50 with a minimum of 4 members per group, so the smallest accepted
// container has 8 drives in two groups.
KYX_STATUS WINAPI KyxCreateRAID60(KYX_HANDLE handle, DWORD* containerNumber, DWORD type, const CHAR* name,
                                  DWORD membersPerGroup, DWORD memberCount, const KYX_PARTITION_SPEC* partitions,
                                  DWORD stripeBytes, const KYX_CACHE_PARAMS* cache) {
    return createOnDrives("KyxCreateRAID60", handle, containerNumber, type, name, membersPerGroup, 4, memberCount,
                          partitions, stripeBytes, cache);
}

KYX_STATUS WINAPI KyxCreateSecondaryContainer(KYX_HANDLE handle, DWORD* containerNumber, DWORD type,
                                              const CHAR* name, DWORD memberCount, const KYX_CONTAINER_KEY* members,
                                              DWORD stripeBytes) {
    Args a;
    a.op = type;
    a.count = memberCount;
    return change("KyxCreateSecondaryContainer", handle, a, [&](Call& call) -> KYX_STATUS {
        if (!containerNumber || !members || memberCount < 2 || memberCount > KYX_CONTAINER_MAX_PARTITIONS ||
            !nameOk(name))
            return KYX_STS_INVALID_PARAMETER;
        Controller& c = call.controller();
        for (DWORD i = 0; i < memberCount; ++i) {
            Container* m = findContainer(c, members[i].number);
            // A uid of 0 in the key means the number alone counts. Otherwise the uid must agree,
            // which catches a key kept from a deleted container whose number has since been given
            // to another.
            if (!m || (members[i].uid && m->record.key.uid != members[i].uid)) return KYX_STS_NO_SUCH_OBJECT;
            for (DWORD j = 0; j < i; ++j)
                if (members[j].number == members[i].number) return KYX_STS_INVALID_PARAMETER;
            // A container already inside another cannot join a second one.
            for (const Container& k : c.containers)
                if (!k.record.diskLevel)
                    for (const Partition& p : k.partitions)
                        if (p.entry.memberContainer == members[i].number) return KYX_STS_BUSY;
        }
        // A container of containers holds what its level makes of its members' sizes.
        std::vector<uint64_t> sizes;
        for (DWORD i = 0; i < memberCount; ++i) sizes.push_back(findContainer(c, members[i].number)->record.size);
        // A result of 0 stands for a level that cannot be made from these members, and the call is
        // refused before anything is changed.
        const uint64_t size = usableSize(type, sizes, 0, true);
        if (size == 0) return KYX_STS_INVALID_PARAMETER;
        if (freeContainerNumber(c) == KYX_NO_CONTAINER) return KYX_STS_FAILURE;
        Container k;
        k.record.key.number = freeContainerNumber(c);
        k.record.key.uid = newUid(c);
        k.record.type = k.record.extendedType = type;
        k.record.chunkSize = stripeBytes;
        k.record.snapshotPartner = KYX_NO_CONTAINER;
        setName(k.record.name, name);
        for (DWORD i = 0; i < memberCount; ++i) {
            Partition p;
            // The partition of a container of containers names a member container in place of a
            // drive, start and length. diskLevel is not set on the new record, and that is how the
            // drive searches know to pass over it.
            p.entry.memberContainer = members[i].number;
            p.info.entry = p.entry;
            // A member is no disk of the host's any more; were it freed again, it would get a new number.
            findContainer(c, members[i].number)->record.diskNumber = 0;
            p.info.containerNumber = k.record.key.number;
            k.partitions.push_back(p);
            k.record.partitions[i] = p.entry;
        }
        k.record.size = size;
        k.record.partitionCount = memberCount;
        *containerNumber = k.record.key.number;
        call.args.container = *containerNumber;
        addContainer(call, std::move(k));
        return KYX_STS_SUCCESS;
    });
}

// Checks and starts the new shape of a migration of a container on drives: every member, the new ones
// included, grows to `newSize` (0: keeps its size) in space of its drive that no other container holds;
// new member drives join at once, where the space is free (at the start the other members have, else the
// lowest start that holds it). The level must take the new member count and the container never gets
// smaller. Nothing changes when the migration is refused.
KYX_STATUS planMorph(Controller& c, Container& k, DWORD newType, DWORD memberCount,
                     const KYX_DEVICE_LOCATION* members, ULONGLONG newSize) {
    const uint32_t number = k.record.key.number;
    for (const Partition& p : k.partitions)
        if (newSize && newSize < p.entry.length) return KYX_STS_FAILURE;  // a member would shrink
    // Each member's space as it will be.
    for (const Partition& p : k.partitions) {
        if (!newSize) continue;
        KYX_DEVICE_LOCATION l{};
        l.channel = p.entry.channel, l.target = p.entry.target, l.lun = p.entry.lun;
        const Device* d = findDevice(c, l);
        // Growth happens in place, from the start the partition already has. On a drive with room
        // 400 and a start of 300 a new size of 100 fits and 101 does not. The start is tested
        // first so that the subtraction cannot wrap.
        if (!d || p.entry.start > driveRoom(*d) || newSize > driveRoom(*d) - p.entry.start) return KYX_STS_FAILURE;
        if (spaceTaken(c, l, p.entry.start, newSize, number)) return KYX_STS_BUSY;
    }
    const uint64_t firstStart = k.partitions.empty() ? 0 : k.partitions.front().entry.start;
    const uint64_t firstLength = k.partitions.empty() ? 0 : k.partitions.front().entry.length;
    // What a joining drive has to offer: the new size, or the first member's present length when
    // the size is kept.
    const uint64_t grownLength = newSize ? newSize : firstLength;
    std::vector<Partition> joining;
    for (DWORD i = 0; i < memberCount; ++i) {
        auto onDrive = [&](const Partition& p) {
            return p.entry.channel == members[i].channel && p.entry.target == members[i].target &&
                   p.entry.lun == members[i].lun;
        };
        // Drives already in the container may be listed too and are skipped, as are repeats within
        // the list, so a caller can pass either the whole new set of members or just the
        // additions.
        if (std::any_of(k.partitions.begin(), k.partitions.end(), onDrive) ||
            std::any_of(joining.begin(), joining.end(), onDrive))
            continue;
        if (grownLength == 0) return KYX_STS_FAILURE;
        const Device* d = findDevice(c, members[i]);
        const uint64_t room = driveRoom(*d);
        // KYX_NO_CONTAINER makes the search respect each container, the migrating one included.
        // The room is tested before spaceTaken, whose sums rely on the range lying within the
        // drive.
        auto fits = [&](uint64_t start) {
            return start <= room && grownLength <= room - start &&
                   !spaceTaken(c, members[i], start, grownLength, KYX_NO_CONTAINER);
        };
        // The start the other members have, else the lowest that holds it: the drive's start or the end of
        // a partition on it.
        std::optional<uint64_t> start;
        if (fits(firstStart)) {
            start = firstStart;
        } else {
            // The lowest free start is either 0 or the end of some partition, so no others need
            // trying. With partitions [0, 100) and [150, 250), room 400 and a length of 80, the
            // candidates are 0, 100 and 250; the first two overlap and 250 is taken.
            std::vector<uint64_t> starts{0};
            for (const Container& o : c.containers)
                if (o.record.diskLevel)
                    for (const Partition& q : o.partitions)
                        if (q.entry.channel == members[i].channel && q.entry.target == members[i].target &&
                            q.entry.lun == members[i].lun)
                            starts.push_back(q.entry.start + occupiedLength(c, o, q));
            std::sort(starts.begin(), starts.end());
            for (uint64_t at : starts)
                if (fits(at)) {
                    start = at;
                    break;
                }
        }
        if (!start) return KYX_STS_FAILURE;  // no free space on the drive holds the member
        Partition p;
        p.entry.channel = members[i].channel, p.entry.target = members[i].target, p.entry.lun = members[i].lun;
        p.entry.memberContainer = KYX_NO_CONTAINER;
        p.entry.start = *start;
        // A joining partition starts out at the present member length and is not given its final
        // size at once. The space up to the final size is reserved through occupiedLength for as
        // long as the migration task runs.
        p.entry.length = std::min(firstLength, grownLength);
        p.info.entry = p.entry;
        p.info.containerNumber = number;
        joining.push_back(p);
    }
    if (k.partitions.size() + joining.size() > KYX_CONTAINER_MAX_PARTITIONS) return KYX_STS_INVALID_PARAMETER;
    // The level of the new shape and what it holds: never less than now.
    const uint32_t type = newType ? newType : levelType(k.record);
    const size_t count = k.partitions.size() + joining.size();
    if (!validShape(type, count, k.shape.groups)) return KYX_STS_INVALID_PARAMETER;
    std::vector<uint64_t> lengths(count, 0);
    // Three cases: a new size applies to all members; without one, present members keep their own
    // length and joining ones count with grownLength. Three members of 100 and one new drive give
    // four times 100.
    for (size_t i = 0; i < count; ++i)
        lengths[i] = newSize ? newSize : i < k.partitions.size() ? k.partitions[i].entry.length : grownLength;
    if (usableSize(type, lengths, k.shape.groups) < k.record.size) return KYX_STS_FAILURE;
    // The first change to the container, after all refusals. The record's partition array is then
    // rewritten from the list, so the two copies and the count agree again.
    for (Partition& p : joining) k.partitions.push_back(p);
    k.record.partitionCount = DWORD(k.partitions.size());
    for (size_t i = 0; i < k.partitions.size(); ++i) k.record.partitions[i] = k.partitions[i].entry;
    return 0;
}

KYX_STATUS WINAPI KyxMorphContainer(KYX_HANDLE handle, const KYX_CONTAINER_INFO* container, DWORD newType,
                                    DWORD memberCount, const KYX_DEVICE_LOCATION* members, DWORD stripeBytes,
                                    ULONGLONG newSize, DWORD reserved) {
    (void)reserved;
    Args a;
    a.op = newType;
    a.count = memberCount;
    if (container) a.container = container->key.number;
    return change("KyxMorphContainer", handle, a, [&](Call& call) -> KYX_STATUS {
        if (!container || memberCount > KYX_CONTAINER_MAX_PARTITIONS || (memberCount && !members))
            return KYX_STS_INVALID_PARAMETER;
        Controller& c = call.controller();
        Container* k = findContainer(c, container->key.number);
        if (!k) return KYX_STS_NO_SUCH_OBJECT;
        // One task at a time per container, and none on a failed one. The checks come before
        // planMorph, which alters the container's members as soon as it accepts.
        if (containerHasTask(c, k->record.key.number)) return KYX_STS_BUSY;
        if (containerFailed(*k)) return KYX_STS_FAILURE;
        for (DWORD i = 0; i < memberCount; ++i) {
            Device* d = findDevice(c, members[i]);
            if (!d) return KYX_STS_NO_SUCH_OBJECT;
            if (d->record.usage != 1) return KYX_STS_FAILURE;
        }
        if (!k->record.diskLevel) {
            // A container of containers: the new size is the whole size, which never shrinks.
            if (newSize && newSize < k->record.size) return KYX_STS_FAILURE;
        } else if (KYX_STATUS s = planMorph(c, *k, newType, memberCount, members, newSize)) {
            return s;
        }
        // Marks the container as migrating; KYX_CO_RESTART_MORPH accepts a container only while
        // this is not 0.
        k->record.morphStatus = 1;
        Task t = containerTask(14, k->record.key.number);
        // The new level, size and stripe travel with the task. Until it is done the container's
        // record still shows the old ones, although joining drives are already listed as members.
        t.newType = newType;
        t.newSize = newSize;
        t.newStripe = stripeBytes;
        call.args.index = startTask(call.state(), c, t);
        emit(call, KYX_EM_CONTAINER_CHANGE, k->record.key.number);
        return KYX_STS_SUCCESS;
    });
}

// ---- Snapshots ------------------------------------------------------------------------------------------

KYX_STATUS WINAPI KyxSnapshot(KYX_HANDLE handle, DWORD operation, const KYX_CONTAINER_INFO* source,
                              const KYX_CONTAINER_INFO* target, KYX_SNAPSHOT_OPTIONS* options, DWORD reserved) {
    (void)options, (void)reserved;
    Args a;
    a.op = operation;
    if (source) a.container = source->key.number;
    return change("KyxSnapshot", handle, a, [&](Call& call) -> KYX_STATUS {
        if (!source) return KYX_STS_INVALID_PARAMETER;
        Controller& c = call.controller();
        Container* src = findContainer(c, source->key.number);
        if (!src) return KYX_STS_NO_SUCH_OBJECT;
        // A relation has two sides: the source becomes a type-5 container naming its target, the target a
        // type-6 container naming its source; each keeps its own type in extendedType until the relation is
        // removed (through the source).
        auto inRelation = [&](const Container& k) {
            // A container takes part in one relation at most, on either side. The second test
            // looks for others that name this one as partner, so a relation is noticed from both
            // ends.
            if (k.record.type == 5 || k.record.type == 6) return true;
            for (const Container& o : c.containers)
                if ((o.record.type == 5 || o.record.type == 6) && o.record.snapshotPartner == k.record.key.number)
                    return true;
            return false;
        };
        if (operation == KYX_SO_CREATE || operation == KYX_SO_CREATE_BACKUP) {
            if (!target) return KYX_STS_INVALID_PARAMETER;
            Container* dst = findContainer(c, target->key.number);
            if (!dst) return KYX_STS_NO_SUCH_OBJECT;
            if (dst == src || inRelation(*src) || inRelation(*dst)) return KYX_STS_BUSY;
            // The target must hold at least as much as the source; a larger one is accepted.
            if (dst->record.size < src->record.size) return KYX_STS_FAILURE;
            // The type is saved in extendedType before it is overwritten, since removing the
            // relation restores it from there and levelType reads the level from there meanwhile.
            // The order of these two lines must be kept, for the target below as well.
            src->record.extendedType = src->record.type;
            src->record.type = 5;
            src->record.snapshotPartner = dst->record.key.number;
            dst->record.extendedType = dst->record.type;
            dst->record.type = 6;
            dst->record.snapshotPartner = src->record.key.number;
            if (operation == KYX_SO_CREATE_BACKUP)
                call.args.index = startTask(call.state(), c, containerTask(27, dst->record.key.number));
            emit(call, KYX_EM_CONTAINER_CHANGE, src->record.key.number);
            emit(call, KYX_EM_CONTAINER_CHANGE, dst->record.key.number);
            return KYX_STS_SUCCESS;
        }
        if (operation != KYX_SO_REMOVE) return KYX_STS_INVALID_PARAMETER;
        // A relation is removed from its source side; a request that names the target or an
        // unrelated container is refused. The loop then releases the target that points back to
        // this source, and the source comes last.
        if (src->record.type != 5) return KYX_STS_FAILURE;  // not the source of a snapshot
        for (Container& k : c.containers)
            if (k.record.type == 6 && k.record.snapshotPartner == src->record.key.number) {
                k.record.type = k.record.extendedType;
                k.record.snapshotPartner = KYX_NO_CONTAINER;
                emit(call, KYX_EM_CONTAINER_CHANGE, k.record.key.number);
            }
        src->record.type = src->record.extendedType;
        src->record.snapshotPartner = KYX_NO_CONTAINER;
        emit(call, KYX_EM_CONTAINER_CHANGE, src->record.key.number);
        return KYX_STS_SUCCESS;
    });
}

// ---- Controller -----------------------------------------------------------------------------------------

KYX_STATUS WINAPI KyxPauseResumeIo(KYX_HANDLE handle, DWORD timeout) {
    Args a;
    a.count = timeout;
    return change("KyxPauseResumeIo", handle, a, [&](Call& call) -> KYX_STATUS {
        Controller& c = call.controller();
        // Every call rescans the controller; 0 ends any pause, n > 0 pauses I/O for n seconds.
        ++c.settings.rescans;
        // Remembered so that ending a pause is announced only when there was one; a call with 0 on
        // a running controller just counts as a rescan.
        bool was = c.settings.paused != 0;
        if (timeout == 0) {
            c.settings.paused = 0;
            c.settings.pauseUntil = 0;
            if (was) emit(call, KYX_EM_ADAPTER_RESUMED);
        } else {
            c.settings.paused = 1;
            // Stored as an end time on the machine's clock, so it also ends when that clock is
            // moved forward. A call during a pause replaces the end time and does not add to it.
            // The cap keeps very long timeouts within a signed 32-bit count of seconds.
            c.settings.pauseUntil = now() + int64_t(std::min<DWORD>(timeout, 0x7FFFFFFF));
            emit(call, KYX_EM_ADAPTER_PAUSED);
        }
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxVerifyContainer(KYX_HANDLE handle, DWORD enable) {
    Args a;
    a.op = enable;
    return change("KyxVerifyContainer", handle, a, [&](Call& call) -> KYX_STATUS {
        call.controller().settings.verifyEnabled = enable ? 1 : 0;
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxVerifyContainer2(KYX_HANDLE handle, DWORD operation, KYX_VERIFY_REQUEST* request) {
    Args a;
    a.op = operation;
    return change("KyxVerifyContainer2", handle, a, [&](Call& call) -> KYX_STATUS {
        if (operation != KYX_BG_VERIFY_ADJUST_PRIORITY || !request) return KYX_STS_INVALID_PARAMETER;
        // The rate has three steps, 1 to 3. Out of range values are refused before the controller
        // is asked whether it supports a rate at all.
        if (request->words[0] < 1 || request->words[0] > 3) return KYX_STS_INVALID_PARAMETER;
        if (!call.controller().settings.verifyInfo2) return KYX_STS_FAILURE;  // an older controller
        call.controller().settings.verifyRate = request->words[0];
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxNvram(KYX_HANDLE handle, DWORD operation, KYX_NVRAM_REQUEST* request) {
    (void)request;
    Args a;
    a.op = operation;
    return change("KyxNvram", handle, a, [&](Call& call) -> KYX_STATUS {
        if (operation != KYX_NVO_START_BATT_RECONDITION) return KYX_STS_INVALID_PARAMETER;
        Controller& c = call.controller();
        if (!(c.battery.validMask & 1)) return KYX_STS_FAILURE;  // no battery fitted
        // The flag set below makes a second request answer busy for as long as it stays on.
        if (c.settings.reconditioning) return KYX_STS_BUSY;
        c.settings.reconditioning = 1;
        KYX_EVENT_RECORD ev = eventOf(KYX_EM_BATTERY_CHANGE);
        uint32_t words[3] = {5, 4, 5};  // KYX_BATTERY_RECONDITION, from good to reconditioning
        std::memcpy(ev.data, words, sizeof words);
        queueEvent(call.state(), c, ev);
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxSetCopyback(KYX_HANDLE handle, DWORD enable) {
    Args a;
    a.op = enable;
    return change("KyxSetCopyback", handle, a, [&](Call& call) -> KYX_STATUS {
        call.controller().settings.copyback = enable ? 1 : 0;
        return KYX_STS_SUCCESS;
    });
}

namespace {
// An image is taken only when its header is ours and names this controller's PCI identity.
KYX_STATUS checkImage(const Controller& c, const uint8_t* image, size_t size) {
    // The header must be there in full before it is copied out of the buffer. The copy is needed
    // because the image is a plain byte buffer without a promised alignment.
    if (size < sizeof(KYX_UFI_HEADER)) return KYX_STS_INVALID_PARAMETER;
    KYX_UFI_HEADER h;
    std::memcpy(&h, image, sizeof h);
    if (std::memcmp(h.magic, KYX_UFI_MAGIC, 8) != 0) return KYX_STS_INVALID_PARAMETER;
    // The payload length comes from the image and is bounded first by the largest image, which
    // keeps the sum after it small. It is then compared with the bytes really present, so a
    // truncated file is refused.
    if (h.payloadLength > KYX_UFI_IMAGE_SIZE - sizeof h || sizeof h + h.payloadLength > size)
        return KYX_STS_INVALID_PARAMETER;
    if (h.pciVendor != c.pci.vendor || h.pciDevice != c.pci.device) return KYX_STS_FAILURE;
    return 0;
}
}  // namespace

KYX_STATUS WINAPI KyxCreateUFIfromFile(KYX_HANDLE handle, const CHAR* fileName, void* image) {
    return change("KyxCreateUFIfromFile", handle, {}, [&](Call& call) -> KYX_STATUS {
        if (!fileName || !image) return KYX_STS_INVALID_PARAMETER;
        std::FILE* f = std::fopen(fileName, "rb");
        if (!f) return KYX_STS_NO_SUCH_OBJECT;
        // One byte more than the largest image, so that a file that is too big shows itself by
        // filling it; reading exactly the maximum could not tell the two apart.
        std::vector<uint8_t> bytes(KYX_UFI_IMAGE_SIZE + 1);
        size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        if (n > KYX_UFI_IMAGE_SIZE) return KYX_STS_INVALID_PARAMETER;  // larger than any image
        if (KYX_STATUS s = checkImage(call.controller(), bytes.data(), n)) return s;
        // The caller's buffer must hold KYX_UFI_IMAGE_SIZE bytes whatever the size of the file:
        // the part behind a shorter image is zeroed. The buffer is left alone when the file is
        // refused.
        std::memset(image, 0, KYX_UFI_IMAGE_SIZE);
        std::memcpy(image, bytes.data(), n);
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxUpdateFlashImages(void* image, DWORD one, KYX_HANDLE handle) {
    (void)one;
    return change("KyxUpdateFlashImages", handle, {}, [&](Call& call) -> KYX_STATUS {
        if (!image) return KYX_STS_INVALID_PARAMETER;
        Controller& c = call.controller();
        // The function gets no length, so the buffer is taken to be a full KYX_UFI_IMAGE_SIZE
        // bytes, as KyxCreateUFIfromFile fills it. The check is repeated here because the image
        // may have been made for another controller.
        if (KYX_STATUS s = checkImage(c, static_cast<const uint8_t*>(image), KYX_UFI_IMAGE_SIZE)) return s;
        KYX_UFI_HEADER h;
        std::memcpy(&h, image, sizeof h);
        // Only the staged version is set; the version the controller runs is not touched by this
        // call.
        c.info.stagedFirmwareVersion.version = h.version;
        c.info.stagedFirmwareVersion.build = h.build;
        emit(call, KYX_EM_CONFIG_CHANGE);
        return KYX_STS_SUCCESS;
    });
}

KYX_STATUS WINAPI KyxOnlineControllerDiagnostic(KYX_HANDLE handle) {
    return change("KyxOnlineControllerDiagnostic", handle, {}, [&](Call& call) -> KYX_STATUS {
        Controller& c = call.controller();
        // The controller cannot be tested while its I/O is paused. A run leaves no result beyond
        // the counter that is stepped up here.
        if (c.settings.paused) return KYX_STS_BUSY;
        ++c.settings.diagnostics;
        return KYX_STS_SUCCESS;
    });
}

// Unloading closes whatever the process left open.
KYX_STATUS WINAPI KyxUnloadAPI(void) {
    // Made without a handle, so there is no handle check and no fault lookup. The process id
    // selects what to close: handles of other processes stay open, and the number closed is logged
    // as the count.
    Call call("KyxUnloadAPI", nullptr);
    int pid = ::getpid();
    size_t before = call.state().handles.size();
    std::erase_if(call.state().handles, [&](const Handle& h) { return h.pid == pid; });
    call.args.count = int64_t(before - call.state().handles.size());
    // With nothing to close the state is not marked, which spares writing the whole state file
    // again.
    if (call.args.count) call.changed();
    return call.finish(KYX_STS_SUCCESS);
}

}  // extern "C"
