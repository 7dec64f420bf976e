/*
 * Compares, clears and dumps the fourteen-word result record, and pins its byte layout at compile
 * time. Comparing and clearing treat the object as raw memory, so both depend on the layout
 * checks: fourteen 4-byte words make 56 bytes, which leaves no room for padding.
 */
#include "storlib/Ret.h"

#include <cstddef>
#include <cstring>

// Ret names this struct as a friend, which lets offsetof reach the private fields. Moving, adding
// or resizing a field stops the build here.
struct RetLayout {
    static_assert(sizeof(Ret) == 56);
    static_assert(offsetof(Ret, returnCode) == 0);
    static_assert(offsetof(Ret, apiReturn) == 4);
    static_assert(offsetof(Ret, ioctlReturn) == 8);
    static_assert(offsetof(Ret, retryNumber) == 12);
    static_assert(offsetof(Ret, unsignedReturn) == 16);
    static_assert(offsetof(Ret, signedReturn) == 20);
    static_assert(offsetof(Ret, iocStatus) == 24);
    static_assert(offsetof(Ret, iocLogInfo) == 28);
    static_assert(offsetof(Ret, scsiState) == 32);
    static_assert(offsetof(Ret, scsiStatus) == 36);
    static_assert(offsetof(Ret, senseDataError) == 40);
    static_assert(offsetof(Ret, senseKey) == 44);
    static_assert(offsetof(Ret, senseCode) == 48);
    static_assert(offsetof(Ret, senseCodeQualifier) == 52);
};

// With no padding in the object, memcmp sees field bytes alone and equal fields always compare
// equal.
bool Ret::operator==(const Ret& other) const { return std::memcmp(this, &other, sizeof(Ret)) == 0; }

// Both code-taking and default construction rely on this, because the fields have no initializers
// of their own.
void Ret::clear() { std::memset(static_cast<void*>(this), 0, sizeof(Ret)); }

// Signed codes are cast to unsigned for the hex output, so -3 appears as 0xfffffffd.
void Ret::debug(FILE* stream) const {
    fprintf(stream, " -------------------------------------------------------------\n");
    fprintf(stream, "(DEBUG) Return structure details:\n");
    fprintf(stream, "   GetReturnCode()=0x%x\n", static_cast<unsigned>(returnCode));
    fprintf(stream, "   GetAPIReturnCode()=0x%x\n", static_cast<unsigned>(apiReturn));
    fprintf(stream, "   GetIOCTLReturnCode()=0x%x\n", static_cast<unsigned>(ioctlReturn));
    // The letter O (not a zero) is part of the established dump text that readers match.
    fprintf(stream, "   GetRetryNumber()=Ox%x\n", static_cast<unsigned>(retryNumber));
    fprintf(stream, "   GetUnsignedReturnValue()=0x%x\n", unsignedReturn);
    fprintf(stream, "   GetSignedReturnValue()=0x%x\n", static_cast<unsigned>(signedReturn));
    fprintf(stream, "   getSenseDataError()=0x%x\n", senseDataError);
    fprintf(stream, "   getSenseKey()=0x%x\n", senseKey);
    fprintf(stream, "   getSenseCode()=0x%x\n", senseCode);
    fprintf(stream, "   getSenseCodeQualifier()=0x%x\n", senseCodeQualifier);
    fprintf(stream, " --------------------------------------------------------------\n");
}
