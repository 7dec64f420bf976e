// The library-level methods of the Kyx library object, and the one way storkyx makes that object.
#pragma once

#include "kyx/core/OperationMethods.h"
#include "kyx/core/StorLibC.h"

// "getControllerCount": counts the adapters the controller library reports, opening none.
// 0, or -5 with the library's status in an "api" element (the count keeps what was counted).
class KyxGetControllerCountMethod : public GetControllerCountMethod {
public:
    explicit KyxGetControllerCountMethod(StorObjectC* owner);
    ~KyxGetControllerCountMethod() override;
    int getControllerCount(unsigned long& count, ApiXmlWriter& status) override;
};

// A new Kyx library object with its "buildConfig" and "getControllerCount" methods.
KyxStorLibC* newKyxStorLib();
