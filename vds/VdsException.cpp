#include "vds/VdsException.h"

VdsException::VdsException(const char* thrownIn, const char* reason, HRESULT result)
    : result(result),
      lastError(GetLastError()),
      // A record is written with these as %s: a missing text must not become a null pointer there.
      thrownIn(thrownIn ? thrownIn : ""),
      reason(reason ? reason : "") {}
