// An in-process controller for the device and logical-drive tests: it answers the Quorin requests a rescan
// and the device operations send (INQUIRY and its vital product pages, block reads and writes, metadata
// records, the device function page, the port mode pages, SES diagnostic pages), each for the object its
// target path names, and records every request.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "storlib/LDPath.h"
#include "tarn/tests/FakeController.h"

namespace tarndev {

using Bytes = std::vector<uint8_t>;

std::string keyOf(const LDPath& path);

// What one addressed object answers; an empty answer means the request fails.
struct Target {
    Bytes inquiry;                          // standard INQUIRY data
    std::map<uint8_t, Bytes> vpd;           // vital product pages (page 0 is derived from the others)
    Bytes block0;                           // READ(10) of block 0
    Bytes metadata;                         // array metadata record (from a drive or from an array)
    Bytes functionPage;                     // device function page of a logical drive
    std::map<uint8_t, Bytes> diagnostics;   // RECEIVE DIAGNOSTIC RESULTS pages
    std::map<uint16_t, Bytes> modePages;    // MODE SENSE(6) answers, keyed cdb[2] | cdb[3] << 8
    std::map<uint8_t, uint16_t> rejects;    // opcode -> controller status to answer with
};

// One request as the controller saw it.
struct Sent {
    uint8_t opcode = 0;
    std::string target;
    Bytes cdb;
    Bytes data;  // the data area as sent (its declared length)
};

class DeviceBench : public tarntest::ControllerTest {
protected:
    void SetUp() override;

    Target& target(const LDPath& path) { return targets[keyOf(path)]; }
    // Requests with this opcode, in order.
    std::vector<Sent> sentWith(uint8_t opcode) const;

    std::map<std::string, Target> targets;
    std::vector<Sent> log;
};

// A standard INQUIRY answer of `length` bytes with the identity fields filled (blank padded).
Bytes inquiryData(const std::string& vendor, const std::string& product, const std::string& revision,
                  size_t length = 36, uint8_t deviceType = 0);
// Writes text at offset (cut to width, blank padded).
void putText(Bytes& bytes, size_t offset, const std::string& text, size_t width);

}  // namespace tarndev
