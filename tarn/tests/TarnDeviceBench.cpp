/*
 * Plays the controller for the tests in-process: SetUp installs one callback on the fake device,
 * which decodes, records and answers requests from memory. The target path in a request, turned
 * into text by keyOf, picks the Target whose byte vectors supply the reply. Tests must therefore
 * fill `targets` before they trigger requests, and read `log` or sentWith afterwards. A path with
 * no entry gets a failure status, so a test describes just the objects it wants to exist.
 */
#include "tarn/tests/TarnDeviceBench.h"

#include <algorithm>

namespace tarndev {

using tarntest::kCdb;
using tarntest::kData;
using tarntest::kPacket;
using tarntest::le32;

// The length is clamped so that a large length byte cannot read past the path array. Path [0, 2]
// gives "0.2.".
std::string keyOf(const LDPath& path) {
    std::string key;
    const size_t n = std::min<size_t>(path.length, LDPath::kMaxLength);
    for (size_t i = 0; i < n; ++i) key += std::to_string(path.path[i]) + ".";
    return key;
}

// The vector grows when the field ends beyond it, so a caller that needs a fixed size must cut it
// back afterwards.
void putText(Bytes& bytes, size_t offset, const std::string& text, size_t width) {
    if (bytes.size() < offset + width) bytes.resize(offset + width, 0);
    for (size_t i = 0; i < width; ++i) bytes[offset + i] = i < text.size() ? uint8_t(text[i]) : uint8_t(' ');
}

// Byte 4 counts the bytes after itself: length 36 gives 31, length 164 gives 159. The length must
// be at least 5 for the header writes. The final resize restores a length under 36, which the text
// fields would have stretched.
Bytes inquiryData(const std::string& vendor, const std::string& product, const std::string& revision,
                  size_t length, uint8_t deviceType) {
    Bytes b(length, 0);
    b[0] = deviceType;
    b[4] = uint8_t(length - 5);
    putText(b, 8, vendor, 8);
    putText(b, 16, product, 16);
    putText(b, 32, revision, 4);
    b.resize(length);
    return b;
}

std::vector<Sent> DeviceBench::sentWith(uint8_t opcode) const {
    std::vector<Sent> out;
    for (const Sent& s : log) {
        if (s.opcode == opcode) out.push_back(s);
    }
    return out;
}

void DeviceBench::SetUp() {
    ControllerTest::SetUp();
    device->answer = [this](const tarntest::Request& request, std::span<uint8_t> out) -> stor::platform::IoctlResult {
        const uint8_t* in = request.in.data();
        LDPath path{};
        std::memcpy(&path, in + kPacket + 4, sizeof path);
        const uint32_t length = le32(in + kPacket + 104);
        Sent sent;
        sent.opcode = in[kCdb];
        sent.target = keyOf(path);
        sent.cdb.assign(in + kCdb, in + kCdb + 12);
        const size_t available = request.in.size() > size_t(kData) ? request.in.size() - kData : 0;
        sent.data.assign(in + kData, in + kData + std::min<size_t>(length, available));
        // Logged before the lookup, so requests to unknown or rejecting targets are on record too.
        log.push_back(sent);

        auto fail = [&](uint16_t status) {
            tarntest::setStatus(out, status);
            return stor::platform::IoctlResult{0, uint32_t(out.size())};
        };
        auto answer = [&](const Bytes& bytes) {
            if (bytes.empty()) return fail(2);
            for (size_t i = 0; i < bytes.size() && i < length && kData + i < out.size(); ++i) {
                out[kData + i] = bytes[i];
            }
            return stor::platform::IoctlResult{0, uint32_t(out.size())};
        };

        auto found = targets.find(sent.target);
        if (found == targets.end()) return fail(2);
        Target& t = found->second;
        if (auto reject = t.rejects.find(sent.opcode); reject != t.rejects.end()) return fail(reject->second);
        const uint8_t* cdb = sent.cdb.data();
        switch (sent.opcode) {
            case 0x12:
                // A device answers no more INQUIRY data than it has.
                if ((cdb[1] & 1) == 0) return cdb[4] <= t.inquiry.size() ? answer(t.inquiry) : fail(2);
                if (cdb[2] == 0 && !t.vpd.empty()) {
                    // The fifth byte is the entry for page 0 itself. With pages 0x80 and 0x83
                    // stored, the size is 7 and byte 3 becomes 3.
                    Bytes page{0, 0, 0, 0, 0};
                    for (const auto& entry : t.vpd) page.push_back(entry.first);
                    page[3] = uint8_t(page.size() - 4);
                    return answer(page);
                }
                if (auto page = t.vpd.find(cdb[2]); page != t.vpd.end()) return answer(page->second);
                return fail(2);
            case 0x28:
                return answer(t.block0);
            case 0x98:
                return answer(t.metadata);
            case 0x5A:
                if (cdb[2] == 1) return answer(t.metadata);
                if (cdb[2] == 0) return answer(t.functionPage);
                return fail(2);
            case 0x1C:
                if (auto page = t.diagnostics.find(cdb[2]); page != t.diagnostics.end()) return answer(page->second);
                return fail(2);
            case 0x1A:
                // cdb[2] 0x19 with cdb[3] 1 looks up key 0x119.
                if (auto page = t.modePages.find(uint16_t(cdb[2] | (cdb[3] << 8))); page != t.modePages.end()) {
                    return answer(page->second);
                }
                return fail(2);
            default:
                return answer(Bytes(1, 0));  // actions: accepted
        }
    };
}

}  // namespace tarndev
