// What a Kyx controller reports about its past: its event queue, its NVRAM event log, dead-drive log and
// drive error table. Registered on every controller node.
#pragma once

#include <cstddef>

#include "kyx/core/OperationMethods.h"

// "getEvents": drains the controller's event queue into "<eventlog>\n", one event line per event,
// "</eventlog>\n". The first call after the controller was opened waits a second for events to arrive when
// none is queued. Into a fixed buffer it polls only while the longest event line and the closing line still
// fit, so no event is drained that cannot be delivered; a buffer too small for one line answers -14 at once.
// 0; -2 not a controller or no library object; -5 the controller library refused the poll (an "api"
// element; the closing line is written all the same).
class KyxGetEventsMethod : public GetEventsMethod {
public:
    // The smallest fixed buffer that holds the framing and one event line (the stream keeps 4 bytes free).
    static const size_t kMinFixedCapacity;

    explicit KyxGetEventsMethod(StorObjectC* owner);
    ~KyxGetEventsMethod() override;
    int getEvents(ApiXmlWriter& data, ApiXmlWriter& status) override;
};

// "getControllerLog": one of the controller's logs into the caller's buffer: type 6 the NVRAM event log (as
// event XML), 5 the dead-drive log and 0 the drive error table (each as a "ControllerLog" element). On 0
// the text is NUL-terminated and length holds the bytes written; on any other result length is 0, and a
// buffer that was written to holds an empty text. -2 not a controller, another type, no buffer or fewer
// than 512 bytes (the buffer untouched); -3 no memory for the record; -5 the controller library refused
// (an "api" element); -14 the log does not fit.
class KyxGetControllerLogMethod : public GetControllerLogMethod {
public:
    static constexpr unsigned long kMinCapacity = 512;

    explicit KyxGetControllerLogMethod(StorObjectC* owner);
    ~KyxGetControllerLogMethod() override;
    int getControllerLog(EnumLogTypeRequest type, char* buffer, unsigned long& length, ApiXmlWriter& status) override;
};

// "clearControllerLog": empties log type 0, 5 or 6 through a read-write handle opened for the call.
// 0; -2 not a controller or another type; -5 the controller library refused (an "api" element); -6 the
// read-write open failed.
class KyxClearControllerLogMethod : public ClearControllerLogMethod {
public:
    explicit KyxClearControllerLogMethod(StorObjectC* owner);
    ~KyxClearControllerLogMethod() override;
    int clearControllerLog(EnumLogTypeRequest type, ApiXmlWriter& status) override;
};
