#include "tarncfg/FailureText.h"

#include <cstdint>
#include <cstdio>

#include "storlib/Ret.h"
#include "tarncfg/CliSettings.h"

namespace {

constexpr int64_t kAnyApi = INT64_MIN;

// One text for a code, or for a range of codes that name a drive by its place (code - first): "%s" stands
// for the drive.
struct CodeText {
    int64_t first;
    int64_t count;
    const char* text;
    // A step's cause when the failed request's answer carries none of its own (no transport error, no sense
    // data); the controller's refusal when not given.
    const char* cause = nullptr;
    // An answer's API return, for return codes whose meaning the API return sets apart.
    int64_t api = kAnyApi;
};

struct CallTexts {
    LibraryCall call;
    // The call changes the controller, and takes its changes back when it fails.
    bool changes;
    // The unsigned return of a failed step.
    std::vector<CodeText> steps;
    // The API return of a -2 answer: a check made before anything was sent.
    std::vector<CodeText> checks;
    // Return codes the call gives a meaning of its own.
    std::vector<CodeText> answers;
    // The signed return: what could not be taken back.
    std::vector<CodeText> leftOvers;
    // The call names its failed step in every failed answer, not only in a refused request or one that did
    // not reach the controller: the step is looked up whatever the return code.
    bool stepInEveryAnswer = false;
};

// The Tarn library's step and check numbers, as its operations document them.
const CallTexts kCalls[] = {
    {LibraryCall::CreateLogicalDrive,
     true,
     {{20, 1, "writing the new logical drive's record to its drives"},
      {30, 1, "defining the logical drive"},
      {40, 1, "defining its member drives"},
      {50, 1, "setting its write cache"},
      {60, 1, "blocking host I/O for its initialization"},
      {61, 1, "starting its initialization"},
      {62, 1, "setting its initialization priority"}},
     {{0, 1, "the controller's function page could not be read"},
      {1, 1, "no drives were given"},
      {2, 1, "the controller does not offer this RAID level"},
      {3, 1, "the controller does not take this number of drives for this RAID level"},
      {5, 1, "a drive is not a hard drive of the controller"},
      {6, 1, "a drive is not ready (it is in use or a hot spare)"},
      {7, 1, "a drive is too small"},
      {8, 1, "a drive carries an operating-system partition"},
      {9, 1, "a drive does not answer"},
      {11, 1, "the controller does not take this stripe size"},
      {12, 1, "the drives' chunks differ in size"},
      {13, 1, "no unique id was free for the new logical drive"},
      {19, 1, "host I/O to the drives could not be blocked"}},
     {{Ret::kNotSupported, 1, "the controller does not offer this RAID level"}},
     {{70, 1, "the new logical drive, which could not be deleted again"},
      {80, 20, "the record %s carried before"},
      {100, 20, "host I/O to %s, which stays blocked"}}},
    {LibraryCall::DeleteLogicalDrive,
     true,
     {{1, 1, "reading its task"},
      {2, 1, "stopping its task"},
      {3, 1, "blocking host I/O to it"},
      {4, 1, "setting its drives' write cache"},
      {5, 1, "the controller's delete"},
      {100, 100, "reading the record of %s"},
      {200, 100, "reading block 0 of %s"},
      {300, 100, "clearing the record of %s"},
      {400, 100, "clearing block 0 of %s"},
      {500, 100, "reading the record of its dedicated hot spare"},
      {600, 100, "releasing its dedicated hot spare"},
      {700, 100, "clearing the record of its dedicated hot spare"}},
     {},
     {{Ret::kTaskNotStopped, 1, "its task did not stop in time"},
      {Ret::kNoLibrary, 1, "its task could not be read"}},
     {{1000, 1, "host I/O to it, which stays blocked"},
      {1100, 100, "the record of %s, which is empty now"},
      {1200, 100, "block 0 of %s, which is zeroed now"},
      {1300, 100, "the record of its dedicated hot spare, which is empty now"},
      {1400, 100, "its dedicated hot spare, which the controller no longer uses"}}},
    {LibraryCall::CreateGlobalSpare,
     true,
     {{0, 1, "the controller making it a hot spare"},
      {1, 1, "blocking host I/O to the drive"},
      {2, 1, "writing the spare's record to the drive"}},
     {{8, 1, "the drive carries an operating-system partition"}, {9, 1, "the drive does not answer"}},
     {{Ret::kNotSupported, 1, "the controller takes no global hot spares"},
      {-8, 1, "the controller's limit of global hot spares is reached"}},
     {{1, 1, "host I/O to the drive, which stays blocked"}, {2, 1, "the record the drive carried before"}}},
    {LibraryCall::CreateDedicatedSpare,
     true,
     {{0, 1, "the controller making it a hot spare"},
      {1, 1, "blocking host I/O to the drive"},
      {20, 20, "writing the logical drive's record to %s"},
      {30, 1, "writing the spare's record to the drive"}},
     {{5, 1, "a member listed in the logical drive's record has no drive"},
      {6, 1, "the drive is not free"},
      {7, 1, "a member of the logical drive is larger than the drive"},
      {8, 1, "the drive carries an operating-system partition"},
      {9, 1, "the drive does not answer"},
      {14, 1, "the logical drive's record could not be read"},
      {15, 1, "the logical drive's record is a spare's record"}},
     {{Ret::kNotSupported, 1, "the controller takes no dedicated hot spares"},
      {-8, 1, "the logical drive's record has no room for a hot spare"}},
     {}},
    {LibraryCall::DeleteSpare,
     true,
     {{0, 1, "the controller releasing the spare"},
      {1, 1, "the controller releasing the spare"},
      {2, 1, "clearing the spare's record"},
      {3, 1, "the controller releasing the spare"},
      {4, 1, "clearing the spare's record"},
      {10, 20, "writing its logical drive's record to %s"}},
     {{5, 1, "its logical drive's record and members do not match"},
      {9, 1, "the drive does not answer"},
      {14, 1, "a record could not be read"},
      {16, 1, "the drive's record and its logical drive's record do not name each other"}},
     {{Ret::kNotSupported, 1, "the controller takes no hot spares of this kind"}},
     {{2, 1, "the spare's record, which is empty now"},
      {3, 1, "the spare, which the controller no longer uses"},
      {10, 20, "the record of %s"}}},
    {LibraryCall::RebuildDrive,
     false,
     {},
     {},
     {{Ret::kNoSuchObject, 1, "the drive is not a failed member the controller can rebuild"},
      {Ret::kNotSupported, 1, "the controller does not rebuild drives on request"}},
     {}},
    {LibraryCall::GetConfiguration,
     false,
     {},
     {},
     {{Ret::kNoMemory, 1, "the configuration is larger than a backup holds"}},
     {}},
    {LibraryCall::SetConfiguration,
     true,
     {},
     {{21, 1, "the controller does not read this configuration"},
      {22, 1, "no free drive fits it"},
      {23, 1, "its logical drive was not rebuilt"},
      {24, 1, "it lists more members than it holds"},
      {25, 1, "the controller could not be read whole again to find its rebuilt logical drive"}},
     {},
     {}},
    {LibraryCall::Rescan, false, {}, {}, {}, {}},
    {LibraryCall::UpgradeControllerFirmware,
     false,
     {{1, 1, "reading the controller's flash information"},
      {2, 1, "writing the image", "the controller did not take it"},
      {3, 1, "reading the image back", "the controller did not answer"}},
     {{23, 1, "the image's PCI identity differs from the controller's"},
      {24, 1, "the image is not one this controller takes (a check its flash demands failed)"},
      {26, 1, "the controller's copy differs from the image"},
      {27, 1, "the file is not a valid firmware image"}},
     {{27, 1, "the image file cannot be opened"},
      {Ret::kNotSupported, 1, "the controller's flash is busy", nullptr, 22},
      {Ret::kNotSupported, 1, "the controller's flash part is not one that can be written", nullptr, 23},
      {Ret::kNotSupported, 1, "the controller takes no firmware images"}},
     {},
     true},
    {LibraryCall::UpgradeEnclosureFirmware,
     false,
     {{1, 1, "reading the enclosure's download status", "the enclosure did not answer with it"},
      {2, 1, "pausing the enclosure's I/O for the download"},
      {3, 1, "sending a piece of the image", "the enclosure did not take it"},
      {4, 1, "reading the enclosure's download status after a piece", "the enclosure did not answer with it"},
      {5, 1, "reading the enclosure's download status while it stored the image",
       "the enclosure did not answer with it"}},
     {{27, 1, "the image file cannot be read, is empty, or holds 1 MiB or more"}},
     {{Ret::kNotSupported, 1, "the device takes no firmware images"},
      {Ret::kDownloadBusy, 1, "a download to the enclosure is already under way"}},
     {},
     true},
    {LibraryCall::PassThrough,
     false,
     {},
     {},
     {{Ret::kNoSuchObject, 1, "the device is not one the controller passes commands to"},
      {Ret::kNotSupported, 1, "the library passes no commands to devices"}},
     {}},
    {LibraryCall::ReadTask,
     false,
     {},
     {},
     {{Ret::kNoSuchObject, 1, "the logical drive is not in the library's view"}},
     {}},
    {LibraryCall::ReadConfiguration,
     false,
     {},
     {},
     {{Ret::kNoSuchObject, 1, "the controller's answer held nothing usable"}},
     {}},
};

const CallTexts& textsOf(LibraryCall call) {
    for (const CallTexts& t : kCalls) {
        if (t.call == call) return t;
    }
    return kCalls[0];
}

// The row for the code (and API return), or null.
const CodeText* rowOf(const std::vector<CodeText>& table, int64_t code, int64_t api = kAnyApi) {
    for (const CodeText& row : table) {
        if (code < row.first || code >= row.first + row.count) continue;
        if (row.api != kAnyApi && row.api != api) continue;
        return &row;
    }
    return nullptr;
}

// The text for the code into `out`, with the drive of a range filled in; false when the table has none.
bool lookUp(const std::vector<CodeText>& table, int64_t code, const DriveNames& drives, std::string& out,
            int64_t api = kAnyApi) {
    const CodeText* row = rowOf(table, code, api);
    if (row == nullptr) return false;
    const size_t place = static_cast<size_t>(code - row->first);
    std::string drive = place < drives.size() ? drives[place] : "member " + std::to_string(place + 1);
    char text[256];
    snprintf(text, sizeof text, row->text, drive.c_str());
    out = text;
    return true;
}

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%02Xh", value);
    return text;
}

std::string refusedWithSense(const Ret& r) {
    return "the controller refused it (sense key " + hex(r.getSenseKey()) + ", ASC " + hex(r.getSenseCode()) +
           ", ASCQ " + hex(r.getSenseCodeQualifier()) + ")";
}

std::string notDelivered(const Ret& r) {
    return "the request did not reach the controller (error " + std::to_string(r.getIOCTLReturn()) + ")";
}

// Whether the answer is the failed request's own: refused by the controller or never delivered.
bool sentAndFailed(const Ret& r) {
    return r.getReturn() == Ret::kRejected || r.getReturn() == Ret::kTransportFailure;
}

std::string causeOf(const CallTexts& t, const Ret& r, const DriveNames& drives, const CodeText* step) {
    std::string text;
    switch (r.getReturn()) {
        case Ret::kRejected:
            if (r.getSenseKey() != 0) return refusedWithSense(r);
            return "the controller refused it (status " + hex(uint32_t(r.getAPIReturn())) + ")";
        case Ret::kTransportFailure:
            return notDelivered(r);
        case Ret::kDownloadError:
            // The enclosure's own download status rides in the unsigned return.
            return "the enclosure reported a download error (status " + hex(r.getUnsignedReturn()) + ")";
        default:
            break;
    }
    // A step that failed as a request under another return code: its answer keeps the request's words.
    if (step != nullptr) {
        if (r.getIOCTLReturn() != 0) return notDelivered(r);
        if (r.getSenseKey() != 0) return refusedWithSense(r);
        return step->cause != nullptr ? step->cause : "the controller refused it";
    }
    if (r.getReturn() == Ret::kNoSuchObject) {
        if (lookUp(t.checks, r.getAPIReturn(), drives, text)) return text;
        if (lookUp(t.answers, r.getReturn(), drives, text, r.getAPIReturn())) return text;
        return "the controller no longer shows what it names";
    }
    if (lookUp(t.answers, r.getReturn(), drives, text, r.getAPIReturn())) return text;
    return "the library answered " + std::to_string(r.getReturn());
}

// The row of the step that failed, or null when the answer names none.
const CodeText* failedStep(const CallTexts& t, const Ret& r) {
    // A download error's unsigned return is the enclosure's status, not a step.
    if (r.getReturn() == Ret::kDownloadError) return nullptr;
    if (!sentAndFailed(r) && !t.stepInEveryAnswer) return nullptr;
    return rowOf(t.steps, r.getUnsignedReturn());
}

}  // namespace

std::string driveName(int channel, int device) {
    return "drive " + std::to_string(channel) + "," + std::to_string(device);
}

std::string failureText(LibraryCall call, const Ret& ret, const DriveNames& drives) {
    const CallTexts& t = textsOf(call);
    // A check made before anything was sent, or an answer of the library's own, names no step.
    const CodeText* step = failedStep(t, ret);
    const std::string cause = causeOf(t, ret, drives, step);
    std::string stepText;
    if (step == nullptr || !lookUp(t.steps, ret.getUnsignedReturn(), drives, stepText)) return ": " + cause;
    return " at " + stepText + ": " + cause;
}

std::string leftOverText(LibraryCall call, const Ret& ret, const DriveNames& drives) {
    const CallTexts& t = textsOf(call);
    if (!t.changes || ret.getSignedReturn() == 0) return "";
    std::string text;
    if (lookUp(t.leftOvers, ret.getSignedReturn(), drives, text)) return text;
    return "a change it made (" + std::to_string(ret.getSignedReturn()) + ")";
}

void reportFailure(const std::string& what, LibraryCall call, const Ret& ret, const DriveNames& drives) {
    FILE* out = cliOut();
    const std::string text = failureText(call, ret, drives);
    fprintf(out, "%s failed%s.\n", what.c_str(), text.c_str());
    if (!textsOf(call).changes) return;
    const std::string left = leftOverText(call, ret, drives);
    if (left.empty()) {
        fputs("Nothing was changed.\n", out);
    } else {
        fprintf(out, "What it had changed was put back, except %s.\n", left.c_str());
    }
}

Ret recordFailure(const Ret& restoreAnswer) {
    Ret r = restoreAnswer;
    r.setSignedReturn(0);
    if (r.getIOCTLReturn() != 0) {
        r.setReturn(Ret::kTransportFailure);
    } else if (r.getSenseKey() != 0 || r.getUnsignedReturn() != 0) {
        r.setReturn(Ret::kRejected);
    } else {
        r.setReturn(Ret::kNoSuchObject);
    }
    return r;
}
