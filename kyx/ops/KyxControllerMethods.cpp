/*
 * Carries out operations on a whole controller by turning each into calls of the KYX library. The
 * usual path is that controllerTarget finds the controller behind the method object, a
 * KyxReadWriteHandle is opened for the length of the call, the library is called, and a status
 * other than KYX_STS_SUCCESS leaves through refused. Two pieces of state live on the controller
 * object between calls: the saved read-write handle, which ties a pause to its later resume, and
 * the rescan-active flag, set by an asynchronous rescan and by a pause. The paused query opens
 * nothing and uses the handle the controller already has.
 */
#include "kyx/ops/KyxControllerMethods.h"

#include <memory>
#include <new>
#include <vector>

#include "kyx/api/kyxapi.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/PhysicalDeviceC.h"
#include "kyx/ops/KyxAdapterC.h"
#include "kyx/ops/KyxDeviceMethods.h"
#include "kyx/ops/KyxRoutines.h"
#include "storlib/Debug.h"
#include "storlib/SCSICommand.h"

namespace {

// Results of the methods below, where 0 is success. The header states these numbers as part of
// each method's behaviour, so a changed value has to be changed there too.
constexpr int kNotSupported = -1;
constexpr int kBadTarget = -2;
constexpr int kNoMemory = -3;
constexpr int kRefused = -5;
constexpr int kNoHandle = -6;
constexpr int kException = -13;

// The alarm and battery methods report the first text, the others the second. Both stand for the
// same failed check in controllerTarget.
constexpr const char* kNotAdapter = "Could not find KyxAdapter";
constexpr const char* kNotController = "Could not find KyxController";

// The method's controller, or null after writing the message.
KyxAdapterC* controllerTarget(const ApiMethod& method, const char* message, ApiXmlWriter& status) {
    // Both tests must pass: the object has to report the class name "KyxController" and also
    // really be a KyxAdapterC. A missing owner, another class name and a failed cast all end as
    // null with one message, so callers only return kBadTarget and write nothing more.
    StorObjectC* owner = method.getOwner();
    auto* controller =
        owner != nullptr && owner->isInstanceOf("KyxController") ? dynamic_cast<KyxAdapterC*>(owner) : nullptr;
    if (controller == nullptr) status.writeBadParam(message, 0);
    return controller;
}

// Hands back kRefused so that a caller can report and leave in one statement. The call text goes
// into the output, so it names the library call that failed and not the method.
int refused(ApiXmlWriter& status, const char* call, KYX_STATUS result) {
    status.writeApiResult(call, result);
    return kRefused;
}

KYX_STATUS setAlarm(KYX_HANDLE handle, DWORD operation, DWORD word0, DWORD word1 = 0) {
    // The request starts zeroed, so words not set here reach the library as 0. It lives only for
    // the duration of the call.
    KYX_ALARM_REQUEST request{};
    request.words[0] = word0;
    request.words[1] = word1;
    return KyxAlarm(handle, operation, &request);
}

// Shared body of both rescans. The mode goes where pauseResumeIO passes its seconds: 0 makes the
// same library call as a resume and 1 the same as a one-second pause, but on a handle opened for
// this call and not on the saved one. The active flag is set only once the controller has accepted
// the call, so a refused rescan leaves it as it was.
int rescan(const ApiMethod& method, DWORD mode, bool markActive, ApiXmlWriter& status) {
    KyxAdapterC* controller = controllerTarget(method, kNotController, status);
    if (controller == nullptr) return kBadTarget;
    KyxReadWriteHandle handle(controller, &status);
    if (!handle.isOpen()) return kNoHandle;
    const KYX_STATUS result = KyxPauseResumeIo(handle.get(), mode);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxPauseResumeIo(x,x)", result);
    if (markActive) controller->setAsyncRescanActive(true);
    return 0;
}

// The spares below a node: hard drives only (arrays list their members again, logical drives hold chunks).
void sparesBelow(StorObjectC* node, std::vector<HardDriveC*>& spares) {
    // Walks the tree depth first and appends to the list without clearing it. Skipping arrays
    // keeps a drive from being listed twice and so from being tested and counted twice. The
    // pointers still belong to the tree, so the list must not outlive it.
    for (StorObjectC* child : node->getChildList()) {
        if (child->isInstanceOf("HardDrive")) {
            auto* drive = static_cast<HardDriveC*>(child);
            // Types 1 and 2 are the global and dedicated spares; a drive of another type is passed
            // over.
            if (drive->getSpareType() == 1 || drive->getSpareType() == 2) spares.push_back(drive);
        } else if (!child->isInstanceOf("Array") && !child->isInstanceOf("LogicalDrive")) {
            sparesBelow(child, spares);
        }
    }
}

}  // namespace

// ---- setAlarmState --------------------------------------------------------------------------------------

KyxSetAlarmStateMethod::KyxSetAlarmStateMethod(StorObjectC* owner) : SetAlarmStateMethod(owner) {
    traceConstruct("KyxSetAlarmStateMethod");
}

KyxSetAlarmStateMethod::~KyxSetAlarmStateMethod() { traceDestruct("KyxSetAlarmStateMethod"); }

int KyxSetAlarmStateMethod::setAlarmState(EnumAlarmState state, ApiXmlWriter& status) {
    KyxAdapterC* controller = controllerTarget(*this, kNotAdapter, status);
    if (controller == nullptr) return kBadTarget;
    // The range test relies on ENABLED being the lowest state and SOUND the highest. It runs
    // before a handle is opened, and it leaves only QUIET and SOUND for the default branch of the
    // switch.
    if (state < ALARM_STATE_ENABLED || state > ALARM_STATE_SOUND) {
        status.writeBadParam("Invalid Alarm State", 0);
        return kBadTarget;
    }
    KyxReadWriteHandle handle(controller, &status);
    if (!handle.isOpen()) return kNoHandle;
    KYX_STATUS result = KYX_STS_SUCCESS;
    switch (state) {
    case ALARM_STATE_ENABLED: result = setAlarm(handle.get(), KYX_ALARM_SET_ENABLE, 1); break;
    case ALARM_STATE_DISABLED: result = setAlarm(handle.get(), KYX_ALARM_SET_ENABLE, 0); break;
    default:
        // A disabled alarm can neither sound nor be silenced.
        if (controller->getAlarmState() == ALARM_STATE_DISABLED) {
            // Sounding a disabled alarm therefore takes two calls, SET_ENABLE with 1 and then
            // SET_SOUND. If the first is refused, the break skips the second and the refusal is
            // reported below.
            result = setAlarm(handle.get(), KYX_ALARM_SET_ENABLE, 1);
            if (result != KYX_STS_SUCCESS) break;
        }
        // Silencing sends 0 in the first word. Sounding sends 1 with all bits set in the second
        // word, which makes the sound continuous.
        result = state == ALARM_STATE_QUIET ? setAlarm(handle.get(), KYX_ALARM_SET_SOUND, 0)
                                            : setAlarm(handle.get(), KYX_ALARM_SET_SOUND, 1, 0xFFFFFFFFu);
        break;
    }
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxAlarm(x,x,x)", result);
    return 0;
}

// ---- syncRescan, asyncRescan ----------------------------------------------------------------------------

KyxSyncRescanMethod::KyxSyncRescanMethod(StorObjectC* owner) : SyncRescanMethod(owner) {
    traceConstruct("KyxSyncRescanMethod");
}

KyxSyncRescanMethod::~KyxSyncRescanMethod() { traceDestruct("KyxSyncRescanMethod"); }

int KyxSyncRescanMethod::syncRescan(ApiXmlWriter& status) { return rescan(*this, 0, false, status); }

KyxAsyncRescanMethod::KyxAsyncRescanMethod(StorObjectC* owner) : AsyncRescanMethod(owner) {
    traceConstruct("KyxAsyncRescanMethod");
}

KyxAsyncRescanMethod::~KyxAsyncRescanMethod() { traceDestruct("KyxAsyncRescanMethod"); }

int KyxAsyncRescanMethod::asyncRescan(ApiXmlWriter& status) { return rescan(*this, 1, true, status); }

// ---- startBatteryCalibration ----------------------------------------------------------------------------

KyxStartBatteryCalibrationMethod::KyxStartBatteryCalibrationMethod(StorObjectC* owner)
    : StartBatteryCalibrationMethod(owner) {
    traceConstruct("KyxStartBatteryCalibrationMethod");
}

KyxStartBatteryCalibrationMethod::~KyxStartBatteryCalibrationMethod() {
    traceDestruct("KyxStartBatteryCalibrationMethod");
}

int KyxStartBatteryCalibrationMethod::startBatteryCalibration(ApiXmlWriter& status) {
    KyxAdapterC* controller = controllerTarget(*this, kNotAdapter, status);
    if (controller == nullptr) return kBadTarget;
    KyxReadWriteHandle handle(controller, &status);
    if (!handle.isOpen()) return kNoHandle;
    // The call takes a request buffer, but nothing is read back from it here.
    KYX_NVRAM_REQUEST scratch{};
    const KYX_STATUS result = KyxNvram(handle.get(), KYX_NVO_START_BATT_RECONDITION, &scratch);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxNvram(x, KYX_NVO_START_BATT_RECONDITION, x)", result);
    return 0;
}

// ---- setControllerDataScrubbing, setControllerDataScrubbingRate -----------------------------------------

KyxSetControllerDataScrubbingMethod::KyxSetControllerDataScrubbingMethod(StorObjectC* owner)
    : SetControllerDataScrubbingMethod(owner) {
    traceConstruct("KyxSetControllerDataScrubbingMethod");
}

KyxSetControllerDataScrubbingMethod::~KyxSetControllerDataScrubbingMethod() {
    traceDestruct("KyxSetControllerDataScrubbingMethod");
}

int KyxSetControllerDataScrubbingMethod::setControllerDataScrubbing(bool verify, ApiXmlWriter& status) {
    KyxAdapterC* controller = controllerTarget(*this, kNotController, status);
    if (controller == nullptr) return kBadTarget;
    KyxReadWriteHandle handle(controller, &status);
    if (!handle.isOpen()) return kNoHandle;
    const KYX_STATUS result = KyxVerifyContainer(handle.get(), verify ? 1 : 0);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxVerifyContainer(x,x)", result);
    return 0;
}

KyxSetControllerDataScrubbingRateMethod::KyxSetControllerDataScrubbingRateMethod(StorObjectC* owner)
    : SetControllerDataScrubbingRateMethod(owner) {
    traceConstruct("KyxSetControllerDataScrubbingRateMethod");
}

KyxSetControllerDataScrubbingRateMethod::~KyxSetControllerDataScrubbingRateMethod() {
    traceDestruct("KyxSetControllerDataScrubbingRateMethod");
}

int KyxSetControllerDataScrubbingRateMethod::setControllerDataScrubbingRate(EnumPriorityLevel priority,
                                                                            ApiXmlWriter& status) {
    KyxAdapterC* controller = controllerTarget(*this, kNotController, status);
    if (controller == nullptr) return kBadTarget;
    KyxReadWriteHandle handle(controller, &status);
    if (!handle.isOpen()) return kNoHandle;
    // Priorities low, medium and high, which are 0, 1 and 2, are sent as 1, 2 and 3. The zeroed
    // request means the words not set by the switch go out as 0.
    KYX_VERIFY_REQUEST request{};
    switch (priority) {
    case PRIORITY_LOW: request.words[0] = 1; break;
    case PRIORITY_MEDIUM: request.words[0] = 2; break;
    case PRIORITY_HIGH: request.words[0] = 3; break;
    default: break;
    }
    const KYX_STATUS result = KyxVerifyContainer2(handle.get(), KYX_BG_VERIFY_ADJUST_PRIORITY, &request);
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxVerifyContainer2(x,KYX_BG_VERIFY_ADJUST_PRIORITY,x)", result);
    return 0;
}

// ---- pauseResumeIO --------------------------------------------------------------------------------------

KyxPauseResumeIOMethod::KyxPauseResumeIOMethod(StorObjectC* owner) : PauseResumeIOMethod(owner) {
    traceConstruct("KyxPauseResumeIOMethod");
}

KyxPauseResumeIOMethod::~KyxPauseResumeIOMethod() { traceDestruct("KyxPauseResumeIOMethod"); }

// A non-zero time-out pauses and 0 resumes. Unlike the other methods, the handle opened here
// outlives the call: it is parked on the controller so that the resume, a separate call, can use
// the one the pause was made on.
int KyxPauseResumeIOMethod::pauseResumeIO(unsigned long timeout, ApiXmlWriter& status) {
    KyxAdapterC* controller = controllerTarget(*this, kNotController, status);
    if (controller == nullptr) return kBadTarget;
    // The limit is applied before narrowing to 32 bits. Where unsigned long has 64 bits,
    // 0x100000000 would otherwise become 0 and turn a long pause into a resume.
    const DWORD seconds = DWORD(timeout > kMaxTimeout ? kMaxTimeout : timeout);
    bool openedHere = false;
    // A second pause while a handle is already saved reuses it, so the first handle is not
    // overwritten and lost. openedHere remembers which case this was for the clean-up below.
    if (seconds != 0 && controller->getSavedReadWriteHandle() == nullptr) {
        KyxReadWriteHandle handle(controller, &status);
        if (!handle.isOpen()) return kNoHandle;
        // release() takes the handle away from the local wrapper, which would otherwise close it
        // at the end of this block.
        controller->setSavedReadWriteHandle(handle.release());
        openedHere = true;
    }
    const KYX_HANDLE saved = controller->getSavedReadWriteHandle();
    // Only a resume can get here with null, because a pause has either saved a handle above or
    // already returned kNoHandle.
    if (saved == nullptr) {
        status.writeBadParam("No saved KYX API read-write handle available", 0);
        return kBadTarget;
    }
    const KYX_STATUS result = KyxPauseResumeIo(saved, seconds);
    // The resume ends what the pause began, once the controller took it: a refused resume leaves the
    // controller paused, and the next resume needs the handle. A pause refused at once leaves nothing to
    // resume.
    const bool ended = seconds == 0 ? result == KYX_STS_SUCCESS : openedHere && result != KYX_STS_SUCCESS;
    // Closing and clearing go together, so no later call finds a closed handle. For example, after
    // a pause of 60 succeeds and a further pause of 30 is refused, openedHere is false and the
    // handle stays for the resume that the first pause still needs.
    if (ended) {
        KyxCloseAdapter(saved);
        controller->setSavedReadWriteHandle(nullptr);
    }
    // Reported only after the clean-up, since returning earlier would leave the handle of a
    // refused first pause saved.
    if (result != KYX_STS_SUCCESS) return refused(status, "KyxPauseResumeIo(x,x)", result);
    if (seconds != 0) controller->setAsyncRescanActive(true);
    return 0;
}

// ---- testAllSpares --------------------------------------------------------------------------------------

KyxTestAllSparesMethod::KyxTestAllSparesMethod(StorObjectC* owner) : TestAllSparesMethod(owner) {
    traceConstruct("KyxTestAllSparesMethod");
}

KyxTestAllSparesMethod::~KyxTestAllSparesMethod() { traceDestruct("KyxTestAllSparesMethod"); }

int KyxTestAllSparesMethod::testAllSpares(unsigned long& count, ApiXmlWriter& status) {
    // Set before the first check, so the caller gets 0 spares on the early returns as well.
    count = 0;
    KyxAdapterC* controller = controllerTarget(*this, kNotController, status);
    if (controller == nullptr) return kBadTarget;
    // The handle is not passed to the reads below. Failing to open it ends the method before any
    // spare is read.
    KyxReadWriteHandle handle(controller, &status);
    if (!handle.isOpen()) return kNoHandle;
    std::vector<HardDriveC*> spares;
    sparesBelow(controller, spares);
    for (HardDriveC* spare : spares) {
        SCSICommand read;
        read.initRead(0, 100, false);
        uint32_t moved = 0;
        // A failed read is counted and the loop goes on to the next spare. The method still
        // returns 0, so a caller learns of bad spares from the count alone.
        if (kyx::passThrough(spare, read, moved) != 0) ++count;
    }
    return 0;
}

// ---- upgradeControllerFirmware --------------------------------------------------------------------------

KyxUpgradeControllerFirmwareMethod::KyxUpgradeControllerFirmwareMethod(StorObjectC* owner)
    : UpgradeControllerFirmwareMethod(owner) {
    traceConstruct("KyxUpgradeControllerFirmwareMethod");
}

KyxUpgradeControllerFirmwareMethod::~KyxUpgradeControllerFirmwareMethod() {
    traceDestruct("KyxUpgradeControllerFirmwareMethod");
}

int KyxUpgradeControllerFirmwareMethod::upgradeControllerFirmware(const char* fileName, bool, ApiXmlWriter& status) {
    KyxAdapterC* controller = controllerTarget(*this, kNotController, status);
    if (controller == nullptr) return kBadTarget;
    try {
        // The nothrow form turns a lack of memory into a null pointer and kNoMemory, where a
        // thrown bad_alloc would come out as kException. The trailing parentheses zero the buffer.
        // The library call below is given no length, so the size has to be KYX_UFI_IMAGE_SIZE.
        std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[KYX_UFI_IMAGE_SIZE]());
        if (!image) return kNoMemory;
        // Declared inside the try block, so an exception destroys the handle before the catch
        // returns. Being declared after the image, it is also destroyed before it.
        KyxReadWriteHandle handle(controller, &status);
        if (!handle.isOpen()) return kNoHandle;
        // The library is never handed a null name: no name is a file that is not there.
        KYX_STATUS result = KyxCreateUFIfromFile(handle.get(), fileName != nullptr ? fileName : "", image.get());
        if (result != KYX_STS_SUCCESS) return refused(status, "KyxCreateUFIfromFile()", result);
        // Reached only when the image was built from the file, so a missing or refused file stops
        // before flashing.
        result = KyxUpdateFlashImages(image.get(), 1, handle.get());
        if (result != KYX_STS_SUCCESS) return refused(status, "KyxUpdateFlashImages()", result);
    } catch (...) {
        return kException;
    }
    return 0;
}

// ---- isControllerPaused ---------------------------------------------------------------------------------

KyxIsControllerPausedMethod::KyxIsControllerPausedMethod(StorObjectC* owner) : IsControllerPausedMethod(owner) {
    traceConstruct("KyxIsControllerPausedMethod");
}

KyxIsControllerPausedMethod::~KyxIsControllerPausedMethod() { traceDestruct("KyxIsControllerPausedMethod"); }

int KyxIsControllerPausedMethod::isControllerPaused(bool& paused, ApiXmlWriter& status) {
    // Every failure path leaves this false, so the answer means something only when the method
    // returns 0.
    paused = false;
    KyxAdapterC* controller = controllerTarget(*this, kNotController, status);
    if (controller == nullptr) return kBadTarget;
    try {
        DWORD value = 0;
        // The controller's own handle is used as it is and must not be closed here. With nothing
        // to open, this method has no kNoHandle result.
        const KYX_STATUS result = KyxIsAdapterPausedEx(controller->getHandle(), &value);
        if (result != KYX_STS_SUCCESS) return refused(status, "KyxIsAdapterPausedEx()", result);
        paused = value != 0;
    } catch (...) {
        return kException;
    }
    return 0;
}

// ---- setCopybackEnabled ---------------------------------------------------------------------------------

KyxSetCopybackEnabledMethod::KyxSetCopybackEnabledMethod(StorObjectC* owner) : SetCopybackEnabledMethod(owner) {
    traceConstruct("KyxSetCopybackEnabledMethod");
}

KyxSetCopybackEnabledMethod::~KyxSetCopybackEnabledMethod() { traceDestruct("KyxSetCopybackEnabledMethod"); }

int KyxSetCopybackEnabledMethod::setCopybackEnabled(bool enable, ApiXmlWriter& status) {
    KyxAdapterC* controller = controllerTarget(*this, kNotController, status);
    if (controller == nullptr) return kBadTarget;
    // Tested before a handle is opened. This return writes nothing to status, so the code alone
    // tells the caller that copyback is not supported.
    if (controller->getFeatures().getFeature("featCopyback") == 0) return kNotSupported;
    try {
        KyxReadWriteHandle handle(controller, &status);
        if (!handle.isOpen()) return kNoHandle;
        const KYX_STATUS result = KyxSetCopyback(handle.get(), enable ? 1 : 0);
        if (result != KYX_STS_SUCCESS) return refused(status, "KyxSetCopyback()", result);
    } catch (...) {
        return kException;
    }
    return 0;
}

// ---- controllerDiagnostic -------------------------------------------------------------------------------

KyxControllerDiagnosticMethod::KyxControllerDiagnosticMethod(StorObjectC* owner)
    : ControllerDiagnosticMethod(owner) {
    traceConstruct("KyxControllerDiagnosticMethod");
}

KyxControllerDiagnosticMethod::~KyxControllerDiagnosticMethod() { traceDestruct("KyxControllerDiagnosticMethod"); }

// The diagnostic type has no name because it is not used: each type leads to the same library
// call.
int KyxControllerDiagnosticMethod::startControllerDiagnostic(EnumAdapterDiagType, ApiXmlWriter& status) {
    KyxAdapterC* controller = controllerTarget(*this, kNotController, status);
    if (controller == nullptr) return kBadTarget;
    try {
        KyxReadWriteHandle handle(controller, &status);
        if (!handle.isOpen()) return kNoHandle;
        const KYX_STATUS result = KyxOnlineControllerDiagnostic(handle.get());
        if (result != KYX_STS_SUCCESS) return refused(status, "KyxOnlineControllerDiagnostic()", result);
    } catch (...) {
        return kException;
    }
    return 0;
}
