// The result of every library operation, returned by value. Its 56-byte layout crosses library
// boundaries: fourteen 32-bit words, 0 everywhere meaning success.
//
// Return codes shared by the libraries: 0 success; -1 not supported; -2 no such object or wrong kind of
// object (also file and lookup failures); -3 buffer too small or memory exhausted; -4 transport failure;
// -5 the controller rejected the command; -6 an enclosure firmware download is already under way; -7 a
// task did not stop in time; -9 no library object or a command that did not report OK; -10 the enclosure
// reported a download error; -11 to -16 are added by the Kyx side.
#pragma once

#include <cstdint>
#include <cstdio>

class Ret {
public:
    static constexpr int kSuccess = 0;
    static constexpr int kNotSupported = -1;
    static constexpr int kNoSuchObject = -2;
    static constexpr int kNoMemory = -3;
    static constexpr int kTransportFailure = -4;
    static constexpr int kRejected = -5;
    static constexpr int kDownloadBusy = -6;
    static constexpr int kTaskNotStopped = -7;
    static constexpr int kNoLibrary = -9;
    static constexpr int kDownloadError = -10;

    Ret() { clear(); }
    Ret(int code) {
        clear();
        returnCode = code;
    }
    Ret(const Ret&) = default;
    Ret& operator=(const Ret&) = default;

    // All fourteen words compared.
    bool operator==(const Ret& other) const;
    bool operator!=(const Ret& other) const { return !(*this == other); }

    void clear();

    int32_t getReturn() const { return returnCode; }
    int32_t getAPIReturn() const { return apiReturn; }
    int32_t getIOCTLReturn() const { return ioctlReturn; }
    int32_t getRetryNumber() const { return retryNumber; }
    uint32_t getUnsignedReturn() const { return unsignedReturn; }
    int32_t getSignedReturn() const { return signedReturn; }
    uint32_t getIOCStatus() const { return iocStatus; }
    uint32_t getIOCLogInfo() const { return iocLogInfo; }
    uint32_t getSCSIState() const { return scsiState; }
    uint32_t getSCSIStatus() const { return scsiStatus; }
    uint32_t getSenseDataError() const { return senseDataError; }
    uint32_t getSenseKey() const { return senseKey; }
    uint32_t getSenseCode() const { return senseCode; }
    uint32_t getSenseCodeQualifier() const { return senseCodeQualifier; }

    void setReturn(const int32_t& v) { returnCode = v; }
    void setAPIReturn(const int32_t& v) { apiReturn = v; }
    void setIOCTLReturn(const int32_t& v) { ioctlReturn = v; }
    void setRetryNumber(const int32_t& v) { retryNumber = v; }
    void setUnsignedReturn(const uint32_t& v) { unsignedReturn = v; }
    void setSignedReturn(const int32_t& v) { signedReturn = v; }
    void setIOCStatus(const uint32_t& v) { iocStatus = v; }
    void setIOCLogInfo(const uint32_t& v) { iocLogInfo = v; }
    void setSCSIState(const uint32_t& v) { scsiState = v; }
    void setSCSIStatus(const uint32_t& v) { scsiStatus = v; }
    void setSenseDataError(const uint32_t& v) { senseDataError = v; }
    void setSenseKey(const uint32_t& v) { senseKey = v; }
    void setSenseCode(const uint32_t& v) { senseCode = v; }
    void setSenseCodeQualifier(const uint32_t& v) { senseCodeQualifier = v; }

    // Dump of the return words and the sense words (the IOC and SCSI state words are left out).
    void debug(FILE* stream) const;

private:
    int32_t returnCode;
    int32_t apiReturn;
    int32_t ioctlReturn;
    int32_t retryNumber;
    uint32_t unsignedReturn;
    int32_t signedReturn;
    uint32_t iocStatus;
    uint32_t iocLogInfo;
    uint32_t scsiState;
    uint32_t scsiStatus;
    uint32_t senseDataError;
    uint32_t senseKey;
    uint32_t senseCode;
    uint32_t senseCodeQualifier;

    friend struct RetLayout;
};

// A failed command's Ret with the step of the operation that sent it in the unsigned return, so that the
// caller can say which step failed.
inline Ret atStep(Ret r, uint32_t step) {
    r.setUnsignedReturn(step);
    return r;
}
