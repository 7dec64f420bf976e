/*
 * Turns a controller's pending events and its stored logs into XML, and clears those logs on
 * request. Each operation first finds the controller node through its owner and checks its
 * arguments, so a refused request never reaches the controller. Reading uses the controller's own
 * handle, after ensureOpen, while clearing opens a separate read-write handle. Polling for events
 * consumes them, so getEvents secures room in the output before each poll; the log reads instead
 * build their text first and discard it if it overflowed. Failed controller calls end as an "api"
 * element in status and -5.
 */
#include "kyx/ops/KyxLogMethods.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "kyx/api/kyxapi.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/StorLibC.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxControllerLog.h"
#include "kyx/ops/KyxEvent.h"
#include "kyx/ops/KyxRoutines.h"
#include "platform/seam.h"
#include "storlib/Debug.h"

namespace {

constexpr char kEventLogOpen[] = "<eventlog>\n";
constexpr char kEventLogClose[] = "</eventlog>\n";
constexpr size_t kStreamSpare = 4;  // a stream keeps this many bytes free behind its text
constexpr DWORD kFirstPollWaitMs = 1000;

// Gives null for a missing owner, for one that is not a "KyxController", and for one whose C++
// type is not KyxAdapterC, so callers need a single null check.
KyxAdapterC* controllerNode(StorObjectC* owner) {
    return owner != nullptr && owner->isInstanceOf("KyxController") ? dynamic_cast<KyxAdapterC*>(owner) : nullptr;
}

// The walk starts at the node itself and follows the parents up to the root.
bool libraryAbove(StorObjectC* node) {
    for (StorObjectC* n = node; n != nullptr; n = n->getParent())
        if (dynamic_cast<StorLibC*>(n) != nullptr) return true;
    return false;
}

// Whether count more bytes fit into a fixed stream.
bool fits(const VStream& stream, size_t count) {
    // For example, with a capacity of 3000 and 580 bytes written, 2412 more fit (580 + 2412 + 4 =
    // 2996); with 585 written they do not (3001).
    const size_t capacity = static_cast<size_t>(stream.getCapacity());
    return size_t{stream.getLength()} + count + kStreamSpare <= capacity;
}

bool validLogType(int32_t type) {
    return type == LOG_TYPE_DRIVE_ERRORS || type == LOG_TYPE_DEAD_DRIVES || type == LOG_TYPE_NVRAM_EVENTS;
}

// The stream takes a signed 32-bit capacity. A buffer of 3000000000 bytes is therefore used only
// up to 2147483647, where a plain cast would give a negative number.
int32_t capacityOf(unsigned long capacity) {
    return capacity > static_cast<unsigned long>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(capacity);
}

// The log is read into a zeroed heap copy and written only after the call succeeded; a failed
// allocation gives -3 with nothing added to status.
int readNvramEventLog(KyxAdapterC& controller, ApiXmlWriter& out, ApiXmlWriter& status) {
    std::unique_ptr<KYX_NVRAM_LOG> log(new (std::nothrow) KYX_NVRAM_LOG{});
    if (!log) return -3;
    const KYX_STATUS answer = KyxGetNvramEventLog(controller.getHandle(), sizeof *log, log.get());
    if (answer != KYX_STS_SUCCESS) {
        status.writeApiResult("KyxGetNvsramEventLog(x, x, x)", answer);
        return -5;
    }
    // The event log is the whole answer, without the ControllerLog element.
    out.getStream().reset();
    kyx::writeNvramEventLog(controller.getControllerId(), *log, out);
    return 0;
}

// Continues the ControllerLog element that getControllerLog has opened, and closes it only on
// success. After a failure the half-written element stays in the stream, and getControllerLog
// empties the buffer.
int readDeadDriveLog(KyxAdapterC& controller, ApiXmlWriter& out, ApiXmlWriter& status) {
    std::unique_ptr<kyx::KyxDeadDriveLog> log(new (std::nothrow) kyx::KyxDeadDriveLog{});
    if (!log) return -3;
    // Goes in as the number of entries the table can hold; the value present after the call is the
    // number handed to the writer.
    DWORD count = kyx::kDeadDriveLogEntries;
    const KYX_STATUS answer = KyxGetDeadDriveLog(controller.getHandle(), &count, log->data());
    if (answer != KYX_STS_SUCCESS) {
        status.writeApiResult("KyxGetDeadDriveLog()", answer);
        return -5;
    }
    out.getStream().writeString("\n");
    kyx::writeDeadDriveEntries(controller.getControllerId(), *log, count, out);
    out.getStream().writeString("</ControllerLog>\n");
    return 0;
}

// Works like readDeadDriveLog, with the drive error table and its own entry limit.
int readDriveErrorTable(KyxAdapterC& controller, ApiXmlWriter& out, ApiXmlWriter& status) {
    std::unique_ptr<kyx::KyxDriveErrorLog> log(new (std::nothrow) kyx::KyxDriveErrorLog{});
    if (!log) return -3;
    DWORD count = kyx::kDriveErrorLogEntries;
    const KYX_STATUS answer = KyxGetDriveErrorTable(controller.getHandle(), &count, log->data());
    if (answer != KYX_STS_SUCCESS) {
        status.writeApiResult("KyxGetDriveErrorTable()", answer);
        return -5;
    }
    out.getStream().writeString("\n");
    kyx::writeDriveErrorEntries(controller.getControllerId(), *log, count, out);
    out.getStream().writeString("</ControllerLog>\n");
    return 0;
}

}  // namespace

// ---- getEvents ------------------------------------------------------------------------------------------

const size_t KyxGetEventsMethod::kMinFixedCapacity =
    (sizeof kEventLogOpen - 1) + kyx::kKyxEventLineMax + (sizeof kEventLogClose - 1) + kStreamSpare;

KyxGetEventsMethod::KyxGetEventsMethod(StorObjectC* owner) : GetEventsMethod(owner) {
    traceConstruct("KyxGetEventsMethod");
}

KyxGetEventsMethod::~KyxGetEventsMethod() { traceDestruct("KyxGetEventsMethod"); }

// Returns 0 when the events ran out or a fixed buffer has no room for another one. In the second
// case the caller gets a complete document and can call again for the rest.
int KyxGetEventsMethod::getEvents(ApiXmlWriter& data, ApiXmlWriter& status) {
    KyxAdapterC* controller = controllerNode(getOwner());
    if (controller == nullptr) {
        status.writeBadParam("Could not find KyxController Object", 0);
        return -2;
    }
    if (!libraryAbove(controller)) {
        status.writeBadParam("Could not find KyxStorLib Object", 0);
        return -2;
    }
    VStream& out = data.getStream();
    // An event drained from the controller can never be read again: into a caller's fixed buffer, poll
    // only while the longest line an event can give and the closing line still fit.
    const bool fixed = out.isFixed();
    const size_t roomPerPoll = kyx::kKyxEventLineMax + (sizeof kEventLogClose - 1);
    // Checked before anything is written or polled, so -14 costs no event. An empty stream needs
    // 11 + 2400 + 12 + 4 = 2427 bytes.
    if (fixed && !fits(out, (sizeof kEventLogOpen - 1) + roomPerPoll)) return -14;
    out.writeString(kEventLogOpen);
    controller->ensureOpen();
    int decoded = 0;
    KYX_STATUS answer = KYX_STS_NO_EVENT;
    // A growing stream is polled until the controller has no more events or the call fails. The
    // opening line is already counted in the stream's length, so only an event line and the
    // closing line are asked for.
    while (!fixed || fits(out, roomPerPoll)) {
        KYX_EVENT_RECORD record{};
        answer = KyxPollForEvent(controller->getHandle(), sizeof record, &record);
        if (answer == KYX_STS_SUCCESS) {
            controller->setFirstPoll(false);
            decoded = kyx::kyxEventToXML(controller->getControllerId(), record, data, 0);
            if (decoded != 0) break;
        } else if (answer == KYX_STS_NO_EVENT && controller->isFirstPoll()) {
            // Right after an open the controller may not have queued what it has to report yet.
            Sleep(kFirstPollWaitMs);
            // Clearing the flag limits the wait to one: the loop polls once more, and a second
            // KYX_STS_NO_EVENT ends it.
            controller->setFirstPoll(false);
        } else {
            break;
        }
    }
    // Every way out of the loop passes here, so events already drained reach the caller in a
    // closed element even when a later poll failed.
    out.writeString(kEventLogClose);
    if (answer == KYX_STS_SUCCESS || answer == KYX_STS_NO_EVENT) return decoded;
    status.writeApiResult("KyxPollForEvent(x,x,x)", answer);
    return -5;
}

// ---- getControllerLog -----------------------------------------------------------------------------------

KyxGetControllerLogMethod::KyxGetControllerLogMethod(StorObjectC* owner) : GetControllerLogMethod(owner) {
    traceConstruct("KyxGetControllerLogMethod");
}

KyxGetControllerLogMethod::~KyxGetControllerLogMethod() { traceDestruct("KyxGetControllerLogMethod"); }

int KyxGetControllerLogMethod::getControllerLog(EnumLogTypeRequest type, char* buffer, unsigned long& length,
                                                ApiXmlWriter& status) {
    // The length is the buffer's capacity on entry and the text's length on return. It is zeroed
    // at once so that every failure reports no text.
    const unsigned long capacity = length;
    length = 0;
    KyxAdapterC* controller = controllerNode(getOwner());
    if (controller == nullptr) {
        status.writeBadParam("Object not an adapter", 0);
        return -2;
    }
    if (!validLogType(type)) {
        status.writeBadParam("Invalid log type", type);
        return -2;
    }
    if (buffer == nullptr || capacity < kMinCapacity) {
        status.writeBadParam("Buffer must be at least 512 bytes in size", 0);
        return -2;
    }
    // The writer works directly in the caller's buffer, so a failure after this point has to blank
    // what was already written.
    ApiXmlWriter out(buffer, capacityOf(capacity));
    VStream& stream = out.getStream();
    stream.writeString("<ControllerLog");
    out.writeUnsigned("controllerID", controller->getControllerId());
    out.writeSigned("type", type);
    out.writeSigned64("time", static_cast<int64_t>(stor::seam::time()));
    stream.writeString(">");
    controller->ensureOpen();
    int result = 0;
    switch (type) {
    // This reader drops the ControllerLog header written above, since its answer is an eventlog
    // document; the other two readers add to that header.
    case LOG_TYPE_NVRAM_EVENTS:
        result = readNvramEventLog(*controller, out, status);
        break;
    case LOG_TYPE_DEAD_DRIVES:
        result = readDeadDriveLog(*controller, out, status);
        break;
    // Only LOG_TYPE_DRIVE_ERRORS can arrive here, because validLogType has refused all other
    // values.
    default:
        result = readDriveErrorTable(*controller, out, status);
        break;
    }
    stream.terminate();
    // Overflow is looked at once, after all writing, and an earlier error code is kept rather than
    // replaced by -14.
    if (result == 0 && stream.isOverflow()) result = -14;
    if (result != 0) {
        // What the buffer holds then is a fragment (or, after an overflow, garbage): nobody may read it.
        buffer[0] = '\0';
        return result;
    }
    length = stream.getLength();
    return 0;
}

// ---- clearControllerLog ---------------------------------------------------------------------------------

KyxClearControllerLogMethod::KyxClearControllerLogMethod(StorObjectC* owner) : ClearControllerLogMethod(owner) {
    traceConstruct("KyxClearControllerLogMethod");
}

KyxClearControllerLogMethod::~KyxClearControllerLogMethod() { traceDestruct("KyxClearControllerLogMethod"); }

// Returns 0 once the controller has accepted the clear, -2 for a wrong owner or type, -6 when no
// read-write handle could be opened, and -5 when the clear itself failed.
int KyxClearControllerLogMethod::clearControllerLog(EnumLogTypeRequest type, ApiXmlWriter& status) {
    KyxAdapterC* controller = controllerNode(getOwner());
    if (controller == nullptr) {
        status.writeBadParam("Object not an adapter", 0);
        return -2;
    }
    if (!validLogType(type)) {
        status.writeBadParam("Invalid log type", type);
        return -2;
    }
    // The handle object stays in scope until the method returns, so it outlives the clear call
    // below. It is given status as well, and nothing more is written here for -6.
    KyxReadWriteHandle handle(controller, &status);
    if (!handle.isOpen()) return -6;
    KYX_STATUS answer = KYX_STS_SUCCESS;
    // Each case sets the name next to its call, so that the shared failure path reports the call
    // that was really made.
    const char* call = nullptr;
    switch (type) {
    case LOG_TYPE_DEAD_DRIVES:
        answer = KyxClearDeadDriveLog(handle.get());
        call = "KyxClearDeadDriveLog()";
        break;
    case LOG_TYPE_DRIVE_ERRORS:
        answer = KyxClearDriveErrorTable(handle.get());
        call = "KyxClearDriveErrorTable()";
        break;
    // Here the remaining type is LOG_TYPE_NVRAM_EVENTS, unlike in getControllerLog, where the
    // default is the drive error table. A type newly allowed by validLogType would land in this
    // branch and reset the event log unless it gets its own case.
    default:
        answer = KyxResetNvramEventLog(handle.get());
        call = "KyxResetNvramEventLog()";
        break;
    }
    if (answer == KYX_STS_SUCCESS) return 0;
    status.writeApiResult(call, answer);
    return -5;
}
