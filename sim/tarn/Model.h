// The state of the simulated Tarn controllers: hardware from the scenario, plus everything the host has
// changed through action commands (arrays, spares, stored metadata records, blocks, tasks, events).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/tarn/Wire.h"
#include "sim/tarn/devicemodels.h"

namespace tarnsim {

enum class Interface { Scsi, Sata, Sas, SataOnSas };

// Whether the drive is there and working.
enum class Presence { Present, Failed, Pulled };

enum class Role { Free, GlobalSpare, DedicatedSpare, Member };

// Member states as the controller reports them in the device function page.
enum MemberState : uint16_t { kMemberOk = 0, kMemberFailed = 1, kMemberMissing = 2, kMemberRebuilding = 3 };

// Task codes of the device function page.
enum TaskCode : uint8_t { kTaskNone = 0, kTaskVerify = 1, kTaskRebuild = 2, kTaskClear = 3, kTaskFormat = 4 };

struct Task {
    uint8_t code = kTaskNone;
    int member = -1;  // rebuild: the member being rebuilt
    uint32_t total = 0;
    uint32_t done = 0;
    int64_t lastUpdate = 0;  // clock seconds of the last advance
    bool stuck = false;      // never advances and ignores abort
    bool quick = false;
};

struct Drive {
    int channel = 0;
    int id = 0;
    int lun = 0;
    uint32_t blocks = 0;
    int deviceType = 0;  // SCSI peripheral device type
    int entryKind = 0;   // a device other than a disk: its configuration entry kind (8 or 12), 0 = none
    std::string vendor = "TARNSIM";
    std::string product = "SIMDISK";
    std::string revision = "0001";
    std::string serial;  // empty: derived from channel and id
    std::string fru = "FRU00000000";
    uint64_t sasAddress = 0;  // 0: derived
    uint64_t wwn = 0;         // device name; 0: the SAS address
    int phy = 0;
    int speed = 0;  // MB/s-ish units the host converts: SCSI 160/320, SATA/SAS 150/300; 0: default
    int width = 16;
    bool sataDevice = false;  // a SATA drive on a SAS controller
    bool pfaSupported = true;
    bool pfaError = false;
    bool writeCache = true;
    bool serialPage = true;  // VPD pages answered
    Presence presence = Presence::Present;
    bool configuredSingle = false;
    Role role = Role::Free;
    uint32_t spareOf = 0;  // unique id of the array a dedicated spare serves
    bool blocked = false;
    // A drive configured as a simple volume is a logical drive of its own: it takes initialise (a clear
    // task of its own), set priority and abort like an array.
    Task volumeTask;
    uint8_t priorityCode = 0;                           // set by "set priority" on the volume; 0 = not set
    std::vector<uint8_t> record;                        // metadata record stored on the drive
    std::map<uint32_t, std::array<uint8_t, 512>> data;  // sparse block store
    DeviceModels models;  // enclosure and port-mode-page models (sim/tarn/devicemodels.h)

    uint64_t effectiveSasAddress() const {
        return sasAddress ? sasAddress : 0x5000EE0000000000ull + (uint64_t(channel) << 8) + uint64_t(id);
    }
    std::string effectiveSerial() const;
};

struct Member {
    int drive = -1;  // index into Controller::drives, -1 when no drive fills the slot
    uint32_t start = 0;
    uint32_t last = 0;
    uint16_t state = kMemberOk;
};

struct Array {
    int number = 0;  // logical device number k: the array's path is [1, k] relative to the controller
    uint32_t uniqueId = 0;
    int level = 0;  // 0, 1 or 10
    std::vector<Member> members;
    std::vector<uint8_t> record;  // the array's own copy of the metadata record
    bool defined = false;         // false between "define logical device" and "define array"
    bool blocked = false;
    bool writeCache = false;
    bool uninitialised = false;
    uint8_t priorityCode = 0;  // set by "set priority"; 0 = not set
    Task task;
    bool stuckNext = false;  // the next task started on this array is stuck
};

struct Limits {
    bool raid0 = true, raid1 = true, raid10 = true;
    int maxLogical = 8;
    int maxChannels = 1;
    int globalSpares = 4;
    int arraySpares = 2;
    int raid0Min = 2, raid0Max = 8;
    int raid1Min = 2, raid1Max = 2;
    int raid10Min = 4, raid10Max = 8;
    int spanned = 0;
    int metaSlots = 5;  // member slots of the metadata record
    int totalMembers = 8;
    int perPage = 0;  // configuration entries per page, 0 = one page
    bool autoSpare = false;  // the controller itself rebuilds onto a spare (see README)
    bool quickInit = true, autoRebuild = true, simpleVolume = true, driveCache = true, coercion = false,
         flashBios = false;
};

struct Controller {
    int port = 0;
    std::string driver = "tarnraid";
    Interface iface = Interface::Scsi;
    int interfaceCode = -1;  // raw interface type of the adapter entry; -1 = from iface
    uint32_t uniqueId = 0x7A4E0001;
    uint8_t status = 0;  // adapter entry status byte: 0 ok, 1 failed, 2 recovered configuration
    uint16_t pciVendor = 0x1D5A, pciDevice = 0x0101, pciSubVendor = 0x1D5A, pciSubDevice = 0x0001;
    uint8_t pciBus = 2, pciSlot = 3, pciFunction = 0;
    std::string vendor = "TARNSIM", product = "TARN RAID", revision = "1.00";
    int reservedStart = 0;
    uint32_t reservedEnd = 0;
    int sataPorts = 4;
    uint32_t speedCode = 5;  // adapter entry field at 100
    uint32_t taskSeconds = 100;
    Limits limits;
    std::vector<Drive> drives;
    std::vector<Array> arrays;
    std::deque<EventEntry> events;
    CsmiModel csmi;  // CSMI requests and the flash segments
    // Whether the device models are linked to the drives as they stand (devicelinks.h); the machine
    // clears it whenever its state may have changed.
    bool modelsLinked = false;
    // Where each drive address was found last (driveIndex); checked before use, so never wrong.
    mutable std::map<uint32_t, int> driveIndexCache;
    // The defined array and member slot holding each drive ({-1, -1}: none), by drive index, for the drive
    // requests; valid while `ownersKnown`, which the machine clears with `modelsLinked`.
    std::vector<std::pair<int, int>> owners;
    bool ownersKnown = false;

    size_t recordSize() const { return 128 + 20 * size_t(limits.metaSlots); }
    bool longRecords() const { return iface == Interface::Sas || iface == Interface::SataOnSas; }
    uint16_t interfaceType() const;
    Drive* findDrive(int channel, int id, int lun = 0);
    int driveIndex(int channel, int id, int lun = 0) const;
    Array* findArray(int number);
    Array* findArrayByUid(uint32_t uid);
    // The defined array holding drive `drive` (the last one listed, should two name it) and its slot there;
    // null and -1 when none does.
    Array* ownerOf(int drive, int& member);
};

// Faults a test can inject. A request matches when every given field matches it.
struct RequestMatch {
    int opcode = -1;                  // CDB byte 0
    std::vector<std::pair<int, int>> cdbBytes;  // (index, value)
    std::optional<std::vector<uint8_t>> path;   // absolute path bytes
    int port = -1;
};

struct Fault {
    enum Kind { Reject, IoctlError, OpenError } kind = Reject;
    RequestMatch match;
    int times = 1;  // 0 = every time
    int after = 0;  // matching requests answered as usual before the first one fails
    uint16_t status = 2;
    uint8_t key = 0, asc = 0, ascq = 0;
    uint32_t error = 0;  // Win32 error of a failed IOCTL or open
};

// What the request log keeps of one request.
struct LogEntry {
    uint64_t seq = 0;
    int port = 0;
    uint32_t code = 0;
    uint32_t error = 0;  // Win32 error answered (0: the IOCTL succeeded)
    std::vector<uint8_t> header;   // 28 bytes as received
    std::vector<uint8_t> packet;   // 656 bytes as received
    std::vector<uint8_t> dataOut;  // data area as received (directions 1 and 2)
    uint16_t status = 0;
    std::vector<uint8_t> sense;   // 18 bytes answered (empty when none)
    std::vector<uint8_t> dataIn;  // data area answered (directions 0 and 2)
    std::string note;             // "csmi", "malformed", "fault", ...

    std::vector<uint8_t> path() const;  // target path bytes of the packet
    int opcode() const { return packet.size() > 60 ? packet[60] : -1; }
    uint8_t cdb(int i) const { return packet.size() > size_t(60 + i) ? packet[60 + i] : 0; }
    std::string format() const;  // one line of the documented log format
};

}  // namespace tarnsim
