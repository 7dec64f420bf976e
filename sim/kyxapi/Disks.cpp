/*
 * Shows the simulated containers to the host as Windows physical disks. lookupDisk turns a device
 * name into a number, finds the presented container with that number in the session's state and
 * hands out a KyxDisk. That object holds its own copies of the size, texts and disk face, so it
 * answers its queries without going back to the state. lookupDisk takes the first container that
 * matches, so it relies on numbers being unique, which settleDiskNumbers brings about and
 * checkDiskNumbers verifies.
 */
#include "sim/kyxapi/Disks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "platform/sim_disks.h"
#include "platform/win32.h"
#include "sim/kyxapi/Store.h"

namespace kyxsim {

namespace {

// What one open of a disk answers, taken from its container when it was opened.
class KyxDisk : public stor::platform::DeviceHandler {
public:
    KyxDisk(int32_t number, uint8_t port, uint8_t target, uint64_t size, DiskTexts texts, const DiskFace& face)
        : address_(uint32_t(number), port, 0, target, 0), size_(size), texts_(std::move(texts)), face_(face) {}

    uint32_t open() override { return face_.openError; }

    stor::platform::IoctlResult ioctl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override {
        // Only these two queries depend on the container's size, texts and face. Every other code
        // goes to the general disk, which was built with the number and address.
        if (code == IOCTL_STORAGE_QUERY_PROPERTY) return queryProperty(in, out);
        if (code == IOCTL_DISK_GET_DRIVE_GEOMETRY_EX) return geometry(out);
        return address_.ioctl(code, in, out);
    }

private:
    // The standard device descriptor: the fixed part, then each text that is not empty with its NUL.
    std::vector<uint8_t> descriptor() const {
        // Zeroed, so a text that is left out keeps offset 0, which is how a Windows descriptor
        // says it has no such text.
        STORAGE_DEVICE_DESCRIPTOR d{};
        d.Version = sizeof d;
        d.DeviceType = 0;  // a direct-access block device
        d.CommandQueueing = 1;
        d.BusType = BusTypeRAID;
        std::vector<uint8_t> bytes(sizeof d);
        // Both arrays run in the same order: entry i of one is the offset field for entry i of the
        // other. Offsets count from the start of the descriptor, so the vendor "Kyx" lies at
        // sizeof d and the next text at sizeof d + 4, behind the NUL.
        DWORD* offsets[] = {&d.VendorIdOffset, &d.ProductIdOffset, &d.ProductRevisionOffset, &d.SerialNumberOffset};
        const std::string* texts[] = {&texts_.vendor, &texts_.product, &texts_.revision, &texts_.serial};
        for (size_t i = 0; i < 4; ++i) {
            if (texts[i]->empty()) continue;
            *offsets[i] = DWORD(bytes.size());
            bytes.insert(bytes.end(), texts[i]->begin(), texts[i]->end());
            bytes.push_back(0);
        }
        if (face_.badOffsets) {
            // Only the fixed part comes back, and no offset lies inside it: just past it, at the end of
            // the host's usual buffer, and near the top of the 32-bit range.
            bytes.resize(sizeof d);
            d.VendorIdOffset = sizeof d;
            d.ProductIdOffset = 16384;
            d.ProductRevisionOffset = 0x7FFFFFFF;
            d.SerialNumberOffset = 0xFFFFFFFF;
        }
        d.Size = DWORD(bytes.size());
        // The fixed part goes in last, over the room kept at the front, because its offsets and
        // Size are known only now.
        std::memcpy(bytes.data(), &d, sizeof d);
        return bytes;
    }

    stor::platform::IoctlResult queryProperty(std::span<const uint8_t> in, std::span<uint8_t> out) const {
        STORAGE_PROPERTY_QUERY query{};
        // The caller must pass the whole structure, not just the two fields read here. The bytes
        // are then copied out, as the span need not be aligned for it.
        if (in.size() < sizeof query) return {ERROR_INVALID_PARAMETER, 0};
        std::memcpy(&query, in.data(), sizeof query);
        if (query.PropertyId != StorageDeviceProperty) return {ERROR_NOT_SUPPORTED, 0};
        // An existence query succeeds with no bytes, so it is answered before the output buffer is
        // looked at.
        if (query.QueryType == PropertyExistsQuery) return {0, 0};
        if (query.QueryType != PropertyStandardQuery) return {ERROR_INVALID_PARAMETER, 0};
        // A buffer that holds the header gets as much of the descriptor as fits, the header saying how
        // large the whole is, so a caller can ask again with the size it needs.
        if (out.size() < sizeof(STORAGE_DESCRIPTOR_HEADER)) return {ERROR_INSUFFICIENT_BUFFER, 0};
        std::vector<uint8_t> bytes = descriptor();
        size_t n = std::min(bytes.size(), out.size());
        std::memcpy(out.data(), bytes.data(), n);
        return {0, uint32_t(n)};
    }

    // DISK_GEOMETRY_EX with its partition information and an empty detection record behind the size.
    stor::platform::IoctlResult geometry(std::span<uint8_t> out) const {
        // The geometry and the disk size are the least a caller can ask for. A buffer that ends
        // inside the records behind them gets them cut short, still with success.
        if (out.size() < offsetof(DISK_GEOMETRY_EX, Data)) return {ERROR_INSUFFICIENT_BUFFER, 0};
        DISK_GEOMETRY g{};
        g.BytesPerSector = 512;
        g.SectorsPerTrack = 63;
        g.TracksPerCylinder = 255;
        g.MediaType = FixedMedia;
        // Whole cylinders of 8,225,280 bytes, rounded down: a disk of 1 GiB has 130. The exact
        // byte count is in the size that follows, so callers should not work it out from the
        // geometry.
        g.Cylinders.QuadPart = int64_t(size_ / (512ull * 63 * 255));
        LARGE_INTEGER size{};
        size.QuadPart = int64_t(size_);
        DISK_PARTITION_INFO p{};
        p.SizeOfPartitionInfo = sizeof p;
        // The cast works because PartitionStyle has the same values as the Windows enumeration:
        // MBR 0, GPT 1, RAW 2. Keep them equal.
        p.PartitionStyle = PARTITION_STYLE(uint32_t(face_.style));
        if (face_.style == PartitionStyle::Mbr) p.Mbr.Signature = face_.mbrSignature;
        if (face_.style == PartitionStyle::Gpt) std::memcpy(&p.Gpt.DiskId, face_.gptId, sizeof p.Gpt.DiskId);
        DISK_DETECTION_INFO detection{};
        detection.SizeOfDetectInfo = sizeof detection;
        detection.DetectionType = DetectNone;

        // The four records lie end to end in the order of DISK_GEOMETRY_EX, whose Data part begins
        // right behind the size.
        uint8_t bytes[sizeof g + sizeof size + sizeof p + sizeof detection];
        std::memcpy(bytes, &g, sizeof g);
        std::memcpy(bytes + sizeof g, &size, sizeof size);
        std::memcpy(bytes + sizeof g + sizeof size, &p, sizeof p);
        std::memcpy(bytes + sizeof g + sizeof size + sizeof p, &detection, sizeof detection);
        size_t n = std::min(sizeof bytes, out.size());
        std::memcpy(out.data(), bytes, n);
        return {0, uint32_t(n)};
    }

    stor::platform::SimDisk address_;
    uint64_t size_;
    DiskTexts texts_;
    DiskFace face_;
};

std::string trimmed(const char* text, size_t size) {
    // The field may fill its array without a NUL, so the length is bounded by its size. A field of
    // blanks ends up empty, which lets diskTexts go on to its next default.
    std::string s(text, ::strnlen(text, size));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The number n of "\\.\PhysicalDrive<n>", -1 when the name is none.
int64_t driveNumber(const std::string& name) {
    // Four prefix characters and at least one more, so the index checks below stay inside the
    // name.
    if (name.size() < 5) return -1;
    auto slash = [](char ch) { return ch == '\\' || ch == '/'; };
    if (!slash(name[0]) || !slash(name[1]) || !slash(name[3]) || (name[2] != '.' && name[2] != '?')) return -1;
    static const char kWord[] = "physicaldrive";
    const size_t word = sizeof kWord - 1;
    // One to nine digits must follow the word. The largest number, 999999999, still fits the
    // 32-bit disk number, so the sum below cannot overflow.
    if (name.size() <= 4 + word || name.size() > 4 + word + 9) return -1;
    for (size_t i = 0; i < word; ++i)
        if (std::tolower(static_cast<unsigned char>(name[4 + i])) != kWord[i]) return -1;
    std::string digits = name.substr(4 + word);
    // Each disk has one spelling of its number: "0" and "10" pass, "01" does not.
    if (digits.size() > 1 && digits[0] == '0') return -1;
    int64_t n = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return -1;
        n = n * 10 + (ch - '0');
    }
    return n;
}

}  // namespace

bool presented(const Controller& c, const Container& k) {
    for (const Container& other : c.containers) {
        // A disk-level container is built on drives, so its partitions name no member containers.
        // The container itself is told by its address, so k should be the element of c.containers
        // and not a copy.
        if (other.record.diskLevel || &other == &k) continue;
        for (const Partition& p : other.partitions)
            if (p.entry.memberContainer == k.record.key.number) return false;
    }
    return true;
}

// Works in two passes so that a container without a number cannot take one that a later container
// already holds. Numbers 2, 0, 2 become 2, 1, 3: the first 2 stays, then the others get the lowest
// free numbers in order.
void settleDiskNumbers(State& s) {
    std::set<int32_t> taken;
    // The pointers stay good because neither vector of the state grows or shrinks in here.
    std::vector<Container*> unnumbered;
    for (Controller& c : s.controllers)
        for (Container& k : c.containers) {
            if (!presented(c, k)) continue;
            // The insert both tests and claims the number. The range check comes first so that
            // values below 1 never enter the set.
            if (k.record.diskNumber >= 1 && taken.insert(k.record.diskNumber).second) continue;
            unnumbered.push_back(&k);
        }
    int32_t next = 1;
    for (Container* k : unnumbered) {
        while (taken.count(next)) ++next;
        k->record.diskNumber = next;
        taken.insert(next);
    }
}

// Numbers below 1 are passed over, since they only mean that none is given yet. To find a
// duplicate this must run before settleDiskNumbers, which would quietly renumber it.
void checkDiskNumbers(const State& s) {
    struct Owner {
        std::string controller;
        uint32_t container;
    };
    std::map<int32_t, Owner> owners;
    for (const Controller& c : s.controllers)
        for (const Container& k : c.containers) {
            if (!presented(c, k) || k.record.diskNumber < 1) continue;
            // When the number is already there, emplace leaves the entry alone, so the iterator
            // names the earlier owner for the message.
            auto [it, fresh] = owners.emplace(k.record.diskNumber, Owner{c.name(), k.record.key.number});
            if (!fresh)
                throw ScenarioError("controller " + c.name() + ": container " + std::to_string(k.record.key.number) +
                                    ": field diskNumber: " + std::to_string(k.record.diskNumber) +
                                    " is also the disk of container " + std::to_string(it->second.container) +
                                    " of controller " + it->second.controller);
        }
}

DiskTexts diskTexts(const Controller& c, const Container& k) {
    // The controller's product text is its maker and model separated by a blank.
    std::string product = wideToText(c.settings.adapter.product, sizeof c.settings.adapter.product / sizeof(WCHAR));
    // Split at the first blank only: "AB C 1" gives vendor "AB" and product "C 1". A text without
    // a blank is all product.
    size_t blank = product.find(' ');
    DiskTexts t;
    t.vendor = blank == std::string::npos ? "Kyx" : product.substr(0, blank);
    t.product = blank == std::string::npos ? product : product.substr(blank + 1);
    if (t.product.empty()) t.product = trimmed(k.record.name, sizeof k.record.name);
    if (t.product.empty()) t.product = "Logical Drive";
    t.revision = "1.0";
    char serial[24];
    // Sixteen hex digits, adapter serial first: serial 0x1A and uid 0x2B give "0000001A0000002B".
    // The uid keeps the disks of one controller apart.
    std::snprintf(serial, sizeof serial, "%08X%08X", unsigned(c.settings.adapter.serialNumber),
                  unsigned(k.record.key.uid));
    t.serial = serial;
    const DiskFace& f = k.disk;
    // Tests whether the text is set, not whether it has characters: an empty one replaces the
    // default, and descriptor() then leaves it out.
    if (f.vendor) t.vendor = *f.vendor;
    if (f.product) t.product = *f.product;
    if (f.revision) t.revision = *f.revision;
    if (f.serial) t.serial = *f.serial;
    return t;
}

std::shared_ptr<stor::platform::DeviceHandler> openDisk(const Controller& c, uint8_t port, const Container& k) {
    return std::make_shared<KyxDisk>(k.record.diskNumber, port, uint8_t(k.record.key.number), k.record.size,
                                     diskTexts(c, k), k.disk);
}

std::shared_ptr<stor::platform::DeviceHandler> lookupDisk(const std::string& deviceName) {
    const int64_t number = driveNumber(deviceName);
    // Turns away names of another form (-1) and the host's own disk 0 before a session is opened
    // for them.
    if (number < 1) return nullptr;
    Session session;
    const State& s = session.state();
    for (size_t i = 0; i < s.controllers.size(); ++i)
        for (const Container& k : s.controllers[i].containers)
            if (k.record.diskNumber == number && presented(s.controllers[i], k))
                return openDisk(s.controllers[i], uint8_t(i), k);
    return nullptr;
}

}  // namespace kyxsim
