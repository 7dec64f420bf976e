// Operations on a whole Kyx controller: alarm, rescans, battery calibration, data scrubbing and its rate,
// pausing and resuming I/O, testing every spare, firmware update, the paused query, copyback and the
// controller diagnostic.
//
// Each first checks that it runs on a Kyx controller (else a "badParam" element and -2). Unless said
// otherwise each opens a read-write handle for the call and closes it on every path (-6, with an "api"
// element, when it cannot be opened); a refusal is an "api" element with the call's text and status, and -5.
#pragma once

#include <cstdint>

#include "kyx/core/OperationMethods.h"

// "setAlarmState": 1 enables the alarm, 2 disables it, 3 silences it, 4 sounds it continuously; a disabled
// alarm is enabled first for 3 and 4. Any other state -2.
class KyxSetAlarmStateMethod : public SetAlarmStateMethod {
public:
    explicit KyxSetAlarmStateMethod(StorObjectC* owner);
    ~KyxSetAlarmStateMethod() override;
    int setAlarmState(EnumAlarmState state, ApiXmlWriter& status) override;
};

// "syncRescan": the controller looks for new devices.
class KyxSyncRescanMethod : public SyncRescanMethod {
public:
    explicit KyxSyncRescanMethod(StorObjectC* owner);
    ~KyxSyncRescanMethod() override;
    int syncRescan(ApiXmlWriter& status) override;
};

// "asyncRescan": the same, marking the controller's rescan active.
class KyxAsyncRescanMethod : public AsyncRescanMethod {
public:
    explicit KyxAsyncRescanMethod(StorObjectC* owner);
    ~KyxAsyncRescanMethod() override;
    int asyncRescan(ApiXmlWriter& status) override;
};

// "startBatteryCalibration": reconditions the battery.
class KyxStartBatteryCalibrationMethod : public StartBatteryCalibrationMethod {
public:
    explicit KyxStartBatteryCalibrationMethod(StorObjectC* owner);
    ~KyxStartBatteryCalibrationMethod() override;
    int startBatteryCalibration(ApiXmlWriter& status) override;
};

// "setControllerDataScrubbing": background verify on or off.
class KyxSetControllerDataScrubbingMethod : public SetControllerDataScrubbingMethod {
public:
    explicit KyxSetControllerDataScrubbingMethod(StorObjectC* owner);
    ~KyxSetControllerDataScrubbingMethod() override;
    int setControllerDataScrubbing(bool verify, ApiXmlWriter& status) override;
};

// "setControllerDataScrubbingRate": priority 0, 1, 2 give the rates low, medium, high.
class KyxSetControllerDataScrubbingRateMethod : public SetControllerDataScrubbingRateMethod {
public:
    explicit KyxSetControllerDataScrubbingRateMethod(StorObjectC* owner);
    ~KyxSetControllerDataScrubbingRateMethod() override;
    int setControllerDataScrubbingRate(EnumPriorityLevel priority, ApiXmlWriter& status) override;
};

// "pauseResumeIO": a non-zero time-out (seconds, at most 0x7FFFFFFF) pauses the controller's I/O; 0 resumes
// it. The pause keeps its read-write handle in the controller (it survives rebuilds of the tree) until the
// resume, which uses and closes it; a resume without a pause answers -2.
class KyxPauseResumeIOMethod : public PauseResumeIOMethod {
public:
    static constexpr unsigned long kMaxTimeout = 0x7FFFFFFF;

    explicit KyxPauseResumeIOMethod(StorObjectC* owner);
    ~KyxPauseResumeIOMethod() override;
    int pauseResumeIO(unsigned long timeout, ApiXmlWriter& status) override;
};

// "testAllSpares": reads the first 100 blocks of every global and dedicated spare through its pass-through;
// the count is the spares that failed. 0 unless no handle can be opened.
class KyxTestAllSparesMethod : public TestAllSparesMethod {
public:
    explicit KyxTestAllSparesMethod(StorObjectC* owner);
    ~KyxTestAllSparesMethod() override;
    int testAllSpares(unsigned long& count, ApiXmlWriter& status) override;
};

// "upgradeControllerFirmware": the image file is read into the controller library's image buffer and
// flashed. The OEM check flag is not used: the library checks the image against the controller itself.
// -3 when the buffer cannot be had; -13 on an exception.
class KyxUpgradeControllerFirmwareMethod : public UpgradeControllerFirmwareMethod {
public:
    explicit KyxUpgradeControllerFirmwareMethod(StorObjectC* owner);
    ~KyxUpgradeControllerFirmwareMethod() override;
    int upgradeControllerFirmware(const char* fileName, bool oemCheck, ApiXmlWriter& status) override;
};

// "isControllerPaused": asked on the controller's long-lived handle; -13 on an exception.
class KyxIsControllerPausedMethod : public IsControllerPausedMethod {
public:
    explicit KyxIsControllerPausedMethod(StorObjectC* owner);
    ~KyxIsControllerPausedMethod() override;
    int isControllerPaused(bool& paused, ApiXmlWriter& status) override;
};

// "setCopybackEnabled": -1 before anything else on a controller without copyback; -13 on an exception.
class KyxSetCopybackEnabledMethod : public SetCopybackEnabledMethod {
public:
    explicit KyxSetCopybackEnabledMethod(StorObjectC* owner);
    ~KyxSetCopybackEnabledMethod() override;
    int setCopybackEnabled(bool enable, ApiXmlWriter& status) override;
};

// "controllerDiagnostic": runs the controller's online diagnostic (the kind asked is not used); -13 on an
// exception.
class KyxControllerDiagnosticMethod : public ControllerDiagnosticMethod {
public:
    explicit KyxControllerDiagnosticMethod(StorObjectC* owner);
    ~KyxControllerDiagnosticMethod() override;
    int startControllerDiagnostic(EnumAdapterDiagType type, ApiXmlWriter& status) override;
};
