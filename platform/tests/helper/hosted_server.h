// The hosted test programs of libstorhostedtest.so (hosted_server.cpp) and what their clients share with them.
#pragma once

#include "platform/win32.h"

namespace hosted_test {

// A class served by "storcomtest" and its one interface.
inline const CLSID CLSID_StorComTest = {0x3f0c9a41, 0x6b2e, 0x4d7a, {0x95, 0x1c, 0x0e, 0x84, 0x2b, 0x6d, 0x13, 0xa7}};
inline const IID IID_IStorCounter = {0x8e21d4c5, 0x2a90, 0x47f1, {0xb3, 0x6e, 0x5d, 0x09, 0xc2, 0x71, 0x4e, 0x38}};
inline const char* const kServiceName = "StorComTest";

struct IStorCounter : public IUnknown {
    // Adds to the object's total and answers the new total.
    virtual LONG STDMETHODCALLTYPE Add(LONG amount) = 0;
    // The hosted process the server object was created in.
    virtual DWORD STDMETHODCALLTYPE ServerProcess() = 0;
};

// What "storcomtest -NoRegister" answers (all 32 bits count).
constexpr DWORD kNoRegisterExit = 0xE0000003;
// What the server answers when its loop ends.
constexpr DWORD kServerExit = 0x80070001;

}  // namespace hosted_test
