// What the simulated machine's COM run time recorded, and the failures a test can ask of it (Linux only).
// Every reader works on the current machine root (STOR_ROOT); the failure switches are per process.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace stor::platform {

// After `skip` more successful calls, the next `count` calls of CoTaskMemAlloc and CoTaskMemRealloc
// answer null (a failing CoTaskMemRealloc leaves the block as it was). failCoTaskMemAlloc(0, 0) ends it.
void failCoTaskMemAlloc(unsigned skip, unsigned count = 1);
// After `skip` more successful calls, the next `count` calls of CoCreateGuid answer `result`.
void failCoCreateGuid(unsigned skip, unsigned count = 1, HRESULT result = E_FAIL);
// Forgets that the host called CoInitializeSecurity, its server lock count and every registered class
// object (releasing them), for tests that run several servers in one process.
void resetComProcessState();

// One CoInitializeSecurity call as it was recorded (a line per call in com/security.log).
struct ComAce {
    BYTE type = 0;
    BYTE flags = 0;
    DWORD mask = 0;
    std::string sid;  // "S-1-5-32-544"
};
struct ComSecurityRecord {
    std::string program;  // the hosted program that called; empty for the host
    bool hasDescriptor = false;
    std::string owner, group;  // empty when not set
    bool daclPresent = false;
    bool daclNull = false;  // present without an ACL
    BYTE daclRevision = 0;
    std::vector<ComAce> dacl;
    LONG authServiceCount = 0;
    DWORD authnLevel = 0;
    DWORD impLevel = 0;
    DWORD capabilities = 0;
    HRESULT result = 0;
};
std::vector<ComSecurityRecord> readComSecurity();

// The text form of a SID ("S-1-5-18"); empty when `sid` is not a valid SID.
std::string sidToText(PSID sid);

}  // namespace stor::platform
