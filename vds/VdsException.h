// The provider's own exception record. Failures inside the provider travel as exceptions; every COM-facing
// method catches them (VdsHandler.h), logs them and turns them into an HRESULT.
//
// Deliberately not derived from std::exception: only a handler for VdsException itself catches it, so the
// handlers can tell the provider's own failures from the standard library's.
#pragma once

#include "platform/win32.h"

class VdsException {
public:
    // thrownIn names where it was raised ("VdsHwProvider::IGetObject()"), reason says why (for argument
    // checks the failed condition, "pPropOUT==NULL"). Both must be texts of static lifetime (literals): the
    // record keeps the pointers. The thread's last error is read here, at the throw.
    VdsException(const char* thrownIn, const char* reason, HRESULT result);

    // The failure code the thrower named; 0 where it named none.
    HRESULT getResult() const { return result; }
    // GetLastError() as it stood when the exception was made.
    DWORD getLastError() const { return lastError; }
    const char* getThrownIn() const { return thrownIn; }
    const char* getReason() const { return reason; }

private:
    HRESULT result;
    DWORD lastError;
    const char* thrownIn;
    const char* reason;
};
