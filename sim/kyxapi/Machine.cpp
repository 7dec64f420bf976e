/*
 * Moves a simulated controller through time. No job runs in the background: startTask records a
 * start and a duration, taskProgress works out the progress from the clock, and advance, when
 * called, hands each finished task to endTask, which applies its result and clears the busy marks.
 * Starts, ends and the end of a timed pause go through queueEvent, which keeps events for the open
 * handles. All of it reads one process-wide clock, so setClock must have been called with the
 * current state first.
 */
#include "sim/kyxapi/Machine.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "platform/seam.h"
#include "sim/kyxapi/Capacity.h"

namespace kyxsim {

namespace {

bool sameLocation(const KYX_DEVICE_LOCATION& a, const KYX_DEVICE_LOCATION& b) {
    return a.channel == b.channel && a.target == b.target && a.lun == b.lun;
}

Container* containerOf(Controller& c, uint32_t number) {
    for (Container& k : c.containers)
        if (k.record.key.number == number) return &k;
    return nullptr;
}

Device* deviceOf(Controller& c, const KYX_DEVICE_LOCATION& l) {
    for (Device& d : c.devices)
        if (sameLocation(d.record.location, l)) return &d;
    return nullptr;
}

KYX_EVENT_RECORD jobEvent(const Task& t, int32_t state, uint32_t progress) {
    KYX_JOB_PROGRESS_EVENT ev{};
    ev.kind = KYX_EM_JOB_PROGRESS;
    ev.containerFlag = t.container != KYX_NO_CONTAINER ? 1 : 0;
    ev.containerNumber = t.container;
    ev.channel = t.device.channel;
    ev.target = t.device.target;
    ev.lun = t.device.lun;
    ev.function = t.function;
    ev.taskId = t.id;
    ev.state = state;
    ev.progress = progress;
    KYX_EVENT_RECORD rec;
    // Copies sizeof rec bytes out of ev, so the job-progress event must be at least as large as
    // the general record.
    std::memcpy(&rec, &ev, sizeof rec);
    return rec;
}

// Whether another task still keeps the container or device busy.
bool containerBusy(const Controller& c, uint32_t number) {
    for (const Task& t : c.tasks)
        if (t.container == number) return true;
    return false;
}
bool deviceBusy(const Controller& c, const KYX_DEVICE_LOCATION& l) {
    // A container task may have its device left at zeros, which would match the drive at 0, 0, 0,
    // so only tasks without a container count here.
    for (const Task& t : c.tasks)
        if (t.container == KYX_NO_CONTAINER && sameLocation(t.device, l)) return true;
    return false;
}

}  // namespace

namespace {
struct MachineClock {
    bool fixed = false;
    int64_t at = 0, offset = 0;
};
// One clock for the whole process; it holds the values of the last setClock. Before any call it is
// the plain seam time.
MachineClock& machineClock() {
    static MachineClock c;
    return c;
}
}  // namespace

// Takes a copy, so a later change to the state's clock fields has no effect on now() until this is
// called again.
void setClock(const State& s) { machineClock() = MachineClock{s.clockFixed, s.clockAt, s.clockOffset}; }

// The library carries its own copy of the platform layer; when the program that loaded it exports its
// time seam (linked with its symbols exported), the library follows the program's clock, so a caller on
// the virtual clock that sleeps moves the machine's time too.
time_t seamTime() {
    using TimeFn = time_t (*)();
    // The mangled name of stor::seam::time(), looked up once on the first call. It is null when
    // the program does not export it, and the library's own copy is used.
    static TimeFn host = reinterpret_cast<TimeFn>(::dlsym(RTLD_DEFAULT, "_ZN4stor4seam4timeEv"));
    return host ? host() : stor::seam::time();
}

int64_t now() {
    const MachineClock& c = machineClock();
    // The offset counts on a fixed clock too: held at 1000 with an offset of 5, the time is 1005.
    return (c.fixed ? c.at : int64_t(seamTime())) + c.offset;
}

uint32_t taskProgress(const Task& t, int64_t at) {
    // A task stuck below 1000 never finishes through advance; one stuck at 1000 or more counts as
    // finished.
    if (t.stuckAt >= 0) return uint32_t(std::min<int32_t>(t.stuckAt, 1000));
    // A clock set back before the start gives progress 0, not a huge unsigned number.
    int64_t elapsed = std::max<int64_t>(0, at - t.start);
    if (t.duration == 0 || elapsed >= int64_t(t.duration)) return 1000;
    // Rounded down, with the multiplication first: 30 of 120 seconds is 250. The check above has
    // already dealt with a zero duration.
    return uint32_t(elapsed * 1000 / int64_t(t.duration));
}

void pruneEvents(State& s, Controller& c) {
    // Starts one past the newest event, so with no first handle open everything is dropped. With
    // handles at 5 and 8, events below 5 go.
    uint64_t oldest = c.nextEventSeq;
    for (const Handle& h : s.handles)
        if (h.adapter == c.name() && !h.second) oldest = std::min(oldest, h.nextEvent);
    std::erase_if(c.events, [&](const QueuedEvent& e) { return e.seq < oldest; });
}

void queueEvent(State& s, Controller& c, const KYX_EVENT_RECORD& record) {
    QueuedEvent ev;
    ev.seq = c.nextEventSeq++;
    ev.record = record;
    c.events.push_back(ev);
    // With no first handle open this removes the event just added. The NVRAM log below still gets
    // it.
    pruneEvents(s, c);
    // A bounded queue: a handle that never polls loses its oldest events, not the machine its memory.
    while (c.events.size() > 4096) c.events.erase(c.events.begin());
    if (c.settings.nvramLog) {
        if (c.nvram.size() >= KYX_NVRAM_LOG_MAX_ENTRIES) c.nvram.erase(c.nvram.begin());
        c.nvram.push_back(NvramEntry{uint32_t(now()), record});
    }
}

uint32_t startTask(State& s, Controller& c, Task t) {
    t.id = c.nextTaskId++;
    // Id 0 is skipped when the 32-bit counter wraps.
    if (c.nextTaskId == 0) c.nextTaskId = 1;
    t.start = now();
    // taskProgress treats a zero duration as finished, so without this the task would end at the
    // next advance.
    if (t.duration == 0) t.duration = 1000;
    if (t.container != KYX_NO_CONTAINER) {
        if (Container* k = containerOf(c, t.container)) {
            k->record.taskInProgress = 1;
            t.uid = k->record.key.uid;
        }
    } else if (Device* d = deviceOf(c, t.device)) {
        d->record.taskInProgress = 1;
    }
    c.tasks.push_back(t);
    queueEvent(s, c, jobEvent(t, KYX_TASK_RUNNING, taskProgress(t, t.start)));
    return t.id;
}

void endTask(State& s, Controller& c, size_t index, int32_t state) {
    // A copy, because the erase below destroys the element while its fields are still needed.
    Task t = c.tasks[index];
    uint32_t progress = taskProgress(t, now());
    // Must come before the busy checks, or the task would find itself and the mark would never
    // clear.
    c.tasks.erase(c.tasks.begin() + std::ptrdiff_t(index));
    if (t.container != KYX_NO_CONTAINER) {
        if (Container* k = containerOf(c, t.container)) {
            if (!containerBusy(c, t.container)) k->record.taskInProgress = 0;
            // A migration that completes gives the container its new shape.
            if (t.function == 14 && state == KYX_TASK_DONE) {
                k->record.morphStatus = 0;
                // Both fields change, because a set extended type takes precedence over the plain
                // one when the size is worked out below.
                if (t.newType) k->record.type = k->record.extendedType = t.newType;
                if (k->record.diskLevel) {
                    // Every member grows to the new size; the container holds what its level makes of them.
                    std::vector<uint64_t> lengths;
                    for (size_t i = 0; i < k->partitions.size(); ++i) {
                        if (t.newSize) {
                            // The length is held in three places, the entry, the info and the
                            // container's record, and all must agree.
                            k->partitions[i].entry.length = t.newSize;
                            k->partitions[i].info.entry.length = t.newSize;
                            k->record.partitions[i] = k->partitions[i].entry;
                        }
                        lengths.push_back(k->partitions[i].entry.length);
                    }
                    const uint32_t type = k->record.extendedType ? k->record.extendedType : k->record.type;
                    // A size of 0 means the members do not make this type, and the old size stays.
                    // Type 4 over four members of 512,000 bytes holds 1,536,000, one member's
                    // worth being parity.
                    if (uint64_t size = usableSize(type, lengths, k->shape.groups)) k->record.size = size;
                } else if (t.newSize) {
                    // Over containers newSize is the size of the whole container, while above it
                    // is the length of each member.
                    k->record.size = t.newSize;
                }
                if (t.newStripe) k->record.chunkSize = t.newStripe;
            }
        }
    } else if (Device* d = deviceOf(c, t.device)) {
        if (!deviceBusy(c, t.device)) d->record.taskInProgress = 0;
    }
    queueEvent(s, c, jobEvent(t, state, progress));
}

bool advance(State& s, Controller& c) {
    bool changed = false;
    // Read once, so that all tasks are judged at the same moment.
    int64_t at = now();
    for (size_t i = 0; i < c.tasks.size();) {
        if (taskProgress(c.tasks[i], at) >= 1000) {
            // The index stays put, because endTask erases this entry and the next task moves into
            // its place.
            endTask(s, c, i, KYX_TASK_DONE);
            changed = true;
        } else {
            ++i;
        }
    }
    if (c.settings.pauseUntil && at >= c.settings.pauseUntil) {
        // Cleared so that the resumed event is queued once and not on each later call.
        c.settings.pauseUntil = 0;
        c.settings.paused = 0;
        KYX_EVENT_RECORD ev{};
        ev.kind = KYX_EM_ADAPTER_RESUMED;
        queueEvent(s, c, ev);
        changed = true;
    }
    return changed;
}

}  // namespace kyxsim
