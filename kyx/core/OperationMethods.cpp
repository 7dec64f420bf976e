/*
 * Turns the XML request of an operation into typed arguments and hands them to the method that
 * carries the operation out, whose return code becomes the result of execute. An execute method
 * gets a reader over the request, a writer for result data and one for status messages. The usual
 * path is to empty the data, refuse a request without text, pick out param attributes through the
 * helpers below, convert them and make the call. Scanning uses the reader up, so no execute method
 * scans twice: the parameters it needs are gathered in one pass.
 */
#include "kyx/core/OperationMethods.h"

#include <cstring>
#include <initializer_list>

#include "kyx/core/ApiParameterReader.h"
#include "kyx/core/ApiXmlWriter.h"
#include "storlib/Addr.h"
#include "storlib/Debug.h"
#include "storlib/LogicalDriveSpec.h"

namespace {

// Result of operations that are known by name but not carried out, such as snapshot and
// scsiPassThru. No status message goes with it.
constexpr int kNotOffered = -1;
// Result for a request without text or with a required parameter missing. Only the paths through
// badParam also write a message to the status; the others return the bare code.
constexpr int kBadRequest = -2;
// Result when the data writer has no buffer to write into, as tested by withoutBuffer.
constexpr int kDataOverflow = -14;

using Reader = ApiParameterReader;

// The reader stands on one attribute at a time, so both names have to match: an attribute called
// "name" on some other element, a chunk for instance, does not count as a parameter.
bool isParam(const Reader& reader, const char* name) {
    return Serializable::sameName(reader.getElementName(), "param") &&
           Serializable::sameName(reader.getAttributeName(), name);
}

// Scans to the first param attribute of that name; the reader then stands on it.
bool findFirst(Reader& reader, const char* name) {
    // Tokens passed on the way are used up. After a hit the caller must read the value before
    // moving on, and after a miss the reader is at the end. This suits operations with a single
    // parameter; those with more use readLast or a loop of their own.
    while (reader.next()) {
        if (isParam(reader, name)) return true;
    }
    return false;
}

// One parameter of a whole-request scan: the last occurrence counts.
struct Last {
    // The name is kept as a pointer, not copied; the callers pass string literals.
    explicit Last(const char* name) : name(name) {}
    // Conversion happens on each call and uses value as it stands, which is null until the
    // parameter was seen. Callers therefore test found before calling u.
    uint32_t u() const { return SimpleXmlReader::parseUnsigned(value); }
    int32_t s() const { return SimpleXmlReader::parseSigned(value); }
    const char* name;
    bool found = false;
    const char* value = nullptr;  // lives in the request text
};

// Reads the whole request; true when it held any token.
bool readLast(Reader& reader, std::initializer_list<Last*> params) {
    // Each token is compared with all wanted parameters, so their order in the request does not
    // matter. A repeated parameter overwrites the earlier one: taskID 3 followed by taskID 5
    // leaves 5. The return value only says that there were tokens; whether a certain parameter was
    // among them is told by its found flag.
    bool any = false;
    while (reader.next()) {
        any = true;
        for (Last* p : params) {
            if (isParam(reader, p->name)) {
                p->found = true;
                p->value = reader.getAttributeValue();
            }
        }
    }
    return any;
}

// Resets the stream of a writer, so that the data answer starts from nothing and a failing
// operation leaves no older content behind.
void empty(ApiXmlWriter& writer) { writer.getStream().reset(); }

bool withoutBuffer(const ApiXmlWriter& writer) { return writer.getStream().getText() == nullptr; }

// Writes the message and returns the code in one step, which lets callers refuse a request with a
// single return statement.
int badParam(ApiXmlWriter& status, const char* message) {
    status.writeBadParam(message, 0);
    return kBadRequest;
}

// fix and doOemCheck: only "false" and "0" turn the flag off.
bool flagOf(const char* text) {
    // The comparison is exact and the default is on: "0" and "false" give false, while "False",
    // "no", an empty text and a missing value all give true.
    return !(text != nullptr && (std::strcmp(text, "false") == 0 || std::strcmp(text, "0") == 0));
}

// The address list of spares and disk sets: one working address, its ids set by param attributes; once
// every id of the set has been seen since the last entry, a copy is appended. So one param element may
// carry a whole entry, or the ids of an entry may be spread over consecutive elements.
class AddrListReader {
public:
    // Drives take adapterID, channelID and deviceID; logical drives adapterID and logicalDriveID.
    explicit AddrListReader(bool drives) : drives(drives) {}

    // Fed with every token of the request; those that are not ids of the chosen set are ignored.
    // The ids may come in any order. For drives, adapterID 1, channelID 0, deviceID 4 appends one
    // address at the third token. An id repeated before the entry is complete overwrites the first
    // value.
    void take(const Reader& reader) {
        if (isParam(reader, "adapterID")) {
            working.setAdapterID(reader.toUnsigned());
            seenAdapter = true;
        } else if (drives && isParam(reader, "channelID")) {
            working.setChannelID(reader.toUnsigned());
            seenChannel = true;
        } else if (drives && isParam(reader, "deviceID")) {
            working.setDeviceID(reader.toUnsigned());
            seenDevice = true;
        } else if (!drives && isParam(reader, "logicalDriveID")) {
            working.setLogicalDriveID(reader.toUnsigned());
            seenLogicalDrive = true;
        }
        // Which flags count depends on the set: adapter, channel and device for drives, adapter
        // and logical drive otherwise.
        const bool complete = seenAdapter && (drives ? seenChannel && seenDevice : seenLogicalDrive);
        if (complete) {
            list.push_back(working);
            // Clearing the flags makes the next entry bring its full set of ids again, adapterID
            // included. The working address can keep its old values, because each id of the set is
            // overwritten before the next copy is appended. An entry still incomplete when the
            // request ends is dropped.
            seenAdapter = seenChannel = seenDevice = seenLogicalDrive = false;
        }
    }

    // Refers to the list inside this object, so the caller must copy it or use it while the reader
    // object lives.
    const AddrCollection& getList() const { return list; }

private:
    // Fixed for the life of the object; one list never mixes drives and logical drives.
    bool drives;
    Addr working;
    bool seenAdapter = false;
    bool seenChannel = false;
    bool seenDevice = false;
    bool seenLogicalDrive = false;
    AddrCollection list;
};

// Reads the request to its end, so no other parameter can be fetched afterwards. The list is
// returned by value, as the local AddrListReader ends here. It is empty when no entry was
// completed, and the caller decides whether that is an error.
AddrCollection readAddrList(Reader& reader, bool drives) {
    AddrListReader list(drives);
    while (reader.next()) list.take(reader);
    return list.getList();
}

}  // namespace

// The constructors that follow share one shape: they pass the operation name, the owner and two
// flags to ApiMethod and then trace. The second flag is true for all of them, but the first one
// varies, so check it when copying a constructor as a pattern.
BuildConfigMethod::BuildConfigMethod(StorObjectC* owner) : ApiMethod("buildConfig", owner, false, true) {
    traceConstruct("BuildConfigMethod");
}

BuildConfigMethod::~BuildConfigMethod() { traceDestruct("BuildConfigMethod"); }

GetControllerCountMethod::GetControllerCountMethod(StorObjectC* owner)
    : ApiMethod("getControllerCount", owner, false, true) {
    traceConstruct("GetControllerCountMethod");
}

GetControllerCountMethod::~GetControllerCountMethod() { traceDestruct("GetControllerCountMethod"); }

SynchronizeLogicalDriveMethod::SynchronizeLogicalDriveMethod(StorObjectC* owner)
    : ApiMethod("synchronizeLogicalDrive", owner, false, true) {
    traceConstruct("SynchronizeLogicalDriveMethod");
}

SynchronizeLogicalDriveMethod::~SynchronizeLogicalDriveMethod() {
    traceDestruct("SynchronizeLogicalDriveMethod");
}

DeleteLogicalDriveMethod::DeleteLogicalDriveMethod(StorObjectC* owner)
    : ApiMethod("deleteLogicalDrive", owner, false, true) {
    traceConstruct("DeleteLogicalDriveMethod");
}

DeleteLogicalDriveMethod::~DeleteLogicalDriveMethod() { traceDestruct("DeleteLogicalDriveMethod"); }

SetLogicalDriveNameMethod::SetLogicalDriveNameMethod(StorObjectC* owner)
    : ApiMethod("setLogicalDriveName", owner, false, true) {
    traceConstruct("SetLogicalDriveNameMethod");
}

SetLogicalDriveNameMethod::~SetLogicalDriveNameMethod() { traceDestruct("SetLogicalDriveNameMethod"); }

CreateLogicalDriveMethod::CreateLogicalDriveMethod(StorObjectC* owner)
    : ApiMethod("createLogicalDrive", owner, false, true) {
    traceConstruct("CreateLogicalDriveMethod");
}

CreateLogicalDriveMethod::~CreateLogicalDriveMethod() { traceDestruct("CreateLogicalDriveMethod"); }

GetEventsMethod::GetEventsMethod(StorObjectC* owner) : ApiMethod("getEvents", owner, false, true) {
    traceConstruct("GetEventsMethod");
}

GetEventsMethod::~GetEventsMethod() { traceDestruct("GetEventsMethod"); }

GetTasksMethod::GetTasksMethod(StorObjectC* owner) : ApiMethod("getTasks", owner, false, true) {
    traceConstruct("GetTasksMethod");
}

GetTasksMethod::~GetTasksMethod() { traceDestruct("GetTasksMethod"); }

SetTaskPriorityMethod::SetTaskPriorityMethod(StorObjectC* owner)
    : ApiMethod("setTaskPriority", owner, false, true) {
    traceConstruct("SetTaskPriorityMethod");
}

SetTaskPriorityMethod::~SetTaskPriorityMethod() { traceDestruct("SetTaskPriorityMethod"); }

AbortTaskMethod::AbortTaskMethod(StorObjectC* owner) : ApiMethod("abortTask", owner, false, true) {
    traceConstruct("AbortTaskMethod");
}

AbortTaskMethod::~AbortTaskMethod() { traceDestruct("AbortTaskMethod"); }

CreateGlobalSpareMethod::CreateGlobalSpareMethod(StorObjectC* owner)
    : ApiMethod("createGlobalSpare", owner, false, true) {
    traceConstruct("CreateGlobalSpareMethod");
}

CreateGlobalSpareMethod::~CreateGlobalSpareMethod() { traceDestruct("CreateGlobalSpareMethod"); }

CreateDedicatedSpareMethod::CreateDedicatedSpareMethod(StorObjectC* owner)
    : ApiMethod("createDedicatedSpare", owner, false, true) {
    traceConstruct("CreateDedicatedSpareMethod");
}

CreateDedicatedSpareMethod::~CreateDedicatedSpareMethod() { traceDestruct("CreateDedicatedSpareMethod"); }

DeleteSpareMethod::DeleteSpareMethod(StorObjectC* owner) : ApiMethod("deleteSpare", owner, false, true) {
    traceConstruct("DeleteSpareMethod");
}

DeleteSpareMethod::~DeleteSpareMethod() { traceDestruct("DeleteSpareMethod"); }

SetDeviceStateMethod::SetDeviceStateMethod(StorObjectC* owner)
    : ApiMethod("setDeviceState", owner, false, true) {
    traceConstruct("SetDeviceStateMethod");
}

SetDeviceStateMethod::~SetDeviceStateMethod() { traceDestruct("SetDeviceStateMethod"); }

IdentifyDeviceMethod::IdentifyDeviceMethod(StorObjectC* owner)
    : ApiMethod("identifyDevice", owner, false, true) {
    traceConstruct("IdentifyDeviceMethod");
}

IdentifyDeviceMethod::~IdentifyDeviceMethod() { traceDestruct("IdentifyDeviceMethod"); }

SetStripeSizeMethod::SetStripeSizeMethod(StorObjectC* owner)
    : ApiMethod("setStripeSize", owner, false, true) {
    traceConstruct("SetStripeSizeMethod");
}

SetStripeSizeMethod::~SetStripeSizeMethod() { traceDestruct("SetStripeSizeMethod"); }

IncreaseLogicalDriveSizeMethod::IncreaseLogicalDriveSizeMethod(StorObjectC* owner)
    : ApiMethod("increaseLogicalDriveSize", owner, false, true) {
    traceConstruct("IncreaseLogicalDriveSizeMethod");
}

IncreaseLogicalDriveSizeMethod::~IncreaseLogicalDriveSizeMethod() {
    traceDestruct("IncreaseLogicalDriveSizeMethod");
}

ModifyLogicalDriveMethod::ModifyLogicalDriveMethod(StorObjectC* owner)
    : ApiMethod("modifyLogicalDrive", owner, false, true) {
    traceConstruct("ModifyLogicalDriveMethod");
}

ModifyLogicalDriveMethod::~ModifyLogicalDriveMethod() { traceDestruct("ModifyLogicalDriveMethod"); }

SetAlarmStateMethod::SetAlarmStateMethod(StorObjectC* owner)
    : ApiMethod("setAlarmState", owner, false, true) {
    traceConstruct("SetAlarmStateMethod");
}

SetAlarmStateMethod::~SetAlarmStateMethod() { traceDestruct("SetAlarmStateMethod"); }

SetLogicalDriveCacheMethod::SetLogicalDriveCacheMethod(StorObjectC* owner)
    : ApiMethod("setLogicalDriveCache", owner, false, true) {
    traceConstruct("SetLogicalDriveCacheMethod");
}

SetLogicalDriveCacheMethod::~SetLogicalDriveCacheMethod() { traceDestruct("SetLogicalDriveCacheMethod"); }

SyncRescanMethod::SyncRescanMethod(StorObjectC* owner) : ApiMethod("syncRescan", owner, false, true) {
    traceConstruct("SyncRescanMethod");
}

SyncRescanMethod::~SyncRescanMethod() { traceDestruct("SyncRescanMethod"); }

AsyncRescanMethod::AsyncRescanMethod(StorObjectC* owner) : ApiMethod("asyncRescan", owner, false, true) {
    traceConstruct("AsyncRescanMethod");
}

AsyncRescanMethod::~AsyncRescanMethod() { traceDestruct("AsyncRescanMethod"); }

InitializeLogicalDriveMethod::InitializeLogicalDriveMethod(StorObjectC* owner)
    : ApiMethod("initializeLogicalDrive", owner, false, true) {
    traceConstruct("InitializeLogicalDriveMethod");
}

InitializeLogicalDriveMethod::~InitializeLogicalDriveMethod() {
    traceDestruct("InitializeLogicalDriveMethod");
}

StartBatteryCalibrationMethod::StartBatteryCalibrationMethod(StorObjectC* owner)
    : ApiMethod("startBatteryCalibration", owner, false, true) {
    traceConstruct("StartBatteryCalibrationMethod");
}

StartBatteryCalibrationMethod::~StartBatteryCalibrationMethod() {
    traceDestruct("StartBatteryCalibrationMethod");
}

SetControllerDataScrubbingMethod::SetControllerDataScrubbingMethod(StorObjectC* owner)
    : ApiMethod("setControllerDataScrubbing", owner, false, true) {
    traceConstruct("SetControllerDataScrubbingMethod");
}

SetControllerDataScrubbingMethod::~SetControllerDataScrubbingMethod() {
    traceDestruct("SetControllerDataScrubbingMethod");
}

SetControllerDataScrubbingRateMethod::SetControllerDataScrubbingRateMethod(StorObjectC* owner)
    : ApiMethod("setControllerDataScrubbingRate", owner, false, true) {
    traceConstruct("SetControllerDataScrubbingRateMethod");
}

SetControllerDataScrubbingRateMethod::~SetControllerDataScrubbingRateMethod() {
    traceDestruct("SetControllerDataScrubbingRateMethod");
}

StartHardDriveTaskMethod::StartHardDriveTaskMethod(StorObjectC* owner)
    : ApiMethod("startHardDriveTask", owner, false, true) {
    traceConstruct("StartHardDriveTaskMethod");
}

StartHardDriveTaskMethod::~StartHardDriveTaskMethod() { traceDestruct("StartHardDriveTaskMethod"); }

RestartLogicalDriveMigrationMethod::RestartLogicalDriveMigrationMethod(StorObjectC* owner)
    : ApiMethod("restartLogicalDriveMigration", owner, false, true) {
    traceConstruct("RestartLogicalDriveMigrationMethod");
}

RestartLogicalDriveMigrationMethod::~RestartLogicalDriveMigrationMethod() {
    traceDestruct("RestartLogicalDriveMigrationMethod");
}

CreateDiskSetMethod::CreateDiskSetMethod(StorObjectC* owner)
    : ApiMethod("createDiskSet", owner, false, true) {
    traceConstruct("CreateDiskSetMethod");
}

CreateDiskSetMethod::~CreateDiskSetMethod() { traceDestruct("CreateDiskSetMethod"); }

// The first flag is true here, unlike the other disk set operations, which pass false.
AddDrivesToDiskSetMethod::AddDrivesToDiskSetMethod(StorObjectC* owner)
    : ApiMethod("addDrivesToDiskSet", owner, true, true) {
    traceConstruct("AddDrivesToDiskSetMethod");
}

AddDrivesToDiskSetMethod::~AddDrivesToDiskSetMethod() { traceDestruct("AddDrivesToDiskSetMethod"); }

RemoveDrivesFromDiskSetMethod::RemoveDrivesFromDiskSetMethod(StorObjectC* owner)
    : ApiMethod("removeDrivesFromDiskSet", owner, false, true) {
    traceConstruct("RemoveDrivesFromDiskSetMethod");
}

RemoveDrivesFromDiskSetMethod::~RemoveDrivesFromDiskSetMethod() {
    traceDestruct("RemoveDrivesFromDiskSetMethod");
}

SetDiskSetOwnershipMethod::SetDiskSetOwnershipMethod(StorObjectC* owner)
    : ApiMethod("setDiskSetOwnership", owner, false, true) {
    traceConstruct("SetDiskSetOwnershipMethod");
}

SetDiskSetOwnershipMethod::~SetDiskSetOwnershipMethod() { traceDestruct("SetDiskSetOwnershipMethod"); }

SetDiskSetNameMethod::SetDiskSetNameMethod(StorObjectC* owner)
    : ApiMethod("setDiskSetName", owner, false, true) {
    traceConstruct("SetDiskSetNameMethod");
}

SetDiskSetNameMethod::~SetDiskSetNameMethod() { traceDestruct("SetDiskSetNameMethod"); }

SetDiskSetSpareEnabledMethod::SetDiskSetSpareEnabledMethod(StorObjectC* owner)
    : ApiMethod("setDiskSetSpareEnabled", owner, false, true) {
    traceConstruct("SetDiskSetSpareEnabledMethod");
}

SetDiskSetSpareEnabledMethod::~SetDiskSetSpareEnabledMethod() {
    traceDestruct("SetDiskSetSpareEnabledMethod");
}

DeleteDiskSetMethod::DeleteDiskSetMethod(StorObjectC* owner)
    : ApiMethod("deleteDiskSet", owner, false, true) {
    traceConstruct("DeleteDiskSetMethod");
}

DeleteDiskSetMethod::~DeleteDiskSetMethod() { traceDestruct("DeleteDiskSetMethod"); }

DeleteAllArraysMethod::DeleteAllArraysMethod(StorObjectC* owner)
    : ApiMethod("deleteAllArrays", owner, false, true) {
    traceConstruct("DeleteAllArraysMethod");
}

DeleteAllArraysMethod::~DeleteAllArraysMethod() { traceDestruct("DeleteAllArraysMethod"); }

// From this constructor to the last one, the first flag is true.
InitializeHardDriveMethod::InitializeHardDriveMethod(StorObjectC* owner)
    : ApiMethod("initializeHardDrive", owner, true, true) {
    traceConstruct("InitializeHardDriveMethod");
}

InitializeHardDriveMethod::~InitializeHardDriveMethod() { traceDestruct("InitializeHardDriveMethod"); }

GetControllerLogMethod::GetControllerLogMethod(StorObjectC* owner)
    : ApiMethod("getControllerLog", owner, true, true) {
    traceConstruct("GetControllerLogMethod");
}

GetControllerLogMethod::~GetControllerLogMethod() { traceDestruct("GetControllerLogMethod"); }

ClearControllerLogMethod::ClearControllerLogMethod(StorObjectC* owner)
    : ApiMethod("clearControllerLog", owner, true, true) {
    traceConstruct("ClearControllerLogMethod");
}

ClearControllerLogMethod::~ClearControllerLogMethod() { traceDestruct("ClearControllerLogMethod"); }

ScsiPassThruMethod::ScsiPassThruMethod(StorObjectC* owner) : ApiMethod("scsiPassThru", owner, true, true) {
    traceConstruct("ScsiPassThruMethod");
}

ScsiPassThruMethod::~ScsiPassThruMethod() { traceDestruct("ScsiPassThruMethod"); }

PauseResumeIOMethod::PauseResumeIOMethod(StorObjectC* owner) : ApiMethod("pauseResumeIO", owner, true, true) {
    traceConstruct("PauseResumeIOMethod");
}

PauseResumeIOMethod::~PauseResumeIOMethod() { traceDestruct("PauseResumeIOMethod"); }

TestAllSparesMethod::TestAllSparesMethod(StorObjectC* owner) : ApiMethod("testAllSpares", owner, true, true) {
    traceConstruct("TestAllSparesMethod");
}

TestAllSparesMethod::~TestAllSparesMethod() { traceDestruct("TestAllSparesMethod"); }

DownHardDriveMethod::DownHardDriveMethod(StorObjectC* owner) : ApiMethod("downHardDrive", owner, true, true) {
    traceConstruct("DownHardDriveMethod");
}

DownHardDriveMethod::~DownHardDriveMethod() { traceDestruct("DownHardDriveMethod"); }

UpgradeControllerFirmwareMethod::UpgradeControllerFirmwareMethod(StorObjectC* owner)
    : ApiMethod("upgradeControllerFirmware", owner, true, true) {
    traceConstruct("UpgradeControllerFirmwareMethod");
}

UpgradeControllerFirmwareMethod::~UpgradeControllerFirmwareMethod() {
    traceDestruct("UpgradeControllerFirmwareMethod");
}

SetCopybackEnabledMethod::SetCopybackEnabledMethod(StorObjectC* owner)
    : ApiMethod("setCopybackEnabled", owner, true, true) {
    traceConstruct("SetCopybackEnabledMethod");
}

SetCopybackEnabledMethod::~SetCopybackEnabledMethod() { traceDestruct("SetCopybackEnabledMethod"); }

IsControllerPausedMethod::IsControllerPausedMethod(StorObjectC* owner)
    : ApiMethod("isControllerPaused", owner, true, true) {
    traceConstruct("IsControllerPausedMethod");
}

IsControllerPausedMethod::~IsControllerPausedMethod() { traceDestruct("IsControllerPausedMethod"); }

CreateCandidateSpareMethod::CreateCandidateSpareMethod(StorObjectC* owner)
    : ApiMethod("createCandidateSpare", owner, true, true) {
    traceConstruct("CreateCandidateSpareMethod");
}

CreateCandidateSpareMethod::~CreateCandidateSpareMethod() { traceDestruct("CreateCandidateSpareMethod"); }

SetLogicalDriveStateMethod::SetLogicalDriveStateMethod(StorObjectC* owner)
    : ApiMethod("setLogicalDriveState", owner, true, true) {
    traceConstruct("SetLogicalDriveStateMethod");
}

SetLogicalDriveStateMethod::~SetLogicalDriveStateMethod() { traceDestruct("SetLogicalDriveStateMethod"); }

SnapshotMethod::SnapshotMethod(StorObjectC* owner) : ApiMethod("snapshot", owner, true, true) {
    traceConstruct("SnapshotMethod");
}

SnapshotMethod::~SnapshotMethod() { traceDestruct("SnapshotMethod"); }

DiskDiagnosticMethod::DiskDiagnosticMethod(StorObjectC* owner)
    : ApiMethod("diskDiagnostic", owner, true, true) {
    traceConstruct("DiskDiagnosticMethod");
}

DiskDiagnosticMethod::~DiskDiagnosticMethod() { traceDestruct("DiskDiagnosticMethod"); }

ControllerDiagnosticMethod::ControllerDiagnosticMethod(StorObjectC* owner)
    : ApiMethod("controllerDiagnostic", owner, true, true) {
    traceConstruct("ControllerDiagnosticMethod");
}

ControllerDiagnosticMethod::~ControllerDiagnosticMethod() { traceDestruct("ControllerDiagnosticMethod"); }

// ---- execute of each operation ------------------------------------------------------------------------

int BuildConfigMethod::execute(Reader&, ApiXmlWriter&, ApiXmlWriter& status) { return buildConfig(status); }

int GetControllerCountMethod::execute(Reader&, ApiXmlWriter& data, ApiXmlWriter& status) {
    // Tested before any work is done, since the count could not be returned without a buffer.
    if (withoutBuffer(data)) return kDataOverflow;
    unsigned long count = 0;
    const int result = getControllerCount(count, status);
    // A failed call still produces a controllerCount parameter. Setting the count back to 0 keeps
    // a half-filled value out of the answer.
    if (result != 0) count = 0;
    empty(data);
    data.writeParam("controllerCount", count);
    return result;
}

int SynchronizeLogicalDriveMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    if (withoutBuffer(data)) return kDataOverflow;
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    // The parameter has to be present, but its value is read generously through flagOf: fix="0"
    // and fix="false" mean false, and any other text means true.
    if (!findFirst(reader, "fix")) return badParam(status, "Must pass in fix variable");
    return synchronizeLogicalDrive(flagOf(reader.getAttributeValue()), status);
}

int DeleteLogicalDriveMethod::execute(Reader&, ApiXmlWriter& data, ApiXmlWriter& status) {
    if (withoutBuffer(data)) return kDataOverflow;
    // The request is not looked at, as this operation takes no parameters. Unlike in most methods
    // here, the data is emptied after the call and not before it.
    const int result = deleteLogicalDrive(status);
    empty(data);
    return result;
}

int SetLogicalDriveNameMethod::execute(Reader& reader, ApiXmlWriter&, ApiXmlWriter& status) {
    if (!reader.hasText()) return kBadRequest;
    // A missing name is not refused at this point: null is passed on, and setLogicalDriveName has
    // to deal with it. If the name occurs more than once, the first one counts, because the scan
    // stops there.
    const char* name = findFirst(reader, "name") ? reader.getAttributeValue() : nullptr;
    return setLogicalDriveName(name, status);
}

int CreateLogicalDriveMethod::execute(Reader& reader, ApiXmlWriter&, ApiXmlWriter& status) {
    if (!reader.hasText()) return kBadRequest;
    LogicalDriveSpec spec;
    // Parsing is left to the reader, which fills the default-constructed spec with both params and
    // chunk elements; no field is checked here before the call.
    reader.readLogicalDriveSpec(spec);
    return createLogicalDrive(spec, status);
}

int GetEventsMethod::execute(Reader&, ApiXmlWriter& data, ApiXmlWriter& status) {
    // The data must be emptied first, because getEvents receives the same writer for its own
    // output. The request is ignored.
    empty(data);
    return getEvents(data, status);
}

int GetTasksMethod::execute(Reader&, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    return getTasks(data, status);
}

int SetTaskPriorityMethod::execute(Reader& reader, ApiXmlWriter&, ApiXmlWriter& status) {
    if (!reader.hasText()) return kBadRequest;
    Last id("taskID"), priority("taskPriority");
    const bool any = readLast(reader, {&id, &priority});
    // A request with text but without tokens gets the same message as one that lacks taskID. If
    // both parameters are missing, only taskID is reported.
    if (!any || !id.found) return badParam(status, "Must pass in taskID variable");
    if (!priority.found) return badParam(status, "Must pass in priorityLevel variable");
    return setTaskPriority(id.u(), priority.u(), status);
}

int AbortTaskMethod::execute(Reader& reader, ApiXmlWriter&, ApiXmlWriter& status) {
    if (!reader.hasText()) return kBadRequest;
    Last id("taskID");
    // Refused by code alone, without a status message, unlike setTaskPriority.
    if (!readLast(reader, {&id}) || !id.found) return kBadRequest;
    return abortTask(id.u(), status);
}

int CreateGlobalSpareMethod::execute(Reader& reader, ApiXmlWriter&, ApiXmlWriter& status) {
    // The request must have text, although nothing is read from it: the operation takes no
    // parameters.
    if (!reader.hasText()) return kBadRequest;
    return createGlobalSpare(status);
}

int CreateDedicatedSpareMethod::execute(Reader& reader, ApiXmlWriter&, ApiXmlWriter& status) {
    if (!reader.hasText()) return kBadRequest;
    // With false the list is made of logical drive addresses, not hard drives. The sequence
    // adapterID 1, logicalDriveID 0, adapterID 1, logicalDriveID 2 gives two entries, while a
    // channelID or deviceID is skipped.
    const AddrCollection drives = readAddrList(reader, false);
    // Also reached when ids were present but never formed a complete pair, for example
    // logicalDriveID without adapterID.
    if (drives.size() == 0) return kBadRequest;
    return createDedicatedSpare(drives, status);
}

int DeleteSpareMethod::execute(Reader& reader, ApiXmlWriter&, ApiXmlWriter& status) {
    if (!reader.hasText()) return kBadRequest;
    return deleteSpare(status);
}

int SetDeviceStateMethod::execute(Reader& reader, ApiXmlWriter&, ApiXmlWriter& status) {
    if (!reader.hasText()) return kBadRequest;
    Last state("deviceState");
    // The return value can be ignored: in a request without tokens found stays false and the next
    // test refuses it.
    readLast(reader, {&state});
    if (!state.found) return badParam(status, "Must pass in deviceState variable");
    // The number is cast to the enum as it is; no check against the known states takes place here.
    return setDeviceState(static_cast<EnumPhysicalDeviceState>(state.u()), status);
}

int IdentifyDeviceMethod::execute(Reader& reader, ApiXmlWriter&, ApiXmlWriter& status) {
    if (!reader.hasText()) return kBadRequest;
    Last option("enumOption");
    readLast(reader, {&option});
    // As in setDeviceState, only the presence of the parameter is checked, and the number is cast
    // without a range test.
    if (!option.found) return badParam(status, "Must pass in enumOption variable");
    return identifyDevice(static_cast<EnumIdentifyOption>(option.u()), status);
}

int SetStripeSizeMethod::execute(Reader& reader, ApiXmlWriter&, ApiXmlWriter& status) {
    if (!reader.hasText()) return kBadRequest;
    if (!findFirst(reader, "stripeSize")) return kBadRequest;
    // Works on the attribute findFirst stopped at, so nothing may move the reader between the two
    // calls.
    const int32_t size = reader.toSigned();
    // 1 is the "not set" stripe size, never a size a drive can take.
    if (size == 1) return kBadRequest;
    return setStripeSize(static_cast<EnumStripeSize>(size), status);
}

int IncreaseLogicalDriveSizeMethod::execute(Reader& reader, ApiXmlWriter&, ApiXmlWriter& status) {
    if (!reader.hasText()) return kBadRequest;
    // The chunk elements read as for a new logical drive; of the params only taskPriority counts here.
    LogicalDriveSpec spec;
    // Set before the request is read, so that 2 applies when the request names no taskPriority and
    // a given value replaces it.
    spec.taskPriority = 2;
    reader.readLogicalDriveSpec(spec);
    return increaseLogicalDriveSize(spec.getChunks(), static_cast<EnumPriorityLevel>(spec.taskPriority),
                                    status);
}

int ModifyLogicalDriveMethod::execute(Reader& reader, ApiXmlWriter&, ApiXmlWriter& status) {
    if (!reader.hasText()) return kBadRequest;
    LogicalDriveSpec spec;
    // Same parsing as for createLogicalDrive, but the whole spec goes to modifyLogicalDrive, where
    // increaseLogicalDriveSize takes only chunks and priority.
    reader.readLogicalDriveSpec(spec);
    return modifyLogicalDrive(spec, status);
}

int SetAlarmStateMethod::execute(Reader& reader, ApiXmlWriter&, ApiXmlWriter& status) {
    if (!reader.hasText()) return kBadRequest;
    if (!findFirst(reader, "alarmStateIN")) return kBadRequest;
    // The position in this table decides the value: index i becomes i + 1, so "ALARM_QUIET" at
    // index 2 is passed on as 3. Reordering the names would change what a request does, and a new
    // name also needs the loop limit raised.
    static const char* const names[] = {"ALARM_ENABLED", "ALARM_DISABLED", "ALARM_QUIET", "ALARM_SOUND"};
    const char* text = reader.getAttributeValue();
    for (int i = 0; i < 4; ++i) {
        if (Serializable::sameName(text, names[i]))
            return setAlarmState(static_cast<EnumAlarmState>(i + 1), status);
    }
    // A text that matches none of the names ends here, without a status message.
    return kBadRequest;
}

int SetLogicalDriveCacheMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    if (withoutBuffer(data)) return kDataOverflow;
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    Last readMode("readCacheSetting"), writeMode("writeCacheSetting");
    // Both settings are collected before either is checked, so they may come in any order. When
    // both are missing, the message names readCacheSetting.
    readLast(reader, {&readMode, &writeMode});
    if (!readMode.found) return badParam(status, "Must pass in readCacheSetting variable");
    if (!writeMode.found) return badParam(status, "Must pass in writeCacheSetting variable");
    return setLogicalDriveCache(static_cast<EnumLogicalDriveCacheMode>(readMode.u()),
                                static_cast<EnumLogicalDriveCacheMode>(writeMode.u()), status);
}

int SyncRescanMethod::execute(Reader&, ApiXmlWriter& data, ApiXmlWriter& status) {
    // Takes no parameters, so neither the request nor its absence matters; the same holds for
    // asyncRescan and startBatteryCalibration.
    empty(data);
    return syncRescan(status);
}

int AsyncRescanMethod::execute(Reader&, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    return asyncRescan(status);
}

int InitializeLogicalDriveMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    Last highBlocks("highBlocks"), lowBlocks("lowBlocks"), highOffset("highOffset"), lowOffset("lowOffset"),
        multiplier("blockMultiplier");
    // One pass gathers all five values, whatever their order in the request.
    readLast(reader, {&highBlocks, &lowBlocks, &highOffset, &lowOffset, &multiplier});
    // The checks stop at the first missing parameter in this order, so a caller who leaves out
    // several learns of them one at a time.
    if (!highBlocks.found) return badParam(status, "Must pass in highBlocks variable");
    if (!lowBlocks.found) return badParam(status, "Must pass in lowBlocks variable");
    if (!highOffset.found) return badParam(status, "Must pass in highOffset variable");
    if (!lowOffset.found) return badParam(status, "Must pass in lowOffset variable");
    if (!multiplier.found) return badParam(status, "Must pass in blockMultiplier variable");
    // The high and low parts are handed over as separate 32-bit numbers; they are not joined into
    // one value here.
    return initializeLogicalDrive(highBlocks.u(), lowBlocks.u(), highOffset.u(), lowOffset.u(),
                                  multiplier.u(), status);
}

int StartBatteryCalibrationMethod::execute(Reader&, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    return startBatteryCalibration(status);
}

int SetControllerDataScrubbingMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    if (!findFirst(reader, "verify")) return badParam(status, "Must pass in verify variable");
    // The opposite default to flagOf: only a match with "true" turns scrubbing on, so verify="1"
    // turns it off.
    return setControllerDataScrubbing(Serializable::sameName(reader.getAttributeValue(), "true"), status);
}

int SetControllerDataScrubbingRateMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    // A missing taskPriority is not an error here; it becomes 0, just as if the request had said
    // so.
    const int32_t priority = findFirst(reader, "taskPriority") ? reader.toSigned() : 0;
    return setControllerDataScrubbingRate(static_cast<EnumPriorityLevel>(priority), status);
}

int StartHardDriveTaskMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    const int32_t task = findFirst(reader, "hdtask") ? reader.toSigned() : 0;
    // 0 stands for "no task", so a missing hdtask and an explicit 0 are refused with the same
    // message. Any other number is passed on.
    if (task == 0) return badParam(status, "No task specified");
    return startHardDriveTask(static_cast<EnumHardDriveTask>(task), status);
}

int RestartLogicalDriveMigrationMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    return restartLogicalDriveMigration(status);
}

int CreateDiskSetMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    AddrListReader drives(true);
    const char* label = nullptr;
    // Addresses and label are picked up in the same loop, since readAddrList would run to the end
    // of the request and leave no label to find. The label may stand before, between or after the
    // addresses.
    while (reader.next()) {
        drives.take(reader);
        // The last label counts. Without one the pointer stays null and is passed on like that.
        if (isParam(reader, "label")) label = reader.getAttributeValue();
    }
    // An empty drive list is not refused here, in contrast to createDedicatedSpare; the call
    // receives it as it is.
    return createDiskSet(drives.getList(), label, status);
}

int AddDrivesToDiskSetMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    // With true, an entry needs adapterID, channelID and deviceID. Should none be complete,
    // addDrivesToDiskSet gets an empty list; removeDrivesFromDiskSet is called in the same way.
    return addDrivesToDiskSet(readAddrList(reader, true), status);
}

int RemoveDrivesFromDiskSetMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    return removeDrivesFromDiskSet(readAddrList(reader, true), status);
}

int SetDiskSetOwnershipMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    Last owner("owner");
    // The last owner in the request counts, and a missing one is refused without a message.
    if (!readLast(reader, {&owner}) || !owner.found) return kBadRequest;
    return setDiskSetOwnership(static_cast<EnumClusterState>(owner.u()), status);
}

int SetDiskSetNameMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    Last name("name");
    // The name is required, whereas setLogicalDriveName lets a missing one through as null.
    if (!readLast(reader, {&name}) || !name.found) return kBadRequest;
    return setDiskSetName(name.value, status);
}

int SetDiskSetSpareEnabledMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    Last enabled("spareEnabled");
    if (!readLast(reader, {&enabled}) || !enabled.found) return kBadRequest;
    // Read as a number, not as a word: 0 disables, and any other number enables.
    return setDiskSetSpareEnabled(enabled.u() != 0, status);
}

int DeleteDiskSetMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    // The text is only required to exist; which disk set is meant does not come from parameters
    // read here. deleteAllArrays and initializeHardDrive treat their request the same way.
    if (!reader.hasText()) return kBadRequest;
    return deleteDiskSet(status);
}

int DeleteAllArraysMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    return deleteAllArrays(status);
}

int InitializeHardDriveMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    return initializeHardDrive(status);
}

int GetControllerLogMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter&) {
    empty(data);
    // The operation is not carried out. The request only decides which code comes back, so a
    // request without text is still told apart as a bad one.
    return reader.hasText() ? kNotOffered : kBadRequest;
}

int ClearControllerLogMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    // Without a logType the request falls back to 7.
    const int32_t type = findFirst(reader, "logType") ? reader.toSigned() : 7;
    return clearControllerLog(static_cast<EnumLogTypeRequest>(type), status);
}

int ScsiPassThruMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter&) {
    empty(data);
    return reader.hasText() ? kNotOffered : kBadRequest;
}

int PauseResumeIOMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    // A missing timeout is passed on as 0 and cannot be told from an explicit 0.
    const uint32_t timeout = findFirst(reader, "timeout") ? reader.toUnsigned() : 0;
    return pauseResumeIO(timeout, status);
}

int TestAllSparesMethod::execute(Reader&, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    unsigned long count = 0;
    return testAllSpares(count, status);
}

int DownHardDriveMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    // The order matters: the value is only read once findFirst has stopped at forceDown. If the
    // parameter is missing or 0, force is false.
    const bool force = findFirst(reader, "forceDown") && reader.toSigned() != 0;
    return downHardDrive(force, status);
}

int UpgradeControllerFirmwareMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    // The starting values apply to whatever the loop does not set: an empty file name and the
    // check switched on.
    const char* fileName = "";
    bool oemCheck = true;
    while (reader.next()) {
        if (isParam(reader, "baseFilename")) {
            const char* value = reader.getAttributeValue();
            // A null value is turned into an empty text, so upgradeControllerFirmware does not
            // receive a null name.
            fileName = value != nullptr ? value : "";
            break;
        }
        if (isParam(reader, "doOemCheck")) {
            oemCheck = flagOf(reader.getAttributeValue());
            break;
        }
    }
    return upgradeControllerFirmware(fileName, oemCheck, status);
}

int SetCopybackEnabledMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    // Numeric like forceDown: a missing bEnable or a value of 0 turns copyback off.
    const bool enable = findFirst(reader, "bEnable") && reader.toSigned() != 0;
    return setCopybackEnabled(enable, status);
}

int IsControllerPausedMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    bool paused = false;
    const int result = isControllerPaused(paused, status);
    // Written whatever the result is. When the call fails without setting paused, the answer reads
    // false, so a caller has to look at the return code before trusting it.
    data.writeParam("isControllerPaused", paused);
    return result;
}

int CreateCandidateSpareMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    return createCandidateSpare(status);
}

int SetLogicalDriveStateMethod::execute(Reader& reader, ApiXmlWriter& data, ApiXmlWriter& status) {
    empty(data);
    if (!reader.hasText()) return kBadRequest;
    // Without a state parameter the request means state 2, which makes an otherwise empty request
    // a valid one.
    const int32_t state = findFirst(reader, "state") ? reader.toSigned() : 2;
    return setLogicalDriveState(static_cast<EnumLogicalDeviceState>(state), status);
}

int SnapshotMethod::execute(Reader&, ApiXmlWriter& data, ApiXmlWriter&) {
    empty(data);
    // Returned with or without request text, unlike getControllerLog and scsiPassThru, which check
    // for it first. diskDiagnostic and controllerDiagnostic answer in the same way.
    return kNotOffered;
}

int DiskDiagnosticMethod::execute(Reader&, ApiXmlWriter& data, ApiXmlWriter&) {
    empty(data);
    return kNotOffered;
}

int ControllerDiagnosticMethod::execute(Reader&, ApiXmlWriter& data, ApiXmlWriter&) {
    empty(data);
    return kNotOffered;
}
