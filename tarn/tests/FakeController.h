// A capturing in-process controller for the command tests: it serves "\\.\Scsi2:" (adapter 0 is mapped to
// port 2), records every request and answers through a replaceable function that may change the buffer
// the way a controller does (status, sense, data) or fail the call.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/device_server.h"
#include "storlib/Debug.h"
#include "storlib/LDPath.h"
#include "tarn/LogicalDriveIds.h"
#include "tarn/Win32Command.h"

namespace tarntest {

using stor::platform::DeviceHandler;
using stor::platform::IoctlResult;

struct Request {
    uint32_t code = 0;
    std::vector<uint8_t> in;
    size_t outSize = 0;
};

class FakeDevice : public DeviceHandler {
public:
    // Answers one request: may write into out (a copy of the input) and returns the IOCTL result.
    using Answer = std::function<IoctlResult(const Request&, std::span<uint8_t> out)>;

    uint32_t openError = 0;
    int opens = 0;
    std::vector<Request> requests;
    Answer answer;

    uint32_t open() override {
        ++opens;
        return openError;
    }

    IoctlResult ioctl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override {
        requests.push_back({code, std::vector<uint8_t>(in.begin(), in.end()), out.size()});
        if (answer) return answer(requests.back(), out);
        return {0, static_cast<uint32_t>(out.size())};
    }
};

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t le64(const uint8_t* p) {
    return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}
inline void setLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void setLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Offsets in a Quorin buffer.
constexpr int kPacket = 28;
constexpr int kData = 684;
constexpr int kCdb = kPacket + 60;
constexpr int kStatus = kPacket + 78;
constexpr int kSense = kPacket + 608;

inline LDPath makePath(std::initializer_list<uint8_t> bytes, uint16_t word = 0) {
    LDPath p{};
    p.length = static_cast<uint16_t>(bytes.size());
    p.reserved = word;
    size_t i = 0;
    for (uint8_t b : bytes) p.path[i++] = b;
    return p;
}

// Controller status and data of a Quorin answer.
inline void setStatus(std::span<uint8_t> out, uint16_t status) { setLe16(out.data() + kStatus, status); }
inline void setSense(std::span<uint8_t> out, uint8_t response, uint8_t key, uint8_t asc, uint8_t ascq) {
    out[kSense + 0] = response;
    out[kSense + 2] = key;
    out[kSense + 12] = asc;
    out[kSense + 13] = ascq;
}
inline void putData(std::span<uint8_t> out, size_t offset, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size() && kData + offset + i < out.size(); ++i) out[kData + offset + i] = bytes[i];
}

// Sets the debug mask for one scope and puts back the old one.
class DebugMaskScope {
public:
    explicit DebugMaskScope(uint32_t mask) : old(getDebugMask()) { setDebugMaskValue(mask); }
    ~DebugMaskScope() { setDebugMaskValue(old); }

private:
    uint32_t old;
};

// Serves the fake controller on port 2 for adapter 0, in a fresh machine root.
class ControllerTest : public ::testing::Test {
protected:
    static constexpr char kDevice[] = "\\\\.\\Scsi2:";

    void SetUp() override {
        char pattern[] = "/tmp/tarn-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        root = dir;
        setenv("STOR_ROOT", root.c_str(), 1);
        clearAdapterPorts();
        tarnids::clear();
        setAdapterPort(0, 2);
        device = std::make_shared<FakeDevice>();
        stor::platform::serveInProcess(kDevice, device);
    }

    void TearDown() override {
        stor::platform::stopServingInProcess(kDevice);
        clearAdapterPorts();
        std::string cmd = "rm -rf '" + root + "'";
        (void)!system(cmd.c_str());
    }

    // The last request's buffer.
    const std::vector<uint8_t>& sent() const { return device->requests.back().in; }

    std::shared_ptr<FakeDevice> device;
    std::string root;
};

}  // namespace tarntest
