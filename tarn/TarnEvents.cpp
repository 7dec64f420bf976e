/*
 * Fetches a controller's events, numbers and stores them, reacts to some of them, and hands them
 * out as XML or as raw records. Both getEvents overloads first run pollEvents, which continues the
 * numbering found in the event store, reads new entries with QrnGetEvents, stores the valid ones
 * and then passes them to handleEvent for follow-up commands. The overloads then poll the
 * enclosures and read the store back from the requested sequence number on. The event store must
 * exist before any of this, since it is dereferenced unchecked. describeEvent turns the numeric
 * fields into text through the name tables.
 */
#include "tarn/TarnEvents.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "storlib/Debug.h"
#include "storlib/FilterCollection.h"
#include "storlib/StorShMem.h"
#include "tarn/ByteOrder.h"
#include "tarn/QrnCommands.h"
#include "tarn/QrnPages.h"
#include "tarn/TarnAdapter.h"

using namespace tarnbytes;

// ---------------------------------------------------------------------------------------------------
// The command

QrnGetEvents::QrnGetEvents(int adapter, LDPath controllerPath)
    : Win32QuorinCommand(adapter, extendLDPath(controllerPath, LDPath{1, 0, {0}}), kDataSize) {
    // The constructor builds the request and also sends it, so a finished object already holds its
    // result and data; callers start with isOK.
    traceConstruct("QrnGetEvents command");
    Packet p;
    p.direction = kDataIn;
    p.cdb[0] = 0x4D;
    p.cdb[1] = 0;
    // The allocation length, high byte first, equals the size of the data area given to the base
    // class, so the two must change together.
    put16be(p.cdb + 7, kDataSize);
    p.cdbLength = 12;
    p.timeout = 60;
    buildPacket(p);
    Traces t;
    t.inputTitle = "\n\nInput buffer (QrnGetEvents)\n";
    t.inputBytes = 128;
    t.resultFormat = "Result of QrnGetEvents command = %d\n";
    t.outputTitle = "QrnGetEvents (send) data buffer\n";
    t.outputBytes = kDataSize;
    sendTraced(t);
}

QrnGetEvents::~QrnGetEvents() { traceDestruct("QrnGetEvents command"); }

// A failed command counts as 0 entries, which keeps callers from reading a data area that was
// never filled.
int QrnGetEvents::getReportedCount() const { return isOK() ? get16(getData()) : 0; }

int QrnGetEvents::getCount() const {
    const int reported = getReportedCount();
    // The count comes from the controller and bounds the offsets used to copy entries, so it is
    // capped at what the data area is laid out for.
    return reported < kMaxEntries ? reported : kMaxEntries;
}

bool QrnGetEvents::isValidEntry(int i) const {
    // True here means "not known to be garbled", not "present": a failed command or an index out
    // of range also answers true. Callers must keep i below getCount, as pollEvents does.
    if (!isOK() || i < 0 || i >= getCount()) return true;
    TarnControllerEvent event;
    // The entry is copied into a local object because its place in the byte buffer need not be
    // aligned for the structure.
    std::memcpy(&event, getData() + kEntryOffset + kEntrySize * i, sizeof event);
    return event.isValid();
}

void QrnGetEvents::getEntry(int i, TarnEventRecord& out) const {
    // Cleared before the range check, so a bad index leaves a record with `present` 0. The
    // sequence also stays 0 until pollEvents assigns it.
    std::memset(&out, 0, sizeof out);
    if (i < 0 || i >= getCount()) return;
    out.present = 1;
    out.length = TarnEventRecord::kSize;
    std::memcpy(&out.entry, getData() + kEntryOffset + kEntrySize * i, sizeof out.entry);
}

// ---------------------------------------------------------------------------------------------------
// The event XML

namespace {

// Declared apart from its definition because GCC does not accept an attribute in this position on
// a function definition.
void appendf(std::string& out, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

void appendf(std::string& out, const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf answers the length the full text would have had: for 200 only the 159 characters
    // that fit are appended, and for a negative answer nothing is. Text of open length is
    // therefore added with += instead.
    if (n > 0) out.append(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

// Indexed by the event's qualifier, so the order is fixed. The trailing commas separate the parts
// of the description.
const char* const kQualifierNames[] = {
    "SetRecoveredError,",     "SetHardError,",       "SetNonFatalDiskFail,",   "SetFatalDiskFail,",
    "SetFatalBlockFailure,",  "SetNonFatalBlockFailure,", "SetFatalArrayFail,", "SetInformationEvent,",
    "SetErrorLog,",           "SetNonFatalDiskMissing,",  "SetUserFailedDisk,",
};

// Indexed by sense key. Entry 0 has no name and must not be appended, since a null pointer is not
// valid text for std::string; describeEvent tests for it.
const char* const kSenseKeyNames[] = {
    nullptr,          "MgtUpdate,",  "SpareMgt,",   "DeviceEvent,", "InvalidIoctl,",   "DeviceMgt,",
    "ArrayEvent,",    "CodeMgt,",    "BatteryMgt,", "SpareEvent,",  "CacheMgtUpdate,", "ConfigEvent,",
};

// One additional sense code and its text; `withLBA` has the event's block address written after
// the name.
struct CodeName {
    uint8_t code;
    const char* name;
    bool withLBA;
};

// The codes have gaps (41 is followed by 48), so the table is searched, not indexed. The search
// runs to the end, so a repeated code would take its later entry.
const CodeName kCodeNames[] = {
    {0, "UpgradeSuccess", false},
    {1, "VerifyAborted", false},
    {2, "NowSingle", false},
    {3, "NowSpare", false},
    {4, "FailedMove", false},
    {5, "NowMember", false},
    {6, "SpareUnfit", false},
    {7, "NowConfiguredSingle", false},
    {8, "NowUnconfiguredSingle", false},
    {9, "Failed", false},
    {10, "ActionAt", true},
    {11, "ActionFailedAt", true},
    {12, "DataUnderrunOverrun", false},
    {13, "InvalidTarget", false},
    {14, "RecreateAborted", false},
    {15, "ZeroDeviceAborted", false},
    {16, "RecreateStarted", false},
    {17, "RecreateCompleted", false},
    {18, "RecreateFailed", false},
    {19, "VerifyStarted", false},
    {20, "VerifyCompleted", false},
    {21, "VerifyFailed", false},
    {22, "VerifyFailedAt", true},
    {23, "VerifyFixedAt", true},
    {24, "VerifyFixFailedAt", true},
    {25, "ZeroDeviceStarted", false},
    {26, "ZeroDeviceCompleted", false},
    {27, "ZeroDeviceFailed", false},
    {28, "FormatStarted", false},
    {29, "FormatCompleted", false},
    {30, "FormatFailed", false},
    {31, "WriteCompleted", false},
    {32, "StateDirty", false},
    {33, "UpgradeFailed", false},
    {34, "RevertFailed", false},
    {35, "RevertSuccess", false},
    {36, "OutOfResources", false},
    {37, "MovedMember", false},
    {38, "DeviceAdded", false},
    {39, "DeviceRemoved", false},
    {40, "RescanCompleted", false},
    {41, "ReactivateFailed", false},
    {48, "ReactivateStarted", false},
    {49, "ReactivateCompleted", false},
    {50, "CacheAllocationFailed", false},
    {51, "FlushFailed", false},
    {52, "FlushStarted", false},
    {53, "FlushCompleted", false},
    {64, "InvalidCommandOpcode", false},
    {65, "InvalidField", false},
    {81, "ArrayNeedsInitialize", false},
    {82, "ArrayNeedsVerify", false},
    {83, "ArrayNeedsRebuild", false},
    {84, "BackgroundOpsAborted", false},
    {85, "ArrayNeedsVerifyWithAutofix", false},
    {86, "StateDirtyNoVerify", false},
    {87, "ArrayNeedsVerifyWithAutofixNoNotification", false},
    {88, "ArrayNeedsVerifyNoNotification", false},
    {93, "PFAEvent", false},
    {128, "BadBlockRepaired", true},
    {129, "BadBlockFailed", true},
    {130, "DeviceFailed", false},
    {131, "DeviceConfigFailed", false},
    {132, "DeviceInRecovery", false},
    {133, "BatteryFailed", false},
    {134, "WriteCacheDisabled", false},
    {135, "PauseUnpauseCompleted", false},
    {136, "MediumError", false},
    {137, "HotSwapRecreateStarted", false},
    {144, "DeviceDualPorted", false},
    {145, "DeviceCableLoopback", false},
    {146, "AdapterInitializationFailed", false},
};

constexpr uint8_t kStatusCheckCondition = 2;
// With this status the sense key and additional sense code are looked up in the tables above; with
// any other they are printed as plain numbers.
constexpr uint8_t kStatusGenerated = 128;

}  // namespace

// Qualifier 7, status 128, sense key 6 and code 20 give
// "SetInformationEvent,ScsiStatGenerated,ArrayEvent,VerifyCompleted". Values without a name are
// written in hex, so no input is dropped.
std::string describeEvent(const TarnControllerEvent& e) {
    std::string d;
    if (e.qualifier < std::size(kQualifierNames)) {
        d += kQualifierNames[e.qualifier];
    } else {
        appendf(d, "UnknownEvent(0x%02x),", e.qualifier);
    }
    if (e.status == kStatusCheckCondition) {
        d += "ScsiCheckCondition,";
    } else if (e.status == kStatusGenerated) {
        d += "ScsiStatGenerated,";
    } else {
        appendf(d, "UnknownStatus(0x%02x),", e.status);
    }
    if (e.status == kStatusGenerated) {
        if (e.senseKey > 0 && e.senseKey < std::size(kSenseKeyNames)) {
            d += kSenseKeyNames[e.senseKey];
        } else {
            appendf(d, "UnknownSenseKey(0x%02x),", e.senseKey);
        }
        const CodeName* found = nullptr;
        for (const CodeName& c : kCodeNames) {
            if (c.code == e.additionalSenseCode) found = &c;
        }
        if (found == nullptr) {
            appendf(d, "UnknownCode(0x%02x)", e.additionalSenseCode);
        } else {
            d += found->name;
            if (found->withLBA) appendf(d, " LBA 0x%08X", static_cast<unsigned>(e.getLBA()));
        }
    } else {
        appendf(d, "SenseKey(0x%02x),", e.senseKey);
        appendf(d, "ASC(0x%02x)", e.additionalSenseCode);
    }
    // Raw sense bytes are added for recovered errors (0), hard errors (1) and every check
    // condition.
    if (e.qualifier == 0 || e.qualifier == 1 || e.status == kStatusCheckCondition) {
        d += " SenseData( ";
        for (uint8_t b : e.sense) appendf(d, "%02X ", b);
        d += ")";
    }
    return d;
}

// Appends one Event element to `out`. The description goes into an attribute unescaped: it holds
// just table names, hex numbers and plain punctuation, and a new name containing a quote, & or <
// would break the XML.
void formatEvent(const TarnEventRecord& record, std::string& out) {
    const TarnControllerEvent& e = record.entry;
    const std::string description = describeEvent(e);
    if (debugEnabled(kDebugEvents)) std::fprintf(traceStream(), "%s\n", description.c_str());
    char path[129];
    formatLDPath(e.path, path, sizeof path);
    out += "<Event ";
    // Printed as a signed number, so sequences from 0x80000000 on appear negative. The qualifier,
    // status and sense fields are hex without a prefix: 10 appears as "a".
    appendf(out, "Sequence=\"%d\" ", static_cast<int32_t>(record.sequence));
    appendf(out, "Qual=\"%x\" ", e.qualifier);
    out += "LDPath=\"";
    out += path;
    out += "\" ";
    appendf(out, "Status=\"%x\" ", e.status);
    appendf(out, "SenseKey=\"%x\" ", e.senseKey);
    appendf(out, "AdditionalSenseCode=\"%x\" ", e.additionalSenseCode);
    out += "Description=\"";
    out += description;
    out += "\">";
    out += "</Event>";
}

// ---------------------------------------------------------------------------------------------------
// The controller's events

namespace {

// Copies the record out first and then judges it, so `out` is overwritten even when the answer is
// false.
bool readStoredEvent(StorShMem& store, int index, TarnEventRecord& out) {
    GenericRecord stored;
    store.getRecord(stored, index);
    std::memcpy(&out, stored.data, sizeof out);
    return out.entry.isValid();
}

// base extended by tail, false when the two do not fit one path together: an event whose path would
// be cut short must not steer a command to the controller itself.
bool extendFits(LDPath base, LDPath tail, LDPath& out) {
    // The tail's length comes from the controller; testing it alone first keeps an absurd value
    // out of the sum.
    if (tail.length > LDPath::kMaxLength || base.length + tail.length > LDPath::kMaxLength) return false;
    out = extendLDPath(base, tail);
    return true;
}

// Bit 1 of cdb2 becomes the command's third argument and bit 0 its fourth: 3 sets both, 2 just the
// third, 0 neither. Going by the code names in the table, handleEvent sets bit 1 for the verifies
// with autofix and clears bit 0 for those without notification.
void verifyDevice(int adapter, LDPath path, int cdb2) {
    QrnServiceVerifyDevice command(adapter, path, (cdb2 & 2) != 0, (cdb2 & 1) != 0);
    command.send();
}

}  // namespace

// Sends the follow-up an event calls for to the object its path names below the controller. Events
// other than the listed pairs of sense key and code are ignored, and the results of the commands
// are not reported.
void TarnAdapter::handleEvent(const TarnControllerEvent& e) {
    LDPath p;
    if (!extendFits(ldPath, e.path, p)) return;
    const int adapter = getAdapterID();
    const uint8_t k = e.senseKey;
    const uint8_t a = e.additionalSenseCode;
    // Sense key 1 with code 26, ZeroDeviceCompleted: I/O to the named object is let through again.
    if (k == 1 && a == 0x1A) {
        QrnBlockUnblockIO(adapter, p).unblock();
    } else if (k == 6) {
        switch (a) {
        case 0x20: verifyDevice(adapter, p, 2); break;
        case 0x51: {
            // I/O is blocked before the initialization is requested, so that none reaches the
            // array in between. This case does not unblock it; the ZeroDeviceCompleted case above
            // does that for the path it is given.
            QrnBlockUnblockIO(adapter, p).block();
            QrnInitializeArray(adapter, p, 1).send();
            break;
        }
        case 0x52: verifyDevice(adapter, p, 1); break;
        case 0x53: {
            QrnDeviceFuncPage page(adapter, p);
            if (!page.isOK()) break;
            for (uint8_t i = 0; i < 4; ++i) {
                // Only the first of the four members in state 1 is recreated, because the break
                // below ends the loop: states 0, 1, 1, 0 recreate member 1. If its path does not
                // fit, nothing is sent.
                if (page.getMemberState(i) != 1) continue;
                LDPath member;
                if (extendFits(p, LDPath{1, 0, {i}}, member)) QrnRecreateDevice(adapter, member).send();
                break;
            }
            break;
        }
        case 0x55: verifyDevice(adapter, p, 3); break;
        case 0x57: verifyDevice(adapter, p, 2); break;
        case 0x58: verifyDevice(adapter, p, 0); break;
        default: break;
        }
    }
}

Ret TarnAdapter::pollEvents() {
    StorShMem& store = *eventStore;
    uint32_t next = 0;
    const int32_t stored = store.getRecordCount();
    for (int32_t i = 0; i < stored; ++i) {
        TarnEventRecord r;
        // Numbering continues from the last valid record in store order: 5, 6, 7 make the next
        // event 8, and an empty store starts at 0.
        if (readStoredEvent(store, i, r)) next = r.sequence + 1;
    }

    QrnGetEvents command(getAdapterID(), ldPath);
    // Nothing has been stored or handled at this point, so a failed fetch leaves the store as it
    // was.
    if (!command.isOK()) return command.getResult();

    const int n = command.getCount();
    // Events are gathered here and answered after the loop, so every one of them is stored before
    // the first follow-up command goes out.
    std::vector<TarnEventRecord> events;
    for (int i = 0; i < n; ++i) {
        if (!command.isValidEntry(i)) continue;
        TarnEventRecord r;
        command.getEntry(i, r);
        // Numbered after the validity check, so garbled entries leave no gap in the sequence.
        r.sequence = next++;
        // Zeroed so that any part of the data the event does not fill holds no leftover memory.
        GenericRecord g{};
        g.length = TarnEventRecord::kSize;
        g.kind = 0;
        std::memcpy(g.data, &r, sizeof r);
        store.addRecord(g);
        events.push_back(r);
    }
    // Only events that were taken get an answer: an entry the controller garbled names no object.
    for (const TarnEventRecord& r : events) handleEvent(r.entry);
    // The result of the fetch; a follow-up command that fails does not change it.
    return command.getResult();
}

Ret TarnAdapter::getEvents(uint32_t fromSequence, std::string& xml) {
    const Ret polled = pollEvents();
    // Runs even when the controller's poll failed, and before the records are counted below.
    pollEnclosures();
    if (polled.getReturn() != 0) {
        // Callers still receive a well-formed, empty log along with the error. Both branches
        // append to `xml` and keep what it held.
        xml += "<EventLog/>";
        return polled;
    }
    xml += "<EventLog>";
    StorShMem& store = *eventStore;
    const int32_t count = store.getRecordCount();
    for (int32_t i = 0; i < count; ++i) {
        TarnEventRecord r;
        // The bound is inclusive: fromSequence 8 gives event 8 and later ones. Invalid records are
        // skipped.
        if (readStoredEvent(store, i, r) && r.sequence >= fromSequence) formatEvent(r, xml);
    }
    xml += "</EventLog>";
    return polled;
}

// Polls and filters like the XML form, but on failure leaves `records` untouched; otherwise it
// appends to it.
Ret TarnAdapter::getEvents(uint32_t fromSequence, std::vector<GenericRecord>& records) {
    const Ret polled = pollEvents();
    pollEnclosures();
    if (polled.getReturn() != 0) return polled;
    StorShMem& store = *eventStore;
    const int32_t count = store.getRecordCount();
    for (int32_t i = 0; i < count; ++i) {
        TarnEventRecord r;
        if (!readStoredEvent(store, i, r) || r.sequence < fromSequence) continue;
        GenericRecord g;
        // Fetched again because the decoded event serves just for filtering, while the caller gets
        // the whole stored record, length and kind included.
        store.getRecord(g, i);
        records.push_back(g);
    }
    return polled;
}
