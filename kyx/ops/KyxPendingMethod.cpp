/*
 * Builds a method object from a name alone: the constructor looks the name up in a fixed list,
 * hands the answer to ApiMethod as the destructive flag, and execute ignores its arguments and
 * returns kNotSupported.
 */
#include "kyx/ops/KyxPendingMethod.h"

#include <cstring>

#include "storlib/Debug.h"

namespace {

// The operations whose method objects are destructive (every operation is valid in context).
bool destructiveOperation(const char* name) {
    static const char* const destructive[] = {
        "addDrivesToDiskSet", "initializeHardDrive", "getControllerLog", "clearControllerLog", "scsiPassThru",
        "pauseResumeIO", "testAllSpares", "downHardDrive", "upgradeControllerFirmware", "setCopybackEnabled",
        "isControllerPaused", "createCandidateSpare", "setLogicalDriveState", "snapshot", "diskDiagnostic",
        "controllerDiagnostic"};
    // The comparison is exact and case-sensitive, so a name spelt differently falls through to
    // false and is flagged as not destructive.
    for (const char* d : destructive)
        if (std::strcmp(d, name) == 0) return true;
    return false;
}

}  // namespace

KyxPendingMethod::KyxPendingMethod(const char* name, StorObjectC* owner)
    : ApiMethod(name, owner, destructiveOperation(name), true) {
    traceConstruct("KyxPendingMethod");
}

KyxPendingMethod::~KyxPendingMethod() { traceDestruct("KyxPendingMethod"); }

int KyxPendingMethod::execute(ApiParameterReader&, ApiXmlWriter&, ApiXmlWriter&) { return kNotSupported; }
